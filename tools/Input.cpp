/*
 * Reads a whole file, or standard input for "-", into a string through the library's streams,
 * appending 64 KiB reads until one returns zero bytes.
 */
#include "Input.h"

#include <memory>

#include "LQStreams.h"
#include "LQSysUtils.h"

namespace limpet::cli {

std::string ReadAllOf(const std::string& path) {
  std::unique_ptr<THandleStream> stream;
  if (path == "-") {
    stream = std::make_unique<THandleStream>(0);
  } else {
    stream = std::make_unique<TFileStream>(path, fmOpenRead | fmShareDenyNone);
  }
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const int32_t n = stream->Read(buffer, sizeof buffer);
    // A negative count is a failed read.
    if (n < 0) throw EReadError(SReadError);
    if (n == 0) return bytes;
    bytes.append(buffer, static_cast<size_t>(n));
  }
}

}  // namespace limpet::cli
