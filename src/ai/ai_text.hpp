#pragma once

// Text helpers of the AI clients: trimming by the Unicode White_Space property and lossy UTF-8.

#include <string>
#include <string_view>

namespace pravel {

// Removes characters with the Unicode White_Space property at both ends of UTF-8 text.
std::string_view trim_white_space(std::string_view text);

// Decodes bytes as UTF-8, replacing every maximal invalid subpart with U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Appends text as a JSON string literal (quotes included). Text without characters to escape is
// copied in one piece: the image of an AI request is megabytes long.
void append_json_string(std::string& out, std::string_view text);
// The same without the quotes, for a string written in pieces.
void append_json_escaped(std::string& out, std::string_view text);

}  // namespace pravel
