// SDL's reading interface over the library's streams: an SDL_RWops that
// reads a TStream (an entry of the program's own file opened in place with
// TBoundReader::Open, for one), so that whatever loads through SDL_RWops
// (SDL_LoadBMP_RW, SDL_image, SDL_mixer, and the demos' JPEG image) reads
// bound files without restoring them first.
#pragma once

#include <exception>
#include <memory>

#include "LQStreams.h"

struct SDL_RWops;

namespace limpet {

// Closes an SDL_RWops with SDL_RWclose.
struct TRWopsClose {
  void operator()(SDL_RWops* rw) const noexcept;
};
using TRWopsPtr = std::unique_ptr<SDL_RWops, TRWopsClose>;

// An SDL_RWops over `stream`, at the stream's position: reads, seeks and
// the size go to the stream; writing fails (SDL_SetError). Closing it
// deletes the stream. Never null (running out of memory raises
// std::bad_alloc).
TRWopsPtr RWFromStream(std::unique_ptr<TStream> stream);
// The same over a stream it does not own, which must outlive it.
TRWopsPtr RWFromStream(TStream& stream);

// An SDL_RWops tells its caller only that a read gave nothing. The first
// error that a read or seek of an SDL_RWops made by RWFromStream raised (a
// damaged entry, a file that cannot be read) is kept: this gives it, null
// when there was none or the SDL_RWops is not one of these.
std::exception_ptr RWopsError(SDL_RWops& rw) noexcept;

}  // namespace limpet
