// What the secret types do as their memory goes, for the tests that check
// that it is wiped.
#pragma once

#include <cstddef>
#include <cstdint>

namespace limpet::detail {

// Called, when set, with the memory of a TSecretBytes, or of a secret
// TSecretBuffer, right after it was wiped and before it is freed (also the
// old memory of a buffer that grows). One hook for the process; set it
// while no other thread releases secrets.
using TSecretReleaseHook = void (*)(const uint8_t* data, size_t size);
void SetSecretReleaseHook(TSecretReleaseHook hook) noexcept;

}  // namespace limpet::detail
