/*
 * Maps letter case over UTF-8 text one code point at a time. decode turns the bytes at a position
 * into a scalar value, or flags a single bad byte; the public loops copy bad bytes unchanged and
 * step one byte past them. Lowercase goes through append_lower, which tries ASCII, then the
 * multi-code-point list, then the run table. Upper and title case use binary searches in sorted
 * tables. append_utf8 re-encodes each result, and is templated so lower_utf8 can fill the fixed
 * LowerBytes buffer instead of a std::string.
 */
#include "text/unicode_text.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace pravel {

namespace {

// One block of single-code-point mappings: the count code points start, start+stride,
// start+2*stride and so on each map to themselves plus delta. The run tables are searched by
// start, so they must be ordered by start.
struct LowerRun {
  std::uint32_t start;
  std::uint16_t count;
  std::uint8_t stride;
  std::int32_t delta;
};

// A code point whose lowercase is more than one code point; only the first length entries of
// sequence are written.
struct LowerMulti {
  std::uint32_t code;
  std::uint32_t sequence[3];
  std::uint8_t length;
};

#include "text/unicode_lower_table.inc"

struct CaseRun {
  std::uint32_t start;
  std::uint16_t count;
  std::uint8_t stride;
  std::int32_t delta;
};

struct CaseMulti {
  std::uint32_t code;
  std::uint32_t sequence[3];
  std::uint8_t length;
};

#include "text/unicode_upper_table.inc"

struct Decoded {
  char32_t code;
  std::size_t length;  // bytes consumed; 0 code with length 1 marks an invalid byte
  bool valid;
};

// Decodes one UTF-8 sequence at the start of `s` (not empty).
Decoded decode(std::string_view s) {
  auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return {b0, 1, true};
  std::size_t n;
  char32_t c;
  // Lead bytes 0xC0, 0xC1 and anything above 0xF4 fall to the invalid branch. Worked case: "é" is
  // C3 A9, so n is 2, c starts as 0x03 and becomes (0x03 << 6) | 0x29 = 0xE9.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2;
    c = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3;
    c = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4;
    c = b0 & 0x07;
  } else {
    return {0, 1, false};
  }
  // A sequence cut off by the end of s fails like any other bad byte, so callers advance one byte
  // and retry from there.
  if (s.size() < n) return {0, 1, false};
  for (std::size_t i = 1; i < n; ++i) {
    auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return {0, 1, false};
    c = (c << 6) | (b & 0x3F);
  }
  // Two-byte overlongs are already excluded by the lead-byte range, so only three- and four-byte
  // forms need this check.
  bool overlong = (n == 3 && c < 0x800) || (n == 4 && c < 0x10000);
  if (overlong || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return {0, 1, false};
  return {c, n, true};
}

// Out is a std::string or a LowerBytes: anything with += char.
template <typename Out>
void append_utf8(Out& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

template <typename Out>
void append_lower(Out& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c >= 'A' && c <= 'Z' ? c | 0x20 : c);
    return;
  }
  // kLowerMultis is scanned linearly, so it needs no order. It is checked before the runs, so a
  // multi mapping wins over any run covering the same code point.
  for (const LowerMulti& m : kLowerMultis) {
    if (m.code == c) {
      for (std::size_t i = 0; i < m.length; ++i) append_utf8(out, m.sequence[i]);
      return;
    }
  }
  // The last run starting at or before c.
  auto it = std::upper_bound(std::begin(kLowerRuns), std::end(kLowerRuns), c,
                             [](char32_t v, const LowerRun& r) { return v < r.start; });
  if (it != std::begin(kLowerRuns)) {
    const LowerRun& r = *std::prev(it);
    std::uint32_t offset = c - r.start;
    // With a run of start 0x100, stride 2, count 3 and delta 1: c = 0x104 gives offset 4, 4 % 2 ==
    // 0 and 4 / 2 = 2 < 3, so 0x105 is written; 0x103 or 0x106 fall through and are copied
    // unchanged.
    if (offset % r.stride == 0 && offset / r.stride < r.count) {
      append_utf8(out, static_cast<char32_t>(static_cast<std::int64_t>(c) + r.delta));
      return;
    }
  }
  append_utf8(out, c);
}

