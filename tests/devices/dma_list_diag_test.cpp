// GPU linked lists on channel 2 (whole-list submission, the walker, the hold,
// host draw ranges) and the DMA controller's state image and diagnostics.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "devio_fixture.h"
#include "psx_cpu.h"
#include "devices/dma.h"
#include "gpu/gpu.h"
#include "gpu/widescreen.h"
#include "psx_irq.h"
#include "core/memory.h"
#include "core/mod_memory.h"

namespace {

constexpr uint32_t kDpcr = 0x1F8010F0u, kDicr = 0x1F8010F4u;
constexpr uint32_t kMadr2 = 0x1F8010A0u, kChcr2 = 0x1F8010A8u;
constexpr uint32_t kListStart = 0x01000401u;  // busy, linked list, from RAM
constexpr uint32_t kBusy = 0x01000000u;

// Walker fields in the state image: bytes at 146, u32 from 150.
struct WalkerView {
  uint8_t active, phase, emit, aborted;
  uint32_t start, current, next, count, index, countdown, nodes, node_limit, words;
  int32_t ot_rank;
};
uint32_t le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }
WalkerView walker() {
  uint8_t img[DMA_SNAPSHOT_BYTES];
  dma_snapshot_write(img);
  WalkerView w{};
  w.active = img[146];
  w.phase = img[147];
  w.emit = img[148];
  w.aborted = img[149];
  uint32_t* f[] = {&w.start, &w.current, &w.next, &w.count, &w.index, &w.countdown, &w.nodes, &w.node_limit, &w.words};
  for (int i = 0; i < 9; ++i) *f[i] = le32(img + 150 + 4 * i);
  w.ot_rank = static_cast<int32_t>(le32(img + 186));
  return w;
}

uint16_t vram_at(uint32_t x, uint32_t y) { return gpu_get_vram()[y * 1024 + x]; }

constexpr uint32_t kEndNode = 0x00FFFFFFu;  // empty node with the end marker
// A node at `at` linked to `next` whose payload is one GP0 fill (0x02) of
// rgb, 16 x 1 pixels from (x, y): a header and 3 payload words.
void put_fill_node(uint32_t at, uint32_t next, uint32_t rgb, uint32_t x, uint32_t y) {
  devio::set_ram_word(at, 0x03000000u | next);
  devio::set_ram_word(at + 4, 0x02000000u | rgb);
  devio::set_ram_word(at + 8, (y << 16) | x);
  devio::set_ram_word(at + 12, (1u << 16) | 16u);
}

class DmaListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    devio::boot();
    dma_write(kDpcr, 0x0FFFFFFFu);
  }
  void TearDown() override {
    psx_mod_set_host_gpu_draw_range(0, 0, 0);
    psx_mod_set_host_gpu_draw_range(1, 0, 0);
  }
  static void start_list(uint32_t at) {
    dma_write(kMadr2, at);
    dma_write(kChcr2, kListStart);
  }
  static void start_walker(uint32_t at) {
    psx_in_device_service = 1;
    start_list(at);
    psx_in_device_service = 0;
  }
};

TEST_F(DmaListTest, OneEmptyNodeWholeList) {
  devio::set_ram_word(0x2000, kEndNode);
  dma_write(kDicr, 0x00840000u);
  const uint64_t before = psx_cycle_count;
  start_list(0x2000);
  EXPECT_EQ(psx_cycle_count - before, 1u);
  EXPECT_EQ(dma_read(kMadr2), 0x00FFFFFFu);
  EXPECT_EQ(dma_read(kDicr) & 0x04000000u, 0x04000000u);
  EXPECT_EQ(devio::irqs(), 1u << PSX_IRQ_DMA);
  const WalkerView w = walker();
  EXPECT_EQ(w.active, 0);
  EXPECT_EQ(w.nodes, 1u);
  EXPECT_EQ(w.words, 1u);
  EXPECT_EQ(w.ot_rank, 0);
  EXPECT_EQ(w.aborted, 0);
  GpuNativeStats ns{};
  dma_debug_get_gpu_native(&ns);
  EXPECT_GE(ns.native_lists, 1u);
}

