// The guest R3000A record shared by every native guest function, and the
// contract between generated code and the runtime.
//
// Every native guest function has the shape `PsxGuestFn`: it runs guest
// instructions from the point selected by `pc` (0 = its entry, otherwise the
// guest address of a continuation inside it) and returns with the next guest
// PC in `pc` (0 = none). Guest calls never nest on the host stack; the
// dispatcher turns `pc` into the next native call.
//
// The memory and cycle helpers below are defined `static inline`, so every
// translation unit that includes this header gets its own private copy, as
// generated files need. A generator that emits its own copies defines
// PSX_CPU_NO_INLINE_HELPERS before including this header.
#pragma once

#include <stdint.h>
#include <string.h>

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the direct RAM paths read guest words in host order; a little-endian host is required"
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t (*PsxBusReadFn)(uint32_t address);
typedef void (*PsxBusWriteFn)(uint32_t address, uint32_t value);

// General register numbers.
enum PsxGpr {
  PSX_R_ZERO = 0, PSX_R_AT = 1, PSX_R_V0 = 2, PSX_R_V1 = 3,
  PSX_R_A0 = 4, PSX_R_A1 = 5, PSX_R_A2 = 6, PSX_R_A3 = 7,
  PSX_R_T0 = 8, PSX_R_T1 = 9, PSX_R_T2 = 10, PSX_R_T3 = 11,
  PSX_R_T4 = 12, PSX_R_T5 = 13, PSX_R_T6 = 14, PSX_R_T7 = 15,
  PSX_R_S0 = 16, PSX_R_S1 = 17, PSX_R_S2 = 18, PSX_R_S3 = 19,
  PSX_R_S4 = 20, PSX_R_S5 = 21, PSX_R_S6 = 22, PSX_R_S7 = 23,
  PSX_R_T8 = 24, PSX_R_T9 = 25, PSX_R_K0 = 26, PSX_R_K1 = 27,
  PSX_R_GP = 28, PSX_R_SP = 29, PSX_R_FP = 30, PSX_R_RA = 31
};

// Coprocessor-0 registers the runtime uses.
enum PsxCop0Reg { PSX_COP0_SR = 12, PSX_COP0_CAUSE = 13, PSX_COP0_EPC = 14 };

// Index of `load_credit` that stands for "no register".
#define PSX_LOAD_REG_NONE 32u

typedef struct CPUState {
  uint32_t gpr[32];          // r0 always reads 0; native code never writes it
  uint32_t pc;               // pending PC: entry label on entry, next PC on return
  uint32_t hi;
  uint32_t lo;
  uint32_t cop0[32];         // 12 SR, 13 CAUSE, 14 EPC
  uint32_t gte_data[32];     // geometry-engine data registers
  uint32_t gte_ctrl[32];     // geometry-engine control registers
  PsxBusReadFn read_word;
  PsxBusWriteFn write_word;
  PsxBusReadFn read_half;    // value in the low 16 bits
  PsxBusWriteFn write_half;
  PsxBusReadFn read_byte;    // value in the low 8 bits
  PsxBusWriteFn write_byte;
  uint64_t muldiv_ready_cycle;  // cycle the last MULT/DIV result is ready
  uint64_t gte_ready_cycle;     // cycle the last geometry command completes
  uint8_t load_credit[33];      // uncharged steps left per register; [32] = none
  uint8_t load_credit_reg;      // register whose credit the next step consumes
  uint8_t load_last_reg;        // target of the last retired timed load; 32 = none
  uint8_t load_pending_reg;     // target of a timed load issued by this instruction
  uint32_t load_pending_latency;
} CPUState;

typedef void (*PsxGuestFn)(CPUState* cpu);

// ---- Bus entry points (the default record callbacks) ----
uint32_t psx_read_word(uint32_t address);
uint32_t psx_read_half(uint32_t address);
uint32_t psx_read_byte(uint32_t address);
void psx_write_word(uint32_t address, uint32_t value);
void psx_write_half(uint32_t address, uint32_t value);
void psx_write_byte(uint32_t address, uint32_t value);

