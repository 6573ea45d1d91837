// Watching the memory that the secret types release (SecretRelease.h): what
// each release held after it was wiped, just before it was freed.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "SecretRelease.h"

namespace limpet::test {

// While it lives, records every release of secret memory on any thread;
// one at a time.
class TSecretWatch {
 public:
  struct TRelease {
    size_t Size = 0;
    bool Zero = false;  // every byte was 0 when the memory was freed
  };

  TSecretWatch() {
    Releases().clear();
    detail::SetSecretReleaseHook(&Record);
  }
  ~TSecretWatch() { detail::SetSecretReleaseHook(nullptr); }
  TSecretWatch(const TSecretWatch&) = delete;
  TSecretWatch& operator=(const TSecretWatch&) = delete;

  const std::vector<TRelease>& Released() const { return Releases(); }
  // Whether memory of at least `size` bytes was released, all zero.
  bool ReleasedZeroed(size_t size) const {
    return std::any_of(Releases().begin(), Releases().end(),
                       [size](const TRelease& r) { return r.Size >= size && r.Zero; });
  }
  // Whether any memory of at least `size` bytes was released at all.
  bool ReleasedAny(size_t size) const {
    return std::any_of(Releases().begin(), Releases().end(), [size](const TRelease& r) { return r.Size >= size; });
  }

 private:
  static std::vector<TRelease>& Releases() {
    static std::vector<TRelease> releases;
    return releases;
  }
  static void Record(const uint8_t* data, size_t size) {
    static std::mutex lock;
    const std::lock_guard<std::mutex> guard(lock);
    Releases().push_back({size, std::all_of(data, data + size, [](uint8_t b) { return b == 0; })});
  }
};

}  // namespace limpet::test
