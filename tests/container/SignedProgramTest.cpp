// Signed Windows programs: bound data read through the certificate table a
// signer appends, binding and stripping refused where they would break the
// signature, and the table removed on request. Signing and checking
// signatures is done by osslsigncode.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "BoundLayout.h"
#include "ContainerFixture.h"
#include "LQBoundInfo.h"
#include "LQExcept.h"
#include "LQStreams.h"
#include "Limpet.h"
#include "PeImage.h"
#include "PeSupport.h"

namespace limpet::test {
namespace {

const char* const kNoSignature = "Invalid signature in EXE file, cannot extract files from it!";

class SignedProgramTest : public ContainerTest {
 protected:
  SignedProgramTest() : signer(dir.Path()) { WriteFileBytes(exe, image); }

  // Skips the test when the signing tools cannot run here; a GTEST_SKIP in a
  // helper ends only the helper, so the test checks IsSkipped() after it.
  void RequireSigner() {
    const std::string missing = signer.Missing();
    if (!missing.empty()) GTEST_SKIP() << missing;
  }

  // Signs `file` in place and checks that the signature verifies.
  void Sign(const std::string& file) {
    std::string log;
    ASSERT_TRUE(signer.Sign(file, file, &log)) << log;
    ASSERT_TRUE(signer.Verify(file, &log)) << log;
  }

  // The tiny image bound with three entries: stored, deflated, encrypted.
  void BindThree() {
    Bind(exe, {{"alpha", "a.txt", 1, 0}, {TextBytes(3000, 5), "b.txt", 2, 9}, {"secret", "c.bin", 3, 6, "pw"}});
  }

  // Expects the three entries of BindThree first in `file`, of `count`
  // entries, through the extractor and the reader alike.
  // The three entries of BindThree, restored by name, identifier and to a file.
  void ExpectFirstThree(TExtractFromEXE& extractor) {
    TMemoryStream out;
    extractor.ExtractToStream("a.txt", out, "");
    EXPECT_EQ(out.DataString(), "alpha");
    extractor.ExtractToStream(2, out, "");
    EXPECT_EQ(out.DataString(), TextBytes(3000, 5));
    extractor.ExtractToFile("c.bin", dir.File("c.out"), "pw");
    EXPECT_EQ(ReadFileBytes(dir.File("c.out")), "secret");
  }

  void ExpectThree(const std::string& file, int32_t count = 3) {
    TExtractFromEXE extractor;
    extractor.SetFileName(file);
    extractor.ExtractToFileList();
    ASSERT_EQ(extractor.FileList().Count(), count);
    ExpectFirstThree(extractor);
    TBoundReader reader(file);
    ASSERT_EQ(reader.Info().Entries.size(), static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) EXPECT_NO_THROW(reader.Verify(i, "pw"));
  }

  // Rebinds `file` with one new entry.
  void Rebind(const std::string& file, bool stripSignature) {
    WriteFileBytes(dir.File("new.txt"), "fresh");
    TLimpet binder;
    binder.SetFileName(file);
    binder.SetStripSignature(stripSignature);
    auto* entry = new TFileEntry();
    entry->SetFileName(dir.File("new.txt"));
    entry->SetName("new.txt");
    binder.FileList().Add(entry);
    binder.Update();
  }

  // The image without a certificate table: its security directory entry
  // and checksum zero, as stripping leaves them.
  static std::string Unsigned(std::string bytes) {
    StoreLE32At(bytes, TinySecurityEntry(), 0);
    StoreLE32At(bytes, TinySecurityEntry() + 4, 0);
    StoreLE32At(bytes, kTinyChecksum, 0);
    return bytes;
  }

