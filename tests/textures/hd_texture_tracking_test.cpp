// Beetle-layout upload tracking, its "HDT1" blob and draw matching, on a
// pack made by the test whose keys are the CRC-32 of the test's uploads.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/crc32.h"
#include "texture_fixtures.h"
#include "textures/hd_texture_pack.h"

namespace {

namespace fs = std::filesystem;

// The blob as an independent reader sees it: header, then uploads.
struct BlobFragment {
  // x, y, w and h place a piece in VRAM, in words and rows; sx and sy tell where in the upload's
  // own block the piece begins. In the blob this takes 12 bytes.
  uint16_t x, y, w, h, sx, sy;
  bool operator==(const BlobFragment& o) const {
    return x == o.x && y == o.y && w == o.w && h == o.h && sx == o.sx && sy == o.sy;
  }
};
struct BlobUpload {
  uint64_t serial;
  uint32_t hash;
  uint16_t width, height;
  std::vector<BlobFragment> frags;
};
struct Blob {
  uint64_t next = 0;
  std::vector<BlobUpload> uploads;
};

// The top byte is made unsigned before the shift: as an int, a byte of 0x80 or more moved up by 24
// would run into the sign bit.
uint32_t rd32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint16_t rd16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// Takes the next serial from byte 8 and the upload count from byte 16, then walks the records from
// byte 24. Magic, version and length are not looked at, so the caller must pass a complete blob,
// such as one a save returned.
Blob read_blob(const std::vector<uint8_t>& b) {
  Blob out;
  out.next = rd32(&b[8]) | static_cast<uint64_t>(rd32(&b[12])) << 32;
  size_t at = 24;
  for (uint32_t i = 0; i < rd32(&b[16]); ++i) {
    BlobUpload u;
    u.serial = rd32(&b[at]) | static_cast<uint64_t>(rd32(&b[at + 4])) << 32;
    u.hash = rd32(&b[at + 8]);
    u.width = rd16(&b[at + 12]);
    u.height = rd16(&b[at + 14]);
    const uint32_t n = rd32(&b[at + 16]);
    at += 20;
    // Moving at along with k leaves it on the next upload's record: an upload with four fragments
    // takes 20 + 4 * 12 = 68 bytes.
    for (uint32_t k = 0; k < n; ++k, at += 12)
      u.frags.push_back({rd16(&b[at]), rd16(&b[at + 2]), rd16(&b[at + 4]), rd16(&b[at + 6]), rd16(&b[at + 8]),
                         rd16(&b[at + 10])});
    out.uploads.push_back(u);
  }
  return out;
}

// Blob writer for the refusal cases.
struct BlobBuilder {
  std::vector<uint8_t> b;
  void u16(uint16_t v) { b.push_back(v & 0xFF), b.push_back(v >> 8); }
  void u32(uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); }
  void u64(uint64_t v) { u32(static_cast<uint32_t>(v)), u32(static_cast<uint32_t>(v >> 32)); }
  // Writes the 24-byte header: magic 4, version 4, next serial 8, count 4, reserved 4. The count
  // is written as given and not tied to the uploads added later, so a case can claim more than it
  // holds.
  BlobBuilder(uint64_t next, uint32_t count, uint32_t version = 1, uint32_t reserved = 0) {
    b.insert(b.end(), {'H', 'D', 'T', '1'});
    u32(version), u64(next), u32(count), u32(reserved);
  }
  // The hash is one fixed value, since the refusal cases vary only other fields. Nothing is
  // checked here, which allows impossible records to be built.
  void upload(uint64_t serial, uint16_t w, uint16_t h, std::vector<BlobFragment> frags) {
    u64(serial), u32(0x1234), u16(w), u16(h), u32(static_cast<uint32_t>(frags.size()));
    for (const BlobFragment& f : frags) u16(f.x), u16(f.y), u16(f.w), u16(f.h), u16(f.sx), u16(f.sy);
  }
};

// One size and seed give the same block again, and different seeds change every word. Tests use
// this to know an upload's CRC, and to name the pack's files by it, before they upload.
std::vector<uint16_t> block(unsigned w, unsigned h, uint16_t seed) {
  std::vector<uint16_t> v(static_cast<size_t>(w) * h);
  for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<uint16_t>(seed + i * 31);
  return v;
}
uint32_t crc_of(const std::vector<uint16_t>& words) {
  return crc32_compute(words.data(), static_cast<uint32_t>(words.size() * 2));
}

