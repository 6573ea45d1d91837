// Files the tool is given to read (lists, manifests, password files, or
// standard input as "-"), read through the library's file streams: a FIFO
// or a pipe that makes the tool wait gives way to Ctrl-C as the library's
// own files do.
#pragma once

#include <string>

namespace limpet::cli {

// All the bytes of the file `path`, or of standard input for "-". Raises the
// library's EFOpenError when the file cannot be opened, EReadError when
// reading it fails.
std::string ReadAllOf(const std::string& path);

}  // namespace limpet::cli