TEST_F(DmaListTest, OneEmptyNodeWalkerCompletesInItsFirstStep) {
  devio::set_ram_word(0x2000, kEndNode);
  start_walker(0x2000);
  ASSERT_EQ(dma_gpu_linked_list_active(), 1);
  EXPECT_EQ(dma_cycles_to_internal_event(), 1u);
  dma_advance(1);
  EXPECT_EQ(dma_gpu_linked_list_active(), 0);
  EXPECT_EQ(dma_read(kChcr2) & kBusy, 0u);
  EXPECT_EQ(dma_read(kMadr2), 0x00FFFFFFu);
}

TEST_F(DmaListTest, SelfPointingListStopsAfterTheNodeLimit) {
  devio::set_ram_word(0x2000, 0x00002000u);
  start_list(0x2000);
  const WalkerView w = walker();
  EXPECT_EQ(w.nodes, 0x40000u);
  EXPECT_EQ(w.aborted, 1);
  EXPECT_EQ(dma_read(kMadr2), 0x2000u);
  EXPECT_EQ(dma_read(kChcr2) & kBusy, 0u);
}

TEST_F(DmaListTest, SecondStartHoldsAndRecordsTheHold) {
  // 0x2000: fill node (3 words) -> 0x2010: end.
  put_fill_node(0x2000, 0x2010, 0x0000FF, 16, 8);
  devio::set_ram_word(0x2010, kEndNode);
  GpuHoldStats h0{};
  dma_debug_get_gpu_hold(&h0, nullptr);
  GpuOtStats o0{};
  dma_debug_get_gpu_ot_stats(&o0);
  start_walker(0x2000);
  const uint64_t before = psx_cycle_count;
  start_list(0x2000);
  EXPECT_EQ(psx_cycle_count - before, 5u);  // 2 headers + 3 payload words
  EXPECT_EQ(vram_at(16, 8), 0x001Fu);
  GpuHoldStats h1{};
  const GpuHoldRecord* ring = nullptr;
  dma_debug_get_gpu_hold(&h1, &ring);
  ASSERT_EQ(h1.count, h0.count + 1);
  const GpuHoldRecord& r = ring[h0.count & (GPU_HOLD_RING_ENTRIES - 1)];
  EXPECT_EQ(r.held_cycles, 5u);
  EXPECT_EQ(r.words, 5u);
  EXPECT_EQ(r.still_active, 0);
  GpuOtStats o1{};
  dma_debug_get_gpu_ot_stats(&o1);
  EXPECT_EQ(o1.starts_dropped, o0.starts_dropped + 1);
  EXPECT_EQ(o1.completes, o0.completes + 1);
  EXPECT_EQ(o1.nodes_last, 2u);
  EXPECT_EQ(o1.words_last, 5u);
}

TEST_F(DmaListTest, WalkerSendsPayloadWithSourceAddressesAndCancelIsRecorded) {
  put_fill_node(0x2000, 0x2010, 0x00FF00, 32, 4);
  devio::set_ram_word(0x2010, kEndNode);
  start_walker(0x2000);
  dma_advance(3);
  EXPECT_EQ(vram_at(32, 4), 0u);  // one word still to come
  dma_advance(1);
  EXPECT_EQ(vram_at(32, 4), 0x03E0u);
  dma_advance(1);
  EXPECT_EQ(dma_gpu_linked_list_active(), 0);

  // A cancel halfway: no flag, no interrupt, one cancel record.
  GpuOtStats o0{};
  dma_debug_get_gpu_ot_stats(&o0);
  dma_write(kDicr, 0x00840000u);
  devio::clear_irqs();
  start_walker(0x2000);
  dma_advance(2);
  (void)dma_read(kChcr2);
  dma_write(kChcr2, 0x00000401u);
  EXPECT_EQ(dma_gpu_linked_list_active(), 0);
  EXPECT_EQ(dma_read(kDicr) & 0x7F000000u, 0u);
  EXPECT_EQ(devio::irqs(), 0u);
  GpuOtStats o1{};
  dma_debug_get_gpu_ot_stats(&o1);
  EXPECT_EQ(o1.cancels, o0.cancels + 1);
  ASSERT_EQ(o1.cancel_ring_count, o0.cancel_ring_count + 1);
  const GpuOtCancelRecord& c = o1.cancel_ring[o0.cancel_ring_count & 7u];
  EXPECT_EQ(c.nodes, 1u);
  EXPECT_EQ(c.words, 2u);
  EXPECT_EQ(c.polls, 1u);
  EXPECT_GE(o1.reads_in_walk, o0.reads_in_walk + 1);
}

