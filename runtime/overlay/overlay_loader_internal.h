// The overlay loader's internals, shared by its files: the constants and
// records of the shard cache, the lazy manifest index and the candidate
// table, the state they live in (each variable defined here, once), and the
// helpers that one file of the loader calls in another.
//
//   overlay_loader.cpp         state helpers, the candidate table, dispatch
//                              and the loader's life cycle
//   overlay_loader_shards.cpp  shard files, image warm-up, the cache scan
//                              and lazy index, region loads, publication
//   overlay_loader_shadow.cpp  the shadow comparison of native and
//                              interpreted runs
//   overlay_loader_report.cpp  controls and diagnostics
//
// Nothing outside runtime/overlay/overlay_loader*.cpp includes this.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "config/env_switches.h"
#include "overlay/overlay_manifest.h"
#include "overlay/overlay_services.h"
#include "platform/thread.h"
#include "platform/time.h"
#include "psx_cpu.h"

namespace overlay_loader_internal {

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

// ---- Shard files ------------------------------------------------------

struct VerifiedShard {
  void* module = nullptr;
  std::vector<std::string> exports;
  std::string digest;  // the SHA-256 recorded at publish that the bytes matched
};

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
inline uint32_t s_shadow_escapes = 0, s_shadow_escapes_native = 0;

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
inline uint64_t s_shadow_calls = 0, s_shadow_divs = 0, s_shadow_skipped_dev = 0, s_diffgate_interp = 0;
inline std::vector<ShadowDiv> s_sdiv;
inline int s_detail_captured = 0;
inline uint32_t s_detail_addr = 0, s_detail_nat[34], s_detail_int[34];

// ---- State ------------------------------------------------------------

// Settings.
inline int s_active = 0;
inline std::string s_cache_dir, s_game_id;
inline uint32_t s_config_hash = 0;
inline int s_native_exec = 1;
inline int s_load_freeze = 0;
inline std::atomic<uint32_t> s_session_gate{0};
inline int s_session_dispatch_depth = 0, s_session_dispatch_seen = 0;
// The exception jump-buffer epoch at each dispatch in progress, so that an
// escape that abandons dispatch frames takes them off the depth as well.
constexpr int kDispatchEpochCap = 256;
inline uint64_t s_dispatch_epoch[kDispatchEpochCap];
inline uint32_t s_native_block[kBlockCap];
inline int s_native_block_n = 0;
inline uint64_t s_native_block_hits = 0;
inline int s_perf_diag = 0;  // count hot native entries
// The entries native calls go to most, for the performance report: 256
// slots by a hash of the entry; another entry in a slot takes it over and
// starts again from one.
struct HotEntry {
  uint32_t entry;
  uint64_t calls;
};
inline HotEntry s_native_hot[256];
inline int s_irq_post_pump = 0;
inline int s_diff_mode = 0;
inline uint32_t s_diff_addr = 0;
inline int s_in_shadow = 0;      // a shadow comparison is running
inline int s_shadow_cand = -1;   // the candidate it replays natively, while it does
inline uint64_t s_shadow_epoch = 0;    // exception jump-buffer epoch when it began
inline int s_shadow_scheduler_bail = 0;  // its native side was stopped short of a thread switch
// What the comparison holds and must give back, whether it finishes or an
// escape abandons it: the trace (1 recording, 2 replaying, 0 none of ours),
// the cycle replay and the geometry engine's speculative window.
inline int s_shadow_trace = 0, s_shadow_cycle_replay = 0, s_shadow_gte_window = 0;
// The globals a comparison changes, as they were when it began.
struct ShadowSaved {
  int native_exec;
  OverlayIrqPolicySaved irq;
  int32_t mmio_watch;
  int exec_phase;
  int call_bail;
  uint32_t func_addr;
};
inline ShadowSaved s_shadow_saved{};

inline char s_last_msg[256] = "";
inline std::string s_canon_root;
inline bool s_canon_root_set = false;

// Cache index and lazy index.
inline std::vector<CacheEntry> s_cache;
inline std::vector<LazyRecord> s_lazy;
inline int s_lazy_entry_head[65536];
inline std::vector<int> s_lazy_bundle_head;
inline int s_lazy_page_head[kPages], s_lazy_page_tail[kPages];
inline std::vector<Link> s_lazy_links;
inline int s_lazy_overflow = 0;
inline uint32_t s_exact_entry_bitmap[kRam / 4 / 32];

// Candidates.
inline std::vector<Candidate> s_cand;
inline IdxSlot s_idx[kIdxSlots];
inline int s_range_page_head[kPages], s_range_page_tail[kPages];
inline std::vector<Link> s_range_links;
inline int s_range_index_overflow = 0;
inline uint32_t s_range_generation = 1;
inline RangeCacheSlot s_range_cache[kRangeCacheSlots];
inline std::vector<std::string> s_loaded_paths;
inline int s_ndlls = 0;
inline std::vector<Pair> s_pairs;
inline std::vector<void*> s_flush_fns;  // by owner number: the flush function native_call installs (null: none)
// By owner number: the shard's own overlay_flush_cycles export, which a
// shard of the fast form names itself by when it asks for a direct call.
inline std::vector<const void*> s_owner_token;

// Counters.
inline int s_valid_count = 0;
inline uint64_t s_cand_overflow = 0, s_pair_aliases = 0, s_stale_blocked = 0, s_gen_fastpath = 0;
inline uint32_t s_no_manifest = 0, s_rehashes = 0, s_rehash_miss = 0, s_revalidations = 0, s_invalidations = 0;
inline uint32_t s_last_crc = 0;
inline uint64_t s_load_total_us = 0, s_load_max_us = 0, s_load_last_us = 0;
inline uint32_t s_loader_gen = 1, s_watched_code_gen = 1;
inline MissSlot s_miss[kMissSlots];
inline uint32_t s_checked[kCheckedCap];
inline int s_nchecked = 0;
inline int s_last_file_found = 0;

// Native calls.
inline int s_active_stack[kActiveCap];
inline uint64_t s_active_epoch[kActiveCap];  // exception jump-buffer epoch at each push
inline int s_active_depth = 0;      // calls in progress
inline int s_active_pushed = 0;     // of them, the ones on the stack
inline uint32_t s_native_inprogress = 0;
inline uint64_t s_disp_interp = 0, s_would_run_native = 0, s_native_calls_total = 0;
inline uint64_t s_segment_native = 0, s_segment_alias_interp = 0;
inline uint64_t s_disp_miss[2][10];
inline uint32_t s_selfmod = 0, s_last_write_addr = 0, s_last_write_size = 0, s_last_write_pc = 0;
inline RingRec s_ring[kRingSize];
inline uint32_t s_ring_pos = 0;
inline uint64_t s_ring_seq = 0;

// Image warm-up.
inline std::vector<std::unique_ptr<WarmSlot>> s_image_warm;
inline PlatThread* s_warm_thread = nullptr;
inline PlatEvent* s_warm_stop = nullptr;
inline bool s_image_warm_enabled = true;
inline int s_capacity_warm_dropped = 0;
inline uint64_t s_image_warm_not_before_ms = 0;
inline std::atomic<uint32_t> g_overlay_image_warm_pending{0}, g_overlay_image_warm_loaded{0};
inline std::atomic<uint64_t (*)(void)> s_clock_ms{plat_mono_ms};

// ---- Helpers of one file that another calls -----------------------------

void msg(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// overlay_loader.cpp
bool env_set(PsxEnvSwitch which);
uint32_t hash16(uint32_t v);
bool ends_with(const std::string& s, const char* suffix);
std::string with_suffix(const std::string& so_path, const char* suffix);
std::string file_name(const std::string& p);
std::string dir_name(const std::string& p);
bool sealed();
void set_bit(uint32_t* b, uint32_t i);
uint32_t segment_of_folder(const std::string& dir);
bool name_shaped(const std::string& name);
void new_loader_generation();
bool ensure_watched(const uint32_t* starts, const uint32_t* lengths, int n);
uint32_t pagegen_sum(const uint32_t* starts, const uint32_t* lengths, int n);
bool validate(int i, bool count_revalidation);
int cache_index_of(const std::string& path);
bool is_loaded(const std::string& path);
int load_one_dll_impl(const std::string& path, void* module, std::vector<std::string>* known_exports);
void verdicts_changed();

// overlay_loader_shards.cpp
bool open_verified_path(const std::string& path, VerifiedShard& out);
void warm_stop();
void start_image_warm();
void drop_warm(const std::string* path);
void scan_cache_dir();
void preload_resident();
uint32_t region_start(uint32_t p);
int try_load_region_impl(uint32_t seg, uint32_t phys);
int find_by_range(uint32_t seg, uint32_t phys);

// overlay_loader_shadow.cpp
void shadow_escape_cleanup();
void run_shadow_diff(CPUState* cpu, int ci, uint32_t t);

}  // namespace overlay_loader_internal
