// The command line, the start modes and the one-shot tools.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "../support/scratch_folder.h"
#include "app/command_line.h"
#include "netplay/netplay.h"

namespace fs = std::filesystem;

namespace {

StartOptions parse(std::vector<std::string> args, PsxNetplayConfig* net = nullptr) {
  args.insert(args.begin(), "tavrun");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  StartOptions o;
  parse_command_line(static_cast<int>(argv.size()), argv.data(), o, net);
  return o;
}

class CommandLinePaths : public ScratchFolder {
 protected:
  CommandLinePaths() : ScratchFolder("tav_cmdline") {}
};

}  // namespace

TEST(CommandLine, OptionsAndTheirValues) {
  StartOptions o = parse({"--disc", "a.cue", "--game", "g.toml", "--memcard-dir", "cards", "--debug-port", "4400",
                          "--window-title", "Title", "--renderer", "vulkan"});
  EXPECT_EQ(o.disc, "a.cue");
  EXPECT_TRUE(o.has_disc);
  EXPECT_EQ(o.game, "g.toml");
  EXPECT_EQ(o.memcard_dir, "cards");
  EXPECT_EQ(o.debug_port, 4400);
  EXPECT_EQ(o.window_title, "Title");
  EXPECT_EQ(o.renderer, 2);
  EXPECT_FALSE(o.bios_given);
  EXPECT_EQ(o.bios, "bios/OpenBIOS.BIN");
  // Names are exact: capitals are another word; a value missing at the end
  // is ignored; the later of two wins.
  EXPECT_EQ(parse({"--renderer", "software", "--renderer", "opengl"}).renderer, 1);
}

// Input the parser does not use is still ignored (a launcher or script may
// pass options this build does not know), but each piece is named on
// standard error, once, and the run goes on with what it had.
TEST(CommandLine, IgnoredInputIsNamedOnceAndTheRestApplies) {
  struct Case {
    std::vector<std::string> args;
    const char* line;  // standard error, exactly
    int debug_port, renderer, net_delay, net_enabled;
  } cases[] = {
      {{"--bogus", "--headless"}, "tavrun: ignoring unknown option --bogus\n", -1, -1, 2, 0},
      {{"-x"}, "tavrun: ignoring unknown option -x\n", -1, -1, 2, 0},
      {{"--renderer"}, "tavrun: ignoring --renderer without a value\n", -1, -1, 2, 0},
      {{"--debug-port", "4400", "--disc"}, "tavrun: ignoring --disc without a value\n", 4400, -1, 2, 0},
      {{"--debug-port", "abc"}, "tavrun: --debug-port abc is not a port number (1-65535)\n", -1, -1, 2, 0},
      // Outside 1-65535 the port is refused, never cut to 16 bits (70000
      // would be 4464); the earlier good value stays.
      {{"--debug-port", "4400", "--debug-port", "70000"},
       "tavrun: --debug-port 70000 is not a port number (1-65535)\n", 4400, -1, 2, 0},
      {{"--debug-port", "0"}, "tavrun: --debug-port 0 is not a port number (1-65535)\n", -1, -1, 2, 0},
      {{"--debug-port", "12ab"}, "tavrun: --debug-port 12ab is not a port number (1-65535)\n", -1, -1, 2, 0},
      {{"--debug-port", "65535"}, "", 65535, -1, 2, 0},
      {{"--net-delay", "3x"}, "tavrun: --net-delay 3x is not a number; ignored\n", -1, -1, 2, 0},
      {{"--net-delay", "-1"}, "tavrun: --net-delay -1 is not a number; ignored\n", -1, -1, 2, 0},
      {{"--net-delay", "20"}, "", -1, -1, 20, 1},
      {{"--net-delay", "21"}, "tavrun: --net-delay 21 is not a number; ignored\n", -1, -1, 2, 0},
      // An address without a port is refused; a cut one would name another.
      {{"--net-bind", "0.0.0.0"},
       "tavrun: --net-bind 0.0.0.0 is not a host, a colon and a port from 1 to 65535; ignored\n", -1, -1, 2, 0},
      // A name given after a good one is refused against it at once.
      {{"--renderer", "vulkan", "--renderer", "banana"},
       "tavrun: --renderer banana not recognised (software, opengl, vulkan); keeping vulkan\n", -1, 2, 2, 0},
      // Without one before it, the line waits for the renderer in force.
      {{"--renderer", "OpenGL"}, "", -1, -1, 2, 0},
  };
  for (const Case& c : cases) {
    PsxNetplayConfig net;
    psx_netplay_config_defaults(&net);
    testing::internal::CaptureStderr();
    const StartOptions o = parse(c.args, &net);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line) << c.args[0];
    EXPECT_EQ(o.debug_port, c.debug_port) << c.args[0];
    EXPECT_EQ(o.renderer, c.renderer) << c.args[0];
    EXPECT_EQ(net.delay, c.net_delay) << c.args[0];
    EXPECT_EQ(net.enabled, c.net_enabled) << c.args[0];
  }
  // The renderer line names the renderer that the run keeps.
  StartOptions o = parse({"--renderer", "banana"});
  EXPECT_EQ(command_line_renderer_note(o, 1),
            "tavrun: --renderer banana not recognised (software, opengl, vulkan); keeping opengl");
  EXPECT_EQ(command_line_renderer_note(o, 0),
            "tavrun: --renderer banana not recognised (software, opengl, vulkan); keeping software");
  EXPECT_EQ(command_line_renderer_note(parse({"--renderer", "banana", "--renderer", "opengl"}), 1), "");
  EXPECT_EQ(command_line_renderer_note(parse({}), 1), "");
}

