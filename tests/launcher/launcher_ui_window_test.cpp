// The launcher window loop for real, under a private Xvfb on llvmpipe: the
// scripted driver clicks PLAY, the frame hook records the launch states,
// the screenshot shows PLAY's body in the enabled or the disabled colours,
// and closing waits for a running job.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "launcher/launcher_entry.h"
#include "launcher/launcher_model_settings.h"
#include "launcher/platform/launcher_platform.h"
#include "launcher/platform/launcher_theme.h"
#include "launcher/ui/launcher_backend.h"
#include "launcher/ui/launcher_ui_controls.h"
#include "launcher/ui/launcher_ui_footer.h"
#include "launcher/ui/launcher_ui_mod_jobs.h"
#include "../support/xvfb.h"
#include "dashboard_fixture.h"
#include "mods/mod_provider.h"
#include "saves/start_list.h"
#include "ui_pictures.h"

namespace fs = std::filesystem;

namespace {

Xvfb* s_x = nullptr;

// What the frame hook saw: the launch state after each drawn frame, and a
// job the hook ends after a number of frames.
struct Seen {
  std::vector<int> states;
  std::vector<int> views;
  std::vector<int> restore_open;
  int frames = 0;
  int quit_at = -1;       // push a quit after this many frames
  int job_end_at = -1;    // clear the model's job after this many frames
  int job_exit = 0;       // the job's exit request when it ends (3: relaunch)
};

void hook(void* ctx, LauncherModel* m, LauncherPlatform*, int phase) {
  if (phase != 1) return;
  // A commit job's worker started in this frame is let finish before the
  // script takes its next step, so the frame it ends in does not depend on
  // how fast the thread runs.
  if (s_launch_commit && s_launch_commit->running && !s_launch_commit->start_pending)
    while (!s_launch_commit->done) std::this_thread::yield();
  auto* s = static_cast<Seen*>(ctx);
  ++s->frames;
  s->states.push_back(m->launch_state);
  s->views.push_back(m->view);
  s->restore_open.push_back(m->restore_confirm_open);
  if (s->frames == s->quit_at) {
    SDL_Event e{};
    e.type = SDL_QUIT;
    SDL_PushEvent(&e);
  }
  if (s->frames == s->job_end_at) {
    m->job_busy = 0;
    m->exit_action = s->job_exit;
  }
}

class LauncherUiWindow : public testing::Test {
 protected:
  static void SetUpTestSuite() { s_x = uipic::start_display(); }
  static void TearDownTestSuite() { uipic::stop_display(s_x); }
  void SetUp() override {
    ASSERT_TRUE(s_x && s_x->ok()) << "Xvfb did not start";
    std::string t = (fs::temp_directory_path() / "launcher_ui_XXXXXX").string();
    dir_ = mkdtemp(t.data());
    ASSERT_TRUE(launcher_platform_open(&p_, "ui", 1100, 880));
    launcher_ui_model_init(&ui_, nullptr, nullptr, nullptr);
    launcher_theme_for_game(&theme_, "psx");
    kelvane_launcher_set_host_frame_hook(&hook, &seen_);
    launcher_ui_set_binds_dir(dir_.c_str());  // the binding files stay in the folder
  }
  void TearDown() override {
    kelvane_launcher_set_host_frame_hook(nullptr, nullptr);
    launcher_ui_set_binds_dir(nullptr);
    launcher_platform_close(&p_);
    unsetenv("DAV_SCRIPT");
    unsetenv("DAV_SMOKE_FRAMES");
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  void make_ready() { dashboard_make_ready(&ui_.jobs); }
  // The dashboard of a game ready to play from a verified disc (every row
  // of the checklist ticked), two card slots and Start From.
  void verified_dashboard() {
    launcher_ui_model_init(&ui_, nullptr, nullptr, nullptr);
    ui_.jobs.title = "Vellum Tide";
    ui_.jobs.platform = "PlayStation";
    ui_.jobs.profile = launcher_system_profile_for("PlayStation");
    ASSERT_NE(ui_.jobs.profile, nullptr);
    make_ready();
    ui_.jobs.media_word = "Disc";
    ui_.jobs.memcard_slots = 2;
    ui_.jobs.start_from_offered = 1;
    std::strcpy(ui_.jobs.disc_serial, "SLUS-01234");
    std::strcpy(ui_.jobs.disc_region, "USA");
    ui_.jobs.disc_has_header = 1;
  }
  void make_no_disc() {
    ui_.jobs.rom_loaded = 0;
    std::strcpy(ui_.jobs.rom_size_text, "--");
  }
  // The PLAY button's place: 210 wide at the right padding (24); the body
  // ends 92 above the bottom padding, then item spacing (8) and the
  // footer's 22.25 down to its 46-high row.
  float play_left() const { return p_.logical_width - 24.0f - 210.0f; }
  float play_top() const { return p_.logical_height - 24.0f - 92.0f + 8.0f + 22.25f; }
  std::string script(const std::string& shot, bool click) {
    char at[64];
    std::snprintf(at, sizeof at, "click:%.0f,%.0f;", play_left() + 105, play_top() + 23);
    return "wait:2;shot:" + shot + ";" + (click ? std::string(at) : "") + "wait:4";
  }

  fs::path dir_;
  LauncherPlatform p_{};
  static LauncherUiModel ui_;
  LauncherTheme theme_{};
  Seen seen_;
};
LauncherUiModel LauncherUiWindow::ui_;

// Reads the RGB pixel at (x, y) of a PNG.
std::vector<int> pixel(const std::string& png, int x, int y) {
  int w = 0, h = 0, n = 0;
  unsigned char* px = stbi_load(png.c_str(), &w, &h, &n, 3);
  if (!px || x >= w || y >= h) {
    stbi_image_free(px);
    return {};
  }
  const unsigned char* q = px + (static_cast<size_t>(y) * w + x) * 3;
  std::vector<int> out{q[0], q[1], q[2]};
  stbi_image_free(px);
  return out;
}

// The middle of a vertical gradient from `top` to `bottom`, in 8 bits.
std::vector<int> mid(const DavColor& top, const DavColor& bottom) {
  return {static_cast<int>((top.r + bottom.r) * 0.5f * 255 + 0.5f),
          static_cast<int>((top.g + bottom.g) * 0.5f * 255 + 0.5f),
          static_cast<int>((top.b + bottom.b) * 0.5f * 255 + 0.5f)};
}

TEST_F(LauncherUiWindow, PlayClickLaunchesThroughTheAnnouncedFrame) {
  ASSERT_EQ(p_.ui_scale, 1.0f);
  make_ready();
  const std::string shot = (dir_ / "ready.png").string();
  setenv("DAV_SCRIPT", script(shot, true).c_str(), 1);
  testing::internal::CaptureStderr();
  const int rc = launcher_ui_run(&p_, &ui_, &theme_);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(rc, 1) << err;
  EXPECT_EQ(ui_.exit_action, 1);
  // 0 before the click, then requested, one frame announced, launching.
  std::vector<int> order;
  for (int s : seen_.states)
    if (order.empty() || order.back() != s) order.push_back(s);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3})) << err;
  // PLAY's body, left of its centred label: halfway down its gradient from
  // the accent to the dim accent.
  const std::vector<int> got = pixel(shot, static_cast<int>(play_left()) + 6, static_cast<int>(play_top()) + 23);
  const std::vector<int> want = mid(theme_.accent, theme_.accent_dim);
  ASSERT_EQ(got.size(), 3u) << err;
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c], want[c], 4) << c;
}

