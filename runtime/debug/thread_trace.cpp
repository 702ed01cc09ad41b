// How the BIOS switches guest threads, as four rings: the thread events the
// core reports (saves, restores, ChangeThread steps, fiber entries and
// ends) with the registers at the time and those saved in the target's
// control block; the core's own ring of context saves and restores; the
// restore and return-from-exception escapes; and the callee-saved register
// trace, one record per thread event of the thread that was running (its
// s0-s7 then, its s0-s3 at its previous event, a few words of its stack).
// The freeze dump prints the thread and restore rings from the watchdog's
// thread.
//
// The thread and restore rings are allocated when the debug server
// starts, so a run without the server records nothing here; the saved-
// register ring (40 MiB) at the first thread event it records.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/exceptions.h"
#include "core/scheduler.h"
#include "devices/sio.h"
#include "debug/debug_protocol.h"
#include "debug_server_internal.h"
#include "debug_text.h"
#include "debug_trace_internal.h"
#include "freeze_sections.h"
#include "psx_debug.h"
#include "psx_irq.h"

namespace {

// Slots are picked with seq & (size - 1), so each ring size must be a power of two. With 65536
// slots, record 65537 lands in slot 1 and replaces record 1.
constexpr uint64_t kThreadRing = 65536;
constexpr uint64_t kRestoreRing = 65536;
constexpr uint64_t kSregRing = 262144;

// Two sets of registers share a record: the plain names are the live CPU's at the event, the
// saved_ names are read from the target's control block in guest memory. At a switch they
// therefore belong to different threads.
struct ThreadRecord {
  uint64_t seq;
  uint32_t kind, current_tcb, target_tcb, current_state, target_state, current_ptr, target_pc, func, store_pc;
  uint32_t ra, sp, a0, a1, a2, a3, s0, s1, s2, s3, sr, epc;
  uint32_t saved_a0, saved_a1, saved_a2, saved_a3, saved_s0, saved_s1, saved_s2, saved_s3, saved_sp, saved_ra,
      saved_pc, saved_sr;
  uint32_t task_ptr, task_state, task_mode, task_submode, istat, imask, frame;
  uint8_t in_exc;
};

// One escape or resume. target is the address passed with the event, cpu_pc the CPU's own at that
// moment, and jmp the event's code. byte_seq is the serial port's sequence number, which
// handle_restore_trace_window searches by.
struct RestoreRecord {
  uint64_t seq;
  uint32_t kind, jmp, target, cpu_pc, func, store_pc, byte_seq, ra, sp, v0, v1, a0, a1, a2, a3, s0, s1, sr, epc,
      istat, imask, frame;
  uint8_t in_exc;
};

// A null pointer means that recording is off: the log functions return at once and the command
// handlers report a total of 0.
ThreadRecord* s_thread_trace = nullptr;
// Counts the records since the start or the last clear, and is also the number the next record
// gets. It isn't wrapped; only the slot index is masked, so seq minus the ring size tells which
// records are gone.
uint64_t s_thread_trace_seq = 0;
RestoreRecord* s_restore_trace = nullptr;
uint64_t s_restore_trace_seq = 0;
// prev_s holds s0-s3 as they were at this thread's previous record, so a callee-saved register
// that changed while the thread was away shows up within one row. The stk fields are named after
// their offset from sp in hex.
struct SregRecord {
  uint64_t seq;
  uint32_t tcb, func, ra, sp, s[8], prev_s[4], a[4];
  uint32_t stk10, stk14, stk18, stk1c, stk20, stk28, stk40;
  uint32_t task_ptr, task_state, task_mode, task_submode, frame;
  uint8_t reason;  // the thread event's kind
};
SregRecord* s_sreg_trace = nullptr;
uint64_t s_sreg_trace_seq = 0;
// The s0-s3 of each thread at its last record: 64 threads of {tcb, s0-s3}
// (1,280 bytes); a thread not held here reads 0 as its previous values.
constexpr int kSregLast = 64;
// Column 0 is the thread's control block address, columns 1 to 4 its s0-s3.
uint32_t s_sreg_last[kSregLast][5];
// The slot that the next unknown thread takes. It goes round, so the 65th thread replaces the one
// in slot 0.
int s_sreg_last_next = 0;

// The BIOS's thread control block: status word first, the registers from
// offset 8, the resume PC and status register after them.
constexpr uint32_t kTcbRegs = 0x08, kTcbPc = 0x88, kTcbSr = 0x94;
// Guest address of a pointer to the process record, whose first word points to the current
// thread's control block. Reaching the current thread therefore takes two reads.
constexpr uint32_t kProcessPointer = 0x108;

// A null control block reads as 0 instead of fetching an unrelated word from the bottom of guest
// memory.
uint32_t tcb_word(uint32_t tcb, uint32_t offset) { return tcb ? debug_peek_word(tcb + offset) : 0; }
// Register r sits at 8 + 4 * r: sp (29) at 0x7C and ra (31) at 0x84, directly below the resume PC
// at 0x88.
uint32_t tcb_reg(uint32_t tcb, int r) { return tcb_word(tcb, kTcbRegs + 4u * static_cast<uint32_t>(r)); }

// The numbers are the kinds that the core passes with its events, so they must change together
// with the core's. The command rows and the freeze dump both take their names from here.
const char* thread_kind_name(uint32_t kind) {
  switch (kind) {
    case 1: return "save";
    case 2: return "restore";
    case 3: return "change_enter";
    case 4: return "invalid";
    case 5: return "same";
    case 6: return "inactive_current";
    case 7: return "target_missing";
    case 8: return "switch_to";
    case 9: return "switch_back";
    case 10: return "fiber_entry";
    case 11: return "fiber_done";
    case 12: return "fiber_return_restore";
    case 13: return "fiber_dispatch_exit";
    case 20: return "syscall3_enter";
    case 24: return "syscall3_enter_in_exc";
    case 26: return "fiber_dispatch_exit_in_exc";
    case 30: return "inexc_switch_escape";
    case 31: return "inexc_switch_defer";
    case 32: return "deferred_switch_escape";
    case 33: return "deferred_switch_stale";
    case 34: return "syscall3_in_exc_switch";
    default: return "unknown";
  }
}

// These kinds are numbered separately from the thread events: 1 is "save" there and
// "restore_escape" here.
const char* restore_kind_name(uint32_t kind) {
  switch (kind) {
    case 1: return "restore_escape";
    case 2: return "rfe_escape";
    case 3: return "restore_resume";
    case 4: return "rfe_resume";
    default: return "unknown";
  }
}

// Declared ahead because log_thread_event ends by calling it.
void log_sreg(int kind, const CPUState* cpu, uint32_t tcb);

// A thread event from the core: a is the current and b the target TCB.
void log_thread_event(int kind, CPUState* cpu, uint32_t a, uint32_t b, uint32_t pc) {
  // Without the thread ring the function stops here and log_sreg isn't reached, so the
  // saved-register trace depends on this ring too.
  if (!s_thread_trace) return;
  ThreadRecord& r = s_thread_trace[s_thread_trace_seq & (kThreadRing - 1)];
  // The slot may hold an old record. Clearing it makes each field that isn't set below read 0,
  // among them the registers when there is no CPU state.
  std::memset(&r, 0, sizeof r);
  r.seq = s_thread_trace_seq;
  r.kind = static_cast<uint32_t>(kind);
  r.current_tcb = a;
  r.target_tcb = b;
  r.current_state = tcb_word(a, 0);
  r.target_state = tcb_word(b, 0);
  // The BIOS's own idea of the current thread, kept beside the one the core reported so that a
  // disagreement is visible. A null process pointer gives 0.
  const uint32_t process = debug_peek_word(kProcessPointer);
  r.current_ptr = process ? debug_peek_word(process) : 0;
  r.target_pc = pc;
  r.func = g_debug_current_func_addr;
  r.store_pc = g_debug_last_store_pc;
  if (cpu) {
    r.ra = cpu->gpr[PSX_R_RA];
    r.sp = cpu->gpr[PSX_R_SP];
    r.a0 = cpu->gpr[4];
    r.a1 = cpu->gpr[5];
    r.a2 = cpu->gpr[6];
    r.a3 = cpu->gpr[7];
    r.s0 = cpu->gpr[16];
    r.s1 = cpu->gpr[17];
    r.s2 = cpu->gpr[18];
    r.s3 = cpu->gpr[19];
    r.sr = cpu->cop0[PSX_COP0_SR];
    r.epc = cpu->cop0[PSX_COP0_EPC];
  }
  // From here on the values come from the target's block as it stands in guest memory at the
  // event. With no target they all become 0.
  r.saved_a0 = tcb_reg(b, 4);
  r.saved_a1 = tcb_reg(b, 5);
  r.saved_a2 = tcb_reg(b, 6);
  r.saved_a3 = tcb_reg(b, 7);
  r.saved_s0 = tcb_reg(b, 16);
  r.saved_s1 = tcb_reg(b, 17);
  r.saved_s2 = tcb_reg(b, 18);
  r.saved_s3 = tcb_reg(b, 19);
  r.saved_sp = tcb_reg(b, PSX_R_SP);
  r.saved_ra = tcb_reg(b, PSX_R_RA);
  r.saved_pc = tcb_word(b, kTcbPc);
  r.saved_sr = tcb_word(b, kTcbSr);
  r.istat = g_psx_i_stat;
  r.imask = g_psx_i_mask;
  r.frame = static_cast<uint32_t>(s_frame_count);
  r.in_exc = g_psx_in_exception ? 1 : 0;
  // The count last: a reader on another thread never takes a slot that is
  // still being filled for the newest record.
  __atomic_store_n(&s_thread_trace_seq, s_thread_trace_seq + 1, __ATOMIC_RELEASE);
  log_sreg(kind, cpu, a);
}

// The saved-register record of the thread running at a thread event (tcb).
void log_sreg(int kind, const CPUState* cpu, uint32_t tcb) {
  // Without CPU state there is nothing to compare, so no record is made and the thread's previous
  // values stay as they are.
  if (!cpu) return;
  // Allocated on first use. If that fails, this event is lost and the next one tries again.
  if (!s_sreg_trace) {
    s_sreg_trace = static_cast<SregRecord*>(std::calloc(kSregRing, sizeof(SregRecord)));
    if (!s_sreg_trace) return;
  }
  SregRecord& r = s_sreg_trace[s_sreg_trace_seq & (kSregRing - 1)];
  std::memset(&r, 0, sizeof r);
  r.seq = s_sreg_trace_seq;
  r.tcb = tcb;
  r.func = g_debug_current_func_addr;
  r.ra = cpu->gpr[PSX_R_RA];
  r.sp = cpu->gpr[PSX_R_SP];
  // By the MIPS convention s0-s7 are registers 16 to 23 and a0-a3 registers 4 to 7.
  for (int i = 0; i < 8; ++i) r.s[i] = cpu->gpr[16 + i];
  for (int i = 0; i < 4; ++i) r.a[i] = cpu->gpr[4 + i];
  // Finds the thread's row in the table of last values. A zero tcb is kept from matching, since
  // unused rows hold 0 as well; its previous values therefore read 0.
  int slot = -1;
  for (int i = 0; i < kSregLast; ++i)
    if (s_sreg_last[i][0] == tcb && tcb != 0) slot = i;
  if (slot >= 0) {
    // The old values must be copied out before the loop below overwrites them with the current
    // ones.
    for (int i = 0; i < 4; ++i) r.prev_s[i] = s_sreg_last[slot][1 + i];
  } else {
    // A thread not in the table takes over the next slot. Its prev_s stays 0 from the memset, and
    // if the evicted thread returns it counts as new.
    slot = s_sreg_last_next;
    s_sreg_last_next = (s_sreg_last_next + 1) % kSregLast;
    s_sreg_last[slot][0] = tcb;
  }
  for (int i = 0; i < 4; ++i) s_sreg_last[slot][1 + i] = r.s[i];
  // With sp at 0 there is no stack to look at, and the words read 0.
  auto stack = [&](uint32_t off) { return r.sp ? debug_peek_word(r.sp + off) : 0u; };
  r.stk10 = stack(0x10);
  r.stk14 = stack(0x14);
  r.stk18 = stack(0x18);
  r.stk1c = stack(0x1C);
  r.stk20 = stack(0x20);
  r.stk28 = stack(0x28);
  r.stk40 = stack(0x40);
  // The BIOS's process record names the current thread; the thread's
  // status word is the first of its control block. Our BIOS keeps no task
  // mode in the block: mode and submode stay 0.
  const uint32_t process = debug_peek_word(kProcessPointer);
  r.task_ptr = process ? debug_peek_word(process) : 0;
  r.task_state = tcb_word(tcb, 0);
  r.frame = static_cast<uint32_t>(s_frame_count);
  // The kinds named above reach 34, so a byte is enough.
  r.reason = static_cast<uint8_t>(kind);
  // Raised last, once the record is complete. A plain increment is used here; the two freeze dump
  // functions, which pair with the atomic counters, don't read this ring.
  ++s_sreg_trace_seq;
}

// Follows the pattern of log_thread_event, but the registers come from debug_cpu() because the
// caller passes no CPU state.
void log_restore_event(int kind, uint32_t pc, int code) {
  if (!s_restore_trace) return;
  RestoreRecord& r = s_restore_trace[s_restore_trace_seq & (kRestoreRing - 1)];
  std::memset(&r, 0, sizeof r);
  r.seq = s_restore_trace_seq;
  r.kind = static_cast<uint32_t>(kind);
  r.jmp = static_cast<uint32_t>(code);
  r.target = pc;
  r.func = g_debug_current_func_addr;
  r.store_pc = g_debug_last_store_pc;
  // Ties the escape to the serial transfer in progress, so it can be looked up by byte later.
  r.byte_seq = sio_get_seq();
  // Without a CPU the register fields keep the 0 from the memset, and the event itself is still
  // recorded.
  if (const CPUState* cpu = debug_cpu()) {
    r.cpu_pc = cpu->pc;
    r.ra = cpu->gpr[PSX_R_RA];
    r.sp = cpu->gpr[PSX_R_SP];
    r.v0 = cpu->gpr[2];
    r.v1 = cpu->gpr[3];
    r.a0 = cpu->gpr[4];
    r.a1 = cpu->gpr[5];
    r.a2 = cpu->gpr[6];
    r.a3 = cpu->gpr[7];
    r.s0 = cpu->gpr[16];
    r.s1 = cpu->gpr[17];
    r.sr = cpu->cop0[PSX_COP0_SR];
    r.epc = cpu->cop0[PSX_COP0_EPC];
  }
  r.istat = g_psx_i_stat;
  r.imask = g_psx_i_mask;
  r.frame = static_cast<uint32_t>(s_frame_count);
  r.in_exc = g_psx_in_exception ? 1 : 0;
  // The release store pairs with the acquire load in the freeze dump: a reader that sees the new
  // count also sees the fields written before it.
  __atomic_store_n(&s_restore_trace_seq, s_restore_trace_seq + 1, __ATOMIC_RELEASE);
}

// A request number read with automatic base; 1 when the key is present.
bool get_auto(const char* line, const char* key, uint64_t* out) { return debug_get_u64(line, key, out) != 0; }

// ---- Rows ----

void add_thread_row(DebugText& t, const ThreadRecord& r, bool comma) {
  // Column names, their order and the argument list have to be kept in step by hand. A longer row
  // also affects the 1152 bytes per row and the 896-byte reserve in handle_thread_trace.
  t.add("%s{\"seq\":%llu,\"kind\":%u,\"name\":\"%s\",\"current_tcb\":\"0x%08X\",\"target_tcb\":\"0x%08X\","
        "\"current_state\":\"0x%08X\",\"target_state\":\"0x%08X\",\"current_ptr\":\"0x%08X\",\"target_pc\":\"0x%08X\","
        "\"func\":\"0x%08X\",\"store_pc\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"a0\":\"0x%08X\","
        "\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"s0\":\"0x%08X\",\"s1\":\"0x%08X\",\"s2\":\"0x%08X\","
        "\"s3\":\"0x%08X\",\"sr\":\"0x%08X\",\"epc\":\"0x%08X\",\"saved_a0\":\"0x%08X\",\"saved_a1\":\"0x%08X\","
        "\"saved_a2\":\"0x%08X\",\"saved_a3\":\"0x%08X\",\"saved_s0\":\"0x%08X\",\"saved_s1\":\"0x%08X\","
        "\"saved_s2\":\"0x%08X\",\"saved_s3\":\"0x%08X\",\"saved_sp\":\"0x%08X\",\"saved_ra\":\"0x%08X\","
        "\"saved_pc\":\"0x%08X\",\"saved_sr\":\"0x%08X\",\"task_ptr\":\"0x%08X\",\"task_state\":\"0x%08X\","
        "\"task_mode\":\"0x%08X\",\"task_submode\":\"0x%08X\",\"istat\":\"0x%08X\",\"imask\":\"0x%08X\","
        "\"frame\":%u,\"in_exc\":%u}",
        comma ? "," : "", static_cast<unsigned long long>(r.seq), r.kind, thread_kind_name(r.kind), r.current_tcb,
        r.target_tcb, r.current_state, r.target_state, r.current_ptr, r.target_pc, r.func, r.store_pc, r.ra, r.sp,
        r.a0, r.a1, r.a2, r.a3, r.s0, r.s1, r.s2, r.s3, r.sr, r.epc, r.saved_a0, r.saved_a1, r.saved_a2,
        r.saved_a3, r.saved_s0, r.saved_s1, r.saved_s2, r.saved_s3, r.saved_sp, r.saved_ra, r.saved_pc,
        r.saved_sr, r.task_ptr, r.task_state, r.task_mode, r.task_submode, r.istat, r.imask, r.frame,
        static_cast<unsigned>(r.in_exc));
}

// Callers plan with 512 bytes per row. With its widest numbers a row comes close to that, so a new
// field means raising their sizes too.
void add_restore_row(DebugText& t, const RestoreRecord& r, bool comma) {
  t.add("%s{\"seq\":%llu,\"kind\":%u,\"name\":\"%s\",\"jmp\":\"0x%08X\",\"target\":\"0x%08X\",\"cpu_pc\":\"0x%08X\","
        "\"func\":\"0x%08X\",\"store_pc\":\"0x%08X\",\"byte_seq\":%u,\"ra\":\"0x%08X\",\"sp\":\"0x%08X\","
        "\"v0\":\"0x%08X\",\"v1\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\","
        "\"s0\":\"0x%08X\",\"s1\":\"0x%08X\",\"sr\":\"0x%08X\",\"epc\":\"0x%08X\",\"istat\":\"0x%08X\","
        "\"imask\":\"0x%08X\",\"frame\":%u,\"in_exc\":%u}",
        comma ? "," : "", static_cast<unsigned long long>(r.seq), r.kind, restore_kind_name(r.kind), r.jmp, r.target,
        r.cpu_pc, r.func, r.store_pc, r.byte_seq, r.ra, r.sp, r.v0, r.v1, r.a0, r.a1, r.a2, r.a3, r.s0, r.s1, r.sr,
        r.epc, r.istat, r.imask, r.frame, static_cast<unsigned>(r.in_exc));
}

// ---- thread_trace ----

void handle_thread_trace(int id, const char* line) {
  // With no ring the total is 0, which makes the loop below run zero times, so the null pointer
  // isn't used.
  const uint64_t total = s_thread_trace ? s_thread_trace_seq : 0;
  const uint64_t available = std::min(total, kThreadRing);
  // Sequence number of the oldest record still held: a total of 70000 leaves 65536 available and
  // makes 4464 the oldest.
  const uint64_t oldest = total - available;
  int req = json_get_int(line, "count", 200);
  // A negative count becomes 0, a large one is cut to 2048, and the next line cuts it to what the
  // ring holds.
  uint64_t count = req < 0 ? 0 : std::min<uint64_t>(static_cast<uint64_t>(req), 2048);
  count = std::min(count, available);
  const int newest = json_get_int(line, "newest", 0);
  uint64_t seq_lo = 0, frame_lo = 0, frame_hi = 0xFFFFFFFFu, kind = 0, cur = 0, tgt = 0, tcb = 0;
  const bool has_seq_lo = get_auto(line, "seq_lo", &seq_lo);
  get_auto(line, "frame_lo", &frame_lo);
  get_auto(line, "frame_hi", &frame_hi);
  const bool f_kind = get_auto(line, "kind", &kind);
  const bool f_cur = get_auto(line, "current_tcb", &cur);
  const bool f_tgt = get_auto(line, "target_tcb", &tgt);
  const bool f_tcb = get_auto(line, "tcb", &tcb);
  // Tells whether rows may be skipped, which decides where the scan starts.
  const bool filtered = f_kind || f_cur || f_tgt || f_tcb || frame_lo != 0 || frame_hi != 0xFFFFFFFFu;
  uint64_t start;
  if (has_seq_lo) {
    // A seq_lo that is already overwritten moves up to the oldest record, and one beyond the end
    // moves down to the total, which gives an empty list.
    start = std::min(std::max(seq_lo, oldest), total);
    count = std::min(count, total - start);
  } else {
    // Unfiltered, the last count records are enough: total 1000 and count 200 start at 800.
    // Filtered, matches may lie anywhere, so the scan begins at the oldest record.
    start = filtered ? oldest : total - count;
  }
  DebugText t(count * 1152 + 256);
  if (!t.ok()) return debug_reply_error(id, "oom");
  t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id,
        static_cast<unsigned long long>(total), static_cast<unsigned long long>(available));
  uint64_t emitted = 0;
  // Rows stop once fewer than 896 bytes of the planned space are left. For a single row that makes
  // the limit 256, which the opening text stays under, so the row still gets in.
  const size_t limit = count * 1152 >= 896 ? count * 1152 - 896 : 0;
  // k limits the records looked at, emitted the rows written; they differ when a filter skips
  // some.
  for (uint64_t k = 0; k < total - start && emitted < count && t.size() <= limit; ++k) {
    // With newest set the walk goes from the last record back towards start, so the rows come out
    // in falling order.
    const uint64_t i = newest ? total - 1 - k : start + k;
    const ThreadRecord& r = s_thread_trace[i & (kThreadRing - 1)];
    if (r.frame < frame_lo || r.frame > frame_hi) continue;
    if (f_kind && r.kind != kind) continue;
    if (f_cur && r.current_tcb != cur) continue;
    if (f_tgt && r.target_tcb != tgt) continue;
    // tcb matches a thread on either side of the event, while current_tcb and target_tcb each test
    // one side.
    if (f_tcb && r.current_tcb != tcb && r.target_tcb != tcb) continue;
    add_thread_row(t, r, emitted != 0);
    ++emitted;
  }
  char tail[64];
  // The count of rows is known only after the loop, so it goes into the closing text. emitted is
  // 2048 at most, which keeps the tail within 64 bytes.
  std::snprintf(tail, sizeof tail, "],\"emitted\":%llu,\"oldest_seq\":%llu}", static_cast<unsigned long long>(emitted),
                static_cast<unsigned long long>(oldest));
  t.close(tail);
  t.send();
}

