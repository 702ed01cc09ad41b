// The player's settings as launcher pages: the pages after a stand-in mod
// runtime's own features, edits checked and written to a real settings.toml,
// and the values reaching the session's variables at start.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/host_resolution.h"
#include "app/input_seat.h"
#include "app/player_settings.h"
#include "app/session_state.h"

namespace fs = std::filesystem;
using namespace TavrunV4;

namespace {

// A mod runtime with five features that records what reaches it.
struct FakeMods {
  // One text per set or enable call, in arrival order. The list outlives a test, so SetUp clears
  // it before each one.
  std::vector<std::string> calls;
};
// Global because the callbacks below ignore their context pointer and have no other way to reach
// the record.
FakeMods g_fake;

// Five features take indices 0 to 4, so the settings pages are expected at 5, 6 and 7.
int fake_count(void*) { return 5; }
// Answers 1 for whatever index it gets, with no range check. A 0 for an index past the end
// therefore has to come from the settings provider and not from here.
int fake_feature(void*, int index, KelvaneLauncherCModFeature* out) {
  std::memset(out, 0, sizeof *out);
  std::snprintf(out->id, sizeof out->id, "mod%d", index);
  return 1;
}
int fake_set(void*, const char* package, const char* feature, const char* option, const char* value) {
  g_fake.calls.push_back(std::string("set ") + package + "/" + feature + "/" + option + "=" + value);
  return 1;
}
int fake_enable(void*, const char* package, const char* feature, int enabled) {
  g_fake.calls.push_back(std::string("enable ") + package + "/" + feature + "=" + std::to_string(enabled));
  return 1;
}
// A fixed text that differs from the settings provider's own messages, so a test can tell whose
// error it was given.
const char* fake_error(void*) { return "mod runtime says no"; }

// The value-initialised struct leaves the slots not set here null, among them those for options
// and choices, and the context too. The provider built on top has to cope with these gaps.
KelvaneLauncherCModProvider fake_provider() {
  KelvaneLauncherCModProvider p{};
  p.feature_count = fake_count;
  p.feature_get = fake_feature;
  p.feature_set_option = fake_set;
  p.feature_enable = fake_enable;
  p.error = fake_error;
  return p;
}

// A file that cannot be opened gives an empty string, not a failure.
std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class PlayerSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/player_settings_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir = pattern;
    // Only the name is set here. No settings.toml exists until a test writes one or an edit is
    // saved, so a first save also covers creating the file.
    file = dir / "settings.toml";
    original = fake_provider();
    g_fake.calls.clear();
    p = player_settings_provider(&original);
    // The call empties the map it is given, as ConfigureAndMergeReadTheFile checks, so it needs a
    // named map and not a temporary.
    PlayerSettingsMap empty;
    // The current values live outside the fixture and are read through player_settings_values().
    // Configuring with no file and no baseline clears what an earlier test left there.
    player_settings_configure(file, empty);
  }
  void TearDown() override { fs::remove_all(dir); }

  // Returns 1 when the edit was saved and 0 when it was refused; error() then tells why.
  int set(const char* feature, const char* option, const char* value) {
    return p->feature_set_option(p->context, kPlayerSettingsPackage, feature, option, value);
  }
  std::string error() { return p->error(p->context); }
  KelvaneLauncherCModOption option(const char* feature, int index) {
    KelvaneLauncherCModOption o;
    // Filled with a non-zero pattern so that a field the provider forgets to write shows up as
    // garbage instead of passing as a plausible zero or empty text.
    std::memset(&o, 0x5A, sizeof o);
    // EXPECT and not ASSERT, because gtest's fatal checks need a function returning void. After a
    // failure the caller still gets the patterned row, so its own checks are likely to fail too.
    EXPECT_EQ(p->feature_option_get(p->context, kPlayerSettingsPackage, feature, index, &o), 1) << feature << index;
    return o;
  }

  fs::path dir, file;
  KelvaneLauncherCModProvider original;
  const KelvaneLauncherCModProvider* p = nullptr;
};

