// Every load and store width, and the unaligned forms against a byte-wise
// model of the R3000A's rules.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "guest_core.h"
#include "psx_core_seams.h"
#include "core/memory.h"
#include "debug/trace_hooks.h"
#include "psx_debug.h"

namespace {
uint8_t byte_of(uint32_t w, int i) { return uint8_t(w >> (8 * i)); }
uint32_t with_byte(uint32_t w, int i, uint8_t b) { return (w & ~(0xFFu << (8 * i))) | (uint32_t(b) << (8 * i)); }
// LWL at address a moves bytes a, a-1, ... down to the aligned word start
// into the register from its top byte; LWR moves a, a+1, ... up to the end
// of the word into the register from its bottom byte.
uint32_t lwl(uint32_t reg, const uint8_t* mem, int a) {
  for (int i = 0; i <= (a & 3); ++i) reg = with_byte(reg, 3 - i, mem[a - i]);
  return reg;
}
uint32_t lwr(uint32_t reg, const uint8_t* mem, int a) {
  for (int i = 0; i <= 3 - (a & 3); ++i) reg = with_byte(reg, i, mem[a + i]);
  return reg;
}
uint32_t swl(uint32_t word, uint32_t reg, int k) {
  for (int i = 0; i <= k; ++i) word = with_byte(word, k - i, byte_of(reg, 3 - i));
  return word;
}
uint32_t swr(uint32_t word, uint32_t reg, int k) {
  for (int i = 0; i <= 3 - k; ++i) word = with_byte(word, k + i, byte_of(reg, i));
  return word;
}
}  // namespace

TEST(GuestMemory, WidthsAndUnalignedForms) {
  uint8_t buf[16];
  for (int i = 0; i < 16; ++i) buf[i] = uint8_t(0x80 + i);
  std::vector<uint32_t> expect = {0xFFFFFF83u, 0x83u, 0xFFFF8382u, 0x8382u, 0x83828180u, 0x56787878u};
  for (int k = 0; k < 4; ++k) {
    expect.push_back(lwl(0xAABBCCDDu, buf, 4 + k));
    expect.push_back(lwr(0xAABBCCDDu, buf, 4 + k));
    uint32_t u;
    std::memcpy(&u, buf + 4 + k, 4);
    expect.push_back(u);
    expect.push_back(swl(0x03020100u, 0x11223344u, k));
    expect.push_back(swr(0x03020100u, 0x11223344u, k));
  }
  CPUState cpu;
  core_boot(&cpu);
  const uint64_t direct_loads = g_psx_direct_memory_stats[0], bus_stores = g_psx_direct_memory_stats[8];
  const uint64_t fast_words = psx_hr_runtime_fast_loads[2];
  GuestRun r = core_run_exe(&cpu, GUEST_EXE, 0x801FFF00u, expect.size());
  ASSERT_TRUE(r.ok) << r.error;
  for (size_t i = 0; i < expect.size(); ++i) EXPECT_EQ(r.results[i], expect[i]) << "word " << i;
  // In native code loads from RAM take the direct path; stores always go
  // through the bus. Those counters belong to native code: the interpreter
  // reads RAM on a path of its own, counted among the runtime's fast loads,
  // and stores through the CPU record's callbacks uncounted.
  if (dirty_ram_force_interp()) {
    EXPECT_GT(psx_hr_runtime_fast_loads[2], fast_words);
    EXPECT_EQ(g_psx_direct_memory_stats[0], direct_loads);
  } else {
    EXPECT_GT(g_psx_direct_memory_stats[0], direct_loads);
    EXPECT_GT(g_psx_direct_memory_stats[8], bus_stores);
  }
}

