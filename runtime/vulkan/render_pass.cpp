// Render-pass transactions: admission, the full checkpoint of everything a
// guest span can change, the span under frozen guest time with a cycle
// watchdog, the renderer's capture, the restore and its proof, and fault
// accounting. An abort leaves the span by longjmp to the point taken just
// before the callback: every frame between them keeps its state in the
// counters of the nesting record (and holders of a resource raise the
// no-abort depth), so the frames the jump crosses own nothing to clean up.
#include "vulkan/render_pass.h"

#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "base/frame_trace.h"
#include "base/host_time.h"
#include "base/log.h"
#include "config/env_switches.h"
#include "core/cycle_scale.h"
#include "core/exceptions.h"
#include "core/icache.h"
#include "core/interpreter.h"
#include "core/latency.h"
#include "core/memory.h"
#include "core/mod_memory.h"
#include "core/netplay_hooks.h"
#include "core/precise_slice.h"
#include "core/ram_geometry.h"
#include "core/state_hooks.h"
#include "devices/dma.h"
#include "devices/mdec.h"
#include "devices/sio.h"
#include "devices/spu.h"
#include "devices/timers.h"
#include "disc/cdrom.h"
#include "gpu/gpu.h"
#include "gpu/widescreen.h"
#include "psx_core_seams.h"
#include "psx_debug.h"
#include "psx_dispatch.h"
#include "psx_gte.h"
#include "psx_irq.h"
#include "render_pass_internal.h"

namespace tav_rp {

namespace {

// Runs a guest drawing callback as a transaction whose effects on the machine are undone, keeping
// only what the renderer captured. render_transaction drives it: transaction_status admits the
// call, the backend opens its capture, a checkpoint is taken, and the callback runs under setjmp.
// The capture is then closed before checkpoint_restore puts the machine back and guest time
// resumes. The static checkpoint s_cp outlives the pass, so a following eye can reuse it while
// drv().baseline_ready is set. The backend and host tables may have empty slots, so the code tests
// a slot before calling it.
const RenderPassBackendOps kNoBackend{};
const RenderPassHostOps kNoHost{};
// Never null: the setters replace a null table with the empty one, so only the individual slots
// need testing.
const RenderPassBackendOps* s_backend = &kNoBackend;
const RenderPassHostOps* s_host = &kNoHost;
DriverState s_drv{};
bool s_drv_init = false;

}  // namespace

// The first call replaces zeros that would mislead: eye 0 is a real eye, so -1 stands for none,
// and a baseline_reuse of -1 means the environment has not been read yet.
DriverState& drv() {
  if (!s_drv_init) {
    s_drv_init = true;
    s_drv.traced_eye = -1;
    s_drv.baseline_reuse = -1;
    s_drv.stereo.last_eye = -1;
    stereo_shed_policy_init(&s_drv.shed);
  }
  return s_drv;
}
const RenderPassBackendOps& backend() { return *s_backend; }
const RenderPassHostOps& host() { return *s_host; }

// Without a backend clock this is always 0, and every duration computed from it becomes 0 as well.
uint64_t ticks() { return s_backend->perf_ticks ? s_backend->perf_ticks() : 0; }

namespace {
// Units per tick: at 10,000,000 ticks per second and 1000.0 the factor is 0.0001 ms. An unknown
// frequency gives 1.0, which passes raw ticks through and avoids a division by zero.
double tick_scale(double per_second) {
  const uint64_t f = s_backend->perf_frequency ? s_backend->perf_frequency() : 0;
  return f > 0 ? per_second / static_cast<double>(f) : 1.0;
}
}  // namespace

double ms_since(uint64_t t0) { return static_cast<double>(ticks() - t0) * tick_scale(1000.0); }
// The fraction is dropped: 25 ticks at 10,000,000 per second are 2.5 and return 2. The difference
// is unsigned, so t1 must not precede t0.
uint64_t us_between(uint64_t t0, uint64_t t1) {
  return static_cast<uint64_t>(static_cast<double>(t1 - t0) * tick_scale(1000000.0));
}
uint64_t mono_ms() {
  return s_host->mono_ms ? s_host->mono_ms() : static_cast<uint64_t>(psx_host_mono_ms());
}

}  // namespace tav_rp

namespace {
// Set just before the span starts and cleared after the restore, so transaction_status refuses a
// pass requested from inside a pass.
int s_nesting = 0;
}  // namespace

bool tav_rp::pass_in_progress() { return s_nesting != 0; }

using namespace tav_rp;

