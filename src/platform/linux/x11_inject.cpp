// Synthesised input for X11 through XTest, on a Display connection of its own.
//
// Characters on the current keymap are pressed directly (Shift for the second level). Others go
// through spare keycodes (keycodes with no symbol) remapped with XChangeKeyboardMapping. Clients
// pick up a new mapping only after they have processed MappingNotify, so remapping one keycode
// quickly loses or changes characters in GTK clients. Measured: rotating at least 16 spare
// keycodes, never remapping one within 30 ms of its last use, and restoring the mapping a while
// after the last use works reliably.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "expansion/injector.hpp"
#include "platform/linux/x11_errors.hpp"

namespace pravel {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr auto kRemapGap = milliseconds(30);
// Restoring sooner loses characters when clients are slow to read the new mapping (seen at
// 100 ms on a loaded machine: GTK fetches the keymap after the notification, by which time the
// spare was empty again). Spare keycodes have no physical key, so keeping them longer is harmless.
constexpr auto kRestoreAfter = milliseconds(1000);
constexpr std::size_t kWantedSpares = 32;

KeySym keysym_for(char32_t cp) {
  if ((cp >= 0x20 && cp <= 0x7E) || (cp >= 0xA0 && cp <= 0xFF)) return cp;
  return 0x01000000 | cp;
}

// The keysym of a Windows virtual key, for the few keys the system sends as keys.
KeySym keysym_for_vk(std::uint16_t vk) {
  switch (vk) {
    case 0x08: return XK_BackSpace;
    case 0x09: return XK_Tab;
    case 0x0D: return XK_Return;
    case 0x10: return XK_Shift_L;
    case 0x11: return XK_Control_L;
    case 0x12: return XK_Alt_L;
    case 0x1B: return XK_Escape;
    case 0x20: return XK_space;
    case 0x2E: return XK_Delete;
    default: break;
  }
  if (vk >= '0' && vk <= '9') return vk;
  if (vk >= 'A' && vk <= 'Z') return vk - 'A' + 'a';
  return NoSymbol;
}

struct KeyPlace {
  KeyCode code = 0;
  int level = 0;  // 0: plain, 1: with Shift
};

struct Spare {
  KeyCode code = 0;
  KeySym sym = NoSymbol;  // what it is mapped to now (NoSymbol: restored)
  Clock::time_point last_use{};
};

class XTestInjector final : public Injector {
 public:
  XTestInjector() = default;

  ~XTestInjector() override {
    if (!display_) return;
    {
      std::lock_guard guard(lock_);
      stopping_ = true;
    }
    wake_.notify_all();
    restorer_.join();
    std::lock_guard guard(lock_);
    restore_spares();
    XSync(display_, False);
    forget_x_display(display_);
    XCloseDisplay(display_);
  }

  void send(std::span<const TypingEvent> events) override {
    if (events.empty()) return;
    std::unique_lock guard(lock_);
    if (!ensure_open()) return;
    if (!spares_in_use()) load_keymap();
    caps_locked_ = caps_lock_on();
    char16_t high = 0;
    for (const TypingEvent& e : events) {
      if (e.vk != 0) {
        press_vk(e.vk, !e.key_up);
        continue;
      }
      if (e.key_up) continue;  // a unit is typed whole on its press
      const char16_t u = e.unit;
      if (u >= 0xD800 && u <= 0xDBFF) {
        high = u;
        continue;
      }
      char32_t cp = u;
      if (u >= 0xDC00 && u <= 0xDFFF) {
        cp = high ? 0x10000 + ((char32_t{high} - 0xD800) << 10) + (u - 0xDC00) : 0xFFFD;
      }
      high = 0;
      type_code_point(cp);
    }
    XSync(display_, False);
    if (spares_in_use()) wake_.notify_all();
  }

  WindowId foreground_window() override {
    std::lock_guard guard(lock_);
    if (!ensure_open()) return 0;
    return focused_top_level();
  }