void handle_thread_trace_clear(int id, const char*) {
  if (s_thread_trace) std::memset(s_thread_trace, 0, kThreadRing * sizeof(ThreadRecord));
  // Numbering starts again at 0, so a seq_lo remembered from before the clear no longer refers to
  // the same record. The ring itself stays allocated.
  s_thread_trace_seq = 0;
  debug_reply_ok(id);
}

// ---- thread_ctx_ring (the core's ring) ----


void handle_thread_ctx_ring(int id, const char* line) {
  const uint64_t total = g_thread_ctx_ring_seq;
  const uint64_t available = std::min<uint64_t>(total, PSX_SCHED_RING_SIZE);
  const int req = json_get_int(line, "count", 64);
  // At most 256 records, and a negative count gives none.
  const uint64_t n = std::min<uint64_t>(req < 0 ? 0 : static_cast<uint64_t>(std::min(req, 256)), available);
  DebugText t(n * 200 + 256);
  if (!t.ok()) return debug_reply_error(id, "oom");
  t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id,
        static_cast<unsigned long long>(total), static_cast<unsigned long long>(available));
  for (uint64_t k = 0; k < n; ++k) {
    // Takes the last n records, oldest first: total 100 and n 64 give records 36 to 99. Each one
    // is raw bytes with words at fixed offsets and the operation flag in byte 8, so the offsets
    // below must follow the core's layout. The mask needs a ring size that is a power of two.
    const uint8_t* r = g_thread_ctx_ring[(total - n + k) & (PSX_SCHED_RING_SIZE - 1)];
    t.add("%s{\"seq\":%u,\"frame\":%u,\"op\":\"%s\",\"tcb\":\"0x%08X\",\"resume_pc\":\"0x%08X\",\"sp\":\"0x%08X\","
          "\"ra\":\"0x%08X\",\"sr\":\"0x%08X\",\"epc\":\"0x%08X\"}",
          k ? "," : "", debug_rec32(r, 0), debug_rec32(r, 4), r[8] ? "restore" : "save", debug_rec32(r, 12), debug_rec32(r, 16), debug_rec32(r, 20),
          debug_rec32(r, 24), debug_rec32(r, 28), debug_rec32(r, 32));
  }
  t.close("]}");
  t.send();
}

