/*
 * Computes SHA-256 digests of byte ranges of an open file handle, on worker threads where they can
 * be started and otherwise on the calling thread. Add starts the workers on its first call and
 * queues each range; workers take ranges from the shared queue under FLock and post record/digest
 * pairs or an error. Finish waits for the queue to drain, rethrows any error, and hands the
 * results to a callback. Stop, also run by the destructor, wakes and joins the workers.
 */
#include "DigestsBehind.h"

#include <algorithm>

#include "LQOS.h"
#include "LQSysUtils.h"
#include "WorkThreads.h"

namespace limpet::detail {

namespace {

// Bytes read back at a time: large enough that the digest, not the
// reading, sets the pace.
constexpr int64_t kPiece = 1 << 20;

}  // namespace

TDigestsBehind::TDigestsBehind(int handle, int32_t threads) : FHandle(handle), FWanted(std::max(threads, 0)) {}

void TDigestsBehind::Start() {
  FStarted = true;
  if (!StartWorkThreads(FThreads, FWanted, [this] { Work(); })) {
    // The system is short: the calling thread digests instead.
    Stop();
    // Stop has joined any threads that did start; an empty list makes Add digest inline from now
    // on.
    FThreads.clear();
    FStop = false;
  }
}

TDigestsBehind::~TDigestsBehind() { Stop(); }

void TDigestsBehind::Stop() {
  {
    std::lock_guard<std::mutex> guard(FLock);
    FStop = true;
  }
  FChanged.notify_all();
  for (std::thread& thread : FThreads) {
    if (thread.joinable()) thread.join();
  }
}

void DigestFileRange(int handle, int64_t position, int64_t count, os::TSha256& digest, std::vector<uint8_t>& piece) {
  if (count <= 0) return;
  // The buffer grows only as far as needed: a 100-byte range uses 100 bytes, a 3 MiB range reads
  // three 1 MiB pieces.
  const size_t wanted = static_cast<size_t>(std::min(kPiece, count));
  if (piece.size() < wanted) piece.resize(wanted);
  for (int64_t done = 0; done < count;) {
    const int64_t step = std::min<int64_t>(count - done, static_cast<int64_t>(piece.size()));
    if (os::ReadFileAt(handle, position + done, piece.data(), static_cast<size_t>(step)) != step) {
      // A short read means the file no longer holds the range, so no digest is produced for it.
      throw EReadError(SReadError);
    }
    digest.Update(piece.data(), static_cast<size_t>(step));
    done += step;
  }
}

os::TSha256Digest TDigestsBehind::Digest(const TRange& range, std::vector<uint8_t>& piece) const {
  os::TSha256 digest;
  DigestFileRange(FHandle, range.Position, range.Count, digest, piece);
  return digest.Final();
}

void TDigestsBehind::Add(int32_t record, int64_t position, int64_t count) {
  const TRange range{record, position, count};
  if (!FStarted) Start();
  if (FThreads.empty()) {
    FDone.emplace_back(record, Digest(range, FHerePiece));
    return;
  }
  {
    std::lock_guard<std::mutex> guard(FLock);
    FWaiting.push_back(range);
  }
  FChanged.notify_all();
}

void TDigestsBehind::Work() {
  std::vector<uint8_t> piece;
  for (;;) {
    TRange range;
    {
      std::unique_lock<std::mutex> guard(FLock);
      FChanged.wait(guard, [this] { return FStop || FError || !FWaiting.empty(); });
      // After an error, queued ranges are left undone, since Finish rethrows anyway.
      if (FStop || FError) return;
      range = FWaiting.front();
      FWaiting.pop_front();
      // Counting the range as busy under the same lock as the pop keeps Finish from seeing an
      // empty queue while a digest is still running.
      ++FBusy;
    }
    std::pair<int32_t, os::TSha256Digest> done;
    std::exception_ptr error;
    try {
      done = {range.Record, Digest(range, piece)};
    } catch (...) {
      error = std::current_exception();
    }
    {
      std::lock_guard<std::mutex> guard(FLock);
      --FBusy;
      if (error) {
        FError = error;
      } else {
        FDone.push_back(done);
      }
    }
    FChanged.notify_all();
  }
}

void TDigestsBehind::Finish(const std::function<void(int32_t record, const os::TSha256Digest& digest)>& take) {
  std::vector<std::pair<int32_t, os::TSha256Digest>> done;
  {
    std::unique_lock<std::mutex> guard(FLock);
    FChanged.wait(guard, [this] { return FError || (FWaiting.empty() && FBusy == 0); });
    if (FError) std::rethrow_exception(FError);
    done.swap(FDone);
  }
  // The callback runs outside the lock; in threaded mode the results come in completion order, not
  // the order they were added.
  for (const auto& [record, digest] : done) take(record, digest);
}

}  // namespace limpet::detail
