// The C interface (limpet_c.h), through the shared library: the checks
// written in C (CApiChecks.c) on files bound here, and what only C++ can
// arrange: the last message kept per thread, and memory that runs out.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "CApiChecks.h"
#include "LQBoundInfo.h"
#include "Limpet.h"
#include "TestSupport.h"
#include "limpet_c.h"

#ifndef _WIN32
#include <unistd.h>
#endif

#if defined(__SANITIZE_ADDRESS__)
#define LIMPET_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LIMPET_TEST_SANITIZED 1
#endif
#endif

// Allocations of this many bytes or more fail on the thread that sets it;
// the library's own allocations come here too (where a program's operator
// new stands for the shared library's, as on ELF systems).
#if !defined(_WIN32) && !defined(LIMPET_TEST_SANITIZED)
#define LIMPET_TEST_FAILING_NEW 1
namespace {
thread_local size_t FailFrom = SIZE_MAX;
}
void* operator new(size_t size) {
  if (size >= FailFrom) throw std::bad_alloc();
  if (void* p = std::malloc(size != 0 ? size : 1)) return p;
  throw std::bad_alloc();
}
// What the operator new above allocated with malloc.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop
#endif

namespace limpet {
namespace {

class CApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::WriteFileBytes(bound, "\x7F" "ELF stand-in program bytes");
    test::WriteFileBytes(unbound, "a program with nothing bound to it");
    std::string tides;
    for (int line = 0; line < 20000; ++line) tides += "tide " + std::to_string(line % 977) + " high water\n";
    test::WriteFileBytes(tidesSource, tides);

    TLimpet binder;
    binder.SetFileName(bound);
    binder.SetWriteExtension(true);
    const auto file = [&](const std::string& name, const std::string& source, uint8_t level,
                          const std::string& password) {
      auto entry = std::make_unique<TFileEntry>();
      entry->SetFileName(source);
      entry->SetName(name);
      entry->SetCompressionLevel(level);
      entry->SetPassword(password);
      TFileEntry* added = entry.get();
      binder.FileList().Add(std::move(entry));
      return added;
    };
    test::WriteFileBytes(dir.File("abc"), "abc");
    test::WriteFileBytes(dir.File("secret"), "the plain secret");
    test::WriteFileBytes(dir.File("empty"), "");
    TFileEntry* abc = file("abc.txt", dir.File("abc"), 0, "");
    abc->SetMode(0640);
    abc->SetModifiedTime(TFileTime{1700000000, 123456789});
    file("text/tides.txt", tidesSource, 6, "");
    file("secret.txt", dir.File("secret"), 9, "KelpForest");
    file("empty.txt", dir.File("empty"), 0, "");
    auto folder = std::make_unique<TFileEntry>();
    folder->SetName("assets/empty");
    folder->SetKind(ekFolder);
    binder.FileList().Add(std::move(folder));
#ifndef _WIN32
    for (const auto& [name, target] : {std::pair<std::string, std::string>{"escape", "../outside"},
                                       std::pair<std::string, std::string>{"latest", "abc.txt"}}) {
      const std::string path = dir.File("link-" + name);
      ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
      file(name, path, 0, "")->SetKind(ekSymbolicLink);
    }
    files.links = 1;
#endif
    binder.Update();

    // The copy with a byte changed in the middle of the compressed bytes
    // of "text/tides.txt", which its digest then no longer matches.
    std::string bytes = test::ReadFileBytes(bound);
    const TBoundInfo info = ReadBoundInfo(bound);
    const TBoundEntryInfo& entry = info.Entries.at(1);
    ASSERT_EQ(entry.Name, "text/tides.txt");
    const size_t middle = static_cast<size_t>(info.Block.Start + entry.Offset + 9 + entry.StoredSize / 2);
    bytes[middle] = static_cast<char>(bytes[middle] ^ 0x20);
    test::WriteFileBytes(damaged, bytes);
  }

  test::TTempDir dir;
  const std::string bound = dir.File("program");
  const std::string damaged = dir.File("damaged");
  const std::string unbound = dir.File("unbound");
  const std::string missing = dir.File("missing");
  const std::string tidesSource = dir.File("tides.txt");
  capi_files files{bound.c_str(), damaged.c_str(), unbound.c_str(), missing.c_str(), tidesSource.c_str(), 0};
  capi_report report{};
};

TEST_F(CApiTest, ReadsFactsAndBytes) {
  EXPECT_EQ(capi_check_reading(&files, &report), 0) << report.text;
}

