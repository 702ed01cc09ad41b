// The launcher round trip with the launcher replaced by a fake that answers
// each result: what is copied back, applied and stored; the encodings of
// the settings record; whether the launcher runs at all.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <array>
#include <memory>
#include <string>

#include "app/codegen_host_seam.h"
#include "app/launcher_bridge.h"
#include "app/netplay_frontend.h"
#include "app/regional.h"
#include "app/session_state.h"
#include "app/startup.h"
#include "base/runtime_files.h"
#include "saves/boot_state.h"
#include "saves/start_list.h"
#include "../support/file_contents.h"

namespace fs = std::filesystem;

namespace {

// The fake launcher: records what it was handed, edits the record the way
// a player would and answers the result the test set.
struct Fake {
  int result = 0;
  int calls = 0;
  KelvaneLauncherCSettings seen{};
  KelvaneLauncherCGameInfo game{};
  std::string title, disc_out;
  int start_hash_found = -1;  // what Start From learns of this build's hash in the window
  uint32_t start_hash = 0;
  void (*edit)(KelvaneLauncherCSettings*) = nullptr;
};
Fake g_fake;
std::string g_relaunched;

int fake_run(const char* title, KelvaneLauncherCSettings* s, const KelvaneLauncherCGameInfo* g, const char* exe_dir,
             const char*, char* out, int size) {
  ++g_fake.calls;
  g_fake.start_hash_found = psx_start_codegen_hash(exe_dir, &g_fake.start_hash);
  g_fake.seen = *s;
  g_fake.game = *g;
  g_fake.title = title;
  if (g_fake.edit) g_fake.edit(s);
  if (!g_fake.disc_out.empty()) std::snprintf(out, static_cast<size_t>(size), "%s", g_fake.disc_out.c_str());
  return g_fake.result;
}
void fake_preserve(int) {}
const AppLauncherOps kFake = {fake_run, fake_preserve, nullptr, nullptr};
void fake_forward(int, char**) {}
void fake_relaunch(const char* disc) { g_relaunched = disc; }
const AppCodegenHostOps kHost = {fake_forward, fake_relaunch};

class RoundTrip : public testing::Test {
 protected:
  void SetUp() override {
    std::string t = (fs::temp_directory_path() / "round_trip_XXXXXX").string();
    dir_ = mkdtemp(t.data());
    exe_ = (dir_ / "tavrun").string();
    runtime_files_set_module_path(exe_.c_str());
    app_launcher_install(&kFake);
    app_codegen_host_install(&kHost);
    g_fake = Fake{};
    g_relaunched.clear();
    fresh_startup();
    g_lnch_settings_path = dir_ / "settings.toml";
    saved_ = {g_video_win_w, g_video_aspect_num, g_video_aspect_den, g_video_vsync, g_title_direct_shortcut,
              g_title_direct_button, g_title_select_shortcuts, g_hotkey_pad_rewind, g_hotkey_pad_fast_forward};
  }
  void TearDown() override {
    g_video_win_w = saved_[0], g_video_aspect_num = saved_[1], g_video_aspect_den = saved_[2];
    g_video_vsync = saved_[3], g_title_direct_shortcut = saved_[4], g_title_direct_button = saved_[5];
    g_title_select_shortcuts = saved_[6], g_hotkey_pad_rewind = saved_[7], g_hotkey_pad_fast_forward = saved_[8];
    app_launcher_install(nullptr);
    app_codegen_host_install(nullptr);
    runtime_files_set_module_path(nullptr);
    g_lnch_settings_path.clear();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // A start-up record of the program in dir_ with the launcher forced.
  void fresh_startup() {
    st_ = std::make_unique<Startup>();
    st_->s.argv0 = exe_.c_str();
    st_->s.exe_dir = dir_;
    st_->s.memcard_dir = dir_ / "cards";
    st_->options.launcher_forced = true;
  }
  bool has(const char* name) const { return fs::exists(dir_ / name); }
  fs::path dir_;
  std::string exe_;
  std::unique_ptr<Startup> st_;
  std::array<int, 9> saved_{};
};

TEST_F(RoundTrip, PlayCopiesBackAppliesAndSaves) {
  std::ofstream(dir_ / "disc.cue") << "FILE \"disc.bin\" BINARY\n";
  g_video_win_w = 1000;
  g_video_aspect_num = 64, g_video_aspect_den = 27;
  g_video_vsync = -1;
  g_title_direct_shortcut = 2, g_title_direct_button = 6, g_title_select_shortcuts = 1;
  g_hotkey_pad_rewind = 1000;      // invalid: replaced by its default
  g_hotkey_pad_fast_forward = 27;  // invalid
  g_fake.result = 0;
  g_fake.disc_out = (dir_ / "disc.cue").string();
  g_fake.edit = [](KelvaneLauncherCSettings* s) {
    s->fullscreen = 1;
    s->window_width = 1600;
    s->aspect_mode = 1;
    s->vsync_mode = 2;
    s->player_source[0] = 1;
    s->player_deadzone[0] = 100;
  };
  EXPECT_EQ(launcher_round_trip(*st_), -1);
  ASSERT_EQ(g_fake.calls, 1);
  // The record as handed over.
  EXPECT_EQ(g_fake.seen.renderer_kind, 2);
  EXPECT_EQ(g_fake.seen.window_scale, 3);
  EXPECT_EQ(g_fake.seen.aspect_mode, 2);
  EXPECT_EQ(g_fake.seen.vsync_mode, 3);
  EXPECT_EQ(g_fake.seen.audio_rate, 44100);
  EXPECT_EQ(g_fake.seen.assist_pad[0], 1272);
  EXPECT_EQ(g_fake.seen.assist_pad[2], 1064);
  EXPECT_EQ(g_fake.title, "PSX - Launcher");
  EXPECT_STREQ(g_fake.game.platform_name, "PLAYSTATION");
  ASSERT_NE(g_fake.game.assist_default_pad, nullptr);
  EXPECT_EQ(g_fake.game.assist_default_pad[0], 1272);
  EXPECT_EQ(g_fake.game.assist_default_pad[1], 2040);
  EXPECT_EQ(g_fake.game.assist_default_pad[2], 1064);
  EXPECT_EQ(g_fake.game.assist_default_pad[3], 0);
  EXPECT_EQ(g_fake.game.assist_chord_button, 3);
  // Applied to the session.
  EXPECT_EQ(g_fullscreen, 1);
  EXPECT_EQ(g_video_aspect_num, 16);
  EXPECT_EQ(g_video_aspect_den, 9);
  EXPECT_EQ(g_video_vsync, 0);
  EXPECT_EQ(g_video_win_w, 1600);
  EXPECT_EQ(st_->s.p1_device, "keyboard");
  EXPECT_EQ(st_->s.deadzone, 32767);
  // Stored: settings.toml, bios.cfg and disc.cfg.
  const std::string toml = file_text(dir_ / "settings.toml");
  EXPECT_NE(toml.find("window_width      = 1600"), std::string::npos) << toml;
  EXPECT_NE(toml.find("fullscreen        = 1"), std::string::npos) << toml;
  EXPECT_TRUE(has("bios.cfg"));
  EXPECT_EQ(file_text(dir_ / "disc.cfg"), "disc.cue\n");
  g_fullscreen = 0;
}

// The Shader row: offered once the program's shader folder holds a preset
// (a preset's own pass files below "_" folders do not count); the choice,
// stored by the launcher relative to the current folder, becomes the
// session's post-effect chain as an absolute path and is saved with the
// player's settings. Smooth motion, which this runtime does not build, is
// hidden.
TEST_F(RoundTrip, TheShaderRowsPresetBecomesThePostEffectChain) {
  const std::string saved_shader = g_video_post_shader;
  const fs::path saved_cwd = fs::current_path();
  fs::create_directories(dir_ / "assets" / "shaders" / "_passes");
  std::ofstream(dir_ / "assets" / "shaders" / "_passes" / "tint.glsl") << "void main() {}\n";
  g_video_post_shader = "/old/chain.glslp";
  g_fake.result = 1;
  EXPECT_EQ(launcher_round_trip(*st_), 0);
  EXPECT_EQ(g_fake.game.shader_offered, 0) << "pass files alone are no preset";
  EXPECT_EQ(g_fake.game.frame_generation_hidden, 1);
  EXPECT_STREQ(g_fake.seen.shader_path, "/old/chain.glslp");

  std::ofstream(dir_ / "assets" / "shaders" / "warm-tint.glslp") << "pfx 1\n";
  fs::current_path(dir_);
  g_fake = Fake{};
  g_fake.result = 0;
  g_fake.edit = [](KelvaneLauncherCSettings* s) {
    std::snprintf(s->shader_path, sizeof s->shader_path, "%s", "assets/shaders/warm-tint.glslp");
  };
  fresh_startup();
  EXPECT_EQ(launcher_round_trip(*st_), -1);
  fs::current_path(saved_cwd);
  EXPECT_EQ(g_fake.game.shader_offered, 1);
  const std::string chosen = (dir_ / "assets" / "shaders" / "warm-tint.glslp").generic_string();
  EXPECT_EQ(g_video_post_shader, chosen);
  EXPECT_NE(file_text(dir_ / "settings.toml").find(chosen), std::string::npos) << file_text(dir_ / "settings.toml");

  // Unchanged in the row, the session's own chain stays.
  g_fake = Fake{};
  g_fake.result = 0;
  g_video_post_shader = "/kept/chain.glslp";
  fresh_startup();
  EXPECT_EQ(launcher_round_trip(*st_), -1);
  EXPECT_EQ(g_video_post_shader, "/kept/chain.glslp");
  g_video_post_shader = saved_shader;
  g_fullscreen = 0;
}

// A match handed over by the launcher goes back to it when it ends (no
// lobby client holds the hand-off); a play without one does not.
TEST_F(RoundTrip, ANetplayHandOffReturnsToTheLobby) {
  g_fake.result = 0;
  g_fake.edit = [](KelvaneLauncherCSettings* s) {
    s->netplay_launch.valid = 1;
    s->netplay_launch.slot = 1;
    std::snprintf(s->netplay_launch.bind, sizeof s->netplay_launch.bind, "0.0.0.0:7000");
    std::snprintf(s->netplay_launch.peer, sizeof s->netplay_launch.peer, "10.0.0.2:7000");
  };
  testing::internal::CaptureStdout();
  EXPECT_EQ(launcher_round_trip(*st_), -1);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("tavrun: launcher netplay slot=1 slots=1 mask=0x0 "
                                                        "bind=0.0.0.0:7000 peer=10.0.0.2:7000"),
            std::string::npos);
  EXPECT_EQ(st_->net.enabled, 1);
  EXPECT_EQ(g_netplay_from_lobby, 1);
  g_fake = Fake{};
  g_fake.result = 0;
  EXPECT_EQ(launcher_round_trip(*st_), -1);
  EXPECT_EQ(g_netplay_from_lobby, 0);
}

TEST_F(RoundTrip, ClosedSavesTheSettingsOnlyAndEnds) {
  g_fake.result = 1;
  g_fake.edit = [](KelvaneLauncherCSettings* s) { s->skip_launcher = 1; };
  testing::internal::CaptureStdout();
  EXPECT_EQ(launcher_round_trip(*st_), 0);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("tavrun: launcher closed; exiting.\n"), std::string::npos);
  EXPECT_NE(file_text(dir_ / "settings.toml").find("skip_launcher = true"), std::string::npos);
  EXPECT_FALSE(has("bios.cfg"));
  EXPECT_FALSE(has("disc.cfg"));
}

