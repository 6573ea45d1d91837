// The input is a plain size and zlib data for DecompressStream. zlib itself,
// called directly, is the reference: where it inflates the data, the result
// must hold the same bytes; where it inflates at least the plain size
// without an error, DecompressStream must succeed; on an error the stream
// keeps its content.
//
// Layout: plain size (4 bytes, little-endian, signed), zlib data.
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "LQComp.h"
#include "LQStreams.h"

namespace limpet::fuzz {
namespace {

struct TReference {
  std::string Plain;  // what zlib inflated, at most the size asked for
  bool Failed = false;  // zlib reported damaged data before that
};

// What zlib itself inflates, at most `size` bytes, in pieces: the
// reference grows with the data, whatever size is asked for.
TReference Inflate(const std::string& data, int32_t size) {
  TReference ref;
  z_stream z;
  std::memset(&z, 0, sizeof z);
  LIMPET_FUZZ_CHECK(inflateInit(&z) == Z_OK, "inflateInit");
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  int rc = Z_OK;
  char piece[65536];
  while (static_cast<int64_t>(ref.Plain.size()) < size && rc == Z_OK) {
    const auto room = static_cast<uInt>(std::min<int64_t>(sizeof piece, size - static_cast<int64_t>(ref.Plain.size())));
    z.next_out = reinterpret_cast<Bytef*>(piece);
    z.avail_out = room;
    rc = inflate(&z, Z_NO_FLUSH);
    ref.Plain.append(piece, room - z.avail_out);
  }
  // Z_NEED_DICT counts as a failure: the data cannot be read without one.
  ref.Failed = rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR;
  inflateEnd(&z);
  return ref;
}

}  // namespace
}  // namespace limpet::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace limpet;
  using namespace limpet::fuzz;
  TInput input(data, size);
  const auto plainSize = static_cast<int32_t>(input.U32());
  const std::string compressed = input.Rest();

  TMemoryStream stream;
  stream.WriteBuffer(compressed.data(), static_cast<int64_t>(compressed.size()));
  bool ok = true;
  try {
    DecompressStream(plainSize, stream);
  } catch (const Exception&) {
    ok = false;
  }
  if (!ok) {
    LIMPET_FUZZ_CHECK(stream.DataString() == compressed, "a failed DecompressStream changed the stream");
  }
  if (plainSize < 0) {
    LIMPET_FUZZ_CHECK(!ok, "a negative plain size was accepted");
    return 0;
  }

  const TReference ref = Inflate(compressed, plainSize);
  if (!ref.Failed && static_cast<int32_t>(ref.Plain.size()) == plainSize) {
    LIMPET_FUZZ_CHECK(ok, "DecompressStream refuses data that zlib inflates");
  }
  if (ok) {
    LIMPET_FUZZ_CHECK(!ref.Failed && static_cast<int32_t>(ref.Plain.size()) == plainSize,
                      "DecompressStream made up bytes that the data do not hold");
  }
  if (ok) {
    LIMPET_FUZZ_CHECK(stream.Size() == plainSize && stream.Position() == 0,
                      "the result does not hold exactly the plain size");
    const std::string result = stream.DataString();
    LIMPET_FUZZ_CHECK(result.compare(0, ref.Plain.size(), ref.Plain) == 0,
                      "DecompressStream and zlib inflate to different bytes");
  }
  return 0;
}
