// Typing events for any text: one Backspace pair per erased character first, and only key or
// UTF-16 unit events after it.
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "expansion/typing.hpp"

namespace {

// A finding names the broken promise in the harness's report.
void require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "property broken: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t erase = data[0] % 64;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  const auto events = pravel::build_typing_events(erase, text);
  // Every input byte yields at most a few events (a key down and up, or two UTF-16 units).
  require(events.size() <= 2 * erase + 4 * text.size(), "a few events per byte");
  require(events.size() % 2 == 0 && events.size() >= 2 * erase, "whole presses, erase first");
  for (std::size_t k = 0; k < 2 * erase; ++k) {
    const pravel::TypingEvent& e = events[k];
    require(e.vk == pravel::kVkBack && e.unit == 0 && e.key_up == (k % 2 == 1),
            "the Backspace presses come first");
  }
  bool high_pending = false;
  for (std::size_t k = 2 * erase; k < events.size(); k += 2) {
    const pravel::TypingEvent& down = events[k];
    const pravel::TypingEvent& up = events[k + 1];
    require(!down.key_up && up.key_up && down.vk == up.vk && down.unit == up.unit,
            "each press is a down then its up");
    require(down.vk != pravel::kVkBack, "no Backspace after the text begins");
    // A key (Enter for a line break) or a UTF-16 unit, never both.
    require(down.vk == 0 || (down.vk == pravel::kVkReturn && down.unit == 0),
            "only Enter keys or UTF-16 units after the Backspaces");
    const bool high = down.vk == 0 && down.unit >= 0xD800 && down.unit <= 0xDBFF;
    const bool low = down.vk == 0 && down.unit >= 0xDC00 && down.unit <= 0xDFFF;
    require(low == high_pending, "surrogates come in pairs");
    high_pending = high;
  }
  require(!high_pending, "surrogates come in pairs");
  return 0;
}
