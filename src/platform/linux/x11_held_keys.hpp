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
// shortcut. One receiver per process; none set (no monitor runs): the presses are only sent on.
using HeldKeyReceiver = std::function<void(std::span<const HeldKeyPress> presses)>;
// Replaces the receiver; once it returns, the one before is no longer called.
void set_held_key_receiver(HeldKeyReceiver receiver);
// Calls the receiver on the calling thread.
void report_held_keys(std::span<const HeldKeyPress> presses);

}  // namespace pravel
