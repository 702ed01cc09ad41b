// Pause stack, draw callbacks, input sink, video-setting classification and
// the self-relaunch (through a probe program that relaunches itself).
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "../support/file_contents.h"
#include "app/host_overlay.h"

// Checks the host-side hooks a running game depends on: a stack of pause reasons, draw and HUD
// callbacks, an input sink, the sorting of video setting changes into live and restart bits, and
// the relaunch of the program. The pause, callback and sink state belongs to the process rather
// than to a test, so tests drain or clear what they install. The last test differs: it starts a
// separate probe program and judges it by its log file, its piped output and its exit status.
extern char** environ;

namespace {

TEST(HostPause, StackOfEightWithVeto) {
  while (psx_host_pause_depth() > 0) psx_host_pause_pop();
  psx_host_pause_pop();  // at depth 0 nothing happens
  EXPECT_EQ(psx_host_pause_depth(), 0);
  EXPECT_EQ(psx_host_pause_reason(), nullptr);
  EXPECT_EQ(psx_host_pause_push(nullptr), 1);
  EXPECT_STREQ(psx_host_pause_reason(), "host");
  // The null push above already holds one slot, so these seven names fill the stack to exactly
  // eight.
  static const char* reasons[] = {"overlay", "debug", "a", "b", "c", "d", "e"};
  for (const char* r : reasons) EXPECT_EQ(psx_host_pause_push(r), 1);
  EXPECT_EQ(psx_host_pause_depth(), 8);
  EXPECT_EQ(psx_host_pause_push("ninth"), 0);  // the ninth push fails
  EXPECT_EQ(psx_host_pause_depth(), 8);
  EXPECT_STREQ(psx_host_pause_reason(), "e");
  psx_host_pause_pop();
  EXPECT_STREQ(psx_host_pause_reason(), "d");
  while (psx_host_pause_depth() > 0) psx_host_pause_pop();

  // A probe (netplay) refuses every push.
  psx_host_pause_set_refuse_probe([](const char*) { return 1; });
  EXPECT_EQ(psx_host_pause_push("overlay"), 0);
  EXPECT_EQ(psx_host_pause_depth(), 0);
  // The null check comes first because building a std::string from a null pointer is undefined.
  psx_host_pause_set_refuse_probe([](const char* r) { return r && std::string(r) == "debug" ? 1 : 0; });
  EXPECT_EQ(psx_host_pause_push("debug"), 0);
  EXPECT_EQ(psx_host_pause_push("overlay"), 1);
  psx_host_pause_set_refuse_probe(nullptr);
  psx_host_pause_pop();
}

// The count is atomic because a presenter thread raises it. The size fields can stay plain: the
// draw test reads them only before that thread starts.
struct DrawLog {
  std::atomic<int> calls{0};
  int w = 0, h = 0;
};

TEST(HostOverlayDraw, CallsTheInstalledCallbackAndReplacesItSafely) {
  DrawLog log;
  EXPECT_EQ(psx_host_overlay_has_draw(), 0);
  psx_host_overlay_draw(640, 480);  // nothing installed: nothing happens
  psx_host_overlay_set_draw_cb(
      [](int w, int h, void* ctx) {
        auto* l = static_cast<DrawLog*>(ctx);
        l->calls++;
        l->w = w;
        l->h = h;
      },
      &log);
  EXPECT_EQ(psx_host_overlay_has_draw(), 1);
  psx_host_overlay_draw(0, 480);  // an empty target draws nothing
  psx_host_overlay_draw(640, 480);
  EXPECT_EQ(log.calls, 1);
  EXPECT_EQ(log.w, 640);
  EXPECT_EQ(log.h, 480);

  // A presenter thread draws while the emulation thread replaces the
  // callback over and over: the sanitizer sees no record used after free.
  std::atomic<bool> stop{false};
  std::thread presenter([&] {
    while (!stop) psx_host_overlay_draw(320, 240);
  });
  DrawLog other;
  // Even rounds install other and odd rounds log, so the context changes on each replacement. Both
  // records must outlive the join below, since the presenter may be inside either one.
  for (int i = 0; i < 2000; ++i)
    psx_host_overlay_set_draw_cb([](int, int, void* ctx) { static_cast<DrawLog*>(ctx)->calls++; },
                                 (i & 1) ? static_cast<void*>(&log) : static_cast<void*>(&other));
  stop = true;
  presenter.join();

  // A callback that removes itself returns at once instead of waiting for
  // its own draw.
  psx_host_overlay_set_draw_cb([](int, int, void*) { psx_host_overlay_set_draw_cb(nullptr, nullptr); }, nullptr);
  psx_host_overlay_draw(10, 10);
  EXPECT_EQ(psx_host_overlay_has_draw(), 0);
  // Its record is freed by the next replacement (the leak check sees it).
  psx_host_overlay_set_draw_cb(nullptr, nullptr);
}

TEST(HostOverlayDraw, HudPairIsReadTogether) {
  DrawLog a;
  psx_host_hud_draw(10, 10);
  psx_host_set_hud_draw_cb([](int w, int, void* ctx) { static_cast<DrawLog*>(ctx)->w = w; }, &a);
  psx_host_hud_draw(12, 10);
  EXPECT_EQ(a.w, 12);
  psx_host_hud_draw(12, 0);
  psx_host_set_hud_draw_cb(nullptr, nullptr);
  // A width of 99 differs from the recorded 12, so a callback still reached after its removal
  // would show.
  psx_host_hud_draw(99, 10);
  EXPECT_EQ(a.w, 12);
}

TEST(HostInputSink, ConsumesWhatTheSinkSays) {
  int seen = 0;
  int ev = 5;
  EXPECT_EQ(psx_host_input_sink_dispatch(&ev), 0);
  psx_host_set_input_sink(
      [](const void* e, void* ctx) {
        ++*static_cast<int*>(ctx);
        // The sink reads through the event pointer, so the dispatcher has to stop a null event
        // itself. That is why seen ends at 2: events 5 and 6 arrive, the null one does not.
        return *static_cast<const int*>(e) == 5 ? 1 : 0;
      },
      &seen);
  EXPECT_EQ(psx_host_input_sink_dispatch(&ev), 1);
  ev = 6;
  EXPECT_EQ(psx_host_input_sink_dispatch(&ev), 0);
  EXPECT_EQ(psx_host_input_sink_dispatch(nullptr), 0);
  EXPECT_EQ(seen, 2);
  psx_host_set_input_sink(nullptr, nullptr);
  EXPECT_EQ(psx_host_input_sink_dispatch(&ev), 0);
  // Any nonzero value counts as active: 7 reads back as 1.
  psx_host_set_ui_capture(7);
  EXPECT_EQ(psx_host_ui_capture_active(), 1);
  psx_host_set_ui_capture(0);
  EXPECT_EQ(psx_host_ui_capture_active(), 0);
}

TEST(HostVideoSettings, LiveAndRestartBits) {
  const PsxHostVideoSettings base{0, 0, 0, 1, 1, 0, 0, 1000, 1};
  struct Case {
    int field;
    uint32_t live, restart;
  } cases[] = {
      {0, 0x001, 0}, {1, 0x040, 0}, {2, 0, 0x1}, {3, 0x080, 0}, {4, 0, 0x2},
      {5, 0, 0x4},   {6, 0, 0x4},   {7, 0x080, 0}, {8, 0x100, 0},
  };
  for (const Case& c : cases) {
    PsxHostVideoSettings r = base;
    // Treats the record as nine consecutive int32_t values, so the field numbers in the table
    // follow declaration order. Adding or moving a member means renumbering the cases.
    reinterpret_cast<int32_t*>(&r)[c.field] += 1;
    EXPECT_EQ(psx_host_video_live_changes(&base, &r), c.live) << c.field;
    EXPECT_EQ(psx_host_video_restart_bits(&base, &r), c.restart) << c.field;
    // Fields 3 and 7 change live under backend 1 but also need restart bit 0x2 under backend 0.
    // Field 7, for example, gives 0 | 0x2 there.
    uint32_t backend_extra = (c.field == 3 || c.field == 7) ? 0x2 : 0;
    EXPECT_EQ(psx_host_video_restart_bits_backend(&base, &r, 0), c.restart | backend_extra) << c.field;
    EXPECT_EQ(psx_host_video_restart_bits_backend(&base, &r, 1), c.restart) << c.field;
  }
  EXPECT_EQ(psx_host_video_live_changes(nullptr, &base), 0u);
  EXPECT_EQ(psx_host_video_restart_bits(&base, nullptr), 0u);
}

TEST(HostRelaunch, ArgumentsComeFromTheOwnCommandLine) {
  const char* extra[] = {"--no-launcher", "--disc", "a b.cue"};
  auto args = psx_relaunch_arguments(0, nullptr, extra, 3);
  // The program name and three extras make at least four. The test's own flags may sit between
  // them, so the extras are looked up from the end.
  ASSERT_GE(args.size(), 4u);
  EXPECT_NE(args[0].find("host_overlay_test"), std::string::npos);
  EXPECT_EQ(args[args.size() - 3], "--no-launcher");
  EXPECT_EQ(args.back(), "a b.cue");  // an argument vector: no quoting needed
}

TEST(HostRelaunch, FlushesMemoryCardsAndOptionsBeforeTheNewImageStarts) {
  char tmpl[] = "/tmp/relaunch_probe_XXXXXX";
  int fd = mkstemp(tmpl);
  ASSERT_GE(fd, 0);
  close(fd);
  std::string env_log = std::string("RELAUNCH_PROBE_LOG=") + tmpl;
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  const char* probe = RELAUNCH_PROBE;
  char* argv[] = {const_cast<char*>(probe), const_cast<char*>("--disc"), const_cast<char*>("game.cue"), nullptr};
  char* envp[] = {env_log.data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, probe, &fa, nullptr, argv, envp), 0);
  posix_spawn_file_actions_destroy(&fa);
  // The parent's write end must be closed first, or the read loop would never see end of file.
  // Reading to the end before waitpid also keeps the child from blocking on a full pipe.
  close(out[1]);
  std::string printed;
  char buf[256];
  ssize_t n;
  while ((n = read(out[0], buf, sizeof buf)) > 0) printed.append(buf, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The order of the lines is the point: both flushes are logged before the new image reports its
  // arguments.
  EXPECT_EQ(file_text(tmpl), "memory cards flushed\noptions flushed\nrelaunched: --disc game.cue --launcher\n");
  EXPECT_EQ(printed, "buffered output reaches the pipe before the exec\n");
  unlink(tmpl);
}

}  // namespace
