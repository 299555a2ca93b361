/*
 * Turns a snippet's text into pieces and then into what is typed. parse_placeholders splits the
 * text into literal runs and {{...}} pieces, each read and checked by read_placeholder, so errors
 * name the placeholder as written. fill_placeholders parses again at expansion, reads the time and
 * the clipboard at most once each, and splits the output around the first {{cursor}} and into key
 * and pause steps. format_local_time and add_days render date pieces with fixed English names.
 * resolve_nested_snippets rewrites texts at registration so each {{snippet:...}} holds the other
 * snippet's text, and cursor_steps counts the Left presses that step back over typed text.
 */
#include "expansion/placeholders.hpp"

#include <array>
#include <charconv>
#include <chrono>
#include <unordered_map>

#include "text/text_helpers.hpp"
#include "text/unicode_text.hpp"

namespace pravel {

namespace {

using Kind = PlaceholderPiece::Kind;

// A text with its nested snippets put in place stays under this size (a megabyte).
constexpr std::size_t kMaxResolvedBytes = std::size_t{1} << 20;

// Day offsets beyond a century are mistakes, and keep the calendar far from its limits.
constexpr int kMaxDayOffset = 36500;

// Both strings are used only in error messages; kCodes has to list the same codes that known_code
// accepts.
constexpr std::string_view kKnown =
    "{{date}}, {{time}}, {{clipboard}}, {{cursor}}, {{snippet:shortcut}}, {{key:name}} and "
    "{{delay:ms}}";
constexpr std::string_view kCodes =
    "%Y %y %m %d %e %H %I %M %S %p %A %a %B %b %j %F %T %R %% and %-m %-d %-H %-I";

// Indexed by weekday::c_encoding, which counts Sunday as 0, so both this table and the result
// start at Sunday.
constexpr std::array<std::string_view, 7> kWeekdays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                       "Thursday", "Friday", "Saturday"};
constexpr std::array<std::string_view, 12> kMonths = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};

bool is_space(char c) {
  return c == ' ' || c == '\t';
}

std::string_view skip_spaces(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  return s;
}

// The code after '%' at format[i] ("Y", "-d", "%"), or empty when there is none.
std::string_view code_at(std::string_view format, std::size_t i) {
  // For "%-d" at 0 this gives "-d"; a '%' or "%-" at the very end gives an empty code, which
  // known_code rejects.
  if (i + 1 >= format.size()) return {};
  if (format[i + 1] == '-')
    return i + 2 < format.size() ? format.substr(i + 1, 2) : std::string_view{};
  return format.substr(i + 1, 1);
}

bool known_code(std::string_view code) {
  // Single-letter codes come from kPlain; the dash form, without a leading zero, exists only for
  // the four fields in kUnpadded.
  static constexpr std::string_view kPlain = "YymdeHIMSpAaBbjFTR%";
  static constexpr std::string_view kUnpadded = "mdHI";
  if (code.size() == 1) return kPlain.find(code[0]) != std::string_view::npos;
  return code.size() == 2 && code[0] == '-' && kUnpadded.find(code[1]) != std::string_view::npos;
}

// Each code is skipped whole, so "%%" is not read again as the start of a code; "%Q" yields
// "source: %Q is not a date or time code…", and a trailing '%' is reported as "%".
std::expected<void, std::string> check_format(std::string_view format, std::string_view source) {
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') continue;
    const std::string_view code = code_at(format, i);
    if (!known_code(code)) {
      const std::string written = "%" + std::string(code);
      return std::unexpected(std::string(source) + ": " + written +
                             " is not a date or time code. The codes are " + std::string(kCodes) +
                             ".");
    }
    i += code.size();
  }
  return {};
}

// Used both for an unrecognised name and for leftover text after a date, time, key or delay name.
std::unexpected<std::string> unknown(std::string_view source) {
  return std::unexpected("Unknown placeholder " + std::string(source) + ". The placeholders are " +
                         std::string(kKnown) + ".");
}

