// The overlay loader's shard files: a shard's bytes checked against the
// SHA-256 recorded when it was published and its ABI word read from the ELF
// exports before the very bytes checked are loaded; the warm-up that loads
// the boot area's shards ahead of their first use; the scan of the cache
// folder and the lazy index of the manifests in it; region loads and range
// lookup; and publication of a shard the compiler has just made.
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

// ---- Shard files ------------------------------------------------------

std::string sha256_hex(const std::vector<uint8_t>& bytes) {
  uint8_t md[32];
  // A failed hash gives an empty string, which can never equal the first 64 characters of a
  // recorded digest, so open_verified refuses the shard.
  if (!plat_sha256(bytes.data(), bytes.size(), md)) return "";
  static const char* k = "0123456789abcdef";
  std::string s;
  for (uint8_t b : md) {
    s += k[b >> 4];
    s += k[b & 15];
  }
  return s;
}

// Reads a whole regular file from an open descriptor. The size is checked against cap before the
// buffer grows, and an empty file succeeds with an empty buffer.
bool read_fd(int fd, std::vector<uint8_t>& out, size_t cap) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || size_t(st.st_size) > cap) return false;
  out.resize(size_t(st.st_size));
  size_t got = 0;
  while (got < out.size()) {
    const ssize_t r = read(fd, out.data() + got, out.size() - got);
    if (r < 0 && errno == EINTR) continue;
    // A return of 0 here means the file became shorter after fstat, so the partial content is
    // refused rather than padded with the zeros resize put there.
    if (r <= 0) return false;
    got += size_t(r);
  }
  return true;
}

// O_NOFOLLOW refuses a path whose last component is a symbolic link. On failure out keeps its old
// content, so callers must test the result.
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
  // The sizeof counts the terminating NUL, hence the minus 1. A name must be exactly eight
  // characters longer than the prefix: one ending in 0000001F yields 0x1F, while seven or nine
  // digits are passed over.
  const size_t n = sizeof PSX_OVERLAY_ABI_TAG_PREFIX - 1;
  for (const auto& e : names)
    if (e.size() == n + 8 && e.compare(0, n, PSX_OVERLAY_ABI_TAG_PREFIX) == 0)
      return uint32_t(std::strtoul(e.c_str() + n, nullptr, 16));
  return 0;
}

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
  // The digest file may hold more than the 64 hex digits, up to 256 bytes in all; only the first
  // 64 count, and they must be lower case because sha256_hex writes lower case.
  if (!read_small(path + ".sha256", digest, 256) || digest.size() < 64) {
    msg("no SHA-256 recorded at publish for %s -- DLL left to interpreter", path.c_str());
    return false;
  }
  if (digest.compare(0, 64, sha256_hex(bytes)) != 0) {
    msg("shard %s differs from the SHA-256 recorded at publish -- DLL left to interpreter", path.c_str());
    return false;
  }
  // The digest travels with the image so that take_warm_image can later tell whether the file was
  // published anew since this check.
  out.digest = digest.substr(0, 64);
  std::string why;
  // The exports are read from the bytes before loading, because loading a shared library can
  // already run its initialisers. A shard with the wrong ABI must be turned away before that.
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
  // Loading from the buffer instead of the path ties the module to the bytes that were hashed,
  // even if the file is replaced in the meantime.
  out.module = plat_dl_open_bytes(bytes.data(), bytes.size(), "tavrun-overlay-shard", &why);
  if (!out.module) {
    msg("dlopen(%s) failed: %s", path.c_str(), why.c_str());
    return false;
  }
  return true;
}

// Opens the file once and hands over the descriptor, so the bytes read all come from one file. The
// descriptor is closed here on success and on failure.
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

// The returned pointer stays good until warm_stop clears the list, since each slot is a separate
// allocation. Null means that no warm-up was planned for the path.
WarmSlot* warm_slot(const std::string& path) {
  for (auto& w : s_image_warm)
    if (w->path == path) return w.get();
  return nullptr;
}

// Emptying the image after the close keeps a later release from closing the same module twice;
// warm_stop releases every slot, whatever happened to it before.
void warm_release(WarmSlot& w) {
  if (w.image.module) plat_dl_close(w.image.module);
  w.image = VerifiedShard{};
}

