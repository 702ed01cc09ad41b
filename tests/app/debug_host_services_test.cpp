// Host input injected by a debug client arrives in SDL's event queue as a
// player's would. The shipped host table reaches the execution core's
// lockstep, boundary probe and data shards, the disc tray and the OpenGL
// renderer's precise-geometry counters: each command turns its feature on
// or feeds it, and the reply follows what the feature did.
#include <gtest/gtest.h>

#include <SDL.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../support/scratch_folder.h"
#include "../support/xvfb.h"
#include "app/debug_host_services.h"
#include "app/disc_tray.h"
#include "core/data_shards.h"
#include "core/ls_shadow.h"
#include "core/xprobe.h"
#include "debug/debug_host.h"
#include "debug/debug_protocol.h"
#include "debug/debug_video.h"
#include "disc/cdrom.h"
#include "gl/gl_renderer.h"
#include "gpu/gpu.h"
#include "gpu/gpu_backend.h"

namespace {

std::vector<SDL_Event> drain() {
  std::vector<SDL_Event> out;
  SDL_Event e;
  while (SDL_PollEvent(&e))
    if (e.type == SDL_KEYDOWN || e.type == SDL_KEYUP || e.type == SDL_MOUSEMOTION || e.type == SDL_MOUSEWHEEL ||
        e.type == SDL_MOUSEBUTTONDOWN || e.type == SDL_MOUSEBUTTONUP || e.type == SDL_CONTROLLERBUTTONDOWN ||
        e.type == SDL_CONTROLLERBUTTONUP)
      out.push_back(e);
  return out;
}

class DebugHostInput : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(SDL_Init(SDL_INIT_EVENTS), 0) << SDL_GetError(); drain(); }
  void TearDown() override { SDL_Quit(); }
};

TEST_F(DebugHostInput, KeysButtonsAndTheMouseBecomeEvents) {
  ASSERT_EQ(psx_debug_push_host_key("F3", -1, 0), 1);  // a tap
  std::vector<SDL_Event> e = drain();
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0].type, SDL_KEYDOWN);
  EXPECT_EQ(e[0].key.keysym.scancode, SDL_SCANCODE_F3);
  EXPECT_EQ(e[1].type, SDL_KEYUP);
  ASSERT_EQ(psx_debug_push_host_key("Left Shift", 0, KMOD_LCTRL), 1);
  e = drain();
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].type, SDL_KEYUP);
  EXPECT_EQ(e[0].key.keysym.scancode, SDL_SCANCODE_LSHIFT);
  EXPECT_EQ(e[0].key.keysym.mod, KMOD_LCTRL);

  ASSERT_EQ(psx_debug_push_host_button("start", 1), 1);
  e = drain();
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].type, SDL_CONTROLLERBUTTONDOWN);
  EXPECT_EQ(e[0].cbutton.button, SDL_CONTROLLER_BUTTON_START);

  ASSERT_EQ(psx_debug_push_host_mouse(12.0f, 34.0f, 0), 1);  // a move and a click
  e = drain();
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(e[0].type, SDL_MOUSEMOTION);
  EXPECT_EQ(e[0].motion.x, 12);
  EXPECT_EQ(e[1].type, SDL_MOUSEBUTTONDOWN);
  EXPECT_EQ(e[1].button.y, 34);
  EXPECT_EQ(e[2].type, SDL_MOUSEBUTTONUP);
  ASSERT_EQ(psx_debug_push_host_mouse(1.0f, 2.0f, -2), 1);  // a move and a wheel step
  e = drain();
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[1].type, SDL_MOUSEWHEEL);
  EXPECT_EQ(e[1].wheel.y, -2);
}

TEST_F(DebugHostInput, UnknownNamesQueueNothing) {
  EXPECT_EQ(psx_debug_push_host_key("NoSuchKey", 1, 0), 0);
  EXPECT_EQ(psx_debug_push_host_key(nullptr, 1, 0), 0);
  EXPECT_EQ(psx_debug_push_host_button("bogus", 1), 0);
  EXPECT_TRUE(drain().empty());
  char state[64];
  EXPECT_EQ(psx_debug_toggle_key(3, state, sizeof state), 0);
  EXPECT_STREQ(state, "unavailable (debug tools not built)");
}

// ---- The shipped host table ----

nlohmann::json command(const std::string& line) {
  size_t n = 0;
  const char* r = debug_server_execute(line.c_str(), &n);
  const std::string text(r ? r : "", r ? n : 0);
  return nlohmann::json::parse(text.substr(0, text.find('\n')), nullptr, false);
}

class DebugHostTable : public testing::Test {
 protected:
  void SetUp() override { debug_server_set_host_hooks(psx_debug_host_hooks()); }
  void TearDown() override { debug_server_set_host_hooks(nullptr); }
};

