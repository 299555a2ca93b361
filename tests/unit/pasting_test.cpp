#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "expansion/clipboard.hpp"
#include "expansion/pasting.hpp"
#include "expansion/typing.hpp"

namespace pravel {
namespace {

TEST(PasteInsteadOfTyping, SnippetOptionOrLengthOverTheLimit) {
  struct Case {
    const char* name;
    bool snippet_asks;
    std::string text;
    std::optional<std::size_t> paste_above;
    bool want;
  };
  const std::string e_acute = "\xC3\xA9";
  std::string two_byte_150;
  for (int i = 0; i < 150; ++i) two_byte_150 += e_acute;
  const Case cases[] = {
      {"short text is typed", false, "Best regards", 200, false},
      {"the snippet asks", true, "Best regards", 200, true},
      {"the snippet asks, no limit", true, "hi", std::nullopt, true},
      {"exactly at the limit is typed", false, std::string(200, 'a'), 200, false},
      {"one over the limit is pasted", false, std::string(201, 'a'), 200, true},
      {"characters are counted, not bytes", false, two_byte_150, 200, false},
      {"line breaks count as characters", false,
       std::string(100, 'a') + "\n" + std::string(100, 'b'), 200, true},
      {"no limit: long text is typed", false, std::string(5000, 'a'), std::nullopt, false},
      {"limit zero pastes every text", false, "a", 0, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(paste_instead_of_typing(c.snippet_asks, c.text, c.paste_above), c.want) << c.name;
  }
}

// An injector and a clipboard that write what they are asked to do into one log.
struct Log {
  std::vector<std::string> lines;
};

std::string describe(std::span<const TypingEvent> events) {
  std::string out;
  for (const TypingEvent& e : events) {
    if (!out.empty()) out += ' ';
    out += e.key_up ? '^' : 'v';
    if (e.vk == kVkBack)
      out += "Back";
    else if (e.vk == kVkControl)
      out += "Ctrl";
    else if (e.vk == kVkV)
      out += "V";
    else if (e.vk == kVkReturn)
      out += "Enter";
    else
      out += static_cast<char>(e.unit);
  }
  return out;
}

struct FakeInjector : Injector {
  explicit FakeInjector(Log& l) : log(l) {}
  void send(std::span<const TypingEvent> events) override {
    log.lines.push_back("keys " + describe(events));
  }
  WindowId foreground_window() override { return 0; }
  void set_foreground_window(WindowId) override {}
  Log& log;
};

struct FakeClipboard : Clipboard {
  FakeClipboard(Log& l, std::optional<std::string> held, bool takeable, bool restorable)
      : log(l), content(std::move(held)), can_take(takeable), can_restore(restorable) {}
  std::optional<std::string> text() override {
    log.lines.push_back("read");
    return content;
  }
  bool set_transient_text(const std::string& text) override {
    log.lines.push_back("transient " + text);
    if (!can_take) return false;
    content = text;
    return true;
  }
  bool set_text(const std::string& text) override {
    log.lines.push_back("set " + text);
    if (!can_restore) return false;
    content = text;
    return true;
  }
  ClipboardRead wait_until_read(std::chrono::milliseconds) override {
    log.lines.push_back("wait");
    return read;
  }
  void clear_transient() override {
    log.lines.push_back("clear");
    content.reset();
  }
  Log& log;
  std::optional<std::string> content;
  bool can_take;
  bool can_restore;
  ClipboardRead read = ClipboardRead::read;
};

TEST(PasteText, ErasesPastesWaitsAndPutsTheOldTextBack) {
  struct Case {
    const char* name;
    std::optional<std::string> held;
    bool takeable;
    bool restorable;
    std::vector<std::string> want;
    std::optional<std::string> after;
    ClipboardRead read = ClipboardRead::read;
  };
  const Case cases[] = {
      {"old text is put back",
       "old words",
       true,
       true,
       {"keys vBack ^Back vBack ^Back", "read", "transient a\nb", "keys vCtrl vV ^V ^Ctrl", "wait",
        "set old words"},
       "old words"},
      {"old text cannot be put back: ours is removed all the same",
       "old words",
       true,
       false,
       {"keys vBack ^Back vBack ^Back", "read", "transient a\nb", "keys vCtrl vV ^V ^Ctrl", "wait",
        "set old words", "clear"},
       std::nullopt},
      {"no text before: ours is removed, not replaced",
       std::nullopt,
       true,
       true,
       {"keys vBack ^Back vBack ^Back", "read", "transient a\nb", "keys vCtrl vV ^V ^Ctrl", "wait",
        "clear"},
       std::nullopt},
      {"clipboard cannot be taken: the text is typed",
       "old words",
       false,
       true,
       {"keys vBack ^Back vBack ^Back", "read", "transient a\nb", "keys va ^a vEnter ^Enter vb ^b"},
       "old words"},
      {"nobody reads the clipboard: the old text is put back and the text typed",
       "old words",
       true,
       true,
       {"keys vBack ^Back vBack ^Back", "read", "transient a\nb", "keys vCtrl vV ^V ^Ctrl", "wait",
        "set old words", "keys va ^a vEnter ^Enter vb ^b"},
       "old words",
       ClipboardRead::not_read},
      {"a platform that cannot tell: nothing is typed",
       "old words",
       true,
       true,
       {"keys vBack ^Back vBack ^Back", "read", "transient a\nb", "keys vCtrl vV ^V ^Ctrl", "wait",
        "set old words"},
       "old words",
       ClipboardRead::cannot_tell},
  };
  for (const Case& c : cases) {
    Log log;
    FakeInjector injector(log);
    FakeClipboard clipboard(log, c.held, c.takeable, c.restorable);
    clipboard.read = c.read;
    paste_text(injector, clipboard, 2, "a\nb", PasteTiming{.read_limit = {}, .after_read = {}});
    EXPECT_EQ(log.lines, c.want) << c.name;
    EXPECT_EQ(clipboard.content, c.after) << c.name;
  }
}

}  // namespace
}  // namespace pravel
