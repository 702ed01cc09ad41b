// The reference scenes drawn by the translated guest program gpu_scenes on
// the real runtime: its stores reach the GPU through the memory bus, or its
// ordering tables through the DMA controller (channel 6 clears them,
// channel 2 walks them), and VRAM must match the reference pictures of the
// host-driven GPU tests pixel for pixel.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "guest_core.h"
#include "psx_core_seams.h"
#include "devices/dma.h"
#include "gpu/gpu.h"
#include "gpu/gpu_backend.h"
#include "core/memory.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

namespace {

constexpr int kW = 320, kH = 240;
constexpr uint32_t kSceneSelect = 0x80180100u, kScenePath = 0x80180104u;
constexpr uint32_t kGpuChcr = 0x1F8010A8u, kGpuMadr = 0x1F8010A0u, kOtcChcr = 0x1F8010E8u;
enum Path { kStores = 0, kDma = 1 };

struct Scene {
  const char* name;
  uint32_t index;
  bool uploads;  // the scene uploads its textures
};
const Scene kScenes[] = {{"flat", 0, false},    {"gouraud", 1, false}, {"textured", 2, true},
                         {"blended", 3, true}, {"lines", 4, false},   {"rects", 5, true}};

struct Case {
  Scene scene;
  Path path;
};

// A booted console running the program once with the scene and the way of
// sending placed where it reads them; gp0_words (if given) receives how many
// GP0 words the GPU took meanwhile.
GuestRun run_scene(CPUState* cpu, uint32_t scene, Path path, size_t result_words,
                   uint64_t* gp0_words = nullptr) {
  gpu_set_host_hooks(nullptr);
  gr_set_backend(0);
  core_boot(cpu);
  psx_write_word(kSceneSelect, scene);
  psx_write_word(kScenePath, path);
  const uint64_t before = gpu_get_gp0_count();
  GuestRun r = core_run_exe(cpu, GUEST_EXE, 0x801FFF00u, result_words);
  if (gp0_words) *gp0_words = gpu_get_gp0_count() - before;
  return r;
}

uint8_t expand5(uint16_t v) { return static_cast<uint8_t>((v & 31) << 3 | (v & 31) >> 2); }

// "" when the display area of VRAM equals the reference picture exactly,
// else how many pixels differ and where the first one is.
std::string differing_pixels(const char* scene) {
  const std::string ref = std::string(GPU_REF_DIR) + "/" + scene + ".png";
  int w = 0, h = 0, n = 0;
  uint8_t* want = stbi_load(ref.c_str(), &w, &h, &n, 3);
  if (!want) return "cannot read " + ref;
  if (w != kW || h != kH) {
    stbi_image_free(want);
    return "unexpected size of " + ref;
  }
  const uint16_t* vram = gpu_get_vram();
  int diffs = 0, first_x = -1, first_y = -1;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const uint16_t p = vram[y * 1024 + x];
      const uint8_t* q = want + (y * kW + x) * 3;
      if (expand5(p) != q[0] || expand5(p >> 5) != q[1] || expand5(p >> 10) != q[2]) {
        if (diffs++ == 0) first_x = x, first_y = y;
      }
    }
  stbi_image_free(want);
  if (diffs == 0) return "";
  return std::to_string(diffs) + " pixels differ, the first at " + std::to_string(first_x) + "," +
         std::to_string(first_y);
}

class GuestGpuScene : public ::testing::TestWithParam<Case> {};

TEST_P(GuestGpuScene, VramMatchesTheReferencePicture) {
  const Case& c = GetParam();
  CPUState cpu;
  GuestRun r = run_scene(&cpu, c.scene.index, c.path, 5);
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_EQ(r.result, 0u);
  EXPECT_EQ(r.results[1], 0u) << "waits on GPUSTAT or CHCR that never ended";
  if (dirty_ram_force_interp())
    EXPECT_EQ(r.native_calls, 0u);  // every instruction interpreted
  else
    EXPECT_GT(r.native_calls, 5u);  // rows the runtime's dispatcher ran
  if (c.path == kDma) {
    EXPECT_GE(r.results[2], 1u) << "no ordering table was sent";
    EXPECT_GT(r.results[4], 4u);
    EXPECT_EQ(r.results[3], c.scene.uploads ? 5u : 0u);
    EXPECT_EQ(dma_read(kGpuChcr) & (1u << 24), 0u);
    EXPECT_EQ(dma_read(kOtcChcr) & (1u << 24), 0u);
  } else {
    EXPECT_EQ(r.results[2], 0u);
    EXPECT_EQ(r.results[3], 0u);
  }

  EXPECT_EQ(differing_pixels(c.scene.name), "");
}

std::vector<Case> all_cases() {
  std::vector<Case> v;
  for (const Scene& s : kScenes)
    for (Path p : {kStores, kDma}) v.push_back({s, p});
  return v;
}

INSTANTIATE_TEST_SUITE_P(Scenes, GuestGpuScene, ::testing::ValuesIn(all_cases()),
                         [](const ::testing::TestParamInfo<Case>& i) {
                           return std::string(i.param.scene.name) + (i.param.path == kDma ? "_dma" : "_stores");
                         });

// Both paths hand the GPU the same words: the count of GP0 words the GPU
// took equals the count the guest sent, and the display registers the
// program set are those a 320 x 240 NTSC picture at (0, 0) shows.
TEST(GuestGpuScenePaths, EveryWordReachesTheGpuOnBothPaths) {
  for (Path p : {kStores, kDma}) {
    CPUState cpu;
    uint64_t taken = 0;
    GuestRun r = run_scene(&cpu, 4, p, 5, &taken);  // lines: polylines end in terminator words
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_GT(taken, 0u);
    EXPECT_EQ(taken, r.results[0]) << "path " << p;
    GpuDisplayInfo info{};
    EXPECT_EQ(gpu_get_display_info(&info), 0);  // centred: no vertical offset
    EXPECT_EQ(info.display_x, 0u);
    EXPECT_EQ(info.display_y, 0u);
    EXPECT_EQ(info.width, 320u);
    EXPECT_EQ(info.height, 240u);
    EXPECT_EQ(info.disabled, 0u);
    if (p == kDma) {
      EXPECT_EQ(dma_read(kGpuMadr) & 0xFFFFFFu, 0xFFFFFFu) << "the walk did not reach the end";
    }
  }
}

// The same program with every guest instruction interpreted draws the same
// pictures on both paths.
TEST(GuestGpuScenePaths, InterpretedProgramDrawsTheSamePictures) {
  dirty_ram_set_force_interp(1);
  for (const Scene& s : kScenes)
    for (Path p : {kStores, kDma}) {
      CPUState cpu;
      GuestRun r = run_scene(&cpu, s.index, p, 5);
      ASSERT_TRUE(r.ok) << r.error;
      EXPECT_EQ(r.result, 0u) << s.name;
      EXPECT_EQ(r.native_calls, 0u) << "compiled rows ran";
      EXPECT_EQ(differing_pixels(s.name), "") << s.name << " path " << p;
    }
  dirty_ram_set_force_interp(0);
}

TEST(GuestGpuScenePaths, UnknownSceneIsRefused) {
  CPUState cpu;
  GuestRun r = run_scene(&cpu, 6, kStores, 0);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.result, 1u);
}

}  // namespace
