// The contract between generated code and the runtime (psx_cpu.h).
#include <gtest/gtest.h>

#include <cstring>

#include "core/cycles.h"
#include "core/latency.h"
#include "core/memory.h"
#include "psx_core_seams.h"
#include "psx_debug.h"
#include "psx_dispatch.h"
#include "psx_irq.h"

namespace {

// Every runtime operation that generated code calls exists with the
// signature the generated code is compiled against.
TEST(CoreServices, GeneratedCodeContractLinks) {
  // Each pointer type is written out by hand, because C++ does not convert between function
  // pointers whose parameter or return types differ. A changed signature in a header therefore
  // stops this test compiling, and taking the address makes a missing definition fail at link
  // time.
  void (*check)(CPUState*, uint32_t) = psx_check_interrupts_at;
  int (*slice)(CPUState*, uint32_t, uint32_t, int) = psx_slice_block_impl;
  int (*text_ok)(uint32_t) = psx_game_text_native_ok;
  void (*muldiv_set)(CPUState*, uint32_t) = psx_muldiv_set;
  void (*muldiv_stall)(CPUState*) = psx_muldiv_stall;
  // The two latency helpers differ in operand type, int32_t against uint32_t, so swapping them
  // would not compile either.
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
  // The casts drop the differing signatures so that one array can hold them all; the types have
  // already been checked by the initialisations above.
  const void* all[] = {(void*)check, (void*)slice, (void*)text_ok, (void*)muldiv_set,
                       (void*)muldiv_stall, (void*)lat_s, (void*)lat_u, (void*)syscall,
                       (void*)brk, (void*)ovf, (void*)unaligned, (void*)rfe, (void*)restore,
                       (void*)unknown, (void*)advance, (void*)step, (void*)gte_stall,
                       (void*)gte_read, (void*)gte_set, (void*)impl};
  // An ordinary defined function never has a null address, so the build does the real checking and
  // this loop mainly gives the pointers a use.
  for (const void* f : all) EXPECT_NE(f, nullptr);
  // For data only existence is checked: converting to const void* loses the type, so a variable
  // whose width changed would still pass here.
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
  // 0x41 & 0x3F is 0x01, so bit 6 must not affect the lookup and the answer is the latency of
  // command 1.
  EXPECT_EQ(psx_gte_cmd_latency(0x41), 14u);  // command number is the low 6 bits
}

}  // namespace
