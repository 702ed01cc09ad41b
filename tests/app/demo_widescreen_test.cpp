// The demo at 16:9 as a player sees it: tavrun boots the demo disc with the
// debug server on, a client selects the 16:9 display aspect (what a
// widescreen mod does), and the last frame's screenshot is compared with
// hand-worked models; with the aspect left at 4:3 every picture is the
// demo's own, as before the widescreen engine.
//
// The end card at 16:9 (native wide, side offset O = 53): a 426x240 picture
// of the tile layer's colour 0x2062 over the whole width, the eight squares
// as a HUD anchored by thirds (x = 24 + 36k, moved by -53 in the left
// third, +53 in the right, then 53 to the right in the wide picture), and
// the sprite at (152 + 53, 168). During the scene (frame 240), the two boxes beside
// the screen (x -20..12 and 308..340, y 100..140), culled at 4:3, are drawn
// at x + 53; the backdrop's vertical gradient fills the sides.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "../support/stb_image_impl.h"
#include "../support/xvfb.h"
#include "platform/net.h"
#include "platform/process.h"
#include "platform/time.h"

namespace fs = std::filesystem;

namespace {

const std::string kProgram = std::string(TAVRUN_BINARY_DIR) + "/tavrun";
const std::string kDisc = std::string(TAVRUN_BINARY_DIR) + "/demo/demo.cue";
const std::string kGame = std::string(TAVRUN_BINARY_DIR) + "/game.toml";

struct Picture {
  int w = 0, h = 0;
  std::vector<uint8_t> rgb;
  std::string out, err;
  bool ok = false;
  long aspect_frame = -1;  // the host frame at which 16:9 was in force
  const uint8_t* at(int x, int y) const { return &rgb[3 * (static_cast<size_t>(y) * w + x)]; }
  // Instructions the interpreter ran, as the program reports at its end.
  long interpreted() const {
    const size_t at = out.find("dirty_insns=");
    return at == std::string::npos ? -1 : std::strtol(out.c_str() + at + 12, nullptr, 10);
  }
};

// A run with every instruction interpreted runs millions of them (the
// translated run a few hundred, in RAM the demo copies).
constexpr long kInterpretedRun = 1000000;

uint16_t free_port() {
  const int s = plat_tcp_listen(0, 1);
  const uint16_t port = plat_sock_local_port(s);
  plat_sock_close(s);
  return port;
}

std::string request(uint16_t port, const std::string& line) {
  const int s = plat_tcp_connect(port);
  if (s < 0) return {};
  const std::string data = line + "\n";
  plat_sock_send_all(s, data.data(), data.size());
  std::string reply;
  char buf[4096];
  for (;;) {
    const long n = plat_sock_recv(s, buf, sizeof buf, 60000);
    if (n <= 0) break;
    reply.append(buf, static_cast<size_t>(n));
  }
  plat_sock_close(s);
  return reply;
}

// Runs the demo for a number of frames and takes the last picture; with
// wide, a client selects 16:9 as soon as the server answers (long before
// the frames the tests look at). interp: every instruction interpreted.
Picture run(const fs::path& dir, int frames, bool wide, const std::string& renderer = "",
            const std::string& game = kGame, bool interp = false) {
  Picture p;
  fs::create_directories(dir);
  const std::string shot = (dir / "last.png").string();
  const uint16_t port = free_port();
  setenv("PSX_EXIT_AFTER_FRAMES", std::to_string(frames).c_str(), 1);
  setenv("PSX_EXIT_SCREENSHOT", shot.c_str(), 1);
  setenv("PSX_RUNTIME_PERF_DIAG", "1", 1);  // the exit line counts the instructions interpreted
  if (wide) setenv("PSX_DEBUG_SERVER", "1", 1);
  if (interp) setenv("PSX_FORCE_INTERP", "1", 1);
  std::vector<std::string> argv = {kProgram, "--game", game, "--disc", kDisc, "--memcard-dir", (dir / "cards").string(),
                                   "--debug-port", std::to_string(port)};
  if (renderer.empty()) {
    argv.push_back("--headless");
  } else {
    argv.push_back("--renderer");
    argv.push_back(renderer);
  }
  PlatSpawnOptions o;
  const std::string cwd = dir.string();
  o.working_dir = cwd.c_str();
  std::string error;
  PlatProcess* proc = plat_process_spawn(argv, &o, &error);
  for (const char* v :
       {"PSX_EXIT_AFTER_FRAMES", "PSX_EXIT_SCREENSHOT", "PSX_DEBUG_SERVER", "PSX_FORCE_INTERP", "PSX_RUNTIME_PERF_DIAG"})
    unsetenv(v);
  if (!proc) return p;
  int code = -1;
  bool asked = !wide;
  for (int i = 0; i < 6000 && !asked; ++i) {
    if (plat_process_wait(proc, 1, &code) != 0) break;
    const std::string r = request(port, "{\"cmd\":\"display_aspect\",\"num\":16,\"den\":9}");
    asked = r.find("\"ok\":true") != std::string::npos;
    if (!asked) plat_sleep_ns(50000000);
  }
  // The engine engages once the game has started: the first host frame
  // that reports native wide.
  for (int i = 0; wide && asked && p.aspect_frame < 0 && i < 6000; ++i) {
    if (plat_process_wait(proc, 1, &code) != 0) break;
    const std::string r = request(port, "{\"cmd\":\"ws_status\"}");
    const size_t at = r.find("\"cur_frame\":");
    if (at != std::string::npos && r.find("\"mode\":2") != std::string::npos)
      p.aspect_frame = std::strtol(r.c_str() + at + 12, nullptr, 10);
    else
      plat_sleep_ns(10000000);
  }
  const bool ended = plat_process_wait(proc, 280000, &code) == 1;
  p.out = plat_process_stdout(proc);
  p.err = plat_process_stderr(proc);
  plat_process_release(proc);
  int n = 0;
  if (uint8_t* px = stbi_load(shot.c_str(), &p.w, &p.h, &n, 3)) {
    p.rgb.assign(px, px + static_cast<size_t>(p.w) * p.h * 3);
    stbi_image_free(px);
  }
  p.ok = asked && ended && code == 0 && !p.rgb.empty();
  return p;
}

void widen(uint16_t c, uint8_t out[3]) {
  for (int i = 0; i < 3; ++i) {
    const uint8_t v = (c >> (5 * i)) & 31;
    out[i] = static_cast<uint8_t>(v << 3 | v >> 2);
  }
}

// The end card's model at 16:9 (see the header).
int end_card_wrong(const Picture& p) {
  int wrong = 0;
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 426; ++x) {
      uint16_t c = 0x2062;
      for (int k = 0; k < 8; ++k) {
        const int shift = k <= 2 ? -53 : (k >= 6 ? 53 : 0);
        const int sx = 24 + 36 * k + shift + 53;
        if (y >= 24 && y < 40 && x >= sx && x < sx + 16) c = 0x0320;
      }
      const int sx = x - (152 + 53), sy = y - 168;
      if (sx >= 0 && sx < 16 && sy >= 0 && sy < 16) {
        const int r2 = (2 * sx - 15) * (2 * sx - 15) + (2 * sy - 15) * (2 * sy - 15);
        if (r2 <= 225) c = r2 > 120 ? 0x7FFF : 0x03FF;
      }
      uint8_t want[3];
      widen(c, want);
      const uint8_t* got = p.at(x, y);
      wrong += got[0] != want[0] || got[1] != want[1] || got[2] != want[2];
    }
  return wrong;
}

