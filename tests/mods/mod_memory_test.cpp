// The mod interface's guest memory over the core fixture's machine: reads
// and writes, the gate of own-view netplay host-output hooks, and the two
// allocators.
#include <gtest/gtest.h>

#include "core/memory.h"
#include "core/mod_memory.h"
#include "core_fixture.h"
#include "mod_runtime_internal.h"
#include "mods/mod_memory.h"
#include "psx_cpu.h"
#include "psx_mods.h"

using namespace TavrunV4;

namespace {

CPUState g_cpu;
// Value the host_output_scope hook reports. The hook is a captureless lambda turned into a plain
// function pointer, so tests steer it through this global.
int g_scope = 0;
const PsxModHooks kHooks = [] {
  PsxModHooks h{};
  h.host_output_scope = [] { return g_scope; };
  return h;
}();

class ModMemory : public ::testing::Test {
 protected:
  void SetUp() override {
    coretest::boot(&g_cpu);
    psx_set_mod_hooks(&kHooks);
    g_scope = 0;
  }
  // The hooks and state() outlive a test, and current_plugin can point at a plugin local to a test
  // body, so they are reset here.
  void TearDown() override {
    psx_set_mod_hooks(nullptr);
    state().netplay_own_view = false;
    state().current_plugin = nullptr;
  }
};

TEST_F(ModMemory, ReadsAndWritesAreLittleEndianGuestAccesses) {
  psx_mod_write_word(0x80001000u, 0x11223344u);
  psx_mod_write_half(0x80001004u, 0xA1B2u);
  // The 0x8000, 0xA000 and 0x0000 addresses reach the same memory: B2 A1 from the halfword and C3
  // from this byte read back below as 0x00C3A1B2, the untouched top byte being 0.
  psx_mod_write_byte(0xA0001006u, 0xC3);
  EXPECT_EQ(psx_read_word(0x80001000u), 0x11223344u);
  EXPECT_EQ(psx_mod_read_byte(0x80001001u), 0x33);
  EXPECT_EQ(psx_mod_read_half(0x80001002u), 0x1122);
  EXPECT_EQ(psx_mod_read_word(0x00001004u), 0x00C3A1B2u);
  psx_mod_write_code_word(0x80001008u, 0x24020001u);
  EXPECT_EQ(psx_read_word(0x80001008u), 0x24020001u);
}

TEST_F(ModMemory, AnOwnViewHostOutputHookOnlyPeeks) {
  psx_mod_write_word(0x80001000u, 0x11223344u);
  state().netplay_own_view = true;
  g_scope = 1;
  // A refused value that got through would show: the halfword would leave 0x1122BEEF, the byte
  // 0x112233EF.
  psx_mod_write_word(0x80001000u, 0xDEADBEEFu);
  psx_mod_write_half(0x80001000u, 0xBEEF);
  psx_mod_write_byte(0x80001000u, 0xEF);
  psx_mod_write_code_word(0x80001000u, 0xDEADBEEFu);
  EXPECT_EQ(psx_read_word(0x80001000u), 0x11223344u);
  // Reads go through the peek: the byte and halfword of the aligned word;
  // an address the peek cannot serve (the SPU's registers) reads as 0.
  EXPECT_EQ(psx_mod_read_byte(0x80001002u), 0x22);
  EXPECT_EQ(psx_mod_read_half(0x80001002u), 0x1122);
  EXPECT_EQ(psx_mod_read_word(0x80001000u), 0x11223344u);
  EXPECT_EQ(psx_mod_read_word(0x1F801D80u), 0u);
  // Under the gate an otherwise valid request gets 0, the same answer as a failed allocation.
  EXPECT_EQ(psx_mod_alloc_guest_memory(16, 4), 0u);
  EXPECT_EQ(psx_mod_alloc_gpu_dma_memory(16, 4), 0u);
}

TEST_F(ModMemory, WritesPassUnlessTheSessionIsOwnView) {
  ModResolution::Plugin host_output;
  host_output.netplay_host_output = true;
  struct Case {
    bool own_view;
    int scope;
    bool host_output_plugin;
    // A write is refused when own view is set together with a nonzero scope or a host-output
    // plugin; either one is enough, and neither matters without own view.
    bool written;
  } cases[] = {{false, 1, true, true}, {true, 0, false, true}, {true, 0, true, false}, {true, 1, false, false}};
  // The value rises before each write, so a write that lands is told apart from the old word:
  // 0x101 and 0x102 land, 0x103 and 0x104 do not, and the word stays 0x102.
  uint32_t value = 0x100;
  for (const Case& c : cases) {
    state().netplay_own_view = c.own_view;
    g_scope = c.scope;
    state().current_plugin = c.host_output_plugin ? &host_output : nullptr;
    const uint32_t before = psx_read_word(0x80002000u);
    psx_mod_write_word(0x80002000u, ++value);
    EXPECT_EQ(psx_read_word(0x80002000u), c.written ? value : before)
        << c.own_view << c.scope << c.host_output_plugin;
  }
}

TEST_F(ModMemory, AllocatorsHandOutZeroedAlignedBlocksOfTheirRegions) {
  psx_mod_memory_reset_session();
  // Refused are an alignment that is no power of two, a size of 0, an alignment of 8192 and a size
  // one byte over the 1 MiB region; alignment 0 is accepted.
  struct Case {
    uint32_t size, alignment;
    bool ok;
  } cases[] = {{16, 3, false}, {0, 4, false}, {16, 8192, false}, {0x100001u, 4, false},
               {16, 0, true}, {16, 4096, true}, {8, 16, true}};
  for (const Case& c : cases) {
    const uint32_t a = psx_mod_alloc_guest_memory(c.size, c.alignment);
    if (!c.ok) {
      EXPECT_EQ(a, 0u) << c.size << "/" << c.alignment;
      continue;
    }
    ASSERT_NE(a, 0u) << c.size << "/" << c.alignment;
    EXPECT_GE(a, 0x9F000000u);
    EXPECT_LT(a, 0x9F100000u);
    if (c.alignment) {
      EXPECT_EQ(a % c.alignment, 0u);
    }
    for (uint32_t i = 0; i < c.size; i += 4) EXPECT_EQ(psx_mod_read_word(a + i), 0u);
    psx_mod_write_word(a, 0x5A5A5A5Au);
    EXPECT_EQ(psx_mod_read_word(a), 0x5A5A5A5Au);
  }
  const uint32_t g = psx_mod_alloc_gpu_dma_memory(0x1000, 16);
  ASSERT_NE(g, 0u);
  EXPECT_GE(g, 0x80800000u);
  EXPECT_LT(g, 0x81000000u);
  EXPECT_EQ(psx_mod_alloc_gpu_dma_memory(0x800000u, 4), 0u);  // no longer fits
}

}  // namespace
