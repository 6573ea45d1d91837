// The C interface (limpet_c.h) over TBoundReader: every function catches
// whatever the C++ side raises and turns it into a status code and the
// calling thread's last message.
#include "limpet_c.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "LQBoundInfo.h"
#include "LQExcept.h"
#include "LQFileSource.h"
#include "LQStreams.h"
#include "LQSysUtils.h"

// The opaque handle C callers hold; limpet_reader_open makes it and limpet_reader_close deletes it
// together with its TBoundReader.
struct limpet_reader {
  limpet::TBoundReader Reader;
  explicit limpet_reader(const std::string& path) : Reader(path) {}
};

// Owns the stream that limpet_stream_open got; limpet_stream_close deletes both.
struct limpet_stream {
  std::unique_ptr<limpet::TStream> Stream;
};

namespace limpet {
namespace {

// One per thread, so failures on other threads never overwrite the message a caller is about to
// read.
thread_local std::string LastMessage;

// Records the message of a failure for limpet_last_error_message. Keeping
// it may itself run out of memory: the status still tells what happened.
limpet_status Fail(limpet_status status, const char* message) noexcept {
  // When the copy fails, the message becomes empty rather than keeping a stale one from an earlier
  // failure.
  try {
    LastMessage = message;
  } catch (...) {
    LastMessage.clear();
  }
  return status;
}

// The status of the exception being handled, with its message recorded.
limpet_status Failed() noexcept {
  // Must be called only inside a catch handler, since it rethrows the exception in flight to sort
  // it by type. The handlers are tried in order, so each derived error must come before its base:
  // moving EStreamError or std::exception higher would turn the specific statuses into LIMPET_IO
  // or LIMPET_OTHER.
  try {
    throw;
  } catch (const ELQFileEntryNotFound& e) {
    return Fail(LIMPET_NOT_FOUND, e.what());
  } catch (const ELQEntryIsFolder& e) {
    return Fail(LIMPET_IS_FOLDER, e.what());
  } catch (const ELQLinkError& e) {
    return Fail(LIMPET_LINK_ERROR, e.what());
  } catch (const ELQIncorrectPassword& e) {
    return Fail(LIMPET_PASSWORD, e.what());
  } catch (const ELQInvalidEXESignature& e) {
    return Fail(LIMPET_NOT_BOUND, e.what());
  } catch (const ELQInvalidCentralInfo& e) {  // ELQDigestMismatch too
    return Fail(LIMPET_DAMAGED, e.what());
  } catch (const ELQDecompressError& e) {
    return Fail(LIMPET_DAMAGED, e.what());
  } catch (const ELQMemoryError& e) {
    return Fail(LIMPET_OUT_OF_MEMORY, e.what());
  } catch (const EStreamError& e) {  // EFOpenError, EReadError, ...
    return Fail(LIMPET_IO, e.what());
  } catch (const std::bad_alloc&) {
    return Fail(LIMPET_OUT_OF_MEMORY, "Out of memory");
  } catch (const std::exception& e) {
    return Fail(LIMPET_OTHER, e.what());
  } catch (...) {
    return Fail(LIMPET_OTHER, "Unknown error");
  }
}

// Gives, for example, "limpet_find: name is NULL".
limpet_status Missing(const char* function, const char* argument) noexcept {
  try {
    LastMessage = std::string(function) + ": " + argument + " is NULL";
  } catch (...) {
    LastMessage.clear();
  }
  return LIMPET_INVALID_ARGUMENT;
}

// A null password is treated as the empty password.
std::string Password(const char* password) { return password != nullptr ? std::string(password) : std::string(); }

// The byte vectors whose data limpet_read_file handed out, by that address,
// until limpet_free: the bytes are given as they were restored, without a
// copy. Never destroyed, so that a program may free them while it exits.
class THandedOut {
 public:
  static THandedOut& Instance() {
    static THandedOut* instance = new THandedOut();
    return *instance;
  }
  // The data pointer is taken before the move; moving the vector into the map keeps its buffer, so
  // the address stays valid and serves as the key. Empty vectors are never passed here, so no two
  // live keys are the same.
  uint8_t* Keep(std::vector<uint8_t> bytes) {
    uint8_t* data = bytes.data();
    std::lock_guard<std::mutex> lock(FLock);
    FBytes.emplace(data, std::move(bytes));
    return data;
  }
  // An address that is not in the map, such as one already freed, is ignored.
  void Release(void* data) noexcept {
    std::vector<uint8_t> bytes;
    {
      std::lock_guard<std::mutex> lock(FLock);
      auto found = FBytes.find(data);
      if (found == FBytes.end()) return;
      bytes = std::move(found->second);
      FBytes.erase(found);
    }
    // The bytes go outside the lock.
  }

