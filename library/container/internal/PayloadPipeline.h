// Forming the payloads of a binder's entries on several threads, ahead of
// the writer, which takes them in list order: the output is the same, byte
// for byte, as forming them one after another. Each payload is held in a
// spool (memory up to 16 MiB, then an unnamed file beside the result), and
// at most twice as many entries as threads are formed ahead of the writer,
// so memory stays bounded whatever the sizes of the sources.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "EntryPayload.h"
#include "LQStreams.h"
#include "Limpet.h"
#include "Spool.h"

namespace limpet::detail {

class TPayloadPipeline {
 public:
  // Starts `jobs` threads forming the payloads of the entries of `list`
  // that the writer does not form itself (FormedByWriter; FormPayload, with
  // `options`); when not all of them can start, none works and Take forms
  // each payload on the writer's thread. Entries whose source is not a
  // regular file are left to the writer's thread, which forms them in Take.
  // Spools that grow too large for memory spill into files beside
  // options.SpillBeside.
  TPayloadPipeline(TFileList& list, int32_t jobs, const TPayloadOptions& options);
  // Stops the threads (entries not yet taken are dropped) and waits for
  // them.
  ~TPayloadPipeline();
  TPayloadPipeline(const TPayloadPipeline&) = delete;
  TPayloadPipeline& operator=(const TPayloadPipeline&) = delete;

  // Waits for the payload of entry `index`, calling `idle` on this thread
  // now and then meanwhile, writes it to `out` and returns what forming it
  // found (the plain size, and with the extension the payload's digest and
  // the entry's facts). Raises what forming it raised. Entries are taken in
  // list order.
  TFormedPayload Take(int32_t index, TStream& out, const std::function<void()>& idle);
  // The writer has passed entry `index` without taking it (one it formed
  // itself).
  void Passed(int32_t index);
  // Source bytes read by the threads so far.
  int64_t Read() const noexcept { return FRead.load(); }

 private:
  struct TSlot {
    bool Done = false;
    bool ForWriter = false;  // the writer forms it (a source that is not a regular file)
    std::unique_ptr<TSpool> Spool;
    TFormedPayload Formed;
    std::exception_ptr Error;
  };
  void Work();
  // Ends the threads (entries not yet taken are dropped) and waits for them.
  void Stop();
  void Finished(int32_t index, TSlot&& result);
  // Forms the payload of entry `index` on the calling thread, straight into
  // `out`, calling `idle` as its source is read.
  TFormedPayload FormHere(int32_t index, TStream& out, const std::function<void()>& idle);

  TFileList& FList;
  TPayloadOptions FOptions;            // how payloads are formed, where spools spill
  int32_t FWindow;                     // entries formed at most ahead of the writer
  std::vector<TSlot> FSlots;           // one per entry of the list
  std::mutex FLock;                    // guards FSlots, FNext and FTaken
  std::condition_variable FChanged;    // a slot was filled or taken, or the work stops
  int32_t FNext = 0;                   // the next entry a thread may take up
  int32_t FTaken = 0;                  // entries the writer has taken
  std::atomic<bool> FStop{false};      // the pipeline is going away
  bool FGo = false;                    // every thread has started: the work may begin (guarded by FLock)
  std::atomic<int64_t> FRead{0};       // source bytes read in all
  std::vector<std::thread> FThreads;
};

}  // namespace limpet::detail
