// limpet: binds files to the end of an executable and reads them back.
#include <CLI/CLI.hpp>
#include <iostream>
#include <new>
#include <vector>

#include "Console.h"
#include "Interrupt.h"
#include "LQExcept.h"
#include "LQSysUtils.h"
#include "LQVersion.h"
#include "System.h"
#include "Text.h"
#include "Tool.h"

namespace limpet::cli {

std::string Example(const std::string& lines) { return "\nExample:\n" + lines + "\n"; }

void AddJobsOption(CLI::App& command, int32_t& jobs) {
  command.add_option("-j,--jobs", jobs, "Work on N entries side by side (default: one per processor)")
      ->check(CLI::Range(0, 256))
      ->type_name("N");
}

void AddQuietOption(CLI::App& command, bool& quiet, const char* description) {
  command.add_flag("-q,--quiet", quiet, description);
}

std::string Explain(const Exception& error, const std::string& written) {
  std::string message = error.Message();
  const auto* file = dynamic_cast<const EFileStreamError*>(&error);
  const auto* write = dynamic_cast<const EWriteError*>(&error);
  const TFileError reason = file != nullptr ? file->Reason() : write != nullptr ? write->Reason() : feNone;
  // Messages that say why already ("Cannot open file f: it is not a regular
  // file") stay as they are.
  if (reason == feNone || message.find(": ") != std::string::npos) return message;
  // "Stream write error" says neither which file nor why.
  if (write != nullptr && !written.empty()) message = "Cannot write file " + written;
  return message + ": " + FileErrorText(reason);
}

std::string SignedHint(const Exception& error) {
  return error.Message() + " Give --strip-signature to remove the signature, and sign the result again.";
}

namespace {

// What the running command is doing, for messages that would otherwise say
// too little (running out of memory).
std::string GTask;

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

void SetTask(const std::string& what) { GTask = what; }

namespace {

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
    PrintError(GTask.empty() ? "out of memory" : "out of memory while " + GTask);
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

// The long and short names of a command's options ("--level", "-l").
std::vector<std::string> OptionNames(const CLI::App& command) {
  std::vector<std::string> names;
  for (const CLI::Option* option : command.get_options()) {
    for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
    for (const std::string& name : option->get_snames()) names.push_back("-" + name);
  }
  return names;
}

// A usage error in words: what was not understood and what was probably
// meant.
std::string DescribeParseError(const CLI::App& app, const CLI::ParseError& error, int argc, char** argv) {
  const CLI::App* command = nullptr;
  for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
    if (sub->parsed()) command = sub;
  }
  if (command == nullptr) {
    if (argc < 2) return "give a command: " + [&] {
      std::string list;
      for (const std::string& name : CommandNames(app)) list += (list.empty() ? "" : ", ") + name;
      return list;
    }() + " (`limpet --help` tells more)";
    const std::string word = argv[1];
    if (!word.empty() && word[0] == '-') {
      const std::string close = ClosestMatch(word, OptionNames(app));
      return "unknown option " + Quoted(word) + (close.empty() ? "" : "; did you mean " + close + "?") +
             " (`limpet --help` lists the commands)";
    }
    const std::string close = ClosestMatch(word, CommandNames(app));
    return "unknown command " + Quoted(word) + (close.empty() ? "" : "; did you mean " + close + "?") +
           " (`limpet --help` lists the commands)";
  }
  const std::string where = command->get_name() + ": ";
  const std::string help = " (`limpet " + command->get_name() + " --help` tells more)";
  if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) {
    std::string message;
    for (const std::string& extra : command->remaining()) {
      if (extra.size() > 1 && extra[0] == '-') {
        const std::string name = extra.substr(0, extra.find('='));
        const std::string close = ClosestMatch(name, OptionNames(*command));
        message = "unknown option " + Quoted(name) + (close.empty() ? "" : "; did you mean " + close + "?");
        break;
      }
    }
    if (message.empty()) {
      std::string extras;
      for (const std::string& extra : command->remaining()) extras += (extras.empty() ? "" : " ") + Quoted(extra);
      message = "unexpected argument " + extras;
    }
    return where + message + help;
  }
  return where + error.what() + help;
}

int Main(int argc, char** argv) {
  PrepareProcess();
  InstallStandardOutput();

  CLI::App app("Binds files to the end of an executable and reads them back.", "limpet");
  app.formatter(std::make_shared<THelpFormatter>());
  app.require_subcommand(1, 1);
  // The tool's own version, then the version of the library it runs with.
  app.set_version_flag("--version", [] {
    return "limpet " LIMPET_VERSION_STRING "\nlibrary " + LibraryVersion();
  });
  app.footer(Example(
      "  limpet bind viewer -r photos --password-env PHOTOS_PASSWORD\n"
      "  limpet add viewer extra.jpg\n"
      "  limpet list viewer\n"
      "  limpet extract-all viewer -C restored --password-env PHOTOS_PASSWORD\n"
      "Run `limpet COMMAND --help` for the options of a command.\n" +
      std::string(kExitStatus)));
  const std::vector<TCommand> commands = {
      AddBindCommand(app),        AddAddCommand(app),    AddRemoveCommand(app), AddListCommand(app),
      AddInfoCommand(app),        AddExtractCommand(app), AddExtractAllCommand(app),
      AddVerifyCommand(app),      AddStripCommand(app),
  };
  for (const TCommand& command : commands) command.App->group("Commands");
  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& e) {
    // --help and --version; a reader that went away needs no message.
    const int code = app.exit(e);
    std::cout.flush();
    return code;
  } catch (const CLI::ParseError& e) {
    PrintError(DescribeParseError(app, e, argc, argv));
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
