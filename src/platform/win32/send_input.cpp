#include <windows.h>

#include <vector>

#include "expansion/injector.hpp"
#include "platform/win32/own_input.hpp"

namespace pravel {

namespace {

class SendInputInjector final : public Injector {
 public:
  void send(std::span<const TypingEvent> events) override {
    if (events.empty()) return;
    std::vector<INPUT> inputs;
    inputs.reserve(events.size());
    // One call per run of events between pauses, so that the system does not interleave other
    // input; failures are ignored.
    const auto flush = [&inputs] {
      if (!inputs.empty())
        SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
      inputs.clear();
    };
    for (const TypingEvent& e : events) {
      if (e.pause_ms != 0) {
        flush();
        Sleep(e.pause_ms);
        continue;
      }
      INPUT& in = inputs.emplace_back();
      in.type = INPUT_KEYBOARD;
      in.ki.time = 0;
      in.ki.dwExtraInfo = kOwnInputMark;
      if (e.vk != 0) {
        // A held-back physical key goes out again as it came.
        in.ki.wVk = e.vk;
        in.ki.wScan = e.scan;
        in.ki.dwFlags = (e.key_up ? KEYEVENTF_KEYUP : 0) | (e.extended ? KEYEVENTF_EXTENDEDKEY : 0);
      } else {
        in.ki.wVk = 0;
        in.ki.wScan = e.unit;
        in.ki.dwFlags = KEYEVENTF_UNICODE | (e.key_up ? KEYEVENTF_KEYUP : 0);
      }
    }
    flush();
  }

  WindowId foreground_window() override {
    return static_cast<WindowId>(reinterpret_cast<std::uintptr_t>(GetForegroundWindow()));
  }

  void set_foreground_window(WindowId window) override {
    if (window == 0) return;
    SetForegroundWindow(reinterpret_cast<HWND>(static_cast<std::uintptr_t>(window)));
  }
};

}  // namespace

std::shared_ptr<Injector> make_injector() {
  return std::make_shared<SendInputInjector>();
}

}  // namespace pravel
