// TCipher: construction, keys, state, streams and files, the MAC, the chain
// overrides and the self-test. Coding in the current mode is in
// CipherCoding.cpp, the modes themselves in the Mode*.cpp units.
#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>

#include "CipherPrivate.h"
#include "LQCipher.h"

namespace limpet {

using namespace cipher_internal;

// Global switch read by InitBegin. When it is true, a key longer than FKeyLen throws
// errCipherKeySize. When it is false, such a key is cut to FKeyLen.
bool CheckCipherKeySize = false;

namespace {

using TCipherDescriptor = TCipherClassOf<TCipher>;

// InitBegin fills the three placeholders with the class name, 0 and FKeyLen.
constexpr const char* SInvalidKeySize = "Length from Encryptionkey is invalid.\r\nKeysize for %s must be to %d-%d bytes";
constexpr const char* SNotInitialized = "%s is not initialized call Init() or InitKey() before.";
constexpr const char* SInvalidMACMode =
    "Invalid Ciphermode selected to produce a MAC.\r\n"
    "Please use Modes cmCBC, cmCTS, cmCFB, cmCBCMAC, cmCFBMAC or cmCTSMAC for CalcMAC.";

// Bit indices into FStateFlags. They are read and written only through GetFlag and SetFlag.
constexpr int32_t kFlagKeyFromPassword = 0;
constexpr int32_t kFlagInitialized = 1;

// Restores a process-wide flag when a scope ends.
struct TRestoreFlag {
  bool& Flag;
  bool Saved;
  // Writes Saved back on every exit from the scope, an exception included.
  ~TRestoreFlag() { Flag = Saved; }
};

}  // namespace

LIMPET_DEFINE_CLASS_AS(TCipher, TProtection, TCipherClass, TCipherDescriptor)

// ------------------------------------------------------------ descriptor

void TCipherClass::GetContext(int32_t& blockLen, int32_t& keyLen, int32_t& contextLen) const {
  // The base class reports zero for every size. With FBlockLen 0, CodeData returns without
  // touching any data.
  blockLen = 0;
  keyLen = 0;
  contextLen = 0;
}

// GetTestVector supplies the plaintext that SelfTest encodes. TestVector is the ciphertext it
// expects, and subclasses override it.
const uint8_t* TCipherClass::TestVector() const { return GetTestVector(); }

int32_t TCipherClass::MaxKeySize() const {
  int32_t blockLen = 0, keyLen = 0, contextLen = 0;
  GetContext(blockLen, keyLen, contextLen);
  return keyLen;
}

// Returns nullptr for the base class, so SelfTest returns false for it.
TCipher* TCipherClass::Create(const std::string&, TProtection*) const { return nullptr; }

// A false InitTestIsOk fails the test even when both comparisons match.
bool TCipherClass::SelfTest() const {
  bool result = InitTestIsOk;
  // CheckCipherKeySize gets its old value back however SelfTest exits. Turning the check off lets
  // a class name longer than FKeyLen serve as the key: it is cut to FKeyLen instead of throwing.
  TRestoreFlag restore{CheckCipherKeySize, CheckCipherKeySize};
  CheckCipherKeySize = false;
  TSecretBytes coded(32);
  uint8_t* buffer = coded.Data();
  try {
    TRef<TCipher> cipher(Create(std::string(), nullptr));
    if (!cipher) return false;
    cipher->SetMode(cmCTS);
    const char* name = ClassName();
    // The key is the class name itself. With no vector given, InitEnd derives the initial vector
    // from the key.
    cipher->Init(name, static_cast<int32_t>(std::strlen(name)), nullptr);
    cipher->EncodeBuffer(GetTestVector(), buffer, 32);
    result = result && std::memcmp(buffer, TestVector(), 32) == 0;
    // Done resets the chaining state to the initial vector, so decoding starts where encoding
    // started. Without it, the comparison at 77 would fail.
    cipher->Done();
    cipher->DecodeBuffer(buffer, buffer, 32);
    result = result && std::memcmp(buffer, GetTestVector(), 32) == 0;
  } catch (...) {
    // A class that cannot code (the base class) fails its test.
    result = false;
  }
  return result;
}

// ------------------------------------------------------------ construction

TCipher::TCipher(const TCipherClass* cls, TProtection* protection) : TProtection(protection) {
  FKeyHashClass = THash_MD4::Class();
  // The sizes come from the class descriptor. Negative values are raised to 0 on the following
  // lines.
  cls->GetContext(FBlockLen, FKeyLen, FContextLen);
  FBlockLen = std::max(FBlockLen, 0);
  FKeyLen = std::max(FKeyLen, 0);
  FContextLen = std::max(FContextLen, 0);
  const auto n = static_cast<size_t>(FBlockLen);
  FInitVector = TSecretBytes(n, 0xFF);
  FFeedbackBlock = TSecretBytes(n, 0xFF);
  FWorkBlock = TSecretBytes(n, 0x00);
  FContext = TSecretBytes(static_cast<size_t>(FContextLen), 0x00);
  // Leaves both state flags cleared and the buffers wiped, so coding throws until Init or InitKey
  // runs.
  TCipher::Protect();
}

// During this constructor, virtual calls resolve to TCipher's versions, so InitKey runs
// TCipher::Init here. A subclass keys itself in its own constructor, as TCipher_Blowfish does. An
// empty password leaves the cipher unkeyed.
TCipher::TCipher(const std::string& password, TProtection* protection) : TCipher(TCipher::Class(), protection) {
  if (!password.empty()) InitKey(password, nullptr);
}

TCipher::~TCipher() {
  TCipher::Protect();
  // FKeyHash is cleared before Release, so the field never points at a released object.
  TProtection* hash = FKeyHash;
  FKeyHash = nullptr;
  Release(hash);
}

// ------------------------------------------------------------ state

bool TCipher::GetFlag(int32_t index) const noexcept {
  // Indices outside 0..31 read as false, and SetFlag ignores them. A shift by 32 or more is
  // undefined for a 32-bit value.
  if (index < 0 || index > 31) return false;
  return (FStateFlags >> index & 1u) != 0;
}

void TCipher::SetFlag(int32_t index, bool value) {
  if (index < 0 || index > 31) return;
  if (value) {
    FStateFlags |= 1u << index;
  } else {
    FStateFlags &= ~(1u << index);
  }
}

void TCipher::Protect() {
  // After this, CheckInitialized throws until InitEnd sets the flag again.
  SetFlag(kFlagKeyFromPassword, false);
  SetFlag(kFlagInitialized, false);
  FInitVector.Wipe();
  FFeedbackBlock.Wipe();
  FWorkBlock.Wipe();
  FContext.Wipe();
}

void TCipher::CheckInitialized() const {
  if (!GetFlag(kFlagInitialized))
    throw ECipherException(FormatMessage(SNotInitialized, {ClassName()}), errCipherNotInitialized);
}

void TCipher::Init(const void*, int32_t, const void*) {}

void TCipher::Encode(void*) {}

void TCipher::Decode(void*) {}

// Adjusts size in place, and the caller keys with the adjusted value. Example: with FKeyLen 56 and
// the check off, size 70 becomes 56; a size of -3 becomes 0. Protect runs first, so no old key or
// chain state survives a new key.
void TCipher::InitBegin(int32_t& size) {
  SetFlag(kFlagInitialized, false);
  Protect();
  if (size < 0) size = 0;
  if (size > FKeyLen) {
    if (CheckCipherKeySize)
      throw ECipherException(FormatMessage(SInvalidKeySize, {ClassName(), 0, FKeyLen}), errCipherKeySize);
    size = FKeyLen;
  }
}

void TCipher::InitEnd(const void* ivector) {
  if (ivector == nullptr) {
    Encode(FInitVector.Data());  // V holds 0xFF bytes since Protect
  } else {
    // ivector must hold at least FBlockLen bytes.
    std::memcpy(FInitVector.Data(), ivector, static_cast<size_t>(FBlockLen));
  }
  // The chain starts at the initial vector, and Done returns it there.
  std::memcpy(FFeedbackBlock.Data(), FInitVector.Data(), static_cast<size_t>(FBlockLen));
  SetFlag(kFlagInitialized, true);
}

void TCipher::InitKey(const std::string& key, const void* ivector) {
  THash* h = GetHash();
  h->Init();
  const auto* p = reinterpret_cast<const uint8_t*>(key.data());
  size_t rest = key.size();
  // Calc takes an int32_t length, so the key is hashed in pieces of at most INT32_MAX bytes. The
  // do-while still makes one call for an empty key.
  do {
    const size_t n = std::min<size_t>(rest, INT32_MAX);
    h->Calc(p, static_cast<int32_t>(n));
    p += n;
    rest -= n;
  } while (rest > 0);
  h->Done();
  const int32_t digestSize = h->DigestKeySize();
  // The digest is cut to FKeyLen. Example: a 16-byte digest with FKeyLen 56 gives a 16-byte key; a
  // 64-byte digest with FKeyLen 56 gives 56 bytes.
  Init(h->DigestKey(), std::min(digestSize, FKeyLen), ivector);
  // The digest left in the hash object is replaced by its own encryption.
  EncodeBuffer(h->DigestKey(), h->DigestKey(), digestSize);
  // Returns the chain to the initial vector, so the first real coding starts as it would after
  // Init.
  Done();
  SetFlag(kFlagKeyFromPassword, true);
}

void TCipher::Done() {
  const auto n = static_cast<size_t>(FBlockLen);
  // This step runs only when the chain has moved. It keeps the final chaining state in FWorkBlock,
  // where CalcMAC reads it, then resets the feedback to the initial vector.
  if (MemCompare(FInitVector.Data(), FFeedbackBlock.Data(), FBlockLen) != 0) {
    std::memcpy(FWorkBlock.Data(), FFeedbackBlock.Data(), n);
    std::memcpy(FFeedbackBlock.Data(), FInitVector.Data(), n);
  }
}

THash* TCipher::GetHash() {
  // The hash is created once and reused until SetHashClass drops it. AddRef gives this cipher a
  // reference, which the destructor or SetHashClass releases.
  if (FKeyHash != nullptr && IsObject(FKeyHash, THash::Class())) return FKeyHash;
  FKeyHash = nullptr;
  if (FKeyHashClass == nullptr) FKeyHashClass = THash_MD4::Class();
  THash* h = FKeyHashClass->CreateHash(nullptr);
  if (h == nullptr)
    throw EProtection(std::string("Cannot create an instance of ") + FKeyHashClass->ClassName());
  AddRef(h);
  FKeyHash = h;
  return h;
}

void TCipher::SetHashClass(const THashClass* value) {
  // Choosing the same class keeps the current hash object. A new class takes effect at the next
  // GetHash, and nullptr falls back to MD4.
  if (value == FKeyHashClass) return;
  TProtection* old = FKeyHash;
  FKeyHash = nullptr;
  Release(old);
  FKeyHashClass = value != nullptr ? value : THash_MD4::Class();
}

// ------------------------------------------------------------ strings

namespace {

// Codes a string of any length in calls of at most 2 GiB, each a multiple of
// the block length, so that the calls chain exactly as one would.
template <class Code>
std::string CodeLongString(const std::string& source, int32_t blockLen, Code code) {
  std::string result(source.size(), '\0');
  // Example: with blockLen 8, piece is 2147483647 / 8 * 8 = 2147483640. The do-while makes one
  // call even for an empty string.
  const size_t piece = blockLen > 0 ? static_cast<size_t>(INT32_MAX / blockLen * blockLen) : INT32_MAX;
  size_t pos = 0;
  do {
    const size_t n = std::min(source.size() - pos, piece);
    code(source.data() + pos, result.data() + pos, static_cast<int32_t>(n));
    pos += n;
  } while (pos < source.size());
  return result;
}

}  // namespace

std::string TCipher::EncodeString(const std::string& source) {
  std::string result = CodeLongString(source, FBlockLen, [this](const char* s, char* d, int32_t n) {
    EncodeBuffer(s, d, n);
  });
  // MAC modes write nothing into the result, so it is returned empty. CalcMAC gives the MAC
  // instead.
  if (IsMACMode()) result.clear();
  return result;
}

std::string TCipher::DecodeString(const std::string& source) {
  std::string result = CodeLongString(source, FBlockLen, [this](const char* s, char* d, int32_t n) {
    DecodeBuffer(s, d, n);
  });
  if (IsMACMode()) result.clear();
  return result;
}

// ------------------------------------------------------------ streams and files

void TCipher::EncodeStream(TStream* source, TStream* dest, int64_t dataSize) {
  InternalCodeStream(source, dest, dataSize, true);
}

void TCipher::DecodeStream(TStream* source, TStream* dest, int64_t dataSize) {
  InternalCodeStream(source, dest, dataSize, false);
}

void TCipher::EncodeFile(const std::string& source, const std::string& dest) {
  InternalCodeFile(source, dest, true);
}

void TCipher::DecodeFile(const std::string& source, const std::string& dest) {
  InternalCodeFile(source, dest, false);
}

void TCipher::InternalCodeStream(TStream* source, TStream* dest, int64_t dataSize, bool encode) {
  // A null dest codes the source stream in place.
  if (source == nullptr) return;
  const bool mac = IsMACMode();
  // In a MAC mode, decoding runs the encoding too, matching CodeData.
  const bool encoding = encode || mac;
  if (dest == nullptr) dest = source;
  dataSize = ResolveRunSize(*source, dataSize);
  // A MAC mode writes nothing.
  CodeChunks(this, *source, mac ? nullptr : dest, dataSize, [&](uint8_t* data, int32_t count) {
    if (encoding) {
      EncodeBuffer(data, data, count);
    } else {
      DecodeBuffer(data, data, count);
    }
  });
}

void TCipher::InternalCodeFile(const std::string& source, const std::string& dest, bool encode) {
  // A MAC mode writes no file, so the source is only read.
  const TFileTarget target = IsMACMode() ? ftReadOnly : ChooseFileTarget(source, dest, true);
  CodeFiles(target, source, dest, [&](TStream& src, TStream& dst) { InternalCodeStream(&src, &dst, -1, encode); });
}

// ------------------------------------------------------------ MAC

std::string TCipher::CalcMAC(int32_t format) {
  // Only OFB and ECB are rejected here. Every other mode reaches the MAC code.
  if (FCipherMode == cmOFB || FCipherMode == cmECB) throw ECipherException(SInvalidMACMode, errCipherMACMode);
  // Moves the final chaining state into FWorkBlock and resets the feedback to the initial vector.
  Done();
  std::string result;
  try {
    const auto n = static_cast<size_t>(FBlockLen);
    TSecretBytes t(n);
    std::memcpy(t.Data(), FWorkBlock.Data(), n);
    // Codes a copy of that state as one more chunk. The MAC is taken from FFeedbackBlock, the
    // chain state this step leaves, not from t.
    EncodeBuffer(t.Data(), t.Data(), FBlockLen);
    result.assign(reinterpret_cast<const char*>(FFeedbackBlock.Data()), n);
    // With a linked protection, the bytes go through its paScramble coding in the given format.
    // Without one, they are only formatted.
    if (TProtection* link = GetProtection()) {
      result = link->CodeString(result, paScramble, format);
    } else {
      result = StrToFormat(result.data(), static_cast<int32_t>(result.size()), format);
    }
  } catch (...) {
    // The chain is reset on failure as well as on success, and the exception is rethrown.
    Done();
    throw;
  }
  Done();
  return result;
}

// ------------------------------------------------------------ chain

// The cipher's own step at both ends of a chain run: the chaining state
// returns to the initial vector, or is randomised for paWipe; paCalc goes on
// from where it stands.
void TCipher::ChainStep(TPAction action) {
  switch (action) {
    case paEncode:
    case paDecode:
    case paScramble:
      Done();
      break;
    case paWipe:
      // Random bytes are xored into the feedback, so the chain no longer starts at the initial
      // vector.
      RndXORBuffer(RndTimeSeed(), FFeedbackBlock.Data(), FBlockLen);
      break;
    case paCalc:
      break;
  }
}

void TCipher::CodeInit(TPAction action) {
  // An unkeyed cipher throws before the linked protection is touched. This cipher's step runs
  // before the link's, and CodeDone runs the two in the reverse order.
  CheckInitialized();
  ChainStep(action);
  TProtection::CodeInit(action);
}

void TCipher::CodeDone(TPAction action) {
  TProtection::CodeDone(action);
  ChainStep(action);
}

void TCipher::CodeBuf(void* buffer, int32_t size, TPAction action) {
  // Decoding runs this cipher first and the link second, the reverse of encoding, so a chain
  // undoes itself. Actions not enabled in Actions() pass through this cipher untouched.
  if (action == paDecode) {
    if (Actions().Contains(action)) DecodeBuffer(buffer, buffer, size);
    TProtection::CodeBuf(buffer, size, action);
  } else {
    TProtection::CodeBuf(buffer, size, action);
    if (Actions().Contains(action)) EncodeBuffer(buffer, buffer, size);
  }
}

}  // namespace limpet
