// One running copy on Linux. An flock on a file in the data folder decides which copy runs: only
// this user can open that file, and the kernel lets go of the lock when the process ends, so a
// crash leaves nothing in the way. A later start asks the running copy to show its window over a
// socket file that only this user can reach: in $XDG_RUNTIME_DIR when that folder is ours and
// private (0700), else in the data folder. Both ends still check that the other is the same user.
// (An abstract socket name would be visible to, and could be taken first by, any local user.)

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/single_instance.hpp"
#include "store/app_dirs.hpp"
#include "store/app_file_store.hpp"

namespace pravel {

namespace {

namespace fs = std::filesystem;

constexpr char show_request[] = "show\n";
constexpr char check_request[] = "check\n";
constexpr char show_answer[] = "ok\n";
constexpr int answer_wait_ms = 5000;
constexpr char lock_name[] = "running.lock";
constexpr char data_socket_name[] = "running.socket";

std::string errno_text(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(Fd&& other) noexcept : fd(other.release()) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
  int release() {
    int f = fd;
    fd = -1;
    return f;
  }
};

// $XDG_RUNTIME_DIR when it is a folder of ours that no one else may enter; else nothing.
std::optional<fs::path> private_runtime_dir() {
  const char* value = std::getenv("XDG_RUNTIME_DIR");
  if (!value || value[0] != '/') return std::nullopt;
  struct stat st {};
  if (lstat(value, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid() ||
      (st.st_mode & 077) != 0) {
    return std::nullopt;
  }
  return fs::path(value);
}

std::optional<fs::path> data_folder() {
  auto roaming = make_app_dirs()->roaming_data_dir();
  if (!roaming) return std::nullopt;
  return (*roaming / std::string(kAppIdentifier)).lexically_normal();
}

// Makes the folder and its missing parents private to the user, as the store does.
bool make_folder(const fs::path& dir) {
  if (mkdir(dir.c_str(), 0700) == 0) return true;
  if (errno == ENOENT && dir.has_parent_path() && dir.parent_path() != dir &&
      make_folder(dir.parent_path())) {
    if (mkdir(dir.c_str(), 0700) == 0) return true;
  }
  struct stat st {};
  return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The address of a socket file. A path too long for sun_path is reached through an open
// descriptor of its folder (/proc/self/fd/N/name).
struct SocketAddress {
  sockaddr_un addr{};
  socklen_t length = 0;
  std::optional<Fd> folder;
};

std::optional<SocketAddress> address_for(const fs::path& path) {
  SocketAddress address;
  address.addr.sun_family = AF_UNIX;
  std::string text = path.string();
  if (text.size() >= sizeof address.addr.sun_path) {
    address.folder.emplace(open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (address.folder->fd < 0) return std::nullopt;
    text = "/proc/self/fd/" + std::to_string(address.folder->fd) + "/" + path.filename().string();
    if (text.size() >= sizeof address.addr.sun_path) return std::nullopt;
  }
  std::memcpy(address.addr.sun_path, text.c_str(), text.size() + 1);
  address.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + text.size() + 1);
  return address;
}

bool same_user(int fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == getuid();
}

// Reads until a line ends or `ms` pass; the text read.
std::string read_line(int fd, int ms) {
  std::string text;
  char buf[16];
  while (text.find('\n') == std::string::npos && text.size() < 64) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) break;
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  return text;
}

// Held until the process ends: the lock, and the socket file later starts call.
class LockClaim final : public InstanceClaim {
 public:
  LockClaim(int lock, fs::path socket) : lock_(lock), socket_(std::move(socket)) {}
  ~LockClaim() override {
    // Still ours while the lock is held: no later copy has made its own yet.
    if (!socket_.empty()) unlink(socket_.c_str());
  }

 private:
  Fd lock_;
  fs::path socket_;
};

void serve(int listener, std::function<void()> on_show) {
  while (true) {
    int c = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    Fd client(c);
    if (!same_user(c)) continue;
    std::string request = read_line(c, 2000);
    if (request == show_request) {
      on_show();
    } else if (request != check_request) {
      continue;
    }
    send(c, show_answer, sizeof show_answer - 1, MSG_NOSIGNAL);
  }
}

// With the lock held: a socket at `path` for later starts (one left by a copy that crashed is
// replaced). False when it cannot be made; the lock still keeps later starts out.
bool listen_at(const fs::path& path, std::function<void()> on_show) {
  auto address = address_for(path);
  if (!address) return false;
  struct stat st {};
  if (lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) return false;  // not ours to remove
    unlink(path.c_str());
  }
  Fd listener(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (listener.fd < 0) return false;
  if (bind(listener.fd, reinterpret_cast<sockaddr*>(&address->addr), address->length) != 0) {
    return false;
  }
  // Connecting needs write permission on the file: the user's alone.
  if (chmod(path.c_str(), 0600) != 0 || listen(listener.fd, 8) != 0) {
    unlink(path.c_str());
    return false;
  }
  // A detached thread that waits in accept() costs nothing while no one asks.
  std::thread(serve, listener.release(), std::move(on_show)).detach();
  return true;
}

// Asks the copy behind `path` to show its window, or only to answer; nothing when no copy
// listens there.
std::optional<InstanceStart> ask_running_copy(const fs::path& path, bool show) {
  auto address = address_for(path);
  if (!address) return std::nullopt;
  Fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.fd < 0) return std::nullopt;
  if (connect(fd.fd, reinterpret_cast<sockaddr*>(&address->addr), address->length) != 0) {
    return std::nullopt;
  }
  InstanceStart start;
  start.role = InstanceStart::Role::unanswered;
  if (!same_user(fd.fd)) {
    start.detail = "its socket belongs to another user";
    return start;
  }
  const std::string_view request = show ? show_request : check_request;
  if (send(fd.fd, request.data(), request.size(), MSG_NOSIGNAL) < 0) {
    start.detail = errno_text("send");
    return start;
  }
  if (read_line(fd.fd, answer_wait_ms) != show_answer) {
    start.detail = "no answer within 5 seconds";
    return start;
  }
  start.role = InstanceStart::Role::handed_over;
  return start;
}

}  // namespace

InstanceStart claim_single_instance(std::string_view key, bool show,
                                    std::function<void()> on_show) {
  const std::optional<fs::path> runtime = private_runtime_dir();
  // The lock lives with the data it guards; without a data folder, in the private runtime folder.
  fs::path lock_path;
  if (auto data = data_folder(); data && make_folder(*data)) {
    lock_path = *data / lock_name;
  } else if (runtime) {
    lock_path = *runtime / (std::string(key) + ".lock");
  } else {
    return {InstanceStart::Role::unchecked, nullptr, "no data folder to hold the lock in"};
  }
  // Where a running copy listens: the runtime folder first, then beside the lock (a copy started
  // without the runtime folder, or with a different one).
  std::vector<fs::path> sockets;
  if (runtime) sockets.push_back(*runtime / (std::string(key) + ".socket"));
  sockets.push_back(lock_path.parent_path() / data_socket_name);

  Fd lock(open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (lock.fd < 0) return {InstanceStart::Role::unchecked, nullptr, errno_text(lock_path.string())};
  struct stat st {};
  if (fstat(lock.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != getuid()) {
    return {InstanceStart::Role::unchecked, nullptr,
            lock_path.string() + " is not a file of this user"};
  }
  if ((st.st_mode & 077) != 0) fchmod(lock.fd, 0600);

  // The running copy may still be starting (no socket yet), or end while we look.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(answer_wait_ms);
  while (true) {
    if (flock(lock.fd, LOCK_EX | LOCK_NB) == 0) {
      fs::path served;
      for (const fs::path& path : sockets) {
        if (listen_at(path, on_show)) {
          served = path;
          break;
        }
      }
      return {InstanceStart::Role::first, std::make_unique<LockClaim>(lock.release(), served), {}};
    }
    if (errno != EWOULDBLOCK && errno != EINTR) {
      return {InstanceStart::Role::unchecked, nullptr, errno_text("flock " + lock_path.string())};
    }
    for (const fs::path& path : sockets) {
      if (auto asked = ask_running_copy(path, show)) return std::move(*asked);
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return {InstanceStart::Role::unanswered, nullptr, "the running copy could not be reached"};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace pravel
