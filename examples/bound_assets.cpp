// bound_assets: lists the files bound to its own executable and restores
// them.
//
//   bound_assets             lists the bound files
//   bound_assets DIR [PW]    also restores each one below DIR, decrypting
//                            with the password PW where needed
//
// The build binds the files with limpet_bind() (see CMakeLists.txt).
#include <filesystem>
#include <iostream>
#include <string>

#include "LQVersion.h"
#include "Limpet.h"

namespace {

// Stored names come from whoever bound the file: restore only plain relative
// paths, so that no name can reach outside DIR.
bool IsPlainRelativePath(const std::string& name) {
  const std::filesystem::path path(name);
  if (name.empty() || path.is_absolute()) return false;
  for (const std::filesystem::path& part : path) {
    if (part == "..") return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::cout << "compiled with limpet " << LIMPET_VERSION_STRING << ", running with "
            << limpet::LibraryVersion() << "\n";
  const std::string password = argc > 2 ? argv[2] : "";
  int status = 0;
  try {
    limpet::TExtractFromEXE extractor;  // no FileName: this program's own executable
    extractor.ExtractToFileList();
    limpet::TFileList& list = extractor.FileList();
    for (int32_t i = 0; i < list.Count(); ++i) {
      const limpet::TFileEntry& entry = *list.GetItems(i);
      std::cout << entry.ID() << " " << entry.Name() << (entry.Encrypted() ? " (encrypted)" : "") << "\n";
      if (argc < 2) continue;
      if (!IsPlainRelativePath(entry.Name())) {
        std::cerr << "bound_assets: not restored, the name leaves the folder: " << entry.Name() << "\n";
        status = 1;
        continue;
      }
      const std::filesystem::path target = std::filesystem::path(argv[1]) / entry.Name();
      std::filesystem::create_directories(target.parent_path());
      extractor.ExtractToFile(entry.Name(), target.string(), password);
    }
  } catch (const limpet::Exception& e) {
    std::cerr << "bound_assets: " << e.Message() << "\n";
    return 1;
  } catch (const std::filesystem::filesystem_error& e) {
    std::cerr << "bound_assets: " << e.what() << "\n";
    return 1;
  }
  return status;
}
