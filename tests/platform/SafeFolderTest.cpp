// Writing beneath one folder: keeping or replacing files that are there.
#include <gtest/gtest.h>

#include "LQSafeFolder.h"
#include "LQStreams.h"
#include "TestSupport.h"

namespace limpet {
namespace {

using test::FileExists;
using test::ReadFileBytes;
using test::TTempDir;
using test::WriteFileBytes;

void WriteText(TSafeFolder& folder, const std::string& name, const std::string& text) {
  folder.WriteFile(CheckSafeName(name), false, [&](TStream& out) { out.WriteBuffer(text.data(), text.size()); });
}

TEST(SafeFolder, ReplacesExistingFilesOnlyWhenAllowed) {
  TTempDir dir;
  WriteFileBytes(dir.File("kept"), "the user's");
  TSafeFolder folder(dir.Path());
  EXPECT_TRUE(folder.ReplaceExisting());
  folder.SetReplaceExisting(false);

  // Refused before anything is written.
  bool wrote = false;
  try {
    folder.WriteFile(CheckSafeName("kept"), false, [&](TStream&) { wrote = true; });
    ADD_FAILURE();
  } catch (const EFCreateError& e) {
    EXPECT_EQ(e.Reason(), feExists);
    EXPECT_EQ(e.Message(), "cannot write \"kept\": it exists already");
  }
  EXPECT_FALSE(wrote);
  EXPECT_EQ(ReadFileBytes(dir.File("kept")), "the user's");

  // A file that appears while the new one is written wins.
  try {
    folder.WriteFile(CheckSafeName("sub/late"), false, [&](TStream& out) {
      WriteFileBytes(dir.File("sub/late"), "first");
      out.WriteBuffer("second", 6);
    });
    ADD_FAILURE();
  } catch (const EFCreateError& e) {
    EXPECT_EQ(e.Reason(), feExists);
  }
  EXPECT_EQ(ReadFileBytes(dir.File("sub/late")), "first");

  WriteText(folder, "sub/new", "fresh");
  EXPECT_EQ(ReadFileBytes(dir.File("sub/new")), "fresh");

  folder.SetReplaceExisting(true);
  WriteText(folder, "kept", "replaced");
  EXPECT_EQ(ReadFileBytes(dir.File("kept")), "replaced");
  // No temporary file is left behind.
  EXPECT_FALSE(FileExists(dir.File(".kept.limpet")));
}

}  // namespace
}  // namespace limpet
