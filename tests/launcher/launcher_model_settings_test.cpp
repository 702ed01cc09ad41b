// The launcher model's start (profile choice, the settings normalised to
// values the rows can show), the display rows' steps and labels, and the
// views, Start From and audio rows, all without a window.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <memory>
#include <string>
#include <vector>

#include "launcher/launcher_entry.h"
#include "launcher/launcher_model_discs.h"
#include "launcher/launcher_model_settings.h"
#include "mods/mod_provider.h"

namespace {

// The PlayStation game record's display offers, as this program fills them.
KelvaneLauncherCGameInfo psx_game() {
  KelvaneLauncherCGameInfo g{};
  g.title = "Vellum Tide";
  g.platform_name = "PLAYSTATION";
  g.media_word = "Disc";
  g.max_players = 8;
  g.window_size_offered = 1;
  g.renderer_offered = 1;
  g.frame_interp_offered = 1;
  g.vsync_offered = 1;
  g.rewind_offered = 1;
  g.mouse_offered = 1;
  // A bit mask of the wide modes: bit 1 offers mode 1 (16:9) and bit 2 offers mode 2, so 6 offers
  // both. Mode 0 needs no bit.
  g.aspect_choices = 6;
  return g;
}

// Stored settings that init has no reason to change, so a test can alter one field and know that a
// difference in the result comes from that field.
KelvaneLauncherCSettings plain_settings() {
  KelvaneLauncherCSettings s{};
  s.rewind_depth = 100;
  s.rewind_interval = 4;
  s.window_width = 1280;
  s.interp_fps = 120;
  s.vsync_mode = 2;
  // Must not be 0: init takes a zero sensitivity as a first use of the mouse and then overwrites
  // the source, the inversion and the button binds too.
  s.mouse_sensitivity = 0.2f;
  return s;
}

// Either pointer may be null: no stored settings, or no game record at all.
std::unique_ptr<LauncherModel> make_model(const KelvaneLauncherCSettings* s, const KelvaneLauncherCGameInfo* g) {
  auto m = std::make_unique<LauncherModel>();
  launcher_model_init(m.get(), s, g, nullptr);
  return m;
}

// Builds each string from the given length, so it does not rely on a terminating zero. The user
// pointer must be the vector that labels_of passes in.
void collect(const char* text, void* user, size_t length) {
  static_cast<std::vector<std::string>*>(user)->emplace_back(text, length);
}

// Gathers the labels a row can show, in the order its cycle function reaches them. The model comes
// in as const, so its own settings are not the ones being stepped.
std::vector<std::string> labels_of(const LauncherModel* m, void (*cycle)(LauncherModel*),
                                   const char* (*label)(const LauncherModel*)) {
  std::vector<std::string> out;
  launcher_model_each_cycle_label(m, cycle, label, collect, &out);
  return out;
}

}  // namespace

// Stored values the rows cannot show come back as the nearest offered one.
TEST(LauncherModelInit, StoredValuesAreNormalised) {
  // One stored value, and the value the model must hold after init. Two rows look different from
  // the rest: "dead zone 37" sets player 1 and reads player 2, since one dead zone is shared by
  // the players, and interpolation 100 goes to 0, the display refresh, not to a neighbouring rate.
  struct Case {
    const char* what;
    // A plain function pointer, so the lambdas in the table cannot capture anything; they work
    // only on the settings passed in.
    void (*set)(KelvaneLauncherCSettings&);
    int vrr;
    int (*get)(const KelvaneLauncherCSettings&);
    int want;
  } cases[] = {
      {"rewind interval 30", [](KelvaneLauncherCSettings& s) { s.rewind_interval = 30; }, 0,
       [](const KelvaneLauncherCSettings& s) { return s.rewind_interval; }, 15},
      {"rewind interval 7", [](KelvaneLauncherCSettings& s) { s.rewind_interval = 7; }, 0,
       [](const KelvaneLauncherCSettings& s) { return s.rewind_interval; }, 15},
      {"rewind interval 12", [](KelvaneLauncherCSettings& s) { s.rewind_interval = 12; }, 0,
       [](const KelvaneLauncherCSettings& s) { return s.rewind_interval; }, 12},
      {"rewind depth 75", [](KelvaneLauncherCSettings& s) { s.rewind_depth = 75; }, 0,
       [](const KelvaneLauncherCSettings& s) { return s.rewind_depth; }, 50},
      {"rewind depth 200", [](KelvaneLauncherCSettings& s) { s.rewind_depth = 200; }, 0,
       [](const KelvaneLauncherCSettings& s) { return s.rewind_depth; }, 200},
      {"width 1000", [](KelvaneLauncherCSettings& s) { s.window_width = 1000; }, 0,
       [](const KelvaneLauncherCSettings& s) { return s.window_width; }, 960},
      {"width 1600", [](KelvaneLauncherCSettings& s) { s.window_width = 1600; }, 0,
       [](const KelvaneLauncherCSettings& s) { return s.window_width; }, 1600},
      {"interpolation 100", [](KelvaneLauncherCSettings& s) { s.interp_fps = 100; }, 0,
       [](const KelvaneLauncherCSettings& s) { return s.interp_fps; }, 0},
      {"interpolation 165", [](KelvaneLauncherCSettings& s) { s.interp_fps = 165; }, 0,
       [](const KelvaneLauncherCSettings& s) { return s.interp_fps; }, 165},
      {"vsync 4 without VRR", [](KelvaneLauncherCSettings& s) { s.vsync_mode = 4; }, 0,
       [](const KelvaneLauncherCSettings& s) { return s.vsync_mode; }, 1},
      {"vsync 4 with VRR", [](KelvaneLauncherCSettings& s) { s.vsync_mode = 4; }, 1,
       [](const KelvaneLauncherCSettings& s) { return s.vsync_mode; }, 4},
      {"vsync 0", [](KelvaneLauncherCSettings& s) { s.vsync_mode = 0; }, 1,
       [](const KelvaneLauncherCSettings& s) { return s.vsync_mode; }, 1},
      {"aspect 2 with 16:9 only", [](KelvaneLauncherCSettings& s) { s.aspect_mode = 2; }, 0,
       [](const KelvaneLauncherCSettings& s) { return s.aspect_mode; }, 1},
      {"dead zone 37", [](KelvaneLauncherCSettings& s) { s.player_deadzone[0] = 37; }, 0,
       [](const KelvaneLauncherCSettings& s) { return s.player_deadzone[1]; }, 35},
      {"dead zone 90", [](KelvaneLauncherCSettings& s) { s.player_deadzone[0] = 90; }, 0,
       [](const KelvaneLauncherCSettings& s) { return s.player_deadzone[0]; }, 50},
      {"card off", [](KelvaneLauncherCSettings& s) { s.memcard_enabled[1] = -3; }, 0,
       [](const KelvaneLauncherCSettings& s) { return s.memcard_enabled[1]; }, 0},
      {"card on", [](KelvaneLauncherCSettings& s) { s.memcard_enabled[0] = 7; }, 0,
       [](const KelvaneLauncherCSettings& s) { return s.memcard_enabled[0]; }, 1},
  };
  // Values between two offered steps do not share one rounding rule. Width 1000 goes down to 960
  // and depth 75 down to 50, but interval 7 goes to 15, while interval 12 is offered and stays.
  for (const Case& c : cases) {
    KelvaneLauncherCGameInfo g = psx_game();
    // VSync mode 4 depends on this flag: with it the mode is kept, without it init falls back to
    // mode 1.
    g.vrr_offered = c.vrr;
    g.deadzone_offered = 1;
    // The row's name also selects its setup. Rewording that name would leave the mask at 6, where
    // mode 2 is offered and has no reason to change.
    if (std::strstr(c.what, "16:9 only")) g.aspect_choices = 2;
    KelvaneLauncherCSettings s = plain_settings();
    c.set(s);
    auto m = make_model(&s, &g);
    // Reads the model's settings, not s, because init normalises its own copy and the stored one
    // is const to it.
    EXPECT_EQ(c.get(m->settings), c.want) << c.what;
  }
}