// Nodes inside a host draw range made only of draw-mode settings and
// polygons cost no guest time; any other command is charged.
TEST_F(DmaListTest, HostDrawRangeNodesAreFree) {
  const uint32_t arena = psx_mod_gpu_dma_memory_alloc(64, 4);
  ASSERT_NE(arena, 0u);
  const uint32_t node = arena & 0xFFFFFFu;
  struct Case {
    std::vector<uint32_t> payload;
    uint64_t cycles;
  };
  const Case cases[] = {
      {{0xE1000000u, 0x20FFFFFFu, 0x00000000u, 0x00000010u, 0x00100000u}, 0},  // E1 + flat triangle
      {{0x40FFFFFFu, 0x00000000u, 0x00100010u}, 4},                           // line: a guest node
      {{0x20FFFFFFu, 0x00000000u}, 3},                                        // polygon past the node end
  };
  for (const Case& c : cases) {
    std::vector<uint32_t> words;
    words.push_back((static_cast<uint32_t>(c.payload.size()) << 24) | 0xFFFFFFu);
    words.insert(words.end(), c.payload.begin(), c.payload.end());
    ASSERT_EQ(psx_mod_write_gpu_draw_memory(arena, words.data(), 4 * static_cast<uint32_t>(words.size())), 1);
    ASSERT_EQ(psx_mod_set_host_gpu_draw_range(0, arena, 64), 1);
    const uint64_t before = psx_cycle_count;
    start_list(node);
    EXPECT_EQ(psx_cycle_count - before, c.cycles) << "payload of " << c.payload.size();
    EXPECT_EQ(dma_read(kChcr2) & kBusy, 0u);
  }
  uint64_t nodes = 0, words = 0;
  dma_debug_host_draw(&nodes, &words);
  EXPECT_GE(nodes, 1u);
  EXPECT_GE(words, 6u);
}

TEST_F(DmaListTest, HostDrawRangeArguments) {
  const uint32_t arena = psx_mod_gpu_dma_memory_alloc(16, 4);
  EXPECT_EQ(psx_mod_set_host_gpu_draw_range(2, arena, 16), 0);
  EXPECT_EQ(psx_mod_set_host_gpu_draw_range(0, arena, 6), 0);
  EXPECT_EQ(psx_mod_set_host_gpu_draw_range(0, 0x00001000u, 16), 0);  // guest RAM is not the arena
  EXPECT_EQ(psx_mod_set_host_gpu_draw_range(0, 0xC0000000u, 0), 0);
  EXPECT_EQ(psx_mod_set_host_gpu_draw_range(0, arena, 16), 1);
  EXPECT_EQ(psx_mod_set_host_gpu_draw_range(0, arena, 0), 1);
}

// ---- State image ----

TEST_F(DmaListTest, ImageSizeAndRefusals) {
  EXPECT_EQ(dma_snapshot_bytes(), 253u);
  dma_write(0x1F801080u, 0x1234u);
  std::vector<uint8_t> img(254);
  dma_snapshot_write(img.data());
  dma_write(0x1F801080u, 0x5678u);
  EXPECT_EQ(dma_snapshot_read(img.data(), 252), 0);
  EXPECT_EQ(dma_snapshot_read(img.data(), 254), 0);
  EXPECT_EQ(dma_snapshot_read(nullptr, 253), 0);
  std::vector<uint8_t> bad = img;
  bad[147] = 4;  // walker phase
  EXPECT_EQ(dma_snapshot_read(bad.data(), 253), 0);
  bad = img;
  bad[166] = 2;  // walker index above its count (0)
  EXPECT_EQ(dma_snapshot_read(bad.data(), 253), 0);
  EXPECT_EQ(dma_read(0x1F801080u), 0x5678u);  // nothing changed by a refusal
  EXPECT_EQ(dma_snapshot_read(img.data(), 253), 1);
  EXPECT_EQ(dma_read(0x1F801080u), 0x1234u);
}

