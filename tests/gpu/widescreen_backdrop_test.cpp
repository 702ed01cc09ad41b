// Backdrops drawn from code: the detector on hand-assembled code (the camera
// x divided by ten through a multiplication by 0x66666667, then added to two
// column offsets), the adaptive shift of the two columns against values
// worked out by hand, and the interpreter's substitution with its ring
// entry and the published backdrop table range.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "gpu/gpu.h"
#include "gpu/sw_renderer.h"
#include "gpu/widescreen.h"
#include "core/enhancements.h"
#include "psx_cpu.h"
#include "psx_debug.h"
#include "widescreen_fixture.h"

namespace {

// MIPS encodings.
uint32_t itype(uint32_t op, uint32_t rs, uint32_t rt, uint32_t imm) {
  return op << 26 | rs << 21 | rt << 16 | (imm & 0xFFFFu);
}
uint32_t rtype(uint32_t rs, uint32_t rt, uint32_t rd, uint32_t sa, uint32_t fn) {
  return rs << 21 | rt << 16 | rd << 11 | sa << 6 | fn;
}
constexpr uint32_t kT0 = 8, kT1 = 9, kT2 = 10, kT3 = 11, kT4 = 12, kA0 = 4, kA1 = 5;
constexpr uint32_t kNop = 0;

// The camera-divided-by-ten backdrop: offsets 40 (first add) and -8.
std::vector<uint32_t> backdrop_code(int sra = 5, int off2 = -8) {
  return {
      itype(0x0F, 0, kT0, 0x6666),            // lui   t0, 0x6666
      itype(0x0D, kT0, kT0, 0x6667),          // ori   t0, t0, 0x6667
      itype(0x0F, 0, kT1, 0x1F80),            // lui   t1, 0x1F80
      itype(0x21, kT1, kT2, 0x0176),          // lh    t2, 0x176(t1)
      kNop,
      rtype(kT2, kT0, 0, 0, 0x18),            // mult  t2, t0
      kNop,
      rtype(0, 0, kT3, 0, 0x10),              // mfhi  t3
      kNop,
      rtype(0, kT3, kT4, static_cast<uint32_t>(sra), 0x03),  // sra t4, t3, sra
      itype(0x09, kT4, kA0, 40),              // addiu a0, t4, 40
      itype(0x09, kT4, kA1, static_cast<uint32_t>(off2)),  // addiu a1, t4, off2
      kNop,
  };
}

constexpr uint32_t kCode = 0x80080000u;

int kind_at(const std::vector<uint32_t>& w, int index, int* mag) {
  return psx_ws_backdrop_kind_at(w.data(), static_cast<int>(w.size()), kCode, kCode + 4u * index, mag);
}

class WidescreenBackdrop : public ::testing::Test {
 protected:
  void SetUp() override {
    ws_test_gpu_setup();
    s_frame_count = 700;
    gpu_ws_configure(16, 9, 0, 0, 2);
    gpu_ws_set_auto_hooks(0, 1);
    gpu_ws_set_adaptive_backdrop_preload(1);
  }
  void TearDown() override {
    gpu_ws_set_adaptive_backdrop_preload(0);
    gpu_ws_set_auto_hooks(0, 0);
    gpu_ws_configure(4, 3, 0, 0, 0);
    gpu_ws_set_full_2d(0);
  }
};

// The first add's offset (40) is above the second's (-8): the first is the
// right column (kind 2), the second the left (kind 1), 48 apart.
TEST_F(WidescreenBackdrop, DetectorFindsBothAddSites) {
  const std::vector<uint32_t> w = backdrop_code();
  int mag = -1;
  EXPECT_EQ(kind_at(w, 10, &mag), 2);
  EXPECT_EQ(mag, 48);
  EXPECT_EQ(kind_at(w, 11, &mag), 1);
  EXPECT_EQ(mag, 48);
  EXPECT_EQ(kind_at(w, 9, &mag), 0);
  EXPECT_EQ(mag, 0);
  // Not the division by ten: a shift by 4, a second offset equal to the
  // first, another constant, another load address.
  EXPECT_EQ(kind_at(backdrop_code(4), 10, &mag), 0);
  EXPECT_EQ(kind_at(backdrop_code(5, 40), 10, &mag), 0);
  std::vector<uint32_t> c = backdrop_code();
  c[1] = itype(0x0D, kT0, kT0, 0x6668);
  EXPECT_EQ(kind_at(c, 10, &mag), 0);
  c = backdrop_code();
  c[3] = itype(0x21, kT1, kT2, 0x0174);
  EXPECT_EQ(kind_at(c, 10, &mag), 0);
  // The operands of the MULT the other way round, and the constant moved
  // through a register copy: still found.
  c = backdrop_code();
  c[5] = rtype(kT0, kT2, 0, 0, 0x18);
  EXPECT_EQ(kind_at(c, 11, &mag), 1);
  c = backdrop_code();
  c[4] = rtype(kT0, 0, 13, 0, 0x21);  // addu t5, t0, zero
  c[5] = rtype(kT2, 13, 0, 0, 0x18);  // mult t2, t5
  EXPECT_EQ(kind_at(c, 10, &mag), 2);
}

// What the trace takes for a write of the constant's register: a
// coprocessor move into it is one (the multiplier is no longer the
// constant), an unassigned SPECIAL function naming it as rd is none (the
// CPU runs it as nothing).
TEST_F(WidescreenBackdrop, DetectorSeesCoprocessorMovesAndNotUnassignedFunctions) {
  struct Case {
    const char* text;
    uint32_t word;  // in place of the NOP between the load and the MULT
    int kind;       // of the first add
  } cases[] = {
      {"mfc2 t0, $14", 0x48000000u | kT0 << 16 | 14u << 11, 0},
      {"cfc2 t0, $31", 0x48400000u | kT0 << 16 | 31u << 11, 0},
      {"mfc0 t0, $12", 0x40000000u | kT0 << 16 | 12u << 11, 0},
      {"special function 0x01 with rd t0", rtype(0, 0, kT0, 0, 0x01), 2},
      {"special function 0x3F with rd t0", rtype(kT1, kT2, kT0, 0, 0x3F), 2},
      {"nop", kNop, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<uint32_t> w = backdrop_code();
    w[4] = c.word;
    int mag = -1;
    EXPECT_EQ(kind_at(w, 10, &mag), c.kind);
  }
}

// A jump into the code that builds the product: the constant's LUI sits
// before a J whose target is the rest of the sequence.
TEST_F(WidescreenBackdrop, DetectorFollowsAJumpAtAMergePoint) {
  std::vector<uint32_t> w = {
      itype(0x0F, 0, kT0, 0x6666),  // 0 lui t0, 0x6666
      0x08000000u | (((kCode + 4 * 4) >> 2) & 0x03FFFFFFu),  // 1 j 4
      itype(0x0D, kT0, kT0, 0x6667),  // 2 delay slot: ori t0, t0, 0x6667
      itype(0x0F, 0, kT0, 0x1234),    // 3 (skipped) lui t0, 0x1234
      itype(0x0F, 0, kT1, 0x1F80),    // 4
      itype(0x21, kT1, kT2, 0x0176),  // 5
      rtype(kT2, kT0, 0, 0, 0x18),    // 6
      rtype(0, 0, kT3, 0, 0x10),      // 7
      rtype(0, kT3, kT4, 5, 0x03),    // 8
      itype(0x09, kT4, kA0, 0),       // 9
      rtype(kT4, 0, kA1, 0, 0x21),    // 10 addu a1, t4, zero (offset 0)
  };
  int mag = 0;
  // Index 3 is what the backward scan meets first; the jump lands on 4, so
  // the scan continues from the jump's delay slot. Equal offsets (0, 0):
  // nothing.
  EXPECT_EQ(kind_at(w, 9, &mag), 0);
  w[9] = itype(0x09, kT4, kA0, static_cast<uint32_t>(-16));
  EXPECT_EQ(kind_at(w, 9, &mag), 1) << "-16 first, 0 second: the first is the left column";
  EXPECT_EQ(kind_at(w, 10, &mag), 2);
  EXPECT_EQ(mag, 16);
}

// The shift: h = ceil(|c| x M / D) with M = 53 at 16:9 on a 320-pixel
// display: c = 48 gives ceil(7.95) = 8.
TEST_F(WidescreenBackdrop, AdaptiveShiftMovesTheColumnsApart) {
  ASSERT_EQ(psx_ws_x_margin(), 53);
  EXPECT_EQ(psx_ws_backdrop_value(100, 0, 48), 92);
  EXPECT_EQ(psx_ws_backdrop_value(100, 1, 48), 108);
  EXPECT_EQ(psx_ws_backdrop_value(3, 0, 48), 0) << "clamped at 0";
  EXPECT_EQ(psx_ws_backdrop_value(0x7FFA, 1, 48), 0x7FFF) << "clamped at 0x7FFF";
  EXPECT_EQ(psx_ws_backdrop_value(100, 1, -320), 153) << "|c| x M / D = 53";
  EXPECT_EQ(psx_ws_backdrop_value(100, 1, 0), 100);
  // Each call from generated code leaves a ring entry: input, result, side,
  // |c|.
  std::vector<char> buf(65536);
  std::string j(buf.data(), static_cast<size_t>(psx_ws_backdrop_ring_json(buf.data(), 65536)));
  EXPECT_NE(j.find("{\"f\":700,\"pc\":\"00000000\",\"k\":1,\"wc\":48,\"o\":100,\"fin\":92,\"ext\":0,\"cam\":0,\"cnt\":0,"
                   "\"base\":\"00000000\",\"dl\":\"00000000\"}"),
            std::string::npos)
      << j;
  EXPECT_EQ(j.back(), ']');
  // Off: adaptive preloading off, automatic backdrops off, or not native wide.
  gpu_ws_set_adaptive_backdrop_preload(0);
  EXPECT_EQ(psx_ws_backdrop_value(100, 1, 48), 100);
  gpu_ws_set_adaptive_backdrop_preload(1);
  gpu_ws_set_auto_hooks(0, 0);
  EXPECT_EQ(psx_ws_backdrop_value(100, 1, 48), 100);
  EXPECT_EQ(psx_ws_backdrop_preload(0, 0), 0);
  gpu_ws_set_auto_hooks(0, 1);
  EXPECT_EQ(psx_ws_backdrop_preload(0, 0), 1);
  gpu_ws_configure(16, 9, 0, 0, 1);
  EXPECT_EQ(psx_ws_backdrop_value(100, 1, 48), 100);
  EXPECT_EQ(psx_ws_backdrop_preload(0, 0), 0);
}

// The interpreter's view: the code in guest RAM, the add executed with the
// registers the game holds; the destination gets the moved value, the ring
// the interpreter's richer entry, and with s7 naming a table of n entries
// at s4 the range [s4, s4 + table[n] + 1024) is published. Rewriting the
// add's word reclassifies it.
TEST_F(WidescreenBackdrop, InterpreterSubstitution) {
  const std::vector<uint32_t> w = backdrop_code();
  for (size_t i = 0; i < w.size(); ++i) psx_write_word(kCode + 4 * static_cast<uint32_t>(i), w[i]);
  psx_write_word(0x80090000u + 4 * 3, 0x200u);  // table[3]
  psx_write_word(0x80091000u, 0x00050000u);     // byte at s0 + 3 = 0x00
  psx_write_word(0x1F800174u, 0xFFF00000u);     // camera halfword at 0x1F800176 = -16
  CPUState cpu{};
  cpu.gpr[kT4] = 60;
  cpu.gpr[20] = 0x80090000u;  // s4
  cpu.gpr[16] = 0x80091000u;  // s0
  cpu.gpr[23] = 3;            // s7
  uint32_t v = 0;
  ASSERT_EQ(g_psx_ws_backdrop_live, 1);
  ASSERT_EQ(psx_ws_backdrop_site(&cpu, kCode + 40, w[10], &v), 1);
  EXPECT_EQ(v, 60u + 40u + 8u) << "the right column, moved 8 out";
  ASSERT_EQ(psx_ws_backdrop_site(&cpu, kCode + 44, w[11], &v), 1);
  EXPECT_EQ(v, 60u - 8u - 8u);
  EXPECT_EQ(psx_ws_backdrop_site(&cpu, kCode + 36, w[9], &v), 0) << "not an add site";
  EXPECT_EQ(g_ws_backdrop_lo, 0x80090000u);
  EXPECT_EQ(g_ws_backdrop_hi, 0x80090000u + 0x200u + 1024u);
  std::vector<char> buf(65536);
  std::string j(buf.data(), static_cast<size_t>(psx_ws_backdrop_ring_json(buf.data(), 65536)));
  EXPECT_NE(j.find("\"pc\":\"8008002c\",\"k\":1,\"wc\":48,\"o\":52,\"fin\":44,\"ext\":3,\"cam\":-16,\"cnt\":0,"
                   "\"base\":\"80090000\",\"dl\":\"80091000\"}"),
            std::string::npos)
      << j;
  // The game rewrites the add (the offset is no longer a backdrop's).
  const uint32_t changed = itype(0x09, kT4, kA1, 40);
  psx_write_word(kCode + 44, changed);
  EXPECT_EQ(psx_ws_backdrop_site(&cpu, kCode + 44, changed, &v), 0);
  // Not native wide: never asked.
  gpu_ws_configure(16, 9, 0, 0, 1);
  EXPECT_EQ(g_psx_ws_backdrop_live, 0);
}

}  // namespace

namespace {

// The renderers' stretch rule outside phase mode, on a 426-wide surface
// with margin 53 (display buffer at 0, inner 320): a primitive is backdrop
// when every vertex x lies within the threshold of columns 0..320; it is
// then spread about column 160 by 426 / 320 (or the percentage set), and
// counted; a factor of 1 counts it as backdrop but not as stretched.
GpuWsStretch opengl_stretch(const int* xs, int n) {
  const GpuWsBackdropAsk a = gpu_ws_backdrop_ask(0);
  return gpu_ws_backdrop_stretch_by(&a, xs, n, 5, 0, 426, 53);
}
GpuWsStretchStats stretch_stats() {
  GpuWsStretchStats k;
  gpu_ws_backdrop_stretch_stats_get(&k);
  return k;
}

TEST_F(WidescreenBackdrop, StretchThresholdRuleOutsidePhaseMode) {
  g_ws_bd_stretch_on = 1;
  g_ws_bd_phase_mode = 0;
  gpu_ws_backdrop_stretch_stats_reset();
  struct Case {
    int thresh, x0, x1;
    bool on;
  };
  const Case cases[] = {
      {24, -24, 344, true}, {24, -25, 100, false}, {24, 0, 345, false}, {0, 0, 320, true}, {0, -1, 10, false},
  };
  uint32_t want_on = 0;
  for (const Case& c : cases) {
    g_ws_bd_phase_thresh = c.thresh;
    const int xs[2] = {c.x0, c.x1};
    const GpuWsStretch st = opengl_stretch(xs, 2);
    EXPECT_EQ(st.on != 0, c.on) << c.thresh << " " << c.x0 << ".." << c.x1;
    if (!c.on) continue;
    ++want_on;
    EXPECT_FLOAT_EQ(st.f, 426.0f / 320.0f);
    EXPECT_FLOAT_EQ(st.c, 160.0f);
  }
  EXPECT_EQ(stretch_stats().prims, want_on);
  EXPECT_EQ(stretch_stats().applied, want_on);
  EXPECT_EQ(stretch_stats().cur, 5);
  EXPECT_EQ(stretch_stats().wide_w, 426);
  EXPECT_EQ(stretch_stats().off, 53);

  g_ws_bd_stretch_pct = 100;
  const int inside[3] = {10, 200, 300};
  EXPECT_NE(opengl_stretch(inside, 3).on, 0);
  EXPECT_EQ(stretch_stats().prims, want_on + 1);
  EXPECT_EQ(stretch_stats().applied, want_on);
  g_ws_bd_stretch_on = 0;
  EXPECT_EQ(opengl_stretch(inside, 3).on, 0) << "the stretch off";

  g_ws_bd_stretch_pct = 0;
  g_ws_bd_phase_thresh = 24;
  g_ws_bd_phase_mode = 1;
  gpu_ws_backdrop_stretch_stats_reset();
}

// Which primitives each renderer asks to stretch, with the stretch on and
// no background tags (so the frame's phase verdict is 0 outside the
// configured phase backdrop): the flat backdrop makes every untextured
// primitive backdrop for the OpenGL renderer, in and out of phase mode,
// but not a textured one and not for the software rasteriser, which takes
// the engine's verdict alone; textured edges answer 2 for a textured
// polygon; the stretch off answers no for all.
TEST_F(WidescreenBackdrop, TheRenderersGatesAskTheEngine) {
  ++s_frame_count;
  g_ws_bd_stretch_on = 1;
  gpu_ws_set_nw_phase_backdrop(0);
  // The command asked about is the last one decoded (from no packet).
  auto command = [](uint32_t op) {
    const int words = op == 0x24 ? 7 : op == 0x2C ? 9 : op == 0x60 ? 3 : 4;
    gpu_write_gp0(op << 24);
    for (int i = 1; i < words; ++i) gpu_write_gp0(0);
  };
  struct Case {
    int flat, edges, phase_mode;
    uint32_t op;
    int textured, want_gl, want_raster;
  };
  const Case cases[] = {
      {0, 0, 1, 0x20, 0, 0, 0},   {1, 0, 1, 0x20, 0, 1, 0},  {1, 0, 0, 0x60, 0, 1, 0},
      {1, 0, 1, 0x24, 1, 0, 0},   {1, 0, 0, 0x64, 1, -1, 0}, {0, 0, 0, 0x20, 0, -1, 0},
      {0, 1, 1, 0x24, 1, 2, 2},   {0, 1, 1, 0x64, 1, 0, 0},  {1, 1, 1, 0x2C, 1, 2, 2},
  };
  for (const Case& c : cases) {
    gpu_ws_set_nw_flat_backdrop(c.flat);
    gpu_ws_set_nw_textured_edges(c.edges, 150);
    g_ws_bd_phase_mode = c.phase_mode;
    command(c.op);
    const GpuWsBackdropAsk gl = gpu_ws_backdrop_ask(c.textured), sw = gpu_ws_backdrop_ask_raster();
    EXPECT_EQ(gl.gate, c.want_gl) << "flat " << c.flat << " edges " << c.edges << " mode " << c.phase_mode << " op "
                                  << c.op;
    EXPECT_EQ(sw.gate, c.want_raster) << "op " << c.op;
    EXPECT_EQ(gl.edges, 1);
    EXPECT_EQ(sw.edges, 0);
    EXPECT_EQ(gl.edge_pct, 150);
  }
  g_ws_bd_stretch_on = 0;
  command(0x20);
  EXPECT_EQ(gpu_ws_backdrop_ask(0).gate, 0);
  EXPECT_EQ(gpu_ws_backdrop_ask_raster().gate, 0);
  gpu_ws_set_nw_flat_backdrop(0);
  gpu_ws_set_nw_textured_edges(0, 0);
  g_ws_bd_phase_mode = 1;
}

// The textured edge on a 426-wide surface with margin 53 (inner 320, centre
// 160): at edge scale 150 the band of 213 / 1.5 = 142 either side of the
// centre (columns 18..302) keeps its place and beyond it the distance
// grows by 1.5 (x 0 to -9, x 320 to 329); without a scale the factor
// 426 / 320 is used and the band is the display buffer itself (x -10 to
// -13.3125). The rectangle's software stretch spreads the same primitive
// about the centre. Each textured edge counts as applied, even when the
// plain factor is 1.
TEST_F(WidescreenBackdrop, TheTexturedEdgeKeepsTheBandAndSpreadsBeyondIt) {
  gpu_ws_backdrop_stretch_stats_reset();
  const int xs[3] = {0, 320, 0};
  GpuWsBackdropAsk a{2, 1, 0, 24, 150, 0xFFFFFFFFu};
  GpuWsStretch st = gpu_ws_backdrop_stretch_by(&a, xs, 3, 5, 0, 426, 53);
  ASSERT_NE(st.on, 0);
  EXPECT_FLOAT_EQ(st.f, 1.5f);
  EXPECT_FLOAT_EQ(st.c, 160.0f);
  EXPECT_FLOAT_EQ(st.h, 142.0f);
  const float want150[][2] = {{0, -9}, {320, 329}, {18, 18}, {100, 100}, {302, 302}, {-53, -88.5f}, {310, 314}};
  for (const auto& w : want150) EXPECT_FLOAT_EQ(gpu_ws_stretch_x(&st, w[0]), w[1]) << w[0];
  a.edge_pct = 0;
  st = gpu_ws_backdrop_stretch_by(&a, xs, 3, 5, 0, 426, 53);
  EXPECT_FLOAT_EQ(st.h, 160.0f);
  EXPECT_FLOAT_EQ(gpu_ws_stretch_x(&st, -10), -13.3125f);
  EXPECT_FLOAT_EQ(gpu_ws_stretch_x(&st, 330), 333.3125f);
  EXPECT_FLOAT_EQ(gpu_ws_stretch_x(&st, 5), 5.0f);
  a.pct = 100, a.edge_pct = 150;
  st = gpu_ws_backdrop_stretch_by(&a, xs, 3, 5, 0, 426, 53);
  EXPECT_FLOAT_EQ(st.f, 1.5f) << "the edge scale, whatever the plain factor";
  a.edges = 0;
  st = gpu_ws_backdrop_stretch_by(&a, xs, 3, 5, 0, 426, 53);
  EXPECT_FLOAT_EQ(st.f, 1.0f) << "the software rasteriser's plain spread";
  EXPECT_FLOAT_EQ(st.h, 0.0f);
  EXPECT_FLOAT_EQ(gpu_ws_stretch_x(&st, 0), 0.0f);
  GpuWsStretchStats k;
  gpu_ws_backdrop_stretch_stats_get(&k);
  EXPECT_EQ(k.prims, 4u);
  EXPECT_EQ(k.applied, 4u);
  a.gate = 1;
  EXPECT_NE(gpu_ws_backdrop_stretch_by(&a, xs, 3, 5, 0, 426, 53).on, 0);
  gpu_ws_backdrop_stretch_stats_get(&k);
  EXPECT_EQ(k.prims, 5u);
  EXPECT_EQ(k.applied, 4u) << "a plain backdrop at 100 percent is not stretched";
  gpu_ws_backdrop_stretch_stats_reset();
}

// Backdrop rectangles drawn by the software renderer from guest packets (a
// frame's backdrop phase): their command words' addresses bound the
// stretched ones; a rectangle after the frame's first shaded polygon is no
// backdrop, and one from no packet counts without moving the range.
TEST_F(WidescreenBackdrop, StretchedPacketAddressesAreRecorded) {
  ++s_frame_count;
  g_ws_bd_stretch_on = 1;
  gpu_ws_set_nw_phase_backdrop(1);
  gpu_ws_backdrop_stretch_stats_reset();
  auto packet = [](uint32_t h, std::initializer_list<uint32_t> words) {
    uint32_t a = h + 4;
    for (uint32_t w : words) psx_write_word(a, w), a += 4;
    gpu_set_gp0_source(h + 4);
    for (uint32_t w : words) gpu_write_gp0(w);
  };
  packet(0x80060200u, {0x6000F800u, 0x000A000Au, 0x00140029u});
  packet(0x80060100u, {0x600000F8u, 0x00320014u, 0x00100010u});
  for (uint32_t w : {0x6000F800u, 0x00500050u, 0x00100010u}) gpu_write_gp0(w);  // no packet
  packet(0x80060300u, {0x30000000u, 0x00640064u, 0x0000FF00u, 0x006E008Cu, 0x00FF0000u, 0x0096006Eu});
  packet(0x80060400u, {0x6000F800u, 0x003C00C8u, 0x00140014u});  // after the 3D phase
  gpu_ws_set_nw_phase_backdrop(0);
  g_ws_bd_stretch_on = 0;
  const GpuWsStretchStats k = stretch_stats();
  EXPECT_EQ(k.prims, 3u);
  EXPECT_EQ(k.applied, 3u);
  EXPECT_EQ(k.src_lo, 0x00060104u);
  EXPECT_EQ(k.src_hi, 0x00060204u);
  EXPECT_EQ(k.wide_w, 426);
  EXPECT_EQ(k.off, 53);
  EXPECT_EQ(k.base, 0);
  EXPECT_EQ(k.cur, 1) << "the software renderer's first surface";
  gpu_ws_backdrop_stretch_stats_reset();
}

}  // namespace
