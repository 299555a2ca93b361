#pragma once

#include <memory>
#include <string_view>

#include "bridge/json.hpp"

namespace pravel {

// The running application as other threads see it: the window "main" and the page's events.
// Every call may come from any thread; the shell carries it out on its UI thread, in order.
// Window operations that fail are ignored.
// The picker box's size in pixels at 100 % scale.
inline constexpr int kPickerWidth = 640;
inline constexpr int kPickerHeight = 440;

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  virtual bool has_main_window() = 0;
  virtual void show_main() = 0;
  virtual void hide_main() = 0;
  virtual void focus_main() = 0;
  virtual void restore_main() = 0;
  virtual void set_main_fullscreen(bool on) = 0;
  virtual void set_main_keep_above(bool on) = 0;
  // On: remembers the window's place, size and whether it was shown, then makes it a small box
  // without a frame, centred on the screen and above other windows (the snippet picker). Off:
  // puts all of that back, shown or hidden as it was.
  virtual void set_main_picker(bool on) { (void)on; }
  // Brings back a page let go while the window was hidden, and leaves the window as it is: a
  // request for the page is on its way (an AI shortcut's capture has begun).
  virtual void prepare_page() {}
  // Sends a named event with a JSON payload to every listener of the page.
  virtual void emit(std::string_view event, const Json& payload) = 0;
  // Ends the event loop with the exit code.
  virtual void exit(int code) = 0;
};

// The process-wide slot, written once by the setup step (a second store is dropped) and read
// without a lock afterwards. Null until set.
bool store_app_handle(std::shared_ptr<AppHandle> handle);
AppHandle* app_handle();

}  // namespace pravel
