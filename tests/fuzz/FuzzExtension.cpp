// The input is an extension area and the number of directory records it
// follows. The parser must refuse or pass over whatever lies in it without
// trusting a length, count or size for a position or an allocation; an area
// it finds sound must hold one item per entry and read back the same once
// written again.
//
// Layout: options (1 byte: bit 0 makes the checksum right, so that inputs
// reach the records behind it), entry count (2 bytes), the area.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "ExtensionArea.h"
#include "FuzzSupport.h"
#include "Sha256.h"

namespace {

bool SameFacts(const limpet::layout::TEntryFacts& a, const limpet::layout::TEntryFacts& b) {
  return a.HasDigest == b.HasDigest && std::memcmp(a.Header, b.Header, sizeof a.Header) == 0 &&
         a.PayloadDigest == b.PayloadDigest && a.HasRecordDigest == b.HasRecordDigest &&
         a.RecordDigest == b.RecordDigest && a.Kind == b.Kind && a.Mode == b.Mode &&
         a.ModifiedTime == b.ModifiedTime;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace limpet;
  using namespace limpet::fuzz;
  TInput input(data, size);
  const uint8_t options = input.Byte();
  const uint32_t count = input.Byte() | static_cast<uint32_t>(input.Byte()) << 8;
  std::string area = input.Rest();
  if ((options & 1) != 0 && area.size() >= layout::kExtensionChecksumSize) {
    const os::TSha256Digest sum = os::TSha256::Of(area.data(), area.size() - layout::kExtensionChecksumSize);
    std::memcpy(area.data() + area.size() - sum.size(), sum.data(), sum.size());
  }

  const layout::TExtension read =
      layout::ParseExtension(reinterpret_cast<const uint8_t*>(area.data()), area.size(), count);
  if (read.Info.State != esSound) {
    LIMPET_FUZZ_CHECK(read.Entries.empty(), "an area that is not sound gives entries");
    LIMPET_FUZZ_CHECK(area.empty() == (read.Info.State == esNone), "an area is taken for none, or none for an area");
    return 0;
  }
  LIMPET_FUZZ_CHECK(read.Entries.size() == count, "a sound area does not give one item per entry");
  if (read.Entries.empty() || !read.Entries[0].HasDigest || !read.Entries[0].HasRecordDigest) return 0;
  // What it records, written again, reads back the same.
  const std::string again = layout::MakeExtension(read.Entries);
  const layout::TExtension reread =
      layout::ParseExtension(reinterpret_cast<const uint8_t*>(again.data()), again.size(), count);
  LIMPET_FUZZ_CHECK(reread.Info.State == esSound && reread.Entries.size() == count,
                    "an area written from a sound one is not sound");
  for (uint32_t i = 0; i < count; ++i) {
    LIMPET_FUZZ_CHECK(SameFacts(read.Entries[i], reread.Entries[i]), "an area written again records other facts");
  }
  return 0;
}