TEST(CommandLine, PositionalArgumentsAreTheBios) {
  testing::internal::CaptureStderr();
  StartOptions o = parse({"first.bin", "second.bin"});
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "tavrun: ignoring unexpected positional argument after BIOS selection: second.bin\n");
  EXPECT_EQ(o.bios, "first.bin");
  EXPECT_TRUE(o.bios_given);
  EXPECT_FALSE(o.has_disc);
  testing::internal::CaptureStderr();
  o = parse({"--bios", "b.bin", "extra"});
  EXPECT_NE(testing::internal::GetCapturedStderr().find("extra"), std::string::npos);
  EXPECT_EQ(o.bios, "b.bin");
}

TEST(CommandLine, StartModes) {
  unsetenv("KELVANE_LAUNCHER_PREGAME");
  StartOptions o = parse({"--headless"});
  EXPECT_TRUE(o.headless && o.launcher_suppressed && !o.headless_opengl);
  o = parse({"--headless-opengl"});
  EXPECT_TRUE(o.headless && o.headless_opengl && o.launcher_suppressed);
  o = parse({"--hidden-window", "--game-mode"});
  EXPECT_TRUE(o.hidden_window && o.launcher_suppressed);
  EXPECT_EQ(o.game_mode_choice, 1);
  EXPECT_EQ(parse({"--game-mode", "--no-game-mode"}).game_mode_choice, 0);
  EXPECT_FALSE(parse({"--netplay-query"}).launcher_forced);  // its value is missing
  EXPECT_TRUE(parse({"--netplay-query", "x"}).launcher_forced);
  o = parse({"--launcher", "--no-launcher", "--launcher-disc-check"});
  EXPECT_TRUE(o.launcher_forced && o.launcher_suppressed && o.disc_check);
  ASSERT_NE(std::getenv("KELVANE_LAUNCHER_PREGAME"), nullptr);
  EXPECT_STREQ(std::getenv("KELVANE_LAUNCHER_PREGAME"), "1");
}

TEST(CommandLine, NetplayOptionsOverrideTheEnvironmentAndEnable) {
  setenv("PSX_NET_DELAY", "5", 1);
  setenv("PSX_NET_BIND", "1.2.3.4:1000", 1);
  PsxNetplayConfig net;
  psx_netplay_config_defaults(&net);
  EXPECT_EQ(net.slots, 2);
  EXPECT_EQ(net.input_player, -1);
  EXPECT_EQ(net.delay, 2);
  EXPECT_EQ(net.prediction, 4);
  EXPECT_EQ(net.session_id, 1u);
  EXPECT_STREQ(net.bind, "0.0.0.0:7777");
  psx_netplay_apply_env(&net);
  EXPECT_EQ(net.delay, 5);
  EXPECT_STREQ(net.bind, "1.2.3.4:1000");
  EXPECT_EQ(net.enabled, 0);
  const std::string peer = std::string(58, 'p') + ":7777";  // 63 characters
  testing::internal::CaptureStderr();
  parse({"--net-delay", "3", "--net-peer", peer, "--net-session-id", "77", "--net-peer", "p" + peer}, &net);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("--net-peer p" + peer + " is not a host"), std::string::npos);
  EXPECT_EQ(net.enabled, 1);
  EXPECT_EQ(net.delay, 3);
  EXPECT_EQ(std::string(net.peer), peer);  // the 64-character one is refused
  EXPECT_EQ(net.session_id, 77u);
  unsetenv("PSX_NET_DELAY");
  unsetenv("PSX_NET_BIND");
}

