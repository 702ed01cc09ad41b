// Data shards (core/data_shards.h).
//
// Capture space: offsets 0 to 0x7FFFFF are main RAM by physical offset
// (masked with the RAM size), 0x800000 to 0x8003FF the scratchpad. Per byte
// of that space a capture keeps "read before written", "written" and the
// value of the first read; the 4 KB pages it touched are listed so that
// clearing after a capture costs only those pages.
//
// Shard file "<folder>/<KEY>_<READCRC>.dss", little-endian:
//   0 magic "PDS1"; 4 key; 8 cycles (u64); 16 R read ranges; 20 W write
//   ranges; 24 RB read bytes; 28 WB written bytes; 32 a0-a3; 48 outputs
//   (registers 1-15, 24, 25, HI, LO); 124 R {offset, length} ascending;
//   then RB bytes; then W ranges; then WB bytes.
// The files are outside input (the cache folder is the player's): a file is
// used only when its counts and sizes are within the caps, every range lies
// inside the capture space without crossing from RAM into the scratchpad,
// the ranges ascend without overlap, the byte counts equal the sums of the
// range lengths and the file is exactly as long as its header says.
// Anything else refuses the whole file.
#include "core/data_shards.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <new>
#include <vector>

#include "base/crc32.h"
#include "platform/file.h"
#include "core/cycles.h"
#include "core/ls_shadow.h"
#include "core_internal.h"
#include "core/memory.h"
#include "psx_core_seams.h"
#include "psx_irq.h"

