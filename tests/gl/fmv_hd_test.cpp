// HD movie replacement without a GL context: folders, index files and HD
// frames made by the test, console frames drawn by the test, and the
// lookup's answers checked against what the test put where. Each HD frame
// is a solid colour that encodes its number, so the frame handed back
// tells which one was chosen.
#include <gtest/gtest.h>

#include <stb/stb_image_write.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "../support/fmv_hd_fixture.h"
#include "gl/gpu_fmv_hd.h"

namespace fs = std::filesystem;

namespace {

using namespace fmv_fixture;

class FmvHd : public testing::Test {
 protected:
  void SetUp() override {
    std::string t = (fs::temp_directory_path() / "tav_fmvhd_XXXXXX").string();
    ASSERT_NE(mkdtemp(t.data()), nullptr);
    root_ = t;
    setenv("PSX_FMV_HD_DIR", root_.c_str(), 1);
    unsetenv("PSX_FMV_HD_LEGACY");
  }
  void TearDown() override {
    gpu_fmv_hd_shutdown();
    unsetenv("PSX_FMV_HD_DIR");
    unsetenv("PSX_FMV_HD_LEGACY");
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  void movie(const std::string& name, const Index& idx, int hd_frames, int w = 16, int h = 12) {
    ASSERT_TRUE(write_movie(root_, name, idx, hd_frames, w, h));
  }
  void list(const std::string& text) { std::ofstream(root_ / "liste.txt", std::ios::binary) << text; }
  // Looks the console frame up until the HD frame `want` comes back (the
  // workers decode in the background and the lookup meanwhile answers
  // with an earlier ready frame, or nothing); returns the last frame seen.
  int lookup(int console, FmvHdContext c, int want, FmvHdFrame* out, int tries = 200000) {
    const std::vector<uint32_t> px = console_frame(console);
    int seen = -1;
    for (int i = 0; i < tries && seen != want; ++i) {
      if (gpu_fmv_hd_lookup(px.data(), kW, kH, kW, &c, out)) seen = frame_of(*out);
      else std::this_thread::yield();
    }
    return seen;
  }
  static int frame_of(const FmvHdFrame& f) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(f.pixels);
    for (int n = 0; n < 64; ++n)
      if (p[0] == 0x00 && p[1] == static_cast<uint8_t>(n * 9 + 20) && p[2] == 0x40) return n;
    return -1;
  }
  FmvHdContext at(uint32_t delivered, uint64_t cycle = 1000, uint32_t serial = 1) {
    return FmvHdContext{cycle, cycle / 1000, 0, 0, 150, delivered, serial};
  }
  fs::path root_;
};

TEST_F(FmvHd, TurnedOffOrWithoutMoviesNothingIsReplaced) {
  movie("m", Index{}, 20);
  list("m\n");
  setenv("PSX_FMV_HD_DIR", "0", 1);
  FmvHdFrame out{};
  const std::vector<uint32_t> px = console_frame(3);
  const FmvHdContext c = at(130);
  EXPECT_EQ(gpu_fmv_hd_lookup(px.data(), kW, kH, kW, &c, &out), 0);
  EXPECT_EQ(gpu_fmv_hd_movie_count(), 0);
}

TEST_F(FmvHd, TheListAcceptsSixteenPlainFolderNames) {
  std::string text = "# movies\n\n../up\na/b\n.\n..\nc:d\r\n";
  for (int i = 0; i < 18; ++i) {
    movie("m" + std::to_string(i), Index{}, 0);
    text += "m" + std::to_string(i) + "\r\n";
  }
  fs::create_directories(root_ / "a" / "b");
  list(text);
  FmvHdFrame out{};
  const std::vector<uint32_t> px = console_frame(0);
  const FmvHdContext c = at(100);
  gpu_fmv_hd_lookup(px.data(), kW, kH, kW, &c, &out);
  EXPECT_EQ(gpu_fmv_hd_movie_count(), 16);
}

TEST_F(FmvHd, MalformedIndexFilesAreRejected) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  std::vector<Case> cases;
  Index good;
  std::vector<uint8_t> b = good.bytes();
  cases.push_back({"short", std::vector<uint8_t>(b.begin(), b.begin() + 60)});
  Index v2;
  v2.magic = "FMVHD002";
  cases.push_back({"legacy", v2.bytes()});
  Index equal;
  equal.sectors.assign(20, 0);
  for (int f = 0; f < 20; ++f) equal.sectors[f] = 100 + 10 * f;
  equal.sectors[5] = equal.sectors[4];
  cases.push_back({"equal_sectors", equal.bytes()});
  // frame_count x hd_per_frame wraps in 32 bits; the table itself is small.
  Index huge;
  huge.hd_per = 0x40000000u - 1;
  cases.push_back({"huge_product", huge.bytes()});
  Index backwards;
  backwards.lba_first = 500, backwards.lba_last = 400;
  cases.push_back({"lba_range", backwards.bytes()});
  std::vector<uint8_t> cut = b;
  cut.resize(b.size() - 4);  // the sector table one entry short
  cases.push_back({"cut", cut});
  std::string text;
  for (const Case& c : cases) {
    fs::create_directories(root_ / c.name);
    std::ofstream(root_ / c.name / "index.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(c.bytes.data()), static_cast<std::streamsize>(c.bytes.size()));
    text += std::string(c.name) + "\n";
  }
  list(text);
  FmvHdFrame out{};
  const std::vector<uint32_t> px = console_frame(0);
  const FmvHdContext ctx = at(100);
  EXPECT_EQ(gpu_fmv_hd_lookup(px.data(), kW, kH, kW, &ctx, &out), 0);
  EXPECT_EQ(gpu_fmv_hd_movie_count(), 0) << "every index above is malformed";
  gpu_fmv_hd_shutdown();
  setenv("PSX_FMV_HD_LEGACY", "1", 1);
  gpu_fmv_hd_lookup(px.data(), kW, kH, kW, &ctx, &out);
  EXPECT_EQ(gpu_fmv_hd_movie_count(), 1) << "the older index with the switch";
}

// The sector timeline narrows the search: frame 10's data arrives at sector
// 200, so with sector 205 delivered, frame 10 is the one; the HD frame of
// that number comes back.
TEST_F(FmvHd, RecognisesTheFrameAndHandsBackItsHdFrame) {
  movie("m", Index{}, 20);
  list("m\n");
  FmvHdFrame out{};
  ASSERT_EQ(lookup(10, at(205), 10, &out), 10);
  EXPECT_EQ(out.width, 16);
  EXPECT_EQ(out.height, 12);
  char json[1024];
  gpu_fmv_hd_debug_json(json, sizeof json);
  EXPECT_NE(std::string(json).find("\"cur_src\":10"), std::string::npos) << json;
  EXPECT_NE(std::string(json).find("\"last_best_dist\":0"), std::string::npos) << json;
  // The next frame, delivered later, is found by tracking.
  ASSERT_EQ(lookup(11, at(215, 2000, 2), 11, &out), 11);
  // A picture that is no frame of the movie: a miss, the console's picture.
  std::vector<uint32_t> other(kW * kH, 0xFF808080u);
  for (int i = 0; i < kW * kH; i += 7) other[i] = 0xFFFFFFFFu;
  const FmvHdContext c = at(215, 3000, 3);
  EXPECT_EQ(gpu_fmv_hd_lookup(other.data(), kW, kH, kW, &c, &out), 0);
  uint64_t hd = 0, q = 0, miss = 0;
  gpu_fmv_hd_stats(&hd, &q, &miss);
  EXPECT_GE(miss, 1u);
}

// Four HD frames per console frame at 15 console frames a second: 1/30 s
// after frame 3 was first matched the HD frame is 4 x 3 + 2; a second later
// it stays at 4 x 3 + 3.
TEST_F(FmvHd, SubFramesFollowGuestTime) {
  Index idx;
  idx.hd_per = 4, idx.rate_num = 15, idx.rate_den = 1;
  movie("m", idx, 80);
  list("m\n");
  FmvHdFrame out{};
  const uint64_t t0 = 1000000;
  EXPECT_EQ(lookup(3, at(135, t0), 12, &out), 12);
  EXPECT_EQ(lookup(3, at(135, t0 + 33868800 / 30), 14, &out), 14);
  EXPECT_EQ(lookup(3, at(135, t0 + 33868800), 15, &out), 15);
  // Never past the console frame's last sub-frame.
  EXPECT_EQ(lookup(3, at(135, t0 + 10 * 33868800ull), 15, &out), 15);
}

// An HD frame too large to accept fails its slot; the lookup falls back to
// the nearest earlier ready frame.
TEST_F(FmvHd, AnOversizedFrameFallsBackToAnEarlierOne) {
  movie("m", Index{}, 20);
  list("m\n");
  // Frame 6 replaced by a picture wider than 8192 pixels.
  {
    std::vector<uint8_t> rgb(9000 * 2 * 3, 0x7F);
    ASSERT_TRUE(stbi_write_png((root_ / "m" / "frames" / "000006.png").c_str(), 9000, 2, 3, rgb.data(), 9000 * 3));
  }
  FmvHdFrame out{};
  ASSERT_EQ(lookup(5, at(155), 5, &out), 5);
  // Frame 6 can never come back; the lookup keeps answering with frame 5.
  EXPECT_EQ(lookup(6, at(165, 2000, 2), 6, &out, 2000), 5);
}

}  // namespace
