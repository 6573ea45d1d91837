// Reading bound files in place (TBoundReader::Open, Find, opening a reader)
// against restoring and the extractor, each reference measured in the same
// run on the same file. Every time is the best of several runs (the machine
// may be shared).
//
//   1. open + read the first 4 KiB of a 1 GiB level-6 entry (target below
//      1 ms), against restoring the whole entry;
//   2. reading the 1 GiB entry through Open in 64 KiB reads, against
//      ExtractToStream into a stream that keeps nothing (target: within
//      1.1 times), in a binding without and with the extension area;
//   3. peak memory reading it through Open, against that after opening the
//      reader (target: below 4 MiB more), in a process of its own;
//   4. seeking in it: forward to the middle, back to a quarter, back by
//      4 KiB from the end, each followed by a 4 KiB read;
//   5. Find over 65,535 entries (target below 1 us a lookup), against the
//      extractor's linear TFileList::Find, and the one-off indexes made by
//      the first lookup and the first folder query;
//   6. opening a reader on a program with 10,000 entries (target below
//      5 ms; the reader's destruction not counted), with and without the
//      extension area, against the extractor's ExtractToFileList.
//
// Needs about 3 GiB of free space in the temporary folder.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "LQBoundInfo.h"
#include "LQStreams.h"
#include "Limpet.h"

using namespace limpet;
using bench::BestSeconds;
using bench::kMiB;

namespace {

constexpr int32_t kRead = 64 * 1024;

// Takes every byte and keeps none: the reference destination.
class TNullStream : public TStream {
  LIMPET_CLASS(TNullStream)
 public:
  using TStream::Read;
  using TStream::Write;
  int32_t Read(void*, int32_t) override { return 0; }
  int32_t Write(const void*, int32_t count) override {
    FPosition += count;
    FSize = std::max(FSize, FPosition);
    return count;
  }
  int64_t Seek(int64_t offset, int32_t origin) override {
    const int64_t base = origin == soFromBeginning ? 0 : origin == soFromCurrent ? FPosition : FSize;
    if (base + offset < 0) return -1;
    FPosition = base + offset;
    return FPosition;
  }
  int64_t Size() override { return FSize; }
  void SetSize(int64_t size) override {
    FSize = size;
    FPosition = std::min(FPosition, size);
  }

 private:
  int64_t FPosition = 0;
  int64_t FSize = 0;
};

LIMPET_DEFINE_CLASS(TNullStream, TStream)

void Bind(const std::string& program, const std::vector<std::pair<std::string, std::string>>& entries,
          TCompressLevel level, bool extension) {
  bench::WriteBytes(program, std::string(1 << 20, 'p'));
  TLimpet binder;
  binder.SetFileName(program);
  binder.SetWriteExtension(extension);
  binder.SetJobs(0);
  for (const auto& [source, name] : entries) {
    auto entry = std::make_unique<TFileEntry>();
    entry->SetFileName(source);
    entry->SetName(name);
    entry->SetCompressionLevel(level);
    binder.FileList().Add(std::move(entry));
  }
  binder.Update();
}

// Reads the whole entry through Open in 64 KiB reads.
void ReadThrough(TBoundReader& reader) {
  std::unique_ptr<TStream> stream = reader.Open(0);
  std::vector<char> buffer(kRead);
  while (stream->Read(buffer.data(), kRead) > 0) {
  }
}

// The best time of `runs` openings of a reader on `program`, its
// destruction not counted.
double BestOpening(int runs, const std::string& program) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    std::unique_ptr<TBoundReader> reader;
    best = std::min(best, BestSeconds(1, [&] { reader = std::make_unique<TBoundReader>(program); }));
  }
  return best;
}

// A seek on a stream, then a read of 4 KiB.
void SeekAndRead(TStream& stream, int64_t position) {
  char buffer[4096];
  stream.SetPosition(position);
  stream.ReadBuffer(buffer, sizeof buffer);
}

// The process's peak resident memory (VmHWM) in KiB: that of its own
// memory since it started, unlike getrusage's, which counts the memory of
// the process that started it too.
long PeakKiB() {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) std::abort();
  char line[256];
  long peak = -1;
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::sscanf(line, "VmHWM: %ld kB", &peak) == 1) break;
  }
  std::fclose(status);
  return peak;
}

// As a process of its own: opens a reader on the file, then reads its
// entry through Open; prints the peak memory after each step, in KiB.
int Child(int argc, char** argv) {
  if (argc != 3 || std::string(argv[1]) != "--read") return 2;
  TBoundReader reader(argv[2]);
  const long opened = PeakKiB();
  ReadThrough(reader);
  std::printf("%ld %ld\n", opened, PeakKiB());
  return 0;
}

// Runs Child on `program` in a process of its own: the peaks in MiB.
std::pair<double, double> ReadingPeaks(const std::string& program) {
  const std::string command = "/proc/" + std::to_string(getpid()) + "/exe --read '" + program + "'";
  std::FILE* child = popen(command.c_str(), "r");
  long opened = 0, read = 0;
  if (child == nullptr || std::fscanf(child, "%ld %ld", &opened, &read) != 2 || pclose(child) != 0) std::abort();
  return {opened / 1024.0, read / 1024.0};
}