// ---- restore_trace ----

void handle_restore_trace(int id, const char* line) {
  const uint64_t total = s_restore_trace ? s_restore_trace_seq : 0;
  const uint64_t available = std::min(total, kRestoreRing);
  const int req = json_get_int(line, "count", 200);
  // The limit equals the ring size, so one request can fetch the whole ring; its buffer then takes
  // 32 MiB.
  const uint64_t n = std::min<uint64_t>(req < 0 ? 0 : std::min<uint64_t>(static_cast<uint64_t>(req), 65536), available);
  DebugText t(n * 512 + 256);
  if (!t.ok()) return debug_reply_error(id, "oom");
  t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id,
        static_cast<unsigned long long>(total), static_cast<unsigned long long>(available));
  // Leaves room at the end for the closing text. Without records the limit is 0 and the loop
  // doesn't run.
  const size_t limit = n * 512 >= 256 ? n * 512 - 256 : 0;
  for (uint64_t k = 0; k < n && t.size() <= limit; ++k)
    add_restore_row(t, s_restore_trace[(total - n + k) & (kRestoreRing - 1)], k != 0);
  t.close("]}");
  t.send();
}

void handle_restore_trace_window(int id, const char* line) {
  // The key is required; a missing or negative one ends in the error.
  const int byte_seq = json_get_int(line, "byte_seq", -1);
  if (byte_seq < 0) return debug_reply_error(id, "missing byte_seq");
  const int before = std::max(0, json_get_int(line, "before", 8));
  const int after = std::max(0, json_get_int(line, "after", 16));
  const uint64_t total = s_restore_trace ? s_restore_trace_seq : 0;
  const uint64_t available = std::min(total, kRestoreRing);
  // Keeps the window from going below 0: byte 5 with 8 before starts at 0. By default byte 100
  // gives 92 to 116, both ends included.
  const uint64_t lo = before >= byte_seq ? 0 : static_cast<uint64_t>(byte_seq - before);
  // Added in 64 bits, since two large ints could overflow.
  const uint64_t hi = static_cast<uint64_t>(byte_seq) + static_cast<uint64_t>(after);
  constexpr size_t kBuffer = 4u << 20;
  DebugText t(kBuffer);
  if (!t.ok()) return debug_reply_error(id, "oom");
  t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"byte_seq\":%d,\"entries\":[", id,
        static_cast<unsigned long long>(total), static_cast<unsigned long long>(available), byte_seq);
  uint64_t emitted = 0;
  // Looks through the whole ring, as a byte's records can't be found by index: several escapes may
  // share one byte_seq. It stops early when fewer than 512 bytes remain.
  for (uint64_t i = total - available; i < total && t.size() <= kBuffer - 512; ++i) {
    const RestoreRecord& r = s_restore_trace[i & (kRestoreRing - 1)];
    if (r.byte_seq < lo || r.byte_seq > hi) continue;
    add_restore_row(t, r, emitted != 0);
    ++emitted;
  }
  char tail[40];
  std::snprintf(tail, sizeof tail, "],\"emitted\":%llu}", static_cast<unsigned long long>(emitted));
  t.close(tail);
  t.send();
}