bool in_box(int x, int y) {
  return y >= 100 && y < 140 && ((x >= -20 + 53 && x < 12 + 53) || (x >= 308 + 53 && x < 340 + 53));
}

class DemoWidescreen : public testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kProgram) || !fs::exists(kDisc) || !fs::exists(kGame))
      GTEST_SKIP() << "the program or the demo disc is not built";
    std::string tmpl = (fs::temp_directory_path() / "tav_demo_ws_XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    if (!root_.empty()) fs::remove_all(root_, ec);
  }
  fs::path root_;
};

// The frames compared lie far beyond the frame at which the client's
// request took effect (the server answers at a host frame boundary).
constexpr long kAspectBy = 150;

void expect_end_card(const fs::path& dir, bool interp) {
  const Picture p = run(dir, 500, true, "", kGame, interp);
  ASSERT_TRUE(p.ok) << p.err;
  EXPECT_EQ(p.interpreted() > kInterpretedRun, interp) << p.interpreted();
  ASSERT_GE(p.aspect_frame, 0);
  ASSERT_LT(p.aspect_frame, kAspectBy);
  ASSERT_EQ(p.w, 426);
  ASSERT_EQ(p.h, 240);
  EXPECT_EQ(end_card_wrong(p), 0);
}

void expect_scene(const fs::path& root, bool interp) {
  const Picture wide = run(root / "wide", 240, true, "", kGame, interp);
  const Picture narrow = run(root / "narrow", 240, false, "", kGame, interp);
  ASSERT_TRUE(wide.ok) << wide.err;
  ASSERT_GE(wide.aspect_frame, 0);
  ASSERT_LT(wide.aspect_frame, kAspectBy);
  ASSERT_TRUE(narrow.ok) << narrow.err;
  EXPECT_EQ(wide.interpreted() > kInterpretedRun, interp) << wide.interpreted();
  EXPECT_EQ(narrow.interpreted() > kInterpretedRun, interp) << narrow.interpreted();
  ASSERT_EQ(wide.w, 426);
  ASSERT_EQ(narrow.w, 320);
  uint8_t box[3];
  widen(31 | 21 << 5, box);
  int wrong_box = 0, wrong_centre = 0, wrong_sides = 0;
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 426; ++x) {
      const uint8_t* got = wide.at(x, y);
      const uint8_t* want;
      if (in_box(x, y)) {
        want = box;
        wrong_box += got[0] != want[0] || got[1] != want[1] || got[2] != want[2];
        continue;
      }
      // The centre is the 4:3 picture; the sides carry the backdrop's
      // row colour (its gradient is vertical: column 20 of the 4:3 row).
      const bool centre = x >= 53 && x < 373;
      want = narrow.at(centre ? x - 53 : 20, y);
      const bool diff = got[0] != want[0] || got[1] != want[1] || got[2] != want[2];
      (centre ? wrong_centre : wrong_sides) += diff;
    }
  EXPECT_EQ(wrong_box, 0);
  EXPECT_EQ(wrong_centre, 0);
  EXPECT_EQ(wrong_sides, 0);
  // At 4:3 the boxes were culled: the rows beside the screen's edges hold
  // the backdrop there.
  for (int y = 100; y < 140; ++y) {
    const uint8_t* edge = narrow.at(0, y);
    const uint8_t* ref = narrow.at(20, y);
    EXPECT_TRUE(edge[0] == ref[0] && edge[1] == ref[1] && edge[2] == ref[2]) << y;
  }
}

