#include "Patterns.h"

#include <cctype>
#include <cstdint>
#include <utility>
#include <vector>

#include "LQSysUtils.h"

namespace limpet::cli {

namespace {

#ifdef _WIN32
constexpr bool kBackslashSeparates = true;
#else
constexpr bool kBackslashSeparates = false;
#endif

// A byte that is not part of a UTF-8 sequence stands for itself, above
// every code point, so that only a literal, "?" or a negated set matches it.
constexpr uint32_t kLoneByte = 0x110000;

// The character at byte `i`: its code point and its length in bytes.
std::pair<uint32_t, size_t> CharacterAt(const std::string& s, size_t i) {
  uint32_t cp = 0;
  const size_t length = Utf8SequenceAt(s, i, cp);
  if (length == 0) return {kLoneByte + static_cast<uint8_t>(s[i]), 1};
  return {cp, length};
}

bool InClass(const std::string& name, uint32_t cp) {
  if (cp > 0x7F) return false;
  const int c = static_cast<int>(cp);
  if (name == "alpha") return std::isalpha(c) != 0;
  if (name == "digit") return std::isdigit(c) != 0;
  if (name == "alnum") return std::isalnum(c) != 0;
  if (name == "upper") return std::isupper(c) != 0;
  if (name == "lower") return std::islower(c) != 0;
  if (name == "space") return std::isspace(c) != 0;
  if (name == "punct") return std::ispunct(c) != 0;
  return std::isxdigit(c) != 0;  // "xdigit", the only other name taken
}

bool IsClassName(const std::string& name) {
  for (const char* known : {"alpha", "digit", "alnum", "upper", "lower", "space", "punct", "xdigit"}) {
    if (name == known) return true;
  }
  return false;
}

// One step of a pattern.
struct TToken {
  enum TKind { tkLiteral, tkAny, tkStar, tkSet } Kind = tkLiteral;
  std::string Bytes;                                 // tkLiteral: the character
  std::vector<std::pair<uint32_t, uint32_t>> Ranges;  // tkSet: first and last code point
  std::vector<std::string> Classes;                   // tkSet: [:name:]
  bool Negated = false;                               // tkSet

  bool Matches(const std::string& name, size_t at, uint32_t cp, size_t length) const {
    switch (Kind) {
      case tkLiteral: return name.compare(at, length, Bytes) == 0;
      case tkAny: return true;
      case tkStar: return false;
      case tkSet: break;
    }
    bool member = false;
    for (const auto& [first, last] : Ranges) member = member || (cp >= first && cp <= last);
    for (const std::string& c : Classes) member = member || InClass(c, cp);
    return member != Negated;
  }
};

// The set that starts with the "[" at `at`, and where the pattern goes on
// after its "]"; false when the "[" has no "]".
bool ReadSet(const std::string& pattern, size_t at, TToken& token, size_t& next) {
  token = TToken{};
  token.Kind = TToken::tkSet;
  size_t i = at + 1;
  if (i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^')) {
    token.Negated = true;
    ++i;
  }
  bool first = true;
  while (i < pattern.size()) {
    if (pattern[i] == ']' && !first) {
      next = i + 1;
      return true;
    }
    first = false;
    if (pattern.compare(i, 2, "[:") == 0) {
      const size_t end = pattern.find(":]", i + 2);
      if (end != std::string::npos && IsClassName(pattern.substr(i + 2, end - i - 2))) {
        token.Classes.push_back(pattern.substr(i + 2, end - i - 2));
        i = end + 2;
        continue;
      }
    }
    if (pattern[i] == '\\' && i + 1 < pattern.size()) ++i;
    const auto [low, lowLength] = CharacterAt(pattern, i);
    i += lowLength;
    uint32_t high = low;
    if (i + 1 < pattern.size() && pattern[i] == '-' && pattern[i + 1] != ']') {
      ++i;
      if (pattern[i] == '\\' && i + 1 < pattern.size()) ++i;
      const auto [last, lastLength] = CharacterAt(pattern, i);
      i += lastLength;
      high = last;
    }
    token.Ranges.emplace_back(low, high);
  }
  return false;
}

// The pattern in its normal form: "\" as "/" where it separates folders,
// without leading "./" and trailing "/".
std::string Normal(std::string pattern) {
  if (kBackslashSeparates) {
    for (char& c : pattern) {
      if (c == '\\') c = '/';
    }
  }
  while (pattern.size() > 2 && pattern.compare(0, 2, "./") == 0) {
    size_t skip = 2;
    while (skip < pattern.size() && pattern[skip] == '/') ++skip;
    pattern.erase(0, skip);
  }
  while (pattern.size() > 1 && pattern.back() == '/') pattern.pop_back();
  return pattern;
}

std::vector<TToken> Tokens(const std::string& given) {
  const std::string pattern = Normal(given);
  std::vector<TToken> tokens;
  for (size_t i = 0; i < pattern.size();) {
    TToken token;
    const char c = pattern[i];
    if (c == '*') {
      token.Kind = TToken::tkStar;
      ++i;
      // Runs of stars match what one star does.
      if (!tokens.empty() && tokens.back().Kind == TToken::tkStar) continue;
    } else if (c == '?') {
      token.Kind = TToken::tkAny;
      ++i;
    } else if (c == '[' && ReadSet(pattern, i, token, i)) {
      // i is past the set
    } else {
      if (c == '\\' && !kBackslashSeparates && i + 1 < pattern.size()) ++i;
      const size_t length = CharacterAt(pattern, i).second;
      token.Kind = TToken::tkLiteral;
      token.Bytes = pattern.substr(i, length);
      i += length;
    }
    tokens.push_back(std::move(token));
  }
  return tokens;
}

// Whether the tokens match all of name[begin, end): each star takes as few
// characters as it can, and one more whenever what follows it fails.
bool MatchWhole(const std::vector<TToken>& tokens, const std::string& name, size_t begin, size_t end) {
  size_t t = 0;
  size_t n = begin;
  size_t starToken = tokens.size();  // the last star met, none yet
  size_t starFrom = 0;               // where the characters it takes end
  while (n < end) {
    if (t < tokens.size() && tokens[t].Kind == TToken::tkStar) {
      starToken = t++;
      starFrom = n;
      continue;
    }
    const auto [cp, length] = CharacterAt(name, n);
    if (t < tokens.size() && n + length <= end && tokens[t].Matches(name, n, cp, length)) {
      ++t;
      n += length;
      continue;
    }
    if (starToken == tokens.size()) return false;
    starFrom += CharacterAt(name, starFrom).second;
    t = starToken + 1;
    n = starFrom;
  }
  while (t < tokens.size() && tokens[t].Kind == TToken::tkStar) ++t;
  return t == tokens.size();
}

bool SelectsFrom(const std::vector<TToken>& tokens, const std::string& name, size_t begin) {
  for (size_t end = name.find('/', begin);; end = name.find('/', end + 1)) {
    if (end == std::string::npos) return MatchWhole(tokens, name, begin, name.size());
    if (MatchWhole(tokens, name, begin, end)) return true;
  }
}

}  // namespace

bool PatternSelects(const std::string& pattern, const std::string& name) {
  return SelectsFrom(Tokens(pattern), name, 0);
}

bool PatternExcludes(const std::string& pattern, const std::string& name) {
  const std::vector<TToken> tokens = Tokens(pattern);
  for (size_t begin = 0;; ++begin) {
    if (SelectsFrom(tokens, name, begin)) return true;
    begin = name.find('/', begin);
    if (begin == std::string::npos) return false;
  }
}

}  // namespace limpet::cli
