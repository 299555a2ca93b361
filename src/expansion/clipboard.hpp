#pragma once

#include <memory>
#include <optional>
#include <string>

namespace pravel {

// The desktop's clipboard, as text. Safe to call from any thread except the shell's main thread
// (implementations that must run there hand the work over and wait for it).
class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // The clipboard's text in UTF-8; nullopt when it holds no text or cannot be read in time.
  virtual std::optional<std::string> text() = 0;
  // Puts `text` on the clipboard for a moment (our own paste): where the platform allows, it is
  // kept out of clipboard history and cloud clipboard. false when the clipboard cannot be taken.
  virtual bool set_transient_text(const std::string& text) = 0;
  // Puts the user's text back on the clipboard, as ordinary content.
  virtual bool set_text(const std::string& text) = 0;
};

// The platform's clipboard.
std::shared_ptr<Clipboard> make_clipboard();

}  // namespace pravel
