// The keyboard hook for X11: an XInput2 raw key monitor on a Display connection of its own.
//
// Raw events report every key press of every device, whichever client has the focus. Each key
// is read as the symbol the application receives: the keymap's entry for the active XKB group
// and the shift level the held modifiers select (both followed through XKB state events, the
// keymap through keymap change events), so a Russian, French or German layout types into the
// buffer what the user sees. Clicks and focus changes empty the buffer; a focus change also tells
// the state which application (window class) has the focus, for per-application rules. Presses
// from an XTEST device are synthesised (our own typing, xdotool, other programs) and are ignored.
// While the injector types it holds the physical keyboards, whose keys then reach neither the
// focused client nor the raw event stream; it hands their presses over (read here like any other)
// before sending them on through XTEST. Those presses come on the injector's connection, in no
// fixed order with the keymap change events here, so each batch of them is read in the keymap the
// server has then, fetched on a connection of its own. X11 cannot withhold a key from the focused client, so the
// key that completes a shortcut has already reached it (or will, sent on after the typing it
// waited behind) and is erased as well. The monitor thread only decides: typing and capture run on
// the responder's workers, so no key event waits behind a screenshot.

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <span>
#include <vector>

#include "expansion/keyboard_hook.hpp"
#include "platform/linux/x11_apps.hpp"
#include "platform/linux/x11_errors.hpp"
#include "platform/linux/x11_held_keys.hpp"
#include "platform/linux/x11_keysym.hpp"

namespace pravel {

namespace {

class RawKeyMonitor {
 public:
  RawKeyMonitor(std::shared_ptr<ExpansionState> state, std::shared_ptr<MatchResponder> responder)
      : state_(std::move(state)), responder_(std::move(responder)) {}

  ~RawKeyMonitor() {
    if (receiving_) set_held_key_receiver(nullptr);
    if (xkb_) XkbFreeKeyboard(xkb_, 0, True);
    if (keymap_display_) {
      forget_x_display(keymap_display_);
      XCloseDisplay(keymap_display_);
    }
    if (display_) {
      forget_x_display(display_);
      XCloseDisplay(display_);
    }
  }

  bool open() {
    display_ = XOpenDisplay(nullptr);
    if (!display_) return fail("cannot open the X display");
    ignore_x_errors_on(display_);
    // Only ever asked for the keymap, under the reading lock, from either thread.
    keymap_display_ = XOpenDisplay(nullptr);
    if (keymap_display_) ignore_x_errors_on(keymap_display_);
    int event = 0, error = 0;
    if (!XQueryExtension(display_, "XInputExtension", &xi_opcode_, &event, &error)) {
      return fail("the X server has no XInput extension");
    }
    int major = 2, minor = 0;
    if (XIQueryVersion(display_, &major, &minor) != Success) {
      return fail("the X server has no XInput 2");
    }
    int xkb_major = XkbMajorVersion, xkb_minor = XkbMinorVersion;
    has_xkb_ = XkbQueryExtension(display_, nullptr, &xkb_event_, nullptr, &xkb_major, &xkb_minor);
    if (has_xkb_) {
      XkbSelectEvents(display_, XkbUseCoreKbd, XkbMapNotifyMask | XkbNewKeyboardNotifyMask,
                      XkbMapNotifyMask | XkbNewKeyboardNotifyMask);
      // The group and the modifiers that pick a key's level; raw events carry neither.
      constexpr unsigned long kStateParts = XkbGroupStateMask | XkbModifierStateMask;
      XkbSelectEventDetails(display_, XkbUseCoreKbd, XkbStateNotify, kStateParts, kStateParts);
      XkbStateRec state{};
      if (XkbGetState(display_, XkbUseCoreKbd, &state) == Success) {
        group_ = state.group;
        mods_ = state.mods;
      }
    }
    xtest_property_ = XInternAtom(display_, "XTEST Device", False);

    std::array<unsigned char, XIMaskLen(XI_LASTEVENT)> bits{};
    XISetMask(bits.data(), XI_RawKeyPress);
    XISetMask(bits.data(), XI_RawButtonPress);
    XIEventMask raw{XIAllMasterDevices, static_cast<int>(bits.size()), bits.data()};
    XISelectEvents(display_, DefaultRootWindow(display_), &raw, 1);
    std::array<unsigned char, XIMaskLen(XI_LASTEVENT)> hierarchy_bits{};
    XISetMask(hierarchy_bits.data(), XI_HierarchyChanged);
    XIEventMask hierarchy{XIAllDevices, static_cast<int>(hierarchy_bits.size()),
                          hierarchy_bits.data()};
    XISelectEvents(display_, DefaultRootWindow(display_), &hierarchy, 1);
    XSync(display_, False);
    refresh_devices();
    refresh_keymap();
    set_held_key_receiver(
        [this](std::span<const HeldKeyPress> presses) { return read_held(presses); });
    receiving_ = true;
    return true;
  }

