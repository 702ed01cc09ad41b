// settings.toml reader and writer, the extra player settings and pad modes.
#include <gtest/gtest.h>

#include "config_test_util.h"
#include "config/user_settings.h"

using namespace TavrunV4;
using config_test::read_file;
namespace fs = std::filesystem;

namespace {

// The exact bytes that open a saved file. An empty record gives just this text, so the [video]
// heading is written even when no video key follows it, while other sections get a heading only
// once they have a key. A change to the writer's opening lines must be made here too, or both
// exact-layout tests fail.
const char* kHeader =
    "# tavrun user settings - written by the launcher. Safe to hand-edit.\n"
    "# Overrides the bundled game.toml; the command line overrides this file.\n"
    "settings_format = 2\n"
    "\n"
    "[video]\n";

// Looks a spec up by its bare key, without the section, and returns the first match. A key that is
// not in the table throws with its name, so a misspelt case fails loudly instead of checking some
// other row.
const PlayerSettingSpec& row(const char* key) {
  for (const PlayerSettingSpec& r : kExtraPlayerSettings)
    if (std::string(r.key) == key) return r;
  throw std::runtime_error(key);
}

}  // namespace

// Both helpers work on the one settings.toml in the scratch folder, so each read or save replaces
// what the call before left there. A test that needs the earlier text must take it out first.
class Settings : public config_test::ScratchDir {
 protected:
  // The install root set by a test outlives its fixture object and changes how later saves write
  // paths. It is cleared after each test, so the order in which tests run cannot change their
  // results.
  void TearDown() override {
    set_user_settings_install_root({});
    ScratchDir::TearDown();
  }
  // Goes through a real file rather than a string, so the bounded read and the parser are both
  // exercised.
  UserSettings read(const std::string& text) { return load_user_settings(write("settings.toml", text)); }
  // Returns the saved bytes for comparison. The check is an EXPECT because gtest's ASSERT macros
  // return without a value and so do not compile in a function that returns a string.
  std::string saved(const UserSettings& s) {
    fs::path p = dir_ / "settings.toml";
    EXPECT_TRUE(save_user_settings(p, s));
    return read_file(p);
  }
};

// Having no settings is a normal first start: a missing file, an empty path and an empty file all
// give defaults without a parse failure. A folder under the file's name is a failure, because
// something is there and it cannot be read.
TEST_F(Settings, MissingFileGivesDefaults) {
  UserSettings s = load_user_settings(dir_ / "none.toml");
  EXPECT_FALSE(s.parse_failed);
  EXPECT_EQ(s.renderer, 1);
  EXPECT_EQ(s.device[0], "keyboard");
  // The last of five deadzone entries, which shows that the default reaches the whole array and
  // not just the first player.
  EXPECT_EQ(s.player_deadzone[4], 3277);
  EXPECT_FALSE(load_user_settings("").parse_failed);
  EXPECT_FALSE(read("").parse_failed) << "an empty file is an empty document";
  fs::create_directories(dir_ / "folder.toml");
  EXPECT_TRUE(load_user_settings(dir_ / "folder.toml").parse_failed);
}

TEST_F(Settings, BrokenFileIsSetAsideAndTheRunUsesDefaults) {
  fs::path p = write("settings.toml", "[video\nrenderer = \"vulkan\"\n");
  UserSettings s = load_user_settings(p);
  EXPECT_TRUE(s.parse_failed);
  EXPECT_FALSE(s.has_renderer);
  EXPECT_EQ(s.renderer, 1);
  // An earlier .bad is already in place, so the call has to make room first. The name it reports
  // is still plain settings.toml.bad, now with the new broken text in it.
  write("settings.toml.bad", "older broken file");
  fs::path bad;
  ASSERT_TRUE(set_aside_broken_settings(p, bad));
  EXPECT_EQ(bad, dir_ / "settings.toml.bad");
  EXPECT_FALSE(fs::exists(p));
  EXPECT_EQ(read_file(bad), "[video\nrenderer = \"vulkan\"\n");
  // Invalid UTF-8 is a broken file too, not a crash of the parser.
  EXPECT_TRUE(read("[video]\nrenderer = '\xBD'\n").parse_failed);
}