TEST_F(CApiTest, ReadsStreamsInPiecesAndSeeks) {
  EXPECT_EQ(capi_check_streams(&files, &report), 0) << report.text;
}

TEST_F(CApiTest, EachFailureHasItsStatusAndMessage) {
  EXPECT_EQ(capi_check_errors(&files, &report), 0) << report.text;
}

// The last message belongs to the thread whose call failed.
TEST_F(CApiTest, TheLastMessageIsPerThread) {
  limpet_reader* reader = nullptr;
  ASSERT_EQ(limpet_reader_open(bound.c_str(), &reader), LIMPET_OK);
  limpet_entry_stat stat;
  EXPECT_EQ(limpet_stat(reader, "here.txt", &stat), LIMPET_NOT_FOUND);
  std::string other;
  std::thread([&] {
    other = limpet_last_error_message();  // nothing failed on this thread yet
    EXPECT_EQ(limpet_stat(reader, "there.txt", &stat), LIMPET_NOT_FOUND);
    EXPECT_STREQ(limpet_last_error_message(), "Cannot find the file entry \"there.txt\".");
  }).join();
  EXPECT_EQ(other, "");
  EXPECT_STREQ(limpet_last_error_message(), "Cannot find the file entry \"here.txt\".");
  // A call that succeeds leaves it.
  int32_t index = -2;
  EXPECT_EQ(limpet_find(reader, "abc.txt", &index), LIMPET_OK);
  EXPECT_STREQ(limpet_last_error_message(), "Cannot find the file entry \"here.txt\".");
  limpet_reader_close(reader);
}

// Several threads read through one reader at once, each its own bytes:
// many small reads, whose buffers are handed out and given back side by
// side, among large ones.
TEST_F(CApiTest, OneReaderServesSeveralThreads) {
  limpet_reader* reader = nullptr;
  ASSERT_EQ(limpet_reader_open(bound.c_str(), &reader), LIMPET_OK);
  const std::string tides = test::ReadFileBytes(tidesSource);
  std::vector<std::thread> threads;
  std::vector<int> wrong(4, 0);
  for (size_t t = 0; t < wrong.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 3000; ++round) {
        const bool large = t == 0 && round % 300 == 0;
        const char* name = large ? "text/tides.txt" : t % 2 == 0 ? "abc.txt" : "secret.txt";
        uint8_t* data = nullptr;
        size_t size = 0;
        if (limpet_read_file(reader, name, "KelpForest", &data, &size) != LIMPET_OK) {
          ++wrong[t];
          continue;
        }
        const std::string expected = large ? tides : t % 2 == 0 ? "abc" : "the plain secret";
        if (std::string(reinterpret_cast<char*>(data), size) != expected) ++wrong[t];
        limpet_free(data);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
  limpet_reader_close(reader);
}

#ifdef LIMPET_TEST_FAILING_NEW
// Memory that runs out inside the library is a status, not an exception
// that crosses into C (which would end the program).
TEST_F(CApiTest, MemoryThatRunsOutIsAStatus) {
  limpet_reader* reader = nullptr;
  ASSERT_EQ(limpet_reader_open(bound.c_str(), &reader), LIMPET_OK);
  uint8_t* data = nullptr;
  size_t size = 0;
  limpet_stream* stream = nullptr;
  FailFrom = 100000;  // the restored bytes of "text/tides.txt" need more
  const limpet_status read = limpet_read_file(reader, "text/tides.txt", nullptr, &data, &size);
  FailFrom = 1;
  const limpet_status opened = limpet_stream_open(reader, "text/tides.txt", nullptr, &stream);
  limpet_reader* other = nullptr;
  const limpet_status reopened = limpet_reader_open(bound.c_str(), &other);
  FailFrom = SIZE_MAX;
  EXPECT_EQ(read, LIMPET_OUT_OF_MEMORY);
  EXPECT_EQ(opened, LIMPET_OUT_OF_MEMORY);
  EXPECT_EQ(reopened, LIMPET_OUT_OF_MEMORY);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(stream, nullptr);
  EXPECT_EQ(other, nullptr);
  // And the reader goes on.
  ASSERT_EQ(limpet_read_file(reader, "text/tides.txt", nullptr, &data, &size), LIMPET_OK);
  EXPECT_EQ(size, test::ReadFileBytes(tidesSource).size());
  limpet_free(data);
  limpet_reader_close(reader);
}
#endif

}  // namespace
}  // namespace limpet
