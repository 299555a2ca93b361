#include "bridge/json.hpp"

#include <optional>
#include <vector>

namespace pravel {

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The UTF-16 code unit of a \uXXXX escape at `at`, or -1.
int escaped_unit(std::string_view text, std::size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
  int unit = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    int digit = hex_digit(text[i]);
    if (digit < 0) return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}

bool is_high(int unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}
bool is_low(int unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

// The text with every escape of a lone surrogate written as \uFFFD; nothing when there is none.
// Escapes only occur inside strings (a backslash elsewhere is a syntax error either way), and an
// escaped backslash is stepped over whole, so "\\ud83d" stays text.
std::optional<std::string> without_lone_surrogates(std::string_view text) {
  std::optional<std::string> out;
  std::size_t copied = 0;
  std::size_t at = text.find('\\');
  while (at != std::string_view::npos) {
    int unit = escaped_unit(text, at);
    std::size_t next = at + 2;
    if (unit >= 0) {
      next = at + 6;
      bool lone = is_low(unit);
      if (is_high(unit)) {
        if (is_low(escaped_unit(text, next))) {
          next += 6;
        } else {
          lone = true;
        }
      }
      if (lone) {
        if (!out) out.emplace().reserve(text.size());
        out->append(text.substr(copied, at - copied));
        out->append("\\uFFFD");
        copied = at + 6;
      }
    }
    at = next < text.size() ? text.find('\\', next) : std::string_view::npos;
  }
  if (out) out->append(text.substr(copied));
  return out;
}

// Builds the value from the reader's events with an explicit stack (no recursion) and stops at
// the first container nested deeper than json_max_depth.
template <typename J>
class BoundedBuilder {
 public:
  using number_integer_t = typename J::number_integer_t;
  using number_unsigned_t = typename J::number_unsigned_t;
  using number_float_t = typename J::number_float_t;
  using string_t = typename J::string_t;
  using binary_t = typename J::binary_t;

  bool null() { return put(J(nullptr)) != nullptr; }
  bool boolean(bool value) { return put(J(value)) != nullptr; }
  bool number_integer(number_integer_t value) { return put(J(value)) != nullptr; }
  bool number_unsigned(number_unsigned_t value) { return put(J(value)) != nullptr; }
  bool number_float(number_float_t value, const string_t&) { return put(J(value)) != nullptr; }
  bool string(string_t& value) { return put(J(std::move(value))) != nullptr; }
  bool binary(binary_t& value) { return put(J::binary(std::move(value))) != nullptr; }

  bool start_object(std::size_t) { return open(J::object()); }
  bool key(string_t& name) {
    member_ = &(*open_.back())[std::move(name)];
    return true;
  }
  bool end_object() {
    open_.pop_back();
    return true;
  }
  bool start_array(std::size_t) { return open(J::array()); }
  bool end_array() {
    open_.pop_back();
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
    // nlohmann's texts start with "[json.exception.parse_error.101] "; the reader needs the rest.
    std::string_view what = error.what();
    if (auto end = what.find("] "); what.starts_with("[json.exception.") && end != what.npos) {
      what.remove_prefix(end + 2);
    }
    failure_ = JsonFailure{JsonFailure::Kind::syntax, std::string(what)};
    return false;
  }

  J& value() { return root_; }
  const std::optional<JsonFailure>& failure() const { return failure_; }

 private:
  J* put(J&& value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    J* parent = open_.back();
    if (parent->is_array()) {
      parent->push_back(std::move(value));
      return &parent->back();
    }
    *member_ = std::move(value);
    return member_;
  }
  bool open(J&& container) {
    if (open_.size() >= json_max_depth) {
      failure_ = JsonFailure{JsonFailure::Kind::too_deep, json_too_deep_text()};
      return false;
    }
    open_.push_back(put(std::move(container)));
    return true;
  }

  J root_;
  std::vector<J*> open_;
  J* member_ = nullptr;
  std::optional<JsonFailure> failure_;
};

}  // namespace

std::string json_too_deep_text() {
  return "nesting deeper than " + std::to_string(json_max_depth) + " levels";
}

template <typename J>
std::expected<J, JsonFailure> parse_json_as(std::string_view text) {
  std::optional<std::string> mended = without_lone_surrogates(text);
  if (mended) text = *mended;
  BoundedBuilder<J> builder;
  bool ok = J::sax_parse(text, &builder);
  if (!ok || builder.failure()) {
    if (builder.failure()) return std::unexpected(*builder.failure());
    return std::unexpected(JsonFailure{JsonFailure::Kind::syntax, "invalid JSON"});
  }
  return std::move(builder.value());
}

template std::expected<Json, JsonFailure> parse_json_as<Json>(std::string_view);
template std::expected<PlainJson, JsonFailure> parse_json_as<PlainJson>(std::string_view);

}  // namespace pravel