// An unquoted path with blanks is taken whole when it names something, and
// the first word alone when nothing along the way exists; the join stops
// before the next option.
TEST_F(CommandLinePaths, PathValuesSpanUnquotedBlanks) {
  const std::string a = dir_ + "/My";
  fs::create_directories(dir_ + "/My Games");
  std::ofstream(dir_ + "/My Games/Vellum Tide.cue") << "x";
  StartOptions o = parse({"--disc", a, "Games/Vellum", "Tide.cue", "--bios", "b.bin"});
  EXPECT_EQ(o.disc, dir_ + "/My Games/Vellum Tide.cue");
  EXPECT_EQ(o.bios, "b.bin");
  // Scanning goes on after the first word: the others are positional.
  testing::internal::CaptureStderr();
  o = parse({"--disc", a, "Missing", "Parts.cue"});
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(o.disc, a);
  EXPECT_EQ(o.bios, "Missing");
  o = parse({"--disc", a, "Games", "--headless"});
  EXPECT_EQ(o.disc, dir_ + "/My Games");
  EXPECT_TRUE(o.headless);
  fs::remove_all(dir_ + "/My Games");
}

// A path option followed at once by another option has no value: it is
// named as missing and the next option is read as one, so no folder named
// "--disc" is made and the disc is kept.
TEST(CommandLine, APathOptionRightBeforeAnotherOptionHasNoValue) {
  const struct {
    std::vector<std::string> args;
    const char* line;
    const char* disc;
    const char* memcard_dir;
    bool has_memcard_dir;
  } cases[] = {
      {{"--memcard-dir", "--disc", "x.cue"}, "tavrun: ignoring --memcard-dir without a value (--disc follows it)\n",
       "x.cue", "", false},
      {{"--disc", "--memcard-dir", "cards"}, "tavrun: ignoring --disc without a value (--memcard-dir follows it)\n",
       "", "cards", true},
      {{"--bios", "--headless", "--disc", "x.cue"}, "tavrun: ignoring --bios without a value (--headless follows it)\n",
       "x.cue", "", false},
      {{"--game", "--disc", "x.cue"}, "tavrun: ignoring --game without a value (--disc follows it)\n", "x.cue", "",
       false},
      // One dash is no option: the value stands.
      {{"--memcard-dir", "-cards", "--disc", "x.cue"}, "", "x.cue", "-cards", true},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStderr();
    const StartOptions o = parse(c.args);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line) << c.args[0] << " " << c.args[1];
    EXPECT_EQ(o.disc, c.disc);
    EXPECT_EQ(o.has_disc, *c.disc != 0);
    EXPECT_EQ(o.memcard_dir, c.memcard_dir);
    EXPECT_EQ(o.has_memcard_dir, c.has_memcard_dir);
    EXPECT_FALSE(o.bios_given) << c.args[0];
    EXPECT_FALSE(o.has_game);
  }
}

// Every option that takes a value refuses an option standing right after
// it as that value, in one line, as the path options do; the option after
// it is then read as the option it is (here, the disc).
TEST(CommandLine, AValueOptionRightBeforeAnotherOptionHasNoValue) {
  for (const char* option : {"--debug-port", "--renderer", "--window-title", "--netplay-query", "--net-slot",
                             "--net-input-player", "--net-bind", "--net-peer", "--net-delay", "--net-session-id"}) {
    PsxNetplayConfig net;
    psx_netplay_config_defaults(&net);
    testing::internal::CaptureStderr();
    const StartOptions o = parse({option, "--disc", "x.cue"}, &net);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              std::string("tavrun: ignoring ") + option + " without a value (--disc follows it)\n");
    EXPECT_EQ(o.disc, "x.cue") << option;
    EXPECT_TRUE(o.has_disc) << option;
    EXPECT_FALSE(o.has_window_title || o.launcher_forced || o.has_rejected_renderer) << option;
    EXPECT_EQ(o.renderer, -1) << option;
    EXPECT_EQ(o.debug_port, -1) << option;
    EXPECT_EQ(net.enabled, 0) << option;
  }
  // A value of one dash is a value: a title, a negative number refused as
  // a number.
  EXPECT_EQ(parse({"--window-title", "-x-", "--disc", "x.cue"}).window_title, "-x-");
}

