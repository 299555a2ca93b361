#pragma once

// The harnesses that take JSON parse the input as the bridge does (no exceptions); input that is
// no JSON is skipped.
#include <cstdint>
#include <optional>

#include "bridge/json.hpp"

inline std::optional<pravel::Json> parse_fuzz_json(const std::uint8_t* data, std::size_t size) {
  pravel::Json value = pravel::Json::parse(data, data + size, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}