TEST_F(PlayerSettingsTest, ThreePagesFollowTheModsOwnFeatures) {
  ASSERT_EQ(p->feature_count(p->context), 8);
  KelvaneLauncherCModFeature f;
  // The last of the mod runtime's features must come through with its own index and id.
  ASSERT_EQ(p->feature_get(p->context, 4, &f), 1);
  EXPECT_STREQ(f.id, "mod4");
  struct Page {
    int index;
    const char* id;
    const char* group;
    const char* name;
    int options;
  } pages[] = {{5, "general", "General", "Startup and input preferences", 11},
               {6, "display", "Display", "Advanced graphics", 23},
               {7, "pgxp", "PGXP", "PGXP preferences", 2}};
  for (const Page& page : pages) {
    // Refilled for each page, so a row cannot inherit values from the one before it.
    std::memset(&f, 0x5A, sizeof f);
    ASSERT_EQ(p->feature_get(p->context, page.index, &f), 1);
    EXPECT_STREQ(f.id, page.id);
    EXPECT_STREQ(f.package_id, "psx.runtime.settings");
    EXPECT_STREQ(f.group, page.group);
    EXPECT_STREQ(f.name, page.name);
    EXPECT_EQ(f.option_count, page.options) << page.id;
    EXPECT_EQ(f.enabled, 1);
    EXPECT_EQ(f.vsync_off, 0);  // the row was cleared
    // Every option the page counts is there, and one more is not.
    KelvaneLauncherCModOption o;
    // Option indices start at zero: the General page counts 11, so index 10 must exist and index
    // 11 must not.
    EXPECT_EQ(p->feature_option_get(p->context, kPlayerSettingsPackage, page.id, page.options - 1, &o), 1);
    EXPECT_EQ(p->feature_option_get(p->context, kPlayerSettingsPackage, page.id, page.options, &o), 0);
  }
  EXPECT_EQ(p->feature_get(p->context, 8, &f), 0);
  EXPECT_EQ(p->feature_get(p->context, 6, nullptr), 0);
}

TEST_F(PlayerSettingsTest, OptionRowsDescribeEachSetting) {
  KelvaneLauncherCModOption o = option("display", 0);
  EXPECT_STREQ(o.id, "video.fov_scale");
  EXPECT_EQ(o.type, 3);
  EXPECT_STREQ(option("general", 6).id, "runtime.bios_hle_keep_intro");
  EXPECT_STREQ(option("pgxp", 1).id, "video.perspective_texturing");

  // Display rows: 0 fov, then the extra rows in table order (aniso is #9).
  o = option("display", 10);
  // Both counts start at zero, so extra row 9 sits one place further down, after the field of view
  // row: 1 + 9 = 10. Inserting a row in the table shifts the indices used in this test.
  EXPECT_STREQ(o.id, "video.anisotropic_filtering");
  // Type 2 is the number range, with min, max and step. Type 1, further down, has a choice count,
  // and type 3 takes typed text.
  EXPECT_EQ(o.type, 2);
  EXPECT_EQ(o.min, 1);
  EXPECT_EQ(o.max, 16);
  EXPECT_EQ(o.step, 1);
  // option() filled the row with a pattern first, so a zero first character means the provider
  // wrote an empty default on purpose.
  EXPECT_EQ(o.default_value[0], 0);
  o = option("display", 12);
  EXPECT_STREQ(o.id, "video.dithering");
  EXPECT_EQ(o.type, 1);
  EXPECT_EQ(o.choice_count, 3);
  o = option("display", 19);
  EXPECT_STREQ(o.id, "video.dynamic_resolution_min");
  EXPECT_EQ(o.type, 3);
  EXPECT_STREQ(o.group, "Automatic resolution");
  // The section and key named in the text are the two halves of the id, split at its dot. Two
  // extra sentences specific to this setting follow the common ones.
  EXPECT_STREQ(o.description,
               "Saved to [video] dynamic_resolution_min. Applies next launch. Explicit command-line/environment "
               "overrides win. Use native,720p,1080p,4k,display,1x-32x or a fixed height. Used while the Internal "
               "Resolution mod is enabled and its Lowest resolution is Game default.");
  o = option("general", 3);
  EXPECT_STREQ(o.id, "memcard.dir");
  EXPECT_STREQ(o.group, "General");
  EXPECT_STREQ(o.description,
               "Saved to [memcard] dir. Applies next launch. Explicit command-line/environment overrides win. "
               "Explicit per-card paths still take precedence.");
  KelvaneLauncherCModOption none;
  // An unknown page name and a negative index both give no row.
  EXPECT_EQ(p->feature_option_get(p->context, kPlayerSettingsPackage, "audio", 0, &none), 0);
  EXPECT_EQ(p->feature_option_get(p->context, kPlayerSettingsPackage, "general", -1, &none), 0);
}

