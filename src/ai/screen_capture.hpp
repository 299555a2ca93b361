#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "ai/deflater.hpp"
#include "ai/png_writer.hpp"
#include "ai/screen_grabber.hpp"

namespace pravel {

inline constexpr const char* kPngDataUrlPrefix = "data:image/png;base64,";

// Where one capture spent its time, in milliseconds, and what it produced.
struct CaptureReport {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::size_t png_bytes = 0;
  double grab_ms = 0;
  double convert_ms = 0;
  double png_ms = 0;
  double base64_ms = 0;
  double total_ms = 0;
};

// The whole screen as a PNG data URL: grab (BGRX), convert to RGBA in place, PNG, Base64.
// Keeps its buffers between captures. Calls are serialised.
class ScreenCapture {
 public:
  ScreenCapture(std::unique_ptr<ScreenGrabber> grabber, std::unique_ptr<Deflater> deflater);

  // "data:image/png;base64,..." or the failing step's text.
  std::expected<std::string, std::string> capture_screen_data_url(CaptureReport* report = nullptr);
  // The PNG file of the last successful capture (valid until the next one or release_buffers).
  std::span<const std::uint8_t> last_png() const { return png_; }

  // Gives back the screen-sized buffers kept between captures (the screen copy, the PNG); the
  // next capture makes new ones, a little slower. For a process about to rest a long while.
  void release_buffers();

 private:
  std::mutex lock_;
  std::unique_ptr<ScreenGrabber> grabber_;
  std::unique_ptr<Deflater> deflater_;
  PngWriter writer_;
  std::vector<std::uint8_t> png_;
};

// Encodes already converted RGBA pixels (the PNG step alone, for tools and tests).
std::expected<void, std::string> encode_png(const std::uint8_t* rgba, std::uint32_t width,
                                            std::uint32_t height, std::size_t stride,
                                            Deflater& deflater, std::vector<std::uint8_t>& out);

// The platform's capture: the screen grabber and deflater of this system.
std::shared_ptr<ScreenCapture> make_screen_capture();

}  // namespace pravel
