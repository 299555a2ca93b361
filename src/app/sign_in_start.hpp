#pragma once

// Starting Pravel when the user signs in. The operating system holds the truth (the Run value on
// Windows, the XDG autostart entry on Linux): the page reads and changes it through two commands,
// and the Windows installer's "Start Pravel when I sign in" writes the very same Run value.

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "bridge/command_table.hpp"

namespace pravel {

// The flag a start at sign-in passes: the window stays hidden, the tray icon and the page (which
// registers the shortcuts) start as usual.
inline constexpr std::string_view kStartHiddenFlag = "--hidden";

// Whether the command line asks for a hidden start.
bool starts_hidden(std::span<char* const> args);

// The program a start at sign-in runs: pravel beside the running executable (pravelctl and pravel
// are installed, and built, side by side).
std::expected<std::filesystem::path, std::string> pravel_program_path();

// Implemented once per platform (src/platform/<os>/sign_in_start.cpp).
std::expected<bool, std::string> sign_in_start_enabled();
// Writes (or removes) the entry that starts `program` hidden at sign-in.
std::expected<void, std::string> set_sign_in_start(bool enabled,
                                                   const std::filesystem::path& program);

// get_start_at_sign_in -> boolean; set_start_at_sign_in {enabled} -> the state read back.
void register_sign_in_start_commands(CommandTable& table);

}  // namespace pravel
