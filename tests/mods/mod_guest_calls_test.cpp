// Guest services over the core fixture's machine: guest calls through the
// dispatcher (native functions in the code generator's shape), uncharged
// calls and their time, RAM, sound RAM and VRAM writes, and the refusals of
// an own-view host-output hook.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/cycles.h"
#include "core/memory.h"
#include "core_fixture.h"
#include "devices/spu.h"
#include "gpu/gpu.h"
#include "mod_runtime_internal.h"
#include "mods/mod_guest_calls.h"
#include "psx_cpu.h"
#include "psx_dispatch.h"
#include "psx_mods.h"

using namespace TavrunV4;

namespace {

// The processor state shared by all tests here; SetUp gives its registers known values before each
// one.
CPUState g_cpu;
// What the host_output_scope hook answers: 1 makes the services believe they are called from
// inside a host-output hook, 0 from outside.
int g_scope = 0;
// Every hook but host_output_scope stays null, because the struct is value-initialized first.
const PsxModHooks kHooks = [] {
  PsxModHooks h{};
  h.host_output_scope = [] { return g_scope; };
  return h;
}();

constexpr uint32_t kSum = 0xBFC03000u;     // v0 = a0 + a1 + a2 + a3, clobbering, 50 cycles
constexpr uint32_t kNested = 0xBFC04000u;  // an uncharged call of kSum from inside one
// Passed as the return address of the calls. No function is registered there; the callees end by
// setting pc to ra.
constexpr uint32_t kReturn = 0xBFC0FFF0u;
constexpr uint32_t kSumCycles = 50;

// The starting values differ from the results expected later, so a result that was never written
// is noticed.
int32_t g_inner_overrun = -1;
uint64_t g_inner_cycles = 99;
uint32_t g_inner_v0 = 0;

// A callee that spoils as much as it can: registers, hi, lo and the pipeline timing. What the
// caller finds intact afterwards was therefore restored by the call service. The sum is also
// stored at 0x80003000, as proof in memory that the function ran.
void OpenBIOS_func_1FC03000(CPUState* cpu) {
  psx_cpu_charge(kSumCycles);
  const uint32_t sum = cpu->gpr[PSX_R_A0] + cpu->gpr[PSX_R_A1] + cpu->gpr[PSX_R_A2] + cpu->gpr[PSX_R_A3];
  // The arguments and ra have to be read before the loop below overwrites them.
  const uint32_t ra = cpu->gpr[PSX_R_RA];
  // Everything but the stack pointer, which a function gives back.
  for (int r = 1; r < 32; ++r)
    if (r != PSX_R_SP) cpu->gpr[r] = 0xC0DE0000u + r;
  cpu->gpr[PSX_R_V0] = sum;
  cpu->hi = 0x1111u;
  cpu->lo = 0x2222u;
  cpu->muldiv_ready_cycle = 0xABCDu;
  cpu->load_pending_reg = 9;
  psx_native_store_word(cpu, 0x80003000u, sum);
  psx_cyc_batch_flush();
  cpu->pc = ra;
}

// Makes its call while the outer uncharged call is still running, and leaves the inner results in
// globals for the test to read.
void OpenBIOS_func_1FC04000(CPUState* cpu) {
  psx_cpu_charge(1);
  g_inner_v0 = psx_mod_call_guest_uncharged_counted(cpu, kSum, kReturn, 1, 2, 3, 4, 1000, &g_inner_overrun,
                                                    &g_inner_cycles);
  psx_cyc_batch_flush();
  // Read after the inner call, in which kSum set r31 to 0xC0DE001F. Returning to the right place
  // depends on that call having restored the registers.
  cpu->pc = cpu->gpr[PSX_R_RA];
}

// A long loop in blocks of 1,000 cycles, so that the window's budget is
// checked at the device deadlines on the way; sets the timing of kSum.
constexpr uint32_t kLong = 0xBFC05000u;
constexpr uint32_t kLongCycles = 100000;
void OpenBIOS_func_1FC05000(CPUState* cpu) {
  for (uint32_t i = 0; i < kLongCycles / 1000; ++i) {
    psx_cpu_charge(1000);
    psx_cyc_batch_flush();
    psx_check_interrupts_at(cpu, kLong + 4);
  }
  // Set only after all 100 blocks, so a caller that gets 0x600D knows the function ran to its end,
  // even on a budget of 10 cycles.
  cpu->gpr[PSX_R_V0] = 0x600D;
  cpu->muldiv_ready_cycle = 0xABCDu;
  cpu->pc = cpu->gpr[PSX_R_RA];
}

// The table holds physical addresses, while the constants above are KSEG1 ones: 0xBFC03000 without
// its top three bits is 0x1FC03000.
const PsxDispatchEntry kTable[] = {
    {0x1FC03000u, 0, OpenBIOS_func_1FC03000},
    {0x1FC04000u, 0, OpenBIOS_func_1FC04000},
    {0x1FC05000u, 0, OpenBIOS_func_1FC05000},
};

class GuestCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    coretest::boot(&g_cpu);
    gpu_init();
    gpu_reset_state(1);
    spu_init();
    psx_dispatch_set_table(kTable, sizeof kTable / sizeof kTable[0]);
    psx_set_mod_hooks(&kHooks);
    g_scope = 0;
    // Each register gets a value of its own, r4 for example 0x400, so a lost or swapped restore
    // shows. The stack pointer is then set to an address in RAM.
    for (int r = 1; r < 32; ++r) g_cpu.gpr[r] = 0x100u * r;
    g_cpu.gpr[PSX_R_SP] = 0x801FFF00u;
    g_cpu.pc = 0x80010040u;
    g_cpu.hi = 7;
    g_cpu.lo = 8;
  }
  // The hooks and the own-view flag outlive a test, so they are cleared here even when a test
  // stops early.
  void TearDown() override {
    psx_set_mod_hooks(nullptr);
    state().netplay_own_view = false;
  }
  // Compares with the values written by SetUp, so it fits only tests that leave these registers
  // alone themselves.
  void expect_registers_kept() {
    for (int r = 1; r < 32; ++r) EXPECT_EQ(g_cpu.gpr[r], r == PSX_R_SP ? 0x801FFF00u : 0x100u * r) << "r" << r;
    EXPECT_EQ(g_cpu.pc, 0x80010040u);
    EXPECT_EQ(g_cpu.hi, 7u);
    EXPECT_EQ(g_cpu.lo, 8u);
  }
};