// An image taken in the middle of a walk continues to the same pixels.
TEST_F(DmaListTest, ImageMidWalkContinuesTheList) {
  // 0x2000: empty node -> 0x2010: fill node (3 words) -> 0x2020: end.
  devio::set_ram_word(0x2000, 0x00002010u);
  put_fill_node(0x2010, 0x2020, 0xFF0000, 48, 12);
  devio::set_ram_word(0x2020, kEndNode);
  start_walker(0x2000);
  dma_advance(1);
  uint8_t img[DMA_SNAPSHOT_BYTES];
  dma_snapshot_write(img);
  const WalkerView saved = walker();
  EXPECT_EQ(saved.ot_rank, 0);
  EXPECT_EQ(saved.current, 0x2010u);
  dma_advance(10);
  EXPECT_EQ(vram_at(48, 12), 0x7C00u);
  EXPECT_EQ(dma_gpu_linked_list_active(), 0);

  gpu_reset_state(1);
  ASSERT_EQ(vram_at(48, 12), 0u);
  ASSERT_EQ(dma_snapshot_read(img, sizeof img), 1);
  EXPECT_EQ(dma_gpu_linked_list_active(), 1);
  EXPECT_EQ(walker().ot_rank, 0);
  dma_advance(10);
  EXPECT_EQ(vram_at(48, 12), 0x7C00u);
  EXPECT_EQ(dma_gpu_linked_list_active(), 0);
  EXPECT_EQ(dma_read(kMadr2), 0x00FFFFFFu);
}

// ---- Trace, debug state, CD DMA log ----

TEST_F(DmaListTest, TraceRecordsStartsCompletionsAndDicrWrites) {
  const DmaTraceEntry* ring = nullptr;
  EXPECT_EQ(dma_debug_get_trace(&ring), 0u);
  ASSERT_NE(ring, nullptr);
  dma_write(kDicr, 0x00C00000u);  // master + channel 6
  dma_write(0x1F8010E0u, 0x100);
  dma_write(0x1F8010E4u, 4);
  dma_write(0x1F8010E8u, 0x11000002u);
  ASSERT_EQ(dma_debug_get_trace(nullptr), 3u);
  const DmaTraceEntry& w = ring[0];
  EXPECT_EQ(w.seq, 0u);
  EXPECT_EQ(w.kind, static_cast<uint32_t>('W'));
  EXPECT_EQ(w.ch, 0xFFFFFFFFu);
  EXPECT_EQ(w.address, 0x1F8010F4u);
  EXPECT_EQ(w.value, 0x00C00000u);
  EXPECT_EQ(w.mask, 0xFFFFFFFFu);
  EXPECT_EQ(w.madr | w.bcr | w.chcr, 0u);
  const DmaTraceEntry& s = ring[1];
  EXPECT_EQ(s.kind, static_cast<uint32_t>('S'));
  EXPECT_EQ(s.ch, 6u);
  EXPECT_EQ(s.words, 4u);
  const DmaTraceEntry& c = ring[2];
  EXPECT_EQ(c.kind, static_cast<uint32_t>('C'));
  EXPECT_EQ(c.dicr_before & 0x80000000u, 0u);
  EXPECT_EQ(c.dicr_after, 0xC0C00000u);
  EXPECT_EQ(c.i_stat_before & (1u << PSX_IRQ_DMA), 0u);
  EXPECT_NE(c.i_stat_after & (1u << PSX_IRQ_DMA), 0u);
  dma_debug_clear_trace();
  EXPECT_EQ(dma_debug_get_trace(nullptr), 0u);
}

TEST_F(DmaListTest, DebugStateShowsDelayedCompletions) {
  dma_write(0x1F8010C0u, 0x4000);
  dma_write(0x1F8010C4u, 0x00010010u);
  dma_write(0x1F8010C8u, 0x01000201u);
  EXPECT_EQ(dma_debug_get_state(nullptr), nullptr);
  DmaDebugState st{};
  ASSERT_EQ(dma_debug_get_state(&st), &st);
  EXPECT_EQ(st.dpcr, 0x0FFFFFFFu);
  EXPECT_EQ(st.ch[4].active, 1u);
  EXPECT_EQ(st.ch[4].remaining_words, 16u);
  EXPECT_EQ(st.ch[4].cycles_accum, 768u);
  EXPECT_EQ(st.ch[4].madr, 0x4040u);
  EXPECT_EQ(st.ch[5].active, 0u);
}

