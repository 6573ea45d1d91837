// os::WipeMemory: the same on every system the library is built for (GCC
// and Clang, also with mingw-w64 for Windows).
#include <cstring>

#include "LQOS.h"

namespace limpet::os {

void WipeMemory(void* p, size_t size, uint8_t value) noexcept {
  if (p == nullptr || size == 0) return;
  std::memset(p, value, size);
  // The barrier makes the stores observable, so they cannot be dropped as
  // dead even when the memory is freed right afterwards.
  __asm__ __volatile__("" : : "r"(p) : "memory");
}

}  // namespace limpet::os