namespace {

constexpr uint32_t kMagic = 0x31534450u;  // "PDS1"
constexpr uint32_t kScratchBase = 0x800000u;
constexpr uint32_t kScratchBytes = 0x400u;
constexpr uint32_t kSpace = kScratchBase + kScratchBytes;
constexpr uint32_t kPageCount = (kSpace + 4095u) / 4096u;
constexpr uint32_t kHeaderBytes = 124;
constexpr uint32_t kOutputs = 19;
constexpr uint32_t kCyclePiece = 2048;
constexpr uint32_t kMaxKeys = 256;
constexpr uint32_t kBuckets = 64;
// Shards kept in memory: past this many bytes new captures are dropped.
constexpr uint64_t kMemoryBudget = 64ull << 20;

struct Range {
  uint32_t off, len;
};

struct DataShard {
  uint32_t key = 0;
  uint32_t args[4] = {};
  uint32_t read_crc = 0;
  std::vector<Range> reads;
  std::vector<uint8_t> read_bytes;
  std::vector<Range> writes;
  std::vector<uint8_t> write_bytes;
  uint32_t outputs[kOutputs] = {};
  uint64_t cycles = 0;
  uint32_t replays = 0;
  uint64_t bytes() const {
    return sizeof(DataShard) + 8ull * (reads.size() + writes.size()) + read_bytes.size() + write_bytes.size();
  }
};

int s_enabled = 0;
// No std::string in this module: the core library is linked member by
// member, and a library string instance here would be taken for every
// program's.
char s_folder[1024] = "";

// Capture state.
int s_poisoned = 0;
uint32_t s_arm_key = 0;
CPUState* s_arm_cpu = nullptr;
uint32_t s_arm_sp = 0, s_arm_ra = 0;
uint32_t s_arm_args[4] = {};
uint64_t s_arm_cyc0 = 0;
std::vector<uint8_t> s_rd_flag, s_wr_flag, s_rd_orig;
uint32_t s_pages[kPageCount];
uint32_t s_npages = 0;
uint8_t s_page_touched[kPageCount];
uint32_t s_bytes_touched = 0;

std::deque<DataShard> s_buckets[kBuckets];
uint64_t s_memory = 0;
uint32_t s_loaded_keys[kMaxKeys];
uint32_t s_loaded_n = 0;

PsxDataShardStats s_st = {};

uint32_t bucket_of(uint32_t key) { return (key >> 2) & (kBuckets - 1u); }

// The output registers: 1-15, 24, 25, HI, LO.
void outputs_from(const CPUState* cpu, uint32_t* out) {
  for (uint32_t r = 1; r <= 15; ++r) out[r - 1] = cpu->gpr[r];
  out[15] = cpu->gpr[24];
  out[16] = cpu->gpr[25];
  out[17] = cpu->hi;
  out[18] = cpu->lo;
}

void outputs_to(CPUState* cpu, const uint32_t* in) {
  for (uint32_t r = 1; r <= 15; ++r) cpu->gpr[r] = in[r - 1];
  cpu->gpr[24] = in[15];
  cpu->gpr[25] = in[16];
  cpu->hi = in[17];
  cpu->lo = in[18];
}

uint8_t live_byte(uint32_t off) {
  if (off >= kScratchBase) return memory_get_scratchpad_ptr()[off - kScratchBase];
  return memory_get_ram_ptr()[off & g_psx_ram_mask];
}

void poison(uint32_t* counter) {
  if (s_poisoned) return;
  s_poisoned = 1;
  (*counter)++;
  s_st.last_poison_key = s_arm_key;
}

// The capture-space offset of a guest address: 1 with *off set, 0 for ROM
// (ignored), -1 for a device address (poisons).
int space_offset(uint32_t address, uint32_t* off) {
  const uint32_t p = address & 0x1FFFFFFFu;
  if ((p & 0x1F800000u) == 0) {
    *off = p & g_psx_ram_mask;
    return 1;
  }
  if (p - 0x1F800000u < kScratchBytes) {
    *off = kScratchBase + (p - 0x1F800000u);
    return 1;
  }
  return p >= 0x1FC00000u ? 0 : -1;
}

void list_page(uint32_t off) {
  const uint32_t page = off >> 12;
  if (s_page_touched[page]) return;
  s_page_touched[page] = 1;
  s_pages[s_npages++] = page;
}

void clear_marks() {
  for (uint32_t i = 0; i < s_npages; ++i) {
    const uint32_t base = s_pages[i] << 12;
    const uint32_t n = std::min<uint32_t>(4096u, kSpace - base);
    std::memset(&s_rd_flag[base], 0, n);
    std::memset(&s_wr_flag[base], 0, n);
    s_page_touched[s_pages[i]] = 0;
  }
  s_npages = 0;
  s_bytes_touched = 0;
  s_poisoned = 0;
}

// Marks a newly touched byte against the budget; false once it is spent.
bool count_byte(uint32_t off) {
  list_page(off);
  if (++s_bytes_touched > PSX_DS_MAX_BYTES) {
    poison(&s_st.poison_budget);
    return false;
  }
  return true;
}

void note(uint32_t address, int width, bool write) {
  if (!g_ds_recording || s_poisoned) return;
  uint32_t off = 0;
  const int kind = space_offset(address, &off);
  if (kind == 0) return;
  if (kind < 0) {
    poison(&s_st.poison_mmio);
    return;
  }
  for (int i = 0; i < width; ++i) {
    uint32_t o = off + static_cast<uint32_t>(i);
    if (o < kScratchBase) o &= g_psx_ram_mask;
    else if (o >= kSpace) break;
    if (write) {
      if (s_wr_flag[o]) continue;
      s_wr_flag[o] = 1;
    } else {
      if (s_wr_flag[o] || s_rd_flag[o]) continue;
      s_rd_flag[o] = 1;
      s_rd_orig[o] = live_byte(o);
    }
    if (!count_byte(o)) return;
  }
}

// Runs of marked bytes over the touched pages in ascending order; a run
// that reaches the end of a page goes on only into the very next page.
void collect(const std::vector<uint8_t>& flags, std::vector<Range>* ranges) {
  std::vector<uint32_t> pages(s_pages, s_pages + s_npages);
  std::sort(pages.begin(), pages.end());
  bool open = false;
  Range cur{0, 0};
  uint32_t prev_page = 0;
  for (uint32_t page : pages) {
    if (open && page != prev_page + 1u) {
      ranges->push_back(cur);
      open = false;
    }
    const uint32_t base = page << 12;
    const uint32_t end = std::min<uint32_t>(base + 4096u, kSpace);
    for (uint32_t o = base; o < end; ++o) {
      const bool scratch_edge = o == kScratchBase;
      if (flags[o] && !(open && scratch_edge)) {
        if (!open) {
          cur = {o, 0};
          open = true;
        }
        cur.len++;
      } else if (flags[o]) {
        ranges->push_back(cur);
        cur = {o, 1};
      } else if (open) {
        ranges->push_back(cur);
        open = false;
      }
    }
    prev_page = page;
  }
  if (open) ranges->push_back(cur);
}

bool known_key(uint32_t key) {
  for (uint32_t i = 0; i < s_loaded_n; ++i)
    if (s_loaded_keys[i] == key) return true;
  return false;
}

void keep(DataShard&& shard) {
  const uint64_t b = shard.bytes();
  if (s_memory + b > kMemoryBudget) {
    s_st.dropped++;
    return;
  }
  s_memory += b;
  s_st.shards++;
  s_buckets[bucket_of(shard.key)].push_front(std::move(shard));
}

// ---- Files ----

void put32(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}
uint32_t get32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// The path of a shard file; false when it does not fit.
bool shard_path(uint32_t key, uint32_t crc, char* out, size_t size) {
  const int n = std::snprintf(out, size, "%s/%08X_%08X.dss", s_folder, key, crc);
  return n > 0 && static_cast<size_t>(n) < size;
}

std::vector<uint8_t> encode(const DataShard& s) {
  std::vector<uint8_t> v;
  v.reserve(kHeaderBytes + 8 * (s.reads.size() + s.writes.size()) + s.read_bytes.size() + s.write_bytes.size());
  put32(v, kMagic);
  put32(v, s.key);
  put32(v, static_cast<uint32_t>(s.cycles));
  put32(v, static_cast<uint32_t>(s.cycles >> 32));
  put32(v, static_cast<uint32_t>(s.reads.size()));
  put32(v, static_cast<uint32_t>(s.writes.size()));
  put32(v, static_cast<uint32_t>(s.read_bytes.size()));
  put32(v, static_cast<uint32_t>(s.write_bytes.size()));
  for (uint32_t a : s.args) put32(v, a);
  for (uint32_t o : s.outputs) put32(v, o);
  for (const Range& r : s.reads) {
    put32(v, r.off);
    put32(v, r.len);
  }
  v.insert(v.end(), s.read_bytes.begin(), s.read_bytes.end());
  for (const Range& r : s.writes) {
    put32(v, r.off);
    put32(v, r.len);
  }
  v.insert(v.end(), s.write_bytes.begin(), s.write_bytes.end());
  return v;
}

// A range list as the file gives it: every range inside the capture space
// (RAM ranges inside the RAM in use), not crossing into the scratchpad,
// ascending without overlap, lengths summing to bytes.
bool parse_ranges(const uint8_t* p, uint32_t n, uint32_t bytes, std::vector<Range>* out) {
  uint64_t sum = 0, next_free = 0;
  out->resize(n);
  for (uint32_t i = 0; i < n; ++i) {
    const Range r{get32(p + 8 * i), get32(p + 8 * i + 4)};
    const uint64_t end = uint64_t(r.off) + r.len;
    if (r.len == 0 || r.off < next_free) return false;
    if (r.off < kScratchBase ? end > g_psx_ram_size : (r.off >= kSpace || end > kSpace)) return false;
    next_free = end;
    sum += r.len;
    (*out)[i] = r;
  }
  return sum == bytes;
}

// Decodes a whole file; false when any rule of the format is broken.
bool decode(const uint8_t* p, size_t size, uint32_t key, DataShard* s) {
  if (!p || size < kHeaderBytes) return false;
  if (get32(p) != kMagic || get32(p + 4) != key) return false;
  const uint32_t nr = get32(p + 16), nw = get32(p + 20), rb = get32(p + 24), wb = get32(p + 28);
  if (nr > PSX_DS_MAX_RANGES || nw > PSX_DS_MAX_RANGES || rb > PSX_DS_MAX_BYTES || wb > PSX_DS_MAX_BYTES) return false;
  const uint64_t want = uint64_t(kHeaderBytes) + 8ull * nr + rb + 8ull * nw + wb;
  if (size != want) return false;
  s->key = key;
  s->cycles = uint64_t(get32(p + 8)) | uint64_t(get32(p + 12)) << 32;
  for (int i = 0; i < 4; ++i) s->args[i] = get32(p + 32 + 4 * i);
  for (uint32_t i = 0; i < kOutputs; ++i) s->outputs[i] = get32(p + 48 + 4 * i);
  size_t at = kHeaderBytes;
  if (!parse_ranges(p + at, nr, rb, &s->reads)) return false;
  at += 8ull * nr;
  s->read_bytes.assign(p + at, p + at + rb);
  at += rb;
  if (!parse_ranges(p + at, nw, wb, &s->writes)) return false;
  at += 8ull * nw;
  s->write_bytes.assign(p + at, p + at + wb);
  s->read_crc = crc32_compute(s->read_bytes.data(), static_cast<uint32_t>(s->read_bytes.size()));
  return true;
}

void ds_persist(const DataShard& s) {
  char path[1100];
  if (!s_folder[0] || !shard_path(s.key, s.read_crc, path, sizeof path)) return;
  const std::vector<uint8_t> bytes = encode(s);
  plat_file_replace_atomic(path, bytes.data(), bytes.size(), nullptr, nullptr);
}

// Reads a whole regular file of at most cap bytes (never through a link).
bool read_file(const char* path, size_t cap, std::vector<uint8_t>* out) {
  struct stat st;
  if (::lstat(path, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > cap) return false;
  std::FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  out->resize(static_cast<size_t>(st.st_size));
  const size_t got = out->empty() ? 0 : std::fread(out->data(), 1, out->size(), f);
  const bool more = std::fgetc(f) != EOF;
  std::fclose(f);
  return got == out->size() && !more;
}

// A plain name: letters, digits, '.', '_' and '-', not "." or "..".
bool plain_name(const char* s) {
  const size_t n = std::strlen(s);
  if (n == 0 || n > 63 || std::strcmp(s, ".") == 0 || std::strcmp(s, "..") == 0) return false;
  for (size_t i = 0; i < n; ++i) {
    const char c = s[i];
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
          c == '-'))
      return false;
  }
  return true;
}

