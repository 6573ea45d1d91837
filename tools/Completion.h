// Shell completion for bash, zsh and fish, made from the tool's own command
// definitions (`limpet completion SHELL`), so that it lists what the
// commands take and cannot drift from them.
#pragma once

#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace limpet::cli {

// The words the tool takes where a command goes besides the commands
// themselves: `limpet help`, `limpet version`, `limpet completion`.
inline constexpr const char* kCommandAliases[] = {"help", "version", "completion"};

// The shells a script is made for.
const std::vector<std::string>& CompletionShells();

// The completion script for `shell` (one of CompletionShells()) over the
// commands of `app`; empty for another shell.
std::string CompletionScript(const CLI::App& app, const std::string& shell);

}  // namespace limpet::cli
