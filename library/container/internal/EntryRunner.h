// Working on several entries of a bound file side by side (TBoundReader's
// Jobs), while the calling thread reports on them in entry order: the
// outcome is the same as one entry after another.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <vector>

namespace limpet::detail {

class TEntryRunner {
 public:
  // `jobs` threads work on entries; 0 or less means one per processor, 1
  // works on the calling thread alone. When not all of them can be
  // started, the calling thread does all the work alone.
  explicit TEntryRunner(int32_t jobs);

  int32_t Jobs() const noexcept { return FJobs; }

  // For every i in [0, count): work(i) on a working thread, then, on this
  // thread and in the order of i, done(i, error) once work(i) has ended
  // (error holds what it raised, or is null). While this thread waits it
  // calls wait(bytes) now and then, with the bytes reported (Report) by
  // the entries under way. An exception from wait or done stops the work:
  // entries under way end at their next Report, the others do not start;
  // it then passes on.
  void Run(size_t count, const std::function<void(size_t)>& work,
           const std::function<void(size_t, std::exception_ptr)>& done, const std::function<void(int64_t)>& wait);

  // The runner whose work the calling thread does, or null.
  static TEntryRunner* Current() noexcept;
  // Called from work's progress: the bytes done of the entry this thread
  // works on. Raises to end that entry when the work is to stop. When the
  // calling thread of Run does the work, it calls wait instead (an
  // exception from it ends the entry and then stops the work).
  void Report(int64_t done);

 private:
  // The bytes reported by the entries under way.
  int64_t UnderWay() const noexcept;
  // Works on every entry on the calling thread.
  void RunHere(size_t count, const std::function<void(size_t)>& work,
               const std::function<void(size_t, std::exception_ptr)>& done);

  int32_t FJobs;
  bool FHere = false;                              // the calling thread does the work
  std::function<void(int64_t)> FWait;              // wait of the Run under way
  std::exception_ptr FWaitError;                   // what wait raised inside an entry's work (FHere)
  std::vector<std::atomic<int64_t>> FUnderWay;     // per working thread
  std::atomic<bool> FStop{false};                  // the Run is to stop
};

}  // namespace limpet::detail
