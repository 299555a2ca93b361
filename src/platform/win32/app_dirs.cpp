#include "store/app_dirs.hpp"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

namespace pravel {

namespace {

class KnownFolderAppDirs final : public AppDirs {
 public:
  std::expected<std::filesystem::path, std::string> roaming_data_dir() const override {
    PWSTR raw = nullptr;
    HRESULT hr = SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &raw);
    if (FAILED(hr) || raw == nullptr) {
      if (raw) CoTaskMemFree(raw);
      return std::unexpected("unknown path");
    }
    std::filesystem::path path(raw);
    CoTaskMemFree(raw);
    return path;
  }
};

}  // namespace

std::shared_ptr<AppDirs> make_app_dirs() { return std::make_shared<KnownFolderAppDirs>(); }

}  // namespace pravel
