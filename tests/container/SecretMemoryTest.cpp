// The plain bytes of encrypted entries are wiped when the memory that held
// them goes: restoring whole and piece by piece, reading in place, and
// forming payloads for binding. Entries that are not encrypted are not.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ContainerFixture.h"
#include "LQBoundInfo.h"
#include "Limpet.h"
#include "SecretWatch.h"

namespace limpet::test {
namespace {

class SecretMemoryTest : public ContainerTest {
 protected:
  // Larger than every scratch buffer of the library (64 KiB).
  static constexpr size_t kSize = 200000;
  const std::string plain = TextBytes(kSize, 9);
};

TEST_F(SecretMemoryTest, RestoringWipesThePlainBytesOfEncryptedEntries) {
  Bind(exe, {{plain, "secret.z", 1, 6, "pw"},
             {plain, "secret.txt", 2, 0, "pw"},
             {plain, "open.z", 3, 6, ""},
             {plain, "open.txt", 4, 0, ""}});
  TBoundReader reader(exe);
  struct TCase {
    int32_t Index;
    const char* Password;
    bool Secret;
  };
  for (const TCase& c : {TCase{0, "pw", true}, TCase{1, "pw", true}, TCase{2, "", false}, TCase{3, "", false}}) {
    SCOPED_TRACE(c.Index);
    {
      const TSecretWatch watch;
      TMemoryStream out;
      reader.ExtractToStream(c.Index, out, c.Password);
      EXPECT_EQ(out.DataString(), plain);
      // Compressed: the plain bytes were held whole; stored: read and
      // decrypted in one piece of the entry's size.
      EXPECT_EQ(watch.ReleasedZeroed(kSize), c.Secret);
      if (!c.Secret) EXPECT_FALSE(watch.ReleasedAny(kSize));
    }
    {
      const TSecretWatch watch;
      reader.Verify(c.Index, c.Password);
      EXPECT_EQ(watch.ReleasedZeroed(kSize), c.Secret);
    }
    {
      // Read in place: the decoded pages (64 KiB) and, for a compressed
      // entry, the skipped bytes and deflate's windows of the access points.
      const TSecretWatch watch;
      {
        std::unique_ptr<TStream> stream = reader.Open(c.Index, c.Password);
        std::string read(kSize, '\0');
        stream->Seek(kSize / 2, soFromBeginning);
        stream->ReadBuffer(read.data(), kSize / 2);
        stream->Seek(0, soFromBeginning);
        stream->ReadBuffer(read.data(), kSize);
        EXPECT_EQ(read, plain);
      }
      EXPECT_EQ(watch.ReleasedZeroed(64 * 1024), c.Secret);
    }
  }
}

TEST_F(SecretMemoryTest, BindingWipesThePlainBytesOfEncryptedEntries) {
  for (const uint8_t level : {0, 6}) {
    SCOPED_TRACE(int(level));
    {
      const TSecretWatch watch;
      Bind(exe, {{plain, "secret", 1, level, "pw"}});
      // The pieces of the source, and those on their way to the cipher.
      EXPECT_TRUE(watch.ReleasedZeroed(64 * 1024));
    }
  }
}

}  // namespace
}  // namespace limpet::test
