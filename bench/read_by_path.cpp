// Reading a bound file by its path in one call, among many: ReadFile of a
// 1 KiB stored entry and Stat, in a binding of 10,000 entries with the
// digests the tool records, the reader already open. The reference, measured
// in the same run, is what the same work costs without Limpet: the 1 KiB read
// from an open file at its offset (pread) into a vector and checked against
// its SHA-256 digest (libcrypto), and for Stat a stat(2) of a file on disk.
// The first read of an entry checks its digest; later reads of it copy its
// bytes from where the file is mapped.
//
// Targets: ReadFile below 5 µs, Stat below 1 µs.
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "LQBoundInfo.h"
#include "Limpet.h"
#include "Sha256.h"

using namespace limpet;

namespace {

constexpr int kEntries = 10000;
constexpr int kSize = 1024;

// Microseconds per call: the best of `rounds` passes over `count` calls.
template <class TCall>
double MicrosecondsPerCall(int rounds, int count, const TCall& call) {
  const double seconds = bench::BestSeconds(rounds, [&] {
    for (int i = 0; i < count; ++i) call(i);
  });
  return seconds * 1e6 / count;
}

}  // namespace

int main() {
  const std::string folder = bench::TempFolder();
  const std::string exe = folder + "/program";
  bench::WriteBytes(exe, std::string(4096, 'x'));
  std::filesystem::create_directories(folder + "/assets");
  TLimpet binder;
  binder.SetFileName(exe);
  binder.SetWriteExtension(true);
  std::vector<std::string> names;
  for (int i = 0; i < kEntries; ++i) {
    const std::string name = "assets/picture-" + std::to_string(i) + ".bin";
    std::string bytes = bench::MixedData(kSize);
    std::memcpy(bytes.data(), &i, sizeof i);
    bench::WriteBytes(folder + "/" + name, bytes);
    auto* entry = new TFileEntry();
    entry->SetFileName(folder + "/" + name);
    entry->SetName(name);
    binder.FileList().Add(entry);
    names.push_back(name);
  }
  binder.Update();

  size_t sink = 0;
  // The first read of each entry checks its bytes against their digest.
  double firstRead = 0;
  {
    TBoundReader fresh(exe);
    fresh.Find(names[0]);
    firstRead = MicrosecondsPerCall(1, kEntries, [&](int i) { sink += fresh.ReadFile(names[i]).size(); });
  }
  TBoundReader reader(exe);
  reader.Find(names[0]);  // builds the index of names once
  const double readFile = MicrosecondsPerCall(5, kEntries, [&](int i) { sink += reader.ReadFile(names[i]).size(); });
  const double stat = MicrosecondsPerCall(5, kEntries, [&](int i) { sink += reader.Stat(names[i]).Size; });

  // The same bytes without Limpet: at their offsets in the bound file.
  std::vector<int64_t> offsets;
  for (const TBoundEntryInfo& e : reader.Info().Entries) offsets.push_back(reader.Info().Block.Start + e.Offset + 9);
  const int fd = ::open(exe.c_str(), O_RDONLY);
  const double pread = MicrosecondsPerCall(5, kEntries, [&](int i) {
    std::vector<uint8_t> bytes(kSize);
    if (::pread(fd, bytes.data(), kSize, offsets[static_cast<size_t>(i)]) != kSize) std::abort();
    const os::TSha256Digest digest = os::TSha256::Of(bytes.data(), bytes.size());
    sink += digest[0];
  });
  ::close(fd);
  const double fileStat = MicrosecondsPerCall(5, kEntries, [&](int i) {
    struct stat status;
    if (::stat((folder + "/" + names[static_cast<size_t>(i)]).c_str(), &status) != 0) std::abort();
    sink += static_cast<size_t>(status.st_size);
  });

  std::printf("%d stored entries of %d bytes, digests recorded, the reader open\n", kEntries, kSize);
  std::printf("%-34s %10s %26s %10s %8s\n", "call", "us/call", "reference", "us/call", "ratio");
  std::printf("%-34s %10.3f %26s %10.3f %8.2f\n", "ReadFile(name), first of each entry", firstRead,
              "pread + SHA-256", pread, firstRead / pread);
  std::printf("%-34s %10.3f %26s %10.3f %8.2f   (target < 5 us)\n", "ReadFile(name), again", readFile,
              "pread + SHA-256", pread, readFile / pread);
  std::printf("%-34s %10.3f %26s %10.3f %8.2f   (target < 1 us)\n", "Stat(name)", stat, "stat(2) of a file",
              fileStat, stat / fileStat);
  std::fprintf(stderr, "(%zu)\n", sink);
  std::filesystem::remove_all(folder);
  return 0;
}
