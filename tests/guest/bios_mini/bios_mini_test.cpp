// The BIOS translation of a tiny ROM through the generated dispatcher and
// table, with the real runtime core for memory, clock and safe points.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "psx_dispatch.h"
#include "core/enhancements.h"
#include "core/interpreter.h"
#include "core/memory.h"

extern "C" uint64_t g_dispatch_static_hits;

namespace {

void fresh_cpu(CPUState& cpu) {
  cpu = CPUState{};
  cpu.load_pending_reg = 32;
  cpu.read_word = psx_read_word;
  cpu.write_word = psx_write_word;
  cpu.read_half = psx_read_half;
  cpu.write_half = psx_write_half;
  cpu.read_byte = psx_read_byte;
  cpu.write_byte = psx_write_byte;
}

// The precision sites of loads and stores, recorded in order.
struct Site {
  bool store;
  uint32_t word, address, value;
  bool operator==(const Site& o) const {
    return store == o.store && word == o.word && address == o.address && value == o.value;
  }
};
std::vector<Site>* s_sites = nullptr;
void rec_load(CPUState*, uint32_t w, uint32_t a, uint32_t v) {
  if (s_sites) s_sites->push_back({false, w, a, v});
}
void rec_store(CPUState*, uint32_t w, uint32_t a, uint32_t v) {
  if (s_sites) s_sites->push_back({true, w, a, v});
}
void rec_alu(CPUState*, uint32_t, uint32_t, uint32_t, uint32_t) {}
void rec_muldiv(CPUState*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}
void rec_cop2(CPUState*, uint32_t, uint32_t, uint32_t) {}
void rec_invalidate(uint32_t) {}
const PsxPrecisionHooks kSites = {rec_load, rec_store, rec_alu, rec_muldiv, rec_cop2, rec_invalidate, {}};

uint32_t lw_word(uint32_t rt, uint32_t off, uint32_t rs) { return 35u << 26 | rs << 21 | rt << 16 | off; }
uint32_t sw_word(uint32_t rt, uint32_t off, uint32_t rs) { return 43u << 26 | rs << 21 | rt << 16 | off; }

// bios_frame (bios_mini.S) with a0 = base: its sites by hand, in program order.
std::vector<Site> frame_sites(uint32_t base, uint32_t ra) {
  return {{true, sw_word(31, 12, 4), base + 12, ra},      {true, sw_word(16, 0, 4), base, 0x1111u},
          {true, sw_word(17, 4, 4), base + 4, 0x2222u},   {true, sw_word(18, 8, 4), base + 8, 0x3333u},
          {false, lw_word(8, 8, 4), base + 8, 0x3333u},   {false, lw_word(9, 4, 4), base + 4, 0x2222u},
          {false, lw_word(10, 0, 4), base, 0x1111u}};
}

constexpr uint32_t kFrame = 0xBFC00200u, kFrameLastStore = 0xBFC0021Cu, kRet = 0x8000FFF0u;
constexpr uint32_t kWalk = 0xBFC00300u;

// A child process's exit code and the crash report it left (psx_crash.txt
// in its own directory).
struct Child {
  int exit_code;
  std::string crash;
};
Child in_child(void (*fn)()) {
  char tmpl[] = "/tmp/tav_bios_mini_XXXXXX";
  const char* dir = mkdtemp(tmpl);
  if (!dir) return {-1, ""};
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir) != 0) _exit(99);
    alarm(60);
    fn();
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  std::ifstream in(std::string(dir) + "/psx_crash.txt");
  std::stringstream ss;
  ss << in.rdbuf();
  std::filesystem::remove_all(dir);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ss.str()};
}

void frame_misaligned() {
  CPUState cpu;
  fresh_cpu(cpu);
  cpu.gpr[4] = 0x80100002u;
  cpu.gpr[29] = 0x801FFF00u;
  cpu.gpr[31] = kRet;
  psx_dispatch_call(&cpu, kFrame, kRet);
}

// The interpreter from pc until the return to kRet (a thousand steps at
// the most), with no load in flight at the start and none left at the end.
bool interpret_to_return(CPUState& cpu, uint32_t pc) {
  const uint32_t none[4] = {0, 0, 0, 0};
  dirty_ram_ld_delay_restore(none);
  for (int steps = 0; pc != kRet && steps < 1000; ++steps) {
    uint32_t next = 0;
    const int r = exec_one_fetched(&cpu, pc, psx_read_word(pc), &next);
    if (r < 0) return false;
    pc = r == 0 ? next : cpu.pc;
  }
  dirty_ram_ld_delay_flush(cpu.gpr);
  return pc == kRet;
}

