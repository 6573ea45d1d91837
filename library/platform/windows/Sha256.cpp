// SHA-256 through the system's CNG provider (bcrypt.dll).
#include "Sha256.h"

#include <windows.h>
#include <bcrypt.h>

#include <vector>

#include "LQSysUtils.h"

namespace limpet::os {

namespace {

// The provider, opened once for the process.
BCRYPT_ALG_HANDLE Provider() {
  // The lambda runs on the first call only; a failed open is kept as nullptr, so every later call
  // throws rather than trying to open the provider again.
  static const BCRYPT_ALG_HANDLE provider = [] {
    BCRYPT_ALG_HANDLE handle = nullptr;
    if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&handle, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
      handle = nullptr;
    }
    return handle;
  }();
  if (provider == nullptr) throw Exception("SHA-256 is not available from the system's CNG provider");
  return provider;
}

}  // namespace

struct TSha256::TState {
  BCRYPT_HASH_HANDLE Hash = nullptr;
  ~TState() {
    if (Hash != nullptr) ::BCryptDestroyHash(Hash);
  }
  // Destroys any earlier hash object before making a new one, so Final can call this to make the
  // same state ready for another digest.
  void Start() {
    if (Hash != nullptr) ::BCryptDestroyHash(Hash);
    Hash = nullptr;
    if (!BCRYPT_SUCCESS(::BCryptCreateHash(Provider(), &Hash, nullptr, 0, nullptr, 0, 0))) {
      Hash = nullptr;
      throw Exception("SHA-256 cannot be started");
    }
  }
};

TSha256::TSha256() : FState(std::make_unique<TState>()) { FState->Start(); }

TSha256::~TSha256() = default;

void TSha256::Update(const void* data, size_t size) {
  // The const_cast is there only because BCryptHashData takes a non-const PUCHAR.
  auto* p = static_cast<PUCHAR>(const_cast<void*>(data));
  while (size > 0) {
    // BCryptHashData takes a ULONG length, so input is fed in pieces of at most 0x40000000 bytes;
    // a 3 GiB buffer goes in three calls.
    const ULONG piece = size > 0x40000000u ? 0x40000000u : static_cast<ULONG>(size);
    if (!BCRYPT_SUCCESS(::BCryptHashData(FState->Hash, p, piece, 0))) throw Exception("SHA-256 failed");
    p += piece;
    size -= piece;
  }
}

TSha256Digest TSha256::Final() {
  TSha256Digest digest;
  if (!BCRYPT_SUCCESS(::BCryptFinishHash(FState->Hash, digest.data(), static_cast<ULONG>(digest.size()), 0))) {
    throw Exception("SHA-256 failed");
  }
  // A finished CNG hash takes no more data, so restarting here lets the object hash again from
  // empty after each Final.
  FState->Start();
  return digest;
}

TSha256Digest TSha256::Of(const void* data, size_t size) {
  TSha256 hash;
  hash.Update(data, size);
  return hash.Final();
}

}  // namespace limpet::os
