// The Windows screen grabber: the virtual screen (every monitor) copied with GDI.

#include <windows.h>

#include <vector>

#include "ai/screen_capture.hpp"

namespace pravel {

namespace {

bool valid(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }

class GdiGrabber final : public ScreenGrabber {
 public:
  std::expected<GrabbedScreen, std::string> grab() override {
    const int x = GetSystemMetrics(SM_XVIRTUALSCREEN);
    const int y = GetSystemMetrics(SM_YVIRTUALSCREEN);
    const int width = GetSystemMetrics(SM_CXVIRTUALSCREEN);
    const int height = GetSystemMetrics(SM_CYVIRTUALSCREEN);
    if (width <= 0 || height <= 0) return std::unexpected("screen size is unavailable");

    HDC screen = GetDC(nullptr);
    if (!valid(screen)) return std::unexpected("screen device context is unavailable");
    HDC memory = CreateCompatibleDC(screen);
    if (!valid(memory)) {
      ReleaseDC(nullptr, screen);
      return std::unexpected("memory device context is unavailable");
    }
    HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
    if (!valid(bitmap)) {
      DeleteDC(memory);
      ReleaseDC(nullptr, screen);
      return std::unexpected("screen bitmap is unavailable");
    }
    HGDIOBJ previous = SelectObject(memory, bitmap);
    if (!BitBlt(memory, 0, 0, width, height, screen, x, y, SRCCOPY)) {
      (void)GetLastError();
      SelectObject(memory, previous);
      ReleaseDC(nullptr, screen);
      DeleteObject(bitmap);
      DeleteDC(memory);
      return std::unexpected("screen copy failed");
    }
    SelectObject(memory, previous);
    ReleaseDC(nullptr, screen);

    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top-down rows
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    // The buffer is kept between captures: a fresh one costs more in page faults than the copy.
    const std::size_t bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
    if (buffer_.size() != bytes) buffer_.assign(bytes, 0);
    const int lines = GetDIBits(memory, bitmap, 0, static_cast<UINT>(height), buffer_.data(), &info,
                                DIB_RGB_COLORS);
    DeleteObject(bitmap);
    DeleteDC(memory);
    if (lines == 0) return std::unexpected("screen pixels are unavailable");
    if (lines > 0 && lines < height) {
      // Fewer lines than asked: the rest reads as black, as in a fresh zero-filled buffer.
      const std::size_t filled = static_cast<std::size_t>(lines) * static_cast<std::size_t>(width) * 4;
      std::fill(buffer_.begin() + static_cast<std::ptrdiff_t>(filled), buffer_.end(), 0);
    }
    return GrabbedScreen{buffer_, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                         static_cast<std::size_t>(width) * 4};
  }

  void release() override { std::vector<std::uint8_t>().swap(buffer_); }

 private:
  std::vector<std::uint8_t> buffer_;
};

}  // namespace

std::shared_ptr<ScreenCapture> make_screen_capture() {
  return std::make_shared<ScreenCapture>(std::make_unique<GdiGrabber>(), make_deflater());
}

}  // namespace pravel
