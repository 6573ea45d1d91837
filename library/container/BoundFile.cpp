#include "BoundFile.h"

#include "LQOS.h"
#include "LQSysUtils.h"

namespace limpet::detail {

LIMPET_DEFINE_CLASS(TBoundFile, THandleStream)

namespace {

int OpenBound(const std::string& fileName, TBoundFile::TAccess access) {
  const int handle = os::OpenFile(fileName, os::faRead, false,
                                  access == TBoundFile::baExclusive ? os::flExclusive : os::flShared,
                                  os::ooRegularOnly);
  if (handle >= 0) return handle;
  const TFileError reason = os::LastFileError();
  std::string message = FormatMessage(SFOpenError, {fileName});
  if (reason == feNotRegular) message += ": it is not a regular file";
  throw EFOpenError(message, reason);
}

}  // namespace

TBoundFile::TBoundFile(const std::string& fileName, TAccess access)
    : THandleStream(OpenBound(fileName, access)), FFileName(fileName) {}

TBoundFile::~TBoundFile() { os::CloseFile(FHandle); }

std::string RealPathOf(const TBoundFile& file) {
  const std::string real = os::ResolvedPath(file.FileName());
  os::TFileStatus opened, named;
  if (!os::HandleStatus(file.Handle(), opened) || !os::PathStatus(real, named) || opened.Device != named.Device ||
      opened.Inode != named.Inode) {
    throw EFOpenError(FormatMessage(SFOpenError, {file.FileName()}) + ": it was replaced while being opened");
  }
  return real;
}

void RequireReplaceable(const std::string& target, const std::string& fileName) {
  if (os::MayWriteFile(target)) return;
  const TFileError reason = os::LastFileError();
  throw EFOpenError(FormatMessage(SFOpenError, {fileName}) + ": " + FileErrorText(reason), reason);
}

}  // namespace limpet::detail