// The program's folder holds no generator hash file, yet Start From in the
// window knows this build's hash: the one its save states carry.
TEST_F(RoundTrip, StartFromKnowsTheHashThisBuildsStatesCarry) {
  g_fake.result = 1;
  testing::internal::CaptureStdout();
  EXPECT_EQ(launcher_round_trip(*st_), 0);
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(g_fake.calls, 1);
  EXPECT_EQ(g_fake.start_hash_found, 1);
  EXPECT_EQ(g_fake.start_hash, boot_state_codegen_hash());
  EXPECT_NE(g_fake.start_hash, 0u);
}

TEST_F(RoundTrip, NoWindowWritesNothingAndKeepsTheSettings) {
  g_video_win_w = 1000;
  g_fake.result = 2;
  g_fake.edit = [](KelvaneLauncherCSettings* s) { s->window_width = 1920; };
  EXPECT_EQ(launcher_round_trip(*st_), -1);
  EXPECT_EQ(g_video_win_w, 1000);
  EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(RoundTrip, RelaunchStartsTheRecordedProgram) {
  g_fake.result = 3;
  g_fake.disc_out = "/games/new.cue";
  testing::internal::CaptureStdout();
  EXPECT_EQ(launcher_round_trip(*st_), 1);  // the relaunch returned
  EXPECT_NE(testing::internal::GetCapturedStdout().find("tavrun: relaunch after generate/rebuild\n"),
            std::string::npos);
  EXPECT_EQ(g_relaunched, "/games/new.cue");
}

TEST_F(RoundTrip, RegionalHandoffCommitsNothing) {
  TavrunV4::regional::reset();
  g_video_win_w = 1000;
  g_fake.result = 4;
  g_fake.edit = [](KelvaneLauncherCSettings* s) { s->window_width = 1920; };
  EXPECT_EQ(launcher_round_trip(*st_), 1);  // nothing pending to hand to
  EXPECT_EQ(g_video_win_w, 1000);
  EXPECT_TRUE(fs::is_empty(dir_));
}

TEST(LauncherStart, SwitchesSkipOrForceIt) {
  unsetenv("PSX_NO_LAUNCHER");
  EXPECT_TRUE(launcher_should_run(false, false, false));  // an interactive start
  EXPECT_FALSE(launcher_should_run(false, true, false));  // --no-launcher, --headless, game mode
  EXPECT_FALSE(launcher_should_run(false, false, true));  // skip_launcher
  setenv("PSX_NO_LAUNCHER", "0", 1);                      // any value
  EXPECT_FALSE(launcher_should_run(false, false, false));
  EXPECT_TRUE(launcher_should_run(true, true, true));  // --launcher wins over everything
  setenv("PSX_NO_LAUNCHER", "1", 1);
}

TEST(LauncherEncodings, Tables) {
  const int scale[][2] = {{1000, 3}, {300, 1}, {2560, 4}, {1280, 4}, {960, 3}};
  for (const auto& c : scale) EXPECT_EQ(launcher_window_scale(c[0]), c[1]) << c[0];
  EXPECT_EQ(launcher_aspect_code(64, 27), 2);
  EXPECT_EQ(launcher_aspect_code(21, 9), 2);
  EXPECT_EQ(launcher_aspect_code(16, 9), 1);
  EXPECT_EQ(launcher_aspect_code(16, 10), 0);
  const int dz[][2] = {{32767, 100}, {0, 0}, {1, 0}, {3277, 10}};
  for (const auto& c : dz) EXPECT_EQ(launcher_deadzone_percent(c[0]), c[1]) << c[0];
  EXPECT_EQ(launcher_deadzone_from_percent(100), 32767);
  int v = 99;
  EXPECT_EQ(launcher_vsync_mode(-1), 3);
  ASSERT_TRUE(launcher_vsync_from_mode(3, &v));
  EXPECT_EQ(v, -1);
  EXPECT_FALSE(launcher_vsync_from_mode(7, &v));
  EXPECT_EQ(v, -1);
  const int modes[][2] = {{1, 1}, {0, 2}, {2, 4}};
  for (const auto& c : modes) EXPECT_EQ(launcher_vsync_mode(c[0]), c[1]);
  const int saved[3] = {g_title_direct_shortcut, g_title_direct_button, g_title_select_shortcuts};
  g_title_direct_shortcut = -1, g_title_select_shortcuts = 1;
  EXPECT_EQ(launcher_pad_or_default(1000, 0), 1272);
  EXPECT_EQ(launcher_pad_or_default(27, 2), 1528);
  EXPECT_EQ(launcher_pad_or_default(0, 0), 0);
  EXPECT_EQ(launcher_pad_or_default(1001, 1), 1001);
  EXPECT_EQ(launcher_pad_or_default(-5, 3), 0);
  g_title_direct_shortcut = saved[0], g_title_direct_button = saved[1], g_title_select_shortcuts = saved[2];
}

TEST(LauncherDevices, SourcesAndNames) {
  EXPECT_EQ(launcher_source_from_device("  Mouse ", false, true), 0);
  EXPECT_EQ(launcher_source_from_device("  Mouse ", true, true), 3);
  EXPECT_EQ(launcher_source_from_device("", true, true), 0);
  EXPECT_EQ(launcher_source_from_device("keyboard", true, true), 1);
  EXPECT_EQ(launcher_source_from_device("guncon", true, false), 0);
  EXPECT_EQ(launcher_source_from_device("03000000de28", true, true), 2);
  EXPECT_EQ(launcher_device_from_source(0, "mouse", false, true), "mouse");
  EXPECT_EQ(launcher_device_from_source(0, "mouse", true, true), "none");
  EXPECT_EQ(launcher_device_from_source(2, "  PadId-A ", true, true), "PadId-A");
  EXPECT_EQ(launcher_device_from_source(2, "keyboard", true, true), "gamepad");
  EXPECT_EQ(launcher_device_from_source(4, "x", true, true), "guncon");
  EXPECT_EQ(launcher_device_from_source(0, "guncon", true, false), "guncon");
}

}  // namespace

