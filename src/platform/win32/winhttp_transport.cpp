// HttpTransport over WinHTTP: one session per client, so no connection outlives a call. System
// TLS, certificate store and proxy settings.

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>

#include "text/text_helpers.hpp"
#include "ai/http_transport.hpp"
#include "platform/win32/win_error.hpp"

namespace pravel {

namespace {

using Clock = std::chrono::steady_clock;

struct InternetHandle {
  HINTERNET handle = nullptr;
  InternetHandle() = default;
  explicit InternetHandle(HINTERNET h) : handle(h) {}
  InternetHandle(const InternetHandle&) = delete;
  InternetHandle& operator=(const InternetHandle&) = delete;
  ~InternetHandle() {
    if (handle != nullptr) WinHttpCloseHandle(handle);
  }
};

std::wstring to_wide(std::string_view text) {
  if (text.empty()) return {};
  int size =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
  if (size > 0) {
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  }
  return out;
}

// WinHTTP's own codes have their texts in winhttp.dll, not in the system table.
std::string winhttp_message(DWORD code) {
  std::string text;
  if (HMODULE module = GetModuleHandleW(L"winhttp.dll")) {
    wchar_t* buffer = nullptr;
    DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE |
                                      FORMAT_MESSAGE_IGNORE_INSERTS,
                                  module, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    if (length > 0 && buffer != nullptr) text = to_utf8(buffer, length);
    if (buffer != nullptr) LocalFree(buffer);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\r' || text.back() == '\n')) {
      text.pop_back();
    }
  }
  if (text.empty()) text = system_message(code);
  if (text.empty()) {
    switch (code) {
      case ERROR_WINHTTP_TIMEOUT:
        text = "The operation timed out";
        break;
      case ERROR_WINHTTP_CANNOT_CONNECT:
        text = "A connection with the server could not be established";
        break;
      case ERROR_WINHTTP_NAME_NOT_RESOLVED:
        text = "The server name or address could not be resolved";
        break;
      case ERROR_WINHTTP_CONNECTION_ERROR:
        text = "The connection with the server was reset or terminated";
        break;
      case ERROR_WINHTTP_SECURE_FAILURE:
        text = "A security error occurred";
        break;
      case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
        text = "The URL uses an unsupported scheme";
        break;
      case ERROR_WINHTTP_INVALID_URL:
        text = "The URL is invalid";
        break;
      default:
        text = "WinHTTP error";
        break;
    }
  }
  return text + " (os error " + std::to_string(code) + ")";
}

std::string failure(std::string_view what) {
  return "error sending request: " + std::string(what) + ": " + winhttp_message(GetLastError());
}

bool is_safe_header(const HttpHeader& h) {
  return !has_control_character(h.name) && !has_control_character(h.value);
}

// The answer's Content-Length, when it has one.
std::optional<std::uint64_t> declared_length(HINTERNET request) {
  wchar_t text[32] = {};
  DWORD size = sizeof text;
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX,
                           text, &size, WINHTTP_NO_HEADER_INDEX)) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  for (const wchar_t* p = text; *p >= L'0' && *p <= L'9'; ++p) {
    if (value > UINT64_MAX / 10 - 9) return UINT64_MAX;
    value = value * 10 + static_cast<std::uint64_t>(*p - L'0');
  }
  return value;
}

class WinHttpTransport final : public HttpTransport {
 public:
  WinHttpTransport(HINTERNET session, std::chrono::milliseconds timeout)
      : session_(session), timeout_(timeout) {}

  std::expected<HttpResponse, std::string> post(std::string_view url,
                                                std::span<const HttpHeader> headers,
                                                std::string_view body) override {
    const Clock::time_point deadline = Clock::now() + timeout_;
    // Every blocking step gets what is left of the total time.
    auto remaining = [&]() -> int {
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      return left < 1 ? 1 : static_cast<int>(left);
    };
    auto expired = [&] { return Clock::now() >= deadline; };
    auto timed_out = [] {
      return std::string("error sending request: ") + winhttp_message(ERROR_WINHTTP_TIMEOUT);
    };

    // A line break in a header or the address would change the request itself.
    if (has_control_character(url) || !std::ranges::all_of(headers, is_safe_header)) {
      return std::unexpected(
          std::string("error sending request: the address or a header holds a control character"));
    }
    if (body.size() > MAXDWORD)
      return std::unexpected(std::string("error sending request: the body is too large"));
    std::wstring wide_url = to_wide(url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    parts.dwSchemeLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(wide_url.c_str(), static_cast<DWORD>(wide_url.size()), 0, &parts)) {
      return std::unexpected("builder error: invalid URL: " + winhttp_message(GetLastError()));
    }
    if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) {
      return std::unexpected("builder error: invalid URL: " +
                             winhttp_message(ERROR_WINHTTP_UNRECOGNIZED_SCHEME));
    }
    std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
    path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (path.empty()) path = L"/";

