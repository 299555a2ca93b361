#pragma once

// The few Unicode operations shortcut normalising needs, on UTF-8 text.

#include <cstddef>
#include <string>
#include <string_view>

namespace pravel {

// True for the code points with the White_Space property.
bool is_white_space(char32_t c);

// `text` without leading and trailing White_Space characters.
std::string_view trim_white_space(std::string_view text);

// The full lower-case mapping of every code point (U+0130 becomes "i\u0307"; no
// context-dependent rules). Bytes that are not valid UTF-8 are kept as they are.
std::string to_lower_full(std::string_view text);

// Number of Unicode scalar values (an invalid byte counts as one).
std::size_t count_scalar_values(std::string_view text);

}  // namespace pravel
