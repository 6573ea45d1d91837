// Copying bytes from one open file to another inside the system: Windows
// has no call for a range of open files, so the caller reads and writes.
#include "LQOS.h"

namespace limpet::os {

int64_t CopyFileRange(int, int, size_t) { return kCopyUnsupported; }

void StartWriteBack(int, int64_t, int64_t) noexcept {}

}  // namespace limpet::os
