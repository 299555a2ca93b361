#include "store/base64.hpp"

#include <array>

namespace pravel {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kInvalid = 0xFF;

constexpr std::array<std::uint8_t, 256> make_decode_table() {
  std::array<std::uint8_t, 256> t{};
  for (auto& v : t) v = kInvalid;
  for (std::uint8_t i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = i;
  return t;
}
constexpr auto kDecode = make_decode_table();

std::string invalid_symbol(unsigned byte, std::size_t offset) {
  return "Invalid symbol " + std::to_string(byte) + ", offset " + std::to_string(offset) + ".";
}

}  // namespace

std::size_t base64_encoded_size(std::size_t n) { return (n + 2) / 3 * 4; }

void base64_encode_append(std::span<const std::uint8_t> in, std::string& out) {
  const std::size_t start = out.size();
  out.resize(start + base64_encoded_size(in.size()));
  char* p = out.data() + start;
  std::size_t i = 0;
  const std::size_t full = in.size() / 3 * 3;
  for (; i < full; i += 3) {
    const std::uint32_t v = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8) | in[i + 2];
    p[0] = kAlphabet[v >> 18];
    p[1] = kAlphabet[(v >> 12) & 63];
    p[2] = kAlphabet[(v >> 6) & 63];
    p[3] = kAlphabet[v & 63];
    p += 4;
  }
  const std::size_t rest = in.size() - full;
  if (rest == 1) {
    const std::uint32_t v = std::uint32_t{in[i]} << 16;
    p[0] = kAlphabet[v >> 18];
    p[1] = kAlphabet[(v >> 12) & 63];
    p[2] = '=';
    p[3] = '=';
  } else if (rest == 2) {
    const std::uint32_t v = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8);
    p[0] = kAlphabet[v >> 18];
    p[1] = kAlphabet[(v >> 12) & 63];
    p[2] = kAlphabet[(v >> 6) & 63];
    p[3] = '=';
  }
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  base64_encode_append(bytes, out);
  return out;
}

std::expected<std::vector<std::uint8_t>, std::string> base64_decode_strict(std::string_view text) {
  const std::size_t n = text.size();
  std::size_t symbols = 0;
  std::size_t first_pad = n;  // n: no padding seen
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    if (b == '=') {
      // Padding may only follow at least two symbols of its group of four.
      if (first_pad == n && i % 4 < 2) return std::unexpected(invalid_symbol(b, i));
      if (first_pad == n) first_pad = i;
      continue;
    }
    // Anything after padding, or outside the alphabet, is an invalid symbol; after padding the
    // first padding character is the one reported.
    if (first_pad != n) return std::unexpected(invalid_symbol('=', first_pad));
    if (kDecode[b] == kInvalid) return std::unexpected(invalid_symbol(b, i));
    ++symbols;
  }
  if (symbols % 4 == 1) return std::unexpected("Invalid input length: " + std::to_string(n));
  if (n % 4 != 0) return std::unexpected("Invalid padding");
  const std::size_t pads = n - symbols;
  const std::size_t needed = symbols % 4 == 0 ? 0 : 4 - symbols % 4;
  if (pads != needed) return std::unexpected("Invalid padding");

  if (symbols % 4 != 0) {
    const std::size_t last = symbols - 1;
    const unsigned char b = static_cast<unsigned char>(text[last]);
    const std::uint8_t unused_mask = symbols % 4 == 2 ? 0x0F : 0x03;
    if (kDecode[b] & unused_mask) {
      return std::unexpected("Invalid last symbol " + std::to_string(b) + ", offset " +
                             std::to_string(last) + ".");
    }
  }

  std::vector<std::uint8_t> out;
  out.reserve(symbols / 4 * 3 + 2);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < symbols; ++i) {
    acc = (acc << 6) | kDecode[static_cast<unsigned char>(text[i])];
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(acc >> bits));
      acc &= (1u << bits) - 1;
    }
  }
  return out;
}

}  // namespace pravel
