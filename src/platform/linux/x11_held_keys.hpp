#pragma once

// What the X11 injector and keyboard monitor share: telling synthesised input devices from
// physical ones, and the key presses the injector held back while it typed.

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include <functional>
#include <span>

namespace pravel {

// Whether the device is one of the server's XTEST devices, through which synthesised input
// comes (ours, xdotool's, other programs'). `xtest_property` is the atom "XTEST Device"; older
// servers only name their XTEST devices so.
bool is_xtest_device(Display* display, const XIDeviceInfo& device, Atom xtest_property);

// A key the user pressed while our typing held the keyboard, with the modifiers and the group
// the keyboard was in when it went down.
struct HeldKeyPress {
  unsigned int keycode = 0;
  unsigned int mods = 0;
  unsigned int group = 0;
};

// The injector holds the physical keyboards while it types and sends their keys on afterwards
// through XTEST, whose keys the monitor ignores as synthesised. So it hands the presses over
// first, and the monitor reads them as the user's own: they still count towards the next
// shortcut. The receiver answers whether they set off more typing (a shortcut completed), so
// that the keyboard stays held until that typing too is done. One receiver per process; none set
// (no monitor runs): the presses are only sent on.
using HeldKeyReceiver = std::function<bool(std::span<const HeldKeyPress> presses)>;
// Replaces the receiver; once it returns, the one before is no longer called.
void set_held_key_receiver(HeldKeyReceiver receiver);
// Calls the receiver on the calling thread; false without one.
bool report_held_keys(std::span<const HeldKeyPress> presses);

// The monitor asks for the keyboard to be held as soon as a shortcut completes, before the
// typing worker gets to it: keys pressed in between would land before the erase. The injector
// sets the starter; it never waits (where the injector is busy typing, it already holds the
// keyboard or is about to), and a hold that no typing follows ends by itself soon after.
// `owner` names the injector, so that one going away removes only its own starter.
void set_hold_starter(const void* owner, std::function<void()> starter);
void remove_hold_starter(const void* owner);
void start_hold();

}  // namespace pravel
