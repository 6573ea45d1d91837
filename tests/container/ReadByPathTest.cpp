// Reading bound files by path in one call (ReadFile, Open, Stat), and what
// those calls refuse instead of handing on other bytes: missing names,
// encrypted entries without a password, folders, symbolic links that leave
// the binding or loop, seeks before the start.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ContainerFixture.h"
#include "LQBoundInfo.h"
#include "LQExcept.h"
#include "Limpet.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace limpet::test {
namespace {

std::string AsText(const std::vector<uint8_t> &bytes) { return std::string(bytes.begin(), bytes.end()); }

std::string ReadAll(TStream &stream) {
  std::string all(static_cast<size_t>(stream.Size()), '\0');
  stream.ReadBuffer(all.data(), stream.Size());
  return all;
}

class ReadByPathTest : public ContainerTest {
 protected:
  // Binds files, folders and (where the system has them) symbolic links,
  // with the extension area, which records kinds, modes and times.
  void BindTree() {
    TLimpet binder;
    binder.SetFileName(exe);
    binder.SetWriteExtension(true);
    const auto file = [&](const std::string &name, const std::string &content, uint8_t level = 0,
                          const std::string &password = "") {
      const std::string source = dir.File("src" + std::to_string(binder.FileList().Count()));
      WriteFileBytes(source, content);
      auto entry = std::make_unique<TFileEntry>();
      entry->SetFileName(source);
      entry->SetName(name);
      entry->SetCompressionLevel(level);
      entry->SetPassword(password);
      binder.FileList().Add(std::move(entry));
    };
    file("top.txt", "top");
    file("data/a.txt", "abc");
    file("data/big.z", TextBytes(100000, 3), 6);
    file("secret.txt", "the plain secret", 9, "pw");
    auto folder = std::make_unique<TFileEntry>();
    folder->SetName("data/empty");
    folder->SetKind(ekFolder);
    binder.FileList().Add(std::move(folder));
#ifndef _WIN32
    const auto link = [&](const std::string &name, const std::string &target) {
      const std::string path = dir.File("link" + std::to_string(binder.FileList().Count()));
      ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
      auto entry = std::make_unique<TFileEntry>();
      entry->SetFileName(path);
      entry->SetName(name);
      entry->SetKind(ekSymbolicLink);
      binder.FileList().Add(std::move(entry));
    };
    link("latest", "data/a.txt");
    link("data/up", "../top.txt");
    link("data/same", "./a.txt");
    link("dirlink", "data");
    link("chain", "latest");
    link("abs", "/etc/passwd");
    link("data/escape", "../../outside");
    link("loop1", "loop2");
    link("loop2", "loop1");
    link("dangling", "missing.txt");
    link("toplink", ".");
#endif
    binder.Update();
  }
};

TEST_F(ReadByPathTest, OneCallReadsAFileByItsPath) {
  BindTree();
  TBoundReader reader(exe);
  EXPECT_EQ(AsText(reader.ReadFile("data/a.txt")), "abc");
  EXPECT_EQ(AsText(reader.ReadFile("data/big.z")), TextBytes(100000, 3));
  EXPECT_EQ(AsText(reader.ReadFile("secret.txt", "pw")), "the plain secret");
  EXPECT_EQ(ReadAll(*reader.Open("data/big.z")), TextBytes(100000, 3));
  EXPECT_EQ(ReadAll(*reader.Open("secret.txt", "pw")), "the plain secret");
  // Through the interface that a folder on disk shares.
  TFileSource &source = reader;
  EXPECT_EQ(AsText(source.ReadFile("top.txt")), "top");
}

TEST_F(ReadByPathTest, StatTellsAnEntrysFactsWithoutReadingIt) {
  const std::string made = dir.File("made");
  WriteFileBytes(made, "abc");
  TLimpet binder;
  binder.SetFileName(exe);
  binder.SetWriteExtension(true);
  for (const auto &[name, level, password] : std::vector<std::tuple<std::string, uint8_t, std::string>>{
           {"plain/abc", 0, ""}, {"zipped", 6, ""}, {"locked", 9, "pw"}}) {
    auto entry = std::make_unique<TFileEntry>();
    entry->SetFileName(made);
    entry->SetName(name);
    entry->SetCompressionLevel(level);
    entry->SetPassword(password);
    binder.FileList().Add(std::move(entry));
  }
  binder.Update();
  TBoundReader reader(exe);
  const TEntryStat plain = reader.Stat("plain/abc");
  EXPECT_EQ(plain.Path, "plain/abc");
  EXPECT_EQ(plain.Kind, ekFile);
  EXPECT_EQ(plain.Size, 3);
  EXPECT_EQ(plain.Index, 0);
  EXPECT_FALSE(plain.Encrypted);
  EXPECT_EQ(plain.Level, 0);
  // The digest of a stored entry is that of its bytes: SHA-256 of "abc"
  // (FIPS 180-2, appendix B.1).
  ASSERT_TRUE(plain.Digest.has_value());
  EXPECT_EQ(std::string(plain.Digest->begin(), plain.Digest->end()),
            FromHex("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
#ifndef _WIN32
  struct stat status;
  ASSERT_EQ(::stat(made.c_str(), &status), 0);
  ASSERT_TRUE(plain.Mode.has_value());
  EXPECT_EQ(*plain.Mode, status.st_mode & 07777);
  ASSERT_TRUE(plain.ModifiedTime.has_value());
  EXPECT_EQ(plain.ModifiedTime->Seconds, status.st_mtim.tv_sec);
#endif
  const TEntryStat zipped = reader.Stat("zipped");
  EXPECT_EQ(zipped.Size, 3);  // the plain size, not the stored one
  EXPECT_EQ(zipped.Level, 6);
  const TEntryStat locked = reader.Stat("locked");
  EXPECT_TRUE(locked.Encrypted);
  EXPECT_EQ(locked.Size, 3);
  const TEntryStat folder = reader.Stat("plain");  // implied by the name below it
  EXPECT_EQ(folder.Kind, ekFolder);
  EXPECT_EQ(folder.Index, -1);
  EXPECT_EQ(folder.Size, 0);
  ExpectError<ELQFileEntryNotFound>([&] { reader.Stat("plain/abd"); }, "Cannot find the file entry \"plain/abd\".");
}

// Each path read every way it can be: ReadFile and Open by path, and Open
// by index where the path names an entry of its own. Either the bytes come,
// or an error of the class and message given.
TEST_F(ReadByPathTest, ReadsGiveTheFileOrAnErrorNamingIt) {
  BindTree();
  TBoundReader reader(exe);
  struct TCase {
    std::string path;
    std::string password;
    std::optional<std::string> bytes;  // what is read, or none for an error
    std::function<bool(const std::exception &)> isClass;
    std::string message;
  };
  const auto notFound = [](const std::exception &e) {
    return dynamic_cast<const ELQFileEntryNotFound *>(&e) != nullptr;
  };
  const auto isFolder = [](const std::exception &e) { return dynamic_cast<const ELQEntryIsFolder *>(&e) != nullptr; };
  const auto password = [](const std::exception &e) {
    return dynamic_cast<const ELQIncorrectPassword *>(&e) != nullptr;
  };
  const auto link = [](const std::exception &e) { return dynamic_cast<const ELQLinkError *>(&e) != nullptr; };
  std::vector<TCase> cases = {
      {"data/a.txt", "", "abc", {}, ""},
      {"data/a.txt", "ignored for an entry that is not encrypted", "abc", {}, ""},
      {"nope.txt", "", {}, notFound, "Cannot find the file entry \"nope.txt\"."},
      {"Data/a.txt", "", {}, notFound, "Cannot find the file entry \"Data/a.txt\"."},
      {"top.txt/", "", {}, notFound, "Cannot find the file entry \"top.txt/\"."},
      {"\x1b]0;owned\a", "", {}, notFound, "Cannot find the file entry \"\\x1b]0;owned\\x07\"."},
      {"secret.txt",
       "",
       {},
       password,
       "Cannot read the file entry \"secret.txt\": it is encrypted, and no "
       "password was given."},
      {"secret.txt", "wrong", {}, password, "Incorrect password for the file entry."},
      {"data/empty", "", {}, isFolder, "Cannot read \"data/empty\": it is a folder."},
      {"data/empty/", "", {}, isFolder, "Cannot read \"data/empty/\": it is a folder."},
      {"data", "", {}, isFolder, "Cannot read \"data\": it is a folder."},
      {"", "", {}, isFolder, "Cannot read \"\": it is a folder."},
#ifndef _WIN32
      {"latest", "", "abc", {}, ""},
      {"chain", "", "abc", {}, ""},
      {"data/up", "", "top", {}, ""},
      {"data/same", "", "abc", {}, ""},
      {"dirlink/a.txt", "", "abc", {}, ""},
      {"dirlink", "", {}, isFolder, "Cannot read \"data\": it is a folder."},
      {"toplink", "", {}, isFolder, "Cannot read \"\": it is a folder."},
      {"abs",
       "",
       {},
       link,
       "Cannot follow the symbolic link \"abs\": its target \"/etc/passwd\" "
       "leads outside the bound files."},
      {"data/escape",
       "",
       {},
       link,
       "Cannot follow the symbolic link \"data/escape\": its target "
       "\"../../outside\" leads outside the bound files."},
      {"loop1",
       "",
       {},
       link,
       "Cannot follow the symbolic link \"loop1\": it leads through more than "
       "40 links (a loop)."},
      {"dangling",
       "",
       {},
       notFound,
       "Cannot find the file entry \"missing.txt\", which the symbolic link "
       "\"dangling\" leads to."},
#endif
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE("\"" + c.path + "\"");
    const int32_t index = reader.Find(c.path);
    std::vector<std::pair<std::string, std::function<std::string()>>> ways = {
        {"ReadFile", [&] { return AsText(reader.ReadFile(c.path, c.password)); }},
        {"Open by path", [&] { return ReadAll(*reader.Open(c.path, c.password)); }},
    };
    // The path itself names an entry: reading it by its index gives the
    // same (a folder's, a link's, an encrypted entry's errors alike).
    if (index >= 0 && c.path.back() != '/') {
      ways.emplace_back("Open by index", [&] { return ReadAll(*reader.Open(index, c.password)); });
    }
    for (const auto &[way, read] : ways) {
      SCOPED_TRACE(way);
      if (c.bytes) {
        EXPECT_EQ(read(), *c.bytes);
        continue;
      }
      try {
        read();
        ADD_FAILURE() << "no error";
      } catch (const std::exception &e) {
        EXPECT_TRUE(c.isClass(e)) << e.what();
        // By index an error names the entry the link leads to, not the path.
        if (way != "Open by index" || c.message.find("symbolic link") == std::string::npos) {
          EXPECT_EQ(std::string(e.what()), c.message);
        }
      }
    }
  }
}

TEST_F(ReadByPathTest, FindAndIsFolderAgreeOnFolders) {
  BindTree();
  TBoundReader reader(exe);
  const int32_t folderEntry = reader.Find("data/empty");
  ASSERT_GE(folderEntry, 0);
  struct TCase {
    const char *path;
    bool folder;
    int32_t found;  // what Find gives
  };
  const TCase cases[] = {
      {"data/empty", true, folderEntry},
      {"data/empty/", true, folderEntry},  // the folder entry, with the `/` that names a folder
      {"data", true, -1},                  // a folder only the names below it imply
      {"data/", true, -1},
      {"data/a.txt", false, reader.Find("data/a.txt")},
      {"data/a.txt/", false, -1},  // a file is no folder
      {"nothing/", false, -1},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(reader.IsFolder(c.path), c.folder);
    EXPECT_EQ(reader.Find(c.path), c.found);
    if (c.found >= 0) {
      EXPECT_EQ(reader.KindOf(c.path), reader.Info().Entries[static_cast<size_t>(c.found)].Kind);
    }
  }
}

TEST_F(ReadByPathTest, StoredBytesComeOnlyWhenAskedFor) {
  Bind(exe, {{"12345678", "secret", 1, 0, "pw"}, {TextBytes(5000, 1), "zipped.secret", 2, 6, "pw"}}, true);
  const std::string bytes = ReadFileBytes(exe);
  TBoundEntryInfo first;
  int64_t blockStart = 0;
  {
    TBoundReader reader(exe);
    first = reader.Info().Entries[0];
    blockStart = reader.Info().Block.Start;
    for (const TBoundEntryInfo &e : reader.Info().Entries) {
      SCOPED_TRACE(e.Name);
      const std::string message =
          "Cannot read the file entry \"" + e.Name + "\": it is encrypted, and no password was given.";
      TMemoryStream out;
      ExpectError<ELQIncorrectPassword>([&] { reader.ExtractToStream(e.Index, out, ""); }, message);
      ExpectError<ELQIncorrectPassword>([&] { reader.Open(e.Index); }, message);
      ExpectError<ELQIncorrectPassword>([&] { reader.ExtractToFile(e.Index, dir.File("out"), ""); }, message);
      EXPECT_FALSE(FileExists(dir.File("out")));
      // The stored bytes as they lie in the file: ciphertext and the 4-byte
      // password check value.
      std::unique_ptr<TStream> stored = reader.OpenStored(e.Index);
      ASSERT_EQ(stored->Size(), e.StoredSize);
      EXPECT_EQ(ReadAll(*stored),
                bytes.substr(static_cast<size_t>(blockStart + e.Offset + 9), static_cast<size_t>(e.StoredSize)));
    }
  }
  // A stored byte changed (with no reader open, as Windows requires): the
  // stored bytes fail their digest too.
  std::string changed = bytes;
  changed[static_cast<size_t>(blockStart + first.Offset + 10)] ^= 1;
  WriteFileBytes(exe, changed);
  TBoundReader damaged(exe);
  std::unique_ptr<TStream> stored = damaged.OpenStored(0);
  EXPECT_THROW(ReadAll(*stored), ELQDigestMismatch);
}

TEST_F(ReadByPathTest, ASeekBeforeTheStartIsAnError) {
  Bind(exe, {{TextBytes(1000, 2), "text", 1, 6}});
  TBoundReader reader(exe);
  std::unique_ptr<TStream> stream = reader.Open("text");
  stream->SetPosition(10);
  ExpectError<EStreamError>([&] { stream->SetPosition(-1); },
                            "Cannot seek in file entry 0 \"text\": offset -1 "
                            "from origin 0 is before its start or no "
                            "position at all.");
  EXPECT_THROW(stream->Seek(-11, soFromCurrent), EStreamError);
  EXPECT_THROW(stream->Seek(-1001, soFromEnd), EStreamError);
  // The position stays where it was, and reading goes on from there.
  EXPECT_EQ(stream->Position(), 10);
  char c = 0;
  stream->ReadBuffer(&c, 1);
  EXPECT_EQ(c, TextBytes(1000, 2)[10]);
}

}  // namespace
}  // namespace limpet::test
