#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pravel {

// Whether the application pasted into read what we put on the clipboard.
enum class ClipboardRead { read, not_read, cannot_tell };

// A clipboard text longer than this (UTF-8 bytes) counts as no text: it is never read whole.
inline constexpr std::size_t kClipboardTextLimit = std::size_t{16} << 20;
// What the clipboard holds is kept for a paste only up to this many bytes, all formats together.
inline constexpr std::size_t kClipboardSaveLimit = std::size_t{64} << 20;

// One format of the clipboard's content. The platform gives the fields their meaning: on X11 a
// target, the type of its answer and its unit size in bits; on Windows a format number (its
// registered name for registered formats) in `name`.
struct ClipboardFormat {
  std::string name;
  std::string type;
  int unit_bits = 8;
  std::string bytes;
  bool operator==(const ClipboardFormat&) const = default;
};

// Everything the clipboard held, every format of it (none: it held nothing).
struct ClipboardContent {
  std::vector<ClipboardFormat> formats;
  bool operator==(const ClipboardContent&) const = default;
};

enum class ClipboardRestore {
  restored,
  // Another program has put something on the clipboard since our transient text: it is left.
  newer_kept,
  failed,
};

// The desktop's clipboard. Safe to call from any thread except the shell's main thread
// (implementations that must run there hand the work over and wait for it).
class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // The clipboard's text in UTF-8; nullopt when it holds no text, a text over
  // kClipboardTextLimit, or cannot be read in time.
  virtual std::optional<std::string> text() = 0;
  // Every format the clipboard holds, up to kClipboardSaveLimit in all; nullopt when it cannot
  // all be kept (too large, an owner that does not answer, a rendering that fails).
  virtual std::optional<ClipboardContent> save() = 0;
  // Puts `text` on the clipboard for a moment (our own paste): where the platform allows, it is
  // kept out of clipboard history and cloud clipboard. false when the clipboard cannot be taken.
  virtual bool set_transient_text(const std::string& text) = 0;
  // Puts the user's text on the clipboard, as ordinary content.
  virtual bool set_text(const std::string& text) = 0;
  // Puts saved content back, as ordinary content, but only while our transient text is still
  // the clipboard's: a newer copy by another program is never overwritten.
  virtual ClipboardRestore restore(const ClipboardContent& saved) = 0;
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
