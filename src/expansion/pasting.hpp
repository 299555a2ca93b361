#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string_view>

#include "expansion/clipboard.hpp"
#include "expansion/injector.hpp"

namespace pravel {

// Whether a snippet's text goes in through the clipboard: its snippet asks for it, or it is
// longer than `paste_above` characters (Unicode scalar values; no limit when nullopt). Typed
// line breaks send chat messages early and long text types slowly; a paste does neither.
bool paste_instead_of_typing(bool snippet_asks, std::string_view text,
                             std::optional<std::size_t> paste_above);

struct PasteTiming {
  // How long the application may take to read the clipboard after Ctrl+V.
  std::chrono::milliseconds read_limit{2000};
  // Left after it has read, for the further formats some applications ask for.
  std::chrono::milliseconds after_read{150};
};

// Erases `erase_count` characters, keeps every format the clipboard holds, puts `text` on the
// clipboard for a moment, presses Ctrl+V, waits for the application to read it and puts back
// what the clipboard held (or takes ours off again when it held nothing, or that cannot be put
// back); a copy another program made meanwhile is left. When the clipboard cannot be kept whole
// or taken, the text is typed instead. Blocking: the typist calls it on its own thread.
void paste_text(Injector& injector, Clipboard& clipboard, std::size_t erase_count,
                std::string_view text, const PasteTiming& timing = {});

}  // namespace pravel
