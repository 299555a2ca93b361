// The Windows shell as a user meets it: the window, close to the tray, the tray's commands and
// the message shown without the WebView2 runtime (the test machine has none). Runs pravel.exe.

#include <windows.h>

#include <gtest/gtest.h>

#include "window_support.hpp"

#include "app/single_instance.hpp"
#include "platform/win32/app_theme.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using pravel::testing::find_window;
using pravel::testing::wait_for;

using namespace std::chrono_literals;

std::wstring pravel_exe() {
  wchar_t self[MAX_PATH];
  DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring path(self, length);
  path = path.substr(0, path.find_last_of(L"\\/"));  // .../tests
  path = path.substr(0, path.find_last_of(L"\\/"));  // build folder
  return path + L"\\src\\pravel.exe";
}

std::wstring text_of(HWND hwnd) {
  wchar_t text[1024];
  int length = GetWindowTextW(hwnd, text, 1024);
  return std::wstring(text, static_cast<std::size_t>(length));
}

std::wstring version_value(const std::wstring& file, const wchar_t* name) {
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeW(file.c_str(), &ignored);
  if (!size) return {};
  std::vector<char> data(size);
  if (!GetFileVersionInfoW(file.c_str(), 0, size, data.data())) return {};
  wchar_t* value = nullptr;
  UINT length = 0;
  std::wstring key = std::wstring(L"\\StringFileInfo\\040904b0\\") + name;
  if (!VerQueryValueW(data.data(), key.c_str(), reinterpret_cast<void**>(&value), &length)) return {};
  return value;
}

class Process {
 public:
  explicit Process(const std::wstring& exe, const std::wstring& args = {}) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    std::wstring command = L"\"" + exe + L"\"";
    if (!args.empty()) command += L" " + args;
    ok_ = CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                         &startup, &info_);
  }
  ~Process() {
    if (!ok_) return;
    if (WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT) {
      TerminateProcess(info_.hProcess, 1);
      // Gone before the next test starts one: a copy still running would take that start over.
      WaitForSingleObject(info_.hProcess, 10000);
    }
    CloseHandle(info_.hThread);
    CloseHandle(info_.hProcess);
  }
  bool ok() const { return ok_; }
  DWORD pid() const { return info_.dwProcessId; }
  bool running() const { return WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT; }
  bool wait(DWORD ms) const { return WaitForSingleObject(info_.hProcess, ms) == WAIT_OBJECT_0; }
  DWORD exit_code() const {
    DWORD code = 0;
    GetExitCodeProcess(info_.hProcess, &code);
    return code;
  }

 private:
  PROCESS_INFORMATION info_{};
  bool ok_ = false;
};

// The window "main" of a started pravel.exe once it is visible; null when it never shows.
HWND wait_for_main_window(const Process& app) {
  HWND window = nullptr;
  bool shown = wait_for([&] {
    window = find_window(app.pid(), L"PravelWindow");
    return window && IsWindowVisible(window);
  });
  return shown ? window : nullptr;
}

constexpr UINT tray_message = WM_APP + 1;
constexpr UINT first_menu_command = 1000;

TEST(Win32Shell, VersionResourceAndIconGroup) {
  std::wstring exe = pravel_exe();
  HMODULE module = LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(module, nullptr);
  HRSRC group = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(14));  // RT_GROUP_ICON
  ASSERT_NE(group, nullptr);
  const auto* header = static_cast<const WORD*>(LockResource(LoadResource(module, group)));
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(header[2], 6) << "icon sizes in the group";  // idReserved, idType, idCount
  EXPECT_NE(FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24)), nullptr)  // manifest
      << "no manifest";
  FreeLibrary(module);

  EXPECT_EQ(version_value(exe, L"CompanyName"), L"velmar");
  EXPECT_EQ(version_value(exe, L"FileDescription"), L"Pravel");
  EXPECT_EQ(version_value(exe, L"ProductName"), L"Pravel");
  EXPECT_EQ(version_value(exe, L"FileVersion"), L"1.2.1");
  EXPECT_EQ(version_value(exe, L"ProductVersion"), L"1.2.1");
}