// Slot states are the whole agreement between this thread and the loader. The thread moves Queued
// to Loaded or Failed and Cancelled to Idle; the loader moves Queued to Cancelled and Loaded to
// Idle. The list itself is filled before the thread starts and cleared only after it is joined, so
// it can be walked without a lock.
void warm_thread_main(void*) {
  plat_thread_set_background();
  // Until the time has come, or the loader stops.
  while (s_clock_ms.load()() < s_image_warm_not_before_ms)
    if (plat_event_wait(s_warm_stop, 20)) return;
  for (auto& w : s_image_warm) {
    if (plat_event_wait(s_warm_stop, 0)) return;
    int expect = kWarmQueued;
    // The slot stays Queued during the slow load, so the loader can still cancel it. The exchange
    // below then fails and shows the thread that its image is unwanted.
    if (w->state.load() == kWarmQueued) {
      VerifiedShard v;
      const bool ok = open_verified_path(w->path, v);
      // The image is stored before the state becomes Loaded, because the loader may take it as
      // soon as it sees that state.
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
    // Every slot the thread passes counts down once, whether it loaded, failed or was cancelled. A
    // stop partway leaves a remainder, which warm_stop sets to zero.
    g_overlay_image_warm_pending--;
  }
}

// The order matters: signal, join, then destroy the event the thread waits on, and only then
// release the images it might still have been writing. It also works when no thread was ever
// started.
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

// Needs the function counts that rebuild_lazy_index stores in the cache entries, so it must follow
// a scan. Only shards of one region with 1 to kWarmMaxFuncs functions are queued.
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
  // Without a thread nobody would ever serve the queue. Idle slots make take_warm_image return
  // false, so those shards take the ordinary load path.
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
  // Still queued means the image is not ready; the caller loads the shard itself rather than wait
  // for the background thread.
  if (w->state.compare_exchange_strong(expect, kWarmCancelled)) return false;
  expect = kWarmLoaded;
  // Moving Loaded to Idle claims the image for this caller alone. Failed, cancelled and idle slots
  // have nothing to give and end here.
  if (!w->state.compare_exchange_strong(expect, kWarmIdle)) return false;
  std::string digest;
  if (read_small(path + ".sha256", digest, 256) && digest.size() >= 64 && digest.compare(0, 64, w->image.digest) == 0) {
    out = w->image;
    // Ownership of the module passes to the caller. The slot is emptied without a close, or
    // warm_stop would later unload code that is in use.
    w->image = VerifiedShard{};
    return true;
  }
  warm_release(*w);
  return false;
}

// Warm images give way to candidate room: this entry's, or every one (and
// no more are made) once the table is full.
void drop_warm(const std::string* path) {
  // A null path means every slot. Queued ones are only marked, for the thread to clear when it
  // reaches them; loaded ones are released at once.
  for (auto& w : s_image_warm) {
    if (path && w->path != *path) continue;
    int expect = kWarmQueued;
    if (w->state.compare_exchange_strong(expect, kWarmCancelled)) continue;
    expect = kWarmLoaded;
    if (w->state.compare_exchange_strong(expect, kWarmIdle)) warm_release(*w);
  }
}

// ---- Cache scan and lazy index -----------------------------------------

uint64_t file_mtime(const std::string& p) {
  struct stat st;
  if (stat(p.c_str(), &st) != 0) return 0;
  // Counts units of 100 ns: 1 s and 250 ns become 10000002. A file that cannot be read by stat
  // gets 0 and so ranks as the oldest in better().
  return uint64_t(st.st_mtim.tv_sec) * 10000000ull + uint64_t(st.st_mtim.tv_nsec) / 100u;
}

std::vector<std::string> list_shards(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (!d) return names;
  while (dirent* e = readdir(d))
    if (name_shaped(e->d_name)) names.push_back(e->d_name);
  closedir(d);
  // readdir promises no order, so the names are sorted to give the cache index the same order for
  // the same folder content.
  std::sort(names.begin(), names.end());
  return names;
}

