/*
 * Helpers shared by the tests: temporary folders removed with their contents, whole-file reads and
 * writes, hex and little-endian conversions, reproducible byte and text data, names full of
 * terminal controls with a check for raw control bytes, and peak-memory measurement. On POSIX the
 * memory a piece of work uses is measured in a forked child, so earlier peaks of the test process
 * do not hide it.
 */
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <psapi.h>
#else
#include <fcntl.h>
#include <malloc.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace limpet::test {

LIMPET_DEFINE_CLASS(TLimitedStream, TMemoryStream)

#ifdef _WIN32
long PeakRssKiB() {
  PROCESS_MEMORY_COUNTERS counters {};
  counters.cb = sizeof counters;
  ::GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof counters);
  // The peak working set is counted in bytes, so dividing by 1024 gives KiB like the POSIX
  // version.
  return static_cast<long>(counters.PeakWorkingSetSize / 1024);
}

TSmallFileSystem::TSmallFileSystem(const std::string& path, const std::string&) : FPath(path) {
  FWhy = "Windows mounts no file system for a test";
}

TSmallFileSystem::~TSmallFileSystem() = default;

// Without fork: measured in this process, from the peak it has reached.
long PeakGrowthKiB(const std::function<void()>& body) {
  const long before = PeakRssKiB();
  body();
  // Growth is 0 when the body stays below a peak the process had already reached.
  return PeakRssKiB() - before;
}

