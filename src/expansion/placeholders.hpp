#pragma once

// Placeholders in a snippet's text, for snippets with "Fill in placeholders" on:
//
//   {{date}}  {{time}}          today's date (2026-03-01) and the time (14:05)
//   {{date:FORMAT}}             the date or time in a format of %-codes (list below)
//   {{date+1d}}  {{date-7d:%A}} a day offset, with or without a format ({{time+1d}} too)
//   {{clipboard}}               the clipboard's text (nothing when it holds no text)
//   {{cursor}}                  where the cursor ends: the rest is typed, then the cursor moves
//                               back over it (the first one counts; later ones are left out)
//   {{snippet:SHORTCUT}}        another snippet's text (resolved when shortcuts are registered)
//   {{key:NAME}}                a key press: Tab, Enter, Escape, Backspace, Delete, Up, Down,
//                               Left, Right, Home, End, PageUp, PageDown, F1..F12, each with
//                               Ctrl+, Alt+, Shift+ or Super+ if wanted ({{key:Shift+Tab}})
//   {{delay:MS}}                a pause of 1 to 5000 milliseconds
//                               (key presses and pauses come before {{cursor}}: the cursor moves
//                               back over typed text only)
//   \{  \}  \\                  a literal brace or backslash; any other backslash is literal
//
// Whitespace around a name and an offset is allowed ({{ date }}); a format is taken verbatim.
// Format codes, in English whatever the system's language, so that a snippet types the same
// everywhere: %Y %y %m %d %e %H %I %M %S %p %A %a %B %b %j %F %T %R %%, and %-m %-d %-H %-I
// for numbers without a leading zero. Nothing reaches a printf-like function.

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "expansion/expansion_shortcut.hpp"
#include "expansion/key_press.hpp"

namespace pravel {

// The user's wall-clock time, read by the platform (the engine keeps no time zone rules).
struct LocalTime {
  int year = 1970;
  unsigned month = 1;  // 1..12
  unsigned day = 1;    // 1..31
  unsigned hour = 0;
  unsigned minute = 0;
  unsigned second = 0;
  friend bool operator==(const LocalTime&, const LocalTime&) = default;
};

// One piece of a parsed text.
struct PlaceholderPiece {
  enum class Kind { text, date, clipboard, cursor, snippet, key, delay };
  Kind kind = Kind::text;
  std::string value;  // text: the literal text (escapes resolved); date: the format;
                      // snippet: the shortcut, trimmed
  int day_offset = 0;
  std::string_view source;  // the piece as written, pointing into the parsed text
  KeyChord key;             // key
  unsigned delay_ms = 0;    // delay
};

// The pieces of `content`, or a text that says what is wrong and where.
std::expected<std::vector<PlaceholderPiece>, std::string> parse_placeholders(
    std::string_view content);

// `text` written so that parse_placeholders reads it back as one literal piece.
std::string escape_placeholders(std::string_view text);

// The time in `format` (already checked by parse_placeholders; unknown codes are typed as
// written).
std::string format_local_time(const LocalTime& time, std::string_view format);

// `time` moved by whole days on the calendar (the wall-clock time is kept).
LocalTime add_days(const LocalTime& time, int days);

struct PlaceholderSources {
  std::function<LocalTime()> now;
  std::function<std::optional<std::string>()> clipboard;  // nullopt: no text
};

// A filled text, split where the cursor ends (after is empty without {{cursor}}).
struct FilledText {
  std::string before;
  std::string after;
  // With key presses or pauses: what is sent after `before` (and before `after`), in order.
  std::vector<ExpansionStep> steps;
  friend bool operator==(const FilledText&, const FilledText&) = default;
};

// Fills the placeholders in. A text that does not parse (it was never checked by the editor) is
// typed as written. {{snippet:...}} left unresolved fills in nothing.
FilledText fill_placeholders(std::string_view content, const PlaceholderSources& sources);

// Puts each {{snippet:SHORTCUT}} of the entries with placeholders on in the list (normalised)
// in place: the text of the first text snippet with that shortcut (compared as shortcuts are,
// trimmed and lower-cased), escaped unless that snippet fills in placeholders itself, in which
// case its own placeholders are kept and its nested snippets resolved in turn. A shortcut that no
// text snippet has, a snippet that contains itself (directly or not), nesting deeper than
// kMaxSnippetNesting and a snippet that would make the text exceed a megabyte fill in nothing. Runs
// once per registration, never at expansion.
inline constexpr int kMaxSnippetNesting = 16;
void resolve_nested_snippets(std::vector<ExpansionShortcut>& shortcuts);

// Left-arrow presses that move the cursor back over `text` once it is typed: one per line break
// and one per character with the marks that join it (combining marks, variation selectors,
// emoji modifiers, a zero-width joiner and the character after it, a pair of regional
// indicators), which is how text fields step over what typing sends.
std::size_t cursor_steps(std::string_view text);

}  // namespace pravel
