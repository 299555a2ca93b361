#pragma once

// Desktop Entry files (freedesktop.org): the XDG autostart entry that starts Pravel at sign-in.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace pravel {

// The desktop file id, shared by the menu entry that `make install` puts in share/applications
// and the autostart entry.
inline constexpr std::string_view kDesktopFileId = "com.velmar.Pravel";

// One argument of an Exec key, quoted and escaped as the Desktop Entry rules ask and then escaped
// as a string value. Fails for text an entry cannot carry (control characters).
std::expected<std::string, std::string> desktop_exec_argument(std::string_view argument);

// The whole autostart entry: `program` started with the hidden-start flag.
std::expected<std::string, std::string> autostart_entry(const std::filesystem::path& program);

// Whether an entry's text leaves it switched on (no Hidden=true, no
// X-GNOME-Autostart-enabled=false in its [Desktop Entry] group).
bool autostart_entry_enabled(std::string_view text);

}  // namespace pravel