// ---- Global state read or written by native code ----
// g_psx_last_fn_entry and g_debug_last_store_pc are plain 32-bit words that
// samplers on other threads read with relaxed atomic loads and accept stale.
// Widescreen site hooks. g_psx_ws_sites_live is nonzero while the engine
// has sites configured and can widen (a widescreen mode or a forced
// margin): the one test the interpreter and generated code make before
// asking a hook, so that code pays nothing more with widescreen off. The
// hooks answer the replacement of a compare's result (SLT, SLTU, SLTI,
// SLTIU), of a branch decision, of a destination value (ADDI, ADDIU, ORI,
// LUI, LW, LH, LHU, AND, SUB, SUBU) and of a stored halfword (SH); a and b
// are the operands (rt's value or the immediate).
extern int g_psx_ws_sites_live;
// One bit per word address modulo 256 KiB ((pc >> 2) & 0xFFFF) that some
// site table names: a hook is asked only where the bit is set.
extern uint32_t g_psx_ws_site_filter[2048];
uint32_t psx_ws_hook_compare(uint32_t pc, uint32_t word, uint32_t a, uint32_t b, uint32_t result);
int psx_ws_hook_branch(uint32_t pc, uint32_t word, uint32_t rs_value, int taken);
uint32_t psx_ws_hook_value(uint32_t pc, uint32_t word, uint32_t a, uint32_t b, uint32_t result);
uint32_t psx_ws_hook_store(uint32_t pc, uint32_t word, uint32_t value);
// Whether the instruction at pc asks its hook (generated code makes the
// gate test inline and this one in its out-of-line site halves).
#define PSX_WS_HIT(pc)                      \
  (__builtin_expect(g_psx_ws_sites_live, 0) && \
   ((g_psx_ws_site_filter[((pc) >> 7) & 2047u] >> (((pc) >> 2) & 31u)) & 1u))

extern uint32_t g_psx_last_fn_entry;
extern uint32_t g_debug_last_store_pc;
extern int g_psx_precise_slice;
extern int g_psx_cps_mode;

extern uint8_t* g_psx_ram;
extern uint32_t g_psx_ram_mask;
extern uint64_t g_psx_direct_memory_stats[12];
extern uint64_t g_psx_memory_width_stats[36];
extern uint64_t psx_hr_bus_callbacks[6];

// Flags that send the load fast path to the bus.
extern int g_ls_mode;              // load/store shadow: 1 recording, 2 replaying
extern int g_ls_replay_active;
extern int g_ds_recording;         // data-shard recording
extern int g_ram_read_watch_active;
extern int32_t g_dma_exec_depth;   // DMA transfers being executed

// Guest clock.
extern uint64_t psx_cycle_count;
extern uint64_t psx_next_service_cycle;
extern int psx_in_device_service;
extern int g_event_step_conservative;

// Pending batch of single-cycle charges.
extern uint32_t g_psx_cyc_batch;
extern uint32_t g_psx_cyc_batch_limit;
extern uint32_t* g_psx_cyc_local_acc;
extern int g_psx_cyc_bb_defer;

// Guest cycle scale: Q16 multiplier (0x10000 = 1.0), fractional carry,
// and whether scaled single-cycle charges are batched.
extern uint32_t g_psx_gcs_recip_q16;
extern uint32_t g_psx_gcs_frac;
extern int g_psx_gcs_batch;

// Nonzero while the interpreter charges main-RAM loads their bus wait
// (PSX_LOAD_DELAY, decided once at boot): generated blocks then charge the
// same model's cycles, otherwise their instruction count.
extern int g_psx_native_load_timing;

// ---- What the inline fast paths of generated code read ----
// The code-integrity books' quick filter for stores: the executed pages and
// the pages whose stores the books must see (the first page, the low 64 KB's
// pages not yet dirty or in the kernel's window, the game text's window,
// watched overlay pages), one bit per 4 KB page of the 8 MB RAM.
extern uint32_t g_dirty_ram_exec_page_bitmap[64];
extern uint32_t g_dirty_ram_store_note_bitmap[64];
extern uint8_t* g_psx_scratchpad;
extern uint64_t g_guest_store_count;

// Whether the books watch the 4 KB page of RAM offset off (its code ran,
// or its stores must be noted). The _in forms take the two bitmaps, for
// code that reaches them through an address (native view).
static inline int dirty_ram_page_wants_note_in(const uint32_t* exec, const uint32_t* note, uint32_t off) {
  const uint32_t w = (off >> 17) & 63u, b = (off >> 12) & 31u;
  return ((exec[w] | note[w]) >> b) & 1u;
}
static inline int dirty_ram_page_wants_note(uint32_t off) {
  return dirty_ram_page_wants_note_in(g_dirty_ram_exec_page_bitmap, g_dirty_ram_store_note_bitmap, off);
}