// "<KEY>_<CRC>.dss" with upper-case hex: 1 and the CRC.
bool shard_name(const char* name, const char* prefix, uint32_t* crc) {
  if (std::strlen(name) != 21 || std::strncmp(name, prefix, 9) != 0 || std::strcmp(name + 17, ".dss") != 0)
    return false;
  uint32_t v = 0;
  for (int i = 9; i < 17; ++i) {
    const char c = name[i];
    if (c >= '0' && c <= '9') v = v << 4 | uint32_t(c - '0');
    else if (c >= 'A' && c <= 'F') v = v << 4 | uint32_t(c - 'A' + 10);
    else return false;
  }
  *crc = v;
  return true;
}

// Creates every folder on the way (private to this user); false unless the
// whole path is a real folder afterwards.
bool make_folders(char* path) {
  for (char* p = path + 1; *p; ++p) {
    if (*p != '/') continue;
    *p = 0;
    if (::mkdir(path, 0700) != 0 && errno != EEXIST) {
      *p = '/';
      return false;
    }
    *p = '/';
  }
  if (::mkdir(path, 0700) != 0 && errno != EEXIST) return false;
  struct stat st;
  return ::lstat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// Guest memory against a shard's recorded reads.
bool reads_match(const DataShard& s) {
  size_t at = 0;
  for (const Range& r : s.reads)
    for (uint32_t i = 0; i < r.len; ++i)
      if (live_byte(r.off + i) != s.read_bytes[at++]) return false;
  return true;
}

void replay(CPUState* cpu, DataShard& s) {
  s.replays++;
  s_st.replays++;
  size_t at = 0;
  for (const Range& r : s.writes) {
    const bool scratch = r.off >= kScratchBase;
    for (uint32_t i = 0; i < r.len; ++i) {
      const uint32_t addr = scratch ? 0x1F000000u + r.off + i : 0x80000000u + r.off + i;
      psx_write_byte(addr, s.write_bytes[at++]);
    }
    if (!scratch) dirty_ram_mark_executable_range(r.off, r.len);
  }
  outputs_to(cpu, s.outputs);
  s_st.bytes_replayed += s.write_bytes.size();
  const uint32_t ra = cpu->gpr[PSX_R_RA];
  uint64_t left = s.cycles;
  while (left > 0) {
    const uint32_t piece = left > kCyclePiece ? kCyclePiece : static_cast<uint32_t>(left);
    psx_cyc_commit_inline(tav_core::clock_fold_batch(piece));
    psx_check_interrupts_at(cpu, ra);
    left -= piece;
  }
  s_st.cyc_credited += s.cycles;
  cpu->pc = ra;
}

bool allocate() {
  if (!s_rd_flag.empty()) return true;
  try {
    s_rd_flag.assign(kSpace, 0);
    s_wr_flag.assign(kSpace, 0);
    s_rd_orig.assign(kSpace, 0);
  } catch (const std::bad_alloc&) {
    s_rd_flag.clear();
    s_wr_flag.clear();
    s_rd_orig.clear();
    return false;
  }
  return true;
}

}  // namespace

