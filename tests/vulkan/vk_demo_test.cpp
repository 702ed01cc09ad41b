// The demo as a player runs it with --renderer vulkan, in a hidden window on
// a private X server with lavapipe and the validation layer: 400 frames
// presented through Vulkan end in the software renderer's machine state and
// last picture, and the validation layer reports nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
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
const char* kIcd = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";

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

class VkDemo : public testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kIcd)) {
      if (std::getenv("CI")) FAIL() << "lavapipe is missing in CI";
      GTEST_SKIP() << "no lavapipe ICD on this machine";
    }
    if (!fs::exists(kProgram) || !fs::exists(kDisc)) GTEST_SKIP() << "the program or the demo disc is not built";
    std::string tmpl = (fs::temp_directory_path() / "tav_vk_demo_XXXXXX").string();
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

  // game_extra: lines for the game file (the one beside the program
  // otherwise).
  DemoRun run(const std::string& renderer, bool headless = false, const char* frames = "400",
              const std::string& game_extra = "") {
    DemoRun d;
    const fs::path dir = root_ / (renderer + (headless ? "_headless" : "") + (game_extra.empty() ? "" : "_game"));
    fs::create_directories(dir);
    const std::string shot = (dir / "last.png").string();
    const std::vector<std::pair<const char*, std::string>> env = {
        {"PSX_EXIT_AFTER_FRAMES", frames}, {"PSX_EXIT_SCREENSHOT", shot},  {"PSX_HIDDEN_WINDOW", "1"},
        {"SDL_AUDIODRIVER", "dummy"},     {"DISPLAY", x_->display()},     {"VK_ICD_FILENAMES", kIcd},
        {"PSX_VK_VALIDATE", "1"},         {"ASAN_OPTIONS", "detect_leaks=0"}};
    for (const auto& [k, v] : env) setenv(k, v.c_str(), 1);
    PlatSpawnOptions options;
    const std::string cwd = dir.string();
    options.working_dir = cwd.c_str();
    std::string error;
    // The game itself, without the launcher in front of it.
    std::vector<std::string> argv = {kProgram, "--no-launcher", "--renderer", renderer, "--disc", kDisc,
                                     "--memcard-dir", (dir / "cards").string()};
    if (headless) argv.push_back("--headless");
    if (!game_extra.empty()) {
      std::ifstream in(std::string(TAVRUN_BINARY_DIR) + "/game.toml");
      const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      std::ofstream(dir / "game.toml") << game_toml_with(text, game_extra);
      argv.push_back("--game");
      argv.push_back((dir / "game.toml").string());
    }
    d.ran = plat_process_run(argv, &options, 300000, &d.r, &error) != 0;
    for (const auto& kv : env) unsetenv(kv.first);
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

TEST_F(VkDemo, At1xTheRunEndsInTheSoftwareRenderersStateAndPicture) {
  const DemoRun sw = run("software");
  const DemoRun vk = run("vulkan");
  ASSERT_TRUE(sw.ran && vk.ran);
  ASSERT_EQ(vk.r.exit_code, 0) << vk.r.out << vk.r.err;
  EXPECT_NE(vk.r.out.find("tavrun: Vulkan renderer active (internal scale 1x)"), std::string::npos) << vk.r.out;
  EXPECT_EQ(vk.r.out.find("tavrun: vulkan: validation:"), std::string::npos) << vk.r.out;
  EXPECT_EQ(vk.r.out.find("device is lost"), std::string::npos) << vk.r.out;
  const std::string want = line_after(sw.r.out, "tavrun: final state ");
  ASSERT_FALSE(want.empty()) << sw.r.out;
  EXPECT_EQ(line_after(vk.r.out, "tavrun: final state "), want);
  ASSERT_EQ(vk.w, sw.w);
  ASSERT_EQ(vk.h, sw.h);
  EXPECT_TRUE(vk.rgb == sw.rgb) << "the last frames differ";
}

// At 2x the exit screenshot is the picture at the internal resolution, as
// the device drew it: 640 x 480, the OpenGL renderer's 2x picture (the
// same rules on the finer grid), not the 1x picture enlarged.
TEST_F(VkDemo, At2xTheExitScreenshotIsTheInternalPicture) {
  const std::string two = "[video]\ninternal_resolution = \"2x\"\n";
  const DemoRun gl = run("opengl", false, "400", two);
  const DemoRun vk = run("vulkan", false, "400", two);
  ASSERT_TRUE(gl.ran && vk.ran);
  ASSERT_EQ(vk.r.exit_code, 0) << vk.r.out << vk.r.err;
  EXPECT_NE(vk.r.out.find("tavrun: Vulkan renderer active (internal scale 2x)"), std::string::npos) << vk.r.out;
  EXPECT_NE(vk.r.out.find("screenshot"), std::string::npos) << vk.r.out;
  ASSERT_EQ(vk.w, 640);
  ASSERT_EQ(vk.h, 480);
  ASSERT_EQ(gl.w, 640);
  ASSERT_EQ(gl.h, 480);
  // The same machine (OpenGL's CPU copy of VRAM is read back from its own
  // drawing, so only RAM is compared).
  const std::string ram = "tavrun: final state ram_sha256=";
  EXPECT_EQ(line_after(vk.r.out, ram).substr(0, ram.size() + 64), line_after(gl.r.out, ram).substr(0, ram.size() + 64));
  // Not the 1x picture enlarged: some 2 x 2 block holds two colours.
  int mixed = 0;
  for (int y = 0; y < 480; y += 2)
    for (int x = 0; x < 640; x += 2) {
      auto px = [&](int xx, int yy) {
        const uint8_t* p = &vk.rgb[(static_cast<size_t>(yy) * 640 + xx) * 3];
        return p[0] << 16 | p[1] << 8 | p[2];
      };
      mixed += px(x, y) != px(x + 1, y) || px(x, y) != px(x, y + 1) || px(x, y) != px(x + 1, y + 1);
    }
  EXPECT_GT(mixed, 100) << "the 2x picture is the 1x one enlarged";
  size_t differ = 0;
  for (size_t i = 0; i < vk.rgb.size(); ++i) differ += vk.rgb[i] != gl.rgb[i];
  EXPECT_EQ(differ, 0u) << "channels of the Vulkan picture that the OpenGL one does not have";
}

// A headless run has no window for a device: the run says in one line that
// the software renderer draws, and a software run says nothing of the kind.
TEST_F(VkDemo, HeadlessRunsSayTheSoftwareRendererDraws) {
  for (const char* renderer : {"opengl", "vulkan"}) {
    const DemoRun d = run(renderer, true, "30");
    ASSERT_TRUE(d.ran) << renderer;
    ASSERT_EQ(d.r.exit_code, 0) << d.r.out << d.r.err;
    EXPECT_EQ(line_after(d.r.out, "tavrun: headless: "),
              std::string("tavrun: headless: the software renderer draws (") + renderer + " needs a window)")
        << d.r.out;
    EXPECT_EQ(d.r.out.find("renderer active"), std::string::npos) << d.r.out;
  }
  const DemoRun sw = run("software", true, "30");
  ASSERT_TRUE(sw.ran);
  EXPECT_EQ(sw.r.out.find("tavrun: headless: "), std::string::npos) << sw.r.out;
}

}  // namespace
