// Error classes of the library.
#pragma once

#include "LQExport.h"  // first: a compiler older than C++20 stops there, with one error
#ifdef LIMPET_CXX20

#include <cstdint>
#include <string>

#include "LQSysUtils.h"

namespace limpet {

LIMPET_DECLARE_LIBRARY_ERROR(ELQException, Exception)
LIMPET_DECLARE_LIBRARY_ERROR(ELQInvalidEXESignature, ELQException)
LIMPET_DECLARE_LIBRARY_ERROR(ELQInvalidCentralInfo, ELQException)
// An entry whose stored bytes, entry header or directory record differ from
// what the file's extension area records for it: the bytes were changed.
LIMPET_DECLARE_LIBRARY_ERROR(ELQDigestMismatch, ELQInvalidCentralInfo)
LIMPET_DECLARE_LIBRARY_ERROR(ELQFileEntryNotFound, ELQException)
// A folder where a file was to be read.
LIMPET_DECLARE_LIBRARY_ERROR(ELQEntryIsFolder, ELQException)
// A symbolic link that cannot be followed: it leads outside the files it
// lies among, into a loop, or through too many links.
LIMPET_DECLARE_LIBRARY_ERROR(ELQLinkError, ELQException)
LIMPET_DECLARE_LIBRARY_ERROR(ELQIncorrectPassword, ELQException)
LIMPET_DECLARE_LIBRARY_ERROR(ELQMemoryError, ELQException)
LIMPET_DECLARE_LIBRARY_ERROR(ELQCannotUpdateResource, ELQException)
LIMPET_DECLARE_LIBRARY_ERROR(ELQCannotOpenEXE, ELQException)
// Changing the bound data of a signed program would invalidate its
// signature, or the signature cannot be removed as asked.
LIMPET_DECLARE_LIBRARY_ERROR(ELQSignedProgram, ELQException)

// A zlib failure (ZlibCode holds zlib's negative result) or a misuse of a
// zlib stream (ZlibCode 0).
class LIMPET_API ELQZlibError : public ELQException {
 public:
  ELQZlibError(const std::string& message, int32_t zlibCode)
      : ELQException(message), FZlibCode(zlibCode) {}
  int32_t ZlibCode() const noexcept { return FZlibCode; }
  void SetZlibCode(int32_t code) noexcept { FZlibCode = code; }

 private:
  int32_t FZlibCode;
};

class LIMPET_API ELQCompressError : public ELQZlibError {
 public:
  using ELQZlibError::ELQZlibError;
};

class LIMPET_API ELQDecompressError : public ELQZlibError {
 public:
  using ELQZlibError::ELQZlibError;
};

LIMPET_DECLARE_LIBRARY_ERROR(EProtection, Exception)
LIMPET_DECLARE_LIBRARY_ERROR(EStringFormat, Exception)

class LIMPET_API ECipherException : public Exception {
 public:
  ECipherException(const std::string& message, int32_t faultCode)
      : Exception(message), FFaultCode(faultCode) {}
  int32_t FaultCode() const noexcept { return FFaultCode; }
  void SetFaultCode(int32_t code) noexcept { FFaultCode = code; }

 private:
  int32_t FFaultCode;
};

}  // namespace limpet

#endif  // LIMPET_CXX20
