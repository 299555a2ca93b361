// The keyboard hook for Windows: a low-level keyboard hook on a thread of its own. The system
// calls the hook procedure on this thread, from inside GetMessageW, for every key event of the
// desktop; the procedure must return quickly, and everything a fired shortcut sets off runs
// before it returns.

#include <windows.h>

#include "expansion/keyboard_hook.hpp"
#include "platform/win32/layout_key.hpp"

namespace pravel {

namespace {

// Written once, before the hook is installed; only the hook thread reads them afterwards.
std::shared_ptr<ExpansionState> g_state;
std::shared_ptr<MatchResponder> g_responder;
LayoutKeyReader g_reader;  // the hook thread's alone

LRESULT CALLBACK keyboard_proc(int code, WPARAM message, LPARAM data) {
  if (code >= 0 && (message == WM_KEYDOWN || message == WM_SYSKEYDOWN)) {
    const auto* key = reinterpret_cast<const KBDLLHOOKSTRUCT*>(data);
    // Injected keys (any program's, ours included) never touch the typed buffer. Our own typing
    // re-enters this procedure before SendInput returns, which is why handle_key_down has
    // released the state lock by the time the responder types.
    if ((key->flags & LLKHF_INJECTED) == 0) {
      KeyOutcome outcome = handle_key_effect(*g_state, g_reader.effect(key->vkCode, key->scanCode));
      if (g_responder->respond(outcome)) return 1;
    }
  }
  return CallNextHookEx(nullptr, code, message, data);
}

}  // namespace

void run_keyboard_hook(std::shared_ptr<ExpansionState> state,
                       std::shared_ptr<MatchResponder> responder) {
  g_state = std::move(state);
  g_responder = std::move(responder);
  HHOOK hook = SetWindowsHookExW(WH_KEYBOARD_LL, keyboard_proc, nullptr, 0);
  if (hook == nullptr || hook == reinterpret_cast<HHOOK>(INVALID_HANDLE_VALUE)) return;
  // Messages are only retrieved: the loop exists so that the system can call the hook here.
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
  }
}

}  // namespace pravel
