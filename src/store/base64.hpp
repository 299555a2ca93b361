#pragma once

// Standard Base64 (RFC 4648 section 4: standard alphabet, "=" padding, no line breaks).

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pravel {

std::string base64_encode(std::span<const std::uint8_t> bytes);
// Appends the encoding to out (the data URL path builds its text in one buffer).
void base64_encode_append(std::span<const std::uint8_t> bytes, std::string& out);
std::size_t base64_encoded_size(std::size_t byte_count);

// Strict decoding: only the alphabet, exactly the padding the encoder writes, zero unused bits.
// Failure texts:
//   "Invalid symbol {byte}, offset {offset}."
//   "Invalid input length: {length}"
//   "Invalid last symbol {byte}, offset {offset}."
//   "Invalid padding"
std::expected<std::vector<std::uint8_t>, std::string> base64_decode_strict(std::string_view text);

}  // namespace pravel
