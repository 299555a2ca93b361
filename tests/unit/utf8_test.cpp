#include <gtest/gtest.h>

#include <string>

#include "text/utf8.hpp"

namespace pravel {
namespace {

TEST(Utf8, ReportsTheFirstBadSequenceLikeTheStandardDecoder) {
  struct Case {
    std::string bytes;
    std::string failure;  // empty: valid
  };
  const Case cases[] = {
      {"", ""},
      {"plain ascii, long enough for the fast path", ""},
      {"h\xC3\xA9llo \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF", ""},
      {std::string("nul\0inside", 10), ""},
      {"ab\x80", "invalid utf-8 sequence of 1 bytes from index 2"},
      {"\xC0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},          // overlong
      {"\xC3\x28", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"\xE0\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},      // overlong
      {"\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},      // surrogate
      {"x\xE2\x82(", "invalid utf-8 sequence of 2 bytes from index 1"},
      {"\xF0\x9F\x98(", "invalid utf-8 sequence of 3 bytes from index 0"},
      {"\xF4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // above U+10FFFF
      {"\xF5", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"\xFF", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"abcdefgh\xE2\x82", "incomplete utf-8 byte sequence from index 8"},
      {"\xF0\x9F\x98", "incomplete utf-8 byte sequence from index 0"},
      {"\xE0", "incomplete utf-8 byte sequence from index 0"},
      // A wrong byte counts before the end of the input.
      {"\xE0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
  };
  for (const auto& c : cases) {
    auto error = find_utf8_error(c.bytes);
    EXPECT_EQ(error ? utf8_error_text(*error) : std::string(), c.failure) << testing::PrintToString(c.bytes);
  }
}

}  // namespace
}  // namespace pravel
