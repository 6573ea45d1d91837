#include "Names.h"

#include <cctype>
#include <string_view>

#include "LQSafeFolder.h"

namespace limpet::cli {

namespace {

#ifdef _WIN32
// On Windows "\" separates folders in the paths people type, as "/" does.
constexpr const char* kSeparators = "/\\";
#else
constexpr const char* kSeparators = "/";
#endif

bool IsSeparator(char c) { return std::string_view(kSeparators).find(c) != std::string_view::npos; }

}  // namespace

std::string NameFromPath(const std::string& path) {
  std::string name = !path.empty() && IsSeparator(path.front()) ? "/" : "";
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find_first_of(kSeparators, start);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(start, end - start);
    if (!part.empty() && part != ".") {
      if (!name.empty() && name.back() != '/') name += '/';
      name += part;
    }
    start = end + 1;
  }
  return name;
}

std::string BaseName(const std::string& path) {
  std::string name = NameFromPath(path);
  const size_t slash = name.find_last_of('/');
  if (slash != std::string::npos) name.erase(0, slash + 1);
#ifdef _WIN32
  // "C:logo.png": the file logo.png in the current folder of drive C.
  if (name.size() > 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':') name.erase(0, 2);
#endif
  return name;
}

std::string NameRefusal(const std::string& name) {
  const TSafeName safe = CheckSafeName(name);
  if (!safe.Refusal.empty()) return safe.Refusal;
  // It would be written as the file without the "/", and no longer found
  // under the name it was bound with.
  if (name.back() == '/') return "the name ends in \"/\"";
  return "";
}

}  // namespace limpet::cli
