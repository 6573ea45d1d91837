#include "EntryPayload.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "BoundLayout.h"
#include "DigestsBehind.h"
#include "EntryCipher.h"
#include "EntryDeflate.h"
#include "LQComp.h"
#include "LQExcept.h"
#include "LQOS.h"
#include "LQSecret.h"
#include "Spool.h"

namespace limpet::detail {

namespace {

// Pieces in which bytes are read and move on: a multiple of the cipher's
// block.
constexpr int32_t kPiece = 65536;
// Bytes that one call of the system's copy moves at most: the steps in
// which the progress of a copy moves.
constexpr int64_t kCopyStep = 8 << 20;

// Encrypts what is written to it and writes the ciphertext on to `out`.
// Bytes are coded in whole pieces, which continues the cipher's chain as one
// pass over all of them would; Finish codes the last piece and appends the
// password check value.
class TEncryptingStream : public TStream {
  LIMPET_CLASS(TEncryptingStream)
 public:
  TEncryptingStream(const std::string& password, TStream& out) : FCipher(password), FOut(out), FBuffer(kPiece) {}

  int32_t Read(void*, int32_t) override { return 0; }

  int32_t Write(const void* buffer, int32_t count) override {
    const auto* p = static_cast<const uint8_t*>(buffer);
    for (int32_t left = count; left > 0;) {
      const int32_t n = std::min(left, kPiece - FFill);
      std::copy(p, p + n, FBuffer.Data() + FFill);
      FFill += n;
      p += n;
      left -= n;
      if (FFill == kPiece) Flush();
    }
    FAccepted += std::max(count, 0);
    return std::max(count, 0);
  }

  // Answers position queries; the position is the number of bytes taken.
  int64_t Seek(int64_t offset, int32_t origin) override {
    if ((origin == soFromCurrent && offset == 0) || (origin == soFromBeginning && offset == FAccepted)) {
      return FAccepted;
    }
    return -1;
  }

  void Finish() {
    Flush();
    FOut.WriteBuffer(FCipher.CheckValue().data(), TEntryCipher::kCheckSize);
  }

 private:
  void Flush() {
    if (FFill == 0) return;
    FCipher.Encode(FBuffer.Data(), FFill);
    FOut.WriteBuffer(FBuffer.Data(), FFill);
    FFill = 0;
  }

  TEntryCipher FCipher;
  TStream& FOut;
  TSecretBuffer FBuffer;         // bytes taken but not yet coded (plain: wiped when it goes)
  int32_t FFill = 0;             // how many of them
  int64_t FAccepted = 0;         // bytes taken in all
};

LIMPET_DEFINE_CLASS(TEncryptingStream, TStream)

// Digests what is written to it and writes it on to `out` unchanged.
class TDigestingStream : public TStream {
  LIMPET_CLASS(TDigestingStream)
 public:
  explicit TDigestingStream(TStream& out) : FOut(out) {}

  int32_t Read(void*, int32_t) override { return 0; }

  int32_t Write(const void* buffer, int32_t count) override {
    if (count <= 0) return 0;
    FOut.WriteBuffer(buffer, count);
    FDigest.Update(buffer, static_cast<size_t>(count));
    FAccepted += count;
    return count;
  }

  // Answers position queries; the position is the number of bytes taken.
  int64_t Seek(int64_t offset, int32_t origin) override {
    if ((origin == soFromCurrent && offset == 0) || (origin == soFromBeginning && offset == FAccepted)) {
      return FAccepted;
    }
    return -1;
  }

  TEntryDigest Final() { return FDigest.Final(); }

