// Key handling cost against the number of registered shortcuts: the indexed engine beside a
// straightforward scan of the whole list on every key (the baseline), and the registration
// cost. Compare the two families in the same run; absolute figures depend on the machine.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "bridge/args.hpp"
#include "expansion/expansion_commands.hpp"
#include "expansion/expansion_state.hpp"
#include "expansion/key_char.hpp"
#include "expansion/keyboard_hook.hpp"
#include "expansion/match_response.hpp"
#include "expansion/typing.hpp"
#include "unit/virtual_keys.hpp"

namespace pravel {
namespace {

// Characters without a key of their own are typed as a space.
std::uint32_t vk_of(char c) {
  return virtual_key_for(c).value_or(0x20);
}

// Shortcuts as people make them: mostly a trigger character and a short abbreviation
// (";sig", "/addr2", "..br"), some plain words; every snippet has a sentence of content.
std::vector<ExpansionShortcut> make_shortcuts(std::size_t count) {
  std::mt19937 random(7);
  const char* prefixes[] = {";", "/", "..", "]", "//", ";;", "-"};
  std::vector<ExpansionShortcut> list;
  list.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    std::string s;
    bool plain = random() % 10 == 0;
    if (!plain) s = prefixes[random() % std::size(prefixes)];
    std::size_t length = plain ? 6 + random() % 4 : 2 + random() % 6;
    for (std::size_t k = 0; k < length; ++k) s += static_cast<char>('a' + random() % 26);
    if (random() % 4 == 0) s += static_cast<char>('0' + random() % 10);
    list.push_back(
        {s, "Snippet number " + std::to_string(i) + ", with a line of text.", std::nullopt, false});
  }
  return list;
}

// Typing as people do: words and spaces, some punctuation, a Backspace now and then, Enter
// at line ends, and once in a while one of the registered shortcuts.
std::vector<std::uint32_t> make_key_stream(const std::vector<ExpansionShortcut>& shortcuts) {
  std::mt19937 random(11);
  const char* words[] = {"the",   "quick", "report",  "meeting", "tomorrow", "please", "send",
                         "about", "with",  "regards", "project", "review",   "thanks", "a",
                         "of",    "to",    "and",     "in",      "for",      "is",     "on"};
  std::vector<std::uint32_t> keys;
  while (keys.size() < 1 << 16) {
    if (random() % 40 == 0 && !shortcuts.empty()) {
      for (char c : shortcuts[random() % shortcuts.size()].shortcut) keys.push_back(vk_of(c));
    } else {
      for (const char* c = words[random() % std::size(words)]; *c; ++c) keys.push_back(vk_of(*c));
    }
    if (random() % 25 == 0) keys.push_back(0x08);
    if (random() % 10 == 0) keys.push_back(vk_of('.'));
    keys.push_back(random() % 15 == 0 ? 0x0D : 0x20);
    if (random() % 30 == 0) keys.push_back(0x10);  // Shift: outside the table
  }
  keys.resize(1 << 16);  // a power of two: the loops wrap with a mask
  return keys;
}

// The baseline: the same buffer and lock, and a scan of the whole list with a suffix
// comparison per entry on every character key.
class LinearEngine {
 public:
  explicit LinearEngine(std::vector<ExpansionShortcut> list) : list_(std::move(list)) {}

  KeyOutcome key_down(std::uint32_t vk) {
    KeyEffect effect = key_char(vk);
    if (effect.kind == KeyEffect::Kind::none) return PassOn{};
    std::lock_guard<std::mutex> lock(mutex_);
    if (effect.kind == KeyEffect::Kind::erase) {
      if (size_ > 0) --size_;
      return PassOn{};
    }
    if (effect.kind == KeyEffect::Kind::clear) {
      size_ = 0;
      return PassOn{};
    }
    if (size_ == kTypedCapacity) {
      std::memmove(typed_, typed_ + 1, kTypedCapacity - 1);
      --size_;
    }
    typed_[size_++] = static_cast<char>(effect.character);
    std::string_view typed(typed_, size_);
    for (const ExpansionShortcut& entry : list_) {
      const std::string& s = entry.shortcut;
      if (s.size() <= typed.size() && typed.substr(typed.size() - s.size()) == s) {
        size_ = 0;
        return Expand{s.size() - 1, entry.content};
      }
    }
    return PassOn{};
  }

