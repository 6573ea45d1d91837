// SHA-256 (FIPS 180-4), as the system provides it: OpenSSL's libcrypto on
// POSIX systems, the CNG (bcrypt) provider on Windows. The bound-data
// extension records a SHA-256 digest of every entry's stored bytes and of
// every directory record with it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace limpet::os {

inline constexpr size_t kSha256Size = 32;
using TSha256Digest = std::array<uint8_t, kSha256Size>;

// One digest computed over bytes given in pieces. Final gives the digest
// and starts a new one, so that an object can digest many messages in turn.
// An object is used by one thread at a time; separate objects may be used
// on separate threads. Raises Exception when the system's implementation
// cannot be had (which a working system never does).
class TSha256 {
 public:
  TSha256();
  ~TSha256();
  TSha256(const TSha256&) = delete;
  TSha256& operator=(const TSha256&) = delete;

  void Update(const void* data, size_t size);
  TSha256Digest Final();

  // The digest of one message.
  static TSha256Digest Of(const void* data, size_t size);
  static TSha256Digest Of(const std::string& bytes) { return Of(bytes.data(), bytes.size()); }

 private:
  struct TState;
  std::unique_ptr<TState> FState;  // the system's hashing context, ready for Update
};

}  // namespace limpet::os