// Keeps a pack and a model of VRAM side by side. upload changes both, while an invalidate call
// reaches the pack alone and a direct write to vram_ is seen only through a query.
class Tracking : public texfix::Folder {
 protected:
  // A pack with one replacement for each of the given texture CRCs
  // (palette value pal), plus a fixed key so that a pack always opens.
  void make_pack(const std::vector<std::pair<uint32_t, std::string>>& names) {
    // The new pack starts without uploads, so a test must call this before its first upload. Each
    // call fills a fresh folder; p1 is the one from SetUp, with just the 0-0 file.
    hd_texture_pack_destroy(pack_);
    pack_ = nullptr;
    const fs::path root = dir_ / ("p" + std::to_string(++packs_));
    texfix::write_png(root / "0-0.png", 1, 1);
    for (const auto& [crc, pal] : names) {
      char name[64];
      std::snprintf(name, sizeof name, "%08x-%s.png", crc, pal.c_str());
      texfix::write_png(root / name, 2, 2);
    }
    char err[256];
    ASSERT_EQ(hd_texture_pack_create(root.string().c_str(), &pack_, err, sizeof err), 1) << err;
  }
  void SetUp() override {
    texfix::Folder::SetUp();
    vram_.assign(524288, 0);
    make_pack({});
  }
  void TearDown() override {
    hd_texture_pack_destroy(pack_);
    texfix::Folder::TearDown();
  }
  // Stores the block in the test's VRAM (wrapping) and tracks it.
  uint32_t upload(unsigned x, unsigned y, unsigned w, unsigned h, uint16_t seed) {
    const std::vector<uint16_t> words = block(w, h, seed);
    for (unsigned j = 0; j < h; ++j)
      for (unsigned i = 0; i < w; ++i) vram_[((y + j) & 511) * 1024 + ((x + i) & 1023)] = words[j * w + i];
    uint32_t crc = 0;
    EXPECT_EQ(hd_texture_pack_track_upload(pack_, x, y, w, h, words.data(), words.size(), &crc), 1);
    EXPECT_EQ(crc, crc_of(words));
    return crc;
  }
  Blob blob() {
    void* data = nullptr;
    size_t size = 0;
    EXPECT_EQ(hd_texture_pack_tracking_state_save(pack_, &data, &size), 1);
    std::vector<uint8_t> bytes(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
    std::free(data);
    return read_blob(bytes);
  }
  HdTextureDrawQuery query(unsigned page_x, unsigned page_y, unsigned mode, unsigned u0, unsigned u1, unsigned v0,
                           unsigned v1) {
    // All ranges include both ends. The palette is fixed at column 0 of row 480, so a test that
    // cares about it must store it there. The query points into vram_, so one query can be matched
    // again after the palette has changed.
    HdTextureDrawQuery q{};
    q.page_x = static_cast<uint16_t>(page_x), q.page_y = static_cast<uint16_t>(page_y);
    q.mode = static_cast<uint8_t>(mode);
    q.u_min = static_cast<uint8_t>(u0), q.u_max = static_cast<uint8_t>(u1);
    q.v_min = static_cast<uint8_t>(v0), q.v_max = static_cast<uint8_t>(v1);
    q.clut_x = 0, q.clut_y = 480;
    q.vram = vram_.data();
    q.vram_words = vram_.size();
    return q;
  }
  HdTexturePack* pack_ = nullptr;
  std::vector<uint16_t> vram_;
  int packs_ = 0;
};

TEST_F(Tracking, AnUploadOverBothEdgesBecomesFourFragments) {
  const uint32_t crc = upload(1000, 500, 48, 20, 1);
  const Blob b = blob();
  ASSERT_EQ(b.uploads.size(), 1u);
  EXPECT_EQ(b.uploads[0].hash, crc);
  // 1000 + 48 passes column 1024 after 24 words, and 500 + 20 passes row 512 after 12 rows, which
  // leaves 8. The last piece, at (0, 0), therefore starts 24 words and 12 rows into the block.
  const std::vector<BlobFragment> want = {
      {1000, 500, 24, 12, 0, 0}, {0, 500, 24, 12, 24, 0}, {1000, 0, 24, 8, 0, 12}, {0, 0, 24, 8, 24, 12}};
  EXPECT_EQ(b.uploads[0].frags, want);
  // Its bounds span the whole VRAM, so every cell lists it: a word far
  // from any fragment finds no fragment in the listing, one inside does.
  char text[512];
  EXPECT_EQ(hd_texture_pack_debug_uploads_at(pack_, 500, 250, text, sizeof text), 0);
  EXPECT_STREQ(text, "");
  ASSERT_EQ(hd_texture_pack_debug_uploads_at(pack_, 3, 2, text, sizeof text), 1);
  char expect[256];
  std::snprintf(expect, sizeof expect,
                "{\"serial\":1,\"hash\":\"%08x\",\"w\":48,\"h\":20,\"rect\":[0,0,24,8],\"src\":[24,12],\"in_pack\":0}",
                crc);
  EXPECT_STREQ(text, expect);
}

TEST_F(Tracking, NewerWritesCutOlderUploads) {
  upload(100, 100, 16, 16, 1);
  upload(100, 100, 16, 16, 2);  // the same rectangle: the first upload is gone
  Blob b = blob();
  ASSERT_EQ(b.uploads.size(), 1u);
  EXPECT_EQ(b.uploads[0].serial, 2u);
  // A write strictly inside leaves four pieces that still address the
  // block words they held.
  hd_texture_pack_invalidate(pack_, 104, 106, 3, 2);
  b = blob();
  // The hole covers columns 104-106 and rows 106-107 of a block at 100-115. Above it stay 6 rows
  // and below it 116 - 108 = 8, both full width. Beside it stay 4 words on the left and 116 - 107
  // = 9 on the right, starting at block word 7.
  const std::vector<BlobFragment> want = {{100, 100, 16, 6, 0, 0},
                                          {100, 108, 16, 8, 0, 8},
                                          {100, 106, 4, 2, 0, 6},
                                          {107, 106, 9, 2, 7, 6}};
  EXPECT_EQ(b.uploads[0].frags, want);
  // A write inside the bounds but over no fragment changes nothing.
  hd_texture_pack_invalidate(pack_, 105, 106, 1, 1);
  EXPECT_EQ(blob().uploads[0].frags, want);
  // Covering everything removes the upload.
  hd_texture_pack_invalidate(pack_, 90, 90, 40, 40);
  EXPECT_EQ(hd_texture_pack_tracking_upload_count(pack_), 0u);
}

TEST_F(Tracking, RefusedUploadsChangeNothingAndSerialsNeverRepeat) {
  const std::vector<uint16_t> words = block(4, 4, 9);
  uint32_t crc = 5;
  // A 4 x 4 block needs 16 words and gets 15. The preset 5 shows that a refusal also clears the
  // CRC.
  EXPECT_EQ(hd_texture_pack_track_upload(pack_, 0, 0, 4, 4, words.data(), 15, &crc), 0);
  EXPECT_EQ(crc, 0u);
  EXPECT_EQ(hd_texture_pack_track_upload(pack_, 0, 0, 1025, 1, words.data(), 2000, &crc), 0);
  EXPECT_EQ(hd_texture_pack_track_upload(pack_, 0, 0, 1, 0, words.data(), 16, &crc), 0);
  EXPECT_EQ(blob().next, 1u);
  upload(0, 0, 4, 4, 1);
  upload(8, 0, 4, 4, 2);
  // The reset drops the uploads but not the counter: serials 1 and 2 are spent, so the next upload
  // gets 3.
  hd_texture_pack_reset_tracking(pack_);
  EXPECT_EQ(hd_texture_pack_tracking_upload_count(pack_), 0u);
  upload(0, 0, 4, 4, 3);
  EXPECT_EQ(blob().uploads[0].serial, 3u);
  // A whole-VRAM upload covers every word once.
  upload(512, 256, 1024, 512, 4);
  // From (512, 256) the upload wraps into four pieces of 512 x 256 words, and 4 * 131072 = 524288.
  // It also covers the upload before it, so one remains.
  size_t area = 0;
  const Blob whole = blob();
  for (const BlobFragment& f : whole.uploads[0].frags) area += static_cast<size_t>(f.w) * f.h;
  EXPECT_EQ(area, 524288u);
  EXPECT_EQ(hd_texture_pack_tracking_upload_count(pack_), 1u);
}

TEST_F(Tracking, TheBlobRoundTripsIntoAnotherPack) {
  upload(1000, 500, 48, 20, 1);
  upload(64, 0, 32, 64, 2);
  hd_texture_pack_invalidate(pack_, 70, 10, 2, 2);
  void* data = nullptr;
  size_t size = 0;
  ASSERT_EQ(hd_texture_pack_tracking_state_save(pack_, &data, &size), 1);
  const Blob before = read_blob(std::vector<uint8_t>(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size));
  HdTexturePack* other = nullptr;
  char err[256];
  ASSERT_EQ(hd_texture_pack_create((dir_ / "p1").string().c_str(), &other, err, sizeof err), 1);
  EXPECT_EQ(hd_texture_pack_tracking_state_load(other, data, size), 1);
  EXPECT_EQ(hd_texture_pack_tracking_state_load(nullptr, data, size), 1);  // validates only
  // blob() reads pack_, so the loaded pack takes its place for one call.
  std::swap(pack_, other);
  const Blob after = blob();
  std::swap(pack_, other);
  hd_texture_pack_destroy(other);
  std::free(data);
  ASSERT_EQ(after.uploads.size(), before.uploads.size());
  EXPECT_EQ(after.next, before.next);
  for (size_t i = 0; i < after.uploads.size(); ++i) {
    EXPECT_EQ(after.uploads[i].serial, before.uploads[i].serial);
    EXPECT_EQ(after.uploads[i].hash, before.uploads[i].hash);
    EXPECT_EQ(after.uploads[i].frags, before.uploads[i].frags);
  }
  // A null pack saves the bare header.
  ASSERT_EQ(hd_texture_pack_tracking_state_save(nullptr, &data, &size), 1);
  EXPECT_EQ(size, 24u);
  std::free(data);
}

TEST_F(Tracking, BrokenBlobsAreRefusedAndChangeNothing) {
  upload(0, 0, 8, 8, 1);
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    bool ok;
  };
  std::vector<Case> cases;
  {
    BlobBuilder b(5, 0);
    // This case must stay first: the end of the test loads cases[0] and expects serial 5 from it.
    cases.push_back({"header only, next serial 5", b.b, true});
    BlobBuilder z(0, 0);
    cases.push_back({"next serial 0", z.b, false});
    BlobBuilder r(5, 0, 1, 1);
    cases.push_back({"reserved 1", r.b, false});
    BlobBuilder v(5, 0, 2);
    cases.push_back({"version 2", v.b, false});
    BlobBuilder t(5, 0);
    t.b.push_back(0);
    cases.push_back({"a byte after the end", t.b, false});
    cases.push_back({"23 bytes", std::vector<uint8_t>(t.b.begin(), t.b.begin() + 23), false});
  }
  {
    BlobBuilder b(9, 2);
    b.upload(3, 4, 4, {{0, 0, 4, 4, 0, 0}});
    b.upload(3, 4, 4, {{8, 0, 4, 4, 0, 0}});
    cases.push_back({"two uploads of one serial", b.b, false});
    BlobBuilder e(3, 1);
    // Serials must lie below the next serial, or a later upload would take one already in use.
    e.upload(3, 4, 4, {{0, 0, 4, 4, 0, 0}});
    cases.push_back({"serial equal to the next serial", e.b, false});
    BlobBuilder s(9, 1);
    // 2 + 3 = 5 passes the block's 4 words.
    s.upload(3, 4, 4, {{0, 0, 3, 4, 2, 0}});
    cases.push_back({"src_x + w past the width", s.b, false});
    BlobBuilder o(9, 1);
    // The two pieces share words 2-3 of rows 2-3. Pieces of one upload must not overlap, while the
    // next case shows that pieces of different uploads may.
    o.upload(3, 8, 8, {{0, 0, 4, 4, 0, 0}, {2, 2, 4, 4, 2, 2}});
    cases.push_back({"overlapping fragments of one upload", o.b, false});
    BlobBuilder k(9, 2);
    k.upload(3, 8, 8, {{0, 0, 4, 4, 0, 0}});
    k.upload(4, 8, 8, {{2, 2, 4, 4, 0, 0}});
    cases.push_back({"overlapping fragments of two uploads", k.b, true});
    BlobBuilder f(9, 1);
    f.upload(3, 8, 8, {});
    cases.push_back({"an upload without fragments", f.b, false});
    BlobBuilder c(9, 8193);
    cases.push_back({"8193 uploads", c.b, false});
  }
  const Blob before = blob();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(hd_texture_pack_tracking_state_check(c.bytes.data(), c.bytes.size()), c.ok ? 1 : 0);
    // Accepted blobs are not loaded in this loop, so the tracking still equals before when the
    // next refusal is tried.
    if (!c.ok) {
      EXPECT_EQ(hd_texture_pack_tracking_state_load(pack_, c.bytes.data(), c.bytes.size()), 0);
      const Blob now = blob();
      EXPECT_EQ(now.next, before.next);
      ASSERT_EQ(now.uploads.size(), before.uploads.size());
    }
  }
  // The header-only blob empties the tracking; the next upload takes serial 5.
  ASSERT_EQ(hd_texture_pack_tracking_state_load(pack_, cases[0].bytes.data(), cases[0].bytes.size()), 1);
  EXPECT_EQ(hd_texture_pack_tracking_upload_count(pack_), 0u);
  upload(0, 0, 2, 2, 3);
  EXPECT_EQ(blob().uploads[0].serial, 5u);
}

