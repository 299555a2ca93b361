// TEMPORARY, to be removed when the platform clipboards are merged: a clipboard that holds no
// text, so that this branch links before make_clipboard() has its real definitions.
#include "expansion/clipboard.hpp"

namespace pravel {

namespace {

class NoClipboard final : public Clipboard {
 public:
  std::optional<std::string> text() override { return std::nullopt; }
  bool set_transient_text(const std::string&) override { return false; }
  bool set_text(const std::string&) override { return false; }
};

}  // namespace

std::shared_ptr<Clipboard> make_clipboard() {
  return std::make_shared<NoClipboard>();
}

}  // namespace pravel