// A broken file moves to .bad; the .bad a player was told about before
// moves to the first free numbered name and is never overwritten.
TEST_F(Settings, ABrokenFileNeverReplacesAnEarlierOne) {
  // The last row has a gap: .bad and .bad.2 exist, so the earlier .bad goes to .bad.1, the first
  // free number, and not to .bad.3. With .bad.1 and .bad.2 both taken it does go to .bad.3.
  const struct {
    std::vector<std::string> present;  // names beside settings.toml before
    const char* older_to;              // where the earlier .bad goes; nullptr: none
  } cases[] = {
      {{}, nullptr},
      {{"settings.toml.bad"}, "settings.toml.bad.1"},
      {{"settings.toml.bad", "settings.toml.bad.1", "settings.toml.bad.2"}, "settings.toml.bad.3"},
      {{"settings.toml.bad", "settings.toml.bad.2"}, "settings.toml.bad.1"},
  };
  for (const auto& c : cases) {
    // The folder is emptied for each case, since names left by the one before would count as taken
    // and shift the expected number.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // Each file holds its own name, so the checks below can tell which file ended up where and not
    // just that some file exists.
    for (const std::string& n : c.present) write(n, "kept " + n);
    const fs::path p = write("settings.toml", "[video\n");
    fs::path bad, older;
    ASSERT_TRUE(set_aside_broken_settings(p, bad, &older));
    EXPECT_EQ(bad, dir_ / "settings.toml.bad");
    // An empty path tells the caller that no earlier file had to move.
    EXPECT_EQ(older, c.older_to ? dir_ / c.older_to : fs::path());
    EXPECT_EQ(read_file(bad), "[video\n");
    EXPECT_FALSE(fs::exists(p));
    if (c.older_to) {
      EXPECT_EQ(read_file(dir_ / c.older_to), "kept settings.toml.bad");
    }
    // Files that already had a number keep both name and content. The plain .bad is left out
    // because it now holds the newly broken text, checked above.
    for (const std::string& n : c.present) {
      if (n != "settings.toml.bad") {
        EXPECT_EQ(read_file(dir_ / n), "kept " + n);
      }
    }
  }
  // Every numbered name taken: nothing moves and nothing is lost.
  fs::remove_all(dir_);
  fs::create_directories(dir_);
  write("settings.toml.bad", "kept");
  // Fills the numbers from 1 up to and including the limit. If the last one were left free, the
  // earlier .bad would move there and the call would succeed.
  for (int n = 1; n <= kMaxBrokenSettingsKept; ++n) write("settings.toml.bad." + std::to_string(n), "n");
  const fs::path p = write("settings.toml", "[video\n");
  fs::path bad;
  // The refusal has to come before the first rename. Moving the broken file first would overwrite
  // the .bad that has nowhere to go.
  EXPECT_FALSE(set_aside_broken_settings(p, bad));
  EXPECT_EQ(read_file(p), "[video\n");
  EXPECT_EQ(read_file(dir_ / "settings.toml.bad"), "kept");
}

// A file past the readers' bounds is not parsed: it counts as broken, and
// the log and the reason start-up shows say which bound it broke, naming
// the file. Just inside the bounds it is read.
TEST_F(Settings, AFilePastTheBoundsIsNotParsed) {
  // These 28 bytes enter into the sizes below. The largest case is 28 for the head, 10 for the
  // [netplay] line, 15 up to the opening quote, 10,485,760 letters, then a quote and a line end:
  // 10,485,815 bytes.
  const std::string head = "[video]\nrenderer = \"vulkan\"\n";
  std::string sections;
  // With [video] from the head, 1023 more headings make exactly 1,024 sections, the most that is
  // read. One further heading is refused.
  for (int i = 0; i < 1023; ++i) sections += "[s" + std::to_string(i) + "]\n";
  // In the name line, 15 bytes stand before the letters and one quote after them, so 16384 - 16
  // letters fill the line bound exactly and one more gives 16,385. The 10 MiB case breaks the line
  // bound as well, but the size is what gets reported.
  const struct {
    std::string text;
    const char* why;  // after the file's path; empty: read
  } cases[] = {
      {head + "[netplay]\nplayer_name = \"" + std::string(16384 - 16, 'n') + "\"\n", ""},
      {head + "[netplay]\nplayer_name = \"" + std::string(10u << 20, 'n') + "\"\n",
       " is 10,485,815 bytes, more than the 1,048,576 a configuration file may hold"},
      {head + "[netplay]\nplayer_name = \"" + std::string(16384 - 15, 'n') + "\"\n",
       " line 4 is 16,385 bytes long, more than the 16,384 a line may hold"},
      {head + sections, ""},
      {head + sections + "[one_more]\n", " has more than 1,024 sections"},
  };
  for (const auto& c : cases) {
    const fs::path p = write("settings.toml", c.text);
    // The log is compared as a whole, so a second message, or any message for a file that was
    // read, fails the case too.
    testing::internal::CaptureStderr();
    const UserSettings s = load_user_settings(p);
    const std::string why = *c.why ? p.string() + c.why : "";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), why.empty() ? "" : "tavrun: " + why + "; the file is not read\n");
    EXPECT_EQ(s.parse_failed, !why.empty());
    EXPECT_EQ(s.parse_failure, why);
    // The renderer line is valid and stands near the top in each case. Its absence after a refusal
    // shows that the file was not read up to the point of the excess.
    EXPECT_EQ(s.has_renderer, why.empty());
    EXPECT_EQ(read_file(p), c.text);  // the reader changes nothing
  }
  // A syntax error also fills in the reason, in the same form of path first and cause after it, so
  // start-up can show either kind unchanged.
  EXPECT_EQ(load_user_settings(write("settings.toml", "[video\n")).parse_failure,
            (dir_ / "settings.toml").string() + " has a TOML syntax error");
}

