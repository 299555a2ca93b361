#include "store/app_file_store.hpp"

#include <algorithm>

#include "store/utf8.hpp"

namespace pravel {

namespace {

std::filesystem::path name_path(std::string_view name) {
  return std::filesystem::path(std::u8string(name.begin(), name.end()));
}

}  // namespace

bool is_allowed_app_file(std::string_view filename) {
  return std::ranges::find(allowed_app_files, filename) != allowed_app_files.end();
}

std::string temporary_file_name(std::string_view filename) {
  const auto dot = filename.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::string(filename) + ".tmp";
  return std::string(filename.substr(0, dot)) + ".tmp";
}

AppFileStore::AppFileStore(std::shared_ptr<AppDirs> dirs, std::shared_ptr<FileSystem> fs)
    : dirs_(std::move(dirs)), fs_(std::move(fs)) {}

std::expected<std::filesystem::path, std::string> AppFileStore::app_data_dir() const {
  auto roaming = dirs_->roaming_data_dir();
  if (!roaming) return std::unexpected(roaming.error());
  return *roaming / name_path(kAppIdentifier);
}

std::expected<std::filesystem::path, std::string> AppFileStore::app_file_path(
    std::string_view filename) const {
  if (!is_allowed_app_file(filename)) return std::unexpected("file is not allowed");
  auto dir = app_data_dir();
  if (!dir) return dir;
  if (auto made = fs_->create_directories(*dir); !made) {
    return std::unexpected(os_error_text(made.error()));
  }
  return *dir / name_path(filename);
}

std::expected<std::filesystem::path, std::string> AppFileStore::legacy_app_file_path(
    std::string_view filename) const {
  if (!is_allowed_app_file(filename)) return std::unexpected("file is not allowed");
  auto dir = app_data_dir();
  if (!dir) return dir;
  const std::filesystem::path parent = dir->parent_path();
  if (parent.empty() || parent == *dir) {
    return std::unexpected("app data parent directory was not found");
  }
  return parent / name_path(kLegacyAppIdentifier) / name_path(filename);
}

std::expected<std::string, std::string> AppFileStore::read_text(
    const std::filesystem::path& path) const {
  auto bytes = fs_->read_file(path);
  if (!bytes) return std::unexpected(os_error_text(bytes.error()));
  if (!is_valid_utf8(*bytes)) return std::unexpected("stream did not contain valid UTF-8");
  return std::move(*bytes);
}

std::expected<std::optional<std::string>, std::string> AppFileStore::read_app_file(
    std::string_view filename) const {
  auto path = app_file_path(filename);
  if (!path) return std::unexpected(path.error());
  // A file in the app data directory, even an empty one, shadows the legacy one.
  if (!fs_->exists(*path)) {
    path = legacy_app_file_path(filename);
    if (!path) return std::unexpected(path.error());
    if (!fs_->exists(*path)) return std::optional<std::string>{};
  }
  auto text = read_text(*path);
  if (!text) return std::unexpected(text.error());
  return std::optional<std::string>{std::move(*text)};
}

std::expected<void, std::string> AppFileStore::write_app_file(std::string_view filename,
                                                              std::string_view content) const {
  auto path = app_file_path(filename);
  if (!path) return std::unexpected(path.error());
  // The new content goes to the disk under the temporary name first; only the rename makes it
  // the file, so a crash leaves either the old or the new content, never a torn file.
  const std::filesystem::path temporary =
      path->parent_path() / name_path(temporary_file_name(filename));
  if (auto written = fs_->write_file_flushed(temporary, content); !written) {
    return std::unexpected(os_error_text(written.error()));
  }
  if (auto renamed = fs_->replace_file(temporary, *path); !renamed) {
    return std::unexpected(os_error_text(renamed.error()));
  }
  return {};
}

std::expected<void, std::string> AppFileStore::delete_app_file(std::string_view filename) const {
  auto path = app_file_path(filename);
  if (!path) return std::unexpected(path.error());
  if (!fs_->exists(*path)) return {};
  if (auto removed = fs_->remove_file(*path); !removed) {
    return std::unexpected(os_error_text(removed.error()));
  }
  return {};
}

}  // namespace pravel
