// The overlay loader. Shards are shared objects compiled from captured guest
// code; they live in a private cache folder, each beside its range manifest
// and the SHA-256 recorded when it was published. Nothing of a shard runs
// before its bytes match that digest, its ABI word (read from the ELF file)
// is ours and its manifest agrees with its exports; the object loaded is
// exactly the bytes that were checked. A registered function (a candidate)
// runs only while the CRC-32 of its ranges in live RAM equals the manifest's
// and every delay slot lies inside the hashed ranges; the page generations
// of the code-integrity watch keep that verdict cheap between writes.
// This file holds the candidate table, dispatch and the loader's life
// cycle; overlay_loader_internal.h names the files of the other parts.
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

namespace overlay_loader_internal {

// Maps guest addresses to functions of loaded shards and decides at each dispatch whether one may
// run. load_one_dll_impl checks a shard against its manifest and registers its functions as
// candidates, indexed by entry address and by page. dispatch_seg looks a target up, lets validate
// compare page generations or hash the ranges again, and enters the function through native_call;
// 0 tells the caller that no native code ran. Stores into watched code blacklist running
// candidates and void remembered misses. overlay_loader_init has to come before any dispatch.
void count_hot(uint32_t entry) {
  HotEntry& h = s_native_hot[((entry >> 2) * 0x9E3779B1u) & 0xFFu];
  // Each of the 256 slots holds one entry; a different entry with the same hash takes the slot
  // over and counts from zero.
  if (h.entry != entry) h = {entry, 0};
  h.calls++;
}

// The publish thread records its refusals here too.
std::mutex s_msg_mutex;
// Formats into a local buffer first, so the lock is held only for the copy. Only the latest
// message is kept, cut to the size of s_last_msg.
void msg(const char* fmt, ...) {
  char b[sizeof s_last_msg];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(b, sizeof b, fmt, ap);
  va_end(ap);
  std::lock_guard<std::mutex> l(s_msg_mutex);
  std::memcpy(s_last_msg, b, sizeof b);
}

bool env_set(PsxEnvSwitch which) { return psx_env_flag(which, 0) != 0; }

// The result is used directly as a slot number from 0 to 65535.
uint32_t hash16(uint32_t v) { return (v * 0x9E3779B1u) & 0xFFFFu; }

bool ends_with(const std::string& s, const char* suffix) {
  const size_t n = std::strlen(suffix);
  return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

// "a/b.so" with ".ranges" gives "a/b.ranges"; a path that does not end in .so gives an empty
// string.
std::string with_suffix(const std::string& so_path, const char* suffix) {
  return ends_with(so_path, ".so") ? so_path.substr(0, so_path.size() - 3) + suffix : std::string();
}

std::string file_name(const std::string& p) {
  const size_t k = p.find_last_of('/');
  return k == std::string::npos ? p : p.substr(k + 1);
}

std::string dir_name(const std::string& p) {
  const size_t k = p.find_last_of('/');
  return k == std::string::npos ? std::string(".") : p.substr(0, k);
}

// Bit 0 of the session gate; while it is set, dispatch, rescan and init all decline.
bool sealed() { return (s_session_gate.load() & 1u) != 0; }

void set_bit(uint32_t* b, uint32_t i) { b[i >> 5] |= 1u << (i & 31); }
bool get_bit(const uint32_t* b, uint32_t i) { return (b[i >> 5] >> (i & 31)) & 1u; }

// The folder name decides the guest segment of its shards; any name other than the two below means
// kseg0.
uint32_t segment_of_folder(const std::string& dir) {
  const std::string n = file_name(dir);
  if (strcasecmp(n.c_str(), "seg-kuseg") == 0) return 0;
  if (strcasecmp(n.c_str(), "seg-kseg1") == 0) return 0xA0000000u;
  return 0x80000000u;
}

bool name_shaped(const std::string& name) { return psx_overlay_cache_name_parse(name.c_str(), nullptr, nullptr) == 1; }

// Makes remembered misses stop matching, because each miss slot stores the generation it was made
// under. On wrap-around the slots are cleared and 0 is skipped, since a zeroed slot carries
// generation 0.
void new_loader_generation() {
  if (++s_loader_gen == 0) {
    std::memset(s_miss, 0, sizeof s_miss);
    s_loader_gen = 1;
  }
}

// The page generations tell about writes only to watched pages; a boot or
// a restore that cleared the watch leaves nothing to compare against, so
// the ranges are watched again and the verdict worked out anew.
bool ensure_watched(const uint32_t* starts, const uint32_t* lengths, int n) {
  bool all = true;
  for (int i = 0; i < n; ++i) {
    const uint32_t s = starts[i] & 0x1FFFFFFFu;
    if (s >= kRam || s >= g_psx_ram_size || lengths[i] == 0) continue;
    // A range of 8 bytes at 0x10FFC ends at 0x11003, so pages 0x10 and 0x11 must both be watched.
    const uint32_t last = (s + lengths[i] - 1u) >> 12;
    for (uint32_t p = s >> 12; p <= last && p < uint32_t(kPages); ++p)
      if (!get_bit(g_psx_overlay_watch_bitmap, p)) {
        all = false;
        break;
      }
    if (!all) break;
  }
  if (all) return true;
  for (int i = 0; i < n; ++i) {
    const uint32_t s = starts[i] & 0x1FFFFFFFu;
    if (s < kRam && s < g_psx_ram_size) overlay_watch_set_range(s, lengths[i]);
  }
  return false;
}

// A page shared by two ranges is counted twice, which does no harm: sums are only compared for
// equality with an earlier sum over the same ranges.
uint32_t pagegen_sum(const uint32_t* starts, const uint32_t* lengths, int n) {
  uint32_t sum = 0;
  for (int i = 0; i < n; ++i) {
    const uint32_t s = starts[i] & 0x1FFFFFFFu;
    if (s < kRam && lengths[i] && s < g_psx_ram_size) sum += overlay_watch_pagegen_sum(s, lengths[i]);
  }
  return sum;
}

// Needs both an equal CRC and hashed delay slots; a delay slot outside the ranges could change
// without changing the CRC. s_last_crc keeps the live value, or 0 when the ranges could not be
// hashed.
bool ranges_match_ram(const uint32_t* starts, const uint32_t* lengths, int n, uint32_t crc) {
  uint32_t live = 0;
  if (!overlay_ranges_crc(starts, lengths, n, &live)) {
    s_last_crc = 0;
    return false;
  }
  s_last_crc = live;
  return live == crc && ranges_delay_slots_hashed(starts, lengths, n);
}

// ---- Candidate table --------------------------------------------------

bool validate(int i, bool count_revalidation) {
  Candidate& c = s_cand[size_t(i)];
  // validate does not lift a blacklisting, even when the bytes match again.
  if (c.state == 2) return false;
  const bool watched = ensure_watched(c.start, c.length, c.nranges);
  const uint32_t sum = pagegen_sum(c.start, c.length, c.nranges);
  // No write since the hash failed means that it would fail again, so the work is skipped.
  if (watched && c.state == 1 && sum == c.val_gen) return false;
  if (watched && c.state == 0 && sum == c.val_gen) {
    s_gen_fastpath++;
    return true;
  }
  s_rehashes++;
  // Stored for either outcome, so a mismatch is remembered as cheaply as a match.
  c.val_gen = sum;
  if (ranges_match_ram(c.start, c.length, c.nranges, c.crc)) {
    // The expected bytes can come back, for instance when an overlay is loaded again; the stale
    // candidate then becomes valid without being registered anew.
    if (c.state == 1) {
      c.state = 0;
      s_valid_count++;
      if (count_revalidation) s_revalidations++;
    }
    return true;
  }
  s_rehash_miss++;
  if (c.state == 0) {
    s_invalidations++;
    if (s_valid_count > 0) s_valid_count--;
  }
  c.state = 1;
  s_stale_blocked++;
  return false;
}

// Linear probing from the hash. The search ends at the first slot with key 0, so a single key must
// not be cleared out of the middle of a run.
int idx_find(uint32_t key) {
  uint32_t h = hash16(key);
  for (int n = 0; n < kIdxSlots; ++n, h = (h + 1) & 0xFFFFu) {
    if (s_idx[h].key == key) return int(h);
    if (s_idx[h].key == 0) return -1;
  }
  return -1;
}

// Adds the candidate to the list of each page its ranges touch, in order of registration, so a
// lookup by address need not scan the whole table.
void link_pages(int cand, const Candidate& c) {
  if (s_range_index_overflow) return;
  for (int r = 0; r < c.nranges; ++r) {
    if (c.start[r] >= kRam) continue;
    uint32_t first = c.start[r] >> 12, last = (c.start[r] + c.length[r] - 1u) >> 12;
    if (last > kPages - 1) last = kPages - 1;
    for (uint32_t p = first; p <= last; ++p) {
      // Once per page, even when two ranges share it.
      bool seen = false;
      for (int k = s_range_page_head[p]; k >= 0 && !seen; k = s_range_links[size_t(k)].next)
        seen = s_range_links[size_t(k)].record == cand;
      if (seen) continue;
      if (int(s_range_links.size()) >= kRangeLinkCap) {
        // From here on the page lists are incomplete and must not be trusted; the searches that
        // see this flag scan the whole candidate table.
        s_range_index_overflow = 1;
        return;
      }
      // The links are indices rather than pointers because the vector may move as it grows.
      s_range_links.push_back({cand, -1});
      const int li = int(s_range_links.size()) - 1;
      if (s_range_page_tail[p] >= 0) s_range_links[size_t(s_range_page_tail[p])].next = li;
      else s_range_page_head[p] = li;
      s_range_page_tail[p] = li;
    }
  }
}

// Turns a manifest record into a candidate, judges it against live RAM at once and enters it in
// the indexes. The caller has checked the capacity and the record's structure.
void register_candidate(const ManifestFunction& m, PsxGuestFn fn, int tier, int owner) {
  Candidate c{};
  c.addr = m.entry & 0x1FFFFFFFu;
  c.seg = m.entry & 0xE0000000u;
  c.fn = fn;
  c.nranges = m.nranges;
  for (int r = 0; r < m.nranges; ++r) {
    c.start[r] = m.start[r] & 0x1FFFFFFFu;
    c.length[r] = m.length[r];
    // Watching starts before the generation sum and the hash below are taken, so a later write to
    // these ranges shows up as a changed sum.
    if (c.start[r] < kRam && c.start[r] < g_psx_ram_size) overlay_watch_set_range(c.start[r], c.length[r]);
  }
  c.crc = m.crc;
  c.val_gen = pagegen_sum(c.start, c.length, c.nranges);
  c.state = ranges_match_ram(c.start, c.length, c.nranges, c.crc) ? 0 : 1;
  c.dll = owner;
  c.tier = uint8_t(tier);
  c.next = -1;
  const int f = int(s_cand.size());
  const int slot = idx_find(c.addr);
  if (slot >= 0) {
    // Chains run from the highest tier down, and a newcomer goes ahead of its equals: tiers 2, 1
    // plus a new 1 become 2, new, 1. link may point into s_cand, so it must not be used after the
    // push_back below.
    int* link = &s_idx[slot].head;
    while (*link >= 0 && s_cand[size_t(*link)].tier > c.tier) link = &s_cand[size_t(*link)].next;
    c.next = *link;
    *link = f;
  } else {
    // This loop ends only at an empty slot, so the candidate cap has to stay below the number of
    // index slots.
    uint32_t h = hash16(c.addr);
    while (s_idx[h].key != 0) h = (h + 1) & 0xFFFFu;
    s_idx[h].key = c.addr;
    s_idx[h].head = f;
  }
  // Serves overlay_loader_is_candidate; only word-aligned entries inside RAM have a bit.
  if ((c.addr & 3u) == 0 && c.addr < kRam) set_bit(s_exact_entry_bitmap, c.addr >> 2);
  s_cand.push_back(c);
  link_pages(f, s_cand.back());
  if (++s_range_generation == 0) s_range_generation = 1;
  if (c.state == 0) s_valid_count++;
}

// True when id, tier, provenance and records agree, in the same order. Range starts are compared
// without their segment bits, entries with them.
bool pair_matches(const Pair& p, uint64_t id, int tier, int prov, const ManifestFunction* recs, int n) {
  if (p.id != id || p.tier != tier || p.provenance != prov || int(p.recs.size()) != n) return false;
  for (int i = 0; i < n; ++i) {
    const ManifestFunction &a = p.recs[size_t(i)], &b = recs[i];
    if (a.entry != b.entry || a.crc != b.crc || a.present != b.present || a.nranges != b.nranges) return false;
    for (int r = 0; r < a.nranges; ++r)
      if (a.length[r] != b.length[r] || ((a.start[r] ^ b.start[r]) & 0x1FFFFFFFu)) return false;
  }
  return true;
}

int cache_index_of(const std::string& path) {
  for (size_t i = 0; i < s_cache.size(); ++i)
    if (s_cache[i].path == path) return int(i);
  return -1;
}

bool is_loaded(const std::string& path) {
  for (const auto& p : s_loaded_paths)
    if (p == path) return true;
  return false;
}

// Answers 1 when a shard must not be loaded because its candidates would not all fit: with 5 slots
// left and 12 needed, it is suppressed whole. A suppressed entry answers 1 again without a second
// message or count.
int suppress_for_shortfall(int index, int needed) {
  if (index < 0 || index >= int(s_cache.size()) || needed <= 0) return 0;
  CacheEntry& e = s_cache[size_t(index)];
  if (e.suppressed) return 1;
  const int free_slots = PSX_OVERLAY_CAND_CAP - int(s_cand.size());
  if (free_slots >= needed) return 0;
  // The first shortfall with a completely full table calls drop_warm without a path; other
  // shortfalls pass just this shard's path.
  if (free_slots <= 0 && !s_capacity_warm_dropped) {
    drop_warm(nullptr);
    s_capacity_warm_dropped = 1;
  } else {
    drop_warm(&e.path);
  }
  s_cand_overflow += uint64_t(needed);
  e.suppressed = 1;
  msg("*** CANDIDATE TABLE SHORTFALL (%d): suppressing %s (%d manifest candidates, %d slots remain); native coverage "
      "is falling back to the interpreter",
      PSX_OVERLAY_CAND_CAP, e.path.c_str(), needed, free_slots);
  return 1;
}

// The last matching folder decides: "cache/gcc/x.so" is tier 2, a tcc folder is tier 1, anything
// else is 0. Candidates of a higher tier are tried first.
int tier_of_path(const std::string& path) {
  int tier = 0;
  size_t a = 0;
  while (a <= path.size()) {
    size_t b = path.find('/', a);
    if (b == std::string::npos) b = path.size();
    const std::string comp = path.substr(a, b - a);
    if (strcasecmp(comp.c_str(), "gcc") == 0) tier = 2;
    else if (strcasecmp(comp.c_str(), "tcc") == 0) tier = 1;
    a = b + 1;
  }
  return tier;
}

// Loads and registers one shard. module: an already verified and loaded
// object, or null to verify and load the path. Returns the candidates
// registered, 0 when refused or none, -1 for a duplicate of a loaded pair.
int load_one_dll_impl(const std::string& path, void* module, std::vector<std::string>* known_exports) {
  // The registration's wall time goes to the span ring, whichever way it ends.
  struct Span {
    uint64_t start = host_span_begin();
    ~Span() { host_span_end(HOST_SPAN_DLL_REGISTER, start, 0); }
  } span;
  // A module passed in belongs to this function, so refusals close it. After a successful
  // registration it stays open, because the candidates point into it.
  auto release = [&] {
    if (module) plat_dl_close(module);
    module = nullptr;
  };
  if (s_loaded_paths.size() >= PSX_OVERLAY_LOADED_CAP - 1) {
    msg("*** LOADED-DLL TABLE FULL (%d): refusing %s -- its region stays interpreted. Raise MAX_LOADED_DLLS.",
        PSX_OVERLAY_LOADED_CAP, path.c_str());
    release();
    return 0;
  }
  const int ci = cache_index_of(path);
  const int tier = ci >= 0 ? s_cache[size_t(ci)].tier : tier_of_path(path);
  const uint64_t t0 = plat_mono_us();
  int result = 0;
  int count = 0, has_pair = 0, prov = 0;
  uint64_t pair = 0;
  uint32_t seg = 0;
  ManifestFunction* recs = parse_manifest(with_suffix(path, ".ranges").c_str(), &count, &pair, &has_pair, &prov, &seg);
  std::vector<std::string> exports;
  // Returns after this point go through here, which frees the records and takes the time. A
  // non-zero result marks the path as loaded, duplicates included, but only a positive one uses up
  // an owner number.
  auto finish = [&](int r) {
    const uint64_t us = plat_mono_us() - t0;
    s_load_last_us = us;
    s_load_total_us += us;
    if (us > s_load_max_us) s_load_max_us = us;
    std::free(recs);
    if (r != 0) {
      // Targets remembered as misses may have native code now.
      new_loader_generation();
      s_loaded_paths.push_back(path);
      if (r > 0) s_ndlls++;
    }
    return r;
  };
  if (!recs || count == 0) {
    msg("no/empty manifest %s \xE2\x80\x94 DLL left to interpreter", path.c_str());
    release();
    return finish(0);
  }
  const uint32_t folder_seg = segment_of_folder(dir_name(path));
  // The same physical address can be entered through several segments, so a manifest that
  // disagrees with its folder would register its functions under the wrong one.
  if (seg != folder_seg) {
    msg("manifest %s names segment 0x%08X, not its directory's 0x%08X -- DLL left to interpreter", path.c_str(), seg,
        folder_seg);
    release();
    return finish(0);
  }
  bool duplicate = false;
  // A provenance of -1 rules a pair out of duplicate detection, both here and when pairs are
  // recorded below.
  if (has_pair && prov != -1)
    for (const auto& p : s_pairs) duplicate = duplicate || pair_matches(p, pair, tier, prov, recs, count);
  // Checked before the object is opened, so a shard that cannot fit costs no verification. A
  // duplicate needs no slots and skips the check.
  if (ci >= 0 && !duplicate) {
    int needed = count;
    if (int(s_cand.size()) >= PSX_OVERLAY_CAND_CAP) {
      if (s_cache[size_t(ci)].suppressed) {
        release();
        return finish(0);
      }
      // With the table full, the need is taken from the cache entry's own counts, or 1 if it has
      // none, which is enough to suppress it.
      needed = s_cache[size_t(ci)].indexed ? s_cache[size_t(ci)].indexed : s_cache[size_t(ci)].funcs ? s_cache[size_t(ci)].funcs : 1;
    }
    if (suppress_for_shortfall(ci, needed)) {
      release();
      return finish(0);
    }
  }
  if (!module) {
    VerifiedShard v;
    if (!open_verified_path(path, v)) return finish(0);
    module = v.module;
    exports.swap(v.exports);
  } else if (known_exports) {
    exports.swap(*known_exports);
  }
  auto abi_fn = reinterpret_cast<uint32_t (*)()>(plat_dl_symbol(module, "overlay_abi"));
  // A missing export counts as ABI 0 and is refused through the same comparison.
  const uint32_t abi = abi_fn ? abi_fn() : 0;
  if (abi != PSX_OVERLAY_ABI) {
    msg("ABI/flavor mismatch: dll=0x%X runtime=0x%X \xE2\x80\x94 rejecting without pathname deletion: %s", abi,
        PSX_OVERLAY_ABI, path.c_str());
    release();
    return finish(0);
  }
  auto pair_fn = reinterpret_cast<uint64_t (*)()>(plat_dl_symbol(module, "overlay_pair_id"));
  // Shard and manifest must both carry a pair id or both lack one, and the ids must agree;
  // otherwise a new object could be run against an old manifest.
  if ((pair_fn != nullptr) != (has_pair != 0) || (pair_fn && pair_fn() != pair)) {
    msg("DLL/manifest pair mismatch in %s -- rejecting without deleting (publication may be in progress)", path.c_str());
    release();
    return finish(0);
  }
  auto init_fn = reinterpret_cast<void (*)(void* const*)>(plat_dl_symbol(module, "overlay_init"));
  if (!init_fn) {
    msg("no overlay_init in %s", path.c_str());
    release();
    return finish(0);
  }
  // One missing function rejects the whole shard, before anything has been registered. Names are
  // "func_" and eight hex digits, for example func_80010000.
  for (int i = 0; i < count; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "func_%08X", recs[i].entry);
    if (!plat_dl_symbol(module, name)) {
      msg("manifest/export mismatch in %s: missing %s -- rejecting whole DLL", path.c_str(), name);
      release();
      return finish(0);
    }
  }
  // Required of the fast form too, although it is not called there: its address also identifies
  // the owner further down.
  auto flush_fn = reinterpret_cast<void (*)()>(plat_dl_symbol(module, "overlay_flush_cycles"));
  if (!flush_fn) {
    msg("no ABI-v11 cycle flush export in %s", path.c_str());
    release();
    return finish(0);
  }
  // A shard of the fast form names the native view it reads the runtime
  // through; one built for another view cannot run here.
  const auto* view_export = static_cast<const uint32_t*>(plat_dl_symbol(module, PSX_NATIVE_VIEW_VERSION_EXPORT));
  const uint32_t view_version = view_export ? *view_export : 0u;
  if (view_export && view_version != PSX_NATIVE_VIEW_VERSION) {
    msg("native view mismatch: dll=%u runtime=%u -- rejecting without pathname deletion: %s", view_version,
        PSX_NATIVE_VIEW_VERSION, path.c_str());
    release();
    return finish(0);
  }
  // Reported only after the checks above, so a damaged copy is refused instead of passing as an
  // alias. The first copy's candidates go on serving.
  if (duplicate) {
    s_pair_aliases++;
    msg("validated duplicate overlay pair in %s -- reusing canonical candidate bundle", path.c_str());
    release();
    return finish(-1);
  }
  if (s_ndlls > PSX_OVERLAY_LOADED_CAP - 1) {
    msg("overlay DLL owner table full for %s", path.c_str());
    release();
    return finish(0);
  }
  // Paths without a cache entry skipped the earlier capacity check and are held to it here.
  if (PSX_OVERLAY_CAND_CAP - int(s_cand.size()) < count) {
    s_cand_overflow += uint64_t(count);
    msg("*** CANDIDATE TABLE SHORTFALL (%d): rejecting complete %s pair (%d manifest candidates); native coverage is "
        "falling back to the interpreter",
        PSX_OVERLAY_CAND_CAP, path.c_str(), count);
    release();
    return finish(0);
  }
  if (exports.empty()) {
    msg("no export dir in %s", path.c_str());
    release();
    return finish(0);
  }
  // Gives the shard its callback table before any of its functions can be dispatched; the refusals
  // above have been passed by now.
  init_fn(overlay_loader_callbacks());
  // finish raises s_ndlls only after the registration, so its present value is this shard's index
  // in the two tables below.
  const int owner = s_ndlls;
  if (int(s_flush_fns.size()) <= owner) s_flush_fns.resize(size_t(owner) + 1, nullptr);
  if (int(s_owner_token.size()) <= owner) s_owner_token.resize(size_t(owner) + 1, nullptr);
  // A shard of the fast form hands its clock back before every call into
  // the runtime: no cycles wait in it, so it runs with no flush function
  // and its stores may take the direct paths.
  s_flush_fns[size_t(owner)] = view_version ? nullptr : reinterpret_cast<void*>(flush_fn);
  // Set for both forms of shard, since own_candidate tells owners apart by it even when the flush
  // slot is null.
  s_owner_token[size_t(owner)] = reinterpret_cast<const void*>(flush_fn);
  const uint64_t overflow_before = s_cand_overflow;
  int registered = 0;
  // The records by entry (all 32 bits; the manifest holds each once), for
  // the walk of the export names.
  std::vector<std::pair<uint32_t, int>> by_entry(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) by_entry[size_t(i)] = {recs[i].entry, i};
  std::sort(by_entry.begin(), by_entry.end());
  for (const auto& name : exports) {
    // "func_" plus eight hex digits makes 13 characters; other exports, such as overlay_init, are
    // passed over.
    if (name.size() != 13 || name.compare(0, 5, "func_") != 0) continue;
    const uint32_t v = uint32_t(std::strtoul(name.c_str() + 5, nullptr, 16));
    if (v == 0) continue;
    // Record indices start at 0, so a pair with -1 sorts just before the record whose entry is v,
    // and the search lands on it.
    const auto at = std::lower_bound(by_entry.begin(), by_entry.end(), std::make_pair(v, -1));
    const ManifestFunction* m = at != by_entry.end() && at->first == v ? &recs[at->second] : nullptr;
    // Without a record there is no CRC to hold the function to, so it is counted and left out.
    if (!m) {
      s_no_manifest++;
      continue;
    }
    if (m->nranges == 0) continue;
    if (int(s_cand.size()) >= PSX_OVERLAY_CAND_CAP) {
      s_cand_overflow++;
      continue;
    }
    if (!man_structurally_valid(m)) continue;
    auto fn = reinterpret_cast<PsxGuestFn>(plat_dl_symbol(module, name.c_str()));
    if (!fn) continue;
    register_candidate(*m, fn, tier, owner);
    registered++;
  }
  if (s_cand_overflow != overflow_before)
    msg("*** CANDIDATE TABLE FULL (%d): loaded %s -> %d registered, %llu dropped; native coverage is falling back to "
        "the interpreter. Raise CAND_CAP.",
        PSX_OVERLAY_CAND_CAP, path.c_str(), registered, (unsigned long long)(s_cand_overflow - overflow_before));
  else
    msg("loaded %s -> %d candidates (%u no-manifest)", path.c_str(), registered, s_no_manifest);
  // The owner number was not used up, so its slots are cleared for the next shard.
  if (registered == 0) {
    s_flush_fns[size_t(owner)] = nullptr;
    s_owner_token[size_t(owner)] = nullptr;
    release();
  } else if (has_pair && registered == count && prov != -1 && int(s_pairs.size()) < kPairCap) {
    // Remembered only when each manifest function was registered; a later equal pair must not be
    // dismissed in favour of an incomplete one.
    s_pairs.push_back({pair, std::vector<ManifestFunction>(recs, recs + count), tier, prov});
  }
  result = registered;
  return finish(result);
}

// ---- Dispatch ----------------------------------------------------------

bool blocked(uint32_t phys) {
  for (int i = 0; i < s_native_block_n; ++i)
    if (s_native_block[i] == phys) {
      s_native_block_hits++;
      return true;
    }
  return false;
}

// The same search without the hit counter, for verdict requests that are not dispatches.
bool listed_blocked(uint32_t phys) {
  for (int i = 0; i < s_native_block_n; ++i)
    if (s_native_block[i] == phys) return true;
  return false;
}

// A direct call between functions of a shard asks whether the dispatcher
// would run that shard's own code for the target: held verdicts (answer
// 2) last until the epoch of direct calls changes, so everything that can
// change one moves it: a store into a registered candidate's bytes, a
// candidate blacklisted or barred from native runs, the switches below.
void verdicts_changed() { psx_native_epoch_bump(); }

// The candidate of owner token `owner` that holds phys: the one entered
// there, or in CPS mode the one whose ranges hold it (a continuation).
int own_candidate(uint32_t seg, uint32_t phys, const void* owner) {
  // A candidate qualifies only with the right segment and the caller's own token; an equal address
  // in another shard does not count.
  auto owned = [&](const Candidate& c) {
    return c.seg == seg && c.dll >= 0 && c.dll < int(s_owner_token.size()) && s_owner_token[size_t(c.dll)] == owner;
  };
  const int slot = idx_find(phys);
  if (slot >= 0)
    for (int k = s_idx[slot].head; k >= 0; k = s_cand[size_t(k)].next)
      if (owned(s_cand[size_t(k)])) return k;
  // Addresses inside a function are accepted only in CPS mode.
  if (!g_psx_cps_mode || phys >= kRam) return -1;
  auto holds = [&](int i) {
    const Candidate& c = s_cand[size_t(i)];
    if (!owned(c)) return false;
    for (int r = 0; r < c.nranges; ++r)
      if (phys >= c.start[r] && phys < c.start[r] + c.length[r]) return true;
    return false;
  };
  if (s_range_index_overflow) {
    for (int i = 0; i < int(s_cand.size()); ++i)
      if (holds(i)) return i;
    return -1;
  }
  for (int k = s_range_page_head[phys >> 12]; k >= 0; k = s_range_links[size_t(k)].next)
    if (holds(s_range_links[size_t(k)].record)) return s_range_links[size_t(k)].record;
  return -1;
}

// Runs a candidate and restores the loader's state around it, so calls may nest. Returns 1 after a
// run, or -8 when the function reported that it cannot start at this address.
int native_call(CPUState* cpu, int ci, uint32_t ring_target) {
  // c must not be used after c.fn returns: a dispatch nested in the call can load a shard and grow
  // s_cand, which moves its elements.
  Candidate& c = s_cand[size_t(ci)];
  RingRec& rec = s_ring[s_ring_pos];
  // Kept because nested calls advance s_ring_pos; the returned flag must go to this call's own
  // record.
  const uint32_t ring_index = s_ring_pos;
  s_ring_pos = (s_ring_pos + 1) % kRingSize;
  rec = {ring_target, c.crc, s_frame_count, ++s_ring_seq, 0};
  s_native_calls_total++;
  const uint32_t prev_inprogress = s_native_inprogress;
  s_native_inprogress = c.addr;
  if (s_perf_diag) count_hot(c.addr);
  // Only what was pushed is popped: a nest deeper than the stack still
  // leaves the stack naming its outermost calls correctly.
  const bool pushed = s_active_pushed < kActiveCap;
  if (pushed) {
    // The epoch is stored at the same index as the candidate, so the two arrays stay in step.
    s_active_epoch[s_active_pushed] = psx_exception_setjmp_epoch();
    s_active_stack[s_active_pushed++] = ci;
  }
  s_active_depth++;
  g_overlay_native_dispatches++;
  const int phase = g_exec_phase;
  // The caller's waiting cycles are counted before the pointer changes hands, so the function
  // starts with an up-to-date clock.
  if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles();
  void (*prev_flush)(void) = g_overlay_flush_pending_cycles;
  g_overlay_flush_pending_cycles =
      c.dll >= 0 && c.dll < int(s_flush_fns.size()) ? reinterpret_cast<void (*)(void)>(s_flush_fns[size_t(c.dll)])
                                                    : nullptr;
  g_exec_phase = 2;
  c.fn(cpu);
  // Flushes the cycles of the function just run, through its own flush function, before the
  // caller's is put back.
  if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles();
  g_overlay_flush_pending_cycles = prev_flush;
  psx_native_gates_changed();
  g_exec_phase = phase;
  // Left out during a shadow comparison, so that the comparison itself triggers no interrupt check
  // here.
  if (s_irq_post_pump && !s_in_shadow) {
    if (cpu->pc) psx_check_interrupts_at(cpu, cpu->pc);
    else psx_check_interrupts(cpu);
  }
  if (pushed) s_active_pushed--;
  s_active_depth--;
  s_native_inprogress = prev_inprogress;
  // A record that still shows 0 belongs to a call that is running or was left without a normal
  // return.
  s_ring[ring_index].returned = 1;
  // The function did not take the entry, so the dispatch is uncounted and dispatch_seg reports a
  // miss.
  if (g_native_bad_entry) {
    g_overlay_native_dispatches--;
    g_native_bad_entry = 0;
    return -8;
  }
  return 1;
}

// No diff address selects every candidate; otherwise the address must be the entry or lie inside a
// range, compared without segment bits.
bool cand_selected_for_diff(int ci) {
  if (s_diff_addr == 0) return true;
  const Candidate& c = s_cand[size_t(ci)];
  const uint32_t d = s_diff_addr & 0x1FFFFFFFu;
  if (c.addr == d) return true;
  for (int r = 0; r < c.nranges; ++r)
    if (d >= c.start[r] && d < c.start[r] + c.length[r]) return true;
  return false;
}

// 1 the comparison ran the target; 0 it declined (a diff address rules the
// candidate out, it has passed often enough, or one is running already).
int maybe_shadow(CPUState* cpu, int ci, uint32_t t, int row) {
  if (!s_diff_mode || s_in_shadow || row == 1 || !cand_selected_for_diff(ci)) return 0;
  // Without a diff address, a candidate is excused once it has passed 32 times. With one set, it
  // is compared at each call.
  if (s_diff_addr == 0 && s_cand[size_t(ci)].diff_passes > 31) return 0;
  // No comparison is run inside an exception; -1 makes the caller report a miss, so the native
  // code does not run there either.
  if (psx_get_in_exception()) {
    s_diffgate_interp++;
    return -1;
  }
  run_shadow_diff(cpu, ci, t);
  return 1;
}

// Returns 1 when native code ran, otherwise 0 with a reason counted: 0 remembered miss, 1 no
// candidate, 2 none valid, 3 wrong segment or clean text, 4 device access, 5 native runs off or
// blocked, 6 comparison pending, 8 bad entry, 9 hooked entry. Row 1 is the first 64 KB of RAM.
int dispatch_seg(CPUState* cpu, uint32_t t) {
  const uint32_t p = t & 0x1FFFFFFFu, s = t & 0xE0000000u;
  const int row = p < 0x10000u ? 1 : 0;
  const bool dirty = dirty_ram_is_dirty(t) != 0;
  // Unmodified memory between 64 KB and the overlay floor; here only candidates already registered
  // are tried, and no shard is loaded on demand.
  const bool clean_text = row == 0 && p < g_overlay_region_floor && !dirty;
  auto miss = [&](int reason) {
    s_disp_miss[row][reason]++;
    return 0;
  };
  // Lets through kuseg below 0x20000000, kseg0 and kseg1; a target such as 0xC0000000 is refused.
  if ((t & 0x60000000u) && s != 0xA0000000u) return miss(3);
  // Native code entered directly would pass the hook by.
  if (psx_mod_function_entry_has_hook(p)) return miss(9);
  const bool cacheable = row == 1 || p >= g_overlay_region_floor || dirty;
  MissSlot& ms = s_miss[(t >> 2) % kMissSlots];
  // A remembered miss holds only while the target and all three generations are the same; a store
  // to code or a newly loaded shard makes the search run again.
  if (cacheable && ms.target == t && ms.code_gen == g_dirty_ram_code_gen && ms.watched_gen == s_watched_code_gen &&
      ms.loader_gen == s_loader_gen)
    return miss(0);
  bool loaded = false, found = false;
  // Enters a candidate at an address inside its ranges. -1 means that its bytes do not match and
  // the search may go on; 0 and 1 are final answers.
  auto run_interior = [&](int ci) -> int {
    if (!validate(ci, false)) return -1;
    const Candidate& c = s_cand[size_t(ci)];
    if (c.device_touch) return miss(4);
    // Interior entries are never shadow-compared; with the comparison on
    // a candidate still under test waits for it at its entry.
    if (ci != s_shadow_cand && s_diff_mode && row == 0 && cand_selected_for_diff(ci) &&
        (s_diff_addr != 0 || c.diff_passes <= 31)) {
      s_diffgate_interp++;
      return miss(6);
    }
    if (!s_native_exec || blocked(c.addr) || blocked(p)) {
      s_would_run_native++;
      return miss(5);
    }
    // Tells the function which of its addresses to start from.
    cpu->pc = t;
    const int r = native_call(cpu, ci, t);
    if (r == -8) return miss(8);
    return r;
  };
  for (;;) {
    const int slot = idx_find(p);
    if (slot >= 0) {
      for (int k = s_idx[slot].head; k >= 0; k = s_cand[size_t(k)].next) {
        Candidate& c = s_cand[size_t(k)];
        if (c.seg != s || c.state == 2) continue;
        found = true;
        // A stale candidate is passed over for the next in the chain, which can be a lower tier or
        // another version of the code.
        if (!validate(k, true)) continue;
        if (c.device_touch) return miss(4);
        const int sh = maybe_shadow(cpu, k, t, row);
        if (sh > 0) return 1;
        if (sh < 0) return miss(6);
        if (!s_native_exec || blocked(c.addr)) {
          s_would_run_native++;
          return miss(5);
        }
        cpu->pc = t;
        // The ring records the entry with its segment here, whereas interior runs record the
        // target itself.
        const int r = native_call(cpu, k, c.addr | c.seg);
        if (r == -8) return miss(8);
        return r;
      }
    }
    if (clean_text) {
      if (g_psx_cps_mode) {
        const int ci = find_by_range(s, p);
        if (ci >= 0) {
          const int r = run_interior(ci);
          if (r >= 0) return r;
        }
      }
      return miss(3);
    }
    // Tried only when no usable entry was listed at this address; a stale exact entry does not
    // fall through to an enclosing function.
    if (g_psx_cps_mode && !found) {
      const int ci = find_by_range(s, p);
      if (ci >= 0) {
        const int r = run_interior(ci);
        if (r >= 0) return r;
      }
    }
    // At most one load on demand per dispatch. After a success the loop searches once more, and
    // the flag keeps it from going round again.
    if (!loaded && s_active) {
      loaded = true;
      if (try_load_region_impl(s, p)) continue;
    }
    break;
  }
  // The generations are read now, not at the top, because a load attempted above may have moved
  // the loader's.
  if (cacheable) ms = {t, g_dirty_ram_code_gen, s_watched_code_gen, s_loader_gen};
  return miss(found ? 2 : 1);
}

}  // namespace overlay_loader_internal

