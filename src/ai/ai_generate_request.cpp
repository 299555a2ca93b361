#include "ai/ai_generate_request.hpp"

#include <array>
#include <limits>

#include "bridge/args.hpp"

namespace pravel {

namespace {

enum class Member {
  provider,
  model,
  base_url,
  api_key,
  prompt,
  image_base64,
  mime_type,
  temperature,
  max_tokens
};

struct MemberInfo {
  std::string_view name;
  Member member;
  bool required;
};

// Declaration order: missing members are reported in this order.
constexpr std::array<MemberInfo, 9> members = {{
    {"provider", Member::provider, true},
    {"model", Member::model, true},
    {"baseUrl", Member::base_url, false},
    {"apiKey", Member::api_key, false},
    {"prompt", Member::prompt, true},
    {"imageBase64", Member::image_base64, true},
    {"mimeType", Member::mime_type, false},
    {"temperature", Member::temperature, false},
    {"maxTokens", Member::max_tokens, false},
}};

std::string_view* text_member(AiGenerateRequest& r, Member m) {
  switch (m) {
    case Member::provider:
      return &r.provider;
    case Member::model:
      return &r.model;
    case Member::base_url:
      return &r.base_url;
    case Member::api_key:
      return &r.api_key;
    case Member::prompt:
      return &r.prompt;
    case Member::image_base64:
      return &r.image_base64;
    case Member::mime_type:
      return &r.mime_type;
    default:
      return nullptr;
  }
}

std::expected<std::uint32_t, std::string> decode_u32(const Json& v) {
  constexpr auto max = std::numeric_limits<std::uint32_t>::max();
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    if (n > max)
      return std::unexpected("invalid value: integer `" + std::to_string(n) + "`, expected u32");
    return static_cast<std::uint32_t>(n);
  }
  if (v.is_number_integer()) {
    auto n = v.get<std::int64_t>();
    if (n < 0 || static_cast<std::uint64_t>(n) > max) {
      return std::unexpected("invalid value: integer `" + std::to_string(n) + "`, expected u32");
    }
    return static_cast<std::uint32_t>(n);
  }
  return std::unexpected(describe_mismatch(v, "u32"));
}

}  // namespace

std::expected<AiGenerateRequest, std::string> decode_ai_generate_request(const Json& value) {
  if (!value.is_object())
    return std::unexpected(describe_mismatch(value, "struct AiGenerateRequest"));
  AiGenerateRequest r;
  std::array<bool, members.size()> seen{};
  // Members are read in the order they were sent, as a streaming JSON reader would: the first
  // member of the wrong type wins over a missing one.
  for (auto it = value.begin(); it != value.end(); ++it) {
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (members[i].name != it.key()) continue;
      seen[i] = true;
      const Json& v = it.value();
      switch (members[i].member) {
        case Member::temperature:
          if (!v.is_number()) return std::unexpected(describe_mismatch(v, "f32"));
          r.temperature = static_cast<float>(v.get<double>());
          break;
        case Member::max_tokens: {
          auto n = decode_u32(v);
          if (!n) return std::unexpected(n.error());
          r.max_tokens = *n;
          break;
        }
        default:
          if (!v.is_string()) return std::unexpected(describe_mismatch(v, "a string"));
          *text_member(r, members[i].member) = v.get_ref<const std::string&>();
      }
    }
  }
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (members[i].required && !seen[i])
      return std::unexpected(describe_missing_field(members[i].name));
  }
  return r;
}

}  // namespace pravel
