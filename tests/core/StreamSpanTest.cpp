// The span and byte-string forms of the stream calls, on the streams of the
// library: memory, and a real file read back from the disk.
#include <gtest/gtest.h>

#include <array>
#include <span>
#include <string_view>
#include <vector>

#include "LQStreams.h"
#include "TestSupport.h"

namespace limpet {
namespace {

// Copies the span's bytes into a string, so EXPECT_EQ can compare and print them.
std::string Str(std::span<const uint8_t> s) { return std::string(s.begin(), s.end()); }

TEST(StreamSpans, MemoryStreamMovesSpansAndByteStrings) {
  TMemoryStream s;
  const std::array<uint8_t, 3> head = {'a', 'b', 'c'};
  EXPECT_EQ(s.Write(head), 3);
  EXPECT_EQ(s.Write(std::string_view("de")), 2);
  s.WriteBuffer(std::string_view("fgh"));
  s.WriteBuffer(std::vector<uint8_t>{'i', 0, 'j'});
  EXPECT_EQ(s.DataString(), std::string("abcdefghi\0j", 11));

  s.SetPosition(0);
  std::array<uint8_t, 4> four{};
  EXPECT_EQ(s.Read(four), 4);
  EXPECT_EQ(Str(four), "abcd");
  std::vector<uint8_t> rest(20);
  // The span form returns what is left, 11 - 4 = 7 bytes, not the 20 asked for.
  EXPECT_EQ(s.Read(rest), 7);  // what is there
  EXPECT_EQ(Str(std::span(rest).first(7)), std::string("efghi\0j", 7));

  // The all-or-error forms.
  s.SetPosition(8);
  std::array<uint8_t, 3> tail{};
  s.ReadBuffer(tail);
  EXPECT_EQ(Str(tail), std::string("i\0j", 3));
  // From 9 only 2 bytes remain for the 3-byte span, so ReadBuffer raises instead of returning
  // short.
  s.SetPosition(9);
  test::ExpectError<EReadError>([&] { s.ReadBuffer(tail); }, "Stream read error");
  std::vector<uint8_t> none;
  // An empty span asks for nothing, so neither form fails.
  EXPECT_NO_THROW(s.ReadBuffer(none));
  EXPECT_EQ(s.Read(none), 0);
}

TEST(StreamSpans, FileStreamWritesWhatTheDiskThenHolds) {
  test::TTempDir dir;
  const std::string path = dir.File("spans.bin");
  {
    TFileStream f(path, fmCreate);
    f.WriteBuffer(std::string_view("limpet "));
    const std::vector<uint8_t> bytes = {0x00, 0xFF, 0x7F};
    EXPECT_EQ(f.Write(bytes), 3);
  }
  // The explicit length of 10 keeps the zero byte in the expected string.
  EXPECT_EQ(test::ReadFileBytes(path), std::string("limpet \0\xFF\x7F", 10));
  TFileStream f(path, fmOpenRead | fmShareDenyWrite);
  std::vector<uint8_t> back(10);
  f.ReadBuffer(back);
  EXPECT_EQ(Str(back), std::string("limpet \0\xFF\x7F", 10));
  // The first ReadBuffer left the position at the end, byte 10, so a second 10-byte read raises.
  test::ExpectError<EReadError>([&] { f.ReadBuffer(back); }, "Stream read error");
}

}  // namespace
}  // namespace limpet
