// The system-wide hotkey on X11: a passive grab of the key with its modifiers on the root window,
// taken on a connection and a thread of its own. The grab is taken for each state of Caps Lock
// and Num Lock, which would otherwise make the combination a different one. Another client's
// grab of the same combination makes ours fail with BadAccess: the combination is taken.

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "expansion/hotkey.hpp"
#include "platform/linux/x11_errors.hpp"

namespace pravel {

namespace {

KeySym keysym_for(std::uint16_t vk) {
  if (vk == 0x20) return XK_space;
  if (vk >= 'A' && vk <= 'Z') return XK_a + (vk - 'A');
  if (vk >= '0' && vk <= '9') return XK_0 + (vk - '0');
  if (vk >= 0x70 && vk < 0x70 + 24) return XK_F1 + (vk - 0x70);
  return NoSymbol;
}

// Mod2 is Num Lock on every layout X ships.
constexpr unsigned int kIgnoredStates[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

class X11GlobalHotkey final : public GlobalHotkey {
 public:
  ~X11GlobalHotkey() override {
    {
      std::lock_guard guard(lock_);
      stop_ = true;
    }
    wake();
    if (thread_.joinable()) thread_.join();
    if (wake_fd_ >= 0) close(wake_fd_);
  }

  std::expected<void, std::string> set(std::optional<Hotkey> hotkey,
                                       std::function<void()> on_press) override {
    std::unique_lock guard(lock_);
    if (auto started = start(); !started) return started;
    Request request;
    request.hotkey = std::move(hotkey);
    request.on_press = std::move(on_press);
    pending_ = &request;
    wake();
    done_.wait(guard, [&] { return request.answered; });
    return request.result;
  }

 private:
  struct Request {
    std::optional<Hotkey> hotkey;
    std::function<void()> on_press;
    bool answered = false;
    std::expected<void, std::string> result;
  };

  // With lock_ held.
  std::expected<void, std::string> start() {
    if (thread_.joinable()) return {};
    display_ = XOpenDisplay(nullptr);
    if (!display_) return std::unexpected(std::string("the X display cannot be opened"));
    ignore_x_errors_on(display_);
    wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd_ < 0) {
      forget_x_display(display_);
      XCloseDisplay(display_);
      display_ = nullptr;
      return std::unexpected(std::string("the hotkey thread cannot be woken"));
    }
    try {
      thread_ = std::thread([this] { loop(); });
    } catch (const std::system_error& e) {
      return std::unexpected(std::string("the hotkey thread cannot start: ") + e.what());
    }
    return {};
  }

  void wake() {
    if (wake_fd_ < 0) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = write(wake_fd_, &one, sizeof one);
  }

  void ungrab(Window root) {
    if (!held_) return;
    for (unsigned int extra : kIgnoredStates) {
      XUngrabKey(display_, held_keycode_, held_modifiers_ | extra, root);
    }
    XSync(display_, False);
    held_.reset();
  }

  std::expected<void, std::string> grab(const Hotkey& hotkey, Window root) {
    // The keymap turns Ctrl+Alt with F1 to F12 into the switch to another terminal: the server
    // acts on it and no client ever sees the key.
    if (hotkey.ctrl && hotkey.alt && hotkey.vk >= 0x70 && hotkey.vk < 0x70 + 12) {
      return std::unexpected(hotkey_text(hotkey) +
                             " cannot be used: X keeps Ctrl+Alt with F1 to F12 for switching terminals");
    }
    const KeySym keysym = keysym_for(hotkey.vk);
    const KeyCode keycode = keysym == NoSymbol ? 0 : XKeysymToKeycode(display_, keysym);
    if (keycode == 0) {
      return std::unexpected(hotkey_text(hotkey) + " cannot be used: no key types it");
    }
    unsigned int modifiers = 0;
    if (hotkey.ctrl) modifiers |= ControlMask;
    if (hotkey.alt) modifiers |= Mod1Mask;
    if (hotkey.shift) modifiers |= ShiftMask;
    if (hotkey.win) modifiers |= Mod4Mask;
    XSync(display_, False);
    const unsigned long before = x_error_count(display_);
    for (unsigned int extra : kIgnoredStates) {
      XGrabKey(display_, keycode, modifiers | extra, root, False, GrabModeAsync, GrabModeAsync);
    }
    XSync(display_, False);
    held_ = hotkey;
    held_keycode_ = keycode;
    held_modifiers_ = modifiers;
    if (x_error_count(display_) != before) {
      ungrab(root);
      return std::unexpected(hotkey_taken_text(hotkey));
    }
    return {};
  }

  void answer(Window root) {
    std::function<void()> previous;
    {
      std::lock_guard guard(lock_);
      if (!pending_) return;
      Request& request = *pending_;
      ungrab(root);
      request.result = request.hotkey ? grab(*request.hotkey, root) : std::expected<void, std::string>{};
      previous = std::move(on_press_);
      on_press_ = request.result && request.hotkey ? request.on_press : nullptr;
      request.answered = true;
      pending_ = nullptr;
    }
    done_.notify_all();
  }

  void loop() {
    const Window root = DefaultRootWindow(display_);
    // Repeats of a held combination are one press.
    XkbSetDetectableAutoRepeat(display_, True, nullptr);
    bool down = false;
    while (true) {
      {
        std::lock_guard guard(lock_);
        if (stop_) break;
      }
      answer(root);
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type == KeyRelease) {
          down = false;
        } else if (event.type == KeyPress && !down) {
          down = true;
          std::function<void()> on_press;
          {
            std::lock_guard guard(lock_);
            on_press = on_press_;
          }
          if (on_press) on_press();
        }
      }
      pollfd fds[2] = {{ConnectionNumber(display_), POLLIN, 0}, {wake_fd_, POLLIN, 0}};
      poll(fds, 2, -1);
      if (fds[1].revents & POLLIN) {
        std::uint64_t count = 0;
        [[maybe_unused]] auto read_bytes = read(wake_fd_, &count, sizeof count);
      }
    }
    {
      std::lock_guard guard(lock_);
      ungrab(root);
    }
    forget_x_display(display_);
    XCloseDisplay(display_);
    display_ = nullptr;
  }

  std::mutex lock_;
  std::condition_variable done_;
  Request* pending_ = nullptr;
  std::function<void()> on_press_;
  bool stop_ = false;
  Display* display_ = nullptr;
  int wake_fd_ = -1;
  std::thread thread_;
  // Touched by the hotkey thread only.
  std::optional<Hotkey> held_;
  KeyCode held_keycode_ = 0;
  unsigned int held_modifiers_ = 0;
};

}  // namespace

std::shared_ptr<GlobalHotkey> make_global_hotkey() { return std::make_shared<X11GlobalHotkey>(); }

}  // namespace pravel
