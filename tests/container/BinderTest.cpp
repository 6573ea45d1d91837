#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "BoundLayout.h"
#include "ContainerFixture.h"
#include "LQExcept.h"
#include "LQStreams.h"
#include "Limpet.h"

namespace limpet::test {
namespace {

class BinderTest : public ContainerTest {};

TEST_F(BinderTest, EmptyListAddsACentralHeaderAndATail) {
  Bind(exe, {});
  EXPECT_EQ(ToHex(ReadFileBytes(exe).substr(original.size())),
            "4C 51 05 06 00 00 00 00 00 00 00 00 00 00 0E 00 00 00 4C 51 08 07");
}

TEST_F(BinderTest, BindingAgainReplacesTheEarlierBlock) {
  const std::vector<TSource> sources = {{"alpha", "a", 1, 6}, {"beta", "b", 2, 0, "pw"}};
  Bind(exe, sources);
  const std::string first = ReadFileBytes(exe);
  EXPECT_EQ(first.substr(0, original.size()), original);
  Bind(exe, sources);
  EXPECT_EQ(ReadFileBytes(exe), first);
  Bind(exe, {{"gamma", "c", 3}});
  TExtractFromEXE x;
  x.SetFileName(exe);
  x.ExtractToFileList();
  ASSERT_EQ(x.FileList().Count(), 1);
  EXPECT_EQ(ReadFileBytes(exe).substr(0, original.size()), original);
}

TEST_F(BinderTest, OffsetsFlagsAndNoPasswordInTheBlock) {
  TLimpet binder;
  binder.SetFileName(exe);
  const std::vector<std::pair<std::string, uint8_t>> files = {{"12345", 0}, {"", 0}, {"abc", 0}};
  for (size_t i = 0; i < files.size(); ++i) {
    std::string path = dir.File("f" + std::to_string(i));
    WriteFileBytes(path, files[i].first);
    auto* e = new TFileEntry();
    e->SetFileName(path);
    e->SetName("n" + std::to_string(i));
    if (i == 2) e->SetPassword("UniqueSecretPassword");
    binder.FileList().Add(e);
  }
  binder.Update();
  TFileList& list = binder.FileList();
  EXPECT_EQ(list.GetItems(0)->Offset(), 0);
  EXPECT_EQ(list.GetItems(1)->Offset(), 9 + 5);
  EXPECT_EQ(list.GetItems(2)->Offset(), 9 + 5 + 9 + 0);
  EXPECT_EQ(list.GetItems(2)->Flags(), 0x80);
  const std::string bytes = ReadFileBytes(exe);
  EXPECT_EQ(bytes.find("UniqueSecretPassword"), std::string::npos);
  // Stored size of the encrypted entry includes the 4-byte check value.
  const size_t header = original.size() + 9 + 5 + 9;
  EXPECT_EQ(static_cast<uint8_t>(bytes[header + 1]), 3 + 4);
}

TEST_F(BinderTest, ErrorsBeforeWritingLeaveTheFileAlone) {
  Bind(exe, {{"kept", "k", 1}});
  const std::string before = ReadFileBytes(exe);
  struct TCase {
    const char* what;
    std::function<void(TLimpet&)> setup;
  };
  const TCase cases[] = {
      {"missing source",
       [&](TLimpet& b) {
         auto* e = new TFileEntry();
         e->SetFileName(dir.File("missing"));
         b.FileList().Add(e);
       }},
      {"level out of range",
       [&](TLimpet& b) {
         WriteFileBytes(dir.File("ok"), "x");
         auto* e = new TFileEntry();
         e->SetFileName(dir.File("ok"));
         e->SetCompressionLevel(10);
         b.FileList().Add(e);
       }},
      {"too many entries",
       [&](TLimpet& b) {
         for (int i = 0; i < 65536; ++i) {
           auto* e = new TFileEntry();
           e->SetFileName(dir.File("missing"));
           b.FileList().Add(e);
         }
       }},
      {"name too long",
       [&](TLimpet& b) {
         auto* e = new TFileEntry();
         e->SetFileName(dir.File("missing"));
         e->SetName(std::string(65536, 'n'));
         b.FileList().Add(e);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TLimpet binder;
    binder.SetFileName(exe);
    c.setup(binder);
    EXPECT_THROW(binder.Update(), Exception);
    EXPECT_EQ(ReadFileBytes(exe), before);
  }
  TLimpet binder;
  binder.SetFileName(dir.File("absent.exe"));
  try {
    binder.Update();
    ADD_FAILURE() << "no error";
  } catch (const EFOpenError& e) {
    EXPECT_EQ(e.Message(), "Cannot open file " + dir.File("absent.exe"));
    EXPECT_EQ(e.Reason(), feNotFound);
  }
}

TEST_F(BinderTest, SourcesThatCannotBeOpenedSayWhy) {
  const std::pair<std::string, TFileError> cases[] = {
      {dir.File("missing"), feNotFound},
      {dir.Path(), feIsDirectory},
  };
  for (const auto& [source, reason] : cases) {
    TLimpet binder;
    binder.SetFileName(exe);
    auto* e = new TFileEntry();
    e->SetFileName(source);
    binder.FileList().Add(e);
    try {
      binder.Update();
      ADD_FAILURE() << source;
    } catch (const EFOpenError& error) {
      EXPECT_EQ(error.Message(), "Cannot open file " + source);
      EXPECT_EQ(error.Reason(), reason) << source;
    }
  }
}

TEST_F(BinderTest, RefusesATailWhoseBlockExceedsTheFile) {
  std::string bytes = original + layout::MakeTail(1000);
  WriteFileBytes(exe, bytes);
  TLimpet binder;
  binder.SetFileName(exe);
  EXPECT_THROW(binder.Update(), ELQException);
  EXPECT_EQ(ReadFileBytes(exe), bytes);
}

// Processes with limits, pipes and locks of POSIX (Windows has its own
// tests of the sharing modes).
#ifndef _WIN32
// Runs `body` in a child process whose files may not grow beyond `limit`
// bytes; returns the child's exit status.
template <class Body>
int InChildWithFileSizeLimit(rlim_t limit, Body body) {
  pid_t pid = fork();
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit rl {limit, limit};
    setrlimit(RLIMIT_FSIZE, &rl);
    _exit(body());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

TEST_F(BinderTest, AFailedWritePutsTheFileBackExactly) {
  Bind(exe, {{TextBytes(20000, 5), "earlier", 1, 6}, {"x", "y", 2}});
  const std::string before = ReadFileBytes(exe);
  const std::string big = RandomBytes(200000, 6);
  WriteFileBytes(dir.File("big"), big);
  const rlim_t limit = before.size() + 50000;  // the new block does not fit
  int status = InChildWithFileSizeLimit(limit, [&] {
    TLimpet binder;
    binder.SetFileName(exe);
    auto* e = new TFileEntry();
    e->SetFileName(dir.File("big"));
    binder.FileList().Add(e);
    try {
      binder.Update();
      return 1;
    } catch (const EWriteError& e) {
      return e.Message() == "Stream write error" && e.Reason() == feTooLarge ? 0 : 2;
    } catch (...) {
      return 3;
    }
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(ReadFileBytes(exe), before);
}

// A destination stream that, on its first write, tells the parent through
// one pipe and waits for the go-ahead on another.
class TBlockingStream : public TMemoryStream {
 public:
  TBlockingStream(int ready, int go) : FReady(ready), FGo(go) {}
  int32_t Write(const void* buffer, int32_t count) override {
    if (!FSignalled) {
      FSignalled = true;
      char c = 'r';
      if (::write(FReady, &c, 1) != 1) _exit(5);
      if (::read(FGo, &c, 1) != 1) _exit(6);
    }
    return TMemoryStream::Write(buffer, count);
  }

 private:
  int FReady, FGo;
  bool FSignalled = false;
};

// A process that reads the bound file keeps no binder out: the binder
// replaces the file whole, by rename, and the reader finishes reading the
// binding it opened, every byte of it, while others see the new one.
TEST_F(BinderTest, ABinderReplacesTheFileWhileAnotherProcessExtracts) {
  // Large enough that copying the block takes many reads: the child is
  // still reading the file when the parent has replaced it.
  const std::string old = RandomBytes(4 << 20, 9);
  Bind(exe, {{old, "data", 1}});
  const std::string oldFile = ReadFileBytes(exe);
  int ready[2], go[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(go), 0);
  pid_t pid = fork();
  if (pid == 0) {
    TExtractFromEXE x;
    x.SetFileName(exe);
    TBlockingStream s(ready[1], go[0]);
    try {
      x.ExtractStreamFromEXE(s);  // stops at its first write, the file open
    } catch (...) {
      _exit(1);
    }
    // The old block, whole.
    _exit(s.DataString() == oldFile.substr(original.size(), oldFile.size() - original.size() - 8) ? 0 : 2);
  }
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  Bind(exe, {{"new data", "data", 1}});
  TExtractFromEXE reader;
  reader.SetFileName(exe);
  TMemoryStream now;
  reader.ExtractToStream("data", now, "");
  EXPECT_EQ(now.DataString(), "new data");
  ASSERT_EQ(write(go[1], "g", 1), 1);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  for (int fd : {ready[0], ready[1], go[0], go[1]}) close(fd);
}

// Writers take turns: a binder that holds the file (here it waits for its
// source, a FIFO, after loading the entries it keeps) keeps the next writer
// waiting, which says who holds the file when it will not wait; readers go
// on meanwhile. A writer that waits goes on once the first is done, from the
// file the first wrote, so that no edit is lost.
TEST_F(BinderTest, WritersTakeTurnsAndReadersGoOn) {
  Bind(exe, {{"first", "a", 1}});
  const std::string fifo = dir.File("pipe");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  pid_t pid = fork();
  if (pid == 0) {
    TLimpet binder;
    binder.SetFileName(exe);
    try {
      binder.LoadFileList();
      auto* e = new TFileEntry();
      e->SetFileName(fifo);
      e->SetName("from-pipe");
      binder.FileList().Add(e);
      binder.Update();
    } catch (...) {
      _exit(1);
    }
    _exit(0);
  }
  // Wait until the child holds the executable.
  bool held = false;
  for (int i = 0; i < 500 && !held; ++i) {
    int fd = open(exe.c_str(), O_RDONLY);
    held = flock(fd, LOCK_EX | LOCK_NB) != 0;
    close(fd);
    if (!held) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(held);
  // Readers are welcome.
  TExtractFromEXE x;
  x.SetFileName(exe);
  x.ExtractToFileList();
  ASSERT_EQ(x.FileList().Count(), 1);
  // A writer that does not wait is refused at once, told who holds the file.
  TLimpet impatient;
  impatient.SetFileName(exe);
  impatient.SetLockWait(0);
  try {
    impatient.LoadFileList();
    ADD_FAILURE() << "loaded while another process held the file";
  } catch (const EFOpenError& e) {
    EXPECT_EQ(e.Reason(), feInUse);
    EXPECT_EQ(e.Message().rfind("Cannot open file " + exe + ": it is in use by another process (process " +
                                    std::to_string(pid),
                                0),
              0u)
        << e.Message();
  }
  // One that waits goes on when the first is done.
  std::exception_ptr failed;
  std::thread second([&] {
    try {
      TLimpet binder;
      binder.SetFileName(exe);
      binder.SetLockWait(60000);
      binder.LoadFileList();
      const std::string source = dir.File("b");
      WriteFileBytes(source, "second");
      auto* e = new TFileEntry();
      e->SetFileName(source);
      e->SetName("b");
      binder.FileList().Add(e);
      binder.Update();
    } catch (...) {
      failed = std::current_exception();
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const int pipeEnd = open(fifo.c_str(), O_WRONLY);  // lets the child go on
  ASSERT_EQ(write(pipeEnd, "through the pipe", 16), 16);
  close(pipeEnd);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  second.join();
  EXPECT_FALSE(failed);
  x.ExtractToFileList();
  ASSERT_EQ(x.FileList().Count(), 3);
  EXPECT_EQ(x.FileList().GetItems(0)->Name(), "a");
  EXPECT_EQ(x.FileList().GetItems(1)->Name(), "from-pipe");
  EXPECT_EQ(x.FileList().GetItems(2)->Name(), "b");
}

#endif

#ifdef _WIN32
// Windows's sharing modes hold for every handle, the caller's own included:
// readers and the binder share reading and renaming, so a reader keeps the
// binder out no more than elsewhere and goes on reading what it opened, and
// readers go on while the binder binds. A program that opened the file
// sharing reading alone keeps the binder from putting a new file in its
// place: the binder fails and leaves it as it was.
TEST_F(BinderTest, ReadersAndTheBinderShareTheFile) {
  Bind(exe, {{"old data", "d", 1}});
  const std::string before = ReadFileBytes(exe);
  {
    TFileStream stranger(exe, fmOpenRead | fmShareDenyWrite);
    TLimpet binder;
    binder.SetFileName(exe);
    binder.SetLockWait(0);
    EXPECT_THROW(binder.Update(), Exception);
  }
  EXPECT_EQ(ReadFileBytes(exe), before);

  TBoundReader reader(exe);
  std::unique_ptr<TStream> open = reader.Open("d");
  WriteFileBytes(dir.File("new"), "fresh");
  TLimpet binder;
  binder.SetFileName(exe);
  auto* entry = new TFileEntry();
  entry->SetFileName(dir.File("new"));
  entry->SetName("n");
  binder.FileList().Add(entry);
  int refused = 0;
  binder.SetOnProgress(TByteProgressEvent([&](TObject*, int64_t, int64_t) {
    TExtractFromEXE other;
    other.SetFileName(exe);
    try {
      other.ExtractToFileList();
    } catch (const EFOpenError& e) {
      ++refused;
    }
  }));
  binder.Update();
  EXPECT_EQ(refused, 0);
  TExtractFromEXE after;
  after.SetFileName(exe);
  after.ExtractToFileList();
  ASSERT_EQ(after.FileList().Count(), 1);
  EXPECT_EQ(after.FileList().GetItems(0)->Name(), "n");
  // The reader reads the binding it opened.
  std::string bytes(8, '\0');
  open->ReadBuffer(bytes.data(), 8);
  EXPECT_EQ(bytes, "old data");
}
#endif

#ifdef LIMPET_SELFEXTRACT_PATH
// Binds files to a copy of a real program built by the project and lets
// that program restore them from its own executable.
TEST_F(BinderTest, ARealProgramRestoresItsOwnFiles) {
#ifdef _WIN32
  const std::string program = dir.File("selfextract.exe");
  // The program names itself with the system's separators.
  const std::string named = std::filesystem::path(program).make_preferred().string();
#else
  const std::string program = dir.File("selfextract");
  const std::string named = program;
#endif
  std::filesystem::copy_file(LIMPET_SELFEXTRACT_PATH, program);
  const std::string programBytes = ReadFileBytes(program);
  const std::vector<TSource> sources = {
      {TextBytes(100000, 7), "text.txt", 1, 9, "KelpForest"},
      {RandomBytes(70000, 8), "random.bin", 2, 0, "KelpForest"},
      {"", "empty", 3, 6, "KelpForest"},
      {TextBytes(65536, 9), "exact-block", 4, 1, "KelpForest"},
  };
  Bind(program, sources);
  const std::string out = dir.File("out");
  std::filesystem::create_directory(out);
  std::string command = program + " " + out + " KelpForest > " + dir.File("listing") + " 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << ReadFileBytes(dir.File("listing"));
  for (size_t i = 0; i < sources.size(); ++i) {
    SCOPED_TRACE(sources[i].name);
    EXPECT_EQ(ReadFileBytes(out + "/" + std::to_string(i) + ".byname"), sources[i].content);
    EXPECT_EQ(ReadFileBytes(out + "/" + std::to_string(i) + ".byid"), sources[i].content);
    EXPECT_EQ(ReadFileBytes(out + "/" + std::to_string(i) + ".inplace"), sources[i].content);
    EXPECT_EQ(ReadFileBytes(out + "/" + std::to_string(i) + ".readfile"), sources[i].content);
  }
  std::string listing = ReadFileBytes(dir.File("listing"));
#ifdef _WIN32
  // Text written to standard output has Windows line ends.
  std::erase(listing, '\r');
#endif
  EXPECT_NE(listing.find("0 1 text.txt\n"), std::string::npos) << listing;
  EXPECT_NE(listing.find("from " + named), std::string::npos) << listing;
  EXPECT_NE(listing.find("reader from " + named), std::string::npos) << listing;
  // The program's own bytes are untouched, and a wrong password is refused.
  EXPECT_EQ(ReadFileBytes(program).substr(0, programBytes.size()), programBytes);
  command = program + " " + out + " wrong > " + dir.File("listing") + " 2>&1";
  EXPECT_NE(std::system(command.c_str()), 0);
  listing = ReadFileBytes(dir.File("listing"));
#ifdef _WIN32
  std::erase(listing, '\r');
#endif
  EXPECT_EQ(listing, "Incorrect password for the file entry.\n");
}
#endif

}  // namespace
}  // namespace limpet::test
