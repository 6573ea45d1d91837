// Helpers shared by the fuzz targets: taking an input apart, a scratch file
// for operations that read a path, and a check that stops the run.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace limpet::fuzz {

// A finding that the sanitizers cannot see (a wrong result rather than a
// crash): abort, so that libFuzzer keeps the input.
#define LIMPET_FUZZ_CHECK(cond, what)                                              \
  do {                                                                             \
    if (!(cond)) {                                                                 \
      std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", what, __FILE__, __LINE__); \
      std::abort();                                                                \
    }                                                                              \
  } while (0)

// Takes leading fields off an input; reading past the end gives zeros, so
// every input, however short, is a valid case.
class TInput {
 public:
  TInput(const uint8_t* data, size_t size) : FData(data), FSize(size) {}

  uint8_t Byte() { return FPos < FSize ? FData[FPos++] : 0; }
  uint32_t U32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(Byte()) << (8 * i);
    return v;
  }
  std::string Bytes(size_t count) {
    count = count < FSize - FPos ? count : FSize - FPos;
    std::string s(reinterpret_cast<const char*>(FData + FPos), count);
    FPos += count;
    return s;
  }
  std::string Rest() { return Bytes(FSize - FPos); }

 private:
  const uint8_t* FData;
  size_t FSize;
  size_t FPos = 0;
};

// One file per process, rewritten for every input and removed at exit. It
// lies in /dev/shm when there is one, so that no input touches a disk.
class TScratchFile {
 public:
  TScratchFile() {
    const char* dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : std::getenv("TMPDIR");
    FPath = std::string(dir != nullptr ? dir : "/tmp") + "/limpet-fuzz-" + std::to_string(getpid());
  }
  ~TScratchFile() { unlink(FPath.c_str()); }
  TScratchFile(const TScratchFile&) = delete;
  TScratchFile& operator=(const TScratchFile&) = delete;

  const std::string& Path() const { return FPath; }

  void Write(const uint8_t* data, size_t size) {
    int fd = open(FPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    LIMPET_FUZZ_CHECK(fd >= 0, "cannot create the scratch file");
    size_t done = 0;
    while (done < size) {
      ssize_t n = write(fd, data + done, size - done);
      LIMPET_FUZZ_CHECK(n > 0, "cannot write the scratch file");
      done += static_cast<size_t>(n);
    }
    close(fd);
  }

 private:
  std::string FPath;
};

}  // namespace limpet::fuzz
