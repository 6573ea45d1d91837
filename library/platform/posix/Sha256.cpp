// SHA-256 through OpenSSL's EVP interface (libcrypto), which uses the
// processor's SHA instructions where it has them.
#include "Sha256.h"

#include <openssl/evp.h>

#include "LQSysUtils.h"

namespace limpet::os {

namespace {

// The algorithm, fetched once: fetching it for every digest would cost more
// than digesting a directory record.
const EVP_MD* Sha256Method() {
  static EVP_MD* const method = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  if (method == nullptr) throw Exception("SHA-256 is not available from the system's libcrypto");
  return method;
}

}  // namespace

struct TSha256::TState {
  EVP_MD_CTX* Context = nullptr;
  ~TState() { EVP_MD_CTX_free(Context); }
  void Start() {
    if (EVP_DigestInit_ex(Context, Sha256Method(), nullptr) != 1) throw Exception("SHA-256 cannot be started");
  }
};

TSha256::TSha256() : FState(std::make_unique<TState>()) {
  FState->Context = EVP_MD_CTX_new();
  if (FState->Context == nullptr) throw Exception("SHA-256 cannot be started");
  FState->Start();
}

TSha256::~TSha256() = default;

void TSha256::Update(const void* data, size_t size) {
  if (size > 0 && EVP_DigestUpdate(FState->Context, data, size) != 1) throw Exception("SHA-256 failed");
}

TSha256Digest TSha256::Final() {
  TSha256Digest digest;
  unsigned length = 0;
  if (EVP_DigestFinal_ex(FState->Context, digest.data(), &length) != 1 || length != kSha256Size) {
    throw Exception("SHA-256 failed");
  }
  FState->Start();
  return digest;
}

TSha256Digest TSha256::Of(const void* data, size_t size) {
  TSha256Digest digest;
  unsigned length = 0;
  if (EVP_Digest(data, size, digest.data(), &length, Sha256Method(), nullptr) != 1 || length != kSha256Size) {
    throw Exception("SHA-256 failed");
  }
  return digest;
}

}  // namespace limpet::os
