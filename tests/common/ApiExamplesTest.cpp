// The examples of docs/API.md, kept compiling and working.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "CipUtils.h"
#include "LQCipher.h"
#include "LQBoundInfo.h"
#include "LQComp.h"
#include "LQSafeFolder.h"
#include "LQStreamBuf.h"
#include "LQVersion.h"
#include "Limpet.h"
#include "TestSupport.h"

#include <algorithm>
#include <istream>
#include <sstream>
#include <string_view>
#include <vector>

namespace limpet {
namespace {

// Binds one password-protected entry at level 6 into a program file, then reads it back several
// ways: by name into memory, by ID to a file, as bound facts, and through a reader. It also strips
// the bound data, reports a missing source file, escapes an odd stored name, and reports progress.
TEST(ApiExamples, Container) {
  test::TTempDir dir;
  test::WriteFileBytes(dir.File("viewer"), "program");
  test::WriteFileBytes(dir.File("kelp.jpg"), "jpeg bytes");

  TLimpet binder;
  binder.SetFileName(dir.File("viewer"));
  auto* entry = new TFileEntry();
  entry->SetFileName(dir.File("kelp.jpg"));
  entry->SetName("kelp.jpg");
  // The extractor's ExtractToFile below is given 1, which can only be this ID because there is one
  // entry; the TBoundReader calls further down take the index, 0.
  entry->SetID(1);
  entry->SetCompressionLevel(6);
  entry->SetPassword("KelpForest");
  binder.FileList().Add(entry);
  binder.Update();

  TExtractFromEXE extractor;
  extractor.SetFileName(dir.File("viewer"));
  extractor.ExtractToFileList();
  TMemoryStream image;
  // The name comes from item 0 of the list that ExtractToFileList filled from the bound file.
  extractor.ExtractToStream(extractor.FileList().GetItems(0)->Name(), image, "KelpForest");
  EXPECT_EQ(image.DataString(), "jpeg bytes");
  extractor.ExtractToFile(1, dir.File("kelp-copy.jpg"), "KelpForest");
  EXPECT_EQ(test::ReadFileBytes(dir.File("kelp-copy.jpg")), "jpeg bytes");

  TBoundInfo info = ReadBoundInfo(dir.File("viewer"));
  ASSERT_EQ(info.Entries.size(), 1u);
  EXPECT_EQ(info.Entries[0].Name, "kelp.jpg");
  // 10 is the length of "jpeg bytes", the source bytes before compression and encryption.
  EXPECT_EQ(info.Entries[0].PlainSize, 10);
  {
    TBoundReader reader(dir.File("viewer"));
    EXPECT_NO_THROW(reader.Verify(0, "KelpForest"));
    EXPECT_TRUE(reader.CheckPassword(0, "KelpForest"));
    // kelp-copy.jpg already exists from the extraction above, so with replacing turned off the
    // same extraction throws EFCreateError instead of overwriting it.
    reader.SetReplaceExisting(false);
    EXPECT_THROW(reader.ExtractToFile(0, dir.File("kelp-copy.jpg"), "KelpForest"), EFCreateError);
  }
  // Removing the bound block leaves exactly the bytes the program file had before binding.
  StripBoundData(dir.File("viewer"));
  EXPECT_EQ(test::ReadFileBytes(dir.File("viewer")), "program");

  // A binder whose only entry names a source file that does not exist, so Update throws
  // EFOpenError. Its message and reason text are joined as a program would show them.
  TLimpet missing;
  missing.SetFileName(dir.File("viewer"));
  auto* gone = new TFileEntry();
  gone->SetFileName(dir.File("photos/kelp.jpg"));
  missing.FileList().Add(gone);
  try {
    missing.Update();
    // Reached only if Update returned without throwing.
    ADD_FAILURE();
  } catch (const EFOpenError& e) {
    EXPECT_EQ(e.Message() + ": " + FileErrorText(e.Reason()), "Cannot open file " + dir.File("photos/kelp.jpg") +
                                                                  ": it does not exist");
  }

  // A stored name shown escaped.
  entry = new TFileEntry();
  entry->SetFileName(dir.File("kelp.jpg"));
  // These three bytes are valid UTF-8 (as the check below shows), yet EscapeText still writes each
  // of them as \xNN. The stripped program is bound again, and the new entry is index 1.
  entry->SetName("report\xe2\x80\xae" "txt.exe");
  binder.FileList().Add(entry);
  binder.Update();
  EXPECT_EQ(EscapeText(ReadBoundInfo(dir.File("viewer")).Entries[1].Name), "report\\xe2\\x80\\xaetxt.exe");
  EXPECT_TRUE(IsValidUtf8(ReadBoundInfo(dir.File("viewer")).Entries[1].Name));
  // With the odd name gone, only kelp.jpg is bound, so the last progress report is its 10 plain
  // bytes.
  binder.FileList().Delete(1);

  int64_t reported = -1;
  binder.SetOnProgress(TByteProgressEvent([&](TObject*, int64_t done, int64_t) { reported = done; }));
  binder.Update();
  EXPECT_EQ(reported, 10);
}

// Binds three entries, then appends a fourth with an editor that loads the existing list and
// writes to a new file. The reader views and extracts from that new file, and a TSafeFolder
// restores into a fresh folder.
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
  // Index 2 is the level 0, password-less copy, and its viewed bytes are the plain bytes
  // themselves.
  const std::span<const uint8_t> logo = reader.View(2);
  EXPECT_EQ(std::string(logo.begin(), logo.end()), "png bytes");
  // Extracting over the existing source file succeeds, so a reader replaces files unless told
  // otherwise.
  reader.ExtractToFile(0, dir.File("kelp.jpg"), "KelpForest");
  EXPECT_EQ(test::ReadFileBytes(dir.File("kelp.jpg")), "jpeg bytes");
  TMemoryStream restored;
  // Index 3 is notes.txt, which follows the three entries LoadFileList brought back.
  reader.ExtractToStream(3, restored, "");
  EXPECT_EQ(restored.DataString(), "some notes");

