/*
 * Replaces a file whole through a new file created beside it. The constructor removes what earlier
 * replacements left and creates the new file; the caller writes through Stream() and may set
 * attributes; then Commit or CommitNew renames the new file over the target in one step. Until a
 * commit succeeds, the destructor discards the new file, and it closes the handle either way.
 */
#include "FileReplacement.h"

#include "LQOS.h"
#include "LQSysUtils.h"

namespace limpet {

namespace {

const char* const SCannotReplace = "Cannot replace %s: %s";

// Creates the new file beside `target`, writes its name into `temp`, and returns the handle; a
// negative handle raises EFCreateError with the system's reason.
int CreateBeside(const std::string& target, uint32_t mode, std::string& temp) {
  // What an earlier replacement of the same file left when its process died
  // goes first, so that no copy outlives one more replacement.
  os::RemoveStaleFilesBeside(target);
  const int handle = os::CreateFileBeside(target, mode, temp);
  if (handle < 0) {
    throw EFCreateError(FormatMessage(SFCreateError, {target}), os::LastFileError());
  }
  return handle;
}

}  // namespace

// FTemp is declared before FStream, so it is already constructed when CreateBeside fills it during
// FStream's initialization.
TFileReplacement::TFileReplacement(const std::string& target, uint32_t mode)
    : FTarget(target), FStream(CreateBeside(target, mode, FTemp)) {}

TFileReplacement::~TFileReplacement() {
  os::CloseFile(FStream.Handle());
  // A commit that threw leaves FCommitted false, so its new file is discarded here as well.
  if (!FCommitted) os::DiscardFileBeside(FTarget, FTemp);
}

void TFileReplacement::CopyAttributesFrom(int handle) { os::CopyFileAttributes(handle, FStream.Handle()); }

void TFileReplacement::SetMode(uint32_t mode) { os::SetFileMode(FStream.Handle(), mode); }

void TFileReplacement::SetModifiedTime(const TFileTime& time) {
  if (!os::SetFileModifiedTime(FStream.Handle(), time)) {
    throw EWriteError(FormatMessage(SCannotReplace, {FTarget, FileErrorText(os::LastFileError())}));
  }
}

void TFileReplacement::Commit(bool flush) {
  if (!os::CommitFileBeside(FStream.Handle(), FTemp, FTarget, /*replace=*/true, flush)) {
    const TFileError reason = os::LastFileError();
    throw EWriteError(FormatMessage(SCannotReplace, {FTarget, FileErrorText(reason)}), reason);
  }
  // Set only after the rename succeeded, so any throw above leaves the new file to the destructor
  // to discard.
  FCommitted = true;
}

void TFileReplacement::CommitNew() {
  if (!os::CommitFileBeside(FStream.Handle(), FTemp, FTarget, /*replace=*/false, /*flush=*/false)) {
    const TFileError reason = os::LastFileError();
    // A taken name becomes EFCreateError with feExists, so callers can tell it apart from other
    // write failures.
    if (reason == feExists) throw EFCreateError(FormatMessage(SFCreateError, {FTarget}), reason);
    throw EWriteError(FormatMessage(SCannotReplace, {FTarget, FileErrorText(reason)}), reason);
  }
  FCommitted = true;
}

}  // namespace limpet
