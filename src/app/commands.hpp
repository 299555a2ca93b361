#pragma once

#include <string_view>

#include "bridge/command_table.hpp"

namespace pravel {

// The application's command table, built on first use with the platform's adapters.
const CommandTable& command_table();

// Routes one call of the page or of pravelctl. Returns false when the name is unknown; the caller
// then answers not_found_text(name).
bool handle_command(std::string_view name, Json args, const Responder& responder);

}  // namespace pravel