void handle_restore_trace_clear(int id, const char*) {
  if (s_restore_trace) std::memset(s_restore_trace, 0, kRestoreRing * sizeof(RestoreRecord));
  s_restore_trace_seq = 0;
  debug_reply_ok(id);
}

// ---- Callee-saved register trace ----

uint64_t sreg_oldest() { return s_sreg_trace_seq > kSregRing ? s_sreg_trace_seq - kSregRing : 0; }
// The slot's own seq has to equal the number asked for; otherwise the slot holds another record
// and the result is null. Callers keep n below the total, because a cleared slot also carries seq
// 0.
const SregRecord* sreg_at(uint64_t n) {
  const SregRecord* r = s_sreg_trace ? &s_sreg_trace[n & (kSregRing - 1)] : nullptr;
  return r && r->seq == n ? r : nullptr;
}

// Hands back the result of the add, and the dump stops at the first row that reports failure.
bool add_sreg_row(DebugText& t, const SregRecord& r, bool comma) {
  return t.add("%s{\"seq\":%llu,\"tcb\":\"0x%08X\",\"func\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\","
               "\"s0\":\"0x%08X\",\"s1\":\"0x%08X\",\"s2\":\"0x%08X\",\"s3\":\"0x%08X\",\"s4\":\"0x%08X\","
               "\"s5\":\"0x%08X\",\"s6\":\"0x%08X\",\"s7\":\"0x%08X\",\"prev_s0\":\"0x%08X\",\"prev_s1\":\"0x%08X\","
               "\"prev_s2\":\"0x%08X\",\"prev_s3\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\","
               "\"a3\":\"0x%08X\",\"stk10\":\"0x%08X\",\"stk14\":\"0x%08X\",\"stk18\":\"0x%08X\",\"stk1c\":\"0x%08X\","
               "\"stk20\":\"0x%08X\",\"stk28\":\"0x%08X\",\"stk40\":\"0x%08X\",\"task_ptr\":\"0x%08X\","
               "\"task_state\":\"0x%08X\",\"task_mode\":\"0x%08X\",\"task_submode\":\"0x%08X\",\"frame\":%u,"
               "\"reason\":%u}",
               comma ? "," : "", static_cast<unsigned long long>(r.seq), r.tcb, r.func, r.ra, r.sp, r.s[0], r.s[1],
               r.s[2], r.s[3], r.s[4], r.s[5], r.s[6], r.s[7], r.prev_s[0], r.prev_s[1], r.prev_s[2], r.prev_s[3],
               r.a[0], r.a[1], r.a[2], r.a[3], r.stk10, r.stk14, r.stk18, r.stk1c, r.stk20, r.stk28, r.stk40,
               r.task_ptr, r.task_state, r.task_mode, r.task_submode, r.frame, r.reason);
}