extern "C" {

void ds_init(const char* cache_root, const char* game_id) {
  if (!cache_root || !game_id || !*cache_root || !plain_name(game_id)) return;
  char folder[sizeof s_folder];
  const int n = std::snprintf(folder, sizeof folder, "%s/%s/datashards", cache_root, game_id);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof folder || !make_folders(folder)) return;
  ::chmod(folder, 0700);
  std::memcpy(s_folder, folder, sizeof s_folder);
}

void ds_set_enabled(int on) { s_enabled = on ? 1 : 0; }
int ds_enabled(void) { return s_enabled; }
const char* ds_folder(void) { return s_folder; }

int psx_datashard_enter(CPUState* cpu, uint32_t key) {
  if (!s_enabled) return 0;
  s_st.enters++;
  s_st.last_key = key;
  if (g_ds_recording) {
    if (key == s_arm_key || cpu != s_arm_cpu) poison(&s_st.poison_stale);
    return 0;
  }
  ds_load_key(key);
  for (DataShard& s : s_buckets[bucket_of(key)]) {
    if (s.key != key || std::memcmp(s.args, &cpu->gpr[PSX_R_A0], sizeof s.args) != 0) continue;
    if (!reads_match(s)) {
      s_st.verify_fail++;
      continue;
    }
    replay(cpu, s);
    return 1;
  }
  if (!allocate()) return 0;
  clear_marks();
  s_arm_cpu = cpu;
  s_arm_key = key;
  s_arm_sp = cpu->gpr[PSX_R_SP];
  s_arm_ra = cpu->gpr[PSX_R_RA];
  std::memcpy(s_arm_args, &cpu->gpr[PSX_R_A0], sizeof s_arm_args);
  s_arm_cyc0 = psx_get_cycle_count();
  s_st.captures_armed++;
  g_ds_recording = 1;
  psx_native_gates_changed();
  return 0;
}

