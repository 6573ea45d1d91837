// Memory and latency of the container on large data, each measured in a
// process of its own so that nothing else counts:
//   - peak memory binding 1.5 GiB in 4 files at level 6 on 2 threads,
//     against the size of the data (the reference: what holding the block
//     in memory would need) and the target of 256 MiB;
//   - peak memory restoring a 1 GiB entry (level 6) to a file, against the
//     entry's size and the target of 64 MiB;
//   - the time to view a 1 GiB stored entry in place, against restoring it
//     into memory in the same run, and the target of 1 ms.
// Needs about 5 GiB of free space in the temporary folder.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "LQBoundInfo.h"
#include "LQStreams.h"
#include "Limpet.h"

using namespace limpet;

namespace {

using bench::ChildPeakMiB;
using bench::kMiB;
using bench::TempFolder;
using bench::WriteMixed;

void AddEntry(TLimpet& binder, const std::string& path, TCompressLevel level) {
  auto* entry = new TFileEntry();
  entry->SetFileName(path);
  entry->SetName(std::filesystem::path(path).filename().string());
  entry->SetCompressionLevel(level);
  binder.FileList().Add(entry);
}

int Child(int argc, char** argv) {
  const std::string what = argv[1];
  if (what == "--bind" && argc >= 4) {
    TLimpet binder;
    binder.SetFileName(argv[2]);
    binder.SetJobs(2);
    for (int i = 3; i < argc; ++i) AddEntry(binder, argv[i], 6);
    binder.Update();
    return 0;
  }
  if (what == "--restore" && argc == 4) {
    TBoundReader reader(argv[2]);
    reader.ExtractToFile(0, argv[3], "");
    return 0;
  }
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) return Child(argc, argv);
  const std::string folder = TempFolder();

  // Binding 1.5 GiB in 4 files.
  std::vector<std::string> bindArgs = {"--bind", folder + "/program"};
  WriteMixed(folder + "/program", kMiB);
  for (int i = 0; i < 4; ++i) {
    const std::string path = folder + "/part" + std::to_string(i);
    WriteMixed(path, 384 * kMiB);
    bindArgs.push_back(path);
  }
  const auto bindStart = std::chrono::steady_clock::now();
  const double bindPeak = ChildPeakMiB(bindArgs);
  const double bindSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - bindStart).count();
  for (int i = 0; i < 4; ++i) std::filesystem::remove(folder + "/part" + std::to_string(i));

  // Restoring a 1 GiB entry to a file.
  const std::string big = folder + "/big";
  WriteMixed(big, 1024 * kMiB);
  const std::string packed = folder + "/packed";
  WriteMixed(packed, kMiB);
  {
    TLimpet binder;
    binder.SetFileName(packed);
    binder.SetJobs(1);
    AddEntry(binder, big, 6);
    binder.Update();
  }
  const double restorePeak = ChildPeakMiB({"--restore", packed, folder + "/restored"});
  std::filesystem::remove(folder + "/restored");
  std::filesystem::remove(packed);

  // Viewing a 1 GiB stored entry, against restoring it into memory.
  const std::string stored = folder + "/stored";
  WriteMixed(stored, kMiB);
  {
    TLimpet binder;
    binder.SetFileName(stored);
    AddEntry(binder, big, 0);
    binder.Update();
  }
  std::filesystem::remove(big);
  const double viewSeconds = bench::BestSeconds(5, [&] {
    TBoundReader reader(stored);
    if (reader.View(0).size() != static_cast<size_t>(1024 * kMiB)) std::abort();
  });
  const double copySeconds = bench::BestSeconds(1, [&] {
    TBoundReader reader(stored);
    TMemoryStream s;
    reader.ExtractToStream(0, s, "");
  });
  std::filesystem::remove_all(folder);

  std::printf("%-44s %12s %12s %12s\n", "", "measured", "reference", "ratio");
  std::printf("%-44s %9.1f MiB %9.1f MiB %12.3f   (target below 256 MiB; %.1f s)\n",
              "peak memory, bind 1.5 GiB in 4 files, 2 jobs", bindPeak, 1536.0, bindPeak / 1536.0, bindSeconds);
  std::printf("%-44s %9.1f MiB %9.1f MiB %12.3f   (target below 64 MiB)\n", "peak memory, restore 1 GiB to a file",
              restorePeak, 1024.0, restorePeak / 1024.0);
  std::printf("%-44s %10.3f ms %10.3f ms %12.5f   (target below 1 ms; reference: restoring it to memory)\n",
              "view of a 1 GiB stored entry (open + view)", viewSeconds * 1e3, copySeconds * 1e3,
              viewSeconds / copySeconds);
  return 0;
}
