#pragma once

// Case following: a snippet with "Match case" on types its text capitalised when its shortcut
// was typed capitalised ("Sig"), and in capitals when the shortcut was typed in capitals ("SIG").

#include <string>
#include <string_view>

#include "expansion/key_outcome.hpp"

namespace pravel {

// The case of a typed shortcut: `lowered` is the shortcut as the typed buffer holds it
// (lower-cased) and upper[k] tells whether the character whose bytes include lowered[k] was typed
// in upper case. Only characters with case count: ";Sig" is capitalised. One capital among
// several letters ("Sig") capitalises; all of two or more letters in capitals ("SIG") gives
// capitals; a single letter typed in capital (";S") capitalises; any other mix keeps the text.
TypedCase typed_case(std::string_view lowered, const bool* upper);

// `text` in the typed case (Unicode-aware: "émile" -> "Émile", "straße" -> "STRASSE").
std::string follow_case(std::string_view text, TypedCase typed);

// Whether `text` holds a character with case (capitalising it changes it).
bool has_cased_character(std::string_view text);

}  // namespace pravel
