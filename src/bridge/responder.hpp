#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "bridge/json.hpp"

namespace pravel {

// Answers one command call exactly once: with a JSON result, or with a failure text. Copies share
// the answered state, so a second answer (from any copy) is dropped. May be called from any
// thread; the shell behind it moves the answer to the page.
class Responder {
 public:
  using Deliver = std::function<void(bool ok, const Json& value)>;

  explicit Responder(Deliver deliver);

  void resolve(const Json& value) const;
  void reject(const std::string& failure) const;
  bool answered() const;

 private:
  struct State {
    Deliver deliver;
    std::atomic<bool> answered{false};
  };
  std::shared_ptr<State> state_;
};

}  // namespace pravel
