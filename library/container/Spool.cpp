/*
 * Buffers written bytes in memory until a write would take them past kMemory, then moves them to a
 * file created beside FSpillBeside and appends there. Writing only appends; Seek only reports the
 * end, and CopyTo replays everything from the start.
 */
#include "Spool.h"

#include <atomic>

#include "LQOS.h"
#include "LQSysUtils.h"

namespace limpet::detail {

LIMPET_DEFINE_CLASS(TSpool, TStream)

namespace {

std::atomic<TSpoolWriteHook> SpoolWriteHook{nullptr};

}  // namespace

void SetSpoolWriteHook(TSpoolWriteHook hook) noexcept { SpoolWriteHook.store(hook); }

TSpool::~TSpool() {
  if (FFile != nullptr) {
    os::CloseFile(FFile->Handle());
    os::DiscardFileBeside(FSpillBeside, FTemp);
  }
}

int32_t TSpool::Write(const void* buffer, int32_t count) {
  if (count <= 0) return 0;
  if (const TSpoolWriteHook hook = SpoolWriteHook.load()) {
    hook(static_cast<const uint8_t*>(buffer), static_cast<size_t>(count));
  }
  // Spill before the write that would overflow memory, so that this write and all later ones go to
  // the file.
  if (FFile == nullptr && FMemory.Size() + count > kMemory) Spill();
  if (FFile != nullptr) {
    FFile->WriteBuffer(buffer, count);
  } else {
    FMemory.WriteBuffer(buffer, count);
  }
  FSize += count;
  return count;
}

int64_t TSpool::Seek(int64_t offset, int32_t origin) {
  // Only position queries are answered: both forms give FSize, and any real move returns -1.
  if ((origin == soFromCurrent && offset == 0) || (origin == soFromBeginning && offset == FSize)) return FSize;
  return -1;
}

void TSpool::CopyTo(TStream& out) {
  if (FFile == nullptr) {
    if (FMemory.Size() > 0) out.WriteBuffer(FMemory.Memory(), FMemory.Size());
    return;
  }
  FFile->SetPosition(0);
  out.CopyFrom(*FFile, FFile->Size());
}

void TSpool::Spill() {
  const int handle = os::CreateFileBeside(FSpillBeside, 0600, FTemp);
  if (handle < 0) throw EFCreateError(FormatMessage(SFCreateError, {FSpillBeside}), os::LastFileError());
  FFile = std::make_unique<THandleStream>(handle);
  if (FMemory.Size() > 0) FFile->WriteBuffer(FMemory.Memory(), FMemory.Size());
  // Cleared once copied, so the bytes now in the file are not held twice.
  FMemory.Clear();
}

}  // namespace limpet::detail
