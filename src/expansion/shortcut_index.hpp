#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "expansion/expansion_shortcut.hpp"

namespace pravel {

// Answers "which entry of a normalised shortcut list fires for this typed buffer" without
// looking at every entry: a trie over the reversed shortcuts, walked backwards from the end of
// the buffer. The deepest entry on the walk is the longest shortcut that ends the buffer, which
// is the first match in the list's order (longest first); equal shortcuts keep the first
// position. The walk is bounded by the buffer length and allocates nothing. Shortcuts with
// characters outside the US keys' unshifted set (other layouts, Shift symbols) are kept apart,
// grouped by their last byte, and compared whole against the end of the buffer.
class ShortcutIndex {
 public:
  static constexpr std::uint32_t kNone = UINT32_MAX;
  // Shortcuts longer than the buffer can never end it.
  static constexpr std::size_t kMaxLength = 80;

  ShortcutIndex();
  // `shortcuts` in normalised order; positions refer to it.
  explicit ShortcutIndex(std::span<const ExpansionShortcut> shortcuts);

  // Position of the entry that fires for `typed`, or kNone.
  std::uint32_t find(std::string_view typed) const noexcept;

  // The same among the entries whose `allowed` byte (by position) is not 0: the others are as
  // if they were not in the list, so a shorter shortcut, or a later equal one, may fire instead.
  std::uint32_t find(std::string_view typed, std::span<const std::uint8_t> allowed) const noexcept;

 private:
  // Children of a node are stored next to each other, ordered by symbol; `children` has one bit
  // per key character (see symbol_of), so a step down is one load and a population count.
  struct Node {
    std::uint64_t children = 0;
    std::uint32_t first_child = 0;
    std::uint32_t entry = kNone;
  };

  void build(std::span<const ExpansionShortcut> shortcuts, std::span<const std::uint32_t> order);

  // The walk's first two steps, looked up at once for every pair of last characters: the node
  // two characters down (kNone when the path ends sooner) and the best entry on the way.
  struct Pair {
    std::uint32_t node = kNone;
    std::uint32_t best = kNone;
  };

  std::uint32_t child(std::uint32_t node, unsigned symbol) const noexcept;
  std::uint32_t find_in_trie(std::string_view typed) const noexcept;
  void build_pairs();

  // The first allowed of the equal shortcuts starting at `entry`, or kNone.
  std::uint32_t first_allowed(std::uint32_t entry,
                              std::span<const std::uint8_t> allowed) const noexcept;

  std::vector<Node> nodes_;
  std::vector<Pair> pairs_;  // empty for an empty list
  // For each position, the next position with an equal shortcut, or kNone; empty while the list
  // has no equal shortcuts (a node keeps only the first of them).
  std::vector<std::uint32_t> next_equal_;

  struct Wide {
    unsigned char last;
    std::uint32_t position;
    std::string text;
  };
  std::vector<Wide> wide_;  // ordered by last byte, then position
};

}  // namespace pravel
