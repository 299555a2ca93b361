// HttpTransport over libcurl: one easy handle per request, nothing shared between requests.
//
// libcurl is opened on the first request rather than linked: it pulls in its TLS, LDAP, SSH and
// RTMP libraries, whose start-up work and pages (about 4 MB) an idle Pravel has no use for.

#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include <algorithm>
#include <mutex>

#include "text/text_helpers.hpp"
#include "ai/http_transport.hpp"
#include "platform/linux/runtime_library.hpp"

namespace pravel {

namespace {

struct CurlApi {
  decltype(&curl_global_init) global_init = nullptr;
  decltype(&curl_easy_init) easy_init = nullptr;
  decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&curl_easy_setopt) easy_setopt = nullptr;
  decltype(&curl_easy_perform) easy_perform = nullptr;
  decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&curl_easy_strerror) easy_strerror = nullptr;
  decltype(&curl_slist_append) slist_append = nullptr;
  decltype(&curl_slist_free_all) slist_free_all = nullptr;
};

// Opens libcurl and starts it once per process; the library stays loaded from then on.
std::expected<const CurlApi*, std::string> curl_api() {
  static std::once_flag once;
  static CurlApi api;
  static std::string failure;
  std::call_once(once, [] {
    auto library = RuntimeLibrary::open("libcurl.so.4");
    if (!library) {
      failure = "could not start the HTTP client: " + library.error();
      return;
    }
    library->bind(api.global_init, "curl_global_init");
    library->bind(api.easy_init, "curl_easy_init");
    library->bind(api.easy_cleanup, "curl_easy_cleanup");
    library->bind(api.easy_setopt, "curl_easy_setopt");
    library->bind(api.easy_perform, "curl_easy_perform");
    library->bind(api.easy_getinfo, "curl_easy_getinfo");
    library->bind(api.easy_strerror, "curl_easy_strerror");
    library->bind(api.slist_append, "curl_slist_append");
    library->bind(api.slist_free_all, "curl_slist_free_all");
    if (!library->complete()) {
      failure = "could not start the HTTP client: libcurl.so.4 lacks a needed function";
      return;
    }
    if (CURLcode rc = api.global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK) {
      failure = std::string("could not start the HTTP client: ") + api.easy_strerror(rc);
    }
  });
  if (!failure.empty()) return std::unexpected(failure);
  return &api;
}

struct EasyHandle {
  const CurlApi& api;
  CURL* handle = api.easy_init();
  ~EasyHandle() {
    if (handle != nullptr) api.easy_cleanup(handle);
  }
};

struct HeaderList {
  const CurlApi& api;
  curl_slist* list = nullptr;
  ~HeaderList() { api.slist_free_all(list); }
  bool add(const std::string& line) {
    curl_slist* next = api.slist_append(list, line.c_str());
    if (next == nullptr) return false;
    list = next;
    return true;
  }
};

struct BodySink {
  std::string& body;
  bool too_large = false;
};

// Keeps at most http_reply_limit bytes; past that, answering short makes curl stop the transfer.
std::size_t collect_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  std::size_t n = size * count;
  if (n > http_reply_limit - sink->body.size()) {
    sink->too_large = true;
    return 0;
  }
  sink->body.append(data, n);
  return n;
}

bool is_safe_header(const HttpHeader& h) {
  return !has_control_character(h.name) && !has_control_character(h.value);
}

class CurlHttpTransport final : public HttpTransport {
 public:
  CurlHttpTransport(const CurlApi& api, std::chrono::milliseconds timeout)
      : api_(api), timeout_(timeout) {}

  std::expected<HttpResponse, std::string> post(std::string_view url,
                                                std::span<const HttpHeader> headers,
                                                std::string_view body) override {
    // A line break in a header or the address would change the request itself.
    if (has_control_character(url) || !std::ranges::all_of(headers, is_safe_header)) {
      return std::unexpected(
          std::string("error sending request: the address or a header holds a control character"));
    }
    EasyHandle easy{api_};
    if (easy.handle == nullptr)
      return std::unexpected(std::string("could not create an HTTP client"));
    HeaderList header_list{api_};
    for (const HttpHeader& h : headers) {
      // "Name;" is curl's spelling of a header with an empty value.
      if (!header_list.add(h.value.empty() ? h.name + ";" : h.name + ": " + h.value)) {
        return std::unexpected(std::string("could not build the request headers"));
      }
    }
    // The body is sent at once: waiting for "100 Continue" would only add a round trip.
    if (!header_list.add("Expect:"))
      return std::unexpected(std::string("could not build the request headers"));

    std::string url_text(url);
    HttpResponse response;
    char error_text[CURL_ERROR_SIZE] = {};
    CURL* c = easy.handle;
    api_.easy_setopt(c, CURLOPT_URL, url_text.c_str());
    api_.easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    api_.easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);
    api_.easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_.count()));
    api_.easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    api_.easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    api_.easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    api_.easy_setopt(c, CURLOPT_POST, 1L);
    // Sent from the caller's buffer, without a copy.
    api_.easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    api_.easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
    api_.easy_setopt(c, CURLOPT_HTTPHEADER, header_list.list);
    BodySink sink{response.body};
    api_.easy_setopt(c, CURLOPT_WRITEFUNCTION, collect_body);
    api_.easy_setopt(c, CURLOPT_WRITEDATA, &sink);
    // A declared length over the limit is refused before any of the body is read.
    api_.easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(http_reply_limit));

    CURLcode rc = api_.easy_perform(c);
    long status = 0;
    api_.easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    response.status = static_cast<int>(status);
    if (rc == CURLE_OK) return response;
    // Without a final status the server never answered; with one, only its body went wrong.
    if (status < 200) return std::unexpected(describe(rc, error_text));
    if (sink.too_large || rc == CURLE_FILESIZE_EXCEEDED) {
      response.body_state = HttpBodyState::too_large;
    } else {
      response.body_state = HttpBodyState::cut_short;
      response.body_failure = describe(rc, error_text);
    }
    return response;
  }

 private:
  std::string describe(CURLcode rc, const char* detail) const {
    std::string text = "error sending request: ";
    text += api_.easy_strerror(rc);
    if (detail[0] != '\0') {
      text += ": ";
      text += detail;
    }
    return text;
  }

  const CurlApi& api_;
  std::chrono::milliseconds timeout_;
};

}  // namespace

std::expected<std::unique_ptr<HttpTransport>, std::string> make_http_transport(
    std::chrono::milliseconds total_timeout) {
  auto api = curl_api();
  if (!api) return std::unexpected(api.error());
  return std::make_unique<CurlHttpTransport>(**api, total_timeout);
}

}  // namespace pravel
