#include "expansion/expansion_commands.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "expansion/pasting.hpp"
#include "expansion/placeholders.hpp"

namespace pravel {

namespace {

constexpr std::string_view kArgument = "shortcuts";
constexpr std::string_view kPasteAbove = "pasteAbove";

// The optional `pasteAbove` argument: a character count, or null / missing for no limit.
std::expected<std::optional<std::size_t>, std::string> decode_paste_above(const Args& args) {
  auto member = args.optional(kPasteAbove);
  if (!member) return std::unexpected(member.error());
  if (*member == nullptr || (*member)->is_null()) return std::nullopt;
  const Json& value = **member;
  if (value.is_number_unsigned()) return static_cast<std::size_t>(value.get<std::uint64_t>());
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
    return static_cast<std::size_t>(value.get<std::int64_t>());
  }
  return std::unexpected(args.mismatch(kPasteAbove, value, "a character count"));
}

constexpr std::string_view kOffApps = "expansionOffApps";

// A list of application names: an array of strings (null counts as empty).
std::expected<std::vector<std::string>, std::string> decode_names(const Json& value) {
  std::vector<std::string> names;
  if (value.is_null()) return names;
  if (!value.is_array()) return std::unexpected(describe_mismatch(value, "a sequence"));
  names.reserve(value.size());
  for (const Json& name : value) {
    if (!name.is_string()) return std::unexpected(describe_mismatch(name, "a string"));
    names.push_back(name.get_ref<const std::string&>());
  }
  return names;
}

// One pass over the members in their order, as the JSON reader does: a member of the wrong type
// is reported before a missing one. Other members are ignored.
std::expected<ExpansionShortcut, std::string> decode_entry(const Json& value) {
  if (!value.is_object()) {
    return std::unexpected(describe_mismatch(value, "struct ExpansionShortcut"));
  }
  ExpansionShortcut entry;
  bool has_shortcut = false;
  bool has_content = false;
  for (auto it = value.begin(); it != value.end(); ++it) {
    const std::string& key = it.key();
    const Json& member = *it;
    if (key == "shortcut" || key == "content") {
      if (!member.is_string()) return std::unexpected(describe_mismatch(member, "a string"));
      bool is_shortcut = key == "shortcut";
      (is_shortcut ? entry.shortcut : entry.content) = member.get_ref<const std::string&>();
      (is_shortcut ? has_shortcut : has_content) = true;
    } else if (key == "title") {
      if (member.is_string()) {
        entry.title = member.get_ref<const std::string&>();
      } else if (!member.is_null()) {
        return std::unexpected(describe_mismatch(member, "a string"));
      }
    } else if (key == "aiMode" || key == "paste" || key == "placeholders" || key == "matchCase") {
      if (!member.is_boolean()) return std::unexpected(describe_mismatch(member, "a boolean"));
      (key == "aiMode"         ? entry.aiMode
       : key == "paste"        ? entry.paste
       : key == "placeholders" ? entry.placeholders
                               : entry.matchCase) = member.get<bool>();
    } else if (key == "onlyInApps" || key == "notInApps") {
      auto names = decode_names(member);
      if (!names) return std::unexpected(names.error());
      (key == "onlyInApps" ? entry.apps.only_in : entry.apps.not_in) = std::move(*names);
    }
  }
  if (!has_shortcut) return std::unexpected(describe_missing_field("shortcut"));
  if (!has_content) return std::unexpected(describe_missing_field("content"));
  return entry;
}

}  // namespace

std::expected<std::vector<ExpansionShortcut>, std::string> decode_expansion_shortcuts(
    const Args& args) {
  auto member = args.required(kArgument);
  if (!member) return std::unexpected(member.error());
  const Json& list = **member;
  if (!list.is_array()) return std::unexpected(args.mismatch(kArgument, list, "a sequence"));
  std::vector<ExpansionShortcut> shortcuts;
  shortcuts.reserve(list.size());
  for (const Json& value : list) {
    auto entry = decode_entry(value);
    if (!entry) return std::unexpected(args.failure(kArgument, entry.error()));
    shortcuts.push_back(std::move(*entry));
  }
  return shortcuts;
}

std::expected<std::vector<std::string>, std::string> decode_expansion_off_apps(const Args& args) {
  auto member = args.optional(kOffApps);
  if (!member) return std::unexpected(member.error());
  if (*member == nullptr) return std::vector<std::string>{};
  auto names = decode_names(**member);
  if (!names) return std::unexpected(args.failure(kOffApps, names.error()));
  return names;
}

CommandResult set_expansion_shortcuts(const Args& args, ExpansionState& state,
                                      std::atomic<bool>& started,
                                      const std::function<void()>& start_hook) {
  auto decoded = decode_expansion_shortcuts(args);
  if (!decoded) return std::unexpected(decoded.error());
  auto paste_above = decode_paste_above(args);
  if (!paste_above) return std::unexpected(paste_above.error());
  auto off_apps = decode_expansion_off_apps(args);
  if (!off_apps) return std::unexpected(off_apps.error());
  std::vector<ExpansionShortcut> shortcuts = normalize_shortcuts(std::move(*decoded));
  resolve_nested_snippets(shortcuts);
  for (ExpansionShortcut& entry : shortcuts) {
    entry.paste =
        !entry.aiMode && paste_instead_of_typing(entry.paste, entry.content, *paste_above);
  }
  auto replaced = state.replace_shortcuts(
      std::move(shortcuts),
      [&] {
        if (!started.exchange(true) && start_hook) start_hook();
      },
      std::move(*off_apps));
  if (!replaced) return std::unexpected(replaced.error());
  return Json(nullptr);
}

void register_expansion_commands(CommandTable& table, std::function<void()> start_hook) {
  table.add("set_expansion_shortcuts",
            [start_hook = std::move(start_hook)](const Args& args) -> CommandResult {
              return set_expansion_shortcuts(args, *expansion_state(), hook_started, start_hook);
            });
}

}  // namespace pravel
