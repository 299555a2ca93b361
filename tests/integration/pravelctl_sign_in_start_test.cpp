#include <gtest/gtest.h>

#include <cstdlib>

#include "bridge/json.hpp"
#include "pravelctl_runner.hpp"

namespace pravel {
namespace {

namespace fs = std::filesystem;
using testing_support::ScratchHome;

Json invoke(const ScratchHome& home, const std::string& command,
            const Json& args = Json::object()) {
  auto r = home.run({"invoke", command, args.dump()});
  Json answer = Json::parse(r.out, nullptr, false);
  EXPECT_FALSE(answer.is_discarded()) << r.out << r.err;
  return answer;
}

Json ok(const Json& value) {
  return Json{{"ok", true}, {"value", value}};
}

fs::path entry(const ScratchHome& home) {
  return home.config_home() / "autostart" / "com.velmar.Pravel.desktop";
}

TEST(PravelctlSignInStart, AutostartEntryStartsPravelHiddenAndGoesAway) {
  ScratchHome home;
  EXPECT_EQ(invoke(home, "get_start_at_sign_in"), ok(false));

  EXPECT_EQ(invoke(home, "set_start_at_sign_in", {{"enabled", true}}), ok(true));
  std::string text = ScratchHome::read(entry(home));
  // pravel beside pravelctl, quoted, with the hidden-start flag.
  fs::path pravel = fs::canonical(std::getenv("PRAVELCTL")).parent_path() / "pravel";
  EXPECT_NE(text.find("\nExec=\"" + pravel.string() + "\" --hidden\n"), std::string::npos) << text;
  EXPECT_TRUE(text.starts_with("[Desktop Entry]\nType=Application\n")) << text;
  EXPECT_EQ(invoke(home, "get_start_at_sign_in"), ok(true));
  // Switching it on again keeps one entry.
  EXPECT_EQ(invoke(home, "set_start_at_sign_in", {{"enabled", true}}), ok(true));
  EXPECT_EQ(
      std::distance(fs::directory_iterator(entry(home).parent_path()), fs::directory_iterator()),
      1);

  EXPECT_EQ(invoke(home, "set_start_at_sign_in", {{"enabled", false}}), ok(false));
  EXPECT_FALSE(fs::exists(entry(home)));
  EXPECT_EQ(invoke(home, "get_start_at_sign_in"), ok(false));
  EXPECT_EQ(invoke(home, "set_start_at_sign_in", {{"enabled", false}}), ok(false));
}

TEST(PravelctlSignInStart, AnEntrySwitchedOffByTheDesktopReadsAsOff) {
  ScratchHome home;
  ScratchHome::write(entry(home), "[Desktop Entry]\nType=Application\nExec=pravel\nHidden=true\n");
  EXPECT_EQ(invoke(home, "get_start_at_sign_in"), ok(false));
  EXPECT_EQ(invoke(home, "set_start_at_sign_in", {{"enabled", true}}), ok(true));
}

TEST(PravelctlSignInStart, BadArgumentsChangeNothing) {
  ScratchHome home;
  for (const Json& args : {Json::object(), Json{{"enabled", "yes"}}, Json{{"enabled", nullptr}}}) {
    Json answer = invoke(home, "set_start_at_sign_in", args);
    EXPECT_EQ(answer["ok"], false) << args.dump();
    EXPECT_NE(answer["error"].get<std::string>().find("invalid args `enabled`"), std::string::npos)
        << answer.dump();
  }
  EXPECT_FALSE(fs::exists(home.config_home() / "autostart"));
}

TEST(PravelctlSignInStart, UnwritableAutostartFolderGivesTheSystemText) {
  ScratchHome home;
  fs::create_directories(home.config_home());
  ScratchHome::write(home.config_home() / "autostart", "not a folder");
  Json answer = invoke(home, "set_start_at_sign_in", {{"enabled", true}});
  EXPECT_EQ(answer["ok"], false);
  EXPECT_NE(answer["error"].get<std::string>().find("(os error "), std::string::npos)
      << answer.dump();
}

}  // namespace
}  // namespace pravel
