#include "platform/linux/x11_held_keys.hpp"

#include <cstring>
#include <mutex>

namespace pravel {

namespace {

// Held while the receiver runs, so that replacing it waits for a call under way.
std::mutex g_receiver_lock;
HeldKeyReceiver g_receiver;
std::mutex g_starter_lock;
const void* g_starter_owner = nullptr;
std::function<void()> g_starter;

}  // namespace

bool is_xtest_device(Display* display, const XIDeviceInfo& device, Atom xtest_property) {
  if (device.name && std::strstr(device.name, "XTEST") != nullptr) return true;
  if (xtest_property == None) return false;
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  if (XIGetProperty(display, device.deviceid, xtest_property, 0, 1, False, AnyPropertyType, &type,
                    &format, &items, &after, &data) != Success) {
    return false;
  }
  if (data) XFree(data);
  return type != None;
}

void set_held_key_receiver(HeldKeyReceiver receiver) {
  std::lock_guard guard(g_receiver_lock);
  g_receiver = std::move(receiver);
}

bool report_held_keys(std::span<const HeldKeyPress> presses) {
  if (presses.empty()) return false;
  std::lock_guard guard(g_receiver_lock);
  return g_receiver && g_receiver(presses);
}

void set_hold_starter(const void* owner, std::function<void()> starter) {
  std::lock_guard guard(g_starter_lock);
  g_starter_owner = owner;
  g_starter = std::move(starter);
}

void remove_hold_starter(const void* owner) {
  std::lock_guard guard(g_starter_lock);
  if (g_starter_owner != owner) return;
  g_starter_owner = nullptr;
  g_starter = nullptr;
}

void start_hold() {
  std::lock_guard guard(g_starter_lock);
  if (g_starter) g_starter();
}

}  // namespace pravel