// The bus's share of a RAM store at offset off of width bytes: call
// dirty_ram_note_ram_store when this answers nonzero. Cheap by design: one
// or two bitmap words.
static inline int dirty_ram_store_wants_note_in(const uint32_t* exec, const uint32_t* note, uint32_t off,
                                                uint32_t width) {
  if (dirty_ram_page_wants_note_in(exec, note, off)) return 1;
  if (width == 1 || (off & 0xFFFu) <= 0x1000u - width) return 0;
  return dirty_ram_page_wants_note_in(exec, note, off + width - 1u);
}
static inline int dirty_ram_store_wants_note(uint32_t off, uint32_t width) {
  return dirty_ram_store_wants_note_in(g_dirty_ram_exec_page_bitmap, g_dirty_ram_store_note_bitmap, off, width);
}

// Effects of a RAM store on the books (dirty bit, kernel verdicts,
// text-modified bit, executed-page invalidation, watched-page generation).
void dirty_ram_note_ram_store(uint32_t off, uint32_t width, uint32_t value);

// Safe points. g_psx_sp_wake is nonzero whenever a safe point may have
// something to do beyond counting: an interrupt line pending under the
// mask, guest time frozen, a deferred thread switch, a save state or
// idle-loop skipping, a netplay implementation, the wait skip's watcher
// following the passes of a loop. An exception in progress is none: with
// interrupts off a safe point inside one only counts, and one with
// interrupts on can take only a line pending under the mask. With it, the
// host's request word and the software interrupt bits clear, a safe point
// only counts; g_psx_sp_fast_left counts the quiet checks down to the next
// host maintenance poll (the check that takes it to 0 polls; inside an
// exception the poll waits for its end).
// A line pending while an exception is in progress sets the bit below in
// place of bit 0: it wakes a safe point of generated code only while IEc
// is set (with IEc clear the full check would only count), so that the
// handler's own checks pass inline before it acknowledges the line. Code
// that holds the state takes the gates again after each write of SR.
extern uint32_t g_psx_sp_wake;
#define PSX_SP_WAKE_PENDING_IN_EXCEPTION 0x100u
// The wake reasons for SR sr.
static inline uint32_t psx_sp_wakes(uint32_t wake, uint32_t sr) {
  return (wake & ~PSX_SP_WAKE_PENDING_IN_EXCEPTION) | ((wake >> 8) & sr & 1u);
}
// Whether a safe point must call the runtime for the wake word, the host's
// request word and SR (the common case, both words clear, tested first).
static inline int psx_sp_woken(uint32_t wake, uint32_t request, uint32_t sr) {
  return (wake | request) != 0 && (psx_sp_wakes(wake, sr) | request) != 0;
}
extern uint32_t g_psx_sp_fast_left;
extern volatile int g_psx_host_request_pending;

