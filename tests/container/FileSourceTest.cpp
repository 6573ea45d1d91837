// One tree of files, folders, empty folders and symbolic links, once as a
// folder on disk (TFolderSource) and once bound to a program
// (TBoundReader): the same checks through TFileSource& give the same bytes,
// facts, listings and errors from both. Then what only a folder on disk
// has to refuse: paths that climb out of it, links planted in it that lead
// out, and FIFOs that would make a reader wait.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ContainerFixture.h"
#include "LQBoundInfo.h"
#include "LQExcept.h"
#include "LQFileSource.h"
#include "LQOS.h"
#include "Limpet.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace limpet::test {
namespace {

namespace fs = std::filesystem;

std::string AsText(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The stream read to its end, in pieces, as a reader that does not trust
// Size() reads it.
std::string ReadToEnd(TStream& stream) {
  std::string all;
  char piece[7000];
  for (int32_t n; (n = stream.Read(piece, sizeof piece)) > 0;) all.append(piece, static_cast<size_t>(n));
  return all;
}

enum TSourceKind { skFolder, skBound };

const std::string kBig = TextBytes(1200000, 3);  // more than one piece of ReadFile's

// The tree: files (one empty, one large and compressed when bound),
// folders on several levels, an empty folder, and where the system has
// them symbolic links that lead within the tree, out of it, in a loop and
// to nothing. Modes and times are set to values the files would not have
// by themselves, so that a fact taken from elsewhere shows.
class FileSourceFixture : public ContainerTest {
 protected:
  FileSourceFixture() : tree(dir.File("tree")) {
    fs::create_directories(tree + "/data/empty");
    fs::create_directories(tree + "/data/deep");
    fs::create_directories(tree + "/a");
    WriteFileBytes(tree + "/top.txt", "top");
    WriteFileBytes(tree + "/empty.txt", "");
    WriteFileBytes(tree + "/a-b", "dash");
    WriteFileBytes(tree + "/a/inner", "inner");
    WriteFileBytes(tree + "/data/a.txt", "abc");
    WriteFileBytes(tree + "/data/big.bin", kBig);
    WriteFileBytes(tree + "/data/deep/x.txt", "x");
#ifndef _WIN32
    const auto link = [&](const std::string& name, const std::string& target) {
      EXPECT_EQ(::symlink(target.c_str(), (tree + "/" + name).c_str()), 0) << name;
    };
    link("latest", "data/a.txt");
    link("chain", "latest");
    link("data/up", "../top.txt");
    link("data/same", "./a.txt");
    link("dirlink", "data");
    link("toplink", ".");
    link("abs", "/etc/passwd");
    link("data/escape", "../../outside");
    link("loop1", "loop2");
    link("loop2", "loop1");
    link("dangling", "missing.txt");
    int64_t second = 1000000000;
    for (const auto& [name, mode] : std::vector<std::pair<std::string, mode_t>>{
             {"top.txt", 0640}, {"data/a.txt", 0604}, {"data/big.bin", 0444}, {"a/inner", 0755},
             {"data/deep", 0750}, {"data/empty", 0700}, {"data", 0755}, {"a", 0711}}) {
      const std::string path = tree + "/" + name;
      EXPECT_EQ(::chmod(path.c_str(), mode), 0) << name;
      const struct timespec times[2] = {{second, 5}, {second, 123456789}};
      EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << name;
      second += 86400 + 1;
    }
#endif
  }

  // Binds the tree to the program as `limpet bind -r` would: every file,
  // folder and link under its path below the tree, with the extension
  // area that records kinds, modes and times.
  void BindTree() {
    TLimpet binder;
    binder.SetFileName(exe);
    binder.SetWriteExtension(true);
    // (Names made lexically: fs::relative would follow the links, and a loop
    // of them stops it.)
    const std::function<void(const fs::path&)> add = [&](const fs::path& folder) {
      for (const fs::directory_entry& item : fs::directory_iterator(folder)) {
        auto entry = std::make_unique<TFileEntry>();
        entry->SetFileName(item.path().string());
        entry->SetName(item.path().lexically_relative(tree).generic_string());
        const fs::file_status status = fs::symlink_status(item.path());
        if (fs::is_symlink(status)) {
          entry->SetKind(ekSymbolicLink);
        } else if (fs::is_directory(status)) {
          entry->SetKind(ekFolder);
          add(item.path());
        } else {
          entry->SetCompressionLevel(entry->Name() == "data/big.bin" ? 6 : entry->Name() == "data/a.txt" ? 9 : 0);
        }
        binder.FileList().Add(std::move(entry));
      }
    };
    add(tree);
    binder.Update();
  }

  // What the system tells of `path` below the tree, a link followed.
  os::TFileStatus OnDisk(const std::string& path) {
    os::TFileStatus status;
    EXPECT_TRUE(os::PathStatus(path.empty() ? tree : tree + "/" + path, status)) << path;
    return status;
  }

  std::string tree;
};

// The checks that both sources pass alike.
class FileSourceTest : public FileSourceFixture, public ::testing::WithParamInterface<TSourceKind> {
 protected:
  void SetUp() override {
    if (GetParam() == skFolder) {
      source = std::make_unique<TFolderSource>(tree);
      outside = "the folder \"" + tree + "\"";
    } else {
      BindTree();
      source = std::make_unique<TBoundReader>(exe);
      outside = "the bound files";
    }
  }

  std::unique_ptr<TFileSource> source;
  // How the source's errors name what a link must not leave.
  std::string outside;
};

TEST_P(FileSourceTest, ReadsFilesByPathAlsoThroughLinks) {
  struct TCase {
    const char* path;
    std::string bytes;
  };
  const std::vector<TCase> cases = {
      {"top.txt", "top"},
      {"empty.txt", ""},
      {"a-b", "dash"},
      {"a/inner", "inner"},
      {"data/a.txt", "abc"},
      {"data/big.bin", kBig},
      {"data/deep/x.txt", "x"},
#ifndef _WIN32
      {"latest", "abc"},
      {"chain", "abc"},
      {"data/up", "top"},
      {"data/same", "abc"},
      {"dirlink/a.txt", "abc"},
      {"dirlink/deep/x.txt", "x"},
      {"dirlink/up", "top"},  // a link behind a link
      {"toplink/top.txt", "top"},
#endif
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_TRUE(AsText(source->ReadFile(c.path)) == c.bytes);
    std::unique_ptr<TStream> stream = source->Open(c.path);
    EXPECT_EQ(stream->Size(), static_cast<int64_t>(c.bytes.size()));
    EXPECT_TRUE(ReadToEnd(*stream) == c.bytes);
    // Back to a place in the middle, and on from there.
    const int64_t middle = static_cast<int64_t>(c.bytes.size()) / 2;
    EXPECT_EQ(stream->Seek(middle, soFromBeginning), middle);
    EXPECT_TRUE(ReadToEnd(*stream) == c.bytes.substr(static_cast<size_t>(middle)));
  }
}

TEST_P(FileSourceTest, StreamsAreReadOnlyAndRefuseSeeksBeforeTheStart) {
  std::unique_ptr<TStream> stream = source->Open("data/a.txt");
  EXPECT_THROW(stream->WriteBuffer("x", 1), EWriteError);
  EXPECT_THROW(stream->SetSize(0), EWriteError);
  stream->SetPosition(1);
  EXPECT_THROW(stream->SetPosition(-1), EStreamError);
  EXPECT_THROW(stream->Seek(-2, soFromCurrent), EStreamError);
  EXPECT_THROW(stream->Seek(-4, soFromEnd), EStreamError);
  EXPECT_EQ(stream->Position(), 1);
  EXPECT_EQ(ReadToEnd(*stream), "bc");
  // Beyond the end: nothing to read.
  EXPECT_EQ(stream->Seek(10, soFromEnd), 13);
  EXPECT_EQ(ReadToEnd(*stream), "");
  EXPECT_EQ(AsText(source->ReadFile("data/a.txt")), "abc");  // nothing was written
}

TEST_P(FileSourceTest, StatTellsTheFactsOfWhatAPathLeadsTo) {
  struct TCase {
    const char* path;
    const char* found;  // Stat's Path: where links led
    TEntryKind kind;
    int64_t size;
  };
  const std::vector<TCase> cases = {
      {"top.txt", "top.txt", ekFile, 3},
      {"empty.txt", "empty.txt", ekFile, 0},
      {"data/big.bin", "data/big.bin", ekFile, static_cast<int64_t>(kBig.size())},
      {"data", "data", ekFolder, 0},
      {"data/", "data/", ekFolder, 0},
      {"data/empty", "data/empty", ekFolder, 0},
      {"data/deep", "data/deep", ekFolder, 0},
#ifndef _WIN32
      {"latest", "data/a.txt", ekFile, 3},
      {"chain", "data/a.txt", ekFile, 3},
      {"data/up", "top.txt", ekFile, 3},
      {"dirlink", "data", ekFolder, 0},
      {"dirlink/", "data/", ekFolder, 0},
      {"dirlink/deep", "data/deep", ekFolder, 0},
      {"dirlink/same", "data/a.txt", ekFile, 3},
#endif
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.path);
    const TEntryStat stat = source->Stat(c.path);
    EXPECT_EQ(stat.Path, c.found);
    EXPECT_EQ(stat.Kind, c.kind);
    EXPECT_EQ(stat.Size, c.size);
    EXPECT_FALSE(stat.Encrypted);
    // The facts of the file or folder itself, as the system tells them.
    const os::TFileStatus disk = OnDisk(c.found);
    EXPECT_EQ(stat.Mode, std::optional<uint32_t>(disk.Mode));
    EXPECT_EQ(stat.ModifiedTime, std::optional<TFileTime>(disk.ModifiedTime));
  }
  const TEntryStat top = source->Stat("");
  EXPECT_EQ(top.Kind, ekFolder);
  EXPECT_EQ(top.Path, "");
}

TEST_P(FileSourceTest, KindOfFollowsNoLink) {
  struct TCase {
    const char* path;
    std::optional<TEntryKind> kind;
  };
  const std::vector<TCase> cases = {
      {"", ekFolder},
      {"data", ekFolder},
      {"data/", ekFolder},
      {"data/empty", ekFolder},
      {"data/empty/", ekFolder},
      {"top.txt", ekFile},
      {"empty.txt", ekFile},
      {"data/deep/x.txt", ekFile},
      {"top.txt/", std::nullopt},
      {"nope", std::nullopt},
      {"data/nope", std::nullopt},
      {"top.txt/x", std::nullopt},
      {"data/../top.txt", std::nullopt},
      {"./top.txt", std::nullopt},
      {"data//a.txt", std::nullopt},
      {"/top.txt", std::nullopt},
      {"/", std::nullopt},
#ifndef _WIN32
      {"Data", std::nullopt},  // names are compared byte for byte
      {"latest", ekSymbolicLink},
      {"dirlink", ekSymbolicLink},
      {"dangling", ekSymbolicLink},
      {"loop1", ekSymbolicLink},
      {"abs", ekSymbolicLink},
      {"dirlink/", std::nullopt},
      {"dirlink/a.txt", std::nullopt},  // a link on the way is not followed either
#endif
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(source->KindOf(c.path), c.kind);
    EXPECT_EQ(source->Exists(c.path), c.kind.has_value());
    EXPECT_EQ(source->IsFolder(c.path), c.kind == ekFolder);
  }
}

// An item as "name" for a file, "name/" for a folder, "name@" for a link.
std::vector<std::string> Shown(const std::vector<TFolderItem>& items) {
  std::vector<std::string> shown;
  for (const TFolderItem& item : items) {
    shown.push_back(item.Name + (item.Kind == ekFolder ? "/" : item.Kind == ekSymbolicLink ? "@" : ""));
  }
  return shown;
}

TEST_P(FileSourceTest, FoldersAreListedInNameOrderWithTheirContentRightBehindThem) {
#ifndef _WIN32
  const std::vector<std::string> top = {"a/",   "a-b",      "abs@",  "chain@", "dangling@", "data/", "dirlink@",
                                        "empty.txt", "latest@", "loop1@", "loop2@", "top.txt", "toplink@"};
  const std::vector<std::string> data = {"a.txt", "big.bin", "deep/", "empty/", "escape@", "same@", "up@"};
  const std::vector<std::string> all = {
      "a/",      "a/inner",     "a-b",           "abs@",          "chain@",         "dangling@",
      "data/",   "data/a.txt",  "data/big.bin",  "data/deep/",    "data/deep/x.txt", "data/empty/",
      "data/escape@", "data/same@", "data/up@",  "dirlink@",      "empty.txt",      "latest@",
      "loop1@",  "loop2@",      "top.txt",       "toplink@"};
#else
  const std::vector<std::string> top = {"a/", "a-b", "data/", "empty.txt", "top.txt"};
  const std::vector<std::string> data = {"a.txt", "big.bin", "deep/", "empty/"};
  const std::vector<std::string> all = {"a/",         "a/inner",     "a-b",          "data/",
                                        "data/a.txt", "data/big.bin", "data/deep/",  "data/deep/x.txt",
                                        "data/empty/", "empty.txt",  "top.txt"};
#endif
  EXPECT_EQ(Shown(source->ListFolder()), top);
  EXPECT_EQ(Shown(source->ListFolder("data")), data);
  EXPECT_EQ(Shown(source->ListFolder("data/")), data);
  EXPECT_EQ(Shown(source->ListFolder("", ldAllLevels)), all);
  EXPECT_EQ(Shown(source->ListFolder("data/deep", ldAllLevels)), std::vector<std::string>{"x.txt"});
  EXPECT_TRUE(source->ListFolder("data/empty", ldAllLevels).empty());
  // Paths are the folder's path and the name.
  const std::vector<TFolderItem> deep = source->ListFolder("data/", ldAllLevels);
  ASSERT_GE(deep.size(), 4u);
  EXPECT_EQ(deep[2].Path, "data/deep");
  EXPECT_EQ(deep[3].Name, "deep/x.txt");
  EXPECT_EQ(deep[3].Path, "data/deep/x.txt");

  for (const char* notAFolder : {"top.txt", "nope", "data/../a", "/"
#ifndef _WIN32
                                 , "dirlink"  // a link is listed, never listed through
#endif
       }) {
    SCOPED_TRACE(notAFolder);
    ExpectError<ELQFileEntryNotFound>([&] { source->ListFolder(notAFolder); },
                                      std::string("Cannot find the folder \"") + notAFolder + "\".");
  }
}

TEST_P(FileSourceTest, WalkLeavesOutWhatItIsToldToAndStopsWhenTold) {
  std::vector<std::string> seen;
  source->Walk("", [&](const TFolderItem& item) {
    seen.push_back(item.Path);
    if (item.Path == "a" || item.Path == "data/deep") return wsSkipFolder;
    return item.Path == "empty.txt" ? wsStop : wsGoOn;
  });
#ifndef _WIN32
  const std::vector<std::string> expected = {"a",          "a-b",         "abs",         "chain",
                                             "dangling",   "data",        "data/a.txt",  "data/big.bin",
                                             "data/deep",  "data/empty",  "data/escape", "data/same",
                                             "data/up",    "dirlink",     "empty.txt"};
#else
  const std::vector<std::string> expected = {"a",         "a-b",        "data",      "data/a.txt",
                                             "data/big.bin", "data/deep", "data/empty", "empty.txt"};
#endif
  EXPECT_EQ(seen, expected);
}

// Each path read every way: ReadFile, Open and Stat raise the error of the
// class and message given (Stat only where it is not about reading).
TEST_P(FileSourceTest, ErrorsNameThePathAndSayWhy) {
  enum TClass { notFound, isFolder, linkError };
  struct TCase {
    std::string path;
    TClass error;
    std::string message;
    bool stat;  // Stat raises the same
  };
  const std::vector<TCase> cases = {
      {"nope.txt", notFound, "Cannot find the file entry \"nope.txt\".", true},
      {"data/nope", notFound, "Cannot find the file entry \"data/nope\".", true},
      {"top.txt/", notFound, "Cannot find the file entry \"top.txt/\".", true},
      {"top.txt/x", notFound, "Cannot find the file entry \"top.txt/x\".", true},
      {"data/../top.txt", notFound, "Cannot find the file entry \"data/../top.txt\".", true},
      {"\x1b]0;owned\a", notFound, "Cannot find the file entry \"\\x1b]0;owned\\x07\".", true},
      {"data", isFolder, "Cannot read \"data\": it is a folder.", false},
      {"data/empty/", isFolder, "Cannot read \"data/empty/\": it is a folder.", false},
      {"", isFolder, "Cannot read \"\": it is a folder.", false},
#ifndef _WIN32
      {"dirlink", isFolder, "Cannot read \"data\": it is a folder.", false},
      {"toplink", isFolder, "Cannot read \"\": it is a folder.", false},
      {"abs", linkError,
       "Cannot follow the symbolic link \"abs\": its target \"/etc/passwd\" leads outside " + outside + ".", true},
      {"abs/x", linkError,
       "Cannot follow the symbolic link \"abs\": its target \"/etc/passwd\" leads outside " + outside + ".", true},
      {"data/escape", linkError,
       "Cannot follow the symbolic link \"data/escape\": its target \"../../outside\" leads outside " + outside +
           ".",
       true},
      {"dirlink/escape", linkError,
       "Cannot follow the symbolic link \"data/escape\": its target \"../../outside\" leads outside " + outside +
           ".",
       true},
      {"loop1", linkError, "Cannot follow the symbolic link \"loop1\": it leads through more than 40 links (a loop).",
       true},
      {"dangling", notFound,
       "Cannot find the file entry \"missing.txt\", which the symbolic link \"dangling\" leads to.", true},
#endif
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE("\"" + c.path + "\"");
    std::vector<std::pair<std::string, std::function<void()>>> ways = {
        {"ReadFile", [&] { source->ReadFile(c.path); }},
        {"Open", [&] { source->Open(c.path); }},
    };
    if (c.stat) ways.emplace_back("Stat", [&] { source->Stat(c.path); });
    for (const auto& [way, call] : ways) {
      SCOPED_TRACE(way);
      switch (c.error) {
        case notFound: ExpectError<ELQFileEntryNotFound>(call, c.message); break;
        case isFolder: ExpectError<ELQEntryIsFolder>(call, c.message); break;
        case linkError: ExpectError<ELQLinkError>(call, c.message); break;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(BothSources, FileSourceTest, ::testing::Values(skFolder, skBound),
                         [](const ::testing::TestParamInfo<TSourceKind>& info) {
                           return std::string(info.param == skFolder ? "Folder" : "Bound");
                         });

// The two side by side: every item of the whole tree the same, in the
// same order, and every file's bytes and facts.
TEST_F(FileSourceFixture, BothSourcesGiveTheSameItemsBytesAndFacts) {
  BindTree();
  TFolderSource folder(tree);
  TBoundReader bound(exe);
  const std::vector<TFolderItem> onDisk = folder.ListFolder("", ldAllLevels);
  const std::vector<TFolderItem> inBinding = bound.ListFolder("", ldAllLevels);
  ASSERT_EQ(onDisk.size(), inBinding.size());
  for (size_t i = 0; i < onDisk.size(); ++i) {
    SCOPED_TRACE(onDisk[i].Path);
    EXPECT_EQ(onDisk[i].Name, inBinding[i].Name);
    EXPECT_EQ(onDisk[i].Path, inBinding[i].Path);
    EXPECT_EQ(onDisk[i].Kind, inBinding[i].Kind);
    if (onDisk[i].Kind != ekFile) continue;
    EXPECT_TRUE(folder.ReadFile(onDisk[i].Path) == bound.ReadFile(onDisk[i].Path));
    const TEntryStat a = folder.Stat(onDisk[i].Path);
    const TEntryStat b = bound.Stat(onDisk[i].Path);
    EXPECT_EQ(a.Size, b.Size);
    EXPECT_EQ(a.Mode, b.Mode);
    EXPECT_EQ(a.ModifiedTime, b.ModifiedTime);
  }
}

// What only a folder on disk has to refuse or tell.
class FolderSourceTest : public FileSourceFixture {};

TEST_F(FolderSourceTest, PathsThatClimbOutOrStartAtTheTopNameNothing) {
  WriteFileBytes(dir.File("secret"), "outside");
  TFolderSource source(tree);
  const std::string absolute = fs::absolute(dir.File("secret")).generic_string();
  for (const std::string& path : {std::string("../secret"), std::string("data/../../secret"), std::string(".."),
                                  std::string("../tree/top.txt"), absolute, std::string("./top.txt"),
                                  std::string("data//a.txt"), std::string("data\\a.txt"),
                                  std::string("top.txt::$DATA"), std::string(1, '\0') + "top.txt"}) {
    SCOPED_TRACE(path);
    const std::string message = "Cannot find the file entry \"" + EscapeText(path) + "\".";
    ExpectError<ELQFileEntryNotFound>([&] { source.ReadFile(path); }, message);
    ExpectError<ELQFileEntryNotFound>([&] { source.Open(path); }, message);
    ExpectError<ELQFileEntryNotFound>([&] { source.Stat(path); }, message);
    EXPECT_FALSE(source.Exists(path));
    EXPECT_THROW(source.ListFolder(path), ELQFileEntryNotFound);
  }
  EXPECT_THROW(source.ListFolder("data/.."), ELQFileEntryNotFound);
}

TEST_F(FolderSourceTest, FactsOfAFolderOnDiskAndWhatIsIgnored) {
  TFolderSource source(tree);
  EXPECT_EQ(source.Folder(), tree);
  const TEntryStat stat = source.Stat("data/big.bin");
  EXPECT_EQ(stat.Index, -1);
  EXPECT_EQ(stat.Level, 0);
  EXPECT_FALSE(stat.Encrypted);
  EXPECT_FALSE(stat.Digest.has_value());
  const TEntryStat top = source.Stat("");
  EXPECT_EQ(top.Mode, std::optional<uint32_t>(OnDisk("").Mode));
  for (const TFolderItem& item : source.ListFolder("", ldAllLevels)) EXPECT_EQ(item.Index, -1) << item.Path;
  // A password is ignored: files are read as they are.
  EXPECT_EQ(AsText(source.ReadFile("top.txt", "pw")), "top");
  EXPECT_EQ(ReadToEnd(*source.Open("top.txt", "pw")), "top");
}

TEST_F(FolderSourceTest, FilesAreReadAsTheyAreAtEachCall) {
  TFolderSource source(tree);
  EXPECT_EQ(AsText(source.ReadFile("top.txt")), "top");
  WriteFileBytes(tree + "/top.txt", "changed since");
  fs::create_directories(tree + "/new");
  EXPECT_EQ(AsText(source.ReadFile("top.txt")), "changed since");
  EXPECT_EQ(source.Stat("top.txt").Size, 13);
  EXPECT_TRUE(source.IsFolder("new"));
  // A stream reads the file it opened, and tells its size as it is now.
  std::unique_ptr<TStream> stream = source.Open("data/a.txt");
  {
    TFileStream grow(tree + "/data/a.txt", fmOpenReadWrite | fmShareDenyNone);
    grow.Seek(0, soFromEnd);
    grow.WriteBuffer("def", 3);
  }
  EXPECT_EQ(stream->Size(), 6);
  EXPECT_EQ(ReadToEnd(*stream), "abcdef");
}

TEST_F(FolderSourceTest, ThatWhichIsNotAFolderIsRefusedWhenTheSourceIsMade) {
  const std::string missing = dir.File("missing");
  ExpectError<EFOpenError>([&] { TFolderSource source(missing); },
                           "Cannot open file " + missing + ": it does not exist");
  ExpectError<EFOpenError>([&] { TFolderSource source(tree + "/top.txt"); },
                           "Cannot open file " + tree + "/top.txt: it is not a folder");
#ifndef _WIN32
  // A link that names the folder is followed: the user named it.
  ASSERT_EQ(::symlink(tree.c_str(), dir.File("tree-link").c_str()), 0);
  TFolderSource linked(dir.File("tree-link"));
  EXPECT_EQ(AsText(linked.ReadFile("data/a.txt")), "abc");
#endif
}

TEST_F(FolderSourceTest, SeveralThreadsReadOneSource) {
  TFolderSource source(tree);
  const std::vector<TFolderItem> expected = source.ListFolder("", ldAllLevels);
  std::vector<int> failures(4, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 40; ++round) {
        if (AsText(source.ReadFile("data/big.bin")) != kBig) ++failures[t];
        if (ReadToEnd(*source.Open("a/inner")) != "inner") ++failures[t];
        if (source.ListFolder("", ldAllLevels).size() != expected.size()) ++failures[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<int>(4, 0));
}

#ifndef _WIN32

// Links planted in the folder that lead out of it, to a file and to a
// folder, by absolute and relative targets, at the end of a path and on
// its way: refused, never read through, never listed through.
TEST_F(FolderSourceTest, LinksPlantedInsideThatLeadOutAreRefused) {
  const std::string away = fs::absolute(dir.File("away")).string();
  fs::create_directories(away);
  WriteFileBytes(away + "/secret.txt", "outside");
  const std::string insideAbsolute = fs::absolute(tree).string() + "/top.txt";
  struct TLink {
    std::string name;
    std::string target;
  };
  const std::vector<TLink> links = {
      {"to-file", away + "/secret.txt"},
      {"to-folder", away},
      {"data/up-file", "../../away/secret.txt"},
      {"data/up-folder", "../../away"},
      {"data/deep/up-twice", "../../.."},
      {"inside-but-absolute", insideAbsolute},  // absolute targets count as outside, as in a binding
  };
  for (const TLink& link : links) {
    ASSERT_EQ(::symlink(link.target.c_str(), (tree + "/" + link.name).c_str()), 0) << link.name;
  }
  TFolderSource source(tree);
  const std::string where = " leads outside the folder \"" + tree + "\".";
  struct TCase {
    std::string path;
    const TLink& link;
  };
  const std::vector<TCase> cases = {
      {"to-file", links[0]},
      {"to-folder", links[1]},
      {"to-folder/secret.txt", links[1]},
      {"data/up-file", links[2]},
      {"data/up-folder/secret.txt", links[3]},
      {"dirlink/up-folder/secret.txt", links[3]},
      {"data/deep/up-twice/away/secret.txt", links[4]},
      {"inside-but-absolute", links[5]},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string message =
        "Cannot follow the symbolic link \"" + c.link.name + "\": its target \"" + c.link.target + "\"" + where;
    ExpectError<ELQLinkError>([&] { source.ReadFile(c.path); }, message);
    ExpectError<ELQLinkError>([&] { source.Open(c.path); }, message);
    ExpectError<ELQLinkError>([&] { source.Stat(c.path); }, message);
    // Seen as the link it is, and nothing below it.
    EXPECT_EQ(source.KindOf(c.link.name), ekSymbolicLink);
    if (c.path != c.link.name) {
      EXPECT_FALSE(source.Exists(c.path));
    }
  }
  EXPECT_THROW(source.ListFolder("to-folder"), ELQFileEntryNotFound);
  EXPECT_THROW(source.ListFolder("data/up-folder"), ELQFileEntryNotFound);
  for (const TFolderItem& item : source.ListFolder("", ldAllLevels)) {
    EXPECT_EQ(item.Path.find("secret"), std::string::npos) << item.Path;
  }
}

// A FIFO in the folder would make a reader wait for a writer for ever: it
// is refused without being opened, also behind a link, and left out of
// listings.
TEST_F(FolderSourceTest, AFifoIsRefusedWithoutWaitingForAWriter) {
  const std::string fifo = tree + "/data/pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(::symlink("data/pipe", (tree + "/pipelink").c_str()), 0);
  TFolderSource source(tree);
  const std::string message =
      "Cannot read \"data/pipe\": it is neither a file nor a folder (a FIFO, a device or a socket).";
  const std::vector<std::pair<std::string, std::function<void()>>> calls = {
      {"ReadFile", [&] { source.ReadFile("data/pipe"); }},
      {"Open", [&] { source.Open("data/pipe"); }},
      {"Stat", [&] { source.Stat("data/pipe"); }},
      {"ReadFile through a link", [&] { source.ReadFile("pipelink"); }},
      {"Open through a link", [&] { source.Open("pipelink"); }},
  };
  for (const auto& [what, call] : calls) {
    SCOPED_TRACE(what);
    std::future<void> done = std::async(std::launch::async, [&] {
      ExpectError<ELQFileEntryNotFound>(call, message);
    });
    if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << "waits for a writer";
      // A writer comes, so that the waiting call ends.
      const int writer = ::open(fifo.c_str(), O_WRONLY);
      if (writer >= 0) ::close(writer);
    }
    done.get();
  }
  EXPECT_EQ(source.KindOf("data/pipe"), std::nullopt);
  EXPECT_EQ(source.KindOf("pipelink"), ekSymbolicLink);
  for (const TFolderItem& item : source.ListFolder("data")) EXPECT_NE(item.Name, "pipe");
}

#endif

}  // namespace
}  // namespace limpet::test