// One file with a doubtful value in most keys, to pin which of three things happens: the value is
// dropped and its has_ flag stays false, it is brought into range, or it is replaced by a fixed
// choice. The flags matter because the writer saves only what they mark as set.
TEST_F(Settings, ReaderRules) {
  UserSettings s = read(R"(settings_format = 1000
[video]
renderer = "Vulkan"
window_width = 319
fullscreen = 5
frame_interpolation_fps = 60
vsync = "adaptive"
aspect_ratio = "5:4"
[audio]
volume = 150
[hotkeys]
fast_forward_speed = 6
rewind_pad = 2098152
save_state_menu_pad = 2098151
[disc]
selected = 0
[controller]
p2_analog = false
p2_mode = "negcon"
p3_mode = "Hybrid"
p4_mode = "joystick"
p1_deadzone = 1000
deadzone = 5000
mouse_sensitivity = 0.01
[quendle_timing]
mode = "EASY"
extra_early = 61
)");
  EXPECT_FALSE(s.parse_failed);
  // A format number outside 1 to 999 reads as 0, the same field being 2 for a file the writer
  // made.
  EXPECT_EQ(s.settings_format, 0);
  // The match is by exact case: "Vulkan" is dropped here, while "vulkan" is read as 2 further
  // down. Pad modes and the timing mode are read in any case.
  EXPECT_FALSE(s.has_renderer);
  EXPECT_FALSE(s.has_window_width);
  // Unlike the window width, a fullscreen number out of range still counts as set, with 0 (window)
  // as its value.
  EXPECT_TRUE(s.has_fullscreen);
  EXPECT_EQ(s.fullscreen, 0);
  EXPECT_FALSE(s.has_frame_interpolation_fps);
  EXPECT_EQ(s.vsync, -1);
  EXPECT_FALSE(s.has_aspect_ratio);
  // Volume is clamped, 150 to 100 and, further down, -3 to 0. The speed of 6 just below is dropped
  // instead of being lowered to 5.
  EXPECT_EQ(s.volume, 100);
  EXPECT_FALSE(s.has_fast_forward_speed);
  EXPECT_FALSE(s.has_rewind_pad);
  EXPECT_EQ(s.save_state_menu_pad, 2098151);
  EXPECT_EQ(s.disc_selected, 1);
  // Arrays count players from 0, so p2 is index 1. The file gives p2 both p2_analog = false and
  // p2_mode = "negcon", and the mode wins. "Hybrid" and the unknown "joystick" both end as 1.
  EXPECT_EQ(s.mode[1], 3);
  EXPECT_EQ(s.mode[2], 1);
  EXPECT_EQ(s.mode[3], 1);
  EXPECT_EQ(s.player_deadzone[0], 1000);
  // The shared deadzone fills the players who have no line of their own. It must not overwrite
  // p1's 1000, although it comes later in the file.
  for (int p = 1; p < 5; ++p) EXPECT_EQ(s.player_deadzone[p], 5000);
  EXPECT_FALSE(s.has_mouse_sensitivity);
  EXPECT_EQ(s.quendle_mode, "easy");
  EXPECT_FALSE(s.has_extra_early);

  // A boolean is accepted for fullscreen, with true as 1. The speed is rounded to one decimal,
  // 2.26 to 2.3, and the unknown table [video.x] does not disturb the keys of [video].
  s = read("[video]\nfullscreen = true\nrenderer = \"vulkan\"\n[audio]\nvolume = -3\n"
           "[hotkeys]\nfast_forward_speed = 2.26\n[video.x]\n");
  EXPECT_EQ(s.fullscreen, 1);
  EXPECT_EQ(s.renderer, 2);
  EXPECT_EQ(s.volume, 0);
  EXPECT_DOUBLE_EQ(s.fast_forward_speed, 2.3);
  // A section that is not a table counts as absent.
  s = read("video = 1\n[audio]\nvolume = 7\n");
  EXPECT_FALSE(s.parse_failed);
  EXPECT_EQ(s.volume, 7);
}