TTempDir::TTempDir() {
  // Forward slashes, as the tests join names with "/".
  std::string base = std::filesystem::temp_directory_path().generic_string();
  if (!base.empty() && base.back() == '/') base.pop_back();
  static unsigned counter = 0;
  // CreateDirectoryA fails on an existing name, so a clash moves on to the next counter value, for
  // at most 100 tries.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string candidate = base + "/limpet-test-" + std::to_string(::GetCurrentProcessId()) + "-" +
                                  std::to_string(::GetTickCount64() % 100000) + "-" + std::to_string(++counter);
    if (::CreateDirectoryA(candidate.c_str(), nullptr)) {
      FPath = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary directory");
}
#else
long PeakRssKiB() {
  struct rusage ru {};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

std::thread FeedFifo(const std::string& path, std::string content) {
  if (mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("cannot make the FIFO " + path);
  return std::thread([path, content = std::move(content)] {
    // Opening for writing blocks until a reader opens the FIFO, so the caller must open it and
    // join the thread; closing the FIFO gives the reader end of file.
    const int fd = open(path.c_str(), O_WRONLY);
    for (size_t done = 0; fd >= 0 && done < content.size();) {
      const ssize_t n = write(fd, content.data() + done, content.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    if (fd >= 0) close(fd);
  });
}

namespace {

// The peak resident memory as /proc tells it (VmHWM), in KiB; -1 when it
// does not.
long HighWaterKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

}  // namespace

TSmallFileSystem::TSmallFileSystem(const std::string& path, const std::string& size) : FPath(path) {
  std::filesystem::create_directories(path);
  // A failed mount leaves the reason in FWhy instead of throwing.
  if (::mount("tmpfs", path.c_str(), "tmpfs", 0, ("size=" + size).c_str()) != 0) {
    FWhy = std::string("cannot mount a small file system here: ") + std::strerror(errno);
  }
}

TSmallFileSystem::~TSmallFileSystem() {
  if (Mounted()) ::umount2(FPath.c_str(), MNT_DETACH);
}

long PeakGrowthKiB(const std::function<void()>& body) {
  int ends[2];
  if (::pipe(ends) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ends[0]);
    ::malloc_trim(0);
    // The child's peak starts as the parent's; from here it is its own.
    { std::ofstream("/proc/self/clear_refs") << "5"; }
    // The heap has just been trimmed back. before is -1 when /proc shows no VmHWM, and growth then
    // stays -1.
    const long before = HighWaterKiB();
    long growth = -1;
    try {
      body();
      if (before >= 0) growth = HighWaterKiB() - before;
    } catch (...) {
      growth = -2;
    }
    const bool sent = ::write(ends[1], &growth, sizeof growth) == static_cast<ssize_t>(sizeof growth);
    ::_exit(sent ? 0 : 1);
  }
  ::close(ends[1]);
  long growth = -1;
  // The parent closed its write end first, so a child that dies before writing ends the read early
  // and growth stays -1, as it does when fork fails.
  if (pid < 0 || ::read(ends[0], &growth, sizeof growth) != static_cast<ssize_t>(sizeof growth)) growth = -1;
  ::close(ends[0]);
  if (pid > 0) ::waitpid(pid, nullptr, 0);
  // Only a body that threw is reported as a failure; -1 is returned for the caller to judge.
  if (growth == -2) ADD_FAILURE() << "the measured work raised an error";
  return growth;
}

TTempDir::TTempDir() {
  std::string base = std::filesystem::temp_directory_path().string() + "/limpet-test-XXXXXX";
  // mkdtemp replaces the six X characters in place with a unique suffix and creates the folder
  // with access for its owner only.
  if (mkdtemp(base.data()) == nullptr) throw std::runtime_error("cannot create a temporary directory");
  FPath = base;
}
#endif

TTempDir::~TTempDir() {
  std::error_code ec;
  std::filesystem::remove_all(FPath, ec);
}

std::string HostileName() {
  std::string name = "x\x1b]0;owned\x07x";
  for (int c = 0x01; c < 0x20; ++c) name += static_cast<char>(c);
  name += '\x7f';
  for (int c = 0x80; c < 0xA0; ++c) name += std::string("\xc2") + static_cast<char>(c);
  // LRE, RLE, PDF, LRO, RLO; LRI, RLI, FSI, PDI; LRM, RLM, ALM; ZWSP, BOM.
  for (const char* bidi : {"\xe2\x80\xaa", "\xe2\x80\xab", "\xe2\x80\xac", "\xe2\x80\xad", "\xe2\x80\xae",
                           "\xe2\x81\xa6", "\xe2\x81\xa7", "\xe2\x81\xa8", "\xe2\x81\xa9", "\xe2\x80\x8e",
                           "\xe2\x80\x8f", "\xd8\x9c", "\xe2\x80\x8b", "\xef\xbb\xbf"}) {
    name += bidi;
  }
  // Then bytes that are not UTF-8: a stray continuation byte, an overlong form, a surrogate, 0xFF,
  // and a sequence cut off by the end of the name.
  name += "\x80" "\xc0\x80" "\xed\xa0\x80" "\xff" "x" "\xe2\x80";
  return name;
}

std::string RawTerminalBytes(const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    // Any byte of 0x7F or above counts, valid UTF-8 included, so text that passes must be ASCII
    // with newline as its only control.
    if ((b < 0x20 && b != '\n') || b >= 0x7F) {
      const size_t from = i < 40 ? 0 : i - 40;
      return "byte 0x" + ToHex(text.substr(i, 1)) + " at " + std::to_string(i) + " in: " + text.substr(from, 80);
    }
  }
  return "";
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool FileExists(const std::string& path) {
#ifdef _WIN32
  return ::GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
#else
  struct stat st;
  // lstat does not follow a symbolic link, so a link whose target is gone still counts as
  // existing.
  return ::lstat(path.c_str(), &st) == 0;
#endif
}

std::string FromHex(const std::string& hex) {
  std::string out;
  int pending = -1;
  for (char c : hex) {
    int v;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    else continue;
    // Characters that are not hex digits are skipped, so "E3 B0" and "e3b0" give the same two
    // bytes; the digits pair up high then low.
    if (pending < 0) {
      pending = v;
    } else {
      out += static_cast<char>(pending * 16 + v);
      pending = -1;
    }
  }
  if (pending >= 0) throw std::invalid_argument("odd number of hex digits");
  return out;
}

void StoreLEAt(std::string& bytes, size_t at, uint64_t value, size_t width) {
  // Byte i takes bits 8i to 8i+7, so 0x1234 in width 2 stores 34 12; at() throws std::out_of_range
  // past the end of bytes.
  for (size_t i = 0; i < width; ++i) bytes.at(at + i) = static_cast<char>((value >> (8 * i)) & 0xFF);
}

std::string LEBytes(uint64_t value, size_t width) {
  std::string bytes(width, '\0');
  StoreLEAt(bytes, 0, value, width);
  return bytes;
}

uint32_t LoadLE32At(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i) value |= static_cast<uint32_t>(static_cast<uint8_t>(bytes.at(at + i))) << (8 * i);
  return value;
}

std::string ToHex(const std::string& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    // Upper-case pairs with one space between them, the form of the expected digests in the tests;
    // empty input gives an empty string.
    if (i != 0) out += ' ';
    auto b = static_cast<uint8_t>(bytes[i]);
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

std::string RandomBytes(size_t size, uint32_t seed) {
  std::string out(size, '\0');
  // The + 1 gives seed 0 the state 1 rather than 0, which the shifts below would never leave.
  uint64_t s = seed * 0x9E3779B97F4A7C15ull + 1;
  for (size_t i = 0; i < size; ++i) {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    out[i] = static_cast<char>(s >> 24);
  }
  return out;
}

std::string TextBytes(size_t size, uint32_t seed) {
  static const char* words[] = {"limpet", "kelp", "forest", "tide", "rock", "shell", "the",
                                "a", "binds", "files", "to", "its", "executable", "and"};
  std::string out;
  out.reserve(size + 16);
  uint32_t s = seed | 1;
  while (out.size() < size) {
    s = s * 1103515245u + 12345u;
    out += words[(s >> 16) % (sizeof(words) / sizeof(words[0]))];
    out += ((s >> 8) % 11 == 0) ? '\n' : ' ';
  }
  // The loop overshoots by up to one word and separator, which the reserve covers, and the cut can
  // end the text inside a word.
  out.resize(size);
  return out;
}

}  // namespace limpet::test
