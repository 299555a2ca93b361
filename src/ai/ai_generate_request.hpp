#pragma once

// The argument of ai_generate: one prompt and one picture for one AI service.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "bridge/json.hpp"

namespace pravel {

// A view over the call's arguments: the texts point into the decoded JSON, which outlives the
// call, so the megabytes of the image are copied only once, into the request body.
struct AiGenerateRequest {
  std::string_view provider;
  std::string_view model;
  std::string_view base_url;
  std::string_view api_key;
  std::string_view prompt;
  std::string_view image_base64;
  std::string_view mime_type;
  float temperature = 0.35f;
  std::uint32_t max_tokens = 900;
};

// Decodes the `request` record. Failures are the JSON reader's descriptions ("missing field
// `provider`", "invalid value: integer `-1`, expected u32"); the caller adds the argument prefix.
std::expected<AiGenerateRequest, std::string> decode_ai_generate_request(const Json& value);
// The request would point into a temporary.
std::expected<AiGenerateRequest, std::string> decode_ai_generate_request(Json&& value) = delete;

}  // namespace pravel
