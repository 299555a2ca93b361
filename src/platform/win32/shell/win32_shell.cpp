// The Windows window shell: a Win32 window holding the WebView2 page (or, without the runtime,
// a short message saying what is missing), a notification-area icon with its menu, and the
// message loop.

#include <windows.h>
#include <bcrypt.h>
#include <dwmapi.h>
#include <objbase.h>
#include <shellapi.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/expansion_engine.hpp"
#include "app/page_rest.hpp"
#include "app/window_shell.hpp"
#include "bridge/invocation_key.hpp"
#include "bridge/page_call.hpp"
#include "platform/win32/app_theme.hpp"
#include "platform/win32/shell/page_host.hpp"
#include "platform/win32/win_error.hpp"

namespace pravel {

namespace {

constexpr wchar_t window_class[] = L"PravelWindow";
constexpr wchar_t tray_class[] = L"PravelTray";
constexpr UINT tray_message = WM_APP + 1;
constexpr UINT run_on_ui_message = WM_APP + 2;
constexpr UINT tray_icon_id = 1;
constexpr UINT first_menu_command = 1000;
constexpr UINT_PTR rest_timer_id = 1;
constexpr int fallback_control_id = 100;

std::wstring widen(std::string_view text) {
  if (text.empty()) return {};
  int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
  return wide;
}

std::string last_error_text(const char* what) {
  DWORD code = GetLastError();
  return std::string(what) + ": " + system_message(code) + " (os error " + std::to_string(code) + ")";
}

std::expected<std::string, std::string> random_key() {
  unsigned char bytes[16];
  if (BCryptGenRandom(nullptr, bytes, sizeof bytes, BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) {
    return std::unexpected("no random source");
  }
  return invocation_key_text(bytes);
}

#if defined(PRAVEL_TEST_HOOKS)
std::string json_text(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Test hook (test builds only), as on Linux: PRAVEL_TEST_REPORT=FILE receives JSON lines about the
// page.
struct TestReport {
  std::string path;
  std::string probe;
  TestReport() {
    if (const char* p = std::getenv("PRAVEL_TEST_REPORT"); p && *p) path = p;
    if (const char* p = std::getenv("PRAVEL_TEST_PROBE"); p && *p && !path.empty()) {
      std::ifstream in(p, std::ios::binary);
      probe.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  }
  void write(Json line) const {
    if (path.empty()) return;
    line["tick"] = GetTickCount64();
    std::ofstream out(path, std::ios::app);
    out << json_text(line) << '\n';
  }
};
#else
// Product builds read no report file or probe script from the environment.
struct TestReport {
  std::string probe;
  void write(Json) const {}
};
#endif

struct ShellState {
  WindowConfig config;
  CommandHandler commands;
  WindowEventHandler window_events;
  std::string key;
  DWORD ui_thread = 0;
  HINSTANCE instance = nullptr;
  HWND window = nullptr;
  HWND tray_window = nullptr;
  HWND fallback = nullptr;
  HFONT font = nullptr;
  HICON big_icon = nullptr;
  HICON small_icon = nullptr;
  // The colour mode for apps, followed by the title bar and by what the window paints itself.
  bool dark = false;
  HBRUSH dark_background = nullptr;
  UINT taskbar_created = 0;
  bool tray_added = false;
  TrayConfig tray;
  std::unique_ptr<PageHost> page;
  // The page was let go while the window was hidden; the next show or event brings a new one.
  bool released = false;
  // Whether the window is hidden, and since when (GetTickCount64).
  bool hidden = false;
  ULONGLONG hidden_since = 0;
  bool rest_timer = false;
  // Full screen: the placement and style to return to.
  bool fullscreen = false;
  WINDOWPLACEMENT placement{};
  LONG_PTR style = 0;
  // The picker box: the same, and whether the window was shown.
  bool picker = false;
  WINDOWPLACEMENT picker_placement{};
  LONG_PTR picker_style = 0;
  TestReport report;
};

ShellState* g_state = nullptr;

// Runs fn on the UI thread: at once when called there, else posted in call order.
void on_ui_thread(std::function<void()> fn) {
  ShellState* state = g_state;
  if (!state || !state->tray_window) return;
  if (GetCurrentThreadId() == state->ui_thread) {
    fn();
    return;
  }
  auto* box = new std::function<void()>(std::move(fn));
  if (!PostMessageW(state->tray_window, run_on_ui_message, 0, reinterpret_cast<LPARAM>(box))) {
    delete box;
  }
}

RECT outer_rect(int width, int height, DWORD style, DWORD ex_style) {
  RECT rect{0, 0, width, height};
  AdjustWindowRectEx(&rect, style, FALSE, ex_style);
  return rect;
}

void layout(ShellState* state) {
  if (!state->window) return;
  RECT client;
  GetClientRect(state->window, &client);
  if (state->page) state->page->resize(client);
  if (state->fallback) {
    int margin = 48;
    MoveWindow(state->fallback, margin, client.bottom / 3, client.right - 2 * margin,
               client.bottom - client.bottom / 3 - margin, TRUE);
  }
}

// Dark mode colours of Windows' own apps.
constexpr COLORREF dark_background_colour = RGB(32, 32, 32);
constexpr COLORREF dark_text_colour = RGB(240, 240, 240);

HBRUSH background_brush(ShellState* state) {
  if (!state->dark) return GetSysColorBrush(COLOR_WINDOW);
  if (!state->dark_background) state->dark_background = CreateSolidBrush(dark_background_colour);
  return state->dark_background;
}

// Follows the system's colour mode: the title bar through DWM (attribute 20 since Windows 10 20H1,
// 19 before it; refused on older systems, which keep the light frame) and the window's own
// background and message text. The page follows the mode by itself.
void apply_theme(ShellState* state) {
  state->dark = apps_use_dark_theme();
  state->report.write(Json{{"event", "theme"}, {"dark", state->dark}});
  if (!state->window) return;
  BOOL dark = state->dark ? TRUE : FALSE;
  constexpr DWORD immersive_dark_mode = 20;
  constexpr DWORD immersive_dark_mode_before_20h1 = 19;
  if (FAILED(DwmSetWindowAttribute(state->window, immersive_dark_mode, &dark, sizeof dark))) {
    DwmSetWindowAttribute(state->window, immersive_dark_mode_before_20h1, &dark, sizeof dark);
  }
  InvalidateRect(state->window, nullptr, TRUE);
  if (state->fallback) InvalidateRect(state->fallback, nullptr, TRUE);
}

void show_fallback(ShellState* state, const std::string& reason) {
  if (!state->window || state->fallback) return;
  std::wstring text =
      L"Pravel needs the Microsoft Edge WebView2 Runtime.\r\n\r\n"
      L"Install it from https://developer.microsoft.com/microsoft-edge/webview2/ "
      L"(the Evergreen Runtime) and start Pravel again.\r\n\r\n"
      L"Expansion and the tray icon keep working meanwhile.";
  if (!reason.empty()) text += L"\r\n\r\n(" + widen(reason) + L")";
  state->fallback = CreateWindowExW(0, L"STATIC", text.c_str(), WS_CHILD | WS_VISIBLE | SS_CENTER,
                                    0, 0, 0, 0, state->window,
                                    reinterpret_cast<HMENU>(static_cast<INT_PTR>(fallback_control_id)),
                                    state->instance, nullptr);
  if (state->font) SendMessageW(state->fallback, WM_SETFONT, reinterpret_cast<WPARAM>(state->font), TRUE);
  state->report.write(Json{{"event", "page-unavailable"}, {"reason", reason}});
  layout(state);
}

void set_fullscreen(ShellState* state, bool on) {
  HWND w = state->window;
  if (!w || on == state->fullscreen) return;
  if (on) {
    state->style = GetWindowLongPtrW(w, GWL_STYLE);
    state->placement.length = sizeof(WINDOWPLACEMENT);
    GetWindowPlacement(w, &state->placement);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromWindow(w, MONITOR_DEFAULTTONEAREST), &monitor);
    SetWindowLongPtrW(w, GWL_STYLE, state->style & ~static_cast<LONG_PTR>(WS_OVERLAPPEDWINDOW));
    const RECT& r = monitor.rcMonitor;
    SetWindowPos(w, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                 SWP_NOZORDER | SWP_NOOWNERZORDER | SWP_FRAMECHANGED);
  } else {
    // The overlay hides the window before it leaves full screen: the saved style's WS_VISIBLE and
    // the placement's show command would show it again, so both follow the window as it is now.
    const LONG_PTR visible = GetWindowLongPtrW(w, GWL_STYLE) & WS_VISIBLE;
    SetWindowLongPtrW(w, GWL_STYLE, (state->style & ~static_cast<LONG_PTR>(WS_VISIBLE)) | visible);
    WINDOWPLACEMENT placement = state->placement;
    if (!visible) placement.showCmd = SW_HIDE;
    SetWindowPlacement(w, &placement);
    SetWindowPos(w, nullptr, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOOWNERZORDER | SWP_FRAMECHANGED);
  }
  state->fullscreen = on;
}

void set_picker(ShellState* state, bool on) {
  HWND w = state->window;
  if (!w || on == state->picker || state->fullscreen) return;
  state->picker = on;
  if (on) {
    state->picker_style = GetWindowLongPtrW(w, GWL_STYLE);
    state->picker_placement.length = sizeof(WINDOWPLACEMENT);
    GetWindowPlacement(w, &state->picker_placement);
    // Centred on the screen the user works on: the one of the window that has the focus.
    HWND active = GetForegroundWindow();
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromWindow(active ? active : w, MONITOR_DEFAULTTONEAREST), &monitor);
    int dpi = 96;
    if (HDC dc = GetDC(w)) {
      dpi = GetDeviceCaps(dc, LOGPIXELSY);
      ReleaseDC(w, dc);
    }
    const int width = MulDiv(kPickerWidth, dpi > 0 ? dpi : 96, 96);
    const int height = MulDiv(kPickerHeight, dpi > 0 ? dpi : 96, 96);
    const RECT& work = monitor.rcWork;
    SetWindowLongPtrW(w, GWL_STYLE,
                      (state->picker_style & ~static_cast<LONG_PTR>(WS_OVERLAPPEDWINDOW)) |
                          WS_POPUP | WS_BORDER);
    if (IsZoomed(w)) ShowWindow(w, SW_RESTORE);
    SetWindowPos(w, HWND_TOPMOST, work.left + (work.right - work.left - width) / 2,
                 work.top + (work.bottom - work.top - height) / 3, width, height,
                 SWP_NOOWNERZORDER | SWP_FRAMECHANGED);
  } else {
    // Hidden first, so that the frame and the old place never flash on the screen.
    const bool was_visible = (state->picker_style & WS_VISIBLE) != 0;
    ShowWindow(w, SW_HIDE);
    SetWindowLongPtrW(w, GWL_STYLE, state->picker_style & ~static_cast<LONG_PTR>(WS_VISIBLE));
    WINDOWPLACEMENT placement = state->picker_placement;
    placement.showCmd = SW_HIDE;
    SetWindowPlacement(w, &placement);
    SetWindowPos(w, HWND_NOTOPMOST, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOOWNERZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    if (was_visible) ShowWindow(w, state->picker_placement.showCmd);
  }
}

// ---------------------------------------------------------------------------------------------
// The page: a WebView2 host with a fresh invocation key each time it is made. A window hidden
// for a while lets it go (the runtime's processes end with its environment), and it comes back
// on the next show or event.

void start_page(ShellState* state, bool resumed) {
  if (auto key = random_key()) state->key = std::move(*key);
  page_rest().page_started();
  PageHost::Callbacks callbacks;
  callbacks.commands = state->commands;
  callbacks.post = [](std::function<void()> task) { on_ui_thread(std::move(task)); };
  callbacks.unavailable = [state](const std::string& reason) { show_fallback(state, reason); };
  callbacks.report = [state](Json line) { state->report.write(std::move(line)); };
  callbacks.probe = state->report.probe;
  state->page = start_page_host(state->window, state->key, std::move(callbacks), resumed);
  if (!state->page) show_fallback(state, "this build has no WebView2 host");
  layout(state);
}

void release_page(ShellState* state) {
  // The missing-runtime message holds nothing worth letting go.
  if (!state->page || state->fallback) return;
  state->page.reset();
  release_capture_buffers();
  state->released = true;
  state->report.write(Json{{"event", "page-released"}});
}

void restore_page(ShellState* state) {
  if (!state->released || !state->window) return;
  state->released = false;
  // A page brought back while the window stays hidden (an AI shortcut, before its overlay shows)
  // gets the whole delay again: counted from the hide, it could be let go as soon as it speaks.
  state->hidden_since = GetTickCount64();
  start_page(state, true);
  state->report.write(Json{{"event", "page-restored"}});
}

// Sets the timer for letting the page go, from how long the window has been hidden and what the
// page said last; when it fires this runs again and lets go if the time has come.
void schedule_release(ShellState* state) {
  if (state->rest_timer) {
    KillTimer(state->tray_window, rest_timer_id);
    state->rest_timer = false;
  }
  if (state->released || !state->page || !state->hidden) return;
  auto hidden_for = std::chrono::milliseconds(GetTickCount64() - state->hidden_since);
  auto due = page_rest().release_due(hidden_for);
  if (!due) return;
  if (due->count() == 0) {
    release_page(state);
    return;
  }
  UINT wait = static_cast<UINT>(std::min<long long>(due->count(), USER_TIMER_MAXIMUM));
  state->rest_timer = SetTimer(state->tray_window, rest_timer_id, wait, nullptr) != 0;
}

void window_visibility_changed(ShellState* state, bool visible) {
  if (visible == !state->hidden) return;
  state->hidden = !visible;
  state->hidden_since = GetTickCount64();
  schedule_release(state);
}

// ---------------------------------------------------------------------------------------------

class Win32AppHandle final : public AppHandle {
 public:
  bool has_main_window() override { return g_state && g_state->window; }
  void show_main() override {
    with_window([](ShellState* s) {
      restore_page(s);
      ShowWindow(s->window, SW_SHOW);
      if (s->page) s->page->set_visible(true);
    });
  }
  void hide_main() override {
    with_window([](ShellState* s) { ShowWindow(s->window, SW_HIDE); });
  }
  void focus_main() override {
    with_window([](ShellState* s) {
      SetForegroundWindow(s->window);
      SetFocus(s->window);
    });
  }
  void restore_main() override {
    with_window([](ShellState* s) {
      if (IsIconic(s->window)) ShowWindow(s->window, SW_RESTORE);
    });
  }
  void set_main_fullscreen(bool on) override {
    with_window([on](ShellState* s) { set_fullscreen(s, on); });
  }
  void set_main_picker(bool on) override {
    with_window([on](ShellState* s) { set_picker(s, on); });
  }
  void set_main_keep_above(bool on) override {
    with_window([on](ShellState* s) {
      SetWindowPos(s->window, on ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                   SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    });
  }
  void prepare_page() override {
    on_ui_thread([] {
      if (g_state) restore_page(g_state);
    });
  }
  void emit(std::string_view event, const Json& payload) override {
    on_ui_thread([message = page_event_message(event, payload)] {
      if (!g_state) return;
      // A page that was let go comes back and finds what the event said by itself (AI help
      // requests wait in their slot until the page takes them).
      if (g_state->released) {
        restore_page(g_state);
        return;
      }
      if (g_state->page) g_state->page->emit(message);
    });
  }
  void exit(int code) override {
    on_ui_thread([code] { PostQuitMessage(code); });
  }

 private:
  template <typename F>
  void with_window(F op) {
    on_ui_thread([op] {
      if (g_state && g_state->window) op(g_state);
    });
  }
};

// ---------------------------------------------------------------------------------------------
// The tray icon.

bool add_tray_icon(ShellState* state) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = state->tray_window;
  data.uID = tray_icon_id;
  data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  data.uCallbackMessage = tray_message;
  data.hIcon = state->small_icon;
  std::wstring tip = widen(state->tray.tooltip);
  wcsncpy_s(data.szTip, tip.c_str(), _TRUNCATE);
  return Shell_NotifyIconW(NIM_ADD, &data) != FALSE;
}

void remove_tray_icon(ShellState* state) {
  if (!state->tray_added) return;
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = state->tray_window;
  data.uID = tray_icon_id;
  Shell_NotifyIconW(NIM_DELETE, &data);
  state->tray_added = false;
}

void show_tray_menu(ShellState* state) {
  HMENU menu = CreatePopupMenu();
  if (!menu) return;
  for (std::size_t i = 0; i < state->tray.menu.size(); ++i) {
    AppendMenuW(menu, MF_STRING, first_menu_command + i, widen(state->tray.menu[i].text).c_str());
  }
  POINT at;
  GetCursorPos(&at);
  // The menu closes when the user clicks elsewhere only if its owner is the foreground window.
  SetForegroundWindow(state->tray_window);
  TrackPopupMenu(menu, TPM_RIGHTBUTTON | TPM_BOTTOMALIGN, at.x, at.y, 0, state->tray_window, nullptr);
  PostMessageW(state->tray_window, WM_NULL, 0, 0);
  DestroyMenu(menu);
}

void on_tray_mouse(ShellState* state, UINT mouse) {
  auto send = [state](TrayEventKind kind, TrayButton button, TrayButtonState button_state) {
    if (state->tray.on_tray) state->tray.on_tray(TrayEvent{kind, button, button_state});
  };
  switch (mouse) {
    case WM_LBUTTONDOWN: send(TrayEventKind::click, TrayButton::left, TrayButtonState::down); break;
    case WM_LBUTTONUP:
      send(TrayEventKind::click, TrayButton::left, TrayButtonState::up);
      if (state->tray.menu_on_left_click) show_tray_menu(state);
      break;
    case WM_LBUTTONDBLCLK:
      send(TrayEventKind::double_click, TrayButton::left, TrayButtonState::up);
      break;
    case WM_RBUTTONDOWN: send(TrayEventKind::click, TrayButton::right, TrayButtonState::down); break;
    case WM_RBUTTONUP:
      send(TrayEventKind::click, TrayButton::right, TrayButtonState::up);
      show_tray_menu(state);
      break;
    case WM_MBUTTONDOWN: send(TrayEventKind::click, TrayButton::middle, TrayButtonState::down); break;
    case WM_MBUTTONUP: send(TrayEventKind::click, TrayButton::middle, TrayButtonState::up); break;
    case WM_MOUSEMOVE: send(TrayEventKind::move, TrayButton::left, TrayButtonState::up); break;
    default: break;
  }
}

LRESULT CALLBACK tray_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  ShellState* state = g_state;
  if (state) {
    if (message == run_on_ui_message) {
      std::unique_ptr<std::function<void()>> fn(reinterpret_cast<std::function<void()>*>(lparam));
      (*fn)();
      return 0;
    }
    if (message == WM_TIMER && wparam == rest_timer_id) {
      KillTimer(hwnd, rest_timer_id);
      state->rest_timer = false;
      schedule_release(state);
      return 0;
    }
    if (message == tray_message && LOWORD(wparam) == tray_icon_id) {
      on_tray_mouse(state, static_cast<UINT>(lparam));
      return 0;
    }
    if (message == WM_COMMAND && HIWORD(wparam) == 0) {
      std::size_t index = LOWORD(wparam) - first_menu_command;
      if (LOWORD(wparam) >= first_menu_command && index < state->tray.menu.size() &&
          state->tray.on_menu) {
        state->tray.on_menu(state->tray.menu[index].id);
      }
      return 0;
    }
    if (state->taskbar_created && message == state->taskbar_created && state->tray_added) {
      add_tray_icon(state);  // Explorer restarted: the icon must be added again.
      return 0;
    }
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

// ---------------------------------------------------------------------------------------------
// The main window.

LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  ShellState* state = g_state;
  if (!state) return DefWindowProcW(hwnd, message, wparam, lparam);
  switch (message) {
    case WM_CLOSE: {
      WindowEvent event{state->config.label, WindowEventKind::close_requested};
      if (state->window_events) state->window_events(event);
      if (!event.prevent_close) DestroyWindow(hwnd);
      return 0;
    }
    case WM_DESTROY:
      state->page.reset();
      state->window = nullptr;
      state->fallback = nullptr;
      return 0;
    case WM_SIZE:
      layout(state);
      return 0;
    case WM_SHOWWINDOW:
      window_visibility_changed(state, wparam != FALSE);
      break;
    case WM_GETMINMAXINFO: {
      // The picker box is smaller than the library window may be.
      if (state->picker) return 0;
      auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
      RECT min = outer_rect(state->config.min_width, state->config.min_height,
                            static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE)),
                            static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_EXSTYLE)));
      info->ptMinTrackSize.x = min.right - min.left;
      info->ptMinTrackSize.y = min.bottom - min.top;
      return 0;
    }
    case WM_ERASEBKGND: {
      RECT client;
      GetClientRect(hwnd, &client);
      FillRect(reinterpret_cast<HDC>(wparam), &client, background_brush(state));
      return 1;
    }
    case WM_CTLCOLORSTATIC: {
      HDC dc = reinterpret_cast<HDC>(wparam);
      SetBkMode(dc, TRANSPARENT);
      SetTextColor(dc, state->dark ? dark_text_colour : GetSysColor(COLOR_WINDOWTEXT));
      return reinterpret_cast<LRESULT>(background_brush(state));
    }
    case WM_SETTINGCHANGE:
      if (is_colour_mode_change(lparam)) apply_theme(state);
      break;
    default:
      break;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

class Win32Shell final : public WindowShell, public ShellContext {
 public:
  std::expected<int, ShellFailure> run(const WindowConfig& config, CommandHandler commands,
                                       WindowEventHandler window_events, SetupStep setup) override {
    auto key = random_key();
    if (!key) return std::unexpected(ShellFailure{ShellFailure::Stage::run, key.error()});
    auto* state = new ShellState;  // lives until the process ends
    g_state = state;
    state->config = config;
    state->commands = std::move(commands);
    state->window_events = std::move(window_events);
    state->key = std::move(*key);
    state->ui_thread = GetCurrentThreadId();
    state->instance = GetModuleHandleW(nullptr);
    state->taskbar_created = RegisterWindowMessageW(L"TaskbarCreated");
    // WebView2 and drag and drop need an apartment on the UI thread.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

    state->big_icon = static_cast<HICON>(LoadImageW(state->instance, MAKEINTRESOURCEW(1), IMAGE_ICON,
                                                    GetSystemMetrics(SM_CXICON),
                                                    GetSystemMetrics(SM_CYICON), 0));
    state->small_icon = static_cast<HICON>(
        LoadImageW(state->instance, MAKEINTRESOURCEW(1), IMAGE_ICON,
                   GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) {
      state->font = CreateFontIndirectW(&metrics.lfMessageFont);
    }

    WNDCLASSEXW tray{};
    tray.cbSize = sizeof tray;
    tray.lpfnWndProc = tray_proc;
    tray.hInstance = state->instance;
    tray.lpszClassName = tray_class;
    WNDCLASSEXW main{};
    main.cbSize = sizeof main;
    main.style = CS_HREDRAW | CS_VREDRAW;
    main.lpfnWndProc = window_proc;
    main.hInstance = state->instance;
    main.hIcon = state->big_icon;
    main.hIconSm = state->small_icon;
    main.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    main.hbrBackground = GetSysColorBrush(COLOR_WINDOW);
    main.lpszClassName = window_class;
    if (!RegisterClassExW(&tray) || !RegisterClassExW(&main)) {
      return std::unexpected(
          ShellFailure{ShellFailure::Stage::run, last_error_text("cannot register the window class")});
    }
    // Owner of the tray icon, its menu and the calls posted from other threads. Never shown.
    state->tray_window = CreateWindowExW(WS_EX_TOOLWINDOW, tray_class, L"Pravel", WS_POPUP, 0, 0, 0,
                                         0, nullptr, nullptr, state->instance, nullptr);
    if (!state->tray_window) {
      return std::unexpected(
          ShellFailure{ShellFailure::Stage::run, last_error_text("cannot create the tray window")});
    }
    handle_ = std::make_shared<Win32AppHandle>();

    if (auto created = create_window(state); !created) {
      return std::unexpected(ShellFailure{ShellFailure::Stage::setup, created.error()});
    }
    if (auto ready = setup(*this); !ready) {
      if (state->window) DestroyWindow(state->window);
      return std::unexpected(ready.error());
    }

    MSG msg;
    int code = 0;
    while (true) {
      BOOL got = GetMessageW(&msg, nullptr, 0, 0);
      if (got == -1) {
        remove_tray_icon(state);
        return std::unexpected(ShellFailure{ShellFailure::Stage::run, last_error_text("GetMessage")});
      }
      if (got == 0) {
        code = static_cast<int>(msg.wParam);
        break;
      }
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    remove_tray_icon(state);
    return code;
  }

  std::shared_ptr<AppHandle> app_handle() override { return handle_; }

  bool has_window_icon() override { return g_state->big_icon && g_state->small_icon; }

  std::expected<void, std::string> add_tray(TrayConfig config) override {
    ShellState* state = g_state;
    state->tray = std::move(config);
    if (!add_tray_icon(state)) {
      // Without a notification area (e.g. no shell running) the icon appears when Explorer starts
      // and announces TaskbarCreated.
      state->report.write(Json{{"event", "tray-deferred"}});
    }
    state->tray_added = true;
    return {};
  }

 private:
  std::expected<void, std::string> create_window(ShellState* state) {
    const WindowConfig& config = state->config;
    DWORD style = WS_OVERLAPPEDWINDOW;
    if (!config.resizable) style &= ~static_cast<DWORD>(WS_THICKFRAME | WS_MAXIMIZEBOX);
    RECT outer = outer_rect(config.width, config.height, style, 0);
    std::wstring title = widen(config.title);
    state->window = CreateWindowExW(config.file_drop ? WS_EX_ACCEPTFILES : 0, window_class,
                                    title.c_str(), style, CW_USEDEFAULT, CW_USEDEFAULT,
                                    outer.right - outer.left, outer.bottom - outer.top, nullptr,
                                    nullptr, state->instance, nullptr);
    if (!state->window) return std::unexpected(last_error_text("cannot create the window"));
    apply_theme(state);
    start_page(state, false);
    // Changes may come from any thread (the picker's hotkey); the timer is the UI thread's.
    page_rest().on_change([state] { on_ui_thread([state] { schedule_release(state); }); });

    if (config.visible) {
      ShowWindow(state->window, SW_SHOWNORMAL);
      UpdateWindow(state->window);
      if (config.focused) SetForegroundWindow(state->window);
    } else {
      window_visibility_changed(state, false);
    }
    layout(state);
    return {};
  }

  std::shared_ptr<Win32AppHandle> handle_;
};

}  // namespace

std::unique_ptr<WindowShell> make_window_shell() { return std::make_unique<Win32Shell>(); }

}  // namespace pravel
