#include <gtest/gtest.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <thread>

#include "LQOS.h"
#include "LQStreams.h"
#include "LQUtils.h"
#include "TestSupport.h"

namespace limpet {
namespace {

using test::ReadFileBytes;
using test::TLimitedStream;
using test::TTempDir;
using test::WriteFileBytes;

std::string Content(TMemoryStream& s) { return s.DataString(); }

TEST(MemoryStream, ReadWriteSeekAndSize) {
  TMemoryStream s;
  EXPECT_EQ(s.Write("hello", 5), 5);
  EXPECT_EQ(s.Position(), 5);
  EXPECT_EQ(s.Size(), 5);
  s.SetPosition(1);
  char buf[8] = {};
  EXPECT_EQ(s.Read(buf, 8), 4);
  EXPECT_STREQ(buf, "ello");
  EXPECT_EQ(s.Read(buf, 8), 0);
  EXPECT_EQ(s.Seek(-2, soFromEnd), 3);
  EXPECT_EQ(s.Seek(-10, soFromCurrent), -1);
  EXPECT_EQ(s.Position(), 3);
  // Beyond what a position holds, and from no known origin: refused, the
  // position kept.
  EXPECT_EQ(s.Seek(INT64_MAX, soFromCurrent), -1);
  EXPECT_EQ(s.Seek(INT64_MAX - 2, soFromEnd), -1);
  EXPECT_EQ(s.Seek(INT64_MIN, soFromEnd), -1);
  EXPECT_EQ(s.Seek(1, 7), -1);
  EXPECT_EQ(s.Position(), 3);
  // Writing past the end fills the gap with zeros.
  s.SetPosition(7);
  s.Write("!", 1);
  EXPECT_EQ(Content(s), std::string("hello\0\0!", 8));
  // Shrinking moves a position beyond the new end to the end; 0 empties.
  s.SetSize(2);
  EXPECT_EQ(s.Position(), 2);
  s.SetPosition(1);
  s.SetSize(0);
  EXPECT_EQ(s.Position(), 0);
  EXPECT_EQ(s.Size(), 0);
}

TEST(MemoryStream, ReadBufferAndWriteBufferRaiseOnShortTransfers) {
  TMemoryStream s;
  s.WriteBuffer("abc", 3);
  s.SetPosition(0);
  char buf[4];
  EXPECT_THROW(s.ReadBuffer(buf, 4), EReadError);
  try {
    s.SetPosition(0);
    s.ReadBuffer(buf, 4);
  } catch (const EReadError& e) {
    EXPECT_EQ(e.Message(), "Stream read error");
  }
}

TEST(Stream, WriteBufferRaisesWriteError) {
  TLimitedStream s(4);
  try {
    s.WriteBuffer("abcdef", 6);
    FAIL() << "no error";
  } catch (const EWriteError& e) {
    EXPECT_EQ(e.Message(), "Stream write error");
  }
}

TEST(Stream, CopyFromCountZeroRewindsAndCopiesAll) {
  TMemoryStream src;
  src.WriteBuffer("0123456789", 10);
  src.SetPosition(6);
  TMemoryStream dst;
  EXPECT_EQ(dst.CopyFrom(src, 0), 10);
  EXPECT_EQ(Content(dst), "0123456789");
  src.SetPosition(2);
  TMemoryStream part;
  EXPECT_EQ(part.CopyFrom(src, 3), 3);
  EXPECT_EQ(Content(part), "234");
  EXPECT_EQ(src.Position(), 5);
  EXPECT_THROW(part.CopyFrom(src, 6), EReadError);
}

// A memory stream of a derived class: CopyFrom must go through its Write.
class TCountingStream : public TMemoryStream {
 public:
  int32_t Write(const void* buffer, int32_t count) override {
    ++Writes;
    return TMemoryStream::Write(buffer, count);
  }
  int Writes = 0;
};

TEST(Stream, CopyFromAFileIntoMemoryStreams) {
  TTempDir dir;
  std::string data = test::RandomBytes(3 * 1024 * 1024 + 17, 5);
  WriteFileBytes(dir.File("f"), data);
  TFileStream file(dir.File("f"), fmOpenRead | fmShareDenyWrite);
  // A plain memory stream takes the bytes straight into its memory, also
  // behind a gap, which reads as zeros.
  TMemoryStream plain;
  plain.WriteBuffer("ab", 2);
  plain.SetPosition(4);
  file.SetPosition(0);
  EXPECT_EQ(plain.CopyFrom(file, 0), static_cast<int64_t>(data.size()));
  EXPECT_EQ(Content(plain), std::string("ab\0\0", 4) + data);
  EXPECT_EQ(plain.Position(), plain.Size());
  // A derived stream is written through its own Write, block by block.
  TCountingStream derived;
  file.SetPosition(1);
  EXPECT_EQ(derived.CopyFrom(file, 2 * 1024 * 1024), 2 * 1024 * 1024);
  EXPECT_EQ(Content(derived), data.substr(1, 2 * 1024 * 1024));
  EXPECT_EQ(derived.Writes, 2);
  // Asking for more than the source holds is a read error in both paths.
  file.SetPosition(static_cast<int64_t>(data.size()) - 3);
  EXPECT_THROW(plain.CopyFrom(file, 10), EReadError);
  file.SetPosition(static_cast<int64_t>(data.size()) - 3);
  EXPECT_THROW(derived.CopyFrom(file, 10), EReadError);
}

TEST(CopyStream, ReplacesContentAndRewinds) {
  TMemoryStream src, dst;
  src.WriteBuffer("new", 3);
  dst.WriteBuffer("old content", 11);
  CopyStream(src, dst);
  EXPECT_EQ(Content(dst), "new");
  EXPECT_EQ(dst.Position(), 0);
}

TEST(MemoryStream, LoadAndSaveFiles) {
  TTempDir dir;
  WriteFileBytes(dir.File("in"), std::string("a\0b", 3));
  TMemoryStream s;
  s.LoadFromFile(dir.File("in"));
  EXPECT_EQ(Content(s), std::string("a\0b", 3));
  EXPECT_EQ(s.Position(), 0);
  s.SaveToFile(dir.File("out"));
  EXPECT_EQ(ReadFileBytes(dir.File("out")), std::string("a\0b", 3));
  try {
    s.LoadFromFile(dir.File("missing"));
    FAIL() << "no error";
  } catch (const EFOpenError& e) {
    EXPECT_EQ(e.Message(), "Cannot open file " + dir.File("missing"));
  }
}

TEST(FileStream, OpenErrorsCarryThePath) {
  TTempDir dir;
  WriteFileBytes(dir.File("locked"), "x");
  TFileStream holder(dir.File("locked"), fmOpenRead | fmShareExclusive);
  WriteFileBytes(dir.File("private"), "x");
#ifndef _WIN32
  ASSERT_EQ(chmod(dir.File("private").c_str(), 0), 0);
#endif
  struct TCase {
    std::string path;
    uint16_t mode;
    bool create;
    TFileError reason;
  };
  const TCase cases[] = {
      {dir.File("missing"), fmOpenRead, false, feNotFound},
      {"", fmOpenReadWrite, false, feNotFound},
      {dir.Path(), fmOpenRead, false, feIsDirectory},  // a directory is not a file
      {dir.File("no/such/dir/x"), fmCreate, true, feNotFound},
      {dir.File("locked"), fmOpenRead | fmShareDenyWrite, false, feInUse},
#ifndef _WIN32
      {dir.File("private"), fmOpenRead, false, feAccess},
#endif
  };
  for (const auto& c : cases) {
#ifndef _WIN32
    // The superuser may read anything.
    if (c.reason == feAccess && geteuid() == 0) continue;
#endif
    try {
      TFileStream f(c.path, c.mode);
      ADD_FAILURE() << "opened " << c.path;
    } catch (const EFCreateError& e) {
      EXPECT_TRUE(c.create);
      EXPECT_EQ(e.Message(), "Cannot create file " + c.path);
      EXPECT_EQ(e.Reason(), c.reason) << c.path;
    } catch (const EFOpenError& e) {
      EXPECT_FALSE(c.create);
      EXPECT_EQ(e.Message(), "Cannot open file " + c.path);
      EXPECT_EQ(e.Reason(), c.reason) << c.path;
    }
  }
  EXPECT_STREQ(FileErrorText(feInUse), "it is in use by another process");
  EXPECT_STREQ(FileErrorText(feExists), "it exists already");
}

TEST(FileStream, CreateEmptiesReadWriteSizes) {
  TTempDir dir;
  WriteFileBytes(dir.File("f"), "previous content");
  {
    TFileStream f(dir.File("f"), fmCreate);
    EXPECT_EQ(f.Size(), 0);
    f.WriteBuffer("abcdef", 6);
    f.SetSize(4);
    EXPECT_EQ(f.Position(), 4);
    f.SetPosition(0);
    char buf[8] = {};
    EXPECT_EQ(f.Read(buf, 8), 4);
  }
  EXPECT_EQ(ReadFileBytes(dir.File("f")), "abcd");
}

#ifdef _WIN32
// Windows applies sharing modes to every open handle, in this process as in
// others: true when the file can be opened with `mode` now.
bool ChildCanOpen(const std::string& path, uint16_t mode) {
  try {
    TFileStream f(path, mode);
    return true;
  } catch (const EFOpenError& e) {
    EXPECT_EQ(e.Reason(), feInUse);
  } catch (const EFCreateError& e) {
    EXPECT_EQ(e.Reason(), feInUse);
  }
  return false;
}
#else
// Tries to open `path` with `mode` in a child process; returns true when the
// child could open it.
bool ChildCanOpen(const std::string& path, uint16_t mode) {
  pid_t pid = fork();
  if (pid == 0) {
    try {
      TFileStream f(path, mode);
      _exit(0);
    } catch (...) {
      _exit(1);
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
#endif

TEST(FileStream, SharingModesBetweenProcesses) {
  TTempDir dir;
  std::string path = dir.File("shared");
  WriteFileBytes(path, "x");
  {
    TFileStream reader(path, fmOpenRead | fmShareDenyWrite);
    EXPECT_TRUE(ChildCanOpen(path, fmOpenRead | fmShareDenyWrite));
    EXPECT_FALSE(ChildCanOpen(path, fmOpenReadWrite | fmShareExclusive));
    EXPECT_TRUE(ChildCanOpen(path, fmOpenRead | fmShareDenyNone));
  }
  {
    TFileStream writer(path, fmOpenReadWrite | fmShareExclusive);
    EXPECT_FALSE(ChildCanOpen(path, fmOpenRead | fmShareDenyWrite));
    EXPECT_FALSE(ChildCanOpen(path, fmCreate));
  }
  EXPECT_TRUE(ChildCanOpen(path, fmOpenReadWrite | fmShareExclusive));
  // A refused create must not have emptied the file.
  EXPECT_EQ(ReadFileBytes(path), "x");
}

#ifndef _WIN32
// A program that ends on a signal ends the library's waits for other
// processes, and every file operation after them, until it resumes them.
TEST(FileOperations, AnInterruptEndsAWaitAndEveryOperationUntilResumed) {
  TTempDir dir;
  const std::string fifo = dir.File("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  WriteFileBytes(dir.File("regular"), "bytes");
  struct sigaction action {}, saved {};
  action.sa_handler = [](int) { InterruptFileOperations(); };
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR1, &action, &saved), 0);
  std::atomic<long> thread{0};
  std::atomic<bool> ended{false};
  TFileError reason = feNone;
  // Opening a FIFO that nobody writes waits for ever.
  std::thread opener([&] {
    thread = ::syscall(SYS_gettid);
    try {
      TFileStream waiting(fifo, fmOpenRead | fmShareDenyNone);
    } catch (const EFOpenError& e) {
      reason = e.Reason();
    }
    ended = true;
  });
  // Until the thread is seen waiting in the call.
  const auto waiting = [&] {
    if (thread == 0) return false;
    const std::string task = "/proc/self/task/" + std::to_string(thread.load());
    std::ifstream stat(task + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t name = line.rfind(')');
    std::ifstream call(task + "/syscall");
    long current = -1;
    call >> current;
    return name != std::string::npos && name + 2 < line.size() && line[name + 2] == 'S' && current == SYS_openat;
  };
  for (int i = 0; i < 6000 && !waiting(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(waiting());
  pthread_kill(opener.native_handle(), SIGUSR1);
  for (int i = 0; i < 3000 && !ended; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (!ended) {
    ADD_FAILURE() << "still waiting 30 s after the signal";
    // A writer lets the open end.
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) ::close(writer);
  }
  opener.join();
  EXPECT_EQ(reason, feInterrupted);
  EXPECT_TRUE(FileOperationsInterrupted());
  // Nothing opens, reads or writes now.
  try {
    TFileStream regular(dir.File("regular"), fmOpenRead);
    ADD_FAILURE() << "opened";
  } catch (const EFOpenError& e) {
    EXPECT_EQ(e.Reason(), feInterrupted);
  }
  ResumeFileOperations();
  TFileStream regular(dir.File("regular"), fmOpenReadWrite);
  InterruptFileOperations();
  char buffer[5];
  EXPECT_THROW(regular.ReadBuffer(buffer, 5), EReadError);
  try {
    regular.WriteBuffer("more", 4);
    ADD_FAILURE() << "written";
  } catch (const EWriteError& e) {
    EXPECT_EQ(e.Reason(), feInterrupted);
  }
  ResumeFileOperations();
  regular.ReadBuffer(buffer, 5);
  EXPECT_EQ(std::string(buffer, 5), "bytes");
  sigaction(SIGUSR1, &saved, nullptr);
}
#endif

TEST(OS, ExecutablePathAndSameFile) {
  std::string exe = os::ExecutablePath();
  ASSERT_FALSE(exe.empty());
  TTempDir dir;
  WriteFileBytes(dir.File("a"), "1");
#ifdef _WIN32
  // A drive, and names that differ in letter case name one file.
  EXPECT_EQ(exe.substr(1, 2), ":\\");
  EXPECT_TRUE(os::SameFile(exe, exe.substr(0, exe.size() - 4) + ".EXE"));
  EXPECT_TRUE(os::SameFile(dir.File("a"), dir.File("A")));
  EXPECT_TRUE(os::SameFile(dir.File("a"), dir.Path() + "\\.\\a"));
#else
  EXPECT_EQ(exe[0], '/');
  WriteFileBytes(dir.File("A"), "2");
  EXPECT_FALSE(os::SameFile(dir.File("a"), dir.File("A")));
#endif
  EXPECT_TRUE(os::SameFile(dir.File("a"), dir.Path() + "/./a"));
  EXPECT_FALSE(os::SameFile(dir.File("a"), dir.File("new")));
  EXPECT_TRUE(os::SameFile(dir.File("new"), dir.File("new")));
  EXPECT_GT(os::ProcessorFamily(), 3);
  EXPECT_LT(os::UtcMillisecondsOfDay(), 86400000u);
}

}  // namespace
}  // namespace limpet
