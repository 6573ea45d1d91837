/*
 * Writes a new version of a target file into a temporary file created beside it, so the target
 * changes in a single rename. The constructor creates the temporary file, throwing EFCreateError
 * if it cannot. CopyAttributesFrom and SetMode act on that file's handle before Commit renames it
 * over the target. The destructor closes the handle and discards the temporary file unless Commit
 * succeeded.
 */
#include "FileReplacement.h"

#include "LQOS.h"
#include "LQSysUtils.h"

namespace limpet {

namespace {

const char* const SCannotReplace = "Cannot replace %s: %s";

int CreateBeside(const std::string& target, uint32_t mode, std::string& temp) {
  const int handle = os::CreateFileBeside(target, mode, temp);
  if (handle < 0) {
    throw EFCreateError(FormatMessage(SFCreateError, {target}));
  }
  return handle;
}

}  // namespace

// CreateBeside fills FTemp while FStream is being initialised, so FTemp must be constructed before
// FStream.
TFileReplacement::TFileReplacement(const std::string& target, uint32_t mode)
    : FTarget(target), FStream(CreateBeside(target, mode, FTemp)) {}

TFileReplacement::~TFileReplacement() {
  os::CloseFile(FStream.Handle());
  if (!FCommitted) os::DiscardFileBeside(FTarget, FTemp);
}

void TFileReplacement::CopyAttributesFrom(int handle) { os::CopyFileAttributes(handle, FStream.Handle()); }

void TFileReplacement::SetMode(uint32_t mode) { os::SetFileMode(FStream.Handle(), mode); }

void TFileReplacement::Commit() {
  // When this fails, the target is left unchanged and the temporary file is already removed; the
  // message adds the system's reason.
  if (!os::CommitFileBeside(FStream.Handle(), FTemp, FTarget)) {
    throw EWriteError(FormatMessage(SCannotReplace, {FTarget, os::FileErrorText(os::LastFileError())}));
  }
  FCommitted = true;
}

}  // namespace limpet