void walk_misaligned() {
  CPUState cpu;
  fresh_cpu(cpu);
  cpu.gpr[4] = 0x80100002u;
  cpu.gpr[5] = 4;
  cpu.gpr[6] = 9;
  cpu.gpr[29] = 0x801FFF00u;
  cpu.gpr[31] = kRet;
  psx_dispatch_call(&cpu, kWalk, kRet);
}

}  // namespace

TEST(GuestBiosMini, CallAndContinuationThroughTheDispatchTable) {
  ASSERT_EQ(memory_init(BIOS_MINI_ROM), 1) << memory_init_error();
  CPUState cpu;
  fresh_cpu(cpu);
  const uint32_t ret = 0x8000FFF0u;
  cpu.gpr[31] = ret;
  cpu.gpr[29] = 0x801FFF00u;
  uint64_t hits = g_dispatch_static_hits;
  psx_dispatch_call(&cpu, 0xBFC00000u, ret);
  EXPECT_EQ(cpu.gpr[2], 42u);
  EXPECT_EQ(cpu.gpr[29], 0x801FFF00u);
  EXPECT_EQ(cpu.pc, 0u);
  EXPECT_EQ(g_dispatch_static_hits - hits, 3u);  // entry, callee, continuation thunk
  EXPECT_EQ(g_psx_cps_mode, 1);
  EXPECT_EQ(g_psx_dispatch_depth, 0);
  EXPECT_EQ(g_psx_last_fn_entry, 0x1FC00000u);
}

// ROM code keeps the R3000A's load delay natively as the interpreter does
// there: the same instructions at the same addresses give the same
// registers on both paths.
TEST(GuestBiosMini, LoadDelaySlotsInRomAgreeWithTheInterpreter) {
  ASSERT_EQ(memory_init(BIOS_MINI_ROM), 1) << memory_init_error();
  const uint32_t fn = 0xBFC00100u, data = 0x80100000u, ret = 0x8000FFF0u;
  psx_write_word(data, 0x1234u);

  CPUState native;
  fresh_cpu(native);
  native.gpr[4] = data;
  native.gpr[29] = 0x801FFF00u;
  native.gpr[31] = ret;
  psx_dispatch_call(&native, fn, ret);
  EXPECT_EQ(native.gpr[2], 0x55u);    // v0: the slot saw the old t0
  EXPECT_EQ(native.gpr[3], 0x1234u);  // v1: the next instruction the new one
  EXPECT_EQ(native.gpr[9], 0x1234u);  // t1: the load landed after the slot's write
  EXPECT_EQ(native.gpr[10], 9u);      // t2: the load changed nothing, the write stands

  // The straight-line part (up to the return) through the interpreter.
  const uint32_t none[4] = {0, 0, 0, 0};
  dirty_ram_ld_delay_restore(none);
  CPUState interp;
  fresh_cpu(interp);
  interp.gpr[4] = data;
  for (uint32_t pc = fn; pc < fn + 9 * 4; pc += 4) {
    uint32_t next = 0;
    ASSERT_EQ(exec_one_fetched(&interp, pc, psx_read_word(pc), &next), 0) << std::hex << pc;
    EXPECT_EQ(next, pc + 4);
  }
  dirty_ram_ld_delay_flush(interp.gpr);
  for (int r : {2, 3, 8, 9, 10}) EXPECT_EQ(interp.gpr[r], native.gpr[r]) << "register " << r;
}

