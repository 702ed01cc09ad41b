// Interrupt, exception and BIOS event diagnostics: how interrupts are
// raised, delivered and returned from, how the guest changes I_MASK, what
// the BIOS event control blocks hold, and three small rings around
// dispatch (stack domains, the dispatch tail, the stores to the game's
// loop word at 0x80079D44). Every ring is written on the emulation thread,
// where these commands run, so no record is seen half-written.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/cycles.h"
#include "core/exceptions.h"
#include "core/memory.h"
#include "debug/debug_protocol.h"
#include "debug/fntrace.h"
#include "debug_server_internal.h"
#include "debug_text.h"
#include "devices/dma.h"
#include "psx_cpu.h"
#include "psx_debug.h"
#include "psx_irq.h"

namespace {


// Answers debug commands by turning interrupt, event and dispatch state into JSON, and records the
// snapshots of the event walk ring. Handlers either build the reply in a DebugText buffer, whose
// allocation may fail, or stream it in pieces. Ring dumps share one scheme: a running total gives
// the newest sequence number, the window is limited to what exists and what the ring holds, and
// records go out oldest first. The event walk ring is filled by evcb_walk_note and
// evcb_walk_unwound, which other code calls, while the rest is read from state kept elsewhere. The
// table at the end ties command names to handlers.
void handle_irq_state(int id, const char*) {
  const CPUState* cpu = debug_cpu();
  const uint32_t sr = cpu ? cpu->cop0[PSX_COP0_SR] : 0;
  const uint32_t stat = g_psx_i_stat, mask = g_psx_i_mask;
  // pending holds only raised sources that are also unmasked. The three flags are single bits of
  // SR, 0, 10 and 22: 0x00400401 shows IEc, IM2 and BEV all as 1. Without a CPU, SR reads as 0.
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"pending\":\"0x%08X\","
      "\"cop0_sr\":\"0x%08X\",\"IEc\":%u,\"IM2\":%u,\"BEV\":%u,\"dpcr\":\"0x%08X\",\"dicr\":\"0x%08X\"}",
      id, stat, mask, stat & mask, sr, sr & 1u, (sr >> 10) & 1u, (sr >> 22) & 1u, dma_get_dpcr(), dma_get_dicr());
}

// Index order of g_exc_src_deliveries and g_exc_src_cycles; a name moved here would label another
// source's numbers.
const char* const kSourceNames[12] = {"vblank", "gpu",  "cdrom", "dma",  "tmr0",     "tmr1",
                                      "tmr2",   "sio0", "sio1",  "spu",  "lightpen", "sw"};

void handle_irq_exc_stats(int id, const char*) {
  DebugText t(2048);
  if (!t.ok()) return debug_reply_error(id, "oom");
  // The delivery count is the sequence number of the interrupt context ring, so it matches "total"
  // in irqctx_ring.
  t.add("{\"id\":%d,\"ok\":true,\"cycle\":%llu,\"frame\":%llu,\"deliveries\":%llu,\"exits\":%llu,\"exc_cycles\":%llu,"
        "\"src\":{",
        id, static_cast<unsigned long long>(psx_get_cycle_count()), static_cast<unsigned long long>(s_frame_count),
        static_cast<unsigned long long>(g_irqctx_seq), static_cast<unsigned long long>(g_exc_exits_total),
        static_cast<unsigned long long>(g_exc_cycles_total));
  for (int i = 0; i < 12; ++i)
    t.add("%s\"%s\":{\"n\":%llu,\"cyc\":%llu}", i ? "," : "", kSourceNames[i],
          static_cast<unsigned long long>(g_exc_src_deliveries[i]),
          static_cast<unsigned long long>(g_exc_src_cycles[i]));
  t.close("}}");
  t.send();
}

