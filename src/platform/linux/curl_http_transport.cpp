// HttpTransport over libcurl: one easy handle per request, nothing shared between requests.

#include <curl/curl.h>

#include <mutex>

#include "ai/http_transport.hpp"

namespace pravel {

namespace {

struct EasyHandle {
  CURL* handle = curl_easy_init();
  ~EasyHandle() {
    if (handle != nullptr) curl_easy_cleanup(handle);
  }
};

struct HeaderList {
  curl_slist* list = nullptr;
  ~HeaderList() { curl_slist_free_all(list); }
  bool add(const std::string& line) {
    curl_slist* next = curl_slist_append(list, line.c_str());
    if (next == nullptr) return false;
    list = next;
    return true;
  }
};

std::size_t collect_body(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

class CurlHttpTransport final : public HttpTransport {
 public:
  explicit CurlHttpTransport(std::chrono::milliseconds timeout) : timeout_(timeout) {}

  std::expected<HttpResponse, std::string> post(std::string_view url,
                                                std::span<const HttpHeader> headers,
                                                std::string_view body) override {
    EasyHandle easy;
    if (easy.handle == nullptr)
      return std::unexpected(std::string("could not create an HTTP client"));
    HeaderList header_list;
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
    curl_easy_setopt(c, CURLOPT_URL, url_text.c_str());
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_.count()));
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    // Sent from the caller's buffer, without a copy.
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, header_list.list);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &response.body);

    CURLcode rc = curl_easy_perform(c);
    if (rc != CURLE_OK) return std::unexpected(describe(rc, error_text));
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    response.status = static_cast<int>(status);
    return response;
  }

 private:
  static std::string describe(CURLcode rc, const char* detail) {
    std::string text = "error sending request: ";
    text += curl_easy_strerror(rc);
    if (detail[0] != '\0') {
      text += ": ";
      text += detail;
    }
    return text;
  }

  std::chrono::milliseconds timeout_;
};

}  // namespace

std::expected<std::unique_ptr<HttpTransport>, std::string> make_http_transport(
    std::chrono::milliseconds total_timeout) {
  static std::once_flag once;
  static CURLcode init = CURLE_OK;
  std::call_once(once, [] { init = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (init != CURLE_OK) {
    return std::unexpected(std::string("could not start the HTTP client: ") +
                           curl_easy_strerror(init));
  }
  return std::make_unique<CurlHttpTransport>(total_timeout);
}

}  // namespace pravel
