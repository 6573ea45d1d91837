// Opening the file that carries (or will carry) bound data: always a regular
// file, opened without waiting for it (a FIFO or device named by mistake is
// refused at once). Writers of bound files replace them whole, by rename:
// a reader keeps nobody out, and writers take turns.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "LQStreams.h"

namespace limpet::detail {

// How long a writer waits, by default, for another one to finish with a
// file, in milliseconds.
inline constexpr int32_t kDefaultLockWait = 30000;

class TBoundFile : public THandleStream {
  LIMPET_CLASS(TBoundFile)
 public:
  // baRead: a reader, which keeps no writer out (on Windows, it shares
  // reading and renaming: the file may be replaced, never written into).
  // baWrite: a writer, one at a time: it waits for the writer that holds the
  // file up to `lockWait` milliseconds. baRunningImage: a reader of the file
  // the running program was started from (`fileName` names it in
  // messages), whatever has been renamed over its name since.
  enum TAccess { baRead, baWrite, baRunningImage };

  // Raises EFOpenError "Cannot open file %s" when the file cannot be opened,
  // and the same message with ": it is not a regular file" added for a FIFO,
  // device or socket; for a writer that waited in vain, ": it is in use by
  // another process (process N, name)" and how long it waited.
  TBoundFile(const std::string& fileName, TAccess access, int32_t lockWait = kDefaultLockWait);
  ~TBoundFile() override;
  TBoundFile(const TBoundFile&) = delete;
  TBoundFile& operator=(const TBoundFile&) = delete;

  const std::string& FileName() const noexcept { return FFileName; }

  // Reads exactly `count` bytes at `position` without using the stream's
  // position, so that several threads may read at once; raises EReadError
  // when fewer are there.
  void ReadAt(int64_t position, void* buffer, int64_t count) const;

  // The whole file mapped into memory, read-only, made on first use and
  // valid while the object lives; null where the system cannot map it.
  // Safe to call from several threads.
  const uint8_t* Mapping();
  int64_t MappedSize() const noexcept { return FMappedSize; }

 private:
  std::string FFileName;
  std::once_flag FMapOnce;
  const uint8_t* FMapping = nullptr;  // the file mapped by Mapping(), or null
  int64_t FMappedSize = 0;            // its length
};

// The path of the file that `file` has open, with every symbolic link
// resolved: the name under which a replacement must be put. Raises
// EFOpenError when the path no longer names that file (it was replaced
// meanwhile), so that nothing else is replaced.
std::string RealPathOf(const TBoundFile& file);

// Raises EFOpenError "Cannot open file %s: <why>" when the process may not
// replace the file `target` (named `fileName` by the caller): a bound file is
// only ever changed by replacing it whole.
void RequireReplaceable(const std::string& target, const std::string& fileName);

// Raises EFCreateError "Cannot create file %s: <why>" unless `output` (a
// path with its symbolic links resolved, named `fileName` by the caller) is
// a regular file or nothing: a bound program is written to a file, which is
// replaced whole, never into a folder, a FIFO or a device, and a symbolic
// link that leads to no file is not followed to create one.
void RequireOutputFile(const std::string& output, const std::string& fileName);

}  // namespace limpet::detail
