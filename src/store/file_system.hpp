#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace pravel {

// A failure: the system's error number and its message text. Code 0 marks a failure the store
// found itself (no system call failed), whose message stands alone.
struct OsError {
  int code = 0;
  std::string message;
};

// "{message} (os error {code})", or the message alone for code 0.
std::string os_error_text(const OsError& error);

// A new file under a temporary name, written and flushed. While this object lives the file is
// held open, so that another writer's sweep of abandoned temporary files leaves it alone.
class NewFile {
 public:
  virtual ~NewFile() = default;
  // Renames it over target in the same directory, replacing what is there.
  virtual std::expected<void, OsError> rename_to(const std::filesystem::path& target) = 0;
};

// The few file operations the app data store needs, done with the system's own calls so that
// failures carry the system's error numbers and texts.
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Whether anything (file, directory, link, ...) is at the path. Only "not found" means false:
  // any other failure to tell (a folder that cannot be searched, ...) is reported.
  virtual std::expected<bool, OsError> exists(const std::filesystem::path& path) const = 0;
  // Creates the directory and every missing parent; success when it already exists.
  virtual std::expected<void, OsError> create_directories(const std::filesystem::path& dir) const = 0;
  // The whole content of a regular file. Anything else under the name (a FIFO, a device, a link
  // to one) is refused at once, without waiting for it.
  virtual std::expected<std::string, OsError> read_file(const std::filesystem::path& path) const = 0;
  // Creates the file, which must not exist yet (a link under the name is not followed), private
  // to the user, writes the bytes and flushes them to the disk.
  virtual std::expected<std::unique_ptr<NewFile>, OsError> write_new_file(
      const std::filesystem::path& path, std::string_view bytes) const = 0;
  // Makes a rename in the directory durable where the system needs that done separately.
  virtual std::expected<void, OsError> sync_directory(const std::filesystem::path& dir) const = 0;
  // The names in a directory (UTF-8).
  virtual std::expected<std::vector<std::string>, OsError> list_directory(
      const std::filesystem::path& dir) const = 0;
  // Removes a temporary file left by an interrupted write; leaves it when a writer still holds
  // it, and never follows a link. Best effort: failures are ignored.
  virtual void remove_abandoned_file(const std::filesystem::path& path) const = 0;
  virtual std::expected<void, OsError> remove_file(const std::filesystem::path& path) const = 0;
};

std::shared_ptr<FileSystem> make_file_system();

// A path as UTF-8 text (the page and pravelctl see paths as JSON strings).
std::string path_text(const std::filesystem::path& path);

}  // namespace pravel