void Row(const char* what, double measured, double reference, const char* unit, double scale, const char* note) {
  std::printf("%-58s %10.3f %s %10.3f %s %10.4f   %s\n", what, measured * scale, unit, reference * scale, unit,
              measured / reference, note);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) return Child(argc, argv);
  const std::string folder = bench::TempFolder();
  std::printf("%-58s %13s %13s %10s\n", "", "measured", "reference", "ratio");

  // The 1 GiB entry at level 6, in a binding without and with the area.
  const std::string big = folder + "/big";
  bench::WriteMixed(big, 1024 * kMiB);
  for (const bool extension : {false, true}) {
    const std::string program = folder + (extension ? "/extended" : "/classic");
    Bind(program, {{big, "big"}}, 6, extension);
    const char* which = extension ? "with the extension area" : "classic";
    std::printf("-- a 1 GiB level-6 entry, %s\n", which);

    const double restore = BestSeconds(3, [&] {
      TBoundReader reader(program);
      TNullStream null;
      reader.ExtractToStream(0, null, "");
    });
    const double first = BestSeconds(20, [&] {
      TBoundReader reader(program);
      std::unique_ptr<TStream> stream = reader.Open(0);
      char buffer[4096];
      stream->ReadBuffer(buffer, sizeof buffer);
    });
    Row("open + read the first 4 KiB (target below 1 ms)", first, restore, "ms", 1e3,
        "reference: restoring it whole");
    const double through = BestSeconds(3, [&] {
      TBoundReader reader(program);
      ReadThrough(reader);
    });
    Row("read it through Open in 64 KiB reads (target 1.1 at most)", through, restore, "s ", 1, "reference: ExtractToStream into a null stream");

    if (!extension) {
      const auto [opened, read] = ReadingPeaks(program);
      std::printf("%-58s %9.1f MiB %9.1f MiB %10s   %s\n", "peak memory reading it through Open", read, opened,
                  "", "reference: the reader alone");
      std::printf("%-58s %9.1f MiB %13s %10s   %s\n", "  above the reader's own (target below 4 MiB)", read - opened,
                  "", "", "");

      TBoundReader reader(program);
      const int64_t size = reader.Info().Entries[0].PlainSize;
      const double forward = BestSeconds(3, [&] { SeekAndRead(*reader.Open(0), size / 2); });
      Row("seek forward to 512 MiB + read 4 KiB", forward, restore, "s ", 1, "reference: restoring it whole");
      std::unique_ptr<TStream> stream = reader.Open(0);
      SeekAndRead(*stream, size / 2);
      const double back = BestSeconds(3, [&] {
        SeekAndRead(*stream, size / 4);
        stream->SetPosition(size / 2);  // not read: the next run seeks back from the middle again
      });
      Row("then back to 256 MiB + read 4 KiB", back, restore, "s ", 1, "");
      SeekAndRead(*stream, size - 4096);
      const double little = BestSeconds(3, [&] { SeekAndRead(*stream, size - 8192); });
      Row("from the end back by 4 KiB + read 4 KiB", little, restore, "s ", 1, "");
    }
    std::filesystem::remove(program);
  }
  std::filesystem::remove(big);

  // Lookups among 65,535 entries.
  const std::string tiny = folder + "/tiny";
  bench::WriteBytes(tiny, "data");
  std::vector<std::pair<std::string, std::string>> entries;
  for (int i = 0; i < 65535; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "assets/group-%03d/file-%05d.dat", i / 256, i);
    entries.emplace_back(tiny, name);
  }
  const std::string many = folder + "/many";
  Bind(many, entries, 0, true);
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(e.second);
  std::shuffle(names.begin(), names.end(), std::mt19937(1));
  std::printf("-- 65,535 entries\n");
  {
    TBoundReader reader(many);
    const double index = BestSeconds(1, [&] {
      if (reader.Find(names[0]) < 0) std::abort();
    });
    const double folders = BestSeconds(1, [&] {
      if (!reader.IsFolder("assets/group-001")) std::abort();
    });
    const double all = BestSeconds(5, [&] {
      for (const std::string& name : names) {
        if (reader.Find(name) < 0) std::abort();
      }
    });
    TExtractFromEXE extractor;
    extractor.SetFileName(many);
    extractor.ExtractToFileList();
    const size_t sample = 2000;
    const double linear = BestSeconds(1, [&] {
      for (size_t i = 0; i < sample; ++i) {
        int32_t found;
        if (!extractor.FileList().Find(names[i], found)) std::abort();
      }
    });
    Row("Find, a lookup (target below 1 us)", all / names.size(), linear / sample, "us", 1e6,
        "reference: TFileList::Find, linear");
    std::printf("%-58s %10.3f ms\n", "  the index of names, made by the first lookup", index * 1e3);
    std::printf("%-58s %10.3f ms\n", "  the index of folders, made by the first folder query", folders * 1e3);
  }
  std::filesystem::remove(many);

  // Opening a reader on 10,000 entries.
  entries.resize(10000);
  std::printf("-- 10,000 entries\n");
  for (const bool extension : {false, true}) {
    const std::string program = folder + "/ten-thousand";
    Bind(program, entries, 0, extension);
    const double open = BestOpening(20, program);
    const double list = BestSeconds(20, [&] {
      TExtractFromEXE extractor;
      extractor.SetFileName(program);
      extractor.ExtractToFileList();
    });
    Row(extension ? "open a reader, with the extension area (target below 5 ms)"
                  : "open a reader, classic (target below 5 ms)",
        open, list, "ms", 1e3, "reference: ExtractToFileList");
  }
  std::filesystem::remove_all(folder);
  return 0;
}
