// A page call's arguments: every accessor answers a value or a failure text, never more.
#include <cstdlib>

#include "bridge/args.hpp"
#include "fuzz_json_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto value = parse_fuzz_json(data, size);
  if (!value) return 0;
  const pravel::Args args("fuzz_command", *value);
  for (const char* key : {"filename", "content", "plaintext", "ciphertext", "title"}) {
    if (auto t = args.text(key); !t && t.error().empty()) std::abort();
    if (auto t = args.text_or_null(key); !t && t.error().empty()) std::abort();
    if (auto f = args.flag(key); !f && f.error().empty()) std::abort();
    (void)args.required(key);
    (void)args.optional(key);
  }
  (void)pravel::describe_mismatch(*value, "a string");
  return 0;
}
