// The display ring driven without the program: the GPU draws fills and an
// upload frame by frame, the test keeps its own model of VRAM (the fill
// rule written out here: 16-pixel steps, colour 5 bits a channel), and
// every frame still held must dump exactly the model's VRAM of its moment,
// also after later frames rewrote the rows it shows and after the ring
// wrapped and reused its rows.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "debug/debug_protocol.h"
#include "debug/debug_server.h"
#include "gpu/gpu.h"
#include "gpu/gpu_backend.h"
#include "psx_debug.h"

namespace fs = std::filesystem;

namespace {

nlohmann::json run(const std::string& line) {
  size_t n = 0;
  const char* r = debug_server_execute(line.c_str(), &n);
  return nlohmann::json::parse(std::string(r, n), nullptr, false);
}

using Vram = std::vector<uint16_t>;

class DisplayRing : public testing::Test {
 protected:
  void SetUp() override {
    old_ = fs::current_path();
    frame_ = s_frame_count;
    dir_ = fs::temp_directory_path() / ("tav_display_ring_" + std::to_string(::getpid()));
    fs::create_directories(dir_ / "debug_dumps");
    fs::current_path(dir_);
    setenv("PSX_DISPLAY_RING", "1", 1);
    gr_set_backend(0);
    gpu_init();
    gpu_write_gp1(0x03000000);  // display on
    model_.assign(1024 * 512, 0);
  }
  void TearDown() override {
    s_frame_count = frame_;
    fs::current_path(old_);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // A fill of w x h at (x, y), x and w multiples of 16, colour r, g, b of
  // five bits each; the model takes the same pixels.
  void fill(int x, int y, int w, int h, uint32_t r, uint32_t g, uint32_t b) {
    gpu_write_gp0(0x02000000u | (b << 3) << 16 | (g << 3) << 8 | r << 3);
    gpu_write_gp0(static_cast<uint32_t>(y) << 16 | static_cast<uint32_t>(x));
    gpu_write_gp0(static_cast<uint32_t>(h) << 16 | static_cast<uint32_t>(w));
    const uint16_t c = static_cast<uint16_t>(b << 10 | g << 5 | r);
    for (int yy = y; yy < y + h; ++yy)
      for (int xx = x; xx < x + w; ++xx) model_[static_cast<size_t>(yy & 511) * 1024 + xx] = c;
  }
  // One CPU upload of two pixels at (x, y).
  void upload(int x, int y, uint16_t a, uint16_t b) {
    gpu_write_gp0(0xA0000000u);
    gpu_write_gp0(static_cast<uint32_t>(y) << 16 | static_cast<uint32_t>(x));
    gpu_write_gp0(0x00010002u);
    gpu_write_gp0(static_cast<uint32_t>(b) << 16 | a);
    model_[static_cast<size_t>(y) * 1024 + x] = a;
    model_[static_cast<size_t>(y) * 1024 + x + 1] = b;
  }
  // The host frame's recording of frame f (the display ring among the
  // frame records); the model's VRAM kept for it.
  void record(uint64_t f) {
    s_frame_count = f;
    debug_server_record_frame();
    held_[f] = model_;
  }
  Vram dump(uint64_t f) {
    const std::string name = "f" + std::to_string(f) + ".bin";
    const auto r = run("{\"cmd\":\"display_ring_aux\",\"frame\":" + std::to_string(f) + ",\"path\":\"" + name + "\"}");
    if (!r.value("ok", false) || r["vram_words"] != 524288) return {};
    std::ifstream in(dir_ / "debug_dumps" / name, std::ios::binary);
    Vram v(1024 * 512);
    in.read(reinterpret_cast<char*>(v.data()), static_cast<std::streamsize>(v.size() * 2));
    return in.gcount() == static_cast<std::streamsize>(v.size() * 2) ? v : Vram{};
  }
  size_t rows_differing(const Vram& a, const Vram& b) {
    size_t n = 0;
    for (size_t r = 0; r < 512; ++r)
      n += !std::equal(a.begin() + r * 1024, a.begin() + (r + 1) * 1024, b.begin() + r * 1024);
    return n;
  }
  fs::path old_, dir_;
  uint64_t frame_ = 0;
  Vram model_;
  std::map<uint64_t, Vram> held_;
};

TEST_F(DisplayRing, EveryHeldFrameDumpsTheVramOfItsMoment) {
  record(1000);
  fill(16, 10, 64, 10, 31, 0, 0);  // rows 10..19
  record(1001);
  fill(32, 15, 32, 15, 0, 31, 0);  // rows 15..29, over part of the first
  record(1002);
  upload(500, 300, 0x1234, 0x8765);
  record(1003);
  record(1004);  // nothing written
  fill(0, 500, 16, 20, 1, 2, 3);  // rows 500..511 and, wrapping, 0..7
  record(1005);
  fill(496, 40, 32, 2, 7, 8, 9);  // across pixel 512 of rows 40 and 41
  fill(1008, 41, 16, 1, 3, 3, 3);  // the last pixels of row 41
  record(1006);
  for (uint64_t f = 1000; f <= 1006; ++f) EXPECT_TRUE(dump(f) == held_[f]) << "frame " << f;
  // The frames differ where the test wrote, so a row shared by mistake
  // would have shown.
  EXPECT_EQ(rows_differing(held_[1000], held_[1001]), 10u);
  EXPECT_EQ(rows_differing(held_[1001], held_[1002]), 15u);
  EXPECT_EQ(rows_differing(held_[1002], held_[1003]), 1u);
  EXPECT_EQ(rows_differing(held_[1004], held_[1005]), 20u);
  EXPECT_EQ(rows_differing(held_[1005], held_[1006]), 2u);

  // Seventy more frames, each rewriting a band of its own: the ring keeps
  // the last 64, each as it was.
  for (uint64_t k = 0; k < 70; ++k) {
    fill(16 * static_cast<int>(k % 60), static_cast<int>((k * 7) % 500), 16, 3 + static_cast<int>(k % 5),
         static_cast<uint32_t>(k % 32), static_cast<uint32_t>((k / 2) % 32), 5);
    record(1007 + k);
  }
  const auto st = run("{\"cmd\":\"display_ring_stats\"}");
  EXPECT_EQ(st["valid"], 64);
  EXPECT_EQ(st["oldest_frame"], 1076 - 63);
  EXPECT_EQ(st["newest_frame"], 1076);
  int same = 0;
  for (uint64_t f = 1076 - 63; f <= 1076; ++f) same += dump(f) == held_[f] ? 1 : 0;
  EXPECT_EQ(same, 64);
  EXPECT_EQ(run("{\"cmd\":\"display_ring_aux\",\"frame\":1006,\"path\":\"gone.bin\"}")["error"],
            "frame not in display ring");

  // A disabled display leaves its frame out; the rows it wrote meanwhile
  // still reach the next recorded frame.
  gpu_write_gp1(0x03000001);
  fill(48, 200, 16, 4, 9, 9, 9);
  record(1077);
  gpu_write_gp1(0x03000000);
  record(1078);
  EXPECT_EQ(run("{\"cmd\":\"display_ring_aux\",\"frame\":1077,\"path\":\"off.bin\"}")["error"],
            "frame not in display ring");
  EXPECT_TRUE(dump(1078) == held_[1078]);
}

// Entries are kept by slot (frame mod 64) whatever order the frame counter
// takes: a jump ahead, a counter set back (a state load), a capture mark
// held over frames. An entry holds the pieces later frames replaced for as
// long as it is held, so every frame still held dumps the model's VRAM of
// its moment.
TEST_F(DisplayRing, HeldFramesKeepTheirPicturesThroughJumpsASetBackAndAHold) {
  record(2000);                     // slot 16
  fill(16, 10, 64, 10, 31, 0, 0);
  record(2001);                     // slot 17
  fill(16, 12, 32, 4, 0, 31, 0);    // over part of 2001's rows
  record(2040);                     // a jump ahead: slot 56
  fill(64, 300, 16, 2, 1, 1, 1);
  fill(16, 10, 16, 1, 2, 2, 2);     // the rows of all three again
  record(1990);                     // set back: slot 6
  for (uint64_t f : {2000, 2001, 2040, 1990}) EXPECT_TRUE(dump(f) == held_[f]) << "frame " << f;
  EXPECT_EQ(rows_differing(held_[2000], held_[1990]), 12u);  // rows 10..19 and 300, 301

  // Held: nothing is recorded, and what is drawn meanwhile reaches the
  // first frame after the release.
  ASSERT_EQ(run("{\"cmd\":\"capture_mark\",\"op\":\"mark\"}")["frozen"], 1);
  fill(32, 100, 16, 3, 4, 5, 6);
  record(1991);
  ASSERT_EQ(run("{\"cmd\":\"capture_mark\",\"op\":\"release\"}")["frozen"], 0);
  EXPECT_EQ(run("{\"cmd\":\"display_ring_aux\",\"frame\":1991,\"path\":\"held.bin\"}")["error"],
            "frame not in display ring");
  fill(48, 10, 16, 2, 7, 7, 7);
  record(1992);
  for (uint64_t f : {2000, 2001, 2040, 1990, 1992}) EXPECT_TRUE(dump(f) == held_[f]) << "frame " << f;
  EXPECT_EQ(rows_differing(held_[1990], held_[1992]), 5u);  // rows 100..102, 10 and 11

  // Sixty-four frames from 1993 on take every slot; each dumps its own.
  for (uint64_t k = 0; k < 64; ++k) {
    fill(16 * static_cast<int>(k % 50), static_cast<int>((k * 11) % 480), 16, 2, 3, static_cast<uint32_t>(k % 32), 9);
    record(1993 + k);
  }
  const auto st = run("{\"cmd\":\"display_ring_stats\"}");
  EXPECT_EQ(st["valid"], 64);
  EXPECT_EQ(st["oldest_frame"], 1993);
  int same = 0;
  for (uint64_t f = 1993; f < 1993 + 64; ++f) same += dump(f) == held_[f] ? 1 : 0;
  EXPECT_EQ(same, 64);
}

// A frame counter moving in steps of the ring's size reuses one slot: an
// entry in another slot stays held until 4096 recordings came after it,
// and is let go at the 4096th (what the ring keeps stays bounded).
TEST_F(DisplayRing, AnEntryIsLetGo4096RecordingsLater) {
  record(5);
  fill(16, 40, 16, 2, 3, 4, 5);
  for (uint64_t j = 0; j < 4095; ++j) {  // nothing written: the model's VRAM is not kept for each
    s_frame_count = 6 + 64 * j;
    debug_server_record_frame();
  }
  EXPECT_TRUE(dump(5) == held_[5]) << "4095 recordings later";
  EXPECT_EQ(run("{\"cmd\":\"display_ring_stats\"}")["valid"], 2);
  record(6 + 64 * 4095);
  EXPECT_EQ(run("{\"cmd\":\"display_ring_aux\",\"frame\":5,\"path\":\"old.bin\"}")["error"],
            "frame not in display ring");
  const auto st = run("{\"cmd\":\"display_ring_stats\"}");
  EXPECT_EQ(st["valid"], 1);
  EXPECT_EQ(st["oldest_frame"], 6 + 64 * 4095);
  EXPECT_TRUE(dump(6 + 64 * 4095) == held_[6 + 64 * 4095]);
}

// The display history reads the GPU's written rows beside the save-state
// mirror; neither reader's clearing takes rows from the other.
TEST(DisplayRingRows, TheTwoReadersOfWrittenRowsKeepTheirOwn) {
  gpu_vram_dirty_set_tracking(1);
  gpu_vram_dirty_watch_set(1);
  uint64_t rows[8];
  gpu_vram_dirty_watch_take(rows);
  gpu_vram_dirty_clear();
  gpu_vram_dirty_mark_rect(0, 70, 8, 2);  // rows 70, 71
  gpu_vram_dirty_clear();
  EXPECT_EQ(gpu_vram_dirty_row_count(), 0);
  ASSERT_EQ(gpu_vram_dirty_watch_take(rows), 1);
  EXPECT_EQ(rows[1], 3ull << 6);
  for (int i : {0, 2, 3, 4, 5, 6, 7}) EXPECT_EQ(rows[i], 0u) << i;
  gpu_vram_dirty_mark_rect(0, 5, 8, 1);
  ASSERT_EQ(gpu_vram_dirty_watch_take(rows), 1);
  EXPECT_EQ(rows[0], 1ull << 5);
  EXPECT_EQ(gpu_vram_dirty_row_count(), 1);  // the mirror still has row 5
  EXPECT_EQ(gpu_vram_dirty_mask()[0], 1ull << 5);
  gpu_vram_dirty_set_tracking(0);
  EXPECT_EQ(gpu_vram_dirty_row_count(), 512);  // the mirror off: all rows
  gpu_vram_dirty_mark_rect(0, 9, 8, 1);
  ASSERT_EQ(gpu_vram_dirty_watch_take(rows), 1);  // the watch still on
  EXPECT_EQ(rows[0], 1ull << 9);
}

// The watch keeps the quarters of a row (256 pixels each) that were
// written: a rectangle marks the quarters its columns touch, wrapping past
// pixel 1023, and a whole-row mark all four. Bits by hand.
TEST(DisplayRingRows, TheWatchKeepsTheQuartersOfARowThatWereWritten) {
  gpu_vram_dirty_watch_set(1);
  uint64_t q[4][8];
  gpu_vram_dirty_watch_take_quarters(q);
  gpu_vram_dirty_mark_rect(496, 40, 32, 2);   // pixels 496..527: quarters 1 and 2 of rows 40, 41
  gpu_vram_dirty_mark_rect(1008, 70, 32, 1);  // pixels 1008..1023 and 0..15: quarters 3 and 0 of row 70
  gpu_vram_dirty_mark_rect(256, 130, 256, 1);  // pixels 256..511: quarter 1 of row 130
  gpu_vram_dirty_mark_rows(200, 1);            // all of row 200
  ASSERT_EQ(gpu_vram_dirty_watch_take_quarters(q), 1);
  uint64_t want[4][8] = {};
  want[1][0] = want[2][0] = 3ull << 40;
  want[3][1] = want[0][1] = 1ull << 6;
  want[1][2] |= 1ull << 2;
  for (int k = 0; k < 4; ++k) want[k][3] |= 1ull << 8;
  for (int k = 0; k < 4; ++k)
    for (int i = 0; i < 8; ++i) EXPECT_EQ(q[k][i], want[k][i]) << "quarter " << k << ", word " << i;
  ASSERT_EQ(gpu_vram_dirty_watch_take_quarters(q), 1);
  for (int k = 0; k < 4; ++k)
    for (int i = 0; i < 8; ++i) EXPECT_EQ(q[k][i], 0u) << "taken: quarter " << k << ", word " << i;
  // A CPU upload of 6 pixels at (600, 90) with a take after each of its
  // first two words: each take sees quarter 2 of row 90 (the upload marks
  // a quarter once, until a take), before the transfer ends.
  gpu_init();
  gpu_vram_dirty_watch_set(1);
  gpu_vram_dirty_watch_take_quarters(q);
  for (uint32_t w : {0xA0000000u, (90u << 16) | 600u, (1u << 16) | 6u, 0x00020001u}) gpu_write_gp0(w);
  ASSERT_EQ(gpu_vram_dirty_watch_take_quarters(q), 1);
  EXPECT_EQ(q[2][1], 1ull << 26) << "the first word";
  gpu_write_gp0(0x00040003u);
  ASSERT_EQ(gpu_vram_dirty_watch_take_quarters(q), 1);
  EXPECT_EQ(q[2][1], 1ull << 26) << "the second word, after the take";
  for (int k : {0, 1, 3}) EXPECT_EQ(q[k][1], 0u) << k;
  gpu_write_gp0(0x00060005u);  // the last word
}

// CPU uploads with takes of the marks (the watch's and the mirror's) after
// some of their words, against a pixel-by-pixel model of the upload's
// walk: every pixel written since the previous take has its row and
// quarter marked at the next, and no mark lies outside the rows and
// quarters of the upload's rectangle (rows and columns wrap at 512 and
// 1024). Marks taken after the upload ended are empty.
TEST(DisplayRingRows, AnUploadMarksEveryPixelItWroteSinceTheLastTake) {
  struct Case {
    int x, y, w, h;
    std::vector<int> takes;  // after these words
  };
  const Case cases[] = {
      {600, 90, 6, 1, {1, 2}},            // one row inside quarter 2
      {320, 0, 16, 128, {0, 1, 7, 500}},  // a movie column, takes in its first rows and at its middle
      {250, 60, 12, 8, {3, 5, 6}},        // across quarters 0 and 1 and across the masks' words 0 and 1
      {1016, 509, 16, 6, {4, 20, 47}},    // wraps past pixel 1023 and past row 511
      {0, 0, 1024, 2, {0, 511, 512}},     // whole rows
      {5, 7, 3, 3, {1, 2, 3, 4}},         // an odd width: a word's two pixels on different rows
  };
  gpu_vram_dirty_set_tracking(1);
  for (const Case& c : cases) {
    gpu_init();
    gpu_vram_dirty_watch_set(1);
    uint64_t q[4][8];
    gpu_vram_dirty_watch_take_quarters(q);
    gpu_vram_dirty_clear();
    const std::string at = std::to_string(c.x) + "," + std::to_string(c.y) + " " + std::to_string(c.w) + "x" +
                           std::to_string(c.h);
    uint64_t rect_q[4][8] = {}, rect_rows[8] = {};
    for (int dy = 0; dy < c.h; ++dy)
      for (int dx = 0; dx < c.w; ++dx) {
        const int row = (c.y + dy) % 512, col = (c.x + dx) % 1024;
        rect_q[col / 256][row / 64] |= 1ull << (row % 64);
        rect_rows[row / 64] |= 1ull << (row % 64);
      }
    uint64_t wrote_q[4][8] = {}, wrote_rows[8] = {};
    const auto check_take = [&](const std::string& when) {
      ASSERT_EQ(gpu_vram_dirty_watch_take_quarters(q), 1);
      const uint64_t* mirror = gpu_vram_dirty_mask();
      for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(mirror[i] & wrote_rows[i], wrote_rows[i]) << at << " " << when << ", mirror word " << i;
        EXPECT_EQ(mirror[i] & ~rect_rows[i], 0u) << at << " " << when << ", mirror word " << i;
        for (int k = 0; k < 4; ++k) {
          EXPECT_EQ(q[k][i] & wrote_q[k][i], wrote_q[k][i]) << at << " " << when << ", quarter " << k << " word " << i;
          EXPECT_EQ(q[k][i] & ~rect_q[k][i], 0u) << at << " " << when << ", quarter " << k << " word " << i;
        }
      }
      gpu_vram_dirty_clear();
      std::memset(wrote_q, 0, sizeof wrote_q);
      std::memset(wrote_rows, 0, sizeof wrote_rows);
    };
    for (uint32_t w : {0xA0000000u, static_cast<uint32_t>(c.y) << 16 | static_cast<uint32_t>(c.x),
                       static_cast<uint32_t>(c.h) << 16 | static_cast<uint32_t>(c.w)})
      gpu_write_gp0(w);
    const int pixels = c.w * c.h, words = (pixels + 1) / 2;
    for (int word = 0; word < words; ++word) {
      gpu_write_gp0(0x00010001u + static_cast<uint32_t>(word) * 0x00020002u);
      for (int p = 2 * word; p < std::min(2 * word + 2, pixels); ++p) {
        const int row = (c.y + p / c.w) % 512, col = (c.x + p % c.w) % 1024;
        wrote_q[col / 256][row / 64] |= 1ull << (row % 64);
        wrote_rows[row / 64] |= 1ull << (row % 64);
      }
      if (std::find(c.takes.begin(), c.takes.end(), word) != c.takes.end()) check_take("after word " + std::to_string(word));
    }
    check_take("at the end");
    ASSERT_EQ(gpu_vram_dirty_watch_take_quarters(q), 1);
    for (int i = 0; i < 8; ++i) {
      EXPECT_EQ(gpu_vram_dirty_mask()[i], 0u) << at << " after the end, mirror word " << i;
      for (int k = 0; k < 4; ++k) EXPECT_EQ(q[k][i], 0u) << at << " after the end, quarter " << k << " word " << i;
    }
  }
  gpu_vram_dirty_set_tracking(0);
}

// Uploads one after the other with no take between them (a movie's
// columns, textures at start): each marks what it wrote, also when the one
// before had marked the rest of its own already; the last is taken half
// written (before its end, when the renderer marks its whole rectangle).
TEST(DisplayRingRows, UploadsOneAfterTheOtherEachMarkTheirRectangle) {
  struct Rect {
    int x, y, w, h;
  };
  const Rect uploads[] = {{320, 0, 16, 128}, {336, 0, 16, 128}, {0, 300, 4, 2}, {800, 200, 2, 1}, {520, 400, 8, 4}};
  gpu_vram_dirty_set_tracking(1);
  gpu_init();
  gpu_vram_dirty_watch_set(1);
  uint64_t q[4][8];
  gpu_vram_dirty_watch_take_quarters(q);
  gpu_vram_dirty_clear();
  uint64_t want_q[4][8] = {}, want_rows[8] = {};
  for (const Rect& r : uploads) {
    for (uint32_t w : {0xA0000000u, static_cast<uint32_t>(r.y) << 16 | static_cast<uint32_t>(r.x),
                       static_cast<uint32_t>(r.h) << 16 | static_cast<uint32_t>(r.w)})
      gpu_write_gp0(w);
    const bool last = &r == &uploads[std::size(uploads) - 1];
    const int words = (r.w * r.h + 1) / 2;
    for (int word = 0; word < (last ? words / 2 : words); ++word) gpu_write_gp0(0x7FFF7FFFu);
    for (int dy = 0; dy < (last ? r.h / 2 : r.h); ++dy) {
      const int row = r.y + dy;
      want_rows[row / 64] |= 1ull << (row % 64);
      for (int dx = 0; dx < r.w; ++dx) want_q[(r.x + dx) / 256][row / 64] |= 1ull << (row % 64);
    }
  }
  ASSERT_EQ(gpu_vram_dirty_watch_take_quarters(q), 1);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(gpu_vram_dirty_mask()[i] & want_rows[i], want_rows[i]) << "mirror word " << i;
    for (int k = 0; k < 4; ++k) EXPECT_EQ(q[k][i] & want_q[k][i], want_q[k][i]) << "quarter " << k << ", word " << i;
  }
  for (int word = 0; word < 8; ++word) gpu_write_gp0(0x7FFF7FFFu);  // the last one's second half
  gpu_vram_dirty_set_tracking(0);
}

