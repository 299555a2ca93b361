#include "expansion/pasting.hpp"

#include <string>
#include <thread>

#include "expansion/typing.hpp"
#include "text/unicode_text.hpp"

namespace pravel {

bool paste_instead_of_typing(bool snippet_asks, std::string_view text,
                             std::optional<std::size_t> paste_above) {
  if (snippet_asks) return true;
  return paste_above && count_scalar_values(text) > *paste_above;
}

void paste_text(Injector& injector, Clipboard& clipboard, std::size_t erase_count,
                std::string_view text, const PasteTiming& timing) {
  type_text(injector, erase_count, {});
  // What the clipboard holds is put back whole afterwards; what cannot be kept whole (too large,
  // an owner or a rendering that fails) is not risked: the text is typed and the clipboard left.
  const std::optional<ClipboardContent> previous = clipboard.save();
  if (!previous || !clipboard.set_transient_text(std::string(text))) {
    type_text(injector, 0, text);
    return;
  }
  const TypingEvent ctrl_v[] = {
      {.vk = kVkControl, .unit = 0, .key_up = false, .scan = 0, .extended = false},
      {.vk = kVkV, .unit = 0, .key_up = false, .scan = 0, .extended = false},
      {.vk = kVkV, .unit = 0, .key_up = true, .scan = 0, .extended = false},
      {.vk = kVkControl, .unit = 0, .key_up = true, .scan = 0, .extended = false},
  };
  injector.send(ctrl_v);
  const ClipboardRead read = clipboard.wait_until_read(timing.read_limit);
  if (read != ClipboardRead::not_read && timing.after_read.count() > 0) {
    std::this_thread::sleep_for(timing.after_read);
  }
  // Our text never stays behind, even when the earlier content cannot be put back.
  if (previous->formats.empty() || clipboard.restore(*previous) == ClipboardRestore::failed) {
    clipboard.clear_transient();
  }
  // Nobody took the text (a terminal pastes with other keys, some fields take no paste): it is
  // typed instead, so the erased shortcut is never left with nothing in its place.
  if (read == ClipboardRead::not_read) type_text(injector, 0, text);
}

}  // namespace pravel