TEST_F(Tracking, SavingMoreThan8192UploadsFails) {
  const std::vector<uint16_t> w = {1};
  // The uploads fill rows 0 to 7 and one word of row 8. They all lie on different words, so none
  // cuts another and all 8193 stay tracked.
  for (unsigned i = 0; i < 8193; ++i)
    ASSERT_EQ(hd_texture_pack_track_upload(pack_, i % 1024, (i / 1024), 1, 1, w.data(), 1, nullptr), 1);
  // Neither start value is what a failed save leaves, so the test sees that both outputs are
  // cleared.
  void* data = reinterpret_cast<void*>(1);
  size_t size = 7;
  EXPECT_EQ(hd_texture_pack_tracking_state_save(pack_, &data, &size), 0);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(size, 0u);
}

TEST_F(Tracking, ADrawMatchesOnlyAnUploadThatSuppliesAllItsWords) {
  // Palette at (0, 480): 16 words.
  for (int i = 0; i < 16; ++i) vram_[480 * 1024 + i] = static_cast<uint16_t>(0x100 + i);
  uint16_t pal[16];
  for (int i = 0; i < 16; ++i) pal[i] = static_cast<uint16_t>(0x100 + i);
  const uint32_t pal_crc = crc32_compute(pal, 32);
  // Same sizes and seeds as the uploads below, so the CRCs can name the pack's files in advance: a
  // for one exact palette, b for any palette.
  const std::vector<uint16_t> a = block(16, 32, 1), b = block(16, 32, 2);
  char hex[16];
  std::snprintf(hex, sizeof hex, "%08x", pal_crc);
  make_pack({{crc_of(a), hex}, {crc_of(b), "index"}});
  // A 4-bit draw with u 8..71 on page (640, 256) samples words 642..657.
  const uint32_t ca = upload(642, 256, 16, 32, 1);
  HdTextureDrawQuery q = query(640, 256, 0, 8, 71, 0, 31);
  HdTexturePackMatch m;
  ASSERT_EQ(hd_texture_pack_match(pack_, &q, &m), 1);
  EXPECT_EQ(m.texture_crc, ca);
  EXPECT_EQ(m.palette_crc, pal_crc);
  EXPECT_EQ(m.upload_width, 16);
  EXPECT_EQ(m.upload_height, 32);
  EXPECT_EQ(m.source_x, 0);
  EXPECT_EQ(m.source_y, 0);
  // One texel further needs word 658, which the upload did not supply.
  q = query(640, 256, 0, 8, 75, 4, 31);
  EXPECT_EQ(hd_texture_pack_match(pack_, &q, &m), 0);
  // Inside: the first sampled word lies 2 words and 4 rows into the block.
  q = query(640, 256, 0, 16, 40, 4, 20);
  ASSERT_EQ(hd_texture_pack_match(pack_, &q, &m), 1);
  // u 16 is word 16 / 4 = 4 of the page, at column 640 + 4 = 644, which is 2 past the upload's
  // first column.
  EXPECT_EQ(m.source_x, 2);
  EXPECT_EQ(m.source_y, 4);
  // Another palette finds no exact entry and no index entry for this CRC.
  vram_[480 * 1024] = 0x7FFF;
  EXPECT_EQ(hd_texture_pack_match(pack_, &q, &m), 0);
  // A write that cuts one sampled word out ends the match.
  vram_[480 * 1024] = 0x100;
  // The palette had to be put back first, or its change alone would explain a failed match. The
  // query samples words 644-650 of rows 260-276, so this cuts the last word of its first row.
  hd_texture_pack_invalidate(pack_, 650, 260, 1, 1);
  EXPECT_EQ(hd_texture_pack_match(pack_, &q, &m), 0);
  // The index entry matches in 4- and 8-bit modes whatever the palette,
  // and never in 15-bit mode.
  upload(0, 0, 16, 32, 2);
  // Modes 0, 1 and 2 hold 4, 2 and 1 texels in a word, so u 0-63, 0-31 and 0-15 all sample the
  // same 16 words and only the mode differs.
  q = query(0, 0, 0, 0, 63, 0, 31);
  ASSERT_EQ(hd_texture_pack_match(pack_, &q, &m), 1);
  EXPECT_EQ(m.palette_crc, kHdPaletteIndex);
  q = query(0, 0, 1, 0, 31, 0, 31);
  EXPECT_EQ(hd_texture_pack_match(pack_, &q, &m), 1);
  q = query(0, 0, 2, 0, 15, 0, 31);
  EXPECT_EQ(hd_texture_pack_match(pack_, &q, &m), 0);
}

