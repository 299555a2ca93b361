#include "platform/linux/x11_errors.hpp"

#include <algorithm>
#include <mutex>
#include <vector>

namespace pravel {

namespace {

std::mutex g_lock;
std::vector<Display*> g_displays;
XErrorHandler g_previous = nullptr;
bool g_installed = false;

int filter_error(Display* display, XErrorEvent* event) {
  XErrorHandler previous = nullptr;
  {
    std::lock_guard guard(g_lock);
    if (std::find(g_displays.begin(), g_displays.end(), display) != g_displays.end()) return 0;
    previous = g_previous;
  }
  return previous ? previous(display, event) : 0;
}

}  // namespace

void ignore_x_errors_on(Display* display) {
  std::lock_guard guard(g_lock);
  g_displays.push_back(display);
  if (!g_installed) {
    g_installed = true;
    g_previous = XSetErrorHandler(filter_error);
  }
}

void forget_x_display(Display* display) {
  std::lock_guard guard(g_lock);
  std::erase(g_displays, display);
}

}  // namespace pravel