TEST_F(GuestCalls, AGuestCallAnswersV0AndKeepsTheCallersRegisters) {
  const uint64_t before = psx_get_cycle_count();
  // Each argument fills its own decimal digit, so an argument lost or passed twice changes the sum
  // visibly.
  EXPECT_EQ(psx_mod_call_guest(&g_cpu, kSum, kReturn, 1, 20, 300, 4000), 4321u);
  expect_registers_kept();
  EXPECT_EQ(psx_read_word(0x80003000u), 4321u);  // memory effects stay
  // A lower bound, since the call may cost more than the callee's own 50 cycles.
  EXPECT_GE(psx_get_cycle_count() - before, kSumCycles);
}

TEST_F(GuestCalls, UnchargedCallsRollTimeBackUnlessTheyOverrun) {
  // Neither value is one that kSum leaves behind (0xABCD and 9), so finding them again proves a
  // restore.
  g_cpu.muldiv_ready_cycle = 77;
  g_cpu.load_pending_reg = 32;
  const uint64_t before = psx_get_cycle_count();
  int32_t overrun = -1;
  uint64_t counted = 0;
  EXPECT_EQ(psx_mod_call_guest_uncharged_counted(&g_cpu, kSum, kReturn, 1, 1, 1, 1, 1000, &overrun, &counted), 4u);
  expect_registers_kept();
  EXPECT_EQ(overrun, 0);
  EXPECT_GE(counted, kSumCycles);
  EXPECT_EQ(psx_get_cycle_count(), before);
  EXPECT_EQ(g_cpu.muldiv_ready_cycle, 77u);
  EXPECT_EQ(g_cpu.load_pending_reg, 32);
  // A budget the long callee keeps to: rolled back as well.
  EXPECT_EQ(psx_mod_call_guest_uncharged(&g_cpu, kLong, kReturn, 0, 0, 0, 0, 2 * kLongCycles, &overrun), 0x600Du);
  EXPECT_EQ(overrun, 0);
  EXPECT_EQ(psx_get_cycle_count(), before);
  EXPECT_EQ(g_cpu.muldiv_ready_cycle, 77u);
  // A budget below its cost: the time stays charged, and so does the
  // pipeline timing the callee left.
  EXPECT_EQ(psx_mod_call_guest_uncharged(&g_cpu, kLong, kReturn, 0, 0, 0, 0, 10, &overrun), 0x600Du);
  // Registers come back even after an overrun; only the time and the pipeline timing are kept.
  expect_registers_kept();
  EXPECT_EQ(overrun, 1);
  EXPECT_GE(psx_get_cycle_count() - before, kLongCycles);
  EXPECT_EQ(g_cpu.muldiv_ready_cycle, 0xABCDu);
}

