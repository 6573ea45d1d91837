// Stored names: made from paths, checked before binding.
#pragma once

#include <string>

namespace limpet::cli {

// The stored name for a path: its parts joined by "/", without empty and "."
// parts ("./a//b" becomes "a/b"). A leading "/" and ".." parts are kept, so
// that NameRefusal can refuse them. On Windows "\" separates parts too
// ("assets\logo.png" becomes "assets/logo.png", a drive path "C:/a/b").
std::string NameFromPath(const std::string& path);

// The last part of a path's name ("dir/a.txt" gives "a.txt"; on Windows
// "C:\data\a.txt" and "C:a.txt" too).
std::string BaseName(const std::string& path);

// Why `extract-all` could not write an entry of this name (an absolute name,
// a ".." part, no file named, a trailing "/", a zero byte); empty when it
// could.
std::string NameRefusal(const std::string& name);

}  // namespace limpet::cli
