// The core's side of the diagnostics (psx_debug.h): the words the debug
// server arms and reads, the game-started mark, and the entry points that
// forward to the debug floor's hook table. The dispatcher defines its own
// counters (g_dispatch_static_hits, g_debug_current_func_addr).
#include "psx_debug.h"

#include <array>

#include "psx_core_seams.h"

// Routes the core's diagnostic calls to one installed table of function pointers, s_hooks, which
// is null until psx_set_debug_hooks sets it, so the core can run with no debug floor. That call
// also derives direct pointers from the table: the write check and the MMIO traces fall back to
// functions that do nothing, while the function trace and dispatch trace become null. Most entry
// points test the table, then the member, and otherwise do nothing or return a neutral value.
// Changes that can alter a direct-call verdict also advance the epoch.
uint64_t s_frame_count = 0;
uint32_t g_psx_last_block = 0;
CPUState* debug_cpu_ptr = nullptr;
int g_ram_read_watch_active = 0;
int g_parity_trace_armed = 0;
int g_card_data_write_armed = 0;
int g_debug_write_check_armed = 0;
int g_debug_store_watch_exact = 0;
int g_debug_mmio_trace_armed = 0;
int g_debug_call_entry_armed = 0;
// Until the debug floor installs its ring, every checked store takes the
// check (a limit of 0).
PsxStoreRing g_psx_store_ring = {nullptr, 0, 0, nullptr, nullptr, 0, {}, 0, 0};

namespace {

// Borrowed, not copied: the table must stay alive while installed, since the forwarders read it on
// each call. The pointers derived from it are snapshots, so a member changed in place reaches them
// only after another psx_set_debug_hooks.
const PsxDebugHooks* s_hooks = nullptr;

// Keeps g_psx_write_check callable with no hook installed, so its callers need no null test.
void write_check_none(uint32_t, uint32_t, uint32_t, int) {}
void mmio_trace_none(uint32_t, uint32_t) {}

// A table that names only the device-register calls with a width argument
// is reached through these.
template <int Bytes>
void mmio_read_by_width(uint32_t address, uint32_t value) {
  // Reads s_hooks without a test because psx_set_debug_hooks selects this function only when the
  // table has trace_mmio_read, and deselects it when that table goes. The hook gets the width in
  // bits: Bytes = 2 passes 16.
  s_hooks->trace_mmio_read(address, value, Bytes * 8);
}
template <int Bytes>
void mmio_write_by_width(uint32_t address, uint32_t value) {
  s_hooks->trace_mmio_write(address, value, Bytes * 8);
}
typedef void (*MmioTrace)(uint32_t, uint32_t);
constexpr std::array<uint8_t, PSX_MMIO_GATE_BYTES> kMmioReadGateAll = [] {
  std::array<uint8_t, PSX_MMIO_GATE_BYTES> all{};
  for (uint8_t& b : all) b = 7;
  return all;
}();
// Indexes 0, 1 and 2 stand for accesses of 1, 2 and 4 bytes. The order has to match the sized
// hooks and the trace arrays, which psx_set_debug_hooks fills with the same index.
constexpr MmioTrace kMmioReadByWidth[3] = {mmio_read_by_width<1>, mmio_read_by_width<2>, mmio_read_by_width<4>};
constexpr MmioTrace kMmioWriteByWidth[3] = {mmio_write_by_width<1>, mmio_write_by_width<2>, mmio_write_by_width<4>};

}  // namespace

void (*g_psx_write_check)(uint32_t, uint32_t, uint32_t, int) = write_check_none;
void (*g_psx_mmio_read_trace[3])(uint32_t, uint32_t) = {mmio_trace_none, mmio_trace_none, mmio_trace_none};
void (*g_psx_mmio_write_trace[3])(uint32_t, uint32_t) = {mmio_trace_none, mmio_trace_none, mmio_trace_none};
// Not part of the hook table: installing or removing hooks leaves this pointer as it is.
const uint8_t* g_psx_mmio_read_gate = nullptr;
// Null when there is no recorder, unlike the write check above, so a direct caller has to test it
// first.
void (*g_psx_fntrace_record)(CPUState*, uint32_t) = nullptr;
void (*g_psx_trace_dispatch)(uint32_t) = nullptr;
int g_fntrace_game_started = 0;

