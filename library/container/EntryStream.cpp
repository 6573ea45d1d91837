#include "EntryStream.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <exception>
#include <optional>
#include <vector>

#include "BoundLayout.h"
#include "EntryCipher.h"
#include "ExactInflate.h"
#include "ExtensionArea.h"
#include "LQExcept.h"
#include "LQSecret.h"
#include "Sha256.h"

namespace limpet::detail {

namespace {

// The data that are decrypted and inflated (the stored bytes, without the
// password check value when they are decrypted) are read in pages of this
// size, aligned to the payload's first byte; a multiple of the cipher's
// block.
constexpr int64_t kPage = 64 * 1024;

// A compressed entry keeps up to this many access points, at least 1 MiB
// of plain bytes apart: a seek backwards inflates from the last one before
// its position (at most 1/64 of the entry, or 1 MiB), for 32 KiB of memory
// each.
constexpr int64_t kMaxAccessPoints = 64;
constexpr int64_t kMinPointSpacing = 1 << 20;

constexpr const char* SReadOnly = "File entry %d \"%s\" is open for reading only.";
constexpr const char* SBadSeek =
    "Cannot seek in file entry %d \"%s\": offset %d from origin %d is before its start or no position at all.";

class TEntryStream : public TStream {
  LIMPET_CLASS(TEntryStream)
 public:
  TEntryStream(std::shared_ptr<const TBoundFile> file, const TBoundBlock& block, const TEntryRef& entry,
               const std::string& password, bool asStored);
  ~TEntryStream() override;
  TEntryStream(const TEntryStream&) = delete;
  TEntryStream& operator=(const TEntryStream&) = delete;

  using TStream::Read;
  using TStream::Write;
  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, int32_t origin) override;
  int64_t Size() override { return FSize; }
  void SetSize(int64_t newSize) override;

 private:
  TEntryRef Ref() const;
  void Open(const TBoundBlock& block, const std::string& password, bool asStored);
  // Stored bytes [position, position + count) of the payload, straight from
  // the file; digested on the way where they continue the bytes digested
  // so far.
  void ReadStored(int64_t position, uint8_t* out, int64_t count);
  // Makes page `page` of the data, decoded, the page held in FPage.
  void LoadPage(int64_t page);
  int64_t PageLength(int64_t page) const { return std::min(kPage, FDataSize - page * kPage); }
  // The chaining value at the start of `page`, moved on over the pages
  // before it that were not yet passed.
  TEntryCipher::TChainValue ChainAt(int64_t page);
  // The chaining values known so far (those of pages 0 to ChainCount() - 1).
  int64_t ChainCount() const { return static_cast<int64_t>(FChains.Size()) / TEntryCipher::kBlockSize; }
  TEntryCipher::TChainValue KnownChain(int64_t page) const;
  void AddChain(const TEntryCipher::TChainValue& chain);
  // Whether the bytes it holds are the plain bytes of an encrypted entry.
  bool Secret() const { return (FFlags & layout::kEncryptedFlag) != 0; }
  // Plain bytes at FPosition of a stored entry.
  void ReadPlain(uint8_t* out, int64_t count);
  // Plain bytes at FPosition of a compressed entry.
  void ReadInflated(uint8_t* out, int64_t count);
  // Inflates up to `room` plain bytes into `out` from where the inflater
  // stands, or with `toEnd` on to the end of the data; returns the bytes
  // written. Raises when the data are damaged or end too early.
  int64_t Inflate(uint8_t* out, int64_t room, bool toEnd);
  // Brings the inflater to `position`, from the last access point before
  // it (or the beginning) where that is nearer, inflating and dropping the
  // plain bytes on the way.
  void SkipTo(int64_t position);
  // Starts inflating again at the beginning of the data, or at an access
  // point.
  void Restart();
  void ResumeAt(const TExactInflater::TAccessPoint& point);
  // The checks of reaching the end: the data end right at the plain size
  // with a correct checksum, and the stored bytes match their digest.
  void CheckEnd();
  // Digests the stored bytes not yet digested and compares the digest
  // with the recorded one.
  void CheckDigest();
  // The current exception, a sign of damage found: checked against the
  // digest first (which raises ELQDigestMismatch when the bytes were
  // changed), kept for later reads and raised again.
  [[noreturn]] void Fail();
  uint8_t* Scratch();

  std::shared_ptr<const TBoundFile> FFile;
  uint8_t FFlags;
  int64_t FOffset;
  int32_t FIndex;
  std::string FName;
  std::optional<TEntryDigest> FDigest;
  std::optional<std::array<uint8_t, layout::kEntryHeaderSize>> FRecordedHeader;

