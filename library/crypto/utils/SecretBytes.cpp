// TSecretBytes: the one place that applies the wiping rule of secrets.
#include <utility>

#include "CipUtils.h"
#include "LQOS.h"

namespace limpet {

// A zero size still allocates one byte, so FData is never null; the buffer starts filled with the
// idle byte rather than left uninitialized.
TSecretBytes::TSecretBytes(size_t size, uint8_t idle)
    : FData(new uint8_t[size == 0 ? 1 : size]), FSize(size), FIdle(idle) {
  os::WipeMemory(FData.get(), FSize, FIdle);
}

TSecretBytes::~TSecretBytes() { Wipe(); }

TSecretBytes::TSecretBytes(TSecretBytes&& other) noexcept
    : FData(std::move(other.FData)), FSize(other.FSize), FIdle(other.FIdle) {
  // With its size zeroed, the moved-from object's destructor wipes no bytes.
  other.FSize = 0;
}

TSecretBytes& TSecretBytes::operator=(TSecretBytes&& other) noexcept {
  if (this != &other) {
    // The old secret is wiped before the assignment below releases its buffer.
    Wipe();
    FData = std::move(other.FData);
    FSize = other.FSize;
    FIdle = other.FIdle;
    other.FSize = 0;
  }
  return *this;
}

void TSecretBytes::Wipe() noexcept { Wipe(FData.get(), FSize, FIdle); }

// Two complementary patterns, then the idle byte, which the memory is left holding.
void TSecretBytes::Wipe(void* p, size_t size, uint8_t idle) noexcept {
  os::WipeMemory(p, size, 0xAA);
  os::WipeMemory(p, size, 0x55);
  os::WipeMemory(p, size, idle);
}

}  // namespace limpet