TEST(LauncherModelInit, WithoutAGameRecord) {
  // With no record the model must still be usable: it falls back to the SNES profile with two
  // players, and -1 marks what does not exist, such as a selected disc, an assist chord or a job's
  // progress.
  auto m = make_model(nullptr, nullptr);
  EXPECT_STREQ(m->title, "Unknown Game");
  EXPECT_STREQ(m->media_word, "ROM");
  // Compares addresses, so the model must point at the shared profile object itself and not at a
  // copy with equal contents.
  EXPECT_EQ(m->profile, &kSystemProfileSnes);
  EXPECT_EQ(m->max_players, 2);
  EXPECT_FALSE(launcher_model_start_from_available(m.get()));
  EXPECT_EQ(m->disc_selected, -1);
  EXPECT_EQ(m->assist_chord_button, -1);
  EXPECT_FLOAT_EQ(m->job_progress, -1.0f);
}

// The name is matched whole and without regard to case. "PlayStation 2 " with its trailing space
// therefore matches nothing. For unmatched, empty or null names the renderer offer decides:
// offered gives psx, not offered gives snes.
TEST(LauncherModelInit, ProfileFromThePlatformName) {
  struct Case {
    const char* platform;
    int renderer_offered;
    const char* runner;
  } cases[] = {
      {"playstation", 0, "psx"},        {"PLAYSTATION", 0, "psx"},  {"PLAYSTATION 2", 0, "ps2"},
      {"PlayStation 2 ", 1, "psx"},     {"", 1, "psx"},             {nullptr, 1, "psx"},
      {"Atari Jaguar", 1, "psx"},       {"Atari Jaguar", 0, "snes"}, {"genesis", 0, "genesis"},
      {"famicom disk system", 0, "nes"}, {"Game Boy", 0, "gb"},     {"GAME BOY COLOR", 0, "gbc"},
  };
  for (const Case& c : cases) {
    KelvaneLauncherCGameInfo g{};
    g.platform_name = c.platform;
    g.renderer_offered = c.renderer_offered;
    auto m = make_model(nullptr, &g);
    ASSERT_NE(m->profile, nullptr);
    EXPECT_STREQ(m->profile->runner, c.runner) << (c.platform ? c.platform : "(none)");
    // Start From goes with the profile that was chosen, not with the platform's name, so an
    // unknown platform that falls back to psx has it as well.
    EXPECT_EQ(launcher_model_start_from_available(m.get()), std::strcmp(c.runner, "psx") == 0);
  }
}

// A count of 0 means not given and becomes 2, while -3 becomes 1. Larger counts are cut to what
// the console allows: 12 to 8 on the PlayStation, 5 to 2 on the PlayStation 2, 4 to 1 on the Game
// Boy. The netplay room follows the result but never goes below 2.
TEST(LauncherModelInit, PlayersCappedByTheConsole) {
  struct Case {
    const char* platform;
    int given;
    int players;
    int room;
  } cases[] = {{"PLAYSTATION", 0, 2, 2}, {"PLAYSTATION", 12, 8, 8}, {"PLAYSTATION 2", 5, 2, 2},
               {"GAME BOY", 4, 1, 2},    {"PLAYSTATION", -3, 1, 2}};
  for (const Case& c : cases) {
    KelvaneLauncherCGameInfo g{};
    g.platform_name = c.platform;
    g.max_players = c.given;
    auto m = make_model(nullptr, &g);
    EXPECT_EQ(m->max_players, c.players) << c.platform << " " << c.given;
    EXPECT_EQ(m->netplay_room_max, c.room) << c.platform << " " << c.given;
  }
}

