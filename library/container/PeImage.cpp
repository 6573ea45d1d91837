#include "PeImage.h"

#include <cstring>

#include "ByteOrder.h"

namespace limpet::pe {

namespace {

constexpr int64_t kDosHeaderSize = 64;
constexpr int64_t kPeOffsetField = 0x3C;
constexpr int64_t kFileHeaderSize = 20;
constexpr int64_t kOptionalSizeField = 16;  // in the file header
constexpr uint16_t kMagicPe32 = 0x10B;
constexpr uint16_t kMagicPe32Plus = 0x20B;
constexpr int64_t kChecksumOffset = 64;  // in the optional header, both kinds
constexpr int64_t kSecurityDirectory = 4;
constexpr int64_t kDirectoryEntrySize = 8;

// Reads `count` bytes at `position`, or returns false when they do not lie
// within the file.
bool ReadAt(TStream& file, int64_t size, int64_t position, void* buffer, int64_t count) {
  if (position < 0 || count < 0 || position > size - count) return false;
  file.SetPosition(position);
  file.ReadBuffer(buffer, count);
  return true;
}

}  // namespace

std::optional<TCertificateTable> FindCertificateTable(TStream& file) {
  const int64_t size = file.Size();
  uint8_t dos[kDosHeaderSize];
  if (!ReadAt(file, size, 0, dos, kDosHeaderSize) || dos[0] != 'M' || dos[1] != 'Z') return std::nullopt;

  // The PE signature and the file header, then the optional header's magic.
  const int64_t peStart = LoadLE32(dos + kPeOffsetField);
  uint8_t head[4 + kFileHeaderSize + 2];
  if (!ReadAt(file, size, peStart, head, sizeof head) || std::memcmp(head, "PE\0\0", 4) != 0) return std::nullopt;
  const int64_t optionalStart = peStart + 4 + kFileHeaderSize;
  const int64_t optionalSize = LoadLE16(head + 4 + kOptionalSizeField);
  const uint16_t magic = LoadLE16(head + 4 + kFileHeaderSize);
  int64_t countField;
  if (magic == kMagicPe32) {
    countField = 92;
  } else if (magic == kMagicPe32Plus) {
    countField = 108;
  } else {
    return std::nullopt;
  }
  const int64_t directories = countField + 4;

  // The directory count, and the security directory's entry: both within
  // the optional header as its size declares it, and within the file.
  const int64_t entryOffset = directories + kSecurityDirectory * kDirectoryEntrySize;
  if (entryOffset + kDirectoryEntrySize > optionalSize) return std::nullopt;
  uint8_t count[4];
  if (!ReadAt(file, size, optionalStart + countField, count, 4)) return std::nullopt;
  if (LoadLE32(count) <= static_cast<uint32_t>(kSecurityDirectory)) return std::nullopt;
  uint8_t entry[kDirectoryEntrySize];
  if (!ReadAt(file, size, optionalStart + entryOffset, entry, kDirectoryEntrySize)) return std::nullopt;

  TCertificateTable table;
  table.Start = LoadLE32(entry);
  table.Size = LoadLE32(entry + 4);
  table.DirectoryEntry = optionalStart + entryOffset;
  table.ChecksumField = optionalStart + kChecksumOffset;
  // Both numbers are below 2^32, so their sum cannot overflow. The table
  // lies behind the headers and within the file.
  const int64_t headersEnd = optionalStart + optionalSize;
  if (table.Size == 0 || table.Start < headersEnd || table.End() > size) return std::nullopt;
  return table;
}

void ClearCertificateFields(TStream& image, int64_t length, const TCertificateTable& table) {
  const char zeros[kDirectoryEntrySize] = {};
  if (table.DirectoryEntry + kDirectoryEntrySize <= length) {
    image.SetPosition(table.DirectoryEntry);
    image.WriteBuffer(zeros, kDirectoryEntrySize);
  }
  if (table.ChecksumField + 4 <= length) {
    image.SetPosition(table.ChecksumField);
    image.WriteBuffer(zeros, 4);
  }
  image.SetPosition(length);
}

}  // namespace limpet::pe