// Rectangles around the edges of the masks' 64-row words and of the last
// pixel of a row, each against a model that marks it row by row and pixel
// by pixel (a pixel's quarter is its column over 256; rows and columns
// wrap at 512 and 1024).
TEST(DisplayRingRows, RectanglesAtTheWordAndRowEndsMarkTheirRowsAndQuarters) {
  struct Rect {
    int x, y, w, h;
  };
  const Rect rects[] = {
      {0, 0, 1024, 64},   // one whole word, every quarter
      {10, 63, 4, 1},     // the last row of a word
      {10, 63, 4, 2},     // across two words
      {300, 64, 8, 64},   // the second word whole
      {768, 5, 256, 3},   // ends on pixel 1023
      {1000, 7, 24, 1},   // ends on pixel 1023 from inside quarter 3
      {1000, 7, 25, 1},   // one pixel past: wraps to quarter 0
      {255, 130, 2, 1},   // across quarters 0 and 1
      {200, 500, 16, 20}, // past row 511 to the top
      {512, 448, 1, 64},  // the last word whole, one pixel
      {0, 100, 2048, 1},  // wider than a row
      {40, 10, 8, 600},   // taller than VRAM
      {250, 40, 300, 60},  // across words 0 and 1 and quarters 0 .. 2
      {300, 120, 600, 64}, // a whole word's height across words 1 and 2, quarters 1 .. 3
      {100, 449, 8, 63},   // down to row 511 inside the last word
      {100, 447, 8, 65},   // one row more than a word, down to row 511
      {1000, 60, 30, 10},  // across words 0 and 1 and past pixel 1023
  };
  gpu_vram_dirty_set_tracking(1);
  gpu_vram_dirty_watch_set(1);
  for (const Rect& r : rects) {
    uint64_t q[4][8];
    gpu_vram_dirty_watch_take_quarters(q);
    gpu_vram_dirty_clear();
    gpu_vram_dirty_mark_rect(r.x, r.y, r.w, r.h);
    uint64_t want_q[4][8] = {}, want_rows[8] = {};
    for (int dy = 0; dy < std::min(r.h, 512); ++dy) {
      const int row = (r.y + dy) % 512;
      want_rows[row / 64] |= 1ull << (row % 64);
      for (int dx = 0; dx < std::min(r.w, 1024); ++dx) want_q[((r.x + dx) % 1024) / 256][row / 64] |= 1ull << (row % 64);
    }
    ASSERT_EQ(gpu_vram_dirty_watch_take_quarters(q), 1);
    const std::string at = std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.w) + "x" +
                           std::to_string(r.h);
    for (int i = 0; i < 8; ++i) {
      EXPECT_EQ(gpu_vram_dirty_mask()[i], want_rows[i]) << at << ", word " << i;
      for (int k = 0; k < 4; ++k) EXPECT_EQ(q[k][i], want_q[k][i]) << at << ", quarter " << k << ", word " << i;
    }
  }
  gpu_vram_dirty_set_tracking(0);
}

