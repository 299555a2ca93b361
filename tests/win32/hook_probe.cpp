// A Windows program with a focused multi-line edit control and the expansion engine running
// (the real hook, typing and capture). It registers "sig" and waits until the edit holds the
// expected text; the driver script types into it from outside Wine, as a user would, then once
// more with the next keys right behind the shortcut (they must land after the expansion).
// Exit code 0 when the text arrived, 1 otherwise; the edit's text is printed either way.
// With --rules, "sig" is not allowed in this program's executable and "ig" is allowed only there,
// so the hook must name the foreground window's executable for "ig" to fire.

#include <windows.h>

#include <cstdio>
#include <future>
#include <string>

#include "app/expansion_engine.hpp"
#include "expansion/expansion_commands.hpp"

namespace {

const wchar_t kExpected[] =
    L"xBest regards\r\nAnn\U0001F600"
    L"xBest regards\r\nAnn\U0001F600yz";
const wchar_t kExpectedWithRules[] = L"xs[ig]xs[ig]yz";
const wchar_t* g_expected = kExpected;
constexpr UINT_PTR kTimer = 1;
constexpr int kLimitTicks = 600;  // 100 ms each

HWND g_edit = nullptr;
int g_ticks = 0;
bool g_matched = false;

std::wstring edit_text() {
  int length = GetWindowTextLengthW(g_edit);
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  GetWindowTextW(g_edit, text.data(), length + 1);
  text.resize(static_cast<std::size_t>(length));
  return text;
}

LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM w, LPARAM l) {
  switch (message) {
    case WM_SETFOCUS:
      SetFocus(g_edit);
      return 0;
    case WM_TIMER:
      if (edit_text() == g_expected) {
        g_matched = true;
        PostQuitMessage(0);
      } else if (++g_ticks > kLimitTicks) {
        PostQuitMessage(1);
      }
      return 0;
    case WM_DESTROY:
      PostQuitMessage(1);
      return 0;
  }
  return DefWindowProcW(window, message, w, l);
}

bool register_shortcut(bool rules) {
  pravel::Json args = pravel::Json::parse(
      rules
          ? R"({"shortcuts": [
                   {"shortcut": "sig", "content": "Best regards\nAnn\ud83d\ude00",
                    "notInApps": ["PRAVEL_HOOK_PROBE.EXE"]},
                   {"shortcut": "ig", "content": "[ig]", "onlyInApps": ["pravel_hook_probe.exe"]}],
                 "expansionOffApps": ["notepad.exe"]})"
          : R"({"shortcuts": [{"shortcut": "sig", "content": "Best regards\nAnn\ud83d\ude00"}]})");
  std::promise<bool> answer;
  pravel::Responder responder([&answer](bool ok, const pravel::Json& value) {
    if (!ok) std::fprintf(stderr, "set_expansion_shortcuts: %s\n", value.dump().c_str());
    answer.set_value(ok);
  });
  // The engine as the application wires it: real hook, typing and capture.
  pravel::CommandTable table;
  auto injector = pravel::make_injector();
  pravel::register_expansion_commands(table,
                                      [injector] { pravel::start_expansion_hook(injector); });
  table.handle("set_expansion_shortcuts", std::move(args), responder);
  return answer.get_future().get();
}

void print_utf8(const std::wstring& text) {
  int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr,
                                 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), out.data(), size,
                      nullptr, nullptr);
  std::printf("edit text: [%s]\n", out.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const bool rules = argc > 1 && std::string(argv[1]) == "--rules";
  if (rules) g_expected = kExpectedWithRules;
  if (!register_shortcut(rules)) return 1;
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = window_proc;
  window_class.hInstance = instance;
  window_class.lpszClassName = L"PravelHookProbe";
  RegisterClassW(&window_class);
  HWND window =
      CreateWindowExW(0, L"PravelHookProbe", L"Pravel hook probe", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                      0, 0, 600, 300, nullptr, nullptr, instance, nullptr);
  g_edit = CreateWindowExW(0, L"EDIT", L"",
                           WS_CHILD | WS_VISIBLE | ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN, 0,
                           0, 580, 260, window, nullptr, instance, nullptr);
  SetForegroundWindow(window);
  SetFocus(g_edit);
  SetTimer(window, kTimer, 100, nullptr);
  std::puts("ready");
  std::fflush(stdout);
  MSG message;
  int status = 1;
  for (;;) {
    BOOL got = GetMessageW(&message, nullptr, 0, 0);
    if (got == 0) {
      status = static_cast<int>(message.wParam);
      break;
    }
    if (got < 0) break;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  print_utf8(edit_text());
  std::fflush(stdout);
  return g_matched ? 0 : status == 0 ? 1 : status;
}
