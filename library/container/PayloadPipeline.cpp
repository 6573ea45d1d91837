#include "PayloadPipeline.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <system_error>

#include "EntryPayload.h"
#include "LQOS.h"
#include "LQSysUtils.h"

namespace limpet::detail {

namespace {

// Spools keep this much in memory before they spill into a file.
constexpr int64_t kSpoolMemory = 16 << 20;

// Raised inside a thread's reading when the pipeline is going away.
struct TStopped {};

}  // namespace

// A payload on its way to the writer: bytes written to it are kept in
// memory, and past kSpoolMemory in an unnamed file beside the result.
class TSpool : public TStream {
  LIMPET_CLASS(TSpool)
 public:
  explicit TSpool(const std::string& spillBeside) : FSpillBeside(spillBeside) {}
  ~TSpool() override {
    if (FFile != nullptr) {
      os::CloseFile(FFile->Handle());
      os::DiscardFileBeside(FSpillBeside, FTemp);
    }
  }

  int32_t Read(void*, int32_t) override { return 0; }

  int32_t Write(const void* buffer, int32_t count) override {
    if (count <= 0) return 0;
    if (FFile == nullptr && FMemory.Size() + count > kSpoolMemory) Spill();
    if (FFile != nullptr) {
      FFile->WriteBuffer(buffer, count);
    } else {
      FMemory.WriteBuffer(buffer, count);
    }
    FSize += count;
    return count;
  }

  // Answers position queries; the position is the number of bytes taken.
  int64_t Seek(int64_t offset, int32_t origin) override {
    if ((origin == soFromCurrent && offset == 0) || (origin == soFromBeginning && offset == FSize)) return FSize;
    return -1;
  }

  // Writes everything taken to `out`.
  void CopyTo(TStream& out) {
    if (FFile == nullptr) {
      if (FMemory.Size() > 0) out.WriteBuffer(FMemory.Memory(), FMemory.Size());
      return;
    }
    FFile->SetPosition(0);
    out.CopyFrom(*FFile, FFile->Size());
  }

 private:
  void Spill() {
    const int handle = os::CreateFileBeside(FSpillBeside, 0600, FTemp);
    if (handle < 0) throw EFCreateError(FormatMessage(SFCreateError, {FSpillBeside}), os::LastFileError());
    FFile = std::make_unique<THandleStream>(handle);
    if (FMemory.Size() > 0) FFile->WriteBuffer(FMemory.Memory(), FMemory.Size());
    FMemory.Clear();
  }

  std::string FSpillBeside;
  TMemoryStream FMemory;                 // the bytes, until they spill
  std::unique_ptr<THandleStream> FFile;  // the bytes once they spilled, or null
  std::string FTemp;                     // the spill file's name if it has one
  int64_t FSize = 0;                     // bytes taken
};

LIMPET_DEFINE_CLASS(TSpool, TStream)

TPayloadPipeline::TPayloadPipeline(TFileList& list, int32_t jobs, const std::string& spillBeside, bool extension)
    : FList(list), FSpillBeside(spillBeside), FExtension(extension), FWindow(std::max(jobs, 1) * 2), FSlots(list.Count()) {
  bool started = true;
  {
    // The threads take no signal meant for the program: those reach the
    // writer's thread, which may be waiting on a source that is a pipe.
    const os::TTerminationSignalsHeld held;
    try {
      FThreads.reserve(static_cast<size_t>(std::max(jobs, 0)));
      for (int32_t i = 0; i < jobs; ++i) FThreads.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {
      started = false;
    } catch (const std::bad_alloc&) {
      started = false;
    }
  }
  if (!started) {
    // A thread that cannot start (no memory for its stack, a limit on
    // threads) tells that the system is short: those that started end
    // before taking any work and give their memory back, and the writer
    // forms every payload itself.
    Stop();
    FThreads.clear();
    return;
  }
  {
    std::lock_guard<std::mutex> guard(FLock);
    FGo = true;
  }
  FChanged.notify_all();
}

TPayloadPipeline::~TPayloadPipeline() { Stop(); }

void TPayloadPipeline::Stop() {
  {
    std::lock_guard<std::mutex> guard(FLock);
    FStop = true;
  }
  FChanged.notify_all();
  for (std::thread& thread : FThreads) {
    if (thread.joinable()) thread.join();
  }
}

void TPayloadPipeline::Work() {
  for (;;) {
    int32_t index;
    {
      std::unique_lock<std::mutex> guard(FLock);
      for (;;) {
        if (FStop) return;
        if (!FGo) {
          FChanged.wait(guard);
          continue;
        }
        // Kept entries are copied by the writer itself.
        while (FNext < FList.Count() && dynamic_cast<const TKeptEntry*>(FList.GetItems(FNext)) != nullptr) ++FNext;
        if (FNext >= FList.Count()) return;
        if (FNext < FTaken + FWindow) break;
        FChanged.wait(guard);
      }
      index = FNext++;
    }
    TSlot result;
    try {
      const TFileEntry& entry = *FList.GetItems(index);
      // A source that is not a regular file (a pipe, a FIFO, a device) may
      // make its reader wait for another process: the writer reads it on
      // its own thread, in list order.
      os::TFileStatus status;
      if (entry.Kind() == ekFile && os::PathStatus(entry.FileName(), status) && !status.Regular) {
        result.ForWriter = true;
        Finished(index, std::move(result));
        continue;
      }
      auto spool = std::make_unique<TSpool>(FSpillBeside);
      int64_t counted = 0;
      const TReadProgress progress = [&](int64_t read) {
        if (FStop) throw TStopped();
        FRead += read - counted;
        counted = read;
      };
      result.Formed = FormPayload(entry, *spool, FExtension, &progress);
      result.Spool = std::move(spool);
    } catch (const TStopped&) {
      return;
    } catch (...) {
      result.Error = std::current_exception();
    }
    Finished(index, std::move(result));
  }
}

void TPayloadPipeline::Finished(int32_t index, TSlot&& result) {
  result.Done = true;
  {
    std::lock_guard<std::mutex> guard(FLock);
    FSlots[static_cast<size_t>(index)] = std::move(result);
  }
  FChanged.notify_all();
}

TFormedPayload TPayloadPipeline::Take(int32_t index, TStream& out, const std::function<void()>& idle) {
  // Without threads the writer forms every payload itself.
  if (FThreads.empty()) return FormHere(index, out, idle);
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
  if (slot.ForWriter) return FormHere(index, out, idle);
  slot.Spool->CopyTo(out);
  slot.Spool.reset();
  Passed(index);
  return slot.Formed;
}

TFormedPayload TPayloadPipeline::FormHere(int32_t index, TStream& out, const std::function<void()>& idle) {
  int64_t counted = 0;
  const TReadProgress progress = [&](int64_t read) {
    FRead += read - counted;
    counted = read;
    idle();
  };
  const TFormedPayload formed = FormPayload(*FList.GetItems(index), out, FExtension, &progress);
  Passed(index);
  return formed;
}

void TPayloadPipeline::Passed(int32_t index) {
  {
    std::lock_guard<std::mutex> guard(FLock);
    FTaken = index + 1;
  }
  FChanged.notify_all();
}

}  // namespace limpet::detail
