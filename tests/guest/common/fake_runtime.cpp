// A small stand-in for the runtime that generated code calls: 2 MB of RAM
// behind the default bus callbacks, a cycle counter without devices, and
// counters of the safe points and latency calls, with guest_call's loop in
// place of the dispatcher. Two runners use it to show where native code
// hands control to code that only the interpreter can run: code that exists
// only in RAM (selfmod) and functions the generator did not find (calls
// without symbols); the stand-in's loop reports such an address as "no
// native code for" it. Every runner that executes programs to completion
// uses the real runtime (guest_core.h).
#include "fake_runtime.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/enhancements.h"

extern "C" {

uint32_t g_psx_last_fn_entry = 0;
uint32_t g_debug_last_store_pc = 0;
// No widescreen engine: its sites are never live, and a hook answers the
// instruction's own result.
int g_psx_ws_sites_live = 0;
uint32_t g_psx_ws_site_filter[2048];
uint32_t psx_ws_hook_compare(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t r) { return r; }
int psx_ws_hook_branch(uint32_t, uint32_t, uint32_t, int taken) { return taken; }
uint32_t psx_ws_hook_value(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t r) { return r; }
uint32_t psx_ws_hook_store(uint32_t, uint32_t, uint32_t v) { return v; }
// Nor backdrop adds: never live, no hook table.
int g_psx_ws_backdrop_live = 0;
const PsxWidescreenHooks* g_psx_widescreen_hooks = nullptr;
int psx_game_address_in_text(uint32_t) { return 0; }
// No debug server: the write check is never armed.
int g_debug_write_check_armed = 0;
void debug_server_trace_write_check(uint32_t, uint32_t, uint32_t, int) {}
void (*g_psx_write_check)(uint32_t, uint32_t, uint32_t, int) = debug_server_trace_write_check;
PsxStoreRing g_psx_store_ring = {nullptr, 0, 0, nullptr, nullptr, 0, {}, 0, 0};
uint64_t s_frame_count = 0;
// No precision geometry: the hook table stays empty.
const PsxPrecisionHooks* g_psx_precision_hooks = nullptr;
int g_psx_precise_slice = 0;
int g_psx_cps_mode = 0;
uint8_t* g_psx_ram = nullptr;
uint32_t g_psx_ram_mask = 0x1FFFFF;
uint64_t g_psx_direct_memory_stats[12];
uint64_t g_psx_memory_width_stats[36];
uint64_t psx_hr_bus_callbacks[6];
int g_ls_mode = 0, g_ls_replay_active = 0, g_ds_recording = 0, g_ram_read_watch_active = 0;
int32_t g_dma_exec_depth = 0;
uint64_t psx_cycle_count = 0;
uint64_t psx_next_service_cycle = ~0ull;
int psx_in_device_service = 0;
int g_event_step_conservative = 0;
uint32_t g_psx_cyc_batch = 0, g_psx_cyc_batch_limit = 0;
uint32_t* g_psx_cyc_local_acc = nullptr;
int g_psx_cyc_bb_defer = 0;
uint32_t g_psx_gcs_recip_q16 = 0x10000, g_psx_gcs_frac = 0;
int g_psx_gcs_batch = 0;

// The inline fast paths of generated code find nothing fast here: every
// access, charge and safe point reaches the stand-ins below.
int g_psx_native_load_timing = 1;
uint32_t g_dirty_ram_exec_page_bitmap[64];
uint32_t g_dirty_ram_store_note_bitmap[64];
uint8_t* g_psx_scratchpad = nullptr;
uint64_t g_guest_store_count = 0;
uint32_t g_psx_sp_wake = 1;
uint32_t g_psx_sp_fast_left = 16384;
volatile int g_psx_host_request_pending = 0;
uint32_t g_psx_native_epoch = 1;
PsxCallWatch g_psx_call_watch = nullptr;
uint64_t g_game_compiled_dispatches = 0;
int g_psx_call_bail = 0;
int32_t g_rfe_escape_pending = 0;
PsxNativeClock psx_native_clock(const CPUState*) { return PsxNativeClock{psx_cycle_count, 0}; }
uint32_t psx_native_gates(const CPUState*) { return 0; }
uint32_t psx_native_gates_generation(void) { return 0; }
// The state as the generated code's own composition makes it here: no
// limit (so busy) and the bits of the stand-ins above.
PsxNativeState psx_native_state(const CPUState* cpu) {
  uint32_t g = PSX_NATIVE_GATE_BUSY;
  if (cpu->load_credit[cpu->load_credit_reg <= 32u ? cpu->load_credit_reg : 32u] != 0) g |= PSX_NATIVE_GATE_CREDIT;
  if (g_psx_ws_sites_live) g |= PSX_NATIVE_GATE_WS;
  if (g_psx_precision_hooks != nullptr) g |= PSX_NATIVE_GATE_PGXP;
  if (g_psx_native_load_timing) g |= PSX_NATIVE_GATE_LTIME;
  return PsxNativeState{psx_cycle_count, 0, 0, g};
}
// Nothing is taken as kept: every call takes the whole state back.
int psx_native_state_kept(const CPUState*, uint64_t, uint32_t, uint32_t) { return 0; }
// A device register's word: the CPU's read, nothing taken as kept.
uint64_t psx_native_io_word(CPUState* cpu, uint32_t a, uint64_t, uint32_t) { return cpu->read_word(a); }
int psx_native_call_ok(uint32_t) { return 0; }
// No function trace here.
int fntrace_dispatch_quiet(void) { return 1; }
void dirty_ram_note_ram_store(uint32_t, uint32_t, uint32_t) {}

static uint8_t s_ram[0x200000];
static uint8_t s_scratch[0x400];

static uint8_t* host_ptr(uint32_t a) {
  uint32_t p = a & 0x1FFFFFFFu;
  if (p < 0x800000u) return s_ram + (p & 0x1FFFFF);
  if (p - 0x1F800000u < 0x400u) return s_scratch + (p - 0x1F800000u);
  return nullptr;
}
static uint32_t rd(uint32_t a, uint32_t n) {
  uint8_t* h = host_ptr(a);
  if (!h || (a & 0x1FFFFF) + n > 0x200000) return 0;
  uint32_t v = 0;
  std::memcpy(&v, h, n);
  return v;
}
static void wr(uint32_t a, uint32_t v, uint32_t n) {
  uint8_t* h = host_ptr(a);
  g_fake.stores++;
  if (!h || (a & 0x1FFFFF) + n > 0x200000) return;
  std::memcpy(h, &v, n);
}
uint32_t psx_read_word(uint32_t a) { return rd(a, 4); }
uint32_t psx_read_half(uint32_t a) { return rd(a, 2); }
uint32_t psx_read_byte(uint32_t a) { return rd(a, 1); }
void psx_write_word(uint32_t a, uint32_t v) { wr(a, v, 4); }
void psx_write_half(uint32_t a, uint32_t v) { wr(a, v, 2); }
void psx_write_byte(uint32_t a, uint32_t v) { wr(a, v, 1); }

void psx_advance_cycles(uint32_t n) {
  uint32_t b = g_psx_cyc_batch;
  g_psx_cyc_batch = 0;
  g_psx_cyc_batch_limit = 0;
  psx_cycle_count += uint64_t(n) + b;
}
void psx_advance_cycles_slow(uint32_t n) { psx_cycle_count += n; }
void psx_devices_service_to_now(void) { psx_next_service_cycle = ~0ull; }
// No cycle profile here: a charge is never only its sample.
int psx_devices_sample_at(const CPUState*, uint64_t) { return 0; }
int psx_devices_sample_kept(const CPUState*, uint64_t, uint64_t, uint32_t) { return -1; }
PsxSampleShort g_psx_sample_short = {~0ull, 0};
uint32_t psx_block_sample_own(CPUState* cpu, uint32_t n, uint64_t clk, uint32_t spl, uint64_t lim, uint32_t gate,
                              uint32_t pc, uint32_t insns, PsxBlockRest rest) {
  return rest(cpu, n, clk, spl, lim, gate, pc, insns);
}
uint32_t psx_stall_sample_own(CPUState* cpu, uint64_t clk, uint32_t spl, uint64_t lim, uint32_t gate,
                              PsxStallRest rest) {
  return rest(cpu, clk, spl, lim, gate);
}
void psx_cyc_step(CPUState*, int) { psx_cycle_count++; }
void psx_check_interrupts_at(CPUState*, uint32_t pc) {
  g_fake.safe_points++;
  g_fake.last_safe_point = pc;
}
int psx_slice_block_impl(CPUState*, uint32_t, uint32_t, int) { return 0; }
int psx_game_text_native_ok(uint32_t) { return g_fake.text_native_ok; }
void psx_muldiv_set(CPUState* cpu, uint32_t lat) {
  g_fake.muldiv_sets++;
  cpu->muldiv_ready_cycle = psx_cycle_count + lat;
}
void psx_muldiv_stall(CPUState* cpu) {
  g_fake.muldiv_stalls++;
  if (cpu->muldiv_ready_cycle > psx_cycle_count) psx_cycle_count = cpu->muldiv_ready_cycle;
}
int psx_muldiv_stall_sampled(CPUState*) { return 0; }
int psx_muldiv_stall_sampled_kept(CPUState*, uint64_t, uint32_t) { return -1; }
uint32_t psx_mult_latency_s(int32_t rs) { return psx_mult_latency_u(uint32_t(rs ^ (rs >> 31))); }
uint32_t psx_mult_latency_u(uint32_t rs) {
  uint32_t v = rs | 0x400;
  return v < 0x800 ? 7 : v < 0x100000 ? 10 : 14;
}
int psx_syscall(CPUState* cpu, uint32_t code) {
  g_fake.syscalls++;
  g_fake.last_syscall_pc = cpu->pc;
  g_fake.last_syscall_code = code;
  cpu->pc = 0;
  return 0;
}
void psx_break(CPUState* cpu, uint32_t code, uint32_t pc) {
  std::fprintf(stderr, "guest BREAK 0x%05X at 0x%08X\n", code, pc);
  (void)cpu;
  std::abort();
}
void psx_arith_overflow(CPUState*) {
  std::fprintf(stderr, "guest overflow\n");
  std::abort();
}
void psx_unaligned_access(CPUState*, uint32_t a, uint32_t pc) {
  std::fprintf(stderr, "guest unaligned access 0x%08X at 0x%08X\n", a, pc);
  std::abort();
}
int psx_rfe_mark_escape(void) {
  g_fake.rfes++;
  return 0;
}
int psx_restore_state_escape(void) { return 0; }
void psx_unknown_dispatch(CPUState* cpu, uint32_t, uint32_t) { cpu->pc = 0; }

void gte_execute(CPUState*, uint32_t cmd) { g_fake.gte_commands++, g_fake.last_gte_command = cmd; }
uint32_t gte_read_data(CPUState* cpu, uint32_t r) { return cpu->gte_data[r & 31]; }
uint32_t gte_read_ctrl(CPUState* cpu, uint32_t r) { return cpu->gte_ctrl[r & 31]; }
void gte_write_data(CPUState* cpu, uint32_t r, uint32_t v) { cpu->gte_data[r & 31] = v; }
void gte_write_ctrl(CPUState* cpu, uint32_t r, uint32_t v) { cpu->gte_ctrl[r & 31] = v; }
void gte_precision_store_word(uint32_t, uint32_t) {}
void psx_gte_stall(CPUState*) {}
void psx_gte_read(CPUState*, uint32_t) {}

}  // extern "C"

FakeStats g_fake;

void fake_reset(CPUState* cpu) {
  std::memset(s_ram, 0, sizeof s_ram);
  std::memset(s_scratch, 0, sizeof s_scratch);
  std::memset(cpu, 0, sizeof *cpu);
  g_fake = FakeStats{};
  g_psx_ram = s_ram;
  psx_cycle_count = 0;
  g_psx_cyc_bb_defer = 0;
  cpu->load_pending_reg = 32;
  cpu->read_word = psx_read_word;
  cpu->write_word = psx_write_word;
  cpu->read_half = psx_read_half;
  cpu->write_half = psx_write_half;
  cpu->read_byte = psx_read_byte;
  cpu->write_byte = psx_write_byte;
}

uint8_t* fake_ram() { return s_ram; }