// The watch's 64-pixel columns, by rectangle and by what the GPU draws,
// against a pixel-by-pixel model: a rectangle's columns of each 64 rows
// are exactly those of its pixels (a pixel's column is its x over 64); a
// primitive, an upload, a fill or a line marks at least the row, quarter
// and column of every pixel it changed (found by comparing VRAM before and
// after), and its columns stay inside those of its bounding box.
TEST(DisplayRingRows, TheWatchKeepsTheColumnsOfEach64RowsThatWereWritten) {
  struct Rect {
    int x, y, w, h;
  };
  const Rect rects[] = {
      {63, 0, 1, 1},       // the last pixel of column 0
      {63, 0, 2, 1},       // across columns 0 and 1
      {64, 5, 64, 1},      // column 1 exactly
      {256, 10, 64, 240},  // the first column of quarter 1, across four row words
      {0, 256, 320, 240},  // a picture 320 wide: columns 0 .. 4
      {1000, 3, 40, 1},    // past pixel 1023: columns 15 and 0
      {960, 62, 64, 4},    // column 15 across two row words
      {0, 100, 2048, 1},   // wider than a row
      {40, 500, 8, 20},    // past row 511 to the top
      {300, 120, 600, 64}, // columns 4 .. 14 over two row words
  };
  gpu_vram_dirty_watch_set(1);
  for (const Rect& r : rects) {
    uint64_t q[4][8];
    uint32_t cols[8];
    gpu_vram_dirty_watch_take_areas(q, cols);
    gpu_vram_dirty_mark_rect(r.x, r.y, r.w, r.h);
    uint32_t want[8] = {};
    for (int dy = 0; dy < std::min(r.h, 512); ++dy)
      for (int dx = 0; dx < std::min(r.w, 1024); ++dx) want[((r.y + dy) % 512) / 64] |= 1u << (((r.x + dx) % 1024) / 64);
    ASSERT_EQ(gpu_vram_dirty_watch_take_areas(q, cols), 1);
    const std::string at = std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.w) + "x" +
                           std::to_string(r.h);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(cols[i], want[i]) << at << ", row word " << i;
  }
  // A whole-row mark and a mark of everything take every column.
  gpu_vram_dirty_mark_rows(130, 1);
  uint64_t q[4][8];
  uint32_t cols[8];
  ASSERT_EQ(gpu_vram_dirty_watch_take_areas(q, cols), 1);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(cols[i], i == 2 ? 0xFFFFu : 0u) << "row 130, row word " << i;
  gpu_vram_dirty_mark_all();
  ASSERT_EQ(gpu_vram_dirty_watch_take_areas(q, cols), 1);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(cols[i], 0xFFFFu) << "everything, row word " << i;
  // With the watch off every column reads as written.
  gpu_vram_dirty_watch_set(0);
  EXPECT_EQ(gpu_vram_dirty_watch_take_areas(q, cols), 0);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(cols[i], 0xFFFFu) << "watch off, row word " << i;
}

