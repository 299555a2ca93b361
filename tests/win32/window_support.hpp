#pragma once
// What the Windows window tests share: polling with a time limit and finding a process's window.

#include <windows.h>

#include <chrono>
#include <cwchar>
#include <functional>
#include <thread>

namespace pravel::testing {

// Polls `ready` until it holds or `limit` has passed; the last answer counts.
inline bool wait_for(const std::function<bool()>& ready,
                     std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  return ready();
}

// The top-level window of class `window_class` that belongs to process `pid`, or null.
inline HWND find_window(DWORD pid, const wchar_t* window_class) {
  struct Search {
    DWORD pid;
    const wchar_t* window_class;
    HWND found;
  } search{pid, window_class, nullptr};
  EnumWindows(
      [](HWND hwnd, LPARAM data) -> BOOL {
        auto* s = reinterpret_cast<Search*>(data);
        DWORD owner = 0;
        GetWindowThreadProcessId(hwnd, &owner);
        wchar_t name[64];
        if (owner == s->pid && GetClassNameW(hwnd, name, 64) &&
            std::wcscmp(name, s->window_class) == 0) {
          s->found = hwnd;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

}  // namespace pravel::testing
