// The demo as a player runs it with --renderer opengl, in a hidden window on
// a private X server: at 1x its last frame and its VRAM equal the software
// renderer's run; at 4x the screenshot has four times the pixels each way.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../support/game_toml_lines.h"
#include "../support/stb_image_impl.h"
#include "../support/xvfb.h"
#include "platform/process.h"

namespace fs = std::filesystem;

namespace {

const std::string kProgram = std::string(TAVRUN_BINARY_DIR) + "/tavrun";
const std::string kDisc = std::string(TAVRUN_BINARY_DIR) + "/demo/demo.cue";
const std::string kGame = std::string(TAVRUN_BINARY_DIR) + "/game.toml";
constexpr int kFrames = 400;

struct DemoRun {
  bool ran = false;
  PlatProcessResult r;
  std::vector<uint8_t> rgb;
  int w = 0, h = 0;
};

std::string line_after(const std::string& text, const std::string& head) {
  const size_t at = text.find(head);
  return at == std::string::npos ? std::string() : text.substr(at, text.find('\n', at) - at);
}

class GlDemo : public testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kProgram) || !fs::exists(kDisc)) GTEST_SKIP() << "the program or the demo disc is not built";
    std::string tmpl = (fs::temp_directory_path() / "tav_gl_demo_XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    x_ = std::make_unique<Xvfb>();
    ASSERT_TRUE(x_->ok()) << "Xvfb did not start";
  }
  void TearDown() override {
    x_.reset();
    std::error_code ec;
    if (!root_.empty()) fs::remove_all(root_, ec);
  }

  DemoRun run(const std::string& name, const std::string& renderer, const std::string& game,
              const std::string& mode = "", const std::vector<std::pair<std::string, std::string>>& env = {},
              int frames = kFrames) {
    DemoRun d;
    for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    const fs::path dir = root_ / name;
    fs::create_directories(dir);
    const std::string shot = (dir / "last.png").string();
    setenv("PSX_EXIT_AFTER_FRAMES", std::to_string(frames).c_str(), 1);
    setenv("PSX_EXIT_SCREENSHOT", shot.c_str(), 1);
    setenv("PSX_HIDDEN_WINDOW", "1", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    setenv("DISPLAY", x_->display().c_str(), 1);
    PlatSpawnOptions options;
    const std::string cwd = dir.string();
    options.working_dir = cwd.c_str();
    std::string error;
    std::vector<std::string> argv = {kProgram, "--renderer", renderer, "--game", game, "--disc", kDisc, "--memcard-dir",
                                     (dir / "cards").string()};
    if (!mode.empty()) argv.push_back(mode);
    // A hang guard only, kept under the test's own 600 s limit: at 4x on a busy
    // machine llvmpipe, drawing on the CPU, needs several minutes for it.
    d.ran = plat_process_run(argv, &options, 560000, &d.r, &error) != 0;
    for (const char* v : {"PSX_EXIT_AFTER_FRAMES", "PSX_EXIT_SCREENSHOT", "PSX_HIDDEN_WINDOW", "DISPLAY"}) unsetenv(v);
    for (const auto& kv : env) unsetenv(kv.first.c_str());
    int n = 0;
    if (uint8_t* px = stbi_load(shot.c_str(), &d.w, &d.h, &n, 3)) {
      d.rgb.assign(px, px + size_t(d.w) * d.h * 3);
      stbi_image_free(px);
    }
    return d;
  }

  fs::path root_;
  std::unique_ptr<Xvfb> x_;
};

TEST_F(GlDemo, At1xTheLastFrameAndVramEqualTheSoftwareRenderers) {
  const DemoRun sw = run("software", "software", kGame);
  const DemoRun gl = run("opengl", "opengl", kGame);
  ASSERT_TRUE(sw.ran && gl.ran);
  ASSERT_EQ(gl.r.exit_code, 0) << gl.r.out << gl.r.err;
  EXPECT_NE(gl.r.out.find("tavrun: OpenGL renderer active (internal scale 1x)"), std::string::npos)
      << gl.r.out;
  ASSERT_EQ(sw.w, 320);
  ASSERT_EQ(gl.w, 320);
  ASSERT_EQ(gl.h, sw.h);
  EXPECT_TRUE(gl.rgb == sw.rgb) << "the last frames differ";
  const std::string want = line_after(sw.r.out, "vram_sha256=");
  ASSERT_FALSE(want.empty()) << sw.r.out;
  EXPECT_EQ(line_after(gl.r.out, "vram_sha256="), want);
}

std::string tty_lines(const std::string& text) {
  std::string out;
  for (size_t at = text.find("tty: "); at != std::string::npos; at = text.find("tty: ", at + 1))
    out += text.substr(at, text.find('\n', at) - at + 1);
  return out;
}

// One machine, one result: with no input, a windowed run and a headless run
// of the same frames print the same TTY and end in the same RAM and VRAM.
// The headless run once kept the serial port's power-on analog pad where a
// window presents player 1's seat (the keyboard's digital pad), and the
// demo's pad buffer told the runs apart.
TEST_F(GlDemo, AWindowedAndAHeadlessRunEndInTheSameMachineState) {
  const DemoRun window = run("window", "software", kGame);
  const DemoRun headless = run("headless", "software", kGame, "--headless");
  ASSERT_TRUE(window.ran && headless.ran);
  ASSERT_EQ(window.r.exit_code, 0) << window.r.out << window.r.err;
  ASSERT_EQ(headless.r.exit_code, 0) << headless.r.out << headless.r.err;
  const std::string want = line_after(window.r.out, "tavrun: final state ");
  ASSERT_NE(want.find("ram_sha256="), std::string::npos) << window.r.out;
  EXPECT_EQ(line_after(headless.r.out, "tavrun: final state "), want);
  const std::string tty = tty_lines(window.r.out + window.r.err);
  EXPECT_NE(tty.find("tty: demo: frame 200"), std::string::npos) << tty;
  EXPECT_EQ(tty_lines(headless.r.out + headless.r.err), tty);
}

