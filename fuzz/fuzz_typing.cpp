// Typing events for any text: one Backspace pair per erased character first, and only key or
// UTF-16 unit events after it.
#include <cstdlib>
#include <string_view>

#include "expansion/typing.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t erase = data[0] % 64;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  const auto events = pravel::build_typing_events(erase, text);
  // Every input byte yields at most a few events (a key down and up, or two UTF-16 units).
  if (events.size() > 2 * erase + 4 * text.size()) std::abort();
  return 0;
}
