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

// A clipboard whose content is a description: its text, or the names of its formats.
struct FakeClipboard : Clipboard {
  FakeClipboard(Log& l, std::optional<ClipboardContent> held) : log(l), saved(std::move(held)) {
    content = !saved                   ? "held, not readable"
              : saved->formats.empty() ? ""
                                       : saved->formats.front().name;
  }
  std::optional<std::string> text() override {
    log.lines.push_back("read");
    return content;
  }
  std::optional<ClipboardContent> save() override {
    log.lines.push_back("save");
    return saved;
  }
  bool set_transient_text(const std::string& text) override {
    log.lines.push_back("transient " + text);
    if (!can_take) return false;
    content = text;
    return true;
  }
  bool set_text(const std::string& text) override {
    log.lines.push_back("set " + text);
    content = text;
    return true;
  }
  ClipboardRestore restore(const ClipboardContent& back) override {
    log.lines.push_back("restore");
    if (restore_gives == ClipboardRestore::restored) content = back.formats.front().name;
    if (restore_gives == ClipboardRestore::newer_kept) content = "copied meanwhile";
    return restore_gives;
  }
  ClipboardRead wait_until_read(std::chrono::milliseconds) override {
    log.lines.push_back("wait");
    return read;
  }
  void clear_transient() override {
    log.lines.push_back("clear");
    if (content == "a\nb") content = "";
  }
  Log& log;
  std::optional<ClipboardContent> saved;
  std::string content;
  bool can_take = true;
  ClipboardRestore restore_gives = ClipboardRestore::restored;
  ClipboardRead read = ClipboardRead::read;
};

TEST(PasteText, KeepsTheClipboardWholeOrTypesInstead) {
  const ClipboardContent image{
      {{"image/png", "image/png", 8, "\x89PNG"}, {"text/html", "text/html", 8, "<img>"}}};
  const std::vector<std::string> erase_and_paste = {
      "keys vBack ^Back vBack ^Back", "save", "transient a\nb", "keys vCtrl vV ^V ^Ctrl", "wait"};
  const auto then = [&](std::vector<std::string> more) {
    std::vector<std::string> lines = erase_and_paste;
    lines.insert(lines.end(), more.begin(), more.end());
    return lines;
  };
  const std::string typed = "keys va ^a vEnter ^Enter vb ^b";
  struct Case {
    const char* name;
    std::optional<ClipboardContent> held;
    std::vector<std::string> want;
    std::string after;
    bool takeable = true;
    ClipboardRestore restore_gives = ClipboardRestore::restored;
    ClipboardRead read = ClipboardRead::read;
  };
  const Case cases[] = {
      {"every format held is put back", image, then({"restore"}), "image/png"},
      {"it cannot be put back: ours is removed all the same", image, then({"restore", "clear"}), "",
       true, ClipboardRestore::failed},
      {"another program copied meanwhile: its copy is left", image, then({"restore"}),
       "copied meanwhile", true, ClipboardRestore::newer_kept},
      {"nothing before: ours is removed, not replaced", ClipboardContent{}, then({"clear"}), ""},
      {"it cannot be kept whole: the text is typed and the clipboard left alone",
       std::nullopt,
       {"keys vBack ^Back vBack ^Back", "save", typed},
       "held, not readable"},
      {"the clipboard cannot be taken: the text is typed",
       image,
       {"keys vBack ^Back vBack ^Back", "save", "transient a\nb", typed},
       "image/png",
       false},
      {"nobody reads the clipboard: it is put back and the text typed", image,
       then({"restore", typed}), "image/png", true, ClipboardRestore::restored,
       ClipboardRead::not_read},
      {"a platform that cannot tell: nothing is typed", image, then({"restore"}), "image/png", true,
       ClipboardRestore::restored, ClipboardRead::cannot_tell},
  };
  for (const Case& c : cases) {
    Log log;
    FakeInjector injector(log);
    FakeClipboard clipboard(log, c.held);
    clipboard.can_take = c.takeable;
    clipboard.restore_gives = c.restore_gives;
    clipboard.read = c.read;
    paste_text(injector, clipboard, 2, "a\nb", PasteTiming{.read_limit = {}, .after_read = {}});
    EXPECT_EQ(log.lines, c.want) << c.name;
    EXPECT_EQ(clipboard.content, c.after) << c.name;
  }
}

}  // namespace
}  // namespace pravel