void psx_datashard_ret(CPUState* cpu) {
  if (!g_ds_recording || cpu != s_arm_cpu || cpu->gpr[PSX_R_SP] != s_arm_sp || cpu->gpr[PSX_R_RA] != s_arm_ra)
    return;
  g_ds_recording = 0;
  psx_native_gates_changed();
  if (s_poisoned) {
    s_st.captures_poisoned++;
  } else {
    DataShard s;
    s.key = s_arm_key;
    std::memcpy(s.args, s_arm_args, sizeof s.args);
    collect(s_rd_flag, &s.reads);
    for (const Range& r : s.reads) s.read_bytes.insert(s.read_bytes.end(), &s_rd_orig[r.off], &s_rd_orig[r.off] + r.len);
    collect(s_wr_flag, &s.writes);
    for (const Range& r : s.writes)
      for (uint32_t i = 0; i < r.len; ++i) s.write_bytes.push_back(live_byte(r.off + i));
    outputs_from(cpu, s.outputs);
    s.cycles = psx_get_cycle_count() - s_arm_cyc0;
    s.read_crc = crc32_compute(s.read_bytes.data(), static_cast<uint32_t>(s.read_bytes.size()));
    s_st.captures_ok++;
    ds_persist(s);
    keep(std::move(s));
  }
  clear_marks();
}

