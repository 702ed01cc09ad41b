// The worker of a DuckStation-layout pack: decode requests and their
// records, the byte budget and the record limits, and the PNG dump writer.
// Waiting is on the worker's own condition, never on a clock.
#include <gtest/gtest.h>
#include <stb/stb_image.h>

#include <fstream>
#include <string>
#include <vector>

#include "../../runtime/textures/duck_texture_internal.h"
#include "texture_fixtures.h"
#include "textures/texture_preload.h"

namespace {

namespace fs = std::filesystem;

class DuckTextureWorkerTest : public texfix::Folder {
 protected:
  void SetUp() override {
    texfix::Folder::SetUp();
    ASSERT_EQ(duck_texture_pack_create(dir_.c_str(), &pack_, nullptr, 0), 1);
  }
  void TearDown() override {
    duck_texture_pack_destroy(pack_);
    duck_tex::fail_worker_start_for_test(0);
    texfix::Folder::TearDown();
  }
  // An entry for `file` under a key of its own.
  uint64_t add(const std::string& file) {
    DuckTextureKey k{};
    k.kind = 0, k.mode = 2, k.width = 8, k.height = 8, k.apply_width = 8, k.apply_height = 8;
    k.texture_hash = ++serial_;
    duck_tex::add_entry(*pack_, k, dir_ / file);
    return pack_->entries.size();
  }
  // Waits until nothing is queued or decoding.
  void settle() {
    duck_tex::Worker& w = pack_->worker;
    std::unique_lock<std::mutex> lock(w.mutex);
    w.wake.wait(lock, [&] {
      if (!w.decode_queue.empty() || !w.dump_queue.empty() || w.busy) return false;
      for (const auto& [n, d] : w.decodes)
        if (d.state < duck_tex::kReady) return false;
      return true;
    });
  }
  int decode(uint64_t entry) {
    const int r = duck_texture_pack_request_decode(pack_, entry);
    if (r != 0) return r;
    settle();
    return duck_texture_pack_request_decode(pack_, entry);
  }
  // Keeps every request queued: the thread counts as started but is none.
  void no_thread() { pack_->worker.started = true; }
  DuckTexturePack* pack_ = nullptr;
  uint64_t serial_ = 0;
};

TEST_F(DuckTextureWorkerTest, RequestsDecodeIntoPixelsThatOutliveTheirRecord) {
  texfix::write_png(dir_ / "a.png", 8, 4);
  texfix::write_file(dir_ / "bad.png", {0x89, 'P', 'N', 'G', 1, 2, 3});
  const uint64_t a = add("a.png"), bad = add("bad.png");
  // The same key again: the first entry is ambiguous, no third one.
  duck_tex::add_entry(*pack_, pack_->entries[0].key, dir_ / "again.png");
  ASSERT_EQ(pack_->entries.size(), 2u);
  for (uint64_t n : {uint64_t(0), uint64_t(3), a}) EXPECT_EQ(duck_texture_pack_request_decode(pack_, n), -1) << n;
  EXPECT_TRUE(pack_->worker.decodes.empty());

  pack_->entries[0].ambiguous = false;
  EXPECT_EQ(decode(a), 1);
  DuckTexturePixels px{};
  ASSERT_EQ(duck_texture_pack_acquire_decoded(pack_, a, &px), 1);
  ASSERT_EQ(px.width, 8u);
  ASSERT_EQ(px.height, 4u);
  EXPECT_EQ(px.stride, 32u);
  const std::vector<uint8_t> want = texfix::gradient(8, 4);
  EXPECT_TRUE(std::equal(want.begin(), want.end(), px.rgba));
  // Eviction of the record leaves the lent pixels alone.
  duck_texture_pack_set_decode_budget(pack_, 0);
  EXPECT_TRUE(pack_->worker.decodes.empty());
  EXPECT_TRUE(std::equal(want.begin(), want.end(), px.rgba));
  duck_texture_pixels_release(&px);
  EXPECT_EQ(px.holder, nullptr);
  EXPECT_EQ(px.rgba, nullptr);

  duck_texture_pack_set_decode_budget(pack_, 1 << 20);
  EXPECT_EQ(decode(bad), -1);
  EXPECT_EQ(duck_texture_pack_acquire_decoded(pack_, bad, &px), -1);
  EXPECT_EQ(duck_texture_pack_acquire_decoded(pack_, a, &px), 0);  // no record
  EXPECT_EQ(duck_texture_pack_acquire_decoded(pack_, a, nullptr), -1);
  EXPECT_EQ(duck_texture_pack_acquire_decoded(nullptr, a, &px), -1);
}

TEST_F(DuckTextureWorkerTest, TheBudgetEvictsTheLeastRecentlyUsed) {
  // Three 8 x 8 images of 256 bytes each.
  for (const char* f : {"a.png", "b.png", "c.png"}) texfix::write_png(dir_ / f, 8, 8);
  const uint64_t a = add("a.png"), b = add("b.png"), c = add("c.png");
  struct Case {
    uint64_t budget;
    uint64_t evictions;
    int a_after;  // a request for a after c was stored
  } cases[] = {{768, 0, 1}, {767, 1, 0}, {255, 0, -1}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.budget);
    duck_texture_pack_set_decode_budget(pack_, 0);
    pack_->worker.decodes.clear();
    pack_->worker.decode_evictions = 0;
    duck_texture_pack_set_decode_budget(pack_, k.budget);
    const int first = k.budget < 256 ? -1 : 1;
    EXPECT_EQ(decode(a), first);
    EXPECT_EQ(decode(b), first);
    EXPECT_EQ(decode(c), first);
    EXPECT_EQ(pack_->worker.decode_evictions, k.evictions);
    EXPECT_EQ(duck_texture_pack_request_decode(pack_, a), k.a_after);
    EXPECT_LE(pack_->worker.decoded_bytes, k.budget);
    settle();
  }
  // A budget of 0 refuses new records but still serves a ready one.
  duck_texture_pack_set_decode_budget(pack_, 1 << 20);
  pack_->worker.decodes.clear();
  pack_->worker.decoded_bytes = 0;
  ASSERT_EQ(decode(a), 1);
  pack_->worker.decode_budget = 0;
  EXPECT_EQ(duck_texture_pack_request_decode(pack_, a), 1);
  EXPECT_EQ(duck_texture_pack_request_decode(pack_, b), -1);
}