namespace {
struct Seen {
  uint32_t addr, old_value, new_value;
  int width;
  bool operator==(const Seen&) const = default;
};
std::vector<Seen> g_seen;
void note_write(uint32_t addr, uint32_t old_value, uint32_t new_value, int width) {
  g_seen.push_back({addr, old_value, new_value, width});
}

std::vector<Seen> stores_seen(bool interpreted) {
  static PsxDebugHooks hooks{};
  hooks.trace_write_check = note_write;
  CPUState cpu;
  core_boot(&cpu);
  const int was_interpreted = dirty_ram_force_interp();
  dirty_ram_set_force_interp(interpreted ? 1 : 0);
  psx_set_debug_hooks(&hooks);
  g_debug_write_check_armed = 1;
  g_seen.clear();
  // The write check alone keeps the direct stores open, checked.
  EXPECT_EQ(psx_native_gates(&cpu) & (PSX_NATIVE_GATE_STORES | PSX_NATIVE_GATE_STORES_CHECKED),
            PSX_NATIVE_GATE_STORES_CHECKED);
  GuestRun r = core_run_exe(&cpu, GUEST_EXE, 0x801FFF00u, 6);
  g_debug_write_check_armed = 0;
  psx_set_debug_hooks(nullptr);
  dirty_ram_set_force_interp(was_interpreted);
  EXPECT_TRUE(r.ok) << r.error;
  std::vector<Seen> out;
  for (const Seen& s : g_seen)
    if (s.addr >= 0x180010u && s.addr < 0x1800C0u) out.push_back(s);  // the program's results
  return out;
}

// The long straight-line function's stores (its accesses out of line, so
// translated, its RAM stores are checked and made by the slow half): word
// k is v = 0x12345678 + 0x111 (k + 1), then byte 1 of v over itself, then
// the low half of v over its top half, three stores a word. Checks their
// addresses, new values and widths; answers them.
template <typename Row>
std::vector<Row> straight_line_stores(const std::vector<Row>& rows) {
  std::vector<Row> tail;
  for (const Row& s : rows)
    if (s.addr >= 0x180080u) tail.push_back(s);
  EXPECT_EQ(tail.size(), 48u);
  if (tail.size() != 48u) return {};
  for (uint32_t k = 0; k < 16; ++k) {
    const uint32_t v = 0x12345678u + 0x111u * (k + 1), a = 0x180080u + 4 * k;
    const uint32_t want[3][3] = {{a, v, 4}, {a + 1, v & 0xFFu, 1}, {a + 2, v & 0xFFFFu, 2}};
    for (uint32_t j = 0; j < 3; ++j) {
      EXPECT_EQ(tail[3 * k + j].addr, want[j][0]) << k << " " << j;
      EXPECT_EQ(tail[3 * k + j].new_value, want[j][1]) << k << " " << j;
      EXPECT_EQ(static_cast<uint32_t>(tail[3 * k + j].width), want[j][2]) << k << " " << j;
    }
  }
  return tail;
}
}  // namespace

// A listening debug server's write check sees translated code's stores as
// the bus shows them (interpreted, every store goes through the bus): the
// RAM offset, the old and the new value of the store's width, in order.
// The interpreted registration runs no compiled code: it checks the bus's
// own record by hand only.
TEST(GuestMemory, ArmedWriteCheckSeesEveryStoreAsTheBusShowsIt) {
  const std::vector<Seen> bus = stores_seen(true);
  const std::vector<Seen> seen = dirty_ram_force_interp() ? bus : stores_seen(false);
  EXPECT_EQ(seen, bus);
  // Word 5 by hand: sw 0x12345678, then sb of its low byte over byte 1
  // (0x56), then sh of its low half over the top half (0x1234).
  size_t i = 0;
  while (i < seen.size() && !(seen[i].addr == 0x180024u && seen[i].width == 4)) ++i;
  ASSERT_LT(i + 2, seen.size());
  EXPECT_EQ(seen[i].new_value, 0x12345678u);
  EXPECT_EQ(seen[i + 1], (Seen{0x180025u, 0x56u, 0x78u, 1}));
  EXPECT_EQ(seen[i + 2], (Seen{0x180026u, 0x1234u, 0x5678u, 2}));
  // The long straight-line function's stores, and what each replaced.
  const std::vector<Seen> tail = straight_line_stores(seen);
  ASSERT_EQ(tail.size(), 48u);
  for (uint32_t k = 0; k < 16; ++k) {
    const uint32_t v = 0x12345678u + 0x111u * (k + 1);
    EXPECT_EQ(tail[3 * k + 1].old_value, (v >> 8) & 0xFFu) << k;
    EXPECT_EQ(tail[3 * k + 2].old_value, v >> 16) << k;
  }
}

