#include <gtest/gtest.h>

#include <array>

#include "bridge/invocation_key.hpp"

namespace pravel {
namespace {

TEST(InvocationKey, SixteenBytesAreThirtyTwoLowerCaseHexDigits) {
  std::array<unsigned char, 16> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i * 17);
  bytes[15] = 0xAB;
  EXPECT_EQ(invocation_key_text(bytes), "00112233445566778899aabbccddeeab");
}

TEST(InvocationKey, OnlyTheSameTextMatches) {
  const std::string ours = "00112233445566778899aabbccddeeff";
  EXPECT_TRUE(same_invocation_key(ours, ours));
  for (const char* other :
       {"", "00112233445566778899aabbccddeef", "00112233445566778899aabbccddeeff0",
        "10112233445566778899aabbccddeeff", "00112233445566778899AABBCCDDEEFF"}) {
    EXPECT_FALSE(same_invocation_key(other, ours)) << other;
  }
}

}  // namespace
}  // namespace pravel