// A run of word saves and restores (one test of its span in the BIOS's
// code) lands where the interpreter puts it, counts its stores, leaves the
// last store's PC and reports its precision sites in order, in RAM, in the
// scratchpad (which the run's test turns away) and across the end of RAM's
// first mirror (whose accesses wrap to its start).
TEST(GuestBiosMini, WordRunsLandAndReportAsTheInterpreterDoes) {
  struct Case {
    const char* name;
    uint32_t base;
    uint32_t at[4];  // where the four words are read back
  };
  const Case cases[] = {
      {"RAM", 0x80100000u, {0x80100000u, 0x80100004u, 0x80100008u, 0x8010000Cu}},
      {"scratchpad", 0x1F800100u, {0x1F800100u, 0x1F800104u, 0x1F800108u, 0x1F80010Cu}},
      {"mirror end", 0x801FFFF8u, {0x801FFFF8u, 0x801FFFFCu, 0x80000000u, 0x80000004u}},
  };
  for (const Case& c : cases) {
    for (const bool hooks : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (hooks ? ", precision hooks on" : ""));
      ASSERT_EQ(memory_init(BIOS_MINI_ROM), 1) << memory_init_error();
      for (uint32_t a : c.at) psx_write_word(a, 0xDEADBEEFu);
      std::vector<Site> native_sites, interp_sites;
      s_sites = &native_sites;
      if (hooks) psx_set_precision_hooks(&kSites);
      g_debug_last_store_pc = 0;
      const uint64_t stores = g_guest_store_count;

      CPUState native;
      fresh_cpu(native);
      native.gpr[4] = c.base;
      native.gpr[29] = 0x801FFF00u;
      native.gpr[31] = kRet;
      psx_dispatch_call(&native, kFrame, kRet);
      EXPECT_EQ(native.gpr[2], 0x6666u);
      EXPECT_EQ(native.gpr[8], 0x3333u);
      EXPECT_EQ(native.gpr[9], 0x2222u);
      EXPECT_EQ(native.gpr[10], 0x1111u);
      EXPECT_EQ(native.gpr[11], 0x3333u);
      const uint32_t want[4] = {0x1111u, 0x2222u, 0x3333u, kRet};
      for (int k = 0; k < 4; ++k) EXPECT_EQ(psx_read_word(c.at[k]), want[k]) << std::hex << c.at[k];
      EXPECT_EQ(g_debug_last_store_pc, kFrameLastStore);
      EXPECT_EQ(g_guest_store_count - stores, 4u);
      EXPECT_EQ(native_sites, hooks ? frame_sites(c.base, kRet) : std::vector<Site>{});

      // The interpreter over the same instructions, up to the return (not
      // its delay slot).
      for (uint32_t a : c.at) psx_write_word(a, 0xDEADBEEFu);
      s_sites = &interp_sites;
      const uint32_t none[4] = {0, 0, 0, 0};
      dirty_ram_ld_delay_restore(none);
      CPUState interp;
      fresh_cpu(interp);
      interp.gpr[4] = c.base;
      interp.gpr[31] = kRet;
      for (uint32_t pc = kFrame; pc < kFrame + 13 * 4; pc += 4) {
        uint32_t next = 0;
        ASSERT_EQ(exec_one_fetched(&interp, pc, psx_read_word(pc), &next), 0) << std::hex << pc;
      }
      dirty_ram_ld_delay_flush(interp.gpr);
      s_sites = nullptr;
      psx_set_precision_hooks(nullptr);
      // (v0 before the return's delay slot adds t2.)
      EXPECT_EQ(interp.gpr[2], 0x3333u + 0x2222u);
      for (int r : {8, 9, 10, 11, 16, 17, 18}) EXPECT_EQ(interp.gpr[r], native.gpr[r]) << "register " << r;
      for (int k = 0; k < 4; ++k) EXPECT_EQ(psx_read_word(c.at[k]), want[k]) << std::hex << c.at[k];
      EXPECT_EQ(interp_sites, native_sites);
    }
  }
}

// A misaligned base: the run's first access traps before any store, with
// the registers written before it in the record the report reads.
TEST(GuestBiosMini, MisalignedWordRunTrapsAtItsFirstAccess) {
  ASSERT_EQ(memory_init(BIOS_MINI_ROM), 1) << memory_init_error();
  const Child r = in_child(frame_misaligned);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.crash.find("ADEL: addr=0x8010000E PC=0xBFC0020C ra=0x8000FFF0"), std::string::npos) << r.crash;
  EXPECT_NE(r.crash.find("s0=0x00001111 s1=0x00002222 s2=0x00003333"), std::string::npos) << r.crash;
}

