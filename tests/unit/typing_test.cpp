#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "expansion/key_press.hpp"
#include "expansion/paste_target.hpp"
#include "expansion/typing.hpp"

namespace pravel {
namespace {

TypingEvent down(std::uint16_t vk) {
  return {.vk = vk, .unit = 0, .key_up = false, .scan = 0, .extended = false};
}
TypingEvent up(std::uint16_t vk) {
  return {.vk = vk, .unit = 0, .key_up = true, .scan = 0, .extended = false};
}
TypingEvent unit_down(std::uint16_t u) {
  return {.vk = 0, .unit = u, .key_up = false, .scan = 0, .extended = false};
}
TypingEvent unit_up(std::uint16_t u) {
  return {.vk = 0, .unit = u, .key_up = true, .scan = 0, .extended = false};
}

// A compact spelling of an event list: "B" Backspace, "E" Enter, "u+XXXX" a unit; each entry
// stands for a press followed by its release.
std::vector<TypingEvent> taps(std::initializer_list<std::uint32_t> keys) {
  std::vector<TypingEvent> out;
  for (std::uint32_t k : keys) {
    if (k >= 0x10000) {
      const auto vk = static_cast<std::uint16_t>(k - 0x10000);
      out.push_back(down(vk));
      out.push_back(up(vk));
    } else {
      out.push_back(unit_down(static_cast<std::uint16_t>(k)));
      out.push_back(unit_up(static_cast<std::uint16_t>(k)));
    }
  }
  return out;
}
constexpr std::uint32_t kBack = 0x10000 + kVkBack;
constexpr std::uint32_t kEnter = 0x10000 + kVkReturn;

TEST(TypingEvents, Table) {
  struct Case {
    const char* name;
    std::size_t erase;
    std::string text;
    std::vector<TypingEvent> want;
  };
  const Case cases[] = {
      {"nothing", 0, "", {}},
      {"erase only", 3, "", taps({kBack, kBack, kBack})},
      {"erase then line feed", 2, "a\nb", taps({kBack, kBack, 'a', kEnter, 'b'})},
      {"crlf is one enter", 0, "a\r\nb", taps({'a', kEnter, 'b'})},
      {"lone cr is one enter", 0, "a\rb", taps({'a', kEnter, 'b'})},
      {"cr cr lf is two enters", 0, "\r\r\n", taps({kEnter, kEnter})},
      {"lf cr is two enters", 0, "\n\r", taps({kEnter, kEnter})},
      {"tab and other controls unchanged", 0, "\t\x01\x7f", taps({0x09, 0x01, 0x7F})},
      {"two-byte and three-byte", 0, "\xC3\xA9\xE2\x86\x92", taps({0xE9, 0x2192})},
      {"above U+FFFF is a surrogate pair", 0, "\xF0\x9F\x98\x80", taps({0xD83D, 0xDE00})},
      {"invalid bytes become U+FFFD", 0, "a\xFF\xC3", taps({'a', 0xFFFD, 0xFFFD})},
      {"overlong form is invalid", 0, "\xC0\xAF", taps({0xFFFD, 0xFFFD})},
      {"encoded surrogate is invalid", 0, "\xED\xA0\x80", taps({0xFFFD, 0xFFFD, 0xFFFD})},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(build_typing_events(c.erase, c.text), c.want) << c.name;
  }
}

TEST(TypingEvents, BackspacesComeFirstAndCountsAddUp) {
  const auto events = build_typing_events(5, "x\xF0\x9F\x98\x80\n");
  ASSERT_EQ(events.size(), 2 * 5 + 2 * 1 + 4 + 2u);
  for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(events[i].vk, kVkBack);
}

TypingEvent key(std::uint16_t vk, bool key_up, bool extended = false) {
  return {.vk = vk, .unit = 0, .key_up = key_up, .scan = 0, .extended = extended};
}

// Each name the snippets know, as the virtual key it presses; modifiers go down before it in a
// fixed order and come up after it in the reverse one.
TEST(KeyPressEvents, NamesModifiersAndTheExtendedFlag) {
  constexpr std::uint16_t kShift = 0x10, kCtrl = 0x11, kAlt = 0x12, kWin = 0x5B;
  const auto tap = [](std::uint16_t vk, bool extended) {
    return std::vector<TypingEvent>{key(vk, false, extended), key(vk, true, extended)};
  };
  struct Case {
    std::string name;
    std::vector<TypingEvent> want;
  };
  const Case cases[] = {
      {"Tab", tap(0x09, false)},
      {"Enter", tap(0x0D, false)},
      {"escape", tap(0x1B, false)},
      {"BACKSPACE", tap(0x08, false)},
      {"Delete", tap(0x2E, true)},
      {"Up", tap(0x26, true)},
      {"Down", tap(0x28, true)},
      {"Left", tap(0x25, true)},
      {"Right", tap(0x27, true)},
      {"Home", tap(0x24, true)},
      {"End", tap(0x23, true)},
      {"PageUp", tap(0x21, true)},
      {"PageDown", tap(0x22, true)},
      {"F1", tap(0x70, false)},
      {"f12", tap(0x7B, false)},
      {"Shift+Tab", {key(kShift, false), key(0x09, false), key(0x09, true), key(kShift, true)}},
      {" Super + Alt + Ctrl + Shift + End ",
       {key(kCtrl, false), key(kAlt, false), key(kShift, false), key(kWin, false, true),
        key(0x23, false, true), key(0x23, true, true), key(kWin, true, true), key(kShift, true),
        key(kAlt, true), key(kCtrl, true)}},
  };
  for (const Case& c : cases) {
    const auto parsed = parse_key_press(c.name);
    ASSERT_TRUE(parsed.has_value()) << c.name << ": " << parsed.error();
    EXPECT_EQ(build_key_press_events(*parsed), c.want) << c.name;
  }
  for (const char* refused : {"", "F0", "F13", "Tabs", "Ctrl", "Ctrl+", "+Tab", "Ctrl+Ctrl+Tab",
                              "Hyper+Tab", "Tab+Enter", "Enter\n", "Insert", "A"}) {
    EXPECT_FALSE(parse_key_press(refused).has_value()) << refused;
  }
}

// The text before the first key, then every step in order, in one batch: a pause is an event of
// its own, so the keyboard stays held across it where the platform holds it while typing.
TEST(KeyPressEvents, StepsFollowTheTextInOrder) {
  const std::vector<ExpansionStep> steps = {
      {.kind = ExpansionStep::Kind::key, .text = {}, .key = {0x0D, kModCtrl}, .pause_ms = 0},
      {.kind = ExpansionStep::Kind::pause, .text = {}, .key = {}, .pause_ms = 250},
      {.kind = ExpansionStep::Kind::text, .text = "b\n", .key = {}, .pause_ms = 0},
  };
  std::vector<TypingEvent> want = taps({kBack, 'a'});
  for (const TypingEvent& e :
       {key(0x11, false), key(0x0D, false), key(0x0D, true), key(0x11, true)})
    want.push_back(e);
  want.push_back(
      {.vk = 0, .unit = 0, .key_up = false, .scan = 0, .extended = false, .pause_ms = 250});
  for (const TypingEvent& e : taps({'b', kEnter})) want.push_back(e);
  EXPECT_EQ(build_expansion_events(1, "a", steps), want);
  EXPECT_EQ(build_expansion_events(2, "", {}), taps({kBack, kBack}));
}

class RecordingInjector : public Injector {
 public:
  void send(std::span<const TypingEvent> events) override {
    std::lock_guard guard(lock);
    batches.emplace_back(events.begin(), events.end());
    log.push_back("send");
  }
  WindowId foreground_window() override { return 7; }
  void set_foreground_window(WindowId window) override {
    std::lock_guard guard(lock);
    log.push_back("focus " + std::to_string(window));
  }
  std::mutex lock;
  std::vector<std::vector<TypingEvent>> batches;
  std::vector<std::string> log;
};

TEST(TypeText, SendsOneBatchAndNothingForNothing) {
  RecordingInjector injector;
  type_text(injector, 0, "");
  EXPECT_TRUE(injector.batches.empty());
  type_text(injector, 2, "hi\nthere");
  ASSERT_EQ(injector.batches.size(), 1u);
  EXPECT_EQ(injector.batches[0], build_typing_events(2, "hi\nthere"));
}

TEST(PasteIntoForeground, FocusesTheRememberedWindowThenPressesCtrlV) {
  const std::vector<TypingEvent> ctrl_v = {down(kVkControl), down(kVkV), up(kVkV), up(kVkControl)};
  auto injector = std::make_shared<RecordingInjector>();

  set_paste_target(0);
  EXPECT_EQ(paste_target(), std::nullopt);
  paste_into_foreground(injector);
  EXPECT_EQ(injector->log, (std::vector<std::string>{"send"}));
  EXPECT_EQ(injector->batches.back(), ctrl_v);

  set_paste_target(42);
  set_paste_target(43);  // the latest trigger wins
  EXPECT_EQ(paste_target(), WindowId{43});
  const auto start = std::chrono::steady_clock::now();
  paste_into_foreground(injector);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(260));
  EXPECT_EQ(injector->log, (std::vector<std::string>{"send", "focus 43", "send"}));
  EXPECT_EQ(injector->batches.back(), ctrl_v);
  set_paste_target(0);
}

TEST(TypeTextLater, TypesWithoutErasingAndFocusesNothing) {
  auto injector = std::make_shared<RecordingInjector>();
  set_paste_target(99);
  const auto start = std::chrono::steady_clock::now();
  type_text_later(injector, "ok");
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(180));
  EXPECT_EQ(injector->log, (std::vector<std::string>{"send"}));
  EXPECT_EQ(injector->batches.back(), taps({'o', 'k'}));
  set_paste_target(0);
}

}  // namespace
}  // namespace pravel
