// Texture banks over the core fixture's machine: definitions and their
// budget, forgetting, the resolver, bank draw packets in texture packet
// memory and their precision trailers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "core/latency.h"
#include "core_fixture.h"
#include "mods/mod_memory.h"
#include "mods/mod_texture_banks.h"
#include "psx_cpu.h"

namespace {

// Every test here drives the psx_mod_ calls against a freshly booted core and checks the outcome
// through the mod_texture_ queries. The fixture resets the bank session before and after each
// test, because banks, arenas and the batching switch live in global state that outlasts a test.
// Range forgets reach the renderer through a callback that appends to g_forgotten, so tests can
// check which calls got that far. Packet tests first allocate an arena, then build command words
// or write trailers at addresses relative to it.
CPUState g_cpu;
std::vector<std::pair<uint32_t, uint32_t>> g_forgotten;

class TextureBanks : public ::testing::Test {
 protected:
  void SetUp() override {
    coretest::boot(&g_cpu);
    ASSERT_EQ(mod_texture_banks_reset_session(), 1);
    g_forgotten.clear();
    // The callback goes in after the reset and the clear, so the list holds just what the test
    // itself causes.
    mod_texture_banks_set_renderer_forget([](uint32_t first, uint32_t count) { g_forgotten.push_back({first, count}); });
  }
  void TearDown() override {
    mod_texture_banks_set_renderer_forget(nullptr);
    // A clearing session begin is refused while this flag is 1, and a failed ASSERT can leave a
    // test before it clears the flag.
    g_psx_render_pass_active = 0;
    mod_texture_banks_reset_session();
  }
  static std::vector<uint16_t> image(uint32_t w, uint32_t h, uint16_t seed) {
    std::vector<uint16_t> px(static_cast<size_t>(w) * h);
    // Neighbouring pixels differ by 7, so a shifted or swapped copy shows: image(3, 2, 0x100)
    // gives 0x100, 0x107, 0x10E and so on up to 0x123.
    for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint16_t>(seed + i * 7);
    return px;
  }
  static void put_float(uint32_t address, float f) {
    uint32_t w;
    // Copies the bit pattern instead of converting the value: 1.0f is stored as 0x3F800000, not as
    // 1.
    memcpy(&w, &f, 4);
    psx_mod_write_word(address, w);
  }
};

TEST_F(TextureBanks, DefinitionsUseTheLowIdBitsAndNeverChangeContent) {
  const std::vector<uint16_t> px = image(3, 2, 0x100);
  // Only the low 16 bits name the bank, so 0x10005 defines bank 5.
  EXPECT_EQ(psx_mod_define_texture_bank(0x10005u, 3, 2, px.data()), 1);
  uint32_t w = 0, h = 0;
  const uint16_t* got = mod_texture_bank_pixels(5, &w, &h);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(w, 3u);
  EXPECT_EQ(h, 2u);
  EXPECT_EQ(std::vector<uint16_t>(got, got + 6), px);
  EXPECT_EQ(mod_texture_bank_bytes(), 12u);
  // Id 0x10000 is refused like id 0, since its low 16 bits are 0. The others break one limit each:
  // width 1 to 1024, height 1 to 512, pixels not null.
  struct Refused {
    uint32_t id, w, h;
    bool pixels;
  } refused[] = {{0x10000u, 3, 2, true}, {0, 3, 2, true},   {6, 0, 2, true},
                 {6, 1025, 2, true},     {6, 3, 513, true}, {6, 3, 2, false}};
  // 2050 pixels cover the largest refused shape, 1025 by 2, so the refusals do not hinge on a
  // short buffer.
  const std::vector<uint16_t> big(1025 * 2);
  for (const Refused& r : refused)
    EXPECT_EQ(psx_mod_define_texture_bank(r.id, r.w, r.h, r.pixels ? big.data() : nullptr), 0) << r.id << " " << r.w;
  EXPECT_EQ(mod_texture_bank_pixels(6, &w, &h), nullptr);
  // The same pixels again: accepted; one pixel or the shape different: not.
  EXPECT_EQ(psx_mod_define_texture_bank(5, 3, 2, px.data()), 1);
  std::vector<uint16_t> other = px;
  // Changes the last pixel, so a comparison that stops early would wrongly accept it.
  other[5] ^= 1;
  EXPECT_EQ(psx_mod_define_texture_bank(5, 3, 2, other.data()), 0);
  // The same six pixels as 2 by 3: only the shape can cause the refusal.
  EXPECT_EQ(psx_mod_define_texture_bank(5, 2, 3, px.data()), 0);
  got = mod_texture_bank_pixels(5, &w, &h);
  EXPECT_EQ(std::vector<uint16_t>(got, got + 6), px);
  EXPECT_EQ(mod_texture_bank_bytes(), 12u);
}

TEST_F(TextureBanks, TheBudgetHolds256FullBanks) {
  // A full bank takes 1024 * 512 * 2 = 0x100000 bytes, so 256 of them reach the limit of
  // 0x10000000 exactly.
  const std::vector<uint16_t> px(1024 * 512, 0x7FFF);
  for (uint32_t id = 1; id <= 256; ++id) ASSERT_EQ(psx_mod_define_texture_bank(id, 1024, 512, px.data()), 1) << id;
  EXPECT_EQ(mod_texture_bank_bytes(), 0x10000000u);
  EXPECT_EQ(psx_mod_define_texture_bank(257, 1024, 512, px.data()), 0);
  // With the budget used up, even a bank of two bytes is refused.
  EXPECT_EQ(psx_mod_define_texture_bank(257, 1, 1, px.data()), 0);
  ASSERT_EQ(psx_mod_forget_texture_bank_range(256, 1), 1);
  EXPECT_EQ(mod_texture_bank_bytes(), 0x10000000u - 0x100000u);
  EXPECT_EQ(psx_mod_define_texture_bank(257, 1024, 512, px.data()), 1);
}

TEST_F(TextureBanks, ForgettingARangeFreesItsBanksAndTellsTheRenderer) {
  const std::vector<uint16_t> px = image(4, 4, 1);
  ASSERT_EQ(psx_mod_define_texture_bank(65535, 4, 4, px.data()), 1);
  ASSERT_EQ(psx_mod_define_texture_bank(10, 4, 4, px.data()), 1);
  // Forgetting does not mask the id as defining does: 0x10000 is refused. So are id 0, a count of
  // 0, and 65535+2, which runs past the last id.
  struct Case {
    uint32_t first, count;
    int want;
  } cases[] = {{65535, 2, 0}, {0, 1, 0}, {0x10000u, 1, 0}, {10, 0, 0}, {65535, 1, 1}};
  for (const Case& c : cases)
    EXPECT_EQ(psx_mod_forget_texture_bank_range(c.first, c.count), c.want) << c.first << "+" << c.count;
  // One record for five calls: refused ranges never reach the renderer.
  ASSERT_EQ(g_forgotten.size(), 1u);
  EXPECT_EQ(g_forgotten[0], std::make_pair(65535u, 1u));
  // Starts at 1 so that the 0 read below proves the failed lookup wrote the size.
  uint32_t w = 1, h = 1;
  EXPECT_EQ(mod_texture_bank_pixels(65535, &w, &h), nullptr);
  EXPECT_EQ(w, 0u);
  EXPECT_EQ(mod_texture_bank_bytes(), 32u);  // bank 10 stays
  EXPECT_NE(mod_texture_bank_pixels(10, &w, &h), nullptr);
}

uint32_t g_resolve_calls = 0;
// Starts at -1, so a 0 afterwards shows that the call inside the resolver ran and was refused.
int g_forget_inside = -1;

TEST_F(TextureBanks, AResolverDefinesMissingBanksOnDemand) {
  g_resolve_calls = 0;
  psx_mod_set_texture_bank_resolver([](uint32_t bank) {
    ++g_resolve_calls;
    // The resolver may not free banks, nor re-enter itself.
    g_forget_inside = psx_mod_forget_texture_bank_range(1, 1);
    uint32_t w, h;
    // Bank 8 is undefined, so this lookup would call the resolver again if nesting were allowed;
    // the count of 1 checked below shows it does not.
    mod_texture_bank_pixels(bank + 1, &w, &h);
    if (bank == 7) {
      // This array ends with the resolver call, yet its second pixel is checked after that, so the
      // bank must hold its own copy.
      const uint16_t px[2] = {0x1234, 0x5678};
      psx_mod_define_texture_bank(bank, 2, 1, px);
    }
  });
  uint32_t w = 0, h = 0;
  const uint16_t* got = mod_texture_bank_pixels(7, &w, &h);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got[1], 0x5678);
  EXPECT_EQ(w, 2u);
  EXPECT_EQ(g_resolve_calls, 1u);
  EXPECT_EQ(g_forget_inside, 0);
  // Defined now: no further call. A bank the resolver leaves alone: none.
  mod_texture_bank_pixels(7, &w, &h);
  EXPECT_EQ(g_resolve_calls, 1u);
  EXPECT_EQ(mod_texture_bank_pixels(9, &w, &h), nullptr);
  EXPECT_EQ(g_resolve_calls, 2u);
  // A null size pointer makes the lookup fail even for a defined bank.
  EXPECT_EQ(mod_texture_bank_pixels(7, nullptr, &h), nullptr);
}