// The clock as generated code keeps it between calls into the runtime: the
// counter, and the limit below which a block start is a plain add (0 while
// any charge must take the full path: a cycle scale, an open batch or local
// accumulator, load/store replay, conservative stepping, a device service,
// blocks offered to the precise slice runner; and while a software
// interrupt is pending in SR and CAUSE, which every safe point must see).
typedef struct PsxNativeClock {
  uint64_t clk;
  uint64_t lim;
} PsxNativeClock;
PsxNativeClock psx_native_clock(const CPUState* cpu);
// Bit 0: loads may read RAM and the scratchpad directly; bit 1: stores may
// write them directly (no hook, trace, shadow, isolated cache or DMA
// master that the bus would have to see); bit 2: the same but for the
// debug server's write check, which a direct store then calls itself
// (debug_server_trace_write_check, while g_debug_write_check_armed is set,
// with what the bus would pass: the RAM offset or scratchpad address, the
// old and the new value of the store's width).
#define PSX_NATIVE_GATE_LOADS 1u
#define PSX_NATIVE_GATE_STORES 2u
#define PSX_NATIVE_GATE_STORES_CHECKED 4u
uint32_t psx_native_gates(const CPUState* cpu);
// Every setter of a gates input the word holds (the load/store shadow and
// its replay, the data-shard recording, the RAM read watch, an overlay's
// cycle flush, the parity trace, the card-data watch, the wait watcher),
// and of the state's inputs held with it (the widescreen sites, the
// precision hooks, the load timing, conservative event stepping, the
// precise slice runner's word), calls this after its change; psx_native_gates_recomputed is the word
// from scratch, which the held word must equal.
void psx_native_gates_changed(void);
uint32_t psx_native_gates_recomputed(const CPUState* cpu);
// The count of those changes: equal before and after a call into the
// runtime, no setter ran in between.
uint32_t psx_native_gates_generation(void);
// Beside those bits, what translated code holds in its gates word and only
// the runtime changes: the load credit in use is nonzero (a multiply/divide
// wait must use it up); widescreen sites are live; precision hooks are
// installed; main-RAM loads are charged their bus wait; and safe points
// must take the full check (a wake reason or a host request, or a clock
// that is not plain: limit 0).
#define PSX_NATIVE_GATE_CREDIT 0x100u
#define PSX_NATIVE_GATE_WS 0x200u
#define PSX_NATIVE_GATE_PGXP 0x400u
#define PSX_NATIVE_GATE_LTIME 0x800u
#define PSX_NATIVE_GATE_BUSY 0x1000u
// The whole state translated code takes from the runtime in one call: the
// clock and limit (psx_native_clock), the gates word with the bits above,
// and the countdown of quiet checks the code may use (0 while the busy bit
// is set: no quiet check passes then, and the runtime keeps the count).
typedef struct PsxNativeState {
  uint64_t clk;
  uint64_t lim;
  uint32_t spl;
  uint32_t gate;
} PsxNativeState;
PsxNativeState psx_native_state(const CPUState* cpu);
// After a call into the runtime that code made with the clock handed over
// (lim and gate what it held, gen the generation before the call): 1 when
// its limit and gates still hold, so that it takes back only the clock and
// the countdown; 2 when the gates hold and the clock is still plain but
// its limit moved (a device service set a new deadline), so that it takes
// back psx_next_service_cycle as its limit too; 0 when it takes the whole
// state. Exact for what a bus access, a block's charge or a
// multiply/divide wait can change: the deadline, the clock's plainness, a
// setter of a gates input, a wake reason or host request, the load credit.
// The other inputs of the word (the bus routines, the sites, the cache
// isolation, the store tracking and write check) change only through a
// write to SR, which code follows itself, or at a safe point.
int psx_native_state_kept(const CPUState* cpu, uint64_t lim, uint32_t gate, uint32_t gen);
extern int g_debug_write_check_armed;
void debug_server_trace_write_check(uint32_t address, uint32_t old_value, uint32_t new_value, int width);
// The check itself, as the debug floor installed it (a routine that does
// nothing without one): the bus and generated code call it through this
// pointer, one load and an indirect call, instead of through
// debug_server_trace_write_check.
extern void (*g_psx_write_check)(uint32_t address, uint32_t old_value, uint32_t new_value, int width);
// The check of a direct store of width bytes (v cut to them) at RAM offset
// off, whole inside RAM, before it is made: the old value read there.
void psx_write_check_ram(uint32_t off, uint32_t v, uint32_t width);

