// The input is a password and a payload for DecryptStream. A wrong password
// must leave the payload as it was; the right one must give back what
// EncryptStream coded under it.
//
// Layout: password length (1 byte), password, payload.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "LQCipher.h"
#include "LQExcept.h"
#include "LQStreams.h"

namespace {

void Load(limpet::TMemoryStream& stream, const std::string& bytes) {
  stream.SetSize(0);
  stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace limpet;
  using namespace limpet::fuzz;
  TInput input(data, size);
  const std::string password = input.Bytes(input.Byte());
  const std::string payload = input.Rest();

  TMemoryStream stream;
  Load(stream, payload);
  try {
    DecryptStream(password, stream);
    const size_t expected = password.empty() ? payload.size() : payload.size() - 4;
    LIMPET_FUZZ_CHECK(static_cast<size_t>(stream.Size()) == expected &&
                          (password.empty() || stream.Position() == 0),
                      "decrypting does not drop exactly the password check value");
  } catch (const ELQIncorrectPassword&) {
    LIMPET_FUZZ_CHECK(!password.empty(), "an empty password was refused");
    LIMPET_FUZZ_CHECK(stream.DataString() == payload, "a refused password changed the payload");
  }

  Load(stream, payload);
  EncryptStream(password, stream);
  const size_t added = password.empty() ? 0 : 4;
  LIMPET_FUZZ_CHECK(static_cast<size_t>(stream.Size()) == payload.size() + added &&
                        (password.empty() || stream.Position() == 0),
                    "encrypting does not append exactly the password check value");
  DecryptStream(password, stream);
  LIMPET_FUZZ_CHECK(stream.DataString() == payload,
                    "decrypting an encryption does not give the payload back");
  return 0;
}
