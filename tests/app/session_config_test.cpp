// Session configuration: game.toml, then settings.toml, then the command
// line and the environment, with the fallbacks and messages of each.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../support/file_contents.h"
#include "app/command_line.h"
#include "app/debug_host_services.h"
#include "app/host_resolution.h"
#include "app/input_seat.h"
#include "app/player_settings.h"
#include "app/session_precision.h"
#include "app/session_state.h"
#include "gl/gl_renderer.h"
#include "disc_image_builder.h"
#include "psx_core_seams.h"
#include "app/refuse.h"
#include "base/runtime_files.h"
#include "config/read_limits.h"
#include "debug/debug_host.h"
#include "debug/debug_protocol.h"
#include "debug/run_report.h"

namespace fs = std::filesystem;

namespace {

class SessionConfig : public testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "tav_session_XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    exe_ = (root_ / "tavrun").string();
    runtime_files_set_module_path(exe_.c_str());
    g_headless = 1;
    s_.argv0 = exe_.c_str();
    s_.exe_dir = root_;
    for (const char* v : {"PSX_GTE_FOV_SCALE", "PSX_OVERLAY_REGION_FLOOR", "PSX_VSYNC", "PSX_LOW_LATENCY_INPUT"})
      unsetenv(v);
  }
  void TearDown() override {
    runtime_files_set_module_path(nullptr);
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  void game(const std::string& game_keys, const std::string& tables = "") {
    std::ofstream(root_ / "game.toml") << "[recompiler]\nseeds = \"game.syms\"\n" << tables
                                       << "[game]\nname = \"Session Test\"\nid = \"SLUS-01234\"\nexe = "
                                          "\"game.exe\"\n"
                                       << game_keys;
    discfix::write_file(root_ / "game.exe", discfix::psx_exe(8192));
  }
  void settings(const std::string& text) { std::ofstream(root_ / "settings.toml") << text; }
  // Both stretches; the log lines of both streams.
  int load(std::string* out = nullptr, std::string* err = nullptr) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int rc = session_load_game_config(s_, o_);
    if (rc == 0) rc = session_apply_player_settings(s_, o_);
    const std::string o = testing::internal::GetCapturedStdout(), e = testing::internal::GetCapturedStderr();
    if (out) *out = o;
    if (err) *err = e;
    return rc;
  }
  fs::path root_;
  std::string exe_;
  SessionLocals s_;
  StartOptions o_;
};

}  // namespace

TEST_F(SessionConfig, WithoutGameTomlTheStaticDefaultsStay) {
  ASSERT_EQ(load(), 0);
  EXPECT_FALSE(s_.have_config);
  EXPECT_EQ(g_active_config_path, nullptr);
  EXPECT_EQ(s_.debug_port, 4370);
  EXPECT_EQ(s_.players, 1);
  EXPECT_EQ(g_video_renderer, 1);
  EXPECT_EQ(s_.memcard_dir, root_);  // no folder from anywhere: the executable's
}

TEST_F(SessionConfig, TheTitlesShortcutAndThePlayersFallbacks) {
  game("", "[controller]\ndirect_shortcut = \"fast_forward\"\ndirect_shortcut_button = \"leftstick\"\n");
  settings("[hotkeys]\nfast_forward_pad = 1000\nrewind_pad = 27\nsave_state_menu_pad = 111\n");
  ASSERT_EQ(load(), 0);
  EXPECT_EQ(g_hotkey_pad_fast_forward, 1128);    // 1000 is no valid code: the title's direct shortcut
  EXPECT_EQ(g_hotkey_pad_rewind, 1272);          // 27 is invalid: the select-shortcut default
  EXPECT_EQ(g_hotkey_pad_save_state_menu, 111);  // an axis direction
  EXPECT_EQ(g_title_direct_button, 7);
}

