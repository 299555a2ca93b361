// Applications on Windows are named by the file name of their executable ("KeePass.exe").

#include "platform/win32/window_apps.hpp"

#include <iterator>

#include "app/running_apps.hpp"
#include "platform/win32/win_error.hpp"

namespace pravel {

std::string window_process_name(HWND window) {
  if (window == nullptr) return {};
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  if (pid == 0) return {};
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (process == nullptr) return {};
  wchar_t path[MAX_PATH * 2];
  DWORD size = static_cast<DWORD>(std::size(path));
  const BOOL ok = QueryFullProcessImageNameW(process, 0, path, &size);
  CloseHandle(process);
  if (!ok) return {};
  std::size_t start = size;
  while (start > 0 && path[start - 1] != L'\\' && path[start - 1] != L'/') --start;
  return to_utf8(path + start, size - start);
}

namespace {

// The windows a user sees in the taskbar: visible, unowned, not tool windows.
BOOL CALLBACK add_application(HWND window, LPARAM data) {
  if (!IsWindowVisible(window) || GetWindow(window, GW_OWNER) != nullptr) return TRUE;
  if ((GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_TOOLWINDOW) != 0) return TRUE;
  std::string name = window_process_name(window);
  if (!name.empty()) reinterpret_cast<std::vector<std::string>*>(data)->push_back(std::move(name));
  return TRUE;
}

}  // namespace

std::expected<std::vector<std::string>, std::string> running_applications() {
  std::vector<std::string> names;
  if (!EnumWindows(add_application, reinterpret_cast<LPARAM>(&names))) {
    const DWORD code = GetLastError();
    std::string why = system_message(code);
    return std::unexpected("cannot list the windows: " +
                           (why.empty() ? "OS Error " + std::to_string(code) : why));
  }
  return names;
}

}  // namespace pravel