  void set_foreground_window(WindowId id) override {
    if (id == 0) return;
    std::unique_lock guard(lock_);
    if (!ensure_open()) return;
    const Window window = static_cast<Window>(id);
    const Window root = DefaultRootWindow(display_);
    if (has_property(root, net_check_)) {
      XEvent event{};
      event.xclient.type = ClientMessage;
      event.xclient.window = window;
      event.xclient.message_type = net_active_;
      event.xclient.format = 32;
      event.xclient.data.l[0] = 2;  // source: a pager, so window managers do not refuse it
      event.xclient.data.l[1] = CurrentTime;
      XSendEvent(display_, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    } else {
      XRaiseWindow(display_, window);
      XSetInputFocus(display_, window, RevertToParent, CurrentTime);
    }
    XSync(display_, False);
    // Keys sent right after would reach the old window while the window manager is still at
    // work: wait (briefly) until the focus has arrived.
    const auto deadline = Clock::now() + milliseconds(300);
    while (focused_top_level() != id && Clock::now() < deadline) {
      guard.unlock();
      std::this_thread::sleep_for(milliseconds(5));
      guard.lock();
    }
  }

 private:
  // The connection is opened on first use, so that a process that never types pays nothing.
  // Called with lock_ held.
  bool ensure_open() {
    if (display_ || open_failed_) return display_ != nullptr;
    Display* display = XOpenDisplay(nullptr);
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (!display || !XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) {
      if (display) XCloseDisplay(display);
      open_failed_ = true;
      return false;
    }
    ignore_x_errors_on(display);
    display_ = display;
    wm_state_ = XInternAtom(display_, "WM_STATE", False);
    net_active_ = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
    net_check_ = XInternAtom(display_, "_NET_SUPPORTING_WM_CHECK", False);
    restorer_ = std::thread([this] { restore_loop(); });
    return true;
  }

  bool has_property(Window window, Atom property) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const int status = XGetWindowProperty(display_, window, property, 0, 0, False,
                                          AnyPropertyType, &type, &format, &count, &after, &data);
    if (data) XFree(data);
    return status == Success && type != None;
  }

