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
  const auto byte_at = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const std::size_t rem = n % 4;
  // A stray last character that makes the length impossible (a line break, typically) is
  // reported as the bad symbol it is, before anything else.
  if (rem == 1 && byte_at(n - 1) != '=' && kDecode[byte_at(n - 1)] == kInvalid) {
    return std::unexpected(invalid_symbol(byte_at(n - 1), n - 1));
  }
  // Every group of four but the last is plain symbols; "=" in them is an invalid symbol.
  std::size_t body = n - rem;
  body = rem == 0 ? (body >= 4 ? body - 4 : 0) : body;
  for (std::size_t i = 0; i < body; ++i) {
    if (kDecode[byte_at(i)] == kInvalid) return std::unexpected(invalid_symbol(byte_at(i), i));
  }

  // The last, possibly padded, group.
  std::uint8_t morsels[4] = {};
  std::size_t morsel_count = 0;
  std::size_t pad_count = 0;
  std::size_t first_pad = 0;
  unsigned char last_symbol = 0;
  for (std::size_t i = body; i < n; ++i) {
    const unsigned char b = byte_at(i);
    if (b == '=') {
      // Padding may only follow at least two symbols of its group.
      if (i - body < 2) return std::unexpected(invalid_symbol(b, i));
      if (pad_count == 0) first_pad = i;
      ++pad_count;
      continue;
    }
    // A symbol after padding: the first padding character is the bad one.
    if (pad_count > 0) return std::unexpected(invalid_symbol('=', first_pad));
    if (kDecode[b] == kInvalid) return std::unexpected(invalid_symbol(b, i));
    last_symbol = b;
    morsels[morsel_count++] = kDecode[b];
  }
  if (n != 0 && morsel_count < 2) {
    return std::unexpected("Invalid input length: " + std::to_string(body + morsel_count));
  }
  if ((pad_count + morsel_count) % 4 != 0) return std::unexpected("Invalid padding");
  const std::uint8_t unused_mask = morsel_count == 2 ? 0x0F : morsel_count == 3 ? 0x03 : 0x00;
  if (morsel_count > 0 && (morsels[morsel_count - 1] & unused_mask) != 0) {
    return std::unexpected("Invalid last symbol " + std::to_string(last_symbol) + ", offset " +
                           std::to_string(body + morsel_count - 1) + ".");
  }

  std::vector<std::uint8_t> out;
  out.reserve(body / 4 * 3 + 3);
  for (std::size_t i = 0; i < body; i += 4) {
    const std::uint32_t v = (std::uint32_t{kDecode[byte_at(i)]} << 18) |
                            (std::uint32_t{kDecode[byte_at(i + 1)]} << 12) |
                            (std::uint32_t{kDecode[byte_at(i + 2)]} << 6) | kDecode[byte_at(i + 3)];
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
  }
  const std::uint32_t v = (std::uint32_t{morsels[0]} << 18) | (std::uint32_t{morsels[1]} << 12) |
                          (std::uint32_t{morsels[2]} << 6) | morsels[3];
  for (std::size_t k = 0; k < morsel_count * 6 / 8; ++k) {
    out.push_back(static_cast<std::uint8_t>(v >> (16 - 8 * k)));
  }
  return out;
}

}  // namespace pravel
