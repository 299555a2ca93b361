// The tray icon where no StatusNotifierWatcher runs: the indicator's stand-in docks into an XEmbed
// system tray (a small one run by the test) and is driven with the pointer through XTEST.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <optional>
#include <thread>
#include <utility>

#include "support.hpp"

// Xlib last: its macros (None, Bool, Status) clash with C++ headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace pravel {
namespace {

using namespace std::chrono_literals;
using testing::PravelRun;

constexpr int kIconSize = 24;

// The manager side of the system tray protocol: owns _NET_SYSTEM_TRAY_S<screen>, and on a dock
// request reparents the icon into its own window at the screen's top-left corner.
class XembedTray {
 public:
  XembedTray() : display_(XOpenDisplay(nullptr)) {
    if (!display_) return;
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    const int screen = DefaultScreen(display_);
    const Window root = RootWindow(display_, screen);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;  // kept where it is, no frame
    attributes.background_pixel = BlackPixel(display_, screen);
    box_ = XCreateWindow(display_, root, 0, 0, kIconSize, kIconSize, 0, CopyFromParent, InputOutput,
                         CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
    XMapRaised(display_, box_);
    opcode_ = XInternAtom(display_, "_NET_SYSTEM_TRAY_OPCODE", False);
    const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(screen);
    const Atom selection = XInternAtom(display_, name.c_str(), False);
    XSetSelectionOwner(display_, selection, box_, CurrentTime);
    owned_ = XGetSelectionOwner(display_, selection) == box_;
    XEvent manager{};
    manager.xclient.type = ClientMessage;
    manager.xclient.window = root;
    manager.xclient.message_type = XInternAtom(display_, "MANAGER", False);
    manager.xclient.format = 32;
    manager.xclient.data.l[0] = CurrentTime;
    manager.xclient.data.l[1] = static_cast<long>(selection);
    manager.xclient.data.l[2] = static_cast<long>(box_);
    XSendEvent(display_, root, False, StructureNotifyMask, &manager);
    XSync(display_, False);
  }
  ~XembedTray() {
    if (!display_) return;
    XDestroyWindow(display_, box_);
    XCloseDisplay(display_);
  }
  XembedTray(const XembedTray&) = delete;
  XembedTray& operator=(const XembedTray&) = delete;

  bool ready() const { return owned_; }

  // Handles the dock requests that have arrived; true once an icon is docked and shown.
  bool docked() {
    while (XPending(display_)) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type == ClientMessage && event.xclient.message_type == opcode_ &&
          event.xclient.data.l[1] == 0 /* SYSTEM_TRAY_REQUEST_DOCK */) {
        icon_ = static_cast<Window>(event.xclient.data.l[2]);
        XReparentWindow(display_, icon_, box_, 0, 0);
        XResizeWindow(display_, icon_, kIconSize, kIconSize);
        XMapRaised(display_, icon_);
        XSync(display_, False);
      }
    }
    if (icon_ == 0) return false;
    XWindowAttributes attributes;
    return XGetWindowAttributes(display_, icon_, &attributes) && attributes.map_state == IsViewable;
  }

  // A press and a release of `button` at the screen point.
  void click(int x, int y, unsigned button) {
    XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(display_, button, True, CurrentTime);
    XSync(display_, False);
    std::this_thread::sleep_for(60ms);
    XTestFakeButtonEvent(display_, button, False, CurrentTime);
    XSync(display_, False);
  }
  void click_icon(unsigned button) { click(kIconSize / 2, kIconSize / 2, button); }

  // The open popup menu's window (a viewable top-level typed as a menu): x, y, width, height.
  std::optional<std::pair<std::pair<int, int>, std::pair<int, int>>> open_menu() {
    const Atom type = XInternAtom(display_, "_NET_WM_WINDOW_TYPE", False);
    const Atom popup = XInternAtom(display_, "_NET_WM_WINDOW_TYPE_POPUP_MENU", False);
    Window root_return, parent;
    Window* children = nullptr;
    unsigned count = 0;
    XSync(display_, False);
    if (!XQueryTree(display_, DefaultRootWindow(display_), &root_return, &parent, &children, &count))
      return std::nullopt;
    std::optional<std::pair<std::pair<int, int>, std::pair<int, int>>> found;
    for (unsigned i = 0; i < count && !found; ++i) {
      XWindowAttributes attributes;
      if (!XGetWindowAttributes(display_, children[i], &attributes) ||
          attributes.map_state != IsViewable) {
        continue;
      }
      Atom actual;
      int format;
      unsigned long items, after;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(display_, children[i], type, 0, 4, False, XA_ATOM, &actual, &format,
                             &items, &after, &data) == Success &&
          data) {
        for (unsigned long k = 0; k < items; ++k) {
          if (reinterpret_cast<Atom*>(data)[k] == popup) {
            found = std::pair{std::pair{attributes.x, attributes.y},
                              std::pair{attributes.width, attributes.height}};
          }
        }
        XFree(data);
      }
    }
    if (children) XFree(children);
    return found;
  }

 private:
  Display* display_ = nullptr;
  Window box_ = 0;
  Window icon_ = 0;
  Atom opcode_ = 0;
  bool owned_ = false;
};

class TrayFallbackTest : public testing::PravelWindowTest {
 protected:
  void prepare() override { ASSERT_TRUE(x_.ok()); }

  bool wait(const std::function<bool()>& ready, std::chrono::milliseconds limit = 30s) {
    return testing::wait_until(ready, limit);
  }

  testing::XWindows x_;
};

TEST_F(TrayFallbackTest, LeftReleaseShowsMiddleShowsRightOpensTheMenuWhoseQuitEndsWithZero) {
  XembedTray tray;
  ASSERT_TRUE(tray.ready()) << "could not own the system tray selection";
  PravelRun app(dir_);
  ASSERT_GT(app.pid(), 0);
  std::optional<unsigned long> window;
  ASSERT_TRUE(wait([&] {
    window = x_.find(app.pid(), "Pravel");
    return window && x_.viewable(*window);
  }, 60s)) << "no mapped window titled Pravel";
  ASSERT_TRUE(wait([&] { return tray.docked(); }, 60s)) << "no tray icon docked";

  // The left button shows the window on its release, and never opens the menu.
  x_.request_close(*window);
  ASSERT_TRUE(wait([&] { return !x_.viewable(*window); })) << "close did not hide";
  tray.click_icon(1);
  EXPECT_TRUE(wait([&] { return x_.viewable(*window); })) << "a left click did not show";
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(tray.open_menu()) << "a left click opened the menu";

  // The middle button: "Show Pravel", as on an indicator host.
  x_.request_close(*window);
  ASSERT_TRUE(wait([&] { return !x_.viewable(*window); }));
  tray.click_icon(2);
  EXPECT_TRUE(wait([&] { return x_.viewable(*window); })) << "a middle click did not show";

  // The right button opens the menu: "Show Pravel", then "Quit".
  tray.click_icon(3);
  std::optional<std::pair<std::pair<int, int>, std::pair<int, int>>> menu;
  ASSERT_TRUE(wait([&] { return (menu = tray.open_menu()).has_value(); })) << "no menu";
  std::this_thread::sleep_for(400ms);  // a release right after the menu opens is not a choice
  const auto [place, size] = *menu;
  tray.click(place.first + size.first / 2, place.second + size.second * 3 / 4, 1);
  ASSERT_TRUE(wait([&] { return app.exit_status().has_value(); })) << "Quit did not end";
  const int status = *app.exit_status();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace pravel
