#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace pravel {

// An operating-system failure: the system's error number and its message text.
struct OsError {
  int code = 0;
  std::string message;
};

// "{message} (os error {code})"
std::string os_error_text(const OsError& error);

// The few file operations the app data store needs, done with the system's own calls so that
// failures carry the system's error numbers and texts.
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Whether anything (file, directory, ...) exists at the path; false when it cannot be told.
  virtual bool exists(const std::filesystem::path& path) const = 0;
  // Creates the directory and every missing parent; success when it already exists.
  virtual std::expected<void, OsError> create_directories(const std::filesystem::path& dir) const = 0;
  // The whole content of a file.
  virtual std::expected<std::string, OsError> read_file(const std::filesystem::path& path) const = 0;
  // Creates or truncates the file, writes the bytes and flushes them to the disk.
  virtual std::expected<void, OsError> write_file_flushed(const std::filesystem::path& path,
                                                          std::string_view bytes) const = 0;
  // Renames a file over another in the same directory (replacing it), and makes the new name
  // durable where the system needs that done separately.
  virtual std::expected<void, OsError> replace_file(const std::filesystem::path& from,
                                                    const std::filesystem::path& to) const = 0;
  virtual std::expected<void, OsError> remove_file(const std::filesystem::path& path) const = 0;
};

std::shared_ptr<FileSystem> make_file_system();

// A path as UTF-8 text (the page and pravelctl see paths as JSON strings).
std::string path_text(const std::filesystem::path& path);

}  // namespace pravel
