#include "bridge/async_runner.hpp"

#include <system_error>
#include <thread>

namespace pravel {

std::expected<void, std::string> start_detached(std::function<void()> task) {
  try {
    std::thread(std::move(task)).detach();
  } catch (const std::system_error& e) {
    return std::unexpected(std::string("could not start a worker thread: ") + e.what());
  }
  return {};
}

std::expected<void, std::string> run_async(std::function<void()> task) {
  return start_detached(std::move(task));
}

}  // namespace pravel
