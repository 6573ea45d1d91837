#include "PayloadPipeline.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "EntryPayload.h"
#include "LQOS.h"
#include "LQSysUtils.h"
#include "Spool.h"

namespace limpet::detail {

namespace {

// Raised inside a thread's reading when the pipeline is going away.
struct TStopped {};

}  // namespace

TPayloadPipeline::TPayloadPipeline(TFileList& list, int32_t jobs, const TPayloadOptions& options)
    : FList(list), FOptions(options), FWindow(std::max(jobs, 1) * 2), FSlots(list.Count()) {
  for (int32_t i = 0; i < jobs; ++i) FThreads.emplace_back([this] { Work(); });
}

TPayloadPipeline::~TPayloadPipeline() {
  {
    std::lock_guard<std::mutex> guard(FLock);
    FStop = true;
  }
  FChanged.notify_all();
  for (std::thread& thread : FThreads) thread.join();
}

void TPayloadPipeline::Work() {
  for (;;) {
    int32_t index;
    {
      std::unique_lock<std::mutex> guard(FLock);
      for (;;) {
        if (FStop) return;
        // Kept records and files stored as they are are copied by the
        // writer itself.
        while (FNext < FList.Count() && FormedByWriter(*FList.GetItems(FNext))) ++FNext;
        if (FNext >= FList.Count()) return;
        if (FNext < FTaken + FWindow) break;
        FChanged.wait(guard);
      }
      index = FNext++;
    }
    TSlot result;
    try {
      const TFileEntry& entry = *FList.GetItems(index);
      auto spool = std::make_unique<TSpool>(FOptions.SpillBeside);
      int64_t counted = 0;
      const TReadProgress progress = [&](int64_t read) {
        if (FStop) throw TStopped();
        FRead += read - counted;
        counted = read;
      };
      result.Formed = FormPayload(entry, *spool, FOptions, &progress);
      result.Spool = std::move(spool);
    } catch (const TStopped&) {
      return;
    } catch (...) {
      result.Error = std::current_exception();
    }
    result.Done = true;
    {
      std::lock_guard<std::mutex> guard(FLock);
      FSlots[static_cast<size_t>(index)] = std::move(result);
    }
    FChanged.notify_all();
  }
}

TFormedPayload TPayloadPipeline::Take(int32_t index, TStream& out, const std::function<void()>& idle) {
  TSlot slot;
  {
    std::unique_lock<std::mutex> guard(FLock);
    while (!FSlots[static_cast<size_t>(index)].Done) {
      FChanged.wait_for(guard, std::chrono::milliseconds(100));
      if (!FSlots[static_cast<size_t>(index)].Done) {
        guard.unlock();
        idle();
        guard.lock();
      }
    }
    slot = std::move(FSlots[static_cast<size_t>(index)]);
  }
  if (slot.Error) std::rethrow_exception(slot.Error);
  slot.Spool->CopyTo(out);
  slot.Spool.reset();
  Passed(index);
  return slot.Formed;
}

void TPayloadPipeline::Passed(int32_t index) {
  {
    std::lock_guard<std::mutex> guard(FLock);
    FTaken = index + 1;
  }
  FChanged.notify_all();
}

}  // namespace limpet::detail