#include <zlib.h>

#include "app/bios_resolution.h"
#include "core/bios_backend.h"

namespace {

// The BIOS check's messages for a missing file, a wrong size and a
// 512 KiB image that is not the expected one.
TEST(LauncherBios, VerifyMessages) {
  std::string t = (fs::temp_directory_path() / "bios_verify_XXXXXX").string();
  const fs::path dir = mkdtemp(t.data());
  launcher_set_can_regenerate(true);
  KelvaneLauncherCBiosVerify v{};
  ASSERT_EQ(ae_bios_verify((dir / "none.bin").c_str(), &v), 1);
  EXPECT_STREQ(v.message, "BIOS file not found.");
  EXPECT_EQ(v.ok, 0);
  std::ofstream(dir / "short.bin", std::ios::binary) << std::string(1000, 'x');
  ASSERT_EQ(ae_bios_verify((dir / "short.bin").c_str(), &v), 1);
  EXPECT_EQ(std::string(v.message), std::string("BIOS must be exactly 524288 bytes (got 1000). Use ") +
                                        psx_expected_bios_label_text() + ".");
  std::string image(524288, '\0');
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 7);
  std::ofstream(dir / "other.bin", std::ios::binary) << image;
  ASSERT_EQ(ae_bios_verify((dir / "other.bin").c_str(), &v), 1);
  char expect[160];
  std::snprintf(expect, sizeof expect, "CRC32 %08X (this build expects SCPH-1001, CRC32 %08X).",
                static_cast<unsigned>(crc32(0, reinterpret_cast<const Bytef*>(image.data()), 524288)),
                psx_known_bios_images[0].crc32);
  // Either the CRC line (no backend needs it or one matches) or one of the
  // two texts for an image that is not part of the build.
  const std::string m = v.message;
  EXPECT_TRUE(m == expect || m.find("not compiled into") != std::string::npos) << m;
  EXPECT_TRUE(v.ok == 0 || v.warning == 1) << m;
  launcher_set_can_regenerate(false);
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace

// The dump conversion is offered exactly when the project's script lies
// beside the program.
TEST_F(RoundTrip, DumpConversionIsOfferedWithTheScript) {
  g_fake.result = 2;
  EXPECT_EQ(launcher_round_trip(*st_), -1);
  EXPECT_EQ(g_fake.game.prepare_disc, nullptr);
  fs::create_directories(dir_ / "tools");
  std::ofstream(dir_ / "tools" / "prepare_disc.py") << "import sys\n";
  EXPECT_EQ(launcher_round_trip(*st_), -1);
  EXPECT_EQ(g_fake.game.prepare_disc, &ae_prepare_disc);
  EXPECT_STREQ(g_fake.game.prepare_label, "Convert 2448-byte dump…");
}
