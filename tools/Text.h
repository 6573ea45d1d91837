// Byte strings shown to people and written as JSON.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace limpet::cli {

// True when the bytes are well-formed UTF-8 (no overlong forms, no
// surrogates, nothing above U+10FFFF).
bool IsValidUtf8(const std::string& bytes);

// Lower-case hexadecimal of the bytes, two digits each.
std::string HexOf(const std::string& bytes);

// The bytes made safe for a terminal: the library's EscapeText (control
// characters, invisible formatting characters, backslashes and bytes that
// are not UTF-8 written as \xNN), so that a stored name from a hostile file
// cannot move the cursor, change colours or show as another name.
std::string Printable(const std::string& bytes);

// Printable, in double quotes; a long name is cut after 200 bytes, with its
// length.
std::string Quoted(const std::string& bytes);

// Of the candidates, the one closest to `word` by edit distance (letters
// inserted, removed, changed or two swapped), when it is close enough to be
// what was meant; empty otherwise.
std::string ClosestMatch(const std::string& word, const std::vector<std::string>& candidates);

}  // namespace limpet::cli
