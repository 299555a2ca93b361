#include "store/file_system.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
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

std::expected<void, OsError> write_all(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_os_error());
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

// Held under an exclusive lock from creation to rename: the lock tells another writer's sweep
// that the file is in use, not abandoned.
class PosixNewFile final : public NewFile {
 public:
  PosixNewFile(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  ~PosixNewFile() override { ::close(fd_); }
  PosixNewFile(const PosixNewFile&) = delete;
  PosixNewFile& operator=(const PosixNewFile&) = delete;

  std::expected<void, OsError> rename_to(const std::filesystem::path& target) override {
    if (::rename(path_.c_str(), target.c_str()) != 0) return std::unexpected(last_os_error());
    return {};
  }

 private:
  int fd_;
  std::filesystem::path path_;
};

std::string file_name_text(const std::filesystem::path& path) {
  return path.filename().string();
}

class PosixFileSystem final : public FileSystem {
 public:
  std::expected<bool, OsError> exists(const std::filesystem::path& path) const override {
    struct stat st{};
    if (::stat(path.c_str(), &st) == 0) return true;
    if (errno == ENOENT) return false;
    return std::unexpected(last_os_error());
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
    // O_NONBLOCK: opening a FIFO would otherwise wait for a writer. The type is checked on the
    // opened file itself, so nothing can be swapped in between.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::unexpected(last_os_error());
    FdCloser closer(fd);
    std::string out;
    struct stat st{};
    if (::fstat(fd, &st) != 0) return std::unexpected(last_os_error());
    if (S_ISDIR(st.st_mode)) return std::unexpected(os_error(EISDIR));
    if (!S_ISREG(st.st_mode)) {
      return std::unexpected(OsError{0, file_name_text(path) + " is not a regular file"});
    }
    if (st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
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

  std::expected<std::unique_ptr<NewFile>, OsError> write_new_file(
      const std::filesystem::path& path, std::string_view bytes) const override {
    // O_EXCL|O_NOFOLLOW: never an existing file, never through a link planted under the name.
    // A sweep by another writer may catch the file between its creation and the lock (and take
    // it for abandoned): then the name is gone, and the file is made again.
    std::unique_ptr<PosixNewFile> file;
    int fd = -1;
    for (int attempt = 0; !file; ++attempt) {
      fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd < 0) return std::unexpected(last_os_error());
      auto made = std::make_unique<PosixNewFile>(fd, path);
      if (::flock(fd, LOCK_EX) != 0) return std::unexpected(last_os_error());
      struct stat st {};
      if (::fstat(fd, &st) != 0) return std::unexpected(last_os_error());
      if (st.st_nlink > 0) {
        file = std::move(made);
      } else if (attempt == 2) {
        return std::unexpected(os_error(ENOENT));
      }
    }
    if (auto wrote = write_all(fd, bytes); !wrote) return std::unexpected(wrote.error());
    if (::fsync(fd) != 0) return std::unexpected(last_os_error());
    return file;
  }

  std::expected<void, OsError> sync_directory(const std::filesystem::path& dir) const override {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(last_os_error());
    FdCloser closer(fd);
    // Some file systems cannot sync a directory; there is nothing more to make durable then.
    if (::fsync(fd) != 0 && errno != EINVAL && errno != ENOTSUP) {
      return std::unexpected(last_os_error());
    }
    return {};
  }

  std::expected<std::vector<std::string>, OsError> list_directory(
      const std::filesystem::path& dir) const override {
    DIR* stream = ::opendir(dir.c_str());
    if (stream == nullptr) return std::unexpected(last_os_error());
    std::vector<std::string> names;
    errno = 0;
    while (const dirent* entry = ::readdir(stream)) names.emplace_back(entry->d_name);
    const int code = errno;
    ::closedir(stream);
    if (code != 0) return std::unexpected(os_error(code));
    return names;
  }

  void remove_abandoned_file(const std::filesystem::path& path) const override {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      // A link under a temporary name is never one of ours: remove the link itself.
      if (errno == ELOOP) ::unlink(path.c_str());
      return;
    }
    FdCloser closer(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) return;
    // A writer still holds it: its write is in progress, not interrupted.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return;
    ::unlink(path.c_str());
  }

  std::expected<void, OsError> remove_file(const std::filesystem::path& path) const override {
    if (::unlink(path.c_str()) != 0) return std::unexpected(last_os_error());
    return {};
  }
};

}  // namespace

std::shared_ptr<FileSystem> make_file_system() { return std::make_shared<PosixFileSystem>(); }

}  // namespace pravel
