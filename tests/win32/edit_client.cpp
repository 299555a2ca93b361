// A small Win32 program for the Wine tests: two top-level windows, "pravel edit client A" and
// "pravel edit client B", each filled by a multi-line EDIT control that takes the focus when its
// window is activated. With a colour argument RRGGBB it also shows a top-most 400x300 popup of
// that colour at the top-left corner of the virtual screen.
#include <windows.h>

#include <cstdlib>
#include <string>

namespace {

HBRUSH g_brush = nullptr;

LRESULT CALLBACK frame_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_CREATE: {
      HWND edit = CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_VISIBLE | ES_MULTILINE | ES_WANTRETURN | ES_AUTOVSCROLL,
                                  0, 0, 400, 300, window, reinterpret_cast<HMENU>(1), nullptr, nullptr);
      SendMessageW(edit, EM_SETLIMITTEXT, 0, 0);
      return 0;
    }
    case WM_SIZE:
      MoveWindow(GetDlgItem(window, 1), 0, 0, LOWORD(lparam), HIWORD(lparam), TRUE);
      return 0;
    case WM_SETFOCUS:
      SetFocus(GetDlgItem(window, 1));
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(window, message, wparam, lparam);
  }
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR command_line, int) {
  WNDCLASSW frame{};
  frame.lpfnWndProc = frame_proc;
  frame.hInstance = instance;
  frame.lpszClassName = L"PravelEditClient";
  frame.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  RegisterClassW(&frame);
  CreateWindowExW(0, L"PravelEditClient", L"pravel edit client A", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 450, 350,
                  500, 300, nullptr, nullptr, instance, nullptr);
  CreateWindowExW(0, L"PravelEditClient", L"pravel edit client B", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 1000, 350,
                  500, 300, nullptr, nullptr, instance, nullptr);

  if (command_line && std::wcslen(command_line) >= 6) {
    const unsigned long rgb = std::wcstoul(command_line, nullptr, 16);
    g_brush = CreateSolidBrush(RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF));
    WNDCLASSW block{};
    block.lpfnWndProc = DefWindowProcW;
    block.hInstance = instance;
    block.lpszClassName = L"PravelColourBlock";
    block.hbrBackground = g_brush;
    RegisterClassW(&block);
    const int x = GetSystemMetrics(SM_XVIRTUALSCREEN), y = GetSystemMetrics(SM_YVIRTUALSCREEN);
    CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, L"PravelColourBlock", L"pravel colour block",
                    WS_POPUP | WS_VISIBLE, x, y, 400, 300, nullptr, nullptr, instance, nullptr);
  }

  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return 0;
}
