// TSecretBytes and TSecretBuffer: the one place that applies the wiping rule
// of secrets.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>

#include "LQOS.h"
#include "LQSecret.h"
#include "SecretRelease.h"

namespace limpet {

namespace {

// One hook for the process, read with a relaxed load on each release, so setting it needs no lock
// but should happen while no other thread releases secrets.
std::atomic<detail::TSecretReleaseHook> GReleaseHook{nullptr};

// Wipes `size` bytes at `data` by the rule and frees them.
void Release(std::unique_ptr<uint8_t[]>& data, size_t size, uint8_t idle) noexcept {
  // A default-made or moved-from object owns no memory, so there is nothing to wipe or free.
  if (!data) return;
  TSecretBytes::Wipe(data.get(), size, idle);
  // The hook runs after the wipe and before reset, so it sees the idle bytes while the memory
  // still exists.
  if (const detail::TSecretReleaseHook hook = GReleaseHook.load(std::memory_order_relaxed)) hook(data.get(), size);
  data.reset();
}

}  // namespace

void detail::SetSecretReleaseHook(TSecretReleaseHook hook) noexcept { GReleaseHook = hook; }

TSecretBytes::TSecretBytes(size_t size, uint8_t idle)
    : FData(new uint8_t[size == 0 ? 1 : size]), FSize(size), FIdle(idle) {
  os::WipeMemory(FData.get(), FSize, FIdle);
}

TSecretBytes::~TSecretBytes() { Release(FData, FSize, FIdle); }

TSecretBytes::TSecretBytes(TSecretBytes&& other) noexcept
    : FData(std::move(other.FData)), FSize(other.FSize), FIdle(other.FIdle) {
  // The moved-from object keeps a null FData, so its destructor's Release returns at once.
  other.FSize = 0;
}

TSecretBytes& TSecretBytes::operator=(TSecretBytes&& other) noexcept {
  if (this != &other) {
    Release(FData, FSize, FIdle);
    FData = std::move(other.FData);
    FSize = other.FSize;
    FIdle = other.FIdle;
    other.FSize = 0;
  }
  return *this;
}

void TSecretBytes::Wipe() noexcept { Wipe(FData.get(), FSize, FIdle); }

void TSecretBytes::Wipe(void* p, size_t size, uint8_t idle) noexcept {
  os::WipeMemory(p, size, 0xAA);
  os::WipeMemory(p, size, 0x55);
  os::WipeMemory(p, size, idle);
}

TSecretBuffer::TSecretBuffer(size_t size, bool secret) : FSecret(secret) { Resize(size); }

TSecretBuffer::~TSecretBuffer() { Clear(); }

TSecretBuffer::TSecretBuffer(TSecretBuffer&& other) noexcept
    : FData(std::move(other.FData)), FSize(other.FSize), FCapacity(other.FCapacity), FSecret(other.FSecret) {
  other.FSize = 0;
  other.FCapacity = 0;
}

TSecretBuffer& TSecretBuffer::operator=(TSecretBuffer&& other) noexcept {
  if (this != &other) {
    Clear();
    FData = std::move(other.FData);
    FSize = other.FSize;
    FCapacity = other.FCapacity;
    FSecret = other.FSecret;
    other.FSize = 0;
    other.FCapacity = 0;
  }
  return *this;
}

void TSecretBuffer::Resize(size_t size) {
  if (size > FCapacity) {
    // Capacity at least doubles, e.g. capacity 100 resized to 150 gives 200, and resized to 500
    // gives 500.
    const size_t capacity = std::max(size, FCapacity * 2);
    std::unique_ptr<uint8_t[]> data(new uint8_t[capacity]);
    if (FSize > 0) std::memcpy(data.get(), FData.get(), FSize);
    if (FSecret) {
      // The whole old capacity is wiped, not just FSize, since bytes past the current size may
      // still hold secrets from a larger earlier size.
      Release(FData, FCapacity, 0);
    }
    FData = std::move(data);
    FCapacity = capacity;
  }
  // Shrinking keeps the memory, so Clear later still wipes all of it.
  FSize = size;
}

void TSecretBuffer::Clear() noexcept {
  if (FSecret) {
    Release(FData, FCapacity, 0);
  } else {
    FData.reset();
  }
  FSize = 0;
  FCapacity = 0;
}

}  // namespace limpet
