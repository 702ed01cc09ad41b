// The overlay loader's controls (the interpreted-session gate, native
// execution, blocks, nesting, the shadow comparison's switches) and its
// diagnostics: summaries and dumps for the debug server, and the fix-ups of
// native frames that an exception escape abandons.
#include "overlay/overlay_loader.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/host_span_ring.h"
#include "config/env_switches.h"
#include "core/cycles.h"
#include "core/exceptions.h"
#include "core/ls_shadow.h"
#include "core/data_shards.h"
#include "overlay/overlay_fp_log.h"
#include "overlay/overlay_native_view.h"
#include "core/memory.h"
#include "overlay/overlay_services.h"
#include "psx_gte.h"
#include "platform/crypto.h"
#include "platform/dl.h"
#include "platform/thread.h"
#include "platform/time.h"
#include "psx_core_seams.h"
#include "psx_debug.h"
#include "psx_dispatch.h"
#include "psx_irq.h"
#include "psx_mods.h"

#include "overlay_loader_internal.h"

using namespace overlay_loader_internal;

extern "C" {

// ---- Controls -----------------------------------------------------------

int overlay_loader_session_interpreted_sealed(void) { return sealed() ? 1 : 0; }

// True only while nothing has been dispatched yet: no dispatch in progress, none recorded as seen,
// and the gate still 0. It changes nothing, so a caller can ask before it calls
// overlay_loader_session_set_interpreted(1), which tests the same conditions again.
int overlay_loader_session_can_seal_interpreted(void) {
  return s_session_dispatch_depth == 0 && !s_session_dispatch_seen && s_session_gate.load() == 0;
}

// Moves the session gate between 0 (open) and 1 (interpreted) and returns 1 when the gate is in
// the state asked for, 0 when the change is refused. Asking for the state already held succeeds
// without touching anything.
int overlay_loader_session_set_interpreted(int on) {
  if (on) {
    if (sealed()) return 1;
    // Refused once any dispatch has run or is running, so that a session is interpreted from its
    // first dispatch or not at all.
    if (s_session_dispatch_depth > 0 || s_session_dispatch_seen) return 0;
    uint32_t expect = 0;
    verdicts_changed();
    // The compare-and-exchange moves the gate only from 0 to 1; if another thread changed it since
    // the test above, the call reports 0 instead of overwriting that value.
    return s_session_gate.compare_exchange_strong(expect, 1u) ? 1 : 0;
  }
  // Opening needs only that no dispatch is in progress. Dispatches already seen do not matter
  // here, unlike when sealing.
  if (s_session_dispatch_depth > 0) return 0;
  uint32_t expect = 1;
  if (s_session_gate.load() == 0) return 1;
  if (s_session_gate.compare_exchange_strong(expect, 0u)) {
    // Forgetting the dispatches seen lets the session be sealed again later; with the flag left
    // set, the test in the sealing branch would refuse. An already open gate returns earlier and
    // keeps the flag.
    s_session_dispatch_seen = 0;
    return 1;
  }
  return 0;
}

void overlay_loader_set_load_freeze(int on) { s_load_freeze = on ? 1 : 0; }
int overlay_loader_load_frozen(void) { return s_load_freeze; }
// Stores on as 0 or 1 and returns the stored value, not the previous one. verdicts_changed runs on
// every call, even when the setting stays the same.
int overlay_loader_set_native_exec(int on) {
  verdicts_changed();
  return s_native_exec = on ? 1 : 0;
}
int overlay_loader_get_native_exec(void) { return s_native_exec; }

// Returns the length of the list after the call, or 0xFFFFFFFF when the address is new and all 64
// places are taken. Addresses are compared bit for bit, so 0x80010000 and 0x00010000 are two
// entries.
uint32_t overlay_loader_native_block_add(uint32_t addr) {
  for (int i = 0; i < s_native_block_n; ++i)
    if (s_native_block[i] == addr) return uint32_t(s_native_block_n);
  // Tested after the search for a duplicate, so an address already listed still succeeds when the
  // list is full.
  if (s_native_block_n >= kBlockCap) return 0xFFFFFFFFu;
  s_native_block[s_native_block_n++] = addr;
  verdicts_changed();
  return uint32_t(s_native_block_n);
}

void overlay_loader_native_block_clear(void) {
  s_native_block_n = 0;
  s_native_block_hits = 0;
}

// Copies at most max addresses but returns the full length, so a result above max means the copy
// was cut short. A null out just asks for the length.
int overlay_loader_native_block_list(uint32_t* out, int max) {
  for (int i = 0; i < s_native_block_n && i < max && out; ++i) out[i] = s_native_block[i];
  return s_native_block_n;
}

uint64_t overlay_loader_native_block_hits(void) { return s_native_block_hits; }
uint32_t overlay_loader_native_inprogress(void) { return s_native_inprogress; }

// Reads the two values that overlay_loader_set_native_nesting takes, so a caller can hold them and
// put them back later. Either pointer may be null.
void overlay_loader_native_nesting(int* depth, uint32_t* inprogress) {
  if (depth) *depth = s_active_depth;
  if (inprogress) *inprogress = s_native_inprogress;
}

void overlay_loader_set_native_nesting(int depth, uint32_t inprogress) {
  // A depth outside 0 to 64 leaves the depth and the stack as they are; the in-progress address
  // below is stored regardless.
  if (depth >= 0 && depth <= kActiveCap) {
    s_active_depth = depth;
    // Keeps the pushed count no greater than the depth. With 5 calls all pushed, setting depth 3
    // drops both to 3; setting a greater depth leaves the pushed count alone, because no stack
    // entries exist for the added calls.
    if (s_active_pushed > depth) s_active_pushed = depth;
  }
  s_native_inprogress = inprogress;
}

int overlay_loader_set_diff_mode(int on) {
  verdicts_changed();
  return s_diff_mode = on ? 1 : 0;
}
void overlay_loader_set_diff_addr(uint32_t addr) {
  verdicts_changed();
  s_diff_addr = addr;
}

void overlay_loader_get_shadow_summary(uint64_t* calls, uint64_t* divergences, uint32_t* detail_addr) {
  if (calls) *calls = s_shadow_calls;
  if (divergences) *divergences = s_shadow_divs;
  // The address means something only after a capture, so 0 is reported until then.
  if (detail_addr) *detail_addr = s_detail_captured ? s_detail_addr : 0;
}

// Writes the counters, then the recorded divergences as JSON, and returns the length written
// without the terminator. A null or empty buffer gives 0.
size_t overlay_loader_dump_shadow(char* buf, size_t size) {
  if (!buf || size == 0) return 0;
  JsonOut o{buf, size};
  o.add("{\"diff_mode\":%d,\"shadow_calls\":%llu,\"divergences\":%llu,\"skipped_device\":%llu,"
        "\"interior_gated\":%llu,\"in_shadow\":%d,\"native_exec\":%d,\"escapes\":%u,\"escapes_native\":%u,"
        "\"records\":[",
        s_diff_mode, (unsigned long long)s_shadow_calls, (unsigned long long)s_shadow_divs,
        (unsigned long long)s_shadow_skipped_dev, (unsigned long long)s_diffgate_interp, s_in_shadow, s_native_exec,
        s_shadow_escapes, s_shadow_escapes_native);
  // Stops when fewer than 200 bytes are left, so a small buffer yields fewer records than are
  // held. The divergences counter in the head does not depend on how many fit.
  for (size_t i = 0; i < s_sdiv.size() && o.room() >= 200; ++i) {
    const ShadowDiv& d = s_sdiv[i];
    // The three ram_ keys are constants: a ShadowDiv carries no RAM values, and readers of the
    // dump still find the keys.
    o.add("%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"kind\":%d,\"index\":%d,\"reg\":%d,\"reg_native\":\"0x%08X\","
          "\"reg_interp\":\"0x%08X\",\"hi\":%d,\"lo\":%d,\"ram_off\":-1,\"ram_native\":0,\"ram_interp\":0,"
          "\"cycle_native\":%llu,\"cycle_interp\":%llu,\"trace_ops\":%u,\"replay_ops\":%u,\"trace_kind\":%d,"
          "\"trace_pc\":\"0x%08X\",\"trace_addr\":\"0x%08X\",\"trace_expected\":\"0x%08X\","
          "\"trace_actual\":\"0x%08X\"}",
          i ? "," : "", (unsigned long long)d.seq, d.addr, d.kind, d.index, d.reg, d.reg_native, d.reg_interp, d.hi,
          d.lo, (unsigned long long)d.cycle_native, (unsigned long long)d.cycle_interp, d.trace_ops, d.replay_ops,
          d.trace_kind, d.trace_pc, d.trace_addr, d.trace_expected, d.trace_actual);
  }
  // The tail is added whole or not at all: its two characters need at least three free bytes, one
  // being for the terminator.
  o.close("]}");
  return o.n;
}

// Lists just the general registers whose native and interpreted values differ, while hi and lo are
// printed whether they differ or not. Before any capture the list is empty and the values are 0.
size_t overlay_loader_dump_shadow_detail(char* buf, size_t size) {
  if (!buf || size == 0) return 0;
  static const char* const kNames[32] = {"zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2",
                                         "t3",   "t4", "t5", "t6", "t7", "s0", "s1", "s2", "s3", "s4", "s5",
                                         "s6",   "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra"};
  JsonOut o{buf, size};
  o.add("{\"captured\":%d,\"addr\":\"0x%08X\",\"regs\":[", s_detail_captured, s_detail_captured ? s_detail_addr : 0u);
  bool first = true;
  for (int r = 0; r < 32 && s_detail_captured; ++r) {
    if (s_detail_nat[r] == s_detail_int[r]) continue;
    o.add("%s{\"r\":%d,\"name\":\"%s\",\"native\":\"0x%08X\",\"interp\":\"0x%08X\"}", first ? "" : ",", r,
          kNames[r], s_detail_nat[r], s_detail_int[r]);
    // Equal registers are skipped, so the comma cannot depend on r: if v0 is the first to differ,
    // r is already 2 and no comma may precede it.
    first = false;
  }
  const bool c = s_detail_captured != 0;
  // Slots 0 to 31 of the detail arrays are the general registers in the order of kNames; slot 32
  // is hi and slot 33 is lo.
  o.add("],\"hi\":{\"native\":\"0x%08X\",\"interp\":\"0x%08X\"},\"lo\":{\"native\":\"0x%08X\",\"interp\":\"0x%08X\"}}",
        c ? s_detail_nat[32] : 0u, c ? s_detail_int[32] : 0u, c ? s_detail_nat[33] : 0u, c ? s_detail_int[33] : 0u);
  return o.n;
}

// Reports the most called entry since the last call and starts a new counting period, so two
// readers would take counts from each other. With no calls counted it gives address 0 and count 0;
// on a tie the earlier slot wins.
void overlay_loader_take_hot_native(uint32_t* addr, uint64_t* count) {
  HotEntry best{0, 0};
  for (HotEntry& h : s_native_hot) {
    // best is a copy, taken before the slot's count is cleared, so the reset does not touch the
    // result.
    if (h.calls > best.calls) best = h;
    h.calls = 0;
  }
  if (addr) *addr = best.entry;
  if (count) *count = best.calls;
}

int overlay_loader_range_link_count(void) { return int(s_range_links.size()); }
int overlay_loader_range_index_overflow(void) { return s_range_index_overflow; }
int overlay_loader_lazy_manifest_overflow(void) { return s_lazy_overflow; }
uint64_t overlay_loader_segment_alias_interp(void) { return s_segment_alias_interp; }
uint64_t overlay_loader_segment_native(void) { return s_segment_native; }

// Tells whether pc lies in the code of the innermost native call on the active stack. It goes by
// the pushed count and not the depth, since a call counted but not pushed has no stack entry to
// look up.
int overlay_loader_top_range_holds(uint32_t pc) {
  if (s_active_pushed == 0) return 0;
  const Candidate& c = s_cand[size_t(s_active_stack[s_active_pushed - 1])];
  // The top three bits are the segment and must match, so the same code reached through another
  // segment does not count. For 0x80012340 the segment is 0x80000000 and the address compared
  // below is 0x00012340.
  if ((pc & 0xE0000000u) != c.seg) return 0;
  const uint32_t p = pc & 0x1FFFFFFFu;
  // Each range excludes its end: start 0x12000 with length 0x400 holds 0x12340 and 0x123FF, but
  // not 0x12400.
  for (int r = 0; r < c.nranges; ++r)
    if (p >= c.start[r] && p < c.start[r] + c.length[r]) return 1;
  return 0;
}

// ---- Diagnostics --------------------------------------------------------

void overlay_loader_get_miss_reasons(uint64_t row0[10], uint64_t row1[10]) {
  // The size is taken from the state array because row0 is only a pointer here, whatever its
  // declared bound; the caller must provide room for all ten counters.
  if (row0) std::memcpy(row0, s_disp_miss[0], sizeof s_disp_miss[0]);
  if (row1) std::memcpy(row1, s_disp_miss[1], sizeof s_disp_miss[1]);
}

void overlay_loader_get_counters(uint32_t* loaded, uint32_t* invalidations, uint32_t* no_manifest,
                                 uint64_t* disp_native, uint64_t* disp_interp, uint64_t* stale_blocked,
                                 uint32_t* selfmod_pc, uint32_t* selfmod_addr, uint32_t* selfmod_size,
                                 uint32_t* revalidations) {
  if (loaded) *loaded = uint32_t(s_ndlls);
  if (invalidations) *invalidations = s_invalidations;
  if (no_manifest) *no_manifest = s_no_manifest;
  if (disp_native) *disp_native = g_overlay_native_dispatches;
  if (disp_interp) *disp_interp = s_disp_interp;
  if (stale_blocked) *stale_blocked = s_stale_blocked;
  // The three selfmod outputs describe the last write recorded. The count of such events is
  // s_selfmod, which overlay_loader_get_reload_debug returns.
  if (selfmod_pc) *selfmod_pc = s_last_write_pc;
  if (selfmod_addr) *selfmod_addr = s_last_write_addr;
  if (selfmod_size) *selfmod_size = s_last_write_size;
  if (revalidations) *revalidations = s_revalidations;
}

void overlay_loader_get_status(int* active, int* valid, int* checked, char* root, size_t root_size, char* game,
                               size_t game_size, uint32_t* regions, int max_regions, int* copied, uint32_t* last_crc,
                               int* last_file_found) {
  if (active) *active = s_active;
  if (valid) *valid = s_valid_count;
  if (checked) *checked = s_nchecked;
  if (root && root_size) std::snprintf(root, root_size, "%s", s_cache_dir.c_str());
  if (game && game_size) std::snprintf(game, game_size, "%s", s_game_id.c_str());
  int n = 0;
  // Fills no more than max_regions places, while checked above gives the full count. With 10
  // checked and room for 4, checked is 10 and copied is 4; a null regions gives copied 0.
  for (; regions && n < max_regions && n < s_nchecked; ++n) regions[n] = s_checked[n];
  if (copied) *copied = n;
  if (last_crc) *last_crc = s_last_crc;
  if (last_file_found) *last_file_found = s_last_file_found;
}

void overlay_loader_get_reload_debug(int* valid, uint32_t* selfmod, int* candidates, uint32_t* loaded,
                                     uint32_t* last_crc, uint32_t* rehashes, uint32_t* rehash_miss) {
  if (valid) *valid = s_valid_count;
  if (selfmod) *selfmod = s_selfmod;
  if (candidates) *candidates = int(s_cand.size());
  if (loaded) *loaded = uint32_t(s_ndlls);
  if (last_crc) *last_crc = s_last_crc;
  if (rehashes) *rehashes = s_rehashes;
  if (rehash_miss) *rehash_miss = s_rehash_miss;
}

void overlay_loader_get_load_timing(uint64_t* total_us, uint64_t* max_us, uint64_t* last_us) {
  if (total_us) *total_us = s_load_total_us;
  if (max_us) *max_us = s_load_max_us;
  if (last_us) *last_us = s_load_last_us;
}

int overlay_loader_registered_count(void) { return s_valid_count; }
int overlay_loader_candidate_count(void) { return int(s_cand.size()); }
int overlay_loader_cache_count(void) { return int(s_cache.size()); }
int overlay_loader_lazy_manifest_count(void) { return int(s_lazy.size()); }
uint64_t overlay_loader_gen_fastpath(void) { return s_gen_fastpath; }
uint64_t overlay_loader_pair_aliases(void) { return s_pair_aliases; }
uint64_t overlay_loader_candidate_overflow(void) { return s_cand_overflow; }

// An index outside the table gives -1, which is none of the candidate states 0, 1 and 2.
int overlay_loader_candidate_state(int i) {
  return i >= 0 && i < int(s_cand.size()) ? s_cand[size_t(i)].state : -1;
}

uint32_t psx_overlay_resident_crc_at(uint32_t, uint32_t* out) {
  if (out) *out = 0;
  return s_last_crc;
}

// Prints each candidate's stored verdict beside values worked out at the time of the dump. The
// stored state is not updated, so state and match can disagree until the candidate is next
// validated.
size_t overlay_loader_dump_candidates(char* buf, size_t size) {
  if (!buf || size == 0) return 0;
  JsonOut o{buf, size};
  o.add("[");
  for (size_t i = 0; i < s_cand.size() && o.room() >= 160; ++i) {
    const Candidate& c = s_cand[i];
    uint32_t live = 0;
    // Computes the CRC over the candidate's own ranges again for each record, so the cost grows
    // with the code covered. live starts at 0 so that the printed value is defined whatever the
    // call does.
    overlay_ranges_crc(c.start, c.length, c.nranges, &live);
    o.add("%s{\"addr\":\"0x%08X\",\"state\":%d,\"nranges\":%d,\"crc\":\"0x%08X\",\"live\":\"0x%08X\","
          "\"match\":%d,\"val_gen\":%u,\"gen\":%u,\"dll\":%d,\"diff_passes\":%u}",
          i ? "," : "", c.addr, c.state, c.nranges, c.crc, live, live == c.crc ? 1 : 0, c.val_gen,
          pagegen_sum(c.start, c.length, c.nranges), c.dll, c.diff_passes);
  }
  o.close("]");
  return o.n;
}

size_t overlay_loader_dump_candidates_at(uint32_t addr, char* buf, size_t size) {
  if (!buf || size == 0) return 0;
  // Dropping the segment bits lists the candidates of every segment for one physical address:
  // 0x80012000 and 0xA0012000 both become 0x00012000. The seg field then tells them apart.
  const uint32_t phys = addr & 0x1FFFFFFFu;
  JsonOut o{buf, size};
  o.add("[");
  bool first = true;
  for (size_t i = 0; i < s_cand.size() && o.room() >= 180; ++i) {
    const Candidate& c = s_cand[i];
    if ((c.addr & 0x1FFFFFFFu) != phys) continue;
    uint32_t live = 0;
    overlay_ranges_crc(c.start, c.length, c.nranges, &live);
    // index is the position in the candidate table, the number that overlay_loader_candidate_state
    // takes.
    o.add("%s{\"index\":%d,\"addr\":\"0x%08X\",\"seg\":\"0x%08X\",\"state\":%d,\"nranges\":%d,\"crc\":\"0x%08X\","
          "\"live\":\"0x%08X\",\"match\":%d,\"val_gen\":%u,\"gen\":%u,\"dll\":%d,\"diff_passes\":%u,\"device_touch\":%d}",
          first ? "" : ",", int(i), c.addr, c.seg, c.state, c.nranges, c.crc, live, live == c.crc ? 1 : 0, c.val_gen,
          pagegen_sum(c.start, c.length, c.nranges), c.dll, c.diff_passes, c.device_touch);
    first = false;
  }
  o.close("]");
  return o.n;
}

size_t overlay_loader_dump_lazy_at(uint32_t addr, char* buf, size_t size) {
  if (!buf || size == 0) return 0;
  const uint32_t phys = addr & 0x1FFFFFFFu;
  JsonOut o{buf, size};
  // The region is worked out from the address alone, so it is printed even when no lazy record has
  // this entry.
  o.add("{\"recovered_region\":\"0x%08X\",\"entries\":[", region_start(phys));
  bool first = true;
  for (size_t li = 0; li < s_lazy.size() && o.room() >= 320; ++li) {
    const LazyRecord& r = s_lazy[li];
    if ((r.fn.entry & 0x1FFFFFFFu) != phys) continue;
    const bool known = r.bundle >= 0 && r.bundle < int(s_cache.size());
    // A record whose bundle number is outside the cache index is still listed, with an empty file
    // name and zeros for what the cache entry would supply.
    const CacheEntry* e = known ? &s_cache[size_t(r.bundle)] : nullptr;
    // The file name without its folder, with only the bytes a JSON string
    // takes as they are.
    std::string file;
    if (e) {
      const size_t slash = e->path.find_last_of('/');
      for (char ch : e->path.substr(slash == std::string::npos ? 0 : slash + 1))
        if (ch != '"' && ch != '\\' && static_cast<unsigned char>(ch) >= 0x20 && file.size() < 128) file += ch;
    }
    uint32_t live = 0;
    overlay_ranges_crc(r.fn.start, r.fn.length, r.fn.nranges, &live);
    int contains = (r.fn.entry & 0x1FFFFFFFu) == phys ? 1 : 0;
    for (int k = 0; k < r.fn.nranges && k < PSX_MANIFEST_MAX_RANGES && !contains; ++k)
      contains = phys - (r.fn.start[k] & 0x1FFFFFFFu) < r.fn.length[k] ? 1 : 0;
    o.add("%s{\"li\":%d,\"ci\":%d,\"region\":\"0x%08X\",\"entry\":\"0x%08X\",\"file\":\"%s\",\"funcs\":%d,\"indexed\":%d,"
          "\"loaded\":%d,\"crc\":\"0x%08X\",\"live\":\"0x%08X\",\"match\":%d,\"contains\":%d}",
          first ? "" : ",", int(li), r.bundle, e ? e->region : 0u, r.fn.entry, file.c_str(), e ? e->funcs : 0,
          e ? e->indexed : 0, e && is_loaded(e->path) ? 1 : 0, r.fn.crc, live, live == r.fn.crc ? 1 : 0, contains);
    first = false;
  }
  o.close("]}");
  return o.n;
}

// Lists recent native calls, newest first, after the totals.
size_t overlay_loader_dump_native_ring(char* buf, size_t size) {
  if (!buf || size == 0) return 0;
  JsonOut o{buf, size};
  o.add("{\"native_exec\":%d,\"calls_total\":%llu,\"would_run\":%llu,\"in_progress\":\"0x%08X\",\"recent\":[",
        s_native_exec, (unsigned long long)s_native_calls_total, (unsigned long long)s_would_run_native,
        s_native_inprogress);
  for (int k = 0; k < kRingSize && o.room() >= 140; ++k) {
    // Steps back from the write position. With position 5, k = 0 reads slot 4 and k = 5 wraps to
    // slot 16383. Adding the ring size first keeps the unsigned sum from going below zero.
    const RingRec& r = s_ring[(s_ring_pos + kRingSize - 1 - uint32_t(k)) % kRingSize];
    // A sequence number of 0 marks a slot not yet used; going backwards, everything beyond it is
    // unused too.
    if (r.seq == 0) break;
    o.add("%s{\"addr\":\"0x%08X\",\"crc\":\"0x%08X\",\"frame\":%u,\"seq\":%llu,\"returned\":%d}", k ? "," : "",
          r.target, r.crc, uint32_t(r.frame), (unsigned long long)r.seq, r.returned);
  }
  o.close("]}");
  return o.n;
}

int psx_overlay_shadow_diff_active(void) { return s_in_shadow; }

// An escape abandons native frames without returning through them: the
// flush function of the running code is called and cleared, and the calls
// made since the jump buffer of that epoch was armed (all of them for the
// scheduler loop) leave the active stack. A shadow comparison begun inside
// the abandoned frames is given up; one that was running when the target
// entry was armed goes on, for the jump lands inside it.
static void pop_native_frames(uint64_t epoch, bool all) {
  // The call must come before the pointer is cleared, or the pending cycles of the abandoned code
  // would not be flushed. Clearing it then keeps later code from calling the flush function of a
  // shard that is no longer running.
  if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles();
  g_overlay_flush_pending_cycles = nullptr;
  psx_native_gates_changed();
  while (s_active_pushed > 0 && (all || s_active_epoch[s_active_pushed - 1] >= epoch)) s_active_pushed--;
  // Calls counted but not pushed are dropped with the rest. With epochs 3, 5 and 7 on the stack
  // and epoch 5 given, 7 and 5 are popped and the depth becomes 1.
  s_active_depth = s_active_pushed;
  // The innermost call left becomes the one in progress again, or 0 when none is left.
  s_native_inprogress = s_active_pushed > 0 ? s_cand[size_t(s_active_stack[s_active_pushed - 1])].addr : 0;
  // Dispatches deeper than the epochs kept are inside the deepest one kept:
  // abandoned with it.
  if (s_session_dispatch_depth > kDispatchEpochCap &&
      (all || s_dispatch_epoch[kDispatchEpochCap - 1] >= epoch))
    s_session_dispatch_depth = kDispatchEpochCap;
  while (s_session_dispatch_depth > 0 && (all || s_dispatch_epoch[s_session_dispatch_depth - 1] >= epoch))
    s_session_dispatch_depth--;
}

void overlay_loader_shadow_escape_fixup(uint64_t epoch) {
  pop_native_frames(epoch, false);
  // An equal epoch counts as begun inside the abandoned frames, the same test as for the stack. A
  // comparison begun at epoch 4 survives an escape to epoch 6.
  if (s_in_shadow && s_shadow_epoch >= epoch) shadow_escape_cleanup();
}

void overlay_loader_shadow_scheduler_escape_fixup(void) {
  // The epoch is not looked at when all is true, so 0 is only a filler.
  pop_native_frames(0, true);
  if (s_in_shadow) shadow_escape_cleanup();
}

int overlay_loader_shadow_native_thread_switch_bail(void) {
  // Applies only while a candidate is being replayed natively. Outside a comparison, or with no
  // candidate set, it returns 0 and changes nothing.
  if (!s_in_shadow || s_shadow_cand < 0) return 0;
  // Records why the native side stopped, apart from the bail flag below, which is among the
  // globals saved when a comparison begins.
  s_shadow_scheduler_bail = 1;
  g_psx_call_bail = 1;
  return 1;
}

}  // extern "C"