void handle_sreg_trace_dump(int id, const char* line) {
  const uint64_t total = s_sreg_trace_seq, oldest = sreg_oldest();
  // The lower limit of 1 matters for the loop below, where count * 1024 - 768 would wrap around
  // with a count of 0.
  const uint64_t count = static_cast<uint64_t>(std::clamp(json_get_int(line, "count", 256), 1, 4096));
  const int newest = json_get_int(line, "newest", 0);
  uint64_t seq_lo = 0, frame_lo = 0, frame_hi = 0xFFFFFFFFu;
  uint32_t tcb = 0, func_lo = 0, func_hi = 0xFFFFFFFFu;
  const bool has_seq_lo = get_auto(line, "seq_lo", &seq_lo);
  // tcb and the func range are read as hex, while the sequence and frame numbers use automatic
  // base, so frames may be given in decimal.
  const bool f_tcb = debug_get_hex(line, "tcb", &tcb) != 0;
  debug_get_hex(line, "func_lo", &func_lo);
  debug_get_hex(line, "func_hi", &func_hi);
  get_auto(line, "frame_lo", &frame_lo);
  get_auto(line, "frame_hi", &frame_hi);
  const bool filtered = f_tcb || func_lo != 0 || func_hi != 0xFFFFFFFFu || frame_lo != 0 || frame_hi != 0xFFFFFFFFu;
  // Three starting points: the last count records by default, the requested seq_lo if given, or
  // the oldest record when a filter is set. seq_lo wins over the filters, which still apply from
  // there on.
  uint64_t start = std::max(total > count ? total - count : 0, oldest);
  if (has_seq_lo)
    start = std::min(std::max(seq_lo, oldest), total);
  else if (filtered)
    start = oldest;
  DebugText t(count * 1024 + 256);
  if (!t.ok()) return debug_reply_error(id, "oom");
  t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"oldest_seq\":%llu,\"entries\":[", id,
        static_cast<unsigned long long>(total), static_cast<unsigned long long>(total - oldest),
        static_cast<unsigned long long>(oldest));
  uint64_t emitted = 0;
  for (uint64_t k = 0; k < total - start && emitted < count && t.size() < count * 1024 - 768; ++k) {
    const SregRecord* r = sreg_at(newest ? total - 1 - k : start + k);
    // The func range leaves out its upper end and the frame range includes it: func_hi 0x80020000
    // stops just before that address, frame_hi 500 still shows frame 500.
    if (!r || (f_tcb && r->tcb != tcb) || r->func < func_lo || r->func >= func_hi || r->frame < frame_lo ||
        r->frame > frame_hi)
      continue;
    if (!add_sreg_row(t, *r, emitted != 0)) break;
    ++emitted;
  }
  debug_text_send_emitted(t, static_cast<unsigned>(emitted));
}

