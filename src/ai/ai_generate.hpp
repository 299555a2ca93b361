#pragma once

// ai_generate: one prompt and one picture to one AI service, the reply text back.

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "ai/ai_generate_request.hpp"
#include "ai/http_transport.hpp"
#include "bridge/command_table.hpp"

namespace pravel {

// Builds a fresh client for one call (every call stands alone: nothing is shared or kept).
using HttpTransportFactory =
    std::function<std::expected<std::unique_ptr<HttpTransport>, std::string>()>;

// Sends the request and returns the reply text, or the failure text shown to the user.
std::expected<std::string, std::string> ai_generate(const AiGenerateRequest& request,
                                                    const HttpTransportFactory& make_transport);

// Registers ai_generate (asynchronous: calls may overlap each other and every other command).
void register_ai_client_commands(CommandTable& table, HttpTransportFactory make_transport);

}  // namespace pravel
