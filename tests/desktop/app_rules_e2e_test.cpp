// Per-application rules end to end: `pravelctl engine` with rules naming window classes, three
// xterms of different classes, and a user typing the same shortcuts into each through the Xvfb
// keyboard device. Each xterm runs cat into a file of its own, so the test reads what each
// application received.

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "bridge/json.hpp"
#include "support.hpp"

namespace pravel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::read_file;
using testing::wait_for_value;

class AppRulesEndToEnd : public testing::EngineTest {
 protected:
  void TearDown() override {
    terminals_.clear();
    EngineTest::TearDown();
  }

  std::vector<std::unique_ptr<testing::Terminal>> terminals_;
};

TEST_F(AppRulesEndToEnd, ShortcutsFireOnlyWhereTheirRulesAllow) {
  start_engine(Json::parse(R"({
    "shortcuts": [
      {"shortcut": "sig", "content": "Signed\n", "notInApps": ["pravelbeta"]},
      {"shortcut": "adr", "content": "Street\n", "onlyInApps": ["PravelBeta"]}
    ],
    "expansionOffApps": ["PRAVELVAULT"]
  })"));
  ASSERT_FALSE(HasFailure());
  struct Case {
    std::string window_class;
    bool sig_fires;
    bool adr_fires;
  };
  const Case cases[] = {
      {"PravelAlpha", true, false},
      {"PravelBeta", false, true},
      {"PravelVault", false, false},
  };
  for (const Case& c : cases) {
    terminals_.push_back(
        std::make_unique<testing::Terminal>(dir_ / (c.window_class + ".txt"), c.window_class));
    ASSERT_TRUE(terminals_.back()->ready()) << terminals_.back()->errors();
  }
  // The page offers these to pick from.
  const std::string listed = testing::command_output(std::string(std::getenv("PRAVELCTL")) +
                                                     " invoke list_running_applications");
  for (const Case& c : cases) {
    EXPECT_NE(listed.find('"' + c.window_class + '"'), std::string::npos) << listed;
  }

  testing::PhysicalKeyboard keyboard;
  ASSERT_TRUE(keyboard.ready());
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    ASSERT_TRUE(terminals_[i]->focus()) << c.window_class;
    const fs::path out = dir_ / (c.window_class + ".txt");
    auto received = [&] { return read_file(out); };
    std::string want;
    // An expansion is waited for before Enter, so that the key never lands inside it.
    auto type_line = [&](const std::string& keys, bool fires, const std::string& text) {
      keyboard.type(keys);
      if (fires) {
        want += text;
        EXPECT_EQ(wait_for_value(received, want, 10s), want) << c.window_class;
      } else {
        want += keys;
      }
      keyboard.type("\n");
      want += "\n";
      EXPECT_EQ(wait_for_value(received, want, 10s), want) << c.window_class;
    };
    type_line("sig", c.sig_fires, "Signed\n");
    type_line("adr", c.adr_fires, "Street\n");
  }
}

}  // namespace
}  // namespace pravel
