// The Vulkan backend's arithmetic without a device: the upload queue's
// merges, wrapped transfers, copy clipping, the letterbox and the
// performance ring's JSON, against hand-worked values.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "vulkan/vk_mirror.h"

namespace {

// Corners are inclusive: columns 0 to 9 and 10 to 19 touch without overlapping and become 0 to 19.
// Each step builds on the queue the earlier ones left.
TEST(VkMirror, UploadRectanglesMerge) {
  VkbUploadQueue q{};
  vkb_upq_add(&q, 0, 0, 9, 9);
  vkb_upq_add(&q, 10, 0, 19, 9);  // touches on the right, same rows
  ASSERT_EQ(q.n, 1);
  EXPECT_EQ(q.r[0].x1, 19);
  vkb_upq_add(&q, 0, 10, 19, 19);  // same columns, below
  ASSERT_EQ(q.n, 1);
  EXPECT_EQ(q.r[0].y1, 19);
  vkb_upq_add(&q, 5, 5, 6, 6);  // inside
  ASSERT_EQ(q.n, 1);
  vkb_upq_add(&q, 0, 0, 99, 99);  // contains it
  ASSERT_EQ(q.n, 1);
  EXPECT_EQ(q.r[0].x1, 99);
  vkb_upq_add(&q, 200, 0, 210, 5);  // apart
  EXPECT_EQ(q.n, 2);
  vkb_upq_add(&q, 1000, 500, 1100, 600);  // clamped to the VRAM
  EXPECT_EQ(q.r[2].x1, 1023);
  EXPECT_EQ(q.r[2].y1, 511);
  // The right edge lies left of the left edge, which makes the rectangle empty.
  vkb_upq_add(&q, 5, 5, 4, 4);
  EXPECT_EQ(q.n, 3) << "an empty rectangle is ignored";
}

TEST(VkMirror, TheSixtyFifthRectangleAsksForAFlush) {
  VkbUploadQueue q{};
  // Each rectangle is 8 columns wide with a gap of 8 after it, so none touch and none merge. The
  // last starts at 63 * 16 = 1008 and ends at 1015.
  for (int i = 0; i < 64; ++i) ASSERT_EQ(vkb_upq_add(&q, i * 16, 0, i * 16 + 7, 7), 0) << i;
  EXPECT_EQ(q.n, 64);
  // The answer 1 means that there is no free place, so the caller has to flush or fall back on the
  // bounding form below.
  EXPECT_EQ(vkb_upq_add(&q, 0, 100, 7, 107), 1);
  // Lies inside the second rectangle, columns 16 to 23, and so needs no new place.
  EXPECT_EQ(vkb_upq_add(&q, 16, 0, 18, 3), 0) << "one that merges still finds its place";
  // Folds the full queue and the new rectangle into one that covers them all. It uploads more than
  // was changed but loses nothing.
  vkb_upq_add_bounding(&q, 0, 100, 7, 107);
  ASSERT_EQ(q.n, 1);
  EXPECT_EQ(q.r[0].x0, 0);
  EXPECT_EQ(q.r[0].x1, 1015);
  EXPECT_EQ(q.r[0].y1, 107);
}

TEST(VkMirror, WrappedTransfersSplit) {
  struct Piece {
    int x0, y0, x1, y1;
  };
  std::vector<Piece> got;
  // Captures nothing, so it can be passed as a plain callback; the vector arrives through the user
  // pointer.
  auto add = [](void* u, int x0, int y0, int x1, int y1) {
    static_cast<std::vector<Piece>*>(u)->push_back({x0, y0, x1, y1});
  };
  // Columns 1000 to 1023 take 24 of the 48, and the other 24 wrap round to columns 0 to 23.
  vkb_upq_split_transfer(1000, 10, 48, 4, add, &got);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].x0, 1000);
  EXPECT_EQ(got[0].x1, 1023);
  EXPECT_EQ(got[1].x0, 0);
  EXPECT_EQ(got[1].x1, 23);
  got.clear();
  // Four columns and two rows fit before the edges. The fourth piece is the corner that wraps both
  // ways, columns 0 to 3 and rows 0 to 1.
  vkb_upq_split_transfer(1020, 510, 8, 4, add, &got);
  ASSERT_EQ(got.size(), 4u) << "right and bottom edges";
  EXPECT_EQ(got[3].x1, 3);
  EXPECT_EQ(got[3].y1, 1);
  got.clear();
  vkb_upq_split_transfer(0, 0, 0, 4, add, &got);
  EXPECT_TRUE(got.empty());
}

TEST(VkMirror, CopiesClipWithoutWrapping) {
  int w = 0, h = 0;
  // Unlike a transfer, a copy stops at the edge: 1024 - 1000 leaves 24 columns of the 100.
  ASSERT_EQ(vkb_copy_clip(1000, 0, 0, 0, 100, 10, &w, &h), 1);
  EXPECT_EQ(w, 24);
  EXPECT_EQ(h, 10);
  // The source has 12 rows left below 500 and the destination 7 below 505; the smaller number
  // wins.
  ASSERT_EQ(vkb_copy_clip(0, 500, 0, 505, 10, 100, &w, &h), 1);
  EXPECT_EQ(h, 7);
  EXPECT_EQ(vkb_copy_clip(1024, 0, 0, 0, 10, 10, &w, &h), 0);
  EXPECT_EQ(vkb_copy_clip(0, 0, 0, 0, 0, 10, &w, &h), 0);
}

