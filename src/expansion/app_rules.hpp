#pragma once

// Which applications a snippet may expand in. An application is named by its executable on
// Windows ("KeePass.exe") and by its window class on X11 (the class part of WM_CLASS, e.g.
// "KeePassXC"); names are compared whole, without regard to case.

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pravel {

struct AppRules {
  std::vector<std::string> only_in;  // when not empty: these applications and no other
  std::vector<std::string> not_in;   // never these applications

  bool empty() const { return only_in.empty() && not_in.empty(); }
  friend bool operator==(const AppRules&, const AppRules&) = default;
};

// A name as the rules compare it: trimmed (White_Space) and lower-cased (full mapping).
std::string application_key(std::string_view name);

// Every name made a key; empty names and repeats dropped.
std::vector<std::string> application_keys(std::vector<std::string> names);

// Whether `app` (a key) is one of `keys`. An empty (unknown) application is in no list.
bool lists_application(std::span<const std::string> keys, std::string_view app);

// Whether a snippet with these rules (keys) may fire in `app` (a key; empty when the focused
// application is unknown, which only-in rules never allow and not-in rules always do).
bool rules_allow(const AppRules& rules, std::string_view app);

}  // namespace pravel
