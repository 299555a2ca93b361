#pragma once

// Decoding of a command's named arguments, with the failure texts the page relies on.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/json.hpp"

namespace pravel {

// One command call's arguments: normally a JSON object; a discarded value stands for arguments
// nested too deep to read, and anything else for a raw byte payload, which no command accepts.
class Args {
 public:
  Args(std::string_view command, const Json& value) : command_(command), value_(value) {}

  std::string_view command() const { return command_; }
  const Json& value() const { return value_; }

  // A required member of any type; the body checks the type (see mismatch()).
  std::expected<const Json*, std::string> required(std::string_view key) const;
  // A member that may be missing: nullptr when absent.
  std::expected<const Json*, std::string> optional(std::string_view key) const;

  // text
  std::expected<std::string, std::string> text(std::string_view key) const;
  // text or null (missing counts as null)
  std::expected<std::optional<std::string>, std::string> text_or_null(std::string_view key) const;
  // boolean; missing or null count as false
  std::expected<bool, std::string> flag(std::string_view key) const;

  // "invalid args `{k}` for command `{c}`: {description}"
  std::string failure(std::string_view key, std::string_view description) const;
  // failure() with the JSON reader's description of a type mismatch.
  std::string mismatch(std::string_view key, const Json& found, std::string_view expected) const;

 private:
  std::string_view command_;
  const Json& value_;
};

// The JSON reader's description of a value of the wrong type, for example
// "invalid type: null, expected a string".
std::string describe_mismatch(const Json& found, std::string_view expected);
// "missing field `name`", for members of a record argument.
std::string describe_missing_field(std::string_view field);

// Record member readers for structured arguments. On failure they give the reader's
// description (without the "invalid args" prefix); the caller wraps it with Args::failure.
std::expected<std::string, std::string> field_text(const Json& object, std::string_view field);
std::expected<std::string, std::string> field_text_or(const Json& object, std::string_view field,
                                                      std::string_view fallback);
std::expected<std::optional<std::string>, std::string> field_text_or_null(const Json& object,
                                                                          std::string_view field);
std::expected<bool, std::string> field_bool_or(const Json& object, std::string_view field,
                                               bool fallback);

}  // namespace pravel
