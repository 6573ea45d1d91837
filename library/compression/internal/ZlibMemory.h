// zlib's memory for the library's streams: its window and buffers hold the
// plain bytes that pass through it, so every block is wiped (by the rule of
// secrets, LQSecret.h) before it is freed.
#pragma once

#include <zlib.h>

namespace limpet::detail {

// Sets the stream record's allocation hooks: zero-filled blocks from the
// heap, wiped when zlib frees them.
void UseWipingMemory(z_stream& z) noexcept;

}  // namespace limpet::detail
