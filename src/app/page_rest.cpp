#include "app/page_rest.hpp"

#include <cmath>

namespace pravel {

void PageRest::page_started() {
  std::lock_guard guard(lock_);
  settled_ = false;
  busy_ = false;
}

void PageRest::page_settled(std::optional<std::chrono::milliseconds> delay, bool busy) {
  std::function<void()> notify;
  {
    std::lock_guard guard(lock_);
    settled_ = true;
    busy_ = busy;
    delay_ = delay;
    notify = on_change_;
  }
  if (notify) notify();
}

void PageRest::set_kept(bool kept) {
  std::function<void()> notify;
  {
    std::lock_guard guard(lock_);
    if (kept_ == kept) return;
    kept_ = kept;
    notify = on_change_;
  }
  if (notify) notify();
}

std::optional<std::chrono::milliseconds> PageRest::release_due(
    std::chrono::milliseconds hidden_for) const {
  std::lock_guard guard(lock_);
  if (!settled_ || busy_ || kept_ || !delay_) return std::nullopt;
  if (hidden_for >= *delay_) return std::chrono::milliseconds(0);
  return *delay_ - hidden_for;
}

void PageRest::on_change(std::function<void()> fn) {
  std::lock_guard guard(lock_);
  on_change_ = std::move(fn);
}

PageRest& page_rest() {
  static PageRest rest;
  return rest;
}

void register_page_rest_commands(CommandTable& table, PageRest& rest) {
  table.add("set_page_rest", [&rest](const Args& args) -> CommandResult {
    // A day at most: longer waits are "always" in practice and would overflow no timer.
    constexpr double longest_seconds = 24.0 * 60 * 60;
    auto after = args.optional("releaseAfterSeconds");
    if (!after) return std::unexpected(after.error());
    std::optional<std::chrono::milliseconds> delay;
    if (!*after) {
      delay = PageRest::default_delay;
    } else if (!(*after)->is_null()) {
      const Json& value = **after;
      if (!value.is_number()) {
        return std::unexpected(args.mismatch("releaseAfterSeconds", value, "a number"));
      }
      double seconds = value.get<double>();
      if (!std::isfinite(seconds) || seconds < 0 || seconds > longest_seconds) {
        return std::unexpected(args.failure(
            "releaseAfterSeconds", "expected a number of seconds from 0 to 86400, or null"));
      }
      delay = std::chrono::milliseconds(std::llround(seconds * 1000));
    }
    auto busy = args.flag("busy");
    if (!busy) return std::unexpected(busy.error());
    rest.page_settled(delay, *busy);
    return Json(nullptr);
  });
}

}  // namespace pravel
