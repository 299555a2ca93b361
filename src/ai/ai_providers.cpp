#include "ai/ai_providers.hpp"

#include "text/text_helpers.hpp"

namespace pravel {

namespace {

constexpr std::string_view png_media_type = "image/png";

std::string_view media_type(const AiGenerateRequest& r) {
  return r.mime_type.empty() ? png_media_type : r.mime_type;
}

// The temperature travels as the double value of the 32-bit float (0.35 -> 0.3499999940395355).
std::string temperature_text(float t) {
  return Json(static_cast<double>(t)).dump();
}

// Room for everything but the image and the prompt, which are added to the estimate.
std::string body_buffer(const AiGenerateRequest& r) {
  std::string out;
  out.reserve(r.image_base64.size() + r.prompt.size() + r.model.size() + r.mime_type.size() + 320);
  return out;
}

std::string gemini_body(const AiGenerateRequest& r) {
  std::string b = body_buffer(r);
  b += R"({"contents":[{"parts":[{"text":)";
  append_json_string(b, r.prompt);
  b += R"(},{"inline_data":{"data":)";
  append_json_string(b, r.image_base64);
  b += R"(,"mime_type":)";
  append_json_string(b, media_type(r));
  b += R"(}}],"role":"user"}],"generationConfig":{"maxOutputTokens":)";
  b += std::to_string(r.max_tokens);
  b += R"(,"temperature":)";
  b += temperature_text(r.temperature);
  b += "}}";
  return b;
}

std::string openai_body(const AiGenerateRequest& r) {
  std::string b = body_buffer(r);
  b += R"({"max_tokens":)";
  b += std::to_string(r.max_tokens);
  b += R"(,"messages":[{"content":[{"text":)";
  append_json_string(b, r.prompt);
  b += R"(,"type":"text"},{"image_url":{"url":)";
  // "data:{media type};base64,{image}" as one JSON string, written in place.
  b += "\"data:";
  append_json_escaped(b, media_type(r));
  b += ";base64,";
  append_json_escaped(b, r.image_base64);
  b += '"';
  b += R"(},"type":"image_url"}],"role":"user"}],"model":)";
  append_json_string(b, r.model);
  b += R"(,"temperature":)";
  b += temperature_text(r.temperature);
  b += "}";
  return b;
}

std::string ollama_body(const AiGenerateRequest& r) {
  std::string b = body_buffer(r);
  b += R"({"messages":[{"content":)";
  append_json_string(b, r.prompt);
  b += R"(,"images":[)";
  append_json_string(b, r.image_base64);
  b += R"(],"role":"user"}],"model":)";
  append_json_string(b, r.model);
  b += R"(,"options":{"temperature":)";
  b += temperature_text(r.temperature);
  b += R"(},"stream":false})";
  return b;
}

std::string anthropic_body(const AiGenerateRequest& r) {
  std::string b = body_buffer(r);
  b += R"({"max_tokens":)";
  b += std::to_string(r.max_tokens);
  b += R"(,"messages":[{"content":[{"text":)";
  append_json_string(b, r.prompt);
  b += R"(,"type":"text"},{"source":{"data":)";
  append_json_string(b, r.image_base64);
  b += R"(,"media_type":)";
  append_json_string(b, media_type(r));
  b += R"(,"type":"base64"},"type":"image"}],"role":"user"}],"model":)";
  append_json_string(b, r.model);
  b += R"(,"temperature":)";
  b += temperature_text(r.temperature);
  b += "}";
  return b;
}

const PlainJson* member(const PlainJson& v, std::string_view name) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(name);
  return it == v.end() ? nullptr : &*it;
}

const PlainJson* first_element(const PlainJson* v) {
  if (v == nullptr || !v->is_array() || v->empty()) return nullptr;
  return &(*v)[0];
}

std::string string_or_empty(const PlainJson* v) {
  return v != nullptr && v->is_string() ? v->get<std::string>() : std::string();
}

// The `text` strings of the elements of an array, joined with nothing between them.
std::string joined_texts(const PlainJson* parts) {
  std::string out;
  if (parts == nullptr || !parts->is_array()) return out;
  for (const PlainJson& part : *parts) {
    const PlainJson* text = member(part, "text");
    if (text != nullptr && text->is_string()) out += text->get_ref<const std::string&>();
  }
  return out;
}

void add_bearer(std::vector<HttpHeader>& headers, std::string_view api_key) {
  std::string_view key = trim_white_space(api_key);
  if (!key.empty()) headers.push_back({"Authorization", "Bearer " + std::string(key)});
}

}  // namespace

std::optional<AiProvider> parse_ai_provider(std::string_view id) {
  if (id == "gemini") return AiProvider::gemini;
  if (id == "openai") return AiProvider::openai;
  if (id == "ollama") return AiProvider::ollama;
  if (id == "anthropic") return AiProvider::anthropic;
  return std::nullopt;
}

std::string ai_base_address(std::string_view base_url, std::string_view fallback) {
  std::string_view base = trim_white_space(base_url);
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return std::string(base.empty() ? fallback : base);
}

AiHttpRequest build_ai_http_request(AiProvider provider, const AiGenerateRequest& r) {
  AiHttpRequest out;
  out.headers.push_back({"Content-Type", "application/json"});
  switch (provider) {
    case AiProvider::gemini: {
      std::string_view model = r.model.empty() ? gemini_default_model : r.model;
      out.url = std::string(gemini_default_address) + "/v1beta/models/" + std::string(model) +
                ":generateContent";
      out.headers.push_back({"x-goog-api-key", std::string(trim_white_space(r.api_key))});
      out.body = gemini_body(r);
      break;
    }
    case AiProvider::openai:
      out.url = ai_base_address(r.base_url, openai_default_address) + "/chat/completions";
      add_bearer(out.headers, r.api_key);
      out.body = openai_body(r);
      break;
    case AiProvider::ollama:
      out.url = ai_base_address(r.base_url, ollama_default_address) + "/api/chat";
      add_bearer(out.headers, r.api_key);
      out.body = ollama_body(r);
      break;
    case AiProvider::anthropic:
      out.url = ai_base_address(r.base_url, anthropic_default_address) + "/v1/messages";
      out.headers.push_back({"x-api-key", std::string(trim_white_space(r.api_key))});
      out.headers.push_back({"anthropic-version", std::string(anthropic_api_version)});
      out.body = anthropic_body(r);
      break;
  }
  return out;
}

std::string extract_ai_reply(AiProvider provider, const PlainJson& answer) {
  switch (provider) {
    case AiProvider::gemini: {
      const PlainJson* candidate = first_element(member(answer, "candidates"));
      const PlainJson* content = candidate ? member(*candidate, "content") : nullptr;
      return joined_texts(content ? member(*content, "parts") : nullptr);
    }
    case AiProvider::openai: {
      const PlainJson* choice = first_element(member(answer, "choices"));
      const PlainJson* message = choice ? member(*choice, "message") : nullptr;
      return string_or_empty(message ? member(*message, "content") : nullptr);
    }
    case AiProvider::ollama: {
      const PlainJson* message = member(answer, "message");
      return string_or_empty(message ? member(*message, "content") : nullptr);
    }
    case AiProvider::anthropic:
      return joined_texts(member(answer, "content"));
  }
  return {};
}

}  // namespace pravel
