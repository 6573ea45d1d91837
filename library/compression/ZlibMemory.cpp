#include "ZlibMemory.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "LQSecret.h"

namespace limpet::detail {

namespace {

// Each block carries its size in front of what zlib gets, keeping zlib's
// part aligned as malloc aligns.
constexpr size_t kHeader = alignof(std::max_align_t);

voidpf WipingAlloc(voidpf /*opaque*/, uInt items, uInt size) {
  const size_t bytes = static_cast<size_t>(items) * size;
  auto* block = static_cast<uint8_t*>(std::calloc(1, bytes + kHeader));
  if (block == nullptr) return Z_NULL;
  std::memcpy(block, &bytes, sizeof bytes);
  return block + kHeader;
}

void WipingFree(voidpf /*opaque*/, voidpf address) {
  if (address == Z_NULL) return;
  uint8_t* block = static_cast<uint8_t*>(address) - kHeader;
  size_t bytes = 0;
  std::memcpy(&bytes, block, sizeof bytes);
  TSecretBytes::Wipe(address, bytes, 0);
  std::free(block);
}

}  // namespace

void UseWipingMemory(z_stream& z) noexcept {
  z.zalloc = WipingAlloc;
  z.zfree = WipingFree;
  z.opaque = Z_NULL;
}

}  // namespace limpet::detail
