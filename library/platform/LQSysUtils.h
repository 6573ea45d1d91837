// The platform's exception hierarchy (Exception and the stream, list and
// pointer errors below it, with their message texts), the message
// formatting helper FormatMessage and file times (TFileTime). The name is that of the platform unit
// this stands in for; the library's own error classes are in LQExcept.h.
#pragma once

#include "LQExport.h"  // first: a compiler older than C++20 stops there, with one error
#ifdef LIMPET_CXX20

#include <cstdint>
#include <exception>
#include <initializer_list>
#include <string>
#include <type_traits>

namespace limpet {

// Base of every error the library raises. Carries a message text.
class LIMPET_API Exception : public std::exception {
 public:
  explicit Exception(std::string message) : FMessage(std::move(message)) {}
  const std::string& Message() const noexcept { return FMessage; }
  void SetMessage(std::string message) { FMessage = std::move(message); }
  const char* what() const noexcept override { return FMessage.c_str(); }

 private:
  std::string FMessage;
};

// Declares an error class with the constructors of its base.
#define LIMPET_DECLARE_ERROR(Name, Base) \
  class Name : public Base {             \
   public:                               \
    using Base::Base;                    \
  };

// The same for the library's own errors: their type information is
// exported, so that a program catches them by type across the boundary of
// the shared library.
#define LIMPET_DECLARE_LIBRARY_ERROR(Name, Base) \
  class LIMPET_API Name : public Base {          \
   public:                                       \
    using Base::Base;                            \
  };

LIMPET_DECLARE_LIBRARY_ERROR(EListError, Exception)
LIMPET_DECLARE_LIBRARY_ERROR(EStreamError, Exception)

// Why the system refused a file, as a portable kind.
enum TFileError {
  feNone,
  feNotFound,     // the file or a folder on its path does not exist
  feIsDirectory,  // a folder where a file was expected
  feNotRegular,   // a FIFO, device or socket where a regular file was expected
  feAccess,       // permission denied, or a read-only file system
  feInUse,        // another process holds a lock that conflicts
  feBusy,         // a running program that the system will not let be written
  feNoSpace,      // the disk or a quota is full
  feExists,       // a file stands where a new one was to be created
  feTooLarge,     // the file would grow beyond the size limit (ulimit -f) or what the file system allows
  feInterrupted,  // the program asked file operations to end (InterruptFileOperations)
  feOther,
};

// A short English description of a TFileError ("it does not exist", ...).
LIMPET_API const char* FileErrorText(TFileError error) noexcept;

// A file that could not be opened, created or written. Reason tells why as
// far as the system said (feNone when it did not); the message text stays
// the one the operation defines, so that callers that match on it keep
// working, and a caller that wants to say why adds FileErrorText(Reason()).
class LIMPET_API EFileStreamError : public EStreamError {
 public:
  explicit EFileStreamError(std::string message, TFileError reason = feNone)
      : EStreamError(std::move(message)), FReason(reason) {}
  TFileError Reason() const noexcept { return FReason; }
  void SetReason(TFileError reason) noexcept { FReason = reason; }

 private:
  TFileError FReason;
};

LIMPET_DECLARE_LIBRARY_ERROR(EFOpenError, EFileStreamError)
LIMPET_DECLARE_LIBRARY_ERROR(EFCreateError, EFileStreamError)
LIMPET_DECLARE_LIBRARY_ERROR(EReadError, EStreamError)

// A write that failed: fewer bytes moved than asked. Reason tells why when
// the stream writes to a file (feNoSpace for a full disk), feNone otherwise;
// the message stays the operation's own ("Stream write error"), as for
// EFileStreamError.
class LIMPET_API EWriteError : public EStreamError {
 public:
  explicit EWriteError(std::string message, TFileError reason = feNone)
      : EStreamError(std::move(message)), FReason(reason) {}
  TFileError Reason() const noexcept { return FReason; }

 private:
  TFileError FReason;
};

LIMPET_DECLARE_LIBRARY_ERROR(EInvalidPointer, Exception)

// A file's modification time: seconds since 1970-01-01 00:00:00 UTC
// (negative before it) and the nanoseconds within that second, 0 to
// 999,999,999.
struct LIMPET_API TFileTime {
  int64_t Seconds = 0;
  uint32_t Nanoseconds = 0;
  bool operator==(const TFileTime&) const = default;
};

// Message texts of the platform errors.
inline constexpr const char* SFOpenError = "Cannot open file %s";
inline constexpr const char* SFCreateError = "Cannot create file %s";
inline constexpr const char* SFCreateFolderError = "Cannot create folder %s";
inline constexpr const char* SReadError = "Stream read error";
inline constexpr const char* SWriteError = "Stream write error";
inline constexpr const char* SInvalidPointer = "Invalid pointer operation";

// Length of the well-formed UTF-8 sequence at `i` of `s` (i < s.size()),
// with its code point in `cp`, or 0 when the bytes there are not one.
LIMPET_API size_t Utf8SequenceAt(const std::string& s, size_t i, uint32_t& cp);

// True when the bytes are well-formed UTF-8 (no overlong forms, no
// surrogates, nothing above U+10FFFF).
LIMPET_API bool IsValidUtf8(const std::string& bytes);

// Bytes that may come from hostile data (stored names, file names), made
// safe to show in a message or on a terminal: control characters (C0, DEL,
// C1), invisible formatting characters (bidirectional controls such as
// U+202E, zero-width characters), bytes that are not UTF-8 and, with
// `escapeBackslash`, backslashes are written as \xNN, byte by byte, so that
// a name cannot move the cursor, retitle the terminal or show as another
// name. Everything else stays as it is. Every message of the library that
// shows a stored name shows it so.
LIMPET_API std::string EscapeText(const std::string& bytes, bool escapeBackslash = true);

// One argument of FormatMessage: a string or an integer.
class TFormatArg {
 public:
  TFormatArg(const std::string& s) : FText(s) {}
  TFormatArg(const char* s) : FText(s != nullptr ? s : "") {}
  template <class T, class = std::enable_if_t<std::is_integral_v<T>>>
  TFormatArg(T value) : FText(std::to_string(value)) {}
  const std::string& Text() const noexcept { return FText; }

 private:
  std::string FText;
};

// Fills a message template: each "%s" or "%d" takes the next argument in
// order, "%%" is a literal percent sign. Missing arguments leave the
// directive as written, so a template can never read past its arguments.
LIMPET_API std::string FormatMessage(const std::string& fmt, std::initializer_list<TFormatArg> args);

}  // namespace limpet

#endif  // LIMPET_CXX20
