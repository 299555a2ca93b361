// ai_generate's request: decoding answers a request or a failure text; a decoded request always
// builds an HTTP request whose body is JSON.
#include <cstdlib>

#include "ai/ai_generate_request.hpp"
#include "ai/ai_providers.hpp"
#include "fuzz_json_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto value = parse_fuzz_json(data, size);
  if (!value) return 0;
  auto request = pravel::decode_ai_generate_request(*value);
  if (!request) {
    if (request.error().empty()) std::abort();
    return 0;
  }
  for (auto provider : {pravel::AiProvider::gemini, pravel::AiProvider::openai,
                        pravel::AiProvider::ollama, pravel::AiProvider::anthropic}) {
    const pravel::AiHttpRequest http = pravel::build_ai_http_request(provider, *request);
    if (pravel::Json::parse(http.body, nullptr, false).is_discarded()) std::abort();
  }
  (void)pravel::parse_ai_provider(request->provider);
  return 0;
}
