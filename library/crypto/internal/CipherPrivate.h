// Internals shared by the implementation files of LQCipher.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "CipUtils.h"
#include "LQOS.h"
#include "StreamDriver.h"

namespace limpet::cipher_internal {

using namespace coding_internal;

// Holds a reference on a protection for the length of a scope (null and
// dead pointers are ignored), so that a protection handed to an operation
// and held by nobody else is destroyed when the operation ends, however it
// ends.
class TProtectionHold {
 public:
  explicit TProtectionHold(TProtection* p) noexcept : FP(p) { TProtection::AddRef(FP); }
  ~TProtectionHold() { TProtection::Release(FP); }
  TProtectionHold(const TProtectionHold&) = delete;
  TProtectionHold& operator=(const TProtectionHold&) = delete;

 private:
  TProtection* FP;
};

}  // namespace limpet::cipher_internal
