#include "ai/screen_capture.hpp"

#include <chrono>

#include "ai/pixels.hpp"
#include "store/base64.hpp"

namespace pravel {

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point& mark) {
  const auto now = Clock::now();
  const double ms = std::chrono::duration<double, std::milli>(now - mark).count();
  mark = now;
  return ms;
}

}  // namespace

ScreenCapture::ScreenCapture(std::unique_ptr<ScreenGrabber> grabber, std::unique_ptr<Deflater> deflater)
    : grabber_(std::move(grabber)), deflater_(std::move(deflater)) {}

std::expected<std::string, std::string> ScreenCapture::capture_screen_data_url(CaptureReport* report) {
  std::lock_guard guard(lock_);
  CaptureReport r;
  const auto start = Clock::now();
  auto mark = start;

  auto grabbed = grabber_->grab();
  if (!grabbed) return std::unexpected(grabbed.error());
  const GrabbedScreen& screen = *grabbed;
  r.grab_ms = ms_since(mark);
  r.width = screen.width;
  r.height = screen.height;

  const std::size_t row_bytes = std::size_t{screen.width} * 4;
  if (screen.width == 0 || screen.height == 0 || screen.stride < row_bytes ||
      screen.pixels.size() < screen.stride * (screen.height - 1) + row_bytes) {
    return std::unexpected("screen image could not be built");
  }
  if (screen.stride == row_bytes) {
    bgrx_to_rgba(screen.pixels.data(), std::size_t{screen.width} * screen.height);
  } else {
    for (std::uint32_t y = 0; y < screen.height; ++y) {
      bgrx_to_rgba(screen.pixels.data() + y * screen.stride, screen.width);
    }
  }
  r.convert_ms = ms_since(mark);

  png_.clear();
  if (auto encoded = writer_.write(screen.pixels.data(), screen.width, screen.height,
                                   screen.stride, *deflater_, png_);
      !encoded) {
    png_.clear();
    return std::unexpected(encoded.error());
  }
  r.png_bytes = png_.size();
  r.png_ms = ms_since(mark);

  std::string url;
  url.reserve(std::char_traits<char>::length(kPngDataUrlPrefix) + base64_encoded_size(png_.size()));
  url += kPngDataUrlPrefix;
  base64_encode_append(png_, url);
  r.base64_ms = ms_since(mark);
  r.total_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  if (report) *report = r;
  return url;
}

void ScreenCapture::release_buffers() {
  std::lock_guard guard(lock_);
  grabber_->release();
  std::vector<std::uint8_t>().swap(png_);
  writer_ = PngWriter();
}

std::expected<void, std::string> encode_png(const std::uint8_t* rgba, std::uint32_t width,
                                            std::uint32_t height, std::size_t stride,
                                            Deflater& deflater, std::vector<std::uint8_t>& out) {
  thread_local PngWriter writer;
  return writer.write(rgba, width, height, stride, deflater, out);
}

}  // namespace pravel
