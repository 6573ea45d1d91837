// Shell completion, made by the tool from its own command definitions: for
// every command the scripts for bash, zsh and fish offer exactly the
// options that `limpet help COMMAND` lists, and bash completes as people
// expect.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>

#include "CliFixture.h"

namespace limpet::test {
namespace {

const std::vector<std::string> kCommands = {"bind", "add", "remove", "list", "info",
                                            "extract", "extract-all", "verify", "strip"};

// The option names of the "Options:" part of a command's help.
std::set<std::string> HelpOptions(const std::string& help) {
  std::set<std::string> names;
  const size_t start = help.find("\nOptions:\n");
  if (start == std::string::npos) return names;
  std::istringstream lines(help.substr(start + 10));
  const std::regex option(R"(^  (-[A-Za-z0-9])?,?(--[a-z][a-z0-9-]*)?\b)");
  for (std::string line; std::getline(lines, line) && !line.empty();) {
    std::smatch m;
    if (!std::regex_search(line, m, option)) continue;
    if (m[1].matched) names.insert(m[1]);
    if (m[2].matched) names.insert(m[2]);
  }
  return names;
}

// The words of `text` that are option names.
std::set<std::string> OptionWords(const std::string& text, const std::regex& word) {
  std::set<std::string> names;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), word); it != std::sregex_iterator(); ++it) {
    names.insert((*it)[1]);
  }
  return names;
}

// The line of `script` that starts (after blanks) with `start`.
std::string LineStarting(const std::string& script, const std::string& start) {
  std::istringstream lines(script);
  for (std::string line; std::getline(lines, line);) {
    if (line.find_first_not_of(' ') != std::string::npos && line.compare(line.find_first_not_of(' '), start.size(), start) == 0) {
      return line;
    }
  }
  return "";
}

TEST_F(CliTest, CompletionOffersWhatHelpLists) {
  const std::string bash = Ok({"completion", "bash"}).Out;
  const std::string zsh = Ok({"completion", "zsh"}).Out;
  const std::string fish = Ok({"completion", "fish"}).Out;
  for (const std::string& command : kCommands) {
    SCOPED_TRACE(command);
    const std::set<std::string> help = HelpOptions(Ok({"help", command}).Out);
    ASSERT_GT(help.size(), 1u);
    // bash: the case of the command lists every option.
    const std::string bashLine = LineStarting(bash, command + ") options='");
    const std::string bashOptions = bashLine.substr(0, bashLine.find("' paths="));
    EXPECT_EQ(OptionWords(bashOptions, std::regex(R"((?:^|[ '])(--?[A-Za-z0-9][a-z0-9-]*))")), help) << bashLine;
    // zsh: one _arguments item per name.
    const std::string zshLine = LineStarting(zsh, "(" + command + ") _arguments");
    EXPECT_EQ(OptionWords(zshLine, std::regex(R"('\*(--?[A-Za-z0-9][a-z0-9-]*)\[)")), help) << zshLine;
    // fish: -l NAME and -s X on the lines of the command.
    std::set<std::string> fishOptions;
    std::istringstream lines(fish);
    for (std::string line; std::getline(lines, line);) {
      if (line.find("-n '__fish_seen_subcommand_from " + command + "'") == std::string::npos) continue;
      for (const std::string& name : OptionWords(line, std::regex(R"( -l ([a-z0-9-]+))"))) fishOptions.insert("--" + name);
      for (const std::string& name : OptionWords(line, std::regex(R"( -s ([A-Za-z0-9]))"))) fishOptions.insert("-" + name);
    }
    EXPECT_EQ(fishOptions, help);
  }
  const TRun wrong = Run({"completion", "tcsh"});
  EXPECT_EQ(wrong.Code, 2);
  EXPECT_EQ(wrong.Err, "limpet: completion: give one shell: bash, zsh or fish (`limpet completion bash`)\n");
}

#ifndef _WIN32
// Completion as bash does it: the words typed so far, the word under the
// cursor last; what _limpet offers, one per line.
TEST_F(CliTest, BashCompletesCommandsOptionsAndTheirValues) {
  Write("limpet.bash", Ok({"completion", "bash"}).Out);
  Write("assets/a.png", "png");
  Write("photos.json", "{}");
  struct TCase {
    std::vector<std::string> words;
    std::vector<std::string> offered;
  };
  const TCase cases[] = {
      {{"limpet", "ex"}, {"extract", "extract-all"}},
      {{"limpet", "help", "ve"}, {"verify", "version"}},
      {{"limpet", "extract-all", "prog", "--str"}, {"--strip-components"}},
      {{"limpet", "bind", "prog", "--man"}, {"--manifest"}},
      {{"limpet", "bind", "prog", "--manifest", "pho"}, {"photos.json"}},  // a path
      {{"limpet", "bind", "prog", "--level", ""}, {}},                     // a number: nothing to offer
      {{"limpet", "bind", "prog", "-r", "ass"}, {"assets"}},
      {{"limpet", "bind", "prog", "--", "--man"}, {}},  // after "--" no options: files only
      {{"limpet", "completion", "z"}, {"zsh"}},
  };
  for (const TCase& c : cases) {
    std::string words;
    for (const std::string& w : c.words) words += " '" + w + "'";
    Write("complete.sh", "source limpet.bash\nCOMP_WORDS=(" + words + ")\nCOMP_CWORD=" +
                             std::to_string(c.words.size() - 1) + "\n_limpet\nprintf '%s\\n' \"${COMPREPLY[@]}\"\n");
    const std::string command = "cd '" + dir.Path() + "' && bash complete.sh";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    ASSERT_EQ(::pclose(pipe), 0) << out;
    std::vector<std::string> offered;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty()) offered.push_back(line);
    }
    EXPECT_EQ(offered, c.offered) << words;
  }
}
#endif

}  // namespace
}  // namespace limpet::test
