// read_in_place: reads the files bound to its own executable where they
// lie, without restoring them: lists a folder of them and prints one line
// by line.
//
//   read_in_place                   the folder data/ and data/tides.csv
//   read_in_place FOLDER NAME       the folder FOLDER ("" for the top) and the file NAME
//
// The build binds the files with limpet_bind() (see CMakeLists.txt).
#include <iostream>
#include <istream>
#include <string>

#include "LQBoundInfo.h"
#include "LQStreamBuf.h"

int main(int argc, char** argv) {
  const std::string folder = argc > 1 ? argv[1] : "data";
  const std::string name = argc > 2 ? argv[2] : "data/tides.csv";
  try {
    limpet::TBoundReader reader;  // no file name: this program's own executable
    for (const limpet::TFolderItem& item : reader.ListFolder(folder, limpet::ldAllLevels)) {
      std::cout << (item.Kind == limpet::ekFolder ? "folder " : "file   ") << item.Path << "\n";
    }
    const int32_t index = reader.Find(name);
    if (index < 0) {
      std::cerr << "read_in_place: " << name << " is not bound to this program\n";
      return 1;
    }
    // The entry is inflated as the lines are read, a piece at a time.
    limpet::TStreamBuf buffer(reader.Open(index));
    std::istream in(&buffer);
    in.exceptions(std::ios::badbit);  // a damaged entry raises instead of ending early
    int number = 0;
    for (std::string line; std::getline(in, line);) std::cout << ++number << ": " << line << "\n";
  } catch (const limpet::Exception& e) {
    std::cerr << "read_in_place: " << e.Message() << "\n";
    return 1;
  }
  return 0;
}
