// Reading bound files in place: entries as streams (whole, in pieces, after
// seeks, on several threads, damaged), lookups by name and identifier, and
// folders.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <thread>
#include <vector>

#include "ContainerFixture.h"
#include "LQBoundInfo.h"
#include "LQExcept.h"
#include "Limpet.h"

namespace limpet::test {
namespace {

class ReadInPlaceTest : public ContainerTest {
 protected:
  void BindAll(const std::vector<TSource>& sources, bool extension) { Bind(exe, sources, extension); }

  // Changes one byte of the file, `at` counted from the first payload byte
  // of entry `index`.
  void ChangePayloadByte(int32_t index, int64_t at) {
    const TBoundInfo info = ReadBoundInfo(exe);
    const TBoundEntryInfo& e = info.Entries[static_cast<size_t>(index)];
    std::string bytes = ReadFileBytes(exe);
    bytes[static_cast<size_t>(info.Block.Start + e.Offset + 9 + at)] ^= 0x10;
    WriteFileBytes(exe, bytes);
  }

  // Every kind of entry, with sizes that end inside, at and past the pages
  // in which streams read (64 KiB).
  const std::vector<TSource> kinds = {
      {"stored bytes of a file", "stored.txt", 1, 0, ""},
      {TextBytes(200000, 1), "compressed.txt", 2, 6, ""},
      {RandomBytes(70000, 2), "random.bin", 3, 1, ""},
      {TextBytes(131072, 3), "secret.txt", 4, 0, "pw"},
      {TextBytes(150003, 4), "secret.z", 5, 9, "pw"},
      {RandomBytes(65543, 5), "big-stored.bin", 6, 0, ""},
      {"", "empty", 7, 0, ""},
      {"", "empty.z", 8, 6, ""},
      {"", "empty-secret", 9, 0, "pw"},
      {"", "empty-secret.z", 10, 6, "pw"},
      {"seven b", "tail.secret", 11, 0, "pw"},
  };
};

// Reads the stream to its end in reads of random sizes (also 0).
std::string ReadInRandomPieces(TStream& stream, std::mt19937& random) {
  std::string result;
  std::vector<char> buffer(100000);
  for (;;) {
    const int32_t want = static_cast<int32_t>(random() % 3 == 0 ? random() % 17 : random() % buffer.size());
    const int32_t got = stream.Read(buffer.data(), want);
    EXPECT_GE(got, 0);
    if (got <= 0 && want > 0) break;
    result.append(buffer.data(), static_cast<size_t>(got));
  }
  return result;
}

TEST_F(ReadInPlaceTest, EveryKindOfEntryReadsAsItsSource) {
  for (const bool extension : {false, true}) {
    SCOPED_TRACE(extension ? "with the extension area" : "classic");
    BindAll(kinds, extension);
    TBoundReader reader(exe);
    std::mt19937 random(7);
    for (size_t i = 0; i < kinds.size(); ++i) {
      const std::string& source = kinds[i].content;
      SCOPED_TRACE(kinds[i].name);
      // Whole, in one read.
      std::unique_ptr<TStream> whole = reader.Open(static_cast<int32_t>(i), "pw");
      ASSERT_EQ(whole->Size(), static_cast<int64_t>(source.size()));
      std::string all(source.size(), '\0');
      whole->ReadBuffer(all.data(), static_cast<int64_t>(all.size()));
      EXPECT_TRUE(all == source);
      char more;
      EXPECT_EQ(whole->Read(&more, 1), 0);
      EXPECT_EQ(whole->Position(), whole->Size());

      // In random pieces.
      std::unique_ptr<TStream> pieces = reader.Open(static_cast<int32_t>(i), "pw");
      EXPECT_TRUE(ReadInRandomPieces(*pieces, random) == source);

      // From a position that the stream has never passed.
      std::unique_ptr<TStream> late = reader.Open(static_cast<int32_t>(i), "pw");
      const int64_t from = late->Size() * 3 / 4 + 1;
      late->SetPosition(from);
      EXPECT_TRUE(ReadInRandomPieces(*late, random) == source.substr(std::min(source.size(), static_cast<size_t>(from))));

      // After random seeks, forward and backward, from every origin.
      std::unique_ptr<TStream> seeking = reader.Open(static_cast<int32_t>(i), "pw");
      const int64_t size = seeking->Size();
      for (int k = 0; k < 40; ++k) {
        const int64_t target = size == 0 ? 0 : static_cast<int64_t>(random() % (size + 1));
        switch (k % 3) {
          case 0: ASSERT_EQ(seeking->Seek(target, soFromBeginning), target); break;
          case 1: ASSERT_EQ(seeking->Seek(target - seeking->Position(), soFromCurrent), target); break;
          case 2: ASSERT_EQ(seeking->Seek(target - size, soFromEnd), target); break;
        }
        const int32_t want = static_cast<int32_t>(random() % 70000);
        std::string got(static_cast<size_t>(want), '\0');
        const int32_t n = seeking->Read(got.data(), want);
        ASSERT_EQ(n, std::min<int64_t>(want, size - target));
        got.resize(static_cast<size_t>(n));
        ASSERT_TRUE(got == source.substr(static_cast<size_t>(target), static_cast<size_t>(n)))
            << "at " << target << ", " << want << " bytes";
        ASSERT_EQ(seeking->Position(), target + n);
      }
      // Positions before the start are refused; beyond the end give nothing.
      EXPECT_THROW(seeking->Seek(-1, soFromBeginning), EStreamError);
      EXPECT_EQ(seeking->Seek(size + 10, soFromBeginning), size + 10);
      EXPECT_EQ(seeking->Read(&more, 1), 0);
    }
  }
}

TEST_F(ReadInPlaceTest, StreamsAreReadOnlyAndOutliveTheirReader) {
  BindAll(kinds, true);
  std::unique_ptr<TStream> stream;
  {
    TBoundReader reader(exe);
    stream = reader.Open(1);
    ExpectError<EWriteError>([&] { stream->WriteBuffer("x", 1); },
                             "File entry 1 \"compressed.txt\" is open for reading only.");
    EXPECT_THROW(stream->SetSize(0), EWriteError);
  }
  // The reader is gone; the stream keeps the file open.
  std::string all(kinds[1].content.size(), '\0');
  stream->ReadBuffer(all.data(), static_cast<int64_t>(all.size()));
  EXPECT_TRUE(all == kinds[1].content);
}

TEST_F(ReadInPlaceTest, OpenRefusesWhatRestoringRefuses) {
  BindAll(kinds, false);
  TBoundReader reader(exe);
  ExpectError<ELQFileEntryNotFound>([&] { reader.Open(static_cast<int32_t>(kinds.size())); },
                                    "Cannot find the file entry with the specified index.");
  EXPECT_THROW(reader.Open(-1), ELQFileEntryNotFound);
  ExpectError<ELQIncorrectPassword>([&] { reader.Open(3, "wrong"); }, "Incorrect password for the file entry.");
  EXPECT_THROW(reader.Open(4, "wrong"), ELQIncorrectPassword);
  // Without a password an encrypted entry is refused; its stored bytes
  // (with their check value) come only when asked for, as the extractor
  // hands them on.
  EXPECT_THROW(reader.Open(10), ELQIncorrectPassword);
  EXPECT_THROW(reader.Open(4), ELQIncorrectPassword);
  std::unique_ptr<TStream> raw = reader.OpenStored(10);
  TMemoryStream restored;
  TExtractFromEXE extractor;
  extractor.SetFileName(exe);
  extractor.ExtractToStream(kinds[10].name, restored, "");
  EXPECT_EQ(raw->Size(), restored.Size());
  std::string bytes(static_cast<size_t>(raw->Size()), '\0');
  raw->ReadBuffer(bytes.data(), raw->Size());
  EXPECT_EQ(bytes, restored.DataString());
}

// How far a stream reads before it raises: -1 when it never does.
template <class TError>
int64_t ReadUntilError(TStream& stream) {
  std::vector<char> buffer(4096);
  int64_t done = 0;
  try {
    for (;;) {
      const int32_t n = stream.Read(buffer.data(), static_cast<int32_t>(buffer.size()));
      if (n <= 0) return -1;
      done += n;
    }
  } catch (const TError&) {
    return done;
  }
}

TEST_F(ReadInPlaceTest, DamageIsFoundWhenAReadReachesTheEnd) {
  const std::string text = TextBytes(300000, 9);
  const std::vector<TSource> sources = {{text, "a.z", 1, 6, ""}, {text, "a.txt", 2, 0, ""}, {text, "a.secret", 3, 6, "pw"}};

  // Without digests: the checksum of compressed data, at the end. Every
  // plain byte but the last read comes out first.
  BindAll(sources, false);
  // (No reader holds the file while it changes: Windows would not let it.)
  ChangePayloadByte(0, ReadBoundInfo(exe).Entries[0].StoredSize - 1);  // the Adler-32 checksum
  {
    TBoundReader reader(exe);
    std::unique_ptr<TStream> stream = reader.Open(0);
    std::string first(text.size() - 1, '\0');
    stream->ReadBuffer(first.data(), static_cast<int64_t>(first.size()));
    EXPECT_TRUE(first == text.substr(0, first.size()));
    char last;
    EXPECT_THROW(stream->Read(&last, 1), ELQDecompressError);
    // Found once, raised at every later read, wherever it starts.
    stream->SetPosition(0);
    EXPECT_THROW(stream->Read(&last, 1), ELQDecompressError);
    // Seeking to the end and reading nothing checks all the same.
    std::unique_ptr<TStream> skipping = reader.Open(0);
    skipping->Seek(0, soFromEnd);
    EXPECT_THROW(skipping->Read(&last, 1), ELQDecompressError);
  }

  // With digests: a changed stored byte of any kind of entry, found at the
  // end as a digest mismatch, also when seeks skipped it.
  BindAll(sources, true);
  const std::string bound = ReadFileBytes(exe);
  for (int32_t index = 0; index < 3; ++index) {
    SCOPED_TRACE(sources[static_cast<size_t>(index)].name);
    WriteFileBytes(exe, bound);
    const int64_t storedSize = ReadBoundInfo(exe).Entries[static_cast<size_t>(index)].StoredSize;
    // A byte in the deflate data is found as zlib trips over it, or at the
    // end; a stored byte only at the end.
    ChangePayloadByte(index, index == 1 ? storedSize / 2 : storedSize - 5);
    TBoundReader reader(exe);
    const std::string message = "Invalid file entry " + std::to_string(index) + " \"" +
                                sources[static_cast<size_t>(index)].name +
                                "\": its stored bytes do not match the digest the file records for them.";
    std::unique_ptr<TStream> stream = reader.Open(index, "pw");
    if (index == 1) {
      // Stored: everything but the last read comes out, the changed byte
      // included; the read that reaches the end raises.
      std::string most(text.size() - 10, '\0');
      stream->ReadBuffer(most.data(), static_cast<int64_t>(most.size()));
      EXPECT_NE(most, text.substr(0, most.size()));
    }
    ExpectError<ELQDigestMismatch>(
        [&] {
          char buffer[4096];
          while (stream->Read(buffer, sizeof buffer) > 0) {
          }
        },
        message);
    // Skipping the changed byte does not hide it.
    std::unique_ptr<TStream> skipping = reader.Open(index, "pw");
    skipping->Seek(-3, soFromEnd);
    char tail[3];
    ExpectError<ELQDigestMismatch>([&] { skipping->Read(tail, 3); }, message);
  }
}

TEST_F(ReadInPlaceTest, CutOrOverlongCompressedDataAreFoundAtTheEnd) {
  // Entries whose plain size says less or more than their data hold, bound
  // without digests: the sizes are written into the entry header.
  const std::string text = TextBytes(100000, 3);
  for (const int64_t change : {-1, +1}) {
    BindAll({{text, "a.z", 1, 6, ""}}, false);
    {
      const TBoundInfo info = ReadBoundInfo(exe);
      std::string bytes = ReadFileBytes(exe);
      const size_t plain = static_cast<size_t>(info.Block.Start + info.Entries[0].Offset + 5);
      bytes[plain] = static_cast<char>(static_cast<uint8_t>(bytes[plain]) + change);  // 100000 = 0x186A0: no carry
      WriteFileBytes(exe, bytes);
    }
    TBoundReader reader(exe);
    std::unique_ptr<TStream> stream = reader.Open(0);
    EXPECT_EQ(stream->Size(), static_cast<int64_t>(text.size()) + change);
    const int64_t read = ReadUntilError<ELQDecompressError>(*stream);
    EXPECT_GE(read, stream->Size() - 4096) << "the error comes with the last read";
    try {
      stream->SetPosition(0);
      char c;
      stream->Read(&c, 1);
      ADD_FAILURE();
    } catch (const ELQDecompressError& e) {
      EXPECT_EQ(e.Message(), change < 0 ? "Invalid file entry: its compressed data hold more than its plain size."
                                        : "Invalid file entry: its compressed data end before its plain size.");
    }
  }
}

// Entries of several MiB: seeks back start again at the access points
// that reading forward left, and the end is checked all the same.
TEST_F(ReadInPlaceTest, SeeksInLargeCompressedEntries) {
  const std::vector<TSource> large = {
      {TextBytes(5000000, 11), "large.txt", 1, 6, ""},
      {TextBytes(2000000, 12) + RandomBytes(1000000, 13), "large.secret", 2, 1, "pw"},
  };
  for (const bool extension : {false, true}) {
    SCOPED_TRACE(extension ? "with the extension area" : "classic");
    BindAll(large, extension);
    TBoundReader reader(exe);
    std::mt19937 random(3);
    for (size_t i = 0; i < large.size(); ++i) {
      const std::string& source = large[i].content;
      std::unique_ptr<TStream> stream = reader.Open(static_cast<int32_t>(i), "pw");
      for (int k = 0; k < 60; ++k) {
        // Mostly backwards from far ahead, then forward again.
        const int64_t target = k % 2 == 0 ? static_cast<int64_t>(random() % source.size())
                                          : static_cast<int64_t>(source.size()) - 1 - static_cast<int64_t>(random() % 200000);
        stream->SetPosition(target);
        std::string got(static_cast<size_t>(random() % 100000), '\0');
        got.resize(static_cast<size_t>(stream->Read(got.data(), static_cast<int32_t>(got.size()))));
        ASSERT_TRUE(got == source.substr(static_cast<size_t>(target), got.size())) << "at " << target;
      }
    }
  }
  // A wrong checksum, reached after a seek back: the start at an access
  // point checks all the plain bytes all the same.
  BindAll(large, false);
  ChangePayloadByte(0, ReadBoundInfo(exe).Entries[0].StoredSize - 2);
  TBoundReader reader(exe);
  std::unique_ptr<TStream> stream = reader.Open(0);
  std::string part(4000000, '\0');
  stream->ReadBuffer(part.data(), static_cast<int64_t>(part.size()));
  stream->SetPosition(3000000);
  ExpectError<ELQDecompressError>([&] { ReadUntilError<ELQDigestMismatch>(*stream); },
                                  "Invalid file entry: its compressed data are damaged (incorrect data check).");
}

TEST_F(ReadInPlaceTest, SeveralThreadsReadStreamsOfOneReader) {
  BindAll(kinds, true);
  TBoundReader reader(exe);
  std::vector<std::thread> threads;
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 random(100 + t);
      for (int round = 0; round < 30; ++round) {
        const size_t i = random() % kinds.size();
        std::unique_ptr<TStream> stream = reader.Open(static_cast<int32_t>(i), "pw");
        const std::string& source = kinds[i].content;
        const int64_t from = source.empty() ? 0 : static_cast<int64_t>(random() % source.size());
        stream->SetPosition(from);
        if (ReadInRandomPieces(*stream, random) != source.substr(static_cast<size_t>(from))) ++failures[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<int>(4, 0));
}

TEST_F(ReadInPlaceTest, LookupsTakeTheFirstOfEachNameAndIdentifier) {
  BindAll({{"a", "logo.png", 7, 0, ""},
           {"b", "Logo.png", 8, 0, ""},
           {"c", "logo.png", 9, 6, ""},
           {"d", "notes", 7, 0, ""},
           {"e", "", -1, 0, ""}},
          false);
  TBoundReader reader(exe);
  EXPECT_EQ(reader.Find("logo.png"), 0);
  EXPECT_EQ(reader.Find("Logo.png"), 1);
  EXPECT_EQ(reader.Find("LOGO.PNG"), -1);
  EXPECT_EQ(reader.Find("notes"), 3);
  EXPECT_EQ(reader.Find("note"), -1);
  EXPECT_EQ(reader.FindID(7), 0);
  EXPECT_EQ(reader.FindID(9), 2);
  EXPECT_EQ(reader.FindID(-1), 4);
  EXPECT_EQ(reader.FindID(1), -1);
  // An entry bound without a stored name goes by its source path.
  EXPECT_EQ(reader.Find(reader.Info().Entries[4].Name), 4);
  // The same picks as the extractor's.
  TExtractFromEXE extractor;
  extractor.SetFileName(exe);
  for (const std::string name : {"logo.png", "Logo.png", "notes"}) {
    TMemoryStream byName;
    extractor.ExtractToStream(name, byName, "");
    TMemoryStream byIndex;
    reader.ExtractToStream(reader.Find(name), byIndex, "");
    EXPECT_EQ(byName.DataString(), byIndex.DataString()) << name;
  }
}

TEST_F(ReadInPlaceTest, FoldersAreListedInNameOrderPartByPart) {
  std::vector<TSource> sources;
  for (const char* name : {"img/logo.png", "a-b", "img/icons/left.png", "img/icons/right.png", "a", "img/b.png",
                           "a/inner", "img/logo.png", "notes/", "img/icons-old/x", "top.txt"}) {
    sources.push_back({name, name, -1, 0, ""});
  }
  BindAll(sources, false);
  TBoundReader reader(exe);
  const auto names = [](const std::vector<TFolderItem>& items) {
    std::vector<std::string> result;
    for (const TFolderItem& item : items) {
      result.push_back(item.Name + (item.Kind == ekFolder ? "/" : "") + "#" + std::to_string(item.Index));
    }
    return result;
  };
  // "a" is bound as a file and has a name below it: a folder.
  EXPECT_EQ(names(reader.ListFolder()),
            (std::vector<std::string>{"a/#4", "a-b#1", "img/#-1", "notes/#8", "top.txt#10"}));
  EXPECT_EQ(names(reader.ListFolder("img")),
            (std::vector<std::string>{"b.png#5", "icons/#-1", "icons-old/#-1", "logo.png#0"}));
  EXPECT_EQ(names(reader.ListFolder("img/")), names(reader.ListFolder("img")));
  EXPECT_EQ(names(reader.ListFolder("img", ldAllLevels)),
            (std::vector<std::string>{"b.png#5", "icons/#-1", "icons/left.png#2", "icons/right.png#3",
                                      "icons-old/#-1", "icons-old/x#9", "logo.png#0"}));
  const std::vector<TFolderItem> all = reader.ListFolder("", ldAllLevels);
  EXPECT_EQ(names(all), (std::vector<std::string>{"a/#4", "a/inner#6", "a-b#1", "img/#-1", "img/b.png#5",
                                                  "img/icons/#-1", "img/icons/left.png#2", "img/icons/right.png#3",
                                                  "img/icons-old/#-1", "img/icons-old/x#9", "img/logo.png#0",
                                                  "notes/#8", "top.txt#10"}));
  EXPECT_EQ(all[5].Path, "img/icons");
  EXPECT_EQ(all[6].Path, "img/icons/left.png");
  // A name with a trailing "/" makes a folder whose own entry is not listed.
  EXPECT_TRUE(reader.ListFolder("notes").empty());

  EXPECT_EQ(reader.KindOf(""), ekFolder);
  EXPECT_EQ(reader.KindOf("img"), ekFolder);
  EXPECT_EQ(reader.KindOf("img/"), ekFolder);
  EXPECT_EQ(reader.KindOf("img/icons"), ekFolder);
  EXPECT_EQ(reader.KindOf("img/logo.png"), ekFile);
  EXPECT_EQ(reader.KindOf("a"), ekFolder);
  EXPECT_EQ(reader.KindOf("notes"), ekFolder);
  EXPECT_EQ(reader.KindOf("im"), std::nullopt);
  EXPECT_EQ(reader.KindOf("IMG"), std::nullopt);
  EXPECT_EQ(reader.KindOf("img/logo.png/"), std::nullopt);
  EXPECT_TRUE(reader.Exists("top.txt"));
  EXPECT_FALSE(reader.IsFolder("top.txt"));
  EXPECT_FALSE(reader.Exists("img/icons/up.png"));
  ExpectError<ELQFileEntryNotFound>([&] { reader.ListFolder("top.txt"); }, "Cannot find the folder \"top.txt\".");
  EXPECT_THROW(reader.ListFolder("Img"), ELQFileEntryNotFound);
}

TEST_F(ReadInPlaceTest, EmptyFoldersRecordedAsEntriesAreFolders) {
  TLimpet binder;
  binder.SetFileName(exe);
  binder.SetWriteExtension(true);
  auto folder = std::make_unique<TFileEntry>();
  folder->SetName("data/empty");
  folder->SetKind(ekFolder);
  binder.FileList().Add(std::move(folder));
  const std::string source = dir.File("source");
  WriteFileBytes(source, "x");
  auto file = std::make_unique<TFileEntry>();
  file->SetFileName(source);
  file->SetName("data/file");
  binder.FileList().Add(std::move(file));
  binder.Update();

  TBoundReader reader(exe);
  EXPECT_EQ(reader.KindOf("data/empty"), ekFolder);
  EXPECT_EQ(reader.KindOf("data/empty/"), ekFolder);
  EXPECT_EQ(reader.KindOf("data/file"), ekFile);
  EXPECT_TRUE(reader.ListFolder("data/empty").empty());
  const std::vector<TFolderItem> items = reader.ListFolder("data");
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].Name, "empty");
  EXPECT_EQ(items[0].Kind, ekFolder);
  EXPECT_EQ(items[0].Index, 0);
  EXPECT_EQ(items[1].Kind, ekFile);
  EXPECT_THROW(reader.Open(0), ELQEntryIsFolder);
  EXPECT_EQ(reader.OpenStored(0)->Size(), 0);
}

}  // namespace
}  // namespace limpet::test