TEST(DisplayRingRows, WhatTheGpuDrawsMarksTheColumnsOfEveryPixelItChanged) {
  struct Case {
    const char* what;
    std::vector<uint32_t> words;
    int x0, y0, x1, y1;  // the bounding box, inclusive
  };
  const Case cases[] = {
      {"triangle across columns 3 .. 5 and row words 0, 1",
       {0x20FFFFFFu, (40u << 16) | 200u, (90u << 16) | 330u, (70u << 16) | 250u}, 199, 40, 331, 89},
      {"triangle ending on pixel 255", {0x2000FF00u, (10u << 16) | 250u, (20u << 16) | 255u, (20u << 16) | 240u}, 239, 10, 256, 19},
      {"flat rectangle on column 4 alone", {0x60FF00FFu, (300u << 16) | 256u, (20u << 16) | 64u}, 256, 300, 319, 319},
      {"flat rectangle across columns 4 and 5", {0x6000FFFFu, (200u << 16) | 300u, (8u << 16) | 40u}, 300, 200, 339, 207},
      {"fill of columns 0 .. 4 (a picture 320 wide)", {0x02102030u, (256u << 16) | 0u, (240u << 16) | 320u}, 0, 256, 319, 495},
      {"fill past pixel 1023", {0x02405060u, (5u << 16) | 1008u, (3u << 16) | 32u}, 1008, 5, 1039, 7},
      {"upload across columns 7 and 8", {0xA0000000u, (33u << 16) | 510u, (2u << 16) | 4u, 0x11112222u, 0x33334444u,
                                         0x55556666u, 0x77778888u}, 510, 33, 513, 34},
      // A line marks whole rows.
      {"line across columns 1 .. 9", {0x40FFFFFFu, (150u << 16) | 100u, (160u << 16) | 600u}, 0, 150, 1023, 160},
  };
  for (const Case& c : cases) {
    gr_set_backend(0);
    gpu_init();
    gpu_write_gp0(0xE3000000u);
    gpu_write_gp0(0xE4000000u | (511u << 10) | 1023u);
    gpu_vram_dirty_watch_set(1);
    std::vector<uint16_t> before(gpu_get_vram(), gpu_get_vram() + 1024 * 512);
    uint64_t q[4][8];
    uint32_t cols[8];
    gpu_vram_dirty_watch_take_areas(q, cols);
    for (uint32_t w : c.words) gpu_write_gp0(w);
    const uint16_t* after = gpu_get_vram();
    ASSERT_EQ(gpu_vram_dirty_watch_take_areas(q, cols), 1);
    uint32_t box[8] = {};
    for (int y = c.y0; y <= c.y1; ++y)
      for (int x = c.x0; x <= c.x1; ++x) box[(y % 512) / 64] |= 1u << ((x % 1024) / 64);
    int changed = 0;
    for (int y = 0; y < 512; ++y)
      for (int x = 0; x < 1024; ++x) {
        if (after[y * 1024 + x] == before[static_cast<size_t>(y) * 1024 + x]) continue;
        ++changed;
        EXPECT_TRUE(cols[y / 64] >> (x / 64) & 1u) << c.what << ": pixel " << x << "," << y << " column unmarked";
        EXPECT_TRUE(q[x / 256][y / 64] >> (y % 64) & 1u) << c.what << ": pixel " << x << "," << y << " row unmarked";
      }
    EXPECT_GT(changed, 0) << c.what << " changed nothing";
    for (int i = 0; i < 8; ++i) EXPECT_EQ(cols[i] & ~box[i], 0u) << c.what << ", row word " << i;
  }
  gpu_vram_dirty_watch_set(0);
}