TEST(LauncherModelInit, MouseFirstUseDefaults) {
  KelvaneLauncherCGameInfo g = psx_game();
  KelvaneLauncherCSettings s = plain_settings();
  // Zero stands for a mouse that was never set up, which makes init write the whole set of mouse
  // defaults.
  s.mouse_sensitivity = 0.0f;
  s.player_source[0] = 2;
  auto m = make_model(&s, &g);
  // The first use also puts player 1 on the keyboard, although the stored source was a gamepad.
  EXPECT_EQ(m->settings.player_source[0], 1);
  EXPECT_EQ(m->settings.mouse_source, 1);
  EXPECT_FLOAT_EQ(m->settings.mouse_sensitivity, 0.06f);
  EXPECT_EQ(m->settings.mouse_invert_x, 0);
  EXPECT_EQ(m->settings.mouse_invert_y, 1);
  EXPECT_EQ(m->settings.mouse_bind[0], 0);
  EXPECT_EQ(m->settings.mouse_bind[1], 2);
  EXPECT_EQ(m->settings.mouse_bind[2], -1);
  // A stored sensitivity is only clamped.
  s.mouse_sensitivity = 0.9f;
  // With a sensitivity stored, 0.9 is cut to the limit of 0.5 and the gamepad source survives.
  // Running the defaults here would undo the player's choice at each start.
  auto kept = make_model(&s, &g);
  EXPECT_FLOAT_EQ(kept->settings.mouse_sensitivity, 0.5f);
  EXPECT_EQ(kept->settings.player_source[0], 2);
}

// Disc numbers count from 1 and the selection from 0, so stored disc 2 gives 1. Number 0 goes to
// the first disc and 9 to the last.
TEST(LauncherModelInit, DiscSlotsAndTheSelectedDisc) {
  const KelvaneLauncherCDiscEntry three[3] = {{1, nullptr, "a.cue"}, {2, nullptr, "b.cue"}, {3, nullptr, "c.cue"}};
  // An empty path ends the roster, even with a valid disc after it: one disc counts, and stored
  // disc 3 falls back to index 0.
  const KelvaneLauncherCDiscEntry gap[3] = {{1, nullptr, "a.cue"}, {2, nullptr, ""}, {3, nullptr, "c.cue"}};
  struct Case {
    const KelvaneLauncherCDiscEntry* roster;
    int given;
    int disc_number;
    int count;
    int selected;
  } cases[] = {{three, 3, 0, 3, 0}, {three, 3, 9, 3, 2}, {three, 3, 2, 3, 1},
               {gap, 3, 3, 1, 0},   {three, 2, 3, 2, 1}, {nullptr, 3, 1, 0, -1}};
  // The given count also limits the roster, so three entries with a count of 2 leave disc 3 out. A
  // null roster gives no discs and a selection of -1, whatever the count says.
  for (const Case& c : cases) {
    KelvaneLauncherCGameInfo g = psx_game();
    g.disc_roster = c.roster;
    g.disc_count = c.given;
    KelvaneLauncherCSettings s = plain_settings();
    s.disc_number = c.disc_number;
    auto m = make_model(&s, &g);
    EXPECT_EQ(m->disc_count, c.count) << c.disc_number;
    EXPECT_EQ(m->disc_selected, c.selected) << c.disc_number;
  }
}

TEST(LauncherModelInit, LabelsUserFolderAndCommit) {
  KelvaneLauncherCGameInfo g = psx_game();
  // The user folder is this path without the file name, with the closing slash kept.
  g.config_path = "/home/player/.config/tavrun/settings.toml";
  KelvaneLauncherCSettings s = plain_settings();
  s.record_replay = 1;  // not offered: cleared
  s.netplay_launch.valid = 1;
  auto m = make_model(&s, &g);
  EXPECT_STREQ(m->key_labels[0][0], "Up");
  // The default keys reach index 11; index 12 and the last one, 23, start without a key. Player
  // 2's pad starts unbound.
  EXPECT_STREQ(m->key_labels[0][11], "RShift");
  EXPECT_STREQ(m->key_labels[0][12], "(unbound)");
  EXPECT_STREQ(m->key_labels[0][23], "(unbound)");
  EXPECT_STREQ(m->pad_labels[1][0], "(unbound)");
  EXPECT_STREQ(launcher_model_user_dir(m.get()), "/home/player/.config/tavrun/");
  EXPECT_STREQ(m->net_listen_port, "7777");
  EXPECT_STREQ(m->net_direct_host, "127.0.0.1");

  // The model starts from the stored 1280, so one step gives the 1600 that the commit must hand
  // back.
  launcher_model_cycle_window_size(m.get());
  KelvaneLauncherCSettings out{};
  // The commit writes the edited settings to the caller. It must also clear a stale netplay
  // launch: the stored one was marked valid, and handing it back would start a session nobody
  // asked for in this run.
  launcher_model_commit(m.get(), &out);
  EXPECT_EQ(out.window_width, 1600);
  EXPECT_EQ(out.record_replay, 0);
  EXPECT_EQ(out.netplay_launch.valid, 0);
  EXPECT_EQ(out.rewind_interval, 4);

  // A folder that does not fit leaves the user folder empty.
  std::string deep = "/" + std::string(600, 'd') + "/settings.toml";
  // The record holds just a pointer, so deep has to stay alive while the model is being started.
  g.config_path = deep.c_str();
  // The temporary model lives until the end of this statement, so the returned text is still there
  // when it is compared. The result is empty and not a cut-off path, which would name some other
  // folder.
  EXPECT_STREQ(launcher_model_user_dir(make_model(&s, &g).get()), "");
}

