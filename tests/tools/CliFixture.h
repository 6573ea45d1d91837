// Shared fixture of the tool's tests: a temporary folder holding a
// stand-in executable, and ways to run the tool in it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "CliRunner.h"
#include "Limpet.h"
#include "TestSupport.h"

namespace limpet::test {

using nlohmann::json;

const char* const SWrongPassword = "Incorrect password for the file entry.";

// The lines of a text, without their line ends.
inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// What a terminal shows after receiving `bytes`: carriage returns go back
// to the start of the line, ESC [ K erases to its end, line feeds end it.
inline std::vector<std::string> Screen(const std::string& bytes) {
  std::vector<std::string> lines;
  std::string line;
  size_t cursor = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c == '\r') {
      cursor = 0;
    } else if (c == '\n') {
      lines.push_back(line);
      line.clear();
      cursor = 0;
    } else if (c == '\x1b' && bytes.compare(i, 3, "\x1b[K") == 0) {
      line.resize(cursor);
      i += 2;
    } else {
      if (cursor < line.size()) {
        line[cursor] = c;
      } else {
        line += c;
      }
      ++cursor;
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// The lines a bar drew, in order: the text between carriage returns.
inline std::vector<std::string> BarFrames(const std::string& bytes) {
  std::vector<std::string> frames;
  for (size_t at = bytes.find('\r'); at != std::string::npos;) {
    const size_t next = bytes.find_first_of("\r\n", at + 1);
    std::string frame = bytes.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
    if (frame.rfind("\x1b[K", 0) == 0) frame.erase(0, 3);
    const size_t wipe = frame.find("\x1b[K");
    if (wipe != std::string::npos) frame.erase(wipe);
    if (!frame.empty()) frames.push_back(frame);
    at = next != std::string::npos && bytes[next] == '\r' ? next : (next == std::string::npos ? next : bytes.find('\r', next));
  }
  return frames;
}

inline int Percent(const std::string& frame) {
  std::smatch m;
  return std::regex_search(frame, m, std::regex("(\\d+)%")) ? std::stoi(m[1]) : -1;
}

class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string(LIMPET_CLI_PATH).empty()) GTEST_SKIP() << "the tool is not built";
    WriteFileBytes(exe, original);
  }

  std::string Path(const std::string& name) const { return dir.File(name); }
  void Write(const std::string& name, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(Path(name)).parent_path());
    WriteFileBytes(Path(name), bytes);
  }
  std::string Read(const std::string& name) const { return ReadFileBytes(Path(name)); }

  TRun Run(const std::vector<std::string>& args, const TRunOptions& options = {}) {
    TRun run = RunLimpet(args, dir.Path(), options);
    EXPECT_EQ(run.Signal, 0) << Describe(run);
    return run;
  }
  // Runs and expects exit status 0.
  TRun Ok(const std::vector<std::string>& args, const TRunOptions& options = {}) {
    TRun run = Run(args, options);
    EXPECT_EQ(run.Code, 0) << Describe(run);
    return run;
  }
  json ListJson(const std::string& file = "program") {
    TRun run = Ok({"list", file, "--json"});
    return json::parse(run.Out);
  }
  void WriteManifest(const std::string& name, const json& entries) {
    Write(name, json{{"entries", entries}}.dump());
  }
  // The stored record (9-byte entry header and payload, byte for byte) of
  // each entry, by stored name.
  std::map<std::string, std::string> Records(const std::string& file = "program") {
    const json info = json::parse(Ok({"info", file, "--json"}).Out);
    const std::string bytes = Read(file);
    std::map<std::string, std::string> records;
    const json entries = ListJson(file)["entries"];
    for (const json& e : entries) {
      const size_t at = info["block_start"].get<size_t>() + e["offset"].get<size_t>();
      records[e["name"].get<std::string>()] = bytes.substr(at, 9 + e["stored_size"].get<size_t>());
    }
    return records;
  }
  // Position in the file of the first payload byte of entry `index`.
  int64_t PayloadPosition(const std::string& file, int index) {
    const json info = json::parse(Ok({"info", file, "--json"}).Out);
    const json entry = ListJson(file)["entries"][index];
    return info["block_start"].get<int64_t>() + entry["offset"].get<int64_t>() + 9;
  }
  void Patch(const std::string& file, int64_t position, const std::string& bytes) {
    std::string data = Read(file);
    data.replace(static_cast<size_t>(position), bytes.size(), bytes);
    Write(file, data);
  }
  // Binds (source path, stored name) pairs with the library itself, for
  // names that the tool refuses to bind; entry i gets passwords[i] when
  // there is one.
  void BindWithLibrary(const std::vector<std::pair<std::string, std::string>>& entries,
                       const std::vector<std::string>& passwords = {}) {
    TLimpet binder;
    binder.SetFileName(exe);
    for (const auto& [source, name] : entries) {
      auto* entry = new TFileEntry();
      entry->SetFileName(source);
      entry->SetName(name);
      const size_t i = static_cast<size_t>(binder.FileList().Count());
      if (i < passwords.size()) entry->SetPassword(passwords[i]);
      binder.FileList().Add(entry);
    }
    binder.Update();
  }

  TTempDir dir;
  static constexpr char kStandIn[] = "\x7F" "ELF stand-in program\0\x01\x02\x03";
  const std::string original = std::string(kStandIn, sizeof kStandIn - 1);
  const std::string exe = dir.File("program");
};

}  // namespace limpet::test
