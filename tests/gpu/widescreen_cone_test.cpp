// Aspect-cone sites: the per-object decision (the 4:3 answer kept, the
// visible cone, the guard band bounded by the object's queue, hysteresis for
// objects kept last time, forgetting after 120 frames and when widening
// stops), the per-site counters the debug server reads, and the site hook
// the interpreter and generated code reach.
//
// The numbers: forward along +x, cosine threshold 900/1024, an object 1000
// ahead. The cone's half-width there is 1000 x sqrt(1 - c^2) / c = 542.71;
// widened by m pixels it is (m + 160) / 160 of that: 654.65 at 33 (margin 53
// less the guard 20), 722.49 at 53, 790.33 at 73 (hysteresis 20).
#include <gtest/gtest.h>

#include "core/memory.h"
#include "gpu/gpu.h"
#include "gpu/gpu_backend.h"
#include "gpu/widescreen.h"
#include "psx_cpu.h"
#include "psx_debug.h"

namespace {

constexpr uint32_t kSlti = 0x80010000u, kSltiWord = 0x28420384u;  // slti v0, v0, 900
constexpr uint32_t kSlt = 0x80010100u, kSltWord = 0x0043102Au;     // slt v0, v0, v1
constexpr uint32_t kForward = 0x80100000u, kQueueCount = 0x80110000u;
constexpr uint32_t kObjA = 0x80120000u, kObjB = 0x80120040u, kObjUntyped = 0x80120080u;

class AspectCone : public ::testing::Test {
 protected:
  CPUState cpu{};
  void SetUp() override {
    gr_set_backend(0);
    gpu_init();
    gpu_reset_state(1);
    gpu_write_gp1(0x08000001u);  // 320 wide
    gpu_write_gp1(0x06C60260u);
    gpu_ws_clear_sites();
    psx_write_half(kForward + 0, 4096);  // x
    psx_write_half(kForward + 2, 0);     // z
    psx_write_half(kForward + 4, 0);     // y (vertical)
    psx_write_half(kQueueCount, 5);
    psx_write_byte(kObjA + 8, 3);        // type 3: queue 0
    psx_write_byte(kObjB + 8, 3);
    psx_write_byte(kObjUntyped + 8, 9);  // in no queue's mask
    const uint32_t addrs[] = {kSlti, kSlt}, words[] = {kSltiWord, kSltWord}, cos[] = {900, 900};
    const uint32_t obj[] = {4, 4}, x[] = {5, 5}, z[] = {6, 6}, y[] = {7, 7}, guard[] = {1, 0};
    const uint32_t counts[] = {kQueueCount, 0, 0}, caps[] = {10, 0, 0}, masks[] = {1u << 3, 1u << 4, 0};
    ASSERT_EQ(gpu_ws_set_aspect_cone(addrs, words, cos, obj, x, z, y, guard, 2, kForward, nullptr, 8, 20, 2, counts,
                                     caps, masks),
              2);
    gpu_ws_set_cull_guard_pixels(20);
    gpu_ws_set_margin_override(53);
    s_frame_count = 1000;
    cpu.gpr[5] = 1000;
    cpu.gpr[7] = 0;
  }
  void TearDown() override {
    gpu_ws_set_margin_override(-1);
    gpu_ws_set_cull_guard_pixels(0);
    gpu_ws_clear_sites();
    memory_set_cpu_ptr(nullptr);
  }
  // The answer at the SLTI site for an object at z with the guest's result.
  int ask(uint32_t object, int32_t z, uint32_t guest = 1, uint32_t site = kSlti, uint32_t word = kSltiWord) {
    cpu.gpr[4] = object;
    cpu.gpr[6] = static_cast<uint32_t>(z);
    uint32_t out = 77;
    EXPECT_EQ(psx_ws_aspect_cone_result(&cpu, site, word, guest, &out), 1);
    return static_cast<int>(out);
  }
  GpuWsAspectConeCounters site(uint32_t address) {
    GpuWsAspectConeSiteDebug d{};
    EXPECT_EQ(gpu_ws_get_aspect_cone_site_debug(address, &d), 1);
    return d.n;
  }
};

TEST_F(AspectCone, TheDecisionOfEachBand) {
  EXPECT_EQ(ask(kObjA, 2000, 0), 0) << "inside the 4:3 cone: the guest's own answer";
  EXPECT_EQ(ask(kObjA, 650), 0) << "inside the cone widened by the margin less the guard";
  EXPECT_EQ(ask(kObjA, 660), 0) << "guard band, the queue has room (5 < 10 - 2)";
  psx_write_half(kQueueCount, 8);
  EXPECT_EQ(ask(kObjA, 660), 1) << "guard band, the queue is full past the reserve";
  EXPECT_EQ(ask(kObjA, 650), 0) << "the visible cone is not bounded by the queue";
  EXPECT_EQ(ask(kObjUntyped, 660), 0) << "a type in no queue's mask is kept";
  EXPECT_EQ(ask(0, 660), 1) << "no object pointer";
  EXPECT_EQ(ask(kObjA, 723), 1) << "kept last time, within the hysteresis band, but the queue is full";
  psx_write_half(kQueueCount, 0);
  EXPECT_EQ(ask(kObjA, 650), 0);
  EXPECT_EQ(ask(kObjA, 723), 0) << "kept last time, within the hysteresis band, the queue has room";
  EXPECT_EQ(ask(kObjA, 791), 1) << "beyond the hysteresis band";
  EXPECT_EQ(ask(kObjA, 723), 1) << "not kept last time: no hysteresis";
  EXPECT_EQ(ask(kObjB, -660, 1, kSlt, kSltWord), 0) << "guard band without the queue guard (the other side)";
  EXPECT_EQ(ask(kObjB, 723, 1, kSlt, kSltWord), 0) << "hysteresis without the queue guard";
  EXPECT_EQ(ask(kObjB, 723, 1, kSlt, kSltWord), 0);

  const GpuWsAspectConeCounters a = site(kSlti);
  EXPECT_EQ(a.calls, 12u);
  EXPECT_EQ(a.vanilla_keep, 1u);
  EXPECT_EQ(a.visible_keep, 3u);
  EXPECT_EQ(a.guard_keep, 2u);
  EXPECT_EQ(a.hysteresis_keep, 1u);
  EXPECT_EQ(a.outside_reject, 2u);
  EXPECT_EQ(a.queue_reject, 3u);
  EXPECT_EQ(a.identity_43, 0u);
  const GpuWsAspectConeCounters b = site(kSlt);
  EXPECT_EQ(b.calls, 3u);
  EXPECT_EQ(b.guard_keep, 1u);
  EXPECT_EQ(b.hysteresis_keep, 2u);
  GpuWsAspectConeCounters total;
  uint32_t high[3];
  gpu_ws_get_aspect_cone_stats(&total, high);
  EXPECT_EQ(total.calls, 15u);
  EXPECT_EQ(high[0], 8u);
  EXPECT_EQ(high[1], 0u);
}

TEST_F(AspectCone, ObjectsAreForgottenWhenWideningStopsAndAfter120Frames) {
  psx_write_half(kQueueCount, 0);
  EXPECT_EQ(ask(kObjA, 100, 0), 0);  // kept
  gpu_ws_set_margin_override(0);
  EXPECT_EQ(ask(kObjA, 723, 1), 1) << "no widening: the guest's answer";
  EXPECT_EQ(ask(kObjA, 723, 0), 0);
  EXPECT_EQ(site(kSlti).identity_43, 2u);
  gpu_ws_set_margin_override(53);
  EXPECT_EQ(ask(kObjA, 723), 1) << "the state was cleared: no hysteresis carries across";

  EXPECT_EQ(ask(kObjB, 100, 0), 0);
  s_frame_count += 120;
  EXPECT_EQ(ask(kObjB, 723), 0) << "120 frames later it is still remembered";
  s_frame_count += 121;
  EXPECT_EQ(ask(kObjB, 723), 1) << "121 frames unused: forgotten";
}

TEST_F(AspectCone, SitesAsTheHooksAndTheDebugServerSeeThem) {
  GpuWsAspectConeSiteDebug d{};
  ASSERT_EQ(gpu_ws_get_aspect_cone_site_debug(0xA0010000u, &d), 1) << "the KSEG1 view of the site";
  EXPECT_EQ(d.address, 0x80010000u);
  EXPECT_EQ(gpu_ws_get_aspect_cone_site_debug(0x80010004u, &d), 0);
  uint32_t out = 77;
  EXPECT_EQ(psx_ws_aspect_cone_result(&cpu, kSlti, kSltiWord + 1, 1, &out), 0) << "another instruction there";
  EXPECT_EQ(psx_ws_aspect_cone_result(&cpu, kSlti + 4, kSltiWord, 1, &out), 0);
  EXPECT_EQ(out, 77u);
  // The compare hook reads the running CPU: SLTI asks the cone first.
  memory_set_cpu_ptr(&cpu);
  gpu_ws_configure(16, 9, 0, 0, 2);
  ASSERT_EQ(g_psx_ws_sites_live, 1);
  cpu.gpr[4] = kObjA;
  cpu.gpr[6] = 650;
  EXPECT_EQ(psx_ws_site_compare(kSlti, kSltiWord, 1000, 900, 1), 0u);
  cpu.gpr[6] = 900;
  EXPECT_EQ(psx_ws_site_compare(kSlti, kSltiWord, 1000, 900, 1), 1u);
  EXPECT_EQ(psx_ws_site_compare(kSlt, kSltWord, 1, 2, 1), 1u);
  EXPECT_EQ(site(kSlti).calls, 2u);
  EXPECT_EQ(site(kSlt).calls, 1u);
  gpu_ws_configure(4, 3, 0, 0, 0);
  // Configuring again clears the counters; no arrays gives the defaults.
  ASSERT_EQ(gpu_ws_set_aspect_cone(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 3, 0,
                                   nullptr, 0, 0, 0, nullptr, nullptr, nullptr),
            0);
  EXPECT_EQ(gpu_ws_get_aspect_cone_site_debug(kSlti, &d), 0);
}

}  // namespace