// A table walk whose loop runs in the BIOS translation's pass: the same
// registers and RAM as the interpreter gives over the same instructions
// and as worked out by hand, with the table in RAM, in the scratchpad and
// over device registers (whose accesses leave the pass for the checked
// code at the access), and at a misaligned address, which traps at the
// walk's first load.
TEST(GuestBiosMini, TableWalkAgreesWithTheInterpreter) {
  struct Case {
    const char* name;
    uint32_t base, count;
    bool table;  // the entries written before the walk (value, tag, 0)
  };
  const uint32_t values[4] = {5, 7, 11, 13}, tags[4] = {1, 2, 9, 2};
  const Case cases[] = {
      {"RAM", 0x80100000u, 4, true},
      {"scratchpad", 0x1F800100u, 4, true},
      {"devices", 0x1F801070u, 2, false},  // the interrupt controller, then DMA channel 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(memory_init(BIOS_MINI_ROM), 1) << memory_init_error();
    auto fill = [&]() {
      if (!c.table) return;
      for (uint32_t k = 0; k < c.count; ++k) {
        psx_write_word(c.base + 16 * k, values[k]);
        psx_write_word(c.base + 16 * k + 4, tags[k]);
        psx_write_word(c.base + 16 * k + 8, 0xDEADBEEFu);
        psx_write_word(c.base + 16 * k + 12, 0xDEADBEEFu);
      }
    };
    auto start = [&](CPUState& cpu) {
      fresh_cpu(cpu);
      cpu.gpr[4] = c.base;
      cpu.gpr[5] = c.count;
      cpu.gpr[6] = 9;
      cpu.gpr[12] = cpu.gpr[13] = 0;
      cpu.gpr[29] = 0x801FFF00u;
      cpu.gpr[31] = kRet;
    };
    fill();
    CPUState native;
    start(native);
    psx_dispatch_call(&native, kWalk, kRet);
    EXPECT_EQ(native.pc, 0u);
    EXPECT_EQ(native.gpr[4], c.base + 16 * c.count);
    EXPECT_EQ(native.gpr[8], c.count);
    if (c.table) {
      // By hand: one tag matches (the third entry's), the others' values add up.
      EXPECT_EQ(native.gpr[2], 1u);
      EXPECT_EQ(native.gpr[3], 5u + 7u + 13u);
      EXPECT_EQ(native.gpr[12], 15u);  // 5 ^ 7 ^ 13
      EXPECT_EQ(native.gpr[13], 5u);   // 1 + 2 + 2
      for (uint32_t k = 0; k < c.count; ++k) {
        EXPECT_EQ(psx_read_word(c.base + 16 * k + 4), tags[k]) << k;
        EXPECT_EQ(psx_read_word(c.base + 16 * k + 8), k == 2 ? 2u : 0xDEADBEEFu) << k;
        EXPECT_EQ(psx_read_word(c.base + 16 * k + 12), k == 2 ? 1u : 0xDEADBEEFu) << k;
      }
    }
    std::vector<uint32_t> native_words;
    for (uint32_t k = 0; c.table && k < 4 * c.count; ++k) native_words.push_back(psx_read_word(c.base + 4 * k));

    // The interpreter from the entry to the return.
    fill();
    CPUState interp;
    start(interp);
    ASSERT_TRUE(interpret_to_return(interp, kWalk));
    for (int r : {2, 3, 4, 8, 9, 10, 11, 12, 13}) EXPECT_EQ(interp.gpr[r], native.gpr[r]) << "register " << r;
    for (uint32_t k = 0; k < native_words.size(); ++k)
      EXPECT_EQ(psx_read_word(c.base + 4 * k), native_words[k]) << std::hex << c.base + 4 * k;
  }
  ASSERT_EQ(memory_init(BIOS_MINI_ROM), 1) << memory_init_error();
  const Child r = in_child(walk_misaligned);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.crash.find("ADEL: addr=0x80100006 PC=0xBFC0030C"), std::string::npos) << r.crash;
}

// A loop whose pass leaves for a call to a routine with memory accesses:
// the same registers and RAM as the interpreter gives and as worked out by
// hand, with the words in RAM and in the scratchpad; and over device
// registers (DMA channels 0 and 1), whose accesses hand the clock to the
// runtime inside the callee, which then comes back having left it there:
// the caller takes the state again and goes on at its continuation.
TEST(GuestBiosMini, BitScanWithCallsAgreesWithTheInterpreter) {
  const uint32_t scan = 0xBFC00400u, mask = 0xA5u;  // bits 0, 2, 5 and 7
  for (const uint32_t words : {0x80100000u, 0x1F800200u, 0x1F801080u}) {
    const bool devices = words == 0x1F801080u;
    SCOPED_TRACE(words == 0x80100000u ? "RAM" : devices ? "devices" : "scratchpad");
    ASSERT_EQ(memory_init(BIOS_MINI_ROM), 1) << memory_init_error();
    auto start = [&](CPUState& cpu) {
      fresh_cpu(cpu);
      cpu.gpr[4] = mask;
      cpu.gpr[5] = words;
      cpu.gpr[29] = 0x801FFF00u;
      cpu.gpr[31] = kRet;
      for (uint32_t k = 0; k < 8; ++k) psx_write_word(words + 4 * k, 10 * k);
    };
    CPUState native;
    start(native);
    psx_dispatch_call(&native, scan, kRet);
    EXPECT_EQ(native.pc, 0u);
    EXPECT_EQ(native.gpr[2], 4u);
    EXPECT_EQ(native.gpr[16], 8u);
    EXPECT_EQ(native.gpr[29], 0x801FFF00u);
    uint32_t native_words[8];
    for (uint32_t k = 0; k < 8; ++k) {
      native_words[k] = psx_read_word(words + 4 * k);
      if (!devices) {
        EXPECT_EQ(native_words[k], 10 * k + ((mask >> k) & 1u)) << k;
      }
    }

    CPUState interp;
    start(interp);
    ASSERT_TRUE(interpret_to_return(interp, scan));
    for (int r : {2, 8, 9, 10, 11, 12, 16, 17, 18, 29, 31}) EXPECT_EQ(interp.gpr[r], native.gpr[r]) << "register " << r;
    for (uint32_t k = 0; k < 8; ++k) EXPECT_EQ(psx_read_word(words + 4 * k), native_words[k]) << k;
  }
}
