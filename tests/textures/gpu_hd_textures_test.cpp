// The texture-replacement session over Beetle-layout packs made by the
// test: opening and closing, the tracking hooks, draws answered with
// decoded pixels, reloads, save-state residency and diagnostics. The
// renderer's services are a recording stand-in.
#include "textures/gpu_hd_textures.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/crc32.h"
#include "texture_fixtures.h"
#include "textures/duck_texture_hash.h"
#include "textures/hd_texture_pack.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> g_calls;
int g_cached = 0;

const GpuHdTexturesRenderer kRenderer = {
    [](const char* reason) { g_calls.push_back(std::string("sync ") + reason); },
    [](int mode) { g_calls.push_back("mode " + std::to_string(mode)); },
    [] { g_calls.push_back("clear"); },
    [](uint64_t, uint64_t, int*, int*) { return g_cached; },
};

class Session : public texfix::Folder {
 protected:
  void SetUp() override {
    texfix::Folder::SetUp();
    vram_.assign(524288, 0);
    gpu_hd_textures_set_renderer(&kRenderer);
    gpu_hd_textures_set_vram(vram_.data());
    // The texture: 8 x 4 words at (320, 0), 15-bit; and an 8-bit one at
    // (384, 0) whose pack entry is palette-free ("index").
    tex_ = block(8, 4, 100);
    idx_ = block(4, 4, 500);
    pack_ = make_pack("pack", {{crc(tex_), "00000000", 16, 8}, {crc(idx_), "index", 8, 4}});
    g_calls.clear();
  }
  void TearDown() override {
    gpu_hd_textures_shutdown();
    gpu_hd_textures_set_vram(nullptr);
    gpu_hd_textures_set_renderer(nullptr);
    texfix::Folder::TearDown();
  }
  static std::vector<uint16_t> block(unsigned w, unsigned h, uint16_t seed) {
    std::vector<uint16_t> v(static_cast<size_t>(w) * h);
    for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<uint16_t>(seed + i * 3);
    return v;
  }
  static uint32_t crc(const std::vector<uint16_t>& w) {
    return crc32_compute(w.data(), static_cast<uint32_t>(w.size() * 2));
  }
  struct Image {
    uint32_t crc;
    const char* pal;
    int w, h;
  };
  fs::path make_pack(const std::string& name, const std::vector<Image>& images) {
    const fs::path root = dir_ / name;
    for (const Image& i : images) {
      char file[64];
      std::snprintf(file, sizeof file, "%08x-%s.png", i.crc, i.pal);
      texfix::write_png(root / file, i.w, i.h);
    }
    return root;
  }
  // Stores words at (x, y) as the renderer would, then tells the hook.
  void upload(unsigned x, unsigned y, unsigned w, unsigned h, const std::vector<uint16_t>& words) {
    gpu_hd_textures_begin_upload(x, y, static_cast<int>(w), static_cast<int>(h));
    for (unsigned j = 0; j < h; ++j)
      for (unsigned i = 0; i < w; ++i) vram_[((y + j) & 511) * 1024 + ((x + i) & 1023)] = words[j * w + i];
    gpu_hd_textures_track_upload(x, y, w, h);
  }
  int open(const fs::path& root, int replacements = 1) {
    error_[0] = 'x';
    return gpu_hd_textures_configure(root.string().c_str(), replacements, 0, error_, sizeof error_);
  }
  // A 15-bit draw on page 5 (x 320) over texels u0..u1, v0..v1.
  int draw(int u0, int v0, int u1, int v1, GpuHdTextureImage* img, unsigned tpage = 5 | (2 << 7)) {
    const int uv[4] = {u0, v0, u1, v1};
    return gpu_hd_textures_acquire_gl_draw(tpage, 0, 480, uv, 0, 0, img);
  }
  std::vector<uint16_t> vram_, tex_, idx_;
  fs::path pack_;
  char error_[256] = {};
};