  void run() {
    for (;;) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type == MappingNotify) {
        XRefreshKeyboardMapping(&event.xmapping);
        keymap_stale_ = true;
      } else if (has_xkb_ && event.type == xkb_event_) {
        const auto& xkb = reinterpret_cast<const XkbEvent&>(event);
        if (xkb.any.xkb_type == XkbStateNotify) {
          group_ = xkb.state.group;
          mods_ = xkb.state.mods;
        } else {
          keymap_stale_ = true;
        }
      } else if (event.type == GenericEvent && event.xcookie.extension == xi_opcode_ &&
                 XGetEventData(display_, &event.xcookie)) {
        handle(event.xcookie);
        XFreeEventData(display_, &event.xcookie);
      }
    }
  }

 private:
  bool fail(const char* why) {
    std::fprintf(stderr, "pravel: keyboard monitor: %s; expansion is off\n", why);
    return false;
  }

  void handle(const XGenericEventCookie& cookie) {
    if (cookie.evtype == XI_HierarchyChanged) {
      refresh_devices();
      return;
    }
    const auto* raw = static_cast<const XIRawEvent*>(cookie.data);
    if (cookie.evtype == XI_RawButtonPress) {
      // A click moves the caret (the wheel, buttons 4 to 7, does not).
      if (raw->detail < 4 || raw->detail > 7) forget_typed(*state_);
      return;
    }
    if (cookie.evtype != XI_RawKeyPress) return;
    if (is_synthetic(raw->sourceid)) return;
    std::lock_guard guard(reading_lock_);
    if (keymap_stale_) refresh_keymap();
    // Text typed in one window and the rest of a shortcut typed in another never combine.
    Window focus = None;
    int revert = 0;
    XGetInputFocus(display_, &focus, &revert);
    if (focus != focus_) {
      focus_ = focus;
      reading_ = {};
      forget_typed(*state_);
    }
    // The application is looked up once per focused window, and only while rules name any.
    if (state_->uses_application_rules() && focus != app_window_) {
      app_window_ = focus;
      set_focused_application(*state_, x11_window_class(display_, focus));
    }
    read_key(raw->detail, mods_, group_, true);
  }

  // Keys the injector held while it typed, in the order they went down, with the modifiers and
  // group of that moment. Called on the injector's thread, which only uses what the reading lock
  // guards (no display request: the keymap is read as it was last refreshed).
  bool read_held(std::span<const HeldKeyPress> presses) {
    std::lock_guard guard(reading_lock_);
    // The user may have switched keymaps just before these keys, and the change event may still
    // wait in this thread's queue: read them in the keymap the server has now.
    if (keymap_display_) load_keymap();
    bool typing = false;
    for (const HeldKeyPress& press : presses) {
      typing = read_key(static_cast<int>(press.keycode), press.mods, press.group) || typing;
    }
    return typing;
  }

  // Called with reading_lock_ held. True when the key set off typing. With `hold_first` (a key
  // the user typed live) the keyboard is held before the typing is queued: held after, the hold
  // could come once a short typing had already ended, and keep the user's keys waiting.
  bool read_key(int keycode, unsigned int mods, unsigned int group, bool hold_first = false) {
    const KeyEffect effect =
        x11_key_effect(keysym_for(keycode, mods, group), (mods & command_mods_) != 0, reading_);
    KeyOutcome outcome = handle_key_effect(*state_, effect);
    if (hold_first && MatchResponder::responds_to(outcome)) start_hold();
    // The completing key already reached the focused client: erase it too.
    return responder_->respond(outcome, 1);
  }

  // The symbol the key produces with these modifiers in this group: the group's entry at the
  // level the modifiers pick.
  KeySym keysym_for(int keycode, unsigned int mods, unsigned int group) const {
    if (keycode < 8 || keycode > 255) return NoSymbol;
    if (xkb_) {
      unsigned int consumed = 0;
      KeySym sym = NoSymbol;
      const unsigned int state = XkbBuildCoreState(mods, group);
      if (XkbTranslateKeyCode(xkb_, static_cast<KeyCode>(keycode), state, &consumed, &sym)) {
        return sym;
      }
      return NoSymbol;
    }
    return core_syms_[keycode];
  }

