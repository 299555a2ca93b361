#pragma once

#include <span>
#include <string>
#include <string_view>

namespace pravel {

// The key the page presents with every call: a fresh 16 random bytes per start, written as 32
// lower-case hex digits. Each shell supplies the bytes from its system's random source.
std::string invocation_key_text(std::span<const unsigned char, 16> bytes);

// Whether a call's key is ours, in time that does not depend on where the texts first differ.
bool same_invocation_key(std::string_view presented, std::string_view ours);

}  // namespace pravel
