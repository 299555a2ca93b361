#pragma once

#include <expected>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/args.hpp"
#include "bridge/json.hpp"
#include "bridge/responder.hpp"

namespace pravel {

using CommandResult = std::expected<Json, std::string>;
using CommandBody = std::function<CommandResult(const Args& args)>;

enum class CommandMode {
  sync,   // runs on the calling (main) thread and answers before handle() returns
  async,  // runs on a worker; may overlap other calls
};

// The named commands the page (and pravelctl) can call. A body decodes its own arguments in the
// table's order through Args and returns a result or a failure text; nothing is thrown across.
class CommandTable {
 public:
  void add(std::string name, CommandBody body, CommandMode mode = CommandMode::sync);

  // Routes one call. Returns false when no command has that exact name; the caller answers
  // "Command {name} not found" (see not_found_text). Otherwise the responder is answered exactly
  // once: at once for sync commands, later from a worker for async ones.
  bool handle(std::string_view name, Json args, const Responder& responder) const;

  bool contains(std::string_view name) const;
  std::vector<std::string> names() const;

 private:
  struct Entry {
    CommandBody body;
    CommandMode mode;
  };
  std::map<std::string, Entry, std::less<>> commands_;
};

std::string not_found_text(std::string_view name);

}  // namespace pravel