 private:
  std::mutex FLock;
  std::unordered_map<const void*, std::vector<uint8_t>> FBytes;
};

}  // namespace
}  // namespace limpet

using namespace limpet;

extern "C" {

// Points into this thread's own string: empty until something fails on the thread, and good only
// until the next failure on the same thread.
const char* limpet_last_error_message(void) { return LastMessage.c_str(); }

limpet_status limpet_reader_open(const char* path, limpet_reader** reader) {
  if (reader == nullptr) return Missing("limpet_reader_open", "reader");
  try {
    *reader = new limpet_reader(path != nullptr ? std::string(path) : std::string());
    return LIMPET_OK;
  } catch (...) {
    return Failed();
  }
}

void limpet_reader_close(limpet_reader* reader) { delete reader; }

limpet_status limpet_entry_count(const limpet_reader* reader, int32_t* count) {
  if (reader == nullptr) return Missing("limpet_entry_count", "reader");
  if (count == nullptr) return Missing("limpet_entry_count", "count");
  *count = static_cast<int32_t>(reader->Reader.Info().Entries.size());
  return LIMPET_OK;
}

limpet_status limpet_entry_name(const limpet_reader* reader, int32_t index, const char** name, size_t* size) {
  if (reader == nullptr) return Missing("limpet_entry_name", "reader");
  if (name == nullptr) return Missing("limpet_entry_name", "name");
  const std::vector<TBoundEntryInfo>& entries = reader->Reader.Info().Entries;
  // Valid indexes run from 0 to count minus 1: with 3 entries, index 3 fails here with
  // LIMPET_INVALID_ARGUMENT.
  if (index < 0 || static_cast<size_t>(index) >= entries.size()) {
    try {
      // Formatting the message may itself raise, which Failed then turns into a status.
      const std::string message = FormatMessage("limpet_entry_name: no entry has the index %d (%d entries)",
                                                {index, static_cast<int64_t>(entries.size())});
      return Fail(LIMPET_INVALID_ARGUMENT, message.c_str());
    } catch (...) {
      return Failed();
    }
  }
  *name = entries[static_cast<size_t>(index)].Name.c_str();
  if (size != nullptr) *size = entries[static_cast<size_t>(index)].Name.size();
  return LIMPET_OK;
}

limpet_status limpet_find(const limpet_reader* reader, const char* name, int32_t* index) {
  if (reader == nullptr) return Missing("limpet_find", "reader");
  if (name == nullptr) return Missing("limpet_find", "name");
  if (index == nullptr) return Missing("limpet_find", "index");
  try {
    *index = reader->Reader.Find(name);
    return LIMPET_OK;
  } catch (...) {
    return Failed();
  }
}

limpet_status limpet_stat(const limpet_reader* reader, const char* name, limpet_entry_stat* stat) {
  if (reader == nullptr) return Missing("limpet_stat", "reader");
  if (name == nullptr) return Missing("limpet_stat", "name");
  if (stat == nullptr) return Missing("limpet_stat", "stat");
  try {
    const TEntryStat found = reader->Reader.Stat(name);
    limpet_entry_stat out;
    // Zeroed first, so every has_* flag, and every field it guards, stays 0 when the entry lacks
    // that information.
    std::memset(&out, 0, sizeof out);
    out.size = found.Size;
    out.kind = static_cast<int32_t>(found.Kind);
    out.index = found.Index;
    out.level = found.Level;
    out.encrypted = found.Encrypted ? 1 : 0;
    if (found.Mode) {
      out.has_mode = 1;
      out.mode = *found.Mode;
    }
    if (found.ModifiedTime) {
      out.has_modified_time = 1;
      out.modified_seconds = found.ModifiedTime->Seconds;
      out.modified_nanoseconds = found.ModifiedTime->Nanoseconds;
    }
    if (found.Digest) {
      out.has_digest = 1;
      // Copies exactly as many bytes as the C structure's digest field holds.
      std::memcpy(out.digest, found.Digest->data(), sizeof out.digest);
    }
    *stat = out;
    return LIMPET_OK;
  } catch (...) {
    return Failed();
  }
}

limpet_status limpet_read_file(limpet_reader* reader, const char* name, const char* password, uint8_t** data,
                               size_t* size) {
  if (reader == nullptr) return Missing("limpet_read_file", "reader");
  if (name == nullptr) return Missing("limpet_read_file", "name");
  if (data == nullptr) return Missing("limpet_read_file", "data");
  if (size == nullptr) return Missing("limpet_read_file", "size");
  try {
    std::vector<uint8_t> bytes = reader->Reader.ReadFile(name, Password(password));
    const size_t count = bytes.size();
    *data = count == 0 ? nullptr : THandedOut::Instance().Keep(std::move(bytes));
    *size = count;
    return LIMPET_OK;
  } catch (...) {
    return Failed();
  }
}

void limpet_free(void* data) {
  if (data != nullptr) THandedOut::Instance().Release(data);
}

limpet_status limpet_stream_open(limpet_reader* reader, const char* name, const char* password,
                                 limpet_stream** stream) {
  if (reader == nullptr) return Missing("limpet_stream_open", "reader");
  if (name == nullptr) return Missing("limpet_stream_open", "name");
  if (stream == nullptr) return Missing("limpet_stream_open", "stream");
  try {
    auto opened = std::make_unique<limpet_stream>();
    // The stream is taken by the handle before release hands it to the caller, so a failed Open
    // leaks nothing.
    opened->Stream = reader->Reader.Open(name, Password(password));
    *stream = opened.release();
    return LIMPET_OK;
  } catch (...) {
    return Failed();
  }
}

limpet_status limpet_stream_read(limpet_stream* stream, void* buffer, size_t count, size_t* got) {
  if (stream == nullptr) return Missing("limpet_stream_read", "stream");
  // A null buffer is allowed only when nothing is to be read.
  if (buffer == nullptr && count > 0) return Missing("limpet_stream_read", "buffer");
  if (got == nullptr) return Missing("limpet_stream_read", "got");
  try {
    // TStream reads at most 2 GiB - 1 bytes a call, and may give fewer
    // before the end.
    size_t done = 0;
    while (done < count) {
      // Splits large requests, e.g. 5 GiB are read as two steps of INT32_MAX bytes and one for the
      // rest, so each step fits the int32_t count that Read takes.
      const size_t step = std::min<size_t>(count - done, INT32_MAX);
      const int32_t read = stream->Stream->Read(static_cast<uint8_t*>(buffer) + done, static_cast<int32_t>(step));
      // A short total in got, with LIMPET_OK, means the stream ended; errors raise instead.
      if (read <= 0) break;
      done += static_cast<size_t>(read);
    }
    *got = done;
    return LIMPET_OK;
  } catch (...) {
    return Failed();
  }
}

limpet_status limpet_stream_seek(limpet_stream* stream, int64_t offset, int32_t origin, int64_t* position) {
  if (stream == nullptr) return Missing("limpet_stream_seek", "stream");
  try {
    // The origin goes to TStream::Seek unchanged.
    const int64_t reached = stream->Stream->Seek(offset, origin);
    if (position != nullptr) *position = reached;
    return LIMPET_OK;
  } catch (const EReadError&) {
    return Failed();
  } catch (const EStreamError& e) {  // a place before the start, or no such origin
    return Fail(LIMPET_INVALID_ARGUMENT, e.what());
  } catch (...) {
    return Failed();
  }
}

limpet_status limpet_stream_size(limpet_stream* stream, int64_t* size) {
  if (stream == nullptr) return Missing("limpet_stream_size", "stream");
  if (size == nullptr) return Missing("limpet_stream_size", "size");
  try {
    *size = stream->Stream->Size();
    return LIMPET_OK;
  } catch (...) {
    return Failed();
  }
}

// Deleting a null pointer does nothing, so closing null is allowed.
void limpet_stream_close(limpet_stream* stream) { delete stream; }

}  // extern "C"
