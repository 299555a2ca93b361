#include "bridge/args.hpp"

#include <string>

namespace pravel {

namespace {

std::string describe_value(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
      return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case Json::value_t::number_unsigned:
      return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case Json::value_t::number_float:
      return "floating point `" + v.dump() + "`";
    case Json::value_t::string:
      return "string " + v.dump(-1, ' ', false, Json::error_handler_t::replace);
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    case Json::value_t::binary:
      return "byte array";
    default:
      return "value";
  }
}

}  // namespace

std::string describe_mismatch(const Json& found, std::string_view expected) {
  return "invalid type: " + describe_value(found) + ", expected " + std::string(expected);
}

std::string describe_missing_field(std::string_view field) {
  return "missing field `" + std::string(field) + "`";
}

std::string Args::failure(std::string_view key, std::string_view description) const {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command_) + "`: " +
         std::string(description);
}

std::string Args::mismatch(std::string_view key, const Json& found,
                           std::string_view expected) const {
  return failure(key, describe_mismatch(found, expected));
}

std::expected<const Json*, std::string> Args::optional(std::string_view key) const {
  // Arguments nested too deep to be read stand as one discarded value.
  if (value_.is_discarded()) return std::unexpected(failure(key, json_too_deep_text()));
  if (!value_.is_object()) {
    return std::unexpected(failure(key, "command " + std::string(command_) +
                                            " expected a value for key " + std::string(key) +
                                            " but the IPC call used a bytes payload"));
  }
  auto it = value_.find(key);
  if (it == value_.end()) return nullptr;
  return &*it;
}

std::expected<const Json*, std::string> Args::required(std::string_view key) const {
  auto member = optional(key);
  if (!member) return member;
  if (*member == nullptr) {
    return std::unexpected(
        failure(key, "command " + std::string(command_) + " missing required key " + std::string(key)));
  }
  return member;
}

std::expected<std::string, std::string> Args::text(std::string_view key) const {
  auto member = required(key);
  if (!member) return std::unexpected(member.error());
  if (!(*member)->is_string()) return std::unexpected(mismatch(key, **member, "a string"));
  return (*member)->get<std::string>();
}

std::expected<std::optional<std::string>, std::string> Args::text_or_null(
    std::string_view key) const {
  auto member = optional(key);
  if (!member) return std::unexpected(member.error());
  if (*member == nullptr || (*member)->is_null()) return std::optional<std::string>{};
  if (!(*member)->is_string()) return std::unexpected(mismatch(key, **member, "a string"));
  return std::optional<std::string>{(*member)->get<std::string>()};
}

std::expected<bool, std::string> Args::flag(std::string_view key) const {
  auto member = optional(key);
  if (!member) return std::unexpected(member.error());
  if (*member == nullptr || (*member)->is_null()) return false;
  if (!(*member)->is_boolean()) return std::unexpected(mismatch(key, **member, "a boolean"));
  return (*member)->get<bool>();
}

std::expected<std::string, std::string> field_text(const Json& object, std::string_view field) {
  if (!object.is_object()) return std::unexpected(describe_mismatch(object, "a map"));
  auto it = object.find(field);
  if (it == object.end()) return std::unexpected(describe_missing_field(field));
  if (!it->is_string()) return std::unexpected(describe_mismatch(*it, "a string"));
  return it->get<std::string>();
}

std::expected<std::string, std::string> field_text_or(const Json& object, std::string_view field,
                                                      std::string_view fallback) {
  if (!object.is_object()) return std::unexpected(describe_mismatch(object, "a map"));
  auto it = object.find(field);
  if (it == object.end()) return std::string(fallback);
  if (!it->is_string()) return std::unexpected(describe_mismatch(*it, "a string"));
  return it->get<std::string>();
}

std::expected<std::optional<std::string>, std::string> field_text_or_null(const Json& object,
                                                                          std::string_view field) {
  if (!object.is_object()) return std::unexpected(describe_mismatch(object, "a map"));
  auto it = object.find(field);
  if (it == object.end() || it->is_null()) return std::optional<std::string>{};
  if (!it->is_string()) return std::unexpected(describe_mismatch(*it, "a string"));
  return std::optional<std::string>{it->get<std::string>()};
}

std::expected<bool, std::string> field_bool_or(const Json& object, std::string_view field,
                                               bool fallback) {
  if (!object.is_object()) return std::unexpected(describe_mismatch(object, "a map"));
  auto it = object.find(field);
  if (it == object.end()) return fallback;
  if (!it->is_boolean()) return std::unexpected(describe_mismatch(*it, "a boolean"));
  return it->get<bool>();
}

}  // namespace pravel