// A shaded textured triangle (command cmd) naming bank id.
std::vector<uint32_t> packet(uint32_t cmd, uint32_t id) {
  std::vector<uint32_t> p(9, 0);
  p[0] = cmd << 24 | 0x808080u;
  // The id is split over the top bytes of words 3 and 6: 0xBEEF puts 0xEF here and 0xBE in word 6.
  p[3] = (id & 0xFFu) << 24 | 0x404040u;
  p[6] = (id >> 8) << 24 | 0x202020u;
  return p;
}

TEST_F(TextureBanks, BankDrawsAreRecognisedOnlyInsideAnArena) {
  // 39 bytes are refused, while other tests here are given 40.
  EXPECT_EQ(psx_mod_alloc_texture_packet_memory(39, 4), 0u);
  const uint32_t a = psx_mod_alloc_texture_packet_memory(72, 4);
  ASSERT_NE(a, 0u);
  EXPECT_EQ(a & 0xFF800000u, 0x80800000u);
  const std::vector<uint32_t> p = packet(0x36, 0xBEEF);
  // A packet is 9 words or 36 bytes, so a + 36 is the last start that fits in 72. The masked
  // address of the same place is recognised too.
  struct Case {
    uint32_t address;
    int want;
  } cases[] = {{a, 0xBEEF}, {a + 36, 0xBEEF}, {a + 37, 0}, {a - 4, 0}, {a & 0x1FFFFFFFu, 0xBEEF}};
  for (const Case& c : cases) EXPECT_EQ(mod_texture_packet_bank(c.address, p.data(), 9), c.want) << c.address - a;
  EXPECT_EQ(mod_texture_packet_bank(a, packet(0x34, 1).data(), 9), 1);
  // The low byte of 0x100 is 0, so the bank comes from word 6 alone.
  EXPECT_EQ(mod_texture_packet_bank(a, packet(0x37, 0x100).data(), 9), 0x100);
  EXPECT_EQ(mod_texture_packet_bank(a, packet(0x30, 1).data(), 9), 0);
  EXPECT_EQ(mod_texture_packet_bank(a, packet(0x38, 1).data(), 9), 0);
  EXPECT_EQ(mod_texture_packet_bank(a, p.data(), 8), 0);
  EXPECT_EQ(mod_texture_packet_bank(a, nullptr, 9), 0);
  // Sixteen arenas at most.
  for (int i = 1; i < 16; ++i) ASSERT_NE(psx_mod_alloc_texture_packet_memory(40, 0), 0u) << i;
  EXPECT_EQ(psx_mod_alloc_texture_packet_memory(40, 0), 0u);
}

