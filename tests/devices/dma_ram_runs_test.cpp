// The channels' RAM stores gathered into runs against the same transfers
// made word by word through the bus (runs refused) and against hand values:
// RAM, the all-writes ring's records and the frame fingerprint, the ranged
// ring, the watched word's record, the code-integrity books, PGXP
// invalidation and the bus counters, with the debug server's check armed
// and with it off, for runs that meet a guarded word, an interest page, the
// ring's limit and the end of RAM.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "devio_fixture.h"
#include "core/enhancements.h"
#include "core/memory.h"
#include "debug/debug_protocol.h"
#include "debug/debug_server.h"
#include "debug/trace_hooks.h"
#include "devices/dma.h"
#include "devices/mdec.h"
#include "devices/spu.h"
#include "gpu/gpu.h"
#include "psx_core_seams.h"
#include "psx_cpu.h"
#include "psx_debug.h"

namespace {

constexpr uint32_t kDpcr = 0x1F8010F0u;
constexpr uint32_t kRamBytes = 0x200000u;
constexpr uint32_t kStorePc = 0x80012340u, kRa = 0x80045678u;
uint32_t madr(int ch) { return 0x1F801080u + 16u * ch; }
uint32_t bcr(int ch) { return madr(ch) + 4; }
uint32_t chcr(int ch) { return madr(ch) + 8; }

nlohmann::json command(const std::string& line) {
  size_t n = 0;
  const char* r = debug_server_execute(line.c_str(), &n);
  return nlohmann::json::parse(std::string(r, n), nullptr, false);
}

// A store the transfer must make, in order.
struct Store {
  uint32_t addr, value;
};

// Channel 3's drive: words 0xCD000000 + 0x10001 i, as many as asked for.
uint32_t s_cd_next = 0, s_cd_total = 0;
int cd_ready() { return s_cd_next < s_cd_total; }
uint32_t cd_read() { return 0xCD000000u + 0x10001u * s_cd_next++; }
int cd_words() { return static_cast<int>(s_cd_total); }
int32_t cd_lba() { return -1; }
const DmaCdromPort kFakeDrive = {cd_ready, cd_read, cd_words, cd_lba, nullptr};

std::vector<uint32_t> s_pgxp;
void note_invalidate(uint32_t address) { s_pgxp.push_back(address); }

uint64_t s_checks = 0;
void counted_check(uint32_t addr, uint32_t old_value, uint32_t new_value, int width) {
  ++s_checks;
  debug_trace_write_check(addr, old_value, new_value, width);
}

// ---- The transfers (each starts its channel and answers its stores) ----

std::vector<Store> otc(uint32_t first, uint32_t n) {
  dma_write(madr(6), first);
  dma_write(bcr(6), n);
  dma_write(chcr(6), 0x11000002u);
  std::vector<Store> s;
  for (uint32_t i = 0, a = first & 0x1FFFFCu; i < n; ++i, a = (a - 4) & 0x1FFFFFu)
    s.push_back({a, i == n - 1 ? 0x00FFFFFFu : (a - 4) & 0x00FFFFFFu});
  return s;
}

std::vector<Store> cdrom(uint32_t first, uint32_t n) {
  dma_set_cdrom_port(&kFakeDrive);
  s_cd_next = 0;
  s_cd_total = n;
  dma_write(madr(3), first);
  dma_write(bcr(3), 0);  // the drive's sector size
  dma_write(chcr(3), 0x01000000u);
  dma_advance(4 * n);
  std::vector<Store> s;
  for (uint32_t i = 0; i < n; ++i) s.push_back({(first + 4 * i) & 0x1FFFFFu, 0xCD000000u + 0x10001u * i});
  return s;
}

// VRAM-to-CPU words of a 64 x 20 rectangle uploaded first.
std::vector<Store> gpu_read(uint32_t first, uint32_t) {
  gpu_write_gp0(0xA0000000u);
  gpu_write_gp0((100u << 16) | 64u);
  gpu_write_gp0((20u << 16) | 64u);
  std::vector<uint32_t> w;
  for (uint32_t i = 0; i < 640; ++i) w.push_back((0x3000u + 2 * i) | ((0x3001u + 2 * i) << 16));
  for (uint32_t x : w) gpu_write_gp0(x);
  gpu_write_gp0(0xC0000000u);
  gpu_write_gp0((100u << 16) | 64u);
  gpu_write_gp0((20u << 16) | 64u);
  dma_write(madr(2), first);
  dma_write(bcr(2), (40u << 16) | 16u);
  dma_write(chcr(2), 0x01000200u);
  std::vector<Store> s;
  for (uint32_t i = 0; i < w.size(); ++i) s.push_back({first + 4 * i, w[i]});
  return s;
}

// Sound RAM words put there by the port first, then read back by channel 4.
std::vector<Store> spu_read(uint32_t first, uint32_t n) {
  spu_write(0x1F801DA6u, 0x1000u / 8);
  for (uint32_t i = 0; i < n; ++i) spu_dma_write(0x5A000000u ^ (i * 0x01030507u));
  spu_write(0x1F801DA6u, 0x1000u / 8);
  dma_write(madr(4), first);
  dma_write(bcr(4), ((n / 16) << 16) | 16u);
  dma_write(chcr(4), 0x01000200u);
  std::vector<Store> s;
  for (uint32_t i = 0; i < n / 16 * 16; ++i) s.push_back({first + 4 * i, 0x5A000000u ^ (i * 0x01030507u)});
  return s;
}

// The host's delivery of n words of bytes 3i, 3i + 1, ... as channel 3.
std::vector<Store> host_cdrom(uint32_t first, uint32_t n) {
  std::vector<uint8_t> bytes(4 * n);
  for (uint32_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(3 * i + 1);
  EXPECT_EQ(dma_host_cdrom_write(first, bytes.data(), 4 * n, -1), 1);
  std::vector<Store> s;
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t w;
    std::memcpy(&w, bytes.data() + 4 * i, 4);
    s.push_back({first + 4 * i, w});
  }
  return s;
}

// A 24-bit macroblock of six DC-only blocks decoded through the port first,
// then the same stream through channel 0 and its pixels out by channel 1.
std::vector<Store> mdec_out(uint32_t first, uint32_t) {
  constexpr uint32_t kPort = 0x1F801820u;
  auto load_tables = [] {
    mdec_write(kPort, 0x40000001u);
    for (int i = 0; i < 32; ++i) mdec_write(kPort, 0x01010101u);
    mdec_write(kPort, 0x60000000u);
    for (int i = 0; i < 32; ++i) mdec_write(kPort, 0x2D412D41u);  // a flat transform
  };
  std::vector<uint32_t> stream;
  for (uint32_t b = 0; b < 6; ++b) stream.push_back(((8u << 10) | ((b * 37u + 20u) & 0x3FFu)) | (0xFE00u << 16));
  load_tables();
  mdec_write(kPort, 0x30000000u | static_cast<uint32_t>(stream.size()));
  for (uint32_t w : stream) mdec_write(kPort, w);
  std::vector<uint32_t> pixels;
  for (uint32_t i = 0; i < 192; ++i) pixels.push_back(mdec_read(kPort));
  load_tables();
  const uint32_t in = 0x00160000u;
  devio::set_ram_word(in, 0x30000000u | static_cast<uint32_t>(stream.size()));
  for (uint32_t i = 0; i < stream.size(); ++i) devio::set_ram_word(in + 4 + 4 * i, stream[i]);
  dma_write(madr(0), in);
  dma_write(bcr(0), static_cast<uint32_t>(stream.size() + 1));
  dma_write(chcr(0), 0x01000001u);
  dma_write(madr(1), first);
  dma_write(bcr(1), (6u << 16) | 32u);
  dma_write(chcr(1), 0x01000200u);
  for (uint32_t guard = 0; (dma_read(chcr(1)) & 0x01000000u) && guard < 100000; ++guard) {
    const uint32_t d = dma_cycles_to_internal_event();
    dma_advance(d == 0xFFFFFFFFu ? 1 : d);
  }
  std::vector<Store> s;
  for (uint32_t i = 0; i < pixels.size(); ++i) s.push_back({first + 4 * i, pixels[i]});
  return s;
}

std::vector<Store> pio(uint32_t first, uint32_t n) {
  dma_write(madr(5), first);
  dma_write(bcr(5), n);
  dma_write(chcr(5), 0x01000000u);
  std::vector<Store> s;
  for (uint32_t i = 0; i < n; ++i) s.push_back({first + 4 * i, 0});
  return s;
}

// ---- What a case arranges before its transfer ----

void nothing() {}
// A ranged-ring range inside the transfer: its page's byte is set.
void interest_page() { ASSERT_EQ(command(R"({"cmd":"wtrace_range","lo":"0x101200","hi":"0x101210"})")["ok"], true); }
// The ring's limit 100 stores ahead: the transfer's stores meet it.
void near_limit() {
  ASSERT_GT(g_psx_store_ring.limit, psx_store_ring_seq(&g_psx_store_ring));
  ASSERT_LT(g_psx_store_ring.limit - psx_store_ring_seq(&g_psx_store_ring), 8u << 20);
  while (g_psx_store_ring.limit - psx_store_ring_seq(&g_psx_store_ring) > 100) psx_write_word(0x1C0000u, 1);
}
// The ring's last 100 records free before its end, its limit far beyond
// (the fingerprint took the stores so far at a frame's end).
void near_ring_end() {
  for (int i = 0; i < 2000; ++i) psx_write_word(0x1C0000u, 1);
  debug_server_history_frame();
  const uint64_t size = g_psx_store_ring.mask + 1;
  ASSERT_GT(g_psx_store_ring.limit, size + 1000);
  while (psx_store_ring_seq(&g_psx_store_ring) < size - 100) psx_write_word(0x1C0000u, 1);
}
// A movie: every store is only counted.
void movie() { debug_server_set_fmv_quiet(1); }
// A page that ran code: the books note its stores.
void executed_page() { g_dirty_ram_exec_page_bitmap[0x102000u >> 17] |= 1u << ((0x102000u >> 12) & 31u); }

// Everything a transfer's stores can change that a client or the machine
// can see afterwards.
struct Outcome {
  std::vector<uint8_t> ram;
  std::vector<std::array<uint32_t, 4>> records;
  uint64_t checks = 0;
  nlohmann::json fingerprint, ranged, boot;
  uint64_t d44_seq = 0;
  PsxD44Entry d44 = {};
  uint32_t code_gen = 0, epoch = 0;
  std::vector<int> dirty_pages;
  std::vector<uint32_t> pgxp;
  uint64_t stores = 0;
  uint64_t width_stats[36] = {};
  uint32_t last_addr = 0, last_value = 0, cur_madr = 0, madr = 0, chcr = 0;
  std::vector<uint32_t> history_words;
};

struct Case {
  const char* name;
  int ch;
  std::vector<Store> (*start)(uint32_t first, uint32_t n);
  uint32_t first, n;
  void (*arrange)();
  bool armed;
};

Outcome run_case(const Case& c, bool runs, std::vector<Store>* want) {
  Outcome o;
  devio::boot();
  dma_write(kDpcr, 0x0FFFFFFFu);
  for (uint32_t a = 0x10; a < kRamBytes; a += 4) devio::set_ram_word(a, a * 0x9E3779B1u);
  memory_set_word_runs(runs ? 1 : 0);
  static PsxDebugHooks hooks{};
  hooks.trace_write_check = counted_check;
  static const PsxPrecisionHooks precision = [] {
    PsxPrecisionHooks h{};
    h.invalidate_word = note_invalidate;
    return h;
  }();
  const PsxPrecisionHooks* const was_precision = g_psx_precision_hooks;
  psx_set_precision_hooks(&precision);
  s_pgxp.clear();
  debug_server_history_init();
  EXPECT_EQ(command(R"({"cmd":"wtrace_all_reset"})")["ok"], true);
  EXPECT_EQ(command(R"({"cmd":"wtrace_disarm_all"})")["ok"], true);
  EXPECT_EQ(command(R"({"cmd":"wtrace_reset"})")["ok"], true);
  EXPECT_EQ(command(R"({"cmd":"frame_fingerprint","reset_on_load":1})")["ok"], true);
  EXPECT_EQ(debug_server_note_savestate_loaded(), 1u);  // the fingerprints start again
  CPUState cpu;
  std::memset(&cpu, 0, sizeof cpu);
  cpu.gpr[PSX_R_RA] = kRa;
  CPUState* const was_cpu = debug_cpu_ptr;
  debug_cpu_ptr = &cpu;
  psx_set_debug_hooks(&hooks);
  g_debug_write_check_armed = c.armed ? 1 : 0;
  g_psx_track_last_store = 1;
  g_debug_last_store_pc = kStorePc;
  s_frame_count = 500;
  psx_write_word(0x1C0000u, 0);  // the frame's first store, through the check
  c.arrange();
  const uint64_t seq0 = psx_store_ring_seq(&g_psx_store_ring), stores0 = g_guest_store_count;
  const uint64_t d44_0 = g_d44_seq;
  const uint32_t gen0 = g_dirty_ram_code_gen, epoch0 = g_psx_native_epoch;
  uint64_t widths0[36];
  std::memcpy(widths0, g_psx_memory_width_stats, sizeof widths0);
  s_checks = 0;
  *want = c.start(c.first, c.n);
  debug_server_set_fmv_quiet(0);  // the movie ends before its frame closes
  o.checks = s_checks;
  o.stores = g_guest_store_count - stores0;
  for (int i = 0; i < 36; ++i) o.width_stats[i] = g_psx_memory_width_stats[i] - widths0[i];
  o.last_addr = g_guest_last_store_addr;
  o.last_value = g_guest_last_store_val;
  o.cur_madr = g_dma_cur_madr;
  o.madr = dma_read(madr(c.ch));
  o.chcr = dma_read(chcr(c.ch));
  for (uint64_t q = seq0; q < psx_store_ring_seq(&g_psx_store_ring); ++q) {
    const uint32_t* r = g_psx_store_ring.records[q & g_psx_store_ring.mask];
    o.records.push_back({r[0], r[1], r[2], r[3]});
  }
  o.d44_seq = g_d44_seq - d44_0;
  o.d44 = g_d44_ring[(g_d44_seq - 1) & 31u];
  o.d44.seq = 0;
  o.code_gen = g_dirty_ram_code_gen - gen0;
  o.epoch = g_psx_native_epoch - epoch0;
  for (uint32_t p = 0; p < kRamBytes; p += 0x1000) o.dirty_pages.push_back(dirty_ram_is_dirty(p));
  o.pgxp = s_pgxp;
  const CdromDmaHistoryEntry* h = nullptr;
  const uint64_t opened = dma_debug_get_cdrom_history(&h);
  if (opened > 0 && h) {
    const CdromDmaHistoryEntry& e = h[(opened - 1) & 0x1FFF];
    o.history_words.assign(e.first_words, e.first_words + e.first_count);
    o.history_words.insert(o.history_words.end(), e.last_words, e.last_words + e.last_count);
    o.history_words.push_back(e.moved_words);
  }
  o.ranged = command(R"({"cmd":"wtrace_dump","count":2048})");
  debug_server_history_frame();
  const nlohmann::json fp = command(R"({"cmd":"frame_fingerprint","frame_lo":500,"frame_hi":500})");
  EXPECT_GE(fp["entries"].size(), 1u);
  o.fingerprint = fp["entries"].back();
  o.ram.assign(memory_get_ram_ptr(), memory_get_ram_ptr() + kRamBytes);
  g_debug_write_check_armed = 0;
  g_psx_track_last_store = 0;
  psx_set_debug_hooks(nullptr);
  debug_cpu_ptr = was_cpu;
  psx_set_precision_hooks(was_precision);
  memory_set_word_runs(1);
  return o;
}

uint32_t ram_at(const std::vector<uint8_t>& ram, uint32_t a) {
  uint32_t v;
  std::memcpy(&v, ram.data() + a, 4);
  return v;
}

const Case kCases[] = {
    {"otc", 6, otc, 0x00100FFCu, 1500, nothing, true},
    {"otc_server_off", 6, otc, 0x00100FFCu, 1500, nothing, false},
    {"otc_over_the_watched_word", 6, otc, 0x00079E00u, 200, nothing, true},
    {"otc_over_low_ram_and_the_ram_end", 6, otc, 0x00000040u, 40, nothing, true},
    {"otc_over_an_interest_page", 6, otc, 0x00101400u, 600, interest_page, true},
    {"otc_into_the_ring_limit", 6, otc, 0x00100800u, 600, near_limit, true},
    {"otc_over_the_ring_end", 6, otc, 0x00100800u, 600, near_ring_end, true},
    {"otc_over_an_executed_page", 6, otc, 0x00102400u, 600, executed_page, true},
    {"cdrom_over_the_ram_end", 3, cdrom, 0x001FF000u, 1800, nothing, true},
    {"cdrom_server_off", 3, cdrom, 0x00120000u, 1200, nothing, false},
    {"cdrom_into_low_ram", 3, cdrom, 0x0000F000u, 1200, nothing, true},
    {"host_cdrom", 3, host_cdrom, 0x00180000u, 900, nothing, true},
    {"host_cdrom_over_an_interest_page", 3, host_cdrom, 0x00101100u, 300, interest_page, true},
    {"gpu_read", 2, gpu_read, 0x00130000u, 640, nothing, true},
    {"gpu_read_over_an_interest_page", 2, gpu_read, 0x00101000u, 640, interest_page, true},
    {"spu_read", 4, spu_read, 0x00140000u, 800, nothing, true},
    {"spu_read_server_off", 4, spu_read, 0x00140000u, 800, nothing, false},
    {"pio", 5, pio, 0x00150000u, 700, nothing, true},
    {"mdec_out", 1, mdec_out, 0x00170000u, 192, nothing, true},
    {"mdec_out_in_a_movie", 1, mdec_out, 0x00170000u, 192, movie, true},
    {"cdrom_in_a_movie", 3, cdrom, 0x00120000u, 1200, movie, true},
    {"otc_over_the_card_variables_in_a_movie", 6, otc, 0x00007400u, 200, movie, true},
    {"mdec_out_over_an_executed_page", 1, mdec_out, 0x00101F80u, 192, executed_page, true},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class DmaRamRuns : public testing::TestWithParam<Case> {};

TEST_P(DmaRamRuns, RunsLeaveWhatWordByWordStoresLeave) {
  const Case& c = GetParam();
  std::vector<Store> want, want_words;
  const Outcome run = run_case(c, true, &want);
  const Outcome words = run_case(c, false, &want_words);
  dma_set_cdrom_port(nullptr);
  ASSERT_EQ(want.size(), c.n > 0 && c.start == spu_read ? c.n / 16 * 16 : want.size());

  // Hand values: each word where the channel puts it, and each store's
  // record (address and width, value, store PC, register 31) in order.
  for (const Store& s : want) ASSERT_EQ(ram_at(run.ram, s.addr), s.value) << std::hex << s.addr;
  if (c.arrange == movie) {
    // A movie's stores are counted, not recorded, and by the bus itself:
    // only those to the BIOS's card variables (0x72F0-0xE0EB) reach the
    // check, for the card trace.
    EXPECT_TRUE(run.records.empty());
    uint64_t card = 0;
    for (const Store& s : want) card += s.addr - 0x72F0u < 0x6DFCu;
    EXPECT_EQ(run.checks, card);
    EXPECT_EQ(run.fingerprint["qc"], want.size());
  } else if (c.armed) {
    ASSERT_EQ(run.records.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i)
      ASSERT_EQ(run.records[i], (std::array<uint32_t, 4>{want[i].addr | 4u << 29, want[i].value, kStorePc, kRa})) << i;
  } else {
    EXPECT_TRUE(run.records.empty());
    EXPECT_EQ(run.checks, 0u);
  }
  EXPECT_EQ(run.stores, want.size());
  EXPECT_EQ(run.last_addr, want.back().addr);
  EXPECT_EQ(run.last_value, want.back().value);
  EXPECT_EQ(run.pgxp.size(), want.size());
  for (size_t i = 0; i < want.size() && i < run.pgxp.size(); ++i) ASSERT_EQ(run.pgxp[i], want[i].addr) << i;

  // And everything as the word-by-word stores leave it.
  EXPECT_TRUE(run.ram == words.ram);
  EXPECT_EQ(run.records, words.records);
  EXPECT_EQ(run.checks, words.checks);
  EXPECT_EQ(run.fingerprint, words.fingerprint);
  EXPECT_EQ(run.ranged, words.ranged);
  EXPECT_EQ(run.d44_seq, words.d44_seq);
  EXPECT_EQ(std::memcmp(&run.d44, &words.d44, sizeof run.d44), 0);
  EXPECT_EQ(run.code_gen, words.code_gen);
  EXPECT_EQ(run.epoch, words.epoch);
  EXPECT_EQ(run.dirty_pages, words.dirty_pages);
  EXPECT_EQ(run.pgxp, words.pgxp);
  EXPECT_EQ(run.stores, words.stores);
  EXPECT_EQ(std::memcmp(run.width_stats, words.width_stats, sizeof run.width_stats), 0);
  EXPECT_EQ(run.cur_madr, words.cur_madr);
  EXPECT_EQ(run.madr, words.madr);
  EXPECT_EQ(run.chcr, words.chcr);
  EXPECT_EQ(run.history_words, words.history_words);
}

INSTANTIATE_TEST_SUITE_P(Channels, DmaRamRuns, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// The cases reach what they are for: the watched word's record, a check
// call for the interest page's stores and the ring's limit, the books'
// notes of low RAM and an executed page, and the CD-ROM's executable marks.
TEST(DmaRamRunsCases, EachCaseMeetsWhatItNames) {
  std::vector<Store> want;
  auto outcome = [&](const char* name) {
    for (const Case& c : kCases)
      if (std::string(c.name) == name) return run_case(c, true, &want);
    ADD_FAILURE() << name;
    return Outcome{};
  };
  const Outcome d44 = outcome("otc_over_the_watched_word");
  EXPECT_EQ(d44.d44_seq, 1u);
  EXPECT_EQ(d44.d44.new_value, 0x00079D40u);
  EXPECT_EQ(d44.d44.dma_ch, 6u);
  EXPECT_EQ(d44.d44.dma_madr, 0x00079D44u);
  const Outcome page = outcome("otc_over_an_interest_page");
  EXPECT_GT(page.checks, 0u);
  ASSERT_TRUE(page.ranged["entries"].is_array());
  EXPECT_EQ(page.ranged["entries"].size(), 4u);  // 0x101200 ... 0x10120C
  EXPECT_GT(outcome("otc_into_the_ring_limit").checks, 0u);
  const Outcome cd = outcome("cdrom_over_the_ram_end");
  EXPECT_EQ(cd.dirty_pages[0x1FF], 1);
  EXPECT_EQ(cd.dirty_pages[0], 1);  // the words past the end wrapped to 0
  EXPECT_EQ(cd.madr, (0x1FF000u + 4 * 1800) & 0x1FFFFFu);
  EXPECT_EQ(cd.history_words.back(), 1800u);
}

// The run store itself, with the check armed: which runs it makes (1), as
// common stores of the store ring or with the check called for its stores
// word by word, and which it leaves to single stores (0, nothing stored).
TEST(DmaRamRunsCases, TheBusTakesARunOnlyWhenNoWordNeedsASingleStore) {
  struct Row {
    const char* what;
    uint32_t off;
    int32_t step;
    uint32_t n;
    void (*arrange)();
    int made;
    bool checked;
  };
  const Row rows[] = {
      {"plain, upwards", 0x00110000u, 4, 256, nothing, 1, false},
      {"plain, downwards", 0x00110FFCu, -4, 256, nothing, 1, false},
      {"to the last word of RAM", 0x001FFC00u, 4, 256, nothing, 1, false},
      {"past the end of RAM", 0x001FFC04u, 4, 256, nothing, 0, false},
      {"down past offset 0", 0x00000FFCu, -4, 1024, nothing, 0, false},
      {"over the low-RAM guards (low 64 KB: the books note it too)", 0x00000010u, -4, 2, nothing, 0, false},
      {"over the watched word", 0x00079D00u, 4, 32, nothing, 0, false},
      {"over an executed page", 0x00101FF0u, 4, 16, executed_page, 0, false},
      {"no bus master", 0x00110000u, 4, 16, nothing, 0, false},
      {"over an interest page", 0x001011F0u, 4, 16, interest_page, 1, true},
      {"one store more than the ring's room", 0x00110000u, 4, 101, near_limit, 1, true},
      {"the ring's room exactly", 0x00110000u, 4, 100, near_limit, 1, false},
  };
  static PsxDebugHooks hooks{};
  hooks.trace_write_check = counted_check;
  for (const Row& r : rows) {
    devio::boot();
    debug_server_history_init();
    EXPECT_EQ(command(R"({"cmd":"wtrace_all_reset"})")["ok"], true);
    EXPECT_EQ(command(R"({"cmd":"wtrace_disarm_all"})")["ok"], true);
    psx_set_debug_hooks(&hooks);
    g_debug_write_check_armed = 1;
    s_frame_count = 700;
    psx_write_word(0x1C0000u, 0);
    r.arrange();
    std::vector<uint32_t> w(r.n);
    for (uint32_t i = 0; i < r.n; ++i) w[i] = 0x77000000u + i;
    const std::vector<uint8_t> before(memory_get_ram_ptr(), memory_get_ram_ptr() + kRamBytes);
    const uint64_t seq = psx_store_ring_seq(&g_psx_store_ring);
    const bool master = std::string(r.what) != "no bus master";
    s_checks = 0;
    if (master) g_dma_exec_depth++;
    EXPECT_EQ(psx_write_word_run(r.off, r.step, w.data(), r.n), r.made) << r.what;
    if (master) g_dma_exec_depth--;
    EXPECT_EQ(s_checks > 0, r.checked) << r.what;
    if (r.made) {
      EXPECT_EQ(psx_store_ring_seq(&g_psx_store_ring) - seq, r.n) << r.what;
      for (uint32_t i = 0; i < r.n; ++i)
        ASSERT_EQ(devio::ram_word(r.off + static_cast<uint32_t>(r.step) * i), w[i]) << r.what << " " << i;
    } else {
      EXPECT_EQ(psx_store_ring_seq(&g_psx_store_ring), seq) << r.what;
      EXPECT_TRUE(std::equal(before.begin(), before.end(), memory_get_ram_ptr())) << r.what;
    }
    g_debug_write_check_armed = 0;
    psx_set_debug_hooks(nullptr);
  }
}

}  // namespace
