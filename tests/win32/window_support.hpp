#pragma once
// What the Windows window tests share: polling with a time limit, finding a process's window,
// and the EDIT client program.

#include <windows.h>

#include <chrono>
#include <cwchar>
#include <functional>
#include <string>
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

// The tests' EDIT client (tests/win32/edit_client.cpp) in a process of its own, ended when the
// test ends: windows "pravel edit client A" and "B".
class EditClient {
 public:
  // `program`: the client's path on the Unix side (the build's PRAVEL_EDIT_CLIENT).
  explicit EditClient(const char* program, const std::wstring& colour = L"") {
    std::wstring path = L"Z:";
    for (const char* c = program; *c; ++c) path += *c == '/' ? L'\\' : static_cast<wchar_t>(static_cast<unsigned char>(*c));
    std::wstring command = L"\"" + path + L"\" " + colour;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    if (!CreateProcessW(path.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process_)) {
      return;
    }
    WaitForInputIdle(process_.hProcess, 10000);
    for (int i = 0; i < 300 && !(a_ && b_); ++i) {
      a_ = FindWindowW(L"PravelEditClient", L"pravel edit client A");
      b_ = FindWindowW(L"PravelEditClient", L"pravel edit client B");
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The windows' own activation at start-up settles before a test moves the focus.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  ~EditClient() {
    if (process_.hProcess) {
      TerminateProcess(process_.hProcess, 0);
      WaitForSingleObject(process_.hProcess, 5000);
      CloseHandle(process_.hProcess);
      CloseHandle(process_.hThread);
    }
  }
  bool ready() const { return a_ && b_; }
  HWND a() const { return a_; }
  HWND b() const { return b_; }

  static std::wstring text(HWND frame) {
    HWND edit = GetDlgItem(frame, 1);
    DWORD_PTR length = 0;
    SendMessageTimeoutW(edit, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 2000, &length);
    std::wstring text(length + 1, L'\0');
    DWORD_PTR copied = 0;
    SendMessageTimeoutW(edit, WM_GETTEXT, length + 1, reinterpret_cast<LPARAM>(text.data()), SMTO_ABORTIFHUNG, 2000, &copied);
    text.resize(copied);
    return text;
  }
  // Waits until the window's EDIT holds want, or the time is up; returns what it holds.
  static std::wstring wait_text(HWND frame, const std::wstring& want) {
    std::wstring seen;
    for (int i = 0; i < 200; ++i) {
      seen = text(frame);
      if (seen == want) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return seen;
  }

 private:
  PROCESS_INFORMATION process_{};
  HWND a_ = nullptr;
  HWND b_ = nullptr;
};

}  // namespace pravel::testing
