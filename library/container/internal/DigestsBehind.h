// Digests of ranges of a file being written, taken on threads of their own
// behind the writer: the writer copies a stored file into the result by the
// system and goes on to the next while the bytes just copied are read back
// and digested, so that a digest describes the bytes really there.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "Sha256.h"

namespace limpet::detail {

// Reads `count` bytes of the open file `handle` at `position` (in pieces,
// through `piece`) and adds them to `digest`; the file's own position is
// left where reading at an offset leaves it (os::kReadAtKeepsPosition).
// Raises EReadError when the file holds fewer.
void DigestFileRange(int handle, int64_t position, int64_t count, os::TSha256& digest, std::vector<uint8_t>& piece);

class TDigestsBehind {
 public:
  // Reads from `handle`, an open file that the caller keeps open until
  // Finish or destruction, on `threads` threads (each digests one range at
  // a time), started by the first Add; where not all of them can start, Add
  // digests on the calling thread.
  TDigestsBehind(int handle, int32_t threads);
  // Stops the threads, dropping what is not yet digested.
  ~TDigestsBehind();
  TDigestsBehind(const TDigestsBehind&) = delete;
  TDigestsBehind& operator=(const TDigestsBehind&) = delete;

  // Digests `count` bytes of the file at `position` for record `record`.
  // Where no thread started, digests them now and raises as Finish does.
  void Add(int32_t record, int64_t position, int64_t count);
  // Waits until every range added is digested and gives each digest to
  // `take`. Raises what reading raised (EReadError for a file shorter than
  // a range).
  void Finish(const std::function<void(int32_t record, const os::TSha256Digest& digest)>& take);

 private:
  struct TRange {
    int32_t Record;
    int64_t Position;
    int64_t Count;
  };
  void Start();
  void Work();
  // Ends the threads and waits for them.
  void Stop();
  os::TSha256Digest Digest(const TRange& range, std::vector<uint8_t>& piece) const;

  int FHandle;
  int32_t FWanted;        // threads to start
  bool FStarted = false;  // Start has run (on the calling thread)
  std::mutex FLock;                  // guards what follows up to FThread
  std::condition_variable FChanged;  // a range was added or digested, or the work stops
  std::deque<TRange> FWaiting;       // ranges added, not yet digested
  std::vector<std::pair<int32_t, os::TSha256Digest>> FDone;  // digested, not yet taken
  std::exception_ptr FError;         // the first failure; the threads stop there
  bool FStop = false;
  int32_t FBusy = 0;                 // threads digesting a range taken from FWaiting
  std::vector<uint8_t> FHerePiece;   // the calling thread's buffer, where the threads could not start
  std::vector<std::thread> FThreads;  // empty where they could not start
};

}  // namespace limpet::detail
