// Calls that take over a reference-counted object, given a held one (TRef):
// they answer as with a plain pointer, take their own reference for as long
// as they keep the object, and never free what the caller still holds.
#include <functional>

#include "CipherTestSupport.h"

namespace limpet {
namespace {

using namespace cipher_test;
using test::FromHex;

// A keyed hash that counts its live instances.
class TCountedMAC : public TMAC {
  LIMPET_CLASS_AS(TCountedMAC, TProtectionClass)
 public:
  explicit TCountedMAC(const std::string& password) : TMAC(password) { ++Live; }
  static inline int Live = 0;

 protected:
  ~TCountedMAC() override { --Live; }
};
LIMPET_DEFINE_CLASS_AS(TCountedMAC, TMAC, TProtectionClass, TProtectionClassOf<TCountedMAC>)

class RefOverloads : public ::testing::Test {
 protected:
  void SetUp() override { TCountedMAC::Live = 0; }
  void TearDown() override { EXPECT_EQ(TCountedMAC::Live, 0) << "a keyed hash was leaked"; }

  // MD4 keyed with `password`, from outside the classes.
  static std::string KeyedMD4(const std::string& password, const std::string& message) {
    std::string state = FromHex("01 23 45 67 89 AB CD EF FE DC BA 98 76 54 32 10");
    const std::string key = MD4Of(password);
    for (size_t i = 0; i < state.size(); ++i) state[i] = static_cast<char>(state[i] ^ key[i]);
    return MD4From(state, message);
  }
};

TEST_F(RefOverloads, ClassLevelDigestsTakeAHeldProtection) {
  const std::string message = "attack at dawn";
  const std::string expected = KeyedMD4("key", message);
  test::TTempDir dir;
  test::WriteFileBytes(dir.File("m"), message);
  const std::vector<uint8_t> bytes(message.begin(), message.end());

  using TCall = std::function<std::string(const TRef<TProtection>&)>;
  const std::pair<const char*, TCall> calls[] = {
      {"CalcString", [&](const TRef<TProtection>& p) { return THash_MD4::CalcString(message, p, fmtCOPY); }},
      {"CalcBuffer", [&](const TRef<TProtection>& p) {
         return THash_MD4::CalcBuffer(message.data(), static_cast<int32_t>(message.size()), p, fmtCOPY);
       }},
      {"CalcBuffer(span)", [&](const TRef<TProtection>& p) { return THash_MD4::CalcBuffer(bytes, p, fmtCOPY); }},
      {"CalcStream", [&](const TRef<TProtection>& p) {
         auto s = StreamOf(message);
         return THash_MD4::CalcStream(*s, -1, p, fmtCOPY);
       }},
      {"CalcFile", [&](const TRef<TProtection>& p) { return THash_MD4::CalcFile(dir.File("m"), p, fmtCOPY); }},
      {"descriptor", [&](const TRef<TProtection>& p) {
         return THash_MD4::Class()->CalcString(message, p, fmtCOPY);
       }},
  };
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    // A temporary: gone with the statement.
    EXPECT_EQ(call(MakeRef<TCountedMAC>("key")), expected);
    EXPECT_EQ(TCountedMAC::Live, 0);
    // Held by the caller: used twice, still held once afterwards.
    auto mac = MakeRef<TCountedMAC>("key");
    EXPECT_EQ(call(mac), expected);
    EXPECT_EQ(call(mac), expected);
    EXPECT_EQ(mac->RefCount(), 1);
    EXPECT_EQ(TCountedMAC::Live, 1);
  }
  // The example of the documentation, against RFC 1320's digest of "abc"
  // (an empty password leaves the hash unkeyed).
  EXPECT_EQ(THash_MD4::CalcString("abc", MakeRef<TMAC>(""), fmtHEX), "A448017AAF21D8525FC10AE87AA6729D");
}

TEST_F(RefOverloads, AFailingCallGivesItsReferenceBack) {
  auto mac = MakeRef<TCountedMAC>("key");
  EXPECT_THROW(THash_MD4::CalcFile("/nonexistent/limpet/file", mac, fmtHEX), EFOpenError);
  EXPECT_EQ(mac->RefCount(), 1);
  EXPECT_THROW(THash_MD4::CalcFile("/nonexistent/limpet/file", MakeRef<TCountedMAC>("key"), fmtHEX), EFOpenError);
  EXPECT_EQ(TCountedMAC::Live, 1);
}

TEST_F(RefOverloads, LinkingAHeldObjectTakesOneReference) {
  auto hash = MakeRef<THash_MD4>();
  hash->SetProtection(MakeRef<TCountedMAC>("key"));
  ASSERT_EQ(TCountedMAC::Live, 1);
  EXPECT_EQ(hash->Protection()->RefCount(), 1);  // the link only
  hash->Init();
  hash->Calc("abc", 3);
  hash->Done();
  EXPECT_EQ(hash->DigestStr(fmtCOPY), KeyedMD4("key", "abc"));

  // Held by the caller too: unlinking gives the link's reference back and
  // leaves the caller's.
  auto mine = MakeRef<TCountedMAC>("other");
  hash->SetProtection(mine);
  EXPECT_EQ(TCountedMAC::Live, 1);  // the first one went when it was unlinked
  EXPECT_EQ(mine->RefCount(), 2);
  hash->SetProtection(nullptr);
  EXPECT_EQ(mine->RefCount(), 1);
  hash->SetProtection(mine);
  hash.Reset();  // the chain's owner goes: its link is released, not freed
  EXPECT_EQ(mine->RefCount(), 1);
}

TEST_F(RefOverloads, ARefusedLinkChangesNoCount) {
  auto a = MakeRef<THash_MD4>();
  auto b = MakeRef<THash_MD4>(a);  // b links a
  EXPECT_EQ(a->RefCount(), 2);
  EXPECT_THROW(a->SetProtection(b), EProtection);  // would close a loop
  EXPECT_EQ(a->RefCount(), 2);
  EXPECT_EQ(b->RefCount(), 1);
  EXPECT_EQ(a->Protection(), nullptr);
}

TEST_F(RefOverloads, ConstructorsLinkAHeldObject) {
  {
    auto hash = MakeRef<THash_MD4>(MakeRef<TCountedMAC>("key"));
    EXPECT_EQ(TCountedMAC::Live, 1);
    hash->Init();
    hash->Calc("abc", 3);
    hash->Done();
    EXPECT_EQ(hash->DigestStr(fmtCOPY), KeyedMD4("key", "abc"));
  }
  EXPECT_EQ(TCountedMAC::Live, 0);
  {
    auto base = MakeRef<THash>(MakeRef<TCountedMAC>("key"));
    auto cipher = MakeRef<TCipher_Blowfish>("password", MakeRef<TCountedMAC>("key"));
    EXPECT_EQ(TCountedMAC::Live, 2);
    EXPECT_EQ(cipher->Protection()->RefCount(), 1);
    // The same cipher as one keyed the old way.
    auto plain = MakeRef<TCipher_Blowfish>("password", nullptr);
    EXPECT_EQ(cipher->EncodeString("attack at dawn"), plain->EncodeString("attack at dawn"));
  }
  EXPECT_EQ(TCountedMAC::Live, 0);
  // The descriptors' factories.
  {
    const TProtectionClass* protectionClass = THash_MD4::Class();
    TRef<TProtection> p(protectionClass->Create(MakeRef<TCountedMAC>("key")));
    TRef<THash> h(THash_MD4::Class()->CreateHash(MakeRef<TCountedMAC>("key")));
    TRef<TCipher> c(TCipher_Blowfish::Class()->Create("password", MakeRef<TCountedMAC>("key")));
    EXPECT_EQ(TCountedMAC::Live, 3);
    EXPECT_EQ(p->Protection()->RefCount(), 1);
    EXPECT_EQ(h->Protection()->RefCount(), 1);
    EXPECT_EQ(c->Protection()->RefCount(), 1);
    EXPECT_STREQ(c->ClassType()->ClassName(), "TCipher_Blowfish");
    h->Init();
    h->Calc("abc", 3);
    h->Done();
    EXPECT_EQ(h->DigestStr(fmtCOPY), KeyedMD4("key", "abc"));
  }
  EXPECT_EQ(TCountedMAC::Live, 0);
  // A keyed hash whose own link scrambles: the same digest as the chain
  // built from plain pointers.
  const std::string old = THash_MD4::CalcString("message", new TMAC("pw", new THash_MD4()), fmtCOPY);
  EXPECT_EQ(THash_MD4::CalcString("message", MakeRef<TMAC>("pw", MakeRef<THash_MD4>()), fmtCOPY), old);
}

}  // namespace
}  // namespace limpet
