#include "platform/linux/desktop_entry.hpp"

#include "app/sign_in_start.hpp"

namespace pravel {

std::expected<std::string, std::string> desktop_exec_argument(std::string_view argument) {
  // Always quoted (allowed for any argument, required for the reserved characters). Inside the
  // quotes ", `, $ and \ take a backslash; % is doubled (field codes); then the value's own
  // escaping doubles every backslash.
  std::string quoted = "\"";
  for (char c : argument) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      return std::unexpected(
          "the path of Pravel holds a control character, which a desktop entry "
          "cannot carry");
    }
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  std::string value;
  for (char c : quoted) {
    if (c == '\\') value += '\\';
    value += c;
  }
  return value;
}

std::expected<std::string, std::string> autostart_entry(const std::filesystem::path& program) {
  auto exec = desktop_exec_argument(program.string());
  if (!exec) return std::unexpected(exec.error());
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Pravel\n"
         "Comment=A local-first desktop text expansion manager.\n"
         "Exec=" +
         *exec + " " + std::string(kStartHiddenFlag) +
         "\n"
         "Icon=" +
         std::string(kDesktopFileId) +
         "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

bool autostart_entry_enabled(std::string_view text) {
  bool in_main_group = false;
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.starts_with('[')) {
      in_main_group = line == "[Desktop Entry]";
      continue;
    }
    if (!in_main_group) continue;
    auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = line.substr(0, eq), value = line.substr(eq + 1);
    while (!key.empty() && key.back() == ' ') key.remove_suffix(1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    if (key == "Hidden" && value == "true") return false;
    if (key == "X-GNOME-Autostart-enabled" && value == "false") return false;
  }
  return true;
}

}  // namespace pravel