// Every value the reader does not take as written is listed once, with the
// rule it broke, and the keys around it are still read.
TEST_F(Settings, EachValueNotTakenIsListedOnceWithItsRule) {
  // The list covers more than dropped values: volume = 150 is used as 100 and fullscreen = 5 as 0,
  // yet both appear, because what runs differs from what the player wrote. The value keeps its
  // TOML form, so a text shows its quotes and nan stays nan.
  struct Case {
    const char* text;  // the file
    const char* id;
    const char* value;  // as the line shows it
    const char* rule;
  } cases[] = {
      {"[video]\nwindow_width = 99999\n", "video.window_width", "99999", "an integer from 320 to 7680"},
      {"[video]\nwindow_width = \"wide\"\n", "video.window_width", "\"wide\"", "an integer from 320 to 7680"},
      {"[video]\nrenderer = \"banana\"\n", "video.renderer", "\"banana\"", "\"software\", \"opengl\" or \"vulkan\""},
      {"[video]\nfullscreen = 5\n", "video.fullscreen", "5", "0 (window), 1 (desktop), 2 (exclusive) or a boolean"},
      {"[video]\nrender_thread = 1\n", "video.render_thread", "1", "true or false"},
      {"[video]\nfov_scale = \"x\"\n", "video.fov_scale", "\"x\"", "a number above 0 and at most 8"},
      {"[audio]\nvolume = 150\n", "audio.volume", "150", "an integer from 0 to 100"},
      {"[hotkeys]\nfast_forward_speed = nan\n", "hotkeys.fast_forward_speed", "nan", "a number from 1 to 5"},
      {"[hotkeys]\nfast_forward_speed = inf\n", "hotkeys.fast_forward_speed", "inf", "a number from 1 to 5"},
      {"[controller]\nmouse_sensitivity = -inf\n", "controller.mouse_sensitivity", "-inf", "a number from 0.05 to 10"},
      {"[controller]\np1_mode = \"joystick\"\n", "controller.p1_mode", "\"joystick\"",
       "\"analog\", \"digital\" or \"negcon\""},
      {"[bios]\npath = \"\"\n", "bios.path", "\"\"", "a text that is not empty"},
      {"settings_format = 1000\n", "settings_format", "1000", "an integer from 1 to 999"},
      {"[video]\nbloom = 3.5\n", "video.bloom", "3.5", "a number from 0 to 2"},
      {"[video]\nantialiasing_mode = \"smaa\"\n", "video.antialiasing_mode", "\"smaa\"",
       "\"off\", \"fxaa\" or \"fxaa_hq\""},
      {"[audio]\nbuffer_ms = 12.5\n", "audio.buffer_ms", "12.5", "an integer from 30 to 500"},
  };
  for (const Case& c : cases) {
    // The good [launcher] key follows the bad one, so a reader that gave up at the first bad value
    // would miss it.
    const UserSettings s = read(std::string(c.text) + "[launcher]\nskip_launcher = true\n");
    // An ASSERT, because the checks below index the first entry and an empty list must stop the
    // test here.
    ASSERT_EQ(s.skipped.size(), 1u) << c.text;
    EXPECT_EQ(s.skipped[0].id, c.id) << c.text;
    EXPECT_EQ(s.skipped[0].value, c.value) << c.text;
    EXPECT_EQ(s.skipped[0].rule, c.rule) << c.text;
    EXPECT_TRUE(s.has_skip_launcher) << c.text;  // the next key is still read
  }
  // Good values and absent keys list nothing.
  EXPECT_TRUE(read("settings_format = 2\n[video]\nwindow_width = 1600\nbloom = 1\n[audio]\nvolume = 40\n")
                  .skipped.empty());
  // The id is split at its dot, so video.window_width is shown as [video] window_width. An id
  // without a dot, such as settings_format, is shown without a section.
  EXPECT_EQ(setting_skip_line({"video.window_width", "99999", "an integer from 320 to 7680"}, "1280"),
            "tavrun: settings.toml [video] window_width = 99999 is not valid (must be an integer from 320 to 7680); "
            "keeping 1280");
  EXPECT_EQ(setting_skip_line({"settings_format", "0", "an integer from 1 to 999"}, "the default"),
            "tavrun: settings.toml settings_format = 0 is not valid (must be an integer from 1 to 999); keeping the "
            "default");
}

// The same fast_boot line is ignored under format 1 and obeyed under format 2, so the format has
// to be known before these keys are judged. The flag records that lines were dropped; under format
// 2 it stays false.
TEST_F(Settings, LegacyBootLinesAreDropped) {
  UserSettings s = read("settings_format = 1\n[video]\nfast_boot = true\nbios_hle = true\n");
  EXPECT_FALSE(s.has_fast_boot);
  EXPECT_FALSE(s.has_bios_hle);
  EXPECT_TRUE(s.legacy_boot_lines_dropped);
  s = read("settings_format = 2\n[video]\nfast_boot = true\n");
  EXPECT_TRUE(s.has_fast_boot && s.fast_boot);
  EXPECT_FALSE(s.legacy_boot_lines_dropped);
}

