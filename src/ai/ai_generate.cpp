#include "ai/ai_generate.hpp"

#include <optional>
#include <string_view>

#include "ai/ai_providers.hpp"
#include "text/text_helpers.hpp"
#include "ai/http_status.hpp"

namespace pravel {

namespace {

// A failure text quotes at most this much of the service's answer.
constexpr std::size_t quoted_body_limit = 4096;

std::string status_failure(const HttpResponse& response) {
  // A body that broke off is not the service's message: only the status is certain.
  if (response.body_state == HttpBodyState::cut_short) {
    return "Request failed with status " + http_status_line(response.status) + ".";
  }
  std::string body = utf8_lossy(response.body);
  std::string_view text = trim_white_space(body);
  if (text.empty()) return "Request failed with status " + http_status_line(response.status) + ".";
  std::string_view quoted = utf8_prefix(text, quoted_body_limit);
  std::string failure = http_status_line(response.status) + ": " + std::string(quoted);
  if (quoted.size() < text.size() || response.body_state == HttpBodyState::too_large) {
    failure += "\xE2\x80\xA6 (cut after 4 KiB)";
  }
  return failure;
}

// A key, an address or a Gemini model name with a line break would add headers of its own, or
// change the request line.
std::optional<std::string> unsafe_request_text(AiProvider provider,
                                               const AiGenerateRequest& request) {
  auto refuse = [](std::string_view what, std::string_view advice) {
    return std::string("The ") + std::string(what) +
           " holds a control character (such as a line break). " + std::string(advice);
  };
  if (has_control_character(trim_white_space(request.api_key)))
    return refuse("API key", "Enter the key again.");
  if (provider == AiProvider::gemini) {
    if (has_control_character(request.model))
      return refuse("model name", "Correct the model name.");
  } else if (has_control_character(trim_white_space(request.base_url))) {
    return refuse("base URL", "Correct the address.");
  }
  return std::nullopt;
}

}  // namespace

std::expected<std::string, std::string> ai_generate(const AiGenerateRequest& request,
                                                    const HttpTransportFactory& make_transport) {
  auto transport = make_transport();
  if (!transport) return std::unexpected(transport.error());

  auto provider = parse_ai_provider(request.provider);
  if (!provider) return std::unexpected("Unknown AI provider: " + std::string(request.provider));

  if (auto unsafe = unsafe_request_text(*provider, request)) return std::unexpected(*unsafe);

  AiHttpRequest http = build_ai_http_request(*provider, request);
  auto response = (*transport)->post(http.url, http.headers, http.body);
  if (!response) {
    if (*provider == AiProvider::ollama) {
      return std::unexpected("Could not reach the Ollama server. Make sure it is running. (" +
                             response.error() + ")");
    }
    return std::unexpected(response.error());
  }
  if (response->status < 200 || response->status > 299)
    return std::unexpected(status_failure(*response));
  if (response->body_state == HttpBodyState::too_large) {
    static_assert(http_reply_limit == std::size_t{32} << 20, "the text names the limit");
    return std::unexpected(std::string(
        "The reply is larger than 32 MiB, more than Pravel accepts from an AI service."));
  }
  if (response->body_state == HttpBodyState::cut_short)
    return std::unexpected(std::move(response->body_failure));

  auto answer = parse_json_as<PlainJson>(response->body);
  // The parser quotes the bytes it stopped at, which need not be UTF-8.
  if (!answer)
    return std::unexpected("error decoding response body: " + utf8_lossy(answer.error().text));
  return extract_ai_reply(*provider, *answer);
}

void register_ai_client_commands(CommandTable& table, HttpTransportFactory make_transport) {
  table.add(
      "ai_generate",
      [make_transport = std::move(make_transport)](const Args& args) -> CommandResult {
        auto value = args.required("request");
        if (!value) return std::unexpected(value.error());
        auto request = decode_ai_generate_request(**value);
        if (!request) return std::unexpected(args.failure("request", request.error()));
        auto reply = ai_generate(*request, make_transport);
        if (!reply) return std::unexpected(std::move(reply.error()));
        return Json(std::move(*reply));
      },
      CommandMode::async);
}

}  // namespace pravel
