// Wildcard patterns over stored names and paths, for `extract-all EXE
// PATTERN...` and `--exclude PATTERN`. The rules are tar's defaults:
//
//   *      any run of characters, the empty one and "/" included (tar's
//          --wildcards-match-slash)
//   ?      any one character, "/" included
//   [...]  one character of a set: characters, ranges such as a-z and the
//          classes [:alpha:], [:digit:], [:alnum:], [:upper:], [:lower:],
//          [:space:], [:punct:] and [:xdigit:]; "!" or "^" first negates
//          the set, and "]" first is a member. A "[" without its "]" is an
//          ordinary character.
//   \c     the character c itself. On Windows "\" is a folder separator, as
//          in paths, and stands for "/" (write [*] for a literal "*").
//
// A character is a UTF-8 sequence (a byte that is not part of one counts
// alone). Letter case matters, and a leading "." is matched by wildcards
// like any other character. Leading "./" and trailing "/" of a pattern are
// dropped, as names and folders are written without them.
#pragma once

#include <string>

namespace limpet::cli {

// Whether the pattern matches the whole name or one of its leading folders:
// "img", "i*g" and "img/*" all select "img/a.png", as a folder's name
// restores the files below it in tar.
bool PatternSelects(const std::string& pattern, const std::string& name);

// Whether the pattern selects the name or any part of it that follows a "/"
// (tar's --exclude): "*.tmp" excludes "a/b.tmp", and "cache" excludes
// "cache/x" and "src/cache/y.bin".
bool PatternExcludes(const std::string& pattern, const std::string& name);

}  // namespace limpet::cli
