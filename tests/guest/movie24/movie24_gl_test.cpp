// A movie played by guest code as a game plays one, replaced by HD frames:
// the guest program movie24 has the MDEC decode each frame to 24 bits and
// writes it into VRAM on a 24-bit display, on the real runtime (bus, DMA,
// MDEC, GPU); the OpenGL renderer (Mesa's llvmpipe on a private X server)
// presents the picture staged as the host frame loop stages it. The frames
// are the fixture's grey blocks, encoded here with the movie encoder; the HD
// folder made here holds thumbnails computed from the frames before
// encoding (as the offline tool would from the source movie) and one solid
// HD frame per console frame whose colour names it. Every console frame must
// come back as its own HD frame; with the HD frames of the first three made
// unusable, those frames play as the console decoded them and each unusable
// file is named on the progress log; so is each movie whose index is
// malformed, and the console's frames play.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "../../support/fmv_hd_fixture.h"
#include "../../support/fmv_hd_present.h"
#include "../../support/gl_window.h"
#include "core/memory.h"
#include "gl/gl_renderer.h"
#include "guest_core.h"
#include "mdec_encode.h"

namespace fs = std::filesystem;

namespace {

using namespace fmv_fixture;

const ::testing::Environment* const s_env =
    ::testing::AddGlobalTestEnvironment(new GlWindowEnvironment("guest movie test"));

constexpr int kMovieFrames = 8;
constexpr uint32_t kArgs = 0x80180100u, kQuant = 0x80190000u, kIdct = 0x80190040u, kCodes = 0x801A0000u;
constexpr uint32_t kStack = 0x801FFF00u;

void write_bytes(uint32_t addr, const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; i += 4) {
    uint32_t w = 0;
    for (size_t k = 0; k < 4 && i + k < n; ++k) w |= static_cast<uint32_t>(p[i + k]) << (8 * k);
    psx_write_word(addr + static_cast<uint32_t>(i), w);
  }
}

// The run-length codes of console frame f.
std::vector<uint16_t> codes(int f) {
  const std::vector<uint32_t> px = console_frame(f);
  tavmedia::RgbImage img;
  img.width = kW, img.height = kH;
  img.rgb.resize(static_cast<size_t>(kW) * kH * 3);
  for (int i = 0; i < kW * kH; ++i) {
    img.rgb[i * 3] = static_cast<uint8_t>(px[i] >> 16);
    img.rgb[i * 3 + 1] = static_cast<uint8_t>(px[i] >> 8);
    img.rgb[i * 3 + 2] = static_cast<uint8_t>(px[i]);
  }
  return tavmedia::mdec_encode_frame(img, 1);
}

class GuestMovie : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(GlWindowEnvironment::window(), nullptr) << "no X server or GL context: " << SDL_GetError();
    std::string t = (fs::temp_directory_path() / "tav_movie24_XXXXXX").string();
    ASSERT_NE(mkdtemp(t.data()), nullptr);
    root_ = t;
    setenv("PSX_FMV_HD_DIR", root_.c_str(), 1);
    // No disc sector is read here: the index without a sector timeline.
    setenv("PSX_FMV_HD_LEGACY", "1", 1);
    Index idx;
    idx.magic = "FMVHD002";
    idx.frames = kMovieFrames;
    ASSERT_TRUE(write_movie(root_, "intro", idx, kMovieFrames));
    std::ofstream(root_ / "liste.txt") << "intro\n";
    for (int f = 0; f < kMovieFrames; ++f) codes_.push_back(codes(f));
  }
  void TearDown() override {
    gl_renderer_shutdown();  // stops the decoders
    unsetenv("PSX_FMV_HD_DIR");
    unsetenv("PSX_FMV_HD_LEGACY");
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  // Boots the console on the OpenGL renderer and runs the player's set-up.
  void boot() {
    ASSERT_TRUE(GlWindowEnvironment::start_gl(1));
    core_boot(&cpu_);
    GlWindowEnvironment::select_gl();
    write_bytes(kQuant, tavmedia::kMdecQuantTable, 64);
    write_bytes(kIdct, reinterpret_cast<const uint8_t*>(tavmedia::kMdecIdctMatrix), 128);
    psx_write_word(kArgs, 0);
    psx_write_word(kArgs + 12, kQuant);
    psx_write_word(kArgs + 16, kIdct);
    const GuestRun r = core_run_exe(&cpu_, GUEST_EXE, kStack, 0);
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(gpu_display_is_depth24(), 1);
  }
  // The guest decodes and shows console frame f.
  void play(int f) {
    const std::vector<uint16_t>& c = codes_[static_cast<size_t>(f)];
    write_bytes(kCodes, reinterpret_cast<const uint8_t*>(c.data()), c.size() * 2);
    psx_write_word(kArgs, 1);
    psx_write_word(kArgs + 4, kCodes);
    psx_write_word(kArgs + 8, static_cast<uint32_t>(c.size() / 2));
    const GuestRun r = core_run_exe(&cpu_, GUEST_EXE, kStack, 0);
    ASSERT_TRUE(r.ok) << r.error;
  }
  // Presents until HD frame `want` is on screen (the workers decode in the
  // background; meanwhile the console's picture or an earlier HD frame is
  // shown), at most `tries` times; the last thing shown.
  static Shown present_until(int want, int tries) {
    Shown s;
    for (int i = 0; i < tries; ++i) {
      s = present_24bit();
      if (s.hd && s.hd_frame == want) break;
      std::this_thread::yield();
    }
    return s;
  }
  // The first two pictures of a movie are blanked by the staging.
  static void past_the_blank() {
    present_24bit();
    present_24bit();
  }
  CPUState cpu_{};
  fs::path root_;
  std::vector<std::vector<uint16_t>> codes_;
};