TEST_F(TextureBanks, PrecisionTrailersAreCheckedFloatByFloat) {
  const uint32_t a = psx_mod_alloc_texture_packet_memory(80, 4);
  const uint32_t short_arena = psx_mod_alloc_texture_packet_memory(79, 4);
  ASSERT_NE(a, 0u);
  ASSERT_NE(short_arena, 0u);
  // Three w values, then six position values. 1.0, -2048 and 2048 sit right on their limits, which
  // count as valid.
  const float good[9] = {1.0f, 0.5f, 0.25f, -2048.0f, 2048.0f, 10.5f, -3.25f, 0.0f, 100.0f};
  auto fill = [&](uint32_t at, const float* v) {
    // The trailer follows the 36 packet bytes: the tag at 36, then nine floats from 40 up to 76.
    psx_mod_write_word(at + 36, MOD_TEXTURE_BANK_PRECISION_TAG);
    for (int i = 0; i < 9; ++i) put_float(at + 40 + i * 4, v[i]);
  };
  fill(a, good);
  float w[3] = {}, pos[6] = {};
  ASSERT_EQ(mod_texture_packet_precision(a, w, pos), 1);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(w[i], good[i]);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(pos[i], good[3 + i]);
  // Each case spoils one float of a good trailer. NAN needs its own case because it compares false
  // with both limits.
  struct Bad {
    int index;
    float value;
  } bad[] = {{0, 0.0f}, {1, 1.0001f}, {2, -0.5f}, {3, 2048.5f}, {8, -2049.0f}, {4, NAN}, {0, INFINITY}};
  for (const Bad& b : bad) {
    float v[9];
    memcpy(v, good, sizeof v);
    v[b.index] = b.value;
    fill(a, v);
    EXPECT_EQ(mod_texture_packet_precision(a, w, pos), 0) << b.index << " " << b.value;
  }
  // Restores the floats, so that only the wrong tag can cause the refusal.
  fill(a, good);
  psx_mod_write_word(a + 36, 0x48545032u);
  EXPECT_EQ(mod_texture_packet_precision(a, w, pos), 0);
  // A trailer needs 76 bytes of its arena and an arena of 80 bytes at least.
  fill(short_arena, good);
  EXPECT_EQ(mod_texture_packet_precision(short_arena, w, pos), 0);
  // Starting at 4, the 76 bytes end exactly at the arena's 80; one byte further is refused.
  fill(a + 4, good);
  EXPECT_EQ(mod_texture_packet_precision(a + 4, w, pos), 1);
  EXPECT_EQ(mod_texture_packet_precision(a + 5, w, pos), 0);
}

