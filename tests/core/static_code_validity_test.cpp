// The game dispatch tables and the lookups over them, the executable-versus-
// compiled-text comparison, the static call-site cache and the kernel-copy
// comparison that skips the kernel's own patches. The tables are a small
// stand-in for the generated dispatch file.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "../support/game_dispatch_standin.h"
#include "core_fixture.h"
#include "core/bios_backend.h"
#include "psx_core_seams.h"
#include "core/memory.h"
#include "core/icache.h"
#include "core/cycles.h"
#include "core/interpreter.h"
#include "base/crc32.h"

namespace {
uint32_t s_entry_label = 0xFFFFFFFFu;
int s_calls = 0;
void fn_a(CPUState* cpu) {
  s_entry_label = cpu->pc;
  s_calls++;
  cpu->pc = 0x80011234u;
}
void fn_b(CPUState* cpu) { cpu->pc = 0; }
}  // namespace

// The stand-in dispatch file.
extern "C" {
const TestGameRow k_psx_game_dispatch[] = {
    {0x80011000u, 0, 0, 1, fn_a},
    {0x80011010u, 0x80011010u, 0, 1, fn_a},
    {0x80011040u, 0, 1, 0, fn_b},
};
const uint32_t k_psx_game_dispatch_count = 3;
const uint16_t k_psx_game_dispatch_index[32] = {1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3};
const uint32_t k_psx_game_dispatch_index_base = 0x00011000u;
const uint32_t k_psx_game_dispatch_index_count = 32;
const uint32_t k_psx_game_code_ranges[] = {0x80011000u, 0x20u, 0x80011040u, 0x10u};
const uint32_t k_psx_game_text_base = 0x00011000u;
const uint32_t k_psx_game_text_size = 0x100u;
// One native block over the first four words: 4 words, 11 cycles with
// load timing.
extern const uint32_t k_psx_game_blocks[];
extern const uint32_t k_psx_game_block_count;
const uint32_t k_psx_game_blocks[] = {0x80011000u, 4u, 4u | 11u << 16};
const uint32_t k_psx_game_block_count = 1;
}

