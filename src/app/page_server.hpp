#pragma once

// Answers the page's requests on the application's own origin from the embedded files only.

#include <span>
#include <string_view>

namespace pravel {

struct PageResponse {
  int status;  // 200 or 404
  std::string_view mime;
  std::span<const unsigned char> body;
};

// Content-Security-Policy sent with every answer.
std::string_view page_content_security_policy();

// path is the request's path without query or fragment, e.g. "/" or "/app.js".
// Anything but the embedded files answers 404; the disk is never read.
PageResponse serve_page_path(std::string_view path);

}  // namespace pravel