  const std::string image = TinyPeImage();
  TTestSigner signer;
};

// ------------------------------------------------------------ the headers

TEST(PeImage, FindsTheTableThatTheSecurityDirectoryNames) {
  for (bool plus : {true, false}) {
    SCOPED_TRACE(plus ? "PE32+" : "PE32");
    TMemoryStream file;
    const std::string bare = TinyPeImage(plus);
    file.WriteBuffer(bare.data(), static_cast<int64_t>(bare.size()));
    EXPECT_FALSE(pe::FindCertificateTable(file).has_value());

    const std::string bytes = WithCertificateTable(bare, 0, 40, plus);
    file.SetSize(0);
    file.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    const auto table = pe::FindCertificateTable(file);
    ASSERT_TRUE(table.has_value());
    EXPECT_EQ(table->Start, 1024);
    EXPECT_EQ(table->Size, 40);
    EXPECT_EQ(table->DirectoryEntry, static_cast<int64_t>(TinySecurityEntry(plus)));
    EXPECT_EQ(table->ChecksumField, static_cast<int64_t>(kTinyChecksum));
  }
}

// A bound program with a stand-in certificate table behind its tail; each
// case damages it, and the file must then read as unbound (today's message)
// or with a clear message, never crash or read other bytes as the block.
TEST_F(SignedProgramTest, HostileHeadersAndTablesAreClearErrors) {
  BindThree();
  const std::string bound = ReadFileBytes(exe);
  const std::string good = WithCertificateTable(bound, (8 - bound.size() % 8) % 8, 64);
  const size_t entry = TinySecurityEntry();
  const size_t tableStart = LoadLE32At(good, entry);
  const char* const kSize = "Invalid size of the bound block in EXE file, cannot extract files from it!";

  struct TCase {
    const char* what;
    std::function<void(std::string&)> damage;
    const char* message;  // null: the file reads as the sound one does
  };
  const std::vector<TCase> cases = {
      {"sound", [](std::string&) {}, nullptr},
      {"no MZ", [](std::string& s) { s[0] = 'X'; }, kNoSignature},
      {"PE offset past the end", [](std::string& s) { StoreLE32At(s, 0x3C, 0xFFFFFFF0); }, kNoSignature},
      {"PE offset at the last bytes", [](std::string& s) { StoreLE32At(s, 0x3C, static_cast<uint32_t>(s.size() - 3)); },
       kNoSignature},
      {"no PE signature", [](std::string& s) { s[kTinyPeOffset + 1] = 'X'; }, kNoSignature},
      {"unknown optional header", [](std::string& s) { s[kTinyOptionalHeader + 1] = 0x0C; }, kNoSignature},
      {"optional header too short", [](std::string& s) { s[kTinyPeOffset + 20] = 100; }, kNoSignature},
      {"four directories", [](std::string& s) { StoreLE32At(s, kTinyOptionalHeader + 108, 4); }, kNoSignature},
      {"table offset past the end", [&](std::string& s) { StoreLE32At(s, entry, 0xFFFFFFF8); }, kNoSignature},
      {"table size huge", [&](std::string& s) { StoreLE32At(s, entry + 4, 0xFFFFFFFF); }, kNoSignature},
      {"table size 0", [&](std::string& s) { StoreLE32At(s, entry + 4, 0); }, kNoSignature},
      {"table one byte short of the end", [&](std::string& s) { StoreLE32At(s, entry + 4, 63); }, kNoSignature},
      {"table within the headers",
       [&](std::string& s) {
         StoreLE32At(s, entry, 0x100);
         StoreLE32At(s, entry + 4, static_cast<uint32_t>(s.size() - 0x100));
       },
       kNoSignature},
      {"byte after the table", [](std::string& s) { s += '\0'; }, kNoSignature},
      {"file cut in the table", [](std::string& s) { s.pop_back(); }, kNoSignature},
      {"padding not zero", [&](std::string& s) { s[tableStart - 1] = 1; }, kNoSignature},
      {"eight bytes of padding",
       [&](std::string& s) {
         s.insert(tableStart, 8, '\0');
         StoreLE32At(s, entry, static_cast<uint32_t>(tableStart + 8));
       },
       kNoSignature},
      {"block larger than the bytes before the tail",
       [&](std::string& s) { StoreLE32At(s, bound.size() - 8, static_cast<uint32_t>(bound.size())); }, kSize},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes = good;
    c.damage(bytes);
    WriteFileBytes(exe, bytes);
    if (c.message == nullptr) {
      ExpectThree(exe);
      EXPECT_EQ(ReadBoundInfo(exe).Block.Start, 1024);
      continue;
    }
    ExpectError<ELQInvalidEXESignature>([&] { ReadBoundInfo(exe); }, c.message);
    TExtractFromEXE extractor;
    extractor.SetFileName(exe);
    ExpectError<ELQInvalidEXESignature>([&] { extractor.ExtractToFileList(); }, c.message);
  }
}

// Whatever the length of the bound data, the signer's zero padding before
// the table (0 to 7 bytes) is passed over.
TEST_F(SignedProgramTest, ReadsTheBlockBeforeAnyPadding) {
  for (size_t padding = 0; padding < 8; ++padding) {
    SCOPED_TRACE(padding);
    WriteFileBytes(exe, image);
    Bind(exe, {{std::string(padding, 'p'), "p", 1, 0}});
    const std::string bound = ReadFileBytes(exe);
    // A block ending in zero bytes must not be taken for padding.
    WriteFileBytes(exe, WithCertificateTable(bound, (8 - bound.size() % 8) % 8, 16));
    const TBoundInfo info = ReadBoundInfo(exe);
    EXPECT_EQ(info.Block.Start, 1024);
    EXPECT_EQ(info.Block.Start + info.Block.Size + 8, static_cast<int64_t>(bound.size()));
    EXPECT_EQ(info.Certificate.Size, 16);
    TMemoryStream out;
    TExtractFromEXE extractor;
    extractor.SetFileName(exe);
    extractor.ExtractToStream(1, out, "");
    EXPECT_EQ(out.DataString(), std::string(padding, 'p'));
  }
}

// ------------------------------------------------------- signed by osslsigncode

TEST_F(SignedProgramTest, SignedAfterBindingKeepsItsEntries) {
  RequireSigner();
  if (IsSkipped()) return;
  // Bound data of every length modulo 8, so that every padding occurs.
  for (size_t extra = 0; extra < 8; ++extra) {
    SCOPED_TRACE(extra);
    WriteFileBytes(exe, image);
    Bind(exe, {{"alpha", "a.txt", 1, 0},
               {TextBytes(3000, 5), "b.txt", 2, 9},
               {"secret", "c.bin", 3, 6, "pw"},
               {std::string(extra, 'x'), "d", 4, 0}});
    const std::string bound = ReadFileBytes(exe);
    Sign(exe);
    const std::string signedBytes = ReadFileBytes(exe);
    ASSERT_GT(signedBytes.size(), bound.size());
    // The signer left everything before its table as it was (but for the
    // header fields that point at the table).
    EXPECT_EQ(Unsigned(signedBytes.substr(0, bound.size())), bound);

    const TBoundInfo info = ReadBoundInfo(exe);
    EXPECT_TRUE(info.Signed());
    EXPECT_EQ(info.SignaturePlace, spAfterBinding);
    EXPECT_EQ(info.Block.Start, 1024);
    EXPECT_EQ(info.Block.Start + info.Block.Size + 8, static_cast<int64_t>(bound.size()));
    EXPECT_EQ(info.Certificate.Start + info.Certificate.Size, static_cast<int64_t>(signedBytes.size()));
    EXPECT_EQ(info.Certificate.Start % 8, 0);
    EXPECT_EQ(info.Certificate.Start - static_cast<int64_t>(bound.size()), static_cast<int64_t>((8 - bound.size() % 8) % 8));
    ASSERT_EQ(info.Entries.size(), 4u);
    TExtractFromEXE extractor;
    extractor.SetFileName(exe);
    ExpectFirstThree(extractor);
    TMemoryStream out;
    extractor.ExtractToStream(4, out, "");
    EXPECT_EQ(out.DataString(), std::string(extra, 'x'));
    TBoundReader reader(exe);
    for (int32_t i = 0; i < 4; ++i) EXPECT_NO_THROW(reader.Verify(i, "pw"));
  }
}

TEST_F(SignedProgramTest, ASignedProgramIsNotBoundOrStrippedUnlessItsSignatureMayGo) {
  RequireSigner();
  if (IsSkipped()) return;
  const std::string kRefused = "Cannot change the bound data of " + exe +
                               ": it is signed (it carries a certificate table), and changing it would invalidate "
                               "the signature; bind first, then sign, or remove the signature along with the "
                               "bound data.";
  // Signed and never bound; then bound and signed.
  Sign(exe);
  const std::string signedOnly = ReadFileBytes(exe);
  ExpectError<ELQSignedProgram>([&] { Rebind(exe, false); }, kRefused);
  EXPECT_EQ(ReadFileBytes(exe), signedOnly);
  ExpectError<ELQInvalidEXESignature>([&] { StripBoundData(exe); }, kNoSignature);

  WriteFileBytes(exe, image);
  BindThree();
  Sign(exe);
  const std::string signedBound = ReadFileBytes(exe);
  ExpectError<ELQSignedProgram>([&] { Rebind(exe, false); }, kRefused);
  ExpectError<ELQSignedProgram>([&] { StripBoundData(exe); }, kRefused);
  TLimpet adding;
  adding.SetFileName(exe);
  adding.LoadFileList();
  ExpectError<ELQSignedProgram>([&] { adding.Update(); }, kRefused);
  EXPECT_EQ(ReadFileBytes(exe), signedBound);
  EXPECT_TRUE(signer.Verify(exe));
}

TEST_F(SignedProgramTest, RemovingTheSignatureLeavesAProgramThatCanBeSignedAgain) {
  RequireSigner();
  if (IsSkipped()) return;
  // Bound, then signed: stripping with the signature gives back exactly
  // the unsigned program.
  BindThree();
  Sign(exe);
  const TBoundBlock removed = StripBoundData(exe, true);
  EXPECT_EQ(removed.Start, 1024);
  EXPECT_EQ(ReadFileBytes(exe), image);

  // Rebinding drops the table with the earlier block.
  BindThree();
  Sign(exe);
  Rebind(exe, true);
  std::string bytes = ReadFileBytes(exe);
  EXPECT_EQ(bytes.substr(0, 1024), image);
  TBoundInfo info = ReadBoundInfo(exe);
  EXPECT_FALSE(info.Signed());
  EXPECT_EQ(info.SignaturePlace, spUnsigned);
  EXPECT_EQ(info.Block.Start, 1024);
  EXPECT_EQ(info.Block.Start + info.Block.Size + 8, static_cast<int64_t>(bytes.size()));
  ASSERT_EQ(info.Entries.size(), 1u);
  Sign(exe);
  TMemoryStream out;
  TExtractFromEXE extractor;
  extractor.SetFileName(exe);
  extractor.ExtractToStream("new.txt", out, "");
  EXPECT_EQ(out.DataString(), "fresh");

  // Adding keeps the bound entries and drops the table.
  WriteFileBytes(exe, image);
  BindThree();
  Sign(exe);
  TLimpet adding;
  adding.SetFileName(exe);
  adding.SetStripSignature(true);
  adding.LoadFileList();
  WriteFileBytes(dir.File("d.txt"), "delta");
  auto* entry = new TFileEntry();
  entry->SetFileName(dir.File("d.txt"));
  entry->SetName("d.txt");
  adding.FileList().Add(entry);
  adding.Update();
  EXPECT_EQ(ReadFileBytes(exe).substr(0, 1024), image);
  EXPECT_FALSE(ReadBoundInfo(exe).Signed());
  ExpectThree(exe, 4);
  Sign(exe);
  ExpectThree(exe, 4);
  extractor.ExtractToStream("d.txt", out, "");
  EXPECT_EQ(out.DataString(), "delta");

  // A program signed but never bound keeps its bytes up to the table (and
  // the padding before it), without the fields that named the table.
  WriteFileBytes(exe, image + "odd");
  Sign(exe);
  const std::string signedOnly = ReadFileBytes(exe);
  const size_t tableStart = LoadLE32At(signedOnly, TinySecurityEntry());
  Rebind(exe, true);
  bytes = ReadFileBytes(exe);
  EXPECT_EQ(bytes.substr(0, tableStart), Unsigned(signedOnly.substr(0, tableStart)));
  EXPECT_EQ(bytes.substr(0, 1027), image + "odd");
  EXPECT_EQ(ReadBoundInfo(exe).Block.Start, static_cast<int64_t>(tableStart));
  Sign(exe);
}

// A program signed first and bound afterwards (behind its table), as other
// binders leave it: stripping gives back the signed program; removing the
// signature takes the table that ends the program's bytes.
TEST_F(SignedProgramTest, BoundBehindItsSignature) {
  RequireSigner();
  if (IsSkipped()) return;
  Sign(exe);
  const std::string signedOnly = ReadFileBytes(exe);
  const size_t tableStart = LoadLE32At(signedOnly, TinySecurityEntry());
  // Bound data made on an empty file is exactly the block and its tail.
  const std::string empty = dir.File("empty");
  WriteFileBytes(empty, "");
  Bind(empty, {{"alpha", "a.txt", 1, 0}});
  const std::string blockAndTail = ReadFileBytes(empty);
  WriteFileBytes(exe, signedOnly + blockAndTail);

  const TBoundInfo info = ReadBoundInfo(exe);
  EXPECT_TRUE(info.Signed());
  EXPECT_EQ(info.SignaturePlace, spBeforeBinding);
  EXPECT_EQ(info.Block.Start, static_cast<int64_t>(signedOnly.size()));
  EXPECT_EQ(info.Certificate.Start, static_cast<int64_t>(tableStart));

  StripBoundData(exe);
  EXPECT_EQ(ReadFileBytes(exe), signedOnly);
  EXPECT_TRUE(signer.Verify(exe));

  WriteFileBytes(exe, signedOnly + blockAndTail);
  ExpectError<ELQSignedProgram>([&] { Rebind(exe, false); },
                                "Cannot change the bound data of " + exe +
                                    ": it is signed (it carries a certificate table), and changing it would "
                                    "invalidate the signature; bind first, then sign, or remove the signature "
                                    "along with the bound data.");
  StripBoundData(exe, true);
  EXPECT_EQ(ReadFileBytes(exe), Unsigned(signedOnly.substr(0, tableStart)));
}

// A table that neither ends the file nor comes right before the bound
// block cannot be taken out without cutting the program's own bytes.
TEST_F(SignedProgramTest, ATableInsideTheProgramIsNotRemoved) {
  const std::string bytes = WithCertificateTable(image, 0, 32) + "program bytes after the table";
  WriteFileBytes(exe, bytes);
  const std::string message = "Cannot remove the signature of " + exe +
                              ": its certificate table is neither at the end of the file nor right before its "
                              "bound block; the file was left unchanged.";
  ExpectError<ELQSignedProgram>([&] { Rebind(exe, true); }, message);
  EXPECT_EQ(ReadFileBytes(exe), bytes);
}

}  // namespace
}  // namespace limpet::test
