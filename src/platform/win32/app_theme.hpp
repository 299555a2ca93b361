#pragma once

#include <windows.h>

namespace pravel {

// Whether the user chose the dark colour mode for apps (Settings > Personalisation > Colours).
// A missing or unreadable value (older Windows, Wine) counts as light.
bool apps_use_dark_theme();

// Whether a WM_SETTINGCHANGE message announces a change of that colour mode.
bool is_colour_mode_change(LPARAM lparam);

}  // namespace pravel