TEST(Win32Shell, WindowCloseToTrayAndQuit) {
  Process app(pravel_exe());
  ASSERT_TRUE(app.ok());
  HWND window = wait_for_main_window(app);
  ASSERT_NE(window, nullptr) << "no visible window";
  EXPECT_EQ(text_of(window), L"Pravel");

  RECT client;
  GetClientRect(window, &client);
  EXPECT_EQ(client.right - client.left, 1280);
  EXPECT_EQ(client.bottom - client.top, 820);

  // No WebView2 runtime here: the window says what is missing.
  HWND message = nullptr;
  ASSERT_TRUE(wait_for([&] { return (message = FindWindowExW(window, nullptr, L"STATIC", nullptr)); }));
  std::wstring shown = text_of(message);
  EXPECT_EQ(shown.rfind(L"Pravel needs the Microsoft Edge WebView2 Runtime.", 0), 0u);
  // The SDK's loader beside pravel.exe was opened and asked for the runtime, which is missing.
  EXPECT_NE(shown.find(L"(the WebView2 Runtime is not installed: "), std::wstring::npos)
      << "shown: " << std::string(shown.begin(), shown.end());

  HWND tray = find_window(app.pid(), L"PravelTray");
  ASSERT_NE(tray, nullptr);

  PostMessageW(window, WM_CLOSE, 0, 0);
  EXPECT_TRUE(wait_for([&] { return !IsWindowVisible(window); }, 10s)) << "close did not hide";
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(app.running()) << "the process ended on close";

  // Pressing the left button does nothing; releasing it shows the window.
  // Sent, not posted: it returns once the tray has handled the press.
  DWORD_PTR handled = 0;
  ASSERT_TRUE(SendMessageTimeoutW(tray, tray_message, 1, WM_LBUTTONDOWN, SMTO_ABORTIFHUNG, 10000,
                                  &handled));
  EXPECT_FALSE(IsWindowVisible(window));
  PostMessageW(tray, tray_message, 1, WM_LBUTTONUP);
  EXPECT_TRUE(wait_for([&] { return IsWindowVisible(window) != FALSE; }, 10s));

  PostMessageW(window, WM_CLOSE, 0, 0);
  ASSERT_TRUE(wait_for([&] { return !IsWindowVisible(window); }, 10s));
  PostMessageW(tray, WM_COMMAND, first_menu_command + 0, 0);  // "Show Pravel"
  EXPECT_TRUE(wait_for([&] { return IsWindowVisible(window) != FALSE; }, 10s));

  PostMessageW(tray, WM_COMMAND, first_menu_command + 1, 0);  // "Quit"
  ASSERT_TRUE(app.wait(10000)) << "Quit did not end the process";
  EXPECT_EQ(app.exit_code(), 0u);
}

// As started at sign-in: the tray icon only, until the user asks for the window.
TEST(Win32Shell, HiddenStartShowsTheWindowOnlyWhenAsked) {
  Process app(pravel_exe(), L"--hidden");
  ASSERT_TRUE(app.ok());
  // The tray window comes first; the main window follows it, hidden.
  HWND tray = nullptr;
  HWND window = nullptr;
  ASSERT_TRUE(wait_for([&] {
    tray = find_window(app.pid(), L"PravelTray");
    window = find_window(app.pid(), L"PravelWindow");
    return tray && window;
  }));
  std::this_thread::sleep_for(500ms);
  EXPECT_FALSE(IsWindowVisible(window));

  PostMessageW(tray, WM_COMMAND, first_menu_command + 0, 0);  // "Show Pravel"
  EXPECT_TRUE(wait_for([&] { return IsWindowVisible(window) != FALSE; }, 10s));
  PostMessageW(tray, WM_COMMAND, first_menu_command + 1, 0);  // "Quit"
  ASSERT_TRUE(app.wait(10000)) << "Quit did not end the process";
  EXPECT_EQ(app.exit_code(), 0u);
}

TEST(Win32Shell, ASecondStartShowsTheRunningCopyAndEnds) {
  Process first(pravel_exe());
  ASSERT_TRUE(first.ok());
  HWND window = wait_for_main_window(first);
  ASSERT_NE(window, nullptr) << "no visible window";
  // The running copy holds the session's mutex for its data folder.
  std::string key = pravel::single_instance_key();
  HANDLE mutex =
      OpenMutexW(SYNCHRONIZE, FALSE, (L"Local\\" + std::wstring(key.begin(), key.end())).c_str());
  EXPECT_NE(mutex, nullptr) << "no mutex named after the data folder";
  if (mutex) CloseHandle(mutex);
  PostMessageW(window, WM_CLOSE, 0, 0);
  ASSERT_TRUE(wait_for([&] { return !IsWindowVisible(window); }, 10s)) << "close did not hide";

  // Started at sign-in while a copy already runs: it ends, and the hidden window stays hidden.
  Process hidden(pravel_exe(), L"--hidden");
  ASSERT_TRUE(hidden.ok());
  ASSERT_TRUE(hidden.wait(20000)) << "the hidden second start kept running";
  EXPECT_EQ(hidden.exit_code(), 0u);
  // It ends once the running copy has answered, and that copy shows its window (when asked to)
  // before it answers: no wait is needed.
  EXPECT_FALSE(IsWindowVisible(window)) << "a hidden start showed the running copy's window";

  Process second(pravel_exe());
  ASSERT_TRUE(second.ok());
  ASSERT_TRUE(second.wait(20000)) << "the second start kept running";
  EXPECT_EQ(second.exit_code(), 0u);
  EXPECT_EQ(find_window(second.pid(), L"PravelWindow"), nullptr);
  EXPECT_TRUE(wait_for([&] { return IsWindowVisible(window) != FALSE; }, 10s))
      << "the running copy's window was not shown";
  EXPECT_TRUE(first.running());
}

