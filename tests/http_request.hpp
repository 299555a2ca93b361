#pragma once

// What the tests' small HTTP servers share: telling when a request has arrived whole, splitting
// it, and (POSIX) a listening socket on a free loopback port.

#include <cstddef>
#include <string>

#ifndef _WIN32
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <utility>
#endif

namespace pravel::testing {

// True when `raw` holds a request's head and as many body bytes as its Content-Length says.
inline bool whole_request(const std::string& raw) {
  const auto end = raw.find("\r\n\r\n");
  if (end == std::string::npos) return false;
  const auto at = raw.find("Content-Length: ");
  const std::size_t length = at == std::string::npos ? 0 : std::stoul(raw.substr(at + 16));
  return raw.size() >= end + 4 + length;
}

// The request line and headers, each ending in CRLF.
inline std::string request_head(const std::string& raw) {
  return raw.substr(0, raw.find("\r\n\r\n") + 2);
}

inline std::string request_body(const std::string& raw) {
  const auto end = raw.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : raw.substr(end + 4);
}

#ifndef _WIN32
// A TCP socket listening on 127.0.0.1 at a port the system chose: {descriptor, port}.
inline std::pair<int, std::uint16_t> listen_on_loopback(int backlog) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  bind(fd, reinterpret_cast<sockaddr*>(&addr), len);
  listen(fd, backlog);
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return {fd, ntohs(addr.sin_port)};
}
#endif

}  // namespace pravel::testing
