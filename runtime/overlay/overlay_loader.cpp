// The overlay loader. Shards are shared objects compiled from captured guest
// code; they live in a private cache folder, each beside its range manifest
// and the SHA-256 recorded when it was published. Nothing of a shard runs
// before its bytes match that digest, its ABI word (read from the ELF file)
// is ours and its manifest agrees with its exports; the object loaded is
// exactly the bytes that were checked. A registered function (a candidate)
// runs only while the CRC-32 of its ranges in live RAM equals the manifest's
// and every delay slot lies inside the hashed ranges; the page generations
// of the code-integrity watch keep that verdict cheap between writes.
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

uint64_t g_overlay_native_dispatches = 0;

namespace {

constexpr uint32_t kRam = 0x800000u;
constexpr int kPages = 2048;
constexpr int kLazyCap = 65536;
constexpr int kLazyLinkCap = 524288;
constexpr int kRangeLinkCap = 262144;
constexpr int kIdxSlots = 65536;
constexpr int kMissSlots = 16384;
constexpr int kRangeCacheSlots = 16384;
constexpr int kActiveCap = 64;
constexpr int kBlockCap = 64;
constexpr int kRingSize = 16384;
constexpr int kPairCap = 4096;
constexpr int kCheckedCap = 256;
constexpr size_t kPathCap = 768;
constexpr size_t kShardBytesCap = 256u << 20;

struct CacheEntry {
  uint32_t region = 0, crc = 0, segment = 0;
  uint64_t modified = 0;
  int funcs = 0, indexed = 0;
  uint8_t tier = 0, manifest_ok = 0, load_failed = 0;
  int bios_resident = 0, suppressed = 0, loaded_seen = -1, loaded = 0;
  std::string path;
};

struct LazyRecord {
  int bundle;
  ManifestFunction fn;
  uint32_t val_gen;
  uint8_t state;  // 255 never checked, 0 matches RAM, 1 does not
  int next_same_entry, next_in_bundle;
};

struct Link {
  int record, next;
};

struct Candidate {
  uint32_t addr, seg;
  PsxGuestFn fn;
  uint32_t start[PSX_MANIFEST_MAX_RANGES], length[PSX_MANIFEST_MAX_RANGES];
  int nranges;
  uint32_t crc, val_gen;
  int state;  // 0 valid, 1 stale, 2 blacklisted
  int dll;
  uint8_t tier;
  int next;
  uint32_t diff_passes;
  int device_touch;
};

struct Pair {
  uint64_t id;
  std::vector<ManifestFunction> recs;
  int tier, provenance;
};

struct RingRec {
  uint32_t target, crc;
  uint64_t frame, seq;
  int returned;
};

struct IdxSlot {
  uint32_t key;
  int head;
};

struct MissSlot {
  uint32_t target, code_gen, watched_gen, loader_gen;
};

struct RangeCacheSlot {
  uint32_t key, gen;
  int result;
};

// Settings.
int s_active = 0;
std::string s_cache_dir, s_game_id;
uint32_t s_config_hash = 0;
int s_native_exec = 1;
int s_load_freeze = 0;
std::atomic<uint32_t> s_session_gate{0};
int s_session_dispatch_depth = 0, s_session_dispatch_seen = 0;
// The exception jump-buffer epoch at each dispatch in progress, so that an
// escape that abandons dispatch frames takes them off the depth as well.
constexpr int kDispatchEpochCap = 256;
uint64_t s_dispatch_epoch[kDispatchEpochCap];
uint32_t s_native_block[kBlockCap];
int s_native_block_n = 0;
uint64_t s_native_block_hits = 0;
int s_perf_diag = 0;  // count hot native entries
// The entries native calls go to most, for the performance report: 256
// slots by a hash of the entry; another entry in a slot takes it over and
// starts again from one.
struct HotEntry {
  uint32_t entry;
  uint64_t calls;
};
HotEntry s_native_hot[256];
void count_hot(uint32_t entry) {
  HotEntry& h = s_native_hot[((entry >> 2) * 0x9E3779B1u) & 0xFFu];
  if (h.entry != entry) h = {entry, 0};
  h.calls++;
}
int s_irq_post_pump = 0;
int s_diff_mode = 0;
uint32_t s_diff_addr = 0;
int s_in_shadow = 0;      // a shadow comparison is running
int s_shadow_cand = -1;   // the candidate it replays natively, while it does
uint64_t s_shadow_epoch = 0;    // exception jump-buffer epoch when it began
int s_shadow_scheduler_bail = 0;  // its native side was stopped short of a thread switch
// What the comparison holds and must give back, whether it finishes or an
// escape abandons it: the trace (1 recording, 2 replaying, 0 none of ours),
// the cycle replay and the geometry engine's speculative window.
int s_shadow_trace = 0, s_shadow_cycle_replay = 0, s_shadow_gte_window = 0;
// The globals a comparison changes, as they were when it began.
struct ShadowSaved {
  int native_exec;
  OverlayIrqPolicySaved irq;
  int32_t mmio_watch;
  int exec_phase;
  int call_bail;
  uint32_t func_addr;
};
ShadowSaved s_shadow_saved{};

char s_last_msg[256] = "";
std::string s_canon_root;
bool s_canon_root_set = false;

// Cache index and lazy index.
std::vector<CacheEntry> s_cache;
std::vector<LazyRecord> s_lazy;
int s_lazy_entry_head[65536];
std::vector<int> s_lazy_bundle_head;
int s_lazy_page_head[kPages], s_lazy_page_tail[kPages];
std::vector<Link> s_lazy_links;
int s_lazy_overflow = 0;
uint32_t s_exact_entry_bitmap[kRam / 4 / 32];

// Candidates.
std::vector<Candidate> s_cand;
IdxSlot s_idx[kIdxSlots];
int s_range_page_head[kPages], s_range_page_tail[kPages];
std::vector<Link> s_range_links;
int s_range_index_overflow = 0;
uint32_t s_range_generation = 1;
RangeCacheSlot s_range_cache[kRangeCacheSlots];
std::vector<std::string> s_loaded_paths;
int s_ndlls = 0;
std::vector<Pair> s_pairs;
std::vector<void*> s_flush_fns;  // by owner number: the flush function native_call installs (null: none)
// By owner number: the shard's own overlay_flush_cycles export, which a
// shard of the fast form names itself by when it asks for a direct call.
std::vector<const void*> s_owner_token;

// Counters.
int s_valid_count = 0;
uint64_t s_cand_overflow = 0, s_pair_aliases = 0, s_stale_blocked = 0, s_gen_fastpath = 0;
uint32_t s_no_manifest = 0, s_rehashes = 0, s_rehash_miss = 0, s_revalidations = 0, s_invalidations = 0;
uint32_t s_last_crc = 0;
uint64_t s_load_total_us = 0, s_load_max_us = 0, s_load_last_us = 0;
uint32_t s_loader_gen = 1, s_watched_code_gen = 1;
MissSlot s_miss[kMissSlots];
uint32_t s_checked[kCheckedCap];
int s_nchecked = 0;
int s_last_file_found = 0;

// Native calls.
int s_active_stack[kActiveCap];
uint64_t s_active_epoch[kActiveCap];  // exception jump-buffer epoch at each push
int s_active_depth = 0;      // calls in progress
int s_active_pushed = 0;     // of them, the ones on the stack
uint32_t s_native_inprogress = 0;
uint64_t s_disp_interp = 0, s_would_run_native = 0, s_native_calls_total = 0;
uint64_t s_segment_native = 0, s_segment_alias_interp = 0;
uint64_t s_disp_miss[2][10];
uint32_t s_selfmod = 0, s_last_write_addr = 0, s_last_write_size = 0, s_last_write_pc = 0;
RingRec s_ring[kRingSize];
uint32_t s_ring_pos = 0;
uint64_t s_ring_seq = 0;

void msg(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// The publish thread records its refusals here too.
std::mutex s_msg_mutex;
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

uint32_t hash16(uint32_t v) { return (v * 0x9E3779B1u) & 0xFFFFu; }

bool ends_with(const std::string& s, const char* suffix) {
  const size_t n = std::strlen(suffix);
  return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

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

bool sealed() { return (s_session_gate.load() & 1u) != 0; }

void set_bit(uint32_t* b, uint32_t i) { b[i >> 5] |= 1u << (i & 31); }
bool get_bit(const uint32_t* b, uint32_t i) { return (b[i >> 5] >> (i & 31)) & 1u; }

uint32_t segment_of_folder(const std::string& dir) {
  const std::string n = file_name(dir);
  if (strcasecmp(n.c_str(), "seg-kuseg") == 0) return 0;
  if (strcasecmp(n.c_str(), "seg-kseg1") == 0) return 0xA0000000u;
  return 0x80000000u;
}

bool name_shaped(const std::string& name) { return psx_overlay_cache_name_parse(name.c_str(), nullptr, nullptr) == 1; }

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

uint32_t pagegen_sum(const uint32_t* starts, const uint32_t* lengths, int n) {
  uint32_t sum = 0;
  for (int i = 0; i < n; ++i) {
    const uint32_t s = starts[i] & 0x1FFFFFFFu;
    if (s < kRam && lengths[i] && s < g_psx_ram_size) sum += overlay_watch_pagegen_sum(s, lengths[i]);
  }
  return sum;
}

bool ranges_match_ram(const uint32_t* starts, const uint32_t* lengths, int n, uint32_t crc) {
  uint32_t live = 0;
  if (!overlay_ranges_crc(starts, lengths, n, &live)) {
    s_last_crc = 0;
    return false;
  }
  s_last_crc = live;
  return live == crc && ranges_delay_slots_hashed(starts, lengths, n);
}

// ---- Shard files ------------------------------------------------------

std::string sha256_hex(const std::vector<uint8_t>& bytes) {
  uint8_t md[32];
  if (!plat_sha256(bytes.data(), bytes.size(), md)) return "";
  static const char* k = "0123456789abcdef";
  std::string s;
  for (uint8_t b : md) {
    s += k[b >> 4];
    s += k[b & 15];
  }
  return s;
}

bool read_fd(int fd, std::vector<uint8_t>& out, size_t cap) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || size_t(st.st_size) > cap) return false;
  out.resize(size_t(st.st_size));
  size_t got = 0;
  while (got < out.size()) {
    const ssize_t r = read(fd, out.data() + got, out.size() - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    got += size_t(r);
  }
  return true;
}

bool read_small(const std::string& path, std::string& out, size_t cap) {
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  std::vector<uint8_t> b;
  const bool ok = read_fd(fd, b, cap);
  close(fd);
  if (ok) out.assign(b.begin(), b.end());
  return ok;
}

// The ABI word of a shard as its export names tell it: the tag export
// "overlay_abi_tag_XXXXXXXX"; 0 when there is none.
uint32_t abi_from_exports(const std::vector<std::string>& names) {
  const size_t n = sizeof PSX_OVERLAY_ABI_TAG_PREFIX - 1;
  for (const auto& e : names)
    if (e.size() == n + 8 && e.compare(0, n, PSX_OVERLAY_ABI_TAG_PREFIX) == 0)
      return uint32_t(std::strtoul(e.c_str() + n, nullptr, 16));
  return 0;
}

struct VerifiedShard {
  void* module = nullptr;
  std::vector<std::string> exports;
  std::string digest;  // the SHA-256 recorded at publish that the bytes matched
};

// Reads the shard through one open descriptor, checks the digest recorded
// at publish and the ABI tag of its ELF exports, and loads exactly those
// bytes. Records the reason and returns false on any refusal.
bool open_verified(const std::string& path, int fd, VerifiedShard& out) {
  std::vector<uint8_t> bytes;
  if (!read_fd(fd, bytes, kShardBytesCap)) {
    msg("cannot read %s -- DLL left to interpreter", path.c_str());
    return false;
  }
  std::string digest;
  if (!read_small(path + ".sha256", digest, 256) || digest.size() < 64) {
    msg("no SHA-256 recorded at publish for %s -- DLL left to interpreter", path.c_str());
    return false;
  }
  if (digest.compare(0, 64, sha256_hex(bytes)) != 0) {
    msg("shard %s differs from the SHA-256 recorded at publish -- DLL left to interpreter", path.c_str());
    return false;
  }
  out.digest = digest.substr(0, 64);
  std::string why;
  if (plat_elf_dynamic_exports_mem(bytes.data(), bytes.size(), &out.exports, &why) != 1) {
    msg("not a shard: %s (%s) -- DLL left to interpreter", path.c_str(), why.c_str());
    return false;
  }
  const uint32_t abi = abi_from_exports(out.exports);
  if (abi != PSX_OVERLAY_ABI) {
    msg("ABI/flavor mismatch: dll=0x%X runtime=0x%X \xE2\x80\x94 rejecting without pathname deletion: %s", abi,
        PSX_OVERLAY_ABI, path.c_str());
    return false;
  }
  out.module = plat_dl_open_bytes(bytes.data(), bytes.size(), "tavrun-overlay-shard", &why);
  if (!out.module) {
    msg("dlopen(%s) failed: %s", path.c_str(), why.c_str());
    return false;
  }
  return true;
}

bool open_verified_path(const std::string& path, VerifiedShard& out) {
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    msg("dlopen(%s) failed: %s", path.c_str(), std::strerror(errno));
    return false;
  }
  const bool ok = open_verified(path, fd, out);
  close(fd);
  return ok;
}

// ---- Image warm-up -----------------------------------------------------

// The shards of the boot executable's area (region 0x00010000, one to eight
// functions) are read, checked and loaded into memory on a background
// thread some seconds after the loader starts, as a cold load makes them:
// the digest recorded at publish, the ABI tag of the ELF exports, the image
// loaded from the bytes that were hashed. A region load then takes the held
// image, when the digest recorded now is still the one it matched, instead
// of reading and hashing the file again; the checks of the load itself
// (manifest, exports, pair) run on it as on any other.
constexpr uint32_t kWarmRegion = 0x00010000u;
constexpr int kWarmMaxFuncs = 8;
constexpr uint64_t kWarmDelayMs = 5000;

enum WarmState { kWarmIdle = 0, kWarmQueued = 1, kWarmLoaded = 2, kWarmCancelled = 3, kWarmFailed = -1 };

struct WarmSlot {
  std::string path;
  std::atomic<int> state{kWarmIdle};
  VerifiedShard image;  // written by the warm-up thread before the slot turns loaded
};

std::vector<std::unique_ptr<WarmSlot>> s_image_warm;
PlatThread* s_warm_thread = nullptr;
PlatEvent* s_warm_stop = nullptr;
bool s_image_warm_enabled = true;
int s_capacity_warm_dropped = 0;
uint64_t s_image_warm_not_before_ms = 0;
std::atomic<uint32_t> g_overlay_image_warm_pending{0}, g_overlay_image_warm_loaded{0};
std::atomic<uint64_t (*)(void)> s_clock_ms{plat_mono_ms};

WarmSlot* warm_slot(const std::string& path) {
  for (auto& w : s_image_warm)
    if (w->path == path) return w.get();
  return nullptr;
}

void warm_release(WarmSlot& w) {
  if (w.image.module) plat_dl_close(w.image.module);
  w.image = VerifiedShard{};
}

void warm_thread_main(void*) {
  plat_thread_set_background();
  // Until the time has come, or the loader stops.
  while (s_clock_ms.load()() < s_image_warm_not_before_ms)
    if (plat_event_wait(s_warm_stop, 20)) return;
  for (auto& w : s_image_warm) {
    if (plat_event_wait(s_warm_stop, 0)) return;
    int expect = kWarmQueued;
    if (w->state.load() == kWarmQueued) {
      VerifiedShard v;
      const bool ok = open_verified_path(w->path, v);
      if (ok) w->image = v;
      if (w->state.compare_exchange_strong(expect, ok ? kWarmLoaded : kWarmFailed)) {
        if (ok) g_overlay_image_warm_loaded++;
      } else {
        // Cancelled meanwhile: the load needs it no more.
        if (ok) warm_release(*w);
        w->state.store(kWarmIdle);
      }
    } else if (w->state.load() == kWarmCancelled) {
      w->state.store(kWarmIdle);
    }
    g_overlay_image_warm_pending--;
  }
}

void warm_stop() {
  if (s_warm_thread) {
    plat_event_set(s_warm_stop);
    plat_thread_join(s_warm_thread);
    s_warm_thread = nullptr;
  }
  if (s_warm_stop) {
    plat_event_destroy(s_warm_stop);
    s_warm_stop = nullptr;
  }
  for (auto& w : s_image_warm) warm_release(*w);
  s_image_warm.clear();
  g_overlay_image_warm_pending = 0;
  g_overlay_image_warm_loaded = 0;
}

void start_image_warm() {
  if (!s_image_warm_enabled || s_capacity_warm_dropped || int(s_cand.size()) >= PSX_OVERLAY_CAND_CAP) return;
  for (const auto& e : s_cache)
    if (e.region == kWarmRegion && !e.suppressed && e.funcs >= 1 && e.funcs <= kWarmMaxFuncs) {
      auto w = std::make_unique<WarmSlot>();
      w->path = e.path;
      w->state = kWarmQueued;
      s_image_warm.push_back(std::move(w));
      g_overlay_image_warm_pending++;
    }
  if (s_image_warm.empty()) return;
  s_warm_stop = plat_event_create(1, 0);
  s_warm_thread = s_warm_stop ? plat_thread_create(warm_thread_main, nullptr, "overlay-warm") : nullptr;
  if (!s_warm_thread) {
    for (auto& w : s_image_warm) w->state = kWarmIdle;
    g_overlay_image_warm_pending = 0;
  }
}

// A load of path is about to run: a queued warm-up is cancelled, a held
// image is taken when the digest recorded for the file now is the one it
// was checked against (else released). True with the image in out.
bool take_warm_image(const std::string& path, VerifiedShard& out) {
  WarmSlot* w = warm_slot(path);
  if (!w) return false;
  int expect = kWarmQueued;
  if (w->state.compare_exchange_strong(expect, kWarmCancelled)) return false;
  expect = kWarmLoaded;
  if (!w->state.compare_exchange_strong(expect, kWarmIdle)) return false;
  std::string digest;
  if (read_small(path + ".sha256", digest, 256) && digest.size() >= 64 && digest.compare(0, 64, w->image.digest) == 0) {
    out = w->image;
    w->image = VerifiedShard{};
    return true;
  }
  warm_release(*w);
  return false;
}

// Warm images give way to candidate room: this entry's, or every one (and
// no more are made) once the table is full.
void drop_warm(const std::string* path) {
  for (auto& w : s_image_warm) {
    if (path && w->path != *path) continue;
    int expect = kWarmQueued;
    if (w->state.compare_exchange_strong(expect, kWarmCancelled)) continue;
    expect = kWarmLoaded;
    if (w->state.compare_exchange_strong(expect, kWarmIdle)) warm_release(*w);
  }
}

// ---- Candidate table --------------------------------------------------

bool validate(int i, bool count_revalidation) {
  Candidate& c = s_cand[size_t(i)];
  if (c.state == 2) return false;
  const bool watched = ensure_watched(c.start, c.length, c.nranges);
  const uint32_t sum = pagegen_sum(c.start, c.length, c.nranges);
  if (watched && c.state == 1 && sum == c.val_gen) return false;
  if (watched && c.state == 0 && sum == c.val_gen) {
    s_gen_fastpath++;
    return true;
  }
  s_rehashes++;
  c.val_gen = sum;
  if (ranges_match_ram(c.start, c.length, c.nranges, c.crc)) {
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

int idx_find(uint32_t key) {
  uint32_t h = hash16(key);
  for (int n = 0; n < kIdxSlots; ++n, h = (h + 1) & 0xFFFFu) {
    if (s_idx[h].key == key) return int(h);
    if (s_idx[h].key == 0) return -1;
  }
  return -1;
}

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
        s_range_index_overflow = 1;
        return;
      }
      s_range_links.push_back({cand, -1});
      const int li = int(s_range_links.size()) - 1;
      if (s_range_page_tail[p] >= 0) s_range_links[size_t(s_range_page_tail[p])].next = li;
      else s_range_page_head[p] = li;
      s_range_page_tail[p] = li;
    }
  }
}

