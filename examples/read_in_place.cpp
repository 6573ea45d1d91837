// read_in_place: reads its files where they lie, without restoring them:
// lists a folder of them and prints one line by line. Once built, they are
// the files bound to its own executable; while it is developed,
// ASSETS_DIR names the folder they come from, and the same calls read that
// folder instead (edit a file, run again: no binding in between).
//
//   read_in_place                     the folder data/ and data/tides.csv
//   read_in_place FOLDER NAME         the folder FOLDER ("" for the top) and the file NAME
//   ASSETS_DIR=assets read_in_place   the same, from the folder assets/
//
// The build binds the files with limpet_bind() (see CMakeLists.txt).
#include <cstdlib>
#include <iostream>
#include <istream>
#include <memory>
#include <string>

#include "LQBoundInfo.h"
#include "LQFileSource.h"
#include "LQStreamBuf.h"

namespace {

// The files of the folder `dir` when one is named, otherwise the files bound
// to this program's own executable.
std::unique_ptr<limpet::TFileSource> Assets(const char* dir) {
  if (dir != nullptr && *dir != '\0') return std::make_unique<limpet::TFolderSource>(dir);
  return std::make_unique<limpet::TBoundReader>();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string folder = argc > 1 ? argv[1] : "data";
  const std::string name = argc > 2 ? argv[2] : "data/tides.csv";
  try {
    const std::unique_ptr<limpet::TFileSource> assets = Assets(std::getenv("ASSETS_DIR"));
    for (const limpet::TFolderItem& item : assets->ListFolder(folder, limpet::ldAllLevels)) {
      std::cout << (item.Kind == limpet::ekFolder ? "folder " : "file   ") << item.Path << "\n";
    }
    // A bound entry is inflated as the lines are read, a piece at a time.
    limpet::TStreamBuf buffer(assets->Open(name));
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
