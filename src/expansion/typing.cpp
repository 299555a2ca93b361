#include "expansion/typing.hpp"

#include <chrono>
#include <thread>

#include "expansion/paste_target.hpp"

namespace pravel {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one UTF-8 sequence at text[i], advancing i; malformed input yields U+FFFD for one byte.
char32_t next_code_point(std::string_view text, std::size_t& i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char b0 = byte(i);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  std::size_t len = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    ++i;
    return kReplacement;
  }
  if (i + len > text.size()) {
    ++i;
    return kReplacement;
  }
  for (std::size_t k = 1; k < len; ++k) {
    const unsigned char b = byte(i + k);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return kReplacement;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return kReplacement;
  }
  i += len;
  return cp;
}

void add_unit(std::vector<TypingEvent>& out, std::uint16_t unit) {
  out.push_back({.vk = 0, .unit = unit, .key_up = false, .scan = 0, .extended = false});
  out.push_back({.vk = 0, .unit = unit, .key_up = true, .scan = 0, .extended = false});
}

void add_key(std::vector<TypingEvent>& out, std::uint16_t vk) {
  out.push_back({.vk = vk, .unit = 0, .key_up = false, .scan = 0, .extended = false});
  out.push_back({.vk = vk, .unit = 0, .key_up = true, .scan = 0, .extended = false});
}

}  // namespace

std::vector<TypingEvent> build_typing_events(std::size_t erase_count, std::string_view text) {
  std::vector<TypingEvent> events;
  events.reserve(2 * erase_count + 2 * text.size());
  for (std::size_t k = 0; k < erase_count; ++k) add_key(events, kVkBack);
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '\r' || text[i] == '\n') {
      const bool crlf = text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n';
      i += crlf ? 2 : 1;
      add_key(events, kVkReturn);
      continue;
    }
    const char32_t cp = next_code_point(text, i);
    if (cp > 0xFFFF) {
      const char32_t v = cp - 0x10000;
      add_unit(events, static_cast<std::uint16_t>(0xD800 + (v >> 10)));
      add_unit(events, static_cast<std::uint16_t>(0xDC00 + (v & 0x3FF)));
    } else {
      add_unit(events, static_cast<std::uint16_t>(cp));
    }
  }
  return events;
}

std::vector<TypingEvent> build_key_press_events(const KeyChord& key) {
  // In the order they go down.
  static constexpr std::pair<std::uint8_t, std::uint16_t> kModifierKeys[] = {
      {kModCtrl, kVkControl}, {kModAlt, kVkMenu}, {kModShift, kVkShift}, {kModSuper, kVkLeftWin}};
  const auto event = [](std::uint16_t vk, bool up) {
    return TypingEvent{.vk = vk,
                       .unit = 0,
                       .key_up = up,
                       .scan = 0,
                       .extended = is_extended_key(vk),
                       .pause_ms = 0};
  };
  std::vector<TypingEvent> events;
  for (const auto& [bit, vk] : kModifierKeys) {
    if (key.modifiers & bit) events.push_back(event(vk, false));
  }
  events.push_back(event(key.vk, false));
  events.push_back(event(key.vk, true));
  for (auto it = std::rbegin(kModifierKeys); it != std::rend(kModifierKeys); ++it) {
    if (key.modifiers & it->first) events.push_back(event(it->second, true));
  }
  return events;
}

std::vector<TypingEvent> build_expansion_events(std::size_t erase_count, std::string_view text,
                                                std::span<const ExpansionStep> steps) {
  std::vector<TypingEvent> events = build_typing_events(erase_count, text);
  for (const ExpansionStep& step : steps) {
    std::vector<TypingEvent> more;
    switch (step.kind) {
      case ExpansionStep::Kind::text:
        more = build_typing_events(0, step.text);
        break;
      case ExpansionStep::Kind::key:
        more = build_key_press_events(step.key);
        break;
      case ExpansionStep::Kind::pause:
        more.push_back({.vk = 0,
                        .unit = 0,
                        .key_up = false,
                        .scan = 0,
                        .extended = false,
                        .pause_ms = static_cast<std::uint16_t>(step.pause_ms)});
        break;
    }
    events.insert(events.end(), more.begin(), more.end());
  }
  return events;
}

std::vector<TypingEvent> build_cursor_back_events(std::size_t count) {
  std::vector<TypingEvent> events;
  events.reserve(2 * count);
  for (std::size_t k = 0; k < count; ++k) {
    events.push_back({.vk = kVkLeft, .unit = 0, .key_up = false, .scan = 0, .extended = true});
    events.push_back({.vk = kVkLeft, .unit = 0, .key_up = true, .scan = 0, .extended = true});
  }
  return events;
}

void type_text(Injector& injector, std::size_t erase_count, std::string_view text) {
  const auto events = build_typing_events(erase_count, text);
  if (!events.empty()) injector.send(events);
}

void paste_into_foreground(std::shared_ptr<Injector> injector) {
  std::this_thread::sleep_for(std::chrono::milliseconds(260));
  if (!injector) return;
  if (const auto target = paste_target()) injector->set_foreground_window(*target);
  const TypingEvent ctrl_v[] = {
      {.vk = kVkControl, .unit = 0, .key_up = false, .scan = 0, .extended = false},
      {.vk = kVkV, .unit = 0, .key_up = false, .scan = 0, .extended = false},
      {.vk = kVkV, .unit = 0, .key_up = true, .scan = 0, .extended = false},
      {.vk = kVkControl, .unit = 0, .key_up = true, .scan = 0, .extended = false},
  };
  injector->send(ctrl_v);
}

void type_text_later(std::shared_ptr<Injector> injector, std::string text) {
  std::this_thread::sleep_for(std::chrono::milliseconds(180));
  if (injector) type_text(*injector, 0, text);
}

}  // namespace pravel
