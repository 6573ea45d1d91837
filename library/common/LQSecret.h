// Memory that holds secrets: key material, digests of passwords, and the
// plain bytes of encrypted entries on their way through the library. Every
// such buffer is one of the two types below, which wipe it by one rule
// before its memory goes: overwritten with 0xAA bytes, then 0x55 bytes, then
// its idle value.
#pragma once

#include "LQExport.h"  // first: a compiler older than C++20 stops there, with one error
#ifdef LIMPET_CXX20

#include <cstddef>
#include <cstdint>
#include <memory>

namespace limpet {

// Bytes that hold a secret: a key schedule, a chaining block, a digest, a
// password, or plain data passing through a scratch buffer. An object owns
// its bytes, holds its idle value from the start, and wipes its bytes by the
// rule on Wipe and before its memory goes. The static Wipe applies the rule
// to memory owned elsewhere (a string, a stream's memory, the fields of an
// object).
class LIMPET_API TSecretBytes {
 public:
  // No bytes.
  TSecretBytes() noexcept = default;
  explicit TSecretBytes(size_t size, uint8_t idle = 0);
  ~TSecretBytes();
  TSecretBytes(const TSecretBytes&) = delete;
  TSecretBytes& operator=(const TSecretBytes&) = delete;
  // Moving hands the bytes over; the assigned object wipes its own first.
  TSecretBytes(TSecretBytes&& other) noexcept;
  TSecretBytes& operator=(TSecretBytes&& other) noexcept;

  uint8_t* Data() noexcept { return FData.get(); }
  const uint8_t* Data() const noexcept { return FData.get(); }
  size_t Size() const noexcept { return FSize; }
  uint8_t Idle() const noexcept { return FIdle; }

  // Wipes the bytes; they hold the idle value afterwards.
  void Wipe() noexcept;
  static void Wipe(void* p, size_t size, uint8_t idle) noexcept;

 private:
  // Size() bytes; at least one is allocated, so that Data() is not null
  // for a size of 0 (only a default-made or moved-from object has none).
  std::unique_ptr<uint8_t[]> FData;
  size_t FSize = 0;
  // The value the bytes hold when they hold no secret.
  uint8_t FIdle = 0;
};

// Room for bytes that are written before they are read and that may hold a
// secret: the plain bytes of an entry, which are secret when the entry is
// encrypted, or a list that grows (the chaining values of a payload). Unlike
// TSecretBytes its bytes are not initialised, since filling a buffer of many
// megabytes first would cost a pass over it, and it can grow. Made secret
// (the default), it wipes all the memory it has held by the rule (idle value
// 0) before that memory goes: when it is released and when it grows into new
// memory. Made not secret (for the plain bytes of an entry that is not
// encrypted) it is a plain buffer.
class LIMPET_API TSecretBuffer {
 public:
  // No bytes.
  TSecretBuffer() noexcept = default;
  explicit TSecretBuffer(size_t size, bool secret = true);
  ~TSecretBuffer();
  TSecretBuffer(const TSecretBuffer&) = delete;
  TSecretBuffer& operator=(const TSecretBuffer&) = delete;
  // Moving hands the bytes over; the assigned object wipes its own first.
  TSecretBuffer(TSecretBuffer&& other) noexcept;
  TSecretBuffer& operator=(TSecretBuffer&& other) noexcept;

  uint8_t* Data() noexcept { return FData.get(); }
  const uint8_t* Data() const noexcept { return FData.get(); }
  size_t Size() const noexcept { return FSize; }
  bool Empty() const noexcept { return FSize == 0; }
  bool Secret() const noexcept { return FSecret; }

  // Makes it `size` bytes long, keeping the bytes it has up to that size;
  // bytes beyond them are not initialised. Growing past the memory it has
  // moves the bytes into new memory (at least twice as much) and wipes the
  // old.
  void Resize(size_t size);
  // Wipes all its memory (to 0) and releases it: no bytes afterwards.
  void Clear() noexcept;

 private:
  std::unique_ptr<uint8_t[]> FData;
  size_t FSize = 0;
  size_t FCapacity = 0;  // bytes of memory held
  bool FSecret = true;
};

}  // namespace limpet

#endif  // LIMPET_CXX20
