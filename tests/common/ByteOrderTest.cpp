// The byte-order loads and stores: the order of the bytes, any alignment,
// every byte pointer type, and the same results at compile time.
#include "ByteOrder.h"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <string>

#include "TestSupport.h"

namespace limpet {
namespace {

// Bytes 01 02 03 04 05 06 07 08 read each way.
constexpr std::array<uint8_t, 8> kBytes = {1, 2, 3, 4, 5, 6, 7, 8};
static_assert(LoadLE16(kBytes.data()) == 0x0201);
static_assert(LoadLE32(kBytes.data()) == 0x04030201u);
static_assert(LoadLE64(kBytes.data()) == 0x0807060504030201ull);
static_assert(LoadBE16(kBytes.data()) == 0x0102);
static_assert(LoadBE32(kBytes.data()) == 0x01020304u);
static_assert(LoadBE64(kBytes.data()) == 0x0102030405060708ull);

constexpr std::array<uint8_t, 8> StoredAtCompileTime() {
  std::array<uint8_t, 8> b{};
  StoreBE32(b.data(), 0x01020304u);
  StoreLE32(b.data() + 4, 0x08070605u);
  return b;
}
static_assert(StoredAtCompileTime() == kBytes);

struct TCase {
  const char* Name;
  size_t Size;
  uint64_t (*Load)(const uint8_t*);
  void (*Store)(uint8_t*, uint64_t);
  const char* Hex;  // the bytes of 0x0123456789ABCDEF cut to Size
};

const TCase kCases[] = {
    {"LE16", 2, [](const uint8_t* p) -> uint64_t { return LoadLE16(p); },
     [](uint8_t* p, uint64_t v) { StoreLE16(p, static_cast<uint16_t>(v)); }, "EF CD"},
    {"LE32", 4, [](const uint8_t* p) -> uint64_t { return LoadLE32(p); },
     [](uint8_t* p, uint64_t v) { StoreLE32(p, static_cast<uint32_t>(v)); }, "EF CD AB 89"},
    {"LE64", 8, [](const uint8_t* p) -> uint64_t { return LoadLE64(p); },
     [](uint8_t* p, uint64_t v) { StoreLE64(p, v); }, "EF CD AB 89 67 45 23 01"},
    {"BE16", 2, [](const uint8_t* p) -> uint64_t { return LoadBE16(p); },
     [](uint8_t* p, uint64_t v) { StoreBE16(p, static_cast<uint16_t>(v)); }, "CD EF"},
    {"BE32", 4, [](const uint8_t* p) -> uint64_t { return LoadBE32(p); },
     [](uint8_t* p, uint64_t v) { StoreBE32(p, static_cast<uint32_t>(v)); }, "89 AB CD EF"},
    {"BE64", 8, [](const uint8_t* p) -> uint64_t { return LoadBE64(p); },
     [](uint8_t* p, uint64_t v) { StoreBE64(p, v); }, "01 23 45 67 89 AB CD EF"},
};

// At every offset of a buffer (so at every alignment) a store writes exactly
// its bytes in its order and touches nothing around them, and the load reads
// the value back.
TEST(ByteOrder, StoresAndLoadsAtEveryAlignment) {
  constexpr uint64_t kValue = 0x0123456789ABCDEFull;
  for (const TCase& c : kCases) {
    SCOPED_TRACE(c.Name);
    const uint64_t value = c.Size == 8 ? kValue : kValue & ((uint64_t{1} << (8 * c.Size)) - 1);
    for (size_t offset = 0; offset < 8; ++offset) {
      std::array<uint8_t, 24> buffer;
      buffer.fill(0x5A);
      c.Store(buffer.data() + offset, value);
      const std::string bytes(reinterpret_cast<const char*>(buffer.data()), buffer.size());
      EXPECT_EQ(test::ToHex(bytes.substr(offset, c.Size)), c.Hex) << offset;
      EXPECT_EQ(bytes.substr(0, offset), std::string(offset, '\x5A'));
      EXPECT_EQ(bytes.substr(offset + c.Size), std::string(24 - offset - c.Size, '\x5A'));
      EXPECT_EQ(c.Load(buffer.data() + offset), value) << offset;
    }
  }
}

// Bytes above 0x7F read through a signed char do not spread their sign.
TEST(ByteOrder, EveryBytePointerType) {
  const char text[] = "\xFF\xFE\x80\x01";
  EXPECT_EQ(LoadLE32(text), 0x0180FEFFu);
  EXPECT_EQ(LoadBE16(reinterpret_cast<const signed char*>(text)), 0xFFFEu);
  const std::byte bytes[2] = {std::byte{0x80}, std::byte{0x01}};
  EXPECT_EQ(LoadLE16(bytes), 0x0180u);
  char out[4];
  StoreBE32(out, 0xFFFE8001u);
  EXPECT_EQ(std::string(out, 4), std::string("\xFF\xFE\x80\x01", 4));
}

}  // namespace
}  // namespace limpet
