// Editing a binding: entries loaded from it are kept as they are stored,
// byte for byte and without their passwords, while others are added,
// removed, replaced, renamed or moved.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>

#include "BoundLayout.h"
#include "ContainerFixture.h"
#include "LQBoundInfo.h"
#include "LQExcept.h"
#include "LQStreams.h"
#include "LQSysUtils.h"
#include "Limpet.h"

namespace limpet::test {
namespace {

class EditTest : public ContainerTest {
 protected:
  // Every entry's stored record (header and payload), by stored name.
  std::map<std::string, std::string> Records(const std::string& file) {
    const std::string bytes = ReadFileBytes(file);
    const TBoundInfo info = ReadBoundInfo(file);
    std::map<std::string, std::string> records;
    for (const TBoundEntryInfo& e : info.Entries) {
      records[e.Name] = bytes.substr(static_cast<size_t>(info.Block.Start + e.Offset),
                                     static_cast<size_t>(layout::kEntryHeaderSize + e.StoredSize));
    }
    return records;
  }
  std::vector<std::string> Names(const std::string& file) {
    std::vector<std::string> names;
    for (const TBoundEntryInfo& e : ReadBoundInfo(file).Entries) names.push_back(e.Name);
    return names;
  }
  TFileEntry* NewEntry(const std::string& content, const std::string& name, uint8_t level = 0,
                       const std::string& password = "") {
    const std::string path = dir.File("new" + std::to_string(counter++));
    WriteFileBytes(path, content);
    auto* e = new TFileEntry();
    e->SetFileName(path);
    e->SetName(name);
    e->SetCompressionLevel(level);
    e->SetPassword(password);
    return e;
  }
  std::string Restore(const std::string& name, const std::string& password) {
    TExtractFromEXE x;
    x.SetFileName(exe);
    TMemoryStream s;
    x.ExtractToStream(name, s, password);
    return s.DataString();
  }
};

TEST_F(EditTest, KeptEntriesAreCopiedByteForByteWithoutTheirPasswords) {
  const std::string text = TextBytes(150000, 3);
  Bind(exe, {{text, "a.txt", 1, 9, "first secret"},
             {RandomBytes(70000, 4), "b.bin", 2, 0, "second secret"},
             {"plain", "c.txt", 3, 6}});
  const std::map<std::string, std::string> before = Records(exe);

  struct TCase {
    const char* What;
    std::function<void(TFileList&)> Edit;
    std::vector<std::string> Names;
  };
  const TCase cases[] = {
      {"add one", [&](TFileList& l) { l.Add(NewEntry("added", "d.txt", 6, "third")); },
       {"a.txt", "b.bin", "c.txt", "d.txt"}},
      {"remove one", [&](TFileList& l) { l.Delete(1); }, {"a.txt", "c.txt"}},
      {"replace one in place",
       [&](TFileList& l) { l.SetItems(2, NewEntry("replaced", "c.txt")); },
       {"a.txt", "b.bin", "c.txt"}},
      {"insert first and move one", [&](TFileList& l) {
         l.Insert(0, NewEntry("front", "0.txt"));
         l.Move(3, 1);
       },
       {"0.txt", "c.txt", "a.txt", "b.bin"}},
      {"rename a kept entry", [&](TFileList& l) { l.GetItems(0)->SetName("renamed.txt"); },
       {"renamed.txt", "b.bin", "c.txt"}},
  };
  const std::string bound = ReadFileBytes(exe);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    WriteFileBytes(exe, bound);
    TLimpet binder;
    binder.SetFileName(exe);
    binder.LoadFileList();
    ASSERT_EQ(binder.FileList().Count(), 3);
    c.Edit(binder.FileList());
    binder.Update();
    EXPECT_EQ(Names(exe), c.Names);
    EXPECT_EQ(ReadFileBytes(exe).substr(0, original.size()), original);
    // Every entry that was kept has the very record it had, wherever it
    // stands now and whatever it is called.
    const std::map<std::string, std::string> after = Records(exe);
    for (const auto& [name, record] : after) {
      const std::string was = name == "renamed.txt" ? "a.txt" : name;
      if (before.count(was) != 0 && !(std::string(c.What) == "replace one in place" && name == "c.txt")) {
        EXPECT_TRUE(record == before.at(was)) << name;
      }
    }
  }
  // The kept entries still restore with their own passwords.
  EXPECT_TRUE(Restore("renamed.txt", "first secret") == text);
  EXPECT_EQ(Restore("c.txt", ""), "plain");
}

TEST_F(EditTest, AnEditOfAChangedFileIsRefused) {
  Bind(exe, {{"one", "1"}, {"two", "2"}});
  TLimpet binder;
  binder.SetFileName(exe);
  binder.LoadFileList();
  binder.FileList().Delete(0);
  // From the load on, the binder holds the file: another binder waits for
  // it (here not at all).
  TLimpet other;
  other.SetFileName(exe);
  other.SetLockWait(0);
  try {
    other.Update();
    ADD_FAILURE() << "bound while another binder held the file";
  } catch (const EFOpenError& e) {
    EXPECT_EQ(e.Reason(), feInUse);
  }
  // A program that does not take turns replaces the file in between.
  const std::string replacement = dir.File("replacement");
  WriteFileBytes(replacement, original);
  {
    TLimpet stranger;
    stranger.SetFileName(replacement);
    stranger.Update();
  }
#ifdef _WIN32
  // Windows puts nothing in the place of an open file: it is moved aside
  // first.
  std::filesystem::rename(exe, dir.File("aside"));
#endif
  std::filesystem::rename(replacement, exe);
  const std::string between = ReadFileBytes(exe);
  ExpectError<ELQException>([&] { binder.Update(); },
                            "Cannot update " + exe +
                                ": it has changed since its bound entries were loaded; load them again.");
  EXPECT_EQ(ReadFileBytes(exe), between);

  // Kept entries without a load are refused too.
  TLimpet fresh;
  fresh.SetFileName(exe);
  fresh.FileList().Add(new TKeptEntry());
  EXPECT_THROW(fresh.Update(), ELQException);
  EXPECT_EQ(ReadFileBytes(exe), between);
}

TEST_F(EditTest, DamagedRecordsCannotBeKept) {
  Bind(exe, {{"12345", "e"}, {"fine", "f"}});
  std::string bytes = ReadFileBytes(exe);
  bytes[original.size() + 1] = '\x7F';  // stored size runs past the block
  WriteFileBytes(exe, bytes);
  TLimpet binder;
  binder.SetFileName(exe);
  binder.FileList().Add(NewEntry("unchanged", "keep me"));
  EXPECT_THROW(binder.LoadFileList(), ELQInvalidCentralInfo);
  // The list is left as it was.
  ASSERT_EQ(binder.FileList().Count(), 1);
  EXPECT_EQ(binder.FileList().GetItems(0)->Name(), "keep me");
}

// The binder's messages that carry a stored name show it escaped: a name
// from a hostile file cannot take over the terminal that shows the error.
TEST_F(EditTest, MessagesShowStoredNamesEscaped) {
  const std::string hostile = HostileName();
  Bind(exe, {{"fine", "f"}, {"12345", hostile}});
  std::string bytes = ReadFileBytes(exe);
  const TBoundInfo info = ReadBoundInfo(exe);
  // The second entry's stored size runs past the block.
  bytes[static_cast<size_t>(info.Block.Start + info.Entries[1].Offset + 1)] = '\x7F';
  WriteFileBytes(exe, bytes);
  TLimpet binder;
  binder.SetFileName(exe);
  try {
    binder.LoadFileList();
    ADD_FAILURE();
  } catch (const ELQInvalidCentralInfo& e) {
    EXPECT_EQ(e.Message().rfind("Cannot keep entry 1 \"" + EscapeText(hostile) + "\" of " + exe + ": Invalid", 0), 0u)
        << e.Message();
    EXPECT_EQ(RawTerminalBytes(e.Message()), "");
  }

  // A name too long to record, cut for the message.
  TLimpet tooLong;
  tooLong.SetFileName(exe);
  tooLong.FileList().Add(NewEntry("x", hostile + std::string(70000, 'n')));
  try {
    tooLong.Update();
    ADD_FAILURE();
  } catch (const ELQException& e) {
    EXPECT_NE(e.Message().find(EscapeText(hostile.substr(0, 64))), std::string::npos) << e.Message();
    EXPECT_EQ(RawTerminalBytes(e.Message()), "");
  }
}

TEST_F(EditTest, AnEditCanBeWrittenToAnotherFile) {
  Bind(exe, {{"one", "1", -1, 0, "pw"}, {"two", "2"}});
  const std::string bound = ReadFileBytes(exe);
  const std::string out = dir.File("edited.exe");
  TLimpet binder;
  binder.SetFileName(exe);
  binder.SetOutputFileName(out);
  binder.LoadFileList();
  binder.FileList().Add(NewEntry("three", "3"));
  binder.Update();
  EXPECT_EQ(ReadFileBytes(exe), bound);
  EXPECT_EQ(Names(out), (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(Records(out).at("1"), Records(exe).at("1"));
}

}  // namespace
}  // namespace limpet::test
