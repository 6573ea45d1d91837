// Where a password comes from: an environment variable, a file, the command
// line, or a prompt on the terminal.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace CLI {
class App;
class Option;
}

namespace limpet::cli {

struct TPasswordOptions {
  std::string EnvVar;
  std::string File;
  std::string Value;
  bool Prompt = false;
  // Tells an empty --password from none.
  const CLI::Option* ValueOption = nullptr;
};

// Adds --password-env, --password-file, --password and --password-prompt
// (at most one of them) to a command.
void AddPasswordOptions(CLI::App& command, TPasswordOptions& options);

// The password of one run of a command. Sources named on the command line
// are read when it is created (their problems are usage errors, and
// --password draws its warning at once); the prompt is shown only when a
// password is asked for and none was given.
class TPassword {
 public:
  // `confirm`: a prompt asks twice (for binding, where a typing error would
  // lock the data away).
  TPassword(const TPasswordOptions& options, bool confirm);

  // The password given, or nothing.
  const std::optional<std::string>& Given() const noexcept { return FValue; }

  // The password given or, when there is none and standard input is a
  // terminal, typed at a prompt without echo. Raises EUsageError when none
  // can be had; `why` says what needs it.
  const std::string& Require(const std::string& why);

  // The password for what `why` names, as Require gives it, asked again
  // while `opens` refuses it, as long as it was typed at the prompt and
  // fewer than three were typed ("incorrect password; try again"). Returns
  // the last one; a password given otherwise is returned as it is, and a
  // wrong one fails where it is used, with the library's message.
  std::string RequireOpening(const std::string& why, const std::function<bool(const std::string&)>& opens);

 private:
  // After the password was found wrong: when it was typed at the prompt
  // and fewer than three were typed, says so, asks again and returns true
  // (Given() holds the new one); false otherwise.
  bool AskAgain();

  static constexpr int kTries = 3;
  std::optional<std::string> FValue;
  bool FConfirm;
  bool FTyped = false;  // whether FValue was typed at the prompt
  int FTries = 0;       // passwords typed so far
};

}  // namespace limpet::cli