TEST_F(DuckTextureWorkerTest, QueueAndRecordLimits) {
  no_thread();
  for (int i = 0; i < 600; ++i) add(std::to_string(i) + "x.png");
  for (uint64_t n = 1; n <= 32; ++n) ASSERT_EQ(duck_texture_pack_request_decode(pack_, n), 0);
  EXPECT_EQ(duck_texture_pack_request_decode(pack_, 33), 0);
  EXPECT_EQ(pack_->worker.decodes.count(33), 0u);  // no record: ask again later
  EXPECT_EQ(pack_->worker.decode_queue.size(), 32u);

  // 512 unpinned records besides two pinned ones: a new request drops the
  // least recently used ready or failed one first.
  duck_tex::Worker& w = pack_->worker;
  w.decode_queue.clear();
  w.decodes.clear();
  for (uint64_t n = 1; n <= 514; ++n) {
    duck_tex::Decode d;
    d.state = n % 3 ? duck_tex::kReady : duck_tex::kFailed;
    d.last_use = 1000 - n;  // the newest entry was used longest ago
    d.pinned = n <= 2;
    if (d.state == duck_tex::kReady) {
      auto img = std::make_shared<duck_tex::Image>();
      img->rgba.resize(4), img->width = img->height = 1;
      d.image = img;
      if (!d.pinned) w.decoded_bytes += 4;
    }
    w.decodes.emplace(n, d);
  }
  w.pinned_count = 2;
  ASSERT_EQ(duck_texture_pack_request_decode(pack_, 600), 0);
  EXPECT_EQ(w.decodes.size(), 514u);
  EXPECT_EQ(w.decodes.count(514), 0u);
  EXPECT_EQ(w.decodes.count(600), 1u);
  EXPECT_EQ(duck_texture_pack_request_decode(pack_, 599), 0);
  EXPECT_EQ(w.decodes.count(513), 0u);  // a failed one goes as well; pinned 1 and 2 stay
  EXPECT_EQ(w.decodes.count(1), 1u);
  EXPECT_EQ(w.decode_evictions, 0u);    // not counted as evictions for room
}

