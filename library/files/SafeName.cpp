// Stored names taken as relative paths beneath the folder files are
// restored into: what every system refuses, and on Windows also the names
// that Windows would read in another way.
#include <cctype>

#include "LQSafeFolder.h"
#include "LQSysUtils.h"

#ifdef _WIN32
#include "WindowsSystem.h"
#endif

namespace limpet {

std::string TSafeName::Path() const {
  std::string path;
  for (const std::string& part : Parts) {
    if (!path.empty()) path += '/';
    path += part;
  }
  return path;
}

std::string TSafeName::Key() const {
#ifdef _WIN32
  std::wstring wide = os::win::Wide(Path());
  if (!wide.empty()) ::CharUpperBuffW(wide.data(), static_cast<DWORD>(wide.size()));
  return os::win::Utf8(wide);
#else
  return Path();
#endif
}

namespace {

#ifdef _WIN32
// Why Windows would not write a file under this part of a name as it
// stands, or empty.
std::string WindowsRefusal(const std::string& part) {
  for (unsigned char c : part) {
    if (c == '\\') return "the name contains a backslash, which Windows takes as a folder separator";
    if (c == ':') return "the name contains a colon, which Windows takes as a drive or a data stream";
    if (c < 0x20 || c == '<' || c == '>' || c == '"' || c == '|' || c == '?' || c == '*') {
      return "the name contains a character that Windows does not allow in file names";
    }
  }
  if (part.back() == '.' || part.back() == ' ') {
    return "the name has a part that ends in a dot or a space, which Windows drops";
  }
  // CON, PRN, AUX, NUL, COM1 to COM9 and LPT1 to LPT9 name devices in every
  // folder, with any extension and with spaces before it.
  std::string stem = part.substr(0, part.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  for (char& c : stem) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const bool device = stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL" ||
                      (stem.size() == 4 && (stem.compare(0, 3, "COM") == 0 || stem.compare(0, 3, "LPT") == 0) &&
                       stem[3] >= '1' && stem[3] <= '9');
  if (device) return "the name contains \"" + EscapeText(part) + "\", which Windows takes as a device";
  return std::string();
}
#endif

}  // namespace

void TSafeFolder::RefuseBelowLinks(const TSafeName& name, bool link) {
  std::lock_guard<std::mutex> guard(FLinkLock);
  std::string prefix;
  for (size_t i = 0; i + 1 < name.Parts.size(); ++i) {
    prefix += (i > 0 ? "/" : "") + name.Parts[i];
    if (FLinks.count(prefix) > 0) {
      throw EFCreateError("cannot write \"" + name.Path() + "\": it lies below the symbolic link \"" + prefix +
                              "\" that was restored before, which is not written through",
                          feOther);
    }
  }
  if (link) FLinks.insert(name.Path());
}

TSafeName CheckSafeName(const std::string& name) {
  TSafeName result;
  if (name.empty()) {
    result.Refusal = "the name is empty";
  } else if (name.find('\0') != std::string::npos) {
    result.Refusal = "the name contains a zero byte";
  } else if (name.front() == '/'
#ifdef _WIN32
             // \folder, \\server\share, C:\folder, C:/folder
             || name.front() == '\\' ||
             (name.size() > 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':' &&
              (name[2] == '/' || name[2] == '\\'))
#endif
  ) {
    result.Refusal = "the name is an absolute path";
  } else {
    size_t start = 0;
    while (start <= name.size()) {
      size_t end = name.find('/', start);
      if (end == std::string::npos) end = name.size();
      std::string part = name.substr(start, end - start);
      if (part == "..") {
        result.Refusal = "the name contains a \"..\" part";
        break;
      }
#ifdef _WIN32
      if (!part.empty() && part != ".") result.Refusal = WindowsRefusal(part);
      if (!result.Refusal.empty()) break;
#endif
      if (!part.empty() && part != ".") result.Parts.push_back(std::move(part));
      start = end + 1;
    }
    if (result.Refusal.empty() && result.Parts.empty()) result.Refusal = "the name names no file";
  }
  if (!result.Refusal.empty()) result.Parts.clear();
  return result;
}

}  // namespace limpet