TEST_F(DmaListTest, CdDmaLogFromHostDelivery) {
  const uint32_t t0 = cd_dma_log_get_total();
  const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_EQ(dma_host_cdrom_write(0x6000, data, 8, 25), 1);
  ASSERT_EQ(dma_host_cdrom_write(0x1E0000, data, 8, 26), 1);  // top 256 KiB: not logged
  ASSERT_EQ(dma_host_cdrom_write(0x7000, data, 8, -1), 1);    // no LBA: not logged
  ASSERT_EQ(cd_dma_log_get_total(), t0 + 1);
  int32_t lba = 0;
  uint32_t dest = 0, size = 0;
  cd_dma_log_get_entry(t0, &lba, &dest, &size);
  EXPECT_EQ(lba, 25);
  EXPECT_EQ(dest, 0x6000u);
  EXPECT_EQ(size, 8u);
  dest = 0xABCD;
  size = 0x1234;
  cd_dma_log_get_entry(t0 + 1, &lba, &dest, &size);
  EXPECT_EQ(lba, -1);
  EXPECT_EQ(dest, 0xABCDu);
  EXPECT_EQ(size, 0x1234u);
}

}  // namespace

// Squash mode's automatic HUD on both list paths: the list is walked before
// it runs and a small quad in its last slot is squashed towards the left
// edge (16:9 squashes by 3/4: x 8..40 -> 6..30); on the step-by-step path a
// packet the game rewrites between the start and the walker's visit is
// drawn as it is now, unsquashed.
TEST_F(DmaListTest, WidescreenHudOnBothPaths) {
  gpu_write_gp1(0x06C60260u);
  gpu_write_gp1(0x07040010u);
  gpu_write_gp1(0x08000001u);
  gpu_write_gp1(0x03000000u);
  for (uint32_t w : {0xE3000000u, 0xE4000000u | (239u << 10) | 319u, 0xE5000000u}) gpu_write_gp0(w);
  gpu_ws_configure(16, 9, 0, 0, 1);
  gpu_ws_set_full_2d(1);
  gpu_ws_set_auto_ui_squash(1);
  // 0x3000: a slot -> 0x3010: the quad (red, y 8..24) -> end.
  const auto put_list = [](uint32_t colour) {
    devio::set_ram_word(0x3000, 0x00003010u);
    const uint32_t q[5] = {0x28000000u | colour, 0x00080008u, 0x00080028u, 0x00180008u, 0x00180028u};
    devio::set_ram_word(0x3010, 0x05FFFFFFu);
    for (uint32_t i = 0; i < 5; ++i) devio::set_ram_word(0x3014 + 4 * i, q[i]);
  };
  const auto row = [](uint16_t c) {
    int x0 = -1, x1 = -1;
    for (int x = 0; x < 64; ++x)
      if (vram_at(static_cast<uint32_t>(x), 16) == c) {
        if (x0 < 0) x0 = x;
        x1 = x + 1;
      }
    return std::make_pair(x0, x1);
  };
  const auto clear = [] {
    for (uint32_t w : {0x02000000u, 0x00000000u, 0x00F00140u}) gpu_write_gp0(w);
  };
  put_list(0x0000FFu);
  start_list(0x3000);
  EXPECT_EQ(row(0x001F), std::make_pair(6, 30)) << "whole list";
  clear();
  start_walker(0x3000);
  dma_advance(100);
  ASSERT_EQ(dma_gpu_linked_list_active(), 0);
  EXPECT_EQ(row(0x001F), std::make_pair(6, 30)) << "walker";
  clear();
  start_walker(0x3000);
  put_list(0x00FF00u);  // rewritten before the walker reaches it
  dma_advance(100);
  EXPECT_EQ(row(0x03E0), std::make_pair(8, 40)) << "a rewritten packet stays as drawn";
  GpuWsAutoUiStats s;
  gpu_ws_get_auto_ui_stats(&s);
  EXPECT_EQ(s.stale_why[4], 1u);
  gpu_ws_set_auto_ui_squash(0);
  gpu_ws_configure(4, 3, 0, 0, 0);
  gpu_ws_set_full_2d(0);
}

