/*
 * Checks the bit and byte helpers against fixed values and against each other: rotations with
 * wrapped shift counts, byte swapping, bit reversal, bit indexes, buffer compare and XOR, the
 * seeded scrambler and the time seed. The two byte-swap tests each run both named implementations
 * and the selected function pointer, so all three must give the same result. The file also checks
 * short class names, the global Progress hook, the live-object registry and the variables set at
 * start-up. The ProgressHook fixture empties the Progress hook after each of its tests, so the
 * next test starts without a handler.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "CipUtils.h"
#include "CipUtilsPrivate.h"
#include "TestSupport.h"

namespace limpet {
namespace {

TEST(Rotations, WrapTheShiftToFiveBitsAndKeepArgumentOrder) {
  EXPECT_EQ(ROL(0x80000001u, 1), 0x00000003u);
  // Shift counts are taken modulo 32: 36 leaves 4, so 0x12345678 turns into 0x23456781, as the
  // next line shows directly.
  EXPECT_EQ(ROL(0x12345678u, 36), 0x23456781u);
  EXPECT_EQ(ROL(0x12345678u, 4), 0x23456781u);
  EXPECT_EQ(ROL(0x12345678u, 32), 0x12345678u);
  // The low five bits of -1 are 31, so a left rotation by -1 equals one by 31.
  EXPECT_EQ(ROL(0x12345678u, -1), ROL(0x12345678u, 31));
  EXPECT_EQ(ROR(0x00000003u, 1), 0x80000001u);
  // Shifts from -40 to 40 cover negative, zero and above-31 counts, and ROR must undo ROL for each
  // of them.
  for (int32_t s = -40; s <= 40; ++s) EXPECT_EQ(ROR(ROL(0xDEADBEEFu, s), s), 0xDEADBEEFu) << s;
  // value, then addend/subtrahend, then shift; arithmetic wraps.
  EXPECT_EQ(ROLADD(0x80000000u, 0xFFFFFFFFu, 1), 0x00000000u);
  // The rotation comes before the arithmetic. ROLADD rotates 0x80000000 to 1, and adding
  // 0xFFFFFFFF wraps to 0. ROLSUB rotates 1 to 2, and subtracting 3 gives 0xFFFFFFFF; subtracting
  // first would give 0xFFFFFFFD.
  EXPECT_EQ(ROLSUB(0x00000001u, 3u, 1), 0xFFFFFFFFu);
  EXPECT_EQ(RORADD(0x00000002u, 1u, 1), 0x00000002u);
  // RORSUB rotates 1 right into 0x80000000, then subtracting 1 gives 0x7FFFFFFF.
  EXPECT_EQ(RORSUB(0x00000001u, 1u, 1), 0x7FFFFFFFu);
}

TEST(ByteOrder, BothImplementationsReverseBytes) {
  // Both implementations and the SwapInteger pointer must agree, whichever one the pointer holds.
  for (TSwapIntegerFunc swap : {TSwapIntegerFunc(&detail::SwapIntegerBswap), TSwapIntegerFunc(&detail::SwapIntegerRotate), SwapInteger}) {
    EXPECT_EQ(swap(0x12345678u), 0x78563412u);
    EXPECT_EQ(swap(0xFF000001u), 0x010000FFu);
  }
#ifndef _WIN32
  // (Taken in a program, the address of a function of a Windows DLL is that
  // of its import stub, never the one the library holds.)
  EXPECT_EQ(SwapInteger, TSwapIntegerFunc(&detail::SwapIntegerBswap)) << "family above 3 selects the byte-swap version";
#endif
}

TEST(ByteOrder, BufferSwapInPlaceSeparateAndEmpty) {
  const uint32_t src[3] = {0x11223344u, 0xAABBCCDDu, 0x01020304u};
  for (TSwapIntegerBufferFunc swapBuf : {TSwapIntegerBufferFunc(&detail::SwapIntegerBufferBswap), TSwapIntegerBufferFunc(&detail::SwapIntegerBufferRotate), SwapIntegerBuffer}) {
    uint32_t dst[3] = {};
    swapBuf(src, dst, 3);
    EXPECT_EQ(dst[0], 0x44332211u);
    EXPECT_EQ(dst[2], 0x04030201u);
    uint32_t inPlace[3] = {src[0], src[1], src[2]};
    // Source and destination may be the same buffer, and the result must match the separate copy.
    swapBuf(inPlace, inPlace, 3);
    EXPECT_EQ(0, std::memcmp(inPlace, dst, sizeof(dst)));
    uint32_t untouched[1] = {7};
    // A count of zero or below writes nothing, so the guard value 7 survives both calls.
    swapBuf(src, untouched, 0);
    swapBuf(src, untouched, -5);
    EXPECT_EQ(untouched[0], 7u);
  }
}

TEST(Bits, SwapBitsReversesAllBits) {
  EXPECT_EQ(SwapBits(1u), 0x80000000u);
  // Bit 0 goes to bit 31 and so on, and applying the reversal twice must give the input back.
  EXPECT_EQ(SwapBits(0x12345678u), 0x1E6A2C48u);
  EXPECT_EQ(SwapBits(SwapBits(0xC0FFEE11u)), 0xC0FFEE11u);
}

TEST(Bits, BitIndexes) {
  struct Case {
    int32_t Value, Ls, Ms, One;
  } cases[] = {
      {0, 0, 0, 0},   {1, 0, 0, 0},           {12, 2, 3, 0},  {8, 3, 3, 3},
      {-1, 0, 31, 0}, {INT32_MIN, 31, 31, 31}, {0x40000000, 30, 30, 30},
  };
  // OneBit gives the index only when exactly one bit is set, and 0 otherwise. So 12 (bits 2 and 3)
  // gives 0, while 0 and 1 give 0 from all three functions.
  for (const Case& c : cases) {
    EXPECT_EQ(LSBit(c.Value), c.Ls) << c.Value;
    EXPECT_EQ(MSBit(c.Value), c.Ms) << c.Value;
    EXPECT_EQ(OneBit(c.Value), c.One) << c.Value;
  }
}

TEST(Buffers, MemCompareGivesTheFirstDifference) {
  // The result is the difference of the first differing bytes read as unsigned: 'c' minus 'd' is
  // -1, and 0xFF minus 0x00 is 255 rather than -1.
  EXPECT_EQ(MemCompare("abc", "abd", 3), -1);
  EXPECT_EQ(MemCompare("abc", "abd", 2), 0);
  EXPECT_EQ(MemCompare("abc", "xyz", 0), 0);
  EXPECT_EQ(MemCompare("\xFF", "\x00", 1), 255);
  EXPECT_EQ(MemCompare("\x00", "\xFF", 1), -255);
}

TEST(Buffers, XORBuffersAliasedAndSeparateAgree) {
  for (int32_t size : {0, 1, 3, 4, 7, 8, 33}) {
    std::string a = test::RandomBytes(static_cast<size_t>(size), 1);
    std::string b = test::RandomBytes(static_cast<size_t>(size), 2);
    std::string expected(static_cast<size_t>(size), '\0');
    for (int32_t i = 0; i < size; ++i) expected[i] = static_cast<char>(a[i] ^ b[i]);
    // The output starts as 0x5A bytes, so any byte left unwritten would show.
    std::string separate(static_cast<size_t>(size), '\x5A');
    XORBuffers(a.data(), b.data(), size, separate.data());
    EXPECT_EQ(separate, expected) << size;
    std::string aliased = a;
    // The output may alias either input, and both cases must give the plain XOR.
    XORBuffers(aliased.data(), b.data(), size, aliased.data());
    EXPECT_EQ(aliased, expected) << size;
    std::string aliased2 = b;
    XORBuffers(a.data(), aliased2.data(), size, aliased2.data());
    EXPECT_EQ(aliased2, expected) << size;
  }
}

TEST(Scrambler, KnownOutputsAndDeterminism) {
  std::string abc = "abc";
  // Seed 0 must give these exact bytes for these two inputs.
  RndXORBuffer(0, abc.data(), 3);
  EXPECT_EQ(test::ToHex(abc), "0B 6F B9");
  std::string zeros(4, '\0');
  RndXORBuffer(0, zeros.data(), 4);
  EXPECT_EQ(test::ToHex(zeros), "00 08 DC 33");

  std::string x = test::RandomBytes(100, 9), y = x;
  // The same seed on the same data gives the same bytes.
  RndXORBuffer(12345, x.data(), 100);
  RndXORBuffer(12345, y.data(), 100);
  EXPECT_EQ(x, y);
  std::string z = "keep";
  // A zero or negative size and a null buffer return without touching anything, so the string
  // stays "keep".
  RndXORBuffer(1, z.data(), 0);
  RndXORBuffer(1, z.data(), -1);
  RndXORBuffer(1, nullptr, 4);
  EXPECT_EQ(z, "keep");
}

TEST(Scrambler, TimeSeedVaries) {
  // The counter has nanosecond resolution: a handful of reads cannot all
  // agree unless the seed ignores it.
  int32_t first = RndTimeSeed();
  bool differs = false;
  // The loop stops at the first read that differs, within 1000 tries.
  for (int i = 0; i < 1000 && !differs; ++i) differs = RndTimeSeed() != first;
  EXPECT_TRUE(differs);
}

TEST(ClassNames, ShortNames) {
  // A null class gives an empty name. For TStringFormat_MIME64 only the part after the underscore
  // is kept, while names without one stay whole.
  EXPECT_EQ(GetShortClassName(nullptr), "");
  EXPECT_EQ(GetShortClassName(TStringFormat::Class()), "TStringFormat");
  EXPECT_EQ(GetShortClassName(TStringFormat_MIME64::Class()), "MIME64");
  EXPECT_EQ(GetShortClassName(TProtection::Class()), "TProtection");
}

// Counts how often its progress method is called, for binding to the hook.
class TListener : public TObject {
 public:
  int Calls = 0;
  void OnProgress(TObject*, int32_t, int32_t) { ++Calls; }
};

// Restores the process-wide hook after each test.
class ProgressHook : public ::testing::Test {
 protected:
  // Progress is process-wide, so an empty event is put back to keep this handler from reaching
  // later tests.
  void TearDown() override { Progress = TProgressEvent(); }
};

TEST_F(ProgressHook, DispatchesOnlyToLiveObjects) {
  DoProgress(nullptr, 1, 2);  // empty: nothing happens

  int freeCalls = 0;
  // A free function receives the current and maximum values, so 1 + 2 gives the expected 3.
  Progress = TProgressEvent([&](TObject*, int32_t c, int32_t m) { freeCalls += c + m; });
  DoProgress(nullptr, 1, 2);
  EXPECT_EQ(freeCalls, 3);

  auto listener = std::make_unique<TListener>();
  Progress = TProgressEvent::Bind(listener.get(), &TListener::OnProgress);
  DoProgress(nullptr, 0, 10);
  EXPECT_EQ(listener->Calls, 1);
  // The notification still points at the freed listener: calling it would
  // write into freed memory (the sanitizer build reports that).
  listener.reset();
  DoProgress(nullptr, 0, 10);
}

TEST(Objects, IsObjectAsksTheLiveObjectRegistry) {
  auto* list = new TStringList();
  const void* address = list;
  // An object matches its own class and its ancestor TObject, but not an unrelated class or a null
  // class.
  EXPECT_TRUE(IsObject(address, TStringList::Class()));
  EXPECT_TRUE(IsObject(address, TObject::Class()));
  EXPECT_FALSE(IsObject(address, TStringFormat::Class()));
  EXPECT_FALSE(IsObject(address, nullptr));
  delete list;
  // Once deleted, the same address no longer counts as a live object.
  EXPECT_FALSE(IsObject(address, TStringList::Class()));
  // Neither a null pointer nor zeroed stack memory counts as an object.
  EXPECT_FALSE(IsObject(nullptr, TObject::Class()));
  uint64_t notAnObject[4] = {};
  EXPECT_FALSE(IsObject(notAnObject, TObject::Class()));
}

TEST(UnitStartUp, VariablesAreSet) {
  EXPECT_TRUE(InitTestIsOk);
  // CPUType must report a family above 3, the range in which SwapInteger holds the byte-swap
  // version.
  EXPECT_GT(CPUType(), 3);
  EXPECT_EQ(IdentityBase, 0x1234);
  const uint8_t* tv = GetTestVector();
  // Of the 40 bytes, the first 32 are fixed and the last eight are zero.
  EXPECT_EQ(test::ToHex(std::string(reinterpret_cast<const char*>(tv), 40)),
            "30 44 ED 6E 45 A4 96 F5 F6 35 A2 EB 3D 1A 5D D6 CB 1D 09 82 2D BD F5 60 C2 B8 58 A1 "
            "91 F9 81 B1 00 00 00 00 00 00 00 00");
}

}  // namespace
}  // namespace limpet