// The guest's three yield points, where a thread gives the CPU up.
bool is_yield_point(uint32_t func) { return func == 0x800223E0u || func == 0x800171D4u || func == 0x8005B40Cu; }

// Looks for one record that fits the conditions and returns it with its neighbours in the ring, to
// show what led up to it and what followed.
void handle_sreg_trace_find(int id, const char* line) {
  const uint64_t total = s_sreg_trace_seq, oldest = sreg_oldest();
  if (total == 0)
    return debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"found\":false,\"total\":0,\"entries\":[]}", id);
  uint32_t tcb = 0;
  const bool f_tcb = debug_get_hex(line, "tcb", &tcb) != 0;
  uint64_t frame_lo = 0, frame_hi = 0xFFFFFFFFu;
  get_auto(line, "frame_lo", &frame_lo);
  get_auto(line, "frame_hi", &frame_hi);
  // Both conditions are on unless the request turns them off: s0 and s1 must both be 0, and the
  // running function must be one of the yield points.
  const bool zero = json_get_int(line, "zero", 1) != 0;
  const bool yield_only = json_get_int(line, "yield_only", 1) != 0;
  const bool newest = json_get_int(line, "newest", 0) != 0;
  const uint64_t window = static_cast<uint64_t>(std::clamp(json_get_int(line, "window", 24), 0, 80));
  const SregRecord* match = nullptr;
  // Ends at the first match, which is the earliest one, or the latest with newest set.
  for (uint64_t k = 0; k < total - oldest && !match; ++k) {
    const SregRecord* r = sreg_at(newest ? total - 1 - k : oldest + k);
    if (!r || (f_tcb && r->tcb != tcb) || r->frame < frame_lo || r->frame > frame_hi) continue;
    if ((yield_only && !is_yield_point(r->func)) || (zero && (r->s[0] != 0 || r->s[1] != 0))) continue;
    match = r;
  }
  if (!match)
    return debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"oldest_seq\":%llu,\"found\":false,\"entries\":[]}",
        id, static_cast<unsigned long long>(total), static_cast<unsigned long long>(total - oldest),
        static_cast<unsigned long long>(oldest));
  // 640 bytes for each row of the window and its match: the default of 24 on each side gives 49
  // rows and 31360 bytes.
  const size_t cap = (2 * window + 1) * 640;
  DebugText t(cap + 512);
  if (!t.ok()) return debug_reply_error(id, "oom");
  t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"oldest_seq\":%llu,\"found\":true,"
        "\"match_seq\":%llu,\"match_frame\":%u,\"entries\":[",
        id, static_cast<unsigned long long>(total), static_cast<unsigned long long>(total - oldest),
        static_cast<unsigned long long>(oldest), static_cast<unsigned long long>(match->seq), match->frame);
  // Clipped to what the ring still holds. A match at seq 10 with a window of 24 starts at 0, not
  // at a wrapped number.
  const uint64_t lo = std::max(match->seq > window ? match->seq - window : 0, oldest);
  // One past the last row, so the match counts as part of the window and a window of 0 shows just
  // the match.
  const uint64_t hi = std::min(match->seq + window + 1, total);
  bool comma = false;
  for (uint64_t n = lo; n < hi && t.size() + 128 < cap; ++n) {
    const SregRecord* r = sreg_at(n);
    // Rows of other threads are left out when tcb is given, yet they still use up window
    // positions, so fewer rows may come back than the window suggests.
    if (!r || (f_tcb && r->tcb != tcb)) continue;
    if (!t.add("%s{\"seq\":%llu,\"frame\":%u,\"tcb\":\"0x%08X\",\"func\":\"0x%08X\",\"ra\":\"0x%08X\","
               "\"sp\":\"0x%08X\",\"s0\":\"0x%08X\",\"s1\":\"0x%08X\",\"s2\":\"0x%08X\",\"s3\":\"0x%08X\","
               "\"prev_s0\":\"0x%08X\",\"prev_s1\":\"0x%08X\",\"stk10\":\"0x%08X\",\"stk14\":\"0x%08X\","
               "\"stk18\":\"0x%08X\",\"stk1c\":\"0x%08X\",\"stk20\":\"0x%08X\",\"stk40\":\"0x%08X\","
               "\"task_state\":\"0x%08X\",\"task_mode\":\"0x%08X\",\"reason\":%u}",
               comma ? "," : "", static_cast<unsigned long long>(r->seq), r->frame, r->tcb, r->func, r->ra, r->sp,
               r->s[0], r->s[1], r->s[2], r->s[3], r->prev_s[0], r->prev_s[1], r->stk10, r->stk14, r->stk18,
               r->stk1c, r->stk20, r->stk40, r->task_state, r->task_mode, r->reason))
      break;
    comma = true;
  }
  t.close("]}");
  t.send();
}

