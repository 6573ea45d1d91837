// The SDL_RWops over the library's streams that the demos read their
// pictures through.
#include "LQRWops.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include "DemoTestSupport.h"
#include "LQJpeg.h"
#include "LQStreams.h"
#include "TestSupport.h"

namespace limpet::test {
namespace {

// A memory stream that says when it goes, and raises EReadError once a
// read reaches `failAt` (never by default).
class TWatchedStream : public TMemoryStream {
  LIMPET_CLASS(TWatchedStream)
 public:
  TWatchedStream(const std::string& bytes, bool& gone, int64_t failAt = INT64_MAX) : FGone(gone), FFailAt(failAt) {
    WriteBuffer(bytes);
    SetPosition(0);
  }
  ~TWatchedStream() override { FGone = true; }
  using TStream::Read;
  int32_t Read(void* buffer, int32_t count) override {
    if (Position() + count > FFailAt) throw EReadError("the disk went away");
    // A few bytes at a time, as a pipe gives them.
    return TMemoryStream::Read(buffer, std::min(count, 1000));
  }

 private:
  bool& FGone;
  int64_t FFailAt;
};

LIMPET_DEFINE_CLASS(TWatchedStream, TMemoryStream)

TEST(RWops, ReadsAndSeeksTheStreamInWholeObjects) {
  bool gone = false;
  TRWopsPtr rw = RWFromStream(std::make_unique<TWatchedStream>("0123456789", gone));
  EXPECT_EQ(SDL_RWsize(rw.get()), 10);
  char buffer[8] = {};
  EXPECT_EQ(SDL_RWread(rw.get(), buffer, 3, 2), 2u);
  EXPECT_EQ(std::string(buffer, 6), "012345");
  EXPECT_EQ(SDL_RWtell(rw.get()), 6);
  // Of the four bytes left, one whole object of three: the fourth stays.
  EXPECT_EQ(SDL_RWread(rw.get(), buffer, 3, 2), 1u);
  EXPECT_EQ(std::string(buffer, 3), "678");
  EXPECT_EQ(SDL_RWtell(rw.get()), 9);
  EXPECT_EQ(SDL_RWseek(rw.get(), -4, RW_SEEK_END), 6);
  EXPECT_EQ(SDL_RWseek(rw.get(), 2, RW_SEEK_CUR), 8);
  EXPECT_EQ(SDL_RWseek(rw.get(), -1, RW_SEEK_SET), -1);
  EXPECT_EQ(SDL_RWwrite(rw.get(), "x", 1, 1), 0u);
  EXPECT_EQ(RWopsError(*rw), nullptr);
  EXPECT_FALSE(gone);
  rw.reset();
  EXPECT_TRUE(gone) << "closing deletes the stream it owns";

  // Over a stream it does not own.
  TMemoryStream kept;
  kept.WriteBuffer("abc", 3);
  kept.SetPosition(1);
  TRWopsPtr borrowed = RWFromStream(kept);
  EXPECT_EQ(SDL_RWread(borrowed.get(), buffer, 1, 8), 2u);
  borrowed.reset();
  EXPECT_EQ(kept.Position(), 3);
}

TEST(RWops, ErrorsOfTheStreamAreKeptForTheCaller) {
  bool gone = false;
  TRWopsPtr rw = RWFromStream(std::make_unique<TWatchedStream>(std::string(5000, 'a'), gone, 2500));
  char buffer[5000];
  EXPECT_EQ(SDL_RWread(rw.get(), buffer, 1, sizeof buffer), 0u);
  EXPECT_STREQ(SDL_GetError(), "the disk went away");
  const std::exception_ptr error = RWopsError(*rw);
  ASSERT_NE(error, nullptr);
  EXPECT_THROW(std::rethrow_exception(error), EReadError);
  // Other SDL_RWops have none of ours.
  SDL_RWops* memory = SDL_RWFromConstMem(buffer, 10);
  EXPECT_EQ(RWopsError(*memory), nullptr);
  SDL_RWclose(memory);
}

TEST(RWops, PicturesLoadThroughIt) {
  const TPicture picture{640, 480, {kRed, kGreen, kBlue, kYellow}};
  bool gone = false;
  TRWopsPtr rw = RWFromStream(std::make_unique<TWatchedStream>(picture.Jpeg(), gone));
  TJPEGImage image;
  image.LoadFromRWops(*rw);
  EXPECT_TRUE(ShowsPicture(image, picture));
  // A read that fails stops the decoding with the stream's own error, and
  // the picture stays as it was.
  const std::string jpeg = TPicture{64, 48, {kBlue, kBlue, kRed, kRed}}.Jpeg();
  TRWopsPtr failing = RWFromStream(std::make_unique<TWatchedStream>(jpeg, gone, static_cast<int64_t>(jpeg.size()) / 2));
  ExpectError<EReadError>([&] { image.LoadFromRWops(*failing); }, "the disk went away");
  EXPECT_TRUE(ShowsPicture(image, picture));
}

}  // namespace
}  // namespace limpet::test
