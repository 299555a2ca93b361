#include "app/page_server.hpp"

#include "app/embedded_files.hpp"

namespace pravel {

namespace {
constexpr std::string_view not_found_body = "Not Found";
}

std::string_view page_content_security_policy() {
  // The page talks only to its own origin (the AI services are called by the back end), loads no
  // frames, plug-ins or base address, and submits no forms.
  return "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
         "img-src 'self' data:; font-src 'self'; connect-src 'self'; frame-src 'none'; "
         "object-src 'none'; base-uri 'none'; frame-ancestors 'none'; form-action 'none'";
}

PageResponse serve_page_path(std::string_view path) {
  if (path == "/" || path.empty()) path = "/index.html";
  if (path.front() == '/') {
    std::string_view name = path.substr(1);
    for (const EmbeddedFile& file : page_files()) {
      if (file.name == name) return {200, file.mime, file.bytes};
    }
  }
  return {404,
          "text/plain; charset=utf-8",
          {reinterpret_cast<const unsigned char*>(not_found_body.data()), not_found_body.size()}};
}

}  // namespace pravel
