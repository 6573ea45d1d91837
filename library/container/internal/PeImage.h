// The few facts of a Windows program (a PE image) that bound data needs:
// whether it carries a certificate table (the Authenticode signature, which
// a signer appends at the end of the file) and where the header fields lie
// that point at it. Nothing else of the image is read.
//
//   DOS header:  "MZ" ... offset of the PE signature at 0x3C (32 bits)
//   PE signature "PE\0\0", then the 20-byte file header (optional header
//   size at +16), then the optional header: magic 0x10B (PE32) or 0x20B
//   (PE32+), checksum at +64, directory count and directories at +92/+96
//   (PE32) or +108/+112 (PE32+). Directory 4, the security directory, holds
//   the table's file offset and size (32 bits each).
#pragma once

#include <cstdint>
#include <optional>

#include "LQStreams.h"

namespace limpet::pe {

// The alignment of a certificate table in its file: a signer pads the bytes
// before it with up to 7 zero bytes.
inline constexpr int64_t kCertificateAlignment = 8;

struct TCertificateTable {
  int64_t Start = 0;           // file offset of the table
  int64_t Size = 0;            // its length in bytes, above 0
  int64_t DirectoryEntry = 0;  // file offset of the 8-byte security directory entry
  int64_t ChecksumField = 0;   // file offset of the 4-byte image checksum

  int64_t End() const noexcept { return Start + Size; }
};

// The certificate table of a PE image (PE32 or PE32+) whose security
// directory names one that lies within the file, past the headers. Nothing
// when the file is not a PE image, its headers are cut short or
// inconsistent, the entry is empty, or the table it names does not lie
// within the file. Reads only the headers; every field is checked before
// it is used.
std::optional<TCertificateTable> FindCertificateTable(TStream& file);

// Writes zeros over the security directory entry and the image checksum in
// `image`, a copy of the first `length` bytes of the image the table was
// found in (fields beyond `length` are not written), and leaves its
// position at `length`: the copy no longer claims a certificate table, and
// its checksum reads "not computed".
void ClearCertificateFields(TStream& image, int64_t length, const TCertificateTable& table);

}  // namespace limpet::pe
