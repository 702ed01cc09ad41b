// The demo under the OpenGL renderer (hidden window, private X server) with
// a Beetle-layout pack that recolours its sprite: the pack's key is the
// CRC-32 of the sprite's upload and palette, worked out here from the
// demo's own texel formula and palette, not taken from the program. The
// last frame equals the software renderer's everywhere except where the
// sprite's texels are, which show the pack's colours. A DuckStation-layout
// pack is made the way an author makes one: from the dump a first run
// writes, recoloured and put among the replacements under its own name.
#include <gtest/gtest.h>

#include <algorithm>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "../debug/tavrun_client.h"
#include "../support/stb_image_impl.h"
#include "../support/xvfb.h"
#include "base/crc32.h"
#include "platform/process.h"
#include "textures/duck_texture_hash.h"
#include "textures/duck_texture_key.h"
#include "demo_sprite_pack.h"
#include "texture_fixtures.h"

namespace fs = std::filesystem;

namespace {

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
              const char* render_thread = nullptr, const std::string& program = kProgram) {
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
    // No launcher: a hidden window does not keep it away, and a folder
    // without launcher settings would have it wait for a player.
    const std::vector<std::string> argv = {program,        "--no-launcher", "--renderer", renderer,
                                           "--game",       kGame,           "--disc",     kDisc,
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
  // Runs the demo on both renderers, the OpenGL one with `pack` of one
  // replacement, and checks that the frames differ only where the sprite's
  // texels of columns 0 to columns - 1 show the pack's colours. The OpenGL
  // run.
  DemoRun expect_recoloured_sprite(const fs::path& pack, int columns = 16);
  // A first run that dumps the sprite into `pack`: its dump's name and
  // RGBA pixels, checked against the demo's texel formula.
  void dump_sprite(const fs::path& pack, std::string& name, std::vector<uint8_t>& rgba);
  std::unique_ptr<Xvfb> x_;
};

uint32_t pixel(const DemoRun& r, size_t i) {
  return static_cast<uint32_t>(r.rgb[i * 3] << 16 | r.rgb[i * 3 + 1] << 8 | r.rgb[i * 3 + 2]);
}

// Counts the pixels where the OpenGL frame differs from the software one:
// white sprite texels shown red, yellow ones blue, and anything else.
struct Recoloured {
  int red = 0, blue = 0, other = 0;
};
Recoloured compare(const DemoRun& sw, const DemoRun& gl) {
  Recoloured c;
  for (size_t i = 0; i < size_t(sw.w) * sw.h; ++i) {
    const uint32_t s = pixel(sw, i), g = pixel(gl, i);
    if (s == g) continue;
    if (s == kWhite && g == 0xFF0000) ++c.red;
    else if (s == kYellow && g == 0x0000FF) ++c.blue;
    else if (++c.other <= 5) ADD_FAILURE() << "pixel " << i % sw.w << "," << i / sw.w << ": software " << std::hex
                                           << s << ", opengl " << g;
  }
  return c;
}

// The counts of the sprite's texels of each index in its first `columns`
// columns, from its formula.
int sprite_texels(int index, int columns = 16) {
  int n = 0;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < columns; ++x) n += DEMO_SPRITE_INDEX(x, y) == index;
  return n;
}

DemoRun TexturePackDemo::expect_recoloured_sprite(const fs::path& pack, int columns) {
  const DemoRun sw = run("software", "software", "");
  const DemoRun gl = run("opengl", "opengl", pack.string());
  EXPECT_TRUE(sw.ran && gl.ran);
  EXPECT_EQ(gl.r.exit_code, 0) << gl.r.out << gl.r.err;
  EXPECT_NE(gl.r.out.find("tavrun: texture pack '" + pack.string() + "': 1 replacements, 0 ambiguous"),
            std::string::npos)
      << gl.r.out;
  EXPECT_FALSE(sw.rgb.empty());
  if (gl.w != sw.w || gl.h != sw.h) {
    ADD_FAILURE() << "frames of " << gl.w << "x" << gl.h << " and " << sw.w << "x" << sw.h;
    return gl;
  }
  // Every pixel equals the software frame's, except the sprite's: white
  // texels are red, yellow ones blue.
  const Recoloured c = compare(sw, gl);
  EXPECT_EQ(c.other, 0);
  EXPECT_EQ(c.red, sprite_texels(1, columns)) << gl.r.err;
  EXPECT_EQ(c.blue, sprite_texels(2, columns));
  return gl;
}