TEST_F(Session, OpeningAndClosing) {
  const uint64_t g0 = gpu_hd_textures_generation();
  EXPECT_EQ(gpu_hd_textures_configure(nullptr, 1, 0, error_, sizeof error_), 0);
  EXPECT_STREQ(error_, "Select an external texture-pack directory.");
  EXPECT_EQ(gpu_hd_textures_generation(), g0);
  EXPECT_TRUE(g_calls.empty());
  ASSERT_EQ(open(pack_), 1) << error_;
  EXPECT_STREQ(error_, "");
  EXPECT_EQ(gpu_hd_textures_generation(), g0 + 1);
  EXPECT_EQ(gpu_hd_textures_active(), 1);
  EXPECT_EQ(gpu_hd_textures_replacements_enabled(), 1);
  EXPECT_EQ(gpu_hd_textures_dump_enabled(), 0);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"mode 1", "clear"}));
  GpuHdTexturesDiag d;
  gpu_hd_textures_get_diag(&d);
  EXPECT_EQ(std::string(d.root), pack_.string());
  EXPECT_EQ(d.format, 1);
  EXPECT_EQ(d.replacement_count, 2u);
  // Dumping beside a Beetle-layout pack goes to the DuckStation-layout one.
  EXPECT_EQ(gpu_hd_textures_configure(pack_.string().c_str(), 1, 1, error_, sizeof error_), 1) << error_;
  EXPECT_EQ(gpu_hd_textures_dump_enabled(), 1);
  EXPECT_EQ(gpu_hd_textures_generation(), g0 + 2);
  // Nothing and no flags closes.
  g_calls.clear();
  EXPECT_EQ(gpu_hd_textures_configure("", 0, 0, error_, sizeof error_), 1);
  EXPECT_EQ(gpu_hd_textures_active(), 0);
  EXPECT_EQ(gpu_hd_textures_generation(), g0 + 3);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"mode 0", "clear"}));
  EXPECT_EQ(gpu_hd_textures_reload(error_, sizeof error_), 0);
  EXPECT_STREQ(error_, "No texture-pack session is active.");
  gpu_hd_textures_get_diag(&d);
  EXPECT_STREQ(d.root, "");
  EXPECT_EQ(d.format, 0);
}

TEST_F(Session, ATrackedUploadIsReplacedInItsDraws) {
  ASSERT_EQ(open(pack_), 1) << error_;
  upload(320, 0, 8, 4, tex_);
  GpuHdTextureImage img;
  // Texels 2..5 of rows 1..2: the replacement (16 x 8, preloaded) covers
  // the 8 x 4 texels of the whole upload, which starts at texel 0.
  ASSERT_EQ(draw(2, 1, 5, 2, &img), 1);
  EXPECT_EQ(img.width, 16u);
  EXPECT_EQ(img.height, 8u);
  EXPECT_EQ(img.stride, 64);
  EXPECT_EQ(img.source_u, 0);
  EXPECT_EQ(img.source_v, 0);
  EXPECT_EQ(img.source_width, 8);
  EXPECT_EQ(img.source_height, 4);
  EXPECT_EQ(img.mode, kHdImageBeetle);
  EXPECT_EQ(img.key, static_cast<uint64_t>(crc(tex_)) << 32);
  EXPECT_EQ(img.generation, gpu_hd_textures_generation());
  const std::vector<uint8_t> want = texfix::gradient(16, 8);
  ASSERT_NE(img.rgba, nullptr);
  EXPECT_EQ(std::memcmp(img.rgba, want.data(), want.size()), 0);
  gpu_hd_textures_release_image(&img);
  EXPECT_EQ(img.holder, nullptr);
  gpu_hd_textures_release_image(&img);
  // A draw past the upload, one with u beyond 255, and one in mode 3 get
  // nothing; all count as queries.
  EXPECT_EQ(draw(2, 1, 8, 2, &img), 0);
  EXPECT_EQ(draw(0, 0, 256, 2, &img), 0);
  EXPECT_EQ(draw(0, 0, 3, 2, &img, 5 | (3 << 7)), 0);
  EXPECT_EQ(img.holder, nullptr);
  // A GPU write over the texture ends the replacement.
  gpu_hd_textures_invalidate(322, 1, 1, 1);
  EXPECT_EQ(draw(2, 1, 5, 2, &img), 0);
  GpuHdTexturesDiag d;
  gpu_hd_textures_get_diag(&d);
  EXPECT_EQ(d.draw_queries, 5u);
  EXPECT_EQ(d.matched_draws, 1u);
  EXPECT_EQ(d.ready_draws, 1u);
  gpu_hd_textures_note_applied();
  gpu_hd_textures_note_gl_cache(0);
  gpu_hd_textures_note_gl_cache(1);
  gpu_hd_textures_get_diag(&d);
  EXPECT_EQ(d.applied_draws, 1u);
  EXPECT_EQ(d.gl_uploads, 1u);
  EXPECT_EQ(d.gl_evictions, 1u);
}

