// Copying stored bytes as they are: between two files by the system, from
// other streams by reads and writes; the same bytes, positions and digest
// either way, and a source that ends early is an error.
#include <gtest/gtest.h>

#include <memory>

#include "ContainerFixture.h"
#include "EntryPayload.h"
#include "LQStreams.h"
#include "Sha256.h"

namespace limpet::test {
namespace {

class CopyBytesTest : public ContainerTest {};

TEST_F(CopyBytesTest, BytesPositionsAndDigestAreTheSameFromAFileAndFromMemory) {
  // More than one step of the system's copy, from a position inside the
  // source, behind a prefix in the result.
  const std::string content = RandomBytes((17 << 20) + 5, 1);
  const std::string from = dir.File("from");
  WriteFileBytes(from, "head" + content + "tail");
  for (const bool fromFile : {true, false}) {
    for (const int64_t count : {static_cast<int64_t>(content.size()), int64_t{-1}}) {
      SCOPED_TRACE(testing::Message() << (fromFile ? "file" : "memory") << ", count " << count);
      TFileStream file(from, fmOpenRead);
      TMemoryStream memory;
      memory.WriteBuffer(("head" + content + "tail").data(), static_cast<int64_t>(content.size() + 8));
      TStream& source = fromFile ? static_cast<TStream&>(file) : memory;
      source.SetPosition(4);
      const std::string to = dir.File("to");
      auto result = std::make_unique<TFileStream>(to, fmCreate);
      TFileStream& out = *result;
      out.WriteBuffer("prefix", 6);
      os::TSha256 digest;
      int64_t reported = 0;
      const detail::TReadProgress progress = [&](int64_t done) { reported = done; };
      const int64_t expected = count < 0 ? static_cast<int64_t>(content.size()) + 4 : count;
      EXPECT_EQ(detail::CopyBytes(source, count, out, &progress, &digest), expected);
      EXPECT_EQ(reported, expected);
      EXPECT_EQ(out.Position(), 6 + expected);
      EXPECT_EQ(source.Position(), 4 + expected);
      const std::string copied = content + (count < 0 ? "tail" : "");
      EXPECT_TRUE(digest.Final() == os::TSha256::Of(copied));
      out.WriteBuffer("!", 1);
      result.reset();  // closed first: Windows lets nobody read a file open for writing
      EXPECT_TRUE(ReadFileBytes(to) == "prefix" + copied + "!");
    }
  }
}

TEST_F(CopyBytesTest, ASourceThatEndsBeforeTheCountIsAnError) {
  const std::string from = dir.File("short");
  WriteFileBytes(from, RandomBytes(100000, 2));
  TFileStream source(from, fmOpenRead);
  TFileStream out(dir.File("out"), fmCreate);
  EXPECT_THROW(detail::CopyBytes(source, 100001, out, nullptr), EReadError);
  TMemoryStream memory;
  memory.WriteBuffer("abc", 3);
  memory.SetPosition(0);
  EXPECT_THROW(detail::CopyBytes(memory, 4, out, nullptr), EReadError);
}

}  // namespace
}  // namespace limpet::test
