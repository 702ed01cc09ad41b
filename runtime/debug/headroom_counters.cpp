// The headroom counters: 120 running totals of the execution core's work
// (dispatches, interrupt checks, memory paths, DMA holds...) taken once per
// presented frame and read back as per-frame deltas for the newest 4,096
// frames. A counter that went backwards (its source was reset) keeps its
// raw total for that frame and sets its bit in the record's reset mask.
//
// The frame only takes the totals; the deltas and reset masks are worked
// out when a record is read, from its totals and the frame's before it, so
// the ring holds one frame more than it answers for.
//
// Counters whose source this build does not keep read 0.
#include <cstring>

#include "core/cycles.h"
#include "core/memory.h"
#include "debug/host_sampler.h"
#include "devices/dma.h"
#include "psx_core_seams.h"
#include "psx_cpu.h"
#include "psx_debug.h"
#include "psx_irq.h"

namespace {

// The position of a name is the index of its counter, so the order here must match the offsets in
// the enum below and the order in which core_totals lays out its values. Reordering or inserting a
// name shifts the labels of all counters after it.
const char* const kNames[HEADROOM_COUNTERS] = {
    "dispatch", "block_edges", "slow_edges", "check_irq", "check_irq_at", "irq_fast_sr", "irq_fast_none", "irq_mid",
    "irq_eval", "irq_deliver", "dev_svc", "service_request_other", "service_request_gpu_hold",
    "service_request_mmio", "service_request_observation", "deadline_vblank", "deadline_timer", "deadline_cd",
    "deadline_dma", "deadline_sio", "deadline_spu", "deadline_cap", "deadline_cycle_sample", "deadline_unknown",
    "service_before_deadline", "load_inline_ram", "load_inline_scratch", "load_helper_ram", "load_helper_scratch",
    "load_helper_mmio", "load_helper_other", "store_inline_ram", "store_inline_scratch", "store_helper_ram",
    "store_helper_scratch", "store_helper_mmio", "store_helper_other", "pgxp_alu", "pgxp_load", "pgxp_store",
    "pgxp_cop2", "pgxp_muldiv", "pgxp_plain_batches", "pgxp_plain_registers", "pgxp_native_words_captured",
    "pgxp_native_words_published", "pgxp_native_sxy_imports", "pgxp_native_clobbers", "pgxp_native_gpr_imports",
    "dma_holds", "dma_hold_cycles", "dma_hold_host_us", "dma_hold_words", "dma_hold_steps", "dma_exc_holds",
    "dma_exc_hold_cycles", "dma_exc_hold_host_us", "native_lists", "native_nodes", "native_words",
    "native_direct_words", "native_observed_words", "native_service_requests", "native_fallbacks",
    "validity_queries", "validity_hits", "validity_verifies", "static_fast_entries", "static_fast_misses",
    "text_memcmp_calls", "spu_render_blocks", "spu_sample_queries", "spu_sample_checks", "spu_sample_pumps",
    // mem_inline_{load,store}_{ram,scratch}_{u8,u16,u32}
    "mem_inline_load_ram_u8", "mem_inline_load_ram_u16", "mem_inline_load_ram_u32", "mem_inline_load_scratch_u8",
    "mem_inline_load_scratch_u16", "mem_inline_load_scratch_u32", "mem_inline_store_ram_u8",
    "mem_inline_store_ram_u16", "mem_inline_store_ram_u32", "mem_inline_store_scratch_u8",
    "mem_inline_store_scratch_u16", "mem_inline_store_scratch_u32",
    // mem_helper_{load,store}_{ram,scratch,mmio,other}_{u8,u16,u32}
    "mem_helper_load_ram_u8", "mem_helper_load_ram_u16", "mem_helper_load_ram_u32", "mem_helper_load_scratch_u8",
    "mem_helper_load_scratch_u16", "mem_helper_load_scratch_u32", "mem_helper_load_mmio_u8",
    "mem_helper_load_mmio_u16", "mem_helper_load_mmio_u32", "mem_helper_load_other_u8", "mem_helper_load_other_u16",
    "mem_helper_load_other_u32", "mem_helper_store_ram_u8", "mem_helper_store_ram_u16", "mem_helper_store_ram_u32",
    "mem_helper_store_scratch_u8", "mem_helper_store_scratch_u16", "mem_helper_store_scratch_u32",
    "mem_helper_store_mmio_u8", "mem_helper_store_mmio_u16", "mem_helper_store_mmio_u32",
    "mem_helper_store_other_u8", "mem_helper_store_other_u16", "mem_helper_store_other_u32",
    "mem_runtime_fast_load_ram_u8", "mem_runtime_fast_load_ram_u16", "mem_runtime_fast_load_ram_u32",
    "service_gpu_hold_implicit", "mem_callback_load_u8", "mem_callback_load_u16", "mem_callback_load_u32",
    "mem_callback_store_u8", "mem_callback_store_u16", "mem_callback_store_u32",
};
// Catches a missing or extra name, but not two names that have changed places.
static_assert(sizeof kNames / sizeof kNames[0] == HEADROOM_COUNTERS, "one name per counter");

// Index of the first counter of each group that core_totals fills. Each offset must equal the
// position of that name in kNames: dma_holds is entry 49, and its eight counters end at 56, just
// before native_lists at 57.
enum : int {
  kDispatch = 0,
  kCheckIrq = 3,
  kCheckIrqAt = 4,
  kIrqFastSr = 5,
  kIrqFastNone = 6,
  kIrqEval = 8,
  kIrqDeliver = 9,
  kDirectMemory = 25,  // twelve counters from here
  kDmaHolds = 49,
  kNativeLists = 57,
  kValidityQueries = 64,
  kTextMemcmp = 69,
  kMemWidths = 74,  // 36 width counters from here
  kMemCallbacks = 114,
};

// With 4,096 readable frames this is 4,097 slots, which is not a power of two, so the slot index
// wraps by comparison or modulo and not by a mask.
constexpr uint32_t kSlots = HEADROOM_RING + 1;
uint64_t s_ring[kSlots][HEADROOM_WORDS];  // words 3 and 4 unused: totals only
// Number of frames recorded so far, and so the sequence the next one gets. It moves together with
// s_slot, without a lock, so recording and reading must not overlap.
uint64_t s_sequence = 0;
uint32_t s_slot = 0;  // the slot of frame s_sequence
// Replaces core_totals when set; null selects core_totals.
void (*s_source)(uint64_t* out) = nullptr;

void core_totals(uint64_t* c) {
  // Must come first: entries that nothing below writes, such as irq_mid (7) and the spu counters
  // (70 to 73), get their 0 from here.
  std::memset(c, 0, sizeof(uint64_t) * HEADROOM_COUNTERS);
  uint32_t dispatches = 0;
  psx_get_freeze_diag(nullptr, &dispatches, nullptr, nullptr, nullptr, nullptr);
  // The source count is 32 bits wide. When it wraps, the new total is smaller than the one before,
  // and psx_headroom_get reports that as a reset.
  c[kDispatch] = dispatches;
  // The arguments follow the callee's order, not the counter order: check_irq_at (4) goes first
  // and check_irq (3) fourth.
  psx_interrupt_check_path_diag(&c[kCheckIrqAt], &c[kIrqFastSr], &c[kIrqFastNone], &c[kCheckIrq], &c[kIrqEval],
                                &c[kIrqDeliver]);
  psx_direct_memory_get_stats(&c[kDirectMemory]);
  GpuHoldStats hold{};
  dma_debug_get_gpu_hold(&hold, nullptr);
  const uint64_t holds[8] = {hold.count, hold.held_cycles, hold.host_us, hold.words, hold.steps,
                             hold.exc_count, hold.exc_held_cycles, hold.exc_host_us};
  std::memcpy(&c[kDmaHolds], holds, sizeof holds);
  GpuNativeStats native{};
  dma_debug_get_gpu_native(&native);
  const uint64_t lists[7] = {native.native_lists, native.native_nodes, native.native_words,
                             native.native_direct_words, native.native_observed_words,
                             native.native_service_requests, native.native_fallbacks};
  std::memcpy(&c[kNativeLists], lists, sizeof lists);
  PsxStaticCallStats sc{};
  psx_static_call_get_stats(&sc);
  // The names differ on the two sides: checks becomes validity_queries, cache_hits validity_hits,
  // full_checks validity_verifies, and the two entry counts become static_fast_entries and
  // static_fast_misses.
  const uint64_t validity[5] = {sc.checks, sc.cache_hits, sc.full_checks, sc.entries_kind_nonzero,
                                sc.entries_kind_zero};
  std::memcpy(&c[kValidityQueries], validity, sizeof validity);
  c[kTextMemcmp] = dirty_ram_text_compare_calls();
  psx_memory_get_width_stats(&c[kMemWidths]);
  std::memcpy(&c[kMemCallbacks], psx_hr_bus_callbacks, sizeof(uint64_t) * 6);
}

// The source fills every counter.
void fill_totals(uint64_t* record) {
  // Clears only the five header words. A reused slot still holds an old frame's counters, so a
  // source that skipped one would leave that stale value in the record.
  std::memset(record, 0, sizeof(uint64_t) * 5);
  record[1] = s_frame_count;
  record[2] = psx_get_cycle_count();
  (s_source ? s_source : core_totals)(record + 5);
}

}  // namespace

