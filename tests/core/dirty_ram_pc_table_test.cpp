// The interpreter's guest PC table: 262,144 slots of open addressing from a
// multiplicative hash, at most 128 probes, never growing. Addresses that
// differ by a multiple of the table size share their first slot, so 129 of
// them overflow one neighbourhood.
#include <gtest/gtest.h>

#include <cstddef>

#include "psx_core_seams.h"

namespace {

static_assert(PSX_DIRTY_PC_TABLE_ENTRIES == 262144u, "the table has 262,144 entries");

constexpr uint32_t kBase = 0x00011230u;

uint32_t colliding(uint32_t j) { return kBase + j * PSX_DIRTY_PC_TABLE_ENTRIES; }

size_t index_of(const PsxDirtyPcEntry* e) { return static_cast<size_t>(e - g_dirty_ram_pc_table); }

TEST(PcTable, OneNeighbourhoodHoldsExactly128CollidingAddresses) {
  const uint32_t start = (kBase * 0x9E3779B1u) & (PSX_DIRTY_PC_TABLE_ENTRIES - 1u);
  PsxDirtyPcEntry* slots[128];
  for (uint32_t j = 0; j < 128; ++j) {
    slots[j] = dirty_ram_pc_table_slot(colliding(j));
    ASSERT_NE(slots[j], nullptr) << j;
    EXPECT_EQ(slots[j]->entry_pc, colliding(j));
    EXPECT_EQ(index_of(slots[j]), (start + j) & (PSX_DIRTY_PC_TABLE_ENTRIES - 1u)) << j;
  }
  // The 129th finds neither its address nor a free slot within 128 probes:
  // it gets no entry, and nothing else is claimed or overwritten.
  EXPECT_EQ(dirty_ram_pc_table_slot(colliding(128)), nullptr);
  EXPECT_EQ(dirty_ram_pc_table_find(colliding(128)), nullptr);
  const size_t after = (start + 128) & (PSX_DIRTY_PC_TABLE_ENTRIES - 1u);
  EXPECT_EQ(g_dirty_ram_pc_table[after].entry_pc, 0u);
  // The claimed ones are found again, in place.
  for (uint32_t j = 0; j < 128; ++j) {
    EXPECT_EQ(dirty_ram_pc_table_find(colliding(j)), slots[j]) << j;
    EXPECT_EQ(dirty_ram_pc_table_slot(colliding(j)), slots[j]) << j;
  }
  // Address 0 never has an entry.
  EXPECT_EQ(dirty_ram_pc_table_slot(0), nullptr);
  EXPECT_EQ(dirty_ram_pc_table_find(0), nullptr);
}

}  // namespace