// The frame bounds are inclusive, and -1 leaves a side open. They filter the newest count records
// and do not search further back, so a narrow range may return few entries or none even though
// older ones would match.
void handle_irqctx_ring(int id, const char* line) {
  const int frame_lo = json_get_int(line, "frame_lo", -1);
  const int frame_hi = json_get_int(line, "frame_hi", -1);
  const int req = std::clamp(json_get_int(line, "count", 128), 1, 4096);
  const uint64_t total = g_irqctx_seq;
  // Limiting to total keeps total - n below from wrapping when few records exist, and limiting to
  // the ring size keeps overwritten slots from being listed twice.
  const uint64_t n = std::min<uint64_t>({static_cast<uint64_t>(req), total, PSX_IRQCTX_RING_SIZE});
  DebugText t(n * 480 + 512);
  if (!t.ok()) return debug_reply_error(id, "oom");
  t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, static_cast<unsigned long long>(total));
  unsigned emitted = 0;
  // Budgets 480 bytes a record and stops when that budget is used up, leaving the extra 512 for
  // the last record and the closing text.
  for (uint64_t k = 0; k < n && t.size() < n * 480; ++k) {
    // Masking works as a modulo only while the ring size is a power of two. With total 10 and n 4
    // this visits sequence numbers 6, 7, 8 and 9.
    const uint8_t* r = g_irqctx_ring[(total - n + k) & (PSX_IRQCTX_RING_SIZE - 1)];
    const uint32_t frame = debug_rec32(r, 16);
    // A negative lower bound needs its own branch: cast to unsigned, -1 would be 0xFFFFFFFF and
    // reject nearly all frames.
    if (frame_lo < 0) {
      if (frame_hi >= 0 && frame > static_cast<uint32_t>(frame_hi)) continue;
    } else if (frame < static_cast<uint32_t>(frame_lo) || (frame_hi >= 0 && frame > static_cast<uint32_t>(frame_hi))) {
      continue;
    }
    // The record is raw bytes, read by offset, and the offsets do not follow the printed order.
    // Format and arguments must be changed together; 0, 8 and 112 are 64-bit fields.
    t.add("%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"vblank\":%u,\"d44\":\"0x%08X\",\"cdrom_active\":%u,"
          "\"dma_depth\":%d,\"sr\":\"0x%08X\",\"istat\":\"0x%08X\",\"imask\":\"0x%08X\",\"take_pc\":\"0x%08X\","
          "\"real_epc\":\"0x%08X\",\"exit_pc\":\"0x%08X\",\"exit_reason\":%u,\"same_thread\":%u,\"restored\":%u,"
          "\"v0_exit\":\"0x%08X\",\"v0_saved\":\"0x%08X\",\"v1_exit\":\"0x%08X\",\"v1_saved\":\"0x%08X\","
          "\"ra_exit\":\"0x%08X\",\"ra_saved\":\"0x%08X\",\"redirects\":%u,\"entry_sp\":\"0x%08X\",\"pump_site\":%u,"
          "\"exit_cycle\":%llu}",
          emitted ? "," : "", static_cast<unsigned long long>(debug_rec64(r, 0)), static_cast<unsigned long long>(debug_rec64(r, 8)),
          frame, debug_rec32(r, 40), debug_rec32(r, 32), debug_rec32(r, 36), static_cast<int32_t>(debug_rec32(r, 44)), debug_rec32(r, 28), debug_rec32(r, 20),
          debug_rec32(r, 24), debug_rec32(r, 48), debug_rec32(r, 52), debug_rec32(r, 56), debug_rec32(r, 60), debug_rec32(r, 64), debug_rec32(r, 68), debug_rec32(r, 72),
          debug_rec32(r, 76), debug_rec32(r, 80), debug_rec32(r, 84), debug_rec32(r, 88), debug_rec32(r, 92), debug_rec32(r, 96), debug_rec32(r, 100), debug_rec32(r, 104),
          static_cast<unsigned long long>(debug_rec64(r, 112)));
    // Counted apart from k because filtered records are skipped: the comma must depend on what was
    // written, not on the position in the ring.
    ++emitted;
  }
  debug_text_send_emitted(t, emitted);
}

