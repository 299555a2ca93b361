/*
 * Keeps one process-wide window id behind a mutex: set_paste_target stores it, and paste_target
 * reads it, treating 0 as no window.
 */
#include "expansion/paste_target.hpp"

#include <mutex>

namespace pravel {

namespace {
std::mutex& target_lock() {
  static std::mutex lock;
  return lock;
}
WindowId g_target = 0;
}  // namespace

void set_paste_target(WindowId window) {
  std::lock_guard guard(target_lock());
  g_target = window;
}

std::optional<WindowId> paste_target() {
  std::lock_guard guard(target_lock());
  if (g_target == 0) return std::nullopt;
  return g_target;
}

}  // namespace pravel
