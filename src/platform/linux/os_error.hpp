#pragma once

#include "store/file_system.hpp"

namespace pravel {

// The error number with the system's text for it (strerror).
OsError os_error(int code);
// os_error(errno)
OsError last_os_error();

}  // namespace pravel