// The height comes from the width and the aspect, rounded down. 1280 at mode 2 is 1280 * 9 / 21 =
// 548.57, shown as 548; mode 1 gives 1280 * 9 / 16 = 720; mode 0 gives 1920 * 3 / 4 = 1440. Width
// 0 counts as 960, and the out-of-range mode 5 is treated as mode 2, so 1600 gives 685.
TEST(LauncherModelDisplay, WindowSizeLabelsAndScale) {
  struct Case {
    int width, aspect;
    const char* label;
  } cases[] = {{1280, 2, "1280 \xC3\x97 548"}, {1280, 1, "1280 \xC3\x97 720"}, {1920, 0, "1920 \xC3\x97 1440"},
               {0, 0, "960 \xC3\x97 720"},     {1600, 5, "1600 \xC3\x97 685"}};
  KelvaneLauncherCGameInfo g = psx_game();
  auto m = make_model(nullptr, &g);
  for (const Case& c : cases) {
    m->settings.window_width = c.width;
    m->settings.aspect_mode = c.aspect;
    EXPECT_STREQ(launcher_model_window_size_label(m.get()), c.label);
  }
  // A width that is not offered steps to the next offered one above it, 1280, and goes on from
  // there as usual.
  m->settings.window_width = 1234;
  EXPECT_EQ(launcher_model_cycle_window_size(m.get()), 1280);
  EXPECT_EQ(launcher_model_cycle_window_size(m.get()), 1600);

  // 6 is the largest scale and wraps to 1.
  m->settings.window_scale = 6;
  launcher_model_cycle_scale(m.get());
  EXPECT_EQ(m->settings.window_scale, 1);
  launcher_model_set_fullscreen(m.get(), 1);
  // In full screen the scale stays put. Had either call taken effect, the result would be 5, from
  // 4, or 2, from 1, and not 1.
  launcher_model_set_scale(m.get(), 4);
  launcher_model_cycle_scale(m.get());
  EXPECT_EQ(m->settings.window_scale, 1);
  EXPECT_STREQ(launcher_model_fullscreen_label(m.get()), "Borderless");
}

// The cycles walk their values in order and the enumeration names each label
// once, without touching the real settings.
TEST(LauncherModelDisplay, CyclesThroughTheirLabels) {
  KelvaneLauncherCGameInfo g = psx_game();
  g.scaling_filter_offered = 1;
  auto m = make_model(nullptr, &g);
  // Starts the enumeration at 0, the display refresh, so that label comes first in the expected
  // list.
  m->settings.interp_fps = 0;
  EXPECT_EQ(labels_of(m.get(), launcher_model_cycle_interp_fps, launcher_model_interp_fps_label),
            (std::vector<std::string>{"Display refresh", "90 fps", "120 fps", "144 fps", "165 fps", "240 fps"}));
  // The enumeration steps through six values, and the model must come out of it with the value it
  // had before.
  EXPECT_EQ(m->settings.interp_fps, 0);
  // 100 is not an offered rate, so the step behaves as if it began at 0 and lands on 90, the first
  // fixed rate.
  m->settings.interp_fps = 100;
  launcher_model_cycle_interp_fps(m.get());
  EXPECT_EQ(m->settings.interp_fps, 90);

  EXPECT_EQ(labels_of(m.get(), launcher_model_cycle_scaling_filter, launcher_model_scaling_filter_label),
            (std::vector<std::string>{"Nearest", "Linear", "Sharp fractional"}));
  // Sharp fractional and linear are two flags for one choice. The toggle has to clear the first
  // when it sets the second, or both filters would be on together.
  m->settings.sharp_fractional = 1;
  launcher_model_toggle_filter(m.get());
  EXPECT_EQ(m->settings.linear_filter, 1);
  EXPECT_EQ(m->settings.sharp_fractional, 0);

  // A toggle of two values.
  EXPECT_EQ(labels_of(m.get(), launcher_model_toggle_vsync, launcher_model_vsync_label),
            (std::vector<std::string>{"On", "Off"}));
  // Mode 1 is still set, although the enumeration ran the toggle on the way to finding "Off".
  EXPECT_EQ(m->settings.vsync_mode, 1);

  // 4 is the highest supersampling factor and wraps back to 1.
  m->settings.supersampling = 4;
  EXPECT_EQ(launcher_model_cycle_supersampling(m.get()), 1);
  // 3 is not one of the levels. The label admits that something is on without naming a level, and
  // the next step goes to 0, which is off.
  m->settings.antialiasing = 3;
  EXPECT_STREQ(launcher_model_aa_label(m.get()), "On");
  launcher_model_cycle_aa(m.get());
  EXPECT_EQ(m->settings.antialiasing, 0);
  EXPECT_EQ(labels_of(m.get(), launcher_model_cycle_aa, launcher_model_aa_label),
            (std::vector<std::string>{"Off", "2x", "4x", "8x"}));
}

// The cycle visits mode 0 and then the modes whose bits are set. With mask 4 it must jump from 0
// straight to 2 and never stop on the missing 16:9.
TEST(LauncherModelDisplay, AspectFollowsTheOfferedChoices) {
  struct Case {
    int choices;
    std::vector<int> modes;
  } cases[] = {{2, {0, 1, 0}}, {4, {0, 2, 0}}, {6, {0, 1, 2, 0}}};
  for (const Case& c : cases) {
    KelvaneLauncherCGameInfo g = psx_game();
    g.aspect_choices = c.choices;
    auto m = make_model(nullptr, &g);
    m->settings.aspect_mode = 0;
    // The list begins with the starting mode, so the loop makes one step fewer than the list is
    // long. The final 0 in each list checks that the cycle wraps.
    std::vector<int> seen{m->settings.aspect_mode};
    for (size_t i = 1; i < c.modes.size(); ++i) {
      launcher_model_cycle_aspect(m.get());
      seen.push_back(m->settings.aspect_mode);
    }
    EXPECT_EQ(seen, c.modes) << c.choices;
  }
  KelvaneLauncherCGameInfo g = psx_game();
  g.adaptive_offered = 1;
  auto m = make_model(nullptr, &g);
  // While the adaptive view is on in full screen the aspect row does not step, so it stays at 0.
  // Back in a window, with the adaptive view still on, the same call moves to 16:9.
  m->settings.adaptive_view = 1;
  m->settings.fullscreen = 2;
  launcher_model_cycle_aspect(m.get());
  EXPECT_EQ(m->settings.aspect_mode, 0);
  m->settings.fullscreen = 0;
  launcher_model_cycle_aspect(m.get());
  EXPECT_EQ(m->settings.aspect_mode, 1);
  EXPECT_STREQ(launcher_model_aspect_label(m.get()), "16:9 (Widescreen)");
}