TEST_F(PlayerSettingsTest, ChoicesSplitTheList) {
  KelvaneLauncherCModChoice c;
  // Choices are counted from zero: "off" is 0 and "wide" is 2, so 3 is already past the end. The
  // label repeats the value.
  ASSERT_EQ(p->feature_choice_get(p->context, kPlayerSettingsPackage, "display", "video.pgxp_seam", 2, &c), 1);
  EXPECT_STREQ(c.value, "wide");
  EXPECT_STREQ(c.label, "wide");
  ASSERT_EQ(p->feature_choice_get(p->context, kPlayerSettingsPackage, "display", "video.pgxp_seam", 0, &c), 1);
  EXPECT_STREQ(c.value, "off");
  EXPECT_EQ(p->feature_choice_get(p->context, kPlayerSettingsPackage, "display", "video.pgxp_seam", 3, &c), 0);
  EXPECT_EQ(p->feature_choice_get(p->context, kPlayerSettingsPackage, "display", "video.pgxp_seam", -1, &c), 0);
  // Bloom is not a choice setting, so even index 0 has nothing to return.
  EXPECT_EQ(p->feature_choice_get(p->context, kPlayerSettingsPackage, "display", "video.bloom", 0, &c), 0);
  // The stand-in fills no choice slot, so another package's choice is none.
  EXPECT_EQ(p->feature_choice_get(p->context, "some.mod", "f", "o", 0, &c), 0);
}

TEST_F(PlayerSettingsTest, EditsAreCheckedThenSavedAtOnce) {
  // One edit and whether it should be saved. The rows run in order against the same file, so later
  // ones replace earlier values. They mark the limits: the floor takes "4K" and 2160 but not 1 or
  // 9000, the line cap takes 0 and 240 but not 120, and the audio buffer takes 64 but not 64.5.
  struct Case {
    const char* feature;
    const char* option;
    const char* value;
    bool saved;
  } cases[] = {
      {"display", "video.dithering", "fine", true},
      {"display", "video.dithering", "Fine", false},
      {"display", "video.dynamic_resolution_min", "4K", true},
      {"display", "video.dynamic_resolution_min", "2160", true},
      {"display", "video.dynamic_resolution_min", "auto", false},
      {"display", "video.dynamic_resolution_min", "1", false},
      {"display", "video.dynamic_resolution_min", "9000", false},
      {"display", "video.match_display_max_lines", "120", false},
      {"display", "video.match_display_max_lines", "0", true},
      {"display", "video.match_display_max_lines", "240", true},
      {"general", "audio.buffer_ms", "64.5", false},
      {"general", "audio.buffer_ms", "64", true},
      {"general", "video.dithering", "on", false},  // a Display row through the General page
      {"general", "video.no_such_setting", "1", false},
      {"general", "controller.mouse_capture", "false", true},
      {"display", "video.fov_scale", "2.5", true},
  };
  for (const Case& c : cases) {
    // Taken before each edit, so a refused one can be shown to leave the file's text unchanged.
    const std::string before = slurp(file);
    ASSERT_EQ(set(c.feature, c.option, c.value), c.saved ? 1 : 0) << c.option << "=" << c.value;
    if (c.saved) {
      // A save must also clear the message of an earlier refusal. The "4K" row, for example, comes
      // right after the refused "Fine".
      EXPECT_EQ(error(), "mod runtime says no") << c.option;  // no edit error of ours
      std::string stored;
      // Reads the value back from disk, while the check on player_settings_values() covers the
      // copy in memory. Both keep the text as typed, so "4K" stays "4K".
      ASSERT_TRUE(player_setting_typed_get(load_user_settings(file), c.option, stored)) << c.option;
      EXPECT_EQ(stored, c.value);
      EXPECT_EQ(player_settings_values().at(c.option), c.value);
    } else {
      EXPECT_EQ(error(), "That setting value is not valid.") << c.option << "=" << c.value;
      EXPECT_EQ(slurp(file), before) << c.option << "=" << c.value;
    }
  }
  // The last saved value of each key is the one the option row shows.
  EXPECT_STREQ(option("display", 12).value, "fine");
  EXPECT_STREQ(option("general", 7).value, "64");
  // A null value is refused like an invalid one.
  EXPECT_EQ(set("display", "video.dithering", nullptr), 0);
}

