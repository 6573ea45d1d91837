// The wildcard rules of `extract-all EXE PATTERN...` and `--exclude`, case
// by case (tar's rules: "*" and "?" cross "/", a pattern also selects what
// lies below a folder it names).
#include <gtest/gtest.h>

#include "Patterns.h"

namespace limpet::cli {
namespace {

struct TPatternCase {
  const char* Pattern;
  const char* Name;
  bool Selects;
  bool Excludes;
};

const TPatternCase kCases[] = {
    // * and ?, also across "/"
    {"*.txt", "a.txt", true, true},
    {"*.txt", "docs/a.txt", true, true},
    {"*.txt", "a.txt.bak", false, false},
    {"*", ".hidden", true, true},
    {".*", ".hidden", true, true},
    {"a*b*c", "axxbyyc", true, true},
    {"a*b*c", "axxbyy", false, false},
    {"a*b*c", "abcbc", true, true},
    {"**", "a/b", true, true},
    {"?.txt", "a.txt", true, true},
    {"?.txt", "ab.txt", false, false},
    {"a?b", "a/b", true, true},
    {"", "a", false, false},
    // sets
    {"[ab].txt", "b.txt", true, true},
    {"[!ab].txt", "b.txt", false, false},
    {"[^ab].txt", "c.txt", true, true},
    {"[a-c]x", "bx", true, true},
    {"[a-c]x", "dx", false, false},
    {"[]]x", "]x", true, true},
    {"[!]]x", "]x", false, false},
    {"[a-]x", "-x", true, true},
    {"[[:digit:]]*", "7up.txt", true, true},
    {"[[:upper:]]*", "abc", false, false},
    {"[[:alpha:][:digit:]]", "q", true, true},
    {"[abc", "[abc", true, true},
    {"[abc", "a", false, false},
    // folders: a pattern selects what lies below a folder it names
    {"img", "img/a.png", true, true},
    {"img", "img2/a.png", false, false},
    {"im*", "img/a.png", true, true},
    {"img/", "img/a.png", true, true},
    {"img/*", "img/deep/a.png", true, true},
    {"./a.txt", "a.txt", true, true},
    {"a/b", "a/b/c", true, true},
    // exclusions also match from any folder on
    {"b.tmp", "a/b.tmp", false, true},
    {"cache", "src/cache/y.bin", false, true},
    {"cache", "src/cached/y.bin", false, false},
    {"a/b", "x/a/b/c", false, true},
    {"a/b", "xa/b", false, false},
    // letter case matters; characters are UTF-8 sequences
    {"A.txt", "a.txt", false, false},
    {"caf?", "caf\xC3\xA9", true, true},
    {"caf??", "caf\xC3\xA9", false, false},
    {"caf[\xC3\xA9\xC3\xA8]", "caf\xC3\xA8", true, true},
    {"caf[a-z]", "caf\xC3\xA9", false, false},
    {"a?", "a\xFF", true, true},
    {"a[!x]", "a\xFF", true, true},
#ifdef _WIN32
    // "\" separates folders, as in the paths people type
    {"img\\*.png", "img/a.png", true, true},
    {"sub\\x", "a/sub/x", false, true},
    {".\\a.txt", "a.txt", true, true},
    {"[*]", "*", true, true},
#else
    // "\" takes the next character as it is
    {"\\*", "*", true, true},
    {"\\*", "a", false, false},
    {"a\\?", "a?", true, true},
    {"[\\]]", "]", true, true},
#endif
};

TEST(Patterns, FollowTarsWildcardRules) {
  for (const TPatternCase& c : kCases) {
    EXPECT_EQ(PatternSelects(c.Pattern, c.Name), c.Selects) << "\"" << c.Pattern << "\" selects \"" << c.Name << "\"";
    EXPECT_EQ(PatternExcludes(c.Pattern, c.Name), c.Excludes)
        << "\"" << c.Pattern << "\" excludes \"" << c.Name << "\"";
  }
}

}  // namespace
}  // namespace limpet::cli
