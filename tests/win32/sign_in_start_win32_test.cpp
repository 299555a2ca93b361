// Start at sign-in on Windows: pravelctl.exe's commands against the HKCU Run value the installer
// also writes.

#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

std::wstring build_file(const wchar_t* name) {
  wchar_t self[MAX_PATH];
  DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring path(self, length);
  path = path.substr(0, path.find_last_of(L"\\/"));  // .../tests
  path = path.substr(0, path.find_last_of(L"\\/"));  // build folder
  return path + L"\\src\\" + name;
}

std::optional<std::wstring> run_value() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  DWORD type = 0, size = 0;
  std::optional<std::wstring> value;
  if (RegQueryValueExW(key, L"Pravel", nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
      type == REG_SZ) {
    std::wstring text(size / sizeof(wchar_t), L'\0');
    if (RegQueryValueExW(key, L"Pravel", nullptr, &type, reinterpret_cast<BYTE*>(text.data()),
                         &size) == ERROR_SUCCESS) {
      text.resize(wcsnlen(text.c_str(), text.size()));
      value = text;
    }
  }
  RegCloseKey(key);
  return value;
}

void restore_run_value(const std::optional<std::wstring>& value) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                      nullptr) != ERROR_SUCCESS) {
    return;
  }
  if (value) {
    RegSetValueExW(key, L"Pravel", 0, REG_SZ, reinterpret_cast<const BYTE*>(value->c_str()),
                   static_cast<DWORD>((value->size() + 1) * sizeof(wchar_t)));
  } else {
    RegDeleteValueW(key, L"Pravel");
  }
  RegCloseKey(key);
}

// pravelctl.exe invoke NAME ARGS; its one line of output.
std::string pravelctl(const std::wstring& name, const std::wstring& args) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE read = nullptr, write = nullptr;
  if (!CreatePipe(&read, &write, &inherit, 0)) return "no pipe";
  SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = write;
  startup.hStdError = write;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  std::wstring exe = build_file(L"pravelctl.exe");
  std::wstring command = L"\"" + exe + L"\" invoke " + name + L" " + args;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                      nullptr, nullptr, &startup, &info)) {
    CloseHandle(read);
    CloseHandle(write);
    return "cannot start pravelctl.exe";
  }
  CloseHandle(write);
  std::string out;
  char buffer[512];
  DWORD got = 0;
  while (ReadFile(read, buffer, sizeof buffer, &got, nullptr) && got) out.append(buffer, got);
  WaitForSingleObject(info.hProcess, 30000);
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  CloseHandle(read);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

TEST(SignInStartWin32, RunValueStartsPravelHiddenAndGoesAway) {
  const auto before = run_value();
  restore_run_value(std::nullopt);

  EXPECT_EQ(pravelctl(L"get_start_at_sign_in", L"{}"), R"({"ok":true,"value":false})");
  EXPECT_EQ(pravelctl(L"set_start_at_sign_in", LR"({\"enabled\":true})"),
            R"({"ok":true,"value":true})");
  // The installer's form: pravel.exe beside pravelctl.exe, quoted, then the hidden-start flag.
  std::wstring program = build_file(L"pravel.exe");
  for (auto& c : program) {
    if (c == L'/') c = L'\\';
  }
  EXPECT_EQ(run_value(), L"\"" + program + L"\" --hidden");
  EXPECT_EQ(pravelctl(L"get_start_at_sign_in", L"{}"), R"({"ok":true,"value":true})");

  EXPECT_EQ(pravelctl(L"set_start_at_sign_in", LR"({\"enabled\":false})"),
            R"({"ok":true,"value":false})");
  EXPECT_EQ(run_value(), std::nullopt);
  EXPECT_EQ(pravelctl(L"set_start_at_sign_in", LR"({\"enabled\":false})"),
            R"({"ok":true,"value":false})");
  std::string refused = pravelctl(L"set_start_at_sign_in", LR"({\"enabled\":1})");
  EXPECT_NE(refused.find("invalid args `enabled`"), std::string::npos) << refused;
  EXPECT_EQ(run_value(), std::nullopt);

  restore_run_value(before);
}

}  // namespace
