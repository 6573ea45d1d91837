#include "Names.h"

#include "LQSafeFolder.h"

namespace limpet::cli {

std::string NameFromPath(const std::string& path) {
  std::string name = !path.empty() && path.front() == '/' ? "/" : "";
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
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
  const std::string name = NameFromPath(path);
  const size_t slash = name.find_last_of('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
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