static_assert(kMemCallbacks + 6 == HEADROOM_COUNTERS, "the callback counters close the list");
// 74 + 36 + 3 + 1 = 114, so a group added in between must move kMemCallbacks too.
static_assert(kMemWidths + 36 + 3 + 1 == kMemCallbacks, "widths, fast loads and the implicit hold");

extern "C" {

void psx_headroom_record_frame(void) {
  uint64_t* r = s_ring[s_slot];
  fill_totals(r);
  // Has to follow fill_totals, which zeroes this word.
  r[0] = s_sequence;
  ++s_sequence;
  s_slot = s_slot + 1 == kSlots ? 0 : s_slot + 1;
}

// Gives the raw running totals at this moment, in record layout, with sequence and reset masks 0.
// It does not add a frame to the ring.
void psx_headroom_totals(uint64_t* out) {
  if (out) fill_totals(out);
}

uint64_t psx_headroom_sequence(void) { return s_sequence; }

int psx_headroom_get(uint64_t seq, uint64_t* out) {
  // The second test also keeps the subtraction in the third from wrapping below zero.
  if (!out || seq >= s_sequence || s_sequence - seq > HEADROOM_RING) return 0;
  const uint64_t back = s_sequence - seq;  // 1 ... HEADROOM_RING
  // Adding kSlots before subtracting keeps the value positive. After 5,000 frames s_slot is 903;
  // for seq 1000, back is 4,000 and the slot is (903 + 4097 - 4000) % 4097 = 1000. The oldest
  // answer, seq 904, sits in slot 904 and its predecessor in 903, the slot to be overwritten next.
  const uint32_t slot = static_cast<uint32_t>((s_slot + kSlots - back) % kSlots);
  const uint64_t* r = s_ring[slot];
  static const uint64_t kNone[HEADROOM_WORDS] = {};  // before the first frame
  // Frame 0 has no predecessor, so it is measured against zeros and its deltas equal its totals.
  const uint64_t* before = seq == 0 ? kNone : s_ring[slot == 0 ? kSlots - 1 : slot - 1];
  std::memcpy(out, r, sizeof(uint64_t) * 3);
  out[3] = out[4] = 0;
  for (int i = 0; i < HEADROOM_COUNTERS; ++i) {
    const uint64_t total = r[5 + i];
    if (total < before[5 + i]) {
      // Words 3 and 4 form one mask with a bit per counter: text_memcmp_calls, index 69, is bit 5
      // of word 4. If a counter falls from 900 to 40, its bit is set and 40 is returned.
      out[3 + i / 64] |= 1ull << (i % 64);
      out[5 + i] = total;
    } else {
      out[5 + i] = total - before[5 + i];
    }
  }
  return 1;
}

int psx_headroom_enabled(void) { return 1; }

const char* psx_headroom_counter_name(int i) { return i >= 0 && i < HEADROOM_COUNTERS ? kNames[i] : "?"; }

// After a change of source, the next frame's deltas are still taken against totals from the
// previous source, so counters that are now lower show up as reset.
void psx_headroom_set_source(void (*totals)(uint64_t* out)) { s_source = totals; }

// Leaves an installed source in place; a caller that wants core_totals back must also pass null to
// psx_headroom_set_source.
void psx_headroom_reset_for_tests(void) {
  s_sequence = 0;
  s_slot = 0;
  std::memset(s_ring, 0, sizeof s_ring);
}

}  // extern "C"