 private:
  TStream& FOut;
  os::TSha256 FDigest;     // of the bytes taken so far
  int64_t FAccepted = 0;   // bytes taken in all
};

LIMPET_DEFINE_CLASS(TDigestingStream, TStream)

[[noreturn]] void CannotOpen(const std::string& path) {
  const TFileError reason = os::LastFileError();
  throw EFOpenError(FormatMessage(SFOpenError, {path}) + ": " + FileErrorText(reason), reason);
}

}  // namespace

namespace {

// Reads `source` to its end in pieces and hands each to `put` (pieces are
// filled completely, whatever the source delivers per read: a pipe gives
// what it has). Returns the bytes read. The plain bytes of an entry that is
// encrypted are wiped when the piece goes.
template <class TPut>
int64_t ReadPieces(TStream& source, const TFileEntry& entry, const TReadProgress* progress, int32_t pieceSize,
                   const TPut& put) {
  TSecretBuffer piece(static_cast<size_t>(std::min(pieceSize, kPiece)), !entry.Password().empty());
  int32_t fill = 0;
  int64_t read = 0;
  for (;;) {
    if (static_cast<int32_t>(piece.Size()) < pieceSize && fill + kPiece > static_cast<int32_t>(piece.Size())) {
      // Grows as the source proves its bytes, up to pieceSize.
      piece.Resize(static_cast<size_t>(std::min<int64_t>(pieceSize, static_cast<int64_t>(piece.Size()) * 2)));
    }
    const int32_t got = source.Read(piece.Data() + fill, std::min(kPiece, static_cast<int32_t>(piece.Size()) - fill));
    if (got < 0) throw EReadError(SReadError);
    if (got == 0) break;
    fill += got;
    read += got;
    if (read > layout::kMaxBlockSize) {
      throw ELQException(FormatMessage(layout::SSourceTooLarge, {entry.FileName()}));
    }
    if (fill == pieceSize) {
      put(piece.Data(), fill);
      fill = 0;
    }
    if (progress != nullptr) (*progress)(read);
  }
  if (fill > 0) put(piece.Data(), fill);
  return read;
}

}  // namespace

TWrittenPayload WritePayload(TStream& source, bool rereadable, const TFileEntry& entry, TStream& out,
                             const TReadProgress* progress, const TPayloadOptions& options) {
  std::unique_ptr<TEncryptingStream> encrypting;
  if (!entry.Password().empty()) encrypting = std::make_unique<TEncryptingStream>(entry.Password(), out);
  TStream& coded = encrypting ? static_cast<TStream&>(*encrypting) : out;
  TWrittenPayload written;
  written.Level = entry.CompressionLevel();
  const auto store = [&](const uint8_t* data, int32_t count) { coded.WriteBuffer(data, count); };
  if (written.Level == 0) {
    written.PlainSize = ReadPieces(source, entry, progress, kPiece, store);
  } else {
    // With NoGrowth the compressed bytes wait until their size is known
    // (and, from a source that cannot be read again, the plain bytes too).
    // Those of an encrypted entry wait encrypted, each a whole payload, so
    // that no spool, in memory or in its file, holds what the password
    // protects.
    std::unique_ptr<TSpool> held;
    std::unique_ptr<TSpool> plain;
    std::unique_ptr<TEncryptingStream> heldCoded;
    std::unique_ptr<TEncryptingStream> plainCoded;
    if (options.NoGrowth) {
      held = std::make_unique<TSpool>(options.SpillBeside);
      if (encrypting) heldCoded = std::make_unique<TEncryptingStream>(entry.Password(), *held);
      if (!rereadable) {
        plain = std::make_unique<TSpool>(options.SpillBeside);
        if (encrypting) plainCoded = std::make_unique<TEncryptingStream>(entry.Password(), *plain);
      }
    }
    TStream& compressed = heldCoded ? *heldCoded : held ? static_cast<TStream&>(*held) : coded;
    TStream* plainHeld = plainCoded ? static_cast<TStream*>(plainCoded.get()) : plain.get();
    const int64_t start = rereadable && options.NoGrowth ? source.Position() : 0;
    TEntryDeflater deflater(written.Level, compressed, options.Threads, options.FastCompression,
                            !entry.Password().empty());
    written.PlainSize = ReadPieces(source, entry, progress, kDeflateSegment, [&](const uint8_t* data, int32_t count) {
      deflater.Put(data, count);
      if (plainHeld != nullptr) plainHeld->WriteBuffer(data, count);
    });
    // Finishing raises when the compressed data cannot be completed.
    deflater.Finish();
    if (held) {
      // The position of a holding stream is the count of bytes it took.
      if (compressed.Position() < written.PlainSize) {
        if (heldCoded) heldCoded->Finish();
        held->CopyTo(out);
        return written;
      }
      held.reset();
      written.Level = 0;
      if (plain) {
        if (plainCoded) plainCoded->Finish();
        plain->CopyTo(out);
        return written;
      }
      source.SetPosition(start);
      written.PlainSize = ReadPieces(source, entry, nullptr, kPiece, store);
    }
  }
  if (encrypting) encrypting->Finish();
  return written;
}

int64_t CopyBytes(TStream& source, int64_t count, TStream& out, const TReadProgress* progress, os::TSha256* digest,
                  const TFileEntry* entry) {
  int64_t done = 0;
  const auto moved = [&](int64_t n) {
    done += n;
    if (count < 0 && done > layout::kMaxBlockSize) {
      throw ELQException(FormatMessage(layout::SSourceTooLarge, {entry != nullptr ? entry->FileName() : ""}));
    }
    if (progress != nullptr) (*progress)(done);
  };
  std::vector<uint8_t> piece;
  // Between two files the system copies; the digest is taken of the bytes
  // as they stand in `out`, read back from there.
  auto* from = dynamic_cast<THandleStream*>(&source);
  auto* to = dynamic_cast<THandleStream*>(&out);
  if (from != nullptr && to != nullptr) {
    int64_t at = to->Position();  // where the next bytes copied land in `out`
    for (;;) {
      const int64_t want = count < 0 ? kCopyStep : std::min(kCopyStep, count - done);
      if (want == 0) break;
      const int64_t n = os::CopyFileRange(from->Handle(), to->Handle(), static_cast<size_t>(want));
      // Where the system cannot copy, or fails (nothing moved then), reads
      // and writes take over, and report any error as they do.
      if (n < 0) break;
      if (n == 0) {
        if (count >= 0) throw EReadError(SReadError);
        return done;
      }
      // The copy goes to disk while the next is made, not all at the flush.
      os::StartWriteBack(to->Handle(), at, n);
      if (digest != nullptr) DigestFileRange(to->Handle(), at, n, *digest, piece);
      at += n;
      moved(n);
    }
    if (count >= 0 && done == count) return done;
  }
  piece.resize(static_cast<size_t>(kPiece));
  for (;;) {
    const int32_t want = static_cast<int32_t>(count < 0 ? kPiece : std::min<int64_t>(kPiece, count - done));
    if (want == 0) break;
    const int32_t got = count < 0 ? source.Read(piece.data(), want) : (source.ReadBuffer(piece.data(), want), want);
    if (got < 0) throw EReadError(SReadError);
    if (got == 0) break;
    if (digest != nullptr) digest->Update(piece.data(), static_cast<size_t>(got));
    out.WriteBuffer(piece.data(), got);
    moved(got);
  }
  return done;
}

}  // namespace limpet::detail

