#pragma once

// The applications a user can name in per-application rules, as the page offers them to pick
// from: executables on Windows ("KeePass.exe"), window classes on X11 ("KeePassXC").

#include <expected>
#include <string>
#include <vector>

#include "bridge/command_table.hpp"

namespace pravel {

// Implemented once per platform (src/platform/<os>/): the names of the applications with a
// window on the desktop now, in no particular order, repeats allowed.
std::expected<std::vector<std::string>, std::string> running_applications();

// Sorted without regard to case, empty names and repeats (without regard to case) dropped.
std::vector<std::string> tidy_application_names(std::vector<std::string> names);

// list_running_applications -> an array of names.
void register_running_apps_commands(CommandTable& table);

}  // namespace pravel
