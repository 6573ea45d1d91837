// The tool on signed Windows programs: bind, then sign; reading through the
// signature; changes refused unless --strip-signature removes it.
#include <gtest/gtest.h>

#include "CliFixture.h"
#include "PeSupport.h"

namespace limpet::test {
namespace {

class CliSignedTest : public CliTest {
 protected:
  void SetUp() override {
    CliTest::SetUp();
    if (IsSkipped()) return;
    const std::string missing = signer.Missing();
    if (!missing.empty()) GTEST_SKIP() << missing;
    Write("program", TinyPeImage());
    Write("a.txt", "alpha");
    Write("b.txt", TextBytes(5000, 2));
    Write("c.txt", "gamma");
  }

  void Sign() {
    std::string log;
    ASSERT_TRUE(signer.Sign(exe, exe, &log)) << log;
    ASSERT_TRUE(signer.Verify(exe, &log)) << log;
  }

  // Expects `args` to be refused because the program is signed, leaving it
  // as it was.
  void ExpectRefused(const std::vector<std::string>& args) {
    SCOPED_TRACE(args.front());
    const std::string before = Read("program");
    const TRun run = Run(args);
    EXPECT_EQ(run.Code, 1) << Describe(run);
    EXPECT_NE(run.Err.find("limpet: Cannot change the bound data of program: it is signed (it carries a "
                           "certificate table), and changing it would invalidate the signature; bind first, "
                           "then sign, or remove the signature along with the bound data. Give "
                           "--strip-signature to remove the signature, and sign the result again."),
              std::string::npos)
        << run.Err;
    EXPECT_EQ(Read("program"), before);
  }

  TTestSigner signer{dir.Path()};
};

TEST_F(CliSignedTest, BoundThenSignedReadsThroughTheSignature) {
  Ok({"bind", "program", "a.txt", "b.txt", "--level", "9"});
  Ok({"add", "program", "c.txt", "--password-env", "PW"}, {{{"PW", "pw"}}});
  const json unsignedInfo = json::parse(Ok({"info", "program", "--json"}).Out);
  EXPECT_EQ(unsignedInfo["signed"], false);
  EXPECT_FALSE(unsignedInfo.contains("certificate_start"));
  Sign();

  const std::string bytes = Read("program");
  const uint32_t tableStart = LoadLE32At(bytes, TinySecurityEntry());
  const uint32_t tableSize = LoadLE32At(bytes, TinySecurityEntry() + 4);
  const json info = json::parse(Ok({"info", "program", "--json"}).Out);
  EXPECT_EQ(info["signed"], true);
  EXPECT_EQ(info["certificate_start"], tableStart);
  EXPECT_EQ(info["certificate_size"], tableSize);
  EXPECT_EQ(info["block_start"], 1024);
  EXPECT_EQ(tableStart + tableSize, bytes.size());
  EXPECT_NE(Ok({"info", "program"}).Out.find("signed:      yes, a certificate table of " + std::to_string(tableSize) +
                                              " bytes at " + std::to_string(tableStart) + ", behind the block"),
            std::string::npos);

  const json list = ListJson();
  ASSERT_EQ(list["entries"].size(), 3u);
  EXPECT_EQ(list["entries"][2]["name"], "c.txt");
  EXPECT_NE(Ok({"verify", "program", "--password", "pw"}).Out.find("3 entries: 3 ok, 0 failed"), std::string::npos);
  Ok({"extract-all", "program", "-C", "out", "--password", "pw"});
  EXPECT_EQ(Read("out/a.txt"), "alpha");
  EXPECT_EQ(Read("out/b.txt"), TextBytes(5000, 2));
  EXPECT_EQ(Read("out/c.txt"), "gamma");
  Ok({"extract", "program", "--name", "b.txt", "-o", "b.out"});
  EXPECT_EQ(Read("b.out"), TextBytes(5000, 2));
  // Reading changed nothing.
  EXPECT_EQ(Read("program"), bytes);
  EXPECT_TRUE(signer.Verify(exe));
}

TEST_F(CliSignedTest, ChangesAreRefusedUnlessTheSignatureMayGo) {
  Ok({"bind", "program", "a.txt", "b.txt"});
  Sign();
  ExpectRefused({"bind", "program", "c.txt"});
  ExpectRefused({"add", "program", "c.txt"});
  ExpectRefused({"remove", "program", "--index", "0"});
  ExpectRefused({"strip", "program"});
  // -o leaves the signed program alone, but would sign nothing either.
  ExpectRefused({"bind", "program", "c.txt", "-o", "copy"});
  EXPECT_FALSE(FileExists(Path("copy")));

  Ok({"add", "program", "c.txt", "--strip-signature"});
  std::string bytes = Read("program");
  EXPECT_EQ(bytes.substr(0, 1024), TinyPeImage());
  EXPECT_EQ(json::parse(Ok({"info", "program", "--json"}).Out)["signed"], false);
  EXPECT_EQ(ListJson()["entries"].size(), 3u);

  // The result is signed again, and read again.
  Sign();
  EXPECT_EQ(ListJson()["entries"].size(), 3u);
  Ok({"remove", "program", "--name", "a.txt", "--strip-signature"});
  EXPECT_EQ(ListJson()["entries"].size(), 2u);
  Sign();
  const TRun strip = Ok({"strip", "program", "--strip-signature"});
  EXPECT_NE(strip.Out.find("and the signature from program; 1024 bytes remain."), std::string::npos) << strip.Out;
  EXPECT_EQ(Read("program"), TinyPeImage());

  // Signed and never bound: bind with --strip-signature, then sign.
  Sign();
  ExpectRefused({"bind", "program", "a.txt"});
  Ok({"bind", "program", "a.txt", "--strip-signature"});
  Sign();
  Ok({"extract", "program", "--name", "a.txt", "-o", "a.out"});
  EXPECT_EQ(Read("a.out"), "alpha");
}

}  // namespace
}  // namespace limpet::test
