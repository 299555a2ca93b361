#include "expansion/expansion_state.hpp"

#include <algorithm>
#include <cstring>
#include <exception>

#include "text/text_helpers.hpp"
#include "expansion/case_following.hpp"
#include "expansion/key_char.hpp"
#include "text/unicode_text.hpp"

namespace pravel {

std::atomic<bool> hook_started{false};

// Holds the lock; marks the state unusable when left by an exception.
class ExpansionState::Guard {
 public:
  explicit Guard(ExpansionState& state)
      : state_(state), lock_(state.mutex_), exceptions_(std::uncaught_exceptions()) {}
  ~Guard() {
    if (std::uncaught_exceptions() > exceptions_) state_.unusable_ = true;
  }
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;

 private:
  ExpansionState& state_;
  std::lock_guard<std::mutex> lock_;
  int exceptions_;
};

void ExpansionState::apply_app_rules() {
  app_off_ = lists_application(off_apps_, focused_app_);
  if (ruled_.empty()) {
    allowed_.clear();
    return;
  }
  // Entries without rules are always allowed: only the ruled ones change with the focus.
  if (allowed_.size() != shortcuts_.size()) allowed_.assign(shortcuts_.size(), 1);
  for (std::uint32_t position : ruled_) {
    allowed_[position] = rules_allow(shortcuts_[position].apps, focused_app_);
  }
}

std::expected<void, std::string> ExpansionState::replace_shortcuts(
    std::vector<ExpansionShortcut> shortcuts, const std::function<void()>& while_locked,
    std::vector<std::string> off_apps) {
  ShortcutIndex index(shortcuts);
  off_apps = application_keys(std::move(off_apps));
  std::vector<std::uint32_t> ruled;
  for (std::uint32_t i = 0; i < shortcuts.size(); ++i) {
    if (!shortcuts[i].apps.empty()) ruled.push_back(i);
  }
  // The old list and index are freed after the lock is released.
  std::vector<ExpansionShortcut> old_shortcuts;
  ShortcutIndex old_index;
  {
    Guard guard(*this);
    if (unusable_) return std::unexpected(std::string("shortcut state is unavailable"));
    old_shortcuts.swap(shortcuts_);
    shortcuts_.swap(shortcuts);
    std::swap(old_index, index_);
    std::swap(index_, index);
    typed_size_ = 0;
    ruled_.swap(ruled);
    off_apps_.swap(off_apps);
    uses_app_rules_.store(!ruled_.empty() || !off_apps_.empty(), std::memory_order_relaxed);
    allowed_.clear();  // a new list: every entry's answer is worked out again
    apply_app_rules();
    if (while_locked) while_locked();
  }
  return {};
}

std::string ExpansionState::typed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::string(typed_, typed_size_);
}

std::shared_ptr<ExpansionState> expansion_state() {
  static const std::shared_ptr<ExpansionState> state = std::make_shared<ExpansionState>();
  return state;
}

KeyOutcome handle_key_down(ExpansionState& state, std::uint32_t vk) {
  return handle_key_effect(state, key_char(vk));
}

void forget_typed(ExpansionState& state) {
  ExpansionState::Guard guard(state);
  if (!state.unusable_) state.typed_size_ = 0;
}

void set_focused_application(ExpansionState& state, std::string_view name) {
  std::string key = application_key(name);
  ExpansionState::Guard guard(state);
  if (state.unusable_ || key == state.focused_app_) return;
  state.focused_app_ = std::move(key);
  state.apply_app_rules();
  if (state.app_off_) state.typed_size_ = 0;
}

namespace {

// What a registered shortcut does once `erase_count` typed characters are to be taken back.
KeyOutcome outcome_of(ExpansionShortcut matched, std::size_t erase_count,
                      TypedCase typed_as = TypedCase::as_stored) {
  if (!matched.aiMode) {
    return Expand{erase_count, std::move(matched.content), matched.placeholders, typed_as,
                  matched.paste};
  }
  return AiTrigger{erase_count, std::move(matched.shortcut), std::move(matched.content),
                   matched.title ? std::move(*matched.title) : std::string("AI Help")};
}

}  // namespace

KeyOutcome handle_key_effect(ExpansionState& state, const KeyEffect& effect) {
  if (effect.kind == KeyEffect::Kind::none) return PassOn{};
  const LowerBytes character =
      effect.kind == KeyEffect::Kind::append ? lower_utf8(effect.character) : LowerBytes{};
  // Lower-casing changed the character: it was typed in upper case.
  bool upper = effect.upper;
  if (!upper && effect.character >= 0x80 && character.size > 0) {
    std::size_t end = 0;
    upper = next_scalar_value(character.view(), end) != effect.character || end != character.size;
  }

  ExpansionShortcut matched;
  TypedCase typed_as = TypedCase::as_stored;
  {
    ExpansionState::Guard guard(state);
    if (state.unusable_) return PassOn{};
    char* typed = state.typed_;
    std::size_t& size = state.typed_size_;
    switch (effect.kind) {
      case KeyEffect::Kind::erase:
        // A whole UTF-8 sequence: continuation bytes, then the lead byte.
        while (size > 0 && (static_cast<unsigned char>(typed[size - 1]) & 0xC0) == 0x80) --size;
        if (size > 0) --size;
        return PassOn{};
      case KeyEffect::Kind::clear:
        size = 0;
        return PassOn{};
      default:
        break;
    }
    if (state.app_off_) return PassOn{};
    if (size + character.size > kTypedCapacity) {
      // Drop whole characters from the front until the new one fits.
      std::size_t drop = size + character.size - kTypedCapacity;
      while (drop < size && (static_cast<unsigned char>(typed[drop]) & 0xC0) == 0x80) ++drop;
      std::memmove(typed, typed + drop, size - drop);
      std::memmove(state.typed_upper_, state.typed_upper_ + drop, size - drop);
      size -= drop;
    }
    std::memcpy(typed + size, character.bytes, character.size);
    std::fill_n(state.typed_upper_ + size, character.size, upper);
    size += character.size;
    const std::string_view text(typed, size);
    const std::uint32_t hit =
        state.allowed_.empty() ? state.index_.find(text) : state.index_.find(text, state.allowed_);
    if (hit == ShortcutIndex::kNone) return PassOn{};
    matched = state.shortcuts_[hit];
    if (matched.matchCase) {
      // The shortcut (lower-cased) ends the buffer.
      const std::size_t n = std::min(matched.shortcut.size(), size);
      typed_as = typed_case(std::string_view(typed + size - n, n), state.typed_upper_ + size - n);
    }
    size = 0;
  }

  const std::size_t characters = count_scalar_values(matched.shortcut);
  return outcome_of(std::move(matched), characters > 0 ? characters - 1 : 0, typed_as);
}

std::optional<KeyOutcome> outcome_for_shortcut(ExpansionState& state, std::string_view shortcut) {
  const std::string wanted = to_lower_full(trim_white_space(shortcut));
  ExpansionShortcut found;
  {
    ExpansionState::Guard guard(state);
    if (state.unusable_) return std::nullopt;
    const auto hit = std::find_if(state.shortcuts_.begin(), state.shortcuts_.end(),
                                  [&](const ExpansionShortcut& s) { return s.shortcut == wanted; });
    if (hit == state.shortcuts_.end()) return std::nullopt;
    found = *hit;
  }
  return outcome_of(std::move(found), 0);
}

}  // namespace pravel