// An index inside the list is kept, as with 1. An index outside it, such as -1 or 5, goes to the
// first label that contains "OpenGL" anywhere, so "Mesa OpenGL 3.3 core" counts, and "OpenGL ES"
// wins over a later plain "OpenGL". With no such label it is 0.
TEST(LauncherModelDisplay, RendererSettlesOnTheFirstOpenGLLabel) {
  const char* const none[3] = {"Software", "Vulkan", "Metal"};
  const char* const later[3] = {"Software", "Vulkan", "Mesa OpenGL 3.3 core"};
  const char* const two[3] = {"OpenGL ES", "Vulkan", "OpenGL"};
  struct Case {
    const char* const* labels;
    // The list has three entries, so an index of 3 is already one past the end.
    int index, want;
  } cases[] = {{none, 5, 0}, {later, 5, 2}, {later, -1, 2}, {later, 1, 1}, {two, 3, 0}};
  for (const Case& c : cases) {
    KelvaneLauncherCGameInfo g = psx_game();
    g.renderer_labels = c.labels;
    g.renderer_count = 3;
    KelvaneLauncherCSettings s = plain_settings();
    s.renderer_index = c.index;
    auto m = make_model(&s, &g);
    EXPECT_EQ(m->settings.renderer_index, c.want) << c.labels[2] << " " << c.index;
  }
  // With ids the stored id chooses, and an unknown id gives the first.
  const char* const ids[2] = {"gl", "vk"};
  const char* const names[2] = {"", "Vulkan"};
  KelvaneLauncherCGameInfo g = psx_game();
  g.renderer_ids = ids;
  g.renderer_labels = names;
  g.renderer_count = 2;
  KelvaneLauncherCSettings s = plain_settings();
  // The stored index is 0 here, so a result of 1 can come only from the id. This keeps the choice
  // right when the order of the renderers changes.
  std::strcpy(s.renderer_id, "vk");
  auto m = make_model(&s, &g);
  EXPECT_EQ(m->settings.renderer_index, 1);
  EXPECT_STREQ(launcher_model_renderer_label(m.get()), "Vulkan");
  // The first renderer has an empty label, so its id is shown in its place and the row is never
  // blank.
  EXPECT_STREQ(launcher_model_renderer_label_at(m.get(), 0), "gl");
  // An id that is not in the list must not linger: the model goes to entry 0 and rewrites its id
  // to match, so index and id agree when the settings are handed back.
  std::strcpy(s.renderer_id, "dx12");
  auto unknown = make_model(&s, &g);
  EXPECT_EQ(unknown->settings.renderer_index, 0);
  EXPECT_STREQ(unknown->settings.renderer_id, "gl");
}

TEST(LauncherModelDisplay, VsyncAndScreenKind) {
  KelvaneLauncherCGameInfo g = psx_game();
  auto m = make_model(nullptr, &g);
  m->settings.vsync_mode = 3;
  // Mode 4 is VRR and is refused while it is not offered, which leaves mode 3 in place.
  launcher_model_set_vsync(m.get(), 4);
  EXPECT_EQ(m->settings.vsync_mode, 3);
  // Mode 3 counts as on, so the toggle goes to 2, which is off.
  launcher_model_toggle_vsync(m.get());
  EXPECT_EQ(m->settings.vsync_mode, 2);
  // The offer is read from the model at each call, so changing it here works without starting the
  // model again.
  m->vrr_offered = 1;
  launcher_model_set_vsync(m.get(), 4);
  EXPECT_STREQ(launcher_model_vsync_label(m.get()), "VRR");

  // There are two kinds, 0 for CRT and 1 for Raw. The unknown 3 is treated as 0, so one step gives
  // 1 and the next wraps to 0.
  m->settings.screen_kind = 3;
  EXPECT_EQ(launcher_model_cycle_screen_kind(m.get()), 1);
  EXPECT_STREQ(launcher_model_screen_kind_label(m.get()), "Raw");
  EXPECT_EQ(launcher_model_cycle_screen_kind(m.get()), 0);
  EXPECT_STREQ(launcher_model_screen_kind_label(m.get()), "CRT");
}

namespace {

// Mod features as a provider gives them: {enabled, forces vsync off, name, id}.
struct FakeFeature {
  int enabled, vsync_off;
  const char* name;
  const char* id;
};
// Shared by the two callbacks below, which ignore their user pointer. A test has to fill it before
// it asks the model anything.
std::vector<FakeFeature> g_features;
int fake_feature_count(void*) { return static_cast<int>(g_features.size()); }
int fake_feature_get(void*, int i, KelvaneLauncherCModFeature* out) {
  // at() throws on a bad index, so a model that asks for a feature past the reported count fails
  // the test and does not read stray memory.
  const FakeFeature& f = g_features.at(static_cast<size_t>(i));
  out->enabled = f.enabled;
  out->vsync_off = f.vsync_off;
  // snprintf cuts a long name to the field and always ends it with a zero.
  std::snprintf(out->name, sizeof out->name, "%s", f.name);
  std::snprintf(out->id, sizeof out->id, "%s", f.id);
  return 1;
}

}  // namespace