void handle_sreg_trace_stats(int id, const char*) {
  const uint64_t total = s_sreg_trace_seq;
  // available stops growing at the capacity: a total of 300000 has its oldest record at 37856 and
  // 262144 available.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"capacity\":%llu}", id,
                        static_cast<unsigned long long>(total),
                        static_cast<unsigned long long>(total - sreg_oldest()),
                        static_cast<unsigned long long>(kSregRing));
}

void handle_sreg_trace_clear(int id, const char*) {
  if (s_sreg_trace) std::memset(s_sreg_trace, 0, kSregRing * sizeof(SregRecord));
  // The last-value table goes too, so the first record of each thread after a clear has 0 as its
  // previous values, not ones from before.
  std::memset(s_sreg_last, 0, sizeof s_sreg_last);
  s_sreg_last_next = 0;
  s_sreg_trace_seq = 0;
  debug_reply_ok(id);
}

}  // namespace

// The handlers are local to this file and reachable through this table, which extern exports
// despite its const. The null row closes it.
extern const DebugCommand kThreadTraceCommands[] = {
    {"thread_trace", handle_thread_trace},
    {"thread_trace_clear", handle_thread_trace_clear},
    {"thread_ctx_ring", handle_thread_ctx_ring},
    {"restore_trace", handle_restore_trace},
    {"restore_trace_window", handle_restore_trace_window},
    {"restore_trace_clear", handle_restore_trace_clear},
    {"sreg_trace_dump", handle_sreg_trace_dump},
    {"sreg_trace_find", handle_sreg_trace_find},
    {"sreg_trace_stats", handle_sreg_trace_stats},
    {"sreg_trace_clear", handle_sreg_trace_clear},
    {nullptr, nullptr},
};

