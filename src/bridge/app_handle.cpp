#include "bridge/app_handle.hpp"

#include <atomic>
#include <mutex>

namespace pravel {

namespace {
std::shared_ptr<AppHandle>& slot_owner() {
  static std::shared_ptr<AppHandle> owner;
  return owner;
}
std::atomic<AppHandle*> g_handle{nullptr};
std::once_flag g_once;
}  // namespace

bool store_app_handle(std::shared_ptr<AppHandle> handle) {
  bool stored = false;
  std::call_once(g_once, [&] {
    slot_owner() = std::move(handle);
    g_handle.store(slot_owner().get(), std::memory_order_release);
    stored = true;
  });
  return stored;
}

AppHandle* app_handle() { return g_handle.load(std::memory_order_acquire); }

}  // namespace pravel