void ds_note_read(uint32_t address, int width) { note(address, width, false); }
void ds_note_write(uint32_t address, int width) { note(address, width, true); }
void ds_note_dma_write(void) {
  if (g_ds_recording) poison(&s_st.poison_dma);
}
void ds_note_mmio(void) {
  if (g_ds_recording) poison(&s_st.poison_mmio);
}
void ds_note_thread_switch(void) {
  if (g_ds_recording) poison(&s_st.poison_thread);
}

void ds_load_key(uint32_t key) {
  // Keys are remembered up to the list's size; after that new keys are
  // not scanned at all, so no file is read twice and chains stay bounded.
  if (known_key(key) || s_loaded_n >= kMaxKeys) return;
  s_loaded_keys[s_loaded_n++] = key;
  if (!s_folder[0]) return;
  char prefix[16];
  std::snprintf(prefix, sizeof prefix, "%08X_", key);
  std::vector<uint32_t> crcs;
  if (DIR* d = ::opendir(s_folder)) {
    while (const dirent* e = ::readdir(d)) {
      uint32_t crc = 0;
      if (shard_name(e->d_name, prefix, &crc)) crcs.push_back(crc);
    }
    ::closedir(d);
  }
  std::sort(crcs.begin(), crcs.end());
  const size_t cap = kHeaderBytes + 16ull * PSX_DS_MAX_RANGES + 2ull * PSX_DS_MAX_BYTES;
  for (uint32_t crc : crcs) {
    char path[1100];
    std::vector<uint8_t> bytes;
    DataShard s;
    if (!shard_path(key, crc, path, sizeof path) || !read_file(path, cap, &bytes) ||
        !decode(bytes.data(), bytes.size(), key, &s)) {
      s_st.files_refused++;
      continue;
    }
    keep(std::move(s));
  }
}

int ds_file_check(const void* bytes, size_t size, uint32_t key) {
  DataShard s;
  return decode(static_cast<const uint8_t*>(bytes), size, key, &s) ? 1 : 0;
}

void ds_get_stats(PsxDataShardStats* out) {
  if (out) *out = s_st;
}

int ds_stats_json(char* buf, int size) {
  if (!buf || size <= 0) return 0;
  auto u = [](uint64_t v) { return static_cast<unsigned long long>(v); };
  const int n = std::snprintf(
      buf, static_cast<size_t>(size),
      "\"enabled\":%d,\"enters\":%llu,\"replays\":%llu,\"captures_armed\":%llu,\"captures_ok\":%llu,"
      "\"captures_poisoned\":%llu,\"verify_fail\":%llu,\"shards\":%u,\"bytes_replayed\":%llu,\"cyc_credited\":%llu,"
      "\"recording\":%d,\"last_key\":\"0x%08X\",\"last_poison_key\":\"0x%08X\",\"poison_mmio\":%u,"
      "\"poison_dma\":%u,\"poison_thread\":%u,\"poison_budget\":%u,\"poison_stale\":%u",
      s_enabled, u(s_st.enters), u(s_st.replays), u(s_st.captures_armed), u(s_st.captures_ok),
      u(s_st.captures_poisoned), u(s_st.verify_fail), s_st.shards, u(s_st.bytes_replayed), u(s_st.cyc_credited),
      g_ds_recording, s_st.last_key, s_st.last_poison_key, s_st.poison_mmio, s_st.poison_dma, s_st.poison_thread,
      s_st.poison_budget, s_st.poison_stale);
  return n < 0 ? 0 : (n < size ? n : size - 1);
}

}  // extern "C"
