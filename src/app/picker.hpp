#pragma once

#include <memory>

#include "bridge/command_table.hpp"
#include "expansion/hotkey.hpp"
#include "expansion/injector.hpp"

namespace pravel {

// The snippet picker: a system-wide hotkey opens the main window as a small box on top of
// everything; the page lists the snippets, and the chosen one is inserted into the window that
// had the focus when the hotkey was pressed.
inline constexpr const char* kPickerEvent = "picker-requested";

// set_picker_hotkey {hotkey} ("" for none), show_picker_window {}, take_picker_request {} (true
// once when the hotkey was pressed and no picker shown since: for a page that starts late), and
// finish_picker {shortcut|null, content|null}: the registered snippet with that shortcut, or the
// text as it stands, or (both null) nothing. The text goes only into the window the picker was
// opened over: when the focus cannot be given back to it, nothing is typed, and the window shows
// and tells the page ("picker-failed" {message}).
// `hotkey` is made on first use.
void register_picker_commands(CommandTable& table, std::shared_ptr<Injector> injector,
                              std::function<std::shared_ptr<GlobalHotkey>()> hotkey);

}  // namespace pravel