// The block window reaches the core, which asks for block leaders (bit 2
// of the block-interest word) while it is open; the function check counts
// the entries it was offered outside its window and the ones that returned
// before recording began.
TEST_F(DebugHostTable, LockstepWindowsAndCountersAreTheCores) {
  nlohmann::json r = command("{\"cmd\":\"lockstep\",\"lo\":3,\"hi\":7}");
  EXPECT_EQ(r["lockstep"]["window"], nlohmann::json::parse("[3,7]"));
  EXPECT_EQ(g_psx_debug_block_interest & 4u, 4u);
  r = command("{\"cmd\":\"lockstep\",\"lo\":20}");
  EXPECT_EQ(r["lockstep"]["window"], nlohmann::json::parse("[3,7]")) << "lo alone changes nothing";
  r = command("{\"cmd\":\"lockstep\",\"lo\":0,\"hi\":0}");
  EXPECT_EQ(r["lockstep"]["window"], nlohmann::json::parse("[0,0]"));
  EXPECT_EQ(g_psx_debug_block_interest & 4u, 0u) << "hi 0 switches the block check off";

  CPUState cpu{};
  r = command("{\"cmd\":\"lockstep_func\",\"lo\":5,\"hi\":9}");
  const uint64_t disabled = r["lockstep_func"]["skipped_disabled"];
  const uint64_t unhandled = r["lockstep_func"]["skipped_unhandled"];
  ls_func_enter(0x80040000u, &cpu);  // debug frame 0: before the window
  r = command("{\"cmd\":\"lockstep_func\",\"lo\":0,\"hi\":9}");
  EXPECT_EQ(r["lockstep_func"]["window"], nlohmann::json::parse("[0,9]"));
  EXPECT_EQ(r["lockstep_func"]["skipped_disabled"], disabled + 1);
  ls_func_enter(0x80040000u, &cpu);
  ls_func_exit(0x80040000u, &cpu, 0);  // returned before any block was recorded
  r = command("{\"cmd\":\"lockstep_func\",\"lo\":0,\"hi\":0}");
  EXPECT_EQ(r["lockstep_func"]["skipped_unhandled"], unhandled + 1);
  EXPECT_EQ(r["lockstep_func"]["found"], 0);
}

// The texture_lod command reaches the renderer's level of detail (only
// stored without a context): anisotropy clamped to 1..16, kept when the
// command names none.
TEST_F(DebugHostTable, TextureLevelOfDetailReachesTheRenderer) {
  debug_server_set_video_hooks(psx_debug_video_hooks());
  struct Case {
    const char* cmd;
    int mode, aniso;
  };
  const Case cases[] = {{"{\"cmd\":\"texture_lod\",\"mode\":1,\"aniso\":99}", 1, 16},
                        {"{\"cmd\":\"texture_lod\",\"mode\":1,\"aniso\":0}", 1, 1},
                        {"{\"cmd\":\"texture_lod\",\"mode\":1,\"aniso\":8}", 1, 8},
                        {"{\"cmd\":\"texture_lod\",\"mode\":0}", 0, 8},
                        {"{\"cmd\":\"texture_lod\"}", 0, 8}};
  for (const Case& c : cases) {
    const nlohmann::json r = command(c.cmd);
    EXPECT_EQ(r["mode"], c.mode) << c.cmd;
    EXPECT_EQ(r["aniso"], c.aniso) << c.cmd;
    EXPECT_EQ(gl_renderer_texture_lod(), c.mode) << c.cmd;
    EXPECT_EQ(gl_renderer_anisotropy(), c.aniso) << c.cmd;
  }
  gl_renderer_set_texture_lod(0, 1);
  debug_server_set_video_hooks(nullptr);
}

