#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "app/running_apps.hpp"
#include "platform/linux/x11_apps.hpp"

namespace pravel {
namespace {

// A top-level window with a WM_CLASS and a child inside it (where the focus often sits), and a
// window without a class: the application is named from the nearest window that has one.
TEST(X11Apps, WindowClassOfTheFocusedWindowAndTheRunningList) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display";
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  const Window root = DefaultRootWindow(display);
  Window top = XCreateSimpleWindow(display, root, 0, 0, 100, 100, 0, 0, 0);
  XClassHint hint{const_cast<char*>("probe"), const_cast<char*>("PravelProbe")};
  XSetClassHint(display, top, &hint);
  Window child = XCreateSimpleWindow(display, top, 0, 0, 50, 50, 0, 0, 0);
  Window bare = XCreateSimpleWindow(display, root, 0, 0, 10, 10, 0, 0, 0);
  XMapWindow(display, child);
  XMapWindow(display, top);
  XSync(display, False);

  EXPECT_EQ(x11_window_class(display, child), "PravelProbe");
  EXPECT_EQ(x11_window_class(display, top), "PravelProbe");
  EXPECT_EQ(x11_window_class(display, bare), "");
  EXPECT_EQ(x11_window_class(display, root), "");
  EXPECT_EQ(x11_window_class(display, PointerRoot), "");

  // A window manager lists the window once it manages it; without one, it is found mapped.
  bool listed = false;
  for (int i = 0; i < 100 && !listed; ++i) {
    auto names = running_applications();
    ASSERT_TRUE(names) << names.error();
    listed = std::find(names->begin(), names->end(), "PravelProbe") != names->end();
    if (!listed) std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  EXPECT_TRUE(listed);
  EXPECT_EQ(tidy_application_names({"xterm", "Firefox", "", "XTerm", "  ", "firefox"}),
            (std::vector<std::string>{"Firefox", "xterm"}));
  XDestroyWindow(display, top);
  XDestroyWindow(display, bare);
  XCloseDisplay(display);
}

}  // namespace
}  // namespace pravel