void list_folder(const std::string& dir, int tier) {
  for (const auto& n : list_shards(dir)) {
    const std::string path = dir + "/" + n;
    // A path already in the index is skipped before the capacity test, so scanning a folder again
    // neither duplicates its entries nor reports a full index because of them.
    if (cache_index_of(path) >= 0) continue;
    if (int(s_cache.size()) >= PSX_OVERLAY_CACHE_CAP) {
      msg("*** CACHE INDEX FULL (%d): further DLLs in %s are being IGNORED \xE2\x80\x94 their regions will run "
          "interpreted. Raise CACHE_IDX_CAP.",
          PSX_OVERLAY_CACHE_CAP, dir.c_str());
      return;
    }
    CacheEntry e;
    psx_overlay_cache_name_parse(n.c_str(), &e.region, &e.crc);
    // The segment comes from the folder, while region and CRC come from the file name.
    // rebuild_lazy_index later refuses the shard if its manifest names another segment.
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
  // The marker only saves this sweep. Each shard still has its ABI tag checked in open_verified
  // before it is loaded.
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
      // The last entry fills the gap and i stays put, so that the moved entry is examined too:
      // with A, B, C and B rejected, the list becomes A, C and index 1 is read again. Entry
      // positions change, so any index built on them must be rebuilt afterwards.
      s_cache[i] = s_cache.back();
      s_cache.pop_back();
      continue;
    }
    kept++;
    ++i;
  }
  // One rejected shard withholds the marker, so the next scan sweeps this folder again.
  if (rejected) {
    msg("abi preflight: rejected %d stale DLL(s), kept %d in %s", rejected, kept, dir.c_str());
    return;
  }
  // An empty or absent folder gets no marker; otherwise shards added later would skip the sweep.
  if (kept == 0 && list_shards(dir).empty()) return;
  const int fd = open(mpath.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) close(fd);
}

// Builds three ways to find a manifest function without loading its shard: by hashed entry
// address, by the RAM pages it covers and by its bundle, meaning its position in s_cache.
// Everything is rebuilt from nothing, so it must run again whenever s_cache is reordered.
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
    // funcs is what the manifest lists and indexed what got a record here. They differ after an
    // overflow or a function without ranges, and a bundle where they differ is never accepted as a
    // whole.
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
      // Dropping the top three address bits leaves the physical address: 0x80010000 becomes
      // 0x10000, whose bit in the word-granular bitmap is 0x4000.
      const uint32_t pe = m.entry & 0x1FFFFFFFu;
      if ((pe & 3u) == 0 && pe < kRam) set_bit(s_exact_entry_bitmap, pe >> 2);
      const int li = int(s_lazy.size());
      const uint32_t h = hash16(m.entry);
      s_lazy.push_back({int(b), m, 0, 255, s_lazy_entry_head[h], s_lazy_bundle_head[b]});
      // New records go to the front of the hash chain and the bundle chain, so both run from the
      // newest record to the oldest.
      s_lazy_entry_head[h] = li;
      s_lazy_bundle_head[b] = li;
      e.indexed++;
      for (int r = 0; r < m.nranges && !s_lazy_overflow; ++r) {
        const uint32_t s = m.start[r] & 0x1FFFFFFFu;
        if (s < g_psx_ram_size) overlay_watch_set_range(s, m.length[r]);
        if (s >= kRam) continue;
        // The last byte decides the last page: a range at 0x1FF0 of length 0x20 ends at 0x200F and
        // is linked to pages 1 and 2.
        uint32_t last = (s + m.length[r] - 1u) >> 12;
        if (last > kPages - 1) last = kPages - 1;
        for (uint32_t p = s >> 12; p <= last; ++p) {
          const int t = s_lazy_page_tail[p];
          // Two ranges of one function can share a page. Links of one record are added together,
          // so looking at the page's tail is enough to avoid a second link.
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
  // The bitmap was cleared above, so the entries of candidates already in the table have to be put
  // back.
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
    // A foreign tag folder matters only if it holds shards; empty ones raise no warning.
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
    // The larger tier number wins in better(), so a gcc shard is preferred to a tcc one even when
    // the latter is newer.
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
      // Sweeping follows the listing of the same folder, since it examines only shards that are
      // already in s_cache.
      abi_sweep(folder);
    }
  }
  for (auto& e : s_cache) e.bios_resident = cache_path_is_bios_resident(e.path.c_str());
  // This must come after all sweeps, because lazy records store positions in s_cache and a sweep
  // can move entries.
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
    // Only fully indexed shards are taken. The file is opened afresh here, with no module or
    // export list passed in.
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
  // Tells whether RAM now holds the code the function was compiled from. State 0 is a match and 1
  // a mismatch.
  if (!man_structurally_valid(&r.fn)) {
    r.state = 1;
    return false;
  }
  const bool watched = ensure_watched(r.fn.start, r.fn.length, r.fn.nranges);
  const uint32_t sum = pagegen_sum(r.fn.start, r.fn.length, r.fn.nranges);
  // While the pages are watched and their generation sum is unchanged, the last verdict stands,
  // good or bad. Unwatched ranges are hashed again on each call.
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
  // An equal CRC is not enough. A MIPS branch also executes the instruction after it, so a delay
  // slot outside the hashed ranges could change without altering the CRC.
  r.state = (live == r.fn.crc && ranges_delay_slots_hashed(r.fn.start, r.fn.length, r.fn.nranges)) ? 0 : 1;
  return r.state == 0;
}