namespace {

class GameTables : public ::testing::Test {
 protected:
  void SetUp() override {
    coretest::boot(&cpu_);
    dirty_ram_set_force_interp(0);
    g_text_image_lo = 0x11000u;
    g_overlay_region_floor = 0x98000u;
    for (uint32_t i = 0; i < 0x100; i += 4) psx_write_word(0x80011000u + i, 0x24020000u | i);
    image_.assign(memory_get_ram_ptr() + 0x11000u, memory_get_ram_ptr() + 0x11100u);
    dirty_ram_register_text_image(0x11000u, image_.data(), 0x100u);
    s_calls = 0;
  }
  CPUState cpu_{};
  std::vector<uint8_t> image_;
};

TEST_F(GameTables, RowLookupAnswersOnlyTheExactKseg0Address) {
  struct Case {
    uint32_t addr;
    int entry;
  } cases[] = {{0x80011000u, 1}, {0x80011010u, 1}, {0x80011040u, 1}, {0x00011000u, 0}, {0xA0011000u, 0},
               {0x80011004u, 0}, {0x80011002u, 0}, {0x80011080u, 0}, {0x80010FFCu, 0}};
  for (const Case& c : cases) EXPECT_EQ(psx_game_is_function_entry(c.addr), c.entry) << std::hex << c.addr;
  EXPECT_EQ(psx_game_address_in_text(0xA00110FFu), 1);
  EXPECT_EQ(psx_game_address_in_text(0x80011100u), 0);
  EXPECT_EQ(psx_game_address_in_text(0x80010FFFu), 0);
}

TEST_F(GameTables, CompiledCodeRunsWhileItsBytesAreIntact) {
  EXPECT_EQ(psx_game_text_native_ok(0x80011000u), 1);
  EXPECT_EQ(psx_game_text_native_ok_full(0x80011010u), 1);
  EXPECT_EQ(psx_game_text_native_ok(0x80011040u), 0);  // no code range
  ASSERT_EQ(psx_dispatch_game_compiled(&cpu_, 0x80011010u), 1);
  EXPECT_EQ(s_entry_label, 0x80011010u);  // a continuation enters with its label
  EXPECT_EQ(cpu_.pc, 0x80011234u);
  ASSERT_EQ(psx_dispatch_game_compiled(&cpu_, 0x80011000u), 1);
  EXPECT_EQ(s_entry_label, 0u);

  psx_write_byte(0x8001101Cu, 0x99);  // inside the function's range
  EXPECT_EQ(psx_game_text_native_ok(0x80011000u), 0);
  EXPECT_EQ(psx_dispatch_game_compiled(&cpu_, 0x80011000u), 0);
  EXPECT_EQ(s_calls, 2);
  psx_write_byte(0x8001101Cu, 0x1C);  // the compiled byte again
  EXPECT_EQ(psx_game_text_native_ok(0x80011000u), 1);
  psx_write_byte(0x80011020u, 0x99);  // outside every range of the row
  EXPECT_EQ(psx_game_text_native_ok(0x80011000u), 1);
}

TEST_F(GameTables, SourcePageCrcsDescribeTheText) {
  uint32_t count = 7, base = 0, size = 0;
  psx_game_source_page_crc32(&count, &base, &size);
  EXPECT_EQ(base, 0x11000u);
  EXPECT_EQ(size, 0x100u);
  EXPECT_EQ(count, 13u);  // the stand-in file carries no CRC table
  EXPECT_EQ(psx_game_source_page_crc32(nullptr, nullptr, nullptr), nullptr);
}

TEST(TextSourceMismatch, MarksDifferingPieces) {
  std::vector<uint8_t> src(0x1800);
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 7);
  // Pieces of [0x10F00, 0x12700): 0x100, 0x1000, 0x700 bytes.
  uint32_t crcs[3] = {crc32_compute(src.data(), 0x100), crc32_compute(src.data() + 0x100, 0x1000),
                      crc32_compute(src.data() + 0x1100, 0x700)};
  uint32_t bm[64] = {};
  uint32_t first = 1;
  EXPECT_EQ(psx_text_source_mismatch(src.data(), 0x10F00u, 0x1800u, crcs, 3, 0x10F00u, 0x1800u, bm, 64, &first),
            0u);
  EXPECT_EQ(first, 0u);
  src[0x1200] ^= 1;  // third piece, page 0x12
  EXPECT_EQ(psx_text_source_mismatch(src.data(), 0x10F00u, 0x1800u, crcs, 3, 0x10F00u, 0x1800u, bm, 64, &first),
            1u);
  EXPECT_EQ(first, 0x12000u);
  EXPECT_EQ(bm[0], 1u << 0x12);
  // Already marked: nothing new. A shorter source marks what it lacks.
  EXPECT_EQ(psx_text_source_mismatch(src.data(), 0x10F00u, 0x1800u, crcs, 3, 0x10F00u, 0x1800u, bm, 64, &first),
            0u);
  std::memset(bm, 0, sizeof bm);
  EXPECT_EQ(psx_text_source_mismatch(src.data(), 0x10F00u, 0x1000u, crcs, 3, 0x10F00u, 0x1800u, bm, 64, &first),
            2u);
  EXPECT_EQ(first, 0x11000u);
  // Loaded elsewhere: every piece of the executable is marked.
  std::memset(bm, 0, sizeof bm);
  EXPECT_EQ(psx_text_source_mismatch(src.data(), 0x20800u, 0x1000u, crcs, 3, 0x10F00u, 0x1800u, bm, 64, &first),
            2u);
  EXPECT_EQ(bm[1], (1u << 0) | (1u << 1));  // pages 0x20 and 0x21
  // Pages beyond the bitmap are ignored; null arguments mark nothing.
  std::memset(bm, 0, sizeof bm);
  EXPECT_EQ(psx_text_source_mismatch(src.data(), 0x40000u, 0x10u, crcs, 3, 0x10F00u, 0x1800u, bm, 2, &first), 0u);
  EXPECT_EQ(psx_text_source_mismatch(nullptr, 0x10F00u, 0x1800u, crcs, 3, 0x10F00u, 0x1800u, bm, 64, &first),
            0u);
  EXPECT_EQ(psx_text_source_mismatch(src.data(), 0x10F00u, 0x1800u, crcs, 0, 0x10F00u, 0x1800u, bm, 64, nullptr),
            0u);
}

