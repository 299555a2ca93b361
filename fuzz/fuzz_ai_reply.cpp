// A provider's answer, whatever its bytes and status: a reply yields either the text the answer
// holds or a failure text for the user, never both, and never the one in place of the other.
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <string_view>

#include "ai/ai_generate.hpp"
#include "ai/ai_providers.hpp"
#include "text/utf8.hpp"

namespace {

void require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "property broken: %s\n", what);
  std::abort();
}

class CannedTransport final : public pravel::HttpTransport {
 public:
  explicit CannedTransport(pravel::HttpResponse response) : response_(std::move(response)) {}
  std::expected<pravel::HttpResponse, std::string> post(std::string_view,
                                                        std::span<const pravel::HttpHeader>,
                                                        std::string_view) override {
    return response_;
  }

 private:
  pravel::HttpResponse response_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  const auto parsed = pravel::parse_json_as<pravel::PlainJson>(body);
  for (std::string_view provider : {"gemini", "openai", "ollama", "anthropic"}) {
    const pravel::AiGenerateRequest request{.provider = provider,
                                            .model = "m",
                                            .base_url = "",
                                            .api_key = "k",
                                            .prompt = "p",
                                            .image_base64 = "",
                                            .mime_type = "image/png"};
    for (int status : {200, 204, 301, 404, 500}) {
      for (auto state : {pravel::HttpBodyState::complete, pravel::HttpBodyState::cut_short}) {
        pravel::HttpResponse response{.status = status,
                                      .body = body,
                                      .body_state = state,
                                      .body_failure = "connection reset"};
        auto reply = pravel::ai_generate(request, [&] {
          return std::expected<std::unique_ptr<pravel::HttpTransport>, std::string>(
              std::make_unique<CannedTransport>(response));
        });
        const bool answered = status >= 200 && status <= 299 &&
                              state == pravel::HttpBodyState::complete && parsed.has_value();
        if (answered) {
          require(reply.has_value(), "a complete answer with a success status yields its text");
          require(*reply == pravel::extract_ai_reply(*pravel::parse_ai_provider(provider), *parsed),
                  "the text is the answer's own");
          require(pravel::is_valid_utf8(*reply), "the text is UTF-8");
        } else {
          require(!reply.has_value(), "a failed answer yields no text");
          require(!reply.error().empty(), "a failed answer says why");
          require(pravel::is_valid_utf8(reply.error()), "the failure text is UTF-8");
        }
      }
    }
  }
  return 0;
}
