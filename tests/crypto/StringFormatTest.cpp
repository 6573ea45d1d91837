/*
 * Tests the conversion of raw bytes to and from the text formats (copy, upper- and lowercase
 * hexadecimal, base 64, UU and XX coding) through the free functions, the class functions and the
 * class descriptors. The tests cover known answers in both directions, separators the decoders
 * skip, errors and their exact messages, validity checks, and the registry that maps format
 * identifiers to descriptors. Base 64 is compared with a small reference coder kept in this file,
 * and all formats are compared with Python's encoders when `python3` is present. The `Registry`
 * fixture restores the built-in registry and the default format after each of its tests. The last
 * test covers the line and block helpers that wrap encoded text.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "CipUtils.h"
#include "TestSupport.h"

namespace limpet {
namespace {

// Passes the string's exact size, so zero bytes inside `raw` are encoded rather than ending the
// input, as a negative length would.
std::string Enc(const std::string& raw, int32_t format) {
  return StrToFormat(raw.data(), static_cast<int32_t>(raw.size()), format);
}
// The decoding twin of `Enc`, also passing the exact size so the text may hold zero bytes.
std::string Dec(const std::string& text, int32_t format) {
  return FormatToStr(text.data(), static_cast<int32_t>(text.size()), format);
}

// Expects EStringFormat with exactly `message`.
template <class F>
void ExpectFormatError(F&& f, const std::string& message) {
  // A normal return records a failure. An exception of any other type escapes the lambda, and the
  // test then fails as an uncaught exception.
  try {
    f();
    ADD_FAILURE() << "no EStringFormat, expected: " << message;
  } catch (const EStringFormat& e) {
    // The whole message is compared, not just the exception type.
    EXPECT_EQ(e.Message(), message);
  }
}

// ------------------------------------------------------------ known answers

struct TKnown {
  // `Raw` is the byte string and `Text` its exact encoding in `Format`. Each case is checked in
  // both directions.
  std::string Raw;
  int32_t Format;
  std::string Text;
};

const std::vector<TKnown>& KnownAnswers() {
  // Built once on first use. As a worked case, "f" is the single byte 0x66; its first six bits
  // give 25 ('Z') and its last two, padded with zeros, give 32 ('g'), then "==" fills the group.
  // For UU, the first character holds the line's byte count plus 32, so "Cat" starts with '#'
  // (35), and "A" starts with '!' (33).
  static const std::vector<TKnown> cases = {
      {"\x1F\xAB", fmtHEX, "1FAB"},
      {"\x1F\xAB", fmtHEXL, "1fab"},
      {"foobar", fmtHEX, "666F6F626172"},  // RFC 4648 base 16
      {"Hello, world!", fmtMIME64, "SGVsbG8sIHdvcmxkIQ=="},
      // RFC 4648 base 64 test vectors.
      {"f", fmtMIME64, "Zg=="},
      {"fo", fmtMIME64, "Zm8="},
      {"foo", fmtMIME64, "Zm9v"},
      {"foob", fmtMIME64, "Zm9vYg=="},
      {"fooba", fmtMIME64, "Zm9vYmE="},
      {"foobar", fmtMIME64, "Zm9vYmFy"},
      {std::string("\xFB\xFF\x00", 3), fmtMIME64, "+/8A"},
      {"Cat", fmtUU, "#0V%T"},
      {"Cat", fmtXX, "1Eq3o"},
      {"A", fmtUU, "!00``"},
      {std::string("a\0b", 3), fmtCOPY, std::string("a\0b", 3)},
  };
  return cases;
}

TEST(StringFormats, KnownAnswersEncodeAndDecode) {
  for (const TKnown& k : KnownAnswers()) {
    // The format and text are streamed so a failing case can be found in the loop.
    EXPECT_EQ(Enc(k.Raw, k.Format), k.Text) << k.Format << " " << k.Text;
    EXPECT_EQ(Dec(k.Text, k.Format), k.Raw) << k.Format << " " << k.Text;
  }
}

// Hexadecimal decoding accepts either letter case in both hexadecimal formats and skips "0x",
// spaces, brackets and commas. A "$" after digits drops the digits before it. Base 64 decoding
// also accepts text whose "=" padding is missing.
TEST(StringFormats, DecodingSkipsSeparatorsAndPrefixes) {
  struct Case {
    std::string Text;
    int32_t Format;
    std::string Raw;
  } cases[] = {
      {"1fab", fmtHEX, "\x1F\xAB"},
      {"1FAB", fmtHEXL, "\x1F\xAB"},
      {"0x1F", fmtHEX, "\x1F"},
      {"$1f", fmtHEX, "\x1F"},
      {"1F 2E", fmtHEX, "\x1F\x2E"},
      {"12$34", fmtHEX, "\x34"},
      {"1$2$34", fmtHEX, "\x23"},      // later markers are ignored
      {"1F2", fmtHEX, "\x1F"},         // the unpaired digit is dropped
      {"[1f,2e]", fmtHEXL, "\x1F\x2E"},
      {"QUJD", fmtMIME64, "ABC"},
      {"QUI", fmtMIME64, "AB"},
      {"QUJDRA==\r\n", fmtMIME64, "ABCD"},
      {"QU JD\tRA\n==", fmtMIME64, "ABCD"},
      {"#0V%T!00``", fmtUU, "CatA"},
  };
  for (const Case& c : cases) EXPECT_EQ(Dec(c.Text, c.Format), c.Raw) << c.Text;

  // Line breaks after 4 characters fall between base 64 groups, and after 5 they fall inside one.
  // The decoder skips them in both cases.
  const std::string hello = Enc("Hello, world!", fmtMIME64);
  EXPECT_EQ(Dec(InsertCR(hello, 4), fmtMIME64), "Hello, world!");
  EXPECT_EQ(Dec(InsertCR(hello, 5), fmtMIME64), "Hello, world!");
}

TEST(StringFormats, EmptyNullAndNoFormat) {
  // Format 99 is not registered, yet null or empty input still yields an empty string without an
  // error, although non-empty input raises one (see `Errors`).
  for (int32_t format : {fmtCOPY, fmtHEX, fmtMIME64, fmtUU, 99}) {
    EXPECT_EQ(StrToFormat(nullptr, 5, format), "");
    EXPECT_EQ(FormatToStr(nullptr, -1, format), "");
    EXPECT_EQ(StrToFormat("abc", 0, format), "");
    // A negative length measures up to the first zero byte, which here is the first byte, so the
    // input is empty.
    EXPECT_EQ(StrToFormat("\0abc", -1, format), "");
    EXPECT_EQ(ConvertFormat(nullptr, 3, format, fmtHEX), "");
  }
  // With `fmtNONE` on either side, every call gives an empty result instead of raising an error.
  EXPECT_EQ(StrToFormat("abc", 3, fmtNONE), "");
  EXPECT_EQ(FormatToStr("1G", 2, fmtNONE), "");
  EXPECT_EQ(ConvertFormat("abc", 3, fmtNONE, fmtHEX), "");
  EXPECT_EQ(ConvertFormat("abc", 3, fmtHEX, fmtNONE), "");
  // A negative length ends the text at its first zero byte.
  EXPECT_EQ(StrToFormat("ab\0cd", -1, fmtHEX), "6162");
}

TEST(StringFormats, UULines) {
  // Each UU line carries at most 45 bytes: 45 bytes become 60 characters plus the length character
  // 'M' (32+45=77), 61 in all.
  const std::string line(45, 'x');
  const std::string one = Enc(line, fmtUU);
  EXPECT_EQ(one.size(), 61u);
  EXPECT_EQ(one[0], 'M');
  // XX coding uses the same layout. Index 45 of its table is 'h'.
  EXPECT_EQ(Enc(line, fmtXX)[0], 'h');
  // With 46 bytes, a second line holding 1 byte follows directly, with no separator: its length
  // character '!' stands at index 61, followed by 4 data characters, 66 in all.
  const std::string two = Enc(line + "y", fmtUU);
  EXPECT_EQ(two.size(), 66u);
  EXPECT_EQ(two[61], '!');
  EXPECT_EQ(Dec(two, fmtUU), line + "y");
}

TEST(StringFormats, Errors) {
  ExpectFormatError([] { FormatToStr("1G", 2, fmtHEX); }, "Input is not an valid Hexadecimal Format.");
  ExpectFormatError([] { StrToFormat("abc", 3, 99); }, "String Format \"99\" not exists.");
  ExpectFormatError([] { FormatToStr("abc", 3, 99); }, "String Format \"99\" not exists.");
  ExpectFormatError([] { ConvertFormat("abc", 3, fmtHEX, 99); }, "String Format \"99\" not exists.");
  // 50 bytes give two lines written back to back. A CR LF between the lines, or a trailing
  // newline, makes the text refused.
  const std::string two = Enc(std::string(50, 'q'), fmtUU);
  const std::string broken = two.substr(0, 61) + "\r\n" + two.substr(61);
  ExpectFormatError([&] { Dec(broken, fmtUU); }, "Input is not an valid UU Coding Format.");
  ExpectFormatError([&] { Dec(two + "\n", fmtUU); }, "Input is not an valid UU Coding Format.");
  // A length character beyond 45 also fails in the class function itself.
  ExpectFormatError([] { TStringFormat_UU::ToStr("N", 1); }, "Input is not an valid UU Coding Format.");
  // 'z' is the last entry of the XX table, so it announces 63 bytes, more than a line may hold.
  ExpectFormatError([] { TStringFormat_XX::ToStr("z", 1); }, "Input is not an valid XX Coding Format.");
  // Found by fuzzing: the validity check counts only the characters that
  // carry data ("0" announces 2 bytes, 3 characters), the decoder reads
  // whole groups of four, so it takes the next line's length character "1"
  // as data and "q" (length 52) as a length. Valid text, still refused.
  EXPECT_TRUE(IsValidFormat("01111q1]3a", -1, fmtXX));
  ExpectFormatError([] { FormatToStr("01111q1]3a", -1, fmtXX); }, "Input is not an valid XX Coding Format.");
  // Conversion decodes the source first, so the error names the source format, not the target.
  ExpectFormatError([] { ConvertFormat("zz", 2, fmtHEX, fmtMIME64); },
                    "Input is not an valid Hexadecimal Format.");
}

TEST(StringFormats, ValidityChecks) {
  // For an unregistered identifier, only an empty or null input counts as valid.
  EXPECT_TRUE(IsValidFormat(nullptr, 3, 99));
  EXPECT_TRUE(IsValidFormat("x", 0, 99));
  EXPECT_FALSE(IsValidFormat("x", 1, 99));
  EXPECT_FALSE(IsValidString("x", 1, 99));
  EXPECT_TRUE(IsValidFormat("0x1F, $2e", -1, fmtHEX));
  EXPECT_FALSE(IsValidFormat("1G", -1, fmtHEX));
  // `IsValidString` checks raw input, and hexadecimal accepts any bytes, so "1G" passes there
  // while it fails as hexadecimal text.
  EXPECT_TRUE(IsValidString("1G", -1, fmtHEX));
  EXPECT_TRUE(IsValidFormat("QUJD\r\nRA==", -1, fmtMIME64));
  EXPECT_FALSE(IsValidFormat("QUJD.", -1, fmtMIME64));
  EXPECT_TRUE(IsValidFormat("#0V%T", -1, fmtUU));
  EXPECT_FALSE(IsValidFormat("#0V%T\n", -1, fmtUU));
  EXPECT_FALSE(IsValidFormat("#0V%", -1, fmtUU));  // a data character missing
  EXPECT_FALSE(IsValidFormat("N", -1, fmtUU));     // length 46
  EXPECT_TRUE(IsValidFormat("#0V %T", -1, fmtUU));  // white space inside a line
}

TEST(StringFormats, ConvertFormat) {
  const std::string hex = "48656C6C6F";
  // Conversion equals decoding from the source format followed by encoding in the target.
  // "48656C6C6F" is "Hello", which gives "SGVsbG8=".
  EXPECT_EQ(ConvertFormat(hex.data(), -1, fmtHEX, fmtMIME64), Enc(Dec(hex, fmtHEX), fmtMIME64));
  EXPECT_EQ(ConvertFormat(hex, fmtHEX, fmtMIME64), "SGVsbG8=");
  EXPECT_EQ(ConvertFormat("1G", 2, fmtHEX, fmtHEX), "1G");  // equal identifiers copy unchecked
  EXPECT_EQ(ConvertFormat("SGVsbG8=", -1, fmtMIME64, fmtUU), Enc("Hello", fmtUU));
}

TEST(StringFormats, ClassFunctionsAndTables) {
  EXPECT_EQ(TStringFormat_HEXL::StrTo("\x1F\xAB", 2), "1fab");
  EXPECT_EQ(TStringFormat_HEXL::ToStr("1FAB", 4), "\x1F\xAB");
  EXPECT_EQ(TStringFormat_MIME64::StrTo("Cat", -1), "Q2F0");
  EXPECT_EQ(TStringFormat::Name(), "copy Input to Output");
  EXPECT_EQ(TStringFormat_XX::Name(), "XX Coding");
  EXPECT_EQ(TStringFormat_XX::Format(), fmtXX);
  EXPECT_EQ(TStringFormat::CharTable(), nullptr);
  // The flag selects the check: false tests raw input, which hexadecimal accepts whatever it is,
  // and true tests the text against the format's table.
  EXPECT_TRUE(TStringFormat_HEX::IsValid("zz", 2, false));
  EXPECT_FALSE(TStringFormat_HEX::IsValid("zz", 2, true));
  // Dispatch through a class reference reaches the derived class's table.
  const TStringFormatClass* cls = TStringFormat_HEXL::Class();
  EXPECT_EQ(cls->StrTo("\xAB", 1), "ab");

  // `Length` is the full size of the table, and `Start` the prefix each table must begin with.
  struct Table {
    const char* Got;
    size_t Length;
    std::string Start;
  } tables[] = {
      {TStringFormat_HEX::CharTable(), 48, "0123456789ABCDEFX$ abcdef"},
      {TStringFormat_HEXL::CharTable(), 48, "0123456789abcdefX$ ABCDEF"},
      {TStringFormat_MIME64::CharTable(), 85, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/= $"},
      {TStringFormat_UU::CharTable(), 68, "`!\"#"},
      {TStringFormat_XX::CharTable(), 74, "+-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz \""},
  };
  for (const Table& t : tables) {
    ASSERT_NE(t.Got, nullptr);
    EXPECT_EQ(std::string(t.Got).size(), t.Length);
    EXPECT_EQ(std::string(t.Got).substr(0, t.Start.size()), t.Start);
  }
  // The UU table ends with "_" at index 63, followed by space, tab, LF and CR.
  EXPECT_EQ(std::string(TStringFormat_UU::CharTable()).substr(63), "_ \t\n\r");
}

// ------------------------------------------------------------ registry

std::vector<std::string> FormatNames() {
  // `GetStringFormats` appends each registered format's name, with its descriptor as the item's
  // object.
  TStringList list;
  GetStringFormats(&list);
  std::vector<std::string> names;
  for (int32_t i = 0; i < list.Count(); ++i) names.push_back(list.Strings(i));
  return names;
}

// The built-in formats, in registry order.
const std::vector<std::string> kBuiltInNames = {"copy Input to Output", "Hexadecimal",
                                                "Hexadecimal lowercase", "MIME Base 64",
                                                "UU Coding", "XX Coding"};

// A replacement for the hexadecimal format (same identifier) and a format
// that refuses raw input containing "!".
class TStringFormat_Shout : public TStringFormat {
  LIMPET_CLASS_AS(TStringFormat_Shout, TStringFormatClass)
};
class TShoutDescriptor : public TClassOf<TStringFormat_Shout, TStringFormatClass> {
 public:
  using TClassOf::TClassOf;
  // Returning `fmtHEX` means registering this descriptor replaces the hexadecimal entry rather
  // than adding one.
  int32_t Format() const override { return fmtHEX; }
};
LIMPET_DEFINE_CLASS_AS(TStringFormat_Shout, TStringFormat, TStringFormatClass, TShoutDescriptor)

class TStringFormat_Picky : public TStringFormat {
  LIMPET_CLASS_AS(TStringFormat_Picky, TStringFormatClass)
};
class TPickyDescriptor : public TClassOf<TStringFormat_Picky, TStringFormatClass> {
 public:
  using TClassOf::TClassOf;
  // An identifier no built-in format uses, so registering this descriptor appends a new entry.
  int32_t Format() const override { return 4242; }
  // The flag is ignored, so the check refuses any input that holds '!'. `Enc` consults it for raw
  // input (see `RefusedRawInputGivesTheConvertMessage`).
  bool IsValid(const void* value, int32_t len, bool) const override {
    return std::string(static_cast<const char*>(value), static_cast<size_t>(len)).find('!') == std::string::npos;
  }
};
LIMPET_DEFINE_CLASS_AS(TStringFormat_Picky, TStringFormat, TStringFormatClass, TPickyDescriptor)

class TStringFormat_Any : public TStringFormat {
  LIMPET_CLASS_AS(TStringFormat_Any, TStringFormatClass)
};
class TAnyDescriptor : public TClassOf<TStringFormat_Any, TStringFormatClass> {
 public:
  using TClassOf::TClassOf;
  // A descriptor claiming `fmtDEFAULT`. `ReplacementInPlaceAndSkippedEntries` shows that
  // registration skips it.
  int32_t Format() const override { return fmtDEFAULT; }
};
LIMPET_DEFINE_CLASS_AS(TStringFormat_Any, TStringFormat, TStringFormatClass, TAnyDescriptor)

// Puts the built-in registry and default back after each test.
class Registry : public ::testing::Test {
 protected:
  void TearDown() override {
    // Registering the built-in hexadecimal descriptor again undoes the replacement made by
    // `Shout`.
    RegisterStringFormats({TStringFormat_HEX::Class()});
    SetDefaultStringFormat(fmtMIME64);
  }
};

TEST_F(Registry, BuiltInFormatsInOrderWithTheirDescriptors) {
  EXPECT_EQ(FormatNames(), kBuiltInNames);
  TStringList list;
  list.Add("kept");
  GetStringFormats(&list);
  // One kept item plus six formats. Index 0 is "kept", so the base 64 entry (fourth format) lands
  // at index 4.
  ASSERT_EQ(list.Count(), 7);  // appended, not cleared
  EXPECT_EQ(list.Objects(4), TStringFormat_MIME64::Class());
  EXPECT_EQ(StringFormat(fmtXX), TStringFormat_XX::Class());
  EXPECT_EQ(StringFormat(12345), nullptr);

  GetStringFormats(nullptr);
  auto* list2 = new TStringList();
  const volatile uintptr_t gone = reinterpret_cast<uintptr_t>(list2);
  delete list2;
  GetStringFormats(reinterpret_cast<TStringList*>(gone));  // a freed list is not touched
}

TEST_F(Registry, DefaultFormat) {
  EXPECT_EQ(DefaultStringFormat(), fmtMIME64);
  EXPECT_EQ(StringFormat(fmtDEFAULT), TStringFormat_MIME64::Class());
  SetDefaultStringFormat(fmtHEX);
  EXPECT_EQ(StringFormat(fmtDEFAULT), TStringFormat_HEX::Class());
  EXPECT_EQ(Enc("\x01", fmtDEFAULT), "01");
  // An unknown identifier is not stored: the default falls back to base 64.
  SetDefaultStringFormat(12345);
  EXPECT_EQ(DefaultStringFormat(), fmtMIME64);
  EXPECT_EQ(StringFormat(fmtDEFAULT), TStringFormat_MIME64::Class());
  SetDefaultStringFormat(fmtHEX);
  // Setting `fmtDEFAULT` itself also resets the default to base 64.
  SetDefaultStringFormat(fmtDEFAULT);
  EXPECT_EQ(DefaultStringFormat(), fmtMIME64);
}

TEST_F(Registry, ReplacementInPlaceAndSkippedEntries) {
  // The null entry and the `fmtDEFAULT` entry leave the list unchanged. `Shout` takes over
  // hexadecimal's slot at index 1, keeping the order.
  RegisterStringFormats({nullptr, TStringFormat_Any::Class(), TStringFormat_Shout::Class()});
  std::vector<std::string> names = kBuiltInNames;
  names[1] = "Shout";  // derived class without a Name of its own: the short class name
  EXPECT_EQ(FormatNames(), names);
  EXPECT_EQ(StringFormat(fmtHEX), TStringFormat_Shout::Class());
  EXPECT_EQ(Enc("\x01", fmtHEX), "\x01");  // inherits the plain copy
}

TEST_F(Registry, RefusedRawInputGivesTheConvertMessage) {
  RegisterStringFormats({TStringFormat_Picky::Class()});
  EXPECT_EQ(Enc("fine", 4242), "fine");
  // The message names the format after its class name without the "TStringFormat_" prefix.
  ExpectFormatError([] { Enc("no!", 4242); }, "Input can not be convert to Picky Format.");
  EXPECT_FALSE(IsValidString("no!", -1, 4242));
  std::vector<std::string> names = kBuiltInNames;
  names.push_back("Picky");
  EXPECT_EQ(FormatNames(), names);
  // Leaves the registry as found: the unload clean-up takes it out again
  // at exit, and later tests only look up the built-in identifiers.
}

// ------------------------------------------------------------ against references

const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Base 64 decoding exactly as the format defines it, one character at a time.
std::string ReferenceBase64Decode(const std::string& text) {
  // Keeps only alphabet characters and "=", the only ones that count toward groups.
  std::string counted;
  for (char c : text) {
    if (c == '=' || kAlphabet.find(c) != std::string::npos) counted += c;
  }
  while (counted.size() % 4 != 0) counted += '=';
  // `n` is the number of bytes the groups can hold. Each "=" lowers it by one, and each group
  // emits at most `min(3, n)` bytes. For example, "QUJD====QUJD" starts at 9; the first group
  // emits 3 bytes, leaving 6, and the "====" group lowers `n` to 2, so it emits two zero bytes,
  // after which `n` is -1 and the loop stops, giving "ABC\0\0".
  int64_t n = static_cast<int64_t>(counted.size() / 4 * 3);
  std::string out;
  for (size_t g = 0; g < counted.size() && n > 0; g += 4) {
    uint32_t v = 0;
    for (size_t k = 0; k < 4; ++k) {
      v <<= 6;
      if (counted[g + k] == '=') {
        --n;
      } else {
        v |= static_cast<uint32_t>(kAlphabet.find(counted[g + k]));
      }
    }
    // Byte `e` is the 8 bits of the 24-bit group starting at bit 16-8e; the cast to char keeps the
    // low 8.
    for (int64_t e = 0; e < std::min<int64_t>(3, n); ++e) out += static_cast<char>(v >> (16 - 8 * e));
    n -= 3;
  }
  return out;
}

std::string ReferenceBase64Encode(const std::string& raw) {
  std::string out;
  for (size_t i = 0; i < raw.size(); i += 3) {
    uint32_t v = 0;
    size_t k = 0;
    // Missing bytes of a short final group count as zero. For "f", `v` is 0x660000, whose 6-bit
    // fields are 25, 32, 0 and 0: "ZgAA".
    for (; k < 3; ++k) v = (v << 8) | (i + k < raw.size() ? static_cast<uint8_t>(raw[i + k]) : 0);
    for (size_t c = 0; c < 4; ++c) out += kAlphabet[(v >> (18 - 6 * c)) & 63];
    // `raw.size() - i` counts the bytes left in the final group: 1 turns its last two characters
    // into "==", and 2 turns the last one into "=".
    if (raw.size() - i == 1) out.replace(out.size() - 2, 2, "==");
    if (raw.size() - i == 2) out.back() = '=';
  }
  return out;
}

TEST(StringFormats, Base64MatchesTheCharacterByCharacterDefinition) {
  // Lengths 0 to 199 cover every remainder modulo 3 and inputs of several hundred characters.
  for (size_t n = 0; n < 200; ++n) {
    const std::string raw = test::RandomBytes(n, static_cast<uint32_t>(n));
    const std::string text = Enc(raw, fmtMIME64);
    ASSERT_EQ(text, ReferenceBase64Encode(raw)) << n;
    ASSERT_EQ(Dec(text, fmtMIME64), raw) << n;
  }
  // Noisy text: alphabet, "=", separators in random places.
  std::mt19937 rng(2024);
  const std::string pool = kAlphabet + "==== \r\n\t";
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const size_t n = rng() % 40;
    for (size_t i = 0; i < n; ++i) text += pool[rng() % pool.size()];
    if (round % 3 == 0) text = Enc(test::RandomBytes(rng() % 30, round), fmtMIME64) + text;
    ASSERT_EQ(TStringFormat_MIME64::ToStr(text.data(), static_cast<int32_t>(text.size())),
              ReferenceBase64Decode(text))
        << "[" << text << "]";
  }
}

// Validity of hexadecimal and base 64 text: every character in the table,
// wherever the odd one out stands (the base 64 check works in blocks of 64).
TEST(StringFormats, ValidityMatchesTheTableForAnyText) {
  std::mt19937 rng(7);
  for (const TStringFormatClass* cls : {static_cast<const TStringFormatClass*>(TStringFormat_HEX::Class()),
                                        static_cast<const TStringFormatClass*>(TStringFormat_MIME64::Class())}) {
    const std::string table = cls->CharTable();
    for (int round = 0; round < 4000; ++round) {
      std::string text(rng() % 200, '\0');
      for (char& c : text) c = table[rng() % table.size()];
      // Half of the rounds put one random byte at a random place. That byte may still belong to
      // the table, so the expected value is worked out from the text itself.
      if (!text.empty() && round % 2 == 0) text[rng() % text.size()] = static_cast<char>(rng() % 256);
      bool expected = true;
      for (char c : text) expected &= table.find(c) != std::string::npos;
      ASSERT_EQ(cls->IsValid(text.data(), static_cast<int32_t>(text.size()), true), expected)
          << cls->Name() << " [" << text << "]";
    }
  }
}

TEST(StringFormats, XXIsUUWithAnotherAlphabet) {
  const std::string uu = TStringFormat_UU::CharTable();
  const std::string xx = TStringFormat_XX::CharTable();
  // Lengths around 45 and 90 cover line boundaries; 0 to 3 cover partial groups.
  for (size_t n : {0u, 1u, 2u, 3u, 44u, 45u, 46u, 90u, 91u, 200u}) {
    const std::string raw = test::RandomBytes(n, static_cast<uint32_t>(n + 7));
    std::string viaUU = Enc(raw, fmtUU);
    // Replaces each UU character with the XX character at the same table index.
    for (char& c : viaUU) c = xx[uu.find(c)];
    EXPECT_EQ(Enc(raw, fmtXX), viaUU) << n;
    EXPECT_EQ(Dec(Enc(raw, fmtXX), fmtXX), raw) << n;
    EXPECT_EQ(Dec(Enc(raw, fmtUU), fmtUU), raw) << n;
  }
}

// Decoders called directly on text that their validity check would refuse
// must stay within their buffers (the sanitizer build checks that) and
// raise nothing but EStringFormat.
TEST(StringFormats, DecodersStayInsideTheirBuffersOnAnyText) {
  const std::vector<std::string> fixed = {
      "M", "M0V%", "#0V", "#0V%T#", "M" + std::string(59, '0'),  // short last lines
      "=", "====", "=QUJD", "Q=UJD", "QUJD====QUJD", "A===", "==A",  // stray "="
      "1", "123", "x", "$", "0x", "1$",                          // odd hex digits
  };
  std::mt19937 rng(99);
  std::vector<std::string> inputs = fixed;
  for (int i = 0; i < 2000; ++i) {
    std::string s(rng() % 24, '\0');
    for (char& c : s) c = static_cast<char>(rng() % 128);
    inputs.push_back(s);
  }
  const TStringFormatClass* classes[] = {TStringFormat_HEX::Class(), TStringFormat_HEXL::Class(),
                                         TStringFormat_MIME64::Class(), TStringFormat_UU::Class(),
                                         TStringFormat_XX::Class()};
  for (const std::string& s : inputs) {
    for (const TStringFormatClass* cls : classes) {
      // Exact-size heap copies so that any read past the end is caught.
      auto copy = std::make_unique<char[]>(s.size());
      std::copy(s.begin(), s.end(), copy.get());
      try {
        std::string out = cls->ToStr(copy.get(), static_cast<int32_t>(s.size()));
        // Decoding never lengthens its input, so a longer result would mean the decoder read past
        // the text.
        EXPECT_LE(out.size(), s.size());
      } catch (const EStringFormat&) {
      }
      // The result is ignored; the call only has to return, or throw nothing but `EStringFormat`,
      // without straying from the buffer.
      cls->IsValid(copy.get(), static_cast<int32_t>(s.size()), true);
    }
  }
  EXPECT_EQ(TStringFormat_UU::ToStr("#0V", 3), "");  // incomplete group: nothing
  // A group of "=" inside the data counts as a group of zero bits.
  EXPECT_EQ(TStringFormat_MIME64::ToStr("QUJD====QUJD", -1), std::string("ABC\0\0", 5));
}

// Interoperability with an independent encoder: Python's base64 and
// binascii modules (skipped where python3 is not installed).
TEST(StringFormats, InteroperatesWithPython) {
  if (std::system("python3 -c 'import base64, binascii' >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "python3 not available";
  }
  test::TTempDir dir;
  // 10004 bytes: one "=" in base 64, since 10004 mod 3 is 2, and a last UU line of 14 bytes, since
  // 10004 mod 45 is 14.
  const std::string raw = test::RandomBytes(10000, 4196) + "tail";
  test::WriteFileBytes(dir.File("raw"), raw);
  // `[:-1]` drops the newline that `b2a_uu` adds to each line, matching lines written back to
  // back. `backtick=True` writes zero bits as '`', and `b16encode` writes uppercase digits, as
  // `fmtHEX` does.
  const std::string script =
      "import base64, binascii, sys\n"
      "d = open(sys.argv[1], 'rb').read()\n"
      "open(sys.argv[2], 'wb').write(base64.b64encode(d))\n"
      "open(sys.argv[3], 'wb').write(b''.join(binascii.b2a_uu(d[i:i+45], backtick=True)[:-1]"
      " for i in range(0, len(d), 45)))\n"
      "open(sys.argv[4], 'wb').write(base64.b16encode(d))\n";
  test::WriteFileBytes(dir.File("enc.py"), script);
  const std::string cmd = "python3 " + dir.File("enc.py") + " " + dir.File("raw") + " " +
                          dir.File("b64") + " " + dir.File("uu") + " " + dir.File("hex");
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const std::string b64 = test::ReadFileBytes(dir.File("b64"));
  const std::string uu = test::ReadFileBytes(dir.File("uu"));
  EXPECT_EQ(Enc(raw, fmtMIME64), b64);
  EXPECT_EQ(Dec(b64, fmtMIME64), raw);
  EXPECT_EQ(Enc(raw, fmtUU), uu);
  EXPECT_EQ(Dec(uu, fmtUU), raw);
  EXPECT_EQ(Enc(raw, fmtHEX), test::ReadFileBytes(dir.File("hex")));
}

// ------------------------------------------------------------ text routines

TEST(TextRoutines, LineBreaksAndBlocks) {
  EXPECT_EQ(InsertCR("abcd", 4), "abcd");
  // A break follows every 4 characters, including the last full group ("abcdefgh"), but text no
  // longer than one width is left unchanged, as is text for any width of zero or less.
  EXPECT_EQ(InsertCR("abcdefghij", 4), "abcd\r\nefgh\r\nij");
  EXPECT_EQ(InsertCR("abcdefgh", 4), "abcd\r\nefgh\r\n");
  EXPECT_EQ(InsertCR("abc", 0), "abc");
  EXPECT_EQ(InsertCR("abc", -2), "abc");
  EXPECT_EQ(DeleteCR("ab\r\ncd\ne\rf"), "abcdef");
  // Blocks follow the same rule: text that fits in one width gets no markers.
  EXPECT_EQ(InsertBlocks("abcdefghij", "[", "]", 4), "[abcd][efgh][ij]");
  EXPECT_EQ(InsertBlocks("abcdefgh", "[", "]", 4), "[abcd][efgh]");
  EXPECT_EQ(InsertBlocks("abcd", "[", "]", 4), "abcd");
  EXPECT_EQ(RemoveBlocks("[abcd][efgh][ij]", "[", "]"), "abcdefghij");
  EXPECT_EQ(RemoveBlocks("x[ab]y[cd", "[", "]"), "abcd");    // last block runs to the end
  EXPECT_EQ(RemoveBlocks("ab]cd]ef", "", "]"), "abcdef");    // empty start: blocks are contiguous
  // Text outside blocks is dropped, so text with no block gives an empty result.
  EXPECT_EQ(RemoveBlocks("no blocks", "<", ">"), "");
  EXPECT_EQ(RemoveBlocks("<a><b", "<", ""), "a><b");          // empty end is never found
  EXPECT_EQ(RemoveBlocks(std::string("<a>\0<b>", 7), "<", ">"), "a");  // stops at a zero byte
}

}  // namespace
}  // namespace limpet