// These settings are kept as text under "section.key", and just the valid ones are stored. The
// type in the file counts: accurate_blending = 1 is left out because that setting wants a boolean,
// while bloom = 1 is stored as "1".
TEST_F(Settings, ExtraSettingsFromTheFile) {
  UserSettings s = read("[video]\nanisotropic_filtering = 4.5\nbloom = 1\ndynamic_resolution_min = 720\n"
                        "dithering = \"scaled\"\npgxp_tolerance = 0.25\naccurate_blending = 1\n"
                        "[controller]\nanti_deadzone = 100\n");
  EXPECT_EQ(s.extra_player_settings.count("video.anisotropic_filtering"), 0u);
  EXPECT_EQ(s.extra_player_settings.at("video.bloom"), "1");
  EXPECT_EQ(s.extra_player_settings.at("video.dynamic_resolution_min"), "720");
  EXPECT_EQ(s.extra_player_settings.count("video.dithering"), 0u);
  EXPECT_EQ(s.extra_player_settings.at("video.pgxp_tolerance"), "0.25");
  EXPECT_EQ(s.extra_player_settings.count("video.accurate_blending"), 0u);
  EXPECT_EQ(s.extra_player_settings.at("controller.anti_deadzone"), "100");
}

TEST_F(Settings, EmptyRecordWritesTheFixedHeaderOnly) {
  EXPECT_EQ(saved(UserSettings{}), kHeader);
}

// Sets fields across the sections and compares the whole file, so key order, section order,
// padding and blank lines are all pinned. The order of the assignments does not matter: the writer
// has its own.
TEST_F(Settings, WriterLayoutIsExact) {
  fs::create_directories(dir_ / "bios");
  UserSettings s;
  s.has_renderer = true;
  s.renderer = 0;
  s.has_window_width = true;
  s.window_width = 1920;
  s.has_fov_scale = true;
  // A whole number is written without a decimal point, here as 1.
  s.fov_scale = 1.0;
  s.has_turbo_loads = true;  // never written
  s.turbo_loads = true;
  s.has_fullscreen = true;
  s.fullscreen = 2;
  s.has_render_thread = true;
  // The flag alone decides whether a line is written. The value was never touched, so the line
  // says render_thread = false; rewind_pad, treated likewise below, is written with its default of
  // 1272.
  s.has_vsync = true;
  s.vsync = 0;
  s.has_frame_interpolation_fps = true;
  s.frame_interpolation_fps = 144;
  s.has_aspect_ratio = true;
  s.aspect_w = 16;
  s.aspect_h = 9;
  s.extra_player_settings["video.bloom"] = "1.5";
  s.extra_player_settings["video.anisotropic_filtering"] = "0";  // no longer valid: left out
  s.extra_player_settings["video.dithering"] = "fine";
  s.extra_player_settings["runtime.bios_hle_keep_intro"] = "true";
  // Rewritten as the integer 90, the form the reader's rule for buffer_ms asks for.
  s.extra_player_settings["audio.buffer_ms"] = "90.0";
  s.has_volume = true;
  // The writer brings numbers into range too: 140 becomes 100, and the speed of 7 below becomes 5.
  s.volume = 140;
  s.has_fast_forward_speed = true;
  s.fast_forward_speed = 7.0;
  s.has_fast_forward_mode = true;
  s.fast_forward_toggle = true;
  s.has_rewind_pad = true;
  s.has_skip_launcher = true;
  s.skip_launcher = true;
  s.has_player_name = true;
  // Quotes and backslashes must be escaped on the way out, or the quote before the R would end the
  // TOML string early and break the file.
  s.player_name = "Rin \"R\" \\ 2";
  s.has_bios_path = true;
  // Lies below the folder of settings.toml, so it is saved as bios/x.bin. The file itself is never
  // created: making the path relative does not need it. The card path further down lies elsewhere
  // and is saved in full.
  s.bios_path = dir_ / "bios/x.bin";
  s.has_disc_selected = true;
  s.disc_selected = 2;
  s.has_card1 = true;
  s.card1 = "/elsewhere/card1.mcd";
  s.has_enable2 = true;
  s.enable2 = false;
  s.has_device[0] = true;
  s.device[0] = "gamepad";
  s.has_mode[1] = true;
  s.mode[1] = 3;
  s.has_player_deadzone[0] = true;
  // Player 1's own value is written twice, as p1_deadzone and as the shared deadzone line, which
  // therefore says 1000 although the shared field is set to 5000 below.
  s.player_deadzone[0] = 1000;
  s.has_deadzone = true;
  s.deadzone = 5000;
  s.has_mouse_sensitivity = true;
  s.mouse_sensitivity = 0.5;
  s.extra_player_settings["controller.select_shortcuts"] = "false";
  s.has_language = true;
  s.language = "ja";
  s.has_extra_late = true;
  s.extra_late = 7;
  EXPECT_EQ(saved(s), std::string(kHeader) +
                          "renderer          = \"software\"\n"
                          "window_width      = 1920\n"
                          "fov_scale         = 1\n"
                          "fullscreen        = 2\n"
                          "render_thread = false\n"
                          "vsync             = \"immediate\"\n"
                          "frame_interpolation_fps = 144\n"
                          "aspect_ratio      = \"16:9\"\n"
                          "bloom = 1.5\n"
                          "dithering = \"fine\"\n"
                          "\n[runtime]\n"
                          "bios_hle_keep_intro = true\n"
                          "\n[audio]\n"
                          "volume = 100\n"
                          "buffer_ms = 90\n"
                          "\n[hotkeys]\n"
                          "rewind_pad = 1272\n"
                          "fast_forward_speed = 5\n"
                          "fast_forward_mode = \"toggle\"\n"
                          "\n[launcher]\n"
                          "skip_launcher = true\n"
                          "\n[netplay]\n"
                          "player_name = \"Rin \\\"R\\\" \\\\ 2\"\n"
                          "\n[bios]\n"
                          "path = \"bios/x.bin\"\n"
                          "\n[disc]\n"
                          "selected = 2\n"
                          "\n[memcard]\n"
                          "card1   = \"/elsewhere/card1.mcd\"\n"
                          "enable2 = false\n"
                          "\n[controller]\n"
                          "select_shortcuts = false\n"
                          "p1_device = \"gamepad\"\n"
                          "p1_deadzone = 1000\n"
                          "p2_mode   = \"negcon\"\n"
                          "mouse_sensitivity = 0.5\n"
                          "deadzone  = 1000\n"
                          "\n[localization]\n"
                          "language = \"ja\"\n"
                          "\n[quendle_timing]\n"
                          "extra_late = 7\n");
}

