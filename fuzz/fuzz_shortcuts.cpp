// Shortcut registration: decoding the page's list and normalising it. Normalising is idempotent,
// keeps no shortcut under 2 bytes and orders by length, longest first.
#include <cstdlib>

#include "bridge/args.hpp"
#include "expansion/expansion_commands.hpp"
#include "expansion/expansion_shortcut.hpp"
#include "fuzz_json_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto value = parse_fuzz_json(data, size);
  if (!value) return 0;
  const pravel::Json args = pravel::Json{{"shortcuts", *value}};
  auto shortcuts = pravel::decode_expansion_shortcuts(pravel::Args("set_expansion_shortcuts", args));
  if (!shortcuts) {
    if (shortcuts.error().empty()) std::abort();
    return 0;
  }
  const auto normal = pravel::normalize_shortcuts(*shortcuts);
  for (std::size_t i = 0; i < normal.size(); ++i) {
    if (normal[i].shortcut.size() < 2) std::abort();
    if (i > 0 && normal[i - 1].shortcut.size() < normal[i].shortcut.size()) std::abort();
  }
  if (pravel::normalize_shortcuts(normal) != normal) std::abort();
  return 0;
}
