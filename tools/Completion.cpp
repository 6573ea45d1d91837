/*
 * Builds shell completion scripts for bash, zsh and fish from the subcommands of a CLI11 app.
 * Commands turns each subcommand and its options that are not positional into a TCompletedCommand
 * record. BashScript, ZshScript and FishScript each turn those records into one script, adding the
 * words of kCommandAliases with handling of their own. CompletionScript is the entry point: it
 * rebuilds the records on every call and hands them to the builder for the named shell.
 * Descriptions and word lists pass through ShellQuoted, ZshText or FishQuoted, each keeping the
 * quoting rules of the shell that reads the script.
 */
#include "Completion.h"

#include <CLI/CLI.hpp>

namespace limpet::cli {

namespace {

// An option as completion offers it: its names, whether it takes a value,
// and whether that value is a path.
struct TCompletedOption {
  // Commands puts the long names first, each with "--", then the short names, each with "-".
  std::vector<std::string> Names;  // "--level", "-l"
  std::string Description;
  // Set when the option can take at least one value; TakesPath is only ever set together with it.
  bool TakesValue = false;
  bool TakesPath = false;
};

// One subcommand as the scripts offer it, with its dash options only.
struct TCompletedCommand {
  std::string Name;
  std::string Description;
  std::vector<TCompletedOption> Options;
};

// Values named like these are paths; the others (N, SECONDS, NAME, ...)
// are typed.
bool NamesAPath(const std::string& typeName) {
  // A case-sensitive substring test, so "FILE" also matches "FILES" or "OUTFILE", while "json"
  // matches only a lowercase spelling.
  for (const char* path : {"FILE", "DIR", "LIST", "OUT", "json", "PATH", "EXE", "KEY"}) {
    if (typeName.find(path) != std::string::npos) return true;
  }
  return false;
}

std::vector<TCompletedCommand> Commands(const CLI::App& app) {
  std::vector<TCompletedCommand> commands;
  // A filter that accepts every subcommand lists all of them, not only the ones given on a command
  // line.
  for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
    TCompletedCommand command;
    command.Name = sub->get_name();
    command.Description = sub->get_description();
    for (const CLI::Option* option : sub->get_options()) {
      // Positional arguments have no dash names to offer; the file completion that each script
      // falls back to covers them.
      if (option->get_positional()) continue;
      TCompletedOption completed;
      for (const std::string& name : option->get_lnames()) completed.Names.push_back("--" + name);
      for (const std::string& name : option->get_snames()) completed.Names.push_back("-" + name);
      completed.Description = option->get_description();
      // A flag expects at most zero values; any option whose maximum is above zero counts as
      // taking a value.
      completed.TakesValue = option->get_expected_max() != 0;
      // Type names are only checked for options that take a value, so a flag never counts as a
      // path option.
      completed.TakesPath = completed.TakesValue && NamesAPath(option->get_type_name());
      command.Options.push_back(std::move(completed));
    }
    commands.push_back(std::move(command));
  }
  return commands;
}

// Text in single quotes for a shell: a quote becomes '\''.
std::string ShellQuoted(const std::string& text) {
  std::string out = "'";
  // Each quote closes the quoting, adds an escaped quote and opens it again: it's becomes
  // 'it'\''s'.
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// A description for zsh's _arguments and _describe: brackets and colons
// are its syntax.
std::string ZshText(const std::string& text) {
  std::string out;
  for (char c : text) {
    // A backslash is escaped too, so it is not read as an escape: "size [MB]: x" becomes "size
    // \[MB\]\: x".
    if (c == '[' || c == ']' || c == ':' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

std::string Join(const std::vector<std::string>& words, const std::string& between) {
  std::string out;
  for (const std::string& word : words) out += (out.empty() ? "" : between) + word;
  return out;
}

// Word 1 completes the commands plus --help and --version; later words take their lists from a
// case on word 1, where the word after a typed option gets nothing, the word after a path option
// gets files, and a word starting with "-" gets the options unless "--" came before; anything else
// gets files.
std::string BashScript(const std::vector<TCompletedCommand>& commands) {
  std::vector<std::string> names;
  for (const TCompletedCommand& c : commands) names.push_back(c.Name);
  // The aliases are appended after the app's commands, so they complete at word 1 and as the word
  // after help.
  names.insert(names.end(), std::begin(kCommandAliases), std::end(kCommandAliases));
  std::string script =
      "# bash completion for limpet, made by `limpet completion bash` from the tool's own commands.\n"
      "_limpet() {\n"
      "  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
      "  local commands=" + ShellQuoted(Join(names, " ")) + "\n"
      "  if [[ $COMP_CWORD -eq 1 ]]; then\n"
      "    COMPREPLY=($(compgen -W \"$commands --help --version\" -- \"$cur\"))\n"
      "    return\n"
      "  fi\n"
      "  local options='' paths='' typed='' word\n"
      "  case ${COMP_WORDS[1]} in\n"
      "    help) [[ $COMP_CWORD -eq 2 ]] && COMPREPLY=($(compgen -W \"$commands\" -- \"$cur\")); return ;;\n"
      "    completion) [[ $COMP_CWORD -eq 2 ]] && COMPREPLY=($(compgen -W 'bash zsh fish' -- \"$cur\")); return ;;\n";
  for (const TCompletedCommand& c : commands) {
    std::vector<std::string> all, paths, typed;
    for (const TCompletedOption& o : c.Options) {
      all.insert(all.end(), o.Names.begin(), o.Names.end());
      if (o.TakesPath) paths.insert(paths.end(), o.Names.begin(), o.Names.end());
      // Options whose value is not a path go in typed, so the word after them gets no completion
      // at all.
      if (o.TakesValue && !o.TakesPath) typed.insert(typed.end(), o.Names.begin(), o.Names.end());
    }
    script += "    " + c.Name + ") options=" + ShellQuoted(Join(all, " ")) + " paths=" + ShellQuoted(Join(paths, " ")) +
              " typed=" + ShellQuoted(Join(typed, " ")) + " ;;\n";
  }
  script +=
      "  esac\n"
      "  # A value after an option that takes one: a path, or nothing to offer.\n"
      "  for word in $typed; do [[ $prev == \"$word\" ]] && { COMPREPLY=(); return; }; done\n"
      "  for word in $paths; do [[ $prev == \"$word\" ]] && { COMPREPLY=($(compgen -f -- \"$cur\")); return; }; done\n"
      "  # After \"--\" every word is a file or a pattern.\n"
      "  local i\n"
      "  for ((i = 2; i < COMP_CWORD; i++)); do [[ ${COMP_WORDS[i]} == -- ]] && break; done\n"
      "  if [[ $i -eq $COMP_CWORD && $cur == -* ]]; then\n"
      "    COMPREPLY=($(compgen -W \"$options\" -- \"$cur\"))\n"
      "    return\n"
      "  fi\n"
      "  COMPREPLY=($(compgen -f -- \"$cur\"))\n"
      "}\n"
      "complete -o filenames -o bashdefault -F _limpet limpet\n";
  return script;
}

// The commands array holds name:description pairs for _describe; after the command word is shifted
// out of words and CURRENT is lowered, each command's _arguments spec sees its own arguments as if
// the command were the program.
std::string ZshScript(const std::vector<TCompletedCommand>& commands) {
  std::string script =
      "#compdef limpet\n"
      "# zsh completion for limpet, made by `limpet completion zsh` from the tool's own commands.\n"
      "_limpet() {\n"
      "  local -a commands\n"
      "  commands=(\n";
  // The whole "name:description" pair is one quoted array element; ZshText escapes the colons in
  // the description so that only the first colon splits it.
  for (const TCompletedCommand& c : commands) script += "    " + ShellQuoted(c.Name + ":" + ZshText(c.Description)) + "\n";
  script +=
      "    'help:Show the help of a command'\n"
      "    'version:Show the versions of the tool and the library'\n"
      "    'completion:Print a completion script for bash, zsh or fish'\n"
      "  )\n"
      "  if (( CURRENT == 2 )); then\n"
      "    _describe -t commands 'limpet command' commands\n"
      "    return\n"
      "  fi\n"
      "  local command=$words[2]\n"
      "  shift words\n"
      "  (( CURRENT-- ))\n"
      "  case $command in\n"
      "    (help) _describe -t commands 'limpet command' commands ;;\n"
      "    (completion) _values 'shell' bash zsh fish ;;\n";
  for (const TCompletedCommand& c : commands) {
    // The -S option stops option completion after "--".
    script += "    (" + c.Name + ") _arguments -S";
    for (const TCompletedOption& o : c.Options) {
      for (const std::string& name : o.Names) {
        // The leading * lets an option repeat, and each name gets its own spec, so the short and
        // the long form are both offered.
        std::string item = "*" + name + "[" + ZshText(o.Description) + "]";
        // ":path:_files" completes files; ":value: " has a blank action, so zsh shows the label
        // and offers nothing.
        if (o.TakesValue) item += o.TakesPath ? ":path:_files" : ":value: ";
        script += " " + ShellQuoted(item);
      }
    }
    // This spec takes any number of positional words, completed as files.
    script += " '*:file:_files' ;;\n";
  }
  script +=
      "  esac\n"
      "}\n"
      "_limpet \"$@\"\n";
  return script;
}

// Text in single quotes for fish: a quote and a backslash are escaped.
std::string FishQuoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    // Example: a'b\c becomes 'a\'b\\c'.
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

// "complete -f" turns off file completion for the whole tool. A command name is offered only while
// none of the words in all has been seen, and each command's own lines apply once that command has
// been seen.
std::string FishScript(const std::vector<TCompletedCommand>& commands) {
  std::vector<std::string> names;
  for (const TCompletedCommand& c : commands) names.push_back(c.Name);
  names.insert(names.end(), std::begin(kCommandAliases), std::end(kCommandAliases));
  const std::string all = Join(names, " ");
  // After help, only the app's own commands are offered: the slice drops the
  // std::size(kCommandAliases) alias words appended at the end of names.
  std::string script =
      "# fish completion for limpet, made by `limpet completion fish` from the tool's own commands.\n"
      "complete -c limpet -f\n"
      "complete -c limpet -n 'not __fish_seen_subcommand_from " + all + "' -a help -d 'Show the help of a command'\n"
      "complete -c limpet -n 'not __fish_seen_subcommand_from " + all + "' -a version -d 'Show the versions'\n"
      "complete -c limpet -n 'not __fish_seen_subcommand_from " + all + "' -a completion -d 'Print a completion script'\n"
      "complete -c limpet -n '__fish_seen_subcommand_from help' -a '" + Join(std::vector<std::string>(names.begin(), names.end() - std::size(kCommandAliases)), " ") + "'\n"
      "complete -c limpet -n '__fish_seen_subcommand_from completion' -a 'bash zsh fish'\n";
  for (const TCompletedCommand& c : commands) {
    const std::string when = "'__fish_seen_subcommand_from " + c.Name + "'";
    script += "complete -c limpet -n 'not __fish_seen_subcommand_from " + all + "' -a " + c.Name + " -d " +
              FishQuoted(c.Description) + "\n";
    // The -F option turns file completion back on for this command's words, undoing the -f at the
    // top.
    script += "complete -c limpet -n " + when + " -F\n";
    for (const TCompletedOption& o : c.Options) {
      std::string line = "complete -c limpet -n " + when;
      // A name starting with "--" becomes -l with both dashes cut, and any other becomes -s with
      // one dash cut: {"--level", "-l"} gives " -l level -s l".
      for (const std::string& name : o.Names) line += (name.rfind("--", 0) == 0 ? " -l " + name.substr(2) : " -s " + name.substr(1));
      // The pair -r -F requires a value and completes files; -x requires a value and offers no
      // files.
      if (o.TakesValue) line += o.TakesPath ? " -r -F" : " -x";
      script += line + " -d " + FishQuoted(o.Description) + "\n";
    }
  }
  return script;
}

}  // namespace

// A function-local static is built on the first call and the same vector is returned every time;
// its three names are the three that CompletionScript checks.
const std::vector<std::string>& CompletionShells() {
  static const std::vector<std::string> shells = {"bash", "zsh", "fish"};
  return shells;
}

// The comparison is exact, so any other string, "Bash" included, gives an empty script; the
// command records are built again on every call.
std::string CompletionScript(const CLI::App& app, const std::string& shell) {
  const std::vector<TCompletedCommand> commands = Commands(app);
  if (shell == "bash") return BashScript(commands);
  if (shell == "zsh") return ZshScript(commands);
  if (shell == "fish") return FishScript(commands);
  return "";
}

}  // namespace limpet::cli
