#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace pravel {

// Whether the application pasted into read what we put on the clipboard.
enum class ClipboardRead { read, not_read, cannot_tell };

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
  // Waits until another application has read the transient text, at most `limit`, and says
  // whether it was. Platforms that cannot tell wait a fixed time of their own.
  virtual ClipboardRead wait_until_read(std::chrono::milliseconds limit) {
    (void)limit;
    return ClipboardRead::cannot_tell;
  }
  // Takes the transient text off the clipboard if it is still there (what another application
  // put there since is left alone).
  virtual void clear_transient() {}
};

// The platform's clipboard.
std::shared_ptr<Clipboard> make_clipboard();

}  // namespace pravel
