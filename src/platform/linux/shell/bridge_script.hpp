#pragma once

#include <string>
#include <string_view>

namespace pravel {

// The document-start script that gives the page window.__PRAVEL_IPC__ (invoke, listen). The key
// stays inside the script's closure; every call carries it.
std::string bridge_script(std::string_view key, std::string_view handler);

}  // namespace pravel
