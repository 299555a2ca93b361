#include "expansion/local_clock.hpp"

#include <time.h>

namespace pravel {

LocalTime local_now() {
  const time_t now = ::time(nullptr);
  struct tm parts {};
  if (::localtime_r(&now, &parts) == nullptr) return {};
  return {parts.tm_year + 1900, static_cast<unsigned>(parts.tm_mon + 1),
          static_cast<unsigned>(parts.tm_mday), static_cast<unsigned>(parts.tm_hour),
          static_cast<unsigned>(parts.tm_min),
          // A leap second reads as the one before it.
          static_cast<unsigned>(parts.tm_sec > 59 ? 59 : parts.tm_sec)};
}

}  // namespace pravel