TEST_F(PlayerSettingsTest, EditKeepsWhatElseTheFileSaysAndRefusesABrokenOne) {
  { std::ofstream(file) << "[video]\nwindow_width = 1600\n"; }
  // The file was written after SetUp configured the provider. The width of 1600 can survive only
  // if the edit reads the file again before saving, instead of writing out what it knew at
  // configuration.
  ASSERT_EQ(set("general", "controller.select_shortcuts", "false"), 1);
  const UserSettings after = load_user_settings(file);
  EXPECT_TRUE(after.has_window_width);
  EXPECT_EQ(after.window_width, 1600);
  EXPECT_EQ(after.extra_player_settings.at("controller.select_shortcuts"), "false");

  // The missing closing bracket makes the whole file unparsable, so saving over it would lose the
  // width.
  const std::string broken = "[video\nwindow_width = 1600\n";
  { std::ofstream(file) << broken; }
  EXPECT_EQ(set("general", "controller.select_shortcuts", "true"), 0);
  EXPECT_EQ(error(), "Settings file changed and is invalid. Fix it before saving.");
  EXPECT_EQ(slurp(file), broken);
  // The failed edit must not reach memory either: "false" is still the value from the first edit.
  EXPECT_EQ(player_settings_values().at("controller.select_shortcuts"), "false");
}

TEST_F(PlayerSettingsTest, OtherPackagesGoToTheModRuntime) {
  EXPECT_EQ(p->feature_set_option(p->context, "some.mod", "f", "o", "v"), 1);
  EXPECT_EQ(p->feature_enable(p->context, "some.mod", "f", 0), 1);
  // The settings pages cannot be switched off, and the mod runtime never
  // hears of them.
  EXPECT_EQ(p->feature_enable(p->context, kPlayerSettingsPackage, "general", 0), 0);
  // Enabling a page succeeds because it is already on. Neither this call nor the refused one above
  // is recorded, which is why exactly two calls are expected.
  EXPECT_EQ(p->feature_enable(p->context, kPlayerSettingsPackage, "general", 1), 1);
  ASSERT_EQ(g_fake.calls.size(), 2u);
  EXPECT_EQ(g_fake.calls[0], "set some.mod/f/o=v");
  EXPECT_EQ(g_fake.calls[1], "enable some.mod/f=0");
  // No edit failed, so the error is the mod runtime's; then ours.
  EXPECT_EQ(error(), "mod runtime says no");
  set("display", "video.dithering", "Fine");
  EXPECT_EQ(error(), "That setting value is not valid.");
}

TEST(PlayerSettingText, SeventeenDigitsTrailingZerosDropped) {
  EXPECT_EQ(player_setting_text(1000 / 1000.0), "1");
  EXPECT_EQ(player_setting_text(0.5), "0.5");
  // The float 0.3 widens to a double slightly above 0.3, and seventeen significant digits show
  // that difference. Formatting the double 0.3 would not give this text.
  EXPECT_EQ(player_setting_text(0.3f), "0.30000001192092896");
  // Only zeros after the decimal point may go; whole numbers such as 4096 or 10 must keep theirs.
  EXPECT_EQ(player_setting_text(4096.0f), "4096");
  EXPECT_EQ(player_setting_text(-7), "-7");
}

TEST(PlayerSettingTyped, TypedMembersAndExtraTexts) {
  UserSettings u;
  std::string v;
  // A setting that was never given reports false, whether it has a typed member or is kept as
  // text. Callers can thus tell unset from set to false.
  EXPECT_FALSE(player_setting_typed_get(u, "video.fast_boot", v));
  EXPECT_FALSE(player_setting_typed_get(u, "video.bloom", v));
  player_setting_typed_set(u, "video.fast_boot", "true");
  player_setting_typed_set(u, "controller.mouse_sensitivity", "0.25");
  player_setting_typed_set(u, "memcard.dir", "/saves/cards");
  player_setting_typed_set(u, "video.bloom", "1.5");
  EXPECT_TRUE(u.has_fast_boot && u.fast_boot);
  EXPECT_TRUE(u.has_mouse_sensitivity);
  // 0.25 is exact in binary, so the equality here and the text read back below hold without
  // rounding.
  EXPECT_EQ(u.mouse_sensitivity, 0.25);
  EXPECT_EQ(u.memcard_dir, fs::path("/saves/cards"));
  ASSERT_TRUE(player_setting_typed_get(u, "controller.mouse_sensitivity", v));
  EXPECT_EQ(v, "0.25");
  ASSERT_TRUE(player_setting_typed_get(u, "memcard.dir", v));
  EXPECT_EQ(v, "/saves/cards");
  ASSERT_TRUE(player_setting_typed_get(u, "video.bloom", v));
  EXPECT_EQ(v, "1.5");
  // "no" is not an error here; it stores false over the earlier true.
  player_setting_typed_set(u, "video.fast_boot", "no");
  EXPECT_FALSE(u.fast_boot);
}

