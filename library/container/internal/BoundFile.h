// Opening the file that carries (or will carry) bound data: always a regular
// file, opened without waiting (a FIFO or device named by mistake is refused
// at once), and locked against other processes for as long as it is open.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "LQStreams.h"

namespace limpet::detail {

class TBoundFile : public THandleStream {
  LIMPET_CLASS(TBoundFile)
 public:
  // Readers share the file with other readers; a writer holds it alone.
  enum TAccess { baShareReaders, baExclusive };

  // Raises EFOpenError "Cannot open file %s" when the file cannot be opened
  // or locked, and the same message with ": it is not a regular file" added
  // for a FIFO, device or socket.
  TBoundFile(const std::string& fileName, TAccess access);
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
