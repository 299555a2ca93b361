#include "store/file_system.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <vector>

#include "platform/win32/win_error.hpp"

namespace pravel {

namespace {

class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return h_; }
  bool valid() const { return h_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE h_;
};

bool is_dir(const std::filesystem::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Held open without FILE_SHARE_DELETE until it is renamed through its own handle: another
// writer's sweep cannot delete it meanwhile (its DeleteFileW meets a sharing violation).
class Win32NewFile final : public NewFile {
 public:
  explicit Win32NewFile(HANDLE file) : file_(file) {}
  ~Win32NewFile() override { close(); }
  Win32NewFile(const Win32NewFile&) = delete;
  Win32NewFile& operator=(const Win32NewFile&) = delete;

  std::expected<void, OsError> rename_to(const std::filesystem::path& target) override {
    const std::wstring name = target.wstring();
    std::vector<std::uint8_t> buffer(sizeof(FILE_RENAME_INFO) + name.size() * sizeof(wchar_t));
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    info->ReplaceIfExists = TRUE;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
    std::memcpy(info->FileName, name.c_str(), name.size() * sizeof(wchar_t));
    // A target that someone holds open without delete sharing cannot be replaced: another
    // writer's file in the instant between its rename and its close, or a scanner's brief look.
    // Such holds pass quickly; a lasting one ends as the failure.
    for (int attempt = 0;; ++attempt) {
      if (SetFileInformationByHandle(file_, FileRenameInfo, info,
                                     static_cast<DWORD>(buffer.size()))) {
        break;
      }
      const DWORD code = GetLastError();
      if ((code != ERROR_ACCESS_DENIED && code != ERROR_SHARING_VIOLATION) || attempt == 50 ||
          is_dir(target)) {
        SetLastError(code);
        return std::unexpected(last_os_error());
      }
      Sleep(2);
    }
    close();  // at once: the file now holds the target's name, and this handle would block the next
              // replace
    return {};
  }

 private:
  void close() {
    if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
    file_ = INVALID_HANDLE_VALUE;
  }

  HANDLE file_;
};

class Win32FileSystem final : public FileSystem {
 public:
  std::expected<bool, OsError> exists(const std::filesystem::path& path) const override {
    if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return false;
    SetLastError(code);
    return std::unexpected(last_os_error());
  }

  std::expected<void, OsError> create_directories(const std::filesystem::path& dir) const override {
    if (dir.empty()) return {};
    if (CreateDirectoryW(dir.c_str(), nullptr)) return {};
    OsError error = last_os_error();
    if (error.code == ERROR_PATH_NOT_FOUND) {
      const std::filesystem::path parent = dir.parent_path();
      if (!parent.empty() && parent != dir) {
        if (auto made = create_directories(parent); !made) return made;
      }
      if (CreateDirectoryW(dir.c_str(), nullptr)) return {};
      error = last_os_error();
    }
    if (is_dir(dir)) return {};
    return std::unexpected(error);
  }

  std::expected<std::string, OsError> read_file(const std::filesystem::path& path) const override {
    Handle file(CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return std::unexpected(last_os_error());
    // A pipe or a device (through a link) would make the reads below wait.
    if (GetFileType(file.get()) != FILE_TYPE_DISK) {
      const std::wstring name = path.filename().wstring();
      return std::unexpected(
          OsError{0, to_utf8(name.c_str(), name.size()) + " is not a regular file"});
    }
    std::string out;
    LARGE_INTEGER size{};
    if (GetFileSizeEx(file.get(), &size) && size.QuadPart > 0) {
      out.reserve(static_cast<std::size_t>(size.QuadPart));
    }
    char buffer[64 * 1024];
    for (;;) {
      DWORD got = 0;
      if (!ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr)) {
        return std::unexpected(last_os_error());
      }
      if (got == 0) break;
      out.append(buffer, got);
    }
    return out;
  }

  std::expected<std::unique_ptr<NewFile>, OsError> write_new_file(
      const std::filesystem::path& path, std::string_view bytes) const override {
    // CREATE_NEW: never an existing file, nor through a link planted under the name.
    // DELETE access: the file is renamed through this handle.
    HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr,
                                CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return std::unexpected(last_os_error());
    auto file = std::make_unique<Win32NewFile>(handle);
    std::size_t done = 0;
    while (done < bytes.size()) {
      const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
      DWORD wrote = 0;
      if (!WriteFile(handle, bytes.data() + done, chunk, &wrote, nullptr)) {
        return std::unexpected(last_os_error());
      }
      done += wrote;
    }
    if (!FlushFileBuffers(handle)) return std::unexpected(last_os_error());
    return file;
  }

  std::expected<void, OsError> sync_directory(const std::filesystem::path&) const override {
    return {};  // NTFS journals the rename itself
  }

  std::expected<std::vector<std::string>, OsError> list_directory(
      const std::filesystem::path& dir) const override {
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW((dir / L"*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return std::unexpected(last_os_error());
    std::vector<std::string> names;
    do {
      names.push_back(to_utf8(found.cFileName, wcslen(found.cFileName)));
    } while (FindNextFileW(search, &found));
    const DWORD code = GetLastError();
    FindClose(search);
    if (code != ERROR_NO_MORE_FILES) {
      SetLastError(code);
      return std::unexpected(last_os_error());
    }
    return names;
  }

  void remove_abandoned_file(const std::filesystem::path& path) const override {
    // Removes a link itself, not its target; fails while a writer holds the file open.
    DeleteFileW(path.c_str());
  }

  std::expected<void, OsError> remove_file(const std::filesystem::path& path) const override {
    if (!DeleteFileW(path.c_str())) return std::unexpected(last_os_error());
    return {};
  }
};

}  // namespace

std::shared_ptr<FileSystem> make_file_system() { return std::make_shared<Win32FileSystem>(); }

}  // namespace pravel
