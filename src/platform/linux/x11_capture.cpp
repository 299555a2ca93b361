// The X11 screen grabber: the root window (the whole virtual screen) through MIT-SHM, or
// XGetSubImage into a kept buffer when shared memory is not available (a remote display).

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <vector>

#include "ai/screen_capture.hpp"
#include "platform/linux/x11_errors.hpp"

namespace pravel {

namespace {

class X11Grabber final : public ScreenGrabber {
 public:
  ~X11Grabber() override {
    release();
    if (display_) {
      forget_x_display(display_);
      XCloseDisplay(display_);
    }
  }

  std::expected<GrabbedScreen, std::string> grab() override {
    if (!display_ && !open()) return std::unexpected("screen device context is unavailable");
    const Window root = DefaultRootWindow(display_);
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display_, root, &attributes) || attributes.width <= 0 ||
        attributes.height <= 0) {
      return std::unexpected("screen size is unavailable");
    }
    const auto width = static_cast<std::uint32_t>(attributes.width);
    const auto height = static_cast<std::uint32_t>(attributes.height);
    Visual* visual = attributes.visual;
    const int depth = attributes.depth;
    if (!visual || (depth != 24 && depth != 32) || visual->red_mask != 0xFF0000 ||
        visual->green_mask != 0xFF00 || visual->blue_mask != 0xFF) {
      return std::unexpected("screen pixel format is not supported");
    }

    XImage* image = nullptr;
    if (use_shm_ && ensure_shm(visual, depth, width, height)) {
      if (XShmGetImage(display_, root, shm_image_, 0, 0, AllPlanes)) image = shm_image_;
    }
    if (!image) {
      if (!ensure_plain(visual, depth, width, height)) return std::unexpected("screen bitmap is unavailable");
      const unsigned long errors = x_error_count(display_);
      XGetSubImage(display_, root, 0, 0, width, height, AllPlanes, ZPixmap, plain_, 0, 0);
      XSync(display_, False);
      if (x_error_count(display_) != errors) return std::unexpected("screen copy failed");
      image = plain_;
    }
    if (image->bits_per_pixel != 32 || image->byte_order != LSBFirst) {
      return std::unexpected("screen pixel format is not supported");
    }
    const std::size_t stride = static_cast<std::size_t>(image->bytes_per_line);
    return GrabbedScreen{
        std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(image->data), stride * height),
        width, height, stride};
  }

  void release() override {
    release_shm();
    if (plain_) {
      plain_->data = nullptr;  // the memory is plain_buffer_
      XDestroyImage(plain_);
      plain_ = nullptr;
    }
    std::vector<std::uint8_t>().swap(plain_buffer_);
  }

 private:
  bool open() {
    display_ = XOpenDisplay(nullptr);
    if (!display_) return false;
    ignore_x_errors_on(display_);
    int major = 0, minor = 0;
    Bool pixmaps = False;
    use_shm_ = XShmQueryVersion(display_, &major, &minor, &pixmaps) == True;
    return true;
  }

  // The shared segment is kept while the screen keeps its size.
  bool ensure_shm(Visual* visual, int depth, std::uint32_t width, std::uint32_t height) {
    if (shm_image_ && shm_image_->width == static_cast<int>(width) &&
        shm_image_->height == static_cast<int>(height) && shm_image_->depth == depth) {
      return true;
    }
    release_shm();
    shm_image_ = XShmCreateImage(display_, visual, static_cast<unsigned>(depth), ZPixmap, nullptr,
                                 &shm_info_, width, height);
    if (!shm_image_) return disable_shm();
    const std::size_t bytes = static_cast<std::size_t>(shm_image_->bytes_per_line) * height;
    shm_info_.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (shm_info_.shmid < 0) return disable_shm();
    void* memory = shmat(shm_info_.shmid, nullptr, 0);
    if (memory == reinterpret_cast<void*>(-1)) {
      shmctl(shm_info_.shmid, IPC_RMID, nullptr);
      shm_info_.shmid = -1;
      return disable_shm();
    }
    shm_info_.shmaddr = shm_image_->data = static_cast<char*>(memory);
    shm_info_.readOnly = False;
    const unsigned long errors = x_error_count(display_);
    const bool attached = XShmAttach(display_, &shm_info_) && (XSync(display_, False), true) &&
                          x_error_count(display_) == errors;
    // Marked for removal now: the segment goes away with the last detach, even after a crash.
    shmctl(shm_info_.shmid, IPC_RMID, nullptr);
    if (!attached) {
      shmdt(shm_info_.shmaddr);
      shm_info_.shmaddr = nullptr;
      shm_image_->data = nullptr;
      return disable_shm();
    }
    shm_attached_ = true;
    return true;
  }

  bool disable_shm() {
    release_shm();
    use_shm_ = false;  // a remote display: the plain path from now on
    return false;
  }

  void release_shm() {
    if (shm_attached_) {
      XShmDetach(display_, &shm_info_);
      XSync(display_, False);
      shm_attached_ = false;
    }
    if (shm_info_.shmaddr) {
      shmdt(shm_info_.shmaddr);
      shm_info_.shmaddr = nullptr;
    }
    if (shm_image_) {
      shm_image_->data = nullptr;
      XDestroyImage(shm_image_);
      shm_image_ = nullptr;
    }
  }

  bool ensure_plain(Visual* visual, int depth, std::uint32_t width, std::uint32_t height) {
    if (plain_ && plain_->width == static_cast<int>(width) &&
        plain_->height == static_cast<int>(height) && plain_->depth == depth) {
      return true;
    }
    if (plain_) {
      plain_->data = nullptr;
      XDestroyImage(plain_);
    }
    plain_buffer_.resize(std::size_t{width} * height * 4);
    plain_ = XCreateImage(display_, visual, static_cast<unsigned>(depth), ZPixmap, 0,
                          reinterpret_cast<char*>(plain_buffer_.data()), width, height, 32,
                          static_cast<int>(width * 4));
    if (plain_) {
      plain_->byte_order = LSBFirst;
      plain_->bitmap_bit_order = LSBFirst;
    }
    return plain_ != nullptr;
  }

  Display* display_ = nullptr;
  bool use_shm_ = false;
  XShmSegmentInfo shm_info_{0, -1, nullptr, False};
  XImage* shm_image_ = nullptr;
  bool shm_attached_ = false;
  XImage* plain_ = nullptr;
  std::vector<std::uint8_t> plain_buffer_;
};

}  // namespace

std::shared_ptr<ScreenCapture> make_screen_capture() {
  return std::make_shared<ScreenCapture>(std::make_unique<X11Grabber>(), make_deflater());
}

}  // namespace pravel