TEST_F(DemoWidescreen, EndCardAtSixteenByNineKeepsTheHudAnchorsAndFillsTheWidth) { expect_end_card(root_ / "end", false); }

TEST_F(DemoWidescreen, SceneAtSixteenByNineDrawsTheBoxesTheFourByThreePictureCulled) { expect_scene(root_, false); }

// The same two pictures with every guest instruction interpreted: the
// interpreter asks the same widescreen sites as the translated code, so the
// pictures are the same hand-worked ones.
TEST_F(DemoWidescreen, InterpretedEndCardAtSixteenByNine) { expect_end_card(root_ / "end", true); }

TEST_F(DemoWidescreen, InterpretedSceneAtSixteenByNine) { expect_scene(root_, true); }

// With widescreen off the demo's pictures are those it drew before the
// widescreen engine existed (VRAM recorded then), with its widescreen table
// and without it. That recording was made while compiled code charged one
// cycle per instruction: with the load waits off (PSX_LOAD_DELAY=0) the
// machine keeps that timing and must draw it still. Compiled code now
// charges the loads' bus waits as the interpreter does (the kernel's code
// too), and VRAM at frame 450 holds what that timing leaves there: the
// second hash, the same translated and interpreted.
TEST_F(DemoWidescreen, FourByThreePicturesAreTheDemosOwn) {
  std::ifstream in(kGame);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string text = ss.str();
  const size_t at = text.find("[widescreen]");
  ASSERT_NE(at, std::string::npos);
  const fs::path plain = root_ / "plain.game.toml";
  std::ofstream(plain) << text.substr(0, at);
  struct Frame {
    int n;
    const char* vram;            // recorded before the widescreen engine
    const char* vram_load_wait;  // with the loads' bus waits charged
  };
  const Frame frames[] = {{450, "8eaa4e0e7af9cde6b54e55997e9d7b2539093bb80ed22b9c3d55a4a04e26459f",
                           "8a9a6b171b98c1a2f77d68c298538f51454e4b489b1a4615bcbaf9e42db1b507"}};
  auto vram = [](const std::string& out) {
    const size_t v = out.find("vram_sha256=");
    return v == std::string::npos ? std::string() : out.substr(v + 12, 64);
  };
  for (const Frame& f : frames) {
    const Picture a = run(root_ / ("t" + std::to_string(f.n)), f.n, false);
    const Picture b = run(root_ / ("p" + std::to_string(f.n)), f.n, false, "", plain.string());
    setenv("PSX_LOAD_DELAY", "0", 1);
    const Picture c = run(root_ / ("u" + std::to_string(f.n)), f.n, false);
    unsetenv("PSX_LOAD_DELAY");
    ASSERT_TRUE(a.ok && b.ok && c.ok) << a.err << b.err << c.err;
    EXPECT_EQ(vram(a.out), f.vram_load_wait) << f.n;
    EXPECT_EQ(vram(b.out), f.vram_load_wait) << f.n;
    EXPECT_EQ(vram(c.out), f.vram) << f.n;
    EXPECT_EQ(a.rgb, b.rgb) << f.n;
    EXPECT_EQ(a.w, 320);
  }
}