// Infinity is not clamped like 7.0, which becomes 5: it falls back to 4. The other speeds are
// clamped to 1 to 5 and rounded to one decimal.
TEST_F(Settings, FastForwardSpeedAndVsyncTexts) {
  struct Case {
    double speed;
    const char* line;
  } cases[] = {{7.0, "fast_forward_speed = 5\n"}, {0.2, "fast_forward_speed = 1\n"},
               {2.26, "fast_forward_speed = 2.3\n"}, {1.0 / 0.0, "fast_forward_speed = 4\n"}};
  for (const Case& c : cases) {
    UserSettings s;
    s.has_fast_forward_speed = true;
    s.fast_forward_speed = c.speed;
    EXPECT_NE(saved(s).find(c.line), std::string::npos) << c.speed;
  }
  // Any negative code tried here is written as "adaptive", so -5 gives the same line as -1.
  for (auto [code, text] : {std::pair{1, "on"}, {0, "immediate"}, {-1, "adaptive"}, {-5, "adaptive"}, {2, "vrr"}}) {
    UserSettings s;
    s.has_vsync = true;
    s.vsync = code;
    EXPECT_NE(saved(s).find(std::string("vsync             = \"") + text + "\"\n"), std::string::npos);
  }
}

// Compares the second reading with the first and not with fixed values, so what the first reading
// already adjusted does not count as a difference. What must hold is that saving and reading again
// changes nothing more.
TEST_F(Settings, ReadWriteReadKeepsTheChosenValues) {
  std::string text = config_test::read_file(fs::path(TAVRUN_SOURCE_DIR) /
                                            "tests/fuzz/seeds/settings_toml/full.toml");
  // An empty text would parse without error into defaults on both sides, and the comparisons would
  // then pass without testing anything.
  ASSERT_FALSE(text.empty());
  UserSettings a = read(text);
  ASSERT_FALSE(a.parse_failed);
  ASSERT_TRUE(save_user_settings(dir_ / "settings.toml", a));
  UserSettings b = load_user_settings(dir_ / "settings.toml");
  ASSERT_FALSE(b.parse_failed);
  EXPECT_EQ(b.settings_format, 2);
  EXPECT_EQ(b.renderer, a.renderer);
  EXPECT_EQ(b.window_width, a.window_width);
  EXPECT_EQ(b.fov_scale, a.fov_scale);
  EXPECT_EQ(b.fullscreen, a.fullscreen);
  EXPECT_EQ(b.vsync, a.vsync);
  EXPECT_EQ(b.frame_interpolation_fps, a.frame_interpolation_fps);
  EXPECT_EQ(b.aspect_w, a.aspect_w);
  EXPECT_EQ(b.volume, a.volume);
  EXPECT_EQ(b.rewind_pad, a.rewind_pad);
  EXPECT_EQ(b.fast_forward_speed, a.fast_forward_speed);
  EXPECT_EQ(b.fast_forward_toggle, a.fast_forward_toggle);
  EXPECT_EQ(b.player_name, a.player_name);
  EXPECT_EQ(b.bios_path, a.bios_path);
  EXPECT_EQ(b.bios_path, fs::path("bios/scph1001.bin")) << "backslashes are read as separators";
  EXPECT_EQ(b.disc_path, a.disc_path);
  EXPECT_EQ(b.disc_selected, a.disc_selected);
  EXPECT_EQ(b.card1, a.card1);
  EXPECT_EQ(b.enable2, a.enable2);
  EXPECT_EQ(b.device, a.device);
  // The flags are compared as well as the values: a default that came back marked as set would
  // have equal values but would from then on be saved as the player's choice.
  EXPECT_EQ(b.has_device, a.has_device);
  EXPECT_EQ(b.mode, a.mode);
  EXPECT_EQ(b.has_mode, a.has_mode);
  EXPECT_EQ(b.player_deadzone, a.player_deadzone);
  EXPECT_EQ(b.mouse_sensitivity, a.mouse_sensitivity);
  EXPECT_EQ(b.language, a.language);
  EXPECT_EQ(b.quendle_mode, a.quendle_mode);
  EXPECT_EQ(b.extra_early, a.extra_early);
  EXPECT_EQ(b.extra_player_settings, a.extra_player_settings);
  // Checks the first reading by itself. Without it, an escape lost in the same way by both
  // readings would go unnoticed.
  EXPECT_EQ(a.player_name, "a \"quoted\" name\twith tab");
}