bool bundle_matches(int b) {
  int n = 0;
  for (int k = s_lazy_bundle_head[size_t(b)]; k >= 0; k = s_lazy[size_t(k)].next_in_bundle) {
    if (!lazy_matches(s_lazy[size_t(k)])) return false;
    n++;
  }
  // A bundle with unindexed functions fails here even if all its records match. One with no
  // functions would pass as 0 == 0, so callers test funcs first.
  return n == s_cache[size_t(b)].funcs;
}

bool bundle_usable(int b) {
  if (b < 0 || b >= int(s_cache.size())) return false;
  CacheEntry& e = s_cache[size_t(b)];
  // The number of loaded paths serves as a stamp: the path search is repeated only after that
  // number has changed.
  if (e.loaded_seen != int(s_loaded_paths.size())) {
    e.loaded = is_loaded(e.path) ? 1 : 0;
    e.loaded_seen = int(s_loaded_paths.size());
  }
  return !e.load_failed && !e.suppressed && !e.loaded;
}

bool better(int a, int b) {  // bundle a beats bundle b
  // Higher tier first, then the newer file, then the greater path, so that two different bundles
  // never tie. A negative b means there is no holder yet.
  if (b < 0) return true;
  const CacheEntry &x = s_cache[size_t(a)], &y = s_cache[size_t(b)];
  if (x.tier != y.tier) return x.tier > y.tier;
  if (x.modified != y.modified) return x.modified > y.modified;
  return x.path > y.path;
}

// Walks down from the page of p through adjoining dirty pages and returns the start of that run.
// For p = 0x12345 with pages 0x11 and 0x10 dirty and the floor above page 0x12, the result is
// 0x10000; with the floor at page 0x11 it is 0x11000.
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
  // Every failed attempt marks its bundle load_failed, so the next pass chooses another one and
  // the loop ends after at most one try per cache entry.
  for (size_t attempt = 0; attempt < s_cache.size(); ++attempt) {
    // t is the best bundle of this region with a matching function at the address; u is the best
    // bundle whose every function matches RAM, whatever its region.
    int t = -1, u = -1;
    auto consider = [&](int li) {
      LazyRecord& rec = s_lazy[size_t(li)];
      if (!bundle_usable(rec.bundle) || (rec.fn.entry & 0xE0000000u) != seg || !lazy_matches(rec)) return;
      const CacheEntry& e = s_cache[size_t(rec.bundle)];
      if (e.region == r && better(rec.bundle, t)) t = rec.bundle;
      if (e.funcs > 0 && e.funcs == e.indexed && better(rec.bundle, u) && bundle_matches(rec.bundle)) u = rec.bundle;
    };
    // Different addresses can share a hash chain, so the physical entry is compared again here and
    // the segment inside consider.
    for (int k = s_lazy_entry_head[hash16(seg | phys)]; k >= 0; k = s_lazy[size_t(k)].next_same_entry)
      if ((s_lazy[size_t(k)].fn.entry & 0x1FFFFFFFu) == phys) consider(k);
    // Tried only when no entry match produced t: the address may lie inside a function instead of
    // at its start. Exact entries are skipped, having been considered already.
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
    // A fully matching bundle is preferred unless the other has a higher tier: with u at tier 1
    // and t at tier 2, t is loaded; with both at tier 2, u is.
    if (choice < 0 || (t >= 0 && s_cache[size_t(t)].tier > s_cache[size_t(u)].tier)) choice = t;
    if (choice < 0) return 0;
    CacheEntry& e = s_cache[size_t(choice)];
    if (e.load_failed || e.suppressed || e.funcs <= 0 || is_loaded(e.path)) {
      e.load_failed = 1;
      continue;
    }
    s_last_file_found = 1;
    VerifiedShard warm;
    // Besides fetching a ready image, this cancels a queued warm-up of the same file, so the
    // thread does not keep a second copy.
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
  // The entry must be the lowest range start, which leaves out functions with code placed below
  // their entry. validate runs last, only for candidates that pass the address tests.
  return inside && c.addr == lowest && validate(i, false);
}