namespace {

// The host-side nesting state a guest span moves while it runs.
struct Nesting {
  // Depths are kept as plain counts, so that after an abort the difference from the checkpoint
  // says how many exits were skipped.
  int call_unit_depth;
  int32_t dma_exec_depth;
  uint32_t dma_cur_ch;
  int32_t host_store_depth;
  uint32_t dma_cur_madr, dma_cur_bcr, dma_initiator_pc;
  int interp_active;
  int exec_phase;
  int precise_mode;
  uint32_t safe_resume_pc;
  uint32_t pending_load[4];  // register, value, age, armed
  int shard_stack;
  uint32_t shard_inprogress;
  // The function pointer itself is saved because a span may leave a different hook installed; the
  // restore puts the old one back.
  void (*shard_cycle_hook)(void);
  RenderPassFunctionEntryContext mod_entry;
  int host_adapter_depth;
  GteRenderPose pose;
  uint32_t span_lo, span_hi;
};

struct Checkpoint {
  // Taken by value, with the smaller memories beside it. Guest RAM and the DMA snapshot sit in
  // separate heap buffers, and only their lengths are recorded here.
  CPUState cpu;
  uint8_t scratchpad[1024];
  uint32_t icache[PSX_ICACHE_WORDS];
  uint32_t i_stat, i_mask;
  uint32_t cycles_since_vblank;
  uint16_t timer_count[3], timer_target[3];
  uint32_t timer_mode[3];
  int32_t timer_toggle[3];
  uint32_t timer_remainder[3];
  uint64_t guest_store_count, mmio_access_count;
  uint32_t last_store_pc, current_func, dispatch_depth, call_bail;
  uint32_t dma_len, ram_len;
  Nesting nesting;
};
static_assert(std::is_trivially_destructible<Checkpoint>::value, "the checkpoint crosses an abort");

Checkpoint s_cp;
// Grown when guest RAM is larger than s_ram_cap and then kept, so later passes copy without
// allocating.
uint8_t* s_ram_copy = nullptr;
uint32_t s_ram_cap = 0;
uint8_t* s_dma_copy = nullptr;
// Filled when guest time is frozen. Its bb_defer is also the baseline from which the abort detail
// measures cycle deferral.
CycleFreezeSnapshot s_freeze;
jmp_buf s_abort;
// Filled after an abort and emptied by note_fault once logged, so one pass's text does not appear
// under another's fault.
char s_detail[192];
uint32_t s_leaks_at_begin = 0;
int s_restored_valid = 0;
// Plan, cycle and store count as they stood after the last restore. If all three still match at
// the next begin, the backend is told that the machine has not moved.
uint64_t s_restored_plan = 0, s_restored_cycle = 0, s_restored_stores = 0;
int s_verify = -1;
uint64_t s_budget = 0;
bool s_budget_read = false;

void capture_nesting(Nesting* n) {
  // Host slots may be missing and then write nothing. Zeroing first makes their fields equal in
  // every capture, so the comparisons do not read stack garbage.
  std::memset(n, 0, sizeof *n);
  n->call_unit_depth = g_call_unit_depth;
  n->dma_exec_depth = g_dma_exec_depth;
  n->dma_cur_ch = g_dma_cur_ch;
  n->host_store_depth = g_host_store_depth;
  n->dma_cur_madr = g_dma_cur_madr;
  n->dma_cur_bcr = g_dma_cur_bcr;
  n->dma_initiator_pc = g_dma_initiator_pc;
  n->interp_active = g_dirty_interp_active;
  n->exec_phase = g_exec_phase;
  n->precise_mode = g_precise_mode;
  n->safe_resume_pc = g_dirty_safe_resume_pc;
  dirty_ram_ld_delay_save(n->pending_load);
  if (host().overlay_native_nesting) host().overlay_native_nesting(&n->shard_stack, &n->shard_inprogress);
  n->shard_cycle_hook = g_overlay_flush_pending_cycles;
  if (host().function_entry_context_save) host().function_entry_context_save(&n->mod_entry);
  n->host_adapter_depth = psx_snapshot_host_call_depth();
  gte_render_pose_get(&n->pose);
  dirty_ram_span_get(&n->span_lo, &n->span_hi);
}

// The verification's comparison (the mod replacement depth and the saved
// DMA addresses are not compared: they do not stay unbalanced).
bool nesting_balanced(const Nesting& a, const Nesting& b) {
  // The render pose, pending load and resume address are also left out here, although
  // restore_nesting puts them back.
  return a.call_unit_depth == b.call_unit_depth && a.dma_exec_depth == b.dma_exec_depth &&
         a.host_store_depth == b.host_store_depth && a.interp_active == b.interp_active &&
         a.exec_phase == b.exec_phase && a.precise_mode == b.precise_mode && a.shard_stack == b.shard_stack &&
         a.shard_cycle_hook == b.shard_cycle_hook && a.span_lo == b.span_lo && a.span_hi == b.span_hi &&
         a.mod_entry.entry_count == b.mod_entry.entry_count && a.mod_entry.owner == b.mod_entry.owner &&
         a.mod_entry.completion == b.mod_entry.completion &&
         a.mod_entry.completion_flag == b.mod_entry.completion_flag && a.host_adapter_depth == b.host_adapter_depth;
}

// Appends one item of the abort detail when its text is positive and fits.
void detail_add(size_t* len, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void detail_add(size_t* len, const char* fmt, ...) {
  char item[96];
  va_list ap;
  va_start(ap, fmt);
  const int n = std::vsnprintf(item, sizeof item, fmt, ap);
  va_end(ap);
  // vsnprintf returns the full length even when it cuts the text, so 96 or more means a truncated
  // item, which is dropped whole.
  if (n <= 0 || static_cast<size_t>(n) >= sizeof item) return;
  const size_t sep = *len ? 2 : 0;
  // Leaves room for the terminator in 192 bytes. With 180 used and a separator of 2, an item of 9
  // fits and one of 10 does not. A refused item changes nothing, so a shorter one may still be
  // added later.
  if (*len + sep + static_cast<size_t>(n) >= sizeof s_detail) return;
  if (sep) std::memcpy(s_detail + *len, ", ", 2);
  std::memcpy(s_detail + *len + sep, item, static_cast<size_t>(n) + 1);
  *len += sep + static_cast<size_t>(n);
}

// What the jump skipped, against the checkpoint: the text and whether any
// item was listed.
bool build_abort_detail(const Nesting& now) {
  const Nesting& cp = s_cp.nesting;
  s_detail[0] = '\0';
  size_t len = 0;
  // The deferral is a running global, so only its change since the freeze counts as left over by
  // the jump.
  const int defer = g_psx_cyc_bb_defer - static_cast<int>(s_freeze.bb_defer);
  if (defer) detail_add(&len, "cycle deferral %+d", defer);
  if (now.call_unit_depth != cp.call_unit_depth) detail_add(&len, "call unit %+d", now.call_unit_depth - cp.call_unit_depth);
  if (now.shard_stack != cp.shard_stack) detail_add(&len, "shard stack %+d", now.shard_stack - cp.shard_stack);
  if (now.shard_cycle_hook != cp.shard_cycle_hook) detail_add(&len, "shard cycle hook");
  if (now.dma_exec_depth != cp.dma_exec_depth) detail_add(&len, "DMA depth %+d", now.dma_exec_depth - cp.dma_exec_depth);
  if (now.host_store_depth != cp.host_store_depth)
    detail_add(&len, "host store depth %+d", now.host_store_depth - cp.host_store_depth);
  if (now.interp_active != cp.interp_active) detail_add(&len, "interpreter flag");
  if (now.precise_mode != cp.precise_mode) detail_add(&len, "precise flag");
  // Shows the phase found after the jump first and the one about to be restored second.
  if (now.exec_phase != cp.exec_phase) detail_add(&len, "exec phase %d->%d", now.exec_phase, cp.exec_phase);
  // Compares only the armed word; the register, value and age may differ without being listed.
  if (now.pending_load[3] != cp.pending_load[3]) detail_add(&len, "pending load");
  if (now.mod_entry.entry_count != cp.mod_entry.entry_count)
    detail_add(&len, "mod entries %+d", now.mod_entry.entry_count - cp.mod_entry.entry_count);
  if (now.mod_entry.owner != cp.mod_entry.owner) detail_add(&len, "mod owner");
  if (now.mod_entry.completion != cp.mod_entry.completion || now.mod_entry.completion_flag != cp.mod_entry.completion_flag)
    detail_add(&len, "mod completion context");
  // Here the checkpoint's value comes first, the reverse of the exec phase item above.
  if (now.host_adapter_depth != cp.host_adapter_depth)
    detail_add(&len, "host adapter depth %u->%u", static_cast<unsigned>(cp.host_adapter_depth),
               static_cast<unsigned>(now.host_adapter_depth));
  if (now.span_hi != cp.span_hi) detail_add(&len, "guest span");
  return len > 0;
}

// Writes back each field that capture_nesting reads, so a field added to one must be added to the
// other.
void restore_nesting(const Nesting& n) {
  g_call_unit_depth = n.call_unit_depth;
  g_dma_exec_depth = n.dma_exec_depth;
  g_host_store_depth = n.host_store_depth;
  g_dma_cur_ch = n.dma_cur_ch;
  g_dma_cur_madr = n.dma_cur_madr;
  g_dma_cur_bcr = n.dma_cur_bcr;
  g_dma_initiator_pc = n.dma_initiator_pc;
  g_dirty_interp_active = n.interp_active;
  g_exec_phase = n.exec_phase;
  g_precise_mode = n.precise_mode;
  g_dirty_safe_resume_pc = n.safe_resume_pc;
  dirty_ram_ld_delay_restore(n.pending_load);
  if (host().overlay_set_native_nesting) host().overlay_set_native_nesting(n.shard_stack, n.shard_inprogress);
  g_overlay_flush_pending_cycles = n.shard_cycle_hook;
  // Called once the interpreter, precise and hook values above are back, so that it does not act
  // on the span's values.
  psx_native_gates_changed();
  if (host().function_entry_context_restore) host().function_entry_context_restore(&n.mod_entry);
  psx_snapshot_host_call_restore(n.host_adapter_depth);
  gte_render_pose_set(&n.pose);
  dirty_ram_span_set(n.span_lo, n.span_hi);
}

// Undoes a span whether it ended normally or by abort. s_cp and the two buffers are only read,
// which is what lets the next eye run against the same checkpoint.
void checkpoint_restore(CPUState* cpu) {
  gpu_pass_checkpoint_restore();
  if (s_dma_copy) dma_snapshot_read(s_dma_copy, s_cp.dma_len);
  timers_set_snapshot(s_cp.timer_count, s_cp.timer_mode, s_cp.timer_target, s_cp.timer_toggle, s_cp.timer_remainder);
  interrupts_set_cycles_since_vblank(s_cp.cycles_since_vblank);
  g_psx_i_stat = s_cp.i_stat;
  g_psx_i_mask = s_cp.i_mask;
  if (s_ram_copy && memory_get_ram_ptr()) {
    std::memcpy(memory_get_ram_ptr(), s_ram_copy, s_cp.ram_len);
    // The memcpy bypasses the guest store path, so the rewritten range is reported explicitly.
    psx_kernel_bless_note_range(0, s_cp.ram_len);
  }
  if (uint8_t* sp = memory_get_scratchpad_ptr()) std::memcpy(sp, s_cp.scratchpad, sizeof s_cp.scratchpad);
  std::memcpy(g_psx_icache_tv, s_cp.icache, sizeof s_cp.icache);
  if (cpu) *cpu = s_cp.cpu;
  // Has to follow both the interrupt registers and the CPU copy: done earlier, the refreshed cause
  // bit would be overwritten by the saved cop0.
  psx_irq_refresh_cause_ip2();
  // Counters come back after the memory and device writes, so anything those steps might count
  // does not remain.
  g_guest_store_count = s_cp.guest_store_count;
  g_mmio_access_count = s_cp.mmio_access_count;
  g_debug_last_store_pc = s_cp.last_store_pc;
  g_debug_current_func_addr = s_cp.current_func;
  g_psx_dispatch_depth = static_cast<int>(s_cp.dispatch_depth);
  g_psx_call_bail = static_cast<int>(s_cp.call_bail);
  restore_nesting(s_cp.nesting);
  render_pass_mod_arenas_rollback();
  gte_precision_checkpoint_rollback();
}

// 0 or the name of the part that could not be saved.
const char* full_checkpoint(CPUState* cpu) {
  // The steps that can fail come first: RAM buffer, DMA buffer, GPU save. s_cp is written only
  // when they have succeeded, so a failure never leaves it half updated.
  const uint32_t dma_len = dma_snapshot_bytes();
  const uint32_t ram_len = memory_get_ram_bytes();
  if (s_ram_cap < ram_len) {
    void* p = std::realloc(s_ram_copy, ram_len);
    if (!p) return "checkpoint_ram";
    s_ram_copy = static_cast<uint8_t*>(p);
    s_ram_cap = ram_len;
  }
  if (!s_dma_copy) {
    // At least one byte is requested because malloc(0) may return null, which would look like a
    // failure here and like a missing copy elsewhere.
    s_dma_copy = static_cast<uint8_t*>(std::malloc(dma_len ? dma_len : 1));
    if (!s_dma_copy) return "checkpoint_dma";
  }
  if (!gpu_pass_checkpoint_save()) return "checkpoint_gpu";
  s_cp.cpu = *cpu;
  s_cp.ram_len = ram_len;
  if (const uint8_t* ram = memory_get_ram_ptr()) std::memcpy(s_ram_copy, ram, ram_len);
  if (const uint8_t* sp = memory_get_scratchpad_ptr()) std::memcpy(s_cp.scratchpad, sp, sizeof s_cp.scratchpad);
  std::memcpy(s_cp.icache, g_psx_icache_tv, sizeof s_cp.icache);
  s_cp.i_stat = g_psx_i_stat;
  s_cp.i_mask = g_psx_i_mask;
  s_cp.cycles_since_vblank = interrupts_get_cycles_since_vblank();
  timers_get_snapshot(s_cp.timer_count, s_cp.timer_mode, s_cp.timer_target, s_cp.timer_toggle, s_cp.timer_remainder);
  s_cp.dma_len = dma_len;
  dma_snapshot_write(s_dma_copy);
  s_cp.guest_store_count = g_guest_store_count;
  s_cp.mmio_access_count = g_mmio_access_count;
  s_cp.last_store_pc = g_debug_last_store_pc;
  s_cp.current_func = g_debug_current_func_addr;
  s_cp.dispatch_depth = static_cast<uint32_t>(g_psx_dispatch_depth);
  s_cp.call_bail = static_cast<uint32_t>(g_psx_call_bail);
  capture_nesting(&s_cp.nesting);
  // Paired with the rollback at the end of checkpoint_restore. The light path in
  // render_transaction makes this call itself, since it skips this function.
  gte_precision_checkpoint_begin();
  return nullptr;
}

// FNV-1a over little-endian 64-bit words, then the tail bytes.
struct Fnv {
  uint64_t h = 0xCBF29CE484222325ull;
  void bytes(const void* data, size_t n) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    while (n >= 8) {
      uint64_t w;
      // Copied through memcpy because the input may not be aligned for a 64-bit read. A 20-byte
      // input takes two such steps and then four single bytes.
      std::memcpy(&w, p, 8);
      h = (h ^ w) * 0x100000001B3ull;
      p += 8;
      n -= 8;
    }
    while (n--) h = (h ^ *p++) * 0x100000001B3ull;
  }
  template <typename T>
  void value(T v) {
    // Hashes the object's raw bytes, so T must be a type without padding.
    bytes(&v, sizeof v);
  }
};

// A device snapshot folded through a temporary buffer; skipped when the
// device reports nothing or memory is short.
template <typename Size, typename Write>
void fold_device(Fnv& f, Size size, Write write) {
  // The signed cast lets one test cover both a zero size and a negative one, before the value is
  // used for malloc.
  const int64_t n = static_cast<int64_t>(size());
  if (n <= 0) return;
  uint8_t* tmp = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(n)));
  if (!tmp) return;
  write(tmp);
  f.bytes(tmp, static_cast<size_t>(n));
  std::free(tmp);
}