// Reads the inside of one {{...}}; `source` is the whole placeholder, for messages.
std::expected<PlaceholderPiece, std::string> read_placeholder(std::string_view body,
                                                              std::string_view source) {
  PlaceholderPiece piece;
  piece.source = source;
  std::string_view rest = skip_spaces(body);
  // The name is the run of lowercase ASCII letters, so "Date" yields an empty name and "date2"
  // leaves "2" behind; both end as unknown.
  std::size_t n = 0;
  while (n < rest.size() && rest[n] >= 'a' && rest[n] <= 'z') ++n;
  const std::string_view name = rest.substr(0, n);
  rest = skip_spaces(rest.substr(n));
  if (name == "date" || name == "time") {
    piece.kind = Kind::date;
    // Example: body "date-7d:%A" sets minus, reads one digit as 7, checks the 'd', stores -7 and
    // leaves ":%A" for the format.
    if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) {
      const bool minus = rest[0] == '-';
      rest = skip_spaces(rest.substr(1));
      std::size_t digits = 0;
      while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
      int days = 0;
      const auto [end, error] = std::from_chars(rest.data(), rest.data() + digits, days);
      (void)end;
      rest = skip_spaces(rest.substr(digits));
      // Shape errors are reported before range errors; a digit run too large for int comes back
      // from from_chars as out of range and gets the limit message.
      if (digits == 0 || rest.empty() || rest[0] != 'd') {
        return std::unexpected(std::string(source) +
                               ": write the day offset as a number of days, such as +1d or -7d.");
      }
      if (error != std::errc() || days > kMaxDayOffset) {
        return std::unexpected(std::string(source) + ": the day offset can be at most " +
                               std::to_string(kMaxDayOffset) + " days.");
      }
      piece.day_offset = minus ? -days : days;
      rest = skip_spaces(rest.substr(1));
    }
    if (!rest.empty() && rest[0] == ':') {
      // Everything after the colon is the format, spaces included; it is not trimmed.
      piece.value = std::string(rest.substr(1));
      if (piece.value.empty()) {
        return std::unexpected(std::string(source) + ": write a format after the colon, such as " +
                               "%Y-%m-%d, or leave the colon out.");
      }
      if (auto checked = check_format(piece.value, source); !checked) {
        return std::unexpected(checked.error());
      }
    } else if (!rest.empty()) {
      return unknown(source);
    } else {
      // Both names are Kind::date and differ only in this default, so "{{time:%Y}}" prints a year.
      piece.value = name == "date" ? "%Y-%m-%d" : "%H:%M";
    }
    return piece;
  }
  if (name == "clipboard" || name == "cursor") {
    if (!rest.empty()) {
      return std::unexpected(std::string(source) + ": {{" + std::string(name) +
                             "}} takes nothing after its name.");
    }
    piece.kind = name == "clipboard" ? Kind::clipboard : Kind::cursor;
    return piece;
  }
  if (name == "snippet") {
    const std::string_view shortcut =
        !rest.empty() && rest[0] == ':' ? trim_white_space(rest.substr(1)) : std::string_view{};
    if (shortcut.empty()) {
      return std::unexpected(std::string(source) +
                             ": name the snippet by its shortcut, such as {{snippet:sig}}.");
    }
    piece.kind = Kind::snippet;
    piece.value = std::string(shortcut);
    return piece;
  }
  // A missing colon leaves the value empty, which parse_key_press or the digit check then reports;
  // other text after the name falls through to unknown.
  if ((name == "key" || name == "delay") && (rest.empty() || rest[0] == ':')) {
    std::string_view value = rest.empty() ? rest : skip_spaces(rest.substr(1));
    while (!value.empty() && is_space(value.back())) value.remove_suffix(1);
    if (name == "key") {
      auto key = parse_key_press(value);
      if (!key) return std::unexpected(std::string(source) + ": " + key.error());
      piece.kind = Kind::key;
      piece.key = *key;
      return piece;
    }
    // Digits only, so a sign or "500ms" is refused here instead of being cut short by from_chars.
    const bool digits =
        !value.empty() && value.find_first_not_of("0123456789") == std::string_view::npos;
    if (!digits) {
      return std::unexpected(std::string(source) +
                             ": write the pause in milliseconds, such as {{delay:500}}.");
    }
    unsigned ms = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), ms);
    (void)end;
    // Zero is refused, and a number too large for unsigned comes back out of range and gets the
    // same message.
    if (error != std::errc() || ms < 1 || ms > kMaxPauseMs) {
      return std::unexpected(std::string(source) + ": a pause is 1 to " +
                             std::to_string(kMaxPauseMs) + " milliseconds.");
    }
    piece.kind = Kind::delay;
    piece.delay_ms = ms;
    return piece;
  }
  return unknown(source);
}

// Pads only below two characters: 7 becomes "07", 123 stays; with pad false, 7 stays "7".
std::string two_digits(unsigned v, bool pad = true) {
  std::string s = std::to_string(v);
  return pad && s.size() < 2 ? "0" + s : s;
}

