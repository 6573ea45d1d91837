// Binding and stripping change a file only by replacing it whole: killed
// processes, full disks, links, unwritable folders, running programs and
// files that are not what they seem.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <fstream>
#include <thread>

#include "ContainerFixture.h"
#include "FileReplacement.h"
#include "LQBoundInfo.h"
#include "LQExcept.h"
#include "LQStreams.h"
#include "Limpet.h"

namespace limpet::test {
namespace {

namespace fs = std::filesystem;

class ReplaceWholeTest : public ContainerTest {
 protected:
  // A binder of one source file with `content` at `level`, to `target`.
  void AddSource(TLimpet& binder, const std::string& content, uint8_t level = 0, const std::string& name = "s") {
    const std::string path = dir.File("source" + std::to_string(counter++));
    WriteFileBytes(path, content);
    auto* e = new TFileEntry();
    e->SetFileName(path);
    e->SetName(name);
    e->SetCompressionLevel(level);
    binder.FileList().Add(e);
  }

  // The names in the test folder, so that leftovers show.
  std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

// Runs `body` in a child process and returns its exit status (100 + the
// signal when it was killed).
int InChild(const std::function<int()>& body) {
  pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

TEST_F(ReplaceWholeTest, AKilledBinderLeavesTheOldOrTheNewFileAndNothingElse) {
  const std::string folder = dir.File("bin");
  fs::create_directory(folder);
  const std::string program = folder + "/program";
  WriteFileBytes(program, original);
  chmod(program.c_str(), 0755);
  Bind(program, {{"earlier", "old", 1}});
  const std::string before = ReadFileBytes(program);
  const std::string big = RandomBytes(3 << 20, 11);
  const std::string bigPath = dir.File("big");
  WriteFileBytes(bigPath, big);
  auto bindBig = [&](const std::string& target) {
    TLimpet binder;
    binder.SetFileName(target);
    auto* e = new TFileEntry();
    e->SetFileName(bigPath);
    e->SetName("new");
    e->SetCompressionLevel(1);
    binder.FileList().Add(e);
    binder.Update();
  };
  // What a completed binding gives, for comparison, and how long it takes
  // in this build.
  const std::string reference = dir.File("reference");
  WriteFileBytes(reference, before);
  const auto start = std::chrono::steady_clock::now();
  bindBig(reference);
  const auto took = std::chrono::steady_clock::now() - start;
  const std::string after = ReadFileBytes(reference);

  int sawOld = 0, sawNew = 0;
  // Moments from the start to well after the end of a binding; on a busy
  // machine a binding may take longer than the one measured, so the moments
  // go on growing until one binding has been seen to complete.
  for (int percent = 0; percent <= 150 || (sawNew == 0 && percent <= 3200);
       percent += percent < 150 ? 10 : percent) {
    const auto delay = took * percent / 100;
    SCOPED_TRACE(std::to_string(percent) + "% of a binding");
    WriteFileBytes(program, before);
    pid_t pid = fork();
    if (pid == 0) {
      try {
        bindBig(program);
      } catch (...) {
        _exit(1);
      }
      _exit(0);
    }
    std::this_thread::sleep_for(delay);
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    const std::string now = ReadFileBytes(program);
    EXPECT_TRUE(now == before || now == after) << "size " << now.size();
    sawOld += now == before;
    sawNew += now == after;
    EXPECT_EQ(Names(folder), std::vector<std::string>{"program"});
    struct stat st;
    ASSERT_EQ(stat(program.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
  }
  // The moments reach from before the write to after the rename.
  EXPECT_GT(sawOld, 0);
  EXPECT_GT(sawNew, 0);
}

TEST_F(ReplaceWholeTest, AFullDiskLeavesTheFileAsItWas) {
  const std::string mount = dir.File("small");
  const TSmallFileSystem disk(mount, "1m");
  if (!disk.Mounted()) GTEST_SKIP() << disk.Why();
  const std::string program = mount + "/program";
  WriteFileBytes(program, original);
  Bind(program, {{"earlier", "old", 1}});
  const std::string before = ReadFileBytes(program);
  for (const bool strip : {false, true}) {
    SCOPED_TRACE(strip ? "strip" : "bind");
    // Fill the disk up to a few bytes, so that even stripping cannot write.
    const std::string filler = mount + "/filler";
    {
      TLimpet binder;
      binder.SetFileName(program);
      AddSource(binder, RandomBytes(2 << 20, 3));
      // A write error, with the system's reason.
      const auto expectNoSpace = [](const std::function<void()>& write) {
        try {
          write();
          ADD_FAILURE() << "written";
        } catch (const EWriteError& e) {
          EXPECT_EQ(e.Reason(), feNoSpace) << e.Message();
        }
      };
      if (!strip) {
        expectNoSpace([&] { binder.Update(); });
      } else {
        std::ofstream(filler) << std::string(1 << 20, 'f');
        expectNoSpace([&] { StripBoundData(program); });
        fs::remove(filler);
      }
    }
    EXPECT_EQ(ReadFileBytes(program), before);
    EXPECT_EQ(Names(mount), std::vector<std::string>{"program"});
  }
}

TEST_F(ReplaceWholeTest, LinksOwnerModeAndExtendedAttributes) {
  chmod(exe.c_str(), 0751);
  const bool xattrs = setxattr(exe.c_str(), "user.limpet.test", "kept", 4, 0) == 0;
  const std::string link = dir.File("link");
  fs::create_symlink(exe, link);
  const std::string other = dir.File("other-name");
  fs::create_hard_link(exe, other);

  TLimpet binder;
  binder.SetFileName(link);
  AddSource(binder, "through the link");
  binder.Update();

  // The link still names the file, which is bound now.
  EXPECT_TRUE(fs::is_symlink(link));
  TExtractFromEXE x;
  x.SetFileName(link);
  x.ExtractToFileList();
  ASSERT_EQ(x.FileList().Count(), 1);
  struct stat st;
  ASSERT_EQ(stat(exe.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0751u);
  EXPECT_EQ(st.st_uid, getuid());
  if (xattrs) {
    char value[16] = {};
    EXPECT_EQ(getxattr(exe.c_str(), "user.limpet.test", value, sizeof value), 4);
    EXPECT_STREQ(value, "kept");
  }
  // Another hard link keeps the old content: the new file is a new file.
  EXPECT_EQ(ReadFileBytes(other), original);

  StripBoundData(link);
  EXPECT_EQ(ReadFileBytes(exe), original);
  ASSERT_EQ(stat(exe.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0751u);
}

TEST_F(ReplaceWholeTest, AFolderThatCannotBeWrittenIsRefused) {
  const std::string folder = dir.File("locked");
  fs::create_directory(folder);
  const std::string program = folder + "/program";
  WriteFileBytes(program, original);
  chmod(program.c_str(), 0666);
  chmod(folder.c_str(), 0555);
  chmod(dir.Path().c_str(), 0711);
  // Root may write anywhere; the refusal is tried as another user.
  const int status = InChild([&] {
    if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return 10;
    TLimpet binder;
    binder.SetFileName(program);
    try {
      binder.Update();
      return 1;
    } catch (const EFCreateError& e) {
      return e.Message() == "Cannot create file " + program ? 0 : 2;
    } catch (...) {
      return 3;
    }
  });
  chmod(folder.c_str(), 0755);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(ReadFileBytes(program), original);
  EXPECT_EQ(Names(folder), std::vector<std::string>{"program"});
}

TEST_F(ReplaceWholeTest, ARunningProgramCanBeBound) {
  const std::string program = dir.File("sleeper");
  fs::copy_file("/bin/sleep", program);
  chmod(program.c_str(), 0755);
  pid_t pid = fork();
  if (pid == 0) {
    execl(program.c_str(), program.c_str(), "30", static_cast<char*>(nullptr));
    _exit(127);
  }
  // Writing a running program in place fails (text file busy); replacing
  // it does not. The program must be seen running first.
  bool busy = false;
  for (int i = 0; i < 6000 && !busy; ++i) {
    const int fd = open(program.c_str(), O_WRONLY);
    busy = fd < 0 && errno == ETXTBSY;
    if (fd >= 0) close(fd);
    if (!busy) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!busy) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    FAIL() << "the program did not start";
  }
  TLimpet binder;
  binder.SetFileName(program);
  AddSource(binder, "bound while running", 6);
  EXPECT_NO_THROW(binder.Update());
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  TMemoryStream s;
  TExtractFromEXE x;
  x.SetFileName(program);
  x.ExtractToStream("s", s, "");
  EXPECT_EQ(s.DataString(), "bound while running");
}

// Where a binding written to another file (OutputFileName) may go: a
// regular file is replaced whole, also through a symbolic link to it;
// nothing else is replaced, created through a link or written into.
TEST_F(ReplaceWholeTest, AnOutputThatIsNotARegularFileIsRefusedAndLeftAlone) {
  Bind(exe, {{"earlier", "old", 1}});
  const std::string bound = ReadFileBytes(exe);
  const struct {
    const char* what;
    std::function<bool(const std::string&)> plant;  // false: cannot be made here
    std::string refusal;                            // after "Cannot create file OUT: "; empty: written
  } cases[] = {
      {"nothing", [](const std::string&) { return true; }, ""},
      {"a regular file", [](const std::string& out) { WriteFileBytes(out, "old"); return true; }, ""},
      {"a link to a regular file",
       [&](const std::string& out) {
         WriteFileBytes(out + ".real", "old");
         fs::create_symlink(out + ".real", out);
         return true;
       },
       ""},
      {"a character device",
       [](const std::string& out) { return mknod(out.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0; },
       "it is not a regular file"},
      {"a FIFO", [](const std::string& out) { return mkfifo(out.c_str(), 0600) == 0; }, "it is not a regular file"},
      {"a folder", [](const std::string& out) { return fs::create_directory(out); }, "it is a folder"},
      {"a link to a folder",
       [](const std::string& out) {
         fs::create_directory(out + ".real");
         fs::create_symlink(out + ".real", out);
         return true;
       },
       "it is a folder"},
      {"a link that leads to no file",
       [](const std::string& out) {
         fs::create_symlink(out + ".nowhere", out);
         return true;
       },
       "it is a symbolic link that leads to no file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TTempDir folder;
    const std::string out = folder.File("out");
    if (!c.plant(out)) {
      std::cout << "[ SKIPPED  ] " << c.what << ": " << std::strerror(errno) << "\n";
      continue;
    }
    struct stat before {};
    lstat(out.c_str(), &before);
    TLimpet binder;
    binder.SetFileName(exe);
    binder.SetOutputFileName(out);
    AddSource(binder, "new");
    if (c.refusal.empty()) {
      binder.Update();
      TExtractFromEXE x;
      x.SetFileName(out);
      TMemoryStream s;
      x.ExtractToStream("s", s, "");
      EXPECT_EQ(s.DataString(), "new");
      // A link stays a link, to the new file.
      struct stat after {};
      lstat(out.c_str(), &after);
      EXPECT_EQ(S_ISLNK(after.st_mode), S_ISLNK(before.st_mode));
    } else {
      ExpectError<EFCreateError>([&] { binder.Update(); }, "Cannot create file " + out + ": " + c.refusal);
      struct stat after {};
      ASSERT_EQ(lstat(out.c_str(), &after), 0);
      EXPECT_EQ(after.st_mode, before.st_mode);
      EXPECT_EQ(after.st_ino, before.st_ino);
      EXPECT_FALSE(fs::exists(out + ".nowhere"));
    }
    // Nothing is left beside it.
    for (const auto& e : fs::directory_iterator(folder.Path())) {
      EXPECT_EQ(e.path().filename().string().rfind("out", 0), 0u) << e.path();
    }
  }
  EXPECT_EQ(ReadFileBytes(exe), bound);
}

// What stands at the name when the new file takes it decides, not what
// stood there when the work began: a FIFO or a folder that takes the name
// meanwhile keeps it.
TEST_F(ReplaceWholeTest, AReplacementGivesItsNameOnlyToAFileOrALink) {
  const std::string target = dir.File("target");
  for (const bool folder : {false, true}) {
    SCOPED_TRACE(folder ? "a folder" : "a FIFO");
    TFileReplacement replacement(target, 0644);
    replacement.Stream().WriteBuffer("new", 3);
    if (folder) {
      fs::create_directory(target);
    } else {
      ASSERT_EQ(mkfifo(target.c_str(), 0600), 0);
    }
    try {
      replacement.Commit();
      ADD_FAILURE() << "committed";
    } catch (const EWriteError& e) {
      EXPECT_EQ(e.Reason(), folder ? feIsDirectory : feNotRegular) << e.Message();
    }
    struct stat st {};
    ASSERT_EQ(lstat(target.c_str(), &st), 0);
    EXPECT_TRUE(folder ? S_ISDIR(st.st_mode) : S_ISFIFO(st.st_mode));
    fs::remove(target);
  }
  // A link is replaced, never followed.
  WriteFileBytes(dir.File("linked"), "linked");
  fs::create_symlink(dir.File("linked"), target);
  TFileReplacement replacement(target, 0644);
  replacement.Stream().WriteBuffer("new", 3);
  replacement.Commit();
  EXPECT_FALSE(fs::is_symlink(target));
  EXPECT_EQ(ReadFileBytes(target), "new");
  EXPECT_EQ(ReadFileBytes(dir.File("linked")), "linked");
}

TEST_F(ReplaceWholeTest, WhatIsNotARegularFileOrNotSoundlyBoundIsRefusedAndLeftAlone) {
  // A FIFO named as the executable: refused at once, never waited on.
  const std::string fifo = dir.File("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int status = InChild([&] {
    alarm(10);
    TLimpet binder;
    binder.SetFileName(fifo);
    TExtractFromEXE x;
    x.SetFileName(fifo);
    int refused = 0;
    for (const auto& op : std::vector<std::function<void()>>{[&] { binder.Update(); },
                                                              [&] { x.ExtractToFileList(); },
                                                              [&] { StripBoundData(fifo); }}) {
      try {
        op();
      } catch (const EFOpenError& e) {
        refused += e.Message() == "Cannot open file " + fifo + ": it is not a regular file";
      }
    }
    return refused == 3 ? 0 : 1;
  });
  EXPECT_EQ(status, 0);

  // Files whose last bytes only look like a tail.
  struct TCase {
    const char* What;
    std::string Bytes;
    const char* Why;
  };
  const TCase cases[] = {
      {"block of 20 bytes, no central header", original + std::string(20, 'x') + FromHex("14 00 00 00 4C 51 08 07"),
       "the block it records does not end in a central header"},
      {"block of 13 bytes, too small for a central header",
       original + std::string(13, 'x') + FromHex("0D 00 00 00 4C 51 08 07"),
       "the block size it records does not fit the file"},
      {"block larger than the file", original + FromHex("00 10 00 00 4C 51 08 07"),
       "the block size it records does not fit the file"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    WriteFileBytes(exe, c.Bytes);
    TLimpet binder;
    binder.SetFileName(exe);
    AddSource(binder, "x");
    ExpectError<ELQException>([&] { binder.Update(); },
                              "Cannot update " + exe + ": it ends in a bound-data tail, but " + c.Why +
                                  "; the file was left unchanged.");
    EXPECT_EQ(ReadFileBytes(exe), c.Bytes);
  }
}

TEST_F(ReplaceWholeTest, NullEntriesAreRefusedBeforeAnySourceIsOpened) {
  // A FIFO without a writer as the first source would hold the binder if
  // it were opened.
  const std::string fifo = dir.File("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  TLimpet binder;
  binder.SetFileName(exe);
  auto* e = new TFileEntry();
  e->SetFileName(fifo);
  binder.FileList().Add(e);
  binder.FileList().Add(nullptr);
  ExpectError<ELQException>([&] { binder.Update(); }, "Cannot bind: file entry 1 of the list is empty (null).");
  EXPECT_EQ(ReadFileBytes(exe), original);
}

TEST_F(ReplaceWholeTest, SourcesAreReadToTheirEndWhateverSizeTheyReport) {
  // A pipe reports no size; a /proc file reports 0.
  const std::string fifo = dir.File("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string piped = TextBytes(300000, 5);
  std::thread writer([&] { WriteFileBytes(fifo, piped); });
  TLimpet binder;
  binder.SetFileName(exe);
  for (const char* path : {fifo.c_str(), "/proc/self/stat"}) {
    auto* e = new TFileEntry();
    e->SetFileName(path);
    e->SetCompressionLevel(6);
    binder.FileList().Add(e);
  }
  binder.Update();
  writer.join();
  TExtractFromEXE x;
  x.SetFileName(exe);
  TMemoryStream s;
  x.ExtractToStream(fifo, s, "");
  EXPECT_TRUE(s.DataString() == piped);
  x.ExtractToStream("/proc/self/stat", s, "");
  EXPECT_GT(s.Size(), 20);
}

TEST_F(ReplaceWholeTest, ASourceOfTwoGiBIsRefusedFromItsSize) {
  // A sparse file: refused before a byte of it is read.
  const std::string huge = dir.File("huge");
  {
    TFileStream f(huge, fmCreate);
    f.SetSize(int64_t{1} << 31);
  }
  TLimpet binder;
  binder.SetFileName(exe);
  AddSource(binder, "small");
  auto* e = new TFileEntry();
  e->SetFileName(huge);
  binder.FileList().Add(e);
  int calls = 0;
  binder.SetOnProgress(TByteProgressEvent([&](TObject*, int64_t, int64_t) { ++calls; }));
  ExpectError<ELQException>([&] { binder.Update(); },
                            "Cannot bind " + huge + ": files of 2 GiB or more cannot be bound.");
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(ReadFileBytes(exe), original);
}

TEST_F(ReplaceWholeTest, BindingToAnotherFileLeavesTheProgramAlone) {
  chmod(exe.c_str(), 0750);
  Bind(exe, {{"kept", "k", 1}});
  const std::string before = ReadFileBytes(exe);
  const std::string out = dir.File("out.exe");
  TLimpet binder;
  binder.SetFileName(exe);
  binder.SetOutputFileName(out);
  AddSource(binder, "fresh", 0, "f");
  binder.Update();
  EXPECT_EQ(ReadFileBytes(exe), before);
  struct stat st;
  ASSERT_EQ(stat(out.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0750u);
  // The program's own bytes, then the new binding only.
  EXPECT_EQ(ReadFileBytes(out).substr(0, original.size()), original);
  const TBoundInfo info = ReadBoundInfo(out);
  ASSERT_EQ(info.Entries.size(), 1u);
  EXPECT_EQ(info.Entries[0].Name, "f");
  EXPECT_EQ(info.Block.Start, static_cast<int64_t>(original.size()));
}

}  // namespace
}  // namespace limpet::test
