// The system-wide hotkey on Windows: RegisterHotKey on a thread of its own, whose message queue
// receives WM_HOTKEY. Requests reach that thread as thread messages, since a hotkey belongs to
// the thread that registered it.

#include <windows.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "expansion/hotkey.hpp"
#include "platform/win32/win_error.hpp"

namespace pravel {

namespace {

constexpr UINT kRequestMessage = WM_APP + 1;
constexpr int kHotkeyId = 1;

class Win32GlobalHotkey final : public GlobalHotkey {
 public:
  ~Win32GlobalHotkey() override {
    if (thread_.joinable()) {
      PostThreadMessageW(thread_id_, WM_QUIT, 0, 0);
      thread_.join();
    }
  }

  std::expected<void, std::string> set(std::optional<Hotkey> hotkey,
                                       std::function<void()> on_press) override {
    std::unique_lock guard(lock_);
    if (auto started = start(guard); !started) return started;
    Request request;
    request.hotkey = std::move(hotkey);
    request.on_press = std::move(on_press);
    if (!PostThreadMessageW(thread_id_, kRequestMessage, 0, reinterpret_cast<LPARAM>(&request))) {
      return std::unexpected("the hotkey cannot be set: " + last_os_error().message);
    }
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

  std::expected<void, std::string> start(std::unique_lock<std::mutex>& guard) {
    if (thread_.joinable()) return {};
    try {
      thread_ = std::thread([this] { loop(); });
    } catch (const std::system_error& e) {
      return std::unexpected(std::string("the hotkey thread cannot start: ") + e.what());
    }
    // The thread's message queue exists once it says so.
    done_.wait(guard, [&] { return thread_id_ != 0; });
    return {};
  }

  std::expected<void, std::string> take(const Hotkey& hotkey) {
    UINT modifiers = MOD_NOREPEAT;
    if (hotkey.ctrl) modifiers |= MOD_CONTROL;
    if (hotkey.alt) modifiers |= MOD_ALT;
    if (hotkey.shift) modifiers |= MOD_SHIFT;
    if (hotkey.win) modifiers |= MOD_WIN;
    if (RegisterHotKey(nullptr, kHotkeyId, modifiers, hotkey.vk)) return {};
    const DWORD code = GetLastError();
    if (code == ERROR_HOTKEY_ALREADY_REGISTERED) return std::unexpected(hotkey_taken_text(hotkey));
    return std::unexpected(hotkey_text(hotkey) + " cannot be used: " + system_message(code));
  }

  void loop() {
    MSG message;
    PeekMessageW(&message, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
    {
      std::lock_guard guard(lock_);
      thread_id_ = GetCurrentThreadId();
    }
    done_.notify_all();
    bool held = false;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
      if (message.message == WM_HOTKEY && message.wParam == kHotkeyId) {
        std::function<void()> on_press;
        {
          std::lock_guard guard(lock_);
          on_press = on_press_;
        }
        if (on_press) on_press();
      } else if (message.message == kRequestMessage) {
        auto* request = reinterpret_cast<Request*>(message.lParam);
        if (held) UnregisterHotKey(nullptr, kHotkeyId);
        held = false;
        std::expected<void, std::string> result;
        if (request->hotkey) {
          result = take(*request->hotkey);
          held = result.has_value();
        }
        {
          std::lock_guard guard(lock_);
          on_press_ = held ? request->on_press : nullptr;
          request->result = std::move(result);
          request->answered = true;
        }
        done_.notify_all();
      }
    }
    if (held) UnregisterHotKey(nullptr, kHotkeyId);
  }

  std::mutex lock_;
  std::condition_variable done_;
  std::function<void()> on_press_;
  DWORD thread_id_ = 0;
  std::thread thread_;
};

}  // namespace

std::shared_ptr<GlobalHotkey> make_global_hotkey() { return std::make_shared<Win32GlobalHotkey>(); }

}  // namespace pravel
