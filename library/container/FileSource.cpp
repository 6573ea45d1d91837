/*
 * Provides the default walk over a file source, the shared raisers that build error messages, and
 * the resolution of relative link targets. Walk lists every level once and calls `visit` per item
 * in listing order. The visitor can stop the walk or skip a folder's contents. LinkedPath joins a
 * link's folder with its target and refuses any result that would climb above the top.
 */
#include "LQFileSource.h"

#include <vector>

#include "LQExcept.h"
#include "SourcePaths.h"

namespace limpet {

TFileSource::~TFileSource() = default;

void TFileSource::Walk(const std::string& folder, const TWalkVisit& visit) const {
  const std::vector<TFolderItem> items = ListFolder(folder, ldAllLevels);
  // The folder whose content is left out, as a prefix of the paths below it.
  std::string skipping;
  for (const TFolderItem& item : items) {
    // Only items that follow the folder and share its prefix are skipped; the first item outside
    // the prefix ends the skip.
    if (!skipping.empty() && item.Path.compare(0, skipping.size(), skipping) == 0) continue;
    skipping.clear();
    const TWalkStep step = visit(item);
    if (step == wsStop) return;
    // The trailing slash keeps a sibling like "ab" from being skipped along with "a": "a/x"
    // matches the prefix "a/", and "ab" does not.
    if (step == wsSkipFolder && item.Kind == ekFolder) skipping = item.Path + "/";
  }
}

namespace detail {

namespace {

constexpr const char* SPathNotFound = "Cannot find the file entry \"%s\".";
constexpr const char* SLinkedNotFound = "Cannot find the file entry \"%s\", which the symbolic link \"%s\" leads to.";
constexpr const char* SIsFolder = "Cannot read \"%s\": it is a folder.";
constexpr const char* SFolderNotFound = "Cannot find the folder \"%s\".";
constexpr const char* SNotAFile = "Cannot read \"%s\": it is neither a file nor a folder (a FIFO, a device or a socket).";
constexpr const char* SNeedsPassword = "Cannot read the file entry \"%s\": it is encrypted, and no password was given.";
constexpr const char* SLinkOutside = "Cannot follow the symbolic link \"%s\": its target \"%s\" leads outside %s.";
constexpr const char* SLinkTooLong = "Cannot follow the symbolic link \"%s\": its target is longer than %d bytes.";
constexpr const char* SLinkNotFollowed = "Cannot follow the symbolic link \"%s\": %s.";
constexpr const char* SLinkLoop = "Cannot follow the symbolic link \"%s\": it leads through more than %d links (a loop).";

}  // namespace

// When a link was followed, the message names both the missing path and the link.
void RaisePathNotFound(const std::string& path, const std::string* link) {
  if (link != nullptr) throw ELQFileEntryNotFound(FormatMessage(SLinkedNotFound, {EscapeText(path), EscapeText(*link)}));
  throw ELQFileEntryNotFound(FormatMessage(SPathNotFound, {EscapeText(path)}));
}

void RaiseIsFolder(const std::string& path) { throw ELQEntryIsFolder(FormatMessage(SIsFolder, {EscapeText(path)})); }

void RaiseFolderNotFound(const std::string& folder) {
  throw ELQFileEntryNotFound(FormatMessage(SFolderNotFound, {EscapeText(folder)}));
}

void RaiseNotAFile(const std::string& path) { throw ELQFileEntryNotFound(FormatMessage(SNotAFile, {EscapeText(path)})); }

void RaiseNeedsPassword(const std::string& path) {
  throw ELQIncorrectPassword(FormatMessage(SNeedsPassword, {EscapeText(path)}));
}

void RaiseLinkOutside(const std::string& link, const std::string& target, const std::string& where) {
  throw ELQLinkError(FormatMessage(SLinkOutside, {EscapeText(link), EscapeText(target), where}));
}

void RaiseLinkNotFollowed(const std::string& link, const std::string& why) {
  throw ELQLinkError(FormatMessage(SLinkNotFollowed, {EscapeText(link), why}));
}

void RaiseLinkLoop(const std::string& link) {
  throw ELQLinkError(FormatMessage(SLinkLoop, {EscapeText(link), kMaxLinkHops}));
}

void RaiseLinkTooLong(const std::string& link) {
  throw ELQLinkError(FormatMessage(SLinkTooLong, {EscapeText(link), kMaxLinkTarget}));
}

// Empty or absolute targets are refused. Example: link "a/b/l" with target "../c" gives parts a,
// b, then ".." drops b, giving "a/c". Target "../../../x" would climb above the top and gives
// nullopt. A top-level link with target "." gives "", the folder itself.
std::optional<std::string> LinkedPath(const std::string& link, const std::string& target) {
  if (target.empty() || target.front() == '/') return std::nullopt;
  std::vector<std::string> parts;
  const auto add = [&parts](const std::string& path) {
    size_t start = 0;
    while (start <= path.size()) {
      size_t end = path.find('/', start);
      if (end == std::string::npos) end = path.size();
      const std::string part = path.substr(start, end - start);
      if (part == "..") {
        if (parts.empty()) return false;
        parts.pop_back();
      } else if (!part.empty() && part != ".") {
        parts.push_back(part);
      }
      start = end + 1;
    }
    return true;
  };
  const size_t slash = link.find_last_of('/');
  if (slash != std::string::npos && !add(link.substr(0, slash))) return std::nullopt;
  if (!add(target)) return std::nullopt;
  std::string path;
  for (const std::string& part : parts) {
    if (!path.empty()) path += '/';
    path += part;
  }
  return path;
}

}  // namespace detail

}  // namespace limpet
