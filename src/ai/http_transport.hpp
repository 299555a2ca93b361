#pragma once

// One HTTP POST with a total deadline: the AI clients' only way onto the network.

#include <chrono>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace pravel {

struct HttpHeader {
  std::string name;
  std::string value;
};

struct HttpResponse {
  int status = 0;
  std::string body;  // the raw bytes as received
};

// Each call of post() uses a new connection; nothing (connections, cookies, credentials) is kept
// between calls, and nothing is logged.
class HttpTransport {
 public:
  virtual ~HttpTransport() = default;

  // Sends body straight from the caller's buffer (no copy). Fails with the client's description
  // when no response arrives: connection refused, send or receive error, deadline passed.
  virtual std::expected<HttpResponse, std::string> post(std::string_view url,
                                                        std::span<const HttpHeader> headers,
                                                        std::string_view body) = 0;
};

// From the start of the connection until the last byte of the answer.
inline constexpr std::chrono::milliseconds http_request_timeout{std::chrono::seconds(120)};

// Implemented once per platform (libcurl, WinHTTP). The product always uses the default timeout;
// tests pass a short one. Fails with the client's description when it cannot be set up.
std::expected<std::unique_ptr<HttpTransport>, std::string> make_http_transport(
    std::chrono::milliseconds total_timeout = http_request_timeout);

}  // namespace pravel
