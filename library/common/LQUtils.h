// Stream helpers shared by every subsystem.
#pragma once

#include "LQExport.h"  // first: a compiler older than C++20 stops there, with one error
#ifdef LIMPET_CXX20

#include "LQStreams.h"

namespace limpet {

// Replaces dest's content with source's: dest's size becomes source's size,
// all of source is copied into it from source's start, and dest is left at
// position 0.
LIMPET_API void CopyStream(TStream& source, TStream& dest);

}  // namespace limpet

#endif  // LIMPET_CXX20
