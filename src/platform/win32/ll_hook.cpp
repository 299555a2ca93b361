// The keyboard hook for Windows: a low-level keyboard hook on a thread of its own. The system
// calls the hook procedure on this thread, from inside GetMessageW, for every key event of the
// desktop, and removes the hook for good (silently) when one call overruns
// LowLevelHooksTimeout. So the procedure only decides and swallows; typing, capture and the
// hand-over of a fired shortcut run on the responder's workers. The executable of the foreground
// window is asked once per window (a few system calls), for per-application rules.

#include <windows.h>

#include "expansion/keyboard_hook.hpp"
#include "platform/win32/layout_key.hpp"
#include "platform/win32/own_input.hpp"
#include "platform/win32/window_apps.hpp"

#ifdef PRAVEL_HOOK_TIMING
#include <array>
#include <atomic>

#include "platform/win32/hook_timing.hpp"
#endif

namespace pravel {

namespace {

// Set once, before the hook is installed, and kept until the process ends: the system may call
// the procedure while static objects are being destroyed at exit.
struct Hook {
  std::shared_ptr<ExpansionState> state;
  std::shared_ptr<MatchResponder> responder;
};
Hook* g_hook = nullptr;
LayoutKeyReader g_reader;  // the hook thread's alone
// The foreground window whose application the state was told.
HWND g_app_window = nullptr;

bool swallow(int code, WPARAM message, LPARAM data, PhysicalKey& key) {
  if (code < 0) return false;
  const bool down = message == WM_KEYDOWN || message == WM_SYSKEYDOWN;
  if (!down && message != WM_KEYUP && message != WM_SYSKEYUP) return false;
  const auto* event = reinterpret_cast<const KBDLLHOOKSTRUCT*>(data);
  key = {.vk = event->vkCode,
         .scan = static_cast<std::uint16_t>(event->scanCode),
         .extended = (event->flags & LLKHF_EXTENDED) != 0,
         .key_up = !down,
         .effect = std::nullopt};
  // Injected keys (any program's, ours included) are neither decided on nor held back: our own
  // typing and the held keys we send again come back through here (under Wine even before
  // SendInput returns).
  if ((event->flags & LLKHF_INJECTED) != 0 || event->dwExtraInfo == kOwnInputMark) return false;
  // What the key typed under the foreground window's layout, so the typed text is what the
  // application received.
  if (down) key.effect = g_reader.effect(event->vkCode, event->scanCode);
  // The application is looked up once per foreground window, and only while rules name any.
  if (down && g_hook->state->uses_application_rules()) {
    const HWND foreground = GetForegroundWindow();
    if (foreground != g_app_window) {
      g_app_window = foreground;
      set_focused_application(*g_hook->state, window_process_name(foreground));
    }
  }
  return hook_key_event(*g_hook->state, *g_hook->responder, key);
}

#ifdef PRAVEL_HOOK_TIMING
std::array<HookCall, 65536> g_calls;
std::atomic<std::size_t> g_call_count{0};

std::int64_t ticks() {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return now.QuadPart;
}
#endif

LRESULT CALLBACK keyboard_proc(int code, WPARAM message, LPARAM data) {
#ifdef PRAVEL_HOOK_TIMING
  const std::int64_t entered = ticks();
#endif
  PhysicalKey key;
  const bool swallowed = swallow(code, message, data, key);
#ifdef PRAVEL_HOOK_TIMING
  const std::int64_t decided = ticks();
#endif
  const LRESULT result = swallowed ? 1 : CallNextHookEx(nullptr, code, message, data);
#ifdef PRAVEL_HOOK_TIMING
  const std::size_t at = g_call_count.load(std::memory_order_relaxed);
  if (at < g_calls.size()) {
    g_calls[at] = {entered, decided, ticks(), key.vk, key.key_up, swallowed};
    g_call_count.store(at + 1, std::memory_order_release);
  }
#endif
  return result;
}

}  // namespace

#ifdef PRAVEL_HOOK_TIMING
std::vector<HookCall> recorded_hook_calls() {
  const std::size_t count = g_call_count.load(std::memory_order_acquire);
  return std::vector<HookCall>(g_calls.begin(),
                               g_calls.begin() + static_cast<std::ptrdiff_t>(count));
}
#endif

void run_keyboard_hook(std::shared_ptr<ExpansionState> state,
                       std::shared_ptr<MatchResponder> responder) {
  g_hook = new Hook{std::move(state), std::move(responder)};
  HHOOK hook = SetWindowsHookExW(WH_KEYBOARD_LL, keyboard_proc, nullptr, 0);
  if (hook == nullptr || hook == reinterpret_cast<HHOOK>(INVALID_HANDLE_VALUE)) return;
  // Messages are only retrieved: the loop exists so that the system can call the hook here.
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
  }
}

}  // namespace pravel