// The session's variables as start-up leaves them before settings.toml.
class PlayerSettingsApply : public ::testing::Test {
 protected:
  // These variables belong to the process and not to the fixture, so each test has to set them
  // again or it would see the last one's values. The 720 and 1000 in g_title_resolution repeat
  // g_video_dynres_min and g_video_ss_milli, and the tests expect each pair to change together.
  void SetUp() override {
    g_video_post_aa = 0;
    g_video_bloom = 0.0f;
    g_video_dynres = 0;
    g_video_dynres_min = 720;
    g_video_ss_milli = 1000;
    g_video_match_max_lines = 0;
    g_title_resolution = {0, 0, 720, 1000};
    g_title_select_shortcuts = 1;
    g_player_title_select_allowed = 1;
    controller_anti_deadzone = 0;
    g_jogcon_ffb_invert = 0;
  }
  // Applies a single setting from an otherwise empty UserSettings. Nothing is reset between calls,
  // so a refused value shows as the previous one still standing.
  void apply(const char* id, const char* value) {
    UserSettings u;
    u.extra_player_settings[id] = value;
    apply_extra_player_settings(u, keep_intro, audio_ms);
  }
  bool keep_intro = false;
  // Passed to the apply call and changed in place. 180 matches none of the tested texts, so a
  // refused one is easy to see.
  int audio_ms = 180;
};

TEST_F(PlayerSettingsApply, SupersamplingRoundsToThousandths) {
  // The factor is kept in thousandths: 1.0005 is 1000.5 and becomes 1001, and 3.9999 is 3999.9 and
  // becomes 4000. 4.5 is refused, leaving the starting 1000.
  const std::pair<const char*, int> cases[] = {{"1.5", 1500}, {"1.0005", 1001}, {"3.9999", 4000}, {"4.5", 1000}};
  for (const auto& [text, milli] : cases) {
    // Without this reset the refused 4.5 would be compared with the 4000 left by the row before
    // it.
    SetUp();
    apply("video.supersample", text);
    EXPECT_EQ(g_video_ss_milli, milli) << text;
    EXPECT_EQ(g_title_resolution.supersample_milli, milli) << text;
  }
}

TEST_F(PlayerSettingsApply, FloorAndChoicesTakeOnlyValidTexts) {
  apply("video.dynamic_resolution_min", "4K");
  EXPECT_EQ(g_video_dynres_min, 2160);
  EXPECT_EQ(g_title_resolution.dynamic_floor, 2160);
  apply("video.dynamic_resolution_min", "auto");
  // "auto" is refused as a floor, so the 2160 from "4K" stays.
  EXPECT_EQ(g_video_dynres_min, 2160);
  apply("video.dynamic_resolution_min", "900");
  EXPECT_EQ(g_title_resolution.dynamic_floor, 900);
  apply("video.antialiasing_mode", "fxaa_hq");
  EXPECT_EQ(g_video_post_aa, 2);
  apply("video.antialiasing_mode", "FXAA");
  // Choice names are case-sensitive: "FXAA" changes nothing and the 2 from "fxaa_hq" stays.
  EXPECT_EQ(g_video_post_aa, 2);
  apply("video.bloom", "0.3");
  // The literal needs its f suffix, since the global is a float and would not equal the double
  // 0.3.
  EXPECT_EQ(g_video_bloom, 0.3f);
  apply("video.dynamic_resolution", "true");
  EXPECT_EQ(g_video_dynres, 1);
  EXPECT_EQ(g_title_resolution.dynamic, 1);
  apply("controller.anti_deadzone", "32768");
  EXPECT_EQ(controller_anti_deadzone, 0);
  apply("controller.anti_deadzone", "4000");
  EXPECT_EQ(controller_anti_deadzone, 4000);
  apply("audio.buffer_ms", "64.5");
  EXPECT_EQ(audio_ms, 180);
  apply("audio.buffer_ms", "64");
  EXPECT_EQ(audio_ms, 64);
  apply("runtime.bios_hle_keep_intro", "true");
  EXPECT_TRUE(keep_intro);
}