// TOML does not allow a raw line break or the byte 0x7F in a basic string, so the writer has to
// escape both. Left raw, a player's name would turn the whole settings file into a broken one at
// the next start.
TEST_F(Settings, ControlCharactersInTextsStillGiveAFileThatParses) {
  UserSettings s;
  s.has_player_name = true;
  s.player_name = "line\nbreak\x7f";
  saved(s);
  UserSettings back = load_user_settings(dir_ / "settings.toml");
  ASSERT_FALSE(back.parse_failed);
  EXPECT_EQ(back.player_name, "line\nbreak\x7f");
}

// Without an install root, just paths below the settings folder become relative. With a root, a
// path elsewhere under it may climb with "..", which lets the whole installation be moved. A path
// outside the root stays absolute, and one that is already relative is returned as it is.
TEST_F(Settings, RelativeToFolder) {
  fs::path S = dir_ / "inst/settings";
  fs::create_directories(S / "bios");
  fs::create_directories(dir_ / "inst/saves");
  EXPECT_EQ(relative_to_folder(S / "bios/x.bin", S, {}), fs::path("bios/x.bin"));
  EXPECT_EQ(relative_to_folder("/other/x.bin", S, {}), fs::path("/other/x.bin"));
  EXPECT_EQ(relative_to_folder("rel/x.bin", S, {}), fs::path("rel/x.bin"));
  EXPECT_EQ(relative_to_folder(dir_ / "inst/saves/card1.mcd", S, dir_ / "inst"),
            fs::path("../saves/card1.mcd"));
  EXPECT_EQ(relative_to_folder(dir_ / "inst/saves/card1.mcd", S, {}), dir_ / "inst/saves/card1.mcd");
  EXPECT_EQ(relative_to_folder(dir_ / "x.mcd", S, dir_ / "inst"), dir_ / "x.mcd");

  // From here the root is given through the global setting, which the save picks up by itself; the
  // fixture's teardown clears it.
  set_user_settings_install_root(dir_ / "inst");
  UserSettings s;
  s.has_card1 = true;
  s.card1 = dir_ / "inst/saves/card1.mcd";
  s.has_bios_path = true;
  // The same file as the card on purpose: the card line may use "../saves", while the BIOS line
  // keeps the full path for a file outside the settings folder.
  s.bios_path = dir_ / "inst/saves/card1.mcd";
  ASSERT_TRUE(save_user_settings(S / "settings.toml", s));
  std::string text = read_file(S / "settings.toml");
  EXPECT_NE(text.find("card1   = \"../saves/card1.mcd\"\n"), std::string::npos);
  EXPECT_NE(text.find("path = \"" + (dir_ / "inst/saves/card1.mcd").string() + "\"\n"), std::string::npos);
}

