#include "bridge/invocation_key.hpp"

namespace pravel {

std::string invocation_key_text(std::span<const unsigned char, 16> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string key;
  key.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    key += digits[b >> 4];
    key += digits[b & 15];
  }
  return key;
}

bool same_invocation_key(std::string_view presented, std::string_view ours) {
  if (presented.size() != ours.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < ours.size(); ++i) {
    diff |= static_cast<unsigned char>(presented[i] ^ ours[i]);
  }
  return diff == 0;
}

}  // namespace pravel
