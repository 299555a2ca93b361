#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

namespace pravel {

// Where the user's roaming application data lives: $XDG_DATA_HOME (else ~/.local/share) on
// Linux, FOLDERID_RoamingAppData on Windows.
class AppDirs {
 public:
  virtual ~AppDirs() = default;
  // The roaming data folder, or "unknown path" when it cannot be determined.
  virtual std::expected<std::filesystem::path, std::string> roaming_data_dir() const = 0;
};

// The platform's implementation (src/platform/<os>).
std::shared_ptr<AppDirs> make_app_dirs();

}  // namespace pravel
