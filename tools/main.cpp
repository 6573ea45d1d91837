// limpet: binds files to the end of an executable and reads them back.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <iostream>
#include <new>
#include <vector>

#include "Completion.h"
#include "Console.h"
#include "Interrupt.h"
#include "LQExcept.h"
#include "LQSysUtils.h"
#include "LQVersion.h"
#include "System.h"
#include "Text.h"
#include "Tool.h"

namespace limpet::cli {

namespace {

const char* const kExitStatus =
    "Exit status: 0 success; 1 failure (a file that cannot be read or written, a damaged\n"
    "binding, a wrong password, an entry not restored); 2 wrong usage (an unknown command or\n"
    "option, a missing or conflicting argument, a bad manifest, a refused name).";

// Help that reads like a manual: options with their value's name only
// ("--level N"), what they exclude said in words where it matters.
class THelpFormatter : public CLI::Formatter {
 public:
  THelpFormatter() {
    column_width(26);
    label("Subcommands", "Commands");
    label("SUBCOMMAND", "COMMAND");
    label("Positionals", "Arguments");
  }
  std::string make_option_opts(const CLI::Option* option) const override {
    if (option->get_type_size() == 0) return "";
    // The name given with type_name, without the validators' descriptions.
    std::string name = option->get_type_name();
    name = name.substr(0, name.find(':'));
    std::string text = name.empty() || option->get_positional() ? "" : " " + name;
    if (option->get_expected_max() > 1) text += " ...";
    return text;
  }
};

}  // namespace

namespace {

// The command-line parser reads some arguments as its own syntax: one in
// brackets ("[a,b]") as a list of values, and every word after "--" as
// belonging to the program rather than the command. Each argument is
// therefore handed to it marked where it would be misread, and every value
// has the mark taken off again before the command sees it, so that every
// argument reaches the tool as typed.
constexpr char kLiteral = '\x1F';

bool NeedsMark(const std::string& argument) {
  return !argument.empty() &&
         (argument[0] == kLiteral || (argument.front() == '[' && argument.back() == ']'));
}

// The arguments as the parser is to see them: those it would misread
// marked, and those after the first "--" marked as words that are no
// options (the "--" itself goes).
std::vector<std::string> Marked(const std::vector<std::string>& args) {
  std::vector<std::string> marked;
  bool literal = false;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i > 0 && !literal && args[i] == "--") {
      literal = true;
      continue;
    }
    marked.push_back(i > 0 && (literal || NeedsMark(args[i])) ? kLiteral + args[i] : args[i]);
  }
  return marked;
}

std::string Unmarked(std::string value) {
  if (!value.empty() && value[0] == kLiteral) value.erase(0, 1);
  return value;
}

// A message of the parser's without the marks.
std::string WithoutMarks(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), kLiteral), text.end());
  return text;
}

// Every value of every option and argument has its mark taken off first;
// an option's values come one per word ("--exclude a --exclude b"), so
// none is read as a list.
void TakeValuesAsTyped(CLI::App& command) {
  for (CLI::Option* option : command.get_options()) {
    if (option->get_type_size() == 0) continue;
    if (!option->get_positional()) option->allow_extra_args(false);
    option->transform(CLI::Validator(
        [](std::string& value) {
          value = Unmarked(value);
          return std::string();
        },
        "", "as typed"));
  }
}

// Ends the program for the signal that asked it to end; everything begun
// has been undone on the way here.
[[noreturn]] void EndInterrupted(int signal) {
  PrintError("interrupted");
  DieBySignal(signal);
}

// An error that comes once a signal has asked the program to end stands for
// the signal: the library's file operations fail from then on, the one that
// was waiting for another process (a FIFO, a pipe) included.
void EndIfInterrupted() {
  if (const int signal = PendingInterrupt()) EndInterrupted(signal);
}

int RunCommand(const TCommand& command) {
  int code;
  TInterruptHandling interrupts;
  try {
    code = command.Run();
    FlushStandardOutput();
  } catch (const ELQInvalidEXESignature&) {
    // The library's message names no file; the file was never bound (or
    // is too short to be).
    PrintError(NoBindingMessage(*command.Exe));
    return kExitFailure;
  } catch (const EInterrupted& e) {
    EndInterrupted(e.Signal());
  } catch (const EOutputClosed&) {
    EndForClosedOutput();
  } catch (const EUsageError& e) {
    EndIfInterrupted();
    PrintError(e.what());
    return kExitUsage;
  } catch (const EToolError& e) {
    EndIfInterrupted();
    PrintError(e.what());
    return kExitFailure;
  } catch (const Exception& e) {
    EndIfInterrupted();
    PrintError(Explain(e));
    return kExitFailure;
  } catch (const std::bad_alloc&) {
    EndIfInterrupted();
    PrintError(Task().empty() ? "out of memory" : "out of memory while " + Task());
    return kExitFailure;
  } catch (const std::exception& e) {
    EndIfInterrupted();
    PrintError(e.what());
    return kExitFailure;
  }
  return code;
}