namespace limpet::detail {

bool StoredAsItIs(const TFileEntry& entry) noexcept {
  return entry.CompressionLevel() == 0 && entry.Password().empty();
}

bool FormedByWriter(const TFileEntry& entry) noexcept {
  return dynamic_cast<const TKeptEntry*>(&entry) != nullptr || (entry.Kind() == ekFile && StoredAsItIs(entry));
}

TFormedPayload FormPayload(const TFileEntry& entry, TStream& out, const TPayloadOptions& options,
                           const TReadProgress* progress) {
  const bool extension = options.Extension;
  TFormedPayload formed;
  os::TFileStatus status;
  bool haveStatus = false;
  bool rereadable = true;
  std::unique_ptr<TStream> source;
  switch (entry.Kind()) {
    case ekFile: {
      auto file = std::make_unique<TFileStream>(entry.FileName(), fmOpenRead | fmShareDenyWrite);
      const bool regular = os::HandleStatus(file->Handle(), status) && status.Regular;
      haveStatus = extension && regular;
      rereadable = regular;
      source = std::move(file);
      break;
    }
    case ekSymbolicLink: {
      std::string target;
      if (!os::ReadSymbolicLink(entry.FileName(), target, status)) CannotOpen(entry.FileName());
      haveStatus = true;
      auto bytes = std::make_unique<TMemoryStream>();
      bytes->WriteBuffer(target.data(), static_cast<int64_t>(target.size()));
      bytes->SetPosition(0);
      source = std::move(bytes);
      break;
    }
    case ekFolder:
      haveStatus = extension && !entry.FileName().empty() && os::PathStatus(entry.FileName(), status);
      source = std::make_unique<TMemoryStream>();
      break;
  }
  if (StoredAsItIs(entry)) {
    // Copied as it is, by the system where it can.
    std::optional<os::TSha256> digest;
    if (extension && !options.DigestStoredLater) digest.emplace();
    formed.PlainSize = CopyBytes(*source, -1, out, progress, digest ? &*digest : nullptr, &entry);
    if (!extension) return formed;
    if (digest) {
      formed.Facts.PayloadDigest = digest->Final();
    } else {
      formed.DigestLeft = true;
    }
  } else {
    std::optional<TDigestingStream> digesting;
    if (extension) digesting.emplace(out);
    TStream& payloadOut = digesting ? static_cast<TStream&>(*digesting) : out;
    const TWrittenPayload written = WritePayload(*source, rereadable, entry, payloadOut, progress, options);
    formed.PlainSize = written.PlainSize;
    formed.Level = written.Level;
    if (!extension) return formed;
    formed.Facts.PayloadDigest = digesting->Final();
  }
  formed.Facts.Kind = entry.Kind();
  formed.Facts.Mode = entry.Mode();
  formed.Facts.ModifiedTime = entry.ModifiedTime();
  if (haveStatus) {
    if (!formed.Facts.Mode) formed.Facts.Mode = status.Mode;
    if (!formed.Facts.ModifiedTime) formed.Facts.ModifiedTime = status.ModifiedTime;
  }
  return formed;
}

}  // namespace limpet::detail