TEST_F(Session, AnIndexEntryAnswersWithTheIndexedMode) {
  ASSERT_EQ(open(pack_), 1) << error_;
  upload(384, 0, 4, 4, idx_);
  GpuHdTextureImage img;
  // 8-bit page 6 (x 384): texels 2..7 are words 1..3; the first sampled
  // word lies 1 word in, so the replacement starts 2 texels before u 2.
  ASSERT_EQ(draw(2, 0, 7, 3, &img, 6 | (1 << 7)), 1);
  EXPECT_EQ(img.mode, kHdImageIndexed);
  EXPECT_EQ(img.source_u, 0);
  EXPECT_EQ(img.source_width, 8);
  gpu_hd_textures_release_image(&img);
  // The texture window folds u 130..135 onto 2..7 (mask 16 x 8 texels, offset 0).
  const int uv[4] = {130, 0, 135, 3};
  ASSERT_EQ(gpu_hd_textures_acquire_gl_draw(6 | (1 << 7), 0, 480, uv, 16, 0, &img), 1);
  gpu_hd_textures_release_image(&img);
}

TEST_F(Session, WithoutReplacementsNoDrawIsAnswered) {
  ASSERT_EQ(open(pack_, 0), 1) << error_;
  EXPECT_EQ(gpu_hd_textures_active(), 0);
  upload(320, 0, 8, 4, tex_);
  GpuHdTextureImage img;
  EXPECT_EQ(draw(2, 1, 5, 2, &img), 0);
}

