#pragma once

// The four AI services: where a request goes, how it is authenticated, its JSON body, and where
// the reply text is found in the answer.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/ai_generate_request.hpp"
#include "ai/http_transport.hpp"
#include "bridge/json.hpp"

namespace pravel {

// The services' default addresses (the page's provider table shows the same ones).
inline constexpr std::string_view gemini_default_address =
    "https://generativelanguage.googleapis.com";
inline constexpr std::string_view openai_default_address = "https://api.openai.com/v1";
inline constexpr std::string_view anthropic_default_address = "https://api.anthropic.com";
inline constexpr std::string_view ollama_default_address = "http://127.0.0.1:11434";

inline constexpr std::string_view gemini_default_model = "gemini-2.5-flash";
inline constexpr std::string_view anthropic_api_version = "2023-06-01";

enum class AiProvider { gemini, openai, ollama, anthropic };

// Exact, case-sensitive match of the four ids.
std::optional<AiProvider> parse_ai_provider(std::string_view id);

struct AiHttpRequest {
  std::string url;
  std::vector<HttpHeader> headers;
  std::string body;  // compact JSON, members in ascending name order
};

// The base address of openai/ollama/anthropic: trimmed, every trailing "/" removed, the default
// when nothing is left.
std::string ai_base_address(std::string_view base_url, std::string_view fallback);

AiHttpRequest build_ai_http_request(AiProvider provider, const AiGenerateRequest& request);

// The reply text of a successful answer; empty when the answer does not hold one. Replies are
// only read, so they are parsed as PlainJson (linear in their size, however many members).
std::string extract_ai_reply(AiProvider provider, const PlainJson& answer);

}  // namespace pravel