void handle_imask_trace(int id, const char* line) {
  int32_t next = 0, total = 0;
  const PsxImaskTraceEntry* ring = memory_get_imask_trace(&next, &total);
  int count = std::clamp(json_get_int(line, "count", 64), 1, PSX_IMASK_TRACE_ENTRIES);
  // Never more than was recorded; a negative total counts as none.
  if (count > total) count = total < 0 ? 0 : total;
  const int only_b7c = json_get_int(line, "only_b7c", 0);
  // The header goes out before filtering, so count is the window examined and can exceed the
  // number of entries when only_b7c is set.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"bit7_sets\":%u,\"bit7_clears\":%u,\"total\":%d,\"count\":%d,"
                        "\"entries\":[",
                        id, memory_get_imask_bit7_set_count(), memory_get_imask_bit7_clear_count(), total, count);
  bool first = true;
  for (int k = 0; ring && k < count; ++k) {
    // next is the slot after the newest entry. Adding the ring size keeps the sum from going
    // negative: with next 2 and count 4 the slots are size-2, size-1, 0 and 1.
    const PsxImaskTraceEntry& e =
        ring[static_cast<uint32_t>(next - count + k + PSX_IMASK_TRACE_ENTRIES) % PSX_IMASK_TRACE_ENTRIES];
    if (only_b7c && !e.bit7_cleared) continue;
    if (!first) debug_server_send_line(",");
    first = false;
    debug_server_send_fmt("{\"old\":\"0x%03X\",\"new\":\"0x%03X\",\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"w\":%u,"
                          "\"b7s\":%u,\"b7c\":%u,\"exc\":%u}",
                          e.old_mask, e.new_mask, e.func_addr, e.store_pc, e.width_bits, e.bit7_set, e.bit7_cleared,
                          e.in_exception);
  }
  debug_server_send_line("]}");
}

// ---- BIOS event control blocks ----

constexpr uint32_t kEvcbEntryBytes = 28;
// Bounds the entries array. A table of 924 bytes would divide into 33 entries and is cut to 32;
// one of 120 bytes gives 4, the odd 8 bytes being ignored.
constexpr uint32_t kEvcbMaxEntries = 32;

// One view of the event table with the registers at that moment. Of the seven words in a 28-byte
// entry, the first five are kept.
struct EvcbSnapshot {
  uint32_t base, total_bytes, entry_count, a0, a1, v0, counter_7514, flag_755a, flag_75c0;
  uint64_t frame;
  uint32_t entries[kEvcbMaxEntries][5];
};

void take_evcb_snapshot(const CPUState* cpu, EvcbSnapshot* s) {
  // Entries that are not read below must be zero, since a ring slot is reused and would otherwise
  // show values from an older snapshot.
  std::memset(s, 0, sizeof *s);
  // The BIOS keeps the address and byte size of its event table in these two low RAM words, so
  // they are read again for each snapshot.
  s->base = debug_peek_word(0x120);
  s->total_bytes = debug_peek_word(0x124);
  // Registers 4, 5 and 2 are a0, a1 and v0 in the MIPS convention: at a function's entry the first
  // two are its arguments, at its return v0 is the result.
  s->a0 = cpu->gpr[4];
  s->a1 = cpu->gpr[5];
  s->v0 = cpu->gpr[2];
  // Fixed words of the game's event bookkeeping.
  s->counter_7514 = debug_peek_word(0x7514);
  s->flag_755a = debug_peek_byte(0x755A);
  s->flag_75c0 = debug_peek_word(0x75C0);
  s->frame = s_frame_count;
  // A table too small for one entry leaves entry_count at 0, with the registers and fixed words
  // still filled in.
  if (s->total_bytes < kEvcbEntryBytes) return;
  // Larger than 923 bytes holds at least 32 entries of 28.
  s->entry_count = s->total_bytes > 923 ? kEvcbMaxEntries : s->total_bytes / kEvcbEntryBytes;
  // Turns a guest pointer into a RAM offset. With a RAM mask of 0x1FFFFF, 0xA000E028 becomes
  // 0xE028.
  const uint32_t offset = s->base & g_psx_ram_mask & 0x7FFFFFu;
  for (uint32_t i = 0; i < s->entry_count; ++i) {
    const uint64_t at = static_cast<uint64_t>(offset) + static_cast<uint64_t>(i) * kEvcbEntryBytes;
    // The whole entry must lie within RAM, and 64-bit arithmetic keeps the sum from wrapping.
    // entry_count is not lowered, so the entries left out are sent as zeros.
    if (at + kEvcbEntryBytes > g_psx_ram_size) break;
    for (uint32_t w = 0; w < 5; ++w) s->entries[i][w] = debug_peek_word(static_cast<uint32_t>(at) + 4 * w);
  }
}

