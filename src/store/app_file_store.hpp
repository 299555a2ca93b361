#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "store/app_dirs.hpp"
#include "store/file_system.hpp"

namespace pravel {

// The only file names the page may read, write or delete, compared byte for byte.
inline constexpr std::array<std::string_view, 5> allowed_app_files = {
    "library.json", "settings.json", "passcode.sha256", "gemini.key", "ai-keys.dat"};

inline constexpr std::string_view kAppIdentifier = "com.velmar.desktop";
// An older installation's identifier: its folder is read as a fallback, never written.
inline constexpr std::string_view kLegacyAppIdentifier = "com.marrowfen.desktop";

bool is_allowed_app_file(std::string_view filename);
// The name with its extension replaced by "tmp" (library.json -> library.tmp): the fixed
// temporary name earlier versions wrote through. Still swept as a leftover.
std::string temporary_file_name(std::string_view filename);
// A temporary name of one write: the name's stem, 16 hex digits of the given number and ".tmp"
// (library.json -> library.00000000deadbeef.tmp).
std::string unique_temporary_file_name(std::string_view filename, std::uint64_t unique);
// Whether a directory entry is a temporary file of writes of this name (either form above).
bool is_temporary_file_of(std::string_view filename, std::string_view entry);
// The marker that keeps a deleted name deleted while the legacy folder still has it.
std::string deleted_marker_name(std::string_view filename);

// The per-user app data files: five small text files, each replaced whole through a temporary
// file of its own (a fresh name per write) so that neither a reader nor a second writer ever
// sees a half-written one. Keeps no state between calls.
class AppFileStore {
 public:
  AppFileStore(std::shared_ptr<AppDirs> dirs, std::shared_ptr<FileSystem> fs);

  // The app data directory, not created.
  std::expected<std::filesystem::path, std::string> app_data_dir() const;
  // The allowed file's path in the app data directory, which is created if missing.
  std::expected<std::filesystem::path, std::string> app_file_path(std::string_view filename) const;
  // The same name in the legacy directory beside it (nothing created).
  std::expected<std::filesystem::path, std::string> legacy_app_file_path(
      std::string_view filename) const;

  // The file's text; empty when neither the app data nor the legacy directory has it, or when it
  // was deleted here after the legacy directory had it.
  std::expected<std::optional<std::string>, std::string> read_app_file(
      std::string_view filename) const;
  std::expected<void, std::string> write_app_file(std::string_view filename,
                                                  std::string_view content) const;
  // Success also when the file was not there. When the legacy directory has the name, a marker
  // is left so that the legacy file does not come back.
  std::expected<void, std::string> delete_app_file(std::string_view filename) const;

 private:
  std::expected<std::string, std::string> read_text(const std::filesystem::path& path) const;
  void remove_abandoned_temporaries(const std::filesystem::path& dir,
                                    std::string_view filename) const;

  std::shared_ptr<AppDirs> dirs_;
  std::shared_ptr<FileSystem> fs_;
};

}  // namespace pravel
