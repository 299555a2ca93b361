#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace pravel {

// Objects keep their members in insertion order: request bodies and results are written in a
// fixed member order.
using Json = nlohmann::ordered_json;

// Objects sorted by member name: for JSON that is only read, never written back. Inserting a
// member costs O(log n) here, against O(n) in Json, which matters for large replies.
using PlainJson = nlohmann::json;

// How deep JSON from outside (page calls, pravelctl arguments, provider replies) may nest.
inline constexpr std::size_t json_max_depth = 128;

// The reader's description of a text nested deeper than json_max_depth.
std::string json_too_deep_text();

// Parses one JSON text from outside, in time linear in its size for PlainJson, without
// recursion: nesting deeper than json_max_depth fails with json_too_deep_text(). An escape of a
// lone UTF-16 surrogate (what JSON.stringify makes of half a character) reads as U+FFFD, as
// the page's own UTF-8 encoding does. Other failures carry the reader's description.
struct JsonFailure {
  enum class Kind { syntax, too_deep };
  Kind kind;
  std::string text;
};
template <typename J>
std::expected<J, JsonFailure> parse_json_as(std::string_view text);

inline std::expected<Json, JsonFailure> parse_json(std::string_view text) {
  return parse_json_as<Json>(text);
}

}  // namespace pravel
