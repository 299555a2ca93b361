#pragma once

// When the hidden window may let its page go. The page costs far more memory than the rest of
// the process (on Linux, WebKit's web and network processes), while the back end keeps expanding
// with the shortcuts the page registered last. So a window hidden for a while drops its page, and
// "Show Pravel", the tray, a second start or an AI shortcut bring a new one.
//
// The page decides the delay (its settings) and says when it is busy (a dialog or the AI overlay
// is open: letting it go would lose what is on screen). A page that has not spoken yet is still
// starting and is never let go. Everything runs on the shell's main thread; the lock only keeps
// tests and stray callers honest.

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>

#include "bridge/command_table.hpp"

namespace pravel {

class PageRest {
 public:
  static constexpr std::chrono::milliseconds default_delay{std::chrono::minutes(2)};

  // A new page runs: it has said nothing yet.
  void page_started();
  // From the page: how long a hidden window keeps it (nullopt: always) and whether it is busy.
  void page_settled(std::optional<std::chrono::milliseconds> delay, bool busy);

  // The back end keeps the page for work on its way to it (the snippet picker, from its hotkey
  // until it closes), whatever the page said.
  void set_kept(bool kept);

  // With the window hidden for `hidden_for`: how long until the page may go (zero: now), or
  // nullopt while it must stay (starting, busy, or kept always).
  std::optional<std::chrono::milliseconds> release_due(std::chrono::milliseconds hidden_for) const;

  // Run after every change the page makes, so that the shell can set its timer again.
  void on_change(std::function<void()> fn);

 private:
  mutable std::mutex lock_;
  bool settled_ = false;
  bool busy_ = false;
  bool kept_ = false;
  std::optional<std::chrono::milliseconds> delay_ = default_delay;
  std::function<void()> on_change_;
};

// The process's one instance, shared by the shell and the command.
PageRest& page_rest();

// set_page_rest {releaseAfterSeconds: number | null, busy: boolean} -> null.
// releaseAfterSeconds: seconds a hidden window keeps its page (0 to a day); null keeps it always,
// and a missing one means the default delay.
void register_page_rest_commands(CommandTable& table, PageRest& rest);

}  // namespace pravel