// A provider that prepares in the background: PLAY arms the commit job,
// whose worker reports progress and ends; the loop joins it and launches,
// or shows the Mods view with the provider's reason.
struct JobProvider {
  int result = 1;
  int calls = 0;
  std::thread::id thread;
  static JobProvider* of(void* c) { return static_cast<JobProvider*>(c); }
  static int commit(void*, const char*) { return 0; }
  static const char* error(void*) { return "Pack is missing files."; }
  static int progress(void* c, const char*, KelvaneLauncherCModProgress report, void* user) {
    ++of(c)->calls;
    of(c)->thread = std::this_thread::get_id();
    report(user, 0.5f, "Preparing textures");
    return of(c)->result;
  }
};

TEST_F(LauncherUiWindow, PlayWaitsForTheCommitJob) {
  const struct {
    int result, rc, view;
    const char* status;
  } cases[] = {{1, 1, 0, ""}, {0, 2, 4, "Pack is missing files."}};
  for (const auto& c : cases) {
    seen_ = Seen{};
    launcher_ui_model_init(&ui_, nullptr, nullptr, nullptr);
    make_ready();
    JobProvider jp;
    jp.result = c.result;
    KelvaneLauncherCModProvider table{};
    table.context = &jp;
    table.commit = &JobProvider::commit;
    table.error = &JobProvider::error;
    table.commit_with_progress = &JobProvider::progress;
    table.prepare_enabled = 1;
    ui_.jobs.mods = &table;
    setenv("DAV_SCRIPT", script((dir_ / "job.png").string(), true).c_str(), 1);
    testing::internal::CaptureStderr();
    const int rc = launcher_ui_run(&p_, &ui_, &theme_);
    const std::string err = testing::internal::GetCapturedStderr();
    ui_.jobs.mods = nullptr;
    EXPECT_EQ(rc, c.rc) << err;
    EXPECT_EQ(jp.calls, 1);
    EXPECT_NE(jp.thread, std::this_thread::get_id());
    EXPECT_STREQ(ui_.jobs.mod_status, c.status);
    EXPECT_EQ(ui_.jobs.view, c.view);
    if (!c.result) { EXPECT_EQ(ui_.jobs.launch_state, 0); }
  }
}

