// The plain bytes of encrypted entries are wiped when the memory that held
// them goes: restoring whole and piece by piece, reading in place, and
// forming payloads for binding. Entries that are not encrypted are not. What
// binding holds of an encrypted entry on its way is ciphertext.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ContainerFixture.h"
#include "LQBoundInfo.h"
#include "Limpet.h"
#include "SecretWatch.h"
#include "Spool.h"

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
      if (!c.Secret) { EXPECT_FALSE(watch.ReleasedAny(kSize)); }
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

// What binding holds while it judges whether compressing pays (NoGrowth), in
// memory or in a file, is an encrypted entry's ciphertext only: samples of
// the plain bytes appear nowhere in what the spools took, and a compressed
// entry's payload is what its spool held.
TEST_F(SecretMemoryTest, SpoolsOfBindingHoldOnlyCiphertext) {
  static std::mutex lock;
  static std::string spooled;
  struct TWatch {
    TWatch() {
      spooled.clear();
      detail::SetSpoolWriteHook([](const uint8_t* data, size_t size) {
        const std::lock_guard<std::mutex> guard(lock);
        spooled.append(reinterpret_cast<const char*>(data), size);
      });
    }
    ~TWatch() { detail::SetSpoolWriteHook(nullptr); }
  };
  struct TCase {
    const char* Name;
    std::string Content;
    bool Shrinks;
    bool ReadOnce;  // from a FIFO: the plain bytes are held too
  };
  std::vector<TCase> cases = {{"text", TextBytes(3 << 20, 4), true, false},
                              {"random", RandomBytes(300000, 5), false, false}};
#ifndef _WIN32
  cases.push_back({"text-fifo", TextBytes(3 << 20, 6), true, true});
  cases.push_back({"random-fifo", RandomBytes(300000, 7), false, true});
#endif
  for (const TCase& c : cases) {
    for (const int32_t jobs : {1, 2}) {
      SCOPED_TRACE(testing::Message() << c.Name << ", jobs " << jobs);
      const std::string source = dir.File(std::string("spooled-") + c.Name);
      std::thread writer;
#ifndef _WIN32
      if (c.ReadOnce) {
        std::filesystem::remove(source);
        writer = FeedFifo(source, c.Content);
      }
#endif
      if (!c.ReadOnce) WriteFileBytes(source, c.Content);
      WriteFileBytes(exe, original);
      {
        const TWatch watch;
        TLimpet binder;
        binder.SetFileName(exe);
        binder.SetNoGrowth(true);
        binder.SetFastCompression(true);
        binder.SetJobs(jobs);
        auto* e = new TFileEntry();
        e->SetFileName(source);
        e->SetName(c.Name);
        e->SetCompressionLevel(6);
        e->SetPassword("pw");
        binder.FileList().Add(e);
        binder.Update();
      }
      if (writer.joinable()) writer.join();
      ASSERT_FALSE(spooled.empty());
      for (size_t at = 0; at + 32 <= c.Content.size(); at += c.Content.size() / 16) {
        EXPECT_EQ(spooled.find(c.Content.substr(at, 32)), std::string::npos) << "plain bytes at " << at;
      }
      TBoundReader reader(exe);
      const TBoundEntryInfo& entry = reader.Info().Entries.at(0);
      EXPECT_EQ(entry.CompressionLevel, c.Shrinks ? 6 : 0);
      const std::string payload = ReadFileBytes(exe).substr(
          static_cast<size_t>(reader.Info().Block.Start + entry.Offset + 9), static_cast<size_t>(entry.StoredSize));
      if (c.Shrinks) { EXPECT_NE(spooled.find(payload), std::string::npos); }
      TMemoryStream restored;
      reader.ExtractToStream(0, restored, "pw");
      EXPECT_TRUE(restored.DataString() == c.Content);
    }
  }
}

}  // namespace
}  // namespace limpet::test
