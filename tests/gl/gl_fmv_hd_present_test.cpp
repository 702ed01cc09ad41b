// HD movie replacement through the OpenGL renderer's present of a 24-bit
// display (Mesa's llvmpipe on a private X server). The console's movie is
// played the way a game plays one: a 24-bit display whose frames are
// written into VRAM one after another, each staged for presentation as the
// host frame loop stages it and handed to the renderer. An HD folder made
// here (thumbnails of the console frames computed by the test, one solid
// HD frame per console frame whose colour names it) replaces them in the
// window; a malformed index, or a frame file that is no image, is named on
// the progress log and leaves the console's own picture on screen.
//
// The demo's movie cannot serve: it is decoded to 15 bits into a panel of
// a 15-bit display, and replacement is for 24-bit displays only.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "../support/fmv_hd_fixture.h"
#include "../support/gl_window.h"
#include "app/host_window.h"
#include "gl/gl_renderer.h"
#include "gl/gpu_fmv_hd.h"
#include "gpu/gpu.h"

namespace fs = std::filesystem;

namespace {

using namespace fmv_fixture;

const ::testing::Environment* const s_env =
    ::testing::AddGlobalTestEnvironment(new GlWindowEnvironment("HD movie test"));

constexpr int kMovieFrames = 8;

// Console frame f into VRAM at (0, 0) as 24-bit pixels (three bytes each,
// 480 halfwords a row), through the GPU's CPU-to-VRAM transfer.
void write_console_frame(int f) {
  const std::vector<uint32_t> px = console_frame(f);
  std::vector<uint8_t> bytes(kW * 3 * kH);
  for (int i = 0; i < kW * kH; ++i) {
    bytes[i * 3] = static_cast<uint8_t>(px[i] >> 16);
    bytes[i * 3 + 1] = static_cast<uint8_t>(px[i] >> 8);
    bytes[i * 3 + 2] = static_cast<uint8_t>(px[i]);
  }
  gpu_write_gp0(0xA0000000);
  gpu_write_gp0(0);
  gpu_write_gp0(static_cast<uint32_t>(kH) << 16 | 480u);
  for (size_t i = 0; i < bytes.size(); i += 4)
    gpu_write_gp0(bytes[i] | bytes[i + 1] << 8 | bytes[i + 2] << 16 | static_cast<uint32_t>(bytes[i + 3]) << 24);
}

void movie_display() {
  GlWindowEnvironment::select_gl();
  gpu_write_gp1(0x03000000);                           // display on
  gpu_write_gp1(0x05000000);                           // from VRAM (0, 0)
  gpu_write_gp1(0x06000000 | (0x260 + 320 * 8) << 12 | 0x260);  // 320 pixels
  gpu_write_gp1(0x07000000 | (16 + 240) << 10 | 16);   // 240 lines
  gpu_write_gp1(0x08000011);                           // 320 wide, NTSC, 24-bit
}

struct Shown {
  bool hd = false;
  int hd_frame = -1;
  int grey = -1;  // the console picture's value at the centre
};

// Stages the displayed picture as the host frame loop does and presents it
// into the 640 x 480 window; what the window's centre shows.
Shown present() {
  GpuDisplayInfo info{};
  gpu_get_display_info(&info);
  EXPECT_EQ(info.depth24, 1u);
  EXPECT_EQ(info.disabled, 0u);
  EXPECT_EQ(info.width, static_cast<uint32_t>(kW));
  EXPECT_EQ(info.frame_height, static_cast<uint32_t>(kH));
  std::vector<uint32_t> buf(static_cast<size_t>(info.width) * info.frame_height);
  depth24_stage_scanout(&info, buf.data(), info.width);
  EXPECT_EQ(gl_renderer_present_pixels(buf.data(), static_cast<int>(info.width), static_cast<int>(info.frame_height),
                                       0, 0, 640, 480, 0),
            1);
  std::vector<uint8_t> rgb(640 * 480 * 3);
  int w = 0, h = 0;
  EXPECT_EQ(gl_renderer_read_window_rgb(rgb.data(), static_cast<int>(rgb.size()), &w, &h), 1);
  const uint8_t* c = &rgb[(240 * 640 + 320) * 3];
  Shown s;
  if (c[0] == c[1] && c[1] == c[2]) {
    s.grey = c[0];
    return s;
  }
  for (int n = 0; n < 64; ++n) {
    const uint32_t want = colour_of(n);
    if (c[0] == ((want >> 16) & 0xFF) && c[1] == ((want >> 8) & 0xFF) && c[2] == (want & 0xFF)) {
      s.hd = true;
      s.hd_frame = n;
    }
  }
  return s;
}

// Presents console frame f until HD frame `want` is on screen (the workers
// decode in the background; meanwhile the console's picture or an earlier
// HD frame is shown), at most `tries` times; the last thing shown.
Shown play(int f, int want, int tries = 4000) {
  write_console_frame(f);
  Shown s;
  for (int i = 0; i < tries; ++i) {
    s = present();
    if (s.hd && s.hd_frame == want) break;
    std::this_thread::yield();
  }
  return s;
}

// The centre cell's block value of console frame f (the value the console
// picture shows at the window's centre).
int centre_grey(int f) { return block(f, kW / 2 * kTw / kW, kH / 2 * kTh / kH); }

class GlFmvHd : public testing::Test {
 protected:
  void SetUp() override {
    if (!GlWindowEnvironment::window()) GTEST_SKIP() << "no X server or GL context";
    std::string t = (fs::temp_directory_path() / "tav_fmvhd_gl_XXXXXX").string();
    ASSERT_NE(mkdtemp(t.data()), nullptr);
    root_ = t;
    setenv("PSX_FMV_HD_DIR", root_.c_str(), 1);
    // Without a disc no movie sector is read: the index without a sector
    // timeline.
    setenv("PSX_FMV_HD_LEGACY", "1", 1);
  }
  void TearDown() override {
    gl_renderer_shutdown();  // stops the decoders
    unsetenv("PSX_FMV_HD_DIR");
    unsetenv("PSX_FMV_HD_LEGACY");
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  Index index() const {
    Index idx;
    idx.magic = "FMVHD002";
    idx.frames = kMovieFrames;
    return idx;
  }
  fs::path root_;
};

TEST_F(GlFmvHd, TheMoviesFramesAreReplacedByTheirHdFrames) {
  ASSERT_TRUE(write_movie(root_, "intro", index(), kMovieFrames));
  std::ofstream(root_ / "liste.txt") << "intro\n";
  ASSERT_TRUE(GlWindowEnvironment::start_gl(1));
  movie_display();
  // The first two pictures of a movie are blanked by the staging.
  write_console_frame(0);
  present();
  present();
  for (int f = 0; f < kMovieFrames; ++f) {
    const Shown s = play(f, f);
    EXPECT_TRUE(s.hd && s.hd_frame == f) << "console frame " << f << " shows HD frame " << s.hd_frame << " (grey "
                                         << s.grey << ")";
  }
  uint64_t hd = 0, queries = 0, misses = 0;
  gpu_fmv_hd_stats(&hd, &queries, &misses);
  EXPECT_GE(hd, static_cast<uint64_t>(kMovieFrames));
}

TEST_F(GlFmvHd, AMalformedIndexOrFrameIsNamedAndTheConsolesFramesPlay) {
  // "broken": a 60-byte index of the 64-byte format; "intro": its first
  // frame file is no image.
  fs::create_directories(root_ / "broken");
  std::vector<uint8_t> b = index().bytes();
  std::copy_n("FMVHD003", 8, b.begin());
  b.resize(60);
  std::ofstream(root_ / "broken" / "index.bin", std::ios::binary)
      .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  ASSERT_TRUE(write_movie(root_, "intro", index(), kMovieFrames));
  std::ofstream(root_ / "intro" / "frames" / "000000.png", std::ios::binary) << "not a picture";
  std::ofstream(root_ / "liste.txt") << "broken\nintro\n";
  ASSERT_TRUE(GlWindowEnvironment::start_gl(1));
  movie_display();
  testing::internal::CaptureStdout();
  write_console_frame(0);
  present();
  present();
  // Frames 1..7 are replaced (the index of "intro" serves them all).
  for (int f = 1; f < kMovieFrames; ++f) {
    const Shown s = play(f, f);
    EXPECT_TRUE(s.hd && s.hd_frame == f) << "console frame " << f;
  }
  // Frame 0 has no HD frame and none before it: the console's own picture.
  const Shown s0 = play(0, -1, 50);
  EXPECT_FALSE(s0.hd) << "HD frame " << s0.hd_frame;
  EXPECT_EQ(s0.grey, centre_grey(0));
  gl_renderer_shutdown();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("tavrun: HD movie frame '" + (root_ / "intro").string() +
                     "/frames/000000.jpg|.png' not used: it is not a JPEG or PNG image"),
            std::string::npos)
      << out;
}

TEST_F(GlFmvHd, AMovieWithAMalformedIndexIsNamedOnceAndNotUsed) {
  fs::create_directories(root_ / "broken");
  Index idx = index();
  idx.magic = "FMVHD003";  // accepted, but its sector table is out of order
  idx.sectors = {100, 110, 110, 130, 140, 150, 160, 170};
  std::vector<uint8_t> b = idx.bytes();
  std::ofstream(root_ / "broken" / "index.bin", std::ios::binary)
      .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  std::ofstream(root_ / "liste.txt") << "broken\n";
  ASSERT_TRUE(GlWindowEnvironment::start_gl(1));
  movie_display();
  testing::internal::CaptureStdout();  // the index is read at the first present
  write_console_frame(0);
  present();
  present();
  for (int f = 0; f < 3; ++f) {
    const Shown s = play(f, -1, 3);
    EXPECT_FALSE(s.hd);
    EXPECT_EQ(s.grey, centre_grey(f)) << "console frame " << f;
  }
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string line =
      "tavrun: HD movie '" + (root_ / "broken").string() + "' not used: index.bin has sectors out of order";
  const size_t at = out.find(line);
  EXPECT_NE(at, std::string::npos) << out;
  EXPECT_EQ(out.find(line, at + 1), std::string::npos) << "named once";
}

}  // namespace
