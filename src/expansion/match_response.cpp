#include "expansion/match_response.hpp"

namespace pravel {

void MatchResponder::type(std::size_t erase_count, std::string_view text) {
  if (hooks_.type_text && injector_) hooks_.type_text(*injector_, erase_count, text);
}

bool MatchResponder::respond(const KeyOutcome& outcome, std::size_t extra_erase) {
  if (const auto* expand = std::get_if<Expand>(&outcome)) {
    type(expand->erase_count + extra_erase, expand->text);
    return true;
  }
  const auto* trigger = std::get_if<AiTrigger>(&outcome);
  if (trigger == nullptr) return false;
  type(trigger->erase_count + extra_erase, {});
  std::string screenshot;
  if (hooks_.capture) {
    auto captured = hooks_.capture();
    if (captured) screenshot = std::move(*captured);
  }
  if (hooks_.set_paste_target && injector_) hooks_.set_paste_target(injector_->foreground_window());
  if (hooks_.post) hooks_.post(*trigger, std::move(screenshot));
  return true;
}

}  // namespace pravel
