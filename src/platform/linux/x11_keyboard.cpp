// The keyboard hook for X11: an XInput2 raw key monitor on a Display connection of its own.
//
// Raw events report every key press of every device, whichever client has the focus. Keys are
// turned into the Windows virtual-key codes the engine speaks by the unshifted symbol of the
// keycode (group 0, level 0), so Shift and Caps Lock change nothing. Presses from an XTEST
// device are synthesised (our own typing, xdotool, other programs) and are ignored. X11 cannot
// withhold a key from the focused client, so the key that completes a shortcut has already
// reached it and is erased as well. The monitor thread only decides: typing and capture run on
// the responder's workers, so no key event waits behind a screenshot.

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <vector>

#include "expansion/keyboard_hook.hpp"
#include "platform/linux/x11_errors.hpp"

namespace pravel {

namespace {

// The virtual-key code of an unshifted keysym; 0 for keys the engine has no use for.
std::uint32_t vk_for_keysym(KeySym sym) {
  if (sym >= XK_0 && sym <= XK_9) return static_cast<std::uint32_t>(sym);
  if (sym >= XK_a && sym <= XK_z) return static_cast<std::uint32_t>(sym - XK_a + 'A');
  if (sym >= XK_A && sym <= XK_Z) return static_cast<std::uint32_t>(sym);
  if (sym >= XK_KP_0 && sym <= XK_KP_9) return static_cast<std::uint32_t>(0x60 + sym - XK_KP_0);
  switch (sym) {
    case XK_space:
      return 0x20;
    case XK_semicolon:
      return 0xBA;
    case XK_equal:
      return 0xBB;
    case XK_comma:
      return 0xBC;
    case XK_minus:
      return 0xBD;
    case XK_period:
      return 0xBE;
    case XK_slash:
      return 0xBF;
    case XK_grave:
      return 0xC0;
    case XK_bracketleft:
      return 0xDB;
    case XK_backslash:
      return 0xDC;
    case XK_bracketright:
      return 0xDD;
    case XK_apostrophe:
      return 0xDE;
    case XK_BackSpace:
      return 0x08;
    case XK_Tab:
    case XK_ISO_Left_Tab:
      return 0x09;
    case XK_Return:
    case XK_KP_Enter:
      return 0x0D;
    case XK_Escape:
      return 0x1B;
    case XK_Shift_L:
      return 0xA0;
    case XK_Shift_R:
      return 0xA1;
    case XK_Control_L:
      return 0xA2;
    case XK_Control_R:
      return 0xA3;
    case XK_Alt_L:
      return 0xA4;
    case XK_Alt_R:
      return 0xA5;
    case XK_Caps_Lock:
      return 0x14;
    case XK_Left:
      return 0x25;
    case XK_Up:
      return 0x26;
    case XK_Right:
      return 0x27;
    case XK_Down:
      return 0x28;
    case XK_Delete:
      return 0x2E;
    case XK_KP_Decimal:
      return 0x6E;
    case XK_KP_Add:
      return 0x6B;
    case XK_KP_Subtract:
      return 0x6D;
    case XK_KP_Multiply:
      return 0x6A;
    case XK_KP_Divide:
      return 0x6F;
    default:
      return 0;
  }
}

class RawKeyMonitor {
 public:
  RawKeyMonitor(std::shared_ptr<ExpansionState> state, std::shared_ptr<MatchResponder> responder)
      : state_(std::move(state)), responder_(std::move(responder)) {}

  ~RawKeyMonitor() {
    if (display_) {
      forget_x_display(display_);
      XCloseDisplay(display_);
    }
  }

  bool open() {
    display_ = XOpenDisplay(nullptr);
    if (!display_) return fail("cannot open the X display");
    ignore_x_errors_on(display_);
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
    }
    xtest_property_ = XInternAtom(display_, "XTEST Device", False);

    std::array<unsigned char, XIMaskLen(XI_LASTEVENT)> bits{};
    XISetMask(bits.data(), XI_RawKeyPress);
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
        keymap_stale_ = true;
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
    if (cookie.evtype != XI_RawKeyPress) return;
    const auto* raw = static_cast<const XIRawEvent*>(cookie.data);
    if (is_synthetic(raw->sourceid)) return;
    if (keymap_stale_) refresh_keymap();
    const int keycode = raw->detail;
    const std::uint32_t vk = keycode >= 0 && keycode < 256 ? vks_[keycode] : 0;
    if (vk == 0) return;
    KeyOutcome outcome = handle_key_down(*state_, vk);
    // The completing key already reached the focused client: erase it too.
    responder_->respond(outcome, 1);
  }

  bool is_synthetic(int device) const {
    for (int id : xtest_devices_) {
      if (id == device) return true;
    }
    return false;
  }

  // XTEST devices carry the "XTEST Device" property; older servers only name them so.
  void refresh_devices() {
    xtest_devices_.clear();
    int count = 0;
    XIDeviceInfo* devices = XIQueryDevice(display_, XIAllDevices, &count);
    for (int i = 0; i < count; ++i) {
      const XIDeviceInfo& d = devices[i];
      if (d.use != XISlaveKeyboard && d.use != XISlavePointer && d.use != XIFloatingSlave) continue;
      bool xtest = d.name && std::strstr(d.name, "XTEST") != nullptr;
      if (!xtest && xtest_property_ != None) {
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        if (XIGetProperty(display_, d.deviceid, xtest_property_, 0, 1, False, AnyPropertyType,
                          &type, &format, &items, &after, &data) == Success) {
          xtest = type != None;
          if (data) XFree(data);
        }
      }
      if (xtest) xtest_devices_.push_back(d.deviceid);
    }
    if (devices) XIFreeDeviceInfo(devices);
  }

  void refresh_keymap() {
    keymap_stale_ = false;
    vks_.fill(0);
    int min_code = 0, max_code = 0;
    XDisplayKeycodes(display_, &min_code, &max_code);
    if (has_xkb_) {
      XkbDescPtr xkb = XkbGetMap(display_, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
      if (xkb) {
        for (int code = min_code; code <= max_code && code < 256; ++code) {
          if (XkbKeyNumGroups(xkb, code) > 0 && XkbKeyGroupWidth(xkb, code, 0) > 0) {
            vks_[code] = vk_for_keysym(XkbKeySymEntry(xkb, code, 0, 0));
          }
        }
        XkbFreeKeyboard(xkb, 0, True);
        return;
      }
    }
    int per_code = 0;
    KeySym* syms = XGetKeyboardMapping(display_, static_cast<KeyCode>(min_code),
                                       max_code - min_code + 1, &per_code);
    if (!syms) return;
    for (int code = min_code; code <= max_code && code < 256; ++code) {
      if (per_code > 0) vks_[code] = vk_for_keysym(syms[(code - min_code) * per_code]);
    }
    XFree(syms);
  }

  std::shared_ptr<ExpansionState> state_;
  std::shared_ptr<MatchResponder> responder_;
  Display* display_ = nullptr;
  int xi_opcode_ = 0;
  bool has_xkb_ = false;
  int xkb_event_ = 0;
  Atom xtest_property_ = None;
  std::vector<int> xtest_devices_;
  std::array<std::uint32_t, 256> vks_{};
  bool keymap_stale_ = true;
};

}  // namespace

void run_keyboard_hook(std::shared_ptr<ExpansionState> state,
                       std::shared_ptr<MatchResponder> responder) {
  RawKeyMonitor monitor(std::move(state), std::move(responder));
  if (monitor.open()) monitor.run();
}

}  // namespace pravel
