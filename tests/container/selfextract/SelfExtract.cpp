// A program that restores the files bound to its own executable.
//
//   limpet_selfextract [--wait-for GOFILE] OUTDIR [PASSWORD]
//
// Lists its own entries, then restores each one twice: by stored name into
// OUTDIR/<index>.byname and by identifier into OUTDIR/<index>.byid, reads
// it in place into OUTDIR/<index>.inplace and by path in one call into
// OUTDIR/<index>.readfile. Prints one line per entry: index, identifier and
// stored name. With --wait-for it first writes OUTDIR/ready and waits, before
// it reads anything of its own file, until GOFILE exists: meanwhile its file
// can be replaced.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "LQBoundInfo.h"
#include "LQStreams.h"
#include "LQSysUtils.h"
#include "Limpet.h"

namespace {

// Waits up to two minutes for `path` to exist.
bool WaitFor(const std::string& path) {
  for (int i = 0; i < 12000; ++i) {
    if (std::filesystem::exists(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string goFile;
  if (args.size() >= 2 && args[0] == "--wait-for") {
    goFile = args[1];
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.empty()) {
    std::cerr << "usage: limpet_selfextract [--wait-for GOFILE] OUTDIR [PASSWORD]\n";
    return 2;
  }
  const std::string outDir = args[0];
  const std::string password = args.size() > 1 ? args[1] : "";
  if (!goFile.empty()) {
    limpet::TFileStream(outDir + "/ready", limpet::fmCreate);
    if (!WaitFor(goFile)) {
      std::cerr << "no " << goFile << "\n";
      return 3;
    }
  }
  try {
    limpet::TExtractFromEXE extractor;
    extractor.ExtractToFileList();
    limpet::TFileList& list = extractor.FileList();
    for (int32_t i = 0; i < list.Count(); ++i) {
      const limpet::TFileEntry& entry = *list.GetItems(i);
      const std::string base = outDir + "/" + std::to_string(i);
      extractor.ExtractToFile(entry.Name(), base + ".byname", password);
      extractor.ExtractToFile(entry.ID(), base + ".byid", password);
      std::cout << i << " " << entry.ID() << " " << entry.Name() << "\n";
    }
    std::cout << "from " << extractor.FileName() << "\n";
    limpet::TBoundReader reader;  // no file name: this program's own executable too
    for (int32_t i = 0; i < static_cast<int32_t>(reader.Info().Entries.size()); ++i) {
      std::unique_ptr<limpet::TStream> entry = reader.Open(i, password);
      limpet::TFileStream out(outDir + "/" + std::to_string(i) + ".inplace", limpet::fmCreate);
      out.CopyFrom(*entry, 0);
      const std::vector<uint8_t> whole = reader.ReadFile(reader.Info().Entries[static_cast<size_t>(i)].Name, password);
      limpet::TFileStream copy(outDir + "/" + std::to_string(i) + ".readfile", limpet::fmCreate);
      if (!whole.empty()) copy.WriteBuffer(whole.data(), static_cast<int64_t>(whole.size()));
    }
    std::cout << "reader from " << reader.FileName() << "\n";
  } catch (const limpet::Exception& e) {
    std::cerr << e.Message() << "\n";
    return 1;
  }
  return 0;
}