// The watched list is the probe's own (physical addresses); a crossing
// into a watched target shows in the probe's rings, one into another
// target does not; arming clears the tripped flag and sets the thresholds
// the probe reports.
TEST_F(DebugHostTable, TheBoundaryProbeWatchesWhatTheCommandSets) {
  nlohmann::json r = command("{\"cmd\":\"xprobe_watch\",\"targets\":\"0x80010000,0x80020004\"}");
  EXPECT_EQ(r.value("count", 0), 2);
  EXPECT_EQ(r["watching"], nlohmann::json::parse("[\"0x00010000\",\"0x00020004\"]"));
  EXPECT_FALSE(r.contains("note"));
  EXPECT_EQ(dirty_ram_xprobe_watch_count(), 2);
  EXPECT_EQ(command("{\"cmd\":\"xprobe_watch\"}").value("count", 0), 2) << "without targets the list stays";

  r = command("{\"cmd\":\"xprobe_arm\",\"frame_trip\":1000,\"warmup\":3}");
  EXPECT_EQ(r.value("frame_trip", 0), 1000);
  CPUState cpu{};
  cpu.gpr[PSX_R_A0] = 0x1234u;
  dirty_ram_xprobe_call_note(&cpu, 0x80010000u, 0x80001230u, 0);
  dirty_ram_xprobe_call_note(&cpu, 0x80030000u, 0x80001240u, 0);  // not watched
  r = command("{\"cmd\":\"xprobe\"}");
  const nlohmann::json& x = r["xprobe"];
  ASSERT_TRUE(x.is_object()) << r.dump();
  EXPECT_EQ(x.value("frame_trip", 0), 1000);
  EXPECT_EQ(x.value("warmup", 0), 3);
  EXPECT_EQ(x.value("tripped", 9), 0);
  ASSERT_EQ(x["watched"].size(), 1u);
  EXPECT_EQ(x["watched"][0]["tgt"], "0x80010000");
  EXPECT_EQ(x["watched"][0]["src"], "0x80001230");
  EXPECT_EQ(x["watched"][0]["ds"], "0x00001234") << "before the call: a0";
  ASSERT_GE(x["summary"].size(), 1u);
  EXPECT_EQ(x["summary"].back()["cr"], 1) << "one crossing in the frame";

  r = command("{\"cmd\":\"xprobe_watch\",\"targets\":\"\"}");
  EXPECT_EQ(r.value("count", 9), 0);
  EXPECT_TRUE(r.contains("note"));
  EXPECT_EQ(dirty_ram_xprobe_watch_count(), 0);
  EXPECT_EQ(command("{\"cmd\":\"xprobe_arm\"}").value("frame_trip", 9), 0);
}

TEST_F(DebugHostTable, DataShardsSwitchOnlyForZeroAndOne) {
  struct Case {
    int enable, want;
  };
  for (const Case c : {Case{1, 1}, Case{2, 1}, Case{-1, 1}, Case{0, 0}, Case{7, 0}, Case{1, 1}}) {
    const nlohmann::json r = command("{\"cmd\":\"data_shards\",\"enable\":" + std::to_string(c.enable) + "}");
    EXPECT_EQ(r.value("enabled", 9), c.want) << c.enable;
    EXPECT_EQ(ds_enabled(), c.want) << c.enable;
    EXPECT_TRUE(r.contains("poison_stale"));
  }
  ds_set_enabled(0);
}

// The tray's own events and mounted disc reach the runtime menu's reply.
TEST_F(DebugHostTable, TheRuntimeMenuReportsTheTray) {
  const char* paths[] = {"/nonexistent/one.cue", "/nonexistent/two.cue"};
  cdrom_disc_roster_set(paths, 2, 2);
  const nlohmann::json before = command("{\"cmd\":\"runtime_menu\"}");
  EXPECT_EQ(before.value("mounted", 0), 2);
  const uint64_t events = before.value("tray_events", 0ull);
  EXPECT_EQ(psx_disc_tray_cycle(5, CDROM_TRAY_DEBUG_SELECT), CDROM_TRAY_OUT_OF_RANGE);
  nlohmann::json r = command("{\"cmd\":\"runtime_menu\",\"op\":\"status\"}");
  EXPECT_EQ(r.value("tray_events", 0ull), events + 1);
  EXPECT_EQ(r.value("last_result", 0), CDROM_TRAY_OUT_OF_RANGE);
  cdrom_disc_roster_set(nullptr, 0, 0);
  EXPECT_EQ(psx_disc_tray_cycle(1, CDROM_TRAY_DEBUG_SELECT), CDROM_TRAY_NO_ROSTER);
  r = command("{\"cmd\":\"runtime_menu\"}");
  EXPECT_EQ(r.value("mounted", 9), 0) << "a single disc has no roster number";
  EXPECT_EQ(r.value("tray_events", 0ull), events + 2);
  EXPECT_EQ(r.value("last_result", 0), CDROM_TRAY_NO_ROSTER);
}

// ---- The OpenGL renderer's precise-geometry counters ----