TEST_F(Settings, FailedSaveKeepsThePreviousFile) {
  // A settings.toml the player made read-only is not replaced.
  fs::path p = write("settings.toml", "settings_format = 2\n");
  // On POSIX, renaming a new file over this one needs rights to the folder, not to the file, so a
  // save done that way would not be stopped by the file's mode alone.
  fs::permissions(p, fs::perms::owner_read);
  std::string err;
  EXPECT_FALSE(save_user_settings(p, UserSettings{}, &err));
  EXPECT_FALSE(err.empty());
  // Write access is given back before the fixture is torn down, since Windows does not delete a
  // read-only file.
  fs::permissions(p, fs::perms::owner_all);
  EXPECT_EQ(read_file(p), "settings_format = 2\n");
}

// Pins some settings to their positions, so a row inserted or moved in the table shows up here.
// The count is asserted first because the indexes below, up to 26, rely on it.
TEST(PlayerSettings, TableAndIds) {
  ASSERT_EQ(kExtraPlayerSettings.size(), 29u);
  EXPECT_EQ(player_setting_id(kExtraPlayerSettings[26]), "controller.anti_deadzone");
  EXPECT_EQ(player_setting_id(kExtraPlayerSettings[1]), "video.bloom");
  EXPECT_STREQ(kExtraPlayerSettings[18].parent, kAutomaticResolution);
  EXPECT_EQ(kExtraPlayerSettings[0].parent, nullptr);
}

// Numbers may have a blank before them but nothing after: " 8" passes and "8 " does not. Line
// counts also take names such as 1080p, 4K or Display, and a leading zero as in 0720. Choices must
// match one entry in full, so "off,fxaa" fails, and booleans are lower case only. Values that are
// not finite, nan or the overflowing 1e999, are refused.
TEST(PlayerSettings, Validity) {
  struct Case {
    const char* key;
    const char* text;
    bool valid;
  } cases[] = {
      {"dithering", "on", true},           {"dithering", "scaled", false},
      {"antialiasing_mode", "off,fxaa", false}, {"antialiasing_mode", "", false},
      {"dynamic_resolution_min", "1080p", true}, {"dynamic_resolution_min", "4K", true},
      {"dynamic_resolution_min", "Display", true}, {"dynamic_resolution_min", "auto", false},
      {"dynamic_resolution_min", "720", true}, {"dynamic_resolution_min", "0720", true},
      {"dynamic_resolution_min", "1", false}, {"dynamic_resolution_min", "8641", false},
      {"dynamic_resolution_min", "12345", false}, {"dynamic_resolution_min", "", false},
      {"match_display_max_lines", "0", true}, {"match_display_max_lines", "240", true},
      {"match_display_max_lines", "120", false}, {"supersample", "1", true},
      {"supersample", "4", true},          {"supersample", "4.5", false},
      {"anisotropic_filtering", "8", true}, {"anisotropic_filtering", "8.5", false},
      {"anisotropic_filtering", " 8", true}, {"anisotropic_filtering", "8 ", false},
      {"pgxp_tolerance", "-1", true},      {"pgxp_tolerance", "-1.5", false},
      {"pgxp_tolerance", "nan", false},    {"bloom", "1e999", false},
      {"accurate_blending", "true", true}, {"accurate_blending", "TRUE", false},
      {"accurate_blending", "1", false},   {"post_shader", "any text", true},
      {"post_shader", "two\nlines", false},
  };
  for (const Case& c : cases) EXPECT_EQ(player_setting_valid(row(c.key), c.text), c.valid) << c.key << "=" << c.text;
  // A free text may hold up to 255 bytes; together with the line-break case above, this keeps it
  // on one line of bounded length.
  EXPECT_FALSE(player_setting_valid(row("post_shader"), std::string(256, 'a')));
  EXPECT_TRUE(player_setting_valid(row("post_shader"), std::string(255, 'a')));
}

// Two parsers with different tolerance. The one for settings knows "negcon" as 3, takes "Hybrid"
// as 1 and lets an unknown word pass as 1. The other gives 1 for "negcon" and throws on "HYBRID",
// so swapping one for the other changes what a file may contain.
TEST(PadModes, Texts) {
  EXPECT_EQ(pad_mode_from_settings_string("NEGCON", 1), 3);
  EXPECT_EQ(pad_mode_from_settings_string("Hybrid", 1), 1);
  EXPECT_EQ(pad_mode_from_settings_string("Digital", 1), 2);
  EXPECT_EQ(pad_mode_from_settings_string("joystick", 1), 1);
  EXPECT_EQ(pad_mode_from_string("negcon", 1), 1);
  EXPECT_EQ(pad_mode_from_string("DIGITAL", 1), 2);
  EXPECT_THROW(pad_mode_from_string("HYBRID", 1), std::runtime_error);
  EXPECT_STREQ(pad_mode_to_string(2), "digital");
  EXPECT_STREQ(pad_mode_to_string(3), "negcon");
  // A code without a name of its own is written as "analog", so the result is never null.
  EXPECT_STREQ(pad_mode_to_string(7), "analog");
}