TEST_F(DuckTextureWorkerTest, AThreadThatCannotStartFailsTheRequest) {
  texfix::write_png(dir_ / "a.png", 2, 2);
  const uint64_t a = add("a.png");
  duck_tex::fail_worker_start_for_test(1);
  EXPECT_EQ(duck_texture_pack_request_decode(pack_, a), -1);
  EXPECT_FALSE(pack_->worker.started);
  duck_tex::fail_worker_start_for_test(0);
  EXPECT_EQ(decode(a), 1);
}

class DuckDumpWriterTest : public DuckTextureWorkerTest {
 protected:
  // Queues one dump of a w x h image whose pixel i is (i, 2i, 3i, 255 - i).
  void queue(const fs::path& path, uint32_t w, uint32_t h) {
    auto img = std::make_shared<duck_tex::Image>();
    img->width = w, img->height = h;
    for (uint32_t i = 0; i < w * h; ++i)
      img->rgba.insert(img->rgba.end(), {uint8_t(i), uint8_t(2 * i), uint8_t(3 * i), uint8_t(255 - i)});
    duck_tex::Worker& wk = pack_->worker;
    std::lock_guard<std::mutex> lock(wk.mutex);
    ASSERT_TRUE(duck_tex::start_worker(wk));
    wk.queued_dump_bytes += img->rgba.size();
    wk.dump_queue.push_back(duck_tex::Dump{path, img});
    wk.wake.notify_all();
  }
  static std::vector<uint8_t> read(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
  }
  size_t partials() const {
    size_t n = 0;
    for (const auto& e : fs::recursive_directory_iterator(dir_))
      if (e.path().filename().string().find(".partial-") != std::string::npos) ++n;
    return n;
  }
};

TEST_F(DuckDumpWriterTest, DumpsArePublishedWholeAndNeverReplaceAFile) {
  const fs::path fresh = dir_ / "dumps" / "deep" / "one.png", held = dir_ / "dumps" / "held.png";
  texfix::write_text(held, "mine");
  queue(fresh, 3, 2);
  queue(held, 3, 2);
  settle();
  EXPECT_EQ(read(held), (std::vector<uint8_t>{'m', 'i', 'n', 'e'}));
  const std::vector<uint8_t> png = read(fresh);
  int w = 0, h = 0, n = 0;
  unsigned char* px = stbi_load_from_memory(png.data(), int(png.size()), &w, &h, &n, 4);
  ASSERT_NE(px, nullptr);
  EXPECT_EQ(w, 3);
  EXPECT_EQ(h, 2);
  EXPECT_EQ(n, 4);
  EXPECT_EQ(px[4 * 5 + 2], 15);  // pixel 5's blue
  EXPECT_EQ(px[4 * 5 + 3], 250);
  stbi_image_free(px);
  EXPECT_EQ(pack_->worker.queued_dump_bytes, 0u);
  EXPECT_TRUE(pack_->worker.worker_text.empty());
  EXPECT_EQ(partials(), 0u);
  // A link in the way is something there too: not followed, not replaced.
  fs::create_symlink(dir_ / "elsewhere.png", dir_ / "dumps" / "link.png");
  queue(dir_ / "dumps" / "link.png", 1, 1);
  settle();
  EXPECT_FALSE(fs::exists(dir_ / "elsewhere.png"));
}

TEST_F(DuckDumpWriterTest, AFailedDumpIsReportedAndTheNextOneStillWritten) {
  texfix::write_text(dir_ / "file", "x");
  queue(dir_ / "file" / "sub" / "a.png", 1, 1);  // its folder cannot exist
  queue(dir_ / "ok" / "b.png", 1, 1);
  settle();
  EXPECT_TRUE(fs::is_regular_file(dir_ / "ok" / "b.png"));
  EXPECT_EQ(pack_->worker.worker_text.rfind("cannot create texture dump directory: ", 0), 0u)
      << pack_->worker.worker_text;
  EXPECT_EQ(pack_->worker.queued_dump_bytes, 0u);
  EXPECT_EQ(partials(), 0u);
}