// Code points that join the character before them for the cursor: it steps over both at once.
bool joins_previous(char32_t c) {
  return (c >= 0x0300 && c <= 0x036F) || (c >= 0x1AB0 && c <= 0x1AFF) ||
         (c >= 0x1DC0 && c <= 0x1DFF) || (c >= 0x20D0 && c <= 0x20FF) ||
         (c >= 0xFE20 && c <= 0xFE2F) || (c >= 0xFE00 && c <= 0xFE0F) ||
         (c >= 0xE0100 && c <= 0xE01EF) || (c >= 0x1F3FB && c <= 0x1F3FF) || c == 0x200D ||
         (c >= 0xE0020 && c <= 0xE007F);  // emoji tag sequences
}

bool is_regional_indicator(char32_t c) {
  return c >= 0x1F1E6 && c <= 0x1F1FF;
}

}  // namespace

std::expected<std::vector<PlaceholderPiece>, std::string> parse_placeholders(
    std::string_view content) {
  std::vector<PlaceholderPiece> pieces;
  // Start of the current literal run in content; the flushed piece's source spans from here,
  // escapes included, and it moves past each placeholder.
  std::size_t text_start = 0;
  std::string text;
  bool cursor_seen = false;
  const auto flush = [&](std::size_t end) {
    if (!text.empty()) {
      pieces.push_back(
          {Kind::text, std::move(text), 0, content.substr(text_start, end - text_start), {}, 0});
    }
    // A moved-from string holds an unspecified value, so clear() makes the next run start empty.
    text.clear();
  };
  std::size_t i = 0;
  while (i < content.size()) {
    const char c = content[i];
    if (c == '\\' && i + 1 < content.size() &&
        (content[i + 1] == '{' || content[i + 1] == '}' || content[i + 1] == '\\')) {
      text += content[i + 1];
      i += 2;
      continue;
    }
    // A lone '{' and any "}}" outside a placeholder are literal; "{{" ends at the first "}}" after
    // it, so placeholders never nest.
    if (c == '{' && i + 1 < content.size() && content[i + 1] == '{') {
      const std::size_t close = content.find("}}", i + 2);
      if (close == std::string_view::npos) {
        // The message quotes at most 20 bytes from the opening braces and adds "…" when more
        // follow.
        const std::string_view start =
            content.substr(i, std::min<std::size_t>(20, content.size() - i));
        return std::unexpected(
            "A placeholder is not closed: " + std::string(start) +
            (content.size() - i > 20 ? "…" : "") +
            " needs }} after it. Write \\{ for a brace that starts no placeholder.");
      }
      // The body excludes both brace pairs while the source keeps them, for messages.
      auto piece =
          read_placeholder(content.substr(i + 2, close - i - 2), content.substr(i, close + 2 - i));
      if (!piece) return std::unexpected(piece.error());
      // Set before the check, so a key or delay anywhere after the first {{cursor}} is refused.
      if (piece->kind == Kind::cursor) cursor_seen = true;
      if ((piece->kind == Kind::key || piece->kind == Kind::delay) && cursor_seen) {
        return std::unexpected(std::string(piece->source) +
                               ": key presses and pauses go before {{cursor}}: the cursor moves "
                               "back over typed text only.");
      }
      flush(i);
      pieces.push_back(std::move(*piece));
      i = close + 2;
      text_start = i;
      continue;
    }
    text += c;
    ++i;
  }
  // Flushes the trailing literal run; empty content yields an empty vector.
  flush(content.size());
  return pieces;
}

