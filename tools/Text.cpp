#include "Text.h"

#include <algorithm>
#include <cstdint>

namespace limpet::cli {

size_t Utf8SequenceAt(const std::string& s, size_t i, uint32_t& cp) {
  const auto byte = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  const uint8_t b0 = byte(i);
  cp = 0;
  size_t len;
  uint32_t min;
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  } else if ((b0 & 0xE0) == 0xC0) {
    len = 2, min = 0x80, cp = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, min = 0x800, cp = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, min = 0x10000, cp = b0 & 0x07;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    const uint8_t b = byte(i + k);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

namespace {

// Characters a terminal obeys or hides: C0 and C1 controls and DEL, and the
// invisible formatting characters that reorder or hide text (bidirectional
// embeddings, overrides and isolates, zero-width characters, line and
// paragraph separators, the soft hyphen, the byte order mark), with which a
// stored name could show as another name.
bool IsControl(uint32_t cp) {
  return cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F) || cp == 0xAD || cp == 0x061C ||
         cp == 0x180E || (cp >= 0x200B && cp <= 0x200F) || (cp >= 0x2028 && cp <= 0x202E) ||
         (cp >= 0x2060 && cp <= 0x2069) || cp == 0xFEFF || (cp >= 0xFFF9 && cp <= 0xFFFB);
}

void AppendHexByte(std::string& out, uint8_t b) {
  static const char digits[] = "0123456789abcdef";
  out += "\\x";
  out += digits[b >> 4];
  out += digits[b & 0x0F];
}

}  // namespace

bool IsValidUtf8(const std::string& bytes) {
  uint32_t cp;
  for (size_t i = 0; i < bytes.size();) {
    const size_t len = Utf8SequenceAt(bytes, i, cp);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string HexOf(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 0x0F];
  }
  return out;
}

std::string Printable(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size());
  uint32_t cp;
  for (size_t i = 0; i < bytes.size();) {
    const size_t len = Utf8SequenceAt(bytes, i, cp);
    if (len == 0 || IsControl(cp) || cp == '\\') {
      const size_t n = len == 0 ? 1 : len;
      for (size_t k = 0; k < n; ++k) AppendHexByte(out, static_cast<uint8_t>(bytes[i + k]));
      i += n;
    } else {
      out.append(bytes, i, len);
      i += len;
    }
  }
  return out;
}

std::string Quoted(const std::string& bytes) {
  constexpr size_t kShown = 200;
  if (bytes.size() <= kShown) return "\"" + Printable(bytes) + "\"";
  // Cut at a character boundary.
  size_t cut = kShown;
  while (cut > 0 && (static_cast<uint8_t>(bytes[cut]) & 0xC0) == 0x80) --cut;
  return "\"" + Printable(bytes.substr(0, cut)) + "\"... (" + std::to_string(bytes.size()) + " bytes)";
}

namespace {

// Optimal string alignment distance: insertions, deletions, substitutions
// and swaps of two neighbours each count one.
size_t EditDistance(const std::string& a, const std::string& b) {
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

}  // namespace

std::string ClosestMatch(const std::string& word, const std::vector<std::string>& candidates) {
  // Long words may be further off; a prefix of a candidate counts too
  // ("extr" for "extract").
  const size_t limit = std::max<size_t>(2, word.size() / 3);
  std::string best;
  size_t bestDistance = limit + 1;
  for (const std::string& candidate : candidates) {
    if (word.size() >= 3 && candidate.compare(0, word.size(), word) == 0 && candidate != word) return candidate;
    const size_t distance = EditDistance(word, candidate);
    if (distance < bestDistance) {
      best = candidate;
      bestDistance = distance;
    }
  }
  return best;
}

}  // namespace limpet::cli