  TSafeFolder folder(dir.File("restored"));
  folder.SetReplaceExisting(false);
  // The img subfolder does not exist yet; writing img/logo.png creates it under restored.
  folder.WriteFile(CheckSafeName("img/logo.png"), /*privateFile=*/false,
                   [&](TStream& out) { reader.ExtractToStream(2, out, ""); });
  EXPECT_EQ(test::ReadFileBytes(dir.File("restored/img/logo.png")), "png bytes");
  // The same name again, with replacing off, throws EFCreateError.
  EXPECT_THROW(folder.WriteFile(CheckSafeName("img/logo.png"), false, [](TStream&) {}), EFCreateError);
  EXPECT_EQ(ReadBoundInfo(dir.File("viewer")).Entries.size(), 3u) << "the program itself is unchanged";
}

TEST(ApiExamples, CompressionAndCrypto) {
  TMemoryStream data;
  const std::string text = test::TextBytes(10000, 1);
  data.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
  // The plain size is kept before compressing because DecompressStream needs it to restore the
  // bytes.
  const int32_t plainSize = static_cast<int32_t>(data.Size());
  CompressStream(9, data);
  EXPECT_LT(data.Size(), plainSize);
  DecompressStream(plainSize, data);
  EXPECT_EQ(data.DataString(), text);

  TMemoryStream packed;
  {
    // Finish completes the zlib stream before the scope ends, so packed holds the whole compressed
    // form of the 5 bytes.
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

  // data holds the 10000 plain bytes again here, and encrypting adds 4 bytes: 10004.
  EncryptStream("KelpForest", data);
  EXPECT_EQ(data.Size(), plainSize + 4);
  DecryptStream("KelpForest", data);
  EXPECT_EQ(data.DataString(), text);

  TSecretBytes key(16);
  EXPECT_EQ(key.Size(), 16u);
}

// A cipher class derived from Blowfish and registered with the class macros; the test further down
// checks its name, key size and output against Blowfish's.
class TMyCipher : public TCipher_Blowfish {
  LIMPET_CLASS_AS(TMyCipher, TCipherClass)
 public:
  using TCipher_Blowfish::TCipher_Blowfish;
};
LIMPET_DEFINE_CLASS_AS(TMyCipher, TCipher_Blowfish, TCipherClass, TCipherClassOf<TMyCipher, TCipherClass_Blowfish>)
static_assert(DeclaresClass<TMyCipher>);

#if LIMPET_VERSION_NUMBER < 100
#error "Limpet 0.1 or later is needed"
#endif

TEST(ApiExamples, OwnershipListsBuffersProgress) {
  // The loaded library must be at least as new as the headers it was compiled against.
  EXPECT_GE(LibraryVersionNumber(), LIMPET_VERSION_NUMBER);

  auto list = std::make_unique<TFileList>();
  list->Add(new TFileEntry());
  // Add takes an entry both as a plain pointer and as a unique_ptr.
  list->Add(std::make_unique<TFileEntry>());
  list->Items(1)->SetID(7);
  EXPECT_EQ(list->Count(), 2);
  // The list can be searched with ranges algorithms; the iterator's distance from begin is the
  // index of the entry with ID 7.
  auto it = std::ranges::find_if(*list, [](TFileEntry* e) { return e->ID() == 7; });
  EXPECT_EQ(it - list->begin(), 1);

  auto hash = MakeRef<THash_MD4>(nullptr);
  // A one-call digest with a TMAC protection must equal the same digest built step by step with
  // Init, Calc and Done.
  const std::string mac = THash_MD4::CalcString("data", MakeRef<TMAC>("key"), fmtHEX);
  hash->SetProtection(MakeRef<TMAC>("key"));
  hash->Init();
  hash->Calc("data", 4);
  hash->Done();
  EXPECT_EQ(hash->DigestStr(fmtHEX), mac);
  auto cipher = MakeRef<TCipher_Blowfish>("password", MakeRef<TMAC>("key"));

  std::vector<uint8_t> bytes = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  // CRC32 is given the starting value and the final XOR by the caller.
  EXPECT_EQ(CRC32(0xFFFFFFFF, bytes) ^ 0xFFFFFFFF, 0xCBF43926u);
  EXPECT_EQ(THash_MD4::CalcBuffer(bytes, nullptr, fmtHEX), THash_MD4::CalcString("123456789", nullptr, fmtHEX));
  // EncodeBuffer encrypts the vector in place.
  cipher->EncodeBuffer(bytes);
  EXPECT_NE(std::string(bytes.begin(), bytes.end()), "123456789");
  TMemoryStream stream;
  stream.WriteBuffer(std::string_view("header"));
  EXPECT_EQ(stream.DataString(), "header");

  test::TTempDir dir;
  test::WriteFileBytes(dir.File("big.bin"), test::RandomBytes(10000, 1));
  int calls = 0;
  {
    // The guard sets the global Progress handler only for this scope; afterwards Progress is empty
    // again, as checked below.
    TProgressGuard guard(TProgressEvent([&](TObject*, int32_t, int32_t) { ++calls; }));
    cipher->EncodeFile(dir.File("big.bin"), dir.File("big.enc"));
  }
  EXPECT_GT(calls, 0);
  EXPECT_FALSE(Progress);
  EXPECT_STREQ(TMyCipher::Class()->ClassName(), "TMyCipher");
  EXPECT_EQ(TMyCipher::Class()->MaxKeySize(), TCipher_Blowfish::MaxKeySize());
  EXPECT_EQ(MakeRef<TMyCipher>("password")->EncodeString("abc"), MakeRef<TCipher_Blowfish>("password")->EncodeString("abc"));
}

#ifndef _WIN32
// Binds an executable script and a symbolic link with the extension area written. It checks that
// the mode, kind and digest survive, then restores the script, the link and a folder through a
// TSafeFolder.
TEST(ApiExamples, ExtensionArea) {
  test::TTempDir dir;
  test::WriteFileBytes(dir.File("viewer"), "program");
  test::WriteFileBytes(dir.File("run.sh"), "#!/bin/sh\n");
  ASSERT_EQ(::chmod(dir.File("run.sh").c_str(), 0755), 0);
  ASSERT_EQ(::symlink("run.sh", dir.File("current").c_str()), 0);

  TLimpet vouched;
  vouched.SetFileName(dir.File("viewer"));
  vouched.SetWriteExtension(true);
  vouched.SetNoGrowth(true);
  vouched.SetFastCompression(true);
  auto* script = new TFileEntry();
  script->SetFileName(dir.File("run.sh"));
  script->SetName("run.sh");
  vouched.FileList().Add(script);
  auto* link = new TFileEntry();
  link->SetFileName(dir.File("current"));
  link->SetName("current");
  link->SetKind(ekSymbolicLink);
  vouched.FileList().Add(link);
  vouched.Update();

  TBoundReader checked(dir.File("viewer"));
  ASSERT_TRUE(checked.Info().Extension.Covered());
  const TBoundEntryInfo& e = checked.Info().Entries[0];
  EXPECT_EQ(e.Mode, 0755u);
  EXPECT_EQ(checked.Info().Entries[1].Kind, ekSymbolicLink);
  EXPECT_TRUE(e.Digest.has_value());
  EXPECT_NO_THROW(checked.Verify(1, ""));

  TSafeFolder folder(dir.File("restored"));
  // Mode and other facts taken from entry 0 are applied both to the restored script and, below, to
  // the folder "empty".
  const TRestoredAttributes facts = RestoredAttributes(e);
  folder.WriteFile(CheckSafeName("run.sh"), false, [&](TStream& out) { checked.ExtractToStream(0, out, ""); },
                   &facts);
  folder.MakeLink(CheckSafeName("current"), "run.sh");
  folder.MakeFolder(CheckSafeName("empty"));
  folder.SetFolderAttributes(CheckSafeName("empty"), facts);
  // Reading through the restored link gives the script's bytes.
  EXPECT_EQ(test::ReadFileBytes(dir.File("restored/current")), "#!/bin/sh\n");
  // A name that goes through the link, current/x, is refused with EFCreateError.
  EXPECT_THROW(folder.WriteFile(CheckSafeName("current/x"), false, [](TStream&) {}), EFCreateError);
}
#endif

TEST(ApiExamples, ReadingInPlace) {
  test::TTempDir dir;
  const std::string viewer = dir.File("viewer");
  test::WriteFileBytes(viewer, "program");
  const std::string tides = "time,height_m\n00:42,4.1\n06:55,0.6\n";
  const std::string movie = test::TextBytes(300000, 2);
  TLimpet binder;
  binder.SetFileName(viewer);
  binder.SetWriteExtension(true);
  const struct {
    const char* Name;
    std::string Content;
    int32_t ID;
    int Level;
    const char* Password;
  } entries[] = {{"data/tides.csv", tides, 1, 9, ""},
                 {"img/logo.png", "png", 2, 0, ""},
                 {"img/icons/left.png", "left", 3, 0, ""},
                 {"intro.bin", movie, 7, 6, "KelpForest"}};
  for (const auto& e : entries) {
    const std::string source = dir.File(std::to_string(e.ID));
    test::WriteFileBytes(source, e.Content);
    auto entry = std::make_unique<TFileEntry>();
    entry->SetFileName(source);
    entry->SetName(e.Name);
    entry->SetID(e.ID);
    entry->SetCompressionLevel(static_cast<TCompressLevel>(e.Level));
    entry->SetPassword(e.Password);
    binder.FileList().Add(std::move(entry));
  }
  binder.Update();

  TBoundReader reader(viewer);
  const int32_t index = reader.Find("data/tides.csv");
  ASSERT_EQ(index, 0);
  std::vector<std::string> lines;
  {
    // TStreamBuf turns the opened entry into a std::istream. With badbit set as an exception, a
    // failed read throws instead of quietly ending the getline loop.
    TStreamBuf buffer(reader.Open(index));
    std::istream in(&buffer);
    in.exceptions(std::ios::badbit);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"time,height_m", "00:42,4.1", "06:55,0.6"}));