void send_snapshot(const EvcbSnapshot& s, uint64_t seq, uint64_t fn_entry_seq, bool exit);

void handle_evcb_snapshot(int id, const char*) {
  const CPUState* cpu = debug_cpu();
  if (!cpu) return debug_reply_error(id, "no cpu ptr");
  EvcbSnapshot s;
  take_evcb_snapshot(cpu, &s);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"snapshot\":", id);
  // This snapshot is not in the ring, so both sequence numbers are the largest 64-bit value, and
  // its tag reads "entry" although no call is involved.
  send_snapshot(s, ~0ull, ~0ull, false);
  debug_server_send_line("}");
}

// Sends one complete JSON object and nothing around it; the caller supplies commas and the
// enclosing brackets.
void send_snapshot(const EvcbSnapshot& s, uint64_t seq, uint64_t fn_entry_seq, bool exit) {
  debug_server_send_fmt(
      "{\"seq\":%llu,\"fn_entry_seq\":%llu,\"tag\":\"%s\","
      "\"evcb_base\":\"0x%08X\",\"evcb_total_bytes\":%u,\"entry_count\":%u,\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
      "\"v0\":\"0x%08X\",\"counter_7514\":\"0x%08X\",\"flag_755A\":\"0x%08X\",\"flag_75C0\":\"0x%08X\",\"frame\":%llu,"
      "\"entries\":[",
      static_cast<unsigned long long>(seq), static_cast<unsigned long long>(fn_entry_seq), exit ? "exit" : "entry",
      s.base, s.total_bytes, s.entry_count, s.a0, s.a1, s.v0, s.counter_7514, s.flag_755a, s.flag_75c0,
      static_cast<unsigned long long>(s.frame));
  for (uint32_t i = 0; i < s.entry_count; ++i) {
    if (i) debug_server_send_line(",");
    debug_server_send_fmt("{\"i\":%u,\"class\":\"0x%08X\",\"status\":\"0x%08X\",\"event_spec\":\"0x%08X\","
                          "\"mode\":\"0x%08X\",\"fhandler\":\"0x%08X\"}",
                          i, s.entries[i][0], s.entries[i][1], s.entries[i][2], s.entries[i][3], s.entries[i][4]);
  }
  debug_server_send_line("]}");
}

// ---- The EvCB walk ring ----
// While the function trace is on, each call of the BIOS's event functions
// (B0 07-0D and 20) is bracketed by two snapshots of the event table: at
// its entry and at its return (the ring of the function trace pairs the
// two), so a walk shows what each call changed.

constexpr uint64_t kEvcbRing = 4096;
// seq numbers the snapshots and picks the slot. fn_entry_seq is the caller's number, stored as
// given, for matching a snapshot to its call.
struct EvcbWalkRecord {
  uint64_t seq, fn_entry_seq;
  uint8_t exit;
  EvcbSnapshot snap;
};
EvcbWalkRecord* s_evcb_ring = nullptr;  // at the first snapshot
// Each snapshot raises the total and exactly one of the entry and exit counts, so those two add up
// to it. Unwound calls store no snapshot and are outside that sum.
uint64_t s_evcb_ring_seq = 0, s_evcb_ring_entry_count = 0, s_evcb_ring_exit_count = 0, s_evcb_unwound_count = 0;
// Calls whose entry was noted but whose end was not: raised at an entry, lowered at an exit or an
// unwind, and held at 0 or above.
uint64_t s_evcb_pending_active = 0;