// The same end card through the OpenGL renderer in a hidden window.
TEST_F(DemoWidescreen, EndCardThroughOpenGl) {
  if (!fs::exists("/usr/bin/Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  auto x = std::make_unique<Xvfb>();
  ASSERT_TRUE(x->ok()) << "Xvfb did not start";
  setenv("DISPLAY", x->display().c_str(), 1);
  setenv("PSX_HIDDEN_WINDOW", "1", 1);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  // The X11 stack (D-Bus, Mesa's drivers, unloaded before exit) leaves
  // allocations behind in the program that the leak check cannot attribute.
  const char* asan = std::getenv("ASAN_OPTIONS");
  const std::string asan_saved = asan ? asan : "";
  setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
  const Picture p = run(root_ / "gl", 500, true, "opengl");
  if (asan) setenv("ASAN_OPTIONS", asan_saved.c_str(), 1);
  else unsetenv("ASAN_OPTIONS");
  unsetenv("PSX_HIDDEN_WINDOW");
  unsetenv("DISPLAY");
  ASSERT_TRUE(p.ok) << p.err;
  ASSERT_GE(p.aspect_frame, 0);
  ASSERT_LT(p.aspect_frame, kAspectBy);
  ASSERT_EQ(p.w, 426);
  EXPECT_EQ(end_card_wrong(p), 0);
  EXPECT_NE(p.out.find("OpenGL"), std::string::npos) << p.out;
}

}  // namespace

namespace {

// The same end card through the Vulkan renderer on lavapipe in a hidden
// window: the software rasteriser's wide surfaces back the backend's
// widescreen slots, so the last picture is the wide one.
TEST_F(DemoWidescreen, EndCardThroughVulkan) {
  const char* icd = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";
  if (!fs::exists("/usr/bin/Xvfb") || !fs::exists(icd)) GTEST_SKIP() << "Xvfb or lavapipe is not installed";
  auto x = std::make_unique<Xvfb>();
  ASSERT_TRUE(x->ok()) << "Xvfb did not start";
  setenv("DISPLAY", x->display().c_str(), 1);
  setenv("PSX_HIDDEN_WINDOW", "1", 1);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  setenv("VK_ICD_FILENAMES", icd, 1);
  const char* asan = std::getenv("ASAN_OPTIONS");
  const std::string asan_saved = asan ? asan : "";
  setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
  const Picture p = run(root_ / "vk", 500, true, "vulkan");
  if (asan) setenv("ASAN_OPTIONS", asan_saved.c_str(), 1);
  else unsetenv("ASAN_OPTIONS");
  for (const char* v : {"PSX_HIDDEN_WINDOW", "DISPLAY", "VK_ICD_FILENAMES"}) unsetenv(v);
  ASSERT_TRUE(p.ok) << p.err;
  EXPECT_NE(p.out.find("tavrun: vulkan: device = "), std::string::npos) << p.out;
  ASSERT_GE(p.aspect_frame, 0);
  ASSERT_LT(p.aspect_frame, kAspectBy);
  ASSERT_EQ(p.w, 426);
  ASSERT_EQ(p.h, 240);
  EXPECT_EQ(end_card_wrong(p), 0);
}

}  // namespace