  bool FHeaderRead = false; // the entry header was read: the stored bytes are known
  int64_t FPayload = 0;     // the file position of the payload's first byte
  int64_t FStoredSize = 0;  // the payload's bytes
  int64_t FDataSize = 0;    // the bytes that are decoded and inflated
  int64_t FSize = 0;        // the plain size
  bool FCompressed = false;
  std::unique_ptr<TEntryCipher> FCipher;  // null: the data are not decrypted
  TSecretBuffer FChains;                  // the chaining values at the pages' starts known so far

  int64_t FPosition = 0;
  std::unique_ptr<os::TSha256> FHash;  // of the stored bytes [0, FHashed), while a digest is to be checked
  int64_t FHashed = 0;
  // Buffers of plain bytes: secret (wiped when they go) for an encrypted
  // entry.
  TSecretBuffer FPage;  // the decoded bytes of page FPageIndex
  int64_t FPageIndex = -1;
  int64_t FPageLength = 0;
  TSecretBuffer FScratch;  // for skipped plain bytes and bytes digested at the end

  std::unique_ptr<TExactInflater> FInflater;
  int64_t FInflated = 0;    // the plain position where the inflater stands
  int64_t FInputPage = -1;  // the page it takes its input from
  int64_t FInputUsed = 0;   // the bytes of that page it has taken
  // Where inflating may start again, in the order of their plain
  // positions, FPointSpacing plain bytes apart at least (0: none are made).
  std::vector<TExactInflater::TAccessPoint> FPoints;
  int64_t FPointSpacing = 0;
  bool FChecked = false;    // the end checks have passed
  std::exception_ptr FError;
};

LIMPET_DEFINE_CLASS(TEntryStream, TStream)

TEntryStream::TEntryStream(std::shared_ptr<const TBoundFile> file, const TBoundBlock& block, const TEntryRef& entry,
                           const std::string& password, bool asStored)
    : FFile(std::move(file)), FFlags(entry.Flags), FOffset(entry.Offset), FIndex(entry.Index) {
  if (entry.Name != nullptr) FName = *entry.Name;
  if (entry.Digest != nullptr) FDigest = *entry.Digest;
  if (entry.RecordedHeader != nullptr) {
    FRecordedHeader.emplace();
    std::memcpy(FRecordedHeader->data(), entry.RecordedHeader, layout::kEntryHeaderSize);
  }
  if (FDigest) FHash = std::make_unique<os::TSha256>();
  try {
    Open(block, password, asStored);
  } catch (const ELQException&) {
    Fail();
  }
}

TEntryStream::~TEntryStream() = default;

TEntryRef TEntryStream::Ref() const {
  TEntryRef ref;
  ref.Flags = FFlags;
  ref.Offset = FOffset;
  ref.Index = FIndex;
  ref.Name = &FName;
  if (FRecordedHeader) ref.RecordedHeader = FRecordedHeader->data();
  return ref;
}

void TEntryStream::Open(const TBoundBlock& block, const std::string& password, bool asStored) {
  const layout::TEntryHeader header = ReadCheckedHeader(*FFile, block, Ref());
  FHeaderRead = true;
  FPayload = header.PayloadPosition;
  FStoredSize = header.StoredSize;
  FDataSize = FStoredSize;
  FCompressed = !asStored && (FFlags & layout::kLevelMask) != 0;
  if (FCompressed && header.PlainSize > (header.StoredSize + 1) * layout::kMaxInflateRatio) {
    throw ELQInvalidCentralInfo(layout::SPlainSizeImplausible);
  }
  const bool encrypted = (FFlags & layout::kEncryptedFlag) != 0;
  if (encrypted && !asStored && !password.empty()) {
    FCipher = OpenEntryCipher(*FFile, header, password);
    FDataSize -= TEntryCipher::kCheckSize;
    AddChain(FCipher->StartChain());
  }
  // An encrypted entry read without its password is handed on as stored.
  const bool raw = asStored || (encrypted && !FCipher);
  if (!FCompressed && !raw && FDataSize != header.PlainSize) {
    throw ELQInvalidCentralInfo(layout::SStoredSizeMismatch);
  }
  FSize = !FCompressed && raw ? FDataSize : header.PlainSize;
  if (FCompressed) {
    FInflater = std::make_unique<TExactInflater>(FSize, Secret());
    FPointSpacing = std::max(kMinPointSpacing, (FSize + kMaxAccessPoints - 1) / kMaxAccessPoints);
    FPage = TSecretBuffer(static_cast<size_t>(std::min(kPage, std::max<int64_t>(FDataSize, 1))), Secret());
  } else if (FCipher) {
    FPage = TSecretBuffer(static_cast<size_t>(std::min(kPage, std::max<int64_t>(FDataSize, 1))), Secret());
  }
}

void TEntryStream::ReadStored(int64_t position, uint8_t* out, int64_t count) {
  if (count <= 0) return;
  FFile->ReadAt(FPayload + position, out, count);
  if (FHash && position <= FHashed && position + count > FHashed) {
    FHash->Update(out + (FHashed - position), static_cast<size_t>(position + count - FHashed));
    FHashed = position + count;
  }
}

uint8_t* TEntryStream::Scratch() {
  if (FScratch.Empty()) FScratch = TSecretBuffer(static_cast<size_t>(kPage), Secret());
  return FScratch.Data();
}

TEntryCipher::TChainValue TEntryStream::ChainAt(int64_t page) {
  // The pages between the last known chaining value and this one are read
  // only to move the chain on (and be digested where they follow on).
  while (ChainCount() <= page) {
    const int64_t known = ChainCount() - 1;
    uint8_t* bytes = Scratch();
    ReadStored(known * kPage, bytes, kPage);
    TEntryCipher::TChainValue chain = KnownChain(known);
    TEntryCipher::MoveChain(chain, bytes, kPage);
    AddChain(chain);
    TSecretBytes::Wipe(chain.data(), chain.size(), 0);
  }
  return KnownChain(page);
}

TEntryCipher::TChainValue TEntryStream::KnownChain(int64_t page) const {
  TEntryCipher::TChainValue chain;
  std::memcpy(chain.data(), FChains.Data() + page * TEntryCipher::kBlockSize, chain.size());
  return chain;
}

void TEntryStream::AddChain(const TEntryCipher::TChainValue& chain) {
  const size_t at = FChains.Size();
  FChains.Resize(at + chain.size());
  std::memcpy(FChains.Data() + at, chain.data(), chain.size());
}

void TEntryStream::LoadPage(int64_t page) {
  if (page == FPageIndex) return;
  const int64_t start = page * kPage;
  const int64_t length = PageLength(page);
  FPageIndex = -1;
  if (FCipher) {
    TEntryCipher::TChainValue chain = ChainAt(page);
    ReadStored(start, FPage.Data(), length);
    FCipher->DecodeFrom(chain, FPage.Data(), length);
    // A page that is not the last is whole: the chain after it starts the
    // next one.
    if (ChainCount() == page + 1 && start + length < FDataSize) AddChain(chain);
    TSecretBytes::Wipe(chain.data(), chain.size(), 0);
  } else {
    ReadStored(start, FPage.Data(), length);
  }
  FPageIndex = page;
  FPageLength = length;
}

void TEntryStream::ReadPlain(uint8_t* out, int64_t count) {
  if (!FCipher) {
    ReadStored(FPosition, out, count);
    return;
  }
  for (int64_t done = 0; done < count;) {
    const int64_t position = FPosition + done;
    const int64_t page = position / kPage;
    LoadPage(page);
    const int64_t within = position - page * kPage;
    const int64_t n = std::min(count - done, FPageLength - within);
    std::memcpy(out + done, FPage.Data() + within, static_cast<size_t>(n));
    done += n;
  }
}

int64_t TEntryStream::Inflate(uint8_t* out, int64_t room, bool toEnd) {
  int64_t written = 0;
  for (;;) {
    if (FInflater->Status() == TExactInflater::isExact) return written;
    if (FInputPage < 0 || FInputUsed == PageLength(FInputPage)) {
      const int64_t next = FInputPage + 1;
      if (next * kPage >= FDataSize) {
        // The data are used up before they ended.
        FInflater->Finish();
        CheckInflated(TInflateResult{FInflater->Status(), FInflater->ZlibCode(), FInflater->ZlibMessage()});
        return written;
      }
      FInputPage = next;
      FInputUsed = 0;
    }
    LoadPage(FInputPage);
    // Past the last access point by the spacing: inflating stops at the
    // next block's end, where the next point is taken.
    const int64_t lastPoint = FPoints.empty() ? 0 : FPoints.back().Plain;
    const bool wantPoint = FPointSpacing > 0 && FInflated >= lastPoint + FPointSpacing;
    size_t used = 0;
    const size_t got = FInflater->Inflate(FPage.Data() + FInputUsed, static_cast<size_t>(FPageLength - FInputUsed),
                                          used, out + written, static_cast<size_t>(room - written), wantPoint);
    FInputUsed += static_cast<int64_t>(used);
    written += static_cast<int64_t>(got);
    FInflated += static_cast<int64_t>(got);
    if (wantPoint && FInflater->AtBlockEnd()) {
      if (auto point = FInflater->AccessPoint(FInputPage * kPage + FInputUsed)) FPoints.push_back(std::move(*point));
    }
    const TExactInflater::TStatus status = FInflater->Status();
    if (status != TExactInflater::isRunning && status != TExactInflater::isExact) {
      CheckInflated(TInflateResult{status, FInflater->ZlibCode(), FInflater->ZlibMessage()});
    }
    if (!toEnd && written == room) return written;
  }
}

void TEntryStream::Restart() {
  FInflater->Reset();
  FInflated = 0;
  FInputPage = -1;
  FInputUsed = 0;
}

void TEntryStream::ResumeAt(const TExactInflater::TAccessPoint& point) {
  FInflater->ResumeAt(point);
  FInflated = point.Plain;
  FInputPage = point.Compressed / kPage;
  FInputUsed = point.Compressed - FInputPage * kPage;
}

void TEntryStream::SkipTo(int64_t position) {
  // The last access point at or before the position: a start when the
  // position lies behind the inflater, a shortcut when it lies ahead.
  const auto after = std::upper_bound(FPoints.begin(), FPoints.end(), position,
                                      [](int64_t p, const TExactInflater::TAccessPoint& point) { return p < point.Plain; });
  const TExactInflater::TAccessPoint* best = after == FPoints.begin() ? nullptr : &*(after - 1);
  if (position < FInflated) {
    if (best != nullptr) {
      ResumeAt(*best);
    } else {
      Restart();
    }
  } else if (best != nullptr && best->Plain > FInflated) {
    ResumeAt(*best);
  }
  while (FInflated < position) Inflate(Scratch(), std::min(kPage, position - FInflated), false);
}

void TEntryStream::ReadInflated(uint8_t* out, int64_t count) {
  SkipTo(FPosition);
  for (int64_t done = 0; done < count;) done += Inflate(out + done, count - done, false);
}

void TEntryStream::CheckDigest() {
  if (!FHash || !FHeaderRead) return;
  uint8_t* bytes = Scratch();
  while (FHashed < FStoredSize) ReadStored(FHashed, bytes, std::min(kPage, FStoredSize - FHashed));
  const bool match = FHash->Final() == *FDigest;
  FHash.reset();
  if (!match) PayloadMismatch(Ref());
}

void TEntryStream::CheckEnd() {
  if (FChecked) return;
  if (FCompressed) {
    SkipTo(FSize);
    Inflate(nullptr, 0, true);
  }
  CheckDigest();
  FChecked = true;
}

void TEntryStream::Fail() {
  FError = std::current_exception();
  try {
    std::rethrow_exception(FError);
  } catch (const ELQException&) {
    // Damage that the digest may explain. (The digest is not checked again
    // once it has been.)
    try {
      CheckDigest();
    } catch (const ELQDigestMismatch&) {
      FError = std::current_exception();
    }
  } catch (...) {
  }
  std::rethrow_exception(FError);
}

int32_t TEntryStream::Read(void* buffer, int32_t count) {
  if (FError) std::rethrow_exception(FError);
  if (count < 0) return 0;
  try {
    const int64_t n = std::min<int64_t>(count, std::max<int64_t>(FSize - FPosition, 0));
    if (n > 0) {
      if (FCompressed) {
        ReadInflated(static_cast<uint8_t*>(buffer), n);
      } else {
        ReadPlain(static_cast<uint8_t*>(buffer), n);
      }
      FPosition += n;
    }
    if (FPosition >= FSize) CheckEnd();
    return static_cast<int32_t>(n);
  } catch (const ELQException&) {
    Fail();
  }
}

int32_t TEntryStream::Write(const void*, int32_t) {
  throw EWriteError(FormatMessage(SReadOnly, {FIndex, EscapeText(FName)}));
}

void TEntryStream::SetSize(int64_t) { throw EWriteError(FormatMessage(SReadOnly, {FIndex, EscapeText(FName)})); }

int64_t TEntryStream::Seek(int64_t offset, int32_t origin) {
  const int64_t target = SeekTarget(offset, origin, FPosition, FSize);
  // A place before the start is an error, never a position left as it was
  // (SetPosition would pass it by in silence).
  if (target < 0) throw EStreamError(FormatMessage(SBadSeek, {FIndex, EscapeText(FName), offset, origin}));
  FPosition = target;
  return FPosition;
}

}  // namespace

std::unique_ptr<TStream> OpenEntryStream(std::shared_ptr<const TBoundFile> file, const TBoundBlock& block,
                                         const TEntryRef& entry, const std::string& password, bool asStored) {
  return std::make_unique<TEntryStream>(std::move(file), block, entry, password, asStored);
}

}  // namespace limpet::detail
