// Folders as they were: the modes and times of the folders of -r trees
// come back when they are restored (against what GNU tar gives for the same
// tree), safely, and bind, add and remove carry them on.
#include <gtest/gtest.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <ostream>

#include "CliFixture.h"
#include "LQBoundInfo.h"

namespace limpet::test {
namespace {

namespace fs = std::filesystem;

// A folder of the tree: its path below the tree, mode and time.
struct TFolderSpec {
  const char* Name;
  unsigned Mode;
  int64_t Seconds;
  long Nanoseconds;
};

// Private, shared with the group, open, sticky, set-group-ID, without the
// owner's write bit, and one below another, each holding a file, each with
// its own time in the past.
const TFolderSpec kTree[] = {
    {"private", 0700, 978307200, 111111111},  {"group", 0750, 978310800, 222222222},
    {"open", 0755, 978314400, 333333333},     {"open/deep", 0700, 978318000, 444444444},
    {"sticky", 01777, 978321600, 555555555},  {"setgid", 02755, 978325200, 666666666},
    {"readonly", 0500, 978328800, 777777777},
};

// A folder's modification time in 100-nanosecond steps since 1601, read
// (`set` null) or set; false when it cannot be. On Windows the C++ library
// cannot set a folder's time: the folder is opened with backup semantics.
bool FolderTime(const std::string& path, int64_t& ticks, bool set) {
#ifdef _WIN32
  const std::wstring wide = std::filesystem::path(path).wstring();
  HANDLE folder = ::CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (folder == INVALID_HANDLE_VALUE) return false;
  FILETIME time;
  time.dwLowDateTime = static_cast<DWORD>(ticks);
  time.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks) >> 32);
  const bool ok = set ? ::SetFileTime(folder, nullptr, nullptr, &time) != 0
                      : ::GetFileTime(folder, nullptr, nullptr, &time) != 0;
  ::CloseHandle(folder);
  ticks = static_cast<int64_t>((static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
  return ok;
#else
  constexpr int64_t kFrom1601 = 11644473600;  // seconds from 1601 to 1970
  if (set) {
    const struct timespec times[2] = {{0, UTIME_OMIT},
                                      {static_cast<time_t>(ticks / 10000000 - kFrom1601), (ticks % 10000000) * 100}};
    return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  ticks = (st.st_mtim.tv_sec + kFrom1601) * 10000000 + st.st_mtim.tv_nsec / 100;
  return true;
#endif
}

class CliFoldersTest : public CliTest {
 protected:
#ifndef _WIN32
  void TearDown() override {
    // Folders without the owner's write or search bit stand in the way of
    // removing the temporary folder by a user who is not root.
    const std::string line = "chmod -R u+rwx '" + dir.Path() + "' 2>/dev/null";
    (void)std::system(line.c_str());
  }

  // Makes the tree below `root`: each folder with a file "f", then the
  // modes, then the times (once nothing more is written into them).
  void MakeTree(const std::string& root) {
    for (const TFolderSpec& f : kTree) Write(root + "/" + f.Name + "/f", std::string("in ") + f.Name);
    for (const TFolderSpec& f : kTree) ASSERT_EQ(::chmod(Path(root + "/" + f.Name).c_str(), f.Mode), 0) << f.Name;
    for (const TFolderSpec& f : kTree) {
      const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(f.Seconds), f.Nanoseconds}};
      ASSERT_EQ(::utimensat(AT_FDCWD, Path(root + "/" + f.Name).c_str(), times, 0), 0) << f.Name;
    }
  }

  // The mode and modification time of each folder of the tree below `root`.
  struct TFacts {
    unsigned Mode = 0;
    int64_t Seconds = 0;
    long Nanoseconds = 0;
    bool operator==(const TFacts&) const = default;
    friend std::ostream& operator<<(std::ostream& out, const TFacts& f) {
      return out << std::oct << f.Mode << std::dec << " " << f.Seconds << "." << f.Nanoseconds;
    }
  };
  TFacts FactsOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(Path(path).c_str(), &st), 0) << path;
    return {static_cast<unsigned>(st.st_mode & 07777), st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
  }

  // Runs `command` through the shell in the test's folder; as root without
  // the powers to read and write past permission bits, so that a folder's
  // mode counts as it does for any other user.
  int Shell(const std::string& command, bool unprivileged = false) {
    std::string prefix;
    static const bool haveSetpriv = std::system("command -v setpriv > /dev/null 2>&1") == 0;
    if (unprivileged && ::geteuid() == 0 && haveSetpriv) {
      prefix = "setpriv --bounding-set=-dac_override,-dac_read_search -- ";
    }
    const std::string line =
        "cd '" + dir.Path() + "' && " + prefix + "sh -c '" + command + "' > out.txt 2> err.txt";
    return WEXITSTATUS(std::system(line.c_str()));
  }
  const std::string tool = "\"" + std::string(LIMPET_CLI_PATH) + "\"";