std::vector<std::string> CommandNames(const CLI::App& app) {
  std::vector<std::string> names;
  for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) names.push_back(sub->get_name());
  return names;
}

// The commands and their aliases, for suggestions.
std::vector<std::string> WordsForCommands(const CLI::App& app) {
  std::vector<std::string> words = CommandNames(app);
  words.insert(words.end(), std::begin(kCommandAliases), std::end(kCommandAliases));
  return words;
}

// The long and short names of a command's options ("--level", "-l").
std::vector<std::string> OptionNames(const CLI::App& command) {
  std::vector<std::string> names;
  for (const CLI::Option* option : command.get_options()) {
    for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
    for (const std::string& name : option->get_snames()) names.push_back("-" + name);
  }
  return names;
}

// The option closest to `name`, for a suggestion. One letter is as near to
// every other letter, so a one-letter option is suggested only for the same
// letter in the other case ("-Q" for "-q").
std::string CloseOption(const std::string& name, const std::vector<std::string>& names) {
  if (name.size() == 2 && name[0] == '-' && name[1] != '-') {
    for (const std::string& option : names) {
      if (option.size() == 2 && option[0] == '-' && option != name &&
          std::tolower(static_cast<unsigned char>(option[1])) == std::tolower(static_cast<unsigned char>(name[1]))) {
        return option;
      }
    }
    return "";
  }
  return ClosestMatch(name, names);
}

// The message for a word where a command should be: an unknown option or
// command, with the closest match.
std::string UnknownWord(const CLI::App& app, const std::string& word) {
  if (!word.empty() && word[0] == '-') {
    // -v and -V are the version elsewhere.
    const std::string close = word == "-v" || word == "-V" ? "--version" : CloseOption(word, OptionNames(app));
    return "unknown option " + Quoted(word) + (close.empty() ? "" : "; did you mean " + close + "?") +
           " (`limpet --help` lists the commands)";
  }
  const std::string close = ClosestMatch(word, WordsForCommands(app));
  return "unknown command " + Quoted(word) + (close.empty() ? "" : "; did you mean " + close + "?") +
         " (`limpet --help` lists the commands)";
}

// `limpet help [COMMAND]` as `limpet [COMMAND] --help`, `limpet version` as
// `limpet --version`. Raises EUsageError for what follows them otherwise.
std::vector<std::string> WithoutAliases(const CLI::App& app, std::vector<std::string> args) {
  if (args.size() < 2) return args;
  if (args[1] == "help" && args.size() <= 3) {
    if (args.size() == 2) return {args[0], "--help"};
    const std::vector<std::string> names = CommandNames(app);
    if (std::find(names.begin(), names.end(), args[2]) == names.end()) throw EUsageError(UnknownWord(app, args[2]));
    return {args[0], args[2], "--help"};
  }
  if (args[1] == "help") {
    throw EUsageError("help: unexpected argument " + Quoted(args[3]) + " (`limpet help " + Printable(args[2]) +
                      "` shows the help of a command)");
  }
  if (args[1] == "version" && args.size() == 2) return {args[0], "--version"};
  if (args[1] == "version") throw EUsageError("version: unexpected argument " + Quoted(args[2]));
  return args;
}

// A usage error in words: what was not understood and what was probably
// meant.
std::string DescribeParseError(const CLI::App& app, const std::vector<TCommand>& commands,
                               const CLI::ParseError& error, const std::vector<std::string>& args) {
  const TCommand* parsed = nullptr;
  for (const TCommand& c : commands) {
    if (c.App->parsed()) parsed = &c;
  }
  if (parsed == nullptr) {
    if (args.size() < 2) return "give a command: " + [&] {
      std::string list;
      for (const std::string& name : CommandNames(app)) list += (list.empty() ? "" : ", ") + name;
      return list;
    }() + " (`limpet --help` tells more)";
    return UnknownWord(app, args[1]);
  }
  const CLI::App* command = parsed->App;
  // Words before the command (`limpet foo list x`) are the program's own.
  if (const std::vector<std::string> before = app.remaining(); !before.empty()) {
    const std::string word = Unmarked(before.front());
    if ((!word.empty() && word[0] == '-') || !ClosestMatch(word, WordsForCommands(app)).empty()) {
      return UnknownWord(app, word);
    }
    return "unexpected argument " + Quoted(word) + " before the command " + command->get_name() +
           " (`limpet --help` lists the commands)";
  }
  const std::string where = command->get_name() + ": ";
  const std::string help = " (`limpet " + command->get_name() + " --help` tells more)";
  // An option given twice that takes one value.
  static const std::string kAtMost = ": At Most 1 required but received ";
  const std::string text = WithoutMarks(error.what());
  if (const size_t at = text.find(kAtMost);
      dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr && at != std::string::npos) {
    return where + text.substr(0, at) + " is given " + text.substr(at + kAtMost.size()) +
           " times; give it once" + help;
  }
  if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) {
    std::string message;
    std::vector<std::string> extras = command->remaining();
    for (std::string& extra : extras) extra = Unmarked(extra);
    for (const std::string& extra : command->remaining()) {
      // Words after "--" and marked ones are no options.
      if (extra.size() > 1 && extra[0] == '-') {
        const std::string name = extra.substr(0, extra.find('='));
        const std::string close = CloseOption(name, OptionNames(*command));
        message = "unknown option " + Quoted(name) + (close.empty() ? "" : "; did you mean " + close + "?");
        break;
      }
    }
    if (message.empty()) {
      std::string list;
      for (const std::string& extra : extras) list += (list.empty() ? "" : " ") + Quoted(extra);
      message = "unexpected argument " + list;
      if (parsed->ExtraHint && !extras.empty()) message += "; " + parsed->ExtraHint(extras.front());
    }
    return where + message + help;
  }
  return where + text + help;
}

