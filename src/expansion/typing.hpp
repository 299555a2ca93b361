#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "expansion/injector.hpp"
#include "expansion/key_press.hpp"

namespace pravel {

inline constexpr std::uint16_t kVkBack = 0x08;
inline constexpr std::uint16_t kVkTab = 0x09;
inline constexpr std::uint16_t kVkReturn = 0x0D;
inline constexpr std::uint16_t kVkShift = 0x10;
inline constexpr std::uint16_t kVkControl = 0x11;
inline constexpr std::uint16_t kVkMenu = 0x12;  // Alt
inline constexpr std::uint16_t kVkLeft = 0x25;
inline constexpr std::uint16_t kVkV = 0x56;
inline constexpr std::uint16_t kVkLeftWin = 0x5B;  // Super

// The key events that erase erase_count characters with Backspace and then type text (UTF-8).
// Each line break (CRLF, a lone LF or a lone CR) becomes one Enter key: edit controls turn both
// '\r' and '\n' characters into line breaks, so sending them as text would double every line.
// Everything else goes out as UTF-16 units (surrogate pairs above U+FFFF), tabs and other
// control characters included. Bytes that are not valid UTF-8 are typed as U+FFFD.
std::vector<TypingEvent> build_typing_events(std::size_t erase_count, std::string_view text);

// A named key with its modifiers: the modifiers go down (Ctrl, Alt, Shift, Super), the key is
// pressed and let go, and the modifiers come up in the reverse order.
std::vector<TypingEvent> build_key_press_events(const KeyChord& key);

// Erases, types `text`, then sends each step in order (text typed, keys pressed, pauses as pause
// events), in one list.
std::vector<TypingEvent> build_expansion_events(std::size_t erase_count, std::string_view text,
                                                std::span<const ExpansionStep> steps);

// `count` presses of the Left arrow (an extended key, so never read as the keypad's 4).
std::vector<TypingEvent> build_cursor_back_events(std::size_t count);

// Erases and types in one batch on the calling thread.
void type_text(Injector& injector, std::size_t erase_count, std::string_view text);

// Waits 260 ms, brings the remembered paste target forward (if any) and presses Ctrl+V.
// Blocking: callers run it on a worker thread of its own.
void paste_into_foreground(std::shared_ptr<Injector> injector);

// Waits 180 ms, then types text into whatever window has the focus, erasing nothing. Blocking.
void type_text_later(std::shared_ptr<Injector> injector, std::string text);

}  // namespace pravel