// Creates the rings that are still missing. A second call leaves existing rings and their records
// in place, and events that arrive earlier are dropped by the null tests in the log functions.
void debug_thread_trace_init() {
  if (!s_thread_trace)
    s_thread_trace = static_cast<ThreadRecord*>(dbg_ring_alloc("thread trace", kThreadRing, sizeof(ThreadRecord)));
  if (!s_restore_trace)
    s_restore_trace =
        static_cast<RestoreRecord*>(dbg_ring_alloc("restore trace", kRestoreRing, sizeof(RestoreRecord)));
}

// The entry points for the core: the log functions are local to this file, so these two forward to
// them.
void debug_thread_log_event(int kind, CPUState* cpu, uint32_t a, uint32_t b, uint32_t pc) {
  log_thread_event(kind, cpu, a, b, pc);
}
void debug_thread_log_restore(int kind, uint32_t pc, int code) { log_restore_event(kind, pc, code); }

// ---- Freeze dump sections ----

extern "C" void debug_server_freeze_dump_thread_trace_json(FILE* f, uint32_t limit) {
  // Without a file nothing is written; otherwise the output is a JSON array by itself, "[]" when
  // there is no ring or no record.
  if (!f) return;
  std::fputc('[', f);
  const ThreadRecord* ring = dbg_load(s_thread_trace);
  // The acquire load pairs with the release store in log_thread_event, so the records below this
  // count were filled in before it was read.
  const uint64_t seq = __atomic_load_n(&s_thread_trace_seq, __ATOMIC_ACQUIRE);
  // The smallest of the caller's limit, the records made and the ring size. The rows are the last
  // n, oldest first.
  const uint64_t n = ring ? std::min<uint64_t>({limit, seq, kThreadRing}) : 0;
  for (uint64_t k = 0; k < n; ++k) {
    const ThreadRecord& r = ring[(seq - n + k) & (kThreadRing - 1)];
    // Loaded once and used twice, so that the number and the name in a row agree even if the slot
    // is rewritten meanwhile.
    const uint32_t kind = dbg_load(r.kind);
    // Goes straight to the file, without a text buffer to size, and with fewer columns than the
    // thread_trace command.
    std::fprintf(f,
                 "%s\n{\"seq\":%llu,\"kind\":%u,\"name\":\"%s\",\"current_tcb\":\"0x%08X\",\"target_tcb\":\"0x%08X\","
                 "\"current_state\":\"0x%08X\",\"target_state\":\"0x%08X\",\"target_pc\":\"0x%08X\",\"func\":\"0x%08X\","
                 "\"store_pc\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
                 "\"sr\":\"0x%08X\",\"epc\":\"0x%08X\",\"istat\":\"0x%08X\",\"imask\":\"0x%08X\",\"frame\":%u,"
                 "\"in_exc\":%u}",
                 k ? "," : "", static_cast<unsigned long long>(dbg_load(r.seq)), kind, thread_kind_name(kind),
                 dbg_load(r.current_tcb), dbg_load(r.target_tcb), dbg_load(r.current_state),
                 dbg_load(r.target_state), dbg_load(r.target_pc), dbg_load(r.func), dbg_load(r.store_pc),
                 dbg_load(r.ra), dbg_load(r.sp), dbg_load(r.a0), dbg_load(r.a1), dbg_load(r.sr), dbg_load(r.epc),
                 dbg_load(r.istat), dbg_load(r.imask), dbg_load(r.frame), static_cast<unsigned>(dbg_load(r.in_exc)));
  }
  std::fputc(']', f);
}

extern "C" void debug_server_freeze_dump_restore_trace_json(FILE* f, uint32_t limit) {
  if (!f) return;
  std::fputc('[', f);
  const RestoreRecord* ring = dbg_load(s_restore_trace);
  // The same pairing, here with log_restore_event: the count is read once and the whole dump works
  // from that value, even if more records arrive.
  const uint64_t seq = __atomic_load_n(&s_restore_trace_seq, __ATOMIC_ACQUIRE);
  const uint64_t n = ring ? std::min<uint64_t>({limit, seq, kRestoreRing}) : 0;
  for (uint64_t k = 0; k < n; ++k) {
    // Adding k before masking lets the walk cross the ring's end: with seq 65540 and n 8 it reads
    // slots 65532 to 65535, then 0 to 3.
    const RestoreRecord& r = ring[(seq - n + k) & (kRestoreRing - 1)];
    const uint32_t kind = dbg_load(r.kind);
    std::fprintf(f,
                 "%s\n{\"seq\":%llu,\"kind\":%u,\"name\":\"%s\",\"jmp\":\"0x%08X\",\"target\":\"0x%08X\","
                 "\"cpu_pc\":\"0x%08X\",\"func\":\"0x%08X\",\"store_pc\":\"0x%08X\",\"byte_seq\":%u,\"ra\":\"0x%08X\","
                 "\"sp\":\"0x%08X\",\"sr\":\"0x%08X\",\"epc\":\"0x%08X\",\"istat\":\"0x%08X\",\"imask\":\"0x%08X\","
                 "\"frame\":%u,\"in_exc\":%u}",
                 k ? "," : "", static_cast<unsigned long long>(dbg_load(r.seq)), kind, restore_kind_name(kind),
                 dbg_load(r.jmp), dbg_load(r.target), dbg_load(r.cpu_pc), dbg_load(r.func), dbg_load(r.store_pc),
                 dbg_load(r.byte_seq), dbg_load(r.ra), dbg_load(r.sp), dbg_load(r.sr), dbg_load(r.epc),
                 dbg_load(r.istat), dbg_load(r.imask), dbg_load(r.frame), static_cast<unsigned>(dbg_load(r.in_exc)));
  }
  std::fputc(']', f);
}
