#include "store/app_file_store.hpp"

#include <algorithm>
#include <cstdio>
#include <random>

#include "text/utf8.hpp"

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

std::string unique_temporary_file_name(std::string_view filename, std::uint64_t unique) {
  char digits[17];
  std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(unique));
  const std::string fixed = temporary_file_name(filename);  // stem + ".tmp"
  return fixed.substr(0, fixed.size() - 4) + "." + digits + ".tmp";
}

bool is_temporary_file_of(std::string_view filename, std::string_view entry) {
  const std::string fixed = temporary_file_name(filename);
  if (entry == fixed) return true;
  const std::string_view stem = std::string_view(fixed).substr(0, fixed.size() - 4);
  constexpr std::size_t kDigits = 16;
  if (entry.size() != stem.size() + 1 + kDigits + 4 || !entry.starts_with(stem) ||
      entry[stem.size()] != '.' || !entry.ends_with(".tmp")) {
    return false;
  }
  const std::string_view digits = entry.substr(stem.size() + 1, kDigits);
  return std::ranges::all_of(
      digits, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string deleted_marker_name(std::string_view filename) {
  return std::string(filename) + ".deleted";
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
  // A file in the app data directory, even an empty one, shadows the legacy one; so does the
  // marker of a deletion.
  auto here = fs_->exists(*path);
  if (!here) return std::unexpected(os_error_text(here.error()));
  if (!*here) {
    auto deleted = fs_->exists(path->parent_path() / name_path(deleted_marker_name(filename)));
    if (!deleted) return std::unexpected(os_error_text(deleted.error()));
    if (*deleted) return std::optional<std::string>{};
    path = legacy_app_file_path(filename);
    if (!path) return std::unexpected(path.error());
    auto there = fs_->exists(*path);
    if (!there) return std::unexpected(os_error_text(there.error()));
    if (!*there) return std::optional<std::string>{};
  }
  auto text = read_text(*path);
  if (!text) return std::unexpected(text.error());
  return std::optional<std::string>{std::move(*text)};
}

std::expected<void, std::string> AppFileStore::write_app_file(std::string_view filename,
                                                              std::string_view content) const {
  auto path = app_file_path(filename);
  if (!path) return std::unexpected(path.error());
  const std::filesystem::path dir = path->parent_path();
  remove_abandoned_temporaries(dir, filename);
  // The new content goes to the disk under a temporary name of this write alone (a fixed name
  // would be shared with a second writer, and a link planted under it followed); only the
  // rename makes it the file, so a crash leaves either the old or the new content.
  // Drawn afresh from the system's source at every write: a generator's state would be shared
  // by processes forked from one another.
  std::random_device device;
  const std::uint64_t unique = (std::uint64_t{device()} << 32) ^ device();
  const std::filesystem::path temporary =
      dir / name_path(unique_temporary_file_name(filename, unique));
  auto written = fs_->write_new_file(temporary, content);
  if (!written) return std::unexpected(os_error_text(written.error()));
  if (auto renamed = (*written)->rename_to(*path); !renamed) {
    return std::unexpected(os_error_text(renamed.error()));
  }
  written->reset();
  // The file holds the new content from here on: a folder that cannot be flushed only makes the
  // rename less durable against a crash, which is no reason to tell the page the save failed.
  (void)fs_->sync_directory(dir);
  // The name is written again: a marker of its deletion has done its work.
  (void)fs_->remove_file(dir / name_path(deleted_marker_name(filename)));
  return {};
}

void AppFileStore::remove_abandoned_temporaries(const std::filesystem::path& dir,
                                                std::string_view filename) const {
  auto names = fs_->list_directory(dir);
  if (!names) return;  // the write that follows meets the same failure and reports it
  for (const std::string& name : *names) {
    if (is_temporary_file_of(filename, name)) fs_->remove_abandoned_file(dir / name_path(name));
  }
}

std::expected<void, std::string> AppFileStore::delete_app_file(std::string_view filename) const {
  auto path = app_file_path(filename);
  if (!path) return std::unexpected(path.error());
  // The legacy folder is read whenever the name is missing here: a marker keeps a deleted name
  // deleted. It goes first, so that no moment shows the legacy file again.
  if (auto legacy = legacy_app_file_path(filename)) {
    auto twin = fs_->exists(*legacy);
    if (!twin) return std::unexpected(os_error_text(twin.error()));
    const std::filesystem::path marker =
        path->parent_path() / name_path(deleted_marker_name(filename));
    auto marked = fs_->exists(marker);
    if (!marked) return std::unexpected(os_error_text(marked.error()));
    if (*twin && !*marked) {
      auto made = fs_->write_new_file(marker, {});
      if (!made) return std::unexpected(os_error_text(made.error()));
    }
  }
  auto here = fs_->exists(*path);
  if (!here) return std::unexpected(os_error_text(here.error()));
  if (!*here) return {};
  if (auto removed = fs_->remove_file(*path); !removed) {
    return std::unexpected(os_error_text(removed.error()));
  }
  return {};
}

}  // namespace pravel
