// Restoring one entry from an open bound file: the one pipeline that the
// extractor, the bound-file reader and verification share. An encrypted
// entry's password check value is read first. Entries of up to 32 MiB are
// read, decrypted and inflated whole (one call of libdeflate where the
// library has it); larger ones are read, decrypted and inflated piece by
// piece, so that memory stays bounded whatever the sizes the data claim.
// All reads are positional: several threads may restore entries of one open
// file at once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "BoundFile.h"
#include "BoundLayout.h"
#include "EntryCipher.h"
#include "ExactInflate.h"
#include "LQBoundInfo.h"
#include "LQSafeFolder.h"
#include "LQStreams.h"

namespace limpet::detail {

// Progress of a restore in stored bytes: done, and all of the entry's.
using TRestoreProgress = std::function<void(int64_t done, int64_t total)>;

// The entry whose record lies at `offset` in the block and whose directory
// flags are `flags`; with what the file's extension area records of it,
// where it records anything.
struct TEntryRef {
  uint8_t Flags = 0;
  int64_t Offset = 0;
  // For messages: the entry's position in the directory and stored name.
  int32_t Index = 0;
  const std::string* Name = nullptr;
  // The digest of the payload, and the copy of the entry header, that the
  // extension records (null: nothing recorded, or already checked).
  const TEntryDigest* Digest = nullptr;
  const uint8_t* RecordedHeader = nullptr;
};

// Restores the entry, handing its plain bytes to `sink` (null: only check
// them). An encrypted entry is decrypted with `password`; with an empty
// password it is not decrypted, and its stored bytes are handed on as they
// are (level 0) or fail to inflate. Everything restored is exactly as long as
// the entry header's plain size says, and compressed data must end right
// there with a correct checksum: a damaged entry raises ELQInvalidCentralInfo
// or ELQDecompressError, a wrong password ELQIncorrectPassword before any
// byte reaches the sink. A plain size that deflate could never have produced
// from the stored size is refused before anything is read. Where the entry
// has a recorded digest, the stored bytes are checked against it before any
// byte reaches the sink (ELQDigestMismatch). Returns the plain size.
int64_t RestoreEntry(const TBoundFile& file, const TBoundBlock& block, const TEntryRef& entry,
                     const std::string& password, const TByteSink* sink,
                     const TRestoreProgress* progress = nullptr);

// Restores into a stream, which then holds only the restored file, at
// position 0. After an error the stream is empty.
void RestoreEntryToStream(const TBoundFile& file, const TBoundBlock& block, const TEntryRef& entry,
                          const std::string& password, TStream& dest,
                          const TRestoreProgress* progress = nullptr);

// Restores into the file `fileName`, which is replaced whole only once the
// entry has been restored: an error leaves it as it was. A new file gets the
// mode 0666 (0600 for an encrypted entry) less the file-creation mask; a
// replaced file keeps its permission bits (for an encrypted entry at most
// 0600: never set-user-ID or set-group-ID, nothing for group and others).
// With `replace` false an existing file is never replaced: EFCreateError
// with the reason feExists, raised before anything is restored when the
// file is there from the start. With `attributes`, the file gets their mode
// and time (see RestoredAttributes). A character device is written into; so
// is a FIFO, but only with `replace` (it waits for a reader); a folder,
// socket or block device is refused. A symbolic link at the name is followed
// to its file with `followLinks`, and otherwise refused, neither followed
// nor replaced (feNotRegular).
void RestoreEntryToFile(const TBoundFile& file, const TBoundBlock& block, const TEntryRef& entry,
                        const std::string& password, const std::string& fileName,
                        const TRestoreProgress* progress = nullptr, bool replace = true,
                        const TRestoredAttributes* attributes = nullptr, bool followLinks = true);

// Checks the entry's stored bytes (and entry header, where a copy is
// recorded) against its recorded digest, without decoding them: what can be
// checked of an encrypted entry without its password. Raises
// ELQDigestMismatch, or ELQInvalidCentralInfo for a damaged entry header;
// does nothing but read the header when no digest is recorded.
void CheckEntryDigest(const TBoundFile& file, const TBoundBlock& block, const TEntryRef& entry,
                      const TRestoreProgress* progress = nullptr);

// The steps that restoring an entry is made of, for the other ways of
// reading an entry (TBoundReader::Open):
// Reads the entry's header and checks it against the copy the extension
// records, when the reference carries one (ELQDigestMismatch).
layout::TEntryHeader ReadCheckedHeader(const TBoundFile& file, const TBoundBlock& block, const TEntryRef& entry);
// Raises the error that an inflation's final status stands for
// (ELQDecompressError); does nothing for isExact.
void CheckInflated(const TInflateResult& result);
// Raises ELQDigestMismatch: the entry's stored bytes do not match its
// recorded digest.
[[noreturn]] void PayloadMismatch(const TEntryRef& entry);
// The cipher of an encrypted entry, keyed with `password` (not empty), once
// the password has passed the entry's password check value (read from the
// file, or from `stored`, the payload's bytes where they are in memory).
// Raises ELQIncorrectPassword for a wrong password and for a payload too
// short to hold a check value.
std::unique_ptr<TEntryCipher> OpenEntryCipher(const TBoundFile& file, const layout::TEntryHeader& header,
                                              const std::string& password, const uint8_t* stored = nullptr);

// True when `password` opens the encrypted entry (its password check value
// matches), reading only the check value; false for an empty password.
// Raises ELQInvalidCentralInfo for a damaged entry header.
bool EntryPasswordMatches(const TBoundFile& file, const TBoundBlock& block, const TEntryRef& entry,
                          const std::string& password);

}  // namespace limpet::detail