namespace {
// One record of the all-writes ring as the core's descriptor holds it.
struct RingRecord {
  uint32_t addr, width, new_value, pc, ra;
  bool operator==(const RingRecord&) const = default;
};
uint64_t g_hook_calls = 0;
void counted_check(uint32_t addr, uint32_t old_value, uint32_t new_value, int width) {
  ++g_hook_calls;
  debug_trace_write_check(addr, old_value, new_value, width);
}

// The ring's records of the program's result stores with the debug floor's
// store hook and rings installed, and how many records the run added.
std::vector<RingRecord> ring_seen(bool interpreted, uint64_t* added) {
  static PsxDebugHooks hooks{};
  hooks.trace_write_check = counted_check;
  CPUState cpu;
  core_boot(&cpu);
  debug_server_history_init();
  CPUState* const was_cpu = debug_cpu_ptr;
  debug_cpu_ptr = &cpu;
  const int was_interpreted = dirty_ram_force_interp();
  dirty_ram_set_force_interp(interpreted ? 1 : 0);
  psx_set_debug_hooks(&hooks);
  g_debug_write_check_armed = 1;
  const uint64_t first = psx_store_ring_seq(&g_psx_store_ring);
  g_hook_calls = 0;
  GuestRun r = core_run_exe(&cpu, GUEST_EXE, 0x801FFF00u, 6);
  g_debug_write_check_armed = 0;
  psx_set_debug_hooks(nullptr);
  dirty_ram_set_force_interp(was_interpreted);
  debug_cpu_ptr = was_cpu;
  EXPECT_TRUE(r.ok) << r.error;
  *added = psx_store_ring_seq(&g_psx_store_ring) - first;
  std::vector<RingRecord> out;
  for (uint64_t q = first; q < psx_store_ring_seq(&g_psx_store_ring); ++q) {
    const uint32_t* rec = g_psx_store_ring.records[q & g_psx_store_ring.mask];
    const uint32_t addr = rec[0] & 0x1FFFFFFFu;
    if (addr >= 0x180010u && addr < 0x1800C0u) out.push_back({addr, rec[0] >> 29, rec[1], rec[2], rec[3]});
  }
  return out;
}
}  // namespace

// With the debug floor's ring installed, the common store is appended by
// the code that makes it (generated code inline or in its slow half, the
// bus, the interpreter's direct stores) and the hook sees only the rest:
// translated code leaves the same records as the interpreter, whose every
// store the bus or the direct-store check appends from the CPU record (the
// store PC and register 31 included), and far fewer hook calls than records.
TEST(GuestMemory, TheStoreRingHoldsTranslatedStoresAsTheInterpreterLeavesThem) {
  uint64_t interp_added = 0, native_added = 0;
  const std::vector<RingRecord> interp = ring_seen(true, &interp_added);
  const uint64_t interp_hooks = g_hook_calls;
  const std::vector<RingRecord> native = dirty_ram_force_interp() ? interp : ring_seen(false, &native_added);
  EXPECT_EQ(native, interp);
  EXPECT_LT(interp_hooks * 2, interp_added);
  if (!dirty_ram_force_interp()) {
    EXPECT_LT(g_hook_calls * 2, native_added);
  }
  // The long straight-line function's stores by hand, as above; all of
  // one function, in its code.
  const std::vector<RingRecord> tail = straight_line_stores(native);
  ASSERT_EQ(tail.size(), 48u);
  for (const RingRecord& s : tail) {
    EXPECT_NE(s.pc, 0u);
    EXPECT_EQ(s.ra, tail[0].ra);
  }
}
