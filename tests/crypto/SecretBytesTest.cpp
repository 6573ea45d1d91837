// TSecretBytes: the idle value, the wiping rule, and handing bytes over.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "CipUtils.h"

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

}  // namespace
}  // namespace limpet
