/*
 * Tests the command table that routes IPC command names to handlers, the argument readers and the
 * Responder. `sample_table` registers three commands: one needing two strings, one with an
 * optional string and a flag, and one that always fails. Each test sends JSON arguments through
 * `CommandTable::handle` and checks, through a recording Responder, whether the call was resolved
 * or rejected and the exact text it got. An unknown name makes `handle` return false without
 * answering. A known one answers exactly once: default commands before `handle` returns, and async
 * commands possibly later and side by side.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "bridge/args.hpp"
#include "bridge/command_table.hpp"

namespace pravel {
namespace {

// Holds the last answer a Responder gave; `count` lets a test tell "answered once" from "never
// answered" or "answered twice".
struct Answer {
  bool ok = false;
  Json value;
  int count = 0;
};

// The lambda keeps a reference to `a`, so the Answer must outlive every call of the returned
// Responder.
Responder recording(Answer& a) {
  return Responder([&a](bool ok, const Json& v) {
    a.ok = ok;
    a.value = v;
    ++a.count;
  });
}

CommandTable sample_table() {
  CommandTable t;
  // Arguments are read in order and the first failure is returned, so with both keys missing the
  // error names `filename`; the table adds the "invalid args ... for command ..." prefix seen in
  // the tests.
  t.add("write_app_file", [](const Args& a) -> CommandResult {
    auto filename = a.text("filename");
    if (!filename) return std::unexpected(filename.error());
    auto content = a.text("content");
    if (!content) return std::unexpected(content.error());
    return Json(*filename + "=" + *content);
  });
  t.add("finish_ai_capture", [](const Args& a) -> CommandResult {
    auto content = a.text_or_null("content");
    if (!content) return std::unexpected(content.error());
    auto paste = a.flag("paste");
    if (!paste) return std::unexpected(paste.error());
    return Json{{"content", *content ? Json(**content) : Json()}, {"paste", *paste}};
  });
  // A body's own failure text, which the table must pass on without the argument-error prefix.
  t.add("fails", [](const Args&) -> CommandResult { return std::unexpected("file is not allowed"); });
  return t;
}

TEST(CommandTable, RoutesExactNamesOnly) {
  auto t = sample_table();
  // A different case, a trailing space, a prefix and the empty name all miss: `handle` returns
  // false and the responder is never called.
  for (const char* name : {"Write_app_file", "write_app_file ", "write_app", ""}) {
    Answer a;
    EXPECT_FALSE(t.handle(name, Json::object(), recording(a))) << name;
    EXPECT_EQ(a.count, 0);
  }
  EXPECT_EQ(not_found_text("Write_app_file"), "Command Write_app_file not found");
}

TEST(CommandTable, DecodesArgumentsInOrderWithExactTexts) {
  auto t = sample_table();
  struct Case {
    Json args;
    bool ok;
    Json value;
  };
  // An array as arguments counts as a bytes payload and fails on the first key read; in the last
  // case an unknown key `extra` is ignored.
  const Case cases[] = {
      {Json::object(), false,
       "invalid args `filename` for command `write_app_file`: command write_app_file missing "
       "required key filename"},
      {Json{{"filename", "a"}, {"content", nullptr}}, false,
       "invalid args `content` for command `write_app_file`: invalid type: null, expected a string"},
      {Json{{"filename", 5}, {"content", 1}}, false,
       "invalid args `filename` for command `write_app_file`: invalid type: integer `5`, expected a "
       "string"},
      {Json::array(), false,
       "invalid args `filename` for command `write_app_file`: command write_app_file expected a "
       "value for key filename but the IPC call used a bytes payload"},
      {Json{{"filename", "a"}, {"content", "b"}, {"extra", true}}, true, "a=b"},
  };
  for (const auto& c : cases) {
    Answer a;
    ASSERT_TRUE(t.handle("write_app_file", c.args, recording(a)));
    EXPECT_EQ(a.count, 1);
    EXPECT_EQ(a.ok, c.ok) << c.args.dump();
    EXPECT_EQ(a.value, c.value) << c.args.dump();
  }
}

TEST(CommandTable, OptionalTextAndFlag) {
  auto t = sample_table();
  struct Case {
    Json args;
    bool ok;
    Json value;
  };
  // Null and a missing key read the same: `content` comes back null and `paste` falls back to
  // false.
  const Case cases[] = {
      {Json::object(), true, Json{{"content", nullptr}, {"paste", false}}},
      {Json{{"content", nullptr}, {"paste", nullptr}}, true, Json{{"content", nullptr}, {"paste", false}}},
      {Json{{"content", "hi"}, {"paste", true}}, true, Json{{"content", "hi"}, {"paste", true}}},
      {Json{{"paste", "yes"}}, false,
       "invalid args `paste` for command `finish_ai_capture`: invalid type: string \"yes\", "
       "expected a boolean"},
      {Json{{"content", 3.5}}, false,
       "invalid args `content` for command `finish_ai_capture`: invalid type: floating point "
       "`3.5`, expected a string"},
  };
  for (const auto& c : cases) {
    Answer a;
    ASSERT_TRUE(t.handle("finish_ai_capture", c.args, recording(a)));
    EXPECT_EQ(a.ok, c.ok) << c.args.dump();
    EXPECT_EQ(a.value, c.value) << c.args.dump();
  }
}

TEST(CommandTable, BodyFailureTextReachesCallerUnchanged) {
  auto t = sample_table();
  Answer a;
  ASSERT_TRUE(t.handle("fails", Json::object(), recording(a)));
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, "file is not allowed");
}

TEST(CommandTable, AsyncCommandsOverlapAndDoNotBlockSyncOnes) {
  using namespace std::chrono_literals;
  CommandTable t = sample_table();
  // Each call returns only once the other one runs at the same time (or reports that it never
  // did). A mutex and a condition variable rather than std::latch: the atomic waits behind
  // std::latch can miss a wake-up with the mingw runtime.
  std::mutex m;
  std::condition_variable cv;
  int arrived = 0;
  // Each call counts itself in and waits up to 20s for the other. It returns its own id only if
  // both were inside at once, and "alone" otherwise, so getting "1" and "2" proves the two async
  // calls overlapped.
  t.add(
      "slow",
      [&](const Args& a) -> CommandResult {
        auto id = a.text("id");
        if (!id) return std::unexpected(id.error());
        std::unique_lock lock(m);
        ++arrived;
        cv.notify_all();
        if (!cv.wait_for(lock, 20s, [&] { return arrived == 2; })) return Json("alone");
        return Json(*id);
      },
      CommandMode::async);

  std::promise<Json> first, second;
  // The responder may run on another thread; a second `set_value` on a promise would throw, so
  // this also relies on each call answering once.
  ASSERT_TRUE(t.handle("slow", Json{{"id", "1"}},
                       Responder([&](bool, const Json& v) { first.set_value(v); })));
  ASSERT_TRUE(t.handle("slow", Json{{"id", "2"}},
                       Responder([&](bool, const Json& v) { second.set_value(v); })));
  // A sync call answers at once while both async calls are in flight.
  Answer sync;
  // Answered before `handle` returns even while both async calls sit blocked in `wait_for`.
  ASSERT_TRUE(t.handle("write_app_file", Json{{"filename", "x"}, {"content", "y"}}, recording(sync)));
  EXPECT_EQ(sync.count, 1);
  auto f1 = first.get_future();
  auto f2 = second.get_future();
  // 30s is longer than the 20s inner wait, so a run without overlap still finishes and fails on
  // its value ("alone") rather than on the timeout.
  ASSERT_EQ(f1.wait_for(30s), std::future_status::ready);
  ASSERT_EQ(f2.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(f1.get(), "1");
  EXPECT_EQ(f2.get(), "2");
}

// Readers for members of a record: a missing member gives "missing field", and a record that is
// not an object gives "expected a map".
TEST(Args, RecordMemberReadersUseTheReadersWording) {
  const Json record = {{"shortcut", ";sig"}, {"title", 7}, {"aiMode", "yes"}, {"content", nullptr}};
  EXPECT_EQ(field_text(record, "shortcut").value(), ";sig");
  EXPECT_EQ(field_text(record, "missing").error(), "missing field `missing`");
  EXPECT_EQ(field_text(record, "title").error(), "invalid type: integer `7`, expected a string");
  EXPECT_EQ(field_text(record, "content").error(), "invalid type: null, expected a string");
  EXPECT_EQ(field_text_or(record, "missing", "x").value(), "x");
  EXPECT_EQ(field_text_or_null(record, "content").value(), std::nullopt);
  EXPECT_EQ(field_text_or_null(record, "missing").value(), std::nullopt);
  EXPECT_EQ(field_bool_or(record, "missing", true).value(), true);
  EXPECT_EQ(field_bool_or(record, "aiMode", false).error(),
            "invalid type: string \"yes\", expected a boolean");
  EXPECT_EQ(field_text(Json(true), "shortcut").error(), "invalid type: boolean `true`, expected a map");
  EXPECT_EQ(describe_mismatch(Json::array(), "a string"), "invalid type: sequence, expected a string");
  EXPECT_EQ(describe_mismatch(Json::object(), "a string"), "invalid type: map, expected a string");
}

// Copies share one answered state: after `r` resolves, the copy's reject is dropped and the copy
// also reports `answered()`.
TEST(Responder, AnswersOnce) {
  Answer a;
  Responder r = recording(a);
  Responder copy = r;
  r.resolve("one");
  copy.reject("two");
  EXPECT_EQ(a.count, 1);
  EXPECT_TRUE(a.ok);
  EXPECT_TRUE(copy.answered());
}

}  // namespace
}  // namespace pravel