// Prefixes every brace and backslash: the two characters \{ become \\\{, which parses back to \{
// as literal text.
std::string escape_placeholders(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '{' || c == '}' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// Goes through a day count and back, so months and leap years roll over: 2024-02-28 plus 2 days is
// 2024-03-01.
LocalTime add_days(const LocalTime& time, int days) {
  using namespace std::chrono;
  const year_month_day date{sys_days{year{time.year} / month{time.month} / day{time.day}} +
                            std::chrono::days{days}};
  LocalTime moved = time;
  moved.year = static_cast<int>(date.year());
  moved.month = static_cast<unsigned>(date.month());
  moved.day = static_cast<unsigned>(date.day());
  return moved;
}

std::string format_local_time(const LocalTime& t, std::string_view format) {
  using namespace std::chrono;
  // Day of year counts from January 1 plus one: March 1 2024 is day 61 (31 + 29 + 1).
  const sys_days date{year{t.year} / month{t.month} / day{t.day}};
  const unsigned weekday = std::chrono::weekday{date}.c_encoding();
  const auto day_of_year = (date - sys_days{year{t.year} / January / 1}).count() + 1;
  // Hour 0 becomes 12 and 13 becomes 1, while %p switches to PM from hour 12.
  const unsigned hour12 = t.hour % 12 == 0 ? 12 : t.hour % 12;
  // The modulo keeps the index inside the tables whatever the fields hold.
  const std::string_view month_name = kMonths[(t.month - 1) % 12];
  const std::string_view weekday_name = kWeekdays[weekday % 7];
  std::string out;
  for (std::size_t i = 0; i < format.size(); ++i) {
    // A '%' without a known code is copied alone and the following character is handled normally,
    // so "%q" prints "%q".
    const std::string_view code = format[i] == '%' ? code_at(format, i) : std::string_view{};
    if (code.empty() || !known_code(code)) {
      out += format[i];
      continue;
    }
    // With the loop's ++i this steps past the '%' and its code; pad is false only for the dash
    // forms.
    i += code.size();
    const bool pad = code.size() == 1;
    switch (code.back()) {
      case 'Y':
        out += std::to_string(t.year);
        break;
      case 'y':
        // Made non-negative before padding: 2026 gives "26", year -5 gives "95".
        out += two_digits(static_cast<unsigned>(((t.year % 100) + 100) % 100));
        break;
      case 'm':
        out += two_digits(t.month, pad);
        break;
      case 'd':
        out += two_digits(t.day, pad);
        break;
      case 'e':
        out += std::to_string(t.day);
        break;
      case 'H':
        out += two_digits(t.hour, pad);
        break;
      case 'I':
        out += two_digits(hour12, pad);
        break;
      case 'M':
        out += two_digits(t.minute);
        break;
      case 'S':
        out += two_digits(t.second);
        break;
      case 'p':
        out += t.hour < 12 ? "AM" : "PM";
        break;
      case 'A':
        out += weekday_name;
        break;
      case 'a':
        out += weekday_name.substr(0, 3);
        break;
      case 'B':
        out += month_name;
        break;
      case 'b':
        out += month_name.substr(0, 3);
        break;
      case 'j': {
        std::string s = std::to_string(day_of_year);
        // Pads to three digits: day 5 gives "005".
        out += std::string(3 - std::min<std::size_t>(3, s.size()), '0') + s;
        break;
      }
      case 'F':
        // The combined codes recurse with fixed formats, so they follow the same padding.
        out += format_local_time(t, "%Y-%m-%d");
        break;
      case 'T':
        out += format_local_time(t, "%H:%M:%S");
        break;
      case 'R':
        out += format_local_time(t, "%H:%M");
        break;
      case '%':
        out += '%';
        break;
      default:
        break;
    }
  }
  return out;
}

FilledText fill_placeholders(std::string_view content, const PlaceholderSources& sources) {
  auto pieces = parse_placeholders(content);
  // A text that fails to parse comes back whole as `before`, with no steps and nothing after.
  if (!pieces) return {std::string(content), {}, {}};
  FilledText filled;
  bool after_cursor = false;
  std::optional<LocalTime> now;
  // The nested optional tells "not read yet" apart from "read, and no text"; a missing source
  // counts as no text.
  std::optional<std::optional<std::string>> clipboard;
  using Step = ExpansionStep;
  // Text goes before the cursor, after it, or (once a key or pause has come) into the steps.
  const auto add = [&](std::string_view text) {
    // Example: "Hi{{key:Tab}}there{{cursor}}!" gives before "Hi", steps Tab then "there", and
    // after "!". Empty text never opens a step.
    if (after_cursor) {
      filled.after += text;
    } else if (filled.steps.empty()) {
      filled.before += text;
    } else if (!text.empty()) {
      if (filled.steps.back().kind != Step::Kind::text) filled.steps.push_back({});
      filled.steps.back().text += text;
    }
  };
  for (const PlaceholderPiece& piece : *pieces) {
    switch (piece.kind) {
      case Kind::text:
        add(piece.value);
        break;
      case Kind::date:
        // One reading for the whole text: {{date}} and {{time}} agree.
        if (!now) now = sources.now ? sources.now() : LocalTime{};
        add(format_local_time(add_days(*now, piece.day_offset), piece.value));
        break;
      case Kind::clipboard:
        if (!clipboard) clipboard = sources.clipboard ? sources.clipboard() : std::nullopt;
        if (*clipboard) add(**clipboard);
        break;
      case Kind::cursor:
        // Later {{cursor}} pieces set it again and change nothing, so the first one decides the
        // split.
        after_cursor = true;
        break;
      case Kind::snippet:
        break;
      case Kind::key:
        filled.steps.push_back(
            {.kind = Step::Kind::key, .text = {}, .key = piece.key, .pause_ms = 0});
        break;
      case Kind::delay:
        filled.steps.push_back(
            {.kind = Step::Kind::pause, .text = {}, .key = {}, .pause_ms = piece.delay_ms});
        break;
    }
  }
  return filled;
}

// Worked counts: "e" plus U+0301 is 1 step, "\r\n" is 1, A ZWJ B is 1, and four regional
// indicators (two flags) are 2.
std::size_t cursor_steps(std::string_view text) {
  std::size_t steps = 0;
  bool joined = false;     // the next code point joins the previous one (after a ZWJ)
  bool open_flag = false;  // a regional indicator waiting for its pair
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      i += 2;
      ++steps;
      joined = open_flag = false;
      continue;
    }
    const char32_t c = next_scalar_value(text, i);
    // A mark at the very start counts as a step, since nothing precedes it; after a ZWJ, the next
    // code point is swallowed too.
    if (steps > 0 && (joined || joins_previous(c))) {
      joined = c == 0x200D;
      continue;
    }
    // The second indicator closes a pair; a third opens a new pair and counts again.
    if (is_regional_indicator(c) && open_flag) {
      open_flag = false;
      continue;
    }
    open_flag = is_regional_indicator(c);
    joined = false;
    ++steps;
  }
  return steps;
}

