// Shared fixture of the extractor and binder tests: a temporary directory
// with a stand-in executable and a way to bind source files to it.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Limpet.h"
#include "TestSupport.h"

namespace limpet::test {

struct TSource {
  std::string content;
  std::string name;
  int32_t id = -1;
  uint8_t level = 0;
  std::string password;
};

// Damage to the one entry of a block that its layout alone does not show
// (the sizes still fit the block), and what restoring and verifying say
// about it: `Bytes` written at `Position` in the block of `Source` bound.
struct TEntryDamage {
  const char* What;
  TSource Source;
  int64_t Position;
  std::string Bytes;
  const char* Message;
};

inline std::vector<TEntryDamage> EntryDamageCases() {
  const std::string text = TextBytes(20000, 6);  // 20000 is 20 4E 00 00
  return {
      {"stored entry, plain size raised", {"12345", "e"}, 5, FromHex("06 00 00 00"),
       "Invalid file entry: its stored data do not hold its plain size."},
      {"compressed entry, plain size raised", {text, "e", -1, 6}, 5, FromHex("21 4E 00 00"),
       "Invalid file entry: its compressed data end before its plain size."},
      {"compressed entry, plain size lowered", {text, "e", -1, 6}, 5, FromHex("1F 4E 00 00"),
       "Invalid file entry: its compressed data hold more than its plain size."},
      {"compressed entry, plain size forged to 2 GiB - 1", {text, "e", -1, 6}, 5, FromHex("FF FF FF 7F"),
       "Invalid file entry: its plain size cannot come from its stored data."},
      {"compressed entry cut half way", {text, "e", -1, 6}, 1, FromHex("20 00 00 00"),
       "Invalid file entry: its compressed data end before its plain size."},
      {"compressed and encrypted entry cut", {text, "e", -1, 6, "pw"}, 1, FromHex("24 00 00 00"),
       "Incorrect password for the file entry."},
      {"entry header outside the block", {"12345", "e"}, 1, FromHex("FF FF 00 00"),
       "Invalid file entry: its stored data runs past the bound block."},
  };
}

class ContainerTest : public ::testing::Test {
 protected:
  ContainerTest() : exe(dir.File("program.exe")) { WriteFileBytes(exe, original); }

  // Writes each source to its own file and binds them all to `target`,
  // with the extension area when `extension`.
  void Bind(const std::string& target, const std::vector<TSource>& sources, bool extension = false) {
    TLimpet binder;
    binder.SetFileName(target);
    binder.SetWriteExtension(extension);
    for (size_t i = 0; i < sources.size(); ++i) {
      const TSource& s = sources[i];
      std::string path = dir.File("source" + std::to_string(counter++));
      WriteFileBytes(path, s.content);
      auto* entry = new TFileEntry();
      entry->SetFileName(path);
      entry->SetName(s.name);
      entry->SetID(s.id);
      entry->SetCompressionLevel(s.level);
      entry->SetPassword(s.password);
      binder.FileList().Add(entry);
    }
    binder.Update();
  }

  TTempDir dir;
  static constexpr char kStandIn[] = "\x7F" "ELF stand-in program bytes\0\x01\x02";
  const std::string original = std::string(kStandIn, sizeof kStandIn - 1);
  std::string exe;
  int counter = 0;
};

}  // namespace limpet::test