TEST(CommandLine, WithdrawnSwitchValues) {
  struct Case {
    const char* value;
    bool on;
  } cases[] = {{"", false},     {"0", false},    {"off", false}, {"OFF", false},  {"False", false},
               {"no", false},   {"NO", false},   {"1", true},    {"yes", true},   {"on", true},
               {"enabled", true}, {"offoff", true}, {"false!", true}};
  for (const Case& c : cases) EXPECT_EQ(withdrawn_switch_value_on(c.value), c.on) << "'" << c.value << "'";
  EXPECT_FALSE(withdrawn_switch_value_on(nullptr));
}

TEST(CommandLine, WhetherAPersonIsAtTheScreen) {
  unsetenv("PSX_NO_LAUNCHER");
  EXPECT_TRUE(start_is_interactive(false, false, false));
  EXPECT_FALSE(start_is_interactive(false, true, false));
  EXPECT_FALSE(start_is_interactive(false, false, true));
  EXPECT_TRUE(start_is_interactive(true, true, true));
  setenv("PSX_NO_LAUNCHER", "0", 1);  // any value, "0" included
  EXPECT_FALSE(start_is_interactive(false, false, false));
  EXPECT_TRUE(start_is_interactive(true, false, false));
  setenv("PSX_NO_LAUNCHER", "", 1);
  EXPECT_FALSE(start_is_interactive(false, false, false));
  unsetenv("PSX_NO_LAUNCHER");
  for (const char* v : {"", "0", "05"}) {
    setenv("PSX_HEADLESS", v, 1);
    EXPECT_FALSE(env_on_not_zero(PSX_ENV_HEADLESS)) << v;
  }
  setenv("PSX_HEADLESS", "no", 1);
  EXPECT_TRUE(env_on_not_zero(PSX_ENV_HEADLESS));
  unsetenv("PSX_HEADLESS");
}

TEST_F(CommandLinePaths, ModPluginAudit) {
  const auto audit = [](std::vector<std::string> args, std::string* out) {
    args.insert(args.begin(), "tavrun");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    testing::internal::CaptureStdout();
    const int rc = run_audit_mod_plugins(static_cast<int>(argv.size()), argv.data());
    *out = testing::internal::GetCapturedStdout();
    return rc;
  };
  std::string out;
  EXPECT_EQ(audit({"--headless"}, &out), -1);  // not asked for
  EXPECT_EQ(audit({"--audit-mod-plugins", "--headless"}, &out), 1);
  EXPECT_EQ(out, "mod plugin audit: 0 manifest(s), 0 declared id(s), 0 registered id(s)\nmod plugin audit: FAIL\n");
  fs::create_directories(dir_ + "/pkg/a");
  // The audit reads each manifest with the manifest reader: a whole, valid one.
  std::ofstream(dir_ + "/pkg/a/manifest.toml")
      << "format_version = 5\nid = \"a\"\nversion = \"1.0.0\"\nname = \"A\"\n[[target]]\ngame_id = \"VLTD\"\n"
         "[[feature]]\nid = \"f\"\nname = \"F\"\n"
         "[[plugin]]\nfeature = \"f\"\nid = \"psx.one\"\n[[plugin]]\nfeature = \"f\"\nid = \"psx.two\"\n";
  EXPECT_EQ(audit({"--audit-mod-plugins", dir_ + "/pkg"}, &out), 0);
  EXPECT_EQ(out, "mod plugin audit: 1 manifest(s), 2 declared id(s), 0 registered id(s)\nmod plugin audit: PASS\n");
  std::ofstream(dir_ + "/pkg/a/manifest.toml") << "[[plugin]\n";
  EXPECT_EQ(audit({"--audit-mod-plugins", dir_ + "/pkg", dir_ + "/none"}, &out), 1);
  EXPECT_NE(out.find("  manifest error: " + dir_ + "/pkg/a/manifest.toml: "), std::string::npos) << out;
  EXPECT_NE(out.find("  manifest error: " + dir_ + "/none: not a directory\n"), std::string::npos) << out;
  fs::remove_all(dir_ + "/pkg");
}