namespace {

// Depth-first over the nesting; `state` marks entries being resolved (a cycle) and done.
class NestingResolver {
 public:
  // Only non-AI entries are indexed, and try_emplace keeps the first index of a repeated shortcut,
  // so the earliest one wins.
  explicit NestingResolver(std::vector<ExpansionShortcut>& shortcuts)
      : shortcuts_(shortcuts), state_(shortcuts.size(), State::untouched) {
    for (std::size_t i = 0; i < shortcuts.size(); ++i) {
      if (!shortcuts[i].aiMode) by_shortcut_.try_emplace(shortcuts[i].shortcut, i);
    }
  }

  void resolve(std::size_t i, int depth) {
    // Entries resolving or done return at once, so each text is rewritten at most once however
    // many others include it.
    if (state_[i] != State::untouched) return;
    ExpansionShortcut& entry = shortcuts_[i];
    // Text without "snippet" cannot hold a snippet placeholder, so it is not parsed.
    if (!entry.placeholders || entry.content.find("snippet") == std::string::npos) {
      state_[i] = State::done;
      return;
    }
    const auto pieces = parse_placeholders(entry.content);
    if (!pieces) {
      state_[i] = State::done;  // typed as written
      return;
    }
    // Marked before descending, so meeting this entry again through its nested snippets counts as
    // a cycle: if a holds b and b holds a, b drops a and a receives b's text.
    state_[i] = State::resolving;
    std::string out;
    for (const PlaceholderPiece& piece : *pieces) {
      if (piece.kind != PlaceholderPiece::Kind::snippet) {
        // Other pieces are copied as written, escapes included, so fill_placeholders later reads
        // them as before.
        out += piece.source;
        continue;
      }
      const auto found = by_shortcut_.find(to_lower_full(trim_white_space(piece.value)));
      if (found == by_shortcut_.end() || depth >= kMaxSnippetNesting) continue;
      const std::size_t j = found->second;
      if (state_[j] == State::resolving) continue;  // contains itself
      // Resolved first so its own nested snippets are already in place when its text is copied.
      resolve(j, depth + 1);
      const ExpansionShortcut& nested = shortcuts_[j];
      // Texts that nest each other several times over grow exponentially: cap them.
      if (out.size() + nested.content.size() > kMaxResolvedBytes) continue;
      // Escaping keeps the braces and backslashes of a snippet without placeholders literal inside
      // this text.
      out += nested.placeholders ? nested.content : escape_placeholders(nested.content);
    }
    // Built apart from entry.content because the pieces' source views point into it; replaced only
    // after the loop.
    entry.content = std::move(out);
    state_[i] = State::done;
  }

 private:
  enum class State : unsigned char { untouched, resolving, done };
  std::vector<ExpansionShortcut>& shortcuts_;
  std::vector<State> state_;
  std::unordered_map<std::string, std::size_t> by_shortcut_;
};

}  // namespace

void resolve_nested_snippets(std::vector<ExpansionShortcut>& shortcuts) {
  NestingResolver resolver(shortcuts);
  // Entries already finished during an earlier call's recursion return immediately.
  for (std::size_t i = 0; i < shortcuts.size(); ++i) resolver.resolve(i, 0);
}

}  // namespace pravel
