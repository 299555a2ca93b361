#pragma once

// One HTTP POST with a total deadline: the AI clients' only way onto the network.

#include <chrono>
#include <cstddef>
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

// No answer body is read beyond this many bytes: a broken or hostile server cannot make a call
// hold more memory than that.
inline constexpr std::size_t http_reply_limit = std::size_t{32} << 20;

enum class HttpBodyState {
  complete,
  too_large,  // longer than http_reply_limit (declared or received); reading stopped there
  cut_short,  // the connection failed or the deadline passed while the body was being read
};

struct HttpResponse {
  int status = 0;
  std::string body;  // the raw bytes as received, at most http_reply_limit of them
  HttpBodyState body_state = HttpBodyState::complete;
  std::string body_failure;  // cut_short: the client's description of the failure
};

// Each call of post() uses a new connection; nothing (connections, cookies, credentials) is kept
// between calls, and nothing is logged.
class HttpTransport {
 public:
  virtual ~HttpTransport() = default;

  // Sends body straight from the caller's buffer (no copy). Fails with the client's description
  // when no response arrives: connection refused, send or receive error, deadline passed. Once
  // the answer's status has arrived, a body that cannot be read whole is reported in the
  // response (body_state), not as a failure. A URL or header holding a control character is
  // refused before connecting.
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
