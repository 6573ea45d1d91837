// The input is two format selectors and a text. The text is decoded,
// converted and checked in every registered string format through the
// registry's routines, and decoded by a format class directly only where
// that class accepts it as valid. Encoding the text as raw bytes in each
// format and decoding the result must give the bytes back.
//
// Layout: from-format selector (1 byte), to-format selector (1 byte), text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "CipUtils.h"
#include "FuzzSupport.h"
#include "LQClasses.h"

namespace limpet::fuzz {
namespace {

const std::vector<const TStringFormatClass*>& Registered() {
  static const std::vector<const TStringFormatClass*> formats = [] {
    TStringList names;
    GetStringFormats(&names);
    std::vector<const TStringFormatClass*> result;
    for (int32_t i = 0; i < names.Count(); ++i) {
      result.push_back(static_cast<const TStringFormatClass*>(names.Objects(i)));
    }
    return result;
  }();
  return formats;
}

// A selector names a registered format, the default (-1), none (0) or one
// that is not registered.
int32_t PickFormat(uint8_t selector) {
  const auto& formats = Registered();
  const size_t choices = formats.size() + 3;
  const size_t pick = selector % choices;
  if (pick < formats.size()) return formats[pick]->Format();
  const int32_t special[] = {fmtDEFAULT, fmtNONE, 99};
  return special[pick - formats.size()];
}

template <class Op>
void Try(Op op) {
  try {
    op();
  } catch (const EStringFormat&) {
  }
}

void CheckClass(const TStringFormatClass& format, const std::string& text) {
  const int32_t len = static_cast<int32_t>(text.size());
  // UU and XX may still refuse valid text: their validity check counts only
  // the characters that carry data, while the decoder reads whole groups of
  // four, so a short group makes it take the next line's length character
  // as data. EStringFormat is then the answer; any other error is a finding.
  if (format.IsValid(text.data(), len, true)) Try([&] { format.ToStr(text.data(), len); });
  // The text taken as raw bytes: encoding accepts it, and decoding the
  // encoding gives it back.
  LIMPET_FUZZ_CHECK(format.IsValid(text.data(), len, false), "a built-in format refuses to encode");
  const std::string encoded = format.StrTo(text.data(), len);
  LIMPET_FUZZ_CHECK(format.IsValid(encoded.data(), static_cast<int32_t>(encoded.size()), true),
                    "a format calls its own encoding invalid");
  LIMPET_FUZZ_CHECK(format.ToStr(encoded.data(), static_cast<int32_t>(encoded.size())) == text,
                    "decoding an encoding does not give the bytes back");
}

}  // namespace
}  // namespace limpet::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace limpet;
  using namespace limpet::fuzz;
  TInput input(data, size);
  const int32_t from = PickFormat(input.Byte());
  const int32_t to = PickFormat(input.Byte());
  const std::string text = input.Rest();
  const int32_t len = static_cast<int32_t>(text.size());

  IsValidFormat(text.data(), len, from);
  IsValidString(text.data(), len, from);
  Try([&] { FormatToStr(text.data(), len, from); });
  Try([&] { ConvertFormat(text.data(), len, from, to); });
  // A negative length: the text ends at its first zero byte.
  Try([&] { FormatToStr(text.c_str(), -1, from); });

  for (const TStringFormatClass* format : Registered()) CheckClass(*format, text);
  return 0;
}
