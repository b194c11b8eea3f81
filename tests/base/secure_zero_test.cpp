// Secrets are wiped before their memory is released.
#include <gtest/gtest.h>

#include <cstring>

#include "base/secure_zero.h"

// Checks that secure_zero clears a whole buffer and accepts a null pointer even with a non-zero
// length, and that SecretBytes keeps its size and data pointer in step when replaced, moved from
// and emptied.
TEST(SecureZero, WipesTheBytes) {
  unsigned char key[16];
  std::memset(key, 0xA5, sizeof key);
  vnx::secure_zero(key, sizeof key);
  for (unsigned char c : key) EXPECT_EQ(c, 0);
  vnx::secure_zero(nullptr, 4);  // nothing to wipe
}

TEST(SecureZero, SecretBytesCopiesReplacesAndMoves) {
  vnx::SecretBytes s;
  EXPECT_TRUE(s.empty());
  s.assign("0123456789", 10);
  ASSERT_EQ(s.size(), 10u);
  EXPECT_EQ(std::memcmp(s.data(), "0123456789", 10), 0);
  s.assign("ab", 2);
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(std::memcmp(s.data(), "ab", 2), 0);
  vnx::SecretBytes t = std::move(s);
  EXPECT_TRUE(s.empty());
  EXPECT_EQ(s.data(), nullptr);
  ASSERT_EQ(t.size(), 2u);
  // A null source empties the object whatever the length says; 5 bytes are not read.
  t.assign(nullptr, 5);
  EXPECT_TRUE(t.empty());
  EXPECT_EQ(t.data(), nullptr);
}
