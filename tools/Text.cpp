#include "Text.h"

#include <algorithm>
#include <cstdint>

#include "LQSysUtils.h"

namespace limpet::cli {

bool IsValidUtf8(const std::string& bytes) { return limpet::IsValidUtf8(bytes); }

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

std::string Printable(const std::string& bytes) { return EscapeText(bytes); }

std::string Quoted(const std::string& bytes) {
  constexpr size_t kShown = 200;
  if (bytes.size() <= kShown) return "\"" + Printable(bytes) + "\"";
  // Cut at a character boundary.
  size_t cut = kShown;
  while (cut > 0 && (static_cast<uint8_t>(bytes[cut]) & 0xC0) == 0x80) --cut;
  return "\"" + Printable(bytes.substr(0, cut)) + "\"... (" + std::to_string(bytes.size()) + " bytes)";
}

namespace {

// Words longer than this get no suggestion: a slip is looked for in what
// people type, and the work grows with the word's length.
constexpr size_t kLongestWordToMatch = 256;
// Nor is a word more than this many edits away taken for a slip.
constexpr size_t kMostEdits = 8;

// Optimal string alignment distance: insertions, deletions, substitutions
// and swaps of two neighbours each count one. Only distances up to `limit`
// are worked out, in a band along the diagonal; anything further is
// limit + 1.
size_t EditDistance(const std::string& a, const std::string& b, size_t limit) {
  const size_t n = a.size();
  const size_t m = b.size();
  const size_t far = limit + 1;
  if ((n > m ? n - m : m - n) > limit) return far;
  std::vector<size_t> before(m + 1, far), last(m + 1, far), row(m + 1, far);
  for (size_t j = 0; j <= std::min(m, limit); ++j) last[j] = j;
  for (size_t i = 1; i <= n; ++i) {
    std::fill(row.begin(), row.end(), far);
    if (i <= limit) row[0] = i;
    size_t best = row[0];
    for (size_t j = i > limit ? i - limit : 1; j <= std::min(m, i + limit); ++j) {
      const size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      size_t d = std::min({last[j] + 1, row[j - 1] + 1, last[j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) d = std::min(d, before[j - 2] + 1);
      row[j] = std::min(d, far);
      best = std::min(best, row[j]);
    }
    if (best > limit) return far;
    std::swap(before, last);
    std::swap(last, row);
  }
  return last[m];
}

}  // namespace

std::string ClosestMatch(const std::string& word, const std::vector<std::string>& candidates) {
  if (word.size() > kLongestWordToMatch) return "";
  // Long words may be further off; a prefix of a candidate counts too
  // ("extr" for "extract").
  const size_t limit = std::min(kMostEdits, std::max<size_t>(2, word.size() / 3));
  std::string best;
  size_t bestDistance = limit + 1;
  for (const std::string& candidate : candidates) {
    if (word.size() >= 3 && candidate.compare(0, word.size(), word) == 0 && candidate != word) return candidate;
    const size_t distance = EditDistance(word, candidate, std::min(limit, bestDistance - 1));
    if (distance < bestDistance) {
      best = candidate;
      bestDistance = distance;
    }
  }
  return best;
}

}  // namespace limpet::cli