// The same lists submitted with no mod arena (words read straight from RAM)
// and with one allocated (every address through the arena's remap): the
// same pixels, cycles, channel registers and walker record. Each node is a
// fill of 16 x 1 pixels (a header and 3 payload words), so a list of k fill
// nodes and e empty nodes costs 4k + e cycles.
TEST_F(DmaListTest, WholeListFromRamAndThroughTheArenaAgree) {
  struct Case {
    const char* name;
    uint32_t start;              // MADR as written
    uint32_t cycles, nodes, words;
    int32_t rank;
    uint32_t x, y;               // the pixel of the last fill
  };
  const uint32_t top = 0x200000u - 8u;  // last fill's payload wraps to 0 and 4
  const Case cases[] = {
      {"three fills and an empty end", 0x3000, 13, 4, 13, 0, 32, 7},
      {"fill whose payload wraps past the end of RAM", top, 5, 2, 5, 0, 48, 8},
      {"start and links through a RAM mirror", 0x80603100u, 9, 3, 9, 0, 64, 9},
  };
  auto build = [&](const Case& c) {
    for (uint32_t a = 0; a < 0x10; a += 4) devio::set_ram_word(a, 0);
    if (c.start == 0x3000) {
      put_fill_node(0x3000, 0x3100, 0x0000F8u, 0, 7);
      put_fill_node(0x3100, 0x3200, 0x00F800u, 16, 7);
      put_fill_node(0x3200, 0x3300, 0xF80000u, 32, 7);
      devio::set_ram_word(0x3300, kEndNode);
    } else if (c.start == top) {
      devio::set_ram_word(top, 0x03000000u | 0x3400u);
      devio::set_ram_word(top + 4, 0x02F80000u);
      devio::set_ram_word(0, (8u << 16) | 48u);
      devio::set_ram_word(4, (1u << 16) | 16u);
      devio::set_ram_word(0x3400, kEndNode);
    } else {
      put_fill_node(0x3100, 0x203500u, 0x0000F8u, 48, 9);  // next in the mirror above 2 MB
      put_fill_node(0x3500, 0x3600, 0xF80000u, 64, 9);
      devio::set_ram_word(0x3600, kEndNode);
    }
  };
  for (int through_arena = 0; through_arena < 2; ++through_arena) {
    for (const Case& c : cases) {
      ASSERT_EQ(psx_mod_memory_reset_session(), 1);
      devio::boot();
      dma_write(kDpcr, 0x0FFFFFFFu);
      if (through_arena) {
        ASSERT_NE(psx_mod_gpu_dma_memory_alloc(64, 4), 0u);
      }
      ASSERT_EQ(psx_mod_gpu_dma_memory_used() != 0, through_arena != 0);
      build(c);
      const uint64_t before = psx_cycle_count;
      start_list(c.start);
      SCOPED_TRACE(std::string(c.name) + (through_arena ? ", through the arena" : ", from RAM"));
      EXPECT_EQ(psx_cycle_count - before, c.cycles);
      EXPECT_EQ(dma_read(kMadr2), 0x00FFFFFFu);
      EXPECT_EQ(dma_read(kChcr2) & kBusy, 0u);
      const WalkerView w = walker();
      EXPECT_EQ(w.nodes, c.nodes);
      EXPECT_EQ(w.words, c.words);
      EXPECT_EQ(w.ot_rank, c.rank);
      EXPECT_EQ(w.aborted, 0);
      EXPECT_EQ(w.start, c.start & 0x1FFFFCu);
      EXPECT_EQ(vram_at(c.x, c.y), 0x7C00u) << "blue fill";
      EXPECT_EQ(vram_at(c.x + 15, c.y), 0x7C00u);
      EXPECT_EQ(vram_at(c.x + 16, c.y), 0u);
    }
  }
  psx_mod_memory_reset_session();
}