  std::ostringstream listed;
  // Only the direct children of img are listed: the folder icons (implied by img/icons/left.png)
  // and then logo.png.
  for (const TFolderItem& item : reader.ListFolder("img")) {
    listed << item.Name << (item.Kind == ekFolder ? "/" : "") << "\n";
  }
  EXPECT_EQ(listed.str(), "icons/\nlogo.png\n");
  EXPECT_EQ(reader.ListFolder("", ldAllLevels).size(), 7u);  // data/, tides.csv, img/, icons/, left.png, logo.png, intro.bin
  EXPECT_TRUE(reader.Exists("img/logo.png"));
  EXPECT_TRUE(reader.IsFolder("img/icons"));
  EXPECT_EQ(reader.KindOf("intro.bin"), ekFile);
  // FindID maps ID 7 to index 3, the fourth entry bound.
  EXPECT_EQ(reader.FindID(7), 3);

  std::unique_ptr<TStream> stream = reader.Open(reader.Find("intro.bin"), "KelpForest");
  // The stream is decrypted and decompressed, so it can be positioned at the middle of the 300000
  // plain bytes and read from there.
  stream->SetPosition(stream->Size() / 2);
  std::vector<uint8_t> piece(65536);
  ASSERT_EQ(stream->Read(piece), 65536);
  EXPECT_EQ(std::string(piece.begin(), piece.end()), movie.substr(movie.size() / 2, 65536));
  while (stream->Read(piece) > 0) {
  }

  // A changed byte of the entry is found by the read that reaches the end.
  std::string bytes = test::ReadFileBytes(viewer);
  const TBoundEntryInfo& e = reader.Info().Entries[3];
  // One bit of a byte inside entry 3's stored bytes is flipped in a copy of the file.
  bytes[static_cast<size_t>(reader.Info().Block.Start + e.Offset + 9 + 100)] ^= 1;
  test::WriteFileBytes(dir.File("damaged"), bytes);
  TBoundReader damaged(dir.File("damaged"));
  std::unique_ptr<TStream> bad = damaged.Open(3, "KelpForest");
  bad->SetPosition(bad->Size() / 2);
  // Only the second half is read, yet reading to the end still throws ELQDigestMismatch for a byte
  // near the start of the stored bytes.
  EXPECT_THROW(
      {
        while (bad->Read(piece) > 0) {
        }
      },
      ELQDigestMismatch);
}

}  // namespace
}  // namespace limpet
