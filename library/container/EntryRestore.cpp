#include "EntryRestore.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>

#include "BoundLayout.h"
#include "ExtensionArea.h"
#include "EntryCipher.h"
#include "FileReplacement.h"
#include "LQExcept.h"
#include "LQOS.h"
#include "LQSecret.h"
#include "Sha256.h"

namespace limpet::detail {

namespace {

// Stored bytes are read and coded in pieces of this size, a multiple of the
// cipher's block.
constexpr int64_t kPiece = 1 << 20;

const std::string& NameOf(const TEntryRef& entry) {
  static const std::string kNone;
  return entry.Name != nullptr ? *entry.Name : kNone;
}

}  // namespace

void CheckInflated(const TInflateResult& result) {
  switch (result.Status) {
    case TExactInflater::isExact:
      return;
    case TExactInflater::isTooLong:
      throw ELQDecompressError(layout::SInflatedTooLong, 0);
    case TExactInflater::isTooShort:
      throw ELQDecompressError(layout::SInflatedTooShort, result.ZlibCode);
    case TExactInflater::isDamaged:
    case TExactInflater::isRunning:
      break;
  }
  const std::string why = result.ZlibMessage.empty() ? "zlib error" : result.ZlibMessage;
  throw ELQDecompressError(FormatMessage(layout::SInflateFailed, {why}), result.ZlibCode);
}

namespace {

// The header of the entry record at `offset`, read by position; its bytes
// as stored go to `raw`.
layout::TEntryHeader ReadHeader(const TBoundFile& file, const TBoundBlock& block, int64_t offset,
                                uint8_t (&raw)[layout::kEntryHeaderSize]) {
  layout::CheckEntryOffset(block, offset);
  file.ReadAt(block.Start + offset, raw, layout::kEntryHeaderSize);
  return layout::ParseEntryHeader(raw, block, offset);
}

}  // namespace

layout::TEntryHeader ReadCheckedHeader(const TBoundFile& file, const TBoundBlock& block, const TEntryRef& entry) {
  uint8_t raw[layout::kEntryHeaderSize];
  const layout::TEntryHeader header = ReadHeader(file, block, entry.Offset, raw);
  if (entry.RecordedHeader != nullptr && std::memcmp(raw, entry.RecordedHeader, layout::kEntryHeaderSize) != 0) {
    throw ELQDigestMismatch(
        FormatMessage(layout::SEntryHeaderMismatch, {entry.Index, EscapeText(NameOf(entry))}));
  }
  return header;
}

[[noreturn]] void PayloadMismatch(const TEntryRef& entry) {
  throw ELQDigestMismatch(FormatMessage(layout::SPayloadMismatch, {entry.Index, EscapeText(NameOf(entry))}));
}

namespace {

// Digests the payload by reading it in pieces, and checks the digest.
void CheckPayload(const TBoundFile& file, const layout::TEntryHeader& header, const TEntryRef& entry,
                  const TRestoreProgress* progress) {
  os::TSha256 digest;
  std::unique_ptr<uint8_t[]> buffer(
      new uint8_t[static_cast<size_t>(std::min(kPiece, std::max<int64_t>(header.StoredSize, 1)))]);
  for (int64_t done = 0; done < header.StoredSize;) {
    const int64_t count = std::min(kPiece, header.StoredSize - done);
    file.ReadAt(header.PayloadPosition + done, buffer.get(), count);
    digest.Update(buffer.get(), static_cast<size_t>(count));
    done += count;
    if (progress != nullptr) (*progress)(done, header.StoredSize);
  }
  if (digest.Final() != *entry.Digest) PayloadMismatch(entry);
}

}  // namespace

namespace {

// Whether `cipher`'s password opens the encrypted entry: its payload holds a
// password check value, and it is the password's. `stored`: the payload's
// bytes where they are in memory already; otherwise the check value is read.
bool PasswordOpens(const TBoundFile& file, const layout::TEntryHeader& header, const TEntryCipher& cipher,
                   const uint8_t* stored = nullptr) {
  if (header.StoredSize < TEntryCipher::kCheckSize) return false;
  const int64_t at = header.StoredSize - TEntryCipher::kCheckSize;
  char check[TEntryCipher::kCheckSize];
  if (stored != nullptr) {
    std::memcpy(check, stored + at, sizeof check);
  } else {
    file.ReadAt(header.PayloadPosition + at, check, sizeof check);
  }
  return cipher.Opens(std::string_view(check, sizeof check));
}

}  // namespace

std::unique_ptr<TEntryCipher> OpenEntryCipher(const TBoundFile& file, const layout::TEntryHeader& header,
                                              const std::string& password, const uint8_t* stored) {
  auto cipher = std::make_unique<TEntryCipher>(password);
  if (!PasswordOpens(file, header, *cipher, stored)) throw ELQIncorrectPassword(layout::SIncorrectPassword);
  return cipher;
}

int64_t RestoreEntry(const TBoundFile& file, const TBoundBlock& block, const TEntryRef& entry,
                     const std::string& password, const TByteSink* sink, const TRestoreProgress* progress) {
  const layout::TEntryHeader header = ReadCheckedHeader(file, block, entry);
  const int level = entry.Flags & layout::kLevelMask;
  const bool encrypted = (entry.Flags & layout::kEncryptedFlag) != 0;
  if (level != 0 && header.PlainSize > (header.StoredSize + 1) * layout::kMaxInflateRatio) {
    throw ELQInvalidCentralInfo(layout::SPlainSizeImplausible);
  }

  // Compressed entries of up to kInflateAtOnceLimit are read whole (the
  // stored bytes are proved by the file) and checked against their digest
  // in memory; larger ones, and stored ones, are checked in a pass of their
  // own before they are restored, so that no byte of a changed entry is
  // handed on.
  const bool whole = level != 0 && header.StoredSize <= kInflateAtOnceLimit && header.PlainSize <= kInflateAtOnceLimit;
  // Buffers that hold the plain bytes of an encrypted entry (decrypted in
  // place) are wiped when they go.
  TSecretBuffer stored;
  if (whole) {
    stored = TSecretBuffer(static_cast<size_t>(std::max<int64_t>(header.StoredSize, 1)), encrypted);
    file.ReadAt(header.PayloadPosition, stored.Data(), header.StoredSize);
    if (entry.Digest != nullptr &&
        os::TSha256::Of(stored.Data(), static_cast<size_t>(header.StoredSize)) != *entry.Digest) {
      PayloadMismatch(entry);
    }
  } else if (entry.Digest != nullptr) {
    CheckPayload(file, header, entry, nullptr);
  }

  // The data to decode: the whole payload, or without the check value.
  int64_t dataSize = header.StoredSize;
  std::unique_ptr<TEntryCipher> cipher;
  if (encrypted && !password.empty()) {
    cipher = OpenEntryCipher(file, header, password, whole ? stored.Data() : nullptr);
    dataSize -= TEntryCipher::kCheckSize;
  }
  // A stored entry holds its plain bytes as they are; an encrypted one read
  // without its password is handed on as stored.
  const bool raw = encrypted && !cipher;
  if (level == 0 && !raw && dataSize != header.PlainSize) {
    throw ELQInvalidCentralInfo(layout::SStoredSizeMismatch);
  }
  static const TByteSink kDiscard = [](const uint8_t*, size_t) {};
  const TByteSink& out = sink != nullptr ? *sink : kDiscard;
  if (progress != nullptr) (*progress)(0, header.StoredSize);

  if (whole) {
    // The room for the plain bytes is only written as far as the data
    // really inflate.
    if (cipher) cipher->Decode(stored.Data(), dataSize);
    TSecretBuffer plain(static_cast<size_t>(std::max<int64_t>(header.PlainSize, 1)), encrypted);
    const TInflateResult result = InflateExact(stored.Data(), static_cast<size_t>(dataSize), plain.Data(), header.PlainSize,
                                                encrypted);
    CheckInflated(result);
    out(plain.Data(), static_cast<size_t>(header.PlainSize));
  } else {
    std::unique_ptr<TExactInflater> inflater;
    if (level != 0) inflater = std::make_unique<TExactInflater>(header.PlainSize, encrypted);
    TSecretBuffer buffer(static_cast<size_t>(std::min(kPiece, std::max<int64_t>(dataSize, 1))), encrypted);
    for (int64_t done = 0; done < dataSize;) {
      const int64_t count = std::min(kPiece, dataSize - done);
      file.ReadAt(header.PayloadPosition + done, buffer.Data(), count);
      if (cipher) cipher->Decode(buffer.Data(), count);
      if (inflater) {
        if (!inflater->Put(buffer.Data(), static_cast<size_t>(count), out)) break;
      } else {
        out(buffer.Data(), static_cast<size_t>(count));
      }
      done += count;
      if (progress != nullptr) (*progress)(done, header.StoredSize);
    }
    if (inflater) {
      inflater->Finish();
      CheckInflated(TInflateResult{inflater->Status(), inflater->ZlibCode(), inflater->ZlibMessage()});
    }
  }
  if (progress != nullptr) (*progress)(header.StoredSize, header.StoredSize);
  return raw ? dataSize : header.PlainSize;
}

void CheckEntryDigest(const TBoundFile& file, const TBoundBlock& block, const TEntryRef& entry,
                      const TRestoreProgress* progress) {
  const layout::TEntryHeader header = ReadCheckedHeader(file, block, entry);
  if (progress != nullptr) (*progress)(0, header.StoredSize);
  if (entry.Digest != nullptr) CheckPayload(file, header, entry, progress);
  if (progress != nullptr) (*progress)(header.StoredSize, header.StoredSize);
}

namespace {

// Restores onto the end of `out`.
void RestoreEntryToSink(const TBoundFile& file, const TBoundBlock& block, const TEntryRef& entry,
                        const std::string& password, TStream& out, const TRestoreProgress* progress) {
  const TByteSink sink = [&out](const uint8_t* data, size_t size) {
    out.WriteBuffer(data, static_cast<int64_t>(size));
  };
  RestoreEntry(file, block, entry, password, &sink, progress);
}

}  // namespace

void RestoreEntryToStream(const TBoundFile& file, const TBoundBlock& block, const TEntryRef& entry,
                          const std::string& password, TStream& dest, const TRestoreProgress* progress) {
  dest.SetSize(0);
  try {
    RestoreEntryToSink(file, block, entry, password, dest, progress);
  } catch (...) {
    dest.SetSize(0);
    throw;
  }
  dest.SetPosition(0);
}

void RestoreEntryToFile(const TBoundFile& file, const TBoundBlock& block, const TEntryRef& entry,
                        const std::string& password, const std::string& fileName,
                        const TRestoreProgress* progress, bool replace, const TRestoredAttributes* attributes,
                        bool followLinks) {
  const std::string target = followLinks ? os::ResolvedPath(fileName) : fileName;
  const bool encrypted = (entry.Flags & layout::kEncryptedFlag) != 0;
  const std::string cannot = FormatMessage(SFCreateError, {fileName});
  os::TFileStatus existing;
  const bool exists = os::LinkStatus(target, existing);
  if (exists && existing.Link && !followLinks) {
    throw EFCreateError(cannot + ": it is a symbolic link, which is neither followed nor replaced", feNotRegular);
  }
  if (exists && existing.Directory) throw EFCreateError(cannot, feIsDirectory);
  if (exists && existing.Regular && !replace) throw EFCreateError(cannot, feExists);
  if (exists && !existing.Regular && !existing.Link) {
    // A character device (/dev/null, a terminal) takes the bytes as they
    // come, and so does a FIFO, which waits for its reader: only where an
    // existing file may be replaced. There is no file to replace.
    if (!existing.Fifo && !existing.CharacterDevice) throw EFCreateError(cannot, feNotRegular);
    if (existing.Fifo && !replace) throw EFCreateError(cannot, feExists);
    const int handle = os::OpenFile(target, os::faWrite, false, os::flNone, followLinks ? os::ooNone : os::ooNoFollow);
    if (handle < 0) throw EFCreateError(cannot, os::LastFileError());
    struct TCloser {
      int Handle;
      ~TCloser() { os::CloseFile(Handle); }
    } closer{handle};
    // What was opened is what was decided on: a regular file that took the
    // name meanwhile is not written in place.
    os::TFileStatus opened;
    if (os::HandleStatus(handle, opened) && opened.Regular) throw EFCreateError(cannot, feExists);
    THandleStream out(handle);
    RestoreEntryToSink(file, block, entry, password, out, progress);
    return;
  }
  TFileReplacement replacement(target, encrypted ? 0600 : 0666);
  if (attributes != nullptr && attributes->Mode) {
    replacement.SetMode(*attributes->Mode);
  } else if (exists && existing.Regular) {
    // The plain bytes of an encrypted entry are for the owner alone.
    replacement.SetMode(encrypted ? existing.Mode & 0600 : existing.Mode);
  }
  RestoreEntryToSink(file, block, entry, password, replacement.Stream(), progress);
  if (attributes != nullptr && attributes->ModifiedTime) replacement.SetModifiedTime(*attributes->ModifiedTime);
  if (replace) {
    // Only a file that is replaced is flushed first: a new one replaces
    // nothing that could be lost.
    replacement.Commit(/*flush=*/exists);
  } else {
    replacement.CommitNew();
  }
}

bool EntryPasswordMatches(const TBoundFile& file, const TBoundBlock& block, const TEntryRef& entry,
                          const std::string& password) {
  uint8_t raw[layout::kEntryHeaderSize];
  const layout::TEntryHeader header = ReadHeader(file, block, entry.Offset, raw);
  return !password.empty() && PasswordOpens(file, header, TEntryCipher(password));
}

}  // namespace limpet::detail
