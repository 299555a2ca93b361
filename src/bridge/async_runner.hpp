#pragma once

#include <expected>
#include <functional>
#include <string>

namespace pravel {

// Runs long commands off the calling thread. One detached thread per task: calls are rare
// (a model request) and may overlap freely. Fails with a text when no thread can be started.
std::expected<void, std::string> run_async(std::function<void()> task);

// Starts a detached worker thread (paste and typing workers, the keyboard hook thread).
std::expected<void, std::string> start_detached(std::function<void()> task);

}  // namespace pravel
