#include "app/sign_in_start.hpp"

#include <windows.h>

#include "platform/win32/win_error.hpp"

namespace pravel {

namespace {

// The same key and value name the installer's "Start Pravel when I sign in" writes.
constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t kRunValue[] = L"Pravel";

std::string registry_failure(LSTATUS status) {
  return os_error_text(
      OsError{static_cast<int>(status), system_message(static_cast<DWORD>(status))});
}

}  // namespace

std::expected<std::filesystem::path, std::string> pravel_program_path() {
  std::wstring buffer(MAX_PATH, L'\0');
  while (true) {
    DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) {
      return std::unexpected("cannot tell where Pravel is installed: " +
                             os_error_text(last_os_error()));
    }
    if (length < buffer.size()) {
      buffer.resize(length);
      break;
    }
    buffer.resize(buffer.size() * 2);
  }
  return std::filesystem::path(buffer).parent_path() / L"pravel.exe";
}

std::expected<bool, std::string> sign_in_start_enabled() {
  DWORD type = 0;
  LSTATUS status =
      RegGetValueW(HKEY_CURRENT_USER, kRunKey, kRunValue, RRF_RT_ANY, &type, nullptr, nullptr);
  if (status == ERROR_FILE_NOT_FOUND) return false;
  if (status != ERROR_SUCCESS) return std::unexpected(registry_failure(status));
  return true;
}

std::expected<void, std::string> set_sign_in_start(bool enabled,
                                                   const std::filesystem::path& program) {
  HKEY key = nullptr;
  LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0,
                                   KEY_SET_VALUE | KEY_QUERY_VALUE, nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) return std::unexpected(registry_failure(status));
  if (enabled) {
    // The form the installer writes: the quoted program, then the hidden-start flag.
    std::wstring flag(kStartHiddenFlag.begin(), kStartHiddenFlag.end());
    std::wstring command = L"\"" + program.wstring() + L"\" " + flag;
    status =
        RegSetValueExW(key, kRunValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                       static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
  } else {
    status = RegDeleteValueW(key, kRunValue);
    if (status == ERROR_FILE_NOT_FOUND) status = ERROR_SUCCESS;
  }
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) return std::unexpected(registry_failure(status));
  return {};
}

}  // namespace pravel
