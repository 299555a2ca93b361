#pragma once

#include <string>
#include <string_view>

namespace pravel {

// The standard reason phrase of an HTTP status code, or an empty view when it has none. Our own
// table, so that every platform's client words status failures alike.
std::string_view http_reason_phrase(int status);

// "404 Not Found", or "599 <unknown status code>".
std::string http_status_line(int status);

}  // namespace pravel
