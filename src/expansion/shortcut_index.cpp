#include "expansion/shortcut_index.hpp"

#include <algorithm>
#include <array>
#include <bit>

#include "expansion/key_char.hpp"

namespace pravel {

namespace {

// Character `depth` places from the end.
char from_end(std::string_view s, std::size_t depth) {
  return s[s.size() - 1 - depth];
}

// The key characters, numbered 0 to 43 in byte order (so that sorting by byte sorts by symbol);
// 64 for every other byte.
constexpr std::array<std::uint8_t, 256> kSymbols = [] {
  std::array<std::uint8_t, 256> table{};
  table.fill(64);
  std::uint8_t next = 0;
  for (int c = 0; c < 128; ++c) {
    if (is_key_character(static_cast<char>(c))) table[c] = next++;
  }
  return table;
}();

constexpr unsigned kSymbolCount = [] {
  unsigned n = 0;
  for (auto s : kSymbols) n += s < 64;
  return n;
}();

unsigned symbol_of(char c) {
  return kSymbols[static_cast<unsigned char>(c)];
}

bool fits(std::string_view shortcut) {
  return !shortcut.empty() && shortcut.size() <= ShortcutIndex::kMaxLength;
}

// Only key characters: the trie's alphabet.
bool in_trie(std::string_view shortcut) {
  return std::all_of(shortcut.begin(), shortcut.end(), is_key_character);
}

// Characters outside the trie's alphabet: typed in other layouts, or with Shift (":sig").
bool is_wide(std::string_view shortcut) {
  return !in_trie(shortcut);
}

}  // namespace

ShortcutIndex::ShortcutIndex() : nodes_(1) {}

ShortcutIndex::ShortcutIndex(std::span<const ExpansionShortcut> shortcuts) : ShortcutIndex() {
  // Shortcuts with a character outside the trie's alphabet are kept apart (wide_). Keys are
  // sorted by reversed text, then position: keys ending at a node come before the
  // longer ones below it, and duplicates keep the earliest position first. The last 8
  // characters, reversed and packed into a number, decide most comparisons without touching
  // the strings (key characters are never 0, so a shorter key sorts first).
  struct Key {
    std::uint64_t head;
    std::uint32_t position;
  };
  std::vector<Key> keys;
  keys.reserve(shortcuts.size());
  for (std::uint32_t i = 0; i < shortcuts.size(); ++i) {
    std::string_view s = shortcuts[i].shortcut;
    if (!fits(s)) continue;
    if (is_wide(s)) {
      wide_.push_back({static_cast<unsigned char>(s.back()), i, std::string(s)});
      continue;
    }
    std::uint64_t head = 0;
    for (std::size_t d = 0; d < 8; ++d) {
      head = (head << 8) | (d < s.size() ? static_cast<unsigned char>(from_end(s, d)) : 0u);
    }
    keys.push_back({head, i});
  }
  std::sort(keys.begin(), keys.end(), [&](const Key& a, const Key& b) {
    if (a.head != b.head) return a.head < b.head;
    std::string_view x = shortcuts[a.position].shortcut;
    std::string_view y = shortcuts[b.position].shortcut;
    std::size_t n = std::min(x.size(), y.size());
    for (std::size_t d = 8; d < n; ++d) {
      char cx = from_end(x, d);
      char cy = from_end(y, d);
      if (cx != cy) return cx < cy;
    }
    if (x.size() != y.size()) return x.size() < y.size();
    return a.position < b.position;
  });
  std::sort(wide_.begin(), wide_.end(), [](const Wide& a, const Wide& b) {
    return a.last != b.last ? a.last < b.last : a.position < b.position;
  });
  std::vector<std::uint32_t> order(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) order[i] = keys[i].position;
  keys = {};
  std::size_t characters = 0;
  for (std::uint32_t i : order) characters += shortcuts[i].shortcut.size();
  nodes_.reserve(characters + 1);
  build(shortcuts, order);
  if (!order.empty()) build_pairs();
}

std::uint32_t ShortcutIndex::child(std::uint32_t node, unsigned symbol) const noexcept {
  const Node& n = nodes_[node];
  std::uint64_t bit = std::uint64_t{1} << symbol;
  if ((n.children & bit) == 0) return kNone;
  return n.first_child + static_cast<std::uint32_t>(std::popcount(n.children & (bit - 1)));
}

void ShortcutIndex::build_pairs() {
  pairs_.assign(kSymbolCount * kSymbolCount, Pair{});
  for (unsigned last = 0; last < kSymbolCount; ++last) {
    std::uint32_t first = child(0, last);
    if (first == kNone) continue;
    for (unsigned before = 0; before < kSymbolCount; ++before) {
      Pair& pair = pairs_[last * kSymbolCount + before];
      pair.best = nodes_[first].entry;
      pair.node = child(first, before);
      if (pair.node != kNone && nodes_[pair.node].entry != kNone)
        pair.best = nodes_[pair.node].entry;
    }
  }
}

// Nodes are laid out breadth first: the upper levels, which nearly every key visits, share few
// cache lines however long the list is. The children of a node are created together, in
// symbol order. `order` is sorted by reversed text, so every node's keys form one range.
void ShortcutIndex::build(std::span<const ExpansionShortcut> shortcuts,
                          std::span<const std::uint32_t> order) {
  // One level at a time: the nodes of a level are consecutive in nodes_, and `level[k]` holds
  // the keys (a range of `order`) below the level's k-th node.
  struct Range {
    std::uint32_t begin, end;
  };
  std::vector<Range> level{{0, static_cast<std::uint32_t>(order.size())}};
  std::vector<Range> next;
  std::uint32_t node = 0;
  for (std::size_t depth = 0; !level.empty(); ++depth) {
    next.clear();
    for (const Range& range : level) {
      std::uint32_t i = range.begin;
      const std::uint32_t end = range.end;
      if (i < end && shortcuts[order[i]].shortcut.size() == depth) {
        nodes_[node].entry = order[i];  // the earliest of equal shortcuts
        ++i;
        for (; i < end && shortcuts[order[i]].shortcut.size() == depth; ++i) {
          if (next_equal_.empty()) next_equal_.assign(shortcuts.size(), kNone);
          next_equal_[order[i - 1]] = order[i];
        }
      }
      if (i < end) nodes_[node].first_child = static_cast<std::uint32_t>(nodes_.size());
      while (i < end) {
        char c = from_end(shortcuts[order[i]].shortcut, depth);
        std::uint32_t j = i + 1;
        while (j < end && from_end(shortcuts[order[j]].shortcut, depth) == c) ++j;
        nodes_[node].children |= std::uint64_t{1} << symbol_of(c);
        nodes_.emplace_back();
        next.push_back({i, j});
        i = j;
      }
      ++node;
    }
    level.swap(next);
  }
}

std::uint32_t ShortcutIndex::find(std::string_view typed) const noexcept {
  const std::uint32_t best = find_in_trie(typed);
  if (wide_.empty() || typed.empty()) return best;
  // The list is ordered longest first, so the earliest position that ends the buffer wins.
  const auto last = static_cast<unsigned char>(typed.back());
  auto it = std::lower_bound(wide_.begin(), wide_.end(), last,
                             [](const Wide& w, unsigned char c) { return w.last < c; });
  for (; it != wide_.end() && it->last == last && it->position < best; ++it) {
    if (typed.ends_with(it->text)) return it->position;
  }
  return best;
}

std::uint32_t ShortcutIndex::first_allowed(std::uint32_t entry,
                                           std::span<const std::uint8_t> allowed) const noexcept {
  while (entry != kNone && allowed[entry] == 0) {
    entry = next_equal_.empty() ? kNone : next_equal_[entry];
  }
  return entry;
}

std::uint32_t ShortcutIndex::find(std::string_view typed,
                                  std::span<const std::uint8_t> allowed) const noexcept {
  // The whole walk: the pair table only knows the first of each node's entries.
  std::uint32_t best = kNone;
  const Node* node = nodes_.data();
  for (std::size_t depth = 0; depth < typed.size(); ++depth) {
    unsigned symbol = symbol_of(from_end(typed, depth));
    if (symbol >= 64) break;
    std::uint64_t bit = std::uint64_t{1} << symbol;
    if ((node->children & bit) == 0) break;
    node = &nodes_[node->first_child + std::popcount(node->children & (bit - 1))];
    if (node->entry != kNone) {
      const std::uint32_t entry = first_allowed(node->entry, allowed);
      if (entry != kNone) best = entry;
    }
  }
  if (wide_.empty() || typed.empty()) return best;
  const auto last = static_cast<unsigned char>(typed.back());
  auto it = std::lower_bound(wide_.begin(), wide_.end(), last,
                             [](const Wide& w, unsigned char c) { return w.last < c; });
  for (; it != wide_.end() && it->last == last && it->position < best; ++it) {
    if (allowed[it->position] != 0 && typed.ends_with(it->text)) return it->position;
  }
  return best;
}

std::uint32_t ShortcutIndex::find_in_trie(std::string_view typed) const noexcept {
  std::uint32_t best = kNone;
  const Node* node = nodes_.data();
  std::size_t depth = 0;
  if (typed.size() >= 2 && !pairs_.empty()) {
    unsigned last = symbol_of(from_end(typed, 0));
    unsigned before = symbol_of(from_end(typed, 1));
    if (last < kSymbolCount && before < kSymbolCount) {
      const Pair& pair = pairs_[last * kSymbolCount + before];
      if (pair.node == kNone) return pair.best;
      best = pair.best;
      node = &nodes_[pair.node];
      depth = 2;
    }
  }
  for (; depth < typed.size(); ++depth) {
    unsigned symbol = symbol_of(from_end(typed, depth));
    if (symbol >= 64) break;
    std::uint64_t bit = std::uint64_t{1} << symbol;
    if ((node->children & bit) == 0) break;
    node = &nodes_[node->first_child + std::popcount(node->children & (bit - 1))];
    if (node->entry != kNone) best = node->entry;
  }
  return best;
}

}  // namespace pravel
