#include "ai/ai_generate.hpp"

#include <string_view>

#include "ai/ai_providers.hpp"
#include "ai/ai_text.hpp"
#include "ai/http_status.hpp"

namespace pravel {

namespace {

std::string status_failure(const HttpResponse& response) {
  std::string body = utf8_lossy(response.body);
  std::string_view text = trim_white_space(body);
  if (text.empty()) return "Request failed with status " + http_status_line(response.status) + ".";
  return http_status_line(response.status) + ": " + std::string(text);
}

}  // namespace

std::expected<std::string, std::string> ai_generate(const AiGenerateRequest& request,
                                                    const HttpTransportFactory& make_transport) {
  auto transport = make_transport();
  if (!transport) return std::unexpected(transport.error());

  auto provider = parse_ai_provider(request.provider);
  if (!provider) return std::unexpected("Unknown AI provider: " + std::string(request.provider));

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

  auto answer = parse_json_as<PlainJson>(response->body);
  if (!answer) return std::unexpected("error decoding response body: " + answer.error().text);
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