using namespace overlay_loader_internal;

uint64_t g_overlay_native_dispatches = 0;

extern "C" {

// The generator version, its hash and the configuration hash are part of the path, so shards built
// under other settings land in other folders. Returns 0 when the path does not fit.
int overlay_cache_tier_dir(const char* root, const char* game_id, const char* tier, uint32_t config_hash, char* out,
                           size_t size) {
  const int n = std::snprintf(out, size, "%s/%s/%s/%s/cg%d_%08x_gc%08x_f%u", root, game_id, tier,
                              overlay_loader_arch_abi(), PSX_OVERLAY_CODEGEN_VERSION, overlay_loader_codegen_hash(),
                              config_hash, 0u);
  return n > 0 && size_t(n) < size ? 1 : 0;
}

// Creates the missing folders one level at a time, so "a/b/c" makes a, a/b and a/b/c, and then
// insists that the last one is a real folder of this user.
int overlay_cache_make_private_dir(const char* path) {
  if (!path || !*path) return 0;
  std::string p = path;
  for (size_t k = 1; k <= p.size(); ++k) {
    if (k != p.size() && p[k] != '/') continue;
    const std::string part = p.substr(0, k);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return 0;
  }
  struct stat st;
  // lstat does not follow a symbolic link, so a link in place of the last folder is refused.
  if (lstat(path, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return 0;
  // Access for group and others is taken away from an existing folder; if that fails, the folder
  // is refused.
  if ((st.st_mode & 077) != 0 && chmod(path, st.st_mode & 0700) != 0) return 0;
  return 1;
}

// Returns tables, counters and switches to their starting state. Switches set by the environment
// are lost too, so init reads them again after this call.
void overlay_loader_reset(void) {
  // Warm-up work is stopped before the tables below are emptied.
  warm_stop();
  s_capacity_warm_dropped = 0;
  s_active = 0;
  s_cache.clear();
  s_lazy.clear();
  s_lazy_links.clear();
  s_lazy_bundle_head.clear();
  // Chains end at -1, because 0 is a valid index.
  for (int& h : s_lazy_entry_head) h = -1;
  for (int p = 0; p < kPages; ++p) {
    s_lazy_page_head[p] = s_lazy_page_tail[p] = -1;
    s_range_page_head[p] = s_range_page_tail[p] = -1;
  }
  s_cand.clear();
  std::memset(s_idx, 0, sizeof s_idx);
  for (auto& i : s_idx) i.head = -1;
  s_range_links.clear();
  s_range_index_overflow = 0;
  for (auto& c : s_range_cache) c.gen = 0xFFFFFFFFu;
  s_loaded_paths.clear();
  s_pairs.clear();
  s_flush_fns.clear();
  s_owner_token.clear();
  s_ndlls = 0;
  std::memset(s_exact_entry_bitmap, 0, sizeof s_exact_entry_bitmap);
  std::memset(s_miss, 0, sizeof s_miss);
  std::memset(s_disp_miss, 0, sizeof s_disp_miss);
  s_valid_count = 0;
  s_cand_overflow = s_pair_aliases = s_stale_blocked = s_gen_fastpath = 0;
  s_no_manifest = s_rehashes = s_rehash_miss = s_revalidations = s_invalidations = 0;
  g_overlay_native_dispatches = s_disp_interp = s_would_run_native = s_native_calls_total = 0;
  s_selfmod = 0;
  s_nchecked = 0;
  s_last_file_found = 0;
  s_diff_mode = 0;
  s_diff_addr = 0;
  s_shadow_calls = s_shadow_divs = s_shadow_skipped_dev = s_diffgate_interp = 0;
  s_sdiv.clear();
  s_detail_captured = 0;
  s_shadow_escapes = s_shadow_escapes_native = 0;
  s_in_shadow = 0;
  s_shadow_cand = -1;
  s_shadow_scheduler_bail = 0;
  s_shadow_trace = s_shadow_cycle_replay = s_shadow_gte_window = 0;
  std::memset(s_native_hot, 0, sizeof s_native_hot);
  s_native_exec = 1;
  s_load_freeze = 0;
  s_session_gate = 0;
  s_session_dispatch_seen = 0;
  s_native_block_n = 0;
  s_canon_root_set = false;
  s_last_msg[0] = 0;
  new_loader_generation();
  // Verdicts held by shards for their direct calls would otherwise outlive the candidates they
  // were based on.
  verdicts_changed();
}

void overlay_loader_init(const char* cache_root, const char* game_id, uint32_t config_hash) {
  // A reset during a dispatch would empty the candidate table beneath the code that is running.
  if (sealed() || s_session_dispatch_depth > 0) return;
  overlay_loader_reset();
  s_perf_diag = env_set(PSX_ENV_RUNTIME_PERF_DIAG);
  s_cache_dir = cache_root ? cache_root : "";
  if (s_cache_dir.size() > 511) s_cache_dir.resize(511);
  s_game_id = game_id && *game_id ? game_id : "UNKNOWN";
  if (s_game_id.size() > 63) s_game_id.resize(63);
  s_config_hash = config_hash;
  overlay_loader_callbacks();
  if (!s_cache_dir.empty() && !overlay_cache_make_private_dir(s_cache_dir.c_str())) {
    // s_active is still 0 here, so dispatch declines each target and the interpreter runs it.
    msg("overlay cache %s is not a private folder of this user -- overlays run interpreted", s_cache_dir.c_str());
    return;
  }
  if (!s_cache_dir.empty()) ds_init(s_cache_dir.c_str(), s_game_id.c_str());
  scan_cache_dir();
  preload_resident();
  {
    s_image_warm_enabled = psx_env_flag(PSX_ENV_OVERLAY_IMAGE_WARM, 1) != 0;
    // The clock is read through the pointer, so a clock set beforehand also governs this delay.
    s_image_warm_not_before_ms = s_clock_ms.load()() + kWarmDelayMs;
    start_image_warm();
  }
  if (const char* v = psx_env_value(PSX_ENV_NATIVE_BLOCK); v && *v) {
    int n = 0;
    // Addresses are separated by commas or blanks, and a word that is no number is skipped:
    // "0x80012340, foo 0x80020000" blocks 0x00012340 and 0x00020000. A value of 0 is ignored.
    const std::string text = v;
    const char* p = text.c_str();
    while (*p) {
      while (*p == ',' || *p == ' ' || *p == '\t') ++p;
      if (!*p) break;
      char* end = nullptr;
      const unsigned long a = std::strtoul(p, &end, 0);
      if (end == p) {
        while (*p && *p != ',' && *p != ' ' && *p != '\t') ++p;
        continue;
      }
      p = end;
      if (a && overlay_loader_native_block_add(uint32_t(a) & 0x1FFFFFFFu) != 0xFFFFFFFFu) n++;
    }
    msg("PSX_NATIVE_BLOCK seeded %d native-block entr%s from '%s'", n, n == 1 ? "y" : "ies", v);
  }
  if (env_set(PSX_ENV_OVERLAY_NATIVE_OFF)) {
    s_native_exec = 0;
    msg("PSX_OVERLAY_NATIVE_OFF set: native overlay exec OFF from boot");
  }
  if (env_set(PSX_ENV_OVERLAY_IRQ_SUPPRESS)) {
    overlay_loader_set_irq_suppress(1, 0);
    msg("PSX_OVERLAY_IRQ_SUPPRESS set: native overlay IRQ checks suppressed from boot");
  } else if (const char* v = psx_env_value(PSX_ENV_OVERLAY_IRQ_RATELIMIT); v && *v) {
    uint32_t n = uint32_t(std::strtoul(v, nullptr, 0));
    // An interval of 0 is raised to 1, because the setter above is given 0 for full suppression.
    if (n == 0) n = 1;
    overlay_loader_set_irq_suppress(1, n);
    msg("PSX_OVERLAY_IRQ_RATELIMIT set: native overlay IRQ checks every %u call(s)", n);
  }
  if (const char* v = psx_env_value(PSX_ENV_OVERLAY_IRQ_BUDGET); v && *v) {
    const uint32_t n = uint32_t(std::strtoul(v, nullptr, 0));
    overlay_loader_set_irq_budget(n);
    msg("PSX_OVERLAY_IRQ_BUDGET set: native overlay IRQ checks every %u guest cycle(s)", n);
  }
  if (env_set(PSX_ENV_OVERLAY_IRQ_NO_CDROM)) {
    overlay_loader_set_irq_cdrom(1, -1);
    msg("PSX_OVERLAY_IRQ_NO_CDROM set: native overlay CDROM-only IRQ checks suppressed");
  }
  if (env_set(PSX_ENV_OVERLAY_IRQ_DEFER_CDROM)) {
    overlay_loader_set_irq_cdrom(-1, 1);
    msg("PSX_OVERLAY_IRQ_DEFER_CDROM set: native overlay CDROM IRQ delivery deferred");
  }
  if (env_set(PSX_ENV_OVERLAY_DIFF)) {
    s_diff_mode = 1;
    msg("PSX_OVERLAY_DIFF set: native/interp shadow diff ON from boot");
  }
  if (const char* v = psx_env_value(PSX_ENV_OVERLAY_DIFF_ADDR); v && *v) {
    s_diff_addr = uint32_t(std::strtoul(v, nullptr, 0));
    msg("PSX_OVERLAY_DIFF_ADDR set: shadow diff restricted to 0x%08X", s_diff_addr);
  }
  if (env_set(PSX_ENV_OVERLAY_IRQ_POST_PUMP)) {
    s_irq_post_pump = 1;
    msg("PSX_OVERLAY_IRQ_POST_PUMP set: native overlay dispatch-return IRQ pump enabled");
  }
  // Set last, so dispatch does not use the loader before the scan and the switches are done.
  s_active = 1;
}

int overlay_loader_active(void) { return s_active; }

void overlay_loader_image_warm_counts(uint32_t* pending, uint32_t* loaded) {
  if (pending) *pending = g_overlay_image_warm_pending.load();
  if (loaded) *loaded = g_overlay_image_warm_loaded.load();
}

// The handle is cleared after the join, so a second call does nothing.
void overlay_loader_image_warm_join(void) {
  if (s_warm_thread) {
    plat_thread_join(s_warm_thread);
    s_warm_thread = nullptr;
  }
}

// Null restores the platform's monotonic clock.
void overlay_loader_set_clock_ms(uint64_t (*now_ms)(void)) { s_clock_ms.store(now_ms ? now_ms : plat_mono_ms); }
const char* overlay_loader_last_msg(void) { return s_last_msg; }

void overlay_loader_rescan(void) {
  if (!s_active || s_load_freeze || sealed()) return;
  const uint64_t t = host_span_begin();
  scan_cache_dir();
  preload_resident();
  // Forgets the remembered misses, so targets that had no shard before are looked up again.
  new_loader_generation();
  s_nchecked = 0;
  host_span_end(HOST_SPAN_LOADER_RESCAN, t, 0);
}

int overlay_loader_dispatch(CPUState* cpu, uint32_t target) {
  s_session_dispatch_seen = 1;
  // With every dispatch forced to the interpreter no native code runs.
  if (sealed() || !s_active || dirty_ram_force_interp()) {
    s_disp_interp++;
    return 0;
  }
  // The depth is counted beyond the array's end too, so whoever reads the array by depth has to
  // check the bound.
  if (s_session_dispatch_depth < kDispatchEpochCap)
    s_dispatch_epoch[s_session_dispatch_depth] = psx_exception_setjmp_epoch();
  s_session_dispatch_depth++;
  const int r = dispatch_seg(cpu, target);
  s_session_dispatch_depth--;
  // Targets outside kseg0 are counted separately, by whether native code ran.
  if ((target & 0xE0000000u) != 0x80000000u) (r ? s_segment_native : s_segment_alias_interp)++;
  if (!r) s_disp_interp++;
  return r;
}

// Answers from the tables alone, without loading or hashing. A 1 means that a function for this
// exact address and segment is registered or listed, not that its bytes match RAM now.
int overlay_loader_call_known(uint32_t target) {
  if (!s_active || !s_native_exec) return 0;
  const uint32_t s = target & 0xE0000000u;
  if (!(target < 0x20000000u || s == 0x80000000u || s == 0xA0000000u)) return 0;
  const uint32_t p = target & 0x1FFFFFFFu;
  bool known = false;
  const int slot = idx_find(p);
  if (slot >= 0)
    for (int k = s_idx[slot].head; k >= 0 && !known; k = s_cand[size_t(k)].next) known = s_cand[size_t(k)].seg == s;
  // The chain is keyed by a hash, so entries with other addresses can sit in it and the full
  // address is compared.
  for (int k = s_lazy_entry_head[hash16(target)]; k >= 0 && !known; k = s_lazy[size_t(k)].next_same_entry)
    known = s_lazy[size_t(k)].fn.entry == target;
  return known ? 1 : 0;
}

// Dispatches only known targets, and logs the registers only when native code really ran.
int overlay_loader_call_native(CPUState* cpu, uint32_t target) {
  if (!overlay_loader_call_known(target)) return 0;
  uint32_t in_regs[OVERLAY_FP_REGS];
  const bool fp = overlay_fp_enabled() != 0;
  // Taken before the dispatch, which overwrites the registers.
  if (fp) overlay_regs_snap(in_regs, cpu);
  const bool unit = overlay_unit_defer_enabled() != 0;
  if (unit) g_call_unit_depth++;
  const int r = overlay_loader_dispatch(cpu, target);
  if (unit) g_call_unit_depth--;
  if (r && fp) overlay_fp_log(target, in_regs, cpu, 1);
  return r;
}

// The verdict a shard's direct call asks (native view): 2 when the
// dispatcher would run target with the calling shard's own function and
// keeps doing so until the epoch of direct calls changes, 0 when the call
// must go through the dispatcher. It asks what the dispatcher and the
// overlay dispatch ask first, in their order, and changes nothing.
int overlay_native_call_ok(uint32_t target, const void* owner) {
  if (!owner || !s_active || !s_native_exec || s_diff_mode || s_in_shadow || sealed() || dirty_ram_force_interp())
    return 0;
  // With one of these hooks in place a direct call could skip what the dispatcher would have done
  // first, so the answer is 0.
  if (g_psx_mod_guest_functions || g_psx_func_override_hook || g_psx_mod_function_entry_hooks) return 0;
  if ((g_psx_bios_hle_hook && !fntrace_is_game_started()) || !fntrace_dispatch_quiet()) return 0;
  const uint32_t p = target & 0x1FFFFFFFu, seg = target & 0xE0000000u;
  if (((target & 0x60000000u) && seg != 0xA0000000u) || p >= kRam || listed_blocked(p)) return 0;
  const int ci = own_candidate(seg, p, owner);
  if (ci < 0) return 0;
  const Candidate& c = s_cand[size_t(ci)];
  // validate stands last because it may have to hash RAM; the cheaper refusals come before it.
  if (c.state == 2 || c.device_touch || listed_blocked(c.addr) || !validate(ci, false)) return 0;
  return 2;
}

// Expects a physical address: one with segment bits lies above RAM and gets 0. The bit tells of a
// registration, not of matching bytes.
int overlay_loader_is_candidate(uint32_t addr) {
  if (!s_active || (addr & 3u) || addr >= kRam) return 0;
  return get_bit(s_exact_entry_bitmap, addr >> 2) ? 1 : 0;
}

// Called for stores into watched pages. It first voids direct-call verdicts if a registered range
// was hit, then blacklists candidates that are on the active stack and were written to.
void overlay_loader_active_write_check(uint32_t addr, uint32_t size) {
  const uint32_t a = addr & 0x1FFFFFFFu;
  // A store into a candidate's bytes can turn its verdict: direct calls
  // held since ask again. Stores beside them (data on a code page) leave
  // every verdict as it was.
  if (!s_cand.empty() && a < kRam && size > 0) {
    bool meets = false;
    // Both intervals are half open: for a range of 0x40 bytes at 0x10000, a 4-byte store at
    // 0x1003C meets it and one at 0x10040 does not.
    auto overlaps = [&](const Candidate& c) {
      for (int r = 0; r < c.nranges; ++r)
        if (a < c.start[r] + c.length[r] && c.start[r] < a + size) return true;
      return false;
    };
    // Without a complete page index each candidate has to be tested.
    if (s_range_index_overflow) {
      for (size_t i = 0; i < s_cand.size() && !meets; ++i) meets = overlaps(s_cand[i]);
    } else {
      for (uint32_t p = a >> 12; p <= (a + size - 1u) >> 12 && p < uint32_t(kPages) && !meets; ++p)
        for (int k = s_range_page_head[p]; k >= 0 && !meets; k = s_range_links[size_t(k)].next)
          meets = overlaps(s_cand[size_t(s_range_links[size_t(k)].record)]);
    }
    if (meets) verdicts_changed();
  }
  // A candidate that is running would carry on with code made from the old bytes, and a later hash
  // cannot undo that. It therefore goes to state 2, which shuts it out until the loader is reset.
  for (int d = 0; d < s_active_pushed; ++d) {
    Candidate& c = s_cand[size_t(s_active_stack[d])];
    if (c.state == 2) continue;
    bool hit = false;
    for (int r = 0; r < c.nranges && !hit; ++r) hit = a < c.start[r] + c.length[r] && c.start[r] < a + size;
    if (!hit) continue;
    // The count is adjusted before the state is overwritten, and only for a candidate that was
    // valid.
    if (c.state == 0 && s_valid_count > 0) s_valid_count--;
    c.state = 2;
    s_selfmod++;
    s_last_write_addr = a;
    s_last_write_size = size;
    s_last_write_pc = g_debug_last_store_pc;
    msg("blacklist self-mod entry 0x%08X (write 0x%08X)", c.addr, a);
    verdicts_changed();
  }
}

// Makes remembered misses fail their generation test after a store to code. As with the loader
// generation, 0 is skipped because cleared slots hold it.
void overlay_loader_note_code_write(void) {
  if (++s_watched_code_gen == 0) {
    std::memset(s_miss, 0, sizeof s_miss);
    s_watched_code_gen = 1;
  }
}

void overlay_loader_clear_lazy_miss(void) {
  new_loader_generation();
  s_nchecked = 0;
}

void overlay_loader_resync_validation_after_restore(void) {
  // Moves the stored sum half the number range away, for example from 5 to 0x80000005, so it does
  // not match the current sum and the next validate hashes the ranges again. Blacklisted
  // candidates stay out.
  for (auto& c : s_cand) c.val_gen -= 0x80000000u;
}

}  // extern "C"
