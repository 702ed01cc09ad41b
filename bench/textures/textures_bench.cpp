// Texture replacement's costs, each a ratio measured in one run:
//
//   BM_SeamHooksWithoutAPack: the shared GPU scenes on the software
//     renderer with the texture hooks installed (no session open) and with
//     none, alternately; hooks_to_bare_ratio is their time ratio (goal:
//     within 1%, at most 1.01).
//   BM_BeetleMatch: a frame of 200 textured 16 x 16 sprites drawn on the
//     software renderer, and the same 200 draws matched against a Beetle
//     pack of 10,000 entries with 200 tracked uploads; match_to_draw_ratio
//     is matching's share of the draw time (goal: under 0.10) and
//     allocations_per_match the operator-new calls of one match (goal: 0).
//   BM_Preload: 48 images of 256 x 256 preloaded with 1 and with 4
//     threads, alternately; speedup_4_over_1 (goal: 2.5 or more).
//   BM_DuckPreload: the same for a DuckStation-layout pack of 48 images.
#include <benchmark/benchmark.h>
#include <stb/stb_image_write.h>
#include <stdlib.h>

#include <time.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "../../tests/support/alloc_counter.h"
#include "../../tests/support/gpu_scenes.h"
#include "base/crc32.h"
#include "gpu/gpu.h"
#include "gpu/gpu_backend.h"
#include "textures/duck_texture_pack.h"
#include "textures/gpu_hd_textures.h"
#include "textures/hd_texture_pack.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// mkdtemp overwrites the X's of the string it is given, so it works on t's own buffer and t then
// holds the real name. An empty path means that no folder was made.
fs::path scratch(const char* stem) {
  std::string t = (fs::temp_directory_path() / (std::string(stem) + "_XXXXXX")).string();
  return mkdtemp(t.data()) ? fs::path(t) : fs::path();
}

// The write callback for stb_image_write: ctx is the std::ofstream that write_png passes along,
// and a single image may arrive in several pieces, so each one is appended.
void append(void* ctx, void* data, int size) {
  auto* f = static_cast<std::ofstream*>(ctx);
  f->write(static_cast<const char*>(data), size);
}
void write_png(const fs::path& p, int w, int h, uint8_t seed) {
  std::vector<uint8_t> rgba(static_cast<size_t>(w) * h * 4);
  // i * 7 alone repeats every 256 bytes, which would make all rows of a 256-pixel image (1,024
  // bytes each) alike; i >> 9 goes up by 2 per row and shifts each from the last. seed sets the
  // images of one pack apart.
  for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<uint8_t>(i * 7 + seed + (i >> 9));
  std::ofstream f(p, std::ios::binary);
  stbi_write_png_to_func(append, &f, w, h, 4, rgba.data(), w * 4);
}

// The calling thread's CPU seconds: the machine's other load stays out.
double cpu_now() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9;
}

// CPU seconds for rounds passes over all the shared scenes. g_current must already point to the
// same hooks, since prepare installs whatever g_current names.
double run_scenes(const GpuHostHooks* hooks, int rounds) {
  const double t0 = cpu_now();
  for (int r = 0; r < rounds; ++r) {
    for (int i = 0; i < gpu_scenes::kSceneCount; ++i) {
      gpu_set_host_hooks(hooks);
      gpu_scenes::kScenes[i].draw();
    }
  }
  return cpu_now() - t0;
}

GpuHostHooks g_with{}, g_bare{};
const GpuHostHooks* g_current = nullptr;
// Takes no arguments, so the hook table to install reaches it through g_current. It selects the
// software renderer before gpu_init.
void prepare() {
  gpu_set_host_hooks(g_current);
  gr_set_backend(0);
  gpu_init();
}

// Only the texture hooks of g_with are filled in; g_bare stays zeroed, so the two tables differ in
// nothing else.
void BM_SeamHooksWithoutAPack(benchmark::State& state) {
  g_with.hd_textures_set_vram = gpu_hd_textures_set_vram;
  g_with.hd_textures_active = gpu_hd_textures_active;
  g_with.hd_textures_dump_enabled = gpu_hd_textures_dump_enabled;
  g_with.hd_textures_invalidate = gpu_hd_textures_invalidate;
  g_with.hd_textures_track_upload = gpu_hd_textures_track_upload;
  g_with.hd_textures_begin_upload = gpu_hd_textures_begin_upload;
  g_with.hd_textures_begin_copy = gpu_hd_textures_begin_copy;
  g_with.hd_textures_end_copy = gpu_hd_textures_end_copy;
  g_with.hd_textures_observe_draw = gpu_hd_textures_observe_draw;
  gpu_scenes::g_prepare = prepare;
  double with = 0, bare = 0;
  bool flip = false;
  for (auto _ : state) {
    for (int k = 0; k < 2; ++k) {
      // The order turns round with each iteration: flip false runs bare then hooks, flip true
      // hooks then bare. Drift during the run thus falls on both sums.
      if ((k == 0) == flip) {
        g_current = &g_with;
        with += run_scenes(&g_with, 2);
      } else {
        g_current = &g_bare;
        bare += run_scenes(&g_bare, 2);
      }
    }
    flip = !flip;
  }
  state.counters["hooks_to_bare_ratio"] = with / bare;
}
// An even count gives each of the two orders the same number of iterations, 30.
BENCHMARK(BM_SeamHooksWithoutAPack)->Unit(benchmark::kMillisecond)->Iterations(60);