  // The client window (with WM_STATE) below window, depth first.
  Window find_client_below(Window window, int depth) {
    if (depth > 4) return 0;
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display_, window, &root, &parent, &children, &count)) return 0;
    Window found = 0;
    for (unsigned int i = count; i-- > 0 && !found;) {
      if (has_property(children[i], wm_state_)) found = children[i];
    }
    for (unsigned int i = count; i-- > 0 && !found;) found = find_client_below(children[i], depth + 1);
    if (children) XFree(children);
    return found;
  }

  // The focused window walked up to its top-level client window (the one with WM_STATE).
  WindowId focused_top_level() {
    Window focus = None;
    int revert = 0;
    XGetInputFocus(display_, &focus, &revert);
    if (focus == None || focus == PointerRoot) return 0;
    const Window root_window = DefaultRootWindow(display_);
    if (focus == root_window) return 0;
    Window current = focus;
    Window top = focus;
    while (true) {
      if (has_property(current, wm_state_)) return current;
      Window root = 0, parent = 0;
      Window* children = nullptr;
      unsigned int count = 0;
      if (!XQueryTree(display_, current, &root, &parent, &children, &count)) return 0;
      if (children) XFree(children);
      if (parent == 0 || parent == root) {
        top = current;
        break;
      }
      current = parent;
    }
    // The focus sits on a window manager's frame: its client is below it.
    if (const Window client = find_client_below(top, 0)) return client;
    return top;
  }

  void load_keymap() {
    places_.clear();
    int min_code = 0, max_code = 0;
    XDisplayKeycodes(display_, &min_code, &max_code);
    int per = 0;
    KeySym* map = XGetKeyboardMapping(display_, static_cast<KeyCode>(min_code),
                                      max_code - min_code + 1, &per);
    if (!map) return;
    std::vector<KeyCode> empty;
    for (int code = min_code; code <= max_code; ++code) {
      const KeySym* syms = map + static_cast<std::ptrdiff_t>(code - min_code) * per;
      bool any = false;
      for (int k = 0; k < per; ++k) any = any || syms[k] != NoSymbol;
      if (!any) {
        empty.push_back(static_cast<KeyCode>(code));
        continue;
      }
      for (int level = 0; level < 2 && level < per; ++level) {
        if (syms[level] == NoSymbol) continue;
        auto [it, inserted] = places_.try_emplace(syms[level], KeyPlace{static_cast<KeyCode>(code), level});
        if (!inserted && it->second.level > level) it->second = {static_cast<KeyCode>(code), level};
      }
    }
    XFree(map);
    // Keep the spares we know (their last use matters); take new ones from the top, where
    // keymaps are sparse and no physical key sits.
    std::vector<Spare> spares;
    for (auto it = empty.rbegin(); it != empty.rend() && spares.size() < kWantedSpares; ++it) {
      Spare spare{*it, NoSymbol, {}};
      for (const Spare& old : spares_) {
        if (old.code == *it) spare.last_use = old.last_use;
      }
      spares.push_back(spare);
    }
    spares_ = std::move(spares);
    if (next_spare_ >= spares_.size()) next_spare_ = 0;
  }

  bool spares_in_use() const {
    for (const Spare& s : spares_) {
      if (s.sym != NoSymbol) return true;
    }
    return false;
  }

  KeyCode code_for(KeySym sym) const {
    const auto it = places_.find(sym);
    return it == places_.end() || it->second.level != 0 ? 0 : it->second.code;
  }

  void key(KeyCode code, bool down) {
    XTestFakeKeyEvent(display_, code, down ? True : False, CurrentTime);
  }

  // Through the core protocol: initialising XKB on this connection changes how Xlib reads and
  // writes the keymap, and the spare keycodes then stop working.
  bool caps_lock_on() {
    Window root = 0, child = 0;
    int root_x = 0, root_y = 0, x = 0, y = 0;
    unsigned int mask = 0;
    XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &root_x, &root_y, &x, &y, &mask);
    return (mask & LockMask) != 0;
  }

  static bool has_case(KeySym sym) {
    KeySym lower = NoSymbol, upper = NoSymbol;
    XConvertCase(sym, &lower, &upper);
    return lower != upper;
  }

  void tap(KeyCode code, bool shift) {
    const KeyCode shift_code = shift ? code_for(XK_Shift_L) : 0;
    if (shift_code) key(shift_code, true);
    key(code, true);
    key(code, false);
    if (shift_code) key(shift_code, false);
    XFlush(display_);
  }

  void press_vk(std::uint16_t vk, bool down) {
    const KeyCode code = code_for(keysym_for_vk(vk));
    if (!code) return;
    key(code, down);
    XFlush(display_);
  }

  void type_code_point(char32_t cp) {
    KeySym sym = NoSymbol;
    switch (cp) {
      case 0x08: sym = XK_BackSpace; break;
      case 0x09: sym = XK_Tab; break;
      case 0x0A:
      case 0x0D: sym = XK_Return; break;
      case 0x1B: sym = XK_Escape; break;
      case 0x7F: sym = XK_Delete; break;
      default:
        // Other control characters have no key that types them on X11.
        if (cp < 0x20 || (cp >= 0x80 && cp < 0xA0)) return;
        sym = keysym_for(cp);
    }
    if (const auto it = places_.find(sym); it != places_.end()) {
      bool shift = it->second.level == 1;
      // Caps Lock turns letters to their other case; Shift turns them back.
      if (caps_locked_ && has_case(sym)) shift = !shift;
      tap(it->second.code, shift);
      return;
    }
    if (spares_.empty()) return;
    // A cased letter goes on a spare as its lower and upper case, like the keys of the keymap:
    // Caps Lock then acts on it as on any letter, and Shift (or not) picks the case wanted.
    KeySym lower = sym, upper = sym;
    XConvertCase(sym, &lower, &upper);
    const bool cased = lower != upper;
    Spare* spare = nullptr;
    for (Spare& s : spares_) {
      if (s.sym == lower) spare = &s;
    }
    if (!spare) {
      spare = &spares_[next_spare_];
      next_spare_ = (next_spare_ + 1) % spares_.size();
      const auto ready = spare->last_use + kRemapGap;
      if (Clock::now() < ready) {
        XSync(display_, False);
        std::this_thread::sleep_until(ready);
      }
      KeySym syms[2] = {lower, cased ? upper : lower};
      XChangeKeyboardMapping(display_, spare->code, 2, syms, 1);
      spare->sym = lower;
    }
    const bool shift = cased && ((sym == upper) != caps_locked_);
    tap(spare->code, shift);
    spare->last_use = Clock::now();
    last_use_ = spare->last_use;
  }

  void restore_spares() {
    for (Spare& s : spares_) {
      if (s.sym == NoSymbol) continue;
      KeySym none = NoSymbol;
      XChangeKeyboardMapping(display_, s.code, 1, &none, 1);
      s.sym = NoSymbol;
    }
    XFlush(display_);
  }

  void restore_loop() {
    std::unique_lock guard(lock_);
    while (!stopping_) {
      if (!spares_in_use()) {
        wake_.wait(guard);
        continue;
      }
      const auto due = last_use_ + kRestoreAfter;
      if (Clock::now() < due) {
        wake_.wait_until(guard, due);
        continue;
      }
      restore_spares();
    }
  }

  Display* display_ = nullptr;
  bool open_failed_ = false;
  bool caps_locked_ = false;
  Atom wm_state_ = None;
  Atom net_active_ = None;
  Atom net_check_ = None;
  std::mutex lock_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread restorer_;
  std::unordered_map<KeySym, KeyPlace> places_;
  std::vector<Spare> spares_;
  std::size_t next_spare_ = 0;
  Clock::time_point last_use_{};
};

}  // namespace

std::shared_ptr<Injector> make_injector() { return std::make_shared<XTestInjector>(); }

}  // namespace pravel
