// Diagnostic hooks of the execution core with no debug server attached:
// the shared words exist and the trace hooks record nothing (the dispatch
// histories are in dispatch_history.cpp). The dispatcher defines its own
// counters (g_dispatch_static_hits, g_debug_current_func_addr).
#include "psx_debug.h"

uint64_t s_frame_count = 0;
uint32_t g_debug_last_store_pc = 0;
uint32_t g_psx_last_fn_entry = 0;
uint32_t g_psx_last_block = 0;
CPUState* debug_cpu_ptr = nullptr;
int g_ram_read_watch_active = 0;
int g_parity_trace_armed = 0;
int g_card_data_write_armed = 0;
int g_debug_write_check_armed = 0;

namespace {

int s_game_started = 0;

}  // namespace

extern "C" {

void debug_server_set_cpu(CPUState* cpu) { debug_cpu_ptr = cpu; }
void debug_server_poll(void) {}
void debug_server_wait_if_paused(void) {}

void fntrace_record(CPUState* cpu, uint32_t target) {
  (void)cpu;
  (void)target;
}

int fntrace_is_game_started(void) { return s_game_started; }
void fntrace_mark_game_started(void) { s_game_started = 1; }
void fntrace_set_game_started(int started) { s_game_started = started ? 1 : 0; }

void debug_server_trace_write_check(uint32_t, uint32_t, uint32_t, int) {}
void debug_server_trace_ram_read_watch(uint32_t, uint32_t) {}
void debug_server_trace_mmio_read(uint32_t, uint32_t, int) {}
void debug_server_trace_mmio_write(uint32_t, uint32_t, int) {}
void debug_server_trace_dispatch(uint32_t) {}
void parity_trace_note_write(uint32_t, int, uint32_t) {}
int parity_trace_is_armed(void) { return g_parity_trace_armed != 0; }
void card_data_writes_check(uint32_t, uint32_t, int) {}

void event_ring_record(int, uint32_t) {}
void event_ring_record_aux(int, uint32_t, uint32_t) {}
int device_trace_note(int, int) { return 0; }


}  // extern "C"
