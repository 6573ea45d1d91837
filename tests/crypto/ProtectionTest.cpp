/*
 * Tests TProtection: the reference counting that holds a chain of linked protections together, the
 * init, buf and done protocol that runs along such a chain, and the stream, string and file entry
 * points built on that protocol. TTrace, a recording protection, writes each protocol call into a
 * shared TLog and codes bytes reversibly, so a test can check both the order of calls and the
 * resulting bytes. TTrace also counts its live instances in a static counter. The fixture resets
 * that counter in SetUp and requires it to be zero again in TearDown, so each object a test makes
 * must be destroyed exactly once. The process-wide Progress handler is cleared after every test,
 * because handlers capture the locals of the test that set them.
 */
#include <gtest/gtest.h>
#include <filesystem>

#include <string>
#include <utility>
#include <vector>

#include "CipUtils.h"
#include "TestSupport.h"

namespace limpet {

namespace identity {
// A class that only carries the name whose identity is known.
class THash_MD4 : public TProtection {
  LIMPET_CLASS_AS(THash_MD4, TProtectionClass)
};
// Defines the descriptor that identity::THash_MD4::Class() returns, so the identity test can read
// its Identity.
LIMPET_DEFINE_CLASS_AS(THash_MD4, TProtection, TProtectionClass, TProtectionClassOf<THash_MD4>)
}  // namespace identity

namespace {

using TLog = std::vector<std::string>;

// A protection that records the protocol calls and codes bytes reversibly:
// by adding its key, or (Xor) by XORing it. Fail* make a call raise.
class TTrace : public TProtection {
  LIMPET_CLASS_AS(TTrace, TProtectionClass)
 public:
  // Constructions minus destructions. Both constructors add one and the destructor takes one away.
  static inline int Alive = 0;
  // When set, each destructor appends its Name, which records the order in which a chain is
  // destroyed.
  static inline TLog* DestroyLog = nullptr;

  explicit TTrace(TProtection* link = nullptr) : TProtection(link) { ++Alive; }
  TTrace(std::string name, uint8_t key, bool useXor, TLog* log, TProtection* link = nullptr)
      : TProtection(link), Name(std::move(name)), Key(key), Xor(useXor), Log(log) {
    ++Alive;
  }

  std::string Name = "t";
  uint8_t Key = 1;
  bool Xor = false;
  TLog* Log = nullptr;
  int FailBufAt = 0;  // raise in the n-th CodeBuf (1-based); 0 never
  bool FailInit = false;
  // Counts every CodeBuf call, including actions outside Actions(), so FailBufAt counts them all.
  int Bufs = 0;

  // The call is logged before the failure check, so a failed init still shows in the log.
  void CodeInit(TPAction a) override {
    Note("init");
    if (FailInit) throw EProtection("init failed");
    TProtection::CodeInit(a);
  }
  // The base CodeBuf passes the buffer on to the link. Calling it before this object's own coding,
  // except for decode, makes encoding start at the end of the chain and decoding start at the
  // head, so a decode undoes an encode in reverse order.
  void CodeBuf(void* buffer, int32_t size, TPAction a) override {
    if (a != paDecode) TProtection::CodeBuf(buffer, size, a);
    // Raises before logging and before this object codes. Under encode, the links have already had
    // the buffer by then.
    if (++Bufs == FailBufAt) throw EProtection("coding failed");
    // An action outside the set is neither logged nor coded here, but the base calls still pass it
    // on to the link.
    if (Actions().Contains(a)) {
      Note("buf" + std::to_string(size));
      auto* p = static_cast<uint8_t*>(buffer);
      // paCalc logs the block but leaves its bytes as they are.
      for (int32_t i = 0; i < size && a != paCalc; ++i) {
        if (Xor) {
          p[i] ^= Key;
        } else {
          // The uint8_t cast wraps modulo 256, so subtracting on decode restores every byte value
          // that adding changed.
          p[i] = static_cast<uint8_t>(a == paDecode ? p[i] - Key : p[i] + Key);
        }
      }
    }
    if (a == paDecode) TProtection::CodeBuf(buffer, size, a);
  }
  void CodeDone(TPAction a) override {
    // The base call goes first, so a chain logs done from the end back to the head (z, y, x).
    TProtection::CodeDone(a);
    Note("done");
  }