TEST_F(Tracking, TwoHalvesMatchNothingAndAnAmbiguousEntryIsRefused) {
  const std::vector<uint16_t> left = block(8, 16, 1), right = block(8, 16, 2), amb = block(16, 16, 3);
  // Palette 0 makes these keys fit mode 2 draws, which have no palette to hash.
  make_pack({{crc_of(left), "0"}, {crc_of(right), "0"}, {crc_of(amb), "0"}});
  // A second file with the same key as amb makes it ambiguous.
  char name[64];
  std::snprintf(name, sizeof name, "%08X-00000000.png", crc_of(amb));
  texfix::write_png(dir_ / ("p" + std::to_string(packs_)) / name, 1, 1);
  // The folder is scanned when a pack is created, so the added file counts only after reopening.
  // make_pack would not do, as it starts a new folder.
  hd_texture_pack_destroy(pack_);
  char err[256];
  ASSERT_EQ(hd_texture_pack_create((dir_ / ("p" + std::to_string(packs_))).string().c_str(), &pack_, err, sizeof err), 1);
  upload(0, 0, 8, 16, 1);
  upload(8, 0, 8, 16, 2);
  HdTextureDrawQuery q = query(0, 0, 2, 0, 15, 0, 15);
  HdTexturePackMatch m;
  // All 16 words are tracked, but each upload holds only 8 of them, and a match needs a single
  // upload with the full range.
  EXPECT_EQ(hd_texture_pack_match(pack_, &q, &m), 0);
  q = query(0, 0, 2, 0, 7, 0, 15);
  EXPECT_EQ(hd_texture_pack_match(pack_, &q, &m), 1);
  upload(64, 0, 16, 16, 3);
  q = query(64, 0, 2, 0, 15, 0, 15);
  EXPECT_EQ(hd_texture_pack_match(pack_, &q, &m), 2);
  EXPECT_EQ(m.path, nullptr);
}