// Moving average with a weight of 0.1 for the new sample: 10 and 20 give 11. An old value of 0
// means no sample yet, so the first one is taken as it is.
double average(double old, double sample) { return old > 0.0 ? old * 0.9 + sample * 0.1 : sample; }

// Records one rolled-back pass. Only the first four are logged, so a game that faults every frame
// does not flood the log.
void note_fault(const char* what) {
  RenderPassStats& st = *render_pass_stats_record();
  st.aborted++;
  if (st.aborted <= 4)
    psx_log_problem("tavrun: render pass rolled back (%s%s%s)", what, s_detail[0] ? "; restored skipped exits: " : "",
                    s_detail);
  s_detail[0] = '\0';
  // Leaks are added by the number the backend reports, not by pass, so a single pass with eight of
  // them reaches the limit. Once disabled is set, transaction_status answers 3 to each request.
  const uint64_t faults = st.vram_leaks + st.watchdog + st.device_reads;
  if (faults > 7 && !st.disabled) {
    st.disabled = 1;
    psx_log_problem("tavrun: render passes disabled for this session after %u faults", 8u);
  }
}

void watchdog_overrun() {
  RenderPassStats& st = *render_pass_stats_record();
  // The flag and counter are set before the abort request, because the abort jumps back into
  // render_transaction and would skip anything after it. The flag later selects the fault text.
  st.watchdog_fired = 1;
  st.watchdog++;
  CPUState* cpu = render_pass_cpu();
  if (st.watchdog <= 4 && cpu)
    psx_log_problem("tavrun: render pass watchdog pc=0x%08X function=0x%08X ra=0x%08X last_store=0x%08X", cpu->pc,
                    g_debug_current_func_addr, cpu->gpr[31], g_debug_last_store_pc);
  render_pass_abort_request();
}