// Two triangles of a precise 3D mesh (depths past the near plane) drawn at
// 2x with the depth buffer and seams on: each is drawn with depth and with
// a seam, and the buffer's first use takes the clear its switching on
// asked for.
TEST(DebugHostGl, PgxpReportsTheRenderersDepthAndSeamCounters) {
  Xvfb x;
  if (!x.ok()) GTEST_SKIP() << "no X server";
  setenv("DISPLAY", x.display().c_str(), 1);
  setenv("SDL_VIDEODRIVER", "x11", 1);
  setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
  configure_core_gl_context_attributes();
  SDL_Window* win = SDL_CreateWindow("pgxp", 0, 0, 320, 240, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
  ASSERT_NE(win, nullptr) << SDL_GetError();
  GpuHostHooks hooks{};
  hooks.gl_backend_get = gl_backend_get;
  gpu_set_host_hooks(&hooks);
  gr_set_backend(1);
  gr_set_scale(2);
  gpu_init();
  const bool gl = gl_renderer_init_context(win) == 1;
  if (gl) {
    debug_server_set_host_hooks(psx_debug_host_hooks());
    const nlohmann::json off = command("{\"cmd\":\"pgxp\"}");
    EXPECT_EQ(off.value("depth_buffer", 9), 0);
    EXPECT_EQ(off.value("depth_tris", 9), 0);
    EXPECT_EQ(off.value("seam_tris", 9), 0);

    gl_renderer_set_pgxp_depth(1);
    gl_renderer_set_pgxp_seam(2);
    gr_set_draw_area(0, 0, 1023, 511);
    gr_set_semi_transparency(0, 0);
    const int v[2][3][2] = {{{10, 10}, {40, 10}, {10, 40}}, {{40, 10}, {40, 40}, {10, 40}}};
    for (const auto& t : v) {
      gr_set_precise_triangle(1, t[0][0] << 16, t[0][1] << 16, t[1][0] << 16, t[1][1] << 16, t[2][0] << 16,
                              t[2][1] << 16);
      gr_set_depth_triangle(1, 3000, 3000, 3000);
      gr_draw_flat_triangle(t[0][0], t[0][1], t[1][0], t[1][1], t[2][0], t[2][1], 0x001F);
    }
    gl_renderer_sync_cpu();
    const nlohmann::json on = command("{\"cmd\":\"pgxp\"}");
    EXPECT_EQ(on.value("depth_buffer", 0), 1);
    EXPECT_EQ(on.value("depth_tris", 0), 2);
    EXPECT_EQ(on.value("seam_tris", 0), 2);
    EXPECT_EQ(on.value("depth_clears", 0), 1);
    EXPECT_EQ(on["depth_clear_reasons"].value("config", 0), 1) << on.dump();
    gl_renderer_set_pgxp_seam(0);
    gl_renderer_set_pgxp_depth(0);
    debug_server_set_host_hooks(nullptr);
  }
  gl_renderer_shutdown();
  gr_set_backend(0);
  gr_set_scale(1);
  gpu_set_host_hooks(nullptr);
  SDL_DestroyWindow(win);
  SDL_Quit();
  if (!gl) GTEST_SKIP() << "no OpenGL context";
}

}  // namespace

namespace {

class ShaderFolders : public ScratchFolder {
 protected:
  ShaderFolders() : ScratchFolder("tav_shader_folders") {}
};

}  // namespace

// A debug client's chain is read only from below the shader folders beside
// the program, like every other path a client names: nothing absolute, no
// climbing out, no link that leads out, nothing but a regular file.
TEST_F(ShaderFolders, AClientsChainIsReadOnlyFromBelowTheShaderFolders) {
  namespace fs = std::filesystem;
  const fs::path exe = dir_;
  fs::create_directories(exe / "shaders" / "sub");
  fs::create_directories(exe / "shaders" / "folder.pfx");
  fs::create_directories(exe / "assets" / "shaders");
  for (const char* f : {"shaders/a.pfx", "shaders/sub/c.pfx", "assets/shaders/b.pfx", "secret.pfx"})
    std::ofstream(exe / f) << "pfx 1\n";
  fs::create_symlink("../secret.pfx", exe / "shaders" / "out.pfx");
  fs::create_symlink("sub/c.pfx", exe / "shaders" / "in.pfx");
  struct Case {
    const char* path;
    const char* found;  // below exe, or "" for refused
  } cases[] = {
      {"a.pfx", "shaders/a.pfx"},
      {"sub/c.pfx", "shaders/sub/c.pfx"},
      {"b.pfx", "assets/shaders/b.pfx"},  // the second folder
      {"in.pfx", "shaders/sub/c.pfx"},    // a link that stays inside
      {"out.pfx", ""},                    // a link that leads out
      {"../secret.pfx", ""},
      {"sub/../a.pfx", ""},
      {"/etc/passwd", ""},
      {"folder.pfx", ""},
      {"missing.pfx", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    const fs::path got = psx_debug_shader_chain_path(c.path, exe);
    EXPECT_EQ(got, c.found[0] ? fs::canonical(exe / c.found) : fs::path()) << c.path;
  }
  EXPECT_TRUE(psx_debug_shader_chain_path(nullptr, exe).empty());
  // The debug server's hook refuses such a path without touching the
  // renderer (the test program has no shader folders beside it).
  char members[256] = "";
  EXPECT_EQ(psx_debug_video_hooks()->post_shader("../../etc/passwd", members, sizeof members), -2);
  EXPECT_EQ(psx_debug_video_hooks()->post_shader("/etc/passwd", members, sizeof members), -2);
  fs::remove_all(exe / "shaders");
  fs::remove_all(exe / "assets");
}
