// The "did you mean" suggestions of the tool's messages: the closest word
// by optimal string alignment distance, within a bound of edits and for
// words of a bounded length, so that any word is answered at once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Text.h"

namespace limpet::cli {
namespace {

struct TSuggestionCase {
  std::string Word;
  std::vector<std::string> Candidates;
  std::string Suggested;  // empty for none
};

std::string Repeat(char c, size_t n) { return std::string(n, c); }

TEST(Suggestions, TheClosestWordWithinTheBoundIsSuggested) {
  const std::string thirty = Repeat('a', 30);
  const std::string longest = Repeat('b', 256);
  const TSuggestionCase cases[] = {
      {"lst", {"info", "list"}, "list"},
      {"extr", {"extract", "extract-all"}, "extract"},  // a prefix
      {"versoin", {"version"}, "version"},              // two neighbours swapped: one edit
      {"abcd", {"abxy", "abcx"}, "abcx"},               // the nearest of several
      // "ca" to "abc" is 3 in this distance (2 where a swapped pair may be
      // edited again), more than the 2 a short word may be off.
      {"ca", {"abc"}, ""},
      {"--jsn", {"--json", "--long"}, "--json"},
      // A long word may be up to a third off, but never more than 8 edits.
      {thirty, {Repeat('a', 22) + Repeat('z', 8)}, Repeat('a', 22) + Repeat('z', 8)},
      {thirty, {Repeat('a', 21) + Repeat('z', 9)}, ""},
      {thirty, {"b" + Repeat('a', 37)}, "b" + Repeat('a', 37)},
      {thirty, {"b" + Repeat('a', 38)}, ""},
      // Words up to 256 bytes get a suggestion, longer ones none.
      {longest, {longest.substr(1) + "c"}, longest.substr(1) + "c"},
      {longest + "b", {longest + "c"}, ""},
      // A name of a megabyte is passed over by its length.
      {"name", {Repeat('n', 1 << 20), "nam"}, "nam"},
  };
  for (const TSuggestionCase& c : cases) {
    EXPECT_EQ(ClosestMatch(c.Word, c.Candidates), c.Suggested)
        << c.Word.substr(0, 40) << " (" << c.Word.size() << " bytes)";
  }
}

}  // namespace
}  // namespace limpet::cli