TEST(LauncherModelDisplay, VsyncForcedOffByTheFirstEnabledFeature) {
  KelvaneLauncherCGameInfo g = psx_game();
  auto m = make_model(nullptr, &g);
  EXPECT_EQ(launcher_model_vsync_forced_off_by(m.get()), nullptr);  // no provider
  KelvaneLauncherCModProvider p{};
  // Fills one slot of the table at a time: a provider that can count its features but not return
  // them must be treated like no provider, not called through a null pointer.
  p.feature_count = fake_feature_count;
  m->mods = &p;
  EXPECT_EQ(launcher_model_vsync_forced_off_by(m.get()), nullptr);  // no feature-get slot
  p.feature_get = fake_feature_get;
  // A feature counts only when it is both enabled and forces vsync off. In the second case the
  // disabled one is passed over, the next match has an empty name and is shown by its id, and the
  // later match is not reached.
  struct Case {
    std::vector<FakeFeature> features;
    const char* shown;  // null: nothing forces vsync off
  } cases[] = {
      {{{1, 0, "Widescreen", "ws"}, {0, 1, "Unlocked (off)", "fps.off"}}, nullptr},
      {{{1, 0, "Widescreen", "ws"}, {0, 1, "Unlocked (off)", "a"}, {1, 1, "", "fps.unlock"}, {1, 1, "Later", "b"}},
       "fps.unlock"},
      {{{1, 1, "60 FPS Unlock", "fps60"}}, "60 FPS Unlock"},
      {{}, nullptr},
  };
  for (const Case& c : cases) {
    g_features = c.features;
    const char* shown = launcher_model_vsync_forced_off_by(m.get());
    if (c.shown) {
      // Stops the test on null before the string is compared.
      ASSERT_NE(shown, nullptr) << c.shown;
      EXPECT_STREQ(shown, c.shown);
    } else {
      EXPECT_EQ(shown, nullptr) << (shown ? shown : "");
    }
  }
  EXPECT_EQ(launcher_model_vsync_forced_off_by(nullptr), nullptr);
}

TEST(LauncherModelOptions, NetplayViewsShowTheLobbyOnce) {
  // Static, since lobby_view is a plain function pointer and its lambda cannot capture a local. It
  // therefore keeps its contents between runs of the test and is cleared first.
  static std::vector<int> calls;
  calls.clear();
  KelvaneLauncherCNetplayCallbacks net{};
  KelvaneLauncherCGameInfo g = psx_game();
  g.netplay_offered = 1;
  g.netplay = &net;
  g.lobby_view = [](int shown) { calls.push_back(shown); };
  auto m = make_model(nullptr, &g);
  // Views 3 and 7 are both netplay pages. Moving between them must not announce the lobby again,
  // so one call with 1 is expected for the two.
  launcher_model_set_view(m.get(), 3);
  launcher_model_set_view(m.get(), 7);
  EXPECT_EQ(calls, std::vector<int>{1});
  // The views end before 10. Like -1, it is ignored and the current page stays.
  launcher_model_set_view(m.get(), 10);
  EXPECT_EQ(m->view, 7);
  launcher_model_set_view(m.get(), -1);
  EXPECT_EQ(m->view, 7);
  // The dashboard is where the lobby view is hidden, with a single call of 0.
  launcher_model_set_view(m.get(), 0);
  EXPECT_EQ(calls, (std::vector<int>{1, 0}));
  // Puts the model on the netplay page with a pending lobby start, without going through set_view.
  // Leaving for another page has to cancel that start.
  m->view = 3;
  m->lobby_autostart = 1;
  launcher_model_set_view(m.get(), 1);
  EXPECT_EQ(m->lobby_autostart, 0);
}

TEST(LauncherModelOptions, RestoreDefaultsKeepsTheReplayChoice) {
  KelvaneLauncherCSettings defaults = plain_settings();
  // The defaults come from the game record and may hold values the rows cannot show, so a restore
  // normalises them as init does: 30 becomes 15, and a run-ahead of 9 becomes 4.
  defaults.rewind_interval = 30;
  defaults.run_ahead = 9;
  defaults.volume = 80;
  KelvaneLauncherCGameInfo g = psx_game();
  g.defaults = &defaults;
  // Needed for the test: init clears record_replay when it is not offered, and there would be no
  // choice left to keep.
  g.record_replay_offered = 1;
  KelvaneLauncherCSettings s = plain_settings();
  s.record_replay = 1;
  s.volume = 10;
  auto m = make_model(&s, &g);
  // The request just opens the question; the settings change when restore_defaults runs, which
  // also closes it.
  launcher_model_request_restore_defaults(m.get());
  EXPECT_EQ(m->restore_confirm_open, 1);
  launcher_model_restore_defaults(m.get());
  // The defaults hold 0 here, so the 1 shows that the player's choice was carried over the
  // restore.
  EXPECT_EQ(m->settings.record_replay, 1);
  EXPECT_EQ(m->settings.rewind_interval, 15);
  EXPECT_EQ(m->settings.run_ahead, 4);
  EXPECT_EQ(m->settings.volume, 80);
  EXPECT_EQ(m->restore_confirm_open, 0);
  // Without defaults there is nothing to restore.
  auto bare = make_model(&s, nullptr);
  launcher_model_request_restore_defaults(bare.get());
  EXPECT_EQ(bare->restore_confirm_open, 0);
}

