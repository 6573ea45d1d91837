#include "LQVersion.h"

namespace limpet {

// Compiled into the library, so that it reports the library's own version
// rather than that of the headers its caller saw.
std::string LibraryVersion() { return LIMPET_VERSION_STRING; }

int32_t LibraryVersionNumber() { return LIMPET_VERSION_NUMBER; }

}  // namespace limpet