TEST_F(Tracking, WrappingRangesAndInvalidQueries) {
  // Mode 2 on page x 960 with u 240..15 needs words 176..191 (1200 mod
  // 1024) and 960..975.
  const std::vector<uint16_t> wide = block(1024, 4, 5);
  make_pack({{crc_of(wide), "0"}});
  upload(0, 0, 1024, 4, 5);
  HdTextureDrawQuery q = query(960, 0, 2, 240, 15, 0, 3);
  HdTexturePackMatch m;
  EXPECT_EQ(hd_texture_pack_match(pack_, &q, &m), 1);
  // Word 180 lies in the wrapped part of the range, 176-191, so a cut there must end the match
  // too.
  hd_texture_pack_invalidate(pack_, 180, 1, 1, 1);
  EXPECT_EQ(hd_texture_pack_match(pack_, &q, &m), 0);
  q = query(960, 0, 2, 240, 15, 0, 3);
  // After the cut above even a valid query gives 0, so -1 tells a refusal from a missing match.
  // Each field is put right before the next one is broken, which tests one at a time.
  q.mode = 3;
  EXPECT_EQ(hd_texture_pack_match(pack_, &q, &m), -1);
  q.mode = 2;
  q.vram_words = 524287;
  EXPECT_EQ(hd_texture_pack_match(pack_, &q, &m), -1);
  q.vram_words = 524288;
  q.vram = nullptr;
  EXPECT_EQ(hd_texture_pack_match(pack_, &q, &m), -1);
  // 3 << 7 sets bits 7 and 8, the texture depth field of a PlayStation page word, to 3, which is
  // refused like mode 3 above.
  EXPECT_EQ(hd_texture_pack_match_draw(pack_, 3 << 7, 0, 0, 0, 1, 0, 1, vram_.data(), vram_.size(), &m), -1);
}

}  // namespace