TEST_F(LauncherUiWindow, PlayStaysShutWithoutADisc) {
  make_no_disc();
  const std::string shot = (dir_ / "shut.png").string();
  setenv("DAV_SCRIPT", script(shot, true).c_str(), 1);
  testing::internal::CaptureStderr();
  const int rc = launcher_ui_run(&p_, &ui_, &theme_);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(rc, 2) << err;  // the script's end closes the window
  ASSERT_FALSE(seen_.states.empty());
  for (int s : seen_.states) EXPECT_EQ(s, 0);
  const std::vector<int> got = pixel(shot, static_cast<int>(play_left()) + 6, static_cast<int>(play_top()) + 23);
  const std::vector<int> want = mid(theme_.panel_hovered, theme_.panel);
  ASSERT_EQ(got.size(), 3u) << err;
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c], want[c], 4) << c;
}

// The header's Settings button (110 x 34 at the right padding, 6 below the
// top padding) opens view 1, whose footer holds Restore Defaults (150 x 34,
// 6 below the row's top at the left padding); it opens the confirmation.
TEST_F(LauncherUiWindow, SettingsThenRestoreDefaultsAsks) {
  make_ready();
  ui_.jobs.has_defaults = 1;
  char cmd[160];
  std::snprintf(cmd, sizeof cmd, "wait:1;click:%d,%d;wait:2;click:%d,%d;wait:2", p_.logical_width - 24 - 55, 24 + 6 + 17,
                24 + 75, static_cast<int>(play_top()) + 6 + 17);
  setenv("DAV_SCRIPT", cmd, 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(launcher_ui_run(&p_, &ui_, &theme_), 2);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(seen_.views.empty()) << err;
  EXPECT_EQ(seen_.views.front(), 0);
  EXPECT_EQ(seen_.views.back(), 1) << err;
  EXPECT_EQ(seen_.restore_open.front(), 0);
  EXPECT_EQ(seen_.restore_open.back(), 1) << err;
  EXPECT_EQ(ui_.view, 1);
}

TEST_F(LauncherUiWindow, SmokeFramesCloseAfterTheFourth) {
  setenv("DAV_SMOKE_FRAMES", "3", 1);
  EXPECT_EQ(launcher_ui_run(&p_, &ui_, &theme_), 2);
  EXPECT_EQ(seen_.frames, 4);
}

TEST_F(LauncherUiWindow, ClosingDuringAJobWaitsForIt) {
  const struct {
    int job_exit;
    int want;
  } cases[] = {{0, 2}, {3, 3}};
  for (const auto& c : cases) {
    seen_ = Seen{};
    seen_.quit_at = 1;
    seen_.job_end_at = 6;
    seen_.job_exit = c.job_exit;
    ui_.exit_action = 0;
    ui_.jobs.exit_action = 0;
    ui_.jobs.job_busy = 1;
    EXPECT_EQ(launcher_ui_run(&p_, &ui_, &theme_), c.want);
    // The quit came after the first frame; the window stayed until the
    // job's end at the sixth and closed after at most one more.
    EXPECT_GE(seen_.frames, 6);
    EXPECT_LE(seen_.frames, 7);
  }
}

// The dashboard at the two sizes of the launcher (its first size, and that
// size fitted to a 720-line desktop) against pictures checked by eye once:
// every channel within 2. A missing or differing picture leaves the
// candidate in the build folder (launcher_ui_<name>.png) to inspect.
TEST_F(LauncherUiWindow, DashboardMatchesItsPictures) {
  const struct {
    int w, h;
  } sizes[] = {{1100, 880}, {820, 656}};
  launcher_platform_close(&p_);
  setenv("DAV_FORCE_USABLE_BOUNDS", "1920x1080", 1);
  ASSERT_TRUE(launcher_platform_open(&p_, "ui", 1100, 880));
  unsetenv("DAV_FORCE_USABLE_BOUNDS");
  for (const auto& sz : sizes) {
    SDL_SetWindowSize(p_.window, sz.w, sz.h);
    launcher_platform_refresh_metrics(&p_);
    ASSERT_EQ(p_.logical_width, sz.w);
    ASSERT_EQ(p_.logical_height, sz.h);
    verified_dashboard();
    const std::string name = "dashboard_" + std::to_string(sz.w) + "x" + std::to_string(sz.h);
    const std::string shot = (dir_ / (name + ".png")).string();
    setenv("DAV_SCRIPT", ("wait:3;shot:" + shot).c_str(), 1);
    testing::internal::CaptureStderr();
    launcher_ui_run(&p_, &ui_, &theme_);
    const std::string err = testing::internal::GetCapturedStderr();
    uipic::expect_matches(shot, name, 2, err);
  }
}

// Start From in a program's folder that holds no generator hash file, as
// every player's does: the program's own hash marks a state of another
// build with its badge, and no "Not checked" note shows below the list.
TEST_F(LauncherUiWindow, StartFromMarksAnotherBuildsStateWithoutAHashFile) {
  const fs::path states = dir_ / "saves" / "scph1001";
  fs::create_directories(states);
  const auto put_state = [&](const char* name, uint32_t build, int64_t mtime) {
    uint8_t head[36] = {'B', 'X', 'S', 'P', 12};
    for (int i = 0; i < 4; ++i) head[16 + i] = static_cast<uint8_t>(build >> (8 * i));
    const fs::path p = states / name;
    std::FILE* f = std::fopen(p.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(head, 1, sizeof head, f);
    std::fclose(f);
    struct timespec ts[2] = {{static_cast<time_t>(mtime), 0}, {static_cast<time_t>(mtime), 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), ts, 0), 0);
  };
  put_state("state_80010000_slot00.pst", 0x5EED0001u, 1767225600);  // 2026-01-01 00:00 UTC
  put_state("state_80010000_slot02.pst", 0x0BAD0002u, 1767229200);  // an hour later, another build
  const char* tz = std::getenv("TZ");
  const std::string saved_tz = tz ? tz : "";
  setenv("TZ", "UTC", 1);
  tzset();
  // Wide enough for the Start From column beside the others, at full height.
  launcher_platform_close(&p_);
  setenv("DAV_FORCE_USABLE_BOUNDS", "1920x1080", 1);
  ASSERT_TRUE(launcher_platform_open(&p_, "ui", 1500, 880));
  unsetenv("DAV_FORCE_USABLE_BOUNDS");
  ASSERT_EQ(p_.logical_width, 1500);
  verified_dashboard();
  psx_start_set_build_hash(0x5EED0001u);
  launcher_start_from_load(&ui_.jobs, dir_.c_str());
  psx_start_set_build_hash(0);
  const std::string shot = (dir_ / "start_from_builds.png").string();
  setenv("DAV_SCRIPT", ("wait:8;shot:" + shot).c_str(), 1);
  testing::internal::CaptureStderr();
  launcher_ui_run(&p_, &ui_, &theme_);
  const std::string err = testing::internal::GetCapturedStderr();
  if (tz)
    setenv("TZ", saved_tz.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
  uipic::expect_matches(shot, "start_from_builds_1500x880", 2, err);
}

}  // namespace
