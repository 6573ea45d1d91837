// TSecretBytes and TSecretBuffer: the idle value, the wiping rule, handing
// bytes over, and memory that is wiped before it is freed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "LQSecret.h"
#include "SecretWatch.h"

namespace limpet {
namespace {

std::string Bytes(const TSecretBytes& s) { return std::string(reinterpret_cast<const char*>(s.Data()), s.Size()); }

// The bytes hold their idle value from the start and again after a wipe;
// the static form leaves memory owned elsewhere at the idle value it is
// given and touches nothing beyond it.
TEST(SecretBytes, HoldTheIdleValueBeforeAndAfterASecret) {
  TSecretBytes v(8, 0xFF);
  EXPECT_EQ(Bytes(v), std::string(8, '\xFF'));
  v.Data()[3] = 0x42;
  v.Wipe();
  EXPECT_EQ(Bytes(v), std::string(8, '\xFF'));
  EXPECT_EQ(v.Idle(), 0xFF);

  TSecretBytes empty(0);
  EXPECT_NE(empty.Data(), nullptr);
  empty.Wipe();

  std::string password = "hunter2!";
  TSecretBytes::Wipe(password.data(), 7, 0);
  EXPECT_EQ(password, std::string(7, '\0') + "!");
}

TEST(SecretBytes, MovingHandsTheBytesOver) {
  TSecretBytes a(4, 0x00);
  a.Data()[0] = 7;
  const uint8_t* held = a.Data();
  TSecretBytes b(std::move(a));
  EXPECT_EQ(b.Data(), held);
  EXPECT_EQ(b.Size(), 4u);
  EXPECT_EQ(a.Size(), 0u);  // NOLINT(bugprone-use-after-move): a moved-from object is empty

  TSecretBytes c(2, 0x55);
  c = std::move(b);
  EXPECT_EQ(c.Data(), held);
  EXPECT_EQ(c.Data()[0], 7);
  EXPECT_EQ(c.Size(), 4u);
}


// What the memory held when it was freed, seen through the release hook:
// a secret is wiped to its idle value on every way its memory goes (the
// end of its life, an assignment over it, a buffer growing into new
// memory); a buffer that holds no secret is not wiped.
TEST(SecretBytes, MemoryIsWipedBeforeItIsFreed) {
  const test::TSecretWatch watch;
  {
    TSecretBytes key(24, 0);
    std::fill(key.Data(), key.Data() + key.Size(), 0x5C);
    TSecretBytes other(24, 0);
    std::fill(other.Data(), other.Data() + other.Size(), 0x5C);
    other = TSecretBytes(3);  // other's first bytes go here
  }
  // other's first bytes, then other and key as they go.
  ASSERT_EQ(watch.Released().size(), 3u);
  const size_t sizes[] = {24, 3, 24};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(watch.Released()[i].Size, sizes[i]);
    EXPECT_TRUE(watch.Released()[i].Zero);
  }
}

TEST(SecretBuffer, GrowsKeepingItsBytesAndWipesAllItHeld) {
  const test::TSecretWatch watch;
  {
    TSecretBuffer buffer(5);
    EXPECT_TRUE(buffer.Secret());
    std::memcpy(buffer.Data(), "plain", 5);
    buffer.Resize(6);  // into new memory: the old is wiped
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.Data()), 5), "plain");
    EXPECT_EQ(buffer.Size(), 6u);
    ASSERT_EQ(watch.Released().size(), 1u);
    EXPECT_EQ(watch.Released()[0].Size, 5u);
    EXPECT_TRUE(watch.Released()[0].Zero);
    buffer.Resize(2);  // shrinking keeps the memory
    buffer.Resize(10);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.Data()), 2), "pl");
    EXPECT_EQ(watch.Released().size(), 1u);
    std::memset(buffer.Data(), 0x77, buffer.Size());
    TSecretBuffer moved(std::move(buffer));
    EXPECT_EQ(buffer.Size(), 0u);  // NOLINT(bugprone-use-after-move): a moved-from object is empty
    EXPECT_EQ(moved.Size(), 10u);
  }
  // The whole memory the buffer held (10 bytes: twice the 5 it grew
  // from), once.
  ASSERT_EQ(watch.Released().size(), 2u);
  EXPECT_EQ(watch.Released()[1].Size, 10u);
  EXPECT_TRUE(watch.Released()[1].Zero);

  {
    TSecretBuffer open(64, /*secret=*/false);
    EXPECT_FALSE(open.Secret());
    open.Resize(1000);
  }
  EXPECT_EQ(watch.Released().size(), 2u);
}

}  // namespace
}  // namespace limpet