 protected:
  // Protected, so objects end through Free or Release rather than delete.
  ~TTrace() override {
    --Alive;
    if (DestroyLog != nullptr) DestroyLog->push_back(Name);
  }

 private:
  void Note(const std::string& what) {
    if (Log != nullptr) Log->push_back(Name + "." + what);
  }
};

}  // namespace

LIMPET_DEFINE_CLASS_AS(TTrace, TProtection, TProtectionClass, TProtectionClassOf<TTrace>)

namespace {

// Tests call this on pointers whose objects should already be destroyed and expect false.
bool Alive(const void* p) { return IsObject(p, TProtection::Class()); }

class ProtectionTest : public ::testing::Test {
 protected:
  void SetUp() override { TTrace::Alive = 0; }
  void TearDown() override {
    Progress = TProgressEvent();
    TTrace::DestroyLog = nullptr;
    // Nonzero means a TTrace leaked, or was destroyed more than once.
    EXPECT_EQ(TTrace::Alive, 0) << "objects leaked or destroyed twice";
  }
  TLog Log;
};

// ------------------------------------------------------------ class level

TEST(ProtectionClass, IdentityDependsOnTheNameAndTheBase) {
  EXPECT_EQ(TProtection::Class()->Identity(), 0x2006);
  EXPECT_EQ(identity::THash_MD4::Class()->Identity(), 0x6678);
  const uint16_t saved = IdentityBase;
  // The identity depends on the global IdentityBase. It is restored so that later tests see the
  // default value.
  IdentityBase = 0;
  EXPECT_NE(TProtection::Class()->Identity(), 0x2006);
  IdentityBase = saved;
}

TEST_F(ProtectionTest, DescriptorsCreateLinkedInstances) {
  TProtection* link = TTrace::Class()->Create(nullptr);
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(link->ClassType(), TTrace::Class());
  // Creating with a link takes a reference on it, which raises its count from 0 to 1.
  TProtection* head = TProtection::Class()->Create(link);
  ASSERT_NE(head, nullptr);
  EXPECT_EQ(head->ClassType(), TProtection::Class());
  EXPECT_EQ(head->GetProtection(), link);
  EXPECT_EQ(link->RefCount(), 1);
  head->Free();  // takes the link with it
  EXPECT_FALSE(Alive(link));

  // An instance made without a link has no references, so Free ends it directly.
  TObject* made = TTrace::Class()->CreateInstance();
  ASSERT_NE(made, nullptr);
  made->Free();
}

// ------------------------------------------------------------ counting

TEST_F(ProtectionTest, LinkedObjectCannotBeFreedDirectly) {
  auto* head = new TTrace();
  auto* link = new TTrace();
  EXPECT_EQ(link->RefCount(), 0);
  head->SetProtection(link);
  EXPECT_EQ(link->RefCount(), 1);
  // Free on a referenced object raises and leaves both the object and its count untouched.
  EXPECT_THROW(link->Free(), EInvalidPointer);
  EXPECT_TRUE(Alive(link));
  EXPECT_EQ(link->RefCount(), 1);

  head->SetProtection(link);  // the same link again: nothing changes
  EXPECT_EQ(link->RefCount(), 1);

  head->SetProtection(nullptr);  // held by nobody else: destroyed
  EXPECT_FALSE(Alive(link));
  head->Free();
}

TEST_F(ProtectionTest, CreatorsReferenceSurvivesUnlinking) {
  TRef<TTrace> link = MakeRef<TTrace>();
  {
    // The creator's TRef and head's link hold one reference each.
    TRef<TTrace> head = MakeRef<TTrace>(link.Get());
    EXPECT_EQ(link->RefCount(), 2);
  }
  // Once head is gone, the creator's reference alone keeps the link alive.
  EXPECT_EQ(link->RefCount(), 1);
  EXPECT_TRUE(Alive(link.Get()));
}

TEST_F(ProtectionTest, AddRefAndReleaseAcceptNullAndDanglingPointers) {
  // Null pointers give 0 and change nothing.
  EXPECT_EQ(TProtection::AddRef(nullptr), 0);
  EXPECT_EQ(TProtection::Release(nullptr), 0);
  auto* p = new TTrace();
  EXPECT_EQ(TProtection::AddRef(p), 1);
  EXPECT_EQ(TProtection::AddRef(p), 2);
  EXPECT_EQ(TProtection::Release(p), 1);
  EXPECT_EQ(TProtection::Release(p), 0);  // destroyed
  EXPECT_FALSE(Alive(p));
  // On an already destroyed object both calls return 0 and do nothing.
  EXPECT_EQ(TProtection::AddRef(p), 0);
  EXPECT_EQ(TProtection::Release(p), 0);
}

TEST_F(ProtectionTest, DestroyingTheHeadDestroysTheChainFromTheHead) {
  TLog destroyed;
  TTrace::DestroyLog = &destroyed;
  auto* z = new TTrace("z", 1, false, nullptr);
  auto* y = new TTrace("y", 1, false, nullptr, z);
  auto* x = new TTrace("x", 1, false, nullptr, y);
  // The head is destroyed first, then each link in turn.
  x->Free();
  EXPECT_EQ(destroyed, (TLog{"x", "y", "z"}));
}

TEST_F(ProtectionTest, RelinkingToAnObjectReachableOnlyThroughTheOldLink) {
  auto* z = new TTrace("z", 1, false, nullptr);
  auto* y = new TTrace("y", 1, false, nullptr, z);
  auto* x = new TTrace("x", 1, false, nullptr, y);
  // z must gain x's reference before y is released; otherwise destroying y would take z with it.
  x->SetProtection(z);  // y goes, z stays
  EXPECT_FALSE(Alive(y));
  ASSERT_TRUE(Alive(z));
  EXPECT_EQ(z->RefCount(), 1);
  EXPECT_EQ(x->GetProtection(), z);
  x->Free();
}

TEST_F(ProtectionTest, CircularLinksAreRefusedAndChangeNothing) {
  auto* y = new TTrace();
  auto* x = new TTrace(y);
  try {
    // A protection cannot link to itself.
    x->SetProtection(x);
    ADD_FAILURE() << "no EProtection";
  } catch (const EProtection& e) {
    EXPECT_EQ(e.Message(), "Circular Protection detected, Protection Object is invalid.");
  }
  // x already links y, so y linking x would close a loop. Both refusals leave the links and counts
  // as they were.
  EXPECT_THROW(y->SetProtection(x), EProtection);
  EXPECT_EQ(x->GetProtection(), y);
  EXPECT_EQ(y->GetProtection(), nullptr);
  EXPECT_EQ(x->RefCount(), 0);
  EXPECT_EQ(y->RefCount(), 1);
  x->Free();
}

TEST_F(ProtectionTest, ALinkThatIsGoneIsDroppedWithoutReleasing) {
  auto* link = new TTrace();
  auto* head = new TTrace(link);
  TProtection::Release(link);  // an extra release destroys it behind head's back
  EXPECT_EQ(head->GetProtection(), nullptr);
  std::string data = "abc";
  head->CodeBuffer(data.data(), 3, paEncode);  // codes as if unlinked
  EXPECT_EQ(data, "bcd");
  head->Free();

  auto* link2 = new TTrace();
  auto* head2 = new TTrace(link2);
  TProtection::Release(link2);
  head2->Free();  // the dangling link is not released again
}

// ------------------------------------------------------------ protocol

class Chain : public ProtectionTest {
 protected:
  // Built from the end, because each constructor takes its link. x owns the rest, so TearDown
  // frees only x.
  void SetUp() override {
    ProtectionTest::SetUp();
    z = new TTrace("z", 0x0F, true, &Log);
    y = new TTrace("y", 0xF0, true, &Log, z);
    x = new TTrace("x", 3, false, &Log, y);
  }
  void TearDown() override {
    x->Free();
    ProtectionTest::TearDown();
  }
  TTrace *x, *y, *z;
};

TEST_F(Chain, EncodingRunsFromTheEndDecodingFromTheHead) {
  std::string data = "\x10\x20";
  // Trace: 0x10 xor 0x0F = 0x1F, xor 0xF0 = 0xEF, plus 3 = 0xF2. Likewise 0x20 becomes 0x2F, then
  // 0xDF, then 0xE2.
  EXPECT_EQ(x->CodeBuffer(data.data(), 2, paEncode), 2);
  EXPECT_EQ(Log, (TLog{"x.init", "y.init", "z.init", "z.buf2", "y.buf2", "x.buf2", "z.done", "y.done",
                       "x.done"}));
  // z then y XOR with 0xFF, then x adds 3.
  EXPECT_EQ(data, std::string("\xF2\xE2", 2));
  Log.clear();
  // x subtracts 3 first, then y and z XOR their keys back out.
  x->CodeBuffer(data.data(), 2, paDecode);
  EXPECT_EQ(Log, (TLog{"x.init", "y.init", "z.init", "x.buf2", "y.buf2", "z.buf2", "z.done", "y.done",
                       "x.done"}));
  EXPECT_EQ(data, "\x10\x20");
}

TEST_F(Chain, ActionsOutsideTheSetSkipOwnCodingButStillPassOn) {
  // y still inits and finishes but no longer codes under encode: 0x10 xor 0x0F = 0x1F, plus 3 =
  // 0x22.
  y->SetActions(TPActions::All().Exclude(paEncode));
  EXPECT_FALSE(y->Actions().Contains(paEncode));
  std::string data = "\x10";
  x->CodeBuffer(data.data(), 1, paEncode);
  EXPECT_EQ(Log, (TLog{"x.init", "y.init", "z.init", "z.buf1", "x.buf1", "z.done", "y.done", "x.done"}));
  EXPECT_EQ(data, "\x22");
}

TEST_F(Chain, CodeBufferCompletesTheProtocolWhenCodingRaises) {
  // z raises before x and y code, so no buf entries appear. Every done still runs.
  z->FailBufAt = 1;
  std::string data = "a";
  EXPECT_THROW(x->CodeBuffer(data.data(), 1, paEncode), EProtection);
  EXPECT_EQ(Log, (TLog{"x.init", "y.init", "z.init", "z.done", "y.done", "x.done"}));
}

// ------------------------------------------------------------ streams

TMemoryStream* StreamOf(const std::string& bytes) {
  auto* s = new TMemoryStream();
  // An empty string skips the write. Position 0 lets the reader start at the first byte.
  if (!bytes.empty()) s->WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  s->SetPosition(0);
  return s;
}

std::string Content(TMemoryStream& s) { return s.DataString(); }

// Mirrors TTrace's adding code with key k, wrapping through char.
std::string Added(const std::string& s, int k) {
  std::string out = s;
  for (char& c : out) c = static_cast<char>(c + k);
  return out;
}

using TProgressLog = std::vector<std::pair<int32_t, int32_t>>;

TEST_F(ProtectionTest, StreamBlocksAndProgress) {
  TRef<TTrace> p = MakeRef<TTrace>("p", 1, false, &Log);
  TProgressLog progress;
  TObject* sender = nullptr;
  Progress = TProgressEvent([&](TObject* s, int32_t c, int32_t m) {
    sender = s;
    progress.emplace_back(c, m);
  });
  const std::string data = test::RandomBytes(10000, 5);
  std::unique_ptr<TMemoryStream> src(StreamOf(data));
  TMemoryStream dst;
  // 10000 bytes are coded in blocks of 4096, 4096 and 1808. Progress is reported at 0, after each
  // block, and as {0, 0} at the end, with the protection as sender.
  p->CodeStream(src.get(), &dst, 10000, paEncode);
  EXPECT_EQ(progress, (TProgressLog{{0, 10000}, {4096, 10000}, {8192, 10000}, {10000, 10000}, {0, 0}}));
  EXPECT_EQ(sender, p.Get());
  EXPECT_EQ(Log, (TLog{"p.init", "p.buf4096", "p.buf4096", "p.buf1808", "p.done"}));
  EXPECT_EQ(Content(dst), Added(data, 1));
  EXPECT_EQ(Content(*src), data);
}

TEST_F(ProtectionTest, StreamSizesPositionsAndInPlace) {
  TRef<TTrace> p = MakeRef<TTrace>("p", 1, false, &Log);
  const std::string data = "0123456789";

  // Negative size: the whole source from position 0, coded in place.
  std::unique_ptr<TMemoryStream> s(StreamOf(data));
  s->SetPosition(4);
  // Position 4 is ignored, and a null destination codes the source in place.
  p->CodeStream(s.get(), nullptr, -1, paEncode);
  EXPECT_EQ(Content(*s), Added(data, 1));

  // From the current positions of both streams; larger size stops at the end.
  s.reset(StreamOf(data));
  s->SetPosition(6);
  TMemoryStream dst;
  dst.WriteBuffer("xy", 2);
  // Reads from position 6 and writes at dst's position 2. Size 100 stops after the 4 bytes left,
  // so dst ends at 6.
  p->CodeStream(s.get(), &dst, 100, paEncode);
  EXPECT_EQ(Content(dst), "xy" + Added("6789", 1));
  EXPECT_EQ(dst.Position(), 6);

  // Size 0: the protocol and progress, no read.
  TProgressLog progress;
  Progress = TProgressEvent([&](TObject*, int32_t c, int32_t m) { progress.emplace_back(c, m); });
  Log.clear();
  s.reset(StreamOf(data));
  // The protocol and the opening and closing progress still run with nothing to code.
  p->CodeStream(s.get(), nullptr, 0, paEncode);
  EXPECT_EQ(Log, (TLog{"p.init", "p.done"}));
  EXPECT_EQ(progress, (TProgressLog{{0, 0}, {0, 0}}));
  EXPECT_EQ(Content(*s), data);

  // No source: nothing at all.
  Log.clear();
  progress.clear();
  // Without a source there is no protocol, no progress and no write.
  p->CodeStream(nullptr, &dst, -1, paEncode);
  EXPECT_TRUE(Log.empty());
  EXPECT_TRUE(progress.empty());
}

TEST_F(ProtectionTest, CalcNeverTouchesTheDestination) {
  TRef<TTrace> p = MakeRef<TTrace>("p", 1, false, &Log);
  std::unique_ptr<TMemoryStream> s(StreamOf(std::string(5000, 'a')));
  TMemoryStream dst;
  dst.WriteBuffer("keep", 4);
  // 5000 bytes are read as 4096 and 904. paCalc writes nothing to dst.
  p->CodeStream(s.get(), &dst, -1, paCalc);
  EXPECT_EQ(Content(dst), "keep");
  EXPECT_EQ(dst.Position(), 4);
  EXPECT_EQ(Log, (TLog{"p.init", "p.buf4096", "p.buf904", "p.done"}));
}

TEST_F(ProtectionTest, StreamErrorsFinishTheProtocol) {
  TRef<TTrace> p = MakeRef<TTrace>("p", 1, false, &Log);
  // The second block raises. The first stays written, CodeDone still runs, and progress still ends
  // with {0, 0}.
  p->FailBufAt = 2;
  TProgressLog progress;
  Progress = TProgressEvent([&](TObject*, int32_t c, int32_t m) { progress.emplace_back(c, m); });
  const std::string data(5000, 'a');
  std::unique_ptr<TMemoryStream> s(StreamOf(data));
  TMemoryStream dst;
  EXPECT_THROW(p->CodeStream(s.get(), &dst, -1, paEncode), EProtection);
  EXPECT_EQ(Log, (TLog{"p.init", "p.buf4096", "p.done"}));
  EXPECT_EQ(progress, (TProgressLog{{0, 5000}, {4096, 5000}, {0, 0}}));
  EXPECT_EQ(Content(dst), std::string(4096, 'b'));  // the first block stays written

  Log.clear();
  p->FailInit = true;
  EXPECT_THROW(p->CodeStream(s.get(), &dst, -1, paEncode), EProtection);
  // No block was read, so the log holds only the init.
  EXPECT_EQ(Log, (TLog{"p.init"}));  // no CodeDone after a failed CodeInit
}

// ------------------------------------------------------------ strings

TEST_F(ProtectionTest, CodeStringFormatsResultsAndParsesDecodeInput) {
  TRef<TTrace> p = MakeRef<TTrace>("p", 1, false, &Log);
  // Empty input returns at once, without the protocol.
  EXPECT_EQ(p->CodeString("", paEncode, fmtHEX), "");
  EXPECT_TRUE(Log.empty());
  // "AB" plus 1 gives "BC", shown as hex 4243. Decode parses the hex before subtracting. paCalc
  // leaves the bytes, so the output is "AB" itself in hex.
  EXPECT_EQ(p->CodeString("AB", paEncode, fmtHEX), "4243");
  EXPECT_EQ(p->CodeString("4243", paDecode, fmtHEX), "AB");
  EXPECT_EQ(p->CodeString("AB", paCalc, fmtHEX), "4142");
  // fmtDEFAULT and fmtCOPY render the same coded bytes, BC, in two text forms.
  EXPECT_EQ(p->CodeString("AB", paEncode, fmtDEFAULT), "QkM=");
  EXPECT_EQ(p->CodeString("AB", paEncode, fmtCOPY), "BC");
  for (TPAction a : {paEncode, paDecode, paScramble, paCalc, paWipe}) {
    // fmtNONE gives an empty result for every action.
    EXPECT_EQ(p->CodeString("AB", a, fmtNONE), "") << int(a);
  }
  // A bad hex digit on decode input and an unknown format number both raise EStringFormat.
  EXPECT_THROW(p->CodeString("4G", paDecode, fmtHEX), EStringFormat);
  EXPECT_THROW(p->CodeString("AB", paEncode, 99), EStringFormat);
}

// ------------------------------------------------------------ files

class Files : public ProtectionTest {
 protected:
  test::TTempDir Dir;
  // Key 1 over 9000 bytes codes three blocks: 4096, 4096 and 808.
  TRef<TTrace> P = MakeRef<TTrace>("p", 1, false, &Log);
  const std::string Data = test::RandomBytes(9000, 11);
};

TEST_F(Files, SeparateDestinationIsCreatedAndCut) {
  const std::string src = Dir.File("src"), dst = Dir.File("dst");
  test::WriteFileBytes(src, Data);
  // A destination longer than the result must be cut to the result's 9000 bytes.
  test::WriteFileBytes(dst, std::string(20000, 'z'));  // longer than the result
  P->CodeFile(src, dst, paEncode);
  EXPECT_EQ(test::ReadFileBytes(dst), Added(Data, 1));
  EXPECT_EQ(test::ReadFileBytes(src), Data);
}

TEST_F(Files, BlankDestinationCodesInPlaceExceptForCalc) {
  const std::string src = Dir.File("src");
  test::WriteFileBytes(src, Data);
  P->CodeFile(src, "", paEncode);
  EXPECT_EQ(test::ReadFileBytes(src), Added(Data, 1));
  // A destination that is empty or only whitespace means the source is coded in place.
  P->CodeFile(src, " \t ", paDecode);
  EXPECT_EQ(test::ReadFileBytes(src), Data);
  Log.clear();
  P->CodeFile(src, "", paCalc);
  // paCalc neither rewrites the source nor creates a named destination.
  P->CodeFile(src, Dir.File("never"), paCalc);
  EXPECT_EQ(test::ReadFileBytes(src), Data);
  EXPECT_FALSE(test::FileExists(Dir.File("never")));
  // The two calc runs log five entries each.
  EXPECT_EQ(Log.size(), 2u * 5u);  // init, three blocks, done, twice
}

// Two names for one file (a hard link, a path with "..") code it in place:
// the destination is never created over the source.
TEST_F(Files, OneFileUnderTwoNamesIsCodedInPlace) {
  const std::string src = Dir.File("src");
  test::WriteFileBytes(src, Data);
  // A hard link gives the source a second name for the same file.
  std::filesystem::create_hard_link(src, Dir.File("alias"));
  std::filesystem::create_directory(Dir.File("sub"));
  P->CodeFile(src, Dir.File("alias"), paEncode);
  EXPECT_EQ(test::ReadFileBytes(src), Added(Data, 1));
  // "." and ".." resolve back to src, so the decode runs in place.
  P->CodeFile(Dir.File("alias"), Dir.Path() + "/./sub/../src", paDecode);
  EXPECT_EQ(test::ReadFileBytes(src), Data);
}

#ifdef _WIN32
// Names that differ only in letter case are one file on Windows: it is
// coded in place.
TEST_F(Files, NamesDifferingInCaseAreOneFile) {
  const std::string src = Dir.File("Data.bin"), dst = Dir.File("data.BIN");
  test::WriteFileBytes(src, Data);
  P->CodeFile(src, dst, paEncode);
  EXPECT_EQ(test::ReadFileBytes(src), Added(Data, 1));
}
#else
// Names that differ only in letter case are two files on this file system:
// the source stays as it is and the destination is created.
TEST_F(Files, NamesDifferingInCaseAreTwoFiles) {
  const std::string src = Dir.File("Data.bin"), dst = Dir.File("data.BIN");
  test::WriteFileBytes(src, Data);
  P->CodeFile(src, dst, paEncode);
  EXPECT_EQ(test::ReadFileBytes(src), Data);
  EXPECT_EQ(test::ReadFileBytes(dst), Added(Data, 1));
}
#endif

TEST_F(Files, OpenErrorsPropagateAndReleaseTheFiles) {
  // A missing source raises EFOpenError before the destination is created.
  EXPECT_THROW(P->CodeFile(Dir.File("missing"), Dir.File("out"), paEncode), EFOpenError);
  EXPECT_FALSE(test::FileExists(Dir.File("out")));
  const std::string src = Dir.File("src");
  test::WriteFileBytes(src, Data);
  // A destination in a missing directory raises EFCreateError.
  EXPECT_THROW(P->CodeFile(src, Dir.File("no/such/dir/out"), paEncode), EFCreateError);
  // Nothing is left open: the source can be opened exclusively.
  TFileStream check(src, fmOpenReadWrite | fmShareExclusive);
  // Opening the source exclusively succeeds only if CodeFile closed it.
  EXPECT_EQ(check.Size(), 9000);
}

TEST_F(Files, CodingErrorLeavesWhatWasWrittenAndClosesBoth) {
  const std::string src = Dir.File("src"), dst = Dir.File("dst");
  test::WriteFileBytes(src, Data);
  test::WriteFileBytes(dst, std::string(20000, 'z'));
  P->FailBufAt = 2;
  // Only the first coded block, 4096 bytes, is left in dst; the old 20000 bytes are gone.
  EXPECT_THROW(P->CodeFile(src, dst, paEncode), EProtection);
  EXPECT_EQ(test::ReadFileBytes(dst), Added(Data.substr(0, 4096), 1));
  // Both exclusive opens succeed only if CodeFile closed both files after the error.
  TFileStream a(src, fmOpenReadWrite | fmShareExclusive);
  TFileStream b(dst, fmOpenReadWrite | fmShareExclusive);
}

}  // namespace
}  // namespace limpet