// Headless, the OpenGL renderer on a hidden context: the run ends in the
// same machine state as the software renderer's headless run.
TEST_F(GlDemo, HeadlessOpenGlEndsInTheSoftwareRunsState) {
  const DemoRun sw = run("headless", "software", kGame, "--headless");
  const DemoRun gl = run("headless_gl", "opengl", kGame, "--headless-opengl");
  ASSERT_TRUE(sw.ran && gl.ran);
  ASSERT_EQ(gl.r.exit_code, 0) << gl.r.out << gl.r.err;
  EXPECT_NE(gl.r.out.find("tavrun: hidden OpenGL context ready (internal scale 1x)"), std::string::npos) << gl.r.out;
  const std::string want = line_after(sw.r.out, "tavrun: final state ");
  ASSERT_FALSE(want.empty()) << sw.r.out;
  EXPECT_EQ(line_after(gl.r.out, "tavrun: final state "), want);
  EXPECT_TRUE(gl.rgb == sw.rgb) << "the last frames differ";
}

// The render thread with one and with three frames in flight, and with the
// present thread: the same last picture and the same VRAM as the direct run.
TEST_F(GlDemo, TheRenderThreadGivesTheDirectRunsPictureAndVram) {
  const DemoRun direct = run("direct", "opengl", kGame);
  ASSERT_TRUE(direct.ran);
  ASSERT_EQ(direct.r.exit_code, 0) << direct.r.out << direct.r.err;
  const std::string want = line_after(direct.r.out, "vram_sha256=");
  ASSERT_FALSE(want.empty()) << direct.r.out;
  ASSERT_FALSE(direct.rgb.empty());
  struct Variant {
    const char* frames;
    bool present_thread;
  };
  for (const Variant v : {Variant{"1", false}, Variant{"3", false}, Variant{"2", true}}) {
    std::vector<std::pair<std::string, std::string>> env = {{"PSX_RENDER_THREAD", "1"},
                                                            {"PSX_RENDER_THREAD_FRAMES", v.frames}};
    if (v.present_thread) env.push_back({"PSX_PRESENT_THREAD", "1"});
    const std::string name = std::string("thread") + v.frames + (v.present_thread ? "p" : "");
    const DemoRun t = run(name, "opengl", kGame, "", env);
    ASSERT_TRUE(t.ran);
    ASSERT_EQ(t.r.exit_code, 0) << t.r.out << t.r.err;
    EXPECT_NE(t.r.out.find(std::string("tavrun: render thread on (OpenGL, ") + v.frames + " frame(s) in flight)"),
              std::string::npos)
        << t.r.out;
    if (v.present_thread) {
      EXPECT_NE(t.r.out.find("tavrun: present thread on (3 slots)"), std::string::npos) << t.r.out;
    }
    EXPECT_EQ(line_after(t.r.out, "vram_sha256="), want) << name;
    EXPECT_EQ(t.w, direct.w);
    EXPECT_TRUE(t.rgb == direct.rgb) << name << ": the last frames differ";
  }
}

// Dynamic resolution at 2x with the native scale as its floor, forced to
// 1x: the session arms it, the step runs (with the render thread on) and
// the last picture is read at 1x.
TEST_F(GlDemo, DynamicResolutionForcedToItsFloorPresentsAt1x) {
  const fs::path game = root_ / "dyn.toml";
  {
    std::ifstream in(kGame);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::ofstream(game) << game_toml_with(
        text, "[video]\ninternal_resolution = \"2x\"\ndynamic_resolution = true\ndynamic_resolution_min = \"native\"\n");
  }
  const std::string trace = (root_ / "dyn_trace.csv").string();
  const DemoRun gl = run("dyn", "opengl", game.string(), "",
                         {{"PSX_DYNRES_FORCE", "1"}, {"PSX_RENDER_THREAD", "1"}, {"PSX_DYNRES_TRACE", trace}});
  ASSERT_TRUE(gl.ran);
  ASSERT_EQ(gl.r.exit_code, 0) << gl.r.out << gl.r.err;
  EXPECT_NE(gl.r.out.find("tavrun: OpenGL renderer active (internal scale 2x)"), std::string::npos) << gl.r.out;
  EXPECT_NE(gl.r.out.find("tavrun: dynamic resolution on: 1x..2x"), std::string::npos) << gl.r.out;
  EXPECT_EQ(gl.w, 320);
  EXPECT_EQ(gl.h, 240);
  std::ifstream t(trace);
  std::string header;
  std::getline(t, header);
  EXPECT_EQ(header, "t_s,level,load,late,vblank_hz,decision");
}

TEST_F(GlDemo, At4xTheScreenshotHasFourTimesThePixels) {
  const fs::path game = root_ / "game4.toml";
  {
    std::ifstream in(kGame);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::ofstream(game) << game_toml_with(text, "[video]\ninternal_resolution = \"4x\"\n");
  }
  // Only the picture's size is asked of this run, and llvmpipe draws 4x on
  // the CPU: the first seconds of the demo are enough.
  const DemoRun gl = run("opengl4", "opengl", game.string(), "", {}, 120);
  ASSERT_TRUE(gl.ran);
  ASSERT_EQ(gl.r.exit_code, 0) << gl.r.out << gl.r.err;
  EXPECT_NE(gl.r.out.find("tavrun: OpenGL renderer active (internal scale 4x)"), std::string::npos)
      << gl.r.out;
  EXPECT_EQ(gl.w, 1280);
  EXPECT_EQ(gl.h, 960);
}

}  // namespace