TEST_F(GameTables, StaticCallCacheReusesItsVerdictUntilAWriteOrRevision) {
  static const uint32_t ranges[] = {0x80011000u, 0x20u};
  PsxStaticCallCache cache{};
  PsxStaticCallStats s0{}, s{};
  psx_static_call_get_stats(&s0);
  EXPECT_EQ(psx_static_code_valid(&cache, ranges, 1, 0x80011000u), 1);
  EXPECT_EQ(psx_static_code_valid(&cache, ranges, 1, 0x80011000u), 1);
  psx_static_call_get_stats(&s);
  EXPECT_EQ(s.checks - s0.checks, 2u);
  EXPECT_EQ(s.cache_hits - s0.cache_hits, 1u);
  EXPECT_EQ(s.full_checks - s0.full_checks, 1u);
  // The pages are watched now: a store changes their generation.
  psx_write_byte(0x80011004u, 0xEE);
  EXPECT_EQ(psx_static_code_valid(&cache, ranges, 1, 0x80011000u), 0);
  psx_write_byte(0x80011004u, 0x04);
  EXPECT_EQ(psx_static_code_valid(&cache, ranges, 1, 0x80011000u), 1);
  // A new revision (an accepted rewrite) invalidates it as well.
  dirty_ram_text_bless(0x11000u, "\x01", 1);
  psx_static_code_valid(&cache, ranges, 1, 0x80011000u);
  psx_static_call_get_stats(&s);
  EXPECT_EQ(s.cache_hits - s0.cache_hits, 1u);
  EXPECT_EQ(s.full_checks - s0.full_checks, 4u);
  // Outside the RAM region or without a cache: a plain test, never cached.
  static const uint32_t rom[] = {0xBFC00000u, 4u};
  EXPECT_EQ(psx_static_code_valid(&cache, rom, 1, 0), 0);
  EXPECT_EQ(psx_static_code_valid(nullptr, ranges, 1, 0), 0);
  psx_static_call_note_entry(2);
  psx_static_call_note_entry(0);
  psx_static_call_get_stats(&s);
  EXPECT_EQ(s.full_checks - s0.full_checks, 6u);
  EXPECT_EQ(s.entries_kind_nonzero - s0.entries_kind_nonzero, 1u);
  EXPECT_EQ(s.entries_kind_zero - s0.entries_kind_zero, 1u);
  psx_static_call_get_stats(nullptr);
}

TEST(KernelPatchCompare, SkipsThePatchRanges) {
  const PsxKernelPatchRange ranges[] = {{0x510u, 0x520u}, {0x530u, 0x540u}};
  std::vector<uint8_t> ram(0x600, 0x11), rom(0x1000, 0x11);
  ram[0x512] = 0x99;  // inside a patch range
  ram[0x538] = 0x99;
  uint64_t skipped = 0;
  EXPECT_EQ(psx_kernel_patch_cmp(ranges, 2, ram.data(), rom.data(), 0x500u, 0x100u, 0x500u, 0x560u, &skipped), 0);
  EXPECT_EQ(skipped, 2u);
  ram[0x525] = 0x99;  // between the ranges
  EXPECT_EQ(psx_kernel_patch_cmp(ranges, 2, ram.data(), rom.data(), 0x500u, 0x100u, 0x500u, 0x560u, nullptr), 1);
  EXPECT_EQ(psx_kernel_patch_cmp(ranges, 2, ram.data(), rom.data(), 0x500u, 0x100u, 0x526u, 0x540u, nullptr), 0);
  EXPECT_EQ(psx_kernel_patch_cmp(ranges, 2, ram.data(), rom.data(), 0x500u, 0x100u, 0x540u, 0x540u, nullptr), 0);
  EXPECT_EQ(psx_kernel_patch_ends_at(ranges, 2, 0x520u), 1);
  EXPECT_EQ(psx_kernel_patch_ends_at(ranges, 2, 0x530u), 0);
}

TEST_F(GameTables, SegmentMissNoteFindsTheKseg0Home) {
  psx_segment_miss_reset();
  EXPECT_EQ(psx_segment_miss_note(0x00011000u, psx_game_is_function_entry, 1, 2, 3), 0x80011000u);
  EXPECT_EQ(psx_segment_miss_note(0x80011000u, psx_game_is_function_entry, 1, 2, 3), 0u);
  EXPECT_EQ(psx_segment_miss_note(0x00011004u, psx_game_is_function_entry, 1, 2, 3), 0u);
  EXPECT_EQ(psx_segment_miss_note(0x00011000u, nullptr, 1, 2, 3), 0u);
  PsxSegmentMissRecord rec{};
  psx_segment_miss_get(&rec, 0);
  EXPECT_EQ(psx_segment_miss_total(), 1u);
  EXPECT_EQ(rec.requested, 0x00011000u);
  EXPECT_EQ(rec.resolved, 0x80011000u);
  EXPECT_EQ(rec.kind, 0u);
  EXPECT_EQ(psx_segment_miss_home(0xA0011010u, psx_game_is_function_entry), 0x80011010u);
}