void handle_evcb_walk_dump(int id, const char* line) {
  const uint64_t count = static_cast<uint64_t>(std::clamp(json_get_int(line, "count", 8), 1, 4096));
  const uint64_t total = s_evcb_ring_seq;
  // Before the first snapshot there is no ring to read, so nothing is shown.
  const uint64_t shown = s_evcb_ring ? std::min({count, total, kEvcbRing}) : 0;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"entry_count\":%llu,\"exit_count\":%llu,"
                        "\"shown\":%llu,\"snapshots\":[",
                        id, static_cast<unsigned long long>(total),
                        static_cast<unsigned long long>(s_evcb_ring_entry_count),
                        static_cast<unsigned long long>(s_evcb_ring_exit_count), static_cast<unsigned long long>(shown));
  for (uint64_t k = 0; k < shown; ++k) {
    if (k) debug_server_send_line(",");
    // With total 5000 and shown 8, this reads sequence numbers 4992 to 4999 from slots 896 to 903.
    const EvcbWalkRecord& r = s_evcb_ring[(total - shown + k) & (kEvcbRing - 1)];
    send_snapshot(r.snap, r.seq, r.fn_entry_seq, r.exit != 0);
  }
  debug_server_send_line("]}");
}

void handle_evcb_walk_stats(int id, const char*) {
  // ring_cap and max_entries are written out as text and must be kept equal to kEvcbRing and
  // kEvcbMaxEntries.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"entry_count\":%llu,\"exit_count\":%llu,"
                        "\"unwound_count\":%llu,\"pending_active\":%llu,\"ring_cap\":4096,\"max_entries\":32}",
                        id, static_cast<unsigned long long>(s_evcb_ring_seq),
                        static_cast<unsigned long long>(s_evcb_ring_entry_count),
                        static_cast<unsigned long long>(s_evcb_ring_exit_count),
                        static_cast<unsigned long long>(s_evcb_unwound_count),
                        static_cast<unsigned long long>(s_evcb_pending_active));
}

// ---- Dispatch rings ----

void handle_sp_ring(int id, const char* line) {
  const int req = std::clamp(json_get_int(line, "count", 64), 1, static_cast<int>(FNTRACE_SPDOM_RING));
  const uint64_t total = g_spdom_seq;
  // The same three limits as in irqctx_ring. No filter follows, so k alone can decide the comma.
  const uint64_t n = std::min<uint64_t>({static_cast<uint64_t>(req), total, FNTRACE_SPDOM_RING});
  DebugText t(n * 200 + 256);
  if (!t.ok()) return debug_reply_error(id, "oom");
  t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, static_cast<unsigned long long>(total));
  for (uint64_t k = 0; k < n && t.size() < n * 200; ++k) {
    const FntraceSpdomRecord& r = g_spdom_ring[(total - n + k) & (FNTRACE_SPDOM_RING - 1)];
    t.add("%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"prev_sp\":\"0x%08X\",\"new_sp\":\"0x%08X\","
          "\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"tcb\":\"0x%08X\"}",
          k ? "," : "", static_cast<unsigned long long>(r.seq), static_cast<unsigned long long>(r.cycle), r.frame,
          r.prev_sp, r.new_sp, r.target, r.ra, r.tcb);
  }
  t.close("]}");
  t.send();
}

void handle_disp_ring(int id, const char* line) {
  const int req = std::clamp(json_get_int(line, "count", 64), 1, static_cast<int>(FNTRACE_DISP_TAIL));
  const uint64_t total = g_disp_tail_seq;
  const uint64_t n = std::min<uint64_t>({static_cast<uint64_t>(req), total, FNTRACE_DISP_TAIL});
  DebugText t(n * 130 + 256);
  if (!t.ok()) return debug_reply_error(id, "oom");
  t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, static_cast<unsigned long long>(total));
  for (uint64_t k = 0; k < n && t.size() < n * 130 + 56; ++k) {
    // These records carry no sequence number of their own, so it is worked out from the position:
    // total 100 with 64 wanted gives 36 to 99.
    const uint64_t seq = total - n + k;
    const FntraceDispRecord& r = g_disp_tail[seq & (FNTRACE_DISP_TAIL - 1)];
    t.add("%s{\"seq\":%llu,\"cycle\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\"}", k ? "," : "",
          static_cast<unsigned long long>(seq), static_cast<unsigned long long>(r.cycle), r.target, r.ra, r.sp);
  }
  t.close("]}");
  t.send();
}

