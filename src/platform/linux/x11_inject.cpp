// Synthesised input for X11 through XTest, on a Display connection of its own.
//
// Characters the keymap types in the active group are pressed directly, with Shift where that
// level needs it; which key and level type a character is worked out for the group, Caps Lock
// and Num Lock in force at the time, so none of them changes what arrives. Other characters go
// through spare keycodes (keycodes with no symbol) remapped with XChangeKeyboardMapping. Clients
// pick up a new mapping only after they have processed MappingNotify, so remapping one keycode
// quickly loses or changes characters in GTK clients. Measured: rotating at least 16 spare
// keycodes, never remapping one within 30 ms of its last use, and restoring the mapping a while
// after the last use works reliably. The spares a text needs are remapped together before it is
// typed, with one pause for clients to read the new mapping.
//
// While it types, the injector holds the physical keyboards (an XInput 2 grab of each one, which
// also detaches it from the core keyboard for the time being, so that our XTEST keys still reach
// the focused client): keys the user presses meanwhile come to us instead of landing in the middle
// of the text. They are sent on through XTEST afterwards, in order, after being handed to the
// keyboard monitor, which would otherwise never see them. Modifiers the user holds when typing
// begins are lifted first (a Shift released while we type would reach the core keyboard only
// afterwards), and pressed again at the end if they are still held. Where a keyboard cannot be
// held (another client grabbed it), its keys go straight through, as they would without us.

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>
#include <vector>

#include "expansion/injector.hpp"
#include "platform/linux/x11_errors.hpp"
#include "platform/linux/x11_held_keys.hpp"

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
// Time for clients to read a new mapping before the first key that needs it.
constexpr auto kSettle = milliseconds(40);
// A hold that no typing takes over (started for typing that never came) ends after this.
constexpr auto kUnusedHold = milliseconds(1000);

// The keymap's own symbol where one exists (Cyrillic, Greek, ... have legacy ones): layouts
// use those, and the server knows their case, so a spare mapped to a lower and upper pair gets
// the alphabetic key type that Caps Lock acts on as on any letter key.
KeySym keysym_for(char32_t cp) {
  if ((cp >= 0x20 && cp <= 0x7E) || (cp >= 0xA0 && cp <= 0xFF)) return cp;
  const xkb_keysym_t sym = xkb_utf32_to_keysym(static_cast<std::uint32_t>(cp));
  return sym != XKB_KEY_NoSymbol ? sym : 0x01000000 | cp;
}