// Owns the pack and its scratch folder for one benchmark. vram is a full 1024 x 512 word image
// that holds the same words as the tracked uploads.
struct MatchFixture {
  HdTexturePack* pack = nullptr;
  std::vector<uint16_t> vram = std::vector<uint16_t>(524288);
  fs::path dir;
  MatchFixture() {
    dir = scratch("tav_tex_bench_match");
    // 200 uploads of 4 x 16 words (16 x 16 4-bit texels) over two pages'
    // rows; each one's CRC has an entry, and 9,800 more entries fill the pack.
    std::vector<std::vector<uint16_t>> blocks;
    for (int i = 0; i < 200; ++i) {
      std::vector<uint16_t> b(64);
      for (int k = 0; k < 64; ++k) b[k] = static_cast<uint16_t>(i * 131 + k * 7 + 1);
      blocks.push_back(b);
    }
    uint16_t pal[16];
    for (int i = 0; i < 16; ++i) pal[i] = static_cast<uint16_t>(0x4000 + i);
    // The palette's place, x 0 and row 480, must agree with the draws and the queries in
    // BM_BeetleMatch, and its words with those hashed into pal_crc.
    for (int i = 0; i < 16; ++i) vram[480 * 1024 + i] = pal[i];
    const uint32_t pal_crc = crc32_compute(pal, sizeof pal);
    char name[64];
    for (int i = 0; i < 10000; ++i) {
      const uint32_t tex = i < 200 ? crc32_compute(blocks[i].data(), 128) : 0x10000000u + i;
      std::snprintf(name, sizeof name, "%08x-%08x.png", tex, i < 200 ? pal_crc : 0u);
      // Just the first four bytes of a PNG signature: these entries have names to match but no
      // picture to decode.
      std::ofstream(dir / name).write("\x89PNG", 4);
    }
    char err[256];
    hd_texture_pack_create(dir.string().c_str(), &pack, err, sizeof err);
    for (int i = 0; i < 200; ++i) {
      // 64 blocks of 4 words fill a row 256 words wide, and the next row starts 16 lines lower.
      // Block 70 lies at x 24, y 16; the last, 199, at x 28, y 48. BM_BeetleMatch repeats this
      // formula and must change with it.
      const int x = (i % 64) * 4, y = (i / 64) * 16;
      for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 4; ++c) vram[(y + r) * 1024 + x + c] = blocks[i][r * 4 + c];
      hd_texture_pack_track_upload(pack, x, y, 4, 16, blocks[i].data(), 64, nullptr);
    }
  }
  ~MatchFixture() {
    hd_texture_pack_destroy(pack);
    // The error_code form reports a failed removal without throwing, which a destructor must not
    // do.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

void BM_BeetleMatch(benchmark::State& state) {
  MatchFixture f;
  if (!f.pack) {
    state.SkipWithError("pack did not open");
    return;
  }
  gpu_set_host_hooks(nullptr);
  gr_set_backend(0);
  gpu_init();
  uint16_t* gv = gpu_get_vram();
  std::copy(f.vram.begin(), f.vram.end(), gv);
  double draw = 0, match = 0;
  uint64_t news = 0, matches = 0, found = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    gr_set_draw_area(0, 0, 1023, 511);
    for (int i = 0; i < 200; ++i) {
      const int x = (i % 64) * 4, y = (i / 64) * 16;
      // VRAM x becomes a page of 64 words and a texel column, four 4-bit texels to a word: block
      // 20 at x 80 is page 1, u 64.
      const int page = x / 64, u = (x % 64) * 4;
      // The sprites land at x 320 to 575, y 256 to 463, clear of the textures (x below 256, y
      // below 64) and of the palette row 480. Drawing over those would change the words that later
      // iterations match.
      gr_draw_textured_rect(320 + (i % 16) * 16, 256 + (i / 16) * 16, 16, 16, u, y, 0, 480, page);
    }
    auto t1 = Clock::now();
    const uint64_t before = alloccount::news();
    for (int i = 0; i < 200; ++i) {
      const int x = (i % 64) * 4, y = (i / 64) * 16;
      HdTextureDrawQuery q{};
      q.page_x = static_cast<uint16_t>(x / 64 * 64), q.page_y = 0, q.mode = 0;
      // Both ends are inclusive, hence + 15 for 16 texels. The largest case, x % 64 = 60, gives u
      // 240 to 255 and still fits a byte.
      q.u_min = static_cast<uint8_t>((x % 64) * 4), q.u_max = static_cast<uint8_t>((x % 64) * 4 + 15);
      q.v_min = static_cast<uint8_t>(y), q.v_max = static_cast<uint8_t>(y + 15);
      q.clut_x = 0, q.clut_y = 480;
      q.vram = gv, q.vram_words = 524288;
      HdTexturePackMatch m;
      found += hd_texture_pack_match(f.pack, &q, &m) == 1;
    }
    news += alloccount::news() - before;
    matches += 200;
    auto t2 = Clock::now();
    draw += std::chrono::duration<double>(t1 - t0).count();
    match += std::chrono::duration<double>(t2 - t1).count();
  }
  state.counters["match_to_draw_ratio"] = match / draw;
  state.counters["allocations_per_match"] = static_cast<double>(news) / static_cast<double>(matches);
  // Should be read with the ratio: below 1, part of the match time was spent on queries that found
  // nothing.
  state.counters["matched_share"] = static_cast<double>(found) / static_cast<double>(matches);
}
BENCHMARK(BM_BeetleMatch)->Unit(benchmark::kMillisecond)->Iterations(1000);

