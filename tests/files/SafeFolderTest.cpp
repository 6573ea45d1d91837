// Writing beneath one folder: keeping or replacing files that are there.
#include <gtest/gtest.h>

#include <filesystem>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "LQSafeFolder.h"
#include "LQStreams.h"
#include "TestSupport.h"

namespace limpet {
namespace {

using test::FileExists;
using test::ReadFileBytes;
using test::TTempDir;
using test::WriteFileBytes;

void WriteText(TSafeFolder& folder, const std::string& name, const std::string& text) {
  folder.WriteFile(CheckSafeName(name), false, [&](TStream& out) { out.WriteBuffer(text.data(), text.size()); });
}

TEST(SafeFolder, ReplacesExistingFilesOnlyWhenAllowed) {
  TTempDir dir;
  WriteFileBytes(dir.File("kept"), "the user's");
  TSafeFolder folder(dir.Path());
  EXPECT_TRUE(folder.ReplaceExisting());
  folder.SetReplaceExisting(false);

  // Refused before anything is written.
  bool wrote = false;
  try {
    folder.WriteFile(CheckSafeName("kept"), false, [&](TStream&) { wrote = true; });
    ADD_FAILURE();
  } catch (const EFCreateError& e) {
    EXPECT_EQ(e.Reason(), feExists);
    EXPECT_EQ(e.Message(), "cannot write \"kept\": it exists already");
  }
  EXPECT_FALSE(wrote);
  EXPECT_EQ(ReadFileBytes(dir.File("kept")), "the user's");

  // A file that appears while the new one is written wins.
  try {
    folder.WriteFile(CheckSafeName("sub/late"), false, [&](TStream& out) {
      WriteFileBytes(dir.File("sub/late"), "first");
      out.WriteBuffer("second", 6);
    });
    ADD_FAILURE();
  } catch (const EFCreateError& e) {
    EXPECT_EQ(e.Reason(), feExists);
  }
  EXPECT_EQ(ReadFileBytes(dir.File("sub/late")), "first");

  WriteText(folder, "sub/new", "fresh");
  EXPECT_EQ(ReadFileBytes(dir.File("sub/new")), "fresh");

  folder.SetReplaceExisting(true);
  WriteText(folder, "kept", "replaced");
  EXPECT_EQ(ReadFileBytes(dir.File("kept")), "replaced");
  // No temporary file is left behind.
  EXPECT_FALSE(FileExists(dir.File(".kept.limpet")));
}

#ifndef _WIN32
// A folder's mode and time are set on the folder itself, never on what a
// link at its name leads to, inside the folder or outside it.
TEST(SafeFolder, FolderAttributesAreNeverSetThroughALink) {
  TTempDir dir;
  std::filesystem::create_directories(dir.File("out/real"));
  std::filesystem::create_directories(dir.File("outside"));
  std::filesystem::create_directory_symlink(dir.File("outside"), dir.File("out/escape"));
  std::filesystem::create_directory_symlink("real", dir.File("out/inside"));
  const auto facts = [&](const char* name) {
    struct stat st {};
    EXPECT_EQ(::stat(dir.File(name).c_str(), &st), 0) << name;
    return std::make_pair(st.st_mode & 07777, static_cast<int64_t>(st.st_mtime));
  };
  const auto real = facts("out/real");
  const auto outside = facts("outside");
  TSafeFolder folder(dir.File("out"));
  const TRestoredAttributes attributes{0700u, TFileTime{1000000000, 0}};
  for (const char* name : {"escape", "inside"}) {
    EXPECT_THROW(folder.SetFolderAttributes(CheckSafeName(name), attributes), EFCreateError) << name;
  }
  EXPECT_EQ(facts("out/real"), real);
  EXPECT_EQ(facts("outside"), outside);
  // The folder itself takes them.
  folder.SetFolderAttributes(CheckSafeName("real"), attributes);
  EXPECT_EQ(facts("out/real"), std::make_pair(0700u, int64_t{1000000000}));
}
#endif

TEST(SafeName, PortableRules) {
  const struct {
    const char* name;
    const char* refusal;  // empty: accepted
  } cases[] = {
      {"a/./b//c", ""},
      {"", "the name is empty"},
      {"/etc/passwd", "the name is an absolute path"},
      {"a/../../b", "the name contains a \"..\" part"},
      {"./", "the name names no file"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CheckSafeName(c.name).Refusal, c.refusal) << c.name;
  }
  EXPECT_EQ(CheckSafeName("a/./b//c").Path(), "a/b/c");
}

#ifdef _WIN32
// Names that Windows reads in another way than other systems do.
TEST(SafeName, WindowsRules) {
  const std::string device = "which Windows takes as a device";
  const std::string colon = "the name contains a colon, which Windows takes as a drive or a data stream";
  const std::string ends = "the name has a part that ends in a dot or a space, which Windows drops";
  const std::string bad = "the name contains a character that Windows does not allow in file names";
  const struct {
    std::string name;
    std::string refusal;  // empty: accepted; otherwise a part of the refusal
  } cases[] = {
      {"console.txt", ""},
      {"COM10", ""},
      {"dir/nul.tar.gz", device},
      {"CON", device},
      {"aux", device},
      {"Prn.txt", device},
      {"lpt9", device},
      {"com1 .log", device},
      {"C:/Windows/win.ini", "the name is an absolute path"},
      {"\\server\\share", "the name is an absolute path"},
      {"\\temp", "the name is an absolute path"},
      {"C:relative", colon},
      {"file.txt:hidden", colon},
      {"a\\..\\..\\b", "the name contains a backslash, which Windows takes as a folder separator"},
      {"trailing.", ends},
      {"dir /file", ends},
      {"what?", bad},
      {"a*b", bad},
      {"tab\there", bad},
  };
  for (const auto& c : cases) {
    const TSafeName safe = CheckSafeName(c.name);
    if (c.refusal.empty()) {
      EXPECT_EQ(safe.Refusal, "") << c.name;
    } else {
      EXPECT_NE(safe.Refusal.find(c.refusal), std::string::npos) << c.name << ": " << safe.Refusal;
      EXPECT_TRUE(safe.Parts.empty()) << c.name;
    }
  }
}

// Windows does not tell names apart by letter case: the second of two names
// that differ only in case would replace the first, and is refused.
TEST(SafeFolder, NamesDifferingOnlyInCaseAreRefused) {
  TTempDir dir;
  TSafeFolder folder(dir.Path());
  WriteText(folder, "Docs/Readme.txt", "first");
  WriteText(folder, "Docs/Readme.txt", "again");  // the same name replaces
  try {
    WriteText(folder, "docs/README.TXT", "second");
    ADD_FAILURE();
  } catch (const EFCreateError& e) {
    EXPECT_EQ(e.Reason(), feExists);
    EXPECT_EQ(e.Message(),
              "cannot write \"docs/README.TXT\": its name differs only in letter case from \"Docs/Readme.txt\", which "
              "Windows does not tell apart");
  }
  EXPECT_EQ(ReadFileBytes(dir.File("Docs/Readme.txt")), "again");
  // Other names in a folder of the same name in another case are fine.
  WriteText(folder, "DOCS/other.txt", "other");
  EXPECT_EQ(ReadFileBytes(dir.File("Docs/other.txt")), "other");
}

// A link (a reparse point) beneath the folder is not followed, whether it
// leads out of the folder or not.
TEST(SafeFolder, ReparsePointsAreNotFollowed) {
  TTempDir dir;
  std::filesystem::create_directories(dir.File("out"));
  std::filesystem::create_directories(dir.File("outside"));
  std::error_code error;
  std::filesystem::create_directory_symlink(dir.File("outside"), dir.File("out/escape"), error);
  if (error) GTEST_SKIP() << "no symbolic links here: " << error.message();
  TSafeFolder folder(dir.File("out"));
  try {
    WriteText(folder, "escape/planted", "x");
    ADD_FAILURE();
  } catch (const EFCreateError& e) {
    EXPECT_EQ(e.Message(),
              "cannot write \"escape/planted\": its path passes through a link (a reparse point), which is not followed");
  }
  EXPECT_FALSE(FileExists(dir.File("outside/planted")));
}
#endif

}  // namespace
}  // namespace limpet
