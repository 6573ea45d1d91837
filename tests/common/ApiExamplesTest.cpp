// The examples of docs/API.md, kept compiling and working.
#include <gtest/gtest.h>

#include "CipUtils.h"
#include "LQCipher.h"
#include "LQBoundInfo.h"
#include "LQComp.h"
#include "LQSafeFolder.h"
#include "Limpet.h"
#include "TestSupport.h"

namespace limpet {
namespace {

TEST(ApiExamples, Container) {
  test::TTempDir dir;
  test::WriteFileBytes(dir.File("viewer"), "program");
  test::WriteFileBytes(dir.File("kelp.jpg"), "jpeg bytes");

  TLimpet binder;
  binder.SetFileName(dir.File("viewer"));
  auto* entry = new TFileEntry();
  entry->SetFileName(dir.File("kelp.jpg"));
  entry->SetName("kelp.jpg");
  entry->SetID(1);
  entry->SetCompressionLevel(6);
  entry->SetPassword("KelpForest");
  binder.FileList().Add(entry);
  binder.Update();

  TExtractFromEXE extractor;
  extractor.SetFileName(dir.File("viewer"));
  extractor.ExtractToFileList();
  TMemoryStream image;
  extractor.ExtractToStream(extractor.FileList().GetItems(0)->Name(), image, "KelpForest");
  EXPECT_EQ(image.DataString(), "jpeg bytes");
  extractor.ExtractToFile(1, dir.File("kelp-copy.jpg"), "KelpForest");
  EXPECT_EQ(test::ReadFileBytes(dir.File("kelp-copy.jpg")), "jpeg bytes");

  TBoundInfo info = ReadBoundInfo(dir.File("viewer"));
  ASSERT_EQ(info.Entries.size(), 1u);
  EXPECT_EQ(info.Entries[0].Name, "kelp.jpg");
  EXPECT_EQ(info.Entries[0].PlainSize, 10);
  {
    TBoundReader reader(dir.File("viewer"));
    EXPECT_NO_THROW(reader.Verify(0, "KelpForest"));
    EXPECT_TRUE(reader.CheckPassword(0, "KelpForest"));
    reader.SetReplaceExisting(false);
    EXPECT_THROW(reader.ExtractToFile(0, dir.File("kelp-copy.jpg"), "KelpForest"), EFCreateError);
  }
  StripBoundData(dir.File("viewer"));
  EXPECT_EQ(test::ReadFileBytes(dir.File("viewer")), "program");

  TLimpet missing;
  missing.SetFileName(dir.File("viewer"));
  auto* gone = new TFileEntry();
  gone->SetFileName(dir.File("photos/kelp.jpg"));
  missing.FileList().Add(gone);
  try {
    missing.Update();
    ADD_FAILURE();
  } catch (const EFOpenError& e) {
    EXPECT_EQ(e.Message() + ": " + FileErrorText(e.Reason()), "Cannot open file " + dir.File("photos/kelp.jpg") +
                                                                  ": it does not exist");
  }

  int64_t reported = -1;
  binder.SetOnProgress(TByteProgressEvent([&](TObject*, int64_t done, int64_t) { reported = done; }));
  binder.Update();
  EXPECT_EQ(reported, 10);
}

TEST(ApiExamples, EditingViewsAndFolders) {
  test::TTempDir dir;
  test::WriteFileBytes(dir.File("viewer"), "program");
  test::WriteFileBytes(dir.File("kelp.jpg"), "jpeg bytes");
  test::WriteFileBytes(dir.File("logo.png"), "png bytes");
  test::WriteFileBytes(dir.File("notes.txt"), "some notes");
  {
    TLimpet binder;
    binder.SetFileName(dir.File("viewer"));
    const struct {
      const char* File;
      int Level;
      const char* Password;
    } entries[] = {{"kelp.jpg", 6, "KelpForest"}, {"logo.png", 9, ""}, {"logo.png", 0, ""}};
    for (const auto& e : entries) {
      auto* entry = new TFileEntry();
      entry->SetFileName(dir.File(e.File));
      entry->SetName(e.File);
      entry->SetCompressionLevel(e.Level);
      entry->SetPassword(e.Password);
      binder.FileList().Add(entry);
    }
    binder.Update();
  }

  TLimpet editor;
  editor.SetFileName(dir.File("viewer"));
  editor.LoadFileList();
  auto* notes = new TFileEntry();
  notes->SetFileName(dir.File("notes.txt"));
  notes->SetName("notes.txt");
  editor.FileList().Add(notes);
  editor.SetOutputFileName(dir.File("viewer-2"));
  editor.SetJobs(0);
  editor.Update();

  TBoundReader reader(dir.File("viewer-2"));
  const std::span<const uint8_t> logo = reader.View(2);
  EXPECT_EQ(std::string(logo.begin(), logo.end()), "png bytes");
  reader.ExtractToFile(0, dir.File("kelp.jpg"), "KelpForest");
  EXPECT_EQ(test::ReadFileBytes(dir.File("kelp.jpg")), "jpeg bytes");
  TMemoryStream restored;
  reader.ExtractToStream(3, restored, "");
  EXPECT_EQ(restored.DataString(), "some notes");

  TSafeFolder folder(dir.File("restored"));
  folder.SetReplaceExisting(false);
  folder.WriteFile(CheckSafeName("img/logo.png"), /*privateFile=*/false,
                   [&](TStream& out) { reader.ExtractToStream(2, out, ""); });
  EXPECT_EQ(test::ReadFileBytes(dir.File("restored/img/logo.png")), "png bytes");
  EXPECT_THROW(folder.WriteFile(CheckSafeName("img/logo.png"), false, [](TStream&) {}), EFCreateError);
  EXPECT_EQ(ReadBoundInfo(dir.File("viewer")).Entries.size(), 3u) << "the program itself is unchanged";
}

TEST(ApiExamples, CompressionAndCrypto) {
  TMemoryStream data;
  const std::string text = test::TextBytes(10000, 1);
  data.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
  const int32_t plainSize = static_cast<int32_t>(data.Size());
  CompressStream(9, data);
  EXPECT_LT(data.Size(), plainSize);
  DecompressStream(plainSize, data);
  EXPECT_EQ(data.DataString(), text);

  TMemoryStream packed;
  {
    TCompressionStream z(6, packed);
    z.WriteBuffer("hello", 5);
    z.Finish();
  }
  DecompressStream(5, packed);
  EXPECT_EQ(packed.DataString(), "hello");

  EXPECT_EQ(THash_MD4::CalcString("abc", nullptr, fmtHEX), "A448017AAF21D8525FC10AE87AA6729D");
  const THashClass* cls = THash_MD4::Class();
  EXPECT_EQ(cls->DigestKeySize(), 16);

  auto cipher = MakeRef<TCipher_Blowfish>();
  cipher->SetMode(cmCBC);
  cipher->InitKey("password", nullptr);
  std::string secret = cipher->EncodeString("attack at dawn");
  std::string text64 = StrToFormat(secret, fmtMIME64);
  EXPECT_EQ(FormatToStr(text64, fmtMIME64), secret);

  EncryptStream("KelpForest", data);
  EXPECT_EQ(data.Size(), plainSize + 4);
  DecryptStream("KelpForest", data);
  EXPECT_EQ(data.DataString(), text);

  TSecretBytes key(16);
  EXPECT_EQ(key.Size(), 16u);
}

}  // namespace
}  // namespace limpet