// The write check's common store, which the bus and generated code make
// themselves: most checked stores only append a record to the debug floor's
// ring of every store. The debug floor installs here what that append needs
// (and keeps the sequence here); the default asks every store of the check.
// A store takes the check instead when its number is not below limit (0, or
// at most the sequence, while any state of the check wants the whole
// store: a movie, a recorded frame, a stale page map, no ring, the ring
// about to overwrite a store the fingerprint has not taken, or the frame
// counter past the frame of the ring's newest stores, so that the frame's
// first store starts its row through the check), or when its page's byte
// is nonzero (a ranged ring's range or a card variable there). The first
// store of each lap of the ring takes the check too.
// Record: the address with the width in bits 29-31, the new value, the
// store PC, register 31.
#define PSX_STORE_RING_SCRATCHPAD_PAGE 2048u
typedef struct PsxStoreRing {
  uint32_t (*records)[4];
  uint64_t mask;  // records - 1 (a power of two)
  // The next store's number is lap + (next - records): lap is the number
  // of the store in records[0] on the ring's current lap, next the next
  // store's record. The appends stop at stop, the record of store limit or
  // the lap's end, whichever comes first (the store there takes the check,
  // which moves on to the next lap); psx_store_ring_set_seq and
  // psx_store_ring_set_limit keep the three in step.
  uint64_t lap;
  uint32_t (*next)[4];
  uint32_t (*stop)[4];
  uint64_t limit;
  // A byte per 4 KB RAM page below 8 MB, then one for the scratchpad: the
  // debug floor's page map itself, which it keeps here.
  uint8_t pages[PSX_STORE_RING_SCRATCHPAD_PAGE + 1];
  // Nonzero while a movie plays: the check then only counts a store away
  // from the BIOS's card variables (0x72F0-0xE0EB), and whoever would call
  // it for one counts it here instead (psx_store_ring_quiet); the debug
  // floor takes the count into its own.
  uint32_t quiet;
  uint64_t quiet_stores;
} PsxStoreRing;
extern PsxStoreRing g_psx_store_ring __attribute__((visibility("hidden")));
// The next store's number.
static inline uint64_t psx_store_ring_seq(const PsxStoreRing* r) {
  return r->lap + (uint64_t)(r->next - r->records);
}
// Where the appends stop, from the limit and the lap.
static inline void psx_store_ring_bound(PsxStoreRing* r) {
  const uint64_t room = r->limit > r->lap ? r->limit - r->lap : 0;
  r->stop = r->records ? r->records + (room < r->mask + 1u ? room : r->mask + 1u) : r->next;
}
static inline void psx_store_ring_set_seq(PsxStoreRing* r, uint64_t seq) {
  r->lap = seq & ~r->mask;
  r->next = r->records ? r->records + (seq & r->mask) : r->records;
  psx_store_ring_bound(r);
}
static inline void psx_store_ring_set_limit(PsxStoreRing* r, uint64_t limit) {
  r->limit = limit;
  psx_store_ring_bound(r);
}
// Appends the store of v (cut to width bytes) at where (a RAM offset or a
// scratchpad address), whose page byte is page's, when it is a common
// store: nonzero then, 0 when the store must take the check. The _in form
// takes the ring (native view).
static inline int psx_store_ring_append_in(PsxStoreRing* const r, uint32_t where, uint32_t page, uint32_t v,
                                           uint32_t width, uint32_t pc, uint32_t ra) {
  uint32_t(*const next)[4] = r->next;
  if (__builtin_expect(next >= r->stop || r->pages[page] != 0, 0)) return 0;
  uint32_t* rec = *next;
  // Four plain stores: packing the words into one vector store first costs
  // more instructions than it saves (the empty statements keep the
  // compiler from combining them).
  rec[0] = where | width << 29;
  __asm__("" : "+r"(rec));
  rec[1] = v;
  __asm__("" : "+r"(rec));
  rec[2] = pc;
  __asm__("" : "+r"(rec));
  rec[3] = ra;
  r->next = next + 1;
  return 1;
}
static inline int psx_store_ring_append(uint32_t where, uint32_t page, uint32_t v, uint32_t width, uint32_t pc,
                                        uint32_t ra) {
  return psx_store_ring_append_in(&g_psx_store_ring, where, page, v, width, pc, ra);
}
// Whether any page byte of the RAM bytes lo ... hi (inclusive, below 8 MB)
// is nonzero.
static inline int psx_store_ring_pages_set(uint32_t lo, uint32_t hi) {
  for (uint32_t p = lo >> 12; p <= hi >> 12; ++p)
    if (g_psx_store_ring.pages[p] != 0) return 1;
  return 0;
}
// Fills n consecutive records rec[0], rec[1], ... with the word stores of
// v[0], v[1], ... at where, where + step, ..., and copies each word into
// ram at its offset.
static inline void psx_store_ring_fill(uint32_t (*rec)[4], uint32_t where, int32_t step, const uint32_t* v, uint32_t n,
                                       uint32_t pc, uint32_t ra, uint8_t* ram) {
  for (uint32_t i = 0; i < n; ++i, where += (uint32_t)step) {
    rec[i][0] = where | 4u << 29;
    rec[i][1] = v[i];
    rec[i][2] = pc;
    rec[i][3] = ra;
    __builtin_memcpy(ram + where, &v[i], 4);
  }
}
// The run of n (at least 1) word stores of v[0], v[1], ... at the RAM
// offsets where, where + step, ... (step 4 or -4, every byte below 8 MB)
// when each is a common store: appends each word's record, exactly the
// single append's, and copies the word into ram at its offset, in one loop;
// nonzero then. 0 when any store of the run must take the check: nothing
// is appended or copied.
static inline int psx_store_ring_append_run(uint32_t where, int32_t step, const uint32_t* v, uint32_t n, uint32_t pc,
                                            uint32_t ra, uint8_t* ram) {
  PsxStoreRing* const r = &g_psx_store_ring;
  const uint32_t lo = step < 0 ? where - 4u * (n - 1u) : where;
  if (__builtin_expect(r->next >= r->stop || (uint64_t)(r->stop - r->next) < n ||
                           psx_store_ring_pages_set(lo, lo + 4u * n - 1u) != 0,
                       0))
    return 0;
  psx_store_ring_fill(r->next, where, step, v, n, pc, ra, ram);
  r->next += n;
  return 1;
}
// Counts a store at where (a RAM offset or a scratchpad address) that the
// check would only count, a movie playing: nonzero then, 0 when it must
// take the check.
static inline int psx_store_ring_quiet_in(PsxStoreRing* const r, uint32_t where) {
  if (__builtin_expect(r->quiet == 0, 1) || where - 0x72F0u < 0x6DFCu) return 0;
  ++r->quiet_stores;
  return 1;
}
static inline int psx_store_ring_quiet(uint32_t where) { return psx_store_ring_quiet_in(&g_psx_store_ring, where); }