// Takes no count and lists the whole ring, at most 32 stores. The 31 used as index mask below
// belongs to that size.
void handle_d44_ring(int id, const char*) {
  const uint64_t total = g_d44_seq;
  const uint64_t n = std::min<uint64_t>(total, 32);
  DebugText t(8192);
  if (!t.ok()) return debug_reply_error(id, "oom");
  t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, static_cast<unsigned long long>(total));
  // Stopping at 7936 keeps 256 of the 8192 bytes for the entry in progress and the closing text.
  for (uint64_t k = 0; k < n && t.size() < 7936; ++k) {
    const PsxD44Entry& e = g_d44_ring[(total - n + k) & 31];
    t.add("%s{\"seq\":%llu,\"frame\":%u,\"old\":\"0x%08X\",\"new\":\"0x%08X\",\"store_pc\":\"0x%08X\","
          "\"dma_depth\":%d,\"dma_ch\":%u,\"dma_madr\":\"0x%08X\",\"dma_bcr\":\"0x%08X\"}",
          k ? "," : "", static_cast<unsigned long long>(e.seq), e.frame, e.old_value, e.new_value, e.store_pc,
          static_cast<int32_t>(e.dma_depth), e.dma_ch, e.dma_madr, e.dma_bcr);
  }
  t.close("]}");
  t.send();
}

}  // namespace

// Stores one snapshot, overwriting the oldest once the ring is full. Without a CPU nothing is
// counted.
void evcb_walk_note(const CPUState* cpu, uint64_t fn_entry_seq, int exit) {
  if (!cpu) return;
  if (!s_evcb_ring) {
    // Allocated on first use, so a session that never traces events does not pay for it. On
    // failure the call is dropped uncounted and the next one tries again.
    s_evcb_ring = static_cast<EvcbWalkRecord*>(std::calloc(kEvcbRing, sizeof(EvcbWalkRecord)));
    if (!s_evcb_ring) return;
  }
  // The slot is chosen before seq is raised on the next line, so a record's number always matches
  // its slot, which the dump relies on.
  EvcbWalkRecord& r = s_evcb_ring[s_evcb_ring_seq & (kEvcbRing - 1)];
  r.seq = s_evcb_ring_seq++;
  r.fn_entry_seq = fn_entry_seq;
  r.exit = exit ? 1 : 0;
  take_evcb_snapshot(cpu, &r.snap);
  if (exit) {
    ++s_evcb_ring_exit_count;
    // An exit may arrive without a noted entry, for instance when the allocation failed at the
    // entry; the check keeps the unsigned count from wrapping.
    if (s_evcb_pending_active) --s_evcb_pending_active;
  } else {
    ++s_evcb_ring_entry_count;
    ++s_evcb_pending_active;
  }
}

// Ends a noted call that will have no exit snapshot. Without it such calls would stay in the
// pending count for good.
void evcb_walk_unwound() {
  ++s_evcb_unwound_count;
  if (s_evcb_pending_active) --s_evcb_pending_active;
}

// A const array at namespace scope is local to its file in C++, so extern is needed for other code
// to link to it. The null pair marks the end and must stay last.
extern const DebugCommand kIrqCommands[] = {
    {"irq_state", handle_irq_state},
    {"irq_exc_stats", handle_irq_exc_stats},
    {"irqctx_ring", handle_irqctx_ring},
    {"imask_trace", handle_imask_trace},
    {"evcb_snapshot", handle_evcb_snapshot},
    {"evcb_walk_dump", handle_evcb_walk_dump},
    {"evcb_walk_stats", handle_evcb_walk_stats},
    {"sp_ring", handle_sp_ring},
    {"disp_ring", handle_disp_ring},
    {"d44_ring", handle_d44_ring},
    {nullptr, nullptr},
};
