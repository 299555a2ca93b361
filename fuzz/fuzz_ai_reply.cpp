// A provider's reply: extracting the text never fails harder than an empty answer.
#include "ai/ai_providers.hpp"
#include "fuzz_json_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto value = parse_fuzz_json(data, size);
  if (!value) return 0;
  for (auto provider : {pravel::AiProvider::gemini, pravel::AiProvider::openai,
                        pravel::AiProvider::ollama, pravel::AiProvider::anthropic}) {
    (void)pravel::extract_ai_reply(provider, *value);
  }
  return 0;
}
