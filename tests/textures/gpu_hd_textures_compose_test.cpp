// Draws that no single DuckStation-layout replacement covers: the session
// composes one image from the replacements of the draw's pieces over its
// native texels. The expected texels are worked out by hand from the
// sample positions of each output pixel.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <thread>
#include <cstdio>
#include <functional>
#include <string>

#include "texture_fixtures.h"
#include "textures/duck_texture_hash.h"
#include "textures/gpu_hd_textures.h"
#include "textures/texture_preload.h"

namespace {

namespace fs = std::filesystem;

using Pixel = std::array<uint8_t, 4>;

class Composition : public texfix::Folder {
 protected:
  void SetUp() override {
    texfix::Folder::SetUp();
    vram_.assign(524288, 0);
    gpu_hd_textures_set_vram(vram_.data());
    root_ = dir_ / "duck";
  }
  void TearDown() override {
    psx_texpreload::fault_mode() = 0;
    gpu_hd_textures_shutdown();
    gpu_hd_textures_set_vram(nullptr);
    texfix::Folder::TearDown();
  }
  // Distinct 15-bit words, none of them 0.
  static std::vector<uint16_t> words(unsigned w, unsigned h, uint16_t seed) {
    std::vector<uint16_t> v(static_cast<size_t>(w) * h);
    for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<uint16_t>(seed + i * 3);
    return v;
  }
  // The replacement of a 15-bit upload of w x h words, an image of
  // iw x ih pixels coloured by `colour`.
  void replace(const std::vector<uint16_t>& up, unsigned w, unsigned h, int iw, int ih,
               const std::function<Pixel(int, int)>& colour, bool semi = false) {
    char name[160];
    std::snprintf(name, sizeof name, "texupload-%sC16-%016llX-%ux%u-0-0-%ux%u.png", semi ? "ST" : "",
                  static_cast<unsigned long long>(duck_texture_hash_words_le(up.data(), up.size())), w, h, w, h);
    std::vector<uint8_t> rgba(static_cast<size_t>(iw) * ih * 4);
    for (int y = 0; y < ih; ++y)
      for (int x = 0; x < iw; ++x) {
        const Pixel p = colour(x, y);
        std::copy(p.begin(), p.end(), &rgba[(static_cast<size_t>(y) * iw + x) * 4]);
      }
    texfix::write_file(root_ / "replacements" / name, texfix::png_bytes(rgba, iw, ih));
  }
  void upload(unsigned x, unsigned y, unsigned w, unsigned h, const std::vector<uint16_t>& v) {
    gpu_hd_textures_begin_upload(x, y, static_cast<int>(w), static_cast<int>(h));
    for (unsigned j = 0; j < h; ++j)
      for (unsigned i = 0; i < w; ++i) vram_[(y + j) * 1024 + x + i] = v[j * w + i];
    gpu_hd_textures_track_upload(x, y, w, h);
  }
  void open() {
    char error[256] = "";
    ASSERT_EQ(gpu_hd_textures_configure(root_.string().c_str(), 1, 0, error, sizeof error), 1) << error;
  }
  // A 15-bit draw on texture page `page` over texels u0..u1, v0..v1.
  static int draw(int u0, int v0, int u1, int v1, GpuHdTextureImage* img, unsigned page = 5) {
    const int uv[4] = {u0, v0, u1, v1};
    return gpu_hd_textures_acquire_gl_draw(page | (2 << 7), 0, 480, uv, 0, 0, img);
  }
  static Pixel at(const GpuHdTextureImage& img, unsigned x, unsigned y) {
    const uint8_t* p = img.rgba + static_cast<size_t>(y) * img.stride + x * 4;
    return {p[0], p[1], p[2], p[3]};
  }
  static GpuHdTexturesDiag diag() {
    GpuHdTexturesDiag d;
    gpu_hd_textures_get_diag(&d);
    return d;
  }
  std::vector<uint16_t> vram_;
  fs::path root_;
};

Pixel grad(int x, int y) { return {uint8_t(x), uint8_t(y), 7, 255}; }

TEST_F(Composition, TwoUploadsSideBySideAreComposedIntoOneImage) {
  // A: 8 x 8 words at (320, 0) with a 16 x 16 image (twice the size); B:
  // 8 x 8 words at (328, 0) with an 8 x 8 image. The draw u 4..11, v 0..3
  // takes the right half of A's top and the left half of B's.
  const auto a = words(8, 8, 100), b = words(8, 8, 900);
  replace(a, 8, 8, 16, 16, grad);
  replace(b, 8, 8, 8, 8, [](int x, int y) { return Pixel{uint8_t(100 + x), uint8_t(200 + y), 9, 255}; });
  open();
  upload(320, 0, 8, 8, a);
  upload(328, 0, 8, 8, b);
  GpuHdTextureImage img;
  ASSERT_EQ(draw(4, 0, 11, 3, &img), 1);
  // The larger scale (2) sizes the image: 8 x 4 texels become 16 x 8.
  EXPECT_EQ(img.mode, kHdImageComposition);
  EXPECT_EQ(img.width, 16u);
  EXPECT_EQ(img.height, 8u);
  EXPECT_EQ(img.stride, 64);
  EXPECT_EQ(img.source_u, 4);
  EXPECT_EQ(img.source_v, 0);
  EXPECT_EQ(img.source_width, 8);
  EXPECT_EQ(img.source_height, 4);
  EXPECT_EQ(img.key, (uint64_t{1} << 63) | 1);
  // Output x samples texel 4.25 + x / 2, y samples 0.25 + y / 2. Left of
  // x 8 that lands in A at image pixel (2 x texel) = (x + 8, y); from x 8
  // on in B at (texel - 8) = ((x - 8) / 2, y / 2).
  for (unsigned y = 0; y < 8; ++y) {
    for (unsigned x = 0; x < 16; ++x) {
      const Pixel want = x < 8 ? Pixel{uint8_t(x + 8), uint8_t(y), 7, 255}
                               : Pixel{uint8_t(100 + (x - 8) / 2), uint8_t(200 + y / 2), 9, 255};
      ASSERT_EQ(at(img, x, y), want) << x << "," << y;
    }
  }
  GpuHdTexturesDiag d = diag();
  EXPECT_EQ(d.composition_builds, 1u);
  EXPECT_EQ(d.composition_pixels, 128u);
  EXPECT_EQ(d.composition_hits, 0u);
  // The same draw again finds the composition.
  GpuHdTextureImage again;
  ASSERT_EQ(draw(4, 0, 11, 3, &again), 1);
  EXPECT_EQ(again.rgba, img.rgba);
  EXPECT_EQ(again.key, img.key);
  d = diag();
  EXPECT_EQ(d.composition_builds, 1u);
  EXPECT_EQ(d.composition_hits, 1u);
  gpu_hd_textures_release_image(&again);
  // A reset of the tracking empties the list; the image handed out stays.
  gpu_hd_textures_reset_tracking();
  EXPECT_EQ(at(img, 15, 7), (Pixel{103, 203, 9, 255}));
  gpu_hd_textures_release_image(&img);
}

TEST_F(Composition, BesideAPartTheNativeTexelsShowAndHolesStayHoles) {
  // Only A (4 x 2 words at (320, 0), a 4 x 2 image) is replaced; the draw
  // u 2..5, v 0..1 also covers 2 x 2 words at (324, 0) written directly.
  // The image's pixel (3, 0) is transparent: a hole.
  const auto a = words(4, 2, 50);
  replace(a, 4, 2, 4, 2, [](int x, int y) {
    return x == 3 && y == 0 ? Pixel{10, 20, 30, 0} : Pixel{uint8_t(40 + x), uint8_t(60 + y), 1, 255};
  });
  open();
  upload(320, 0, 4, 2, a);
  // Native 15-bit words and their colours, worked out by hand: 5-bit
  // channels to 8 bits, alpha 0 for the word 0, 128 with bit 15, else 255.
  vram_[324] = 0x7FFF;         // white
  vram_[325] = 0x001F;         // red
  vram_[1024 + 324] = 0x8421;  // (1, 1, 1) with bit 15: 8, 8, 8 semi
  vram_[1024 + 325] = 0x0000;  // transparent
  GpuHdTextureImage img;
  ASSERT_EQ(draw(2, 0, 5, 1, &img), 1);
  ASSERT_EQ(img.mode, kHdImageComposition);
  ASSERT_EQ(img.width, 4u);
  ASSERT_EQ(img.height, 2u);
  const Pixel want[2][4] = {
      {{42, 60, 1, 255}, {0, 0, 0, 0}, {255, 255, 255, 255}, {255, 0, 0, 255}},
      {{42, 61, 1, 255}, {43, 61, 1, 255}, {8, 8, 8, 128}, {0, 0, 0, 0}},
  };
  for (unsigned y = 0; y < 2; ++y)
    for (unsigned x = 0; x < 4; ++x) EXPECT_EQ(at(img, x, y), want[y][x]) << x << "," << y;
  gpu_hd_textures_release_image(&img);
  // New native texels under the draw make a new composition.
  vram_[325] = 0x03E0;
  ASSERT_EQ(draw(2, 0, 5, 1, &img), 1);
  EXPECT_EQ(at(img, 3, 0), (Pixel{0, 255, 0, 255}));
  EXPECT_EQ(img.key, (uint64_t{1} << 63) | 2);
  EXPECT_EQ(diag().composition_builds, 2u);
  gpu_hd_textures_release_image(&img);
}

TEST_F(Composition, SemiTransparentPartsSortTheirPixelsByAlpha) {
  // An "ST" replacement: all-zero and opaque black pixels are holes, alpha
  // below 243 is semi-transparent (128), the rest opaque.
  const Pixel px[4] = {{0, 0, 0, 0}, {0, 0, 0, 255}, {90, 80, 70, 242}, {90, 80, 70, 243}};
  const auto a = words(4, 1, 70);
  replace(a, 4, 1, 4, 1, [&](int x, int) { return px[x]; }, true);
  open();
  upload(320, 0, 4, 1, a);
  vram_[324] = 0x7FFF;
  GpuHdTextureImage img;
  ASSERT_EQ(draw(0, 0, 4, 0, &img), 1);
  ASSERT_EQ(img.width, 5u);
  const Pixel want[5] = {{0, 0, 0, 0}, {0, 0, 0, 0}, {90, 80, 70, 128}, {90, 80, 70, 255}, {255, 255, 255, 255}};
  for (unsigned x = 0; x < 5; ++x) EXPECT_EQ(at(img, x, 0), want[x]) << x;
  gpu_hd_textures_release_image(&img);
}

TEST_F(Composition, TheLinearFilterBlendsTheTwoNearestPixels) {
  // A: 2 x 1 words at (320, 0), an image of 2 x 1 pixels (red 0 and 200);
  // B: 2 x 1 words at (322, 0), an image of 4 x 1. B's scale makes the
  // composition 8 x 1 for the draw u 0..3, so A's pixels are sampled
  // between their centres: output x samples A's pixel x / 2 + 0.25.
  struct Case {
    bool linear;
    uint8_t red[4];
  };
  // Nearest: floor(0.25, 0.75, 1.25, 1.75). Linear, around fx - 0.5 =
  // -0.25 (clamped: all 0), 0.25 (0.75 x 0 + 0.25 x 200), 0.75 (150),
  // 1.25 (pixel 1 and its clamped neighbour: 200).
  const Case cases[] = {{false, {0, 0, 200, 200}}, {true, {0, 50, 150, 200}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.linear);
    gpu_hd_textures_shutdown();
    std::error_code ec;
    fs::remove_all(root_, ec);
    const auto a = words(2, 1, 30), b = words(2, 1, 3000);
    replace(a, 2, 1, 2, 1, [](int x, int) { return Pixel{uint8_t(x * 200), 9, 9, 255}; });
    replace(b, 2, 1, 4, 1, [](int, int) { return Pixel{1, 2, 3, 255}; });
    texfix::write_text(root_ / "config.yaml", c.linear ? "ReplacementScaleLinearFilter: true\n" : "");
    open();
    upload(320, 0, 2, 1, a);
    upload(322, 0, 2, 1, b);
    GpuHdTextureImage img;
    ASSERT_EQ(draw(0, 0, 3, 0, &img), 1);
    ASSERT_EQ(img.width, 8u);
    ASSERT_EQ(img.height, 1u);
    for (unsigned x = 0; x < 4; ++x) EXPECT_EQ(at(img, x, 0), (Pixel{c.red[x], 9, 9, 255})) << x;
    EXPECT_EQ(at(img, 7, 0), (Pixel{1, 2, 3, 255}));
    gpu_hd_textures_release_image(&img);
  }
}

TEST_F(Composition, APartDecodedLaterMakesANewComposition) {
  // The preload loses its first image (an injected fault), so that image
  // is decoded on demand: the first composition holds the other part only;
  // once both are decoded the same draw builds a new one.
  const auto a = words(4, 1, 40), b = words(4, 1, 4000);
  replace(a, 4, 1, 4, 1, [](int, int) { return Pixel{50, 60, 70, 255}; });
  replace(b, 4, 1, 4, 1, [](int, int) { return Pixel{80, 90, 100, 255}; });
  psx_texpreload::fault_mode() = 1;
  open();
  psx_texpreload::fault_mode() = 0;
  upload(320, 0, 4, 1, a);
  upload(324, 0, 4, 1, b);
  // Pixel 1 lies in A, pixel 6 in B: a replaced one shows its image.
  auto replaced = [](const GpuHdTextureImage& img) {
    return int(at(img, 1, 0) == Pixel{50, 60, 70, 255}) + int(at(img, 6, 0) == Pixel{80, 90, 100, 255});
  };
  GpuHdTextureImage first;
  ASSERT_EQ(draw(0, 0, 7, 0, &first), 1);
  EXPECT_EQ(replaced(first), 1);
  // Draws until the second image is decoded: meanwhile they find the
  // partial composition; then one builds the whole.
  GpuHdTextureImage img;
  for (int i = 0; i < 10000 && diag().composition_builds == 1; ++i) {
    ASSERT_EQ(draw(0, 0, 7, 0, &img), 1);
    if (diag().composition_builds == 1) {
      EXPECT_EQ(img.key, first.key);
    }
    gpu_hd_textures_release_image(&img);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(diag().composition_builds, 2u);
  ASSERT_EQ(draw(0, 0, 7, 0, &img), 1);
  EXPECT_NE(img.key, first.key);
  EXPECT_EQ(replaced(img), 2);
  gpu_hd_textures_release_image(&img);
  gpu_hd_textures_release_image(&first);
}

TEST_F(Composition, PartsThatCannotBeDecodedOrComposedAnswerAsTheyShould) {
  // A: 64 x 1 words at (320, 0), B: 64 x 1 at (384, 0); the draw u 0..127
  // spans both. A's image width sets the composition's: 2 x width.
  struct Case {
    const char* what;
    int a_width;       // 0: a broken file
    bool b_broken;
    unsigned page;     // 5, or 15 to run off the edge of VRAM
    uint32_t width;    // 0: no answer
  };
  const Case cases[] = {
      {"exactly 8192 pixels wide", 4096, false, 5, 8192},
      {"one past 8192 is refused", 4097, false, 5, 0},
      {"a broken part leaves the other", 64, true, 5, 128},
      {"no part decodes", 0, true, 5, 0},
      {"off the right edge of VRAM", 64, false, 15, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    gpu_hd_textures_shutdown();
    std::error_code ec;
    fs::remove_all(root_, ec);
    const unsigned x = c.page * 64;
    const auto a = words(64, 1, 10), b = words(64, 1, 2000);
    auto broken = [&](const std::vector<uint16_t>& up) {
      char name[160];
      std::snprintf(name, sizeof name, "texupload-C16-%016llX-64x1-0-0-64x1.png",
                    static_cast<unsigned long long>(duck_texture_hash_words_le(up.data(), up.size())));
      texfix::write_text(root_ / "replacements" / name, "not an image");
    };
    if (c.a_width) replace(a, 64, 1, c.a_width, 1, grad);
    else broken(a);
    if (c.b_broken) broken(b);
    if (!c.b_broken) replace(b, 64, 1, 64, 1, [](int x, int) { return Pixel{uint8_t(x), 1, 2, 255}; });
    open();
    upload(x, 0, 64, 1, a);
    if (c.page != 15) upload(x + 64, 0, 64, 1, b);
    GpuHdTextureImage img;
    const int u0 = c.page == 15 ? 32 : 0, u1 = c.page == 15 ? 95 : 127;
    EXPECT_EQ(draw(u0, 0, u1, 0, &img, c.page), c.width ? 1 : 0);
    EXPECT_EQ(img.width, c.width);
    if (c.width == 0) {
      EXPECT_EQ(img.holder, nullptr);
    }
    if (c.width == 128) {
      // A's texels from its image, B's native words (B's image failed).
      EXPECT_EQ(at(img, 5, 0), (Pixel{5, 0, 7, 255}));
      const uint16_t w = b[5];
      auto e = [](unsigned c5) { return uint8_t(((c5 & 31) * 255 + 15) / 31); };
      EXPECT_EQ(at(img, 64 + 5, 0), (Pixel{e(w), e(w >> 5), e(w >> 10), uint8_t(w & 0x8000 ? 128 : 255)}));
      // A second draw finds the partial composition under its ready mask.
      GpuHdTextureImage again;
      ASSERT_EQ(draw(u0, 0, u1, 0, &again, c.page), 1);
      EXPECT_EQ(again.key, img.key);
      EXPECT_EQ(diag().composition_hits, 1u);
      gpu_hd_textures_release_image(&again);
    }
    gpu_hd_textures_release_image(&img);
  }
}

TEST_F(Composition, The64MiBOfCompositionsEvictTheOldestToMakeRoom) {
  // A: 1 x 256 words at (320, 0) with a 64 x 2048 image (scale 64 by 8),
  // B: 127 x 256 at (321, 0) with an image of its own size. The draw u
  // 0..127, v 0..255 makes 8192 x 2048 pixels, exactly 64 MiB (allowed);
  // u 0..126 makes 8128 x 2048, which fits only once the first is gone.
  const auto a = words(1, 256, 10), b = words(127, 256, 2000);
  replace(a, 1, 256, 64, 2048, [](int, int) { return Pixel{5, 6, 7, 255}; });
  replace(b, 127, 256, 127, 256, [](int, int) { return Pixel{8, 9, 10, 255}; });
  open();
  upload(320, 0, 1, 256, a);
  upload(321, 0, 127, 256, b);
  GpuHdTextureImage whole, part, again;
  ASSERT_EQ(draw(0, 0, 127, 255, &whole), 1);
  ASSERT_EQ(whole.width, 8192u);
  ASSERT_EQ(whole.height, 2048u);
  ASSERT_EQ(draw(0, 0, 126, 255, &part), 1);
  EXPECT_EQ(part.width, 8128u);
  // The first was evicted: its draw builds anew, and the image still held
  // keeps its pixels.
  ASSERT_EQ(draw(0, 0, 127, 255, &again), 1);
  EXPECT_NE(again.key, whole.key);
  const GpuHdTexturesDiag d = diag();
  EXPECT_EQ(d.composition_builds, 3u);
  EXPECT_EQ(d.composition_hits, 0u);
  EXPECT_EQ(at(whole, 0, 0), (Pixel{5, 6, 7, 255}));
  EXPECT_EQ(at(whole, 8191, 2047), (Pixel{8, 9, 10, 255}));
  for (GpuHdTextureImage* i : {&whole, &part, &again}) gpu_hd_textures_release_image(i);
}

TEST_F(Composition, The257thCompositionEvictsTheLeastRecentlyUsed) {
  const auto a = words(8, 8, 100), b = words(8, 8, 900);
  replace(a, 8, 8, 8, 8, grad);
  replace(b, 8, 8, 8, 8, [](int x, int y) { return Pixel{uint8_t(x), uint8_t(y), 200, 255}; });
  open();
  upload(320, 0, 8, 8, a);
  upload(328, 0, 8, 8, b);
  // 257 different texel boxes across both uploads.
  std::vector<std::array<int, 4>> boxes;
  for (int u0 = 0; u0 < 8 && boxes.size() < 257; ++u0)
    for (int u1 = 8; u1 < 16 && boxes.size() < 257; ++u1)
      for (int v0 = 0; v0 < 8 && boxes.size() < 257; ++v0)
        for (int v1 = v0; v1 < 8 && boxes.size() < 257; v1 += 3) boxes.push_back({u0, v0, u1, v1});
  ASSERT_EQ(boxes.size(), 257u);
  GpuHdTextureImage held;
  auto build = [&](size_t i, GpuHdTextureImage* img) {
    const auto& q = boxes[i];
    return draw(q[0], q[1], q[2], q[3], img);
  };
  for (size_t i = 0; i < 256; ++i) {
    GpuHdTextureImage img;
    ASSERT_EQ(build(i, i == 1 ? &held : &img), 1);
    if (i != 1) gpu_hd_textures_release_image(&img);
  }
  const std::vector<uint8_t> held_pixels(held.rgba, held.rgba + size_t(held.stride) * held.height);
  // Box 0 used again: box 1 is now the oldest and goes for box 256.
  GpuHdTextureImage img;
  ASSERT_EQ(build(0, &img), 1);
  gpu_hd_textures_release_image(&img);
  ASSERT_EQ(build(256, &img), 1);
  gpu_hd_textures_release_image(&img);
  EXPECT_EQ(diag().composition_builds, 257u);
  EXPECT_EQ(diag().composition_hits, 1u);
  // The evicted composition lives on in the image still held.
  EXPECT_EQ(std::vector<uint8_t>(held.rgba, held.rgba + size_t(held.stride) * held.height), held_pixels);
  ASSERT_EQ(build(0, &img), 1);
  gpu_hd_textures_release_image(&img);
  EXPECT_EQ(diag().composition_builds, 257u);
  ASSERT_EQ(build(1, &img), 1);
  EXPECT_NE(img.key, held.key);
  gpu_hd_textures_release_image(&img);
  EXPECT_EQ(diag().composition_builds, 258u);
  gpu_hd_textures_release_image(&held);
}

}  // namespace
