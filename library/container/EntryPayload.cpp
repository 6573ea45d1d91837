#include "EntryPayload.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "BoundLayout.h"
#include "EntryCipher.h"
#include "LQComp.h"
#include "LQExcept.h"
#include "LQOS.h"
#include "LQSecret.h"

namespace limpet::detail {

namespace {

// Pieces in which bytes move: the block size of whole-stream compression, so
// that the compressor sees the same writes as CompressStream gives it; a
// multiple of the cipher's block.
constexpr int32_t kPiece = 65536;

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

int64_t WritePayload(TStream& source, const TFileEntry& entry, TStream& out, const TReadProgress* progress) {
  std::unique_ptr<TEncryptingStream> encrypting;
  if (!entry.Password().empty()) encrypting = std::make_unique<TEncryptingStream>(entry.Password(), out);
  TStream& coded = encrypting ? static_cast<TStream&>(*encrypting) : out;
  std::unique_ptr<TCompressionStream> compressing;
  if (entry.CompressionLevel() != 0) {
    compressing = std::make_unique<TCompressionStream>(entry.CompressionLevel(), coded);
  }
  TStream& sink = compressing ? static_cast<TStream&>(*compressing) : coded;

  // Pieces are filled completely before they move on, whatever the source
  // delivers per read (a pipe gives what it has). The plain bytes of an
  // entry that is encrypted are wiped when the piece goes.
  TSecretBuffer piece(kPiece, !entry.Password().empty());
  int32_t fill = 0;
  int64_t read = 0;
  for (;;) {
    const int32_t got = source.Read(piece.Data() + fill, kPiece - fill);
    if (got < 0) throw EReadError(SReadError);
    if (got == 0) break;
    fill += got;
    read += got;
    if (read > layout::kMaxBlockSize) {
      throw ELQException(FormatMessage(layout::SSourceTooLarge, {entry.FileName()}));
    }
    if (fill == kPiece) {
      sink.WriteBuffer(piece.Data(), fill);
      fill = 0;
    }
    if (progress != nullptr) (*progress)(read);
  }
  if (fill > 0) sink.WriteBuffer(piece.Data(), fill);
  // Finishing raises when the compressed data cannot be completed.
  if (compressing) compressing->Finish();
  if (encrypting) encrypting->Finish();
  return read;
}

void CopyPayload(TStream& source, int64_t size, TStream& out, const TReadProgress* progress, os::TSha256* digest) {
  std::vector<uint8_t> piece(static_cast<size_t>(std::min<int64_t>(kPiece, std::max<int64_t>(size, 1))));
  for (int64_t done = 0; done < size;) {
    const int32_t count = static_cast<int32_t>(std::min<int64_t>(kPiece, size - done));
    source.ReadBuffer(piece.data(), count);
    if (digest != nullptr) digest->Update(piece.data(), static_cast<size_t>(count));
    out.WriteBuffer(piece.data(), count);
    done += count;
    if (progress != nullptr) (*progress)(done);
  }
}

}  // namespace limpet::detail

namespace limpet::detail {

TFormedPayload FormPayload(const TFileEntry& entry, TStream& out, bool extension, const TReadProgress* progress) {
  TFormedPayload formed;
  os::TFileStatus status;
  bool haveStatus = false;
  std::unique_ptr<TStream> source;
  switch (entry.Kind()) {
    case ekFile: {
      auto file = std::make_unique<TFileStream>(entry.FileName(), fmOpenRead | fmShareDenyWrite);
      haveStatus = extension && os::HandleStatus(file->Handle(), status) && status.Regular;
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
  if (!extension) {
    formed.PlainSize = WritePayload(*source, entry, out, progress);
    return formed;
  }
  TDigestingStream digesting(out);
  formed.PlainSize = WritePayload(*source, entry, digesting, progress);
  formed.Facts.PayloadDigest = digesting.Final();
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
