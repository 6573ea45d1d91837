// The files below a folder on disk as a TFileSource: paths resolved as the
// bound-file reader resolves stored names, on the folder reader of the
// files layer, which lets the system follow no link.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "FolderReader.h"
#include "LQExcept.h"
#include "LQFileSource.h"
#include "SourcePaths.h"

namespace limpet {

LIMPET_DEFINE_CLASS(TFolderSource, TObject)

namespace {

// A path of the source taken apart at `/`.
struct TSplitPath {
  std::vector<std::string> Parts;
  bool Trailing = false;  // it ends in `/`
};

// The parts of `path`, or none when it names nothing below a folder:
// absolute, with an empty, "." or ".." part, or with a zero byte. One
// trailing `/` is allowed; "" is the folder itself.
std::optional<TSplitPath> Split(const std::string& path) {
  TSplitPath split;
  if (path.empty()) return split;
  if (path.find('\0') != std::string::npos) return std::nullopt;
  std::string body = path;
  if (body.back() == '/') {
    split.Trailing = true;
    body.pop_back();
  }
  for (size_t start = 0; start <= body.size();) {
    size_t end = body.find('/', start);
    if (end == std::string::npos) end = body.size();
    std::string part = body.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return std::nullopt;
    split.Parts.push_back(std::move(part));
    start = end + 1;
  }
  return split;
}

// The first `count` parts joined with `/`.
std::string Joined(const std::vector<std::string>& parts, size_t count) {
  std::string path;
  for (size_t i = 0; i < count && i < parts.size(); ++i) {
    if (i > 0) path += '/';
    path += parts[i];
  }
  return path;
}

// The prefix of every name below the folder `folder`.
std::string FolderPrefix(const std::string& folder) {
  if (folder.empty() || folder.back() == '/') return folder;
  return folder + "/";
}

TEntryKind EntryKind(detail::TBeneath::TKind kind) {
  switch (kind) {
    case detail::TBeneath::bkFolder: return ekFolder;
    case detail::TBeneath::bkLink: return ekSymbolicLink;
    default: return ekFile;
  }
}

}  // namespace

struct TFolderSource::TFound {
  std::string Path;  // the path found, links followed
  detail::TBeneath Beneath;
  std::unique_ptr<TStream> File;  // the file, open, when it was to be opened
};

TFolderSource::TFolderSource(const std::string& folder)
    : FFolder(folder), FReader(std::make_unique<detail::TFolderReader>(folder)) {}

TFolderSource::~TFolderSource() = default;

TFolderSource::TFound TFolderSource::Resolve(const std::string& path, bool open) const {
  std::string current = path;
  int hops = 0;
  std::string lastLink;  // the last link followed
  for (;;) {
    const std::optional<TSplitPath> split = Split(current);
    TFound found;
    if (split) {
      const std::vector<std::string>& parts = split->Parts;
      // A path with a trailing `/` is never read as a file.
      int handle = -1;
      if (open && !split->Trailing) {
        handle = FReader->OpenFile(parts, found.Beneath);
      } else {
        found.Beneath = FReader->Look(parts);
      }
      if (handle >= 0) found.File = std::make_unique<detail::TReadOnlyFileStream>(handle, current);
      const detail::TBeneath& beneath = found.Beneath;
      const bool atEnd = beneath.Depth == parts.size();
      switch (beneath.Kind) {
        case detail::TBeneath::bkLink: {
          const std::string link = Joined(parts, beneath.Depth);
          // What lies behind the link: "" or "/...".
          std::string rest;
          if (!atEnd) rest = "/" + current.substr(link.size() + 1);
          if (atEnd && split->Trailing) rest = "/";
          if (!beneath.NotFollowed.empty()) detail::RaiseLinkNotFollowed(link, beneath.NotFollowed);
          if (static_cast<int64_t>(beneath.Target.size()) > detail::kMaxLinkTarget) detail::RaiseLinkTooLong(link);
          const std::optional<std::string> linked = detail::LinkedPath(link, beneath.Target);
          if (!linked) detail::RaiseLinkOutside(link, beneath.Target, "the folder \"" + EscapeText(FFolder) + "\"");
          if (++hops > detail::kMaxLinkHops) detail::RaiseLinkLoop(path);
          lastLink = link;
          current = linked->empty() && !rest.empty() ? rest.substr(1) : *linked + rest;
          continue;
        }
        case detail::TBeneath::bkFolder:
          found.Path = current;
          return found;
        case detail::TBeneath::bkFile:
          if (split->Trailing) break;
          found.Path = current;
          return found;
        case detail::TBeneath::bkOther:
          if (atEnd && !split->Trailing) detail::RaiseNotAFile(current);
          break;
        case detail::TBeneath::bkNothing:
          break;
      }
    }
    detail::RaisePathNotFound(hops == 0 ? path : current, hops == 0 ? nullptr : &lastLink);
  }
}

std::unique_ptr<TStream> TFolderSource::Open(const std::string& path, const std::string&) {
  TFound found = Resolve(path, true);
  if (!found.File) detail::RaiseIsFolder(found.Path);
  return std::move(found.File);
}

std::vector<uint8_t> TFolderSource::ReadFile(const std::string& path, const std::string&) {
  const TFound found = Resolve(path, true);
  if (!found.File) detail::RaiseIsFolder(found.Path);
  // Read to the end, whatever size the file had when it was opened.
  std::vector<uint8_t> bytes;
  bytes.reserve(static_cast<size_t>(found.Beneath.Size));
  constexpr int32_t kChunk = 1 << 20;
  for (;;) {
    const size_t done = bytes.size();
    bytes.resize(done + kChunk);
    const int32_t got = found.File->Read(bytes.data() + done, kChunk);
    bytes.resize(done + static_cast<size_t>(got));
    if (got == 0) return bytes;
  }
}

TEntryStat TFolderSource::Stat(const std::string& path) const {
  const TFound found = Resolve(path, false);
  TEntryStat stat;
  stat.Path = found.Path;
  stat.Kind = EntryKind(found.Beneath.Kind);
  stat.Size = found.Beneath.Size;
  stat.Mode = found.Beneath.Mode;
  stat.ModifiedTime = found.Beneath.ModifiedTime;
  return stat;
}

std::optional<TEntryKind> TFolderSource::KindOf(const std::string& path) const {
  const std::optional<TSplitPath> split = Split(path);
  if (!split) return std::nullopt;
  const detail::TBeneath found = FReader->Look(split->Parts);
  if (found.Depth != split->Parts.size()) return std::nullopt;
  switch (found.Kind) {
    case detail::TBeneath::bkFolder: return ekFolder;
    case detail::TBeneath::bkFile:
    case detail::TBeneath::bkLink:
      if (split->Trailing) return std::nullopt;
      return EntryKind(found.Kind);
    default: return std::nullopt;
  }
}

std::vector<TFolderItem> TFolderSource::ListFolder(const std::string& folder, TListDepth depth) const {
  const std::optional<TSplitPath> split = Split(folder);
  if (!split) detail::RaiseFolderNotFound(folder);
  std::vector<detail::TBeneathName> names;
  detail::TBeneath found;
  if (!FReader->List(split->Parts, depth == ldAllLevels, names, found)) detail::RaiseFolderNotFound(folder);
  const std::string prefix = FolderPrefix(folder);
  std::vector<TFolderItem> items;
  items.reserve(names.size());
  for (detail::TBeneathName& name : names) {
    if (name.Kind == detail::TBeneath::bkOther) continue;
    items.push_back(TFolderItem{name.Path, prefix + name.Path, EntryKind(name.Kind), -1});
  }
  return items;
}

}  // namespace limpet