TEST_F(Session, TheHooksResetOrCutTheTracking) {
  ASSERT_EQ(open(pack_), 1) << error_;
  GpuHdTextureImage img;
  struct Case {
    const char* what;
    void (*act)();
    bool still;
  };
  const Case cases[] = {
      {"a full-VRAM upload", [] { gpu_hd_textures_track_upload(0, 0, 1024, 512); }, false},
      {"a write wider than VRAM", [] { gpu_hd_textures_invalidate(0, 0, 1025, 1); }, false},
      {"a copy of width 0", [] { gpu_hd_textures_begin_copy(0, 0, 0, 0, 0, 4); }, false},
      {"a copy onto the texture", [] {
         gpu_hd_textures_begin_copy(0, 0, 323, 2, 1, 1);
         gpu_hd_textures_end_copy();
       }, false},
      {"a copy elsewhere", [] {
         gpu_hd_textures_begin_copy(320, 0, 600, 300, 8, 4);
         gpu_hd_textures_end_copy();
       }, true},
      {"an empty write", [] { gpu_hd_textures_invalidate(320, 0, 0, 4); }, true},
      {"a write far away", [] { gpu_hd_textures_invalidate(0, 400, 16, 16); }, true},
      {"a write through the VRAM edge", [] { gpu_hd_textures_invalidate(1344 + 1, 512 + 1, 1, 1); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    upload(320, 0, 8, 4, tex_);
    ASSERT_EQ(draw(0, 0, 7, 3, &img), 1);
    gpu_hd_textures_release_image(&img);
    c.act();
    EXPECT_EQ(draw(0, 0, 7, 3, &img), c.still ? 1 : 0);
    gpu_hd_textures_release_image(&img);
  }
}

TEST_F(Session, AnUploadAcrossTheRightEdgeReadsWrappedColumns) {
  const std::vector<uint16_t> w = block(8, 2, 900);
  const fs::path p = make_pack("wrap", {{crc(w), "00000000", 8, 2}});
  ASSERT_EQ(open(p), 1) << error_;
  upload(1020, 0, 8, 2, w);  // columns 1020-1023 and 0-3
  char text[512];
  EXPECT_EQ(gpu_hd_textures_debug_uploads_at(1, 1, text, sizeof text), 1u);
  EXPECT_NE(std::strstr(text, "\"rect\":[0,0,4,2],\"src\":[4,0]"), nullptr) << text;
  EXPECT_NE(std::strstr(text, "\"in_pack\":1"), nullptr) << text;
}

TEST_F(Session, AReloadOfTheSameRootKeepsTrackingAndAFailedOneKeepsTheSession) {
  ASSERT_EQ(open(pack_), 1) << error_;
  upload(320, 0, 8, 4, tex_);
  ASSERT_EQ(gpu_hd_textures_reload(error_, sizeof error_), 1) << error_;
  GpuHdTextureImage img;
  EXPECT_EQ(draw(0, 0, 7, 3, &img), 1);  // no new upload needed
  gpu_hd_textures_release_image(&img);
  const uint64_t g = gpu_hd_textures_generation();
  // A plain file cannot become a DuckStation-layout root.
  texfix::write_text(dir_ / "plain", "x");
  EXPECT_EQ(open(dir_ / "plain"), 0);
  EXPECT_STREQ(error_, "Not a directory");
  EXPECT_EQ(gpu_hd_textures_generation(), g);
  EXPECT_EQ(draw(0, 0, 7, 3, &img), 1);
  gpu_hd_textures_release_image(&img);
  // Another root starts with nothing tracked.
  const fs::path other = make_pack("other", {{crc(tex_), "00000000", 4, 4}});
  ASSERT_EQ(open(other), 1) << error_;
  EXPECT_EQ(draw(0, 0, 7, 3, &img), 0);
}

TEST_F(Session, TrackingRidesInAResidencyChunk) {
  ASSERT_EQ(open(pack_), 1) << error_;
  upload(320, 0, 8, 4, tex_);
  void* chunk = nullptr;
  size_t size = 0;
  ASSERT_EQ(gpu_hd_textures_residency_save(&chunk, &size), 1);
  ASSERT_GE(size, 16u);
  EXPECT_EQ(std::memcmp(chunk, "PHDR", 4), 0);
  const uint8_t* c = static_cast<const uint8_t*>(chunk);
  EXPECT_EQ(c[4], 2);  // version
  const uint32_t vram_crc = c[8] | c[9] << 8 | c[10] << 16 | static_cast<uint32_t>(c[11]) << 24;
  EXPECT_EQ(vram_crc, crc32_compute(vram_.data(), 1u << 20));
  std::vector<uint8_t> saved(c, c + size);
  std::free(chunk);
  gpu_hd_textures_reset_tracking();
  GpuHdTextureImage img;
  EXPECT_EQ(draw(0, 0, 7, 3, &img), 0);
  // Refusals change nothing: another version, another VRAM, another pack.
  std::vector<uint8_t> v1 = saved;
  v1[4] = 1;
  EXPECT_EQ(gpu_hd_textures_residency_load(v1.data(), v1.size()), 0);
  vram_[5] ^= 1;
  EXPECT_EQ(gpu_hd_textures_residency_load(saved.data(), saved.size()), 0);
  vram_[5] ^= 1;
  EXPECT_EQ(gpu_hd_textures_residency_load(saved.data(), 15), 0);
  EXPECT_EQ(draw(0, 0, 7, 3, &img), 0);
  ASSERT_EQ(gpu_hd_textures_residency_load(saved.data(), saved.size()), 1);
  EXPECT_EQ(draw(0, 0, 7, 3, &img), 1);
  gpu_hd_textures_release_image(&img);
  const fs::path other = make_pack("other", {{crc(tex_), "00000000", 4, 4}, {7, "00000000", 1, 1}});
  ASSERT_EQ(open(other), 1) << error_;
  EXPECT_EQ(gpu_hd_textures_residency_load(saved.data(), saved.size()), 0);
  EXPECT_EQ(draw(0, 0, 7, 3, &img), 0);
}

TEST_F(Session, ARestageFindsPackTexturesStillInVram) {
  ASSERT_EQ(open(pack_), 1) << error_;
  upload(320, 0, 8, 4, tex_);
  upload(320, 0, 8, 4, tex_);  // the same rectangle once in the list
  // VRAM replaced wholesale with the same content (a state load): the
  // restage finds the texture by its CRC.
  gpu_hd_textures_restage();
  GpuHdTextureImage img;
  EXPECT_EQ(draw(0, 0, 7, 3, &img), 1);
  gpu_hd_textures_release_image(&img);
  // 256 more single words of a pack texture push the first rectangle out.
  const std::vector<uint16_t> one = {4242};
  const fs::path p = make_pack("ones", {{crc(tex_), "00000000", 2, 2}, {crc(one), "00000000", 1, 1}});
  ASSERT_EQ(open(p), 1) << error_;
  upload(320, 0, 8, 4, tex_);
  for (unsigned i = 0; i < 256; ++i) upload(i, 300, 1, 1, one);
  gpu_hd_textures_restage();
  EXPECT_EQ(draw(0, 0, 7, 3, &img), 0);
  char text[256];
  EXPECT_EQ(gpu_hd_textures_debug_uploads_at(0, 300, text, sizeof text), 1u);
  EXPECT_EQ(gpu_hd_textures_debug_uploads_at(255, 300, text, sizeof text), 1u);
}

TEST_F(Session, TheDiagnosticTextStaysPutWhileUnchanged) {
  texfix::write_text(pack_ / "config.yaml", "Unknown: 1\n");
  texfix::write_text(pack_ / "dumps", "a file where the dumps would go");
  ASSERT_EQ(open(pack_), 1) << error_;
  GpuHdTexturesDiag a, b;
  gpu_hd_textures_get_diag(&a);
  gpu_hd_textures_get_diag(&b);
  EXPECT_EQ(a.diagnostic, b.diagnostic);
  EXPECT_STREQ(a.diagnostic, "unsupported config.yaml option: Unknown");
  g_calls.clear();
  gpu_hd_textures_set_dump_enabled(1);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"sync hd_set_dump", "mode 1"}));
  // A 4-bit 16 x 16 texel texture drawn once, then dumping switched off:
  // the dump cannot be written, and the session says so.
  upload(320, 0, 4, 16, block(4, 16, 7));
  GpuHdTextureImage img;
  EXPECT_EQ(draw(0, 0, 15, 15, &img, 5), 0);
  gpu_hd_textures_set_dump_enabled(0);
  EXPECT_EQ(gpu_hd_textures_dump_enabled(), 1);  // still on in name
  gpu_hd_textures_get_diag(&b);
  EXPECT_EQ(b.dump, 0);
  EXPECT_EQ(std::string(b.diagnostic).rfind("unsupported config.yaml option: Unknown; cannot create texture dump "
                                            "directory: ", 0),
            0u)
      << b.diagnostic;
  EXPECT_STREQ(a.diagnostic, "unsupported config.yaml option: Unknown");  // the earlier text is still alive
}