TEST_F(SessionConfig, FieldOfViewAspectAndRendererMessages) {
  game("");
  settings("[video]\nfov_scale = 9\naspect_ratio = \"21:9\"\nrenderer = \"vulkan\"\n");
  setenv("PSX_GTE_FOV_SCALE", " 2.5 ", 1);
  std::string out, err;
  ASSERT_EQ(load(&out, &err), 0);
  EXPECT_NE(err.find("tavrun: settings.toml [video] fov_scale = 9 is not valid (must be a number above 0 and at most "
                     "8); keeping 2.5\n"),
            std::string::npos)
      << err;
  EXPECT_DOUBLE_EQ(g_fov_scale, 2.5);
  EXPECT_NE(out.find("tavrun: widescreen is mod-owned on PSX; clamping display aspect 21:9 -> 4:3\n"),
            std::string::npos);
  EXPECT_EQ(g_video_aspect_num * 3, g_video_aspect_den * 4);
  EXPECT_NE(out.find("tavrun: settings requested Vulkan, but this game does not offer Vulkan in the launcher; using "
                     "OpenGL.\n"),
            std::string::npos);
  EXPECT_EQ(g_video_renderer, 1);
  setenv("PSX_GTE_FOV_SCALE", "0", 1);
  g_fov_scale = 1.0;
  ASSERT_EQ(load(&out, &err), 0);
  EXPECT_NE(err.find("tavrun: PSX_GTE_FOV_SCALE=\"0\" ignored (must be a number > 0 and <= 8)\n"), std::string::npos);
  unsetenv("PSX_GTE_FOV_SCALE");
}