// The keysym of a Windows virtual key, for the keys the system sends as keys (its own and those a
// snippet presses).
KeySym keysym_for_vk(std::uint16_t vk) {
  switch (vk) {
    case 0x08:
      return XK_BackSpace;
    case 0x09:
      return XK_Tab;
    case 0x0D:
      return XK_Return;
    case 0x10:
      return XK_Shift_L;
    case 0x11:
      return XK_Control_L;
    case 0x12:
      return XK_Alt_L;
    case 0x1B:
      return XK_Escape;
    case 0x20:
      return XK_space;
    case 0x21:
      return XK_Prior;
    case 0x22:
      return XK_Next;
    case 0x23:
      return XK_End;
    case 0x24:
      return XK_Home;
    case 0x25:
      return XK_Left;
    case 0x26:
      return XK_Up;
    case 0x27:
      return XK_Right;
    case 0x28:
      return XK_Down;
    case 0x2E:
      return XK_Delete;
    case 0x5B:
      return XK_Super_L;
    default:
      break;
  }
  if (vk >= 0x70 && vk <= 0x7B) return XK_F1 + (vk - 0x70);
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

// A key event of a held keyboard.
struct HeldEvent {
  KeyCode code = 0;
  bool down = false;
  bool repeat = false;  // the server's key repeat, not a press of the user's
  unsigned int mods = 0;
  unsigned int group = 0;
};

// Keys that change what other keys type while held. Locks are left out: pressing one again would
// toggle it.
bool is_held_modifier(KeySym sym) {
  switch (sym) {
    case XK_Shift_L:
    case XK_Shift_R:
    case XK_Control_L:
    case XK_Control_R:
    case XK_Meta_L:
    case XK_Meta_R:
    case XK_Alt_L:
    case XK_Alt_R:
    case XK_Super_L:
    case XK_Super_R:
    case XK_Hyper_L:
    case XK_Hyper_R:
    case XK_ISO_Level3_Shift:
    case XK_ISO_Level5_Shift:
    case XK_Mode_switch:
      return true;
    default:
      return false;
  }
}

class XTestInjector;

// The injectors alive, so that the keys they left down on the XTEST keyboard go up when the
// process ends: the keyboard hook's thread keeps its injector to the end, so no destructor runs.
std::mutex g_live_lock;
std::set<XTestInjector*> g_live;
void release_left_keys_at_exit();

class XTestInjector final : public Injector {
 public:
  XTestInjector() {
    set_hold_starter(this, [this] { hold_early(); });
    static const bool registered = std::atexit(release_left_keys_at_exit) == 0;
    (void)registered;
    std::lock_guard live(g_live_lock);
    g_live.insert(this);
  }

  ~XTestInjector() override {
    {
      std::lock_guard live(g_live_lock);
      g_live.erase(this);
    }
    remove_hold_starter(this);
    if (!display_) return;
    {
      std::lock_guard guard(lock_);
      stopping_ = true;
    }
    wake_.notify_all();
    restorer_.join();
    std::lock_guard guard(lock_);
    keep_hold_ = false;
    release_keyboard();
    // Keys still waiting behind a shortcut whose typing will not come now.
    std::vector<HeldEvent> waiting;
    waiting.swap(deferred_);
    send_on(waiting, false);
    let_left_keys_go();
    restore_spares();
    XSync(display_, False);
    forget_x_display(display_);
    XCloseDisplay(display_);
    if (xkb_display_) XCloseDisplay(xkb_display_);
  }

  // At the process's end: the keys left down on the XTEST keyboard for a user who still held
  // them go up. Nobody would let them go after us, and the next program to type through XTEST
  // would find its Shift already down there (its press lost, and its capitals with it). Skipped
  // when another thread is typing right now.
  void let_left_keys_go_at_exit() {
    std::unique_lock guard(lock_, std::try_to_lock);
    if (guard.owns_lock()) let_left_keys_go();
  }

  void send(std::span<const TypingEvent> events) override {
    if (events.empty()) return;
    std::unique_lock guard(lock_);
    if (!ensure_open()) return;
    // Before anything else: a key the user presses between the erase and the text would be
    // erased in place of the shortcut's.
    hold_keyboard();
    // Key events, whole characters and pauses, in order.
    struct Step {
      std::uint16_t vk = 0;
      bool down = false;
      char32_t cp = 0;
      std::uint16_t pause_ms = 0;
    };
    std::vector<Step> steps;
    steps.reserve(events.size());
    char16_t high = 0;
    for (const TypingEvent& e : events) {
      if (e.pause_ms != 0) {
        steps.push_back({0, false, 0, e.pause_ms});
        continue;
      }
      if (e.vk != 0) {
        steps.push_back({e.vk, !e.key_up, 0, 0});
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
      steps.push_back({0, false, cp, 0});
    }
    if (!spares_in_use()) load_spares();
    load_places();
    caps_locked_ = caps_lock_on();
    // In parts whose symbols all fit on the spares at once, each part's put on them together.
    for (std::size_t begin = 0; begin < steps.size();) {
      std::vector<KeySym> needed;
      std::set<KeySym> distinct;
      std::size_t end = begin;
      for (; end < steps.size(); ++end) {
        if (steps[end].vk != 0 || steps[end].pause_ms != 0) continue;
        const KeySym sym = keysym_for_character(steps[end].cp);
        if (sym == NoSymbol || places_.contains(sym)) continue;
        KeySym lower = sym, upper = sym;
        XConvertCase(sym, &lower, &upper);
        if (!distinct.contains(lower)) {
          if (distinct.size() == spares_.size() && end > begin) break;
          distinct.insert(lower);
        }
        needed.push_back(sym);
      }
      prepare_spares(needed);
      for (std::size_t i = begin; i < end; ++i) {
        if (steps[i].pause_ms != 0) {
          // The keyboard stays held: keys the user types meanwhile wait behind the whole text.
          XSync(display_, False);
          std::this_thread::sleep_for(milliseconds(steps[i].pause_ms));
        } else if (steps[i].vk != 0) {
          press_vk(steps[i].vk, steps[i].down);
        } else {
          type_code_point(steps[i].cp);
        }
      }
      begin = end;
    }
    XSync(display_, False);
    release_keyboard();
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
    int xi_event = 0, xi_error = 0, xi_major = 2, xi_minor = 0;
    can_hold_ = XQueryExtension(display_, "XInputExtension", &xi_opcode_, &xi_event, &xi_error) &&
                XIQueryVersion(display_, &xi_major, &xi_minor) == Success;
    xtest_property_ = XInternAtom(display_, "XTEST Device", False);
    wm_state_ = XInternAtom(display_, "WM_STATE", False);
    net_active_ = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
    net_check_ = XInternAtom(display_, "_NET_SUPPORTING_WM_CHECK", False);
    // A second connection reads the keymap and keyboard state through XKB; this one stays
    // without XKB (see caps_lock_on).
    xkb_display_ = XOpenDisplay(nullptr);
    int xkb_major = XkbMajorVersion, xkb_minor = XkbMinorVersion;
    if (xkb_display_ &&
        !XkbQueryExtension(xkb_display_, nullptr, nullptr, nullptr, &xkb_major, &xkb_minor)) {
      XCloseDisplay(xkb_display_);
      xkb_display_ = nullptr;
    }
    if (xkb_display_) ignore_x_errors_on(xkb_display_);
    restorer_ = std::thread([this] { restore_loop(); });
    return true;
  }

  bool has_property(Window window, Atom property) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const int status = XGetWindowProperty(display_, window, property, 0, 0, False, AnyPropertyType,
                                          &type, &format, &count, &after, &data);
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
    for (unsigned int i = count; i-- > 0 && !found;)
      found = find_client_below(children[i], depth + 1);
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

  // Spare keycodes: those without any symbol.
  void load_spares() {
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
      if (!any) empty.push_back(static_cast<KeyCode>(code));
    }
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
    XFree(map);
  }

  bool is_spare(KeyCode code) const {
    for (const Spare& s : spares_) {
      if (s.code == code) return true;
    }
    return false;
  }

  // Where each symbol is typed now: the key and Shift (or not) that produce it in the active
  // group with the locks (Caps Lock, Num Lock) in force, as clients read the key.
  void load_places() {
    places_.clear();
    if (xkb_display_) {
      XkbStateRec state{};
      XkbDescPtr xkb = XkbGetMap(xkb_display_, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
      if (xkb && XkbGetState(xkb_display_, XkbUseCoreKbd, &state) == Success) {
        const unsigned int locks = state.locked_mods;
        for (int code = xkb->min_key_code; code <= xkb->max_key_code; ++code) {
          if (is_spare(static_cast<KeyCode>(code))) continue;
          for (int level = 0; level < 2; ++level) {
            const unsigned int mods = locks | (level ? ShiftMask : 0);
            unsigned int consumed = 0;
            KeySym sym = NoSymbol;
            if (!XkbTranslateKeyCode(xkb, static_cast<KeyCode>(code),
                                     XkbBuildCoreState(mods, state.group), &consumed, &sym) ||
                sym == NoSymbol) {
              continue;
            }
            // A lock the key's type does not use still turns the letter upper case.
            if ((mods & LockMask) && !(consumed & LockMask)) {
              KeySym lower = NoSymbol, upper = NoSymbol;
              XConvertCase(sym, &lower, &upper);
              sym = upper;
            }
            add_place(sym, static_cast<KeyCode>(code), level);
          }
        }
        XkbFreeKeyboard(xkb, 0, True);
        return;
      }
      if (xkb) XkbFreeKeyboard(xkb, 0, True);
    }
    // Without XKB: the first group's first two levels.
    int min_code = 0, max_code = 0;
    XDisplayKeycodes(display_, &min_code, &max_code);
    int per = 0;
    KeySym* map = XGetKeyboardMapping(display_, static_cast<KeyCode>(min_code),
                                      max_code - min_code + 1, &per);
    if (!map) return;
    for (int code = min_code; code <= max_code; ++code) {
      if (is_spare(static_cast<KeyCode>(code))) continue;
      const KeySym* syms = map + static_cast<std::ptrdiff_t>(code - min_code) * per;
      for (int level = 0; level < 2 && level < per; ++level) {
        if (syms[level] != NoSymbol) add_place(syms[level], static_cast<KeyCode>(code), level);
      }
    }
    XFree(map);
  }

  void add_place(KeySym sym, KeyCode code, int level) {
    auto [it, inserted] = places_.try_emplace(sym, KeyPlace{code, level});
    if (!inserted && it->second.level > level) it->second = {code, level};
  }

  // Puts the symbols a text needs on spare keycodes before any of it is typed, all in one step,
  // then leaves clients one pause to read the new mapping. More symbols than spares: the rest
  // are mapped while typing.
  void prepare_spares(const std::vector<KeySym>& needed) {
    if (spares_.empty()) return;
    std::vector<KeySym> wanted;
    for (KeySym sym : needed) {
      KeySym lower = sym, upper = sym;
      XConvertCase(sym, &lower, &upper);
      if (std::find(wanted.begin(), wanted.end(), lower) != wanted.end()) continue;
      if (wanted.size() == spares_.size()) break;
      wanted.push_back(lower);
    }
    std::vector<bool> taken(spares_.size(), false);
    std::vector<KeySym> to_map;
    for (KeySym lower : wanted) {
      bool mapped = false;
      for (std::size_t i = 0; i < spares_.size(); ++i) {
        if (spares_[i].sym == lower) taken[i] = mapped = true;
      }
      if (!mapped) to_map.push_back(lower);
    }
    if (to_map.empty()) return;
    // The spares to reuse: the least recently used ones not needed by this text.
    std::vector<std::size_t> free;
    for (std::size_t i = 0; i < spares_.size(); ++i) {
      if (!taken[i]) free.push_back(i);
    }
    std::sort(free.begin(), free.end(), [&](std::size_t a, std::size_t b) {
      return spares_[a].last_use < spares_[b].last_use;
    });
    Clock::time_point ready{};
    for (std::size_t k = 0; k < to_map.size(); ++k) {
      ready = std::max(ready, spares_[free[k]].last_use + kRemapGap);
    }
    if (Clock::now() < ready) {
      XSync(display_, False);
      std::this_thread::sleep_until(ready);
    }
    std::vector<std::pair<Spare*, KeySym>> changes;
    for (std::size_t k = 0; k < to_map.size(); ++k) changes.emplace_back(&spares_[free[k]], to_map[k]);
    map_spares(changes);
    for (const auto& change : changes) change.first->last_use = Clock::now();
    last_use_ = Clock::now();
    XSync(display_, False);
    std::this_thread::sleep_for(kSettle);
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

  // Called with lock_ held.
  void let_left_keys_go() {
    if (!display_ || xtest_down_.empty()) return;
    for (KeyCode code : xtest_down_) key(code, false);
    xtest_down_.clear();
    XSync(display_, False);
  }

  // Through the core protocol: initialising XKB on this connection changes how Xlib reads and
  // writes the keymap, and the spare keycodes then stop working.
  bool caps_lock_on() {
    Window root = 0, child = 0;
    int root_x = 0, root_y = 0, x = 0, y = 0;
    unsigned int mask = 0;
    XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &root_x, &root_y, &x, &y,
                  &mask);
    return (mask & LockMask) != 0;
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
    // Other control characters have no key that types them on X11.
    if (const KeySym sym = keysym_for_character(cp); sym != NoSymbol) type_keysym(sym);
  }

  // The symbol a character is typed as; NoSymbol for control characters no key types.
  static KeySym keysym_for_character(char32_t cp) {
    switch (cp) {
      case 0x08:
        return XK_BackSpace;
      case 0x09:
        return XK_Tab;
      case 0x0A:
      case 0x0D:
        return XK_Return;
      case 0x1B:
        return XK_Escape;
      case 0x7F:
        return XK_Delete;
      default:
        if (cp < 0x20 || (cp >= 0x80 && cp < 0xA0)) return NoSymbol;
        return keysym_for(cp);
    }
  }

  void type_keysym(KeySym sym) {
    if (const auto it = places_.find(sym); it != places_.end()) {
      tap(it->second.code, it->second.level == 1);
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
      // Not put on a spare before its part of the text (send prepares each part; this stays as
      // the fallback): the one used longest ago takes the symbol, and clients get the same pause
      // to read the mapping as before the text began (typed at once, the key reaches a client
      // that still has the old mapping and types the old symbol).
      spare = &*std::min_element(spares_.begin(), spares_.end(), [](const Spare& a, const Spare& b) {
        return a.last_use < b.last_use;
      });
      const auto ready = spare->last_use + kRemapGap;
      if (Clock::now() < ready) {
        XSync(display_, False);
        std::this_thread::sleep_until(ready);
      }
      map_spares({{spare, lower}});
      XSync(display_, False);
      std::this_thread::sleep_for(kSettle);
    }
    const bool shift = cased && ((sym == upper) != caps_locked_);
    tap(spare->code, shift);
    spare->last_use = Clock::now();
    last_use_ = spare->last_use;
  }

  // On the monitor's thread, as a shortcut completes: holds the keyboard now, unless typing is
  // under way (it holds the keyboard already, or is about to).
  void hold_early() {
    std::unique_lock guard(lock_, std::try_to_lock);
    if (!guard.owns_lock() || !ensure_open()) return;
    if (held_devices_.empty()) grab_keyboards();
    hold_deadline_ = Clock::now() + kUnusedHold;
    wake_.notify_all();
  }

  // Holds the keyboard for the typing to come (unless it is held already), and lifts the
  // modifiers the user holds. Keys we left down on the XTEST keyboard last time (see
  // release_keyboard) go up first.
  void hold_keyboard() {
    if (held_devices_.empty()) {
      lifted_.clear();
      grab_keyboards();
    }
    // The core keyboard's keys: the user's, and ours still down for a user who held them.
    std::array<char, 32> down{};
    if (!held_devices_.empty()) XQueryKeymap(display_, down.data());
    for (KeyCode code : xtest_down_) key(code, false);
    xtest_down_.clear();
    for (int code = 8; code < 256; ++code) {
      if (!(down[code / 8] & (1 << (code % 8)))) continue;
      int per = 0;
      KeySym* syms = XGetKeyboardMapping(display_, static_cast<KeyCode>(code), 1, &per);
      const bool modifier = syms && per > 0 && is_held_modifier(syms[0]);
      if (syms) XFree(syms);
      if (!modifier) continue;
      key(static_cast<KeyCode>(code), false);
      lifted_.insert(static_cast<KeyCode>(code));
    }
    XFlush(display_);
  }

  // Grabs every physical keyboard; those another client holds are left alone.
  void grab_keyboards() {
    if (can_hold_) {
      std::array<unsigned char, XIMaskLen(XI_LASTEVENT)> bits{};
      XISetMask(bits.data(), XI_KeyPress);
      XISetMask(bits.data(), XI_KeyRelease);
      int count = 0;
      XIDeviceInfo* devices = XIQueryDevice(display_, XIAllDevices, &count);
      for (int i = 0; i < count; ++i) {
        const XIDeviceInfo& d = devices[i];
        if (d.use != XISlaveKeyboard || is_xtest_device(display_, d, xtest_property_)) continue;
        XIEventMask mask{d.deviceid, static_cast<int>(bits.size()), bits.data()};
        if (XIGrabDevice(display_, d.deviceid, DefaultRootWindow(display_), CurrentTime, None,
                         XIGrabModeAsync, XIGrabModeAsync, False, &mask) == GrabSuccess) {
          held_devices_.push_back(d.deviceid);
        }
      }
      if (devices) XIFreeDeviceInfo(devices);
    }
    if (!held_devices_.empty()) keymap_at_grab_ = core_keymap_syms();
  }

  // The core keyboard's symbols, key by key, the spares left out (they change under our own
  // typing): whether the keymap was changed while the keyboards were held.
  std::vector<KeySym> core_keymap_syms() {
    std::vector<KeySym> syms;
    if (!xkb_display_) return syms;
    XkbDescPtr xkb = XkbGetMap(xkb_display_, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
    if (!xkb) return syms;
    for (int code = xkb->min_key_code; code <= xkb->max_key_code; ++code) {
      if (is_spare(static_cast<KeyCode>(code))) continue;
      const int count = XkbKeyNumSyms(xkb, code);
      const KeySym* key_syms = XkbKeySymsPtr(xkb, code);
      syms.push_back(static_cast<KeySym>(count));
      syms.insert(syms.end(), key_syms, key_syms + count);
    }
    XkbFreeKeyboard(xkb, 0, True);
    return syms;
  }

  // A held keyboard is apart from the core keyboard, and a keymap loaded meanwhile (the user
  // switched layouts) reached only the keyboards attached to it: once back, the held ones would
  // type in the old layout again, and the core keyboard would take it back from them. They are
  // given the core keyboard's keymap.
  void pass_on_keymap_changed_while_held(const std::vector<int>& devices) {
    if (keymap_at_grab_.empty() || core_keymap_syms() == keymap_at_grab_) return;
    XkbDescPtr xkb = XkbGetMap(xkb_display_, XkbAllMapComponentsMask, XkbUseCoreKbd);
    if (!xkb) return;
    for (int id : devices) {
      xkb->device_spec = static_cast<unsigned short>(id);
      XkbSetMap(xkb_display_, XkbAllMapComponentsMask, xkb);
    }
    XkbFreeKeyboard(xkb, 0, True);
    XSync(xkb_display_, False);
  }

  // Sends on what the held keyboards typed meanwhile, lets them go, and presses again the lifted
  // modifiers the user still holds. Keys the user still holds stay down on the XTEST keyboard
  // (they go up as the user lets go); hold_keyboard releases them there next time.
  void release_keyboard() {
    if (held_devices_.empty()) return;
    std::vector<HeldEvent> held;
    while (!keep_hold_ && next_held(held)) send_on(held);
    if (keep_hold_) {
      // Held keys completed a shortcut: its typing comes next, and keys typed before it must
      // wait behind it too.
      keep_hold_ = false;
      hold_deadline_ = Clock::now() + kUnusedHold;
      wake_.notify_all();
      return;
    }
    // Before the grabs end: a key the user types the moment they do must find the new keymap.
    pass_on_keymap_changed_while_held(held_devices_);
    keymap_at_grab_.clear();
    for (int id : held_devices_) XIUngrabDevice(display_, id, CurrentTime);
    // Keys that came just before the grabs ended.
    if (take_held(held)) send_on(held, false);
    held_devices_.clear();
    // A keymap change reaches only the keyboards attached to the core keyboard, and the core
    // keyboard takes on the keymap of whichever keyboard typed last: the held keyboards get the
    // spares' symbols too, or the next key the user types takes them away from clients again.
    if (remapped_while_held_) {
      std::vector<std::pair<Spare*, KeySym>> again;
      for (Spare& spare : spares_) {
        if (spare.sym != NoSymbol) again.emplace_back(&spare, spare.sym);
      }
      map_spares(again);
      remapped_while_held_ = false;
    }
    for (KeyCode code : lifted_) {
      key(code, true);
      xtest_down_.insert(code);
    }
    lifted_.clear();
    XSync(display_, False);
  }

  // The held key events still to send on: those left waiting behind a shortcut first, then those
  // that have come since; false when there are none.
  bool next_held(std::vector<HeldEvent>& held) {
    if (deferred_.empty()) return take_held(held);
    held.swap(deferred_);
    deferred_.clear();
    std::vector<HeldEvent> more;
    if (take_held(more)) held.insert(held.end(), more.begin(), more.end());
    return true;
  }

  // The held keyboards' key events that have come so far, in order; false when there are none.
  bool take_held(std::vector<HeldEvent>& held) {
    held.clear();
    XSync(display_, False);
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type == MappingNotify) {
        XRefreshKeyboardMapping(&event.xmapping);
        continue;
      }
      if (event.type != GenericEvent || event.xcookie.extension != xi_opcode_ ||
          !XGetEventData(display_, &event.xcookie)) {
        continue;
      }
      const int type = event.xcookie.evtype;
      if (type == XI_KeyPress || type == XI_KeyRelease) {
        const auto* e = static_cast<const XIDeviceEvent*>(event.xcookie.data);
        if (std::find(held_devices_.begin(), held_devices_.end(), e->deviceid) !=
            held_devices_.end()) {
          held.push_back({static_cast<KeyCode>(e->detail), type == XI_KeyPress,
                          (e->flags & XIKeyRepeat) != 0,
                          static_cast<unsigned int>(e->mods.effective),
                          static_cast<unsigned int>(e->group.effective)});
        }
      }
      XFreeEventData(display_, &event.xcookie);
    }
    return !held.empty();
  }

  // The monitor reads each press first: sent on, they come from the XTEST keyboard it ignores.
  // When a press completes a shortcut, the events after it wait in deferred_ (with `defer`) until
  // that shortcut's typing is done, as they would have had the user typed them live; sent on at
  // once, they would land before its erase.
  void send_on(const std::vector<HeldEvent>& held, bool defer = true) {
    std::size_t end = held.size();
    for (std::size_t i = 0; i < held.size(); ++i) {
      const HeldEvent& e = held[i];
      if (!e.down || e.repeat) continue;
      const HeldKeyPress press{e.code, e.mods, e.group};
      if (!report_held_keys(std::span(&press, 1))) continue;
      keep_hold_ = true;
      if (defer) {
        // Let-gos before the next press change nothing that waits: they go now, so no key stays
        // down (and repeats) while the typing is under way.
        end = i + 1;
        while (end < held.size() && !held[end].down) ++end;
        break;
      }
    }
    deferred_.insert(deferred_.end(), held.begin() + static_cast<std::ptrdiff_t>(end), held.end());
    for (std::size_t i = 0; i < end; ++i) {
      const HeldEvent& e = held[i];
      key(e.code, e.down);
      if (e.down) {
        xtest_down_.insert(e.code);
      } else {
        xtest_down_.erase(e.code);
      }
      // The user has pressed or let go of a lifted modifier: what was sent on is its state now.
      lifted_.erase(e.code);
    }
    XFlush(display_);
  }

  // Puts symbols on spare keycodes, NoSymbol giving a spare back: a symbol as its lower and upper
  // case (the same symbol twice when it has no case). Every keymap change sends each client (the
  // window manager first) to read the keymap again, so they go in as one change where XKB allows
  // (a text with many symbols made dozens, and kept the window manager busy for seconds).
  void map_spares(const std::vector<std::pair<Spare*, KeySym>>& changes) {
    if (changes.empty()) return;
    if (!map_spares_at_once(changes)) {
      for (const auto& [spare, sym] : changes) {
        KeySym syms[2] = {NoSymbol, NoSymbol};
        XConvertCase(sym, &syms[0], &syms[1]);
        XChangeKeyboardMapping(display_, spare->code, sym == NoSymbol ? 1 : 2, syms, 1);
      }
    }
    for (const auto& [spare, sym] : changes) {
      KeySym lower = sym, upper = sym;
      XConvertCase(sym, &lower, &upper);
      spare->sym = lower;
    }
    if (!held_devices_.empty()) remapped_while_held_ = true;
    XFlush(display_);
  }

  // One XKB change over the keycodes from the lowest spare changed to the highest; the keys
  // between them are sent back as they are. False (nothing changed) where XKB refuses.
  bool map_spares_at_once(const std::vector<std::pair<Spare*, KeySym>>& changes) {
    if (!xkb_display_) return false;
    XkbDescPtr xkb = XkbGetMap(xkb_display_, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
    if (!xkb) return false;
    int low = 256, high = -1;
    bool ok = true;
    for (const auto& [spare, sym] : changes) {
      const int code = spare->code;
      XkbMapChangesRec ignored{};
      if (code < xkb->min_key_code || code > xkb->max_key_code) {
        ok = false;
      } else if (sym == NoSymbol) {
        ok = XkbChangeTypesOfKey(xkb, code, 0, XkbGroup1Mask, nullptr, &ignored) == Success;
      } else {
        KeySym lower = sym, upper = sym;
        XConvertCase(sym, &lower, &upper);
        int type = lower != upper ? XkbAlphabeticIndex : XkbTwoLevelIndex;
        KeySym* syms = nullptr;
        ok = XkbChangeTypesOfKey(xkb, code, 1, XkbGroup1Mask, &type, &ignored) == Success &&
             (syms = XkbResizeKeySyms(xkb, code, 2)) != nullptr;
        if (ok) {
          syms[0] = lower;
          syms[1] = upper;
        }
      }
      if (!ok) break;
      low = std::min(low, code);
      high = std::max(high, code);
    }
    if (ok) {
      XkbMapChangesRec record{};
      record.changed = XkbKeySymsMask;
      record.first_key_sym = static_cast<KeyCode>(low);
      record.num_key_syms = static_cast<unsigned char>(high - low + 1);
      ok = XkbChangeMap(xkb_display_, xkb, &record);
      // In before the keys that need it, which go on the other connection.
      XSync(xkb_display_, False);
    }
    XkbFreeKeyboard(xkb, 0, True);
    return ok;
  }

  void restore_spares() {
    std::vector<std::pair<Spare*, KeySym>> back;
    for (Spare& s : spares_) {
      if (s.sym != NoSymbol) back.emplace_back(&s, NoSymbol);
    }
    map_spares(back);
  }

  void restore_loop() {
    std::unique_lock guard(lock_);
    while (!stopping_) {
      // A hold that outlived the typing it was for: end it (the spares wait while it lasts).
      if (!held_devices_.empty()) {
        if (Clock::now() >= hold_deadline_) {
          release_keyboard();
        } else {
          wake_.wait_until(guard, hold_deadline_);
        }
        continue;
      }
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
  Display* xkb_display_ = nullptr;
  bool open_failed_ = false;
  bool can_hold_ = false;
  int xi_opcode_ = 0;
  Atom xtest_property_ = None;
  std::vector<int> held_devices_;
  std::vector<KeySym> keymap_at_grab_;  // see core_keymap_syms
  std::set<KeyCode> lifted_;
  std::set<KeyCode> xtest_down_;
  bool remapped_while_held_ = false;
  bool keep_hold_ = false;  // typing set off by held keys comes next
  std::vector<HeldEvent> deferred_;  // held events waiting behind that typing
  Clock::time_point hold_deadline_{};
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
  Clock::time_point last_use_{};
};

void release_left_keys_at_exit() {
  std::lock_guard live(g_live_lock);
  for (XTestInjector* injector : g_live) injector->let_left_keys_go_at_exit();
}

}  // namespace

std::shared_ptr<Injector> make_injector() {
  return std::make_shared<XTestInjector>();
}

}  // namespace pravel