// The user's colour mode for apps, set for one test and put back as it was afterwards.
class ColourMode {
 public:
  ColourMode() {
    RegCreateKeyExW(HKEY_CURRENT_USER, path, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &key_, nullptr);
    DWORD size = sizeof saved_;
    had_ = RegQueryValueExW(key_, name, nullptr, &type_, reinterpret_cast<BYTE*>(saved_), &size) ==
           ERROR_SUCCESS;
    saved_size_ = size;
  }
  ~ColourMode() {
    if (had_) {
      RegSetValueExW(key_, name, 0, type_, reinterpret_cast<const BYTE*>(saved_), saved_size_);
    } else {
      RegDeleteValueW(key_, name);
    }
    RegCloseKey(key_);
  }
  void set_light(DWORD light) {
    RegSetValueExW(key_, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&light), sizeof light);
  }
  void set_text(const wchar_t* text) {
    RegSetValueExW(key_, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                   static_cast<DWORD>((wcslen(text) + 1) * sizeof(wchar_t)));
  }
  void remove() { RegDeleteValueW(key_, name); }

 private:
  static constexpr const wchar_t* path = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
  static constexpr const wchar_t* name = L"AppsUseLightTheme";
  HKEY key_ = nullptr;
  bool had_ = false;
  DWORD type_ = REG_DWORD;
  wchar_t saved_[64]{};
  DWORD saved_size_ = 0;
};

TEST(Win32Shell, ReadsTheColourModeForApps) {
  ColourMode mode;
  mode.set_light(0);
  EXPECT_TRUE(pravel::apps_use_dark_theme());
  mode.set_light(1);
  EXPECT_FALSE(pravel::apps_use_dark_theme());
  mode.remove();
  EXPECT_FALSE(pravel::apps_use_dark_theme()) << "no value: light";
  mode.set_text(L"0");
  EXPECT_FALSE(pravel::apps_use_dark_theme()) << "a value of the wrong type: light";
}

// The shell's test report: one JSON line per event, here only the "theme" lines' dark flags.
std::vector<bool> theme_events(const std::wstring& report) {
  std::vector<bool> dark;
  std::ifstream in{std::filesystem::path(report)};
  for (std::string line; std::getline(in, line);) {
    if (line.find("\"event\":\"theme\"") == std::string::npos) continue;
    dark.push_back(line.find("\"dark\":true") != std::string::npos);
  }
  return dark;
}

TEST(Win32Shell, WindowFollowsTheColourModeAndItsChanges) {
#if !defined(PRAVEL_TEST_HOOKS)
  GTEST_SKIP() << "pravel.exe was built without its test hooks (PRAVEL_TEST_HOOKS)";
#endif
  wchar_t folder[MAX_PATH];
  GetTempPathW(MAX_PATH, folder);
  std::wstring report = std::wstring(folder) + L"pravel-theme-report-" + std::to_wstring(GetCurrentProcessId());
  DeleteFileW(report.c_str());
  SetEnvironmentVariableW(L"PRAVEL_TEST_REPORT", report.c_str());
  ColourMode mode;
  mode.set_light(0);
  Process app(pravel_exe());
  SetEnvironmentVariableW(L"PRAVEL_TEST_REPORT", nullptr);
  ASSERT_TRUE(app.ok());
  HWND window = wait_for_main_window(app);
  ASSERT_NE(window, nullptr) << "no visible window";
  EXPECT_EQ(theme_events(report), std::vector<bool>{true}) << "dark mode at start";

  // Switching the mode in Settings announces itself to every top-level window.
  mode.set_light(1);
  DWORD_PTR ignored = 0;
  SendMessageTimeoutW(window, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"ImmersiveColorSet"),
                      SMTO_ABORTIFHUNG, 5000, &ignored);
  EXPECT_EQ(theme_events(report), (std::vector<bool>{true, false})) << "light mode after the change";

  // Any other setting leaves the colours alone.
  mode.set_light(0);
  SendMessageTimeoutW(window, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"intl"), SMTO_ABORTIFHUNG,
                      5000, &ignored);
  SendMessageTimeoutW(window, WM_SETTINGCHANGE, 0, 0, SMTO_ABORTIFHUNG, 5000, &ignored);
  EXPECT_EQ(theme_events(report), (std::vector<bool>{true, false}));
  DeleteFileW(report.c_str());
}

}  // namespace