    WinHttpSetTimeouts(session_.handle, remaining(), remaining(), remaining(), remaining());
    InternetHandle connection(WinHttpConnect(session_.handle, host.c_str(), parts.nPort, 0));
    if (connection.handle == nullptr) return std::unexpected(failure("connect"));
    InternetHandle request(
        WinHttpOpenRequest(connection.handle, L"POST", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                           WINHTTP_DEFAULT_ACCEPT_TYPES,
                           parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0));
    if (request.handle == nullptr) return std::unexpected(failure("open request"));

    // Like the other platform: no redirects followed, no cookies kept.
    DWORD redirects = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    WinHttpSetOption(request.handle, WINHTTP_OPTION_REDIRECT_POLICY, &redirects, sizeof redirects);
    DWORD features = WINHTTP_DISABLE_COOKIES;
    WinHttpSetOption(request.handle, WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof features);

    std::wstring header_block;
    for (const HttpHeader& h : headers) {
      header_block += to_wide(h.name);
      header_block += L": ";
      header_block += to_wide(h.value);
      header_block += L"\r\n";
    }
    if (!header_block.empty() &&
        !WinHttpAddRequestHeaders(request.handle, header_block.c_str(),
                                  static_cast<DWORD>(header_block.size()),
                                  WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE)) {
      return std::unexpected(failure("add headers"));
    }

    WinHttpSetTimeouts(request.handle, remaining(), remaining(), remaining(), remaining());
    // Some WinHTTP implementations take the wait for the answer's head from this option when the
    // connection is made, not from the receive timeout.
    int response_left = remaining();
    WinHttpSetOption(request.handle, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &response_left,
                     sizeof response_left);
    // Sent from the caller's buffer, without a copy.
    const DWORD size = static_cast<DWORD>(body.size());
    if (!WinHttpSendRequest(request.handle, WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                            const_cast<char*>(body.data()), size, size, 0)) {
      return std::unexpected(failure("send"));
    }
    if (expired()) return std::unexpected(timed_out());
    WinHttpSetTimeouts(request.handle, remaining(), remaining(), remaining(), remaining());
    if (!WinHttpReceiveResponse(request.handle, nullptr))
      return std::unexpected(failure("receive"));

    HttpResponse response;
    DWORD status = 0;
    DWORD status_size = sizeof status;
    if (!WinHttpQueryHeaders(request.handle, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &status_size,
                             WINHTTP_NO_HEADER_INDEX)) {
      return std::unexpected(failure("read status"));
    }
    response.status = static_cast<int>(status);

    // From here the server has answered: a body that cannot be read whole is said in the response.
    auto cut_short = [&](std::string description) {
      response.body_state = HttpBodyState::cut_short;
      response.body_failure = std::move(description);
      return std::move(response);
    };
    // A declared length over the limit is refused before any of the body is read.
    const std::optional<std::uint64_t> declared = declared_length(request.handle);
    if (declared && *declared > http_reply_limit) {
      response.body_state = HttpBodyState::too_large;
      return response;
    }
    while (true) {
      if (expired()) return cut_short(timed_out());
      int left = remaining();
      WinHttpSetOption(request.handle, WINHTTP_OPTION_RECEIVE_TIMEOUT, &left, sizeof left);
      DWORD available = 0;
      if (!WinHttpQueryDataAvailable(request.handle, &available))
        return cut_short(failure("read body"));
      if (available == 0) break;
      std::size_t at = response.body.size();
      if (available > http_reply_limit - at) {
        response.body_state = HttpBodyState::too_large;
        return response;
      }
      response.body.resize(at + available);
      DWORD read = 0;
      if (!WinHttpReadData(request.handle, response.body.data() + at, available, &read)) {
        response.body.resize(at);
        return cut_short(failure("read body"));
      }
      response.body.resize(at + read);
      if (read == 0) break;
    }
    // Some WinHTTP versions end a body at a closed connection without saying it was cut.
    if (declared && response.body.size() < *declared) {
      return cut_short(
          "error sending request: the connection closed before the whole answer "
          "arrived");
    }
    return response;
  }

 private:
  InternetHandle session_;
  std::chrono::milliseconds timeout_;
};

}  // namespace

std::expected<std::unique_ptr<HttpTransport>, std::string> make_http_transport(
    std::chrono::milliseconds total_timeout) {
  const std::wstring agent = L"Pravel/" + to_wide(PRAVEL_VERSION);
  // The system's proxy settings (automatic detection and configuration included) where
  // supported, else the WinHTTP default settings.
  HINTERNET session = WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                                  WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  if (session == nullptr) {
    session = WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                          WINHTTP_NO_PROXY_BYPASS, 0);
  }
  if (session == nullptr) {
    return std::unexpected("could not start the HTTP client: " + winhttp_message(GetLastError()));
  }
  return std::make_unique<WinHttpTransport>(session, total_timeout);
}

}  // namespace pravel
