/*
 * Finds the password for one run of a command from whichever of four sources was chosen.
 * AddPasswordOptions declares the four options as mutually exclusive and fills a TPasswordOptions.
 * TPassword reads an environment variable, a file or a --password value when it is built. It
 * leaves the terminal prompt to Require, unless --password-prompt asks for it at once. Require,
 * RequireOpening and AskAgain share one FValue: AskAgain clears it so that Require prompts again,
 * and FTries counts each password typed.
 */
#include "Passwords.h"

#include <CLI/CLI.hpp>
#include <cstdlib>

#include "Console.h"
#include "Input.h"
#include "LQSysUtils.h"
#include "System.h"
#include "Text.h"
#include "Tool.h"

namespace limpet::cli {

namespace {

// The bytes of a password file, less the line end (LF, CR LF or CR) at its
// very end.
std::string ReadPasswordFile(const std::string& path) {
  std::string text;
  try {
    text = ReadAllOf(path);
  } catch (const Exception& e) {
    throw EToolError("cannot read the password file " + Quoted(path) + ": " + ReasonOf(e));
  }
  // Only one line end is removed: "pw\r\n" and "pw\r" both give "pw", while "pw\n\n" keeps "pw\n".
  if (!text.empty() && text.back() == '\n') text.pop_back();
  if (!text.empty() && text.back() == '\r') text.pop_back();
  return text;
}

}  // namespace

void AddPasswordOptions(CLI::App& command, TPasswordOptions& options) {
  auto* env = command.add_option("--password-env", options.EnvVar,
                                 "Take the password from this environment variable");
  env->type_name("VAR");
  auto* file = command.add_option("--password-file", options.File,
                                  "Take the password from this file (all of it but a line end at its end)");
  file->type_name("FILE");
  auto* value = command.add_option("--password", options.Value,
                                   "The password itself (other users of the machine can see it)");
  value->type_name("PASSWORD");
  // Kept so the constructor can ask count(). An empty Value alone cannot tell --password "" from
  // no option, and an empty one is refused further down.
  options.ValueOption = value;
  auto* prompt = command.add_flag("--password-prompt", options.Prompt,
                                  "Ask for the password on the terminal, without echo");
  // Every option excludes each of the other three, so CLI11 rejects any two given together.
  CLI::Option* all[] = {env, file, value, prompt};
  for (CLI::Option* a : all) {
    for (CLI::Option* b : all) {
      if (a != b) a->excludes(b);
    }
  }
}

TPassword::TPassword(const TPasswordOptions& options, bool confirm) : FConfirm(confirm) {
  std::string source;
  if (!options.EnvVar.empty()) {
    const char* value = std::getenv(options.EnvVar.c_str());
    if (value == nullptr) throw EUsageError("the environment variable " + options.EnvVar + " is not set");
    FValue = value;
    source = "the environment variable " + options.EnvVar;
  } else if (!options.File.empty()) {
    FValue = ReadPasswordFile(options.File);
    source = "the password file " + options.File;
  } else if (options.ValueOption != nullptr && options.ValueOption->count() > 0) {
    PrintWarning(
        "a password given with --password can be seen by other users of this machine; "
        "prefer --password-env or --password-file");
    FValue = options.Value;
    source = "--password";
  } else if (options.Prompt) {
    if (!IsTerminal(ssInput)) {
      throw EUsageError("--password-prompt: there is no terminal to ask on; give the password with --password-env "
                        "VAR or --password-file FILE");
    }
    // Prompts at once and returns before the empty check, since Require itself refuses an empty
    // typed password.
    Require("");
    return;
  }
  // Only the first three sources set FValue before this check. With no source chosen FValue stays
  // empty, and Require prompts later.
  if (FValue && FValue->empty()) throw EUsageError("the password from " + source + " is empty");
}

const std::string& TPassword::Require(const std::string& why) {
  if (FValue) return *FValue;
  if (!IsTerminal(ssInput)) {
    throw EUsageError(why +
                      " needs a password: give it with --password-env VAR, --password-file FILE or --password "
                      "PASSWORD, or run on a terminal to be asked for it");
  }
  std::optional<std::string> typed = ReadHiddenLine("Password: ");
  // No line at all (nullopt) and an empty line are both refused.
  if (!typed || typed->empty()) throw EUsageError("no password was typed");
  if (FConfirm) {
    std::optional<std::string> again = ReadHiddenLine("Password again: ");
    if (!again || *again != *typed) throw EUsageError("the two passwords differ");
  }
  FValue = std::move(typed);
  FTyped = true;
  // Counts every password typed, including one from the constructor's prompt; AskAgain stops once
  // this reaches kTries.
  ++FTries;
  return *FValue;
}

std::string TPassword::RequireOpening(const std::string& why, const std::function<bool(const std::string&)>& opens) {
  // A copy, because AskAgain resets FValue, which the reference returned by Require points into.
  std::string value = Require(why);
  while (!opens(value) && AskAgain()) value = *FValue;
  return value;
}

bool TPassword::AskAgain() {
  // A password from an option is never asked for again. With kTries at 3, a first typed password
  // and two retries reach FTries 3, and asking stops.
  if (!FTyped || FTries >= kTries) return false;
  PrintError("incorrect password; try again");
  // Cleared so that Require prompts instead of returning the rejected value.
  FValue.reset();
  Require("");
  return true;
}

}  // namespace limpet::cli