// A row of 16x16 tiles marks each 64-pixel column once: a tile of the
// same rows inside a column already marked adds nothing, until a take or
// a clearing of either reader's marks, after which the next tile is marked
// again. Each take against the tiles drawn since the one before (rows,
// quarters, columns) and the mirror against those since its clearing.
TEST(DisplayRingRows, ATileAfterATakeOrAClearingIsMarkedAgain) {
  struct Step {
    int x, y;       // a 16x16 tile, or
    char clearing;  // 't' a take of the watch, 'm' a clearing of the mirror
  };
  const Step steps[] = {
      {0, 32, 0},  {16, 32, 0}, {0, 0, 't'},  {32, 32, 0}, {48, 32, 0},  {0, 0, 'm'}, {16, 32, 0},
      {0, 0, 't'}, {0, 0, 'm'}, {48, 32, 0},  {64, 32, 0}, {240, 32, 0}, {256, 32, 0}, {0, 0, 't'},
      {0, 48, 0},  {0, 40, 0},  {0, 0, 't'},  {0, 40, 0},  {0, 0, 't'},
  };
  gpu_vram_dirty_set_tracking(1);
  gpu_vram_dirty_watch_set(1);
  uint64_t q[4][8];
  uint32_t cols[8];
  gpu_vram_dirty_watch_take_areas(q, cols);
  gpu_vram_dirty_clear();
  uint64_t want_q[4][8] = {}, want_rows[8] = {};
  uint32_t want_cols[8] = {};
  int n = 0;
  for (const Step& st : steps) {
    ++n;
    if (st.clearing == 't') {
      ASSERT_EQ(gpu_vram_dirty_watch_take_areas(q, cols), 1);
      for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(cols[i], want_cols[i]) << "take at step " << n << ", row word " << i;
        for (int k = 0; k < 4; ++k) EXPECT_EQ(q[k][i], want_q[k][i]) << "take at step " << n << ", quarter " << k;
      }
      std::memset(want_q, 0, sizeof want_q);
      std::memset(want_cols, 0, sizeof want_cols);
      continue;
    }
    if (st.clearing == 'm') {
      for (int i = 0; i < 8; ++i) EXPECT_EQ(gpu_vram_dirty_mask()[i], want_rows[i]) << "mirror at step " << n;
      gpu_vram_dirty_clear();
      std::memset(want_rows, 0, sizeof want_rows);
      continue;
    }
    gpu_vram_dirty_mark_rect(st.x, st.y, 16, 16);
    for (int dy = 0; dy < 16; ++dy) {
      const int row = st.y + dy;
      want_rows[row / 64] |= 1ull << (row % 64);
      for (int dx = 0; dx < 16; ++dx) {
        want_q[(st.x + dx) / 256][row / 64] |= 1ull << (row % 64);
        want_cols[row / 64] |= 1u << ((st.x + dx) / 64);
      }
    }
  }
  for (int i = 0; i < 8; ++i) EXPECT_EQ(gpu_vram_dirty_mask()[i], want_rows[i]) << "mirror at the end, word " << i;
  gpu_vram_dirty_set_tracking(0);
}