// The words of compiled text whose RAM bytes still equal the compiled ones:
// uncompiled, uncached, rewritten words and everything under
// PSX_FORCE_INTERP are not; the query marks nothing.
TEST_F(GameTables, PristineTextIsCompiledTextWhoseBytesMatch) {
  struct Case {
    uint32_t pc;
    int pristine;
  } cases[] = {{0x80011000u, 1}, {0x8001101Cu, 1}, {0x00011008u, 1},  // KUSEG is cached
               {0x80011020u, 0},                                      // no function covers it
               {0x80011040u, 0},                                      // a range no row uses
               {0xA0011000u, 0},                                      // uncached
               {0x80011002u, 0}, {0x80011100u, 0}, {0x80010FFCu, 0}};
  for (const Case& c : cases) EXPECT_EQ(dirty_ram_text_pristine(c.pc), c.pristine) << std::hex << c.pc;
  // A rewritten word is not; its unchanged neighbours still are; the
  // original bytes back make it pristine again.
  psx_write_word(0x80011004u, 0x24030099u);
  EXPECT_EQ(dirty_ram_text_pristine(0x80011004u), 0);
  EXPECT_EQ(dirty_ram_text_pristine(0x80011008u), 1);
  psx_write_word(0x80011004u, 0x24020004u);
  EXPECT_EQ(dirty_ram_text_pristine(0x80011004u), 1);
  EXPECT_EQ(psx_game_text_native_ok(0x80011000u), 1);
  EXPECT_EQ(g_psx_text_as_compiled_live, 1);
  dirty_ram_set_force_interp(1);
  EXPECT_EQ(dirty_ram_text_pristine(0x80011000u), 0);
  EXPECT_EQ(g_psx_text_as_compiled_live, 0);
  dirty_ram_set_force_interp(0);
}

// Interpreted, pristine compiled text takes the time compiled code charges
// for it: its native block's cycles (the stand-in table's 11 with load
// timing, one per word without) all at the block's first word, no cache
// fill, no bus wait of its own; the same words where no compiled code
// stands for them, or under PSX_FORCE_INTERP, are modelled. Hand counts: a
// line fill from its first word is 7 cycles, a word load from RAM waits
// 5 + 2 cycles.
TEST_F(GameTables, InterpretedCompiledTextIsTimedAsItsCompiledCode) {
  // Both windows hold: lui t0, 0x8001; lw v0, 0x80(t0); addiu v0, v0, 1; addiu v1, zero, 9.
  const uint32_t words[] = {0x3C088001u, 0x8D020080u, 0x24420001u, 0x24030009u};
  for (uint32_t base : {0x80011000u, 0x80011020u})
    for (uint32_t i = 0; i < 4; ++i) psx_write_word(base + 4u * i, words[i]);
  psx_write_word(0x80010080u, 41u);
  image_.assign(memory_get_ram_ptr() + 0x11000u, memory_get_ram_ptr() + 0x11100u);
  dirty_ram_register_text_image(0x11000u, image_.data(), 0x100u);
  auto run4 = [&](uint32_t base) {
    psx_icache_reset();
    cpu_.gpr[2] = 0;
    psx_cyc_batch_flush();
    const uint64_t t = psx_get_cycle_count();
    for (uint32_t i = 0; i < 4; ++i) {
      uint32_t next = 0;
      EXPECT_EQ(exec_one_fetched(&cpu_, base + 4u * i, fetch_word(base + 4u * i), &next), 0);
    }
    psx_cyc_batch_flush();
    EXPECT_EQ(cpu_.gpr[2], 42u);
    EXPECT_EQ(cpu_.gpr[3], 9u);
    return psx_get_cycle_count() - t;
  };
  const uint32_t tag = g_psx_icache_tv[(0x80011000u >> 2) & 0x3FFu];
  EXPECT_EQ(run4(0x80011000u), 11u);
  EXPECT_EQ(g_psx_icache_tv[(0x80011000u >> 2) & 0x3FFu], tag);  // the tags are left alone
  const int load_timing = g_psx_native_load_timing;
  g_psx_native_load_timing = 0;
  psx_native_gates_changed();
  EXPECT_EQ(run4(0x80011000u), 4u);
  g_psx_native_load_timing = load_timing;
  psx_native_gates_changed();
  // The whole charge at the first word; entered at its third word, the
  // block charges the two words left.
  auto run_words = [&](uint32_t from, uint32_t n) {
    psx_cyc_batch_flush();
    const uint64_t t = psx_get_cycle_count();
    for (uint32_t a = from; a < from + 4u * n; a += 4u) {
      uint32_t next = 0;
      EXPECT_EQ(exec_one_fetched(&cpu_, a, fetch_word(a), &next), 0);
    }
    psx_cyc_batch_flush();
    return psx_get_cycle_count() - t;
  };
  EXPECT_EQ(run_words(0x80011000u, 1), 11u);
  EXPECT_EQ(run_words(0x80011004u, 3), 0u);
  EXPECT_EQ(run_words(0x80011008u, 2), 2u);
  const uint64_t modelled = run4(0x80011020u);
  EXPECT_GE(modelled, 4u + 7u + 5u);  // the fill and at least the bus wait
  dirty_ram_set_force_interp(1);
  EXPECT_EQ(run4(0x80011000u), modelled);
  dirty_ram_set_force_interp(0);
}

}  // namespace
