#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "expansion/expansion_shortcut.hpp"
#include "expansion/key_char.hpp"
#include "expansion/key_outcome.hpp"
#include "expansion/shortcut_index.hpp"

namespace pravel {

inline constexpr std::size_t kTypedCapacity = 80;

// The registered shortcuts and the characters typed last, behind one lock. A holder that fails
// (throws) while holding the lock leaves the state unusable: registration then fails and every
// key passes on.
class ExpansionState {
 public:
  // Replaces the list (already normalised) and empties the typed buffer. `while_locked` runs
  // before the lock is released (the hook thread is started there). The index is built before
  // the lock is taken, so keys are never held up by a long list. `off_apps` names the
  // applications where nothing expands.
  std::expected<void, std::string> replace_shortcuts(std::vector<ExpansionShortcut> shortcuts,
                                                     const std::function<void()>& while_locked = {},
                                                     std::vector<std::string> off_apps = {});

  // Whether the list or the off list names applications: only then does the keyboard monitor
  // need to tell which application has the focus.
  bool uses_application_rules() const { return uses_app_rules_.load(std::memory_order_relaxed); }

  // The typed buffer (a copy), for diagnostics and tests.
  std::string typed() const;

 private:
  friend KeyOutcome handle_key_effect(ExpansionState& state, const KeyEffect& effect);
  friend void forget_typed(ExpansionState& state);
  friend void set_focused_application(ExpansionState& state, std::string_view name);

// What the registered snippet with this shortcut (compared as registered: trimmed and lower-cased
// by the page's rules) does when inserted where nothing was typed: nothing to erase. nullopt when
// no snippet has it.
std::optional<KeyOutcome> outcome_for_shortcut(ExpansionState& state, std::string_view shortcut);
  friend std::optional<KeyOutcome> outcome_for_shortcut(ExpansionState& state,
                                                        std::string_view shortcut);

  class Guard;

  // Works out, under the lock, what the focused application allows.
  void apply_app_rules();

  mutable std::mutex mutex_;
  bool unusable_ = false;
  std::vector<ExpansionShortcut> shortcuts_;
  ShortcutIndex index_;
  char typed_[kTypedCapacity] = {};
  // Per byte of typed_: its character was typed in upper case (for snippets that match case).
  bool typed_upper_[kTypedCapacity] = {};
  std::size_t typed_size_ = 0;
  // Per-application rules: the off list, the focused application (a key, empty when unknown),
  // the positions of the entries with rules, and for the focused application whether each entry
  // may fire (empty when no entry has rules, so that plain lists take the usual walk).
  std::vector<std::string> off_apps_;
  std::string focused_app_;
  std::vector<std::uint32_t> ruled_;
  std::vector<std::uint8_t> allowed_;
  bool app_off_ = false;
  std::atomic<bool> uses_app_rules_{false};
};

// The process-wide state, created empty on first use.
std::shared_ptr<ExpansionState> expansion_state();

// Set once, by the first successful registration, when it starts the hook thread.
extern std::atomic<bool> hook_started;

// Applies one physical key-down (a Windows virtual-key code, read with the US table) and says
// what to do with it. Allocates nothing unless a shortcut fires.
KeyOutcome handle_key_down(ExpansionState& state, std::uint32_t vk);

// The same for a key whose effect the keyboard adapter has worked out from the active layout
// (the character the application received). An appended character is stored lower-cased, with
// the case it was typed in beside it; when the buffer is full, whole characters leave it from
// the front.
KeyOutcome handle_key_effect(ExpansionState& state, const KeyEffect& effect);

// Empties the typed buffer: the text being typed is no longer the one the buffer describes (the
// focus moved, a mouse click moved the caret, a character arrived that the adapter cannot name).
void forget_typed(ExpansionState& state);

// What the registered snippet with this shortcut (compared as registered: trimmed and lower-cased
// by the page's rules) does when inserted where nothing was typed: nothing to erase. nullopt when
// no snippet has it.
std::optional<KeyOutcome> outcome_for_shortcut(ExpansionState& state, std::string_view shortcut);

// The keyboard monitor names the application that has the focus (its executable or window class;
// empty when unknown). Snippets whose rules leave it out cannot fire there; in an application of
// the off list nothing fires and nothing typed is kept.
void set_focused_application(ExpansionState& state, std::string_view name);

}  // namespace pravel
