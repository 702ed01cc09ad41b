// The code-integrity books: dirty pages, the text reference image, watched
// overlay pages and their generations, and the resynchronisation after a
// restore, driven through the bus the way guest stores reach them.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core_fixture.h"
#include "psx_core_seams.h"
#include "core/interpreter.h"
#include "core/memory.h"

namespace {

bool page_bit(uint32_t (*word)(uint32_t), uint32_t page) { return (word(page >> 5) >> (page & 31)) & 1u; }
bool dirty_page(uint32_t page) { return page_bit(dirty_ram_get_bitmap_word, page); }
bool modified_page(uint32_t page) { return page_bit(dirty_ram_text_modified_bitmap_word, page); }

class Books : public ::testing::Test {
 protected:
  void SetUp() override {
    coretest::boot(&cpu_);
    g_text_image_lo = 0x10000u;
    g_overlay_region_floor = 0x98000u;
    dirty_ram_set_force_interp(0);
  }
  // Registers [addr, addr + n) of RAM as it is now as the reference image.
  void register_ram_as_image(uint32_t addr, uint32_t n) {
    image_.assign(memory_get_ram_ptr() + addr, memory_get_ram_ptr() + addr + n);
    dirty_ram_register_text_image(addr, image_.data(), n);
  }
  CPUState cpu_{};
  std::vector<uint8_t> image_;
};

TEST_F(Books, LowStoresMarkTheirPageOnce) {
  const uint32_t gen = g_dirty_ram_code_gen;
  psx_write_word(0x80005000u, 1);
  EXPECT_TRUE(dirty_page(5));
  EXPECT_EQ(g_dirty_ram_code_gen, gen + 1);
  psx_write_byte(0x80005FFFu, 2);
  EXPECT_EQ(g_dirty_ram_code_gen, gen + 1);
  psx_write_word(0x80010000u, 3);  // above the low 64 KB: no dirty bit
  EXPECT_FALSE(dirty_page(0x10));
}

// A low page outside the kernel's window leaves the bus's filter once it is
// dirty (a store there then changes nothing the books keep) and comes back
// whenever its dirty bit is cleared; the first page, whose first words are
// guarded, never leaves it.
TEST_F(Books, ADirtyLowPageLeavesTheStoreFilterUntilItsBitIsCleared) {
  EXPECT_EQ(dirty_ram_store_wants_note(0x5010u, 4), 1);
  psx_write_word(0x80005010u, 1);
  EXPECT_TRUE(dirty_page(5));
  EXPECT_EQ(dirty_ram_store_wants_note(0x5010u, 4), 0);
  EXPECT_EQ(dirty_ram_store_wants_note(0x6010u, 4), 1) << "its neighbour is still clean";
  const uint32_t gen = g_dirty_ram_code_gen;
  psx_write_word(0x80005014u, 0x9ABCDEF0u);
  EXPECT_EQ(psx_read_word(0x80005014u), 0x9ABCDEF0u);
  EXPECT_TRUE(dirty_page(5));
  EXPECT_EQ(g_dirty_ram_code_gen, gen);
  const uint32_t clean[64] = {};
  dirty_ram_set_bitmap_words(clean, 64);  // a restore's bitmap
  EXPECT_EQ(dirty_ram_store_wants_note(0x5010u, 4), 1);
  psx_write_word(0x80005010u, 2);
  EXPECT_TRUE(dirty_page(5));
  dirty_ram_reset_for_boot();
  EXPECT_EQ(dirty_ram_store_wants_note(0x5010u, 4), 1);
  dirty_ram_mark_executable_range(0x80005000u, 4);
  EXPECT_EQ(dirty_ram_store_wants_note(0x5010u, 4), 0);
  dirty_ram_mark_executable_range(0x80000000u, 0x10000u);
  EXPECT_EQ(dirty_ram_store_wants_note(0x0004u, 4), 1) << "the first page";
}

TEST_F(Books, MarkedRangeCoversEveryPageAndCountsOnce) {
  const uint32_t gen = g_dirty_ram_code_gen;
  dirty_ram_mark_executable_range(0x80000u, 0x2001u);
  EXPECT_TRUE(dirty_page(0x80));
  EXPECT_TRUE(dirty_page(0x81));
  EXPECT_TRUE(dirty_page(0x82));
  EXPECT_FALSE(dirty_page(0x83));
  EXPECT_EQ(g_dirty_ram_code_gen, gen + 1);
}

TEST_F(Books, DirtyRules) {
  dirty_ram_mark_executable_range(0x30000u, 4);
  struct Case {
    uint32_t addr;
    int dirty;
  } cases[] = {
      {0x80030000u, 1}, {0x80230000u, 1},  // the 2 MB mirror tests the masked page
      {0x80031000u, 0}, {0x80098000u, 1},  // at the overlay floor
      {0x801FFFFCu, 1}, {0x1F800000u, 0},  // scratchpad lies beyond RAM
      {0x00800000u, 0},                    // outside the RAM region
  };
  for (const Case& c : cases) EXPECT_EQ(dirty_ram_is_dirty(c.addr), c.dirty) << std::hex << c.addr;
  g_text_image_lo = 0x20000u;
  EXPECT_EQ(dirty_ram_is_dirty(0x8001F000u), 1);  // below the compiled text
  dirty_ram_set_force_interp(1);
  EXPECT_EQ(dirty_ram_is_dirty(0x80040000u), 1);
  EXPECT_EQ(dirty_ram_is_dirty(0x80001000u), 0);  // the low 64 KB keeps its own rule
}

TEST_F(Books, StoresIntoTheImageMarkOnlyDifferentValues) {
  for (uint32_t i = 0; i < 0x2000; i += 4) psx_write_word(0x80012000u + i, 0x24020000u + i);
  register_ram_as_image(0x12000u, 0x2000u);
  const uint32_t ranges[] = {0x80012000u, 0x100u, 0x80013000u, 0x100u};
  EXPECT_EQ(dirty_ram_text_native_ok_ranges(ranges, 2), 1);

  psx_write_word(0x80012010u, 0x24020010u);  // the value the image holds
  EXPECT_FALSE(modified_page(0x12));
  const uint64_t compares = dirty_ram_text_compare_calls();
  psx_write_word(0x80013010u, 0x12345678u);
  EXPECT_TRUE(modified_page(0x13));
  EXPECT_EQ(dirty_ram_text_native_ok_ranges(ranges, 2), 0);
  EXPECT_EQ(dirty_ram_text_compare_calls(), compares + 1);
  uint64_t mismatches = 0;
  PsxTextMismatchRecord rec{};
  dirty_ram_text_exact_mismatch_stats(&mismatches, &rec);
  EXPECT_EQ(mismatches, 1u);
  EXPECT_EQ(rec.range_start, 0x13000u);
  EXPECT_EQ(rec.mismatch_address, 0x13010u);
  EXPECT_EQ(rec.live_byte, 0x78u);
  EXPECT_EQ(rec.reference_byte, 0x10u);
  // The bytes back: intact again (the page stays modified, so it compares).
  psx_write_word(0x80013010u, 0x24021010u);
  EXPECT_EQ(dirty_ram_text_native_ok_ranges(ranges, 2), 1);
  // A single-address test finds the page diverged and keeps refusing until
  // the image accepts the new bytes.
  psx_write_word(0x80013020u, 0);
  EXPECT_EQ(dirty_ram_text_native_ok(0x13020u), 0);
  EXPECT_EQ(dirty_ram_text_diverged_pages(), 1u);
  const uint32_t zero = 0;
  dirty_ram_text_bless(0x13020u, &zero, 4);
  EXPECT_EQ(dirty_ram_text_native_ok(0x13020u), 1);
}

TEST_F(Books, RangesOutsideTheImageOrForcedInterpretationAreRefused) {
  register_ram_as_image(0x12000u, 0x1000u);
  const uint32_t outside[] = {0x80011FFCu, 8u};
  EXPECT_EQ(dirty_ram_text_native_ok_ranges(outside, 1), 0);
  const uint32_t past_end[] = {0x80012F00u, 0x200u};
  EXPECT_EQ(dirty_ram_text_native_ok_ranges(past_end, 1), 0);
  const uint32_t inside[] = {0x80012000u, 0x10u, 0x80012F00u, 0u, 0x0u, 0x0u};
  EXPECT_EQ(dirty_ram_text_native_ok_ranges(inside, 3), 1);  // a length of 0 ends the list
  EXPECT_EQ(dirty_ram_text_native_ok_ranges(nullptr, 1), 0);
  dirty_ram_set_force_interp(1);
  EXPECT_EQ(dirty_ram_text_native_ok_ranges(inside, 1), 0);
  EXPECT_EQ(dirty_ram_text_native_ok(0x12000u), 0);
}

TEST_F(Books, StoreAcrossTwoWatchedPagesBumpsBoth) {
  overlay_watch_set_range(0x40000u, 0x2000u);
  const uint32_t g0 = overlay_watch_page_gen(0x40), g1 = overlay_watch_page_gen(0x41);
  psx_write_word(0x80040FFCu, 5);
  EXPECT_EQ(overlay_watch_page_gen(0x40), g0 + 1);
  EXPECT_EQ(overlay_watch_page_gen(0x41), g1);
  // The bus splits no widths: a halfword at the page end touches both.
  dirty_ram_note_ram_store(0x40FFFu, 2, 0xBEEF);
  EXPECT_EQ(overlay_watch_page_gen(0x40), g0 + 2);
  EXPECT_EQ(overlay_watch_page_gen(0x41), g1 + 1);
  psx_write_word(0x80042000u, 5);  // not watched
  EXPECT_EQ(overlay_watch_page_gen(0x42), 0u);
}

TEST_F(Books, PageGenerationSumClipsToRam) {
  overlay_watch_set_range(0x1FE000u, 0x10000u);
  psx_write_word(0x801FE000u, 1);
  psx_write_word(0x801FF000u, 1);
  psx_write_word(0x801FF004u, 1);
  EXPECT_EQ(overlay_watch_pagegen_sum(0x1FE000u, 0x10000u), 3u);
  EXPECT_EQ(overlay_watch_pagegen_sum64(0x1FF000u, 0xFFFFFFFFu), 2u);
  EXPECT_EQ(overlay_watch_pagegen_sum(0x200000u, 0x10u), 0u);
  EXPECT_EQ(overlay_watch_pagegen_sum(0x1FE000u, 0), 0u);
}

// A page that ran code forgets what ran there when a store meets one of
// its words (one that ran, or a dispatch target); a store beside them, into
// data on the same page, leaves the record whole.
TEST_F(Books, OnlyAStoreIntoCodeClearsTheExecutedSlicesOfItsPage) {
  struct Case {
    const char* what;
    uint32_t addr, width;
    bool clears;
  } cases[] = {
      {"a byte beside the code", 0x80050123u, 1, false},
      {"a word right after the last word that ran", 0x80050020u, 4, false},
      {"a byte into a dispatch target", 0x80050011u, 1, true},
      {"a halfword into a word that ran", 0x80050042u, 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_dirty_ram_exec_page_bitmap[0x50 >> 5] |= 1u << (0x50 & 31);
    g_dirty_ram_dispatch_pc_bitmap[0x50000u >> 7] = 0xFFu;   // words 0x50000-0x5001C
    g_dirty_ram_dispatch_seg_bitmap[0x50000u >> 7] = 0xFFu;  // KUSEG plane
    g_dirty_ram_exec_pc_bitmap[0x50000u >> 7] = 0x10000u;     // word 0x50040
    EXPECT_EQ(dirty_ram_store_wants_note(c.addr & 0x1FFFFFu, c.width), 1) << "the page ran code";
    if (c.width == 1) psx_write_byte(c.addr, 1);
    else if (c.width == 2) psx_write_half(c.addr, 1);
    else psx_write_word(c.addr, 1);
    const bool page = (g_dirty_ram_exec_page_bitmap[0x50 >> 5] >> (0x50 & 31)) & 1u;
    EXPECT_EQ(page, !c.clears);
    EXPECT_EQ(g_dirty_ram_dispatch_pc_bitmap[0x50000u >> 7], c.clears ? 0u : 0xFFu);
    EXPECT_EQ(g_dirty_ram_dispatch_seg_bitmap[0x50000u >> 7], c.clears ? 0u : 0xFFu);
    EXPECT_EQ(g_dirty_ram_exec_pc_bitmap[0x50000u >> 7], c.clears ? 0u : 0x10000u);
  }
}

// A page of the text window leaves the bus's filter once a store marked it
// modified (later stores there change nothing the books keep, so compiled
// code and the interpreter write it directly) and comes back when a restore
// finds it equal to the image again.
TEST_F(Books, AModifiedTextPageLeavesTheStoreFilterUntilARestoreFindsItIntact) {
  register_ram_as_image(0x12000u, 0x2000u);
  EXPECT_EQ(dirty_ram_store_wants_note(0x13010u, 4), 1);
  EXPECT_EQ(dirty_ram_store_wants_note(0x12010u, 4), 1);
  const uint8_t before = memory_get_ram_ptr()[0x13010u];
  psx_write_word(0x80013010u, 0x12345678u);
  EXPECT_TRUE(modified_page(0x13));
  EXPECT_EQ(dirty_ram_store_wants_note(0x13010u, 4), 0);
  EXPECT_EQ(dirty_ram_store_wants_note(0x12010u, 4), 1) << "its neighbour is still as the image holds it";
  EXPECT_EQ(dirty_ram_store_wants_note(0x12FFEu, 4), 1) << "a store reaching into an unmarked page";
  // A clean low page and watched pages stay in the filter whatever the text.
  EXPECT_EQ(dirty_ram_store_wants_note(0x0F000u, 4), 1);
  overlay_watch_set_range(0x13000u, 0x1000u);
  EXPECT_EQ(dirty_ram_store_wants_note(0x13010u, 4), 1);
  // A later store still reaches RAM, and the page stays modified.
  psx_write_word(0x80013014u, 0x9ABCDEF0u);
  EXPECT_TRUE(modified_page(0x13));
  uint32_t v = 0;
  std::memcpy(&v, memory_get_ram_ptr() + 0x13014u, 4);
  EXPECT_EQ(v, 0x9ABCDEF0u);
  // RAM back as the image holds it: the restore's resync clears the mark and
  // the page is noted again.
  std::memcpy(memory_get_ram_ptr() + 0x13010u, image_.data() + 0x1010u, 8);
  EXPECT_EQ(memory_get_ram_ptr()[0x13010u], before);
  overlay_watch_clear_range(0x13000u, 0x1000u);
  EXPECT_EQ(dirty_ram_store_wants_note(0x13010u, 4), 0);
  overlay_watch_invalidate_after_ram_restore();
  EXPECT_FALSE(modified_page(0x13));
  EXPECT_EQ(dirty_ram_store_wants_note(0x13010u, 4), 1);
}

TEST_F(Books, RestoreResynchronisesTheImageAndBumpsEveryGeneration) {
  register_ram_as_image(0x12000u, 0x2000u);
  std::memset(memory_get_ram_ptr() + 0x13100u, 0xAA, 4);  // a restored RAM image differs here
  const uint64_t rev = dirty_ram_text_validation_revision();
  const uint32_t gen = overlay_watch_page_gen(7);
  overlay_watch_invalidate_after_ram_restore();
  EXPECT_FALSE(modified_page(0x12));
  EXPECT_TRUE(modified_page(0x13));
  EXPECT_EQ(overlay_watch_page_gen(7), gen + 1);
  EXPECT_GT(dirty_ram_text_validation_revision(), rev);
}

TEST_F(Books, BitmapWordsRoundTripAndBootClearsThem) {
  const uint32_t words[3] = {0x11u, 0x22u, 0x33u};
  dirty_ram_set_bitmap_words(words, 3);
  EXPECT_EQ(dirty_ram_get_bitmap_word_count(), 16u);  // 2 MB
  EXPECT_EQ(dirty_ram_get_bitmap(), 0x11u);
  EXPECT_EQ(dirty_ram_get_bitmap_word(2), 0x33u);
  EXPECT_EQ(dirty_ram_get_bitmap_word(64), 0u);
  dirty_ram_reset_for_boot();
  EXPECT_EQ(dirty_ram_get_bitmap_word(2), 0u);
}

TEST_F(Books, BaselineClearsTheCompiledText) {
  g_text_image_lo = 0x10100u;
  g_overlay_region_floor = 0x13000u;
  dirty_ram_mark_executable_range(0x10000u, 0x4000u);
  dirty_ram_clear_image_baseline();
  EXPECT_FALSE(dirty_page(0x10));
  EXPECT_FALSE(dirty_page(0x12));
  EXPECT_TRUE(dirty_page(0x13));
}

TEST_F(Books, SourceImageMarksForeignPages) {
  std::vector<uint8_t> text(0x1800, 0x5A);
  register_ram_as_image(0x12000u, 0x1800u);
  // CRCs that match nothing: every piece of the text is foreign.
  const uint32_t crcs[2] = {0, 0};
  uint32_t first = 0;
  EXPECT_EQ(dirty_ram_text_note_source_image(text.data(), 0x1800u, 0x80012000u, crcs, 2, 0x12000u, 0x1800u,
                                             &first),
            2u);
  EXPECT_EQ(first, 0x12000u);
  EXPECT_EQ(dirty_ram_text_foreign_pages(), 2u);
  const uint32_t ranges[] = {0x80012000u, 0x10u};
  EXPECT_EQ(dirty_ram_text_native_ok_ranges(ranges, 1), 0);
}

}  // namespace
