// One running copy on Windows: a named mutex in the session, named after the data folder, and a
// message-only window of the same name that the running copy's message loop serves. A later start
// lets the running copy take the foreground, sends it a registered message and ends.

#include <windows.h>

#include <chrono>
#include <string>
#include <thread>

#include "app/single_instance.hpp"
#include "platform/win32/win_error.hpp"

namespace pravel {

namespace {

constexpr wchar_t instance_class[] = L"PravelInstance";
// The running copy's answer to the show message, so that a stranger's window cannot pass for it.
constexpr LRESULT show_answer = 0x50525631;  // "PRV1"
constexpr UINT answer_wait_ms = 5000;

std::wstring widen(std::string_view text) {
  return std::wstring(text.begin(), text.end());  // the key is ASCII
}

UINT show_message() {
  static const UINT message = RegisterWindowMessageW(L"com.velmar.desktop.show");
  return message;
}

std::string os_failure(const char* what) {
  DWORD code = GetLastError();
  return std::string(what) + ": " + system_message(code) + " (os error " + std::to_string(code) +
         ")";
}

std::function<void()>* g_on_show = nullptr;

LRESULT CALLBACK instance_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message != 0 && message == show_message()) {
    // wparam 0 only asks whether this copy answers (a hidden start).
    if (wparam != 0 && g_on_show) (*g_on_show)();
    return show_answer;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

class MutexClaim final : public InstanceClaim {
 public:
  MutexClaim(HANDLE mutex, HWND window) : mutex_(mutex), window_(window) {}
  ~MutexClaim() override {
    if (window_) DestroyWindow(window_);
    CloseHandle(mutex_);
  }

 private:
  HANDLE mutex_;
  HWND window_;
};

}  // namespace

InstanceStart claim_single_instance(std::string_view key, bool show,
                                    std::function<void()> on_show) {
  const std::wstring name = widen(key);
  HANDLE mutex = CreateMutexW(nullptr, FALSE, (L"Local\\" + name).c_str());
  if (!mutex) return {InstanceStart::Role::unchecked, nullptr, os_failure("CreateMutex")};

  if (GetLastError() != ERROR_ALREADY_EXISTS) {
    // The first copy: its window is served by the thread that runs the shell's message loop.
    g_on_show = new std::function<void()>(std::move(on_show));
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = instance_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = instance_class;
    HWND window = nullptr;
    if (RegisterClassExW(&wc)) {
      window = CreateWindowExW(0, instance_class, name.c_str(), 0, 0, 0, 0, 0, HWND_MESSAGE,
                               nullptr, wc.hInstance, nullptr);
    }
    if (!window) {
      std::string failure = os_failure("cannot create the window later starts call");
      CloseHandle(mutex);
      return {InstanceStart::Role::unchecked, nullptr, failure};
    }
    return {InstanceStart::Role::first, std::make_unique<MutexClaim>(mutex, window), {}};
  }
  CloseHandle(mutex);

  // The running copy may still be starting: give it a moment to create its window.
  HWND running = nullptr;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(answer_wait_ms);
  while (!(running = FindWindowExW(HWND_MESSAGE, nullptr, instance_class, name.c_str()))) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return {InstanceStart::Role::unanswered, nullptr, "its window was not found"};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // This start is what the user just did: it may hand the foreground to the running copy.
  DWORD pid = 0;
  GetWindowThreadProcessId(running, &pid);
  if (pid && show) AllowSetForegroundWindow(pid);
  DWORD_PTR answer = 0;
  if (!SendMessageTimeoutW(running, show_message(), show ? 1 : 0, 0, SMTO_ABORTIFHUNG,
                           answer_wait_ms,
                           &answer)) {
    return {InstanceStart::Role::unanswered, nullptr, os_failure("SendMessageTimeout")};
  }
  if (static_cast<LRESULT>(answer) != show_answer) {
    return {InstanceStart::Role::unanswered, nullptr, "the window answered unexpectedly"};
  }
  return {InstanceStart::Role::handed_over, nullptr, {}};
}

}  // namespace pravel
