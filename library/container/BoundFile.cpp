/*
 * Opens the file that a binding lives in as a stream, and checks the paths involved before that
 * file is replaced. OpenBound picks the handle in one of two ways. It either opens the running
 * program's own image, or opens the named regular file for reading under a reader's or a writer's
 * lock. A writer retries for up to lockWait milliseconds while another writer holds the file.
 * TBoundFile owns that handle and a read-only mapping made at most once, and its destructor
 * releases both. RealPathOf, RequireReplaceable and RequireOutputFile check, before anything is
 * written, that the path still names the open file and that the target can be written or created.
 */
#include "BoundFile.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "LQOS.h"
#include "LQSysUtils.h"

namespace limpet::detail {

LIMPET_DEFINE_CLASS(TBoundFile, THandleStream)

namespace {

// feNotRegular gets its own wording because the open refuses anything but regular files
// (ooRegularOnly).
[[noreturn]] void RaiseOpenError(const std::string& fileName, TFileError reason) {
  std::string message = FormatMessage(SFOpenError, {fileName});
  if (reason == feNotRegular) message += ": it is not a regular file";
  throw EFOpenError(message, reason);
}

int OpenBound(const std::string& fileName, TBoundFile::TAccess access, int32_t lockWait) {
  // The running image ignores the lock wait; the name serves only the message on failure.
  if (access == TBoundFile::baRunningImage) {
    const int handle = os::OpenRunningImage();
    if (handle < 0) RaiseOpenError(fileName, os::LastFileError());
    return handle;
  }
  const bool writer = access == TBoundFile::baWrite;
  using TClock = std::chrono::steady_clock;
  // A negative wait counts as 0, so the deadline is now and a writer makes a single attempt.
  const TClock::time_point deadline = TClock::now() + std::chrono::milliseconds(std::max<int32_t>(lockWait, 0));
  // Another writer holds the file: asked again after a pause that grows
  // from 2 ms to 100 ms, until the time is up.
  for (std::chrono::milliseconds pause(2);; pause = std::min(pause * 2, std::chrono::milliseconds(100))) {
    const int handle = os::OpenFile(fileName, os::faRead, false, writer ? os::flWriter : os::flReader,
                                    os::ooRegularOnly);
    if (handle >= 0) return handle;
    const TFileError reason = os::LastFileError();
    const TClock::time_point now = TClock::now();
    // Only a writer's lock conflict is retried; every other failure, and any failure of a reader,
    // ends the loop at once.
    if (reason != feInUse || !writer || now >= deadline) break;
    // Pauses run 2, 4, 8, 16, 32, 64 and then 100 ms, each cut short at the deadline: with
    // lockWait 150, the sleeps are 2 through 64 ms and then about the 24 ms left.
    std::this_thread::sleep_for(std::min<TClock::duration>(pause, deadline - now));
  }
  const TFileError reason = os::LastFileError();
  // A reader waits for nobody: a file that another program holds without
  // sharing it is in use, and the reason says so.
  if (reason != feInUse || !writer) RaiseOpenError(fileName, reason);
  // The holder's description is added only when the platform gives a nonempty one.
  const std::string holder = os::FileLockHolder(fileName);
  std::string message = FormatMessage(SFOpenError, {fileName}) + ": " + FileErrorText(feInUse);
  if (!holder.empty()) message += " (" + holder + ")";
  // Seconds are rounded up, so lockWait 1500 reads as 2 s; with no wait the clause is left out.
  if (lockWait > 0) message += FormatMessage("; waited %d s for it", {(lockWait + 999) / 1000});
  throw EFOpenError(message, reason);
}

}  // namespace

TBoundFile::TBoundFile(const std::string& fileName, TAccess access, int32_t lockWait)
    : THandleStream(OpenBound(fileName, access, lockWait)), FFileName(fileName) {}

// The mapping is released before the handle it was made from is closed.
TBoundFile::~TBoundFile() {
  os::UnmapFile(FMapping, FMappedSize);
  os::CloseFile(FHandle);
}

void TBoundFile::ReadAt(int64_t position, void* buffer, int64_t count) const {
  auto* p = static_cast<uint8_t*>(buffer);
  while (count > 0) {
    // No single read is larger than 1 GiB: a 3 GiB request makes three calls.
    const size_t chunk = static_cast<size_t>(std::min<int64_t>(count, int64_t{1} << 30));
    const int64_t got = os::ReadFileAt(FHandle, position, p, chunk);
    // A short read, the end of the file included, throws EReadError rather than returning fewer
    // bytes.
    if (got != static_cast<int64_t>(chunk)) throw EReadError(SReadError);
    p += got;
    position += got;
    count -= got;
  }
}

const uint8_t* TBoundFile::Mapping() {
  // call_once makes the first caller map and every concurrent caller wait for it; a mapping that
  // fails gives null now and on later calls, with no retry.
  std::call_once(FMapOnce, [this] {
    // The size at the moment of mapping: the file does not change while it
    // is open, since every writer replaces files whole.
    const int64_t size = const_cast<TBoundFile*>(this)->Size();
    FMapping = os::MapFile(FHandle, size);
    if (FMapping != nullptr) FMappedSize = size;
  });
  return FMapping;
}

std::string RealPathOf(const TBoundFile& file) {
  const std::string real = os::ResolvedPath(file.FileName());
  os::TFileStatus opened, named;
  // The open handle and the resolved path must reach the same device and inode; otherwise the name
  // now leads elsewhere or nowhere, and this throws instead of returning the path of a different
  // file.
  if (!os::HandleStatus(file.Handle(), opened) || !os::PathStatus(real, named) || opened.Device != named.Device ||
      opened.Inode != named.Inode) {
    throw EFOpenError(FormatMessage(SFOpenError, {file.FileName()}) + ": it was replaced while being opened");
  }
  return real;
}

void RequireReplaceable(const std::string& target, const std::string& fileName) {
  // A writable target returns at once; otherwise the reason comes from the platform's last file
  // error.
  if (os::MayWriteFile(target)) return;
  const TFileError reason = os::LastFileError();
  throw EFOpenError(FormatMessage(SFOpenError, {fileName}) + ": " + FileErrorText(reason), reason);
}

void RequireOutputFile(const std::string& output, const std::string& fileName) {
  os::TFileStatus status;
  // A path that does not exist yet, or is a regular file, is accepted; only something else at that
  // path is refused.
  if (!os::LinkStatus(output, status) || status.Regular) return;
  const std::string message = FormatMessage(SFCreateError, {fileName});
  // A link that is still one after resolving leads to no file.
  if (status.Link) throw EFCreateError(message + ": it is a symbolic link that leads to no file", feNotFound);
  // A directory is told apart; any other kind of file counts as not regular.
  const TFileError reason = status.Directory ? feIsDirectory : feNotRegular;
  throw EFCreateError(message + ": " + FileErrorText(reason), reason);
}

}  // namespace limpet::detail
