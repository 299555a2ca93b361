#include "bridge/responder.hpp"

namespace pravel {

Responder::Responder(Deliver deliver) : state_(std::make_shared<State>()) {
  state_->deliver = std::move(deliver);
}

void Responder::resolve(const Json& value) const {
  if (state_->answered.exchange(true)) return;
  state_->deliver(true, value);
}

void Responder::reject(const std::string& failure) const {
  if (state_->answered.exchange(true)) return;
  state_->deliver(false, Json(failure));
}

bool Responder::answered() const { return state_->answered.load(); }

}  // namespace pravel
