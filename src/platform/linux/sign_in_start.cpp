#include "app/sign_in_start.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/linux/desktop_entry.hpp"
#include "platform/linux/os_error.hpp"
#include "store/file_system.hpp"

namespace pravel {

namespace {

// $XDG_CONFIG_HOME/autostart (a relative value is ignored), else ~/.config/autostart.
std::expected<std::filesystem::path, std::string> autostart_dir() {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') {
    return std::filesystem::path(xdg) / "autostart";
  }
  if (const char* home = std::getenv("HOME"); home && *home == '/') {
    return std::filesystem::path(home) / ".config" / "autostart";
  }
  return std::unexpected(
      "the autostart folder has no place: neither XDG_CONFIG_HOME nor HOME is set");
}

std::expected<std::filesystem::path, std::string> entry_path() {
  auto dir = autostart_dir();
  if (!dir) return std::unexpected(dir.error());
  return *dir / (std::string(kDesktopFileId) + ".desktop");
}

}  // namespace

std::expected<std::filesystem::path, std::string> pravel_program_path() {
  std::vector<char> buffer(4096);
  ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (length < 0 || static_cast<std::size_t>(length) >= buffer.size()) {
    return std::unexpected("cannot tell where Pravel is installed: " +
                           os_error_text(length < 0 ? last_os_error() : os_error(ENAMETOOLONG)));
  }
  std::filesystem::path self(std::string(buffer.data(), static_cast<std::size_t>(length)));
  return self.parent_path() / "pravel";
}

std::expected<bool, std::string> sign_in_start_enabled() {
  auto path = entry_path();
  if (!path) return std::unexpected(path.error());
  auto files = make_file_system();
  auto present = files->exists(*path);
  if (!present) return std::unexpected(os_error_text(present.error()));
  if (!*present) return false;
  auto text = files->read_file(*path);
  if (!text) return std::unexpected(os_error_text(text.error()));
  return autostart_entry_enabled(*text);
}

std::expected<void, std::string> set_sign_in_start(bool enabled,
                                                   const std::filesystem::path& program) {
  auto path = entry_path();
  if (!path) return std::unexpected(path.error());
  auto files = make_file_system();
  if (!enabled) {
    auto present = files->exists(*path);
    if (!present) return std::unexpected(os_error_text(present.error()));
    if (!*present) return {};
    if (auto removed = files->remove_file(*path); !removed) {
      return std::unexpected(os_error_text(removed.error()));
    }
    return {};
  }
  auto text = autostart_entry(program);
  if (!text) return std::unexpected(text.error());
  if (auto made = files->create_directories(path->parent_path()); !made) {
    return std::unexpected(os_error_text(made.error()));
  }
  // Written beside under a name of this process's own and renamed over: a session starting
  // meanwhile never reads half an entry, and a link planted beside is never followed.
  auto temporary = *path;
  temporary += "." + std::to_string(getpid()) + ".tmp";
  files->remove_abandoned_file(temporary);
  auto written = files->write_new_file(temporary, *text);
  if (!written) return std::unexpected(os_error_text(written.error()));
  if (auto replaced = (*written)->rename_to(*path); !replaced) {
    written->reset();
    (void)files->remove_file(temporary);
    return std::unexpected(os_error_text(replaced.error()));
  }
  return {};
}

}  // namespace pravel
