/*
 * Drives the guest bus with loads and stores of each width and checks where they land: RAM and its
 * mirrors, the scratchpad, ROM, the device registers and the arenas given to mods. Side effects
 * are checked through global counters, rings and traces, mostly as a difference from a value read
 * first, since those globals outlive a test. The fixture boots the core before each test and puts
 * back a few global settings after it. Tests that touch other globals, such as trace hooks, the
 * game-started flag or arena contents, restore those themselves at their end.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core_fixture.h"
#include "psx_debug.h"
#include "psx_irq.h"
#include "core/memory.h"
#include "core/latency.h"
#include "core/mod_memory.h"
#include "core/ram_geometry.h"

namespace {

CPUState g_cpu;

class Memory : public ::testing::Test {
 protected:
  void SetUp() override { coretest::boot(&g_cpu); }
  // Runs even when an ASSERT leaves a test early, so an isolated cache, a raised DMA depth or the
  // larger RAM size is not carried into the next test.
  void TearDown() override {
    g_cpu.cop0[PSX_COP0_SR] = 0;
    memory_set_cache_ctrl(0);
    g_psx_track_last_store = 0;
    psx_mod_set_main_ram_8mb(0);
    g_dma_exec_depth = 0;
  }
};

TEST_F(Memory, SegmentsAndTwoMegabyteMirrorsReachSameByte) {
  psx_write_byte(0x1234, 0x5A);
  // The first three addresses reach the byte through the three segments. The last two lie in later
  // 2 MB copies: 0x601234 masked with 0x1FFFFF is 0x1234 again.
  for (uint32_t a : {0x00001234u, 0x80001234u, 0xA0001234u, 0x00201234u, 0x80601234u})
    EXPECT_EQ(psx_read_byte(a), 0x5Au) << std::hex << a;
}

TEST_F(Memory, EightMegabyteRamHasNoMirrorAtTwoMegabytes) {
  // The size is chosen first and memory_init then runs with it, after which the address mask
  // covers 8 MB.
  psx_mod_set_main_ram_8mb(1);
  ASSERT_EQ(memory_init(coretest::write_bios("core_test_bios8.bin").c_str()), 1);
  EXPECT_EQ(g_psx_ram_mask, 0x7FFFFFu);
  psx_write_byte(0x1234, 0x5A);
  EXPECT_EQ(psx_read_byte(0x80001234), 0x5Au);
  // With 2 MB this address would read back 0x5A; here it is a byte of its own and still 0.
  EXPECT_EQ(psx_read_byte(0x80201234), 0u);
}

TEST_F(Memory, CacheControlIsWordOnly) {
  psx_write_word(0xFFFE0130, 0x1E988);
  EXPECT_EQ(psx_read_word(0xFFFE0130), 0x1E988u);
  const uint64_t ignored = g_kseg2_ignored_reads;
  // A byte load from the same register does not return part of the word. It gives 0 and is counted
  // as ignored, as is a store to another address in that region.
  EXPECT_EQ(psx_read_byte(0xFFFE0130), 0u);
  EXPECT_EQ(g_kseg2_ignored_reads, ignored + 1);
  const uint64_t dropped = g_kseg2_ignored_writes;
  psx_write_word(0xFFFE0000, 1);
  EXPECT_EQ(g_kseg2_ignored_writes, dropped + 1);
}

TEST_F(Memory, IsolatedCacheDivertsGuestStoresNotHostStores) {
  psx_write_word(0x80000100, 0x11111111);
  // Bit 16 of the status register isolates the cache: the next store does not reach RAM, while
  // loads go on reading it.
  g_cpu.cop0[PSX_COP0_SR] = 1u << 16;
  psx_write_word(0x80000100, 0x22222222);
  EXPECT_EQ(psx_read_word(0x80000100), 0x11111111u);
  // With this cache control value an isolated store goes to the scratchpad, at its address modulo
  // 1 KB. RAM at 0x504 therefore stays 0 and the value turns up at scratchpad offset 0x104.
  memory_set_cache_ctrl(0x80);
  psx_write_word(0x80000504, 0x33333333);  // 0x504 mod 1 KB = 0x104
  EXPECT_EQ(psx_read_word(0x80000504), 0u);
  EXPECT_EQ(psx_read_word(0x1F800104), 0x33333333u);
  // A store made by the host ignores the isolation and changes RAM at once.
  psx_host_write_word(0x80000100, 0x44444444);
  g_cpu.cop0[PSX_COP0_SR] = 0;
  EXPECT_EQ(psx_read_word(0x80000100), 0x44444444u);
}

TEST_F(Memory, AccessesAtArrayEndsWrapInsideArrays) {
  // RAM end: with 2 MB, the last byte's successors are the mirror's start.
  psx_write_word(0x801FFFFE, 0xAABBCCDD);
  // The store is little-endian, so DD and CC fill the last two bytes of RAM while BB and AA land
  // at offsets 0 and 1.
  EXPECT_EQ(psx_read_byte(0x801FFFFE), 0xDDu);
  EXPECT_EQ(psx_read_byte(0x801FFFFF), 0xCCu);
  EXPECT_EQ(psx_read_byte(0x80000000), 0xBBu);
  EXPECT_EQ(psx_read_byte(0x80000001), 0xAAu);
  EXPECT_EQ(psx_read_word(0x801FFFFE), 0xAABBCCDDu);
  // Scratchpad end.
  psx_write_word(0x1F8003FE, 0x01020304);
  EXPECT_EQ(psx_read_half(0x1F8003FE), 0x0304u);
  EXPECT_EQ(psx_read_half(0x1F800000), 0x0102u);
  // Offsets 0x3FE, 0x3FF and 0 supply 04, 03 and 02 for the upper three bytes. The lowest byte, at
  // 0x3FD, was not stored by this test, so it is read separately and merged in.
  EXPECT_EQ(psx_read_word(0x1F8003FD), 0x02030400u | psx_read_byte(0x1F8003FD));
  // ROM end: a word read at the last byte wraps to the ROM's start.
  const uint32_t last = coretest::rom_word(0x1FFFF) >> 24;
  // The last ROM byte becomes the low byte of the result, and the first three ROM bytes move up by
  // eight bits above it.
  const uint32_t first3 = coretest::rom_word(0) & 0xFFFFFFu;
  EXPECT_EQ(psx_read_word(0xBFC7FFFF), last | (first3 << 8));
  // 8 MB array end.
  psx_mod_set_main_ram_8mb(1);
  ASSERT_EQ(memory_init(coretest::write_bios("core_test_bios8.bin").c_str()), 1);
  psx_write_word(0x807FFFFD, 0x11223344);
  // Three bytes fit before the end of the array: 44, 33 and 22. The fourth, 11, wraps to offset 0.
  EXPECT_EQ(psx_read_byte(0x807FFFFF), 0x22u);
  EXPECT_EQ(psx_read_byte(0x80000000), 0x11u);
  EXPECT_EQ(psx_read_word(0x807FFFFD), 0x11223344u);
}

TEST_F(Memory, RomIgnoresStores) {
  const uint32_t before = psx_read_word(0xBFC00010);
  // Storing the complement makes the check notice even a single bit that got through.
  psx_write_word(0xBFC00010, ~before);
  EXPECT_EQ(psx_read_word(0xBFC00010), before);
  EXPECT_EQ(before, coretest::rom_word(4));
}

TEST_F(Memory, UnmappedReadsZero) {
  // Among these, 0x1FC80000 is the first address after the 512 KB of ROM, and 0x00900000 lies
  // above the 8 MB at the bottom of the address space.
  for (uint32_t a : {0x01000000u, 0x1E000000u, 0x1F900000u, 0x1FC80000u, 0x00900000u})
    EXPECT_EQ(psx_read_word(a), 0u) << std::hex << a;
}

TEST_F(Memory, BiosWordSumAndSizeChecks) {
  // The checksum adds the 0x20000 words of the 512 KB image, with the sum wrapping at 32 bits.
  uint32_t sum = 0;
  for (uint32_t i = 0; i < 0x20000; ++i) sum += coretest::rom_word(i);
  EXPECT_EQ(memory_get_bios_checksum(), sum);
  // Four bytes short of 512 KB is enough to be refused, and the error text names the file and both
  // sizes.
  const std::string short_bios = coretest::write_bios("core_short_bios.bin", 0x7FFFC);
  EXPECT_EQ(memory_init(short_bios.c_str()), 0);
  EXPECT_EQ(std::string(memory_init_error()),
            "BIOS file " + short_bios + " is 524284 bytes (expected 524288)");
  EXPECT_EQ(memory_init("no_such_bios.bin"), 0);
  EXPECT_STREQ(memory_init_error(), "cannot open BIOS file: no_such_bios.bin");
  // A longer file is accepted; its first 512 KB are used.
  EXPECT_EQ(memory_init(coretest::write_bios("core_long_bios.bin", 0x80010).c_str()), 1);
  // The sum equals that of the normal image, so the 16 extra bytes had no part in it.
  EXPECT_EQ(memory_get_bios_checksum(), sum);
}

TEST_F(Memory, LastStoreTracking) {
  g_psx_track_last_store = 1;
  psx_write_word(0x80000040, 0xCAFE);
  EXPECT_EQ(g_guest_last_store_addr, 0x80000040u);
  EXPECT_EQ(g_guest_last_store_val, 0xCAFEu);
  // A byte store does not record itself here. It sets the address to all ones, so the earlier word
  // store is no longer reported as the last one.
  psx_write_byte(0x80000044, 1);
  EXPECT_EQ(g_guest_last_store_addr, 0xFFFFFFFFu);
}

TEST_F(Memory, LowRamGuardAfterGameStart) {
  g_debug_last_store_pc = 0x80012434;
  psx_write_word(0x80000000, 0x12345678);
  EXPECT_EQ(psx_read_word(0), 0x12345678u);
  // Before this flag is set, the store to address 0 lands. Afterwards a store there from the same
  // store PC is dropped and the old word stays.
  fntrace_set_game_started(1);
  psx_write_word(0x80000000, 0);
  EXPECT_EQ(psx_read_word(0), 0x12345678u);
  // TearDown does not cover the flag or the store PC, so both are put back here.
  fntrace_set_game_started(0);
  g_debug_last_store_pc = 0;
}

TEST_F(Memory, WatchedWordRingWraps) {
  const uint64_t seq0 = g_d44_seq;
  // The ring has 32 slots and is indexed by the sequence number masked with 31. The 33rd store
  // therefore reuses the slot of the first, and must leave new value 32 and old value 31 there.
  for (uint32_t i = 0; i < 33; ++i) psx_write_word(0x80079D44, i);
  EXPECT_EQ(g_d44_seq, seq0 + 33);
  EXPECT_EQ(g_d44_ring[(seq0 + 32) & 31].new_value, 32u);
  EXPECT_EQ(g_d44_ring[(seq0 + 32) & 31].old_value, 31u);
}

TEST_F(Memory, NativeLoadHelpersDirectPathAndFallbacks) {
  // The counters are zeroed so that the checks can use plain totals. Slot 0 counts direct loads,
  // slot 2 loads sent to the bus, and slot 5 addresses of another kind.
  g_psx_direct_memory_stats[0] = g_psx_direct_memory_stats[2] = g_psx_direct_memory_stats[5] = 0;
  // This is the last offset at which a whole word fits in RAM, so the load is still direct. One
  // byte further the word would run past the end and goes to the bus.
  EXPECT_EQ(psx_native_span_word(&g_cpu, g_psx_ram_mask - 3), 0u);
  EXPECT_EQ(g_psx_direct_memory_stats[0], 1u);
  (void)psx_native_span_word(&g_cpu, 0x80000000u + g_psx_ram_mask - 2);  // past the bound: bus
  EXPECT_EQ(g_psx_direct_memory_stats[2], 1u);
  (void)psx_native_span_byte(&g_cpu, 0x80000000u + g_psx_ram_mask);      // bytes: direct
  EXPECT_EQ(g_psx_direct_memory_stats[0], 2u);
  (void)psx_native_span_word(&g_cpu, 0xC0000000u);                       // KSEG2: other
  EXPECT_EQ(g_psx_direct_memory_stats[5], 1u);
  // While a DMA is executing, even an address well inside RAM has to go through the bus.
  g_dma_exec_depth = 1;
  (void)psx_native_span_half(&g_cpu, 0x80000010);
  EXPECT_EQ(g_psx_direct_memory_stats[2], 2u);
  g_dma_exec_depth = 0;
  // Once the CPU's own load callback is no longer the standard one, the helper must call it rather
  // than read RAM directly; the odd value shows that it did.
  g_cpu.read_word = [](uint32_t) -> uint32_t { return 0xDEADBEEF; };
  const uint64_t via = psx_hr_bus_callbacks[2];
  EXPECT_EQ(psx_native_span_word(&g_cpu, 0x80000010), 0xDEADBEEFu);
  EXPECT_EQ(psx_hr_bus_callbacks[2], via + 1);
  // The CPU state is shared by the tests, so the standard callback goes back in.
  g_cpu.read_word = psx_read_word;
}

// ---- Device register routing ----

TEST_F(Memory, IStatAcknowledgeRules) {
  // Lines are acknowledged by writing zeros: the status is ANDed with the stored value. Clearing
  // bit 0 here also counts as one vertical-blank acknowledge.
  interrupts_set_stat(0x7FF);
  const uint64_t acks = g_vblank_ack_count;
  psx_write_word(0x1F801070, 0xFFFFFFFE);
  EXPECT_EQ(interrupts_get_stat(), 0x7FEu);
  EXPECT_EQ(g_vblank_ack_count, acks + 1);
  // The upper half holds no interrupt lines, so a zero stored there must not clear the lower ones.
  psx_write_half(0x1F801072, 0);
  EXPECT_EQ(interrupts_get_stat(), 0x7FEu);
  psx_write_byte(0x1F801071, 0xFD);  // clears line 9
  EXPECT_EQ(interrupts_get_stat(), 0x5FEu);
}

TEST_F(Memory, IMaskByteStoreAndTrace) {
  interrupts_set_mask(0x700 | 0x05);
  int32_t idx0 = 0, count0 = 0;
  memory_get_imask_trace(&idx0, &count0);
  const uint32_t set0 = memory_get_imask_bit7_set_count();
  // The byte replaces only the low eight bits: 05 becomes 80 while 0x700 above it stays, which
  // gives 0x780.
  psx_write_byte(0x1F801074, 0x80);
  EXPECT_EQ(interrupts_get_mask(), 0x780u);
  int32_t idx = 0, count = 0;
  const PsxImaskTraceEntry* trace = memory_get_imask_trace(&idx, &count);
  EXPECT_EQ(count, count0 + 1);
  EXPECT_EQ(idx, (idx0 + 1) % PSX_IMASK_TRACE_ENTRIES);
  // The index read before the store names the slot that the store filled.
  EXPECT_EQ(trace[idx0].width_bits, 8u);
  EXPECT_EQ(trace[idx0].bit7_set, 1u);
  EXPECT_EQ(trace[idx0].old_mask, 0x705u);
  EXPECT_EQ(memory_get_imask_bit7_set_count(), set0 + 1);
  // One full lap of the ring brings the index back to the same place while the total count goes
  // on. Masking with 0x7F keeps bit 7 out of these stores.
  for (int i = 0; i < PSX_IMASK_TRACE_ENTRIES; ++i) psx_write_word(0x1F801074, i & 0x7F);
  memory_get_imask_trace(&idx, &count);
  EXPECT_EQ(idx, (idx0 + 1) % PSX_IMASK_TRACE_ENTRIES);
  EXPECT_EQ(count, count0 + 1 + PSX_IMASK_TRACE_ENTRIES);
}

TEST_F(Memory, IrqRaiseMirrorsIntoCauseThroughMask) {
  // With the mask at 0 a raised line shows in the status but not in the CPU's cause register.
  // Storing the mask lets it through without a new raise, and acknowledging the line takes it out
  // again.
  interrupts_set_mask(0);
  psx_irq_raise(PSX_IRQ_DMA, 0);
  EXPECT_EQ(interrupts_get_stat() & 8u, 8u);
  EXPECT_EQ(g_cpu.cop0[PSX_COP0_CAUSE] & PSX_CAUSE_IP2, 0u);
  psx_write_word(0x1F801074, 8);
  EXPECT_EQ(g_cpu.cop0[PSX_COP0_CAUSE] & PSX_CAUSE_IP2, PSX_CAUSE_IP2);
  psx_write_word(0x1F801070, ~8u);
  EXPECT_EQ(g_cpu.cop0[PSX_COP0_CAUSE] & PSX_CAUSE_IP2, 0u);
}

TEST_F(Memory, RegisterHolesAndLanes) {
  psx_write_word(0x1F801060, 0xB88);
  struct Case {
    uint32_t addr;
    int width;
    uint32_t value;
    // True when the load falls where no register answers, in which case it gives 0 and adds one to
    // the open-bus counter.
    bool hole;
  };
  // A byte load from the second lane of 0xB88 gives 0x0B. Some addresses count as holes only for
  // the width used here, so the width belongs to the case.
  const Case cases[] = {
      {0x1F801060, 4, 0xB88, false}, {0x1F801064, 4, 0, true},  {0x1F801061, 1, 0x0B, false},
      {0x1F801064, 1, 0, true},      {0x1F801802, 2, 0, true},  {0x1F801812, 2, 0, true},
      {0x1F801100, 1, 0, true},      {0x1F801C01, 1, 0, true},  {0x1F801058, 1, 0, true},
      {0x1F801200, 4, 0, true},      {0x1F8010F8, 4, 0, true},
  };
  for (const auto& c : cases) {
    const uint64_t holes = g_io_openbus_reads;
    uint32_t v = c.width == 4 ? psx_read_word(c.addr)
                              : (c.width == 2 ? psx_read_half(c.addr) : psx_read_byte(c.addr));
    EXPECT_EQ(v, c.value) << std::hex << c.addr;
    EXPECT_EQ(g_io_openbus_reads, holes + (c.hole ? 1 : 0)) << std::hex << c.addr;
  }
  const uint64_t accesses = g_mmio_access_count, holes = g_io_openbus_reads;
  EXPECT_EQ(psx_read_word(0x1F802000), 0u);  // expansion 2: not counted as a hole
  EXPECT_EQ(g_io_openbus_reads, holes);
  EXPECT_EQ(g_mmio_access_count, accesses + 1);
}

TEST_F(Memory, NarrowStoresMergeIntoTheirLane) {
  psx_write_word(0x1F801000, 0x11223344);
  // Byte 2 is replaced first, giving 0x11AA3344, and the half store below then replaces the low
  // two bytes, giving 0x11AABBCC.
  psx_write_byte(0x1F801002, 0xAA);
  psx_write_half(0x1F801000, 0xBBCC);
  EXPECT_EQ(psx_read_word(0x1F801000), 0x11AABBCCu);
  psx_write_word(0x1F801090, 0x00020304);  // DMA channel 1 MADR
  // Lane 1 of 0x00020304 is the 03, so the address register becomes 0x0002EE04.
  psx_write_byte(0x1F801091, 0xEE);
  EXPECT_EQ(psx_read_word(0x1F801090), 0x0002EE04u);
  EXPECT_EQ(psx_read_half(0x1F801092), 0x0002u);
  psx_write_word(0x1F801108, 0x1234);  // timer 0 target
  psx_write_byte(0x1F801109, 0xAB);    // merged into the register's current value
  EXPECT_EQ(psx_read_word(0x1F801108) & 0xFFFFu, 0xAB34u);
  // The copy handed out for the memory-control registers must show the same merged word that the
  // bus reads back.
  PsxMemoryControl mc{};
  memory_control_get(&mc);
  EXPECT_EQ(mc.mem_ctrl[0], 0x11AABBCCu);
}

TEST_F(Memory, SerialByteStorePassesAlignedAddressAndUnshiftedValue) {
  psx_write_word(0x1F801048, 0);
  psx_write_byte(0x1F80104A, 0x5A);  // reaches sio_write(0x1F801048, 0x5A)
  // In a memory-control register this byte would have moved to bits 16 to 23. Here it arrives as
  // the low byte of the register.
  EXPECT_EQ(psx_read_half(0x1F801048), 0x5Au);
  EXPECT_EQ(psx_read_byte(0x1F80104B), 0x5Au);  // SIO0 byte reads: low byte of the word
}

// What the device-register traces were handed, in order; a sized slot's
// call is marked with the negative byte count for its width.
struct Traced {
  bool write;
  uint32_t addr, value;
  // Positive for a width in bits, negative for a width in bytes, so a record also tells which kind
  // of hook made it.
  int width;
  bool operator==(const Traced&) const = default;
};
// The hooks are plain functions with no context argument, so what they see has to be gathered in a
// global.
std::vector<Traced> g_traced;
void trace_read_bits(uint32_t a, uint32_t v, int w) { g_traced.push_back({false, a, v, w}); }
void trace_write_bits(uint32_t a, uint32_t v, int w) { g_traced.push_back({true, a, v, w}); }
// A sized hook is not told the width of the access, so each one is instantiated with its own.
template <int Bytes>
void trace_read_sized(uint32_t a, uint32_t v) {
  g_traced.push_back({false, a, v, -Bytes});
}
template <int Bytes>
void trace_write_sized(uint32_t a, uint32_t v) {
  g_traced.push_back({true, a, v, -Bytes});
}

// Each access width reaches the device-register trace with the bus's value:
// through the slot of its width when the table names one, else through the
// call with the width in bits.
TEST_F(Memory, DeviceTracesSeeEachAccessWithItsWidth) {
  struct Access {
    bool write;
    uint32_t addr, value;
    int bytes;
  };
  // Memory-control words hold what is stored; narrow stores merge.
  const Access accesses[] = {
      {true, 0x1F801000, 0x11223344, 4}, {true, 0x1F801002, 0xAA, 1},    {true, 0x1F801000, 0xBBCC, 2},
      {false, 0x1F801000, 0x11AABBCC, 4}, {false, 0x1F801002, 0x11AA, 2}, {false, 0x1F801001, 0xBB, 1},
  };
  // The same accesses run twice, first with only the general hooks and then with the sized slots
  // filled as well. The list begins with a full word store, so the second run starts from the same
  // register value.
  for (const bool sized : {false, true}) {
    // The table is static because the core is handed its address.
    static PsxDebugHooks hooks;
    hooks = PsxDebugHooks{};
    hooks.trace_mmio_read = trace_read_bits;
    hooks.trace_mmio_write = trace_write_bits;
    if (sized) {
      hooks.trace_mmio_read_sized[0] = trace_read_sized<1>;
      hooks.trace_mmio_read_sized[1] = trace_read_sized<2>;
      hooks.trace_mmio_read_sized[2] = trace_read_sized<4>;
      hooks.trace_mmio_write_sized[0] = trace_write_sized<1>;
      hooks.trace_mmio_write_sized[1] = trace_write_sized<2>;
      hooks.trace_mmio_write_sized[2] = trace_write_sized<4>;
    }
    psx_set_debug_hooks(&hooks);
    g_debug_mmio_trace_armed = 1;
    // Loads reach the trace only through a gate, so one that lets all of them pass is installed.
    g_psx_mmio_read_gate = psx_mmio_read_gate_all();
    g_traced.clear();
    std::vector<Traced> want;
    for (const Access& a : accesses) {
      if (a.write) {
        if (a.bytes == 4) psx_write_word(a.addr, a.value);
        else if (a.bytes == 2) psx_write_half(a.addr, a.value);
        else psx_write_byte(a.addr, a.value);
      } else {
        const uint32_t v = a.bytes == 4 ? psx_read_word(a.addr)
                                        : (a.bytes == 2 ? psx_read_half(a.addr) : psx_read_byte(a.addr));
        EXPECT_EQ(v, a.value) << std::hex << a.addr;
      }
      // A record holds the address as it was accessed and the value unshifted: the half at offset
      // 2 is 0x11AA.
      want.push_back({a.write, a.addr, a.value, sized ? -a.bytes : a.bytes * 8});
    }
    // Trace, gate and hooks are switched off before the comparison, so later tests add no records.
    g_debug_mmio_trace_armed = 0;
    g_psx_mmio_read_gate = nullptr;
    psx_set_debug_hooks(nullptr);
    EXPECT_EQ(g_traced, want) << (sized ? "sized slots" : "width calls");
  }
}

// The bus hands a device-register load to the read trace when the gate's
// byte for its address has its width's flag, and every load outside the
// gate's window, none without a gate; stores are all handed over.
TEST_F(Memory, TheReadGateChoosesTheLoadsTheReadTraceSees) {
  // The gate has one byte per address from 0x1F801000 on, and its flags equal the access widths: 4
  // for words, 2 for halves, 1 for bytes.
  static uint8_t gate[PSX_MMIO_GATE_BYTES];
  std::memset(gate, 0, sizeof gate);
  gate[0x000] = 4;      // 0x1F801000: word loads only
  gate[0x002] = 2 | 1;  // 0x1F801002: halves and bytes
  gate[0x2FFF] = 1;     // the window's last byte
  static PsxDebugHooks hooks;
  hooks = PsxDebugHooks{};
  hooks.trace_mmio_read = trace_read_bits;
  hooks.trace_mmio_write = trace_write_bits;
  psx_set_debug_hooks(&hooks);
  const uint8_t* const was = g_psx_mmio_read_gate;
  g_psx_mmio_read_gate = gate;
  g_debug_mmio_trace_armed = 1;
  g_traced.clear();
  struct Load {
    uint32_t addr;
    int bytes;
    bool seen;
  };
  // Only the byte for the starting address is looked up. The half at 0x1F803FFE also covers the
  // last byte of the window, yet it goes unseen because its own gate byte is 0.
  const Load loads[] = {
      {0x1F801000, 4, true},  {0x1F801000, 2, false}, {0x1F801000, 1, false}, {0x1F801002, 2, true},
      {0x1F801002, 1, true},  {0x1F801001, 1, false}, {0x1F803FFF, 1, true},  {0x1F803FFE, 1, false},
      {0x1F803FFE, 2, false}, {0x1F801004, 4, false},
  };
  std::vector<Traced> want;
  for (const Load& l : loads) {
    // Loads that should go unseen are made as well, since their absence from the trace is part of
    // the check.
    const uint32_t v = l.bytes == 4 ? psx_read_word(l.addr) : (l.bytes == 2 ? psx_read_half(l.addr) : psx_read_byte(l.addr));
    if (l.seen) want.push_back({false, l.addr, v, l.bytes * 8});
  }
  // The bus sends no device load from outside the window, but a caller of
  // the device reads may.
  want.push_back({false, 0x1F800FFC, mmio_read32(0x1F800FFC), 32});
  want.push_back({false, 0x1F804000, mmio_read8(0x1F804000), 8});
  // The gate byte of this address is 0, which would hide a load, but the store is still recorded.
  psx_write_byte(0x1F801001, 0x5A);
  want.push_back({true, 0x1F801001, 0x5A, 8});
  // Without a gate no load is handed over, in the window or out of it.
  g_psx_mmio_read_gate = nullptr;
  psx_read_word(0x1F801000);
  mmio_read8(0x1F804000);
  g_debug_mmio_trace_armed = 0;
  g_psx_mmio_read_gate = was;
  psx_set_debug_hooks(nullptr);
  EXPECT_EQ(g_traced, want);
}

// ---- Mod memory arenas ----

TEST_F(Memory, ModArenaAllocationAndBounds) {
  // Starting a session empties the arenas, so the first allocation lands at the base address.
  ASSERT_EQ(psx_mod_memory_begin_session(1), 1);
  EXPECT_EQ(psx_mod_memory_alloc(16, 0), 0x9F000000u);
  // The 16 bytes in use are rounded up to the requested alignment of 4096, hence offset 0x1000. An
  // alignment of 3, which is not a power of two, is refused with address 0.
  EXPECT_EQ(psx_mod_memory_alloc(1, 4096), 0x9F001000u);
  EXPECT_EQ(psx_mod_memory_alloc(1, 3), 0u);
  const uint32_t rest = PSX_MOD_MEMORY_BYTES - psx_mod_memory_used();
  // One byte too many is refused and must use nothing up, or the request for exactly the rest
  // below would fail.
  EXPECT_EQ(psx_mod_memory_alloc(rest + 1, 1), 0u);
  const uint32_t used = psx_mod_memory_used();
  EXPECT_NE(psx_mod_memory_alloc(rest, 1), 0u);
  EXPECT_EQ(psx_mod_memory_used(), used + rest);
  ASSERT_EQ(psx_mod_memory_begin_session(1), 1);
  ASSERT_EQ(psx_mod_memory_alloc(0x20, 4), 0x9F000000u);
  psx_write_word(0x9F000000, 0x12345678);
  EXPECT_EQ(psx_read_word(0x9F000000), 0x12345678u);
  // Only 0x20 bytes are in use, so the second byte of this half lies outside and the whole load
  // gives all ones.
  EXPECT_EQ(psx_read_half(0x9F00001F), 0xFFFFu);  // straddles the used end
  psx_write_word(0x9F00001E, 0);                  // straddling store dropped
  EXPECT_EQ(psx_read_half(0x9F00001C), 0u);
  EXPECT_EQ(psx_mod_gpu_dma_memory_alloc(8, 4), 0x80800000u);
  // The arena for GPU DMA answers in both segments, so a store through 0x80800004 is read back at
  // 0x00800004. Past its 8 bytes a load gives 0, unlike the all ones of the other arena.
  psx_write_word(0x80800004, 7);
  EXPECT_EQ(psx_read_word(0x00800004), 7u);
  EXPECT_EQ(psx_read_word(0x80800008), 0u);
  EXPECT_EQ(psx_gpu_packet_key(0x80800004), 0x00800004u);
  // A RAM address is reduced to its 2 MB offset and aligned to a word, so 0x212347 becomes
  // 0x012344. An arena address keeps its place above RAM and cannot share a key with it.
  EXPECT_EQ(psx_gpu_packet_key(0x80212347), 0x00012344u);
  // TearDown does not empty the arenas, so the test does it here.
  psx_mod_memory_begin_session(1);
}

TEST_F(Memory, ModSnapshotRefusesOtherLayouts) {
  ASSERT_EQ(psx_mod_memory_begin_session(1), 1);
  // With nothing allocated there is no snapshot at all: size and layout cookie are 0, and a blob
  // that does hold data is refused.
  EXPECT_EQ(psx_mod_memory_snapshot_bytes(), 0u);
  EXPECT_EQ(psx_mod_memory_layout_cookie(), 0u);
  uint8_t tiny[16] = {1};
  EXPECT_EQ(psx_mod_memory_snapshot_validate(tiny, 16), 0);
  ASSERT_NE(psx_mod_memory_alloc(0x20, 0), 0u);
  psx_write_word(0x9F000004, 0xABCD);
  std::vector<uint8_t> blob(psx_mod_memory_snapshot_bytes());
  // 16 bytes come before the 0x20 bytes of arena contents.
  ASSERT_EQ(blob.size(), 16u + 0x20u);
  ASSERT_EQ(psx_mod_memory_snapshot_write(blob.data()), 1);
  EXPECT_EQ(psx_mod_memory_snapshot_validate(blob.data(), blob.size()), 1);
  // Overwrites the word after the snapshot, so finding 0xABCD again proves that reading the blob
  // brought it back.
  psx_write_word(0x9F000004, 0);
  EXPECT_EQ(psx_mod_memory_snapshot_read(blob.data(), blob.size()), 1);
  EXPECT_EQ(psx_read_word(0x9F000004), 0xABCDu);
  psx_mod_memory_begin_session(1);
  // An allocation of 0x30 bytes gives a layout other than the one in the blob, and both the check
  // and the restore must refuse it.
  ASSERT_NE(psx_mod_memory_alloc(0x30, 0), 0u);
  EXPECT_EQ(psx_mod_memory_snapshot_validate(blob.data(), blob.size()), 0);
  EXPECT_EQ(psx_mod_memory_snapshot_read(blob.data(), blob.size()), 0);
  psx_mod_memory_begin_session(1);
}

TEST_F(Memory, RenderPassJournalsArenaPageOnceAndRollsBack) {
  ASSERT_EQ(psx_mod_memory_begin_session(1), 1);
  ASSERT_NE(psx_mod_memory_alloc(0x2000, 0), 0u);
  // Stored before the pass begins, this is the value the rollback has to bring back.
  psx_write_word(0x9F000010, 0x1111);
  const uint64_t pages = g_render_pass_mod_pages;
  g_psx_render_pass_active = 1;
  psx_write_word(0x9F000010, 0x2222);
  psx_write_word(0x9F000020, 0x3333);
  // Both stores fall in the same page, which is saved at the first of them; the second adds no
  // page to the count.
  EXPECT_EQ(g_render_pass_mod_pages, pages + 1);
  psx_write_word(0x80000010, 0x4444);  // RAM: routed by the pass (its checkpoint restores it)
  g_psx_render_pass_active = 0;
  // Ending the pass undoes nothing by itself: its values stay readable until the rollback is
  // called.
  EXPECT_EQ(psx_read_word(0x9F000010), 0x2222u);
  EXPECT_EQ(psx_read_word(0x80000010), 0x4444u);
  render_pass_mod_arenas_rollback();
  EXPECT_EQ(psx_read_word(0x9F000010), 0x1111u);
  // This word had no value before the pass, and the one saved page covers it too, so it returns to
  // 0.
  EXPECT_EQ(psx_read_word(0x9F000020), 0u);
  psx_mod_memory_begin_session(1);
}

}  // namespace