TEST(VkMirror, TheLetterbox) {
  // In the first row the picture is 1080 * 4 / 3 = 1440 wide, leaving 240 on each side. In the
  // second it is 1280 * 3 / 4 = 960 high, leaving 32 above and below.
  struct Case {
    int W, H, num, den, x0, y0, x1, y1;
  } cases[] = {
      {1920, 1080, 4, 3, 240, 0, 1680, 1080},
      {1280, 1024, 4, 3, 0, 32, 1280, 992},
      {1920, 1080, 16, 9, 0, 0, 1920, 1080},
      {640, 480, 16, 0, 0, 0, 640, 480},  // a bad aspect is 4:3
  };
  for (const Case& c : cases) {
    int r[4];
    vkb_letterbox(c.W, c.H, c.num, c.den, &r[0], &r[1], &r[2], &r[3]);
    EXPECT_EQ(r[0], c.x0) << c.W << "x" << c.H;
    EXPECT_EQ(r[1], c.y0) << c.W << "x" << c.H;
    EXPECT_EQ(r[2], c.x1) << c.W << "x" << c.H;
    EXPECT_EQ(r[3], c.y1) << c.W << "x" << c.H;
  }
  // A 224-line picture in a 1440 x 1080 window: 1008 lines, 36 above.
  int y0 = 0, y1 = 1080;
  // Narrows the range in place. Full height stands for 240 lines, 4.5 pixels each, so 224 lines
  // take 1008 and the remaining 72 are split evenly.
  vkb_letterbox_lines(224, &y0, &y1);
  EXPECT_EQ(y0, 36);
  EXPECT_EQ(y1 - y0, 1008);
}

// Closes n frames, with the frame's index as its upload count and 1000 plus the index as its time,
// so a record in the JSON can be traced to its frame.
VkbPerfRing ring_of(int n) {
  VkbPerfRing r{};
  for (int i = 0; i < n; ++i) {
    VkbFrameStats cur{};
    cur.upload = static_cast<uint32_t>(i);
    vkb_perf_close(&r, &cur, 1000u + static_cast<uint64_t>(i));
  }
  return r;
}

TEST(VkMirror, ThePerformanceRingKeepsTheLast256) {
  char buf[0x20000];
  VkbPerfRing empty{};
  ASSERT_EQ(vkb_perf_json(&empty, buf, sizeof buf, 60), 2);
  EXPECT_STREQ(buf, "[]");
  const VkbPerfRing r = ring_of(300);
  // The comma makes the call run first and then compares the buffer it filled. Asking for 0
  // records gives an empty array even from a full ring.
  EXPECT_STREQ((vkb_perf_json(&r, buf, sizeof buf, 0), buf), "[]");
  const int n = vkb_perf_json(&r, buf, sizeof buf, 1000);
  EXPECT_EQ(n, static_cast<int>(std::string(buf).size()));
  const auto j = nlohmann::json::parse(buf);
  ASSERT_EQ(j.size(), 256u);
  // Of 300 frames the first 300 - 256 = 44 are overwritten, so the oldest record left is frame 44
  // and the last is 299, closed at 1299.
  EXPECT_EQ(j[0]["f"], 44);
  EXPECT_EQ(j[0]["upload"], 44);
  EXPECT_EQ(j[255]["f"], 299);
  EXPECT_EQ(j[255]["qpc"], 1299);
}

TEST(VkMirror, ThePerformanceJsonNeverOverrunsItsBuffer) {
  const VkbPerfRing r = ring_of(10);
  for (int size : {0, 1, 2, 3, 100, 300, 700}) {
    // The 16 extra bytes past the stated size are a guard: a single one that is no longer '#'
    // shows an overrun.
    std::vector<char> buf(static_cast<size_t>(size) + 16, '#');
    const int n = vkb_perf_json(&r, buf.data(), size, 10);
    for (size_t i = static_cast<size_t>(size); i < buf.size(); ++i) ASSERT_EQ(buf[i], '#') << "size " << size;
    // Even an empty array needs three bytes, two brackets and the terminator, so smaller buffers
    // get 0 and there is no JSON to parse.
    if (size < 3) {
      EXPECT_EQ(n, 0);
      continue;
    }
    ASSERT_LT(n, size);
    // Parses without exceptions, so text cut off in mid-record comes back as discarded and fails
    // with its size in the message.
    const auto j = nlohmann::json::parse(std::string(buf.data(), static_cast<size_t>(n)), nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << "size " << size << ": " << buf.data();
    if (!j.empty()) {
      // Frames count from 0, so the last number matches the record count only if a short buffer
      // drops whole records from the end.
      EXPECT_EQ(j.back()["f"], j.size() - 1) << "records end whole";
    }
  }
}

}  // namespace