int find_by_range(uint32_t seg, uint32_t phys) {
  if (!s_active || phys >= kRam) return -1;
  const uint32_t key = seg | phys;
  RangeCacheSlot& slot = s_range_cache[(key * 0x9E3779B1u) & (kRangeCacheSlots - 1)];
  // Only hits are reused, and even those are validated again because RAM may have changed since. A
  // stored -1 always leads to a new search.
  if (slot.gen == s_range_generation && slot.result >= 0 && slot.key == key) {
    const Candidate& c = s_cand[size_t(slot.result)];
    if (c.state != 2 && c.seg == seg && range_candidate_matches(slot.result, phys)) return slot.result;
  }
  int best = -1;
  auto consider = [&](int i) {
    const Candidate& c = s_cand[size_t(i)];
    if (c.state == 2 || c.seg != seg || !range_candidate_matches(i, phys)) return;
    // Between equal tiers the later candidate wins, so a more recently added one replaces an older
    // one for the same address.
    if (best < 0 || c.tier > s_cand[size_t(best)].tier || (c.tier == s_cand[size_t(best)].tier && i > best)) best = i;
  };
  // After an overflow the page chains may be incomplete, so every candidate is tried instead.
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

}  // namespace overlay_loader_internal

using namespace overlay_loader_internal;

extern "C" {

// ---- Publication --------------------------------------------------------

struct PreparedShard {
  // The module belongs to this record until it is given to either commit or discard; each of them
  // deletes the record, so it must be passed to just one of them, once.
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
  // The character after the root must be a slash: under /cache, /cache/a.so is accepted while
  // /cache2/a.so and /cache itself are not.
  return p.size() > r.size() && p.compare(0, r.size(), r) == 0 && p[r.size()] == '/';
}

}  // namespace

PreparedShard* overlay_loader_prepare_published(const char* path) {
  if (sealed()) return nullptr;
  // The gate is raised by 2 for the whole preparation and lowered by the same amount below. Every
  // refusal leaves by break, not return, so that the two stay balanced.
  s_session_gate.fetch_add(2);
  PreparedShard* out = nullptr;
  do {
    if (!s_active || !path || !*path) break;
    // The canonical root is worked out on the first publication and then reused, also by commit. A
    // failure is not remembered, so the next call tries again.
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
    // O_NOFOLLOW guards only the last path component. Asking the kernel where the open descriptor
    // really leads also catches a parent folder that was exchanged after realpath.
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, real, sizeof real - 1);
    // readlink writes no terminating NUL, so the string is built from the returned length.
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

// Uses up p in every case. The module is closed here only when it is not handed to
// load_one_dll_impl. The result is the number of candidates added, with failures reported as 0.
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

// The counterpart to commit for a prepared shard that will not be used; null is accepted.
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
    // The CRC in the file name only narrows the search. The answer is 1 only if every function of
    // the shard also matches what RAM holds now.
    if (bundle_matches(int(b))) return 1;
  }
  return 0;
}

void overlay_loader_check_cache(uint32_t, uint32_t, const uint8_t*) {}

}  // extern "C"
