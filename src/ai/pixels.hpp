#pragma once

#include <cstddef>
#include <cstdint>

namespace pravel {

// Turns count pixels stored blue, green, red, unused into red, green, blue, alpha 255, in place.
void bgrx_to_rgba(std::uint8_t* pixels, std::size_t count);

}  // namespace pravel