 private:
  std::vector<ExpansionShortcut> list_;
  std::mutex mutex_;
  char typed_[kTypedCapacity] = {};
  std::size_t size_ = 0;
};

// Presses the key stream round and round, one key per iteration, and reports how often a key
// fired a snippet.
template <typename KeyDown>
void press_keys(benchmark::State& state, const std::vector<std::uint32_t>& keys, KeyDown key_down) {
  std::size_t i = 0, fired = 0, pressed = 0;
  for (auto _ : state) {
    KeyOutcome outcome = key_down(keys[i]);
    fired += outcome.index() != 0;
    benchmark::DoNotOptimize(outcome);
    i = (i + 1) & (keys.size() - 1);
    ++pressed;
  }
  state.counters["fired_per_1k"] =
      static_cast<double>(fired) * 1000.0 / static_cast<double>(pressed);
}

void BM_IndexedKeyDown(benchmark::State& state) {
  auto list = normalize_shortcuts(make_shortcuts(static_cast<std::size_t>(state.range(0))));
  auto keys = make_key_stream(list);
  ExpansionState engine;
  if (!engine.replace_shortcuts(list)) state.SkipWithError("registration failed");
  press_keys(state, keys, [&](std::uint32_t vk) { return handle_key_down(engine, vk); });
}

// The same with per-application rules in force: one snippet in ten is not allowed in the
// focused application, so every key takes the filtered walk. Compare with BM_IndexedKeyDown.
void BM_IndexedKeyDownWithAppRules(benchmark::State& state) {
  auto raw = make_shortcuts(static_cast<std::size_t>(state.range(0)));
  for (std::size_t i = 0; i < raw.size(); i += 10) raw[i].apps.not_in = {"xterm"};
  auto list = normalize_shortcuts(std::move(raw));
  auto keys = make_key_stream(list);
  ExpansionState engine;
  if (!engine.replace_shortcuts(list, {}, {"keepassxc"})) {
    state.SkipWithError("registration failed");
  }
  set_focused_application(engine, "XTerm");
  press_keys(state, keys, [&](std::uint32_t vk) { return handle_key_down(engine, vk); });
}

// A focus change while rules are in force: what the keyboard monitor pays once per newly
// focused window (the name lookup in the system aside).
void BM_FocusChangeWithAppRules(benchmark::State& state) {
  auto raw = make_shortcuts(static_cast<std::size_t>(state.range(0)));
  for (std::size_t i = 0; i < raw.size(); i += 10) raw[i].apps.not_in = {"xterm"};
  ExpansionState engine;
  if (!engine.replace_shortcuts(normalize_shortcuts(std::move(raw)))) {
    state.SkipWithError("registration failed");
  }
  bool flip = false;
  for (auto _ : state) {
    set_focused_application(engine, (flip = !flip) ? "XTerm" : "firefox");
  }
}

void BM_LinearKeyDown(benchmark::State& state) {
  auto list = normalize_shortcuts(make_shortcuts(static_cast<std::size_t>(state.range(0))));
  auto keys = make_key_stream(list);
  LinearEngine engine(list);
  press_keys(state, keys, [&](std::uint32_t vk) { return engine.key_down(vk); });
}

// The whole command: decoding the JSON argument, normalising, building the index, swapping.
void BM_RegisterShortcuts(benchmark::State& state) {
  Json list = Json::array();
  for (const ExpansionShortcut& e : make_shortcuts(static_cast<std::size_t>(state.range(0)))) {
    list.push_back({{"shortcut", e.shortcut},
                    {"content", e.content},
                    {"title", "A snippet"},
                    {"aiMode", false}});
  }
  Json args = {{"shortcuts", std::move(list)}};
  ExpansionState engine;
  std::atomic<bool> started{true};
  for (auto _ : state) {
    auto result =
        set_expansion_shortcuts(Args("set_expansion_shortcuts", args), engine, started, {});
    if (!result) state.SkipWithError(result.error().c_str());
  }
}

// The hook thread's side of an AI shortcut: the key that fires it is decided on and its work
// (erase, capture, hand-over) handed to the responder's workers; a key that passes on is the
// baseline. Both families press two keys per iteration ("q" then "j" or "x"); the workers run
// beside them and are waited for outside the timed part.
class NullInjector : public Injector {
 public:
  void send(std::span<const TypingEvent>) override {}
  WindowId foreground_window() override { return 1; }
  void set_foreground_window(WindowId) override {}
};

void hook_keys(benchmark::State& state, std::uint32_t second) {
  ExpansionState engine;
  (void)engine.replace_shortcuts({{"qj", "Explain the error", std::string("Help"), true}});
  MatchHooks hooks;
  hooks.type_text = [](Injector& injector, std::size_t n, std::string_view text) {
    type_text(injector, n, text);
  };
  hooks.capture = []() -> std::expected<std::string, std::string> {
    return std::string("data:image/png;base64,");
  };
  hooks.post = [](const AiTrigger& trigger, std::string shot) {
    benchmark::DoNotOptimize(trigger.shortcut.size() + shot.size());
  };
  MatchResponder responder(std::make_shared<NullInjector>(), hooks);
  std::size_t pressed = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(hook_key_event(
        engine, responder, {.vk = 'Q', .scan = 0, .extended = false, .key_up = false, .effect = std::nullopt}));
    benchmark::DoNotOptimize(hook_key_event(
        engine, responder, {.vk = second, .scan = 0, .extended = false, .key_up = false, .effect = std::nullopt}));
    if (++pressed % 256 == 0) {
      state.PauseTiming();
      responder.wait_idle();
      state.ResumeTiming();
    }
  }
  responder.wait_idle();
}

void BM_HookKeysFiringAiShortcut(benchmark::State& state) {
  hook_keys(state, 'J');
}
void BM_HookKeysPassingOn(benchmark::State& state) {
  hook_keys(state, 'X');
}

BENCHMARK(BM_HookKeysFiringAiShortcut);
BENCHMARK(BM_HookKeysPassingOn);
BENCHMARK(BM_IndexedKeyDown)->Arg(10)->Arg(1000)->Arg(10000)->Arg(100000);
BENCHMARK(BM_IndexedKeyDownWithAppRules)->Arg(10)->Arg(1000)->Arg(10000)->Arg(100000);
BENCHMARK(BM_FocusChangeWithAppRules)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LinearKeyDown)->Arg(10)->Arg(1000)->Arg(10000)->Arg(100000);
BENCHMARK(BM_RegisterShortcuts)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pravel

BENCHMARK_MAIN();
