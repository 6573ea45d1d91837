// A file found beneath a folder, read as a stream: at its own position, with
// reads at an offset, so that several streams of one file never disturb
// each other.
#include <limits>

#include "FolderReader.h"
#include "LQOS.h"

namespace limpet::detail {

namespace {

constexpr const char* SReadOnly = "The file \"%s\" is open for reading only.";
constexpr const char* SBadSeek =
    "Cannot seek in the file \"%s\": offset %d from origin %d is before its start or no position at all.";
constexpr const char* SCannotRead = "Cannot read the file \"%s\": %s.";

}  // namespace

LIMPET_DEFINE_CLASS(TReadOnlyFileStream, TStream)

TReadOnlyFileStream::TReadOnlyFileStream(int handle, std::string shown) noexcept
    : FHandle(handle), FShown(std::move(shown)) {}

TReadOnlyFileStream::~TReadOnlyFileStream() { os::CloseFile(FHandle); }

// Reads at FPosition through ReadFileAt instead of the handle's shared position, so streams over
// one file never move each other; a short read advances FPosition only by the bytes got.
int32_t TReadOnlyFileStream::Read(void* buffer, int32_t count) {
  // A zero or negative count reads nothing and raises nothing.
  if (count <= 0) return 0;
  const int64_t got = os::ReadFileAt(FHandle, FPosition, buffer, static_cast<size_t>(count));
  if (got < 0) {
    throw EReadError(FormatMessage(SCannotRead, {EscapeText(FShown), FileErrorText(os::LastFileError())}));
  }
  FPosition += got;
  return static_cast<int32_t>(got);
}

int32_t TReadOnlyFileStream::Write(const void*, int32_t) {
  throw EWriteError(FormatMessage(SReadOnly, {EscapeText(FShown)}));
}

void TReadOnlyFileStream::SetSize(int64_t) { throw EWriteError(FormatMessage(SReadOnly, {EscapeText(FShown)})); }

// Asks the system on each call, so a file that grew or shrank meanwhile shows its current size.
int64_t TReadOnlyFileStream::Size() {
  os::TFileStatus status;
  if (!os::HandleStatus(FHandle, status)) {
    throw EReadError(FormatMessage(SCannotRead, {EscapeText(FShown), FileErrorText(os::LastFileError())}));
  }
  return status.Size;
}

int64_t TReadOnlyFileStream::Seek(int64_t offset, int32_t origin) {
  int64_t base = 0;
  if (origin == soFromCurrent) {
    base = FPosition;
  } else if (origin == soFromEnd) {
    base = Size();
  } else if (origin != soFromBeginning) {
    // An origin other than the three known ones gets base -1, which the check below refuses.
    base = -1;
  }
  // Checks against the int64 maximum before adding: base 10 with offset max-5 is refused. A
  // negative offset cannot overflow, since base is not negative by then.
  const bool overflows = offset > 0 && base > std::numeric_limits<int64_t>::max() - offset;
  if (base < 0 || overflows || base + offset < 0) {
    throw EStreamError(FormatMessage(SBadSeek, {EscapeText(FShown), offset, origin}));
  }
  // A position past the end is accepted; only one before the start is refused.
  FPosition = base + offset;
  return FPosition;
}

}  // namespace limpet::detail
