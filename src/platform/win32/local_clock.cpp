#include "expansion/local_clock.hpp"

#include <windows.h>

namespace pravel {

LocalTime local_now() {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  return {now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond};
}

}  // namespace pravel
