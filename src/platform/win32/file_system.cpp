#include "store/file_system.hpp"

#include <algorithm>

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

class Win32FileSystem final : public FileSystem {
 public:
  bool exists(const std::filesystem::path& path) const override {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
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

  std::expected<void, OsError> write_file_flushed(const std::filesystem::path& path,
                                                  std::string_view bytes) const override {
    Handle file(CreateFileW(path.c_str(), GENERIC_WRITE, kShareAll, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return std::unexpected(last_os_error());
    std::size_t done = 0;
    while (done < bytes.size()) {
      const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
      DWORD wrote = 0;
      if (!WriteFile(file.get(), bytes.data() + done, chunk, &wrote, nullptr)) {
        return std::unexpected(last_os_error());
      }
      done += wrote;
    }
    if (!FlushFileBuffers(file.get())) return std::unexpected(last_os_error());
    return {};
  }

  std::expected<void, OsError> replace_file(const std::filesystem::path& from,
                                            const std::filesystem::path& to) const override {
    // Write-through: the call returns once the rename itself is on the disk.
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return std::unexpected(last_os_error());
    }
    return {};
  }

  std::expected<void, OsError> remove_file(const std::filesystem::path& path) const override {
    if (!DeleteFileW(path.c_str())) return std::unexpected(last_os_error());
    return {};
  }
};

}  // namespace

std::shared_ptr<FileSystem> make_file_system() { return std::make_shared<Win32FileSystem>(); }

}  // namespace pravel
