// The Beetle-layout decode cache and thread, and the preload pool, on
// packs of images made by the test.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>

#include "texture_fixtures.h"
#include "textures/hd_texture_pack.h"

namespace {

namespace fs = std::filesystem;

// A PNG that claims w x h but holds no pixels: only its header is ever read.
std::vector<uint8_t> png_claiming(uint32_t w, uint32_t h) {
  std::vector<uint8_t> b = {137, 80, 78, 71, 13, 10, 26, 10, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  for (uint32_t v : {w, h})
    for (int i = 3; i >= 0; --i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  b.insert(b.end(), {8, 6, 0, 0, 0, 0, 0, 0, 0});
  return b;
}

class Decode : public texfix::Folder {
 protected:
  void open() {
    char err[256];
    ASSERT_EQ(hd_texture_pack_create(dir_.string().c_str(), &pack_, err, sizeof err), 1) << err;
  }
  void TearDown() override {
    hd_texture_pack_destroy(pack_);
    psx_texpreload::fault_mode() = 0;
    psx_texpreload::set_hardware_threads_for_test(-1);
    hd_texture_pack_fail_thread_start_for_test(0);
    texfix::Folder::TearDown();
  }
  // Requests until the decode settled; the last answer.
  int settle(uint32_t t, uint32_t p) {
    int r = hd_texture_pack_request_decode(pack_, t, p);
    if (r != 0) return r;
    EXPECT_EQ(hd_texture_pack_wait_idle_for_test(pack_, 10000), 1);
    return hd_texture_pack_request_decode(pack_, t, p);
  }
  HdTexturePack* pack_ = nullptr;
};

TEST_F(Decode, ARequestQueuesThenTheImageIsReadyByReference) {
  texfix::write_png(dir_ / "1-2.png", 5, 3);
  texfix::write_png(dir_ / "3-0.png", 1, 1);
  texfix::write_png(dir_ / "00000003-00000000.png", 1, 1);  // 3-0 is ambiguous
  open();
  HdTexturePixels px;
  EXPECT_EQ(hd_texture_pack_acquire_decoded(pack_, 1, 2, &px), 0);
  EXPECT_EQ(hd_texture_pack_request_decode(pack_, 1, 2), 0);
  ASSERT_EQ(hd_texture_pack_wait_idle_for_test(pack_, 10000), 1);
  EXPECT_EQ(hd_texture_pack_request_decode(pack_, 1, 2), 1);
  ASSERT_EQ(hd_texture_pack_acquire_decoded(pack_, 1, 2, &px), 1);
  EXPECT_EQ(px.width, 5u);
  EXPECT_EQ(px.height, 3u);
  EXPECT_EQ(px.stride, 20u);
  const std::vector<uint8_t> want = texfix::gradient(5, 3);
  EXPECT_EQ(std::memcmp(px.rgba, want.data(), want.size()), 0);
  hd_texture_pixels_release(&px);
  EXPECT_EQ(px.holder, nullptr);
  hd_texture_pixels_release(&px);  // twice is harmless
  EXPECT_EQ(hd_texture_pack_request_decode(pack_, 3, 0), -1);
  EXPECT_EQ(hd_texture_pack_request_decode(pack_, 9, 9), -1);
  EXPECT_EQ(hd_texture_pack_request_decode(nullptr, 1, 2), -1);
  EXPECT_EQ(hd_texture_pack_acquire_decoded(pack_, 1, 2, nullptr), -1);
}

TEST_F(Decode, UnusableFilesFailForGoodWithoutADecode) {
  texfix::write_file(dir_ / "1-0.png", {});                       // empty
  texfix::write_file(dir_ / "2-0.png", png_claiming(5000, 4000));  // 80,000,000 bytes of RGBA
  texfix::write_file(dir_ / "3-0.png", png_claiming(60000, 60000));
  texfix::write_text(dir_ / "4-0.png", "not an image");
  texfix::write_png(dir_ / "5-0.png", 2, 2);
  open();
  // Swapped for a FIFO after the scan: refused, not waited on for a writer.
  fs::remove(dir_ / "5-0.png");
  ASSERT_EQ(mkfifo((dir_ / "5-0.png").c_str(), 0600), 0);
  for (uint32_t t : {1u, 2u, 3u, 4u, 5u}) {
    SCOPED_TRACE(t);
    EXPECT_EQ(settle(t, 0), -1);
    HdTexturePixels px;
    EXPECT_EQ(hd_texture_pack_acquire_decoded(pack_, t, 0, &px), -1);
    EXPECT_EQ(hd_texture_pack_request_decode(pack_, t, 0), -1);
  }
}

// The layout's files carry ".png" names; a JPEG under one decodes as it
// always did. Other formats the decoder used before happened to read (a
// TGA here) are no pictures of this layout.
TEST_F(Decode, AJpegUnderItsNameDecodesButNotATga) {
  texfix::write_file(dir_ / "1-0.png", texfix::jpeg_bytes(8, 8));
  const uint8_t head[18] = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2, 0, 32, 0x28};  // 2 x 2 BGRA
  std::vector<uint8_t> tga(sizeof head + 16, 0x80);
  std::memcpy(tga.data(), head, sizeof head);
  texfix::write_file(dir_ / "2-0.png", tga);
  open();
  ASSERT_EQ(settle(1, 0), 1);
  HdTexturePixels px;
  ASSERT_EQ(hd_texture_pack_acquire_decoded(pack_, 1, 0, &px), 1);
  EXPECT_EQ(px.width, 8u);
  EXPECT_EQ(px.height, 8u);
  EXPECT_NEAR(px.rgba[0], 200, 3);  // lossy: near the grey that was written
  EXPECT_EQ(px.rgba[3], 255);
  hd_texture_pixels_release(&px);
  EXPECT_EQ(settle(2, 0), -1);
}

TEST_F(Decode, TheBudgetEvictsTheLeastRecentlyUsedButNotPinnedOrHeldPixels) {
  for (int i = 1; i <= 4; ++i) texfix::write_png(dir_ / (std::to_string(i) + "-0.png"), 16, 16);  // 1024 bytes each
  open();
  hd_texture_pack_set_decode_budget(pack_, 2048);
  ASSERT_EQ(settle(1, 0), 1);
  HdTexturePixels held;
  ASSERT_EQ(hd_texture_pack_acquire_decoded(pack_, 1, 0, &held), 1);
  ASSERT_EQ(settle(2, 0), 1);
  ASSERT_EQ(settle(3, 0), 1);  // evicts 1, the oldest
  HdTexturePixels px;
  EXPECT_EQ(hd_texture_pack_acquire_decoded(pack_, 1, 0, &px), 0);
  EXPECT_EQ(hd_texture_pack_request_decode(pack_, 2, 0), 1);  // 2 is now newer than 3
  ASSERT_EQ(settle(4, 0), 1);                                 // evicts 3
  EXPECT_EQ(hd_texture_pack_acquire_decoded(pack_, 3, 0, &px), 0);
  EXPECT_EQ(hd_texture_pack_acquire_decoded(pack_, 2, 0, &px), 1);
  hd_texture_pixels_release(&px);
  // The evicted image's pixels stay readable while held.
  const std::vector<uint8_t> want = texfix::gradient(16, 16);
  EXPECT_EQ(std::memcmp(held.rgba, want.data(), want.size()), 0);
  hd_texture_pixels_release(&held);
  // A budget of 0 stops new decodes.
  hd_texture_pack_set_decode_budget(pack_, 0);
  EXPECT_EQ(hd_texture_pack_request_decode(pack_, 3, 0), -1);
}

TEST_F(Decode, AThreadThatCannotStartFailsItsItemsAndTheNextRequestTriesAgain) {
  texfix::write_png(dir_ / "1-0.png", 2, 2);
  texfix::write_png(dir_ / "2-0.png", 2, 2);
  open();
  hd_texture_pack_fail_thread_start_for_test(1);
  EXPECT_EQ(hd_texture_pack_request_decode(pack_, 1, 0), -1);
  EXPECT_EQ(hd_texture_pack_request_decode(pack_, 1, 0), -1);  // failed for good
  hd_texture_pack_fail_thread_start_for_test(0);
  EXPECT_EQ(settle(2, 0), 1);
}

TEST_F(Decode, ThePreloadPinsWithinItsCapOnAnyNumberOfThreads) {
  for (int i = 1; i <= 6; ++i) texfix::write_png(dir_ / (std::to_string(i) + "-0.png"), 8, 8);  // 256 bytes each
  texfix::write_file(dir_ / "7-0.png", png_claiming(4097, 4096));  // over the 64 MiB budget: failed, not over cap
  texfix::write_png(dir_ / "8-0.png", 8, 8);
  texfix::write_png(dir_ / "00000008-00000000.png", 8, 8);  // ambiguous: not considered
  open();
  TexturePreloadStats st;
  EXPECT_EQ(hd_texture_pack_preload(pack_, 0, 4, &st), 0);
  EXPECT_EQ(st.total, 7u);
  EXPECT_EQ(st.preloaded, 0u);
  EXPECT_EQ(st.over_cap, 6u);
  EXPECT_EQ(st.failed, 1u);
  EXPECT_EQ(hd_texture_pack_preload(pack_, 1024, 4, &st), 0);
  EXPECT_EQ(st.preloaded, 4u);
  EXPECT_EQ(st.over_cap, 2u);
  EXPECT_EQ(st.bytes, 1024u);
  // A cap below what is already pinned is refused and changes nothing.
  EXPECT_EQ(hd_texture_pack_preload(pack_, 1000, 4, &st), -1);
  EXPECT_EQ(st.preloaded, 4u);
  EXPECT_EQ(st.bytes, 1024u);
  EXPECT_EQ(hd_texture_pack_preload(pack_, 1u << 20, 4, &st), 0);
  EXPECT_EQ(st.preloaded, 6u);
  EXPECT_EQ(st.failed, 1u);
  EXPECT_EQ(st.bytes, 1536u);
  // Pinned images are ready at once and survive any budget.
  hd_texture_pack_set_decode_budget(pack_, 1);
  EXPECT_EQ(hd_texture_pack_request_decode(pack_, 1, 0), 1);
  HdTexturePixels px;
  ASSERT_EQ(hd_texture_pack_acquire_decoded(pack_, 6, 0, &px), 1);
  EXPECT_EQ(px.width, 8u);
  hd_texture_pixels_release(&px);
  EXPECT_EQ(hd_texture_pack_preload(nullptr, 1, 1, &st), -1);
}

TEST_F(Decode, PreloadRecordsAgreeAcrossThreadCountsAndFaults) {
  for (int i = 1; i <= 5; ++i) texfix::write_png(dir_ / (std::to_string(i) + "-0.png"), 4, 4);
  struct Case {
    const char* what;
    int hw;      // hardware threads reported (-1: the system's)
    int fault;
    int result;
    uint32_t preloaded, failed, worker_errors;
  };
  const Case cases[] = {
      {"four threads", -1, 0, 1, 5, 0, 0},
      {"no hardware threads reported", 0, 0, 1, 5, 0, 0},
      {"item 0 runs out of memory", -1, 1, 0, 4, 1, 1},
      {"the first extra thread cannot start", -1, 2, 1, 5, 0, 0},
      {"installing the first image runs out of memory", -1, 3, -1, 0, 5, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    hd_texture_pack_destroy(pack_);
    pack_ = nullptr;
    open();
    psx_texpreload::set_hardware_threads_for_test(c.hw);
    psx_texpreload::fault_mode() = c.fault;
    TexturePreloadStats st;
    EXPECT_EQ(hd_texture_pack_preload(pack_, 1u << 20, 4, &st), c.result);
    EXPECT_EQ(st.total, 5u);
    EXPECT_EQ(st.preloaded, c.preloaded);
    EXPECT_EQ(st.failed, c.failed);
    EXPECT_EQ(st.worker_errors, c.worker_errors);
    EXPECT_EQ(st.bytes, c.preloaded * 64ull);
  }
}

TEST(TexturePreloadPool, EveryIndexRunsOnceAndErrorsAreCounted) {
  for (uint32_t workers : {0u, 1u, 4u, 16u}) {
    SCOPED_TRACE(workers);
    std::vector<std::atomic<int>> hits(100);
    const uint64_t errors = psx_texpreload::run(100, workers, [&](uint64_t i) {
      hits[i].fetch_add(1);
      if (i % 10 == 3) throw std::runtime_error("bad item");
    });
    EXPECT_EQ(errors, 10u);
    for (auto& h : hits) EXPECT_EQ(h.load(), 1);
  }
  EXPECT_EQ(psx_texpreload::run(0, 4, [](uint64_t) { FAIL(); }), 0u);
}

}  // namespace
