#pragma once

// The application around the window shell: the main window's configuration, the setup step, the
// window-event, menu and tray handlers, and the process's start and end.

#include <expected>
#include <ostream>
#include <string>
#include <string_view>

#include "app/window_shell.hpp"

namespace pravel {

WindowConfig main_window_config();

// Stores the application handle, checks the window icon and adds the tray icon with its menu.
std::expected<void, ShellFailure> run_setup_step(ShellContext& context);

// A close request hides the window instead; every other event is ignored.
void handle_window_event(WindowEvent& event, AppHandle* app);
// "show": show and focus the main window; "quit": end the loop with exit code 0.
void handle_menu_item(std::string_view item_id, AppHandle* app);
// A left-button release on the tray icon does what "show" does.
void handle_tray_event(const TrayEvent& event, AppHandle* app);

// The text the process ends with when the shell fails.
std::string failure_message(const ShellFailure& failure);

// Runs the application on the shell; returns the process's exit code. Failures are written to err.
// `hidden`: the main window is created (and its page loaded) but not shown.
int run_application(WindowShell& shell, std::ostream& err, bool hidden = false);

}  // namespace pravel