// Direct calls between compiled game functions. g_psx_native_epoch changes
// whenever a verdict of psx_native_call_ok may change without a store to a
// page the books already hold as modified: 2 = the function at target runs
// natively and the verdict holds until the epoch changes, 1 = it runs
// natively now, 0 = the dispatcher must take the call.
extern uint32_t g_psx_native_epoch;
int psx_native_call_ok(uint32_t target);
// The same verdict for a call between functions of the built-in BIOS's
// translation (the BIOS hook's claims asked by the caller).
int psx_bios_native_call_ok(uint32_t target);
// While set, compiled game code hands each direct call between compiled
// functions to it before the callee runs, with the registers written back
// (the call as the dispatcher would have seen it); it may point a0..a3
// elsewhere, and the callee reads them again. Null: the site pays one load
// and a branch. The function trace sets it while an observer of calls
// takes them this way instead of through the dispatcher.
typedef void (*PsxCallWatch)(CPUState* cpu, uint32_t target);
extern PsxCallWatch g_psx_call_watch;
extern uint64_t g_game_compiled_dispatches;
// Set while nested dispatch levels unwind, and after an RFE in native code
// until the dispatcher's escape check: a direct call then returns to the
// dispatcher.
extern int g_psx_call_bail;
extern int32_t g_rfe_escape_pending;

// ---- Operations that exist once in the runtime ----
void psx_advance_cycles(uint32_t n);                // add n unscaled cycles
void psx_advance_cycles_slow(uint32_t n);           // replay / conservative path
void psx_devices_service_to_now(void);
// A charge to now that reaches only the cycle profile's sample, taken short
// by code that holds the clock (plain, handed over up to the charge): the
// counter to now and the sample's service, as the charge would have made
// them. 0 when something else is due (or the clock is not plain): nothing
// done, the full charge follows.
int psx_devices_sample_at(const CPUState* cpu, uint64_t now);
// The same for code that holds lim and gate (as psx_native_state_kept
// takes them): -1 when nothing was done, else what
// psx_native_state_kept answers after the sample, here without asking the
// clock again when nothing but the sample ran.
int psx_devices_sample_kept(const CPUState* cpu, uint64_t now, uint64_t lim, uint32_t gate);
// The cycle profile's next sample while the clock armed it as its deadline
// alone: due, that deadline; until, the first cycle at which the devices
// are due (their deadline or their next event, whichever comes first).
// {~0, 0} otherwise, and until is 0 again wherever the devices' next event
// moves without the deadline armed again.
typedef struct PsxSampleShort {
  uint64_t due, until;
} PsxSampleShort;
extern PsxSampleShort g_psx_sample_short;
// A charge that reaches the sample alone, as the clock armed it (now in
// [due, until), the limit held due), taken by code that holds the clock
// (plain when it took it, handed over up to the charge: clk, spl, lim and
// gate as it holds them) without handing the clock over: the counter to
// the charge's end, the sample's service and the countdown handed back,
// answering what the code takes back (9: the limit, psx_next_service_cycle,
// with the clock; 3: the whole state). Elsewhere (the sample not all that
// is due, or not in its common case) nothing is done and the answer is
// rest's, given the same arguments (the code's own slow half, which takes
// the sample with the clock handed over). A block's charge of n cycles at
// clk (the block's address and instruction count last, which only rest
// reads):
typedef uint32_t (*PsxBlockRest)(CPUState* cpu, uint32_t n, uint64_t clk, uint32_t spl, uint64_t lim, uint32_t gate,
                                 uint32_t pc, uint32_t insns);
uint32_t psx_block_sample_own(CPUState* cpu, uint32_t n, uint64_t clk, uint32_t spl, uint64_t lim, uint32_t gate,
                              uint32_t pc, uint32_t insns, PsxBlockRest rest);
// A HI/LO read's wait at clk to the multiply/divide unit's ready cycle,
// more than one cycle ahead (the wait's cycles used up from the load
// credit):
typedef uint32_t (*PsxStallRest)(CPUState* cpu, uint64_t clk, uint32_t spl, uint64_t lim, uint32_t gate);
uint32_t psx_stall_sample_own(CPUState* cpu, uint64_t clk, uint32_t spl, uint64_t lim, uint32_t gate,
                              PsxStallRest rest);
// The same for the interpreter's quiet blocks, whose charge reaches now
// with the clock's limit lim held (quiet credits, no countdown to hand
// back): 0 when the sample is not all that is due there, or not in its
// common case (nothing done), else 9 or 3 as above.
uint32_t psx_interp_sample_own(CPUState* cpu, uint64_t now, uint64_t lim);
void psx_cyc_step(CPUState* cpu, int kind);         // one-instruction time step

