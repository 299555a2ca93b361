// One running copy on Linux: a listening socket in the abstract namespace, named after the user
// and the data folder. Binding the name is the lock (the kernel frees it when the process ends,
// so nothing is left behind after a crash), and a later start connects to it to ask for the
// window. It needs neither a session bus nor $XDG_RUNTIME_DIR. Both ends check that the other
// belongs to the same user: abstract names carry no file permissions.

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include "app/single_instance.hpp"

namespace pravel {

namespace {

constexpr char show_request[] = "show\n";
constexpr char check_request[] = "check\n";
constexpr char show_answer[] = "ok\n";
constexpr int answer_wait_ms = 5000;

std::string errno_text(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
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

sockaddr_un address_for(std::string_view key, socklen_t* length) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Abstract: a leading NUL byte, then the name (not NUL-terminated).
  std::string name =
      std::string(key.substr(0, sizeof addr.sun_path - 24)) + ".uid" + std::to_string(getuid());
  std::memcpy(addr.sun_path + 1, name.data(), name.size());
  *length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  return addr;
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

class SocketClaim final : public InstanceClaim {};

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

// Asks the copy that holds the name to show its window, or only to answer.
InstanceStart ask_running_copy(int fd, bool show) {
  InstanceStart start;
  if (!same_user(fd)) {
    start.role = InstanceStart::Role::unchecked;
    start.detail = "the name is held by another user";
    return start;
  }
  start.role = InstanceStart::Role::unanswered;
  const std::string_view request = show ? show_request : check_request;
  if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) < 0) {
    start.detail = errno_text("send");
    return start;
  }
  if (read_line(fd, answer_wait_ms) != show_answer) {
    start.detail = "no answer within 5 seconds";
    return start;
  }
  start.role = InstanceStart::Role::handed_over;
  return start;
}

}  // namespace

InstanceStart claim_single_instance(std::string_view key, bool show,
                                    std::function<void()> on_show) {
  socklen_t length = 0;
  sockaddr_un addr = address_for(key, &length);
  // A copy that ends between our bind and connect frees the name: try again.
  for (int attempt = 0; attempt < 3; ++attempt) {
    Fd listener(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (listener.fd < 0) return {InstanceStart::Role::unchecked, nullptr, errno_text("socket")};
    if (bind(listener.fd, reinterpret_cast<sockaddr*>(&addr), length) == 0) {
      if (listen(listener.fd, 8) != 0) {
        return {InstanceStart::Role::unchecked, nullptr, errno_text("listen")};
      }
      // A detached thread that waits in accept() costs nothing while no one asks.
      std::thread(serve, listener.release(), std::move(on_show)).detach();
      return {InstanceStart::Role::first, std::make_unique<SocketClaim>(), {}};
    }
    if (errno != EADDRINUSE) return {InstanceStart::Role::unchecked, nullptr, errno_text("bind")};

    Fd client(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (client.fd < 0) return {InstanceStart::Role::unchecked, nullptr, errno_text("socket")};
    if (connect(client.fd, reinterpret_cast<sockaddr*>(&addr), length) == 0) {
      return ask_running_copy(client.fd, show);
    }
    if (errno != ECONNREFUSED) {
      return {InstanceStart::Role::unanswered, nullptr, errno_text("connect")};
    }
  }
  return {InstanceStart::Role::unanswered, nullptr, "the running copy could not be reached"};
}

}  // namespace pravel