// The launcher scans the "saves" folder beside the program before its
// window opens: the save states there are listed (the panel said "No save
// state yet" beside them), and the one chosen reaches the runtime as
// PSX_LOAD_SLOT when the player plays, and nothing when the window closed.
TEST(LauncherModelOptions, StartFromListsTheStatesBesideTheProgramAndHandsTheChoiceOver) {
  // A writable array, because mkdtemp replaces the X letters in place.
  char tmpl[] = "/tmp/start_from_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::filesystem::path exe(tmpl), states = exe / "saves" / "openbios";
  std::filesystem::create_directories(states);
  // A state image's first 36 bytes: "BXSP", version 12, the rest zero.
  std::string head(36, '\0');
  // Replaces four bytes with four, so the header keeps its length of 36.
  head.replace(0, 4, "BXSP");
  head[4] = 12;
  // notes.txt gets the same valid header, so leaving it out of the list has to come from its name.
  for (const char* name : {"state_80010000_slot00.pst", "state_80010000_slot03.pst", "notes.txt"})
    std::ofstream(states / name, std::ios::binary) << head;
  KelvaneLauncherCGameInfo g = psx_game();
  auto m = make_model(nullptr, &g);
  ASSERT_EQ(launcher_model_start_count(m.get()), 0);
  // The loader gets the program's folder and finds the states one level below "saves".
  launcher_start_from_load(m.get(), exe.c_str());
  ASSERT_EQ(launcher_model_start_count(m.get()), 2);
  std::vector<std::string> labels;
  for (int i = 0; i < 2; ++i) labels.push_back(launcher_model_start_entry(m.get(), i)->label);
  // Sorted, so the test does not depend on the order in which the entries are listed. Labels count
  // from 1 and slots from 0: slot00 is "Slot 1" and slot03 is "Slot 4".
  std::sort(labels.begin(), labels.end());
  EXPECT_EQ(labels, (std::vector<std::string>{"Slot 1", "Slot 4"}));

  // A value left in the environment would make the first check below fail for the wrong reason.
  unsetenv("PSX_LOAD_SLOT");
  // Looks the entry up by its slot, again because its place in the list is not fixed.
  for (int i = 0; i < 2; ++i)
    if (launcher_model_start_entry(m.get(), i)->slot == 3) launcher_model_select_start(m.get(), i);
  launcher_start_from_apply(m.get(), false);
  EXPECT_EQ(std::getenv("PSX_LOAD_SLOT"), nullptr) << "closed without playing";
  launcher_start_from_apply(m.get(), true);
  ASSERT_NE(std::getenv("PSX_LOAD_SLOT"), nullptr);
  EXPECT_STREQ(std::getenv("PSX_LOAD_SLOT"), "3");
  // The variable belongs to the process and would otherwise stay set for whatever starts next.
  launcher_start_from_apply(m.get(), false);
  EXPECT_EQ(std::getenv("PSX_LOAD_SLOT"), nullptr) << "a later close takes the hand-off back";
  // With an error code remove_all reports a failure there and does not throw.
  std::error_code ec;
  std::filesystem::remove_all(exe, ec);
}

TEST(LauncherModelOptions, StartFromHandsOverTheSelectedEntry) {
  KelvaneLauncherCGameInfo g = psx_game();
  auto m = make_model(nullptr, &g);
  // Two more than the list holds: 48 are kept and the rest dropped, so index 47 is the last and 48
  // gives null.
  std::vector<LauncherStartEntry> entries(50);
  for (int i = 0; i < 50; ++i) entries[i].slot = i;
  launcher_model_set_start_entries(m.get(), entries.data(), 50, nullptr);
  EXPECT_EQ(launcher_model_start_count(m.get()), 48);
  EXPECT_EQ(launcher_model_start_entry(m.get(), 47)->slot, 47);
  EXPECT_EQ(launcher_model_start_entry(m.get(), 48), nullptr);

  // Each kind needs its own piece of data. A replay needs a path and gives 2, a state needs a slot
  // of 0 or more and gives 1. Anything incomplete, and a power-on start even with a path, gives 0.
  struct Case {
    int kind, slot;
    const char* path;
    int result, slot_out;
    const char* path_out;
  } cases[] = {{PSX_START_REPLAY, -1, "", 0, -1, nullptr},
               {PSX_START_REPLAY, -1, "/saves/run.rpl", 2, -1, "/saves/run.rpl"},
               {PSX_START_STATE, 3, "", 1, 3, nullptr},
               {PSX_START_STATE, -1, "", 0, -1, nullptr},
               {PSX_START_POWER_ON, 0, "x", 0, -1, nullptr}};
  for (const Case& c : cases) {
    LauncherStartEntry e{};
    e.kind = c.kind;
    e.slot = c.slot;
    std::strcpy(e.path, c.path);
    launcher_model_set_start_entries(m.get(), &e, 1, nullptr);
    // Setting new entries has to drop the old selection: from the second case on, the previous
    // round had left it at 0. Null outputs are allowed too.
    EXPECT_EQ(launcher_model_start_handover(m.get(), nullptr, nullptr), 0);  // nothing selected
    m->start_selected = 0;
    // Both outputs start with stale values, so the test sees that a result of 0 also resets them
    // to -1 and null.
    int slot = 7;
    const char* path = "stale";
    EXPECT_EQ(launcher_model_start_handover(m.get(), &slot, &path), c.result) << c.kind << c.path;
    EXPECT_EQ(slot, c.slot_out);
    EXPECT_STREQ(path ? path : nullptr, c.path_out);
  }
  // A negative count is taken as an empty list, and the old entry is gone.
  launcher_model_set_start_entries(m.get(), entries.data(), -1, nullptr);
  EXPECT_EQ(launcher_model_start_count(m.get()), 0);
}