extern "C" {

// The array has static storage, so the returned pointer stays valid for the whole run and must not
// be freed.
const uint8_t* psx_mmio_read_gate_all(void) { return kMmioReadGateAll.data(); }

void psx_set_debug_hooks(const PsxDebugHooks* hooks) {
  // The function trace's record and the dispatch trace decide whether a
  // call may be made directly: verdicts kept before the change are asked
  // again.
  const bool verdicts_move = (s_hooks ? s_hooks->fntrace_record : nullptr) != (hooks ? hooks->fntrace_record : nullptr) ||
                             g_psx_trace_dispatch != (hooks ? hooks->trace_dispatch : nullptr);
  // Must follow the comparison above, which needs the old table: assigned earlier, a changed
  // fntrace_record would be compared with itself and the epoch would not move.
  s_hooks = hooks;
  g_psx_fntrace_record = hooks ? hooks->fntrace_record : nullptr;
  g_psx_trace_dispatch = hooks ? hooks->trace_dispatch : nullptr;
  g_psx_write_check = hooks && hooks->trace_write_check ? hooks->trace_write_check : write_check_none;
  for (int i = 0; i < 3; ++i) {
    // Chosen for each width on its own, the sized hook first. With only trace_mmio_read_sized[1]
    // and trace_mmio_read set, 2-byte reads go to the sized hook, while 1-byte and 4-byte reads
    // reach the general one with widths 8 and 32.
    g_psx_mmio_read_trace[i] = !hooks                             ? mmio_trace_none
                               : hooks->trace_mmio_read_sized[i] ? hooks->trace_mmio_read_sized[i]
                               : hooks->trace_mmio_read          ? kMmioReadByWidth[i]
                                                                 : mmio_trace_none;
    g_psx_mmio_write_trace[i] = !hooks                              ? mmio_trace_none
                                : hooks->trace_mmio_write_sized[i] ? hooks->trace_mmio_write_sized[i]
                                : hooks->trace_mmio_write          ? kMmioWriteByWidth[i]
                                                                   : mmio_trace_none;
  }
  // Comes last, so verdicts asked again under the new epoch see the new pointers. Swapping tables
  // that share both trace members keeps the old verdicts.
  if (verdicts_move) psx_native_epoch_bump();
}

const PsxDebugHooks* psx_debug_hooks(void) { return s_hooks; }

void debug_server_poll(void) {
  if (s_hooks && s_hooks->server_poll) s_hooks->server_poll();
}

void debug_server_wait_if_paused(void) {
  if (s_hooks && s_hooks->server_wait_if_paused) s_hooks->server_wait_if_paused();
}

// Returns 1 when polling and waiting would have nothing to do at this moment. A table with
// server_poll and a server_running that returns 0 gives 1; once the server runs, the same table
// gives 0.
int debug_server_poll_idle(void) {
  if (s_hooks == nullptr) return 1;
  if (s_hooks->server_wait_if_paused != nullptr) return 0;  // it may wait
  if (s_hooks->server_poll == nullptr) return 1;
  // A poll hook that cannot say whether its server runs may always act.
  return s_hooks->server_running != nullptr && !s_hooks->server_running();
}

void fntrace_record(CPUState* cpu, uint32_t target) {
  if (g_psx_fntrace_record) g_psx_fntrace_record(cpu, target);
}

void debug_server_log_call_entry_cpu(CPUState* cpu, uint32_t func) {
  if (s_hooks && s_hooks->log_call_entry) s_hooks->log_call_entry(cpu, func);
}

void debug_server_log_transfer_cpu(CPUState* cpu, uint32_t target, int returned) {
  if (s_hooks && s_hooks->log_transfer) s_hooks->log_transfer(cpu, target, returned);
}

int fntrace_is_game_started(void) { return g_fntrace_game_started; }
// Any nonzero value is stored as 1. The epoch moves even when the mark does not change, which only
// costs asking the verdicts again.
void fntrace_set_game_started(int started) {
  g_fntrace_game_started = started ? 1 : 0;
  psx_native_epoch_bump();
}

// The epoch of direct-call verdicts (psx_cpu.h). It lives in this small
// file because the books, the function trace and the hooks all bump it.
uint32_t g_psx_native_epoch = 1;
PsxCallWatch g_psx_call_watch = nullptr;

// Skips 0 on wraparound: 0xFFFFFFFF goes to 1, so a stored epoch of 0 never matches the current
// one.
void psx_native_epoch_bump(void) {
  if (++g_psx_native_epoch == 0) g_psx_native_epoch = 1;
}

// With no recorder there is nothing to disturb, hence 1. A recorder that offers no fntrace_quiet
// counts as not quiet.
int fntrace_dispatch_quiet(void) {
  if (!s_hooks || !s_hooks->fntrace_record) return 1;
  return s_hooks->fntrace_quiet ? s_hooks->fntrace_quiet() : 0;
}

void debug_server_trace_write_check(uint32_t address, uint32_t old_value, uint32_t new_value, int width) {
  if (s_hooks && s_hooks->trace_write_check) s_hooks->trace_write_check(address, old_value, new_value, width);
}

void debug_server_trace_ram_read_watch(uint32_t ram_offset, uint32_t value) {
  if (s_hooks && s_hooks->trace_ram_read_watch) s_hooks->trace_ram_read_watch(ram_offset, value);
}

void debug_server_trace_dispatch(uint32_t key) {
  if (g_psx_trace_dispatch) g_psx_trace_dispatch(key);
}

void parity_trace_note_write(uint32_t ram_offset, int width, uint32_t pc) {
  if (s_hooks && s_hooks->parity_trace_note_write) s_hooks->parity_trace_note_write(ram_offset, width, pc);
}

int parity_trace_is_armed(void) { return g_parity_trace_armed != 0; }

// Does not consult g_card_data_write_armed: an installed hook gets each call, whatever the flag
// holds.
void card_data_writes_check(uint32_t ram_offset, uint32_t value, int width) {
  if (s_hooks && s_hooks->card_data_writes_check) s_hooks->card_data_writes_check(ram_offset, value, width);
}

void card_data_writes_arm(uint8_t byte, uint32_t card_state, uint32_t data_index, uint32_t slot) {
  if (s_hooks && s_hooks->card_data_writes_arm) s_hooks->card_data_writes_arm(byte, card_state, data_index, slot);
}

void card_read_summary_record(uint32_t slot, uint8_t command, uint32_t frame, uint8_t checksum,
                              uint32_t data_index, const uint8_t* frame_buffer) {
  if (s_hooks && s_hooks->card_read_summary_record)
    s_hooks->card_read_summary_record(slot, command, frame, checksum, data_index, frame_buffer);
}

void debug_server_log_sio_write(uint32_t address, uint32_t value, int size) {
  if (s_hooks && s_hooks->log_sio_write) s_hooks->log_sio_write(address, value, size);
}

void debug_server_log_thread_event(int kind, CPUState* cpu, uint32_t a, uint32_t b, uint32_t pc) {
  if (s_hooks && s_hooks->log_thread_event) s_hooks->log_thread_event(kind, cpu, a, b, pc);
}

void debug_server_log_restore_event(int kind, uint32_t pc, int code) {
  if (s_hooks && s_hooks->log_restore_event) s_hooks->log_restore_event(kind, pc, code);
}

void event_ring_record(int kind, uint32_t value) {
  if (s_hooks && s_hooks->event_ring_record) s_hooks->event_ring_record(kind, value);
}

void event_ring_record_aux(int kind, uint32_t tag, uint32_t value) {
  if (s_hooks && s_hooks->event_ring_record_aux) s_hooks->event_ring_record_aux(kind, tag, value);
}

int device_trace_note(int source, int arg) {
  return s_hooks && s_hooks->device_trace_note ? s_hooks->device_trace_note(source, arg) : 0;
}

void gpu_timeline_note(int kind, uint32_t a, uint32_t b) {
  if (s_hooks && s_hooks->gpu_timeline_note) s_hooks->gpu_timeline_note(kind, a, b);
}

void psx_unknown_dispatch_record(uint32_t addr, uint32_t phys, uint32_t ra, uint32_t a0, uint32_t a1) {
  if (s_hooks && s_hooks->unknown_dispatch_record) s_hooks->unknown_dispatch_record(addr, phys, ra, a0, a1);
}

// A result of 0 can mean that nothing was counted or that no hook is there to count.
uint64_t psx_unknown_dispatch_count(void) {
  return s_hooks && s_hooks->unknown_dispatch_count ? s_hooks->unknown_dispatch_count() : 0;
}

uint32_t crash_trace_dispatch_seq_get(void) {
  return s_hooks && s_hooks->crash_trace_dispatch_seq ? s_hooks->crash_trace_dispatch_seq() : 0;
}

// The index is passed on unchanged, so any wrapping or range check is up to the hook.
uint32_t crash_trace_dispatch_ring_get(uint32_t index) {
  return s_hooks && s_hooks->crash_trace_dispatch_ring ? s_hooks->crash_trace_dispatch_ring(index) : 0;
}

void psx_guest_tty_putchar(int ch) {
  if (s_hooks && s_hooks->guest_tty_putchar) s_hooks->guest_tty_putchar(ch);
}

// Without a clock hook each reading is 0, so an elapsed time taken from two of them is 0 too and
// cannot serve as a divisor.
uint64_t debug_host_clock_ns(void) { return s_hooks && s_hooks->host_clock_ns ? s_hooks->host_clock_ns() : 0; }

}  // extern "C"
