// Reading through the C interface (limpet_c.h) against the C++ reader it
// wraps, each reference measured in the same run on the same file; every
// time is the best of several runs, the two taken in turn (the machine may
// be shared).
//
//   1. a whole 64 MiB entry of mixed data at level 6: limpet_read_file and
//      limpet_free against TBoundReader::ReadFile (target: within 1.05
//      times);
//   2. 4096 entries of 4 KiB, each read whole by name: what the C
//      interface adds to a call (its handle, status and hand-over of the
//      buffer) where a call does little else.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "LQBoundInfo.h"
#include "Limpet.h"
#include "limpet_c.h"

using namespace limpet;

namespace {

void Bind(const std::string& program, const std::vector<std::pair<std::string, std::string>>& entries) {
  bench::WriteBytes(program, std::string(1 << 20, 'p'));
  TLimpet binder;
  binder.SetFileName(program);
  binder.SetWriteExtension(true);
  binder.SetJobs(0);
  for (const auto& [source, name] : entries) {
    auto entry = std::make_unique<TFileEntry>();
    entry->SetFileName(source);
    entry->SetName(name);
    entry->SetCompressionLevel(6);
    binder.FileList().Add(std::move(entry));
  }
  binder.Update();
}

void Check(limpet_status status) {
  if (status != LIMPET_OK) {
    std::fprintf(stderr, "C interface: %s\n", limpet_last_error_message());
    std::exit(1);
  }
}

// The best times of `runs` runs of each, taken in turn, each first in
// every other round (so that neither gains from coming after the other).
std::pair<double, double> BestInTurn(int runs, const std::function<void()>& c, const std::function<void()>& cpp) {
  double bestC = 1e30, bestCpp = 1e30;
  for (int i = 0; i < runs; ++i) {
    if (i % 2 == 0) bestC = std::min(bestC, bench::BestSeconds(1, c));
    bestCpp = std::min(bestCpp, bench::BestSeconds(1, cpp));
    if (i % 2 == 1) bestC = std::min(bestC, bench::BestSeconds(1, c));
  }
  return {bestC, bestCpp};
}

}  // namespace

int main() {
  const std::string folder = bench::TempFolder();
  std::printf("%-34s %12s %12s %8s %10s\n", "", "C s", "C++ s", "C/C++", "MB/s (C)");

  {
    const std::string program = folder + "/large";
    const std::string source = folder + "/large.src";
    const int64_t size = 64 * bench::kMiB;
    bench::WriteMixed(source, size);
    Bind(program, {{source, "large.bin"}});
    TBoundReader reader(program);
    limpet_reader* handle = nullptr;
    Check(limpet_reader_open(program.c_str(), &handle));
    const auto [c, cpp] = BestInTurn(
        8,
        [&] {
          uint8_t* data = nullptr;
          size_t got = 0;
          Check(limpet_read_file(handle, "large.bin", nullptr, &data, &got));
          if (got != static_cast<size_t>(size)) std::exit(1);
          limpet_free(data);
        },
        [&] {
          if (reader.ReadFile("large.bin").size() != static_cast<size_t>(size)) std::exit(1);
        });
    std::printf("%-34s %12.4f %12.4f %8.3f %10.0f\n", "64 MiB at level 6, whole", c, cpp, c / cpp,
                bench::MBps(static_cast<uint64_t>(size), c));
    limpet_reader_close(handle);
  }

  {
    const std::string program = folder + "/many";
    const std::string source = folder + "/small.src";
    bench::WriteBytes(source, bench::MixedData(4096));
    std::vector<std::pair<std::string, std::string>> entries;
    for (int i = 0; i < 4096; ++i) entries.emplace_back(source, "small/" + std::to_string(i) + ".txt");
    Bind(program, entries);
    TBoundReader reader(program);
    limpet_reader* handle = nullptr;
    Check(limpet_reader_open(program.c_str(), &handle));
    const auto [c, cpp] = BestInTurn(
        16,
        [&] {
          for (const auto& entry : entries) {
            uint8_t* data = nullptr;
            size_t got = 0;
            Check(limpet_read_file(handle, entry.second.c_str(), nullptr, &data, &got));
            limpet_free(data);
          }
        },
        [&] {
          for (const auto& entry : entries) reader.ReadFile(entry.second);
        });
    std::printf("%-34s %12.4f %12.4f %8.3f %10.0f\n", "4096 entries of 4 KiB, each whole", c, cpp, c / cpp,
                bench::MBps(4096ull * 4096, c));
    limpet_reader_close(handle);
  }
  std::filesystem::remove_all(folder);
  return 0;
}