TEST_F(GuestCalls, ANestedUnchargedCallRunsCharged) {
  g_inner_overrun = -1;
  g_inner_cycles = 99;
  const uint64_t before = psx_get_cycle_count();
  int32_t overrun = -1;
  uint64_t counted = 0;
  psx_mod_call_guest_uncharged_counted(&g_cpu, kNested, kReturn, 0, 0, 0, 0, 100000, &overrun, &counted);
  EXPECT_EQ(g_inner_v0, 10u);
  EXPECT_EQ(g_inner_overrun, 0);
  // The inner call opens no window of its own, so it reports neither cycles nor an overrun.
  EXPECT_EQ(g_inner_cycles, 0u);
  EXPECT_EQ(overrun, 0);
  EXPECT_GE(counted, kSumCycles + 1);  // the inner call was counted by the outer window
  EXPECT_EQ(psx_get_cycle_count(), before);
}

TEST_F(GuestCalls, HostWritesCoverExactlyTheirBytesWithinRam) {
  // Filled with ones so that bytes outside the write can be recognised. Nine bytes from 0x80004001
  // leave the first byte and the last two of the twelve untouched; in little-endian order the
  // first word becomes 0x030201FF.
  for (uint32_t a = 0x80004000u; a < 0x80004010u; a += 4) psx_host_write_word(a, 0xFFFFFFFFu);
  const uint8_t data[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  ASSERT_EQ(psx_mod_host_write_ram(0x80004001u, data, 9), 1);
  EXPECT_EQ(psx_read_word(0x80004000u), 0x030201FFu);
  EXPECT_EQ(psx_read_word(0x80004004u), 0x07060504u);
  EXPECT_EQ(psx_read_word(0x80004008u), 0xFFFF0908u);
  // The first address past RAM. Four bytes at end - 4 just fit and five do not. A null pointer is
  // accepted only with length 0, and the KSEG1 mirror at 0xA0004000 counts as RAM.
  const uint32_t end = 0x80000000u + g_psx_ram_size;
  struct Case {
    uint32_t address;
    const uint8_t* data;
    uint32_t length;
    int want;
  } cases[] = {{end - 4, data, 4, 1},         {end - 4, data, 5, 0},       {end, data, 1, 0},
               {0x80004000u, nullptr, 0, 1},  {0x80004000u, nullptr, 1, 0}, {0xC0000000u, data, 1, 0},
               {0xA0004000u, data, 2, 1}};
  for (const Case& c : cases)
    EXPECT_EQ(psx_mod_host_write_ram(c.address, c.data, c.length), c.want) << std::hex << c.address << "+" << c.length;
  EXPECT_EQ(psx_read_word(end - 4), 0x04030201u);
}

TEST_F(GuestCalls, SoundRamUploadsSetTheTransferAndFeedTheWords) {
  const uint32_t src = 0x80005000u;
  // Word i repeats the byte i + 1 four times, so byte 63 of the upload must read 16.
  for (uint32_t i = 0; i < 16; ++i) psx_host_write_word(src + i * 4, 0x01010101u * (i + 1));
  ASSERT_EQ(psx_mod_spu_upload(0x1000, src, 64, 1), 1);
  std::vector<uint8_t> got(64);
  spu_ram_peek(0x1000, got.data(), 64);
  for (uint32_t i = 0; i < 64; ++i) EXPECT_EQ(got[i], i / 4 + 1) << i;
  // Bits 4 and 5 of the SPU control register select the transfer mode: 0 is stopped, 2 (0x20 under
  // this mask) is DMA write.
  EXPECT_EQ(psx_read_half(0x1F801DAAu) & 0x30u, 0u);  // stopped again
  // Without finish the transfer stays in DMA write; length 0 moves nothing.
  ASSERT_EQ(psx_mod_spu_upload(0x2000, src, 0, 0), 1);
  // The transfer address register counts in units of 8 bytes, so 0x2000 is held as 0x400.
  EXPECT_EQ(psx_read_half(0x1F801DA6u), 0x2000u / 8);
  EXPECT_EQ(psx_read_half(0x1F801DAAu) & 0x30u, 0x20u);
  // In order: a sound RAM address off the 8-byte unit, a source off a word boundary, a length that
  // is no whole number of words, a start past the 512 KB of sound RAM, a length larger than it,
  // and a source with only 4 of its 8 bytes inside RAM.
  struct Case {
    uint32_t spu, ram, length;
  } refused[] = {{0x1004, src, 64},   {0x1000, src + 2, 64}, {0x1000, src, 62},
                 {0x80000, src, 64},  {0x1000, src, 0x80004}, {0x1000, 0x80000000u + g_psx_ram_size - 4, 8}};
  for (const Case& c : refused) EXPECT_EQ(psx_mod_spu_upload(c.spu, c.ram, c.length, 1), 0) << std::hex << c.spu;
}

TEST_F(GuestCalls, LoadImageSendsTheRectangleAndSetsDmaForLongUploads) {
  const uint32_t src = 0x80006000u;
  // Two pixels to a word, the left one in the low half, so pixel p has the value p.
  for (uint32_t i = 0; i < 16; ++i) psx_host_write_word(src + i * 4, ((2 * i + 1) << 16) | (2 * i));
  ASSERT_EQ(psx_mod_psyq_load_image(10, 20, 3, 3, src), 1);
  // Nine pixels from five words, row by row.
  for (uint32_t p = 0; p < 9; ++p) EXPECT_EQ(gpu_vram_peek(10 + p % 3, 20 + p / 3), p) << p;
  EXPECT_EQ(gpu_vram_peek(13, 20), 0u);
  // Bits 29 and 30 of GPUSTAT are the DMA direction. The five-word upload leaves it off, while the
  // 16-word one below sets 2, CPU to GP0.
  EXPECT_EQ((gpu_read_gpustat() >> 29) & 3u, 0u);
  ASSERT_EQ(psx_mod_psyq_load_image(0, 100, 32, 1, src), 1);
  for (uint32_t p = 0; p < 32; ++p) EXPECT_EQ(gpu_vram_peek(p, 100), p) << p;
  EXPECT_EQ((gpu_read_gpustat() >> 29) & 3u, 2u);
  // Sizes of zero or beyond 1024x512, corners outside VRAM, and an unaligned source are refused.
  // The last case needs 8 pixels, 16 bytes, with only 12 left in RAM.
  struct Case {
    uint32_t x, y, w, h, ram;
  } refused[] = {{0, 0, 0, 1, src},    {0, 0, 1025, 1, src}, {0, 0, 1, 513, src}, {1024, 0, 1, 1, src},
                 {0, 512, 1, 1, src},  {0, 0, 1, 1, src + 2}, {0, 0, 4, 2, 0x80000000u + g_psx_ram_size - 12}};
  for (const Case& c : refused) EXPECT_EQ(psx_mod_psyq_load_image(c.x, c.y, c.w, c.h, c.ram), 0) << c.w;
}

TEST_F(GuestCalls, AnOwnViewHostOutputHookChangesNothing) {
  // The refusals need both this flag and the scope. Further down the scope alone goes back to 0
  // and the calls succeed with the flag still set.
  state().netplay_own_view = true;
  g_scope = 1;
  psx_host_write_word(0x80004000u, 0x55555555u);
  const uint8_t data[4] = {1, 2, 3, 4};
  std::vector<uint8_t> sector(2048, 0xAB);
  EXPECT_EQ(psx_mod_call_guest(&g_cpu, kSum, kReturn, 1, 2, 3, 4), 0u);
  int32_t overrun = -1;
  // Starts at 5 to show that a refused call still writes its outputs.
  uint64_t counted = 5;
  EXPECT_EQ(psx_mod_call_guest_uncharged_counted(&g_cpu, kSum, kReturn, 1, 2, 3, 4, 100, &overrun, &counted), 0u);
  EXPECT_EQ(overrun, 0);
  EXPECT_EQ(counted, 0u);
  EXPECT_EQ(psx_read_word(0x80003000u), 0u);  // the callee never ran
  EXPECT_EQ(psx_mod_host_write_ram(0x80004000u, data, 4), 0);
  EXPECT_EQ(psx_mod_dma_write_ram(0x80004000u, data, 4, -1), 0);
  EXPECT_EQ(psx_read_word(0x80004000u), 0x55555555u);
  EXPECT_EQ(psx_mod_spu_upload(0, 0x80004000u, 4, 1), 0);
  EXPECT_EQ(psx_mod_psyq_load_image(0, 0, 2, 1, 0x80004000u), 0);
  // The source word is 0x55555555, so an upload would have left 0x5555 here.
  EXPECT_EQ(gpu_vram_peek(0, 0), 0u);
  EXPECT_EQ(psx_mod_resident_cd_read(0x80004000u, sector.data(), 16, 1), 0);
  EXPECT_EQ(psx_mod_resident_cd_sector(16, sector.data()), 0);
  std::vector<uint8_t> samples(16, 0);
  EXPECT_EQ(psx_mod_spu_sample_bank(1, samples.data(), 16), 0);
  EXPECT_EQ(psx_mod_spu_private_voice_claim(42, 1), 0);
  EXPECT_EQ(psx_mod_spu_private_voice_owner(0), 0u);
  // Outside the hook the same calls go through.
  g_scope = 0;
  EXPECT_EQ(psx_mod_dma_write_ram(0x80004000u, data, 4, -1), 1);
  EXPECT_EQ(psx_read_word(0x80004000u), 0x04030201u);
  EXPECT_NE(psx_mod_spu_sample_bank(1, samples.data(), 16), 0);
  EXPECT_NE(psx_mod_spu_private_voice_claim(42, 1), 0);
  g_scope = 1;
  EXPECT_EQ(psx_mod_spu_private_voice_owner(0), 42u);  // readers still answer
  // Releasing changes the voice's owner, so it is refused inside the hook like the claim was, and
  // 42 stays.
  EXPECT_EQ(psx_mod_spu_private_voice_release(42, 1), 0);
  EXPECT_EQ(psx_mod_spu_private_voice_owner(0), 42u);
}

TEST_F(GuestCalls, ResidentReadsAreRefusedWithoutAUsableRequest) {
  std::vector<uint8_t> sectors(2 * 2048, 0x5A);
  psx_host_write_word(0x80007000u, 0x12345678u);
  // 0x200000 sectors of 2048 bytes make exactly 2^32 bytes, a size that wraps to 0 in 32 bits, so
  // the count itself has to be checked.
  struct Case {
    uint32_t ram;
    const uint8_t* data;
    uint32_t count;
  } cases[] = {{0x80007000u, sectors.data(), 0}, {0x80007000u, sectors.data(), 0x200000u},
               {0x80007000u, nullptr, 1},        {0x80007002u, sectors.data(), 1},
               {0x80007000u, sectors.data(), 2}};  // the drive is reading nothing
  for (const Case& c : cases) EXPECT_EQ(psx_mod_resident_cd_read(c.ram, c.data, 100, c.count), 0) << c.count;
  // One check after all the cases is enough: a write by any of them to the start of the buffer
  // would have replaced this word with 0x5A bytes.
  EXPECT_EQ(psx_read_word(0x80007000u), 0x12345678u);
}

}  // namespace
