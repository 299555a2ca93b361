#include "platform/linux/desktop_entry.hpp"

#include <gtest/gtest.h>

namespace pravel {
namespace {

TEST(DesktopEntry, ExecArgumentIsQuotedAndEscapedTwice) {
  struct Case {
    std::string_view argument;
    std::string_view written;  // as it stands in the file
  };
  const Case cases[] = {
      {"/usr/bin/pravel", R"("/usr/bin/pravel")"},
      {"/home/a b/pravel", R"("/home/a b/pravel")"},
      {"/opt/100%/pravel", R"("/opt/100%%/pravel")"},
      {R"(/o"p`t$x\y/pravel)", R"("/o\\"p\\`t\\$x\\\\y/pravel")"},
      {"/opt/prävel/'q'", R"("/opt/prävel/'q'")"},
  };
  for (const auto& c : cases) {
    auto written = desktop_exec_argument(c.argument);
    ASSERT_TRUE(written) << c.argument;
    EXPECT_EQ(*written, c.written) << c.argument;
  }
  for (std::string_view bad :
       {std::string_view("/a\nb"), std::string_view("/a\tb"), std::string_view("/a\x7f")}) {
    auto written = desktop_exec_argument(bad);
    ASSERT_FALSE(written);
    EXPECT_NE(written.error().find("control character"), std::string::npos);
  }
}

TEST(DesktopEntry, SwitchedOffByHiddenOrGnomeKeyInTheMainGroupOnly) {
  struct Case {
    std::string_view text;
    bool enabled;
  };
  const Case cases[] = {
      {"[Desktop Entry]\nExec=pravel\n", true},
      {"[Desktop Entry]\nHidden=true\n", false},
      {"[Desktop Entry]\r\nHidden = true\r\n", false},
      {"[Desktop Entry]\nHidden=false\n", true},
      {"[Desktop Entry]\nX-GNOME-Autostart-enabled=false\n", false},
      {"[Desktop Entry]\nExec=pravel\n[Desktop Action x]\nHidden=true\n", true},
  };
  for (const auto& c : cases) EXPECT_EQ(autostart_entry_enabled(c.text), c.enabled) << c.text;
}

}  // namespace
}  // namespace pravel
