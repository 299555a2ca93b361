#pragma once

// Text helpers: trimming by the Unicode White_Space property, control characters, UTF-8 cut and
// lossy decoding, JSON string escaping.

#include <cstddef>
#include <string>
#include <string_view>

namespace pravel {

// Removes characters with the Unicode White_Space property at both ends of UTF-8 text.
std::string_view trim_white_space(std::string_view text);

// Whether UTF-8 text holds a control character (U+0000 to U+001F, U+007F to U+009F): such text
// cannot go into a request line or a header without changing the request.
bool has_control_character(std::string_view text);

// The longest start of valid UTF-8 text that is at most `size` bytes and ends on a character
// boundary.
std::string_view utf8_prefix(std::string_view text, std::size_t size);

// Decodes bytes as UTF-8, replacing every maximal invalid subpart with U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Appends text as a JSON string literal (quotes included). Text without characters to escape is
// copied in one piece: the image of an AI request is megabytes long.
void append_json_string(std::string& out, std::string_view text);
// The same without the quotes, for a string written in pieces.
void append_json_escaped(std::string& out, std::string_view text);

}  // namespace pravel