  static bool HaveTar() { return std::system("tar --version > /dev/null 2>&1") == 0; }
#endif
};

#ifndef _WIN32
// GNU tar is the known answer: for a user who is not root (as root tar is
// told so with --no-same-permissions), the folders' modes less the umask
// without the sticky and set-ID bits, or with -p as they were; their times
// as they were. Restoring gives the same, but never a set-user-ID or
// set-group-ID bit (which tar -p keeps). A folder without the owner's write
// bit still takes its file: modes are set last.
TEST_F(CliFoldersTest, FoldersComeBackAsGnuTarRestoresThem) {
  if (!HaveTar()) GTEST_SKIP() << "no tar here";
  MakeTree("tree");
  ASSERT_EQ(Shell("tar --format=posix -C tree -cf tree.tar ."), 0) << Read("err.txt");
  Ok({"bind", "program", "-r", "tree"});

  struct TCase {
    const char* Umask;
    bool Same;
  };
  for (const TCase& c : {TCase{"022", false}, TCase{"077", false}, TCase{"022", true}, TCase{"077", true}}) {
    const std::string label = std::string("umask ") + c.Umask + (c.Same ? " -p" : "");
    const std::string mine = std::string("mine-") + c.Umask + (c.Same ? "p" : "");
    const std::string tars = std::string("tar-") + c.Umask + (c.Same ? "p" : "");
    fs::create_directories(Path(tars));
    ASSERT_EQ(Shell(std::string("umask ") + c.Umask + "; tar -C " + tars + " -xf tree.tar --no-same-owner " +
                    (c.Same ? "-p" : "--no-same-permissions")),
              0)
        << label << ": " << Read("err.txt");
    ASSERT_EQ(Shell(std::string("umask ") + c.Umask + "; " + tool + " extract-all program -q -C " + mine +
                        (c.Same ? " -p" : ""),
                    /*unprivileged=*/true),
              0)
        << label << ": " << Read("err.txt");
    for (const TFolderSpec& f : kTree) {
      TFacts expected = FactsOf(tars + "/" + f.Name);
      expected.Mode &= ~06000u;  // never set-user-ID or set-group-ID
      EXPECT_EQ(FactsOf(mine + "/" + f.Name), expected) << label << ": " << f.Name;
      EXPECT_EQ(Read(mine + "/" + f.Name + "/f"), std::string("in ") + f.Name) << label;
    }
  }
  // The answers that tar gave, for the record: the sticky bit only with -p.
  EXPECT_EQ(FactsOf("mine-022/sticky").Mode, 0755u);
  EXPECT_EQ(FactsOf("mine-022p/sticky").Mode, 01777u);
  EXPECT_EQ(FactsOf("mine-077/group").Mode, 0700u);
  EXPECT_EQ(FactsOf("mine-022p/setgid").Mode, 0755u);
  EXPECT_EQ(FactsOf("mine-022/readonly"), (TFacts{0500, 978328800, 777777777}));
}

// Folders are set deepest first: a folder without the owner's search bit
// would keep the folders below it from being reached.
TEST_F(CliFoldersTest, FoldersBelowAFolderWithoutSearchPermissionAreSetFirst) {
  Write("f", "inner file");
  TLimpet binder;
  binder.SetFileName(exe);
  binder.SetWriteExtension(true);
  auto* entry = new TFileEntry();
  entry->SetFileName(Path("f"));
  entry->SetName("outer/inner/f");
  binder.FileList().Add(entry);
  binder.SetFolders(
      {{"outer", "", 0600u, TFileTime{1000000000, 1}}, {"outer/inner", "", 0700u, TFileTime{1100000000, 2}}});
  binder.Update();

  ASSERT_EQ(Shell(tool + " extract-all program -q -p -C out", /*unprivileged=*/true), 0) << Read("err.txt");
  ASSERT_EQ(::chmod(Path("out/outer").c_str(), 0700), 0);  // to look inside; its time stays
  EXPECT_EQ(FactsOf("out/outer"), (TFacts{0700, 1000000000, 1}));
  EXPECT_EQ(FactsOf("out/outer/inner"), (TFacts{0700, 1100000000, 2}));
  EXPECT_EQ(Read("out/outer/inner/f"), "inner file");
}