void register_candidate(const ManifestFunction& m, PsxGuestFn fn, int tier, int owner) {
  Candidate c{};
  c.addr = m.entry & 0x1FFFFFFFu;
  c.seg = m.entry & 0xE0000000u;
  c.fn = fn;
  c.nranges = m.nranges;
  for (int r = 0; r < m.nranges; ++r) {
    c.start[r] = m.start[r] & 0x1FFFFFFFu;
    c.length[r] = m.length[r];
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
    int* link = &s_idx[slot].head;
    while (*link >= 0 && s_cand[size_t(*link)].tier > c.tier) link = &s_cand[size_t(*link)].next;
    c.next = *link;
    *link = f;
  } else {
    uint32_t h = hash16(c.addr);
    while (s_idx[h].key != 0) h = (h + 1) & 0xFFFFu;
    s_idx[h].key = c.addr;
    s_idx[h].head = f;
  }
  if ((c.addr & 3u) == 0 && c.addr < kRam) set_bit(s_exact_entry_bitmap, c.addr >> 2);
  s_cand.push_back(c);
  link_pages(f, s_cand.back());
  if (++s_range_generation == 0) s_range_generation = 1;
  if (c.state == 0) s_valid_count++;
}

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

int suppress_for_shortfall(int index, int needed) {
  if (index < 0 || index >= int(s_cache.size()) || needed <= 0) return 0;
  CacheEntry& e = s_cache[size_t(index)];
  if (e.suppressed) return 1;
  const int free_slots = PSX_OVERLAY_CAND_CAP - int(s_cand.size());
  if (free_slots >= needed) return 0;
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
  auto finish = [&](int r) {
    const uint64_t us = plat_mono_us() - t0;
    s_load_last_us = us;
    s_load_total_us += us;
    if (us > s_load_max_us) s_load_max_us = us;
    std::free(recs);
    if (r != 0) {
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
  if (seg != folder_seg) {
    msg("manifest %s names segment 0x%08X, not its directory's 0x%08X -- DLL left to interpreter", path.c_str(), seg,
        folder_seg);
    release();
    return finish(0);
  }
  bool duplicate = false;
  if (has_pair && prov != -1)
    for (const auto& p : s_pairs) duplicate = duplicate || pair_matches(p, pair, tier, prov, recs, count);
  if (ci >= 0 && !duplicate) {
    int needed = count;
    if (int(s_cand.size()) >= PSX_OVERLAY_CAND_CAP) {
      if (s_cache[size_t(ci)].suppressed) {
        release();
        return finish(0);
      }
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
  const uint32_t abi = abi_fn ? abi_fn() : 0;
  if (abi != PSX_OVERLAY_ABI) {
    msg("ABI/flavor mismatch: dll=0x%X runtime=0x%X \xE2\x80\x94 rejecting without pathname deletion: %s", abi,
        PSX_OVERLAY_ABI, path.c_str());
    release();
    return finish(0);
  }
  auto pair_fn = reinterpret_cast<uint64_t (*)()>(plat_dl_symbol(module, "overlay_pair_id"));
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
  for (int i = 0; i < count; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "func_%08X", recs[i].entry);
    if (!plat_dl_symbol(module, name)) {
      msg("manifest/export mismatch in %s: missing %s -- rejecting whole DLL", path.c_str(), name);
      release();
      return finish(0);
    }
  }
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
  init_fn(overlay_loader_callbacks());
  const int owner = s_ndlls;
  if (int(s_flush_fns.size()) <= owner) s_flush_fns.resize(size_t(owner) + 1, nullptr);
  if (int(s_owner_token.size()) <= owner) s_owner_token.resize(size_t(owner) + 1, nullptr);
  // A shard of the fast form hands its clock back before every call into
  // the runtime: no cycles wait in it, so it runs with no flush function
  // and its stores may take the direct paths.
  s_flush_fns[size_t(owner)] = view_version ? nullptr : reinterpret_cast<void*>(flush_fn);
  s_owner_token[size_t(owner)] = reinterpret_cast<const void*>(flush_fn);
  const uint64_t overflow_before = s_cand_overflow;
  int registered = 0;
  // The records by entry (all 32 bits; the manifest holds each once), for
  // the walk of the export names.
  std::vector<std::pair<uint32_t, int>> by_entry(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) by_entry[size_t(i)] = {recs[i].entry, i};
  std::sort(by_entry.begin(), by_entry.end());
  for (const auto& name : exports) {
    if (name.size() != 13 || name.compare(0, 5, "func_") != 0) continue;
    const uint32_t v = uint32_t(std::strtoul(name.c_str() + 5, nullptr, 16));
    if (v == 0) continue;
    const auto at = std::lower_bound(by_entry.begin(), by_entry.end(), std::make_pair(v, -1));
    const ManifestFunction* m = at != by_entry.end() && at->first == v ? &recs[at->second] : nullptr;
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
  if (registered == 0) {
    s_flush_fns[size_t(owner)] = nullptr;
    s_owner_token[size_t(owner)] = nullptr;
    release();
  } else if (has_pair && registered == count && prov != -1 && int(s_pairs.size()) < kPairCap) {
    s_pairs.push_back({pair, std::vector<ManifestFunction>(recs, recs + count), tier, prov});
  }
  result = registered;
  return finish(result);
}

// ---- Cache scan and lazy index -----------------------------------------

uint64_t file_mtime(const std::string& p) {
  struct stat st;
  if (stat(p.c_str(), &st) != 0) return 0;
  return uint64_t(st.st_mtim.tv_sec) * 10000000ull + uint64_t(st.st_mtim.tv_nsec) / 100u;
}

std::vector<std::string> list_shards(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (!d) return names;
  while (dirent* e = readdir(d))
    if (name_shaped(e->d_name)) names.push_back(e->d_name);
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

void list_folder(const std::string& dir, int tier) {
  for (const auto& n : list_shards(dir)) {
    const std::string path = dir + "/" + n;
    if (cache_index_of(path) >= 0) continue;
    if (int(s_cache.size()) >= PSX_OVERLAY_CACHE_CAP) {
      msg("*** CACHE INDEX FULL (%d): further DLLs in %s are being IGNORED \xE2\x80\x94 their regions will run "
          "interpreted. Raise CACHE_IDX_CAP.",
          PSX_OVERLAY_CACHE_CAP, dir.c_str());
      return;
    }
    CacheEntry e;
    psx_overlay_cache_name_parse(n.c_str(), &e.region, &e.crc);
    e.segment = segment_of_folder(dir);
    e.modified = file_mtime(path);
    e.tier = uint8_t(tier);
    e.bios_resident = cache_path_is_bios_resident(path.c_str());
    e.path = path;
    s_cache.push_back(e);
  }
}

// The ABI of every shard of a folder, read from its ELF exports (nothing is
// loaded). A folder whose shards all carry our tag gets its marker.
void abi_sweep(const std::string& dir) {
  char marker[64];
  std::snprintf(marker, sizeof marker, "/.abi_%08x.ok", PSX_OVERLAY_ABI);
  const std::string mpath = dir + marker;
  if (access(mpath.c_str(), F_OK) == 0) return;
  int rejected = 0, kept = 0;
  for (size_t i = 0; i < s_cache.size();) {
    if (dir_name(s_cache[i].path) != dir) {
      ++i;
      continue;
    }
    std::vector<std::string> names;
    std::string why;
    if (plat_elf_dynamic_exports(s_cache[i].path.c_str(), &names, &why) != 1 ||
        abi_from_exports(names) != PSX_OVERLAY_ABI) {
      rejected++;
      s_cache[i] = s_cache.back();
      s_cache.pop_back();
      continue;
    }
    kept++;
    ++i;
  }
  if (rejected) {
    msg("abi preflight: rejected %d stale DLL(s), kept %d in %s", rejected, kept, dir.c_str());
    return;
  }
  if (kept == 0 && list_shards(dir).empty()) return;
  const int fd = open(mpath.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) close(fd);
}

void rebuild_lazy_index() {
  std::memset(s_exact_entry_bitmap, 0, sizeof s_exact_entry_bitmap);
  for (int& h : s_lazy_entry_head) h = -1;
  for (int p = 0; p < kPages; ++p) s_lazy_page_head[p] = s_lazy_page_tail[p] = -1;
  s_lazy.clear();
  s_lazy_links.clear();
  s_lazy_overflow = 0;
  s_lazy_bundle_head.assign(s_cache.size(), -1);
  for (size_t b = 0; b < s_cache.size() && !s_lazy_overflow; ++b) {
    CacheEntry& e = s_cache[b];
    e.funcs = e.indexed = 0;
    e.manifest_ok = 0;
    if (!ends_with(e.path, ".so")) continue;
    int count = 0;
    uint32_t seg = 0;
    ManifestFunction* recs =
        parse_manifest(with_suffix(e.path, ".ranges").c_str(), &count, nullptr, nullptr, nullptr, &seg);
    if (!recs) {
      msg("no/empty manifest %s \xE2\x80\x94 DLL left to interpreter", e.path.c_str());
      continue;
    }
    if (seg != e.segment) {
      msg("manifest %s names segment 0x%08X, its directory 0x%08X -- left to the interpreter", e.path.c_str(), seg,
          e.segment);
      std::free(recs);
      continue;
    }
    e.manifest_ok = 1;
    e.funcs = count;
    for (int i = 0; i < count && !s_lazy_overflow; ++i) {
      const ManifestFunction& m = recs[i];
      if (m.nranges < 1) continue;
      if (int(s_lazy.size()) >= kLazyCap) {
        s_lazy_overflow = 1;
        break;
      }
      const uint32_t pe = m.entry & 0x1FFFFFFFu;
      if ((pe & 3u) == 0 && pe < kRam) set_bit(s_exact_entry_bitmap, pe >> 2);
      const int li = int(s_lazy.size());
      const uint32_t h = hash16(m.entry);
      s_lazy.push_back({int(b), m, 0, 255, s_lazy_entry_head[h], s_lazy_bundle_head[b]});
      s_lazy_entry_head[h] = li;
      s_lazy_bundle_head[b] = li;
      e.indexed++;
      for (int r = 0; r < m.nranges && !s_lazy_overflow; ++r) {
        const uint32_t s = m.start[r] & 0x1FFFFFFFu;
        if (s < g_psx_ram_size) overlay_watch_set_range(s, m.length[r]);
        if (s >= kRam) continue;
        uint32_t last = (s + m.length[r] - 1u) >> 12;
        if (last > kPages - 1) last = kPages - 1;
        for (uint32_t p = s >> 12; p <= last; ++p) {
          const int t = s_lazy_page_tail[p];
          if (t >= 0 && s_lazy_links[size_t(t)].record == li) continue;
          if (int(s_lazy_links.size()) >= kLazyLinkCap) {
            s_lazy_overflow = 1;
            break;
          }
          s_lazy_links.push_back({li, -1});
          const int k = int(s_lazy_links.size()) - 1;
          if (t >= 0) s_lazy_links[size_t(t)].next = k;
          else s_lazy_page_head[p] = k;
          s_lazy_page_tail[p] = k;
        }
      }
    }
    std::free(recs);
  }
  for (const auto& c : s_cand)
    if ((c.addr & 3u) == 0 && c.addr < kRam) set_bit(s_exact_entry_bitmap, c.addr >> 2);
}

std::string own_tag() {
  char b[64];
  std::snprintf(b, sizeof b, "cg%d_%08x_gc%08x_f%u", PSX_OVERLAY_CODEGEN_VERSION, overlay_loader_codegen_hash(),
                s_config_hash, 0u);
  return b;
}

void warn_on_cgtag_mismatch(const char* tier) {
  const std::string base = s_cache_dir + "/" + s_game_id + "/" + tier + "/" + overlay_loader_arch_abi();
  DIR* d = opendir(base.c_str());
  if (!d) return;
  const std::string own = own_tag();
  while (dirent* e = readdir(d)) {
    const std::string n = e->d_name;
    if (n.compare(0, 2, "cg") != 0 || n == own) continue;
    if (list_shards(base + "/" + n).empty()) continue;
    msg("*** OVERLAY CACHE HASH MISMATCH: this build reads %s/%s but shards exist under %s/%s. The autocompile is "
        "writing to a DIFFERENT codegen/config hash than this runtime reads -> ALL overlays run INTERPRETED (slow). "
        "Fix overlay_autocompile_cmd's --recompiler/--runtime-include to match THIS build's framework.",
        tier, own.c_str(), tier, n.c_str());
  }
  closedir(d);
}

void scan_cache_dir() {
  static const struct {
    const char* name;
    int tier;
  } kTiers[] = {{"gcc", 2}, {"tcc", 1}};
  for (const auto& t : kTiers) {
    char dir[1024];
    if (!overlay_cache_tier_dir(s_cache_dir.c_str(), s_game_id.c_str(), t.name, s_config_hash, dir, sizeof dir))
      continue;
    for (const char* sub : {"", "/seg-kuseg", "/seg-kseg1"}) {
      const std::string folder = std::string(dir) + sub;
      list_folder(folder, t.tier);
      abi_sweep(folder);
    }
  }
  for (auto& e : s_cache) e.bios_resident = cache_path_is_bios_resident(e.path.c_str());
  rebuild_lazy_index();
  if (s_cache.empty()) {
    warn_on_cgtag_mismatch("gcc");
    warn_on_cgtag_mismatch("tcc");
  }
  if (env_set(PSX_ENV_OVERLAY_CACHE_INVENTORY)) {
    std::fprintf(stderr, "overlay cache scan: %d shared library file(s) indexed [arch=%s]\n", int(s_cache.size()),
                 overlay_loader_arch_abi());
    for (size_t i = 0; i < s_cache.size(); ++i)
      std::fprintf(stderr, "  [%zu] %s (region=0x%08X, functions=%d%s)\n", i, file_name(s_cache[i].path).c_str(),
                   s_cache[i].region, s_cache[i].indexed, s_cache[i].bios_resident ? ", BIOS-resident" : "");
  }
}

void preload_resident() {
  int loaded = 0, cands = 0;
  for (auto& e : s_cache) {
    if (!e.bios_resident || e.suppressed || e.funcs <= 0 || e.funcs != e.indexed || is_loaded(e.path)) continue;
    const int r = load_one_dll_impl(e.path, nullptr, nullptr);
    if (r > 0) {
      loaded++;
      cands += r;
    }
  }
  if (cands > 0) msg("preloaded %d exact-guarded BIOS resident shard(s), %d candidates", loaded, cands);
}

// ---- Region loads and range lookup -------------------------------------

bool lazy_matches(LazyRecord& r) {
  if (!man_structurally_valid(&r.fn)) {
    r.state = 1;
    return false;
  }
  const bool watched = ensure_watched(r.fn.start, r.fn.length, r.fn.nranges);
  const uint32_t sum = pagegen_sum(r.fn.start, r.fn.length, r.fn.nranges);
  if (watched && r.state == 1 && sum == r.val_gen) return false;
  if (watched && r.state == 0 && sum == r.val_gen) return true;
  r.val_gen = sum;
  uint32_t live = 0;
  if (!overlay_ranges_crc(r.fn.start, r.fn.length, r.fn.nranges, &live)) {
    s_last_crc = 0;
    r.state = 1;
    return false;
  }
  s_last_crc = live;
  r.state = (live == r.fn.crc && ranges_delay_slots_hashed(r.fn.start, r.fn.length, r.fn.nranges)) ? 0 : 1;
  return r.state == 0;
}

bool bundle_matches(int b) {
  int n = 0;
  for (int k = s_lazy_bundle_head[size_t(b)]; k >= 0; k = s_lazy[size_t(k)].next_in_bundle) {
    if (!lazy_matches(s_lazy[size_t(k)])) return false;
    n++;
  }
  return n == s_cache[size_t(b)].funcs;
}

bool bundle_usable(int b) {
  if (b < 0 || b >= int(s_cache.size())) return false;
  CacheEntry& e = s_cache[size_t(b)];
  if (e.loaded_seen != int(s_loaded_paths.size())) {
    e.loaded = is_loaded(e.path) ? 1 : 0;
    e.loaded_seen = int(s_loaded_paths.size());
  }
  return !e.load_failed && !e.suppressed && !e.loaded;
}

bool better(int a, int b) {  // bundle a beats bundle b
  if (b < 0) return true;
  const CacheEntry &x = s_cache[size_t(a)], &y = s_cache[size_t(b)];
  if (x.tier != y.tier) return x.tier > y.tier;
  if (x.modified != y.modified) return x.modified > y.modified;
  return x.path > y.path;
}

uint32_t region_start(uint32_t p) {
  const uint32_t page = p >> 12;
  uint32_t bound = 0;
  if (p >= 0x10000u) {
    const uint32_t floor_page = g_overlay_region_floor >> 12;
    bound = page < floor_page ? 16u : floor_page;
  }
  uint32_t q = page;
  while (q > bound && q - 1 >= bound) {
    const uint32_t below = q - 1;
    if (!((dirty_ram_get_bitmap_word(below >> 5) >> (below & 31)) & 1u)) break;
    q = below;
  }
  return q << 12;
}

int try_load_region_impl(uint32_t seg, uint32_t phys) {
  if (s_load_freeze || sealed()) return 0;
  const uint32_t r = region_start(phys);
  bool listed = false;
  for (int i = 0; i < s_nchecked; ++i) listed = listed || s_checked[i] == r;
  if (!listed && s_nchecked < kCheckedCap) s_checked[s_nchecked++] = r;
  for (size_t attempt = 0; attempt < s_cache.size(); ++attempt) {
    int t = -1, u = -1;
    auto consider = [&](int li) {
      LazyRecord& rec = s_lazy[size_t(li)];
      if (!bundle_usable(rec.bundle) || (rec.fn.entry & 0xE0000000u) != seg || !lazy_matches(rec)) return;
      const CacheEntry& e = s_cache[size_t(rec.bundle)];
      if (e.region == r && better(rec.bundle, t)) t = rec.bundle;
      if (e.funcs > 0 && e.funcs == e.indexed && better(rec.bundle, u) && bundle_matches(rec.bundle)) u = rec.bundle;
    };
    for (int k = s_lazy_entry_head[hash16(seg | phys)]; k >= 0; k = s_lazy[size_t(k)].next_same_entry)
      if ((s_lazy[size_t(k)].fn.entry & 0x1FFFFFFFu) == phys) consider(k);
    if (t < 0 && phys < kRam)
      for (int k = s_lazy_page_head[phys >> 12]; k >= 0; k = s_lazy_links[size_t(k)].next) {
        const LazyRecord& rec = s_lazy[size_t(s_lazy_links[size_t(k)].record)];
        if ((rec.fn.entry & 0x1FFFFFFFu) == phys || s_cache[size_t(rec.bundle)].region != r) continue;
        bool inside = false;
        for (int q = 0; q < rec.fn.nranges && !inside; ++q) {
          const uint32_t s = rec.fn.start[q] & 0x1FFFFFFFu;
          inside = phys >= s && phys < s + rec.fn.length[q];
        }
        if (inside) consider(s_lazy_links[size_t(k)].record);
      }
    int choice = u;
    if (choice < 0 || (t >= 0 && s_cache[size_t(t)].tier > s_cache[size_t(u)].tier)) choice = t;
    if (choice < 0) return 0;
    CacheEntry& e = s_cache[size_t(choice)];
    if (e.load_failed || e.suppressed || e.funcs <= 0 || is_loaded(e.path)) {
      e.load_failed = 1;
      continue;
    }
    s_last_file_found = 1;
    VerifiedShard warm;
    const bool held = take_warm_image(e.path, warm);
    if (load_one_dll_impl(e.path, held ? warm.module : nullptr, held ? &warm.exports : nullptr) > 0) return 1;
    e.load_failed = 1;
  }
  return 0;
}

bool range_candidate_matches(int i, uint32_t phys) {
  Candidate& c = s_cand[size_t(i)];
  if (c.nranges < 1) return false;
  bool inside = false;
  uint32_t lowest = 0xFFFFFFFFu;
  for (int r = 0; r < c.nranges; ++r) {
    if (phys >= c.start[r] && phys < c.start[r] + c.length[r]) inside = true;
    if (c.start[r] < lowest) lowest = c.start[r];
  }
  return inside && c.addr == lowest && validate(i, false);
}

int find_by_range(uint32_t seg, uint32_t phys) {
  if (!s_active || phys >= kRam) return -1;
  const uint32_t key = seg | phys;
  RangeCacheSlot& slot = s_range_cache[(key * 0x9E3779B1u) & (kRangeCacheSlots - 1)];
  if (slot.gen == s_range_generation && slot.result >= 0 && slot.key == key) {
    const Candidate& c = s_cand[size_t(slot.result)];
    if (c.state != 2 && c.seg == seg && range_candidate_matches(slot.result, phys)) return slot.result;
  }
  int best = -1;
  auto consider = [&](int i) {
    const Candidate& c = s_cand[size_t(i)];
    if (c.state == 2 || c.seg != seg || !range_candidate_matches(i, phys)) return;
    if (best < 0 || c.tier > s_cand[size_t(best)].tier || (c.tier == s_cand[size_t(best)].tier && i > best)) best = i;
  };
  if (s_range_index_overflow)
    for (int i = 0; i < int(s_cand.size()); ++i) consider(i);
  else
    for (int k = s_range_page_head[phys >> 12]; k >= 0; k = s_range_links[size_t(k)].next)
      consider(s_range_links[size_t(k)].record);
  slot.key = key;
  slot.result = best;
  slot.gen = s_range_generation;
  return best;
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
  auto owned = [&](const Candidate& c) {
    return c.seg == seg && c.dll >= 0 && c.dll < int(s_owner_token.size()) && s_owner_token[size_t(c.dll)] == owner;
  };
  const int slot = idx_find(phys);
  if (slot >= 0)
    for (int k = s_idx[slot].head; k >= 0; k = s_cand[size_t(k)].next)
      if (owned(s_cand[size_t(k)])) return k;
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

int native_call(CPUState* cpu, int ci, uint32_t ring_target) {
  Candidate& c = s_cand[size_t(ci)];
  RingRec& rec = s_ring[s_ring_pos];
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
    s_active_epoch[s_active_pushed] = psx_exception_setjmp_epoch();
    s_active_stack[s_active_pushed++] = ci;
  }
  s_active_depth++;
  g_overlay_native_dispatches++;
  const int phase = g_exec_phase;
  if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles();
  void (*prev_flush)(void) = g_overlay_flush_pending_cycles;
  g_overlay_flush_pending_cycles =
      c.dll >= 0 && c.dll < int(s_flush_fns.size()) ? reinterpret_cast<void (*)(void)>(s_flush_fns[size_t(c.dll)])
                                                    : nullptr;
  g_exec_phase = 2;
  c.fn(cpu);
  if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles();
  g_overlay_flush_pending_cycles = prev_flush;
  g_exec_phase = phase;
  if (s_irq_post_pump && !s_in_shadow) {
    if (cpu->pc) psx_check_interrupts_at(cpu, cpu->pc);
    else psx_check_interrupts(cpu);
  }
  if (pushed) s_active_pushed--;
  s_active_depth--;
  s_native_inprogress = prev_inprogress;
  s_ring[ring_index].returned = 1;
  if (g_native_bad_entry) {
    g_overlay_native_dispatches--;
    g_native_bad_entry = 0;
    return -8;
  }
  return 1;
}


// ---- Shadow comparison -------------------------------------------------

struct ShadowDiv {
  uint64_t seq;
  uint32_t addr;
  int kind, index, reg;
  uint32_t reg_native, reg_interp;
  int hi, lo;
  uint64_t cycle_native, cycle_interp;
  uint32_t trace_ops, replay_ops;
  int trace_kind;
  uint32_t trace_pc, trace_addr, trace_expected, trace_actual;
};

constexpr int kDivCap = 512, kDivPerEntry = 16;
uint32_t s_shadow_escapes = 0, s_shadow_escapes_native = 0;

// Appends formatted text to a caller's buffer: never past its end, always
// terminated, n the length written.
struct JsonOut {
  char* buf;
  size_t size;
  size_t n = 0;
  size_t room() const { return size - n; }
  void add(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
    if (n + 1 >= size) {  // full: only the terminator fits (a buffer of one byte gets it too)
      buf[n] = 0;
      return;
    }
    va_list ap;
    va_start(ap, fmt);
    const int k = std::vsnprintf(buf + n, size - n, fmt, ap);
    va_end(ap);
    if (k < 0) buf[n] = 0;
    else n += size_t(k) < size - n ? size_t(k) : size - n - 1;
  }
  void close(const char* tail) {
    if (room() > std::strlen(tail)) add("%s", tail);
  }
};
uint64_t s_shadow_calls = 0, s_shadow_divs = 0, s_shadow_skipped_dev = 0, s_diffgate_interp = 0;
std::vector<ShadowDiv> s_sdiv;
int s_detail_captured = 0;
uint32_t s_detail_addr = 0, s_detail_nat[34], s_detail_int[34];

bool cand_selected_for_diff(int ci) {
  if (s_diff_addr == 0) return true;
  const Candidate& c = s_cand[size_t(ci)];
  const uint32_t d = s_diff_addr & 0x1FFFFFFFu;
  if (c.addr == d) return true;
  for (int r = 0; r < c.nranges; ++r)
    if (d >= c.start[r] && d < c.start[r] + c.length[r]) return true;
  return false;
}

// The first field in which two end states differ: kind, index and values.
bool first_difference(const CPUState& n, const CPUState& i, int* kind, int* index, uint32_t* vn, uint32_t* vi) {
  auto diff = [&](int k, int idx, uint32_t a, uint32_t b) {
    if (a == b) return false;
    *kind = k;
    *index = idx;
    *vn = a;
    *vi = b;
    return true;
  };
  if (diff(1, -1, n.pc, i.pc)) return true;
  for (int r = 1; r < 32; ++r)
    if (diff(2, r, n.gpr[r], i.gpr[r])) return true;
  if (diff(3, -1, n.hi, i.hi) || diff(4, -1, n.lo, i.lo)) return true;
  for (int r = 0; r < 32; ++r)
    if (diff(5, r, n.cop0[r], i.cop0[r])) return true;
  for (int r = 0; r < 32; ++r)
    if (diff(6, r, n.gte_data[r], i.gte_data[r])) return true;
  for (int r = 0; r < 32; ++r)
    if (diff(7, r, n.gte_ctrl[r], i.gte_ctrl[r])) return true;
  return false;
}

void shadow_save_globals() {
  ShadowSaved& v = s_shadow_saved;
  v.native_exec = s_native_exec;
  overlay_irq_policy_save(&v.irq);
  v.mmio_watch = g_shadow_mmio_watch;
  v.exec_phase = g_exec_phase;
  v.call_bail = g_psx_call_bail;
  v.func_addr = g_debug_current_func_addr;
}

void shadow_restore_globals() {
  const ShadowSaved& v = s_shadow_saved;
  s_native_exec = v.native_exec;
  overlay_irq_policy_restore(&v.irq);
  g_shadow_mmio_watch = v.mmio_watch;
  g_exec_phase = v.exec_phase;
  g_psx_call_bail = v.call_bail;
  g_debug_current_func_addr = v.func_addr;
}

// Ends what the native replay began, in reverse order.
uint64_t shadow_end_replays() {
  if (s_shadow_gte_window) {
    gte_precision_speculative_end();
    s_shadow_gte_window = 0;
  }
  uint64_t cycle = psx_cycle_count;
  if (s_shadow_cycle_replay) {
    cycle = psx_cycle_replay_end();
    s_shadow_cycle_replay = 0;
  }
  return cycle;
}

// An escape left a comparison half done: its native candidate (when it was
// being replayed) is never run natively again, and everything it held or
// changed is given back.
void shadow_escape_cleanup() {
  const bool native = s_shadow_cand >= 0;
  if (native) {
    Candidate& c = s_cand[size_t(s_shadow_cand)];
    c.diff_passes = 0;
    c.device_touch = 1;
    verdicts_changed();
  }
  shadow_end_replays();
  if (s_shadow_trace) ls_shadow_abort();
  s_shadow_trace = 0;
  s_shadow_escapes++;
  if (native) s_shadow_escapes_native++;
  shadow_restore_globals();
  s_in_shadow = 0;
  s_shadow_cand = -1;
}

// Runs target T of candidate C in the interpreter (its result stands) while
// recording its memory accesses, then replays C's native function on a copy
// of the CPU record against that trace and compares the two end states. A
// candidate that differs never runs natively again; one whose native run
// had to be stopped short of a guest thread switch is blacklisted.
void run_shadow_diff(CPUState* cpu, int ci, uint32_t t) {
  s_in_shadow = 1;
  s_shadow_epoch = psx_exception_setjmp_epoch();
  s_shadow_scheduler_bail = 0;
  shadow_save_globals();
  const int native_was = s_native_exec;
  s_native_exec = 0;
  const CPUState a = *cpu;
  const uint32_t ra = cpu->gpr[PSX_R_RA];
  const uint64_t start = psx_cycle_count;
  auto finish = [&] {
    shadow_restore_globals();
    s_in_shadow = 0;
    s_shadow_cand = -1;
  };
  if (!ls_shadow_record_begin()) {
    s_shadow_calls++;
    s_shadow_skipped_dev++;
    cpu->pc = 0;
    dirty_ram_dispatch(cpu, t, ra);
    finish();
    return;
  }
  s_shadow_trace = 1;
  cpu->pc = 0;
  dirty_ram_dispatch(cpu, t, ra);
  uint32_t ops = 0;
  int saw_exc = 0;
  const bool recorded = ls_shadow_record_end(&ops, &saw_exc) != 0;
  s_shadow_trace = 0;
  s_shadow_calls++;
  const CPUState b = *cpu;
  const uint64_t end = psx_cycle_count;
  if (!recorded || saw_exc) {
    s_shadow_skipped_dev++;
    finish();
    return;
  }
  Candidate& c = s_cand[size_t(ci)];
  CPUState n = a;
  ShadowDiv d{};
  d.seq = s_shadow_calls;
  d.addr = c.addr;
  d.reg = -1;
  d.index = -1;
  d.trace_ops = ops;
  d.cycle_interp = end - start;
  bool diverged = false;
  // The call bail and the current function the interpreted run left stand;
  // the native side starts without a bail and its own are dropped after it.
  s_shadow_saved.call_bail = g_psx_call_bail;
  s_shadow_saved.func_addr = g_debug_current_func_addr;
  g_psx_call_bail = 0;
  if (!ls_shadow_replay_begin()) {
    d.kind = 16;
    diverged = true;
  } else {
    s_shadow_trace = 2;
    s_shadow_cycle_replay = psx_cycle_replay_begin(start);
    gte_precision_speculative_begin();
    s_shadow_gte_window = 1;
    s_shadow_cand = ci;
    // The replay is the native side: the dispatcher runs the target and
    // everything it calls natively where it can, as outside the
    // comparison, until it returns to ra with the caller's stack.
    s_native_exec = native_was;
    g_exec_phase = 3;
    const uint64_t calls_before = g_overlay_native_dispatches;
    n.pc = 0;
    psx_dispatch_call(&n, t, ra);
    s_shadow_cand = -1;
    s_native_exec = 0;
    if (g_overlay_native_dispatches == calls_before) d.kind = 16;
    d.cycle_native = shadow_end_replays() - start;
    uint32_t idx = 0;
    const int ok = ls_shadow_replay_end(&idx, &d.trace_kind, &d.trace_pc, &d.trace_addr, &d.trace_expected,
                                        &d.trace_actual);
    s_shadow_trace = 0;
    d.replay_ops = idx;
    // The bail the native side raised, the function it last named and the
    // shard-code interrupt counters belong to the interpreted run.
    shadow_restore_globals();
    s_native_exec = 0;
    // Reaching the return address and returning to the caller (pending PC
    // 0) are the same end.
    CPUState bi = b;
    if (n.pc == ra) n.pc = 0;
    if (bi.pc == ra) bi.pc = 0;
    int kind = 0, index = -1;
    uint32_t vn = 0, vi = 0;
    if (first_difference(n, bi, &kind, &index, &vn, &vi)) {
      d.kind = kind;
      d.index = index;
      d.reg = kind == 2 ? index : -1;
      d.reg_native = vn;
      d.reg_interp = vi;
      d.hi = kind == 3;
      d.lo = kind == 4;
      diverged = true;
    } else if (s_shadow_scheduler_bail) {
      // Stopped short of a thread switch the interpreted run did not make:
      // the trace it left unread is that switch's, not a difference.
      d.kind = 18;
      diverged = true;
    } else if (!ok || d.kind == 16) {
      d.kind = 16;
      diverged = true;
    }
  }
  if (!diverged) {
    if (c.diff_passes < 32) c.diff_passes++;
    finish();
    return;
  }
  s_shadow_divs++;
  c.diff_passes = 0;
  c.device_touch = 1;
  verdicts_changed();
  if (!s_detail_captured) {
    s_detail_captured = 1;
    s_detail_addr = c.addr;
    for (int r = 0; r < 32; ++r) {
      s_detail_nat[r] = n.gpr[r];
      s_detail_int[r] = b.gpr[r];
    }
    s_detail_nat[32] = n.hi;
    s_detail_nat[33] = n.lo;
    s_detail_int[32] = b.hi;
    s_detail_int[33] = b.lo;
  }
  int same = 0;
  for (const auto& e : s_sdiv) same += e.addr == c.addr;
  if (int(s_sdiv.size()) < kDivCap && same < kDivPerEntry) s_sdiv.push_back(d);
  msg("shadow divergence at 0x%08X: kind %d index %d native 0x%08X interp 0x%08X", c.addr, d.kind, d.index,
      d.reg_native, d.reg_interp);
  if (d.kind == 18) {
    if (c.state == 0 && s_valid_count > 0) s_valid_count--;
    c.state = 2;
    new_loader_generation();
    msg("blacklist shadow scheduler divergence 0x%08X", c.addr);
  }
  finish();
}

// 1 the comparison ran the target; 0 it declined (a diff address rules the
// candidate out, it has passed often enough, or one is running already).
int maybe_shadow(CPUState* cpu, int ci, uint32_t t, int row) {
  if (!s_diff_mode || s_in_shadow || row == 1 || !cand_selected_for_diff(ci)) return 0;
  if (s_diff_addr == 0 && s_cand[size_t(ci)].diff_passes > 31) return 0;
  if (psx_get_in_exception()) {
    s_diffgate_interp++;
    return -1;
  }
  run_shadow_diff(cpu, ci, t);
  return 1;
}

int dispatch_seg(CPUState* cpu, uint32_t t) {
  const uint32_t p = t & 0x1FFFFFFFu, s = t & 0xE0000000u;
  const int row = p < 0x10000u ? 1 : 0;
  const bool dirty = dirty_ram_is_dirty(t) != 0;
  const bool clean_text = row == 0 && p < g_overlay_region_floor && !dirty;
  auto miss = [&](int reason) {
    s_disp_miss[row][reason]++;
    return 0;
  };
  if ((t & 0x60000000u) && s != 0xA0000000u) return miss(3);
  if (psx_mod_function_entry_has_hook(p)) return miss(9);
  const bool cacheable = row == 1 || p >= g_overlay_region_floor || dirty;
  MissSlot& ms = s_miss[(t >> 2) % kMissSlots];
  if (cacheable && ms.target == t && ms.code_gen == g_dirty_ram_code_gen && ms.watched_gen == s_watched_code_gen &&
      ms.loader_gen == s_loader_gen)
    return miss(0);
  bool loaded = false, found = false;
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
    if (g_psx_cps_mode && !found) {
      const int ci = find_by_range(s, p);
      if (ci >= 0) {
        const int r = run_interior(ci);
        if (r >= 0) return r;
      }
    }
    if (!loaded && s_active) {
      loaded = true;
      if (try_load_region_impl(s, p)) continue;
    }
    break;
  }
  if (cacheable) ms = {t, g_dirty_ram_code_gen, s_watched_code_gen, s_loader_gen};
  return miss(found ? 2 : 1);
}

}  // namespace

extern "C" {

int overlay_cache_tier_dir(const char* root, const char* game_id, const char* tier, uint32_t config_hash, char* out,
                           size_t size) {
  const int n = std::snprintf(out, size, "%s/%s/%s/%s/cg%d_%08x_gc%08x_f%u", root, game_id, tier,
                              overlay_loader_arch_abi(), PSX_OVERLAY_CODEGEN_VERSION, overlay_loader_codegen_hash(),
                              config_hash, 0u);
  return n > 0 && size_t(n) < size ? 1 : 0;
}

int overlay_cache_make_private_dir(const char* path) {
  if (!path || !*path) return 0;
  std::string p = path;
  for (size_t k = 1; k <= p.size(); ++k) {
    if (k != p.size() && p[k] != '/') continue;
    const std::string part = p.substr(0, k);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return 0;
  }
  struct stat st;
  if (lstat(path, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return 0;
  if ((st.st_mode & 077) != 0 && chmod(path, st.st_mode & 0700) != 0) return 0;
  return 1;
}

void overlay_loader_reset(void) {
  warm_stop();
  s_capacity_warm_dropped = 0;
  s_active = 0;
  s_cache.clear();
  s_lazy.clear();
  s_lazy_links.clear();
  s_lazy_bundle_head.clear();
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
  verdicts_changed();
}

void overlay_loader_init(const char* cache_root, const char* game_id, uint32_t config_hash) {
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
    msg("overlay cache %s is not a private folder of this user -- overlays run interpreted", s_cache_dir.c_str());
    return;
  }
  if (!s_cache_dir.empty()) ds_init(s_cache_dir.c_str(), s_game_id.c_str());
  scan_cache_dir();
  preload_resident();
  {
    s_image_warm_enabled = psx_env_flag(PSX_ENV_OVERLAY_IMAGE_WARM, 1) != 0;
    s_image_warm_not_before_ms = s_clock_ms.load()() + kWarmDelayMs;
    start_image_warm();
  }
  if (const char* v = psx_env_value(PSX_ENV_NATIVE_BLOCK); v && *v) {
    int n = 0;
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
  s_active = 1;
}

int overlay_loader_active(void) { return s_active; }

void overlay_loader_image_warm_counts(uint32_t* pending, uint32_t* loaded) {
  if (pending) *pending = g_overlay_image_warm_pending.load();
  if (loaded) *loaded = g_overlay_image_warm_loaded.load();
}

void overlay_loader_image_warm_join(void) {
  if (s_warm_thread) {
    plat_thread_join(s_warm_thread);
    s_warm_thread = nullptr;
  }
}

void overlay_loader_set_clock_ms(uint64_t (*now_ms)(void)) { s_clock_ms.store(now_ms ? now_ms : plat_mono_ms); }
const char* overlay_loader_last_msg(void) { return s_last_msg; }

void overlay_loader_rescan(void) {
  if (!s_active || s_load_freeze || sealed()) return;
  const uint64_t t = host_span_begin();
  scan_cache_dir();
  preload_resident();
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
  if (s_session_dispatch_depth < kDispatchEpochCap)
    s_dispatch_epoch[s_session_dispatch_depth] = psx_exception_setjmp_epoch();
  s_session_dispatch_depth++;
  const int r = dispatch_seg(cpu, target);
  s_session_dispatch_depth--;
  if ((target & 0xE0000000u) != 0x80000000u) (r ? s_segment_native : s_segment_alias_interp)++;
  if (!r) s_disp_interp++;
  return r;
}

int overlay_loader_call_known(uint32_t target) {
  if (!s_active || !s_native_exec) return 0;
  const uint32_t s = target & 0xE0000000u;
  if (!(target < 0x20000000u || s == 0x80000000u || s == 0xA0000000u)) return 0;
  const uint32_t p = target & 0x1FFFFFFFu;
  bool known = false;
  const int slot = idx_find(p);
  if (slot >= 0)
    for (int k = s_idx[slot].head; k >= 0 && !known; k = s_cand[size_t(k)].next) known = s_cand[size_t(k)].seg == s;
  for (int k = s_lazy_entry_head[hash16(target)]; k >= 0 && !known; k = s_lazy[size_t(k)].next_same_entry)
    known = s_lazy[size_t(k)].fn.entry == target;
  return known ? 1 : 0;
}

int overlay_loader_call_native(CPUState* cpu, uint32_t target) {
  if (!overlay_loader_call_known(target)) return 0;
  uint32_t in_regs[OVERLAY_FP_REGS];
  const bool fp = overlay_fp_enabled() != 0;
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
  if (g_psx_mod_guest_functions || g_psx_func_override_hook || g_psx_mod_function_entry_hooks) return 0;
  if ((g_psx_bios_hle_hook && !fntrace_is_game_started()) || !fntrace_dispatch_quiet()) return 0;
  const uint32_t p = target & 0x1FFFFFFFu, seg = target & 0xE0000000u;
  if (((target & 0x60000000u) && seg != 0xA0000000u) || p >= kRam || listed_blocked(p)) return 0;
  const int ci = own_candidate(seg, p, owner);
  if (ci < 0) return 0;
  const Candidate& c = s_cand[size_t(ci)];
  if (c.state == 2 || c.device_touch || listed_blocked(c.addr) || !validate(ci, false)) return 0;
  return 2;
}

int overlay_loader_is_candidate(uint32_t addr) {
  if (!s_active || (addr & 3u) || addr >= kRam) return 0;
  return get_bit(s_exact_entry_bitmap, addr >> 2) ? 1 : 0;
}

void overlay_loader_active_write_check(uint32_t addr, uint32_t size) {
  const uint32_t a = addr & 0x1FFFFFFFu;
  // A store into a candidate's bytes can turn its verdict: direct calls
  // held since ask again. Stores beside them (data on a code page) leave
  // every verdict as it was.
  if (!s_cand.empty() && a < kRam && size > 0) {
    bool meets = false;
    auto overlaps = [&](const Candidate& c) {
      for (int r = 0; r < c.nranges; ++r)
        if (a < c.start[r] + c.length[r] && c.start[r] < a + size) return true;
      return false;
    };
    if (s_range_index_overflow) {
      for (size_t i = 0; i < s_cand.size() && !meets; ++i) meets = overlaps(s_cand[i]);
    } else {
      for (uint32_t p = a >> 12; p <= (a + size - 1u) >> 12 && p < uint32_t(kPages) && !meets; ++p)
        for (int k = s_range_page_head[p]; k >= 0 && !meets; k = s_range_links[size_t(k)].next)
          meets = overlaps(s_cand[size_t(s_range_links[size_t(k)].record)]);
    }
    if (meets) verdicts_changed();
  }
  for (int d = 0; d < s_active_pushed; ++d) {
    Candidate& c = s_cand[size_t(s_active_stack[d])];
    if (c.state == 2) continue;
    bool hit = false;
    for (int r = 0; r < c.nranges && !hit; ++r) hit = a < c.start[r] + c.length[r] && c.start[r] < a + size;
    if (!hit) continue;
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
  for (auto& c : s_cand) c.val_gen -= 0x80000000u;
}

// ---- Publication --------------------------------------------------------

struct PreparedShard {
  void* module;
  std::string path;
  std::vector<std::string> exports;
};

namespace {

bool canon(const char* path, std::string& out) {
  char* r = realpath(path, nullptr);
  if (!r) return false;
  out = r;
  std::free(r);
  return true;
}

bool under_root(const std::string& p, const std::string& root) {
  std::string r = root;
  while (r.size() > 1 && r.back() == '/') r.pop_back();
  return p.size() > r.size() && p.compare(0, r.size(), r) == 0 && p[r.size()] == '/';
}

}  // namespace

PreparedShard* overlay_loader_prepare_published(const char* path) {
  if (sealed()) return nullptr;
  s_session_gate.fetch_add(2);
  PreparedShard* out = nullptr;
  do {
    if (!s_active || !path || !*path) break;
    if (!s_canon_root_set) {
      if (!canon(s_cache_dir.c_str(), s_canon_root)) {
        msg("publication rejected: cache root %s does not canonicalize", s_cache_dir.c_str());
        break;
      }
      s_canon_root_set = true;
    }
    std::string c;
    if (!canon(path, c) || !under_root(c, s_canon_root) || !name_shaped(file_name(c))) {
      msg("publication rejected: %s is not a shard inside the cache", path);
      break;
    }
    const int fd = open(c.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) break;
    char link[64], real[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, real, sizeof real - 1);
    if (n <= 0 || !under_root(std::string(real, size_t(n)), s_canon_root)) {
      close(fd);
      msg("publication rejected: %s left the cache while it was opened", path);
      break;
    }
    VerifiedShard v;
    const bool ok = open_verified(std::string(real, size_t(n)), fd, v);
    close(fd);
    if (!ok) break;
    out = new PreparedShard{v.module, std::string(real, size_t(n)), std::move(v.exports)};
  } while (false);
  s_session_gate.fetch_sub(2);
  return out;
}

int overlay_loader_commit_published(PreparedShard* p) {
  if (!p) return 0;
  int r = 0;
  if (s_load_freeze || sealed() || !s_active) {
    if (p->module) plat_dl_close(p->module);
  } else if (under_root(p->path, s_canon_root) && name_shaped(file_name(p->path)) && !is_loaded(p->path)) {
    r = load_one_dll_impl(p->path, p->module, &p->exports);
  } else if (p->module) {
    plat_dl_close(p->module);
  }
  delete p;
  return r > 0 ? r : 0;
}

void overlay_loader_discard_prepared(PreparedShard* p) {
  if (!p) return;
  if (p->module) plat_dl_close(p->module);
  delete p;
}

int overlay_loader_has_cached_crc(uint32_t region, uint32_t crc) {
  for (size_t b = 0; b < s_cache.size(); ++b) {
    const CacheEntry& e = s_cache[b];
    if (e.region != region || e.crc != crc || !e.manifest_ok || e.suppressed || e.funcs <= 0 || e.funcs != e.indexed)
      continue;
    if (bundle_matches(int(b))) return 1;
  }
  return 0;
}

void overlay_loader_check_cache(uint32_t, uint32_t, const uint8_t*) {}

// ---- Controls -----------------------------------------------------------

int overlay_loader_session_interpreted_sealed(void) { return sealed() ? 1 : 0; }

int overlay_loader_session_can_seal_interpreted(void) {
  return s_session_dispatch_depth == 0 && !s_session_dispatch_seen && s_session_gate.load() == 0;
}

int overlay_loader_session_set_interpreted(int on) {
  if (on) {
    if (sealed()) return 1;
    if (s_session_dispatch_depth > 0 || s_session_dispatch_seen) return 0;
    uint32_t expect = 0;
    verdicts_changed();
    return s_session_gate.compare_exchange_strong(expect, 1u) ? 1 : 0;
  }
  if (s_session_dispatch_depth > 0) return 0;
  uint32_t expect = 1;
  if (s_session_gate.load() == 0) return 1;
  if (s_session_gate.compare_exchange_strong(expect, 0u)) {
    s_session_dispatch_seen = 0;
    return 1;
  }
  return 0;
}

void overlay_loader_set_load_freeze(int on) { s_load_freeze = on ? 1 : 0; }
int overlay_loader_load_frozen(void) { return s_load_freeze; }
int overlay_loader_set_native_exec(int on) {
  verdicts_changed();
  return s_native_exec = on ? 1 : 0;
}
int overlay_loader_get_native_exec(void) { return s_native_exec; }

uint32_t overlay_loader_native_block_add(uint32_t addr) {
  for (int i = 0; i < s_native_block_n; ++i)
    if (s_native_block[i] == addr) return uint32_t(s_native_block_n);
  if (s_native_block_n >= kBlockCap) return 0xFFFFFFFFu;
  s_native_block[s_native_block_n++] = addr;
  verdicts_changed();
  return uint32_t(s_native_block_n);
}

void overlay_loader_native_block_clear(void) {
  s_native_block_n = 0;
  s_native_block_hits = 0;
}

int overlay_loader_native_block_list(uint32_t* out, int max) {
  for (int i = 0; i < s_native_block_n && i < max && out; ++i) out[i] = s_native_block[i];
  return s_native_block_n;
}

uint64_t overlay_loader_native_block_hits(void) { return s_native_block_hits; }
uint32_t overlay_loader_native_inprogress(void) { return s_native_inprogress; }

void overlay_loader_native_nesting(int* depth, uint32_t* inprogress) {
  if (depth) *depth = s_active_depth;
  if (inprogress) *inprogress = s_native_inprogress;
}

void overlay_loader_set_native_nesting(int depth, uint32_t inprogress) {
  if (depth >= 0 && depth <= kActiveCap) {
    s_active_depth = depth;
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
  if (detail_addr) *detail_addr = s_detail_captured ? s_detail_addr : 0;
}

size_t overlay_loader_dump_shadow(char* buf, size_t size) {
  if (!buf || size == 0) return 0;
  JsonOut o{buf, size};
  o.add("{\"diff_mode\":%d,\"shadow_calls\":%llu,\"divergences\":%llu,\"skipped_device\":%llu,"
        "\"interior_gated\":%llu,\"in_shadow\":%d,\"native_exec\":%d,\"escapes\":%u,\"escapes_native\":%u,"
        "\"records\":[",
        s_diff_mode, (unsigned long long)s_shadow_calls, (unsigned long long)s_shadow_divs,
        (unsigned long long)s_shadow_skipped_dev, (unsigned long long)s_diffgate_interp, s_in_shadow, s_native_exec,
        s_shadow_escapes, s_shadow_escapes_native);
  for (size_t i = 0; i < s_sdiv.size() && o.room() >= 200; ++i) {
    const ShadowDiv& d = s_sdiv[i];
    o.add("%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"kind\":%d,\"index\":%d,\"reg\":%d,\"reg_native\":\"0x%08X\","
          "\"reg_interp\":\"0x%08X\",\"hi\":%d,\"lo\":%d,\"ram_off\":-1,\"ram_native\":0,\"ram_interp\":0,"
          "\"cycle_native\":%llu,\"cycle_interp\":%llu,\"trace_ops\":%u,\"replay_ops\":%u,\"trace_kind\":%d,"
          "\"trace_pc\":\"0x%08X\",\"trace_addr\":\"0x%08X\",\"trace_expected\":\"0x%08X\","
          "\"trace_actual\":\"0x%08X\"}",
          i ? "," : "", (unsigned long long)d.seq, d.addr, d.kind, d.index, d.reg, d.reg_native, d.reg_interp, d.hi,
          d.lo, (unsigned long long)d.cycle_native, (unsigned long long)d.cycle_interp, d.trace_ops, d.replay_ops,
          d.trace_kind, d.trace_pc, d.trace_addr, d.trace_expected, d.trace_actual);
  }
  o.close("]}");
  return o.n;
}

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
    first = false;
  }
  const bool c = s_detail_captured != 0;
  o.add("],\"hi\":{\"native\":\"0x%08X\",\"interp\":\"0x%08X\"},\"lo\":{\"native\":\"0x%08X\",\"interp\":\"0x%08X\"}}",
        c ? s_detail_nat[32] : 0u, c ? s_detail_int[32] : 0u, c ? s_detail_nat[33] : 0u, c ? s_detail_int[33] : 0u);
  return o.n;
}

void overlay_loader_take_hot_native(uint32_t* addr, uint64_t* count) {
  HotEntry best{0, 0};
  for (HotEntry& h : s_native_hot) {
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

int overlay_loader_top_range_holds(uint32_t pc) {
  if (s_active_pushed == 0) return 0;
  const Candidate& c = s_cand[size_t(s_active_stack[s_active_pushed - 1])];
  if ((pc & 0xE0000000u) != c.seg) return 0;
  const uint32_t p = pc & 0x1FFFFFFFu;
  for (int r = 0; r < c.nranges; ++r)
    if (p >= c.start[r] && p < c.start[r] + c.length[r]) return 1;
  return 0;
}

// ---- Diagnostics --------------------------------------------------------

void overlay_loader_get_miss_reasons(uint64_t row0[10], uint64_t row1[10]) {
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

int overlay_loader_candidate_state(int i) {
  return i >= 0 && i < int(s_cand.size()) ? s_cand[size_t(i)].state : -1;
}

uint32_t psx_overlay_resident_crc_at(uint32_t, uint32_t* out) {
  if (out) *out = 0;
  return s_last_crc;
}

size_t overlay_loader_dump_candidates(char* buf, size_t size) {
  if (!buf || size == 0) return 0;
  JsonOut o{buf, size};
  o.add("[");
  for (size_t i = 0; i < s_cand.size() && o.room() >= 160; ++i) {
    const Candidate& c = s_cand[i];
    uint32_t live = 0;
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
  const uint32_t phys = addr & 0x1FFFFFFFu;
  JsonOut o{buf, size};
  o.add("[");
  bool first = true;
  for (size_t i = 0; i < s_cand.size() && o.room() >= 180; ++i) {
    const Candidate& c = s_cand[i];
    if ((c.addr & 0x1FFFFFFFu) != phys) continue;
    uint32_t live = 0;
    overlay_ranges_crc(c.start, c.length, c.nranges, &live);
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
  o.add("{\"recovered_region\":\"0x%08X\",\"entries\":[", region_start(phys));
  bool first = true;
  for (size_t li = 0; li < s_lazy.size() && o.room() >= 320; ++li) {
    const LazyRecord& r = s_lazy[li];
    if ((r.fn.entry & 0x1FFFFFFFu) != phys) continue;
    const bool known = r.bundle >= 0 && r.bundle < int(s_cache.size());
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

size_t overlay_loader_dump_native_ring(char* buf, size_t size) {
  if (!buf || size == 0) return 0;
  JsonOut o{buf, size};
  o.add("{\"native_exec\":%d,\"calls_total\":%llu,\"would_run\":%llu,\"in_progress\":\"0x%08X\",\"recent\":[",
        s_native_exec, (unsigned long long)s_native_calls_total, (unsigned long long)s_would_run_native,
        s_native_inprogress);
  for (int k = 0; k < kRingSize && o.room() >= 140; ++k) {
    const RingRec& r = s_ring[(s_ring_pos + kRingSize - 1 - uint32_t(k)) % kRingSize];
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
  if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles();
  g_overlay_flush_pending_cycles = nullptr;
  while (s_active_pushed > 0 && (all || s_active_epoch[s_active_pushed - 1] >= epoch)) s_active_pushed--;
  s_active_depth = s_active_pushed;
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
  if (s_in_shadow && s_shadow_epoch >= epoch) shadow_escape_cleanup();
}

void overlay_loader_shadow_scheduler_escape_fixup(void) {
  pop_native_frames(0, true);
  if (s_in_shadow) shadow_escape_cleanup();
}

int overlay_loader_shadow_native_thread_switch_bail(void) {
  if (!s_in_shadow || s_shadow_cand < 0) return 0;
  s_shadow_scheduler_bail = 1;
  g_psx_call_bail = 1;
  return 1;
}

}  // extern "C"
