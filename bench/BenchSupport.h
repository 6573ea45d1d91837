// Small helpers shared by the benchmarks (header only).
#pragma once

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "LQStreams.h"

extern char** environ;

namespace limpet::bench {

// Best wall time in seconds of `runs` calls of fn.
inline double BestSeconds(int runs, const std::function<void()>& fn) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    fn();
    auto t1 = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
  }
  return best;
}

inline double MBps(uint64_t bytes, double seconds) { return bytes / 1e6 / seconds; }

// Peak resident set size of this process in MiB.
inline double PeakRssMiB() {
  struct rusage ru {};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss / 1024.0;
}

// Deterministic mixed data: alternating 64 KiB runs of text-like and random
// bytes.
inline std::string MixedData(size_t size) {
  static const char* words[] = {"limpet ", "kelp ", "forest ", "tide\n", "rock ", "shell ",
                                "binds ", "files ", "to ", "the ", "executable "};
  std::string out;
  out.reserve(size);
  uint64_t s = 88172645463325252ull;
  bool text = true;
  while (out.size() < size) {
    size_t run = std::min<size_t>(65536, size - out.size());
    for (size_t i = 0; i < run;) {
      s ^= s << 13;
      s ^= s >> 7;
      s ^= s << 17;
      if (text) {
        const char* w = words[s % (sizeof(words) / sizeof(words[0]))];
        for (; *w != 0 && i < run; ++w, ++i) out.push_back(*w);
      } else {
        out.push_back(static_cast<char>(s >> 32));
        ++i;
      }
    }
    text = !text;
  }
  return out;
}

inline constexpr int64_t kMiB = 1 << 20;

// A new folder in the temporary folder.
inline std::string TempFolder() {
  std::string base = std::filesystem::temp_directory_path().string() + "/limpet-bench-XXXXXX";
  if (mkdtemp(base.data()) == nullptr) std::abort();
  return base;
}

inline void WriteBytes(const std::string& path, const std::string& bytes) {
  TFileStream out(path, fmCreate);
  out.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

// Writes `size` bytes of mixed data (MixedData's runs) in pieces.
inline void WriteMixed(const std::string& path, int64_t size) {
  TFileStream out(path, fmCreate);
  const std::string piece = MixedData(16 * kMiB);
  for (int64_t done = 0; done < size; done += static_cast<int64_t>(piece.size())) {
    out.WriteBuffer(piece.data(), std::min<int64_t>(static_cast<int64_t>(piece.size()), size - done));
  }
}

// Runs this program again with `args` and returns the child's peak memory
// in MiB; a child that fails ends the benchmark.
inline double ChildPeakMiB(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"/proc/self/exe"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> argp;
  for (std::string& a : argv) argp.push_back(a.data());
  argp.push_back(nullptr);
  pid_t pid;
  if (posix_spawn(&pid, argp[0], nullptr, nullptr, argp.data(), environ) != 0) std::abort();
  int status = 0;
  struct rusage ru {};
  wait4(pid, &status, 0, &ru);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "child %s failed\n", args[0].c_str());
    std::exit(1);
  }
  return ru.ru_maxrss / 1024.0;
}

}  // namespace limpet::bench