void BM_Preload(benchmark::State& state) {
  const fs::path dir = scratch("tav_tex_bench_preload");
  char name[64];
  for (int i = 0; i < 48; ++i) {
    std::snprintf(name, sizeof name, "%x-0.png", i + 1);
    write_png(dir / name, 256, 256, static_cast<uint8_t>(i));
  }
  double one = 0, four = 0;
  for (auto _ : state) {
    for (uint32_t workers : {1u, 4u}) {
      // A fresh pack for each run, so that images loaded by one worker count are not already there
      // for the other.
      HdTexturePack* pack = nullptr;
      char err[256];
      if (!hd_texture_pack_create(dir.string().c_str(), &pack, err, sizeof err)) {
        state.SkipWithError(err);
        return;
      }
      TexturePreloadStats st;
      // The clock covers the preload alone; opening the pack comes before it and destroying it
      // after.
      const auto t0 = Clock::now();
      hd_texture_pack_preload(pack, 1ull << 30, workers, &st);
      const double s = std::chrono::duration<double>(Clock::now() - t0).count();
      (workers == 1 ? one : four) += s;
      hd_texture_pack_destroy(pack);
    }
  }
  state.counters["speedup_4_over_1"] = one / four;
  std::error_code ec;
  fs::remove_all(dir, ec);
}
BENCHMARK(BM_Preload)->Unit(benchmark::kMillisecond)->Iterations(100);

void BM_DuckPreload(benchmark::State& state) {
  const fs::path dir = scratch("tav_tex_bench_duck_preload");
  fs::create_directories(dir / "replacements");
  char name[96];
  for (int i = 0; i < 48; ++i) {
    // Only the padded hex number varies, which keeps the 48 names distinct: the last, i = 47,
    // gives 0000000000000030.
    std::snprintf(name, sizeof name, "texupload-C16-%016X-256x256-0-0-256x256.png", i + 1);
    write_png(dir / "replacements" / name, 256, 256, static_cast<uint8_t>(i));
  }
  double one = 0, four = 0;
  for (auto _ : state) {
    for (uint32_t workers : {1u, 4u}) {
      DuckTexturePack* pack = nullptr;
      char err[256];
      if (!duck_texture_pack_create(dir.string().c_str(), &pack, err, sizeof err)) {
        state.SkipWithError(err);
        return;
      }
      TexturePreloadStats st;
      const auto t0 = Clock::now();
      duck_texture_pack_preload(pack, 1ull << 30, workers, &st);
      const double s = std::chrono::duration<double>(Clock::now() - t0).count();
      (workers == 1 ? one : four) += s;
      // A run that left images out would have done less work, and its time would not compare with
      // the other's.
      if (st.preloaded != 48) state.SkipWithError("not every image was preloaded");
      duck_texture_pack_destroy(pack);
    }
  }
  state.counters["speedup_4_over_1"] = one / four;
  std::error_code ec;
  fs::remove_all(dir, ec);
}
BENCHMARK(BM_DuckPreload)->Unit(benchmark::kMillisecond)->Iterations(100);

}  // namespace

// Expands to main, so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
