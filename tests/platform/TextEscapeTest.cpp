// Text shown to people: what a terminal would obey or hide is written out
// byte by byte, and the messages about names beneath a folder show the names
// so.
#include <gtest/gtest.h>

#include <filesystem>

#include "LQSafeFolder.h"
#include "LQStreams.h"
#include "LQSysUtils.h"
#include "TestSupport.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace limpet {
namespace {

using test::HostileName;
using test::RawTerminalBytes;
using test::TTempDir;
using test::WriteFileBytes;

TEST(EscapeText, WritesOutWhatATerminalWouldObeyOrHide) {
  const struct {
    std::string bytes;
    std::string escaped;
  } cases[] = {
      {"plain name.txt", "plain name.txt"},
      {"caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x90\x9a",
       "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x90\x9a"},
      {std::string("nul\0byte", 8), "nul\\x00byte"},
      {"\x1b]0;title\x07", "\\x1b]0;title\\x07"},
      {"tab\tnew\nline\rret", "tab\\x09new\\x0aline\\x0dret"},
      {"del\x7f", "del\\x7f"},
      {"back\\slash", "back\\x5cslash"},
      // C1 controls: NEL and CSI as characters, and as lone bytes.
      {"\xc2\x85\xc2\x9b", "\\xc2\\x85\\xc2\\x9b"},
      {"\x85\x9b", "\\x85\\x9b"},
      // Right-to-left override, isolate, mark; zero-width space; soft hyphen;
      // byte order mark; line separator.
      {"a\xe2\x80\xae" "b", "a\\xe2\\x80\\xaeb"},
      {"\xe2\x81\xa7\xe2\x80\x8f\xd8\x9c", "\\xe2\\x81\\xa7\\xe2\\x80\\x8f\\xd8\\x9c"},
      {"\xe2\x80\x8b\xc2\xad\xef\xbb\xbf\xe2\x80\xa8", "\\xe2\\x80\\x8b\\xc2\\xad\\xef\\xbb\\xbf\\xe2\\x80\\xa8"},
      // Not UTF-8: overlong, surrogate, above U+10FFFF, cut, stray bytes.
      {"\xc0\xaf", "\\xc0\\xaf"},
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},
      {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
      {"cut\xe2\x82", "cut\\xe2\\x82"},
      {"\xff\xfe", "\\xff\\xfe"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EscapeText(c.bytes), c.escaped) << test::ToHex(c.bytes);
  }
  // Backslashes may stay where they escape nothing.
  EXPECT_EQ(EscapeText("C:\\dir\\\x1b", /*escapeBackslash=*/false), "C:\\dir\\\\x1b");
  EXPECT_EQ(RawTerminalBytes(EscapeText(HostileName())), "");

  EXPECT_TRUE(IsValidUtf8("caf\xc3\xa9 \xf0\x9f\x90\x9a"));
  EXPECT_TRUE(IsValidUtf8(std::string("\0", 1)));
  for (const char* invalid : {"\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe2\x82", "\x80", "\xff"}) {
    EXPECT_FALSE(IsValidUtf8(invalid)) << test::ToHex(invalid);
  }
}

#ifndef _WIN32
// Every refusal of a name beneath a folder shows the name escaped.
TEST(SafeFolder, MessagesShowHostileNamesEscaped) {
  const std::string hostile = HostileName();
  const std::string shown = "cannot write \"" + EscapeText(hostile);
  const struct {
    const char* what;
    std::string name;
    std::function<void(const TTempDir&)> plant;  // what stands in the folder first
    bool replace;
    std::string why;
  } cases[] = {
      {"a part of its path is a file", hostile + "/inner",
       [&](const TTempDir& d) { WriteFileBytes(d.File(hostile), "f"); }, true,
       "/inner\": a part of its path is a file, not a folder"},
      {"the file exists", hostile, [&](const TTempDir& d) { WriteFileBytes(d.File(hostile), "f"); }, false,
       "\": it exists already"},
      {"a symbolic link", hostile,
       [&](const TTempDir& d) { std::filesystem::create_symlink(d.File("elsewhere"), d.File(hostile)); }, true,
       "\": it would be written through a symbolic link, which is neither followed nor replaced"},
      {"a FIFO", hostile, [&](const TTempDir& d) { ASSERT_EQ(mkfifo(d.File(hostile).c_str(), 0600), 0); }, true,
       "\": it exists and is not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TTempDir dir;
    c.plant(dir);
    TSafeFolder folder(dir.Path());
    folder.SetReplaceExisting(c.replace);
    try {
      folder.WriteFile(CheckSafeName(c.name), false, [](TStream& out) { out.WriteBuffer("x", 1); });
      ADD_FAILURE() << "written";
    } catch (const EFCreateError& e) {
      EXPECT_EQ(e.Message(), shown + c.why);
      EXPECT_EQ(RawTerminalBytes(e.Message()), "");
    }
  }
}
#endif

}  // namespace
}  // namespace limpet