int Main(int argc, char** argv) {
  PrepareProcess();
  InstallStandardOutput();

  CLI::App app("Binds files to the end of an executable and reads them back.", "limpet");
  app.formatter(std::make_shared<THelpFormatter>());
  app.require_subcommand(1, 1);
  // Arguments that start with "/" are paths, also on Windows (set before
  // the commands, which take it over).
  app.allow_windows_style_options(false);
  // The tool's own version, then the version of the library it runs with.
  app.set_version_flag("--version", [] {
    return "limpet " LIMPET_VERSION_STRING "\nlibrary " + LibraryVersion();
  });
  app.footer(Example(
      "  limpet bind viewer -r photos --password-env PHOTOS_PASSWORD\n"
      "  limpet add viewer extra.jpg\n"
      "  limpet list viewer\n"
      "  limpet extract-all viewer -C restored --password-env PHOTOS_PASSWORD\n"
      "Run `limpet help COMMAND` (or `limpet COMMAND --help`) for the options of a command,\n"
      "`limpet version` (or `limpet --version`) for the versions, `limpet completion bash` (zsh,\n"
      "fish) for a completion script.\n" +
      std::string(kExitStatus)));
  const std::vector<TCommand> commands = {
      AddBindCommand(app),        AddAddCommand(app),    AddRemoveCommand(app), AddListCommand(app),
      AddInfoCommand(app),        AddExtractCommand(app), AddExtractAllCommand(app),
      AddVerifyCommand(app),      AddStripCommand(app),
  };
  for (const TCommand& command : commands) {
    command.App->group("Commands");
    TakeValuesAsTyped(*command.App);
  }
  // `limpet completion SHELL`: the completion script, made from the
  // commands just defined.
  if (argc >= 2 && std::string(argv[1]) == "completion") {
    const std::vector<std::string>& shells = CompletionShells();
    if (argc != 3 || std::find(shells.begin(), shells.end(), argv[2]) == shells.end()) {
      PrintError("completion: give one shell: bash, zsh or fish (`limpet completion bash`)");
      return kExitUsage;
    }
    std::string script = CompletionScript(app, argv[2]);
    script.pop_back();  // the line end PrintLine gives
    PrintLine(script);
    FlushStandardOutput();
    return kExitOk;
  }
  std::vector<std::string> args;
  try {
    args = WithoutAliases(app, std::vector<std::string>(argv, argv + argc));
  } catch (const EUsageError& e) {
    PrintError(e.what());
    return kExitUsage;
  }
  try {
    // CLI11 takes the arguments last to first.
    const std::vector<std::string> marked = Marked(args);
    std::vector<std::string> reversed(marked.rbegin(), marked.rend() - 1);
    app.parse(reversed);
  } catch (const CLI::Success& e) {
    // --help and --version; a reader that went away needs no message.
    const int code = app.exit(e);
    std::cout.flush();
    return code;
  } catch (const CLI::ParseError& e) {
    PrintError(DescribeParseError(app, commands, e, args));
    return kExitUsage;
  }
  for (const TCommand& command : commands) {
    if (command.App->parsed()) return RunCommand(command);
  }
  return kExitUsage;
}

}  // namespace
}  // namespace limpet::cli

#ifdef _WIN32
// The arguments as Windows gives them (UTF-16), passed on as UTF-8.
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> arguments = limpet::cli::Utf8Arguments(argc, argv);
  std::vector<char*> pointers;
  for (std::string& argument : arguments) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  return limpet::cli::Main(argc, pointers.data());
}
#else
int main(int argc, char** argv) { return limpet::cli::Main(argc, argv); }
#endif
