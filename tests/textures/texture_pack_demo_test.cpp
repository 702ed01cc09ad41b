// The demo under the OpenGL renderer (hidden window, private X server) with
// a Beetle-layout pack that recolours its sprite: the pack's key is the
// CRC-32 of the sprite's upload and palette, worked out here from the
// demo's own texel formula and palette, not taken from the program. The
// last frame equals the software renderer's everywhere except where the
// sprite's texels are, which show the pack's colours.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "../support/stb_image_impl.h"
#include "../support/xvfb.h"
#include "base/crc32.h"
#include "platform/process.h"
#include "demo_sprite_pack.h"
#include "texture_fixtures.h"

namespace fs = std::filesystem;

namespace {

const std::string kProgram = std::string(TAVRUN_BINARY_DIR) + "/tavrun";
const std::string kDisc = std::string(TAVRUN_BINARY_DIR) + "/demo/demo.cue";
const std::string kGame = std::string(TAVRUN_BINARY_DIR) + "/game.toml";
constexpr int kFrames = 120;

// The sprite's colours in a screenshot (a 5-bit channel c widened to
// c << 3 | c >> 2); the pack's red and blue are exact in 5 bits.
constexpr uint32_t kWhite = 0xFFFFFF, kYellow = 0xFFFF00;

struct DemoRun {
  bool ran = false;
  PlatProcessResult r;
  std::vector<uint8_t> rgb;
  int w = 0, h = 0;
};

class TexturePackDemo : public texfix::Folder {
 protected:
  void SetUp() override {
    if (!fs::exists(kProgram) || !fs::exists(kDisc)) GTEST_SKIP() << "the program or the demo disc is not built";
    texfix::Folder::SetUp();
    x_ = std::make_unique<Xvfb>();
    ASSERT_TRUE(x_->ok()) << "Xvfb did not start";
  }
  void TearDown() override {
    x_.reset();
    texfix::Folder::TearDown();
  }
  DemoRun run(const std::string& name, const std::string& renderer, const std::string& pack,
              const char* render_thread = nullptr) {
    DemoRun d;
    if (render_thread) setenv("PSX_RENDER_THREAD", render_thread, 1);
    const fs::path dir = dir_ / name;
    fs::create_directories(dir);
    const std::string shot = (dir / "last.png").string();
    setenv("PSX_EXIT_AFTER_FRAMES", std::to_string(kFrames).c_str(), 1);
    setenv("PSX_EXIT_SCREENSHOT", shot.c_str(), 1);
    setenv("PSX_HIDDEN_WINDOW", "1", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    setenv("DISPLAY", x_->display().c_str(), 1);
    if (!pack.empty()) setenv("TAVRUN_HD_TEXTURE_ROOT", pack.c_str(), 1);
    PlatSpawnOptions options;
    const std::string cwd = dir.string();
    options.working_dir = cwd.c_str();
    std::string error;
    const std::vector<std::string> argv = {kProgram, "--renderer", renderer, "--game", kGame, "--disc", kDisc,
                                           "--memcard-dir", (dir / "cards").string()};
    d.ran = plat_process_run(argv, &options, 560000, &d.r, &error) != 0;
    for (const char* v : {"PSX_EXIT_AFTER_FRAMES", "PSX_EXIT_SCREENSHOT", "PSX_HIDDEN_WINDOW", "DISPLAY",
                          "TAVRUN_HD_TEXTURE_ROOT", "PSX_RENDER_THREAD"})
      unsetenv(v);
    int n = 0;
    if (uint8_t* px = stbi_load(shot.c_str(), &d.w, &d.h, &n, 3)) {
      d.rgb.assign(px, px + size_t(d.w) * d.h * 3);
      stbi_image_free(px);
    }
    return d;
  }
  std::unique_ptr<Xvfb> x_;
};

uint32_t pixel(const DemoRun& r, size_t i) {
  return static_cast<uint32_t>(r.rgb[i * 3] << 16 | r.rgb[i * 3 + 1] << 8 | r.rgb[i * 3 + 2]);
}

TEST_F(TexturePackDemo, ABeetlePackRecoloursTheSpriteItsUploadNames) {
  const fs::path pack = demo_sprite::make_pack(dir_ / "pack");
  const DemoRun sw = run("software", "software", "");
  const DemoRun gl = run("opengl", "opengl", pack.string());
  ASSERT_TRUE(sw.ran && gl.ran);
  ASSERT_EQ(gl.r.exit_code, 0) << gl.r.out << gl.r.err;
  EXPECT_NE(gl.r.out.find("tavrun: texture pack '" + pack.string() + "': 1 replacements, 0 ambiguous"),
            std::string::npos)
      << gl.r.out;
  ASSERT_EQ(gl.w, sw.w);
  ASSERT_EQ(gl.h, sw.h);
  ASSERT_FALSE(sw.rgb.empty());
  // Every pixel equals the software frame's, except the sprite's: white
  // texels are red, yellow ones blue.
  int red = 0, blue = 0, other = 0;
  for (size_t i = 0; i < size_t(sw.w) * sw.h; ++i) {
    const uint32_t s = pixel(sw, i), g = pixel(gl, i);
    if (s == g) continue;
    if (s == kWhite && g == 0xFF0000) ++red;
    else if (s == kYellow && g == 0x0000FF) ++blue;
    else if (++other <= 5) ADD_FAILURE() << "pixel " << i % sw.w << "," << i / sw.w << ": software " << std::hex << s
                                         << ", opengl " << g;
  }
  // The counts of the sprite's texels of each index, from its formula.
  int ones = 0, twos = 0;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      ones += DEMO_SPRITE_INDEX(x, y) == 1;
      twos += DEMO_SPRITE_INDEX(x, y) == 2;
    }
  EXPECT_EQ(other, 0);
  EXPECT_EQ(red, ones);
  EXPECT_EQ(blue, twos);
  // With the render thread the seam's events reach the session in command
  // order, on that thread: the same picture.
  const DemoRun threaded = run("opengl_thread", "opengl", pack.string(), "1");
  ASSERT_TRUE(threaded.ran);
  ASSERT_EQ(threaded.r.exit_code, 0) << threaded.r.out << threaded.r.err;
  EXPECT_NE(threaded.r.out.find("tavrun: render thread on"), std::string::npos) << threaded.r.out;
  EXPECT_TRUE(threaded.rgb == gl.rgb) << "the render thread's frame differs from the direct one";
}

}  // namespace
