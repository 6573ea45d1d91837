#include "LQRWops.h"

#include <SDL.h>

#include <algorithm>
#include <exception>
#include <new>

namespace limpet {

namespace {

// What an SDL_RWops of ours carries (hidden.unknown.data1).
struct TRWStream {
  std::unique_ptr<TStream> Owned;  // null when the stream is not owned
  TStream* Stream = nullptr;
  std::exception_ptr Error;        // the first error a read or seek raised
};

// Distinguishes ours from other SDL_RWops.
constexpr Uint32 kRWopsType = 0x4C515753;  // "LQWS"

TRWStream& Of(SDL_RWops* rw) { return *static_cast<TRWStream*>(rw->hidden.unknown.data1); }

// The errors of the stream stop at SDL's C interface: they are kept for
// RWopsError and told to SDL as text.
void Keep(SDL_RWops* rw) {
  TRWStream& s = Of(rw);
  if (!s.Error) s.Error = std::current_exception();
  try {
    throw;
  } catch (const std::exception& e) {
    SDL_SetError("%s", e.what());
  } catch (...) {
    SDL_SetError("unknown error");
  }
}

Sint64 SizeOf(SDL_RWops* rw) {
  try {
    return Of(rw).Stream->Size();
  } catch (...) {
    Keep(rw);
    return -1;
  }
}

Sint64 SeekIn(SDL_RWops* rw, Sint64 offset, int whence) {
  int32_t origin;
  switch (whence) {
    case RW_SEEK_SET: origin = soFromBeginning; break;
    case RW_SEEK_CUR: origin = soFromCurrent; break;
    case RW_SEEK_END: origin = soFromEnd; break;
    default: return SDL_SetError("unknown seek origin %d", whence);
  }
  try {
    const int64_t position = Of(rw).Stream->Seek(offset, origin);
    return position < 0 ? SDL_SetError("cannot seek there") : position;
  } catch (...) {
    Keep(rw);
    return -1;
  }
}

size_t ReadFrom(SDL_RWops* rw, void* buffer, size_t size, size_t count) {
  if (size == 0 || count == 0) return 0;
  try {
    // Whole objects only, as SDL's own streams give them.
    auto* p = static_cast<char*>(buffer);
    const size_t total = size * count;
    size_t done = 0;
    while (done < total) {
      const size_t piece = std::min<size_t>(total - done, 1u << 30);
      const int32_t got = Of(rw).Stream->Read(p + done, static_cast<int32_t>(piece));
      if (got <= 0) break;
      done += static_cast<size_t>(got);
    }
    if (done % size != 0) Of(rw).Stream->Seek(-static_cast<int64_t>(done % size), soFromCurrent);
    return done / size;
  } catch (...) {
    Keep(rw);
    return 0;
  }
}

size_t WriteTo(SDL_RWops*, const void*, size_t, size_t) {
  SDL_SetError("the stream is read only");
  return 0;
}

int Close(SDL_RWops* rw) {
  delete &Of(rw);
  SDL_FreeRW(rw);
  return 0;
}

TRWopsPtr Make(std::unique_ptr<TRWStream> stream) {
  SDL_RWops* rw = SDL_AllocRW();
  if (rw == nullptr) throw std::bad_alloc();
  rw->size = SizeOf;
  rw->seek = SeekIn;
  rw->read = ReadFrom;
  rw->write = WriteTo;
  rw->close = Close;
  rw->type = kRWopsType;
  rw->hidden.unknown.data1 = stream.release();
  return TRWopsPtr(rw);
}

}  // namespace

void TRWopsClose::operator()(SDL_RWops* rw) const noexcept {
  if (rw != nullptr) SDL_RWclose(rw);
}

TRWopsPtr RWFromStream(std::unique_ptr<TStream> stream) {
  auto s = std::make_unique<TRWStream>();
  s->Stream = stream.get();
  s->Owned = std::move(stream);
  return Make(std::move(s));
}

TRWopsPtr RWFromStream(TStream& stream) {
  auto s = std::make_unique<TRWStream>();
  s->Stream = &stream;
  return Make(std::move(s));
}

std::exception_ptr RWopsError(SDL_RWops& rw) noexcept {
  return rw.type == kRWopsType ? Of(&rw).Error : nullptr;
}

}  // namespace limpet