// Reads the environment once and defaults to on. A verification mismatch on a reused checkpoint
// forces it to 0, and a session reset returns it to unread.
bool baseline_reuse_enabled() {
  DriverState& d = drv();
  if (d.baseline_reuse < 0) d.baseline_reuse = psx_env_flag(PSX_ENV_STEREO_BASELINE, 1);
  return d.baseline_reuse != 0;
}

int backend_unavailable(int kind) {
  const RenderPassBackendOps& b = backend();
  int (*q)(void) = kind == RENDER_PASS_KIND_LOCAL_PAIR   ? b.local_pair_unavailable
                   : kind == RENDER_PASS_KIND_LOCAL_VIEW ? b.local_view_unavailable
                   : kind == RENDER_PASS_KIND_STEREO     ? b.stereo_unavailable
                                                         : b.pass_unavailable;
  // Zero means available; any other value is passed on as the refusal status. A backend without
  // the query counts as unavailable with status 1.
  return q ? q() : 1;
}

void backend_end(int eye, int keep) {
  if (eye >= 0) {
    // The low bit selects the eye, so pair codes 2 and 3 map to eyes 0 and 1.
    if (backend().stereo_end) backend().stereo_end(static_cast<uint32_t>(eye & 1), keep);
  } else if (backend().local_view_end) {
    backend().local_view_end(keep);
  }
}