TEST_F(PlayerSettingsApply, SelectShortcutsOnlyWhereTheTitleAllowsThem) {
  g_player_title_select_allowed = 0;
  g_title_select_shortcuts = 0;
  apply("controller.select_shortcuts", "true");
  // The title's permission outranks the player's setting: "true" cannot turn the shortcuts on
  // while it is 0.
  EXPECT_EQ(g_title_select_shortcuts, 0);
  g_player_title_select_allowed = 1;
  g_title_select_shortcuts = 1;
  apply("controller.select_shortcuts", "false");
  EXPECT_EQ(g_title_select_shortcuts, 0);
  apply("controller.select_shortcuts", "true");
  EXPECT_EQ(g_title_select_shortcuts, 1);
}

TEST_F(PlayerSettingsApply, BaselineNamesTheSessionsValues) {
  g_video_bloom = 0.3f;
  // Stored floor codes and the texts they become. 720 has a preset name, 900 has none and is
  // written as a plain number, and "auto" can appear here although an edit refuses it.
  const std::pair<int, const char*> floors[] = {{720, "720p"}, {1, "native"}, {-101, "1x"}, {-2, "auto"}, {900, "900"}};
  for (const auto& [code, text] : floors) {
    g_video_dynres_min = code;
    const PlayerSettingsMap m = player_settings_baseline(true, false, false, 96, "/cards");
    EXPECT_EQ(m.at("video.dynamic_resolution_min"), text) << code;
    // The 1000 thousandths set in SetUp are written as a factor of 1.
    EXPECT_EQ(m.at("video.supersample"), "1");
    EXPECT_EQ(m.at("video.bloom"), "0.30000001192092896");
    EXPECT_EQ(m.at("audio.buffer_ms"), "96");
    EXPECT_EQ(m.at("video.fast_boot"), "true");
    EXPECT_EQ(m.at("video.bios_hle"), "false");
    EXPECT_EQ(m.at("memcard.dir"), "/cards");
  }
}

TEST_F(PlayerSettingsTest, ConfigureAndMergeReadTheFile) {
  PlayerSettingsMap baseline = {{"video.dithering", "on"}, {"audio.buffer_ms", "180"}};
  { std::ofstream(file) << "[video\n"; }
  player_settings_configure(file, baseline);
  // The call takes the map's contents over. Since the file is broken, the values are then exactly
  // that baseline.
  EXPECT_TRUE(baseline.empty());
  EXPECT_EQ(player_settings_values(), (PlayerSettingsMap{{"video.dithering", "on"}, {"audio.buffer_ms", "180"}}));

  { std::ofstream(file) << "[video]\ndithering = \"fine\"\n"; }
  // Filled again because the first configure emptied it.
  baseline = {{"video.dithering", "on"}, {"audio.buffer_ms", "180"}};
  player_settings_configure(file, baseline);
  // What the file names wins over the baseline; the buffer length is not in the file and keeps the
  // baseline's 180.
  EXPECT_EQ(player_settings_values().at("video.dithering"), "fine");
  EXPECT_EQ(player_settings_values().at("audio.buffer_ms"), "180");

  UserSettings snapshot;
  snapshot.extra_player_settings["video.dithering"] = "on";
  snapshot.extra_player_settings["audio.buffer_ms"] = "100";
  snapshot.has_adaptive_view = snapshot.adaptive_view = true;
  // Merging takes what the file says, not the baseline: dithering becomes "fine", while the buffer
  // stays 100 and not 180. The adaptive view flag is dropped because the file does not set it.
  player_settings_merge(snapshot);
  EXPECT_EQ(snapshot.extra_player_settings.at("video.dithering"), "fine");
  EXPECT_EQ(snapshot.extra_player_settings.at("audio.buffer_ms"), "100");
  EXPECT_FALSE(snapshot.has_adaptive_view);
}

}  // namespace
