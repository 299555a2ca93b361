#include "store/file_system.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/linux/os_error.hpp"

namespace pravel {

namespace {

class FdCloser {
 public:
  explicit FdCloser(int fd) : fd_(fd) {}
  ~FdCloser() {
    if (fd_ >= 0) ::close(fd_);
  }
  FdCloser(const FdCloser&) = delete;
  FdCloser& operator=(const FdCloser&) = delete;
  // Closes now and reports a failure (a write error may surface only at close).
  std::expected<void, OsError> close() {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR) return std::unexpected(last_os_error());
    return {};
  }

 private:
  int fd_;
};

bool is_dir(const std::filesystem::path& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::expected<void, OsError> sync_directory(const std::filesystem::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_os_error());
  FdCloser closer(fd);
  // Some file systems cannot sync a directory; there is nothing more to make durable then.
  if (::fsync(fd) != 0 && errno != EINVAL && errno != ENOTSUP) {
    return std::unexpected(last_os_error());
  }
  return {};
}

class PosixFileSystem final : public FileSystem {
 public:
  bool exists(const std::filesystem::path& path) const override {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0;
  }

  std::expected<void, OsError> create_directories(const std::filesystem::path& dir) const override {
    if (dir.empty()) return {};
    // The folder itself first: its error is the one that explains a failure best (for example
    // a file where a parent folder should be).
    // Private to the user: the folders hold the user's library and protected keys.
    if (::mkdir(dir.c_str(), 0700) == 0) return {};
    int code = errno;
    if (code == ENOENT) {
      const std::filesystem::path parent = dir.parent_path();
      if (!parent.empty() && parent != dir) {
        if (auto made = create_directories(parent); !made) return made;
      }
      if (::mkdir(dir.c_str(), 0700) == 0) return {};
      code = errno;
    }
    if (is_dir(dir)) return {};
    return std::unexpected(os_error(code));
  }

  std::expected<std::string, OsError> read_file(const std::filesystem::path& path) const override {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(last_os_error());
    FdCloser closer(fd);
    std::string out;
    struct stat st{};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
      out.reserve(static_cast<std::size_t>(st.st_size));
    }
    char buffer[64 * 1024];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(last_os_error());
      }
      if (n == 0) break;
      out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
  }

  std::expected<void, OsError> write_file_flushed(const std::filesystem::path& path,
                                                  std::string_view bytes) const override {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(last_os_error());
    FdCloser closer(fd);
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(last_os_error());
      }
      done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) return std::unexpected(last_os_error());
    return closer.close();
  }

  std::expected<void, OsError> replace_file(const std::filesystem::path& from,
                                            const std::filesystem::path& to) const override {
    if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(last_os_error());
    // The rename lives in the directory: sync it too, or a crash may bring back the old file.
    std::filesystem::path dir = to.parent_path();
    return sync_directory(dir.empty() ? std::filesystem::path(".") : dir);
  }

  std::expected<void, OsError> remove_file(const std::filesystem::path& path) const override {
    if (::unlink(path.c_str()) != 0) return std::unexpected(last_os_error());
    return {};
  }
};

}  // namespace

std::shared_ptr<FileSystem> make_file_system() { return std::make_shared<PosixFileSystem>(); }

}  // namespace pravel