TEST(LauncherModelOptions, AudioAndRewindCycles) {
  KelvaneLauncherCGameInfo g = psx_game();
  auto m = make_model(nullptr, &g);
  struct Case {
    int from, to;
  } rates[] = {{22050, 32000}, {32000, 44100}, {44100, 48000}, {48000, 32040}, {32040, 32000}};
  for (const Case& c : rates) {
    m->settings.audio_rate = c.from;
    EXPECT_EQ(launcher_model_cycle_freq(m.get()), c.to) << c.from;
  }
  // A value of 7 is shown as 15, and the step must start from what the player sees, so the next
  // one is 30. After 30 it wraps to 1.
  m->settings.rewind_interval = 7;
  EXPECT_STREQ(launcher_model_rewind_interval_label(m.get()), "15");
  launcher_model_cycle_rewind_interval(m.get());
  EXPECT_EQ(m->settings.rewind_interval, 30);
  launcher_model_cycle_rewind_interval(m.get());
  EXPECT_EQ(m->settings.rewind_interval, 1);
  // 200 is the deepest setting and wraps to 50.
  m->settings.rewind_depth = 200;
  launcher_model_cycle_rewind_depth(m.get());
  EXPECT_EQ(m->settings.rewind_depth, 50);

  // 95 + 10 is held at 100.
  m->settings.volume = 95;
  launcher_model_volume_delta(m.get(), 10);
  EXPECT_EQ(m->settings.volume, 100);
  EXPECT_STREQ(launcher_model_audio_device_label(m.get()), "(system default)");

  // Turning the skip off happens at once. Turning it on hides this window at later starts, so the
  // request just opens the question and the setting changes on the confirm.
  m->settings.skip_launcher = 1;
  launcher_model_request_skip_toggle(m.get());
  EXPECT_EQ(m->settings.skip_launcher, 0);
  EXPECT_EQ(m->skip_confirm_open, 0);
  launcher_model_request_skip_toggle(m.get());
  EXPECT_EQ(m->skip_confirm_open, 1);
  launcher_model_skip_confirm(m.get());
  EXPECT_EQ(m->settings.skip_launcher, 1);

  // An empty or unknown code gives null, so the caller has to check before using the text. The
  // second argument chooses between two wordings for the same code.
  EXPECT_EQ(launcher_model_relay_error_text("", 0), nullptr);
  EXPECT_EQ(launcher_model_relay_error_text("other", 1), nullptr);
  EXPECT_NE(std::strstr(launcher_model_relay_error_text("relay_unavailable", 1), "no connection to you yet"), nullptr);
  EXPECT_NE(std::strstr(launcher_model_relay_error_text("relay_unavailable", 0), "port forwarding/UPnP"), nullptr);
}

// The build tools' state at the start: the versions the update check
// reports, and the setup step that follows from it.
TEST(LauncherModelInit, BuildToolsVersionsAndSetupStep) {
  struct Case {
    int ready, update;
    int want_step;
  } cases[] = {{1, 0, 1}, {1, 1, 0}, {0, 0, 0}};
  // Static, so the captureless lambdas below can read them; they are set again for each case.
  static int s_ready = 0, s_update = 0;
  for (const Case& c : cases) {
    s_ready = c.ready;
    s_update = c.update;
    KelvaneLauncherCGameInfo g{};
    g.platform_name = "PLAYSTATION";
    g.setup_tools_present = 1;
    g.toolchain_present = 1;
    g.setup_required = 1;
    // Tools that are ready and current move the setup on to step 1. Missing tools, or an update
    // waiting, keep it at step 0.
    g.toolchain_ready_check = [] { return s_ready; };
    // Fills in both versions whatever the case is, so the model alone decides whether they are
    // used.
    g.toolchain_update_check = [](char* local, int, char* remote, int) {
      std::strcpy(local, "v1.2");
      std::strcpy(remote, "v1.3");
      return s_update;
    };
    auto m = make_model(nullptr, &g);
    EXPECT_EQ(m->setup_open, 1);
    EXPECT_EQ(m->toolchain_ready, c.ready);
    EXPECT_EQ(m->toolchain_update_available, c.update);
    EXPECT_EQ(m->setup_step, c.want_step) << c.ready << c.update;
    // With the tools not ready both versions must be empty. The callback would have filled them,
    // so this shows its answer is not taken then.
    EXPECT_STREQ(m->toolchain_installed_version, c.ready ? "v1.2" : "");
    EXPECT_STREQ(m->toolchain_latest_version, c.ready ? "v1.3" : "");
  }
}

// A record asking to open on the netplay pages starts there with the lobby
// shown once, only when netplay is present with its callback table.
TEST(LauncherModelInit, StartsInTheLobbyWhenAskedAndNetplayIsThere) {
  // Static for the captureless lobby_view lambda, and cleared for each case, as it carries over
  // from one to the next.
  static std::vector<int> calls;
  KelvaneLauncherCNetplayCallbacks net{};
  // All three conditions are needed: the request to open on netplay, the offer and the callback
  // table. Each of the later rows takes away one of them and must start on view 0 without a lobby
  // call.
  const struct {
    int open_netplay, offered;
    bool table;
    int view, autostart, shown;
    std::vector<int> calls;
  } cases[] = {
      {1, 1, true, 3, 1, 1, {1}},
      {0, 1, true, 0, 0, 0, {}},
      {1, 0, true, 0, 0, 0, {}},   // netplay not offered
      {1, 1, false, 0, 0, 0, {}},  // no callback table
  };
  for (const auto& c : cases) {
    calls.clear();
    KelvaneLauncherCGameInfo g = psx_game();
    g.open_netplay = c.open_netplay;
    g.netplay_offered = c.offered;
    g.netplay = c.table ? &net : nullptr;
    g.lobby_view = [](int shown) { calls.push_back(shown); };
    auto m = make_model(nullptr, &g);
    EXPECT_EQ(m->view, c.view) << c.open_netplay << c.offered << c.table;
    EXPECT_EQ(m->lobby_autostart, c.autostart) << c.open_netplay << c.offered << c.table;
    EXPECT_EQ(m->lobby_view_shown, c.shown) << c.open_netplay << c.offered << c.table;
    // Checks the calls as well as the flag, since the lobby could be marked as shown without the
    // callback having run, or be announced twice.
    EXPECT_EQ(calls, c.calls) << c.open_netplay << c.offered << c.table;
    if (c.autostart) {
      // Leaving the netplay page ends the lobby start; the lobby view stays
      // shown until the dashboard.
      launcher_model_set_view(m.get(), 1);
      EXPECT_EQ(m->lobby_autostart, 0);
      launcher_model_set_view(m.get(), 0);
      // The step to view 1 added no call; the 0 comes from reaching the dashboard.
      EXPECT_EQ(calls, (std::vector<int>{1, 0}));
    }
  }
}