void fill_gl_diag(RenderPassAttempt* a) {
  if (backend().pass_begin_diag) backend().pass_begin_diag(&a->gl);
}

}  // namespace

extern "C" {

void render_pass_set_backend(const RenderPassBackendOps* ops) { s_backend = ops ? ops : &kNoBackend; }
void render_pass_set_host(const RenderPassHostOps* ops) { s_host = ops ? ops : &kNoHost; }

int render_pass_verification_enabled(void) {
  // Read once and cached; -1 marks it as unread.
  if (s_verify < 0) s_verify = psx_env_flag(PSX_ENV_RENDER_PASS_VERIFY, 0);
  return s_verify;
}

uint64_t render_pass_watchdog_budget(void) {
  if (!s_budget_read) {
    s_budget_read = true;
    s_budget = 8000000;
    if (const char* v = psx_env_value(PSX_ENV_RENDER_PASS_WATCHDOG)) {
      const unsigned long long n = std::strtoull(v, nullptr, 10);
      // The variable can only lower the limit. Text that is not a number parses as 0, so it falls
      // outside the range and the default of 8,000,000 stays, as does a value like 500.
      if (n >= 1000 && n <= 7999999) {
        s_budget = n;
        psx_log_problem("tavrun: render pass watchdog lowered to %llu guest cycles (PSX_RENDER_PASS_WATCHDOG)", n);
      }
    }
  }
  return s_budget;
}

// Returns 0 to admit a pass, or the first refusal that applies: 3 disabled, 4 wrong mode, 5 fast
// forward, 6 machine busy, or the backend's own code. The order of the tests therefore decides
// which reason is reported.
int transaction_status(int kind) {
  const RenderPassStats& st = *render_pass_stats_record();
  if (st.disabled) return 3;
  const int net = psx_netplay_active();
  // Local views exist only during netplay and local pairs only outside it; the plain and stereo
  // kinds run under netplay only if netplay_allowed is set.
  if (kind == RENDER_PASS_KIND_LOCAL_VIEW && !net) return 4;
  if (kind == RENDER_PASS_KIND_LOCAL_PAIR && net) return 4;
  if ((kind == RENDER_PASS_KIND_PLAIN || kind == RENDER_PASS_KIND_STEREO) && net && !drv().netplay_allowed) return 4;
  if (psx_netplay_is_resimulating() || psx_selfcheck_resim_active()) return 4;
  if ((host().rewind_is_open && host().rewind_is_open()) || g_ls_mode || g_ls_replay_active) return 4;
  if (host().fast_forward && host().fast_forward()) return 5;
  if (const int b = backend_unavailable(kind)) return b;
  // A pass cannot start inside another pass, while time is already frozen, in an exception, or
  // during a GPU linked-list transfer.
  if (s_nesting || g_psx_guest_time_frozen || psx_get_in_exception() || dma_gpu_linked_list_active()) return 6;
  return 0;
}

// Reduces the machine to one number, so that equal values before and after a pass indicate a
// complete restore. The CPU's pc is not included.
uint64_t render_pass_state_hash(const CPUState* cpu) {
  Fnv f;
  if (cpu) {
    f.bytes(cpu->gpr, sizeof cpu->gpr);
    f.value(cpu->hi);
    f.value(cpu->lo);
    f.bytes(cpu->cop0, sizeof cpu->cop0);
    f.bytes(cpu->gte_data, sizeof cpu->gte_data);
    f.bytes(cpu->gte_ctrl, sizeof cpu->gte_ctrl);
  }
  if (const uint8_t* ram = memory_get_ram_ptr()) f.bytes(ram, memory_get_ram_bytes());
  if (const uint8_t* sp = memory_get_scratchpad_ptr()) f.bytes(sp, 1024);
  f.value(render_pass_mod_arenas_hash());
  f.bytes(g_psx_icache_tv, sizeof(uint32_t) * PSX_ICACHE_WORDS);
  f.value(g_psx_i_stat);
  f.value(g_psx_i_mask);
  f.value(interrupts_get_cycles_since_vblank());
  // The cycle counter is included, so the hash must be taken outside the freeze: before it begins
  // and after it ends.
  f.value(psx_cycle_count);
  PsxGuestCycleScaleSnapshot gcs;
  psx_guest_cycle_scale_snapshot(&gcs);
  f.bytes(&gcs, 12);
  uint16_t count[3], target[3];
  uint32_t mode[3], remainder[3];
  int32_t toggle[3];
  timers_get_snapshot(count, mode, target, toggle, remainder);
  f.bytes(count, sizeof count);
  f.bytes(mode, sizeof mode);
  f.bytes(target, sizeof target);
  f.bytes(toggle, sizeof toggle);
  f.bytes(remainder, sizeof remainder);
  // Folded only once a DMA checkpoint buffer exists. Both hashes of a pass come after the
  // checkpoint, so they agree on this.
  if (s_dma_copy) fold_device(f, dma_snapshot_bytes, [](uint8_t* p) { dma_snapshot_write(p); });
  f.value(gpu_pass_state_hash());
  // checkpoint_restore has no step for the CD-ROM, SPU, SIO and MDEC, so folding them in reveals a
  // span that changed one of them.
  fold_device(f, cdrom_snapshot_bytes, [](uint8_t* p) { cdrom_snapshot_write(p); });
  fold_device(f, spu_snapshot_bytes, [](uint8_t* p) { spu_snapshot_write(p); });
  fold_device(f, sio_snapshot_bytes, [](uint8_t* p) { sio_snapshot_write(p); });
  fold_device(f, mdec_snapshot_bytes, [](uint8_t* p) { mdec_snapshot_write(p); });
  return f.h;
}

// The eye argument selects the mode: -2 is a local view, 0 and 1 are stereo eyes, and values above
// 1 are a local pair. Returns 1 when the capture was kept and 0 when the pass was refused,
// discarded or rolled back. Both outcomes of a span end in the same restore.
int render_transaction(CPUState* cpu, const RenderPassRequest* req, RenderPassDrawFn fn, void* user, int eye) {
  RenderPassStats& st = *render_pass_stats_record();
  RenderPassAttempt& at = *render_pass_attempt_record();
  DriverState& d = drv();
  std::memset(&at, 0, sizeof at);
  std::memset(d.stage_open, 0, sizeof d.stage_open);
  st.pass_attempts++;
  at.attempt = st.pass_attempts;
  at.plan = d.plan_serial;
  at.guest_cycle = psx_cycle_count;
  at.struct_size = req ? req->size : 0;
  d.traced_eye = -1;
  const int kind = eye > 1 ? RENDER_PASS_KIND_LOCAL_PAIR : eye >= 0 ? RENDER_PASS_KIND_STEREO : RENDER_PASS_KIND_LOCAL_VIEW;
  // The size is tested before any other field is read. A request that is large enough has its
  // rectangle recorded even if it is refused below.
  if (req && req->size >= 16) {
    at.argument = req->argument;
    at.rect = {req->x, req->y, req->w, req->h};
  }
  if (!req || req->size < 16 || !cpu || !fn || req->w == 0 || req->h == 0) {
    st.argument_refused++;
    at.status = static_cast<uint32_t>(transaction_status(kind));
    at.reason = "arguments";
    render_pass_publish_attempt();
    return 0;
  }
  if (const int status = transaction_status(kind)) {
    st.status_refused++;
    at.status = static_cast<uint32_t>(status);
    at.reason = "status";
    render_pass_publish_attempt();
    return 0;
  }
  // Cycles still owed by native overlay code are settled first; otherwise the cycle count recorded
  // here, and compared with the last restore, would lag behind.
  if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles();
  at.guest_cycle = psx_cycle_count;
  const uint64_t t0 = ticks();
  // Frame trace of a traced eye.
  uint64_t prims0 = 0, tex0 = 0, gpu0 = 0;
  const bool traced = eye >= 0 && !d.capture_only && psx_frame_trace_enabled();
  if (traced) {
    if (backend().scene_prim_counts) backend().scene_prim_counts(&prims0, &tex0);
    if (backend().gpu_time) gpu0 = backend().gpu_time();
    d.traced_eye = eye & 1;
  }
  // The renderer's capture begins.
  int begun;
  if (eye == -2) {
    begun = backend().local_view_begin ? backend().local_view_begin(req->x, req->y, req->w, req->h) : 0;
  } else {
    const int same = s_restored_valid && s_restored_plan == d.plan_serial && s_restored_cycle == psx_cycle_count &&
                     s_restored_stores == g_guest_store_count;
    int (*begin)(int32_t, int32_t, int32_t, int32_t, int) = eye > 1 ? backend().local_pair_begin : backend().stereo_begin;
    begun = begin ? begin(req->x, req->y, req->w, req->h, same) : 0;
  }
  // Nothing has been checkpointed or frozen yet, so a refused begin returns without a restore.
  if (!begun) {
    fill_gl_diag(&at);
    st.begin_refused++;
    at.status = at.gl.status;
    at.reason = at.gl.reason ? at.gl.reason : "gl_begin";
    render_pass_publish_attempt();
    d.traced_eye = -1;
    return 0;
  }
  // The backend's leak counter runs on across passes; only the increase from here is charged to
  // this one.
  s_leaks_at_begin = backend().pass_leaks ? backend().pass_leaks() : 0;
  // The checkpoint: light when the previous image's restore left the
  // machine equal to it.
  const bool reuse = eye != -2 && d.baseline_ready && baseline_reuse_enabled() && (!d.capture_only || d.capture_pair);
  const char* failed = nullptr;
  bool light = false;
  // Even when reuse is allowed, a changed RAM or DMA size forces a full checkpoint, since the old
  // buffers would no longer match the machine.
  if (reuse && s_ram_copy && s_dma_copy && memory_get_ram_bytes() == s_cp.ram_len &&
      dma_snapshot_bytes() == s_cp.dma_len) {
    light = true;
    // GPU and precision state are checkpointed afresh on this path too; the CPU, RAM, timer and
    // DMA copies are those of the earlier pass.
    if (!gpu_pass_checkpoint_save()) failed = "checkpoint_gpu";
    else gte_precision_checkpoint_begin();
  } else {
    const uint64_t tc = ticks();
    failed = full_checkpoint(cpu);
    if (!failed && traced) psx_frame_trace_add(29, us_between(tc, ticks()));
  }
  (void)light;
  if (failed) {
    fill_gl_diag(&at);
    st.checkpoint_refused++;
    at.status = static_cast<uint32_t>(transaction_status(kind));
    // The capture is already open, so it has to be closed with keep 0. The span has not run, so
    // the machine needs no restore.
    backend_end(eye, 0);
    at.reason = failed;
    render_pass_publish_attempt();
    d.traced_eye = -1;
    return 0;
  }
  if (eye >= 0 && !d.capture_only && !gpu_render_projective_begin()) {
    fill_gl_diag(&at);
    at.status = static_cast<uint32_t>(transaction_status(kind));
    if (backend().stereo_end) backend().stereo_end(static_cast<uint32_t>(eye & 1), 0);
    // The checkpoint has been taken by now, so leaving here also has to roll back its GPU and
    // precision parts.
    checkpoint_restore(cpu);
    at.reason = "projective_pgxp";
    render_pass_publish_attempt();
    d.traced_eye = -1;
    return 0;
  }
  if (reuse) {
    d.stereo.checkpoint_reuses++;
  } else {
    d.stereo.checkpoint_saves++;
    d.stereo.checkpoint_ram_bytes += s_cp.ram_len;
  }
  const bool verify = render_pass_verification_enabled() != 0;
  // Hashed after the checkpoint and before the freeze, the state that the hash after the restore
  // has to reproduce.
  const uint64_t pre = verify ? render_pass_state_hash(cpu) : 0;
  const uint64_t t1 = ticks();
  s_nesting = 1;
  render_pass_clear_device_read_fault();
  const uint64_t cycle0 = psx_cycle_count;
  if (eye >= 0) {
    d.stereo.eye_cycles[eye & 1] = cycle0;
    d.stereo.eye_hashes[eye & 1] = pre;
  }
  // Guest time stands still while the span runs, and the pass store is on.
  render_pass_set_renderer_open(1);
  psx_cycle_freeze_begin(&s_freeze, render_pass_watchdog_budget(), watchdog_overrun);
  if (eye == -2 || eye > 1) {
    d.local_view_scope = 1;
    gpu_ws_set_local_view_scope(1);
  }
  // Values the jump may skip over live in volatile locals.
  volatile int ok = 0;
  // setjmp returns 0 on the direct path and nonzero when an abort lands here. The jump is valid
  // only while this function's frame is alive, so the target is armed after setjmp and disarmed as
  // soon as the callback returns.
  if (setjmp(s_abort) == 0) {
    render_pass_abort_arm(&s_abort, cpu);
    const int r = fn(cpu, user, req->argument);
    render_pass_abort_disarm();
    // A callback that returns 0 throws its image away. This counts as discarded, not as a fault,
    // and the machine is restored all the same.
    ok = r != 0;
    if (!r) st.discarded++;
    if (verify) {
      Nesting now;
      capture_nesting(&now);
      if (!nesting_balanced(now, s_cp.nesting)) {
        st.verify_mismatch++;
        psx_log_problem("tavrun: RENDER PASS VERIFY mismatch (host nesting not balanced after the pass)");
        // An unbalanced stereo or pair eye is dropped, while a local view is only counted as a
        // mismatch.
        if (eye >= 0) ok = 0;
      }
    }
  } else {
    // The abort: flush what native overlay code owes, then list what the
    // jump left unbalanced; the restore below puts all of it back.
    if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles();
    Nesting now;
    capture_nesting(&now);
    if (build_abort_detail(now)) st.nesting_repairs++;
    std::memcpy(st.last_abort_detail, s_detail, sizeof st.last_abort_detail);
    st.last_abort_detail[sizeof st.last_abort_detail - 1] = '\0';
    ok = 0;
  }
  std::memset(d.stage_open, 0, sizeof d.stage_open);
  // Read before the freeze ends, while the counter still includes the cycles the span used.
  st.guest_cycles_last = psx_cycle_count - cycle0;
  if (eye >= 0) gte_render_view_get(d.stereo.eye_view[eye & 1]);
  const uint64_t t2 = ticks();
  render_pass_set_cpu(nullptr);
  const uint32_t leaks = (backend().pass_leaks ? backend().pass_leaks() : 0) - s_leaks_at_begin;
  if (leaks) st.vram_leaks += leaks;
  int good = ok && leaks == 0 && !render_pass_device_read_fault();
  int result;
  if (eye >= 0) {
    // Called for failed passes too, with keep 0, so each opened capture is closed. A backend that
    // returns 0 turns a good pass into a failed one.
    const int r = backend().stereo_end ? backend().stereo_end(static_cast<uint32_t>(eye & 1), good) : 0;
    result = r ? good : 0;
    if (!r) d.stereo.last_failure = "eye_capture";
  } else {
    const int r = backend().local_view_end ? backend().local_view_end(good) : 0;
    result = good && r != 0;
  }
  const uint64_t t3 = ticks();
  d.local_view_scope = 0;
  gpu_ws_set_local_view_scope(0);
  gpu_render_projective_end();
  // Runs after the capture is closed, so the backend finishes on the span's state, and before the
  // freeze ends, so guest time stands still while state is put back.
  checkpoint_restore(cpu);
  psx_cycle_freeze_end(&s_freeze);
  render_pass_set_renderer_open(0);
  s_nesting = 0;
  // After a kept local view the record is marked invalid, so the next eye is not told that the
  // machine is unchanged.
  s_restored_valid = (eye == -2 && result == 1) ? 0 : 1;
  s_restored_plan = d.plan_serial;
  s_restored_cycle = psx_cycle_count;
  s_restored_stores = g_guest_store_count;
  const uint64_t t4 = ticks();
  const double ms = tick_scale(1000.0);
  st.avg_begin_ms = average(st.avg_begin_ms, static_cast<double>(t1 - t0) * ms);
  st.avg_guest_ms = average(st.avg_guest_ms, static_cast<double>(t2 - t1) * ms);
  st.avg_end_ms = average(st.avg_end_ms, static_cast<double>(t3 - t2) * ms);
  st.avg_restore_ms = average(st.avg_restore_ms, static_cast<double>(t4 - t3) * ms);
  if (traced) {
    // Each eye fills four consecutive slots in the order begin, guest, end, restore: eye 0 uses 2
    // to 5 and eye 1 uses 6 to 9.
    const unsigned base = eye == 0 ? 2 : 6;
    psx_frame_trace_add(base + 0, us_between(t0, t1));
    psx_frame_trace_add(base + 1, us_between(t1, t2));
    psx_frame_trace_add(base + 2, us_between(t2, t3));
    psx_frame_trace_add(base + 3, us_between(t3, t4));
    uint64_t prims1 = prims0, tex1 = tex0;
    if (backend().scene_prim_counts) backend().scene_prim_counts(&prims1, &tex1);
    psx_frame_trace_draw(static_cast<unsigned>(eye & 1), static_cast<uint32_t>(prims1 - prims0),
                         static_cast<uint32_t>(tex1 - tex0));
    psx_frame_trace_eye_cycles(static_cast<unsigned>(eye & 1), static_cast<uint32_t>(st.guest_cycles_last));
    const uint64_t gpu1 = backend().gpu_time ? backend().gpu_time() : gpu0;
    psx_frame_trace_gpu(2 * (gpu1 - gpu0), leaks);
    d.traced_eye = -1;
    std::memset(d.stage_open, 0, sizeof d.stage_open);
    if (reuse) psx_frame_trace_flag(256);
  }
  bool mismatch = false;
  if (verify) {
    const uint64_t post = render_pass_state_hash(cpu);
    st.verify_checks++;
    const bool vram_ok = backend().pass_verify_vram ? backend().pass_verify_vram() != 0 : true;
    if (post != pre || !vram_ok) {
      mismatch = true;
      st.verify_mismatch++;
      if (eye >= 0) {
        d.stereo.last_failure = "restore_verify";
        result = 0;
      }
      if (reuse && baseline_reuse_enabled()) {
        // Later pairs then take a full checkpoint for each eye until the session is reset.
        d.baseline_reuse = 0;
        psx_log_problem("tavrun: pair baseline reuse disabled after a restore-verify mismatch");
      }
      if (st.verify_mismatch <= 8)
        psx_log_problem("tavrun: RENDER PASS VERIFY mismatch (state %016llx -> %016llx)",
                        static_cast<unsigned long long>(pre), static_cast<unsigned long long>(post));
      d.baseline_ready = 0;
    }
  }
  if (!mismatch) {
    // Only a kept eye whose restore showed no mismatch lets the next pass reuse the checkpoint. In
    // capture-only mode this also depends on capture_pair, and a local view always clears it.
    if (result && eye >= 0) d.baseline_ready = d.capture_only ? d.capture_pair : 1;
    else d.baseline_ready = 0;
  }
  st.last_pass_ms = static_cast<double>(ticks() - t0) * ms;
  st.avg_pass_ms = average(st.avg_pass_ms, st.last_pass_ms);
  if (result) {
    if (eye == -2) {
      st.local_views++;
      if (host().netplay_local_view_clear) host().netplay_local_view_clear();
    } else {
      st.passes++;
    }
  } else if (leaks) {
    note_fault("VRAM write outside the pass rect");
  } else if (st.watchdog_fired) {
    note_fault("guest-cycle watchdog");
  } else if (render_pass_device_read_fault()) {
    note_fault("read from an uncheckpointed device");
  }
  // Cleared only after the choice above has read it, so the next pass does not inherit the
  // overrun.
  st.watchdog_fired = 0;
  return result;
}

void render_pass_reset_session(void) {
  DriverState& d = drv();
  psx_mod_set_render_projective(0);
  render_pass_core_reset_session();
  d.netplay_allowed = 0;
  s_restored_valid = 0;
  std::memset(&d.stereo, 0, sizeof d.stereo);
  d.stereo.last_eye = -1;
  // The ticket is cancelled before the record is cleared, since clearing it would lose the only
  // value here that names the parked work.
  if (d.prepared.ticket && backend().stereo_parked_cancel) backend().stereo_parked_cancel(d.prepared.ticket);
  std::memset(&d.prepared, 0, sizeof d.prepared);
  d.pair_busy = 0;
  stereo_shed_policy_init(&d.shed);
  stereo_shed_policy_configure_from_env(&d.shed);
  stereo_shed_policy_reset(&d.shed);
  d.geo_valid = 0;
  d.baseline_ready = 0;
  // Back to unread, so the environment is consulted again and a shutdown of reuse after a mismatch
  // ends with the session.
  d.baseline_reuse = -1;
  psx_frame_trace_configure(psx_env_flag(PSX_ENV_FRAME_TRACE, 0), psx_env_value(PSX_ENV_FRAME_TRACE_CAP));
  // The trace uses the same clock choice as mono_ms. The lambda captures nothing, so it converts
  // to the plain function pointer that the host slot also supplies.
  psx_frame_trace_set_clock(host().mono_ms ? host().mono_ms : [] { return static_cast<uint64_t>(psx_host_mono_ms()); });
  psx_frame_trace_reset();
  if (backend().stereo_reset) backend().stereo_reset();
  if (backend().pass_set_flip_shown) backend().pass_set_flip_shown(0);
}

int render_pass_netplay_enabled(void) { return drv().netplay_allowed; }

int stereo_eye_draw(CPUState* cpu, const StereoEyeRequest* rq, uint32_t) {
  // A missing request or draw function yields 0, the same value as a draw that produced nothing.
  return rq && rq->draw ? rq->draw(cpu, rq->user, rq->eye) : 0;
}

}  // extern "C"