// Generated code's calls into the runtime.
void psx_check_interrupts_at(CPUState* cpu, uint32_t resume_pc);
int psx_slice_block_impl(CPUState* cpu, uint32_t block_pc, uint32_t block_cycles, int force);
int psx_game_text_native_ok(uint32_t address);
void psx_muldiv_set(CPUState* cpu, uint32_t latency);
void psx_muldiv_stall(CPUState* cpu);
// The stall's wait taken short when its end reaches only the sample
// (psx_devices_sample_at); 0: nothing done, psx_muldiv_stall follows.
int psx_muldiv_stall_sampled(CPUState* cpu);
// The same answering as psx_devices_sample_kept: -1 nothing done.
int psx_muldiv_stall_sampled_kept(CPUState* cpu, uint64_t lim, uint32_t gate);
uint32_t psx_mult_latency_s(int32_t rs);
uint32_t psx_mult_latency_u(uint32_t rs);
int psx_syscall(CPUState* cpu, uint32_t code);
__attribute__((noreturn)) void psx_break(CPUState* cpu, uint32_t code, uint32_t pc);
__attribute__((noreturn)) void psx_arith_overflow(CPUState* cpu);
void psx_unaligned_access(CPUState* cpu, uint32_t address, uint32_t pc);
int psx_rfe_mark_escape(void);
int psx_restore_state_escape(void);
void psx_unknown_dispatch(CPUState* cpu, uint32_t target, uint32_t key);

// The active BIOS backend's dispatch entries.
void psx_dispatch(CPUState* cpu, uint32_t pc);
void psx_dispatch_call(CPUState* cpu, uint32_t pc, uint32_t ret);

#ifndef PSX_CPU_NO_INLINE_HELPERS

// Statistics class of a guest address: 0 RAM region, 1 scratchpad,
// 2 device registers, 3 other (every address above 0xBFFFFFFF included).
static inline int psx_region_class(uint32_t a) {
  if (a > 0xBFFFFFFFu) return 3;
  if ((a & 0x1F800000u) == 0) return 0;
  uint32_t p = a & 0x1FFFFFFFu;
  if (p - 0x1F800000u <= 0x3FFu) return 1;
  if (p - 0x1F801000u <= 0x2FFFu) return 2;
  return 3;
}

static inline int psx_direct_load_allowed(uint32_t a) {
  return a <= 0xBFFFFFFFu && (g_ls_mode | g_ls_replay_active | g_ds_recording |
                              g_ram_read_watch_active | g_dma_exec_depth) == 0 &&
         (a & 0x1F800000u) == 0 && g_psx_ram != 0;
}

static inline uint32_t psx_native_span_word(CPUState* cpu, uint32_t a) {
  if (cpu->read_word == psx_read_word && psx_direct_load_allowed(a)) {
    uint32_t off = a & g_psx_ram_mask & 0x1FFFFFFFu;
    if (off <= g_psx_ram_mask - 3u) {
      uint32_t v;
      memcpy(&v, g_psx_ram + off, 4);
      g_psx_direct_memory_stats[0]++;
      g_psx_memory_width_stats[2]++;
      return v;
    }
  }
  g_psx_direct_memory_stats[2 + psx_region_class(a)]++;
  if (cpu->read_word != psx_read_word) psx_hr_bus_callbacks[2]++;
  return cpu->read_word(a);
}

static inline uint32_t psx_native_span_half(CPUState* cpu, uint32_t a) {
  if (cpu->read_half == psx_read_half && psx_direct_load_allowed(a)) {
    uint32_t off = a & g_psx_ram_mask & 0x1FFFFFFFu;
    if (off <= g_psx_ram_mask - 1u) {
      uint16_t v;
      memcpy(&v, g_psx_ram + off, 2);
      g_psx_direct_memory_stats[0]++;
      g_psx_memory_width_stats[1]++;
      return v;
    }
  }
  g_psx_direct_memory_stats[2 + psx_region_class(a)]++;
  if (cpu->read_half != psx_read_half) psx_hr_bus_callbacks[1]++;
  return cpu->read_half(a) & 0xFFFFu;
}