// Frames that write strips at the columns' edges, rows of one row word
// written in different columns of one quarter, an upload, a frame with no
// change and one whose write leaves the picture as it was: every held
// frame dumps the model's VRAM of its moment.
TEST_F(DisplayRing, StripsAtTheColumnsEdgesDumpTheVramOfTheirMoment) {
  // A fill of w x h at (x, y) in colour a (five bits a channel), or an
  // upload of the two pixels a and b at (x, y).
  struct Write {
    bool upload;
    int x, y, w, h;
    uint32_t a, b;
  };
  const struct {
    std::vector<Write> writes;
    size_t rows_changed;  // the model's rows that differ from the frame before
  } frames[] = {
      {{}, 0},
      {{{false, 256, 10, 64, 30, 31, 0}}, 30},  // column 4 alone (quarter 1's first)
      {{{false, 240, 10, 32, 30, 31 << 5, 0}}, 30},  // columns 3 and 4
      // Row 20 in column 4 and row 30 in column 7: quarter 1 compares
      // columns 4 and 7 of its row word.
      {{{false, 272, 20, 16, 1, 1 | 2 << 5 | 3 << 10, 0}, {false, 496, 30, 16, 1, 4 | 5 << 5 | 6 << 10, 0}}, 2},
      {{}, 0},                                                     // nothing written
      {{{false, 272, 20, 16, 1, 1 | 2 << 5 | 3 << 10, 0}}, 0},  // the same pixels again: the picture as it was
      // Pixels 319 and 320 (columns 4 and 5), 447 and 448 (quarters 1 and 2).
      {{{true, 319, 100, 2, 1, 0x1111, 0x2222}, {true, 447, 101, 2, 1, 0x3333, 0x4444}}, 2},
      {{{false, 1008, 60, 16, 8, 7 | 7 << 5 | 7 << 10, 0}}, 8},  // the last column across two row words
      // Columns 11 and 12 (quarters 2 and 3 of the same rows) and quarter
      // 3's last column below them.
      {{{false, 752, 60, 32, 2, 9 | 8 << 5 | 7 << 10, 0}, {false, 1008, 61, 16, 3, 6 | 5 << 5 | 4 << 10, 0}}, 4},
  };
  uint64_t f = 3000;
  for (const auto& fr : frames) {
    for (const Write& w : fr.writes) {
      if (w.upload) upload(w.x, w.y, static_cast<uint16_t>(w.a), static_cast<uint16_t>(w.b));
      else fill(w.x, w.y, w.w, w.h, w.a & 31, w.a >> 5 & 31, w.a >> 10 & 31);
    }
    record(f);
    if (f > 3000) { EXPECT_EQ(rows_differing(held_[f - 1], held_[f]), fr.rows_changed) << "frame " << f; }
    ++f;
  }
  for (uint64_t g = 3000; g < f; ++g) EXPECT_TRUE(dump(g) == held_[g]) << "frame " << g;
}

}  // namespace
