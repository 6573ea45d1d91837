// What the sources of named files (LQFileSource.h) share: the errors that
// name a path, and the path a symbolic link leads to.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace limpet::detail {

// The most links a path is followed through before it counts as a loop.
inline constexpr int kMaxLinkHops = 40;

// ELQFileEntryNotFound: "Cannot find the file entry "<path>"."; with
// `link`, the path that the symbolic link `link` led to is not there.
[[noreturn]] void RaisePathNotFound(const std::string& path, const std::string* link = nullptr);
// ELQEntryIsFolder: "Cannot read "<path>": it is a folder."
[[noreturn]] void RaiseIsFolder(const std::string& path);
// ELQFileEntryNotFound: "Cannot find the folder "<folder>"." (a listing of
// what is not a folder).
[[noreturn]] void RaiseFolderNotFound(const std::string& folder);
// ELQFileEntryNotFound for what is neither a file, a folder nor a link (a
// FIFO, a device, a socket), which is never read.
[[noreturn]] void RaiseNotAFile(const std::string& path);
// ELQIncorrectPassword for an encrypted entry read without a password.
[[noreturn]] void RaiseNeedsPassword(const std::string& path);
// ELQLinkError for the link at `link` whose target `target` leads outside
// `where` ("the bound files", "the folder "assets"").
[[noreturn]] void RaiseLinkOutside(const std::string& link, const std::string& target, const std::string& where);
// ELQLinkError for the link at `link`, which this system does not follow,
// and why.
[[noreturn]] void RaiseLinkNotFollowed(const std::string& link, const std::string& why);
// ELQLinkError for a path that leads through more than kMaxLinkHops links.
[[noreturn]] void RaiseLinkLoop(const std::string& link);
// ELQLinkError for a link whose target is longer than kMaxLinkTarget bytes.
inline constexpr int64_t kMaxLinkTarget = 4096;
[[noreturn]] void RaiseLinkTooLong(const std::string& link);

// The path that the symbolic link at `link` (a path with `/`) leads to
// with the target `target`: a relative target counts from the link's
// folder, "." and ".." parts are resolved, and the result has no `/` at
// either end ("" is the top folder). Empty when the target is absolute or
// climbs above the top folder.
std::optional<std::string> LinkedPath(const std::string& link, const std::string& target);

}  // namespace limpet::detail
