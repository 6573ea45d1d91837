// TStreamBuf: the standard library's streams over a TStream.
#include "LQStreamBuf.h"

#include <gtest/gtest.h>

#include <istream>
#include <ostream>
#include <sstream>

#include "TestSupport.h"

namespace limpet::test {
namespace {

// Fills a memory stream and rewinds it to 0, so a TStreamBuf over it reads from the first byte;
// the caller gets ownership.
std::unique_ptr<TMemoryStream> StreamOf(const std::string& bytes) {
  auto stream = std::make_unique<TMemoryStream>();
  stream->WriteBuffer(bytes);
  stream->SetPosition(0);
  return stream;
}

// A stream that raises EReadError once a read reaches `failAt`.
class TFailingStream : public TMemoryStream {
  LIMPET_CLASS(TFailingStream)
 public:
  explicit TFailingStream(int64_t failAt) : FFailAt(failAt) {}
  using TStream::Read;
  int32_t Read(void* buffer, int32_t count) override {
    // The test is on where the read would end, so a read that starts below failAt but reaches past
    // it throws too.
    if (Position() + count > FFailAt) throw EReadError("the disk went away");
    return TMemoryStream::Read(buffer, count);
  }

 private:
  int64_t FFailAt;
};

LIMPET_DEFINE_CLASS(TFailingStream, TMemoryStream)

TEST(StreamBuf, ReadsLinesAndBlocksWithAnyBufferSize) {
  const std::string text = "first line\nsecond\n\nlast line without end";
  std::string big = TextBytes(200000, 3);
  // A 1-byte buffer refills for every character, and 7 and 64 split lines and pieces across
  // refills, so all sizes must give the same result.
  for (const size_t bufferSize : {size_t{1}, size_t{7}, size_t{64}, TStreamBuf::kDefaultBufferSize}) {
    SCOPED_TRACE(bufferSize);
    TStreamBuf buffer(StreamOf(text), bufferSize);
    std::istream in(&buffer);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    EXPECT_EQ(lines, (std::vector<std::string>{"first line", "second", "", "last line without end"}));
    // The last line has no newline, so getline stops at the end of the stream: eof is set, but not
    // bad.
    EXPECT_TRUE(in.eof());
    EXPECT_FALSE(in.bad());

    // Small and large reads, read ahead or straight through.
    TStreamBuf bigBuffer(StreamOf(big), bufferSize);
    std::istream bigIn(&bigBuffer);
    std::string got;
    // The pieces add up to 215000 bytes against 200000 held, so the last read is short and gcount
    // trims it.
    for (const size_t piece : {size_t{3}, size_t{100000}, size_t{5}, size_t{70000}, size_t{40000}}) {
      std::string part(piece, '\0');
      bigIn.read(part.data(), static_cast<std::streamsize>(piece));
      part.resize(static_cast<size_t>(bigIn.gcount()));
      got += part;
    }
    EXPECT_TRUE(got == big);
    EXPECT_TRUE(bigIn.eof());
  }
}

TEST(StreamBuf, SeeksWithinWhatWasReadAheadAndBeyond) {
  const std::string text = TextBytes(100000, 4);
  TStreamBuf buffer(StreamOf(text), 4096);
  std::istream in(&buffer);
  char c;
  in.get(c);
  EXPECT_EQ(in.tellg(), 1);
  // Reading one character filled the whole 4096-byte buffer, which leaves the underlying stream at
  // 4096.
  EXPECT_EQ(buffer.Stream().Position(), 4096) << "read ahead";
  in.seekg(100);  // within the bytes read ahead
  EXPECT_EQ(buffer.Stream().Position(), 4096) << "served from the buffer";
  std::string part(10, '\0');
  in.read(part.data(), 10);
  EXPECT_EQ(part, text.substr(100, 10));
  in.seekg(-20, std::ios::end);
  in.read(part.data(), 10);
  EXPECT_EQ(part, text.substr(text.size() - 20, 10));
  EXPECT_EQ(in.tellg(), static_cast<std::streamoff>(text.size() - 10));
  // From size-10, going back 50000 lands at size-50010, outside the buffered bytes, so the
  // underlying stream is repositioned.
  in.seekg(-50000, std::ios::cur);
  in.read(part.data(), 10);
  EXPECT_EQ(part, text.substr(text.size() - 50010, 10));
  // A seek before the start fails and sets failbit.
  in.seekg(-1, std::ios::beg);
  EXPECT_TRUE(in.fail());
}

TEST(StreamBuf, WritesAndMixesReadingWithWriting) {
  TMemoryStream target;
  {
    TStreamBuf buffer(target, 16);
    std::ostream out(&buffer);
    out << "line " << 1 << "\n";
    const std::string big(100, 'x');
    out << big;
    out << "tail";
    out.flush();
    EXPECT_EQ(target.DataString(), "line 1\n" + big + "tail");
    out.seekp(5);
    out << "9";
  }  // the buffer writes what it holds when it goes
  EXPECT_EQ(target.DataString().substr(0, 7), "line 9\n");

  // Reading, then writing where reading stopped, then reading on.
  auto stream = StreamOf("abcdefghijklmnop");
  TStreamBuf buffer(*stream, 4);
  std::iostream io(&buffer);
  char two[2];
  io.read(two, 2);
  // Putting the write position where reading stopped, at 2, makes "XY" overwrite "cd"; the seekg
  // that follows resumes reading after them.
  io.seekp(io.tellg());
  io << "XY";
  io.seekg(io.tellp());
  std::string rest;
  // With no whitespace left, >> reads everything up to the end of the stream.
  io >> rest;
  EXPECT_EQ(rest, "efghijklmnop");
  EXPECT_EQ(stream->DataString(), "abXYefghijklmnop");
}

TEST(StreamBuf, ErrorsOfTheStreamReachTheCaller) {
  TFailingStream failing(100);
  failing.WriteBuffer(std::string(200, 'a'));
  failing.SetPosition(0);
  {
    TStreamBuf buffer(failing, 64);
    std::istream in(&buffer);
    std::string all;
    in >> all;
    // By default istream catches the EReadError and reports it as badbit.
    EXPECT_TRUE(in.bad());
  }
  failing.SetPosition(0);
  TStreamBuf buffer(failing, 64);
  std::istream in(&buffer);
  // With badbit among the exceptions, the EReadError of the stream reaches the caller with its
  // message.
  in.exceptions(std::ios::badbit);
  std::string all;
  ExpectError<EReadError>([&] { in >> all; }, "the disk went away");
}

}  // namespace
}  // namespace limpet::test
