#pragma once

#include <cstdint>
#include <memory>
#include <span>

namespace pravel {

// A top-level window of the desktop (HWND on Windows, X11 Window on Linux); 0 means none.
using WindowId = std::uint64_t;

// One synthesised key event, in Windows terms on every platform: either a virtual key
// (vk != 0), one UTF-16 unit typed as text (vk == 0, unit set) or a pause (pause_ms set, nothing
// else). A physical key that was held back and is sent again keeps its scan code and extended
// flag (0 for our own keys; ours set `extended` for the keys outside the keypad).
struct TypingEvent {
  std::uint16_t vk = 0;
  std::uint16_t unit = 0;
  bool key_up = false;
  std::uint16_t scan = 0;
  bool extended = false;
  std::uint16_t pause_ms = 0;

  friend bool operator==(const TypingEvent&, const TypingEvent&) = default;
};

// Synthesised keyboard input into whatever window has the focus. Failures are ignored.
class Injector {
 public:
  virtual ~Injector() = default;
  // Sends the events as one batch, in order.
  virtual void send(std::span<const TypingEvent> events) = 0;
  virtual WindowId foreground_window() = 0;
  virtual void set_foreground_window(WindowId window) = 0;
};

std::shared_ptr<Injector> make_injector();

}  // namespace pravel
