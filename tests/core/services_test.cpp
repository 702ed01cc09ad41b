// The neighbour services the execution core relies on, as built here.
#include <gtest/gtest.h>

#include <cstring>

#include "core_fixture.h"
#include "psx_core_seams.h"
#include "psx_dispatch.h"
#include "psx_irq.h"
#include "core/latency.h"
#include "core/memory.h"
#include "psx_mods.h"
#include "core/netplay_hooks.h"
#include "core/render_pass.h"
#include "core/cycles.h"
#include "base/crc32.h"
#include "app/session.h"

namespace {

TEST(CoreServices, Crc32IsTheStandardOneAndContinues) {
  const char* text = "123456789";
  EXPECT_EQ(crc32_compute(text, 9), 0xCBF43926u);
  // crc32_update works on the raw running value, so the caller supplies the all-ones seed and the
  // final inversion that crc32_compute applies itself. That is what lets the text be split into 4
  // and 5 bytes.
  uint32_t crc = crc32_update(0xFFFFFFFFu, text, 4);
  crc = crc32_update(crc, text + 4, 5);
  EXPECT_EQ(crc ^ 0xFFFFFFFFu, 0xCBF43926u);
  // With no bytes the seed and the final inversion cancel out, giving 0, and the null pointer is
  // acceptable.
  EXPECT_EQ(crc32_compute(nullptr, 0), 0u);
}

TEST(CoreServices, IdleNetplayAndModsAnswerNothing) {
  CPUState cpu{};
  uint32_t pc = 7;
  EXPECT_EQ(psx_netplay_active(), 0);
  EXPECT_EQ(psx_netplay_is_resimulating(), 0);
  EXPECT_EQ(psx_netplay_rb_recover_null_pc(&cpu, &pc), 0);
  EXPECT_EQ(psx_mod_dispatch_guest_function(&cpu, 0x80010000u), 0);
  // With no mod at work, the patch and address hooks hand back their input, so a caller can use
  // the result without testing for a mod.
  EXPECT_EQ(psx_mod_immediate_patch(0x80010000u, 0x24020005u), 0x24020005u);
  EXPECT_EQ(psx_mod_memory_address(&cpu, 0, 0, 0x80001234u), 0x80001234u);
}

TEST(CoreServices, RenderPassRefusesSideEffectReads) {
  EXPECT_EQ(render_pass_mmio_read_allowed(0x1F801800u, 1), 1);
  // The first address was readable a line earlier, so the refusal comes from this flag. The gate
  // decides by address: 0x1F801814 stays readable during the pass.
  g_psx_render_pass_active = 1;
  EXPECT_EQ(render_pass_mmio_read_allowed(0x1F801800u, 1), 0);
  EXPECT_EQ(render_pass_mmio_read_allowed(0x1F801044u, 4), 0);
  EXPECT_EQ(render_pass_mmio_read_allowed(0x1F801814u, 4), 1);
  // The flag is global, so leaving it set would make later tests in the same program run as if
  // inside a render pass.
  g_psx_render_pass_active = 0;
}

TEST(CoreServices, SessionPreparesTheCpuRecord) {
  CPUState cpu;
  // A nonzero fill shows that the fields checked below are really written by the initialiser and
  // not zero by luck.
  std::memset(&cpu, 0xAB, sizeof cpu);
  psx_session_cpu_init(&cpu);
  EXPECT_EQ(cpu.gpr[5], 0u);
  EXPECT_EQ(cpu.load_pending_reg, PSX_LOAD_REG_NONE);
  EXPECT_EQ(cpu.read_word, &psx_read_word);
  EXPECT_EQ(cpu.write_byte, &psx_write_byte);
  // SR is changed after the initialiser ran, and the memory side still sees the new value. It
  // therefore holds a pointer into this record, not a copy.
  cpu.cop0[PSX_COP0_SR] = 0x10000;
  EXPECT_EQ(memory_get_sr(), 0x10000u);
  // The record is a local variable, so the pointer must be dropped before the test returns or it
  // would dangle.
  memory_set_sr_ptr(nullptr);
}

TEST(CoreServices, GateReaderWrapsInsideRam) {
  CPUState cpu;
  coretest::boot(&cpu);
  // The word straddles the end of the 2 MB RAM: 0x11 and 0x22 land in the last two bytes, 0x33 and
  // 0x44 in bytes 0 and 1. The two-byte read from 0x1FFFFF then joins 0x22 with 0x33 to give
  // 0x3322.
  psx_write_word(0x801FFFFE, 0x44332211);
  EXPECT_EQ(gcs_gate_read_ram(0x001FFFFE, 4), 0x44332211u);
  EXPECT_EQ(gcs_gate_read_ram(0x001FFFFF, 2), 0x3322u);
  EXPECT_EQ(gcs_gate_read_ram(0x00000000, 0), 0u);
}

// Every runtime operation that generated code calls exists with the
// signature the generated code is compiled against.
TEST(CoreServices, GeneratedCodeContractLinks) {
  // These assignments compile only if the return and parameter types match exactly, and taking the
  // addresses makes the linker demand a definition. A changed signature must be changed in the
  // generated code too.
  void (*check)(CPUState*, uint32_t) = psx_check_interrupts_at;
  int (*slice)(CPUState*, uint32_t, uint32_t, int) = psx_slice_block_impl;
  int (*text_ok)(uint32_t) = psx_game_text_native_ok;
  void (*muldiv_set)(CPUState*, uint32_t) = psx_muldiv_set;
  void (*muldiv_stall)(CPUState*) = psx_muldiv_stall;
  uint32_t (*lat_s)(int32_t) = psx_mult_latency_s;
  uint32_t (*lat_u)(uint32_t) = psx_mult_latency_u;
  int (*syscall)(CPUState*, uint32_t) = psx_syscall;
  void (*brk)(CPUState*, uint32_t, uint32_t) = psx_break;
  void (*ovf)(CPUState*) = psx_arith_overflow;
  void (*unaligned)(CPUState*, uint32_t, uint32_t) = psx_unaligned_access;
  int (*rfe)(void) = psx_rfe_mark_escape;
  int (*restore)(void) = psx_restore_state_escape;
  void (*unknown)(CPUState*, uint32_t, uint32_t) = psx_unknown_dispatch;
  void (*advance)(uint32_t) = psx_advance_cycles;
  void (*step)(CPUState*, int) = psx_cyc_step;
  void (*gte_stall)(CPUState*) = psx_gte_stall;
  void (*gte_read)(CPUState*, uint32_t) = psx_gte_read;
  void (*gte_set)(CPUState*, uint32_t) = psx_gte_set;
  void (*impl)(CPUState*, uint32_t, uint32_t) = psx_dispatch_impl;
  const void* all[] = {(void*)check, (void*)slice, (void*)text_ok, (void*)muldiv_set,
                       (void*)muldiv_stall, (void*)lat_s, (void*)lat_u, (void*)syscall,
                       (void*)brk, (void*)ovf, (void*)unaligned, (void*)rfe, (void*)restore,
                       (void*)unknown, (void*)advance, (void*)step, (void*)gte_stall,
                       (void*)gte_read, (void*)gte_set, (void*)impl};
  for (const void* f : all) EXPECT_NE(f, nullptr);
  // Object pointers convert to const void* whatever they point to, so this list checks that the
  // variables exist, not that their types are right.
  const void* words[] = {&g_psx_last_fn_entry, &g_debug_last_store_pc, &g_psx_precise_slice,
                         &g_psx_cps_mode, &g_psx_ram, &g_psx_ram_mask, g_psx_direct_memory_stats,
                         g_psx_memory_width_stats, psx_hr_bus_callbacks, &g_ls_mode,
                         &g_ls_replay_active, &g_ds_recording, &g_ram_read_watch_active,
                         &g_dma_exec_depth, &psx_cycle_count, &psx_next_service_cycle,
                         &psx_in_device_service, &g_event_step_conservative, &g_psx_cyc_batch,
                         &g_psx_cyc_batch_limit, &g_psx_cyc_local_acc, &g_psx_cyc_bb_defer,
                         &g_psx_gcs_recip_q16, &g_psx_gcs_frac, &g_psx_gcs_batch};
  for (const void* w : words) EXPECT_NE(w, nullptr);
  EXPECT_EQ(psx_gte_cmd_latency(0x30), 22u);  // RTPT
  EXPECT_EQ(psx_gte_cmd_latency(0x41), 14u);  // command number is the low 6 bits
}

TEST(CoreServices, MultiplyStallChargesTheWaitAndEatsLoadCredit) {
  CPUState cpu;
  coretest::boot(&cpu);
  // The count starts at 0 after boot, so the result is due at cycle 0 + 10.
  psx_muldiv_set(&cpu, 10);
  EXPECT_EQ(cpu.muldiv_ready_cycle, 10u);
  psx_cpu_charge(4);
  cpu.load_credit_reg = 5;
  cpu.load_credit[5] = 3;
  // At cycle 4 the result is 6 cycles away, and the full 6 are charged, bringing the count to 10.
  // The 3 cycles of load credit are used up but do not shorten the wait, which would otherwise end
  // at 7.
  psx_muldiv_stall(&cpu);
  EXPECT_EQ(psx_get_cycle_count(), 10u);
  EXPECT_EQ(cpu.load_credit[5], 0u);
  psx_muldiv_set(&cpu, 1);
  psx_muldiv_stall(&cpu);  // due in exactly 1 cycle: not waited for
  EXPECT_EQ(psx_get_cycle_count(), 10u);
}

}  // namespace