  bool is_synthetic(int device) const {
    for (int id : xtest_devices_) {
      if (id == device) return true;
    }
    return false;
  }

  void refresh_devices() {
    xtest_devices_.clear();
    int count = 0;
    XIDeviceInfo* devices = XIQueryDevice(display_, XIAllDevices, &count);
    for (int i = 0; i < count; ++i) {
      const XIDeviceInfo& d = devices[i];
      if (d.use != XISlaveKeyboard && d.use != XISlavePointer && d.use != XIFloatingSlave) continue;
      if (is_xtest_device(display_, d, xtest_property_)) xtest_devices_.push_back(d.deviceid);
    }
    if (devices) XIFreeDeviceInfo(devices);
  }

  void refresh_keymap() {
    keymap_stale_ = false;
    load_keymap();
  }

  // Called with reading_lock_ held (or before keys are read).
  void load_keymap() {
    Display* display = keymap_display_ ? keymap_display_ : display_;
    if (display == keymap_display_) {
      // Nothing reads its events otherwise (XKB sends it keymap notices of its own).
      while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
      }
    }
    if (xkb_) XkbFreeKeyboard(xkb_, 0, True);
    xkb_ = nullptr;
    core_syms_.fill(NoSymbol);
    command_mods_ = ControlMask | Mod1Mask | Mod4Mask;
    if (has_xkb_) {
      xkb_ =
          XkbGetMap(display, XkbKeyTypesMask | XkbKeySymsMask | XkbModifierMapMask, XkbUseCoreKbd);
      if (xkb_) {
        // Where Alt, Meta and Super sit in this keymap (AltGr is a level shift, not a command).
        // Read from the map just fetched: the connection's own copy follows only the events it
        // reads.
        unsigned int mods = ControlMask;
        for (int code = xkb_->min_key_code; code <= xkb_->max_key_code; ++code) {
          const int count = XkbKeyNumSyms(xkb_, code);
          const KeySym* syms = XkbKeySymsPtr(xkb_, code);
          for (int i = 0; i < count; ++i) {
            if (is_command_modifier(syms[i])) mods |= xkb_->map->modmap[code];
          }
        }
        if (mods != ControlMask) command_mods_ = mods;
        return;
      }
    }
    // Without XKB: the first group's unshifted symbols.
    int min_code = 0, max_code = 0;
    XDisplayKeycodes(display, &min_code, &max_code);
    int per_code = 0;
    KeySym* syms = XGetKeyboardMapping(display, static_cast<KeyCode>(min_code),
                                       max_code - min_code + 1, &per_code);
    if (!syms) return;
    for (int code = min_code; code <= max_code && code < 256; ++code) {
      if (per_code > 0) core_syms_[code] = syms[(code - min_code) * per_code];
    }
    XFree(syms);
  }

  static bool is_command_modifier(KeySym sym) {
    return sym == XK_Alt_L || sym == XK_Alt_R || sym == XK_Meta_L || sym == XK_Meta_R ||
           sym == XK_Super_L || sym == XK_Super_R;
  }

  std::shared_ptr<ExpansionState> state_;
  std::shared_ptr<MatchResponder> responder_;
  Display* display_ = nullptr;
  Display* keymap_display_ = nullptr;
  int xi_opcode_ = 0;
  bool has_xkb_ = false;
  int xkb_event_ = 0;
  Atom xtest_property_ = None;
  std::vector<int> xtest_devices_;
  bool receiving_ = false;
  // Guards what reading a key uses (keymap, command modifiers, dead-key reading): keys come from
  // this thread and, while the injector holds the keyboard, from the injector's.
  std::mutex reading_lock_;
  XkbDescPtr xkb_ = nullptr;
  std::array<KeySym, 256> core_syms_{};
  std::atomic<bool> keymap_stale_ = true;  // set by change events, read under the lock
  unsigned int group_ = 0;
  unsigned int mods_ = 0;
  unsigned int command_mods_ = ControlMask | Mod1Mask | Mod4Mask;
  Window focus_ = None;
  Window app_window_ = None;  // the focus window whose application the state was told
  X11KeyReading reading_;
};

}  // namespace

void run_keyboard_hook(std::shared_ptr<ExpansionState> state,
                       std::shared_ptr<MatchResponder> responder) {
  RawKeyMonitor monitor(std::move(state), std::move(responder));
  if (monitor.open()) monitor.run();
}

}  // namespace pravel