TEST_F(SessionConfig, ABrokenSettingsFileIsSetAsideAndTheDefaultsUsed) {
  game("");
  settings("[video\nrenderer = \"software\"\n");
  std::ofstream(root_ / "settings.toml.bad") << "older";
  std::string err;
  ASSERT_EQ(load(nullptr, &err), 0);
  // The message names the file, where it went and what this build offers
  // (there is no launcher here to set the options again).
  EXPECT_NE(err.find("Settings file ignored: " + (root_ / "settings.toml").string() +
                     " has a TOML syntax error, so every setting in it was ignored this run"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("The file was moved to:\n" + (root_ / "settings.toml.bad").string() +
                     "\n\nTo keep your settings, fix the error in that file and rename it back to settings.toml. "
                     "Settings you change in the game menu (F10) are saved to a new settings.toml."),
            std::string::npos)
      << err;
  EXPECT_EQ(err.find("launcher"), std::string::npos) << err;
  EXPECT_EQ(file_text(root_ / "settings.toml.bad"), "[video\nrenderer = \"software\"\n");
  EXPECT_FALSE(fs::exists(root_ / "settings.toml"));
  // The .bad the player was told about before is kept, and said where.
  EXPECT_EQ(file_text(root_ / "settings.toml.bad.1"), "older");
  EXPECT_NE(err.find("\n\nThe broken file set aside before is kept as:\n" + (root_ / "settings.toml.bad.1").string()),
            std::string::npos)
      << err;
}

// Each settings.toml value the run does not take is named once, with the
// value the run keeps: the game's where game.toml sets it, else the default.
TEST_F(SessionConfig, EachSkippedSettingIsNamedWithTheValueKept) {
  game("", "[video]\nwindow_width = 960\nrenderer = \"software\"\nvsync = \"off\"\n");
  settings("[video]\nwindow_width = 99999\nrenderer = \"banana\"\nvsync = 1\nrender_thread = \"yes\"\n"
           "fov_scale = nan\nbloom = 7\n[audio]\nvolume = 250\n[hotkeys]\nfast_forward_speed = inf\n"
           "[quendle_timing]\nextra_late = 99\n");
  std::string err;
  ASSERT_EQ(load(nullptr, &err), 0);
  const char* const lines[] = {
      "tavrun: settings.toml [video] renderer = \"banana\" is not valid (must be \"software\", \"opengl\" or "
      "\"vulkan\"); keeping software\n",
      "tavrun: settings.toml [video] window_width = 99999 is not valid (must be an integer from 320 to 7680); "
      "keeping 960\n",
      "tavrun: settings.toml [video] render_thread = \"yes\" is not valid (must be true or false); keeping false\n",
      "tavrun: settings.toml [video] vsync = 1 is not valid (must be \"on\", \"off\", \"adaptive\" or \"vrr\"); "
      "keeping off\n",
      "tavrun: settings.toml [audio] volume = 250 is not valid (must be an integer from 0 to 100); keeping 100\n",
      "tavrun: settings.toml [hotkeys] fast_forward_speed = inf is not valid (must be a number from 1 to 5); "
      "keeping 4\n",
      "tavrun: settings.toml [quendle_timing] extra_late = 99 is not valid (must be an integer from 0 to 60); "
      "keeping the default\n",
      "tavrun: settings.toml [video] bloom = 7 is not valid (must be a number from 0 to 2); keeping the game's "
      "value\n",
      "tavrun: settings.toml [video] fov_scale = nan is not valid (must be a number above 0 and at most 8); "
      "keeping 1\n",
  };
  for (const char* line : lines) {
    const size_t at = err.find(line);
    EXPECT_NE(at, std::string::npos) << line << err;
    EXPECT_EQ(err.find(line, at + 1), std::string::npos) << "named twice: " << line;
  }
  EXPECT_EQ(g_video_win_w, 960);
  EXPECT_EQ(g_video_renderer, 0);
  EXPECT_EQ(g_host_volume, 100);
  // A file without such values names nothing.
  settings("[video]\nwindow_width = 1600\n");
  ASSERT_EQ(load(nullptr, &err), 0);
  EXPECT_EQ(err.find("is not valid"), std::string::npos) << err;
}

// A broken game.toml found beside the program is named as that file and
// refused like every other start refusal.
TEST_F(SessionConfig, ABrokenGameTomlIsNamedAndRefused) {
  std::ofstream(root_ / "game.toml") << "[game\n";
  std::string err;
  psx_start_refusal_reset();
  EXPECT_EQ(load(nullptr, &err), 1);
  EXPECT_EQ(err.find("--game"), std::string::npos) << err;
  EXPECT_NE(err.find("tavrun: " + (root_ / "game.toml").string() + " could not be read: "), std::string::npos) << err;
  EXPECT_NE(err.find("tavrun: start refused (config_unreadable)\n"), std::string::npos) << err;
  EXPECT_STREQ(psx_start_refusal_kind(), "config_unreadable");
  EXPECT_NE(std::string(psx_start_refusal_text()).find("game.toml"), std::string::npos) << psx_start_refusal_text();
  // The one given with "--game" is named with the option.
  o_.has_game = true;
  o_.game = (root_ / "game.toml").string();
  psx_start_refusal_reset();
  EXPECT_EQ(load(nullptr, &err), 1);
  EXPECT_NE(err.find("tavrun: --game " + (root_ / "game.toml").string() + " could not be read: "), std::string::npos)
      << err;
  EXPECT_STREQ(psx_start_refusal_kind(), "config_unreadable");
}

// The demo's game.toml with 60 MB of comments appended is refused before
// it is parsed, naming the file and the bound, and the file stays.
TEST_F(SessionConfig, AGameTomlPastItsSizeBoundIsRefusedUnread) {
  std::string text = file_text(fs::path(TAVRUN_SOURCE_DIR) / "demo/game.toml");
  ASSERT_FALSE(text.empty());
  const std::string comment = "# " + std::string(1021, 'c') + "\n";
  for (int i = 0; i < 60 * 1024; ++i) text += comment;
  std::ofstream(root_ / "game.toml", std::ios::binary) << text;
  std::string err;
  psx_start_refusal_reset();
  EXPECT_EQ(load(nullptr, &err), 1);
  // 60 MiB of comments after the demo's few KiB: "62,9..." bytes.
  const std::string size = TavrunV4::grouped_count(text.size());
  ASSERT_EQ(size.rfind("62,9", 0), 0u) << size;
  const std::string why =
      (root_ / "game.toml").string() + " is " + size + " bytes, more than the 4,194,304 a game configuration may hold";
  EXPECT_NE(err.find("tavrun: " + (root_ / "game.toml").string() + " could not be read: " + why + "\n"),
            std::string::npos)
      << err.substr(0, 2000);
  EXPECT_STREQ(psx_start_refusal_kind(), "config_unreadable");
  // The run report keeps the reason; it leaves the folders out.
  EXPECT_NE(std::string(psx_start_refusal_text())
                .find("game.toml is " + size + " bytes, more than the 4,194,304 a game configuration may hold"),
            std::string::npos)
      << psx_start_refusal_text();
  EXPECT_EQ(fs::file_size(root_ / "game.toml"), text.size());
}

// The dialog for a settings file set aside says why it was: a file past
// the bounds is not called a syntax error.
TEST_F(SessionConfig, TheSettingsDialogNamesTheRealReason) {
  game("");
  settings("[video]\nrenderer = \"software\"\n# " + std::string(1u << 20, 'x') + "\n");
  std::string err;
  ASSERT_EQ(load(nullptr, &err), 0);
  EXPECT_NE(err.find("Settings file ignored: " + (root_ / "settings.toml").string() +
                     " is 1,048,609 bytes, more than the 1,048,576 a configuration file may hold, so every setting "
                     "in it was ignored this run"),
            std::string::npos)
      << err.substr(0, 2000);
  EXPECT_EQ(err.find("syntax error"), std::string::npos) << err.substr(0, 2000);
  EXPECT_EQ(fs::file_size(root_ / "settings.toml.bad"), 1048609u);  // set aside whole, as a broken one is
}

TEST_F(SessionConfig, OverlayFloorAndDynamicResolution) {
  game("", "[video]\ninternal_resolution = \"auto\"\ndynamic_resolution = false\n");
  setenv("PSX_OVERLAY_REGION_FLOOR", "0x8000", 1);
  std::string out;
  ASSERT_EQ(load(&out), 0);
  EXPECT_EQ(g_overlay_region_floor, (0x80010000u + 8192u) & 0x1FFFFFFFu);  // the game's text end stays
  EXPECT_EQ(g_video_dynres, 1);
  EXPECT_NE(out.find("tavrun: overlay_region_floor = 0x12000 (game text end), text_image_lo = 0x10000\n"),
            std::string::npos)
      << out;
  setenv("PSX_OVERLAY_REGION_FLOOR", "0x80090000", 1);
  ASSERT_EQ(load(), 0);
  EXPECT_EQ(g_overlay_region_floor, 0x90000u);
  unsetenv("PSX_OVERLAY_REGION_FLOOR");
}

TEST_F(SessionConfig, GameOptionsPersistenceIsArmedBesideTheCards) {
  game("");
  std::ofstream(root_ / "game_options.toml")
      << "[[option]]\nname = \"volume\"\naddr = \"0x80100000\"\nsize = 1\ninit_store_pc = \"0x80010010\"\n";
  o_.has_memcard_dir = true;
  o_.memcard_dir = (root_ / "cards").string();
  std::string out;
  ASSERT_EQ(load(&out), 0);
  EXPECT_NE(out.find("tavrun: CLI writable-state directory = " + (root_ / "cards").string() + "\n"), std::string::npos);
  EXPECT_NE(out.find("tavrun: game options persistence armed (1 field(s)) -> " +
                     (root_ / "cards" / "SLUS-01234.options").string() + "\n"),
            std::string::npos)
      << out;
  EXPECT_TRUE(fs::is_directory(root_ / "cards"));
}

TEST_F(SessionConfig, EnvironmentAfterSettings) {
  game("");
  settings("[video]\nvsync = 1\n");
  setenv("PSX_VSYNC", "0", 1);
  setenv("PSX_LOW_LATENCY_INPUT", "0", 1);
  ASSERT_EQ(load(), 0);
  EXPECT_EQ(g_video_vsync, 0);
  EXPECT_EQ(g_low_latency_input, 0);
}

// The renderer's drawing switches over game.toml and settings.toml.
TEST_F(SessionConfig, AccurateBlendingAndDitheringFromTheEnvironment) {
  game("", "[video]\naccurate_blending = true\ndithering = \"fine\"\n");
  settings("[video]\ndithering = \"on\"\n");
  setenv("PSX_ACCURATE_BLENDING", "0", 1);
  setenv("PSX_DITHERING", "0", 1);
  ASSERT_EQ(load(), 0);
  EXPECT_EQ(g_video_accurate_blending, 0);
  EXPECT_EQ(g_video_dithering, 0);
  s_ = SessionLocals{};
  s_.argv0 = exe_.c_str();
  s_.exe_dir = root_;
  setenv("PSX_ACCURATE_BLENDING", "1", 1);
  setenv("PSX_DITHERING", "2", 1);
  ASSERT_EQ(load(), 0);
  EXPECT_EQ(g_video_accurate_blending, 1);
  EXPECT_EQ(g_video_dithering, 2);
  unsetenv("PSX_ACCURATE_BLENDING");
  unsetenv("PSX_DITHERING");
}

// Dithering: game.toml's [video] value, the player's settings.toml over it
// ("off", "on", "fine"), the renderer's default 1 without either.
TEST_F(SessionConfig, DitheringFromTheGameAndThePlayersSettings) {
  const struct {
    const char* game;
    const char* player;
    int want;
  } cases[] = {
      {"", "", 1},
      {"[video]\ndithering = \"off\"\n", "", 0},
      {"[video]\ndithering = \"fine\"\n", "", 2},
      {"[video]\ndithering = \"fine\"\n", "[video]\ndithering = \"off\"\n", 0},
      {"[video]\ndithering = \"off\"\n", "[video]\ndithering = \"on\"\n", 1},
      {"", "[video]\ndithering = \"fine\"\n", 2},
      {"[video]\ndithering = \"off\"\n", "[video]\ndithering = \"Fine\"\n", 0},  // not a player value: skipped
  };
  for (const auto& c : cases) {
    s_ = SessionLocals{};
    s_.argv0 = exe_.c_str();
    s_.exe_dir = root_;
    game("", c.game);
    settings(c.player);
    ASSERT_EQ(load(), 0) << c.game << c.player;
    EXPECT_EQ(g_video_dithering, c.want) << c.game << " / " << c.player;
  }
}

// The vsync-query acceleration game.toml configures is what the debug
// server's command reports and switches (through the shipped host table).
TEST_F(SessionConfig, TheVsyncQueryAccelerationReachesTheDebugServer) {
  game("",
       "[load_accel.vsync_query]\nfunc = \"80017000\"\ncounter_addr = \"80017100\"\ngpustat_ptr_addr = "
       "\"80017104\"\ntimer1_ptr_addr = \"80017108\"\ntimer1_cache_addr = \"8001710C\"\nevent_horizon_sites = "
       "[\"80017200\"]\nevent_horizon_extra_sites = [\"80017300\", \"80017304\"]\nevent_horizon_any = true\n");
  std::string out;
  ASSERT_EQ(load(&out), 0);
  EXPECT_NE(out.find("tavrun: vsync-query acceleration of 0x80017000 (1 + 2 event-horizon sites, any site)"),
            std::string::npos)
      << out;
  debug_server_set_host_hooks(psx_debug_host_hooks());
  auto ask = [](const std::string& keys) {
    size_t n = 0;
    const char* r = debug_server_execute(("{\"cmd\":\"vsync_query_hle\"" + keys + "}").c_str(), &n);
    return nlohmann::json::parse(std::string(r, n), nullptr, false);
  };
  nlohmann::json r = ask("");
  EXPECT_EQ(r.value("horizon_sites", 0), 1);
  EXPECT_EQ(r.value("extra_horizon_sites", 0), 2);
  EXPECT_EQ(r.value("horizon_any", 0), 1);
  // Each switch given as 0 or 1 is applied; the others stay.
  const struct {
    const char* keys;
    int enabled, horizon, extra;
  } steps[] = {
      {",\"enable\":1,\"horizon\":1,\"extra\":1", 1, 1, 1},
      {",\"horizon\":0", 1, 0, 1},
      {",\"enable\":0,\"extra\":2", 0, 0, 1},
      {",\"enable\":-1,\"horizon\":1,\"extra\":0", 0, 1, 0},
      {",\"enable\":1", 1, 1, 0},
  };
  for (const auto& s : steps) {
    r = ask(s.keys);
    EXPECT_EQ(r.value("enabled", 9), s.enabled) << s.keys;
    EXPECT_EQ(r.value("horizon_enabled", 9), s.horizon) << s.keys;
    EXPECT_EQ(r.value("extra_horizon_enabled", 9), s.extra) << s.keys;
  }
  debug_server_set_host_hooks(nullptr);
}

// The player's extra settings reach the session's variables over the
// game's values; one the reader refused leaves the game's value.
TEST_F(SessionConfig, PlayersExtraSettingsReachTheSession) {
  game("");
  settings(
      "[video]\nbloom = 0.3\nsupersample = 1.5\ndynamic_resolution_min = \"4K\"\nantialiasing_mode = \"fxaa\"\n"
      "match_display_max_lines = 120\n[audio]\nbuffer_ms = 64\n[controller]\nanti_deadzone = 4000\n"
      "select_shortcuts = false\n[runtime]\nbios_hle_keep_intro = true\n");
  ASSERT_EQ(load(), 0);
  EXPECT_EQ(g_video_bloom, 0.3f);
  EXPECT_EQ(g_video_ss_milli, 1500);
  EXPECT_EQ(g_title_resolution.supersample_milli, 1500);
  EXPECT_EQ(g_video_dynres_min, 2160);
  EXPECT_EQ(g_title_resolution.dynamic_floor, 2160);
  EXPECT_EQ(g_video_post_aa, 1);
  EXPECT_EQ(g_video_match_max_lines, 0);  // 120 is refused: 0 or at least 240
  EXPECT_EQ(s_.audio_buffer_ms, 64);
  EXPECT_EQ(controller_anti_deadzone, 4000);
  EXPECT_EQ(g_title_select_shortcuts, 0);
  EXPECT_TRUE(s_.bios_hle_keep_intro);
  controller_anti_deadzone = 0;
  g_title_select_shortcuts = 1;
}

// The sixteen settings that game.toml's drawing and precise-geometry values
// also feed: settings.toml's value reaches the session's variable at start
// (the baseline names it back from the variable), an edit through the
// launcher's pages is saved, and on PLAY the merge and application put the
// edited value into the variable, where the precision arming reads it.
TEST_F(SessionConfig, DrawingAndPrecisionSettingsHaveSessionValues) {
  struct Row {
    const char* id;
    const char* page;
    const char* start;     // in settings.toml
    const char* baseline;  // what the baseline names
    const char* edit;
    double edited;         // the variable after PLAY
    double (*now)();
  };
  const Row rows[] = {
      {"video.pgxp_tolerance", "display", "-1", "-1", "0.25", 0.25, [] { return double(g_video_pgxp_tolerance); }},
      {"video.pgxp_position_fallback", "display", "false", "false", "true", 1,
       [] { return double(g_video_pgxp_position_fallback); }},
      {"video.pgxp_preserve_projection", "display", "true", "true", "false", 0,
       [] { return double(g_video_pgxp_preserve_projection); }},
      {"video.pgxp_depth_buffer", "display", "true", "true", "false", 0,
       [] { return double(g_video_pgxp_depth_buffer); }},
      {"video.fmv_chroma_smoothing", "display", "true", "true", "false", 0, [] { return double(g_video_fmv_chroma); }},
      {"video.texture_lod", "display", "\"mipmap\"", "mipmap", "off", 0, [] { return double(g_video_texture_lod); }},
      {"video.anisotropic_filtering", "display", "8", "8", "16", 16, [] { return double(g_video_aniso); }},
      {"video.accurate_blending", "display", "false", "false", "true", 1,
       [] { return double(g_video_accurate_blending); }},
      {"video.dithering", "display", "\"fine\"", "fine", "off", 0, [] { return double(g_video_dithering); }},
      {"video.pgxp_color_correction", "display", "true", "true", "false", 0,
       [] { return double(g_video_pgxp_color_correction); }},
      {"video.pgxp_seam", "display", "\"wide\"", "wide", "fine", 1, [] { return double(g_video_pgxp_seam); }},
      // Held in single precision, so 0.3 comes back widened.
      {"video.pgxp_depth_threshold", "display", "0.3", "0.30000001192092896", "1024", 1024,
       [] { return double(g_video_pgxp_depth_threshold); }},
      {"video.texture_window_batching", "display", "true", "true", "false", 0,
       [] { return double(g_player_texture_window_batching); }},
      {"video.frame_generation_method", "display", "\"reprojection\"", "reprojection", "redraw", 0,
       [] { return double(g_frame_generation_method); }},
      {"video.geometry_correction", "pgxp", "true", "true", "false", 0,
       [] { return double(g_video_geometry_correction); }},
      {"video.perspective_texturing", "pgxp", "false", "false", "true", 1,
       [] { return double(g_video_perspective_texturing); }},
  };
  // game.toml turns perspective texturing on; the player turns it off.
  game("", "[video]\nperspective_texturing = true\n");
  std::string text = "[video]\n";
  for (const Row& r : rows) text += std::string(r.id + 6) + " = " + r.start + "\n";
  settings(text);
  std::string err;
  ASSERT_EQ(load(nullptr, &err), 0);
  ASSERT_EQ(err.find("Settings file ignored"), std::string::npos) << err;
  TavrunV4::PlayerSettingsMap baseline =
      TavrunV4::player_settings_baseline(false, false, false, 100, root_);
  for (const Row& r : rows) EXPECT_EQ(baseline[r.id], r.baseline) << r.id;
  EXPECT_EQ(g_video_pgxp_tolerance_set, 1);
  EXPECT_EQ(g_player_texture_set, 1);
  // What bring-up hands the OpenGL renderer (its state holds without a
  // context): {accurate blending, dithering, depth buffer, colour, seams}.
  const auto renderer = [] {
    session_apply_gl_drawing_settings();
    return std::vector<int>{gl_renderer_accurate_blending(), gl_renderer_dithering(), gl_renderer_get_pgxp_depth(),
                            gl_renderer_get_pgxp_color_perspective(), gl_renderer_get_pgxp_seam()};
  };
  EXPECT_EQ(renderer(), (std::vector<int>{0, 2, 1, 1, 2}));

  TavrunV4::player_settings_configure(root_ / "settings.toml", baseline);
  const KelvaneLauncherCModProvider* p = TavrunV4::player_settings_provider(nullptr);
  for (const Row& r : rows)
    EXPECT_EQ(p->feature_set_option(p->context, TavrunV4::kPlayerSettingsPackage, r.page, r.id, r.edit), 1) << r.id;
  const TavrunV4::UserSettings saved = TavrunV4::load_user_settings(root_ / "settings.toml");
  for (const Row& r : rows) {
    const auto it = saved.extra_player_settings.find(r.id);
    ASSERT_NE(it, saved.extra_player_settings.end()) << r.id;
    EXPECT_EQ(it->second, r.edit) << r.id;
  }
  // PLAY: the launcher's snapshot takes the file's values and is applied.
  TavrunV4::UserSettings snapshot;
  TavrunV4::player_settings_merge(snapshot);
  bool keep_intro = false;
  int buffer_ms = 100;
  TavrunV4::apply_extra_player_settings(snapshot, keep_intro, buffer_ms);
  for (const Row& r : rows) EXPECT_EQ(r.now(), r.edited) << r.id;
  EXPECT_EQ(renderer(), (std::vector<int>{1, 0, 0, 0, 1}));
  // The environment still wins over the launcher's values at bring-up.
  setenv("PSX_DITHERING", "2", 1);
  setenv("PSX_ACCURATE_BLENDING", "0", 1);
  EXPECT_EQ(renderer(), (std::vector<int>{0, 2, 0, 0, 1}));
  unsetenv("PSX_DITHERING");
  unsetenv("PSX_ACCURATE_BLENDING");

  // The arming reads the launcher's choices, not what start-up read.
  const PsxPgxpSessionConfig c = session_precision_config(s_.config.runtime, nullptr, false);
  EXPECT_EQ(c.geometry_correction, 0);
  EXPECT_EQ(c.perspective_texturing, 1);
  EXPECT_EQ(c.player_geometry_set, 1);
  EXPECT_EQ(c.player_texture_set, 1);
  EXPECT_EQ(c.pgxp_tolerance, 0.25f);
  EXPECT_EQ(c.tolerance_set, 1);
  EXPECT_EQ(c.pgxp_position_fallback, 1);
  EXPECT_EQ(c.position_fallback_set, 1);
  EXPECT_EQ(c.pgxp_preserve_projection, 0);
}

// Without the player's values the baseline names game.toml's, and no
// value is marked as the player's.
TEST_F(SessionConfig, WithoutThePlayersValuesTheBaselineNamesTheGames) {
  game("", "[video]\ndithering = \"off\"\npgxp_seam = \"fine\"\nanisotropic_filtering = 4\ntexture_lod = \"mipmap\"\n"
           "pgxp_depth_threshold = 512.0\naccurate_blending = false\ngeometry_correction = true\n");
  settings("");
  ASSERT_EQ(load(), 0);
  TavrunV4::PlayerSettingsMap b = TavrunV4::player_settings_baseline(false, false, false, 100, root_);
  EXPECT_EQ(b["video.dithering"], "off");
  EXPECT_EQ(b["video.pgxp_seam"], "fine");
  EXPECT_EQ(b["video.anisotropic_filtering"], "4");
  EXPECT_EQ(b["video.texture_lod"], "mipmap");
  EXPECT_EQ(b["video.pgxp_depth_threshold"], "512");
  EXPECT_EQ(b["video.accurate_blending"], "false");
  EXPECT_EQ(b["video.geometry_correction"], "true");
  EXPECT_EQ(b["video.pgxp_tolerance"], "0.5");
  EXPECT_EQ(b["video.pgxp_position_fallback"], "true");
  EXPECT_EQ(b["video.frame_generation_method"], "redraw");
  EXPECT_EQ(g_player_geometry_set, 0);
  EXPECT_EQ(g_video_pgxp_tolerance_set, 0);
  const PsxPgxpSessionConfig c = session_precision_config(s_.config.runtime, nullptr, false);
  EXPECT_EQ(c.geometry_correction, 1);
  EXPECT_EQ(c.player_geometry_set, 0);
}