TEST_F(TexturePackDemo, ABeetlePackRecoloursTheSpriteItsUploadNames) {
  const fs::path pack = demo_sprite::make_pack(dir_ / "pack");
  const DemoRun gl = expect_recoloured_sprite(pack);
  // With the render thread the seam's events reach the session in command
  // order, on that thread: the same picture.
  const DemoRun threaded = run("opengl_thread", "opengl", pack.string(), "1");
  ASSERT_TRUE(threaded.ran);
  ASSERT_EQ(threaded.r.exit_code, 0) << threaded.r.out << threaded.r.err;
  EXPECT_NE(threaded.r.out.find("tavrun: render thread on"), std::string::npos) << threaded.r.out;
  EXPECT_TRUE(threaded.rgb == gl.rgb) << "the render thread's frame differs from the direct one";
}

// The dumps in `dumps` named as the sprite's upload (a 4-bit upload of
// 4 x 16 words); every dump's name goes into `listing`.
std::vector<std::string> sprite_dumps_in(const fs::path& dumps, std::string& listing) {
  std::vector<std::string> sprite;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dumps, ec)) {
    const std::string name = e.path().filename().string();
    listing += name + "\n";
    DuckTextureKey k{};
    if (duck_texture_parse_name(name.c_str(), &k) && k.kind == 0 && k.mode == 0 && k.width == 4 && k.height == 16)
      sprite.push_back(name);
  }
  return sprite;
}

// A 5-bit channel as a dump widens it.
uint8_t widen(unsigned c) { return static_cast<uint8_t>((c * 255 + 15) / 31); }

void TexturePackDemo::dump_sprite(const fs::path& pack, std::string& name, std::vector<uint8_t>& rgba) {
  // A first run, headless, with dumping switched on over the debug server:
  // the sprite's draws become a dump named after its upload and palette.
  std::string run_output;  // shown when the dump is not there
  {
    Tavrun a(dir_ / "dumprun", {{"TAVRUN_HD_TEXTURE_ROOT", pack.string()}});
    ASSERT_TRUE(a.started() && a.ready());
    ASSERT_TRUE(a.cmd("{\"cmd\":\"hd_textures\",\"dump\":1}").value("ok", false));
    // The game runs on while the client connects: dumping stays on for 60
    // of the console's frames from when it was switched on, and past frame
    // 300: the count starts at power-on, and the BIOS's boot and the
    // demo's start-up (memory card writes among them) come before the
    // sprite's first draw, over more frames on a slower build.
    ASSERT_TRUE(a.reach(std::max<uint64_t>(300, a.frame() + 60)));
    ASSERT_TRUE(a.cmd("{\"cmd\":\"hd_textures\",\"dump\":0}").value("ok", false));
    a.ask("{\"cmd\":\"quit\"}");
    EXPECT_EQ(a.finish(), 0);
    run_output = a.out() + a.err();
  }
  std::string listing;
  const std::vector<std::string> sprite_dumps = sprite_dumps_in(pack / "dumps", listing);
  ASSERT_EQ(sprite_dumps.size(), 1u) << "dumps:\n" << listing << "the run's output:\n" << run_output;
  name = sprite_dumps[0];
  // The dump holds the sprite's palette colours by its texel formula, and
  // its name the upload's hash, the 16 x 16 texels and indices 0 to 2.
  DuckTextureKey k{};
  ASSERT_EQ(duck_texture_parse_name(name.c_str(), &k), 1);
  const std::vector<uint16_t> words = demo_sprite::sprite_words();
  EXPECT_EQ(k.texture_hash, duck_texture_hash_words_le(words.data(), words.size()));
  EXPECT_EQ(k.apply_width, 16);
  EXPECT_EQ(k.apply_height, 16);
  EXPECT_EQ(k.palette_min, 0);
  EXPECT_EQ(k.palette_max, 2);
  int w = 0, h = 0, n = 0;
  uint8_t* px = stbi_load((pack / "dumps" / name).c_str(), &w, &h, &n, 4);
  ASSERT_NE(px, nullptr);
  ASSERT_EQ(w, 16);
  ASSERT_EQ(h, 16);
  rgba.assign(px, px + 16 * 16 * 4);
  stbi_image_free(px);
  const uint16_t colours[3] = {0, DEMO_SPRITE_COLOUR1, DEMO_SPRITE_COLOUR2};
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      const int i = DEMO_SPRITE_INDEX(x, y);
      uint8_t* p = &rgba[size_t(y * 16 + x) * 4];
      const uint16_t c = colours[i];
      ASSERT_EQ(p[3], i == 0 ? 0 : 255) << x << "," << y;
      ASSERT_EQ(p[0], widen(c & 31)) << x << "," << y;
      ASSERT_EQ(p[2], widen(c >> 10 & 31)) << x << "," << y;
      // Recoloured: index 1 red, index 2 blue.
      if (i == 1) p[0] = 255, p[1] = 0, p[2] = 0;
      if (i == 2) p[0] = 0, p[1] = 0, p[2] = 255;
    }
}