TEST_F(TextureBanks, BatchingTakesPlainOrAdditiveDrawsOnly) {
  // A draw batches only with the switch on, a bank selected, mask 0 and mode 0, 1 or 3.
  struct Case {
    int batching, selected, mask;
    uint32_t mode;
    int want;
  } cases[] = {{1, 1, 0, 0, 1}, {1, 1, 0, 1, 1}, {1, 1, 0, 3, 1}, {1, 1, 0, 2, 0}, {1, 1, 0, 4, 0},
               {1, 1, 1, 0, 0}, {1, 0, 0, 0, 0}, {0, 1, 0, 0, 0}};
  for (const Case& c : cases) {
    psx_mod_set_texture_bank_batching(c.batching);
    EXPECT_EQ(mod_texture_bank_batchable(c.selected, c.mask, c.mode), c.want)
        << c.batching << c.selected << c.mask << c.mode;
  }
}

TEST_F(TextureBanks, OnlyAClearingSessionBeginDropsBanksAndArenas) {
  const uint16_t px[1] = {0x1111};
  ASSERT_EQ(psx_mod_define_texture_bank(3, 1, 1, px), 1);
  const uint32_t a = psx_mod_alloc_texture_packet_memory(40, 4);
  ASSERT_NE(a, 0u);
  psx_mod_set_texture_bank_batching(1);
  EXPECT_EQ(mod_texture_banks_begin_session(0), 1);
  uint32_t w, h;
  EXPECT_NE(mod_texture_bank_pixels(3, &w, &h), nullptr);
  // A clearing begin during a render pass is refused and leaves the banks in place.
  g_psx_render_pass_active = 1;
  EXPECT_EQ(mod_texture_banks_begin_session(1), 0);
  EXPECT_NE(mod_texture_bank_pixels(3, &w, &h), nullptr);
  g_psx_render_pass_active = 0;
  g_forgotten.clear();
  EXPECT_EQ(mod_texture_banks_begin_session(1), 1);
  EXPECT_EQ(mod_texture_bank_pixels(3, &w, &h), nullptr);
  EXPECT_EQ(mod_texture_bank_bytes(), 0u);
  // The same address and a valid packet now give 0, because the arena is gone.
  EXPECT_EQ(mod_texture_packet_bank(a, packet(0x34, 3).data(), 9), 0);
  EXPECT_EQ(mod_texture_bank_batchable(1, 0, 0), 0);
  ASSERT_EQ(g_forgotten.size(), 1u);
  // One call covers ids 1 to 65535, not one call for each defined bank.
  EXPECT_EQ(g_forgotten[0], std::make_pair(1u, 65535u));
}

}  // namespace