static inline uint32_t psx_native_span_byte(CPUState* cpu, uint32_t a) {
  if (cpu->read_byte == psx_read_byte && psx_direct_load_allowed(a)) {
    uint32_t off = a & g_psx_ram_mask & 0x1FFFFFFFu;
    g_psx_direct_memory_stats[0]++;
    g_psx_memory_width_stats[0]++;
    return g_psx_ram[off];
  }
  g_psx_direct_memory_stats[2 + psx_region_class(a)]++;
  if (cpu->read_byte != psx_read_byte) psx_hr_bus_callbacks[0]++;
  return cpu->read_byte(a) & 0xFFu;
}

// Every store of native code goes through the bus, which keeps the
// code-integrity books and reaches device registers. Generated code writes
// g_debug_last_store_pc before calling these.
static inline void psx_native_store_word(CPUState* cpu, uint32_t a, uint32_t v) {
  g_psx_direct_memory_stats[8 + psx_region_class(a)]++;
  if (cpu->write_word == psx_write_word) {
    psx_write_word(a, v);
    return;
  }
  psx_hr_bus_callbacks[5]++;
  cpu->write_word(a, v);
}

static inline void psx_native_store_half(CPUState* cpu, uint32_t a, uint32_t v) {
  g_psx_direct_memory_stats[8 + psx_region_class(a)]++;
  if (cpu->write_half == psx_write_half) {
    psx_write_half(a, v & 0xFFFFu);
    return;
  }
  psx_hr_bus_callbacks[4]++;
  cpu->write_half(a, v & 0xFFFFu);
}

static inline void psx_native_store_byte(CPUState* cpu, uint32_t a, uint32_t v) {
  g_psx_direct_memory_stats[8 + psx_region_class(a)]++;
  if (cpu->write_byte == psx_write_byte) {
    psx_write_byte(a, v & 0xFFu);
    return;
  }
  psx_hr_bus_callbacks[3]++;
  cpu->write_byte(a, v & 0xFFu);
}

static inline void psx_direct_note_helper(uint32_t a, int is_store) {
  g_psx_direct_memory_stats[(is_store ? 8 : 2) + psx_region_class(a)]++;
}

// Block charge: scaled by the guest cycle scale and committed at once.
static inline void psx_cpu_charge(uint32_t n) {
  if (g_psx_gcs_recip_q16 != 0x10000u) {
    uint64_t v = (uint64_t)g_psx_gcs_recip_q16 * n + g_psx_gcs_frac;
    g_psx_gcs_frac = (uint32_t)(v & 0xFFFFu);
    if (v < 0x10000u) return;
    n = (uint32_t)(v >> 16);
  }
  // psx_advance_cycles(n), with its common case (no pending batch, no
  // replay or conservative stepping) inlined.
  if ((g_psx_cyc_batch | (uint32_t)g_ls_replay_active | (uint32_t)g_event_step_conservative) != 0 ||
      n == 0) {
    psx_advance_cycles(n);
    return;
  }
  psx_cycle_count += n;
  if (!psx_in_device_service && psx_cycle_count >= psx_next_service_cycle)
    psx_devices_service_to_now();
}

// Commit one amount the way a charge does: the slow path during replay or
// conservative stepping, a plain add during a device service, otherwise an
// add with a service when the deadline is reached.
static inline void psx_cyc_commit_inline(uint32_t n) {
  if (n == 0) return;
  if (g_ls_replay_active | g_event_step_conservative) {
    psx_advance_cycles_slow(n);
    return;
  }
  psx_cycle_count += n;
  if (!psx_in_device_service && psx_cycle_count >= psx_next_service_cycle)
    psx_devices_service_to_now();
}

static inline void psx_cyc_batch_flush(void) {
  uint32_t* acc = g_psx_cyc_local_acc;
  if (acc != 0 && *acc != 0) {
    uint32_t v = *acc;
    *acc = 0;
    g_psx_cyc_local_acc = 0;
    uint32_t b = g_psx_cyc_batch;
    if (b != 0) {
      g_psx_cyc_batch = 0;
      g_psx_cyc_batch_limit = 0;
      if (v > 0xFFFFFFFFu - b) psx_cyc_commit_inline(b);
      else v += b;
    }
    psx_cyc_commit_inline(v);
    g_psx_cyc_local_acc = acc;
  }
  if (g_psx_cyc_batch != 0) {
    uint32_t b = g_psx_cyc_batch;
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
    psx_cyc_commit_inline(b);
  }
}

// Leave one level of deferred flushing; the outermost level flushes.
static inline void psx_cyc_bb_defer_end(void) {
  if (g_psx_cyc_bb_defer > 0) g_psx_cyc_bb_defer--;
  if (g_psx_cyc_bb_defer == 0) psx_cyc_batch_flush();
}

#endif  // PSX_CPU_NO_INLINE_HELPERS

#ifdef __cplusplus
}
#endif
