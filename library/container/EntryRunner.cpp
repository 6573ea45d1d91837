#include "EntryRunner.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

namespace limpet::detail {

namespace {

// The runner and the slot of its FUnderWay that the calling thread works
// and reports in.
thread_local TEntryRunner* GRunner = nullptr;
thread_local size_t GSlot = 0;

// Sets them for a scope.
class TWorkingFor {
 public:
  TWorkingFor(TEntryRunner* runner, size_t slot) : FRunner(GRunner), FSlot(GSlot) {
    GRunner = runner;
    GSlot = slot;
  }
  ~TWorkingFor() {
    GRunner = FRunner;
    GSlot = FSlot;
  }
  TWorkingFor(const TWorkingFor&) = delete;
  TWorkingFor& operator=(const TWorkingFor&) = delete;

 private:
  TEntryRunner* FRunner;
  size_t FSlot;
};

// Raised inside an entry's work when the run is to stop.
struct TStopped {};

}  // namespace

TEntryRunner::TEntryRunner(int32_t jobs)
    : FJobs(jobs > 0 ? jobs : static_cast<int32_t>(std::max(1u, std::thread::hardware_concurrency()))),
      FUnderWay(static_cast<size_t>(FJobs)) {}

TEntryRunner* TEntryRunner::Current() noexcept { return GRunner; }

void TEntryRunner::Report(int64_t done) {
  if (FHere) {
    FUnderWay[0] = done;
    if (!FWait) return;
    try {
      FWait(UnderWay());
    } catch (...) {
      FWaitError = std::current_exception();
      throw TStopped();
    }
    return;
  }
  if (FStop) throw TStopped();
  FUnderWay[GSlot] = done;
}

int64_t TEntryRunner::UnderWay() const noexcept {
  int64_t sum = 0;
  for (const auto& bytes : FUnderWay) sum += bytes.load();
  return sum;
}

void TEntryRunner::Run(size_t count, const std::function<void(size_t)>& work,
                       const std::function<void(size_t, std::exception_ptr)>& done,
                       const std::function<void(int64_t)>& wait) {
  FWait = wait;
  const auto idle = [&] {
    if (wait) wait(UnderWay());
  };
  if (FJobs == 1 || count <= 1) {
    RunHere(count, work, done);
    return;
  }

  struct TResult {
    bool Finished = false;
    std::exception_ptr Error;
  };
  std::vector<TResult> results(count);
  std::mutex lock;
  std::condition_variable changed;
  size_t next = 0;       // the next entry a thread takes up
  size_t reported = 0;   // entries passed to done
  bool go = false;       // every thread has started: the work may begin
  FStop = false;
  auto worker = [&](size_t slot) {
    const TWorkingFor working(this, slot);
    for (;;) {
      size_t i;
      {
        std::unique_lock<std::mutex> guard(lock);
        // No further ahead of the reports than twice the threads.
        changed.wait(guard, [&] {
          return FStop || (go && (next >= count || next < reported + 2 * static_cast<size_t>(FJobs)));
        });
        if (FStop || next >= count) return;
        i = next++;
      }
      TResult result;
      try {
        work(i);
      } catch (const TStopped&) {
        return;
      } catch (...) {
        result.Error = std::current_exception();
      }
      FUnderWay[slot] = 0;
      result.Finished = true;
      {
        std::lock_guard<std::mutex> guard(lock);
        results[i] = std::move(result);
      }
      changed.notify_all();
    }
  };
  std::vector<std::thread> threads;
  bool started = true;
  try {
    threads.reserve(static_cast<size_t>(FJobs));
    for (int32_t t = 0; t < FJobs; ++t) threads.emplace_back(worker, static_cast<size_t>(t));
  } catch (const std::system_error&) {
    started = false;
  } catch (const std::bad_alloc&) {
    started = false;
  }
  auto stop = [&] {
    {
      std::lock_guard<std::mutex> guard(lock);
      FStop = true;
    }
    changed.notify_all();
    for (std::thread& thread : threads) thread.join();
  };
  // A thread that cannot start (no memory for its stack, a limit on
  // threads) tells that the system is short: those that started end before
  // taking any work, and give their memory back to the work, which this
  // thread does alone. The outcome is the same.
  if (!started) {
    stop();
    RunHere(count, work, done);
    return;
  }
  {
    std::lock_guard<std::mutex> guard(lock);
    go = true;
  }
  changed.notify_all();
  try {
    for (size_t i = 0; i < count; ++i) {
      TResult result;
      {
        std::unique_lock<std::mutex> guard(lock);
        while (!results[i].Finished) {
          changed.wait_for(guard, std::chrono::milliseconds(100));
          if (results[i].Finished) break;
          guard.unlock();
          idle();
          guard.lock();
        }
        result = std::move(results[i]);
      }
      done(i, result.Error);
      {
        std::lock_guard<std::mutex> guard(lock);
        reported = i + 1;
      }
      changed.notify_all();
    }
  } catch (...) {
    stop();
    throw;
  }
  stop();
}

void TEntryRunner::RunHere(size_t count, const std::function<void(size_t)>& work,
                           const std::function<void(size_t, std::exception_ptr)>& done) {
  FHere = true;
  FWaitError = nullptr;
  const TWorkingFor working(this, 0);
  struct TReset {
    bool& Here;
    ~TReset() { Here = false; }
  } reset{FHere};
  for (size_t i = 0; i < count; ++i) {
    std::exception_ptr error;
    try {
      work(i);
    } catch (...) {
      error = std::current_exception();
    }
    FUnderWay[0] = 0;
    // An entry that ended because wait raised is not reported: the run
    // stops with what wait raised.
    if (FWaitError) std::rethrow_exception(std::exchange(FWaitError, nullptr));
    done(i, error);
  }
}

}  // namespace limpet::detail