// A folder that is there before restoring keeps its mode and time (as with
// tar's --no-overwrite-dir), and a link planted at a folder's place is not
// followed: neither the folder it leads to outside nor the one inside takes
// the recorded mode and time.
TEST_F(CliFoldersTest, FoldersThereAlreadyAndLinksAtTheirPlaceAreLeftAlone) {
  MakeTree("tree");
  Ok({"bind", "program", "-r", "tree"});
  fs::create_directories(Path("out/open"));
  fs::create_directories(Path("out/real"));
  fs::create_directories(Path("elsewhere"));
  ASSERT_EQ(::chmod(Path("out/open").c_str(), 0777), 0);
  ASSERT_EQ(::chmod(Path("out/real").c_str(), 0751), 0);
  ASSERT_EQ(::chmod(Path("elsewhere").c_str(), 0751), 0);
  fs::create_directory_symlink(Path("elsewhere"), Path("out/private"));
  fs::create_directory_symlink("real", Path("out/group"));
  const TFacts elsewhere = FactsOf("elsewhere");

  const TRun run = Run({"extract-all", "program", "-q", "-C", "out"});
  // The file below the link that leads out is refused.
  EXPECT_EQ(run.Code, 1);
  EXPECT_NE(run.Err.find("private/f"), std::string::npos) << run.Err;
  EXPECT_FALSE(fs::exists(Path("elsewhere/f")));
  EXPECT_EQ(FactsOf("elsewhere"), elsewhere);
  EXPECT_EQ(FactsOf("out/real").Mode, 0751u);
  EXPECT_NE(FactsOf("out/real").Seconds, 978310800);
  EXPECT_EQ(FactsOf("out/open").Mode, 0777u);
  EXPECT_NE(FactsOf("out/open").Seconds, 978314400);
  // The folders that restoring made get theirs.
  EXPECT_EQ(FactsOf("out/open/deep"), (TFacts{0700, 978318000, 444444444}));
  EXPECT_EQ(FactsOf("out/readonly"), (TFacts{0500, 978328800, 777777777}));
}

// bind records every folder of a tree that holds entries; remove drops the
// folders that no entry lies under any more; add brings the folders of its
// trees, whose new modes count. A folder entry keeps its own.
TEST_F(CliFoldersTest, BindAddAndRemoveCarryTheFoldersOn) {
  MakeTree("tree");
  fs::create_directories(Path("tree/empty"));
  const auto folders = [&] {
    std::map<std::string, unsigned> named;
    for (const TFolderAttributes& f : ReadBoundInfo(exe).Folders) named[f.Name] = f.Mode.value_or(99999);
    return named;
  };
  Ok({"bind", "program", "-r", "tree"});
  EXPECT_EQ(folders(), (std::map<std::string, unsigned>{{"group", 0750},
                                                        {"open", 0755},
                                                        {"open/deep", 0700},
                                                        {"private", 0700},
                                                        {"readonly", 0500},
                                                        {"setgid", 02755},
                                                        {"sticky", 01777}}));
  EXPECT_EQ(ReadBoundInfo(exe).Folders[0].ModifiedTime, (TFileTime{978310800, 222222222}));

  Ok({"remove", "program", "--name", "open/deep/f", "--name", "private/f"});
  EXPECT_EQ(folders(), (std::map<std::string, unsigned>{
                           {"group", 0750}, {"open", 0755}, {"readonly", 0500}, {"setgid", 02755}, {"sticky", 01777}}));

  Write("more/private/g", "g");
  Write("more/open/h", "h");
  ASSERT_EQ(::chmod(Path("more/private").c_str(), 0710), 0);
  ASSERT_EQ(::chmod(Path("more/open").c_str(), 0711), 0);
  Ok({"add", "program", "-r", "more"});
  EXPECT_EQ(folders(), (std::map<std::string, unsigned>{{"group", 0750},
                                                        {"open", 0711},
                                                        {"private", 0710},
                                                        {"readonly", 0500},
                                                        {"setgid", 02755},
                                                        {"sticky", 01777}}));

  // Names without folders, and a binding without the extension, record none.
  Ok({"bind", "program", "-r", "tree", "--name-from", "basename", "--allow-duplicates"});
  EXPECT_TRUE(folders().empty());
  Ok({"bind", "program", "-r", "tree", "--no-extension"});
  EXPECT_TRUE(folders().empty());
}
#endif

// Folder times come back on every system (on Windows, where a folder has no
// mode that counts, they are all there is).
TEST_F(CliFoldersTest, FolderTimesComeBack) {
  Write("tree/a/b/f", "f");
  Write("tree/a/g", "g");
  // 2001 and 2011, to the 100 nanoseconds that both kinds of system keep.
  const int64_t kept[] = {126227808001234567, 129384000007654321};
  for (int64_t ticks : kept) ASSERT_TRUE(FolderTime(Path(ticks == kept[0] ? "tree/a/b" : "tree/a"), ticks, true));
  Ok({"bind", "program", "-r", "tree"});
  Ok({"extract-all", "program", "-q", "-C", "out"});
  int64_t restored = 0;
  ASSERT_TRUE(FolderTime(Path("out/a/b"), restored, false));
  EXPECT_EQ(restored, kept[0]);
  ASSERT_TRUE(FolderTime(Path("out/a"), restored, false));
  EXPECT_EQ(restored, kept[1]);
  EXPECT_EQ(Read("out/a/b/f"), "f");
}

}  // namespace
}  // namespace limpet::test