class DuckPreloadTest : public DuckTextureWorkerTest {
 protected:
  int preload(uint64_t cap, TexturePreloadStats* st, uint32_t workers = 4) {
    return duck_texture_pack_preload(pack_, cap, workers, st);
  }
  static std::vector<uint64_t> counts(const TexturePreloadStats& s) {
    return {s.total, s.preloaded, s.over_cap, s.failed, s.worker_errors, s.bytes};
  }
};

TEST_F(DuckPreloadTest, PinsWhatFitsTheCap) {
  TexturePreloadStats st{};
  EXPECT_EQ(preload(0, &st), 1);  // no entries
  EXPECT_EQ(counts(st), (std::vector<uint64_t>{0, 0, 0, 0, 0, 0}));
  // 8 x 8 images of 256 bytes; the first entry is ambiguous.
  for (const char* f : {"a.png", "b.png", "c.png"}) texfix::write_png(dir_ / f, 8, 8);
  add("a.png");
  duck_tex::add_entry(*pack_, pack_->entries[0].key, dir_ / "a2.png");
  const uint64_t b = add("b.png"), c = add("c.png");
  for (uint32_t workers : {1u, 4u}) {
    SCOPED_TRACE(workers);
    pack_->worker.decodes.clear();
    pack_->worker.pinned_count = 0;
    EXPECT_EQ(preload(0, &st, workers), 0);
    EXPECT_EQ(counts(st), (std::vector<uint64_t>{2, 0, 2, 0, 0, 0}));
    EXPECT_EQ(preload(256, &st, workers), 0);
    EXPECT_EQ(counts(st), (std::vector<uint64_t>{2, 1, 1, 0, 0, 256}));
    EXPECT_EQ(preload(512, &st, workers), 1);
    EXPECT_EQ(counts(st), (std::vector<uint64_t>{2, 2, 0, 0, 0, 512}));
    EXPECT_EQ(preload(511, &st, workers), -1);  // below what is pinned: nothing changes
    EXPECT_EQ(counts(st), (std::vector<uint64_t>{2, 2, 0, 0, 0, 512}));
    EXPECT_EQ(preload(512, &st, workers), 1);
  }
  // Pinned images are served and never evicted, and do not count against
  // the on-demand budget.
  EXPECT_EQ(duck_texture_pack_request_decode(pack_, b), 1);
  duck_texture_pack_set_decode_budget(pack_, 1);
  EXPECT_EQ(duck_texture_pack_request_decode(pack_, c), 1);
  EXPECT_EQ(pack_->worker.decoded_bytes, 0u);
}

TEST_F(DuckPreloadTest, OnDemandRecordsMeetThePreload) {
  for (const char* f : {"a.png", "b.png", "big.png"}) texfix::write_png(dir_ / f, 8, 8);
  texfix::write_png(dir_ / "big.png", 64, 64);
  const uint64_t a = add("a.png"), b = add("b.png");
  add("big.png");
  no_thread();
  ASSERT_EQ(duck_texture_pack_request_decode(pack_, a), 0);  // queued: keeps its place
  duck_tex::Decode failed;
  failed.state = duck_tex::kFailed;
  pack_->worker.decodes.emplace(b, failed);  // an earlier failure is overwritten
  pack_->worker.decode_budget = 4096;        // the 64 x 64 image (16 KiB) is refused
  TexturePreloadStats st{};
  EXPECT_EQ(preload(1 << 20, &st), 0);
  EXPECT_EQ(counts(st), (std::vector<uint64_t>{3, 1, 0, 2, 0, 256}));
  EXPECT_EQ(pack_->worker.decodes[a].state, duck_tex::kQueued);
  EXPECT_TRUE(pack_->worker.decodes[b].pinned);
  EXPECT_EQ(duck_texture_pack_request_decode(pack_, b), 1);
}

}  // namespace
