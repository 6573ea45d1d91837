// The registry of string formats, the conversion entry points that look a
// format up in it, and the text routines. The codecs themselves are
// FormatCodecs.cpp.
#include <algorithm>
#include <cstring>

#include "CipUtils.h"
#include "CipUtilsPrivate.h"

namespace limpet {

namespace {

// Filled with the numeric format id by RequireFormat, so an unknown id shows up as its number.
constexpr const char* SFormatNotExists = "String Format \"%d\" not exists.";
constexpr const char* SInvalidFormatInput = "Input is not an valid %s Format.";
constexpr const char* SCannotConvertInput = "Input can not be convert to %s Format.";

// Created by the first registration, freed at unit shut-down. Plain pointer
// and integer: constant-initialised, so usable whatever the order of
// start-up and exit.
std::vector<const TStringFormatClass*>* gFormats = nullptr;
// The current default format id. It starts at fmtMIME64, and SetDefaultStringFormat falls back to
// that value.
int32_t gDefaultFormat = fmtMIME64;

// A null value counts as empty. A negative len means the value is zero-terminated, and its length
// is measured with strlen.
int32_t ResolveLen(const void* value, int32_t len) noexcept {
  if (value == nullptr) return 0;
  if (len < 0) return static_cast<int32_t>(std::strlen(static_cast<const char*>(value)));
  return len;
}

// Runs for every class descriptor that is destroyed: a format class whose
// module is unloaded leaves the registry. Must not allocate or raise.
void FormatUnloadHook(const TClass* cls) noexcept {
  // If nothing has been registered yet, there is nothing to remove.
  if (gFormats == nullptr) return;
  // Walks backward so that erasing index i does not shift entries still to be visited. Every entry
  // equal to cls is removed, not only the first.
  for (size_t i = gFormats->size(); i-- > 0;) {
    if (static_cast<const TClass*>((*gFormats)[i]) == cls) {
      gFormats->erase(gFormats->begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
}

// Linear search that returns the first entry whose id matches. Registration keeps ids unique, so
// at most one matches. fmtDEFAULT is not resolved here.
const TStringFormatClass* FindFormat(int32_t format) noexcept {
  if (gFormats == nullptr) return nullptr;
  for (const TStringFormatClass* f : *gFormats) {
    if (f->Format() == format) return f;
  }
  return nullptr;
}

// Goes through StringFormat so that fmtDEFAULT resolves to the current default. An unknown id
// throws EStringFormat instead of returning null.
const TStringFormatClass* RequireFormat(int32_t format) {
  const TStringFormatClass* f = StringFormat(format);
  if (f == nullptr) throw EStringFormat(FormatMessage(SFormatNotExists, {format}));
  return f;
}

}  // namespace

namespace cip_internal {

bool InstallFormatUnloadHook() noexcept { return AddClassUnloadHook(&FormatUnloadHook); }

void RemoveFormatUnloadHook() noexcept { RemoveClassUnloadHook(&FormatUnloadHook); }

// Only the vector is deleted, not the format classes it points to. Resetting to null lets a later
// registration start a new registry and makes the unload hook return early.
void FreeFormatRegistry() noexcept {
  delete gFormats;
  gFormats = nullptr;
}

// This order is also the order GetStringFormats lists them in, unless a later registration
// replaces one in place.
void RegisterBuiltInFormats() {
  RegisterStringFormats({TStringFormat::Class(), TStringFormat_HEX::Class(),
                         TStringFormat_HEXL::Class(), TStringFormat_MIME64::Class(),
                         TStringFormat_UU::Class(), TStringFormat_XX::Class()});
}

}  // namespace cip_internal

// ------------------------------------------------------------ registry

void RegisterStringFormats(const std::vector<const TStringFormatClass*>& formats) {
  // The registry is created lazily by the first registration.
  if (gFormats == nullptr) gFormats = new std::vector<const TStringFormatClass*>();
  for (const TStringFormatClass* f : formats) {
    if (f == nullptr) continue;
    int32_t id = f->Format();
    // fmtDEFAULT is an alias resolved through gDefaultFormat, so no class may claim it.
    if (id == fmtDEFAULT) continue;
    auto same = std::find_if(gFormats->begin(), gFormats->end(),
                             [id](const TStringFormatClass* g) { return g->Format() == id; });
    // A class whose id is already present replaces the old entry at its position, so the last
    // registration of an id wins.
    if (same != gFormats->end()) {
      *same = f;
    } else {
      gFormats->push_back(f);
    }
  }
}

void RegisterStringFormats(std::initializer_list<const TStringFormatClass*> formats) {
  RegisterStringFormats(std::vector<const TStringFormatClass*>(formats));
}

// Returns null for an id that is not registered, rather than throwing.
const TStringFormatClass* StringFormat(int32_t format) {
  if (format == fmtDEFAULT) format = DefaultStringFormat();
  return FindFormat(format);
}

void GetStringFormats(TStringList* strings) {
  // Adds nothing if strings is not a TStringList or no registry exists. Each name is stored with
  // its format class as the object.
  if (!IsObject(strings, TStringList::Class()) || gFormats == nullptr) return;
  for (const TStringFormatClass* f : *gFormats) strings->AddObject(f->Name(), f);
}

int32_t DefaultStringFormat() noexcept { return gDefaultFormat; }

// fmtDEFAULT or an unregistered id resets the default to fmtMIME64, without checking that
// fmtMIME64 itself is registered.
void SetDefaultStringFormat(int32_t format) {
  if (format == fmtDEFAULT || FindFormat(format) == nullptr) {
    gDefaultFormat = fmtMIME64;
  } else {
    gDefaultFormat = format;
  }
}

// ------------------------------------------------------------ conversions

std::string StrToFormat(const void* value, int32_t len, int32_t format) {
  // Null input, fmtNONE or empty input return an empty string before any lookup, so an unknown
  // format only throws for non-empty input.
  if (value == nullptr || format == fmtNONE) return std::string();
  len = ResolveLen(value, len);
  if (len == 0) return std::string();
  const TStringFormatClass* f = RequireFormat(format);
  // false asks the format to check raw bytes that are about to be encoded.
  if (!f->IsValid(value, len, false)) {
    throw EStringFormat(FormatMessage(SCannotConvertInput, {f->Name()}));
  }
  return f->StrTo(value, len);
}

std::string FormatToStr(const void* value, int32_t len, int32_t format) {
  if (value == nullptr || format == fmtNONE) return std::string();
  len = ResolveLen(value, len);
  if (len == 0) return std::string();
  const TStringFormatClass* f = RequireFormat(format);
  // true asks the format to check formatted text before decoding it.
  if (!f->IsValid(value, len, true)) {
    throw EStringFormat(FormatMessage(SInvalidFormatInput, {f->Name()}));
  }
  return f->ToStr(value, len);
}

std::string ConvertFormat(const void* value, int32_t len, int32_t fromFormat, int32_t toFormat) {
  if (fromFormat == fmtNONE || toFormat == fmtNONE) return std::string();
  // Equal ids copy the input without validating it. fmtDEFAULT and the default's own id count as
  // different, so they still decode and re-encode.
  if (fromFormat == toFormat) {
    len = ResolveLen(value, len);
    if (len == 0) return std::string();
    return std::string(static_cast<const char*>(value), static_cast<size_t>(len));
  }
  // Decodes to raw bytes first, then encodes those bytes into the target format. Either step may
  // throw EStringFormat.
  std::string raw = FormatToStr(value, len, fromFormat);
  return StrToFormat(raw.data(), static_cast<int32_t>(raw.size()), toFormat);
}

// Empty input is always valid, and an unknown format is never valid. Any exception thrown by the
// check is reported as invalid.
bool IsValidFormat(const void* value, int32_t len, int32_t format) {
  len = ResolveLen(value, len);
  if (len == 0) return true;
  const TStringFormatClass* f = StringFormat(format);
  if (f == nullptr) return false;
  try {
    return f->IsValid(value, len, true);
  } catch (...) {
    return false;
  }
}

// Same rules as IsValidFormat, but the input is checked as raw bytes to be encoded.
bool IsValidString(const void* value, int32_t len, int32_t format) {
  len = ResolveLen(value, len);
  if (len == 0) return true;
  const TStringFormatClass* f = StringFormat(format);
  if (f == nullptr) return false;
  try {
    return f->IsValid(value, len, false);
  } catch (...) {
    return false;
  }
}

// The size is passed explicitly, so zero bytes inside the string are kept instead of ending it at
// strlen.
std::string StrToFormat(const std::string& value, int32_t format) {
  return StrToFormat(value.data(), static_cast<int32_t>(value.size()), format);
}

std::string FormatToStr(const std::string& value, int32_t format) {
  return FormatToStr(value.data(), static_cast<int32_t>(value.size()), format);
}

std::string ConvertFormat(const std::string& value, int32_t fromFormat, int32_t toFormat) {
  return ConvertFormat(value.data(), static_cast<int32_t>(value.size()), fromFormat, toFormat);
}

// ------------------------------------------------------------ text routines

std::string InsertCR(const std::string& value, int32_t blockSize) {
  // A non-positive blockSize, or one not smaller than the length, returns the value unchanged. For
  // "abcdef" with 3 the result is "abc\r\ndef\r\n": every full block, including the last, gets
  // CRLF.
  if (blockSize <= 0 || static_cast<size_t>(blockSize) >= value.size()) return value;
  const size_t bs = static_cast<size_t>(blockSize);
  std::string out;
  out.reserve(value.size() + (value.size() / bs) * 2);
  size_t pos = 0;
  for (; pos + bs <= value.size(); pos += bs) {
    out.append(value, pos, bs);
    out += "\r\n";
  }
  out.append(value, pos, std::string::npos);
  return out;
}

// Removes every CR and every LF anywhere in the text, not only CRLF pairs.
std::string DeleteCR(const std::string& value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    if (c != '\r' && c != '\n') out += c;
  }
  return out;
}

std::string InsertBlocks(const std::string& value, const std::string& blockStart,
                         const std::string& blockEnd, int32_t blockSize) {
  // Wraps each chunk, the last one possibly short: "abcde" with size 2, "<" and ">" gives
  // "<ab><cd><e>".
  if (blockSize <= 0 || static_cast<size_t>(blockSize) >= value.size()) return value;
  const size_t bs = static_cast<size_t>(blockSize);
  std::string out;
  // The extra one counts the short last chunk.
  out.reserve(value.size() + (value.size() / bs + 1) * (blockStart.size() + blockEnd.size()));
  for (size_t pos = 0; pos < value.size(); pos += bs) {
    out += blockStart;
    out.append(value, pos, bs);
    out += blockEnd;
  }
  return out;
}

// Keeps only the text between each blockStart and the next blockEnd. For "x[ab]y[cd" with "[" and
// "]", the trace gives "ab", then "cd" with no end marker, so the result is "abcd".
std::string RemoveBlocks(const std::string& value, const std::string& blockStart,
                         const std::string& blockEnd) {
  // The text ends at its first zero byte.
  const std::string text = value.substr(0, value.find('\0'));
  std::string out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t start = pos;
    // An empty blockStart makes each piece begin right where the previous blockEnd finished.
    if (!blockStart.empty()) {
      size_t found = text.find(blockStart, pos);
      // Text after the last blockStart is dropped.
      if (found == std::string::npos) break;
      start = found + blockStart.size();
    }
    // An empty blockEnd takes everything from start to the end of the text.
    size_t end = blockEnd.empty() ? std::string::npos : text.find(blockEnd, start);
    if (end == std::string::npos) {
      if (start < text.size()) out.append(text, start, std::string::npos);
      break;
    }
    out.append(text, start, end - start);
    pos = end + blockEnd.size();
  }
  return out;
}

}  // namespace limpet
