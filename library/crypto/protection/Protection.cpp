// TProtection: the link, reference counting, the coding protocol and its
// drivers over buffers, strings, streams and files.
#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>

#include "CipUtils.h"
#include "StreamDriver.h"

namespace limpet {

namespace {

using TProtectionDescriptor = TProtectionClassOf<TProtection>;

constexpr const char* SCircularProtection =
    "Circular Protection detected, Protection Object is invalid.";

using namespace coding_internal;

// One whole protocol of `p` around `body`: CodeInit, the body, then
// CodeDone, also when the body raised (whose error is then the one to
// report).
template <class TBody>
void RunProtocol(TProtection& p, TPAction action, TBody&& body) {
  p.CodeInit(action);
  try {
    body();
  } catch (...) {
    try {
      p.CodeDone(action);
    } catch (...) {
      // The first error is the one to report.
    }
    throw;
  }
  p.CodeDone(action);
}

}  // namespace

LIMPET_DEFINE_CLASS_AS(TProtection, TInterfacedObject, TProtectionClass, TProtectionDescriptor)

// ------------------------------------------------------------ descriptor

uint16_t TProtectionClass::Identity() const noexcept {
  const char* name = ClassName();
  return static_cast<uint16_t>(~CRC16(IdentityBase, name, static_cast<uint32_t>(std::strlen(name))));
}

TProtection* TProtectionClass::Create(TProtection*) const { return nullptr; }

// ------------------------------------------------------------ link and counts

TProtection::TProtection(TProtection* link) {
  SetProtection(link);
  FActionSet = TPActions::All();
}

TProtection::~TProtection() { SetProtection(nullptr); }

TProtection* TProtection::GetProtection() noexcept {
  if (FLink != nullptr && !IsObject(FLink, TProtection::Class())) FLink = nullptr;
  return FLink;
}

void TProtection::SetProtection(TProtection* value) {
  if (value == FLink) return;
  for (TProtection* p = value; IsObject(p, TProtection::Class()); p = p->FLink) {
    if (p == this) throw EProtection(SCircularProtection);
  }
  // The new link is referenced before the old one is released, so that an
  // object reachable only through the old link survives being linked here.
  AddRef(value);
  TProtection* old = FLink;
  FLink = value;
  Release(old);
}

int32_t TProtection::AddRef(TProtection* p) noexcept {
  if (!IsObject(p, TProtection::Class())) return 0;
  return p->_AddRef();
}

int32_t TProtection::Release(TProtection* p) {
  if (!IsObject(p, TProtection::Class())) return 0;
  return p->_Release();
}

// ------------------------------------------------------------ protocol

void TProtection::CodeInit(TPAction action) {
  if (TProtection* link = GetProtection()) link->CodeInit(action);
}

void TProtection::CodeDone(TPAction action) {
  if (TProtection* link = GetProtection()) link->CodeDone(action);
}

void TProtection::CodeBuf(void* buffer, int32_t size, TPAction action) {
  if (TProtection* link = GetProtection()) link->CodeBuf(buffer, size, action);
}

int32_t TProtection::CodeBuffer(void* buffer, int32_t size, TPAction action) {
  RunProtocol(*this, action, [&] { CodeBuf(buffer, size, action); });
  return size;
}

void TProtection::CodeStream(TStream* source, TStream* dest, int64_t size, TPAction action) {
  if (source == nullptr) return;
  if (dest == nullptr) dest = source;
  size = ResolveRunSize(*source, size);
  RunProtocol(*this, action, [&] {
    // With paCalc the destination is never touched.
    CodeChunks(this, *source, action == paCalc ? nullptr : dest, size,
               [&](uint8_t* data, int32_t count) { CodeBuf(data, count, action); });
  });
}

void TProtection::CodeFile(const std::string& source, const std::string& dest, TPAction action) {
  CodeFiles(ChooseFileTarget(source, dest, action != paCalc), source, dest,
            [&](TStream& src, TStream& dst) { CodeStream(&src, &dst, src.Size(), action); });
}

std::string TProtection::CodeString(const std::string& source, TPAction action, int32_t format) {
  if (source.empty()) return std::string();
  // The stream holds the plain bytes: its memory is wiped before it goes.
  TMemoryStream stream;
  auto wipe = [&stream] { TSecretBytes::Wipe(stream.Memory(), static_cast<size_t>(stream.Capacity()), 0); };
  std::string result;
  try {
    if (action == paDecode) {
      std::string bytes = FormatToStr(source, format);
      if (!bytes.empty()) stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
      TSecretBytes::Wipe(bytes.data(), bytes.size(), 0);
    } else {
      stream.WriteBuffer(source.data(), static_cast<int64_t>(source.size()));
    }
    stream.SetPosition(0);
    CodeStream(&stream, &stream, stream.Size(), action);
    if (action == paDecode) {
      result = stream.DataString();
    } else {
      result = StrToFormat(stream.Memory(), static_cast<int32_t>(stream.Size()), format);
    }
  } catch (...) {
    wipe();
    throw;
  }
  wipe();
  return result;
}

}  // namespace limpet
