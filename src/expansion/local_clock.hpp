#pragma once

#include "expansion/placeholders.hpp"

namespace pravel {

// The user's wall-clock time now, in the system's time zone (one implementation per platform).
LocalTime local_now();

}  // namespace pravel
