#include "store/app_dirs.hpp"

#include <cstdlib>

namespace pravel {

namespace {

class XdgAppDirs final : public AppDirs {
 public:
  std::expected<std::filesystem::path, std::string> roaming_data_dir() const override {
    // A relative XDG_DATA_HOME is invalid and ignored, as the XDG base directory rules say.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') {
      return std::filesystem::path(xdg);
    }
    if (const char* home = std::getenv("HOME"); home && *home == '/') {
      return std::filesystem::path(home) / ".local" / "share";
    }
    return std::unexpected("unknown path");
  }
};

}  // namespace

std::shared_ptr<AppDirs> make_app_dirs() { return std::make_shared<XdgAppDirs>(); }

}  // namespace pravel
