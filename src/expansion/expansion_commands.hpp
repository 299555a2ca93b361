#pragma once

#include <atomic>
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "bridge/command_table.hpp"
#include "expansion/expansion_shortcut.hpp"
#include "expansion/expansion_state.hpp"

namespace pravel {

// Decodes the `shortcuts` argument: an array of {shortcut, content, title?, aiMode?, paste?,
// placeholders?, matchCase?, onlyInApps?, notInApps?} objects.
std::expected<std::vector<ExpansionShortcut>, std::string> decode_expansion_shortcuts(
    const Args& args);

// Decodes the optional `expansionOffApps` argument: the applications where nothing expands.
std::expected<std::vector<std::string>, std::string> decode_expansion_off_apps(const Args& args);

// The body of set_expansion_shortcuts: decodes, normalises and replaces the state's list. Text
// over the optional `pasteAbove` character count is pasted, like text whose snippet asks. The
// first successful call (by an exchange on `started`) calls `start_hook`, exactly once.
CommandResult set_expansion_shortcuts(const Args& args, ExpansionState& state,
                                      std::atomic<bool>& started,
                                      const std::function<void()>& start_hook);

// Adds set_expansion_shortcuts over the process-wide state and `hook_started`.
void register_expansion_commands(CommandTable& table, std::function<void()> start_hook);

}  // namespace pravel