// The HD-textures package with its "dump" option (and replacements off: an
// empty folder is no pack to replace from), chosen the way a player
// chooses it (the program's mods folder and its selections), dumps what an
// ordinary paced run of the OpenGL renderer drew: the package opens its
// session while plugins activate, before start-up has installed the
// renderer, and the session still reaches it; what was recorded after the
// last checkpoint is written when the run ends.
TEST_F(TexturePackDemo, TheHdTexturesPackageDumpsWhatAnOrdinaryRunDrew) {
  const fs::path exe = dir_ / "exe", pack = dir_ / "pack";
  fs::create_directories(exe / "bios");
  fs::create_directories(exe / "mods");
  fs::copy_file(kProgram, exe / "tavrun");
  fs::copy_file(std::string(TAVRUN_BINARY_DIR) + "/bios/openbios.bin", exe / "bios" / "openbios.bin");
  fs::copy(std::string(TAVRUN_BINARY_DIR) + "/mods/bundled", exe / "mods" / "bundled", fs::copy_options::recursive);
  texfix::write_text(exe / "mods" / "state.toml",
                     "format_version = 2\n[[package]]\nid = \"psx.enhancement.hd-textures\"\nenabled = true\n"
                     "[[feature]]\npackage_id = \"psx.enhancement.hd-textures\"\nid = \"hd-textures\"\n"
                     "enabled = true\nvalues = { dump = \"true\", replacements = \"false\" }\nresources = { pack = \"" +
                         pack.string() + "\" }\n");
  const DemoRun d = run("package", "opengl", "", nullptr, (exe / "tavrun").string());
  ASSERT_TRUE(d.ran);
  ASSERT_EQ(d.r.exit_code, 0) << d.r.out << d.r.err;
  EXPECT_NE(d.r.out.find("tavrun: HD textures: " + pack.string() + " (replacements off, dumping on)"),
            std::string::npos)
      << d.r.out;
  std::string listing;
  const std::vector<std::string> sprite = sprite_dumps_in(pack / "dumps", listing);
  ASSERT_EQ(sprite.size(), 1u) << "dumps:\n" << listing << d.r.out << d.r.err;
  // Named after the sprite's upload, worked out from the demo's formula.
  DuckTextureKey k{};
  ASSERT_EQ(duck_texture_parse_name(sprite[0].c_str(), &k), 1);
  const std::vector<uint16_t> words = demo_sprite::sprite_words();
  EXPECT_EQ(k.texture_hash, duck_texture_hash_words_le(words.data(), words.size()));
}

TEST_F(TexturePackDemo, ADuckStationPackFromTheDemosOwnDumpsRecoloursTheSprite) {
  const fs::path pack = dir_ / "duck";
  std::string name;
  std::vector<uint8_t> rgba;
  dump_sprite(pack, name, rgba);
  if (HasFatalFailure()) return;
  texfix::write_file(pack / "replacements" / name, texfix::png_bytes(rgba, 16, 16));

  expect_recoloured_sprite(pack);
}

TEST_F(TexturePackDemo, AReplacementOfHalfTheSpriteIsComposedWithItsNativeTexels) {
  // The dump's key narrowed to the sprite's left 8 columns, with those
  // columns of the recoloured dump as its image: no replacement covers the
  // whole draw, so a composition answers, the left half recoloured and the
  // right half the sprite's own texels.
  const fs::path pack = dir_ / "duck";
  std::string name;
  std::vector<uint8_t> rgba;
  dump_sprite(pack, name, rgba);
  if (HasFatalFailure()) return;
  DuckTextureKey k{};
  ASSERT_EQ(duck_texture_parse_name(name.c_str(), &k), 1);
  k.apply_width = 8;
  char half[kDuckTextureNameMax + 1];
  ASSERT_EQ(duck_texture_format_name(&k, half, sizeof half), 1);
  std::vector<uint8_t> left(8 * 16 * 4);
  for (int y = 0; y < 16; ++y) std::copy_n(&rgba[size_t(y) * 64], 32, &left[size_t(y) * 32]);
  texfix::write_file(pack / "replacements" / (std::string(half) + ".png"), texfix::png_bytes(left, 8, 16));
  expect_recoloured_sprite(pack, 8);
}

}  // namespace
