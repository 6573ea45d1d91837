// Copying bytes from one open file to another inside the system, on POSIX
// systems: copy_file_range where the system has it (Linux).
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "LQOS.h"

namespace limpet::os {

int64_t CopyFileRange(int from, int to, size_t count) {
#if defined(__linux__)
  for (;;) {
    const ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, count, 0);
    if (n >= 0) return static_cast<int64_t>(n);
    if (errno == EINTR) continue;
    // Kernels and file systems that cannot copy between these two files.
    if (errno == ENOSYS || errno == EXDEV || errno == EINVAL || errno == EOPNOTSUPP || errno == EBADF ||
        errno == ETXTBSY) {
      return kCopyUnsupported;
    }
    SetLastFileError(errno);
    return -1;
  }
#else
  (void)from;
  (void)to;
  (void)count;
  return kCopyUnsupported;
#endif
}

void StartWriteBack(int handle, int64_t position, int64_t count) noexcept {
#if defined(__linux__)
  // A hint: an error here is found again by the flush that follows.
  (void)::sync_file_range(handle, position, count, SYNC_FILE_RANGE_WRITE);
#else
  (void)handle;
  (void)position;
  (void)count;
#endif
}

}  // namespace limpet::os
