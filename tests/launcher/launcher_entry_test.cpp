// The launcher entry's companions: the window-size file, the netplay
// hand-off with its status file, the settings file of the SUPER NINTENDO
// profile, and the small services (boot timing, assets folder, switches,
// the mods' file-path options).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <fstream>
#include <string>
#include <vector>

#include "launcher/launcher_entry.h"
#include "launcher/launcher_settings.h"
#include "launcher/platform/launcher_boot.h"
#include "launcher/platform/launcher_pickers.h"
#include "mods/mod_provider.h"
#include "../support/file_contents.h"

namespace fs = std::filesystem;

namespace {

struct TempDir {
  fs::path path;
  TempDir() {
    std::string t = (fs::temp_directory_path() / "launcher_entry_XXXXXX").string();
    path = mkdtemp(t.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

TEST(LauncherWindowSize, DimensionRule) {
  const struct {
    const char* text;
    int value;
  } cases[] = {{"1280", 1280}, {"1280 \r\n", 1280}, {"  +640\t", 640}, {"1280x", 0},  {"150", 0},
               {"200", 200},   {"16384", 16384},  {"16385", 0},      {"", 0},       {"-300", 0},
               {"99999999999999999999", 0}};
  for (const auto& c : cases) EXPECT_EQ(launcher_window_dimension(c.text), c.value) << '"' << c.text << '"';
}

TEST(LauncherWindowSize, SizeFileBesideTheSettingsFile) {
  EXPECT_EQ(launcher_window_size_path("C:/g/config.ini"), "C:/g/launcher-window.ini");
  EXPECT_EQ(launcher_window_size_path("a\\b/c\\config.ini"), "a\\b/c\\launcher-window.ini");
  EXPECT_EQ(launcher_window_size_path("config.ini"), "launcher-window.ini");
  EXPECT_EQ(launcher_window_size_path(""), "");
  EXPECT_EQ(launcher_window_size_path((std::string(1004, 'a') + "/config.ini").c_str()), "");

  TempDir t;
  const std::string file = (t.path / "launcher-window.ini").string();
  int w = 0, h = 0;
  launcher_window_size_read(file, &w, &h);  // missing
  EXPECT_EQ(w, 1100);
  EXPECT_EQ(h, 880);
  write(file, "logical_width=1280\n");  // only one value
  launcher_window_size_read(file, &w, &h);
  EXPECT_EQ(w, 1100);
  EXPECT_EQ(h, 880);
  write(file, "logical_width=1280 \r\nlogical_height=700\nlogical_height=720\n");  // later lines win
  launcher_window_size_read(file, &w, &h);
  EXPECT_EQ(w, 1280);
  EXPECT_EQ(h, 720);

  EXPECT_FALSE(launcher_window_size_write(file, 150, 720));
  EXPECT_EQ(file_text(file), "logical_width=1280 \r\nlogical_height=700\nlogical_height=720\n");
  ASSERT_TRUE(launcher_window_size_write(file, 900, 600));
  EXPECT_EQ(file_text(file), "# Launcher dimensions in logical UI units.\nlogical_width=900\nlogical_height=600\n");
  EXPECT_EQ(fs::directory_iterator(t.path)->path().filename(), "launcher-window.ini");  // no temporary left
}

TEST(LauncherHandoff, StatusJsonEscapesTheReason) {
  EXPECT_EQ(launcher_handoff_status_json(nullptr), "{\"ok\":true}\n");
  EXPECT_EQ(launcher_handoff_status_json("a \"b\"\tc\\d\n"), "{\"ok\":false,\"why\":\"a \\\"b\\\" c\\\\d \"}\n");
}

// A netplay table whose settle answers what the test asks.
struct FakeNetplay {
  int ingest_rc = 0;
  int settle_rc = 1;
  int settle_valid = 1;
  int released = 0;
  std::string seen;
};
FakeNetplay g_np;

int np_ingest(void*, const char* record, char* reason, int size) {
  g_np.seen = record;
  if (g_np.ingest_rc) std::snprintf(reason, size, "refused: bad record");
  return g_np.ingest_rc;
}
int np_settle(void*, KelvaneLauncherCNetplayLaunch* l) {
  l->valid = g_np.settle_valid;
  l->session_id = 77;
  l->slot = 1;
  return g_np.settle_rc;
}
void np_release(void*) { ++g_np.released; }
const char* np_error(void*) { return "peer gone"; }

class Handoff : public testing::Test {
 protected:
  void TearDown() override { unsetenv("KELVANE_NETPLAY_LAUNCH"); }
  int run(const fs::path& record, KelvaneLauncherCSettings* s, const KelvaneLauncherCGameInfo* g, char* out) {
    setenv("KELVANE_NETPLAY_LAUNCH", record.c_str(), 1);
    const int rc = kelvane_launcher_run_window("t", s, g, nullptr, "disc.cue", out, 64);
    // The request is used up: a relaunched program must not see it.
    const char* left = std::getenv("KELVANE_NETPLAY_LAUNCH");
    EXPECT_TRUE(left && !*left);
    return rc;
  }
  TempDir t;
};

TEST_F(Handoff, NetplayHandoffSettlesOrReports) {
  static KelvaneLauncherCSettings s{};
  KelvaneLauncherCNetplayCallbacks cb{};
  cb.ingest_record = np_ingest;
  cb.settle_launch = np_settle;
  cb.last_error = np_error;
  cb.release = np_release;
  KelvaneLauncherCGameInfo g{};
  g.netplay = &cb;
  const fs::path rec = t.path / "match.json";
  char out[64] = "unchanged";

  // No table: refused with the fixed sentence, result 1.
  write(rec, "{}");
  KelvaneLauncherCGameInfo bare{};
  EXPECT_EQ(run(rec, &s, &bare, out), 1);
  EXPECT_EQ(file_text(rec.string() + ".status"),
            "{\"ok\":false,\"why\":\"this build of the game cannot start a match it did not negotiate itself; "
            "update the game\"}\n");

  // Exactly 4 MiB is read; one byte more is too large.
  write(rec, std::string(4194304, 'x'));
  g_np = FakeNetplay{};
  EXPECT_EQ(run(rec, &s, &g, out), 0);
  EXPECT_EQ(g_np.seen.size(), 4194304u);
  EXPECT_EQ(file_text(rec.string() + ".status"), "{\"ok\":true}\n");
  EXPECT_EQ(s.netplay_launch.session_id, 77u);
  EXPECT_EQ(g_np.released, 1);
  EXPECT_STREQ(out, "disc.cue");
  write(rec, std::string(4194305, 'x'));
  EXPECT_EQ(run(rec, &s, &g, out), 1);
  EXPECT_NE(file_text(rec.string() + ".status").find("is empty or too large"), std::string::npos);

  // The game's own refusal and a failed settle carry their reasons.
  write(rec, "{\"m\":1}");
  g_np = FakeNetplay{};
  g_np.ingest_rc = 1;
  EXPECT_EQ(run(rec, &s, &g, out), 1);
  EXPECT_EQ(file_text(rec.string() + ".status"), "{\"ok\":false,\"why\":\"refused: bad record\"}\n");
  g_np = FakeNetplay{};
  g_np.settle_valid = 0;
  EXPECT_EQ(run(rec, &s, &g, out), 1);
  EXPECT_EQ(file_text(rec.string() + ".status"),
            "{\"ok\":false,\"why\":\"the game could not settle the match: peer gone\"}\n");
  EXPECT_EQ(g_np.released, 0);

  // A missing record.
  EXPECT_EQ(run(t.path / "none.json", &s, &g, out), 1);
  EXPECT_NE(file_text((t.path / "none.json").string() + ".status").find("cannot read the launch record"),
            std::string::npos);
}

TEST(LauncherSettings, SuperNintendoProfileFile) {
  TempDir t;
  const std::string ini = (t.path / "config.ini").string();
  write(ini,
        "; comment\n[graphics]\nwindowscale = 3 ; big\nShader = a;b.glsl\nDisplayAspect = 8:7\n"
        "[Sound]\nVolume = 50x\nAudioFreq = 22050\n[Controller]\nSourceP1 = 1\n");
  KelvaneLauncherCGameInfo g{};
  g.platform_name = "Super Nintendo";
  g.config_path = ini.c_str();
  g.shader_offered = 1;
  KelvaneLauncherCSettings s{};
  s.volume = 70;
  launcher_settings_load(&s, &g);
  EXPECT_EQ(s.window_scale, 3);
  EXPECT_STREQ(s.shader_path, "a;b.glsl");
  EXPECT_EQ(s.aspect_mode, 0);  // not offered
  EXPECT_EQ(s.volume, 70);      // 50x is no number
  EXPECT_EQ(s.audio_rate, 22050);
  EXPECT_EQ(s.player_source[0], 1);

  // Only what changed is written, with the gamepad switch.
  KelvaneLauncherCSettings after = s;
  after.player_source[0] = 2;
  const std::string before = file_text(ini);
  launcher_settings_save(&after, &s, &g);
  const std::string now = file_text(ini);
  EXPECT_NE(now.find("SourceP1 = 2"), std::string::npos) << now;
  EXPECT_NE(now.find("[GamepadMap]\nEnableGamepad1 = true"), std::string::npos) << now;
  EXPECT_EQ(now.find("SourceP1 = 1"), std::string::npos);
  EXPECT_NE(now.find("windowscale = 3 ; big"), std::string::npos);  // the rest kept

  // The PlayStation profile touches no file.
  g.platform_name = "PLAYSTATION";
  after.window_scale = 5;
  launcher_settings_save(&after, &s, &g);
  EXPECT_EQ(file_text(ini), now);
  KelvaneLauncherCSettings fresh{};
  launcher_settings_load(&fresh, &g);
  EXPECT_EQ(fresh.window_scale, 0);
  (void)before;
}

// Each bound of the profile's file, a file just inside and just outside it:
// 1 MiB, 20,000 lines, lines of 2,046 bytes. A file past the size is not
// read; a line past the line bound is named and passed over.
TEST(LauncherSettings, EachBoundJustInsideAndJustOutside) {
  TempDir t;
  const std::string ini = (t.path / "config.ini").string();
  std::string full = "[graphics]\nwindowscale = 3\n";
  while (full.size() < (1u << 20))
    full += ";" + std::string(std::min<size_t>(2000, (1u << 20) - full.size() - 2), 'c') + "\n";
  ASSERT_EQ(full.size(), 1u << 20);
  const struct {
    const char* what;
    std::string text;
    int scale;  // 0: nothing read
    std::string problem;
  } cases[] = {
      {"1 MiB", full, 3, ""},
      {"1 MiB and a byte", full + "\n", 0,
       "[launcher] " + ini + " is 1,048,577 bytes, more than the 1,048,576 a configuration file may hold; the "
       "settings were not read\n"},
      {"the setting on line 20,000", "[graphics]\n" + std::string(19998, '\n') + "windowscale = 3\n", 3, ""},
      {"the setting on line 20,001", "[graphics]\n" + std::string(19999, '\n') + "windowscale = 3\n", 0,
       "tavrun: " + ini + " has more than 20,000 lines; the rest are not read\n"},
      {"a line of 2,046 bytes", "[graphics]\nwindowscale = 3" + std::string(2031, ' ') + "\n", 3, ""},
      {"a line of 2,047 bytes", "[graphics]\nwindowscale = 3" + std::string(2032, ' ') + "\n", 0,
       "tavrun: " + ini + ":2: the line is 2,047 bytes long, more than 2,046; ignored\n"},
  };
  KelvaneLauncherCGameInfo g{};
  g.platform_name = "Super Nintendo";
  g.config_path = ini.c_str();
  for (const auto& c : cases) {
    write(ini, c.text);
    KelvaneLauncherCSettings s{};
    testing::internal::CaptureStderr();
    launcher_settings_load(&s, &g);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.problem) << c.what;
    EXPECT_EQ(s.window_scale, c.scale) << c.what;
  }
}

unsigned long long g_clock_ns = 0;
unsigned long long fake_clock() { return g_clock_ns; }

TEST(LauncherBoot, TimingAssetsAndSwitches) {
  // Timing: the first variable decides when set, "0..." is off.
  setenv("PSX_LAUNCHER_BOOT_TIMING", "0", 1);
  setenv("DAV_BOOT_TIMING", "1", 1);
  launcher_boot_timing_reset(fake_clock);
  testing::internal::CaptureStderr();
  launcher_boot_timing_mark("a");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  unsetenv("PSX_LAUNCHER_BOOT_TIMING");
  launcher_boot_timing_reset(fake_clock);
  g_clock_ns = 1000000000ull;
  testing::internal::CaptureStderr();
  launcher_boot_timing_mark("a");
  g_clock_ns += 12500000ull;  // 12.5 ms later
  launcher_boot_timing_mark(nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[boot-timing] +    0.0 ms  total     0.0 ms  a\n[boot-timing] +   12.5 ms  total    12.5 ms  ?\n");
  unsetenv("DAV_BOOT_TIMING");
  launcher_boot_timing_reset(nullptr);

  TempDir t;
  char out[4096];
  const std::string base = t.path.string() + "/";
  EXPECT_EQ(launcher_assets_dir_resolve(base.c_str(), out, sizeof out), t.path.string().size());
  EXPECT_EQ(std::string(out), t.path.string());
  fs::create_directory(t.path / "assets");
  const std::string other = t.path.string() + "//";  // another text: not the cached answer
  launcher_assets_dir_resolve(other.c_str(), out, sizeof out);
  EXPECT_EQ(std::string(out), (t.path / "assets").string());
  EXPECT_EQ(launcher_assets_dir_resolve(other.c_str(), out, 5), 0u);
  EXPECT_EQ(launcher_assets_dir_resolve("", out, sizeof out), 0u);

  char a0[] = "game", a1[] = "--launcher", a2[] = "--", a3[] = "--no-launcher";
  char* argv[] = {a0, a1, a2, a3, nullptr};
  int argc = 4;
  EXPECT_EQ(kelvane_launcher_parse_cli_args(&argc, argv), 1);
  ASSERT_EQ(argc, 3);
  EXPECT_STREQ(argv[1], "--");
  EXPECT_STREQ(argv[2], "--no-launcher");
  EXPECT_EQ(kelvane_launcher_cli_should_skip(2, 0), 1);
  EXPECT_EQ(kelvane_launcher_cli_should_skip(1, 1), 0);
  EXPECT_EQ(kelvane_launcher_cli_should_skip(0, 1), 1);
}

KelvaneLauncherCModTextPath text_path(const char* title, std::initializer_list<const char*> patterns) {
  KelvaneLauncherCModTextPath d{};
  std::snprintf(d.title, sizeof d.title, "%s", title);
  for (const char* p : patterns) std::snprintf(d.patterns[d.pattern_count++], sizeof d.patterns[0], "%s", p);
  return d;
}

TEST(LauncherModTextPaths, KeysChecksAndLimit) {
  static const char tables[2] = {};
  const auto* mods = reinterpret_cast<const KelvaneLauncherCModProvider*>(&tables[0]);
  const auto* other = reinterpret_cast<const KelvaneLauncherCModProvider*>(&tables[1]);
  const KelvaneLauncherCModTextPath png = text_path("Choose a texture", {"*.png", "*.PNG"});
  const std::string id95(95, 'p'), id96(96, 'p');

  // Ids: package and option present, non-empty and below 96 bytes; the
  // feature may be absent or empty but not longer.
  const struct {
    const char *package, *feature, *option;
    int result;
  } ids[] = {{"pkg", nullptr, "opt", 1}, {"pkg", "", "opt2", 1},       {id95.c_str(), "f", "opt", 1},
             {nullptr, nullptr, "opt", 0}, {"", nullptr, "opt", 0},    {id96.c_str(), nullptr, "opt", 0},
             {"pkg", id96.c_str(), "opt", 0}, {"pkg", nullptr, nullptr, 0}, {"pkg", nullptr, "", 0},
             {"pkg", nullptr, id96.c_str(), 0}};
  for (const auto& c : ids)
    EXPECT_EQ(kelvane_launcher_register_mod_text_path_v1(mods, c.package, c.feature, c.option, &png), c.result)
        << (c.package ? c.package : "(null)") << " / " << (c.feature ? c.feature : "(null)") << " / "
        << (c.option ? c.option : "(null)");

  // Descriptors: 0..8 patterns, a terminated title, each counted pattern
  // non-empty and terminated (patterns past the count are not read).
  KelvaneLauncherCModTextPath bad[5];
  for (auto& d : bad) d = png;
  bad[0].pattern_count = -1;
  bad[1].pattern_count = 9;
  std::memset(bad[2].title, 'T', sizeof bad[2].title);
  bad[3].patterns[1][0] = 0;
  std::memset(bad[4].patterns[0], 'x', sizeof bad[4].patterns[0]);
  for (const auto& d : bad) EXPECT_EQ(kelvane_launcher_register_mod_text_path_v1(mods, "p", "f", "o", &d), 0);
  KelvaneLauncherCModTextPath counted = png;
  counted.pattern_count = 1;
  std::memset(counted.patterns[1], 'x', sizeof counted.patterns[1]);
  counted.title[20] = 'y';  // past the terminator: not kept
  ASSERT_EQ(kelvane_launcher_register_mod_text_path_v1(mods, "p", "f", "o", &counted), 1);

  // Look-ups: an absent and an empty feature are one key; the provider is
  // part of the key; a miss clears the output.
  KelvaneLauncherCModTextPath got;
  ASSERT_EQ(kelvane_launcher_get_mod_text_path_v1(mods, "pkg", "", "opt", &got), 1);
  EXPECT_STREQ(got.title, "Choose a texture");
  EXPECT_EQ(got.pattern_count, 2);
  EXPECT_STREQ(got.patterns[1], "*.PNG");
  ASSERT_EQ(kelvane_launcher_get_mod_text_path_v1(mods, "p", "f", "o", &got), 1);
  EXPECT_EQ(got.pattern_count, 1);
  EXPECT_EQ(got.patterns[1][0], 0);
  EXPECT_EQ(got.title[20], 0);
  std::memset(&got, 0x5A, sizeof got);
  EXPECT_EQ(kelvane_launcher_get_mod_text_path_v1(other, "pkg", nullptr, "opt", &got), 0);
  EXPECT_EQ(got.title[0], 0);
  EXPECT_EQ(got.pattern_count, 0);
  EXPECT_EQ(kelvane_launcher_get_mod_text_path_v1(mods, "pkg", "f", "opt", &got), 0);
  EXPECT_EQ(kelvane_launcher_get_mod_text_path_v1(mods, "", nullptr, "opt", &got), 0);

  // Re-registering replaces the descriptor; a null one removes the entry
  // (also when there is none).
  const KelvaneLauncherCModTextPath cue = text_path("Choose a disc", {"*.cue"});
  ASSERT_EQ(kelvane_launcher_register_mod_text_path_v1(mods, "pkg", nullptr, "opt", &cue), 1);
  ASSERT_EQ(kelvane_launcher_get_mod_text_path_v1(mods, "pkg", nullptr, "opt", &got), 1);
  EXPECT_STREQ(got.title, "Choose a disc");
  EXPECT_EQ(kelvane_launcher_register_mod_text_path_v1(mods, "pkg", nullptr, "opt", nullptr), 1);
  EXPECT_EQ(kelvane_launcher_get_mod_text_path_v1(mods, "pkg", nullptr, "opt", &got), 0);
  EXPECT_EQ(kelvane_launcher_register_mod_text_path_v1(mods, "pkg", nullptr, "opt", nullptr), 1);

  // 128 entries at most, over all providers; a full registry still takes a
  // new descriptor for an existing key. Unregistering a provider frees its
  // entries only.
  kelvane_launcher_unregister_mod_text_paths(mods);
  for (int i = 0; i < 128; ++i)
    ASSERT_EQ(kelvane_launcher_register_mod_text_path_v1(i < 100 ? mods : other, "pkg", nullptr,
                                                         std::to_string(i).c_str(), &png),
              1)
        << i;
  EXPECT_EQ(kelvane_launcher_register_mod_text_path_v1(mods, "pkg", nullptr, "128", &png), 0);
  EXPECT_EQ(kelvane_launcher_register_mod_text_path_v1(mods, "pkg", nullptr, "5", &cue), 1);
  kelvane_launcher_unregister_mod_text_paths(mods);
  EXPECT_EQ(kelvane_launcher_get_mod_text_path_v1(mods, "pkg", nullptr, "5", &got), 0);
  EXPECT_EQ(kelvane_launcher_get_mod_text_path_v1(other, "pkg", nullptr, "127", &got), 1);
  EXPECT_EQ(kelvane_launcher_register_mod_text_path_v1(mods, "pkg", nullptr, "128", &png), 1);
  kelvane_launcher_unregister_mod_text_paths(mods);
  kelvane_launcher_unregister_mod_text_paths(other);
}

TEST(LauncherPickers, PatternsAndSelfTest) {
  const char* cue[] = {"*.cue", "*.chd"};
  EXPECT_TRUE(launcher_picker_pattern_accepts("/x/GAME.CUE", cue, 2));
  EXPECT_FALSE(launcher_picker_pattern_accepts("/x/game.bin", cue, 2));
  const char* tgz[] = {"*.tar.gz"};
  EXPECT_FALSE(launcher_picker_pattern_accepts("a.tar.gz", tgz, 1));
  const char* any[] = {"", nullptr, "x*", "*.*"};
  EXPECT_TRUE(launcher_picker_pattern_accepts("README", any, 4));
  char out[8];
  EXPECT_EQ(launcher_try_pick_file(nullptr, nullptr, 0, nullptr, nullptr, 8), -1);
  EXPECT_EQ(launcher_try_pick_folder_in(nullptr, nullptr, out, 0), -1);

  // With no dialog program the self-test reports and the entry opens no
  // window (result 2).
  launcher_pickers_set_program("/nonexistent/zenity");
  for (const char* off : {"0", "false", ""}) {
    setenv("KELVANE_UI_PICKER_SELFTEST", off, 1);
    EXPECT_FALSE(launcher_file_picker_selftest()) << off;
  }
  setenv("KELVANE_UI_PICKER_SELFTEST", "1", 1);
  testing::internal::CaptureStdout();
  KelvaneLauncherCSettings s{};
  s.volume = 33;
  EXPECT_EQ(kelvane_launcher_run_window("t", &s, nullptr, nullptr, nullptr, nullptr, 0), 2);
  const std::string text = testing::internal::GetCapturedStdout();
  EXPECT_NE(text.find("[picker-selftest] result=0 path=[]"), std::string::npos) << text;
  EXPECT_EQ(s.volume, 33);
  unsetenv("KELVANE_UI_PICKER_SELFTEST");
  launcher_pickers_set_program(nullptr);
}

}  // namespace

namespace {

// With no display SDL falls back to its offscreen driver; a window there is
// seen by nobody and would be waited on for ever. The entry answers "no
// window" at once and leaves the records alone.
TEST(LauncherStart, NoDisplayMeansNoWindowAndTheStartGoesOn) {
  setenv("SDL_VIDEODRIVER", "offscreen", 1);
  KelvaneLauncherCSettings s{};
  s.window_width = 1234;
  char out[16] = "keep";
  testing::internal::CaptureStderr();
  const int rc = kelvane_launcher_run_window("t", &s, nullptr, nullptr, "d.cue", out, sizeof out);
  const std::string err = testing::internal::GetCapturedStderr();
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  EXPECT_EQ(rc, 2);
  EXPECT_NE(err.find("[launcher] no display to show the window on (SDL video driver offscreen)\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(s.window_width, 1234);
  EXPECT_STREQ(out, "keep");
}

}  // namespace

// The browse button's result reaches the provider's option slots: a
// feature option through feature_set_option, a package option through
// set_option, and a path as wide as an option value is refused.
namespace {

struct TextPathCall {
  std::string slot, package, feature, option, value;
};
std::vector<TextPathCall> g_text_path_calls;
int g_text_path_answer = 1;

int record_set_option(void*, const char* package, const char* option, const char* value) {
  g_text_path_calls.push_back({"set_option", package, "", option, value});
  return g_text_path_answer;
}
int record_feature_set_option(void*, const char* package, const char* feature, const char* option,
                              const char* value) {
  g_text_path_calls.push_back({"feature_set_option", package, feature, option, value});
  return g_text_path_answer;
}

TEST(LauncherModTextPaths, SetWritesThroughTheOptionSlots) {
  KelvaneLauncherCModProvider table{};
  table.set_option = record_set_option;
  table.feature_set_option = record_feature_set_option;
  g_text_path_calls.clear();
  g_text_path_answer = 1;
  const std::string fits(127, 'a'), too_long(128, 'a');
  const struct {
    const char* feature;
    const char* path;
    int result;
    const char* slot;  // null: no call
  } cases[] = {{"tex", "/p/a.png", 1, "feature_set_option"},
               {"", "/p/b.png", 1, "set_option"},
               {nullptr, "/p/c.png", 1, "set_option"},
               {"tex", fits.c_str(), 1, "feature_set_option"},
               {"tex", too_long.c_str(), 0, nullptr},
               {"tex", nullptr, 0, nullptr}};
  for (const auto& c : cases) {
    g_text_path_calls.clear();
    EXPECT_EQ(launcher_mod_text_path_set(&table, "pkg", c.feature, "file", c.path), c.result)
        << (c.path ? std::strlen(c.path) : 0);
    if (!c.slot) {
      EXPECT_TRUE(g_text_path_calls.empty());
      continue;
    }
    ASSERT_EQ(g_text_path_calls.size(), 1u);
    EXPECT_EQ(g_text_path_calls[0].slot, c.slot);
    EXPECT_EQ(g_text_path_calls[0].package, "pkg");
    EXPECT_EQ(g_text_path_calls[0].option, "file");
    EXPECT_EQ(g_text_path_calls[0].value, c.path);
  }
  // A refusal of the slot, and a table without the slot.
  g_text_path_answer = 0;
  EXPECT_EQ(launcher_mod_text_path_set(&table, "pkg", "tex", "file", "/p/a.png"), 0);
  table.feature_set_option = nullptr;
  EXPECT_EQ(launcher_mod_text_path_set(&table, "pkg", "tex", "file", "/p/a.png"), 0);
}

}  // namespace
