#pragma once

#include <string>
#include <string_view>

namespace pravel {

// The document-start script that gives the page window.__PRAVEL_IPC__ (invoke, listen). The key
// stays inside the script's closure; every call carries it to `address` (a path of the page's
// own origin).
std::string bridge_script(std::string_view key, std::string_view address);

}  // namespace pravel
