#include "expansion/expansion_shortcut.hpp"

#include <algorithm>

#include "text/text_helpers.hpp"
#include "text/unicode_text.hpp"

namespace pravel {

namespace {

// Most shortcuts are plain lower-case ASCII without surrounding blanks: keep those as they are.
bool already_normal(std::string_view s) {
  if (s.empty()) return true;
  auto blank = [](unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); };
  if (blank(s.front()) || blank(s.back())) return false;
  return std::none_of(s.begin(), s.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return u >= 0x80 || (u >= 'A' && u <= 'Z');
  });
}

}  // namespace

std::vector<ExpansionShortcut> normalize_shortcuts(std::vector<ExpansionShortcut> shortcuts) {
  // Lengths are counted per value and the entries placed by a stable counting sort, longest
  // first, so that each entry is moved once whatever the size of the list.
  std::vector<std::size_t> per_length;
  std::vector<std::size_t> kept;
  kept.reserve(shortcuts.size());
  for (std::size_t i = 0; i < shortcuts.size(); ++i) {
    ExpansionShortcut& entry = shortcuts[i];
    if (!already_normal(entry.shortcut)) {
      entry.shortcut = to_lower_full(trim_white_space(entry.shortcut));
    }
    if (entry.shortcut.size() < 2) continue;
    if (!entry.aiMode && entry.content.empty()) continue;
    if (!entry.apps.empty()) {
      entry.apps.only_in = application_keys(std::move(entry.apps.only_in));
      entry.apps.not_in = application_keys(std::move(entry.apps.not_in));
    }
    if (entry.shortcut.size() >= per_length.size()) per_length.resize(entry.shortcut.size() + 1);
    ++per_length[entry.shortcut.size()];
    kept.push_back(i);
  }
  // per_length becomes the first output position of each length.
  std::size_t position = 0;
  for (std::size_t length = per_length.size(); length-- > 0;) {
    std::size_t n = per_length[length];
    per_length[length] = position;
    position += n;
  }
  std::vector<ExpansionShortcut> ordered(kept.size());
  for (std::size_t i : kept) {
    ordered[per_length[shortcuts[i].shortcut.size()]++] = std::move(shortcuts[i]);
  }
  return ordered;
}

}  // namespace pravel