// The single code point mapping of c in a run table, or c itself.
template <typename Run, std::size_t N>
char32_t run_mapping(const Run (&runs)[N], char32_t c) {
  auto it = std::upper_bound(std::begin(runs), std::end(runs), c,
                             [](char32_t v, const Run& r) { return v < r.start; });
  if (it == std::begin(runs)) return c;
  const Run& r = *std::prev(it);
  std::uint32_t offset = c - r.start;
  if (offset % r.stride != 0 || offset / r.stride >= r.count) return c;
  return static_cast<char32_t>(static_cast<std::int64_t>(c) + r.delta);
}

template <std::size_t N>
const CaseMulti* find_multi(const CaseMulti (&table)[N], char32_t c) {
  // lower_bound needs the table sorted by code; kUpperMultis and kTitleForms are searched this
  // way.
  auto it = std::lower_bound(std::begin(table), std::end(table), c,
                             [](const CaseMulti& m, char32_t v) { return m.code < v; });
  return it != std::end(table) && it->code == c ? &*it : nullptr;
}

void append_sequence(std::string& out, const CaseMulti& m) {
  for (std::size_t i = 0; i < m.length; ++i) append_utf8(out, m.sequence[i]);
}

void append_upper(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c >= 'a' && c <= 'z' ? c & ~0x20u : c);
  } else if (const CaseMulti* m = find_multi(kUpperMultis, c)) {
    append_sequence(out, *m);
  } else {
    append_utf8(out, run_mapping(kUpperRuns, c));
  }
}

void append_title(std::string& out, char32_t c) {
  // Title forms are tried first; a code point with none takes its uppercase mapping instead.
  if (const CaseMulti* m = find_multi(kTitleForms, c)) {
    append_sequence(out, *m);
  } else {
    append_upper(out, c);
  }
}

// Gives only the single-code-point lowercase and never consults the multi list, which is why
// is_cased checks kLowerMultis separately.
char32_t lower_single(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z' ? c | 0x20 : c;
  return run_mapping(kLowerRuns, c);
}

}  // namespace

LowerBytes& LowerBytes::operator+=(char c) {
  // Bytes past the twelfth are dropped; twelve bytes hold three code points of four bytes each.
  if (size < sizeof bytes) bytes[size++] = c;
  return *this;
}

LowerBytes lower_utf8(char32_t c) {
  LowerBytes out;
  // Values beyond U+10FFFF or in the surrogate range become U+FFFD, so append_utf8 only ever
  // encodes a scalar value.
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
  append_lower(out, c);
  return out;
}

std::string to_lower_full(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    Decoded d = decode(text.substr(i));
    if (d.valid) {
      append_lower(out, d.code);
    } else {
      out += text[i];
    }
    i += d.length;
  }
  return out;
}

char32_t next_scalar_value(std::string_view text, std::size_t& i) {
  // The caller must keep i below text.size(), because decode reads the first byte without
  // checking.
  Decoded d = decode(text.substr(i));
  i += d.length;
  return d.valid ? d.code : 0xFFFD;
}

std::size_t count_scalar_values(std::string_view text) {
  std::size_t n = 0;
  // Each step counts one, whether decode read a full sequence or a single bad byte: "a\xFFé" is
  // four bytes and counts 3.
  for (std::size_t i = 0; i < text.size(); ++n) i += decode(text.substr(i)).length;
  return n;
}

bool is_cased(char32_t c) {
  // OR-ing 0x20 folds A–Z onto a–z; neighbours such as '[' (0x5B) become '{' (0x7B) and stay
  // outside the range.
  if (c < 0x80) return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
  // A non-ASCII code point counts as cased if any table maps it: a single lowercase or uppercase
  // mapping, or an entry in either multi list.
  return lower_single(c) != c || run_mapping(kUpperRuns, c) != c ||
         find_multi(kUpperMultis, c) != nullptr ||
         std::any_of(std::begin(kLowerMultis), std::end(kLowerMultis),
                     [c](const LowerMulti& m) { return m.code == c; });
}

std::string to_upper_full(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    Decoded d = decode(text.substr(i));
    if (d.valid) {
      append_upper(out, d.code);
    } else {
      out += text[i];
    }
    i += d.length;
  }
  return out;
}

std::string capitalize_first(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    Decoded d = decode(text.substr(i));
    if (d.valid && is_cased(d.code)) {
      // Bytes before the first cased character, invalid ones included, are copied unchanged. For
      // "1émile", i is 1, so out starts as "1", the title form of é is appended, then "mile".
      std::string out(text.substr(0, i));
      append_title(out, d.code);
      out.append(text.substr(i + d.length));
      return out;
    }
    i += d.length;
  }
  // No cased character was found, so the text comes back as an unchanged copy.
  return std::string(text);
}

}  // namespace pravel
