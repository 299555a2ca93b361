#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/base64.hpp"

namespace pravel {
namespace {

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

TEST(Base64, EncodesWithPaddingAndRoundTrips) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xFB\xFF\xBF", "+/+/"}};
  for (const auto& [plain, encoded] : cases) {
    EXPECT_EQ(base64_encode(bytes_of(plain)), encoded);
    auto decoded = base64_decode_strict(encoded);
    ASSERT_TRUE(decoded) << encoded << ": " << decoded.error();
    EXPECT_EQ(*decoded, bytes_of(plain));
  }
  std::string out = "data:";
  base64_encode_append(bytes_of("foob"), out);
  EXPECT_EQ(out, "data:Zm9vYg==");
}

TEST(Base64, StrictDecodingFailsWithExactTexts) {
  const std::pair<std::string, std::string> cases[] = {
      {"Zm9v\n", "Invalid symbol 10, offset 4."},  // a line break appended
      {"Zm 9v", "Invalid symbol 32, offset 2."},
      {"Zm9-", "Invalid symbol 45, offset 3."},
      {"Zm9vYg=", "Invalid padding"},  // one "=" removed
      {"Zm9vYg", "Invalid padding"},
      {"Zm8", "Invalid padding"},
      {"Zm8==", "Invalid symbol 61, offset 3."},  // over-padded: "=" inside a full group
      {"Zm9vYg==\n", "Invalid symbol 10, offset 8."},  // the stray last byte is named
      {"Zm9vYg=\n", "Invalid symbol 61, offset 6."},  // a symbol after padding
      {"Zm9v=", "Invalid symbol 61, offset 4."},
      {"Zm9vY=", "Invalid symbol 61, offset 5."},
      {"Zm9vY", "Invalid input length: 5"},
      {"Z", "Invalid input length: 1"},
      {"Zh==", "Invalid last symbol 104, offset 1."},
      {"Zm9=", "Invalid last symbol 57, offset 2."},
      {"=Zm9", "Invalid symbol 61, offset 0."},
      {"Zm=v", "Invalid symbol 61, offset 2."},
      {"Zg==Zg==", "Invalid symbol 61, offset 2."},
  };
  for (const auto& [text, failure] : cases) {
    auto decoded = base64_decode_strict(text);
    ASSERT_FALSE(decoded) << testing::PrintToString(text);
    EXPECT_EQ(decoded.error(), failure) << testing::PrintToString(text);
  }
}

}  // namespace
}  // namespace pravel
