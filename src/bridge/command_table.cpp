#include "bridge/command_table.hpp"

#include <memory>

#include "bridge/async_runner.hpp"

namespace pravel {

namespace {

void answer(const Responder& responder, const CommandResult& result) {
  if (result) {
    responder.resolve(*result);
  } else {
    responder.reject(result.error());
  }
}

}  // namespace

void CommandTable::add(std::string name, CommandBody body, CommandMode mode) {
  commands_.insert_or_assign(std::move(name), Entry{std::move(body), mode});
}

bool CommandTable::handle(std::string_view name, Json args, const Responder& responder) const {
  auto it = commands_.find(name);
  if (it == commands_.end()) return false;
  const Entry& entry = it->second;
  if (entry.mode == CommandMode::sync) {
    answer(responder, entry.body(Args(it->first, args)));
    return true;
  }
  auto owned_args = std::make_shared<Json>(std::move(args));
  std::string_view command = it->first;  // the table outlives every call
  CommandBody body = entry.body;
  auto started = run_async([body, owned_args, command, responder] {
    answer(responder, body(Args(command, *owned_args)));
  });
  if (!started) responder.reject(started.error());
  return true;
}

bool CommandTable::contains(std::string_view name) const { return commands_.contains(name); }

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  for (const auto& [name, entry] : commands_) out.push_back(name);
  return out;
}

std::string not_found_text(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

}  // namespace pravel
