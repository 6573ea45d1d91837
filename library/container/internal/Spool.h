// A holding place for bytes on their way somewhere else: kept in memory up
// to a limit, beyond it in an unnamed file beside a given path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "LQStreams.h"

namespace limpet::detail {

// Called, when set, with every piece of bytes a spool takes, for the tests
// that check what spools hold. One hook for the process; set it while no
// spool is in use.
using TSpoolWriteHook = void (*)(const uint8_t* data, size_t size);
void SetSpoolWriteHook(TSpoolWriteHook hook) noexcept;

class TSpool : public TStream {
  LIMPET_CLASS(TSpool)
 public:
  // Spools keep this much in memory before they spill into a file.
  static constexpr int64_t kMemory = 16 << 20;

  // Spills, when it must, into an unnamed file beside `spillBeside`.
  explicit TSpool(const std::string& spillBeside) : FSpillBeside(spillBeside) {}
  ~TSpool() override;

  int32_t Read(void*, int32_t) override { return 0; }
  int32_t Write(const void* buffer, int32_t count) override;
  // Answers position queries; the position is the number of bytes taken.
  int64_t Seek(int64_t offset, int32_t origin) override;
  int64_t Size() override { return FSize; }

  // Writes everything taken to `out`.
  void CopyTo(TStream& out);

 private:
  void Spill();

  std::string FSpillBeside;
  TMemoryStream FMemory;                 // the bytes, until they spill
  std::unique_ptr<THandleStream> FFile;  // the bytes once they spilled, or null
  std::string FTemp;                     // the spill file's name if it has one
  int64_t FSize = 0;                     // bytes taken
};

}  // namespace limpet::detail
