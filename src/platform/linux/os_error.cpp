#include "platform/linux/os_error.hpp"

#include <cerrno>
#include <cstring>

namespace pravel {

OsError os_error(int code) {
  char buffer[256];
  // GNU strerror_r: returns the text, which may or may not live in the buffer.
  const char* text = strerror_r(code, buffer, sizeof buffer);
  return OsError{code, text ? std::string(text) : "Unknown error " + std::to_string(code)};
}

OsError last_os_error() { return os_error(errno); }

}  // namespace pravel