TEST_F(GuestMovie, EveryFrameIsReplacedByItsHdFrame) {
  boot();
  play(0);
  past_the_blank();
  for (int f = 0; f < kMovieFrames; ++f) {
    play(f);
    const Shown s = present_until(f, 4000);
    EXPECT_TRUE(s.hd && s.hd_frame == f) << "console frame " << f << " shows HD frame " << s.hd_frame << " (grey "
                                         << s.grey << ")";
  }
}

TEST_F(GuestMovie, UnusableHdFramesLeaveTheConsolesFramesAndAreNamed) {
  for (const char* n : {"000000.png", "000001.png", "000002.png"})
    std::ofstream(root_ / "intro" / "frames" / n, std::ios::binary) << "not a picture";
  boot();
  testing::internal::CaptureStdout();
  play(0);
  past_the_blank();
  // Frames 3..7 are replaced.
  for (int f = 3; f < kMovieFrames; ++f) {
    play(f);
    const Shown s = present_until(f, 4000);
    EXPECT_TRUE(s.hd && s.hd_frame == f) << "console frame " << f;
  }
  // Frames 0..2 have no HD frame, nor one before them within reach: the
  // console's own pictures (the decoder's grey, within its rounding).
  for (int f = 0; f < 3; ++f) {
    play(f);
    const Shown s = present_until(-1, 20);
    EXPECT_FALSE(s.hd) << "console frame " << f << " shows HD frame " << s.hd_frame;
    EXPECT_NEAR(s.grey, centre_grey(f), 2) << "console frame " << f;
  }
  gl_renderer_shutdown();
  const std::string out = testing::internal::GetCapturedStdout();
  for (int f = 0; f < 3; ++f) {
    const std::string line = "tavrun: HD movie frame '" + (root_ / "intro").string() + "/frames/00000" +
                             std::to_string(f) + ".jpg|.png' not used: it is not a JPEG or PNG image";
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
  }
}

void write_index(const fs::path& dir, std::vector<uint8_t> b) {
  fs::create_directories(dir);
  std::ofstream(dir / "index.bin", std::ios::binary)
      .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

TEST_F(GuestMovie, MoviesWithMalformedIndexFilesAreNamedOnceAndTheConsolesFramesPlay) {
  // "short": 60 bytes of the 64-byte format; "order": a sector table with
  // two equal entries.
  Index idx;
  idx.frames = kMovieFrames;
  std::vector<uint8_t> b = idx.bytes();
  b.resize(60);
  write_index(root_ / "short", b);
  idx.sectors = {100, 110, 110, 130, 140, 150, 160, 170};
  write_index(root_ / "order", idx.bytes());
  std::ofstream(root_ / "liste.txt") << "short\norder\n";
  boot();
  testing::internal::CaptureStdout();  // the index files are read at the first present
  play(0);
  past_the_blank();
  for (int f = 0; f < 3; ++f) {
    play(f);
    const Shown s = present_until(-1, 3);
    EXPECT_FALSE(s.hd);
    EXPECT_NEAR(s.grey, centre_grey(f), 2) << "console frame " << f;
  }
  const std::string out = testing::internal::GetCapturedStdout();
  for (const auto& [name, why] : {std::pair<const char*, const char*>{"short", "index.bin is too short for its header"},
                                  {"order", "index.bin has sectors out of order"}}) {
    const std::string line = "tavrun: HD movie '" + (root_ / name).string() + "' not used: " + why;
    const size_t at = out.find(line);
    EXPECT_NE(at, std::string::npos) << line << "\n" << out;
    EXPECT_EQ(out.find(line, at + 1), std::string::npos) << "named once: " << name;
  }
}

}  // namespace
