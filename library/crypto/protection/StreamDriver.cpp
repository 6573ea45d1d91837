// The drivers shared by the coding objects (see StreamDriver.h).
#include "StreamDriver.h"

#include <climits>

#include "LQOS.h"

namespace limpet::coding_internal {

namespace {

// Every character at or below a space counts as blank, so an empty name is blank too.
bool IsBlank(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<uint8_t>(c) <= ' '; });
}

}  // namespace

void ReportProgress(TObject* sender, int64_t current, int64_t maximal) {
  // Both values are halved until the maximum fits an int32, which keeps their ratio: 5e9 of 6e9
  // becomes 1.25e9 of 1.5e9.
  while (maximal > INT32_MAX) {
    maximal >>= 1;
    current >>= 1;
  }
  DoProgress(sender, static_cast<int32_t>(current), static_cast<int32_t>(maximal));
}

int64_t ResolveRunSize(TStream& source, int64_t size) {
  // A negative size means the whole stream, coded from its start.
  if (size >= 0) return size;
  size = source.Size();
  source.SetPosition(0);
  return size;
}

TFileTarget ChooseFileTarget(const std::string& source, const std::string& dest, bool writes) {
  const bool blank = IsBlank(dest);
  if (!blank && os::SameFile(source, dest)) return ftInPlace;
  if (!writes) return ftReadOnly;
  return blank ? ftInPlace : ftSeparate;
}

}  // namespace limpet::coding_internal
