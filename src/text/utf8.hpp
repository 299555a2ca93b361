#pragma once

// UTF-8 validation with the failure texts of the page's secret reveal.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace pravel {

// Where validation stopped: bytes [0, valid_up_to) are valid; error_len is the length of the bad
// sequence (1 to 3), or empty when the input ends inside a sequence that could still be valid.
struct Utf8Error {
  std::size_t valid_up_to = 0;
  std::optional<std::size_t> error_len;
};

// Empty when the bytes are valid UTF-8 (no overlong forms, no surrogates, nothing past U+10FFFF).
std::optional<Utf8Error> find_utf8_error(std::string_view bytes);
inline bool is_valid_utf8(std::string_view bytes) { return !find_utf8_error(bytes); }

// "invalid utf-8 sequence of {n} bytes from index {i}" or
// "incomplete utf-8 byte sequence from index {i}".
std::string utf8_error_text(const Utf8Error& error);

}  // namespace pravel