TEST_F(Session, AFolderWithoutBeetleContentIsADuckStationPack) {
  // A 15-bit texture of 16 x 16 words at (320, 0) and its replacement,
  // named by the XXH3 of the words; the folder gains its two subfolders.
  const std::vector<uint16_t> words = block(16, 16, 900);
  const uint64_t hash = duck_texture_hash_words_le(words.data(), words.size());
  char name[128];
  std::snprintf(name, sizeof name, "texupload-C16-%016llX-16x16-0-0-16x16.png",
                static_cast<unsigned long long>(hash));
  const fs::path root = dir_ / "duck";
  texfix::write_png(root / "replacements" / name, 32, 32);
  ASSERT_EQ(gpu_hd_textures_configure(root.string().c_str(), 1, 1, error_, sizeof error_), 1) << error_;
  EXPECT_TRUE(fs::is_directory(root / "dumps"));
  GpuHdTexturesDiag d;
  gpu_hd_textures_get_diag(&d);
  EXPECT_EQ(d.format, 2);
  EXPECT_EQ(d.replacement_count, 1u);
  upload(320, 0, 16, 16, words);
  GpuHdTextureImage img;
  ASSERT_EQ(draw(2, 3, 9, 12, &img), 1);  // preloaded: ready at once
  EXPECT_EQ(img.width, 32u);
  EXPECT_EQ(img.mode, kHdImageDuck);
  EXPECT_EQ(img.key, 1u);
  EXPECT_EQ(img.source_u, 0);
  EXPECT_EQ(img.source_width, 16);
  gpu_hd_textures_release_image(&img);
  // Half of the draw past the texture: no single image covers it, and a
  // composition twice the draw's size answers (the image's scale).
  ASSERT_EQ(draw(8, 0, 23, 7, &img), 1);
  EXPECT_EQ(img.mode, kHdImageComposition);
  EXPECT_EQ(img.width, 32u);
  EXPECT_EQ(img.height, 16u);
  EXPECT_EQ(img.source_u, 8);
  EXPECT_EQ(img.source_width, 16);
  gpu_hd_textures_release_image(&img);
  // A 4-bit draw over the upload is dumped when dumping stops.
  std::vector<uint16_t> p4 = block(4, 16, 11);
  upload(640, 0, 4, 16, p4);
  EXPECT_EQ(draw(0, 0, 15, 15, &img, 10), 0);
  gpu_hd_textures_set_dump_enabled(0);
  EXPECT_EQ(gpu_hd_textures_dump_enabled(), 0);
  size_t files = 0;
  for (const auto& e : fs::directory_iterator(root / "dumps")) files += e.path().extension() == ".png";
  EXPECT_EQ(files, 1u);
  gpu_hd_textures_get_diag(&d);
  EXPECT_EQ(d.dumped_textures, 1u);
  // The dump, moved into the replacements, replaces the texture it shows.
  for (const auto& e : fs::directory_iterator(root / "dumps"))
    fs::rename(e.path(), root / "replacements" / e.path().filename());
  ASSERT_EQ(gpu_hd_textures_configure(root.string().c_str(), 1, 0, error_, sizeof error_), 1) << error_;
  upload(640, 0, 4, 16, p4);
  ASSERT_EQ(draw(0, 0, 15, 15, &img, 10), 1);
  EXPECT_EQ(img.width, 16u);
  EXPECT_EQ(img.key, 2u);
  gpu_hd_textures_release_image(&img);
}

}  // namespace
