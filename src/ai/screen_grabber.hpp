#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace pravel {

// The whole virtual screen as 32-bit pixels, bytes blue, green, red, unused; rows top to bottom.
// The memory belongs to the grabber and stays valid (and writable) until its next grab.
struct GrabbedScreen {
  std::span<std::uint8_t> pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::size_t stride = 0;  // bytes from one row to the next
};

// Copies the screen. Keeps its buffers between grabs: a fresh screen-sized buffer costs more in
// page faults than the copy itself.
class ScreenGrabber {
 public:
  virtual ~ScreenGrabber() = default;
  virtual std::expected<GrabbedScreen, std::string> grab() = 0;
  // Gives the kept buffers back (the next grab makes new ones).
  virtual void release() {}
};

}  // namespace pravel
