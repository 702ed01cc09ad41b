// The decoded pages against the one-instruction path. Each program runs
// twice from the same booted machine, once with every instruction through
// exec_one_fetched (the path the interpreter tests pin down instruction by
// instruction) and once from the decoded pages; everything the guest or the
// clock can see must come out the same: registers, HI/LO, the PC, COP0, the
// load credits, the cycle count, the instruction-cache tags, the execution
// bitmaps, RAM and the instruction counts. A few results are also checked
// against values worked out by hand.
#include <gtest/gtest.h>

#include <cstring>
#include <tuple>
#include <string>
#include <vector>

#include "core/cycles.h"
#include "core/enhancements.h"
#include "core/guest_cycle_profile.h"
#include "core/icache.h"
#include "core/interpreter.h"
#include "core/memory.h"
#include "core_fixture.h"
#include "interp_fixture.h"
#include "psx_core_seams.h"
#include "psx_debug.h"

using namespace interptest;

namespace {

enum : uint32_t { kV0 = 2, kV1 = 3, kA0 = 4, kA1 = 5, kT0 = 8, kT1, kT2, kT3, kT4, kT5, kT6, kT7, kS0 = 16,
                  kS1, kT9 = 25, kSp = 29, kRa = 31 };
constexpr uint32_t kCode = 0x80100000u;
constexpr uint32_t kData = 0x80140000u;
constexpr uint32_t kVector = 0x80000080u;

struct Program {
  const char* name;
  uint32_t origin;              // where the words go (and the run starts)
  std::vector<uint32_t> words;
  uint32_t stop;                // word index from origin of the stop address
  uint32_t guard;               // 0: the default
  uint32_t ram_size;            // 0: as booted
  bool icache = false;          // the code-cache model on (the fixture turns it off)
};

// Everything a run can leave behind.
struct Outcome {
  int end = 0;
  uint64_t run_insns = 0, insns_run = 0, cycles = 0;
  CPUState cpu{};
  std::vector<uint32_t> tags, pc_bits, page_bits;
  std::vector<uint8_t> data, code;
  uint32_t unsupported_pc = 0;
  // The bus's store counts: all guest stores, and by width to main RAM.
  uint64_t stores = 0, ram_store_widths[3] = {};
  // The PC of the last guest store (what the bus's write traces name).
  uint32_t last_store_pc = 0;
};

class InterpDecoded : public InterpTest {
 protected:
  void TearDown() override {
    interp_set_decoded(1);
    interp_set_blocks(1);
    psx_set_precision_hooks(nullptr);
    InterpTest::TearDown();
  }

  // blocks: the decoded pages' straight lines run as whole blocks.
  // ws, px: widescreen and precision hooks installed after the boot.
  Outcome run(const Program& p, bool decoded, bool blocks = true, const PsxWidescreenHooks* ws = nullptr,
              const PsxPrecisionHooks* px = nullptr) {
    SetUp();  // a fresh boot for each run
    if (ws != nullptr) psx_set_widescreen_hooks(ws);
    psx_set_precision_hooks(px);
    const uint32_t ram_size = g_psx_ram_size;
    if (p.ram_size != 0) g_psx_ram_size = p.ram_size;
    if (p.icache) {
      g_psx_icache_active = 1;
      for (auto& t : g_psx_icache_tv) t = 1u;  // every line invalid
    }
    interp_set_decoded(decoded ? 1 : 0);
    interp_set_blocks(blocks ? 1 : 0);
    for (size_t i = 0; i < p.words.size(); ++i) put(p.origin + 4u * static_cast<uint32_t>(i), p.words[i]);
    for (uint32_t i = 0; i < 64; ++i) put(kData + 4u * i, 0x01020304u * (i + 1u));
    put(kVector, kNop);
    cpu.gpr[kA0] = kData;
    cpu.gpr[kA1] = 7;
    cpu.gpr[kS0] = 5;
    cpu.gpr[kSp] = 0x801FFF00u;
    cpu.gpr[kRa] = p.origin + 4u * p.stop;
    Outcome o;
    const uint64_t insns0 = g_dirty_ram_insns_run, stores0 = g_guest_store_count;
    uint64_t widths0[3];
    std::memcpy(widths0, g_psx_memory_width_stats + 24, sizeof widths0);
    PsxInterpRun r{};
    r.stop = p.origin + 4u * p.stop;
    r.guard = p.guard;
    g_debug_last_store_pc = 0;
    o.end = interp_run(&cpu, p.origin, &r);
    o.last_store_pc = g_debug_last_store_pc;
    o.run_insns = r.insns;
    o.insns_run = g_dirty_ram_insns_run - insns0;
    o.cycles = cycles();
    o.cpu = cpu;
    o.tags.assign(g_psx_icache_tv, g_psx_icache_tv + PSX_ICACHE_WORDS);
    const uint32_t word0 = ((p.origin & 0x1FFFFFFFu) >> 7) & ~31u;
    o.pc_bits.assign(g_dirty_ram_exec_pc_bitmap + word0, g_dirty_ram_exec_pc_bitmap + word0 + 64);
    o.page_bits.assign(g_dirty_ram_exec_page_bitmap, g_dirty_ram_exec_page_bitmap + 64);
    o.data.assign(g_psx_ram + (kData & g_psx_ram_mask), g_psx_ram + (kData & g_psx_ram_mask) + 256);
    const uint32_t code = p.origin & g_psx_ram_mask;
    o.code.assign(g_psx_ram + code, g_psx_ram + code + 4u * static_cast<uint32_t>(p.words.size()));
    o.unsupported_pc = g_unsupported_pc;
    o.stores = g_guest_store_count - stores0;
    for (int i = 0; i < 3; ++i) o.ram_store_widths[i] = g_psx_memory_width_stats[24 + i] - widths0[i];
    g_psx_ram_size = ram_size;
    return o;
  }

  static void expect_same(const Outcome& a, const Outcome& b, const char* name) {
    SCOPED_TRACE(name);
    EXPECT_EQ(a.end, b.end);
    EXPECT_EQ(a.run_insns, b.run_insns);
    EXPECT_EQ(a.insns_run, b.insns_run);
    EXPECT_EQ(a.cycles, b.cycles);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(a.cpu.gpr[i], b.cpu.gpr[i]) << "r" << i;
    EXPECT_EQ(a.cpu.hi, b.cpu.hi);
    EXPECT_EQ(a.cpu.lo, b.cpu.lo);
    EXPECT_EQ(a.cpu.pc, b.cpu.pc);
    EXPECT_EQ(std::memcmp(a.cpu.cop0, b.cpu.cop0, sizeof a.cpu.cop0), 0);
    EXPECT_EQ(a.cpu.muldiv_ready_cycle, b.cpu.muldiv_ready_cycle);
    EXPECT_EQ(std::memcmp(a.cpu.load_credit, b.cpu.load_credit, sizeof a.cpu.load_credit), 0);
    EXPECT_EQ(a.cpu.load_credit_reg, b.cpu.load_credit_reg);
    EXPECT_EQ(a.cpu.load_last_reg, b.cpu.load_last_reg);
    EXPECT_EQ(a.cpu.load_pending_reg, b.cpu.load_pending_reg);
    EXPECT_EQ(a.cpu.load_pending_latency, b.cpu.load_pending_latency);
    EXPECT_EQ(a.tags, b.tags);
    EXPECT_EQ(a.pc_bits, b.pc_bits);
    EXPECT_EQ(a.page_bits, b.page_bits);
    EXPECT_EQ(a.data, b.data);
    EXPECT_EQ(a.code, b.code);
    EXPECT_EQ(a.unsupported_pc, b.unsupported_pc);
    EXPECT_EQ(a.stores, b.stores);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(a.ram_store_widths[i], b.ram_store_widths[i]) << "width " << i;
    EXPECT_EQ(a.last_store_pc, b.last_store_pc);
  }

  // A run of p with the cycle profile sampling every period cycles: how
  // it ended and the samples it took.
  struct Sampled {
    Outcome o;
    std::vector<GuestCycleSample> samples;
  };
  Sampled sampled(const Program& p, uint32_t period, bool decoded) {
    psx_cycle_sample_period = period;
    psx_cycle_sample_hook = gcp_record;
    debug_cpu_ptr = &cpu;
    guest_cycle_profile_reset();
    Sampled s;
    s.o = run(p, decoded);
    s.samples = coretest::profile_samples();
    psx_cycle_sample_period = 0;
    psx_cycle_sample_hook = nullptr;
    debug_cpu_ptr = nullptr;
    return s;
  }
  // p sampled at period in blocks as one at a time, where the clock's
  // service takes each sample: the same run and every sample the same
  // (its cycle, the return address, each field), more than one in share
  // of them taken in the quiet engine. Returns the run one at a time.
  Sampled expect_samples_as_one_at_a_time(const Program& p, uint32_t period, uint32_t share) {
    const Sampled ref = sampled(p, period, false);
    const uint64_t taken0 = g_interp_quiet_samples;
    const Sampled dec = sampled(p, period, true);
    EXPECT_GT(g_interp_quiet_samples - taken0, ref.samples.size() / share) << "taken in the quiet engine";
    expect_same(ref.o, dec.o, (std::string(p.name) + ", in blocks").c_str());
    coretest::expect_same_samples(ref.samples, dec.samples);
    return ref;
  }

  // The general path against the decoded pages, one instruction at a time
  // and in blocks; returns the run in blocks.
  Outcome both(const Program& p) {
    const Outcome ref = run(p, false);
    const Outcome one = run(p, true, false);
    const Outcome dec = run(p, true, true);
    expect_same(ref, one, (std::string(p.name) + ", one at a time").c_str());
    expect_same(ref, dec, (std::string(p.name) + ", in blocks").c_str());
    return dec;
  }
};

constexpr uint32_t at(uint32_t i) { return kCode + 4u * i; }

std::vector<Program> programs() {
  std::vector<Program> v;
  v.push_back({"alu", kCode,
               {I(kLui, 0, kT0, 0x8765), I(kOri, kT0, kT0, 0x4321), R(fAddu, kT0, kA1, kT1),
                R(fSubu, kA1, kT0, kT2), R(fAnd, kT0, kT1, kT3), R(fOr, kT0, kA1, kT4), R(fXor, kT0, kT1, kT5),
                R(fNor, kT0, 0, kT6), R(fSlt, kT0, kA1, kT7), R(fSltu, kT0, kA1, kS1), R(fSll, 0, kT0, kV0, 3),
                R(fSrl, 0, kT0, kV1, 7), R(fSra, 0, kT0, kT9, 9), R(fSllv, kA1, kT0, kT1), R(fSrlv, kA1, kT0, kT2),
                R(fSrav, kA1, kT0, kT3), I(kAddiu, kT0, kT4, 0x8000), I(kSlti, kT0, kT5, 0x7FFF),
                I(kSltiu, kA1, kT6, 0xFFFF), I(kAndi, kT0, kT7, 0xF0F0), I(kXori, kT0, kS1, 0xFFFF),
                R(fAdd, kT0, kT0, 0), kNop},
               23, 0, 0});
  v.push_back({"loads, stores and their credits", kCode,
               {I(kLw, kA0, kT0, 0), R(fAddu, kT0, kT0, kT1), I(kLw, kA0, kT2, 4), kNop, kNop, kNop, kNop, kNop,
                R(fAddu, kT2, kT1, kT3), I(kLb, kA0, kT4, 7), I(kLbu, kA0, kT5, 7), I(kLh, kA0, kT6, 6),
                I(kLhu, kA0, kT7, 6), I(kSb, kA0, kT4, 17), I(kSh, kA0, kT6, 22), I(kSw, kA0, kT3, 24),
                I(kLw, kA0, kS1, 24), I(kLw, kA0, kV0, 28), I(kLw, kA0, kV0, 32), R(fAddu, kV0, kV0, kV1), kNop},
               21, 0, 0});
  v.push_back({"multiply and divide", kCode,
               {R(fMult, kA1, kA0, 0), R(fMflo, 0, 0, kT0), R(fDiv, kA0, kA1, 0), kNop, kNop, R(fMfhi, 0, 0, kT1),
                R(fMflo, 0, 0, kT2), R(fMultu, kA0, kA0, 0), kNop, kNop, kNop, kNop, kNop, kNop, kNop, kNop, kNop,
                kNop, kNop, R(fMfhi, 0, 0, kT3), R(fDivu, kA1, 0, 0), R(fMflo, 0, 0, kT4), R(fMthi, kA1, 0, 0),
                R(fMtlo, kA0, 0, 0), R(fMfhi, 0, 0, kT5), R(fMflo, 0, 0, kT6), kNop},
               27, 0, 0});
  // s0 counts down from 5; every branch kind, taken and not, with loads,
  // stores and ALU work in the delay slots.
  v.push_back({"branches", kCode,
               {I(kAddiu, kS0, kS0, 0xFFFF),                       // 0 loop:
                I(kBeq, kS0, 0, off(at(1), at(20))),               // 1  beq s0, 0, out
                I(kLw, kA0, kT0, 0),                               // 2  (slot) lw
                I(kBlez, kS0, 0, off(at(3), at(20))),              // 3
                R(fAddu, kT0, kT1, kT1),                           // 4  (slot)
                I(kBgtz, kS0, 0, off(at(5), at(8))),               // 5
                I(kSw, kA0, kT1, 40),                              // 6  (slot)
                kNop,                                              // 7
                I(kRegimm, kS0, 0, off(at(8), at(20))),            // 8  bltz
                I(kLbu, kA0, kT2, 3),                              // 9  (slot)
                I(kRegimm, kS0, 1, off(at(10), at(13))),           // 10 bgez
                R(fSll, 0, kT2, kT3, 2),                           // 11 (slot)
                kNop,                                              // 12
                I(kRegimm, kS0, 16, off(at(13), at(15))),          // 13 bltzal (not taken, links)
                R(fAddu, kRa, 0, kT4),                             // 14 (slot) reads the new ra
                I(kRegimm, kS0, 17, off(at(15), at(17))),          // 15 bgezal (taken)
                I(kAddiu, kRa, kT5, 0),                            // 16 (slot)
                I(kBne, kS0, 0, off(at(17), at(0))),               // 17 bne s0, 0, loop
                I(kLw, kA0, kT6, 8),                               // 18 (slot)
                kNop,                                              // 19
                Jt(kJ, at(23)),                                    // 20 out: j
                R(fAddu, kT6, kT6, kT7),                           // 21 (slot)
                kNop, kNop},                                       // 22, 23 stop
               23, 0, 0});
  // A call followed by the interpreter itself (no call hook), a JALR that
  // links t9, and the returns through ra and t9.
  v.push_back({"calls", kCode,
               {Jt(kJal, at(9)),                               // 0
                I(kAddiu, 0, kA1, 3),                          // 1  (slot)
                I(kLui, 0, kT7, at(13) >> 16),                 // 2
                I(kOri, kT7, kT7, at(13) & 0xFFFFu),           // 3
                R(fJalr, kT7, 0, kT9),                         // 4  jalr t9, t7
                kNop,                                          // 5  (slot)
                R(fAddu, kV0, kV1, kT0),                       // 6  back from the second call
                Jt(kJ, at(15)),                                // 7
                kNop,                                          // 8
                R(fAddu, kA1, kV0, kA1),                       // 9  first callee
                R(fJr, kRa, 0, 0),                             // 10
                I(kAddiu, 0, kV0, 9),                          // 11 (slot)
                kNop,                                          // 12
                R(fJr, kT9, 0, 0),                             // 13 second callee
                I(kAddiu, 0, kV1, 4),                          // 14 (slot)
                kNop},                                         // 15 stop
               15, 0, 0});
  // Stores that rewrite code ahead of the PC: the next word but one, and the
  // delay slot of a branch still to come. Both new words must run.
  v.push_back({"rewritten code", kCode,
               {I(kLui, 0, kT0, 0x2402),                   // 0  t0 = "addiu v0, zero, 0x77"
                I(kOri, kT0, kT0, 0x0077),                 // 1
                I(kLui, 0, kT1, kCode >> 16),              // 2
                I(kOri, kT1, kT1, kCode & 0xFFFFu),        // 3
                I(kSw, kT1, kT0, 24),                      // 4  rewrites word 6
                kNop,                                      // 5
                I(kAddiu, 0, kV0, 1),                      // 6  becomes addiu v0, zero, 0x77
                I(kLui, 0, kT2, 0x2403),                   // 7  t2 = "addiu v1, zero, 0x55"
                I(kOri, kT2, kT2, 0x0055),                 // 8
                I(kSw, kT1, kT2, 44),                      // 9  rewrites word 11, a delay slot
                I(kBeq, 0, 0, off(at(10), at(12))),        // 10
                I(kAddiu, 0, kV1, 2),                      // 11 (slot) becomes addiu v1, zero, 0x55
                kNop},
               12, 0, 0});
  // The vector is the stop: (kVector - kCode) / 4 words on.
  v.push_back({"address error in a delay slot", kCode,
               {I(kAddiu, 0, kT0, 1), I(kBeq, 0, 0, off(at(1), at(4))), I(kLw, kA0, kT1, 2), kNop, kNop},
               (kVector - kCode) / 4u, 0, 0});
  // Straight code and a branch across a 4 KB page end (the slot on the
  // next page), and the same code in the uncached segment.
  v.push_back({"page end", kCode + 0xFF0u,
               {I(kAddiu, 0, kT0, 1), R(fAddu, kT0, kT0, kT1), I(kAddiu, kT1, kT1, 5),
                I(kBeq, 0, 0, off(kCode + 0xFFCu, kCode + 0x1008u)), I(kAddiu, kT1, kT2, 1), kNop, kNop, kNop,
                kNop},
               6, 0, 0});
  v.push_back({"uncached segment", 0xA0100000u,
               {I(kAddiu, 0, kT0, 1), R(fAddu, kT0, kT0, kT1), I(kLw, kA0, kT2, 0), R(fAddu, kT2, kT1, kT3),
                I(kBne, kT0, 0, 2u), kNop, kNop, kNop, kNop},
               8, 0, 0});
  // Code in a mirror of 2 MB of RAM: run, but no execution bits kept.
  v.push_back({"2 MB mirror", 0x80300000u,
               {I(kAddiu, 0, kT0, 1), R(fAddu, kT0, kT0, kT1), I(kLw, kA0, kT2, 0), kNop, kNop},
               4, 0, 0x200000u});
  // The guard cutting a straight line in its middle.
  v.push_back({"guard", kCode, {kNop, kNop, kNop, kNop, kNop, kNop, kNop, kNop, kNop, kNop}, 9, 5, 0});
  // A refused word after a few plain ones.
  v.push_back({"refused word", kCode, {kNop, I(kAddiu, 0, kT0, 3), (0x11u << 26), kNop}, 3, 0, 0});
  return v;
}

TEST_F(InterpDecoded, EveryProgramEndsTheSameBothWays) {
  for (const Program& p : programs()) both(p);
}

TEST_F(InterpDecoded, HandWorkedResults) {
  const std::vector<Program> v = programs();
  const Outcome alu = both(v[0]);
  EXPECT_EQ(alu.cpu.gpr[kT0], 0x87654321u);
  EXPECT_EQ(alu.cpu.gpr[kT1], 0xB2A19080u) << "sllv by a1 = 7";
  EXPECT_EQ(alu.cpu.gpr[kV1], 0x87654321u >> 7);
  EXPECT_EQ(alu.cpu.gpr[kT9], static_cast<uint32_t>(static_cast<int32_t>(0x87654321u) >> 9));
  EXPECT_EQ(alu.cpu.gpr[kT4], 0x8764C321u) << "addiu with -0x8000";
  EXPECT_EQ(alu.cpu.gpr[kT7], 0x4020u);

  const Outcome rewritten = both(v[5]);
  EXPECT_EQ(rewritten.cpu.gpr[kV0], 0x77u) << "the rewritten word ran, not the one decoded before";
  EXPECT_EQ(rewritten.cpu.gpr[kV1], 0x55u) << "the rewritten delay slot ran";

  const Outcome ds = both(v[6]);
  EXPECT_EQ(ds.cpu.cop0[PSX_COP0_EPC], at(1)) << "EPC names the branch";
  EXPECT_EQ(ds.cpu.cop0[PSX_COP0_CAUSE] & PSX_CAUSE_BD, PSX_CAUSE_BD);
  EXPECT_EQ(ds.cpu.cop0[PSX_COP0_BADVADDR], kData + 2u);

  const Outcome calls = both(v[4]);
  EXPECT_EQ(calls.cpu.gpr[kA1], 3u) << "the call's delay slot ran before the callee";
  EXPECT_EQ(calls.cpu.gpr[kT9], at(6)) << "JALR linked t9";
  EXPECT_EQ(calls.cpu.gpr[kT0], 13u);

  const Outcome guard = both(v[10]);
  EXPECT_EQ(guard.end, PSX_INTERP_END_GUARD);
  EXPECT_EQ(guard.run_insns, 5u);
  EXPECT_EQ(guard.cpu.pc, at(5));

  const Outcome mirror = both(v[9]);
  EXPECT_EQ(mirror.cpu.gpr[kT1], 2u);
  EXPECT_EQ(mirror.page_bits[0x300000u >> 17] & (1u << ((0x300000u >> 12) & 31u)), 0u)
      << "no execution bits past the end of RAM";
  for (uint32_t w : mirror.pc_bits) EXPECT_EQ(w, 0u);
}

// Two halves of a loop 4 KB apart take the same code-cache slots, so every
// pass finds the other half's lines there: no block may run on its words
// as cached, and every way of running misses and refills alike.
TEST_F(InterpDecoded, CodeFourKilobytesApartEvictsItselfTheSameWay) {
  std::vector<uint32_t> w(1028, kNop);
  w[0] = I(kAddiu, kS0, kS0, 0xFFFF);
  w[1] = R(fAddu, kT1, kS0, kT1);
  w[2] = Jt(kJ, at(1024));
  w[1024] = R(fAddu, kT0, kT1, kT0);
  w[1025] = I(kBne, kS0, 0, off(at(1025), at(0)));
  const Program p{"aliased halves", kCode, w, 1027, 0, 0, true};
  const Outcome o = both(p);
  EXPECT_EQ(o.end, PSX_INTERP_END_HANDBACK);
  EXPECT_EQ(o.cpu.gpr[kT1], 4u + 3u + 2u + 1u + 0u);
  EXPECT_EQ(o.cpu.gpr[kT0], 4u + 7u + 9u + 10u + 10u);
  // The second half ran last in the slots both halves share.
  const uint32_t slot = (kCode >> 2) & 0x3FFu;
  for (uint32_t k = 0; k < 3; ++k) EXPECT_EQ(o.tags[slot + k], at(1024 + k)) << "slot " << k;
}

// A loop long enough for devices to be serviced and batches to be folded in
// the middle of stretches, run through interp_run.
TEST_F(InterpDecoded, LongLoopWithDeviceServicesEndsTheSameBothWays) {
  Program p{"long loop", kCode,
            {I(kAddiu, 0, kS0, 3000), I(kLw, kA0, kT0, 0), R(fMult, kT0, kS0, 0), I(kSw, kA0, kT0, 4),
             R(fMflo, 0, 0, kT1), R(fXor, kT1, kT2, kT2), I(kAddiu, kS0, kS0, 0xFFFF),
             I(kBne, kS0, 0, off(at(7), at(1))), I(kLbu, kA0, kT3, 5), kNop},
            9, 0, 0};
  const Outcome o = both(p);
  EXPECT_GT(o.cycles, 3000u * 9u);
}

// The multiply unit at the ends of a loop's blocks, as compiled loops hold
// it: an operation in the delay slot of the loop's branch, its result read
// at the top of the next pass (the wait for the unit spent there), for
// every operation and both halves. Each runs the same in blocks as one at a
// time, and ends with what a host model of the loop gives.
TEST_F(InterpDecoded, MultiplyUnitInDelaySlotsMatchesAHostModel) {
  constexpr uint32_t kMul = 1103515245u, kPasses = 40;
  struct Case {
    uint32_t op, read;  // the unit's operation and the move out of it
  };
  const Case cases[] = {{fMult, fMflo}, {fMultu, fMflo}, {fMult, fMfhi}, {fMultu, fMfhi},
                        {fDiv, fMflo},  {fDivu, fMfhi},  {fDiv, fMfhi},  {fDivu, fMflo}};
  for (const Case& c : cases) {
    // x = unit(x, mul) read back + 12345; acc ^= x >> 16; every pass.
    const Program p{"multiply unit in a delay slot", kCode,
                    {I(kAddiu, 0, kS0, kPasses), I(kAddiu, 0, kV0, 1), R(fAddu, 0, 0, kV1), I(kLui, 0, kA1, kMul >> 16),
                     I(kOri, kA1, kA1, kMul & 0xFFFFu), R(c.op, kV0, kA1, 0),
                     R(c.read, 0, 0, kV0),                         // 6 loop:
                     I(kAddiu, kV0, kV0, 12345), R(fSrl, 0, kV0, kT0, 16), R(fXor, kV1, kT0, kV1),
                     I(kAddiu, kS0, kS0, 0xFFFF),
                     I(kBne, kS0, 0, off(at(11), at(6))),          // 11
                     R(c.op, kV0, kA1, 0),                         // 12 (slot)
                     R(c.read, 0, 0, kV0), kNop},
                    14, 0, 0};
    SCOPED_TRACE(testing::Message() << "op " << c.op << ", read " << c.read);
    const uint64_t checks0 = g_interp_block_checks;
    const Outcome o = both(p);
    EXPECT_GT(g_interp_block_checks, checks0) << "the loop ran as blocks";
    uint32_t x = 1, acc = 0, hi = 0, lo = 0;
    const auto unit = [&](uint32_t a) {
      if (c.op == fMult) {
        const uint64_t r = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(a)) *
                                                 static_cast<int32_t>(kMul));
        lo = static_cast<uint32_t>(r);
        hi = static_cast<uint32_t>(r >> 32);
      } else if (c.op == fMultu) {
        const uint64_t r = static_cast<uint64_t>(a) * kMul;
        lo = static_cast<uint32_t>(r);
        hi = static_cast<uint32_t>(r >> 32);
      } else if (c.op == fDiv) {
        lo = static_cast<uint32_t>(static_cast<int32_t>(a) / static_cast<int32_t>(kMul));
        hi = static_cast<uint32_t>(static_cast<int32_t>(a) % static_cast<int32_t>(kMul));
      } else {
        lo = a / kMul;
        hi = a % kMul;
      }
    };
    unit(x);
    for (uint32_t i = 0; i < kPasses; ++i) {
      x = (c.read == fMflo ? lo : hi) + 12345u;
      acc ^= x >> 16;
      unit(x);
    }
    EXPECT_EQ(o.cpu.gpr[kV0], c.read == fMflo ? lo : hi);
    EXPECT_EQ(o.cpu.gpr[kV1], acc);
    EXPECT_EQ(o.cpu.gpr[kS0], 0u);
  }
}

// Branches and jumps whose delay slot is a NOP, as compiled loops hold
// them: a call (JAL), with a NOP after it or not, whose callee returns
// through JR with a NOP after it, a forward BEQ over one word, the loop's
// own branch of every kind with a NOP after it and a J out. Each runs the
// same in blocks as one at a time; every instruction issues in one cycle
// (no loads, no cache), so the run costs one cycle per word run, counted by
// hand: the first word, twelve a pass over six passes, the J and its slot.
TEST_F(InterpDecoded, BranchesWithANopInTheirSlotChargeEachWordOnce) {
  struct Case {
    const char* name;
    uint32_t back;    // the loop's branch, to word 1 from word 9
    uint16_t start;   // s0 before the first pass
    uint16_t step;    // added to s0 every pass
    uint32_t call_slot;  // the JAL's delay slot
  };
  const uint32_t to_loop = off(at(9), at(1)), add = R(fAddu, kT0, kS0, kT0);
  const Case cases[] = {
      {"bne", I(kBne, kS0, 0, to_loop), 6, 0xFFFF, kNop},
      {"bgtz", I(kBgtz, kS0, 0, to_loop), 6, 0xFFFF, add},
      {"bgez", I(kRegimm, kS0, 1, to_loop), 5, 0xFFFF, kNop},
      {"bltz", I(kRegimm, kS0, 0, to_loop), static_cast<uint16_t>(-6), 1, add},
      {"blez", I(kBlez, kS0, 0, to_loop), static_cast<uint16_t>(-5), 1, kNop},
  };
  for (const Case& c : cases) {
    const Program p{c.name, kCode,
                    {I(kAddiu, 0, kS0, c.start),                  // 0
                     Jt(kJal, at(13)),                            // 1 loop: jal f
                     c.call_slot,                                 // 2  (slot)
                     I(kBeq, kT0, kT0, off(at(3), at(6))),        // 3  over word 5
                     kNop,                                        // 4  (slot)
                     R(fAddu, kT0, kT0, kT2),                     // 5  never runs
                     I(kAddiu, kS0, kS0, c.step),                 // 6
                     kNop,                                        // 7
                     kNop,                                        // 8
                     c.back,                                      // 9
                     kNop,                                        // 10 (slot)
                     Jt(kJ, at(16)),                              // 11
                     kNop,                                        // 12 (slot)
                     I(kAddiu, kT1, kT1, 1),                      // 13 f:
                     R(fJr, kRa, 0, 0),                           // 14
                     kNop,                                        // 15 (slot)
                     kNop},                                       // 16
                    16, 0, 0};
    SCOPED_TRACE(c.name);
    const uint64_t checks0 = g_interp_block_checks;
    const Outcome o = both(p);
    EXPECT_GT(g_interp_block_checks, checks0) << "the loop ran as blocks";
    EXPECT_EQ(o.cpu.gpr[kT1], 6u) << "six calls";
    EXPECT_EQ(o.cpu.gpr[kT2], 0u) << "the word BEQ jumps over never ran";
    // Twelve words a pass, four of them transfers (the run counts a
    // transfer and its slot as one).
    EXPECT_EQ(o.cycles, 1u + 6u * 12u + 2u);
    EXPECT_EQ(o.run_insns, 1u + 6u * 8u + 1u);
  }
}

// A branch over one ALU word with a NOP in its slot, as compilers make an
// "if" of one statement: the block holds the words past it (a skip), and
// with no driver to chain through (interp_run) ends after the branch's
// slot, at its transfer (the skip itself: DirtyDispatch's
// ABranchOverOneWordRunsItAsOneByOne). Each condition kind, each with
// its own kind of skipped word, taken on some passes and not on others;
// once with a NOP after the loop's branch and once with a load there, so
// that the next pass reaches the skip with the load's credit still
// running. Each runs the same in blocks as one at a time; the skipped word
// runs and costs its cycle exactly on the passes a host model of the loop
// says it does, and the run counts each transfer and its slot as one.
TEST_F(InterpDecoded, ABranchOverOneWordRunsItUnderItsCondition) {
  struct Case {
    const char* name;
    uint32_t branch;  // at word 2, over word 4, on t0 = s0 - 3
    bool (*taken)(int32_t t0);
    uint32_t skipped;  // word 4: t1 from t1 and s0
    uint32_t (*run)(uint32_t t1, uint32_t s0);
  };
  const uint32_t over = off(at(2), at(5));
  const Case cases[] = {
      {"beq, addu", I(kBeq, kT0, 0, over), [](int32_t v) { return v == 0; }, R(fAddu, kT1, kS0, kT1),
       [](uint32_t t1, uint32_t s0) { return t1 + s0; }},
      {"bne, sll", I(kBne, kT0, 0, over), [](int32_t v) { return v != 0; }, R(fSll, 0, kT1, kT1, 1),
       [](uint32_t t1, uint32_t) { return t1 << 1; }},
      {"blez, xori", I(kBlez, kT0, 0, over), [](int32_t v) { return v <= 0; }, I(kXori, kT1, kT1, 0x5A5A),
       [](uint32_t t1, uint32_t) { return t1 ^ 0x5A5Au; }},
      {"bgtz, subu", I(kBgtz, kT0, 0, over), [](int32_t v) { return v > 0; }, R(fSubu, kT1, kS0, kT1),
       [](uint32_t t1, uint32_t s0) { return t1 - s0; }},
      {"bltz, slt", I(kRegimm, kT0, 0, over), [](int32_t v) { return v < 0; }, R(fSlt, kS0, kT1, kT1),
       [](uint32_t t1, uint32_t s0) { return static_cast<int32_t>(s0) < static_cast<int32_t>(t1) ? 1u : 0u; }},
      {"bgez, lui", I(kRegimm, kT0, 1, over), [](int32_t v) { return v >= 0; }, I(kLui, 0, kT1, 0x1234),
       [](uint32_t, uint32_t) { return 0x12340000u; }},
  };
  constexpr uint32_t kPasses = 40;
  for (const Case& c : cases) {
    for (const bool load_before : {false, true}) {
      // The run stops on the next page (a stop on the loop's page makes
      // every transfer ask for it).
      Program p{c.name, kCode,
                {I(kAddiu, 0, kS0, kPasses),                  // 0
                 I(kAddiu, kS0, kT0, 0xFFFD),                 // 1 loop: t0 = s0 - 3
                 c.branch,                                    // 2  over word 4
                 kNop,                                        // 3  (slot)
                 c.skipped,                                   // 4
                 I(kAddiu, kS0, kS0, 0xFFFF),                 // 5
                 I(kBne, kS0, 0, off(at(6), at(1))),          // 6
                 load_before ? I(kLw, kA0, kT2, 0) : kNop,    // 7  (slot)
                 Jt(kJ, at(1024)),                            // 8
                 kNop},                                       // 9  (slot)
                1024, 0, 0};
      p.words.resize(1025, kNop);  // 1024: the stop
      SCOPED_TRACE(std::string(c.name) + (load_before ? ", a load before" : ""));
      // The host model: the skipped word's runs, t1 and the words run.
      uint32_t t1 = 0, runs = 0;
      for (uint32_t s0 = kPasses; s0 != 0; --s0) {
        if (c.taken(static_cast<int32_t>(s0 - 3u))) continue;
        t1 = c.run(t1, s0);
        runs++;
      }
      ASSERT_GT(runs, 0u);
      ASSERT_LT(runs, kPasses);
      const uint64_t checks0 = g_interp_block_checks;
      const Outcome o = both(p);
      EXPECT_GT(g_interp_block_checks, checks0) << "the loop ran as blocks";
      EXPECT_EQ(o.cpu.gpr[kT1], t1);
      EXPECT_EQ(o.cpu.gpr[kS0], 0u);
      // The first word, six a pass and the skipped one on the passes it
      // runs, the J and its slot; two transfers a pass and the J, each
      // counted with its slot as one. With a load in the loop's slot the
      // cycles are the one-at-a-time path's (both()).
      EXPECT_EQ(o.run_insns, 1u + 4u * kPasses + runs + 1u);
      if (!load_before) {
        EXPECT_EQ(o.cycles, 1u + 6u * kPasses + runs + 2u);
      }
    }
  }
}

// A loop of the quiet engine's forms only (ALU and immediate words, the
// multiply unit with its result read after its latency, a branch over one
// word, the loop's branch with a NOP slot), then a read of timer 0, at
// three lengths, the longest across device services. Each runs the same
// in blocks as one at a time (the timer read included), its blocks run in
// the quiet engine, and by hand every word costs its cycle: fifteen a pass,
// less the
// skipped word on the one pass whose branch is taken, so that from one
// length to the next the clock and the timer read both move by fifteen a
// pass. (interp_run finishes every transfer itself: the links between
// blocks are the dispatcher's, tested with it.)
TEST_F(InterpDecoded, QuietLoopsReadTheTimerAtTheCycleCountedByHand) {
  constexpr uint32_t kTimer0Count = 0x1F801100u;
  const uint32_t passes[] = {20, 60, 2000};
  uint64_t cycles[3] = {}, timer[3] = {};
  for (int k = 0; k < 3; ++k) {
    const uint32_t n = passes[k];
    Program p{"quiet loop", kCode,
              {I(kAddiu, 0, kS0, n),                       // 0
               I(kAddiu, 0, kA1, 3),                       // 1
               R(fMultu, kS0, kA1, 0),                     // 2 loop: latency 7
               I(kAddiu, kS0, kT0, 0xFFFD),                // 3  t0 = s0 - 3
               I(kBeq, kT0, 0, off(at(4), at(7))),         // 4  over word 6
               kNop,                                       // 5  (slot)
               R(fAddu, kT1, kS0, kT1),                    // 6
               R(fXor, kT2, kS0, kT2),                     // 7
               R(fSll, 0, kT2, kT3, 1),                    // 8
               R(fOr, kT3, kT1, kT4),                      // 9
               R(fSubu, kT4, kT2, kT5),                    // 10
               R(fSrl, 0, kT5, kT6, 2),                    // 11
               I(kAndi, kT6, kT7, 0xFF),                   // 12
               R(fMflo, 0, 0, kV0),                        // 13 eleven cycles on
               I(kAddiu, kS0, kS0, 0xFFFF),                // 14
               I(kBne, kS0, 0, off(at(15), at(2))),        // 15
               kNop,                                       // 16 (slot)
               I(kLui, 0, kT9, kTimer0Count >> 16),        // 17
               I(kLw, kT9, kV1, kTimer0Count & 0xFFFFu),   // 18
               kNop,                                       // 19
               Jt(kJ, at(1024)),                           // 20
               kNop},                                      // 21 (slot)
              1024, 0, 0};
    p.words.resize(1025, kNop);
    SCOPED_TRACE(testing::Message() << n << " passes");
    const uint64_t quiet0 = g_interp_quiet_runs;
    const Outcome o = both(p);
    const uint64_t quiet_runs = g_interp_quiet_runs - quiet0;
    EXPECT_GE(quiet_runs, n) << "the loop's blocks ran in the quiet engine";
    uint32_t t1 = 0, t2 = 0;
    for (uint32_t s0 = n; s0 != 0; --s0) {
      if (s0 != 3u) t1 += s0;
      t2 ^= s0;
    }
    EXPECT_EQ(o.cpu.gpr[kT1], t1);
    EXPECT_EQ(o.cpu.gpr[kT2], t2);
    EXPECT_EQ(o.cpu.gpr[kV0], 3u);  // the last pass: s0 = 1
    EXPECT_EQ(o.cpu.gpr[kS0], 0u);
    // Two words, fifteen a pass less the skipped one, the three before
    // the J, the J and its slot; the transfers counted with their slots.
    EXPECT_EQ(o.run_insns, 2u + 13u * n - 1u + 3u + 1u);
    cycles[k] = o.cycles;
    timer[k] = o.cpu.gpr[kV1];
  }
  for (int k = 1; k < 3; ++k) {
    EXPECT_EQ(cycles[k] - cycles[0], 15u * (passes[k] - passes[0])) << k;
    EXPECT_EQ(timer[k] - timer[0], 15u * (passes[k] - passes[0])) << k;
  }
}

// The cycle profile's samples, at a short period, where a loop of the
// quiet engine's forms reaches them: in the multiply unit's wait, at a
// branch over one word, a call and its return, the loop's branch and any
// other word. In blocks the quiet engine takes them where the charge
// reaching them stands (g_interp_quiet_samples counts them); every sample
// (its cycle, the return address, each field) and the run's end come out
// as one at a time, where the clock's service takes each sample. The
// periods put the samples on different words of the pass.
TEST_F(InterpDecoded, ProfileSamplesInQuietBlocksAreThoseOfOneAtATime) {
  constexpr uint32_t kMul = 1103515245u, kPasses = 400;
  const Program p{"sampled quiet loop", kCode,
                  {I(kAddiu, 0, kS0, kPasses),                 // 0
                   I(kAddiu, 0, kV0, 1),                       // 1
                   I(kLui, 0, kA1, kMul >> 16),                // 2
                   I(kOri, kA1, kA1, kMul & 0xFFFFu),          // 3
                   R(fMultu, kV0, kA1, 0),                     // 4
                   R(fMflo, 0, 0, kV0),                        // 5 loop
                   I(kAddiu, kV0, kV0, 12345),                 // 6
                   R(fSrl, 0, kV0, kT0, 16),                   // 7
                   R(fXor, kV1, kT0, kV1),                     // 8
                   I(kAndi, kV1, kT1, 1),                      // 9
                   I(kBeq, kT1, 0, off(at(10), at(13))),       // 10 over word 12
                   kNop,                                       // 11 (slot)
                   R(fAddu, kV1, kS0, kV1),                    // 12
                   Jt(kJal, at(20)),                           // 13
                   kNop,                                       // 14 (slot)
                   I(kAddiu, kS0, kS0, 0xFFFF),                // 15
                   I(kBne, kS0, 0, off(at(16), at(5))),        // 16
                   R(fMultu, kV0, kA1, 0),                     // 17 (slot)
                   kNop, kNop,                                 // 18 stop
                   I(kAddiu, kT2, kT2, 1),                     // 20 callee
                   R(fJr, kRa, 0, 0),                          // 21
                   kNop},                                      // 22 (slot)
                  18, 0, 0};
  for (const uint32_t period : {61u, 97u, 256u}) {
    SCOPED_TRACE(testing::Message() << "period " << period);
    const Sampled ref = expect_samples_as_one_at_a_time(p, period, 8);
    // One sample a period of the run (its first arms the next).
    EXPECT_GE(ref.samples.size(), ref.o.cycles / period - 1u);
    uint32_t calls_seen = 0;
    for (size_t i = 0; i < ref.samples.size(); ++i) {
      const GuestCycleSample& a = ref.samples[i];
      // A period after the one before, less what that one's charge ran
      // past its cycle (a wait for the unit at most).
      const int64_t late = static_cast<int64_t>(a.cycle - ref.samples[0].cycle) - static_cast<int64_t>(i * period);
      EXPECT_LT(late < 0 ? -late : late, 40) << "sample " << i << ", a period after the first";
      calls_seen += a.ra == at(15) ? 1u : 0u;
    }
    EXPECT_GT(calls_seen, 0u) << "samples after the first call name its return";
    // The loop's values, by a model of it.
    uint32_t x = 1, acc = 0;
    for (uint32_t s0 = kPasses; s0 != 0; --s0) {
      x = x * kMul + 12345u;
      acc ^= x >> 16;
      if (acc & 1u) acc += s0;
    }
    EXPECT_EQ(ref.o.cpu.gpr[kV1], acc);
    EXPECT_EQ(ref.o.cpu.gpr[kT2], kPasses);
  }
}

// A table loop of loads and stores (a word, a half and a signed byte read
// from a table, each read two words after its load; a word, a half and a
// byte stored beside it) at three lengths: it runs the same in blocks as
// one at a time, its block runs in the quiet engine, the registers and the
// stored bytes are those of a model of the loop, and by hand every word
// costs its cycle and each load six more (its issue and wait with none
// outstanding, 1 + 5 + 2, less its own cycle and the one step its reader
// finds the credit not yet gone): 37 a pass. With the word store aimed at
// the loop's own delay slot (an ANDI, rewritten with another immediate) the
// store goes through the bus on every pass, the block is built again from
// the new word, and the loop ends with the new slot's result.
TEST_F(InterpDecoded, QuietTableLoopsLoadAndStoreAsOneAtATime) {
  constexpr uint32_t kT8 = 24;
  const uint32_t new_slot = I(kAndi, kT4, kV0, 0x0F);
  const uint32_t passes[] = {20, 60, 2000};
  for (const bool own_code : {false, true}) {
    uint64_t cycles[3] = {};
    for (int k = 0; k < 3; ++k) {
      const uint32_t n = passes[k];
      Program p{"table loop", kCode,
                {I(kAddiu, 0, kS0, n),                              // 0
                 I(kLui, 0, kT9, at(23) >> 16),                     // 1
                 I(kOri, kT9, kT9, at(23) & 0xFFFFu),               // 2  t9 = the slot's address
                 I(kLui, 0, kT8, new_slot >> 16),                   // 3
                 I(kOri, kT8, kT8, new_slot & 0xFFFFu),             // 4  t8 = the new slot
                 I(kAndi, kS0, kT0, 15),                            // 5 loop:
                 R(fSll, 0, kT0, kT0, 2),                           // 6
                 R(fAddu, kA0, kT0, kT1),                           // 7  t1 = data + 4 * (s0 & 15)
                 I(kLw, kT1, kT2, 0),                               // 8
                 kNop,                                              // 9
                 R(fAddu, kT3, kT2, kT3),                           // 10 t3 += word
                 I(kLhu, kT1, kT5, 2),                              // 11
                 kNop,                                              // 12
                 R(fXor, kT6, kT5, kT6),                            // 13 t6 ^= upper half
                 I(kLb, kT1, kT7, 1),                               // 14
                 kNop,                                              // 15
                 R(fAddu, kT6, kT7, kT6),                           // 16 t6 += signed byte 1
                 R(fAddu, kT2, kS0, kT4),                           // 17
                 own_code ? I(kSw, kT9, kT8, 0) : I(kSw, kT1, kT4, 0x80),  // 18
                 I(kSh, kT1, kT3, 0x42),                            // 19
                 I(kSb, kT1, kT6, 0xC3),                            // 20
                 I(kAddiu, kS0, kS0, 0xFFFF),                       // 21
                 I(kBne, kS0, 0, off(at(22), at(5))),               // 22
                 I(kAndi, kT4, kV0, 0xFF),                          // 23 (slot)
                 Jt(kJ, at(1024)),                                  // 24
                 kNop},                                             // 25 (slot)
                1024, 0, 0};
      p.words.resize(1025, kNop);
      SCOPED_TRACE(testing::Message() << n << " passes" << (own_code ? ", storing into its own slot" : ""));
      const uint64_t quiet0 = g_interp_quiet_runs;
      const Outcome o = both(p);
      EXPECT_GE(g_interp_quiet_runs - quiet0, n / 2u) << "the loop's block ran in the quiet engine";
      // The model: the table as the fixture put it, the stores beside it.
      std::vector<uint8_t> data(256);
      for (uint32_t i = 0; i < 64; ++i) {
        const uint32_t w = 0x01020304u * (i + 1u);
        std::memcpy(data.data() + 4u * i, &w, 4);
      }
      uint32_t t3 = 0, t4 = 0, t6 = 0;
      for (uint32_t s0 = n; s0 != 0; --s0) {
        const uint32_t i = 4u * (s0 & 15u), w = 0x01020304u * ((s0 & 15u) + 1u);
        t3 += w;
        t6 ^= w >> 16;
        t6 += static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(w >> 8)));
        t4 = w + s0;
        if (!own_code) std::memcpy(data.data() + 0x80u + i, &t4, 4);
        const uint16_t h = static_cast<uint16_t>(t3);
        std::memcpy(data.data() + 0x42u + i, &h, 2);
        data[0xC3u + i] = static_cast<uint8_t>(t6);
      }
      EXPECT_EQ(o.cpu.gpr[kT3], t3);
      EXPECT_EQ(o.cpu.gpr[kT4], t4);
      EXPECT_EQ(o.cpu.gpr[kT6], t6);
      EXPECT_EQ(o.cpu.gpr[kV0], own_code ? (t4 & 0x0Fu) : (t4 & 0xFFu));
      EXPECT_EQ(o.cpu.gpr[kS0], 0u);
      EXPECT_EQ(o.data, data);
      uint32_t slot;
      std::memcpy(&slot, o.code.data() + 4u * 23u, 4);
      EXPECT_EQ(slot, own_code ? new_slot : I(kAndi, kT4, kV0, 0xFF));
      EXPECT_EQ(o.stores, 3u * n);
      EXPECT_EQ(o.last_store_pc, at(20));
      // Five words, nineteen a pass, the J and its slot; the transfers
      // counted with their slots.
      EXPECT_EQ(o.run_insns, 5u + 18u * n + 1u);
      cycles[k] = o.cycles;
      // In blocks alone, the direct stores: the three of a pass, or the
      // two beside the table (the slot's word goes through the bus), on
      // all passes but those run one at a time (the first, those at the
      // device services): nine in ten at least.
      const uint64_t direct0 = g_interp_direct_stores;
      (void)run(p, true, true);
      const uint64_t direct = g_interp_direct_stores - direct0, per_pass = own_code ? 2u : 3u;
      EXPECT_LE(direct, per_pass * n);
      EXPECT_GE(10u * direct, 9u * per_pass * n);
    }
    for (int k = 1; k < 3; ++k) EXPECT_EQ(cycles[k] - cycles[0], 37u * (passes[k] - passes[0])) << k;
  }
}

// The cycle profile's samples where a loop of loads and stores reaches
// them: after the divider's wait at the top of each pass (where the quiet
// engine goes on word by word up to the sample), a word read from a table,
// its window settled (the load's issue and wait charged at once, to the
// word that reads it), and a word, a half and a byte stored beside it.
// Every sample and the run's end come out as one at a time, where the
// clock's service takes each sample; the samples in the load's window (at
// its issue, at its wait's end, at the next word's issue) and after it
// are taken in the quiet engine, more than a third of all of them at these
// periods (a quarter where the quiet engine gives loads and stores back).
TEST_F(InterpDecoded, ProfileSamplesInQuietLoadsAndStoresAreThoseOfOneAtATime) {
  constexpr uint32_t kT8 = 24, kPasses = 400;
  Program p{"sampled table loop", kCode,
            {I(kAddiu, 0, kS0, kPasses),            // 0
             I(kAddiu, 0, kA1, 7),                  // 1
             R(fDivu, kS0, kA1, 0),                 // 2
             R(fMflo, 0, 0, kV0),                   // 3 loop: the quotient's wait
             I(kAndi, kS0, kT0, 15),                // 4
             R(fSll, 0, kT0, kT0, 2),               // 5
             R(fAddu, kA0, kT0, kT1),               // 6  t1 = data + 4 * (s0 & 15)
             I(kLw, kT1, kT2, 0),                   // 7
             kNop,                                  // 8
             R(fAddu, kT3, kT2, kT3),               // 9  t3 += word
             R(fXor, kT6, kT3, kT6),                // 10
             R(fSrl, 0, kT6, kT7, 3),               // 11
             R(fAddu, kS0, kT2, kT4),               // 12
             I(kSw, kT1, kT4, 0x80),                // 13
             I(kSh, kT1, kT3, 0x42),                // 14
             I(kSb, kT1, kT6, 0xC3),                // 15
             R(fSubu, kT6, kT7, kT8),               // 16
             I(kAddiu, kS0, kS0, 0xFFFF),           // 17
             I(kAndi, kT8, kT5, 0xFF),              // 18
             I(kBne, kS0, 0, off(at(19), at(3))),   // 19
             R(fDivu, kS0, kA1, 0),                 // 20 (slot)
             Jt(kJ, at(1024)),                      // 21
             kNop},                                 // 22 (slot)
            1024, 0, 0};
  p.words.resize(1025, kNop);
  for (const uint32_t period : {61u, 97u, 256u, 517u}) {
    SCOPED_TRACE(testing::Message() << "period " << period);
    const Sampled ref = expect_samples_as_one_at_a_time(p, period, 3);
    EXPECT_GE(ref.samples.size(), ref.o.cycles / period - 1u);
    // The loop's values, by a model of it.
    uint32_t t3 = 0, t6 = 0, t5 = 0;
    for (uint32_t s0 = kPasses; s0 != 0; --s0) {
      const uint32_t w = 0x01020304u * ((s0 & 15u) + 1u);
      t3 += w;
      t6 ^= t3;
      t5 = (t6 - (t6 >> 3)) & 0xFFu;
    }
    EXPECT_EQ(ref.o.cpu.gpr[kT3], t3);
    EXPECT_EQ(ref.o.cpu.gpr[kT5], t5);
    EXPECT_EQ(ref.o.stores, 3u * kPasses);
  }
}

// A RAM load's credit window in every shape a block can hold: the credit
// running out over independent instructions, rt read by the first
// instruction after the load (before its credit exists), by the second and
// by the third, written by one of them, the window crossing a branch and its
// delay slot, the window cut by the block's end, and a store or a multiply
// inside it. Each runs the same in blocks as one at a time, and costs by
// hand what the load-delay rule says: against the same code with the load
// replaced by a one-cycle ALU instruction, the load's issue and wait with
// none outstanding (1 + 5 + 2) less its own cycle, less one cycle for each
// instruction from the second after the load on that finds rt's credit
// (5 at first) not yet gone.
TEST_F(InterpDecoded, LoadCreditWindowsChargeWhatTheRuleSays) {
  struct Shape {
    const char* name;
    std::vector<uint32_t> after;  // the words after the load
    uint32_t spent;               // credit steps spent, worked out by hand
  };
  const uint32_t add_t1 = R(fAddu, kT0, kT0, kT1);  // reads the loaded t0
  const uint32_t indep = R(fAddu, kA1, kA1, kT2);   // names no t0
  const std::vector<Shape> shapes = {
      {"credit runs out", {kNop, indep, indep, indep, indep, indep, kNop, kNop}, 5},
      {"first reads rt", {add_t1, indep, indep, indep, indep, indep, kNop, kNop}, 5},
      {"second reads rt", {kNop, add_t1, indep, indep, indep, indep, kNop, kNop}, 1},
      {"third reads rt", {kNop, indep, add_t1, indep, indep, indep, kNop, kNop}, 2},
      {"third writes rt", {kNop, indep, I(kAddiu, kA1, kT0, 1), indep, indep, indep, kNop, kNop}, 2},
      {"through a branch", {kNop, indep, I(kBeq, 0, 0, 1), indep, add_t1, indep, kNop}, 4},
      {"cut by the block's end", {kNop, I(kBeq, 0, 0, 1), kNop, kNop, indep, indep, kNop, kNop}, 5},
      {"a store inside", {kNop, indep, I(kSw, kA0, kA1, 40), indep, kNop, kNop, kNop, kNop}, 5},
      {"a multiply inside", {kNop, indep, R(fMult, kA1, kA1, 0), indep, kNop, kNop, kNop, kNop}, 5},
  };
  for (const Shape& sh : shapes) {
    // Five passes of a loop (s0 counts down from 5), so that the load's
    // block is entered as a block from the loop's branch.
    std::vector<uint32_t> with = {I(kAddiu, 0, kT3, 1), I(kLw, kA0, kT0, 8)};
    with.insert(with.end(), sh.after.begin(), sh.after.end());
    with.push_back(I(kAddiu, kS0, kS0, 0xFFFF));
    const uint32_t bne = static_cast<uint32_t>(with.size());
    with.push_back(I(kBne, kS0, 0, off(at(bne), at(1))));
    with.push_back(kNop);
    with.push_back(kNop);
    const uint32_t stop = bne + 2u;
    std::vector<uint32_t> without = with;
    without[1] = I(kAddiu, 0, kT0, 0x0403);  // the loaded word's low half, one cycle
    const uint64_t checks0 = g_interp_block_checks;
    const Outcome a = both({sh.name, kCode, with, stop, 0, 0});
    EXPECT_GT(g_interp_block_checks, checks0) << sh.name << ": the loop ran as blocks";
    const Outcome b = both({sh.name, kCode, without, stop, 0, 0});
    SCOPED_TRACE(sh.name);
    EXPECT_EQ(a.cpu.gpr[kT0], std::strcmp(sh.name, "third writes rt") == 0 ? 8u : 0x01020304u * 3u);
    EXPECT_EQ(a.cycles - b.cycles, 5u * (7u - sh.spent));
  }
}

// Random loops of plain code (a fixed seed each): ALU work, shifts, writes
// to r0, multiplies and divides read back early and late, loads and stores
// of every width (main RAM and, for loads, the scratchpad), loads in delay
// slots and back to back, short forward branches of every kind. Every
// program must end the same both ways; together they put loads, credits,
// open batches, stalls, cache misses and device services at every place of
// a block.
struct Rng {
  uint32_t x;
  uint32_t next() {
    x = x * 1664525u + 1013904223u;
    return x >> 8;
  }
  uint32_t below(uint32_t n) { return next() % n; }
};

constexpr uint32_t kS2 = 18;
// The registers the random code writes (never a0, s0, s2, sp or ra).
constexpr uint32_t kScratch[] = {kV0, kV1, kA1, kT0, kT1, kT2, kT3, kT4, kT5, kT6, kT7, kS1, kT9};

uint32_t random_plain(Rng& r, bool allow_memory) {
  auto reg = [&r] { return kScratch[r.below(sizeof kScratch / sizeof kScratch[0])]; };
  auto any = [&r, &reg] { return r.below(8) == 0 ? 0u : reg(); };
  const uint32_t pick = r.below(allow_memory ? 24 : 16);
  switch (pick) {
    case 0: case 1: {
      static constexpr uint32_t kFuncs[] = {fAddu, fSubu, fAnd, fOr, fXor, fNor, fSlt, fSltu, fAdd, fSub};
      return R(kFuncs[r.below(10)], any(), any(), r.below(10) == 0 ? 0u : reg());
    }
    case 2: {
      static constexpr uint32_t kShifts[] = {fSll, fSrl, fSra};
      return R(kShifts[r.below(3)], 0, any(), reg(), r.below(32));
    }
    case 3: {
      static constexpr uint32_t kVar[] = {fSllv, fSrlv, fSrav};
      return R(kVar[r.below(3)], any(), any(), reg());
    }
    case 4: case 5: {
      static constexpr uint32_t kOps[] = {kAddiu, kSlti, kSltiu, kAndi, kOri, kXori, kLui, kAddi};
      return I(kOps[r.below(8)], any(), r.below(12) == 0 ? 0u : reg(), r.next());
    }
    case 6: {
      static constexpr uint32_t kMd[] = {fMult, fMultu, fDiv, fDivu};
      return R(kMd[r.below(4)], any(), any(), 0);
    }
    case 7: return R(r.below(2) ? fMflo : fMfhi, 0, 0, r.below(10) == 0 ? 0u : reg());
    case 8: return R(r.below(2) ? fMtlo : fMthi, any(), 0, 0);
    case 9: return kNop;
    default: break;
  }
  if (pick < 16) return R(fAddu, any(), any(), reg());
  // Memory: aligned offsets into the 256 bytes at a0, or loads from the
  // scratchpad through s2.
  static constexpr uint32_t kLoads[] = {kLw, kLh, kLhu, kLb, kLbu};
  static constexpr uint32_t kAlign[] = {3, 1, 1, 0, 0};
  if (pick < 21) {
    const uint32_t k = r.below(5);
    const uint32_t base = r.below(6) == 0 ? kS2 : kA0;
    return I(kLoads[k], base, r.below(16) == 0 ? 0u : reg(), r.below(256) & ~kAlign[k]);
  }
  static constexpr uint32_t kStores[] = {kSw, kSh, kSb};
  static constexpr uint32_t kSAlign[] = {3, 1, 0};
  const uint32_t k = r.below(3);
  return I(kStores[k], kA0, any(), r.below(256) & ~kSAlign[k]);
}

Program random_program(uint32_t seed) {
  Rng r{seed * 2654435761u + 12345u};
  std::vector<uint32_t> w;
  w.push_back(I(kLui, 0, kS2, 0x1F80));
  w.push_back(I(kAddiu, 0, kS0, 20 + r.below(60)));
  const uint32_t loop = static_cast<uint32_t>(w.size());
  const uint32_t body = 8 + r.below(40);
  for (uint32_t i = 0; i < body; ++i) {
    if (r.below(9) == 0) {
      // A forward branch over up to three words, its delay slot plain.
      static constexpr uint32_t kBr[] = {kBeq, kBne, kBlez, kBgtz};
      const uint32_t skip = 1 + r.below(3);
      const uint32_t at = static_cast<uint32_t>(w.size());
      const uint32_t target = kCode + 4u * (at + 2u + skip);
      uint32_t word;
      if (r.below(3) == 0) word = I(kRegimm, kScratch[r.below(4)], r.below(2), off(kCode + 4u * at, target));
      else word = I(kBr[r.below(4)], kScratch[r.below(4)], kScratch[r.below(4)], off(kCode + 4u * at, target));
      w.push_back(word);
      w.push_back(random_plain(r, true));
      for (uint32_t k = 0; k < skip; ++k) w.push_back(random_plain(r, true));
      i += skip + 1;
      continue;
    }
    w.push_back(random_plain(r, true));
  }
  const uint32_t back = static_cast<uint32_t>(w.size()) + 1u;
  w.push_back(I(kAddiu, kS0, kS0, 0xFFFF));
  w.push_back(I(kBne, kS0, 0, off(kCode + 4u * back, kCode + 4u * loop)));
  w.push_back(random_plain(r, true));
  w.push_back(kNop);
  const uint32_t stop = static_cast<uint32_t>(w.size());
  w.push_back(kNop);
  return Program{"random loop", kCode, w, stop, 0, 0};
}

TEST_F(InterpDecoded, RandomLoopsEndTheSameBothWays) {
  const uint64_t direct0 = g_interp_direct_stores;
  for (uint32_t seed = 1; seed <= 60; ++seed) {
    for (const bool icache : {false, true}) {
      Program p = random_program(seed);
      p.icache = icache;
      SCOPED_TRACE(testing::Message() << "seed " << seed << (icache ? ", code cache on" : ""));
      const Outcome o = both(p);
      EXPECT_EQ(o.end, PSX_INTERP_END_HANDBACK);
      EXPECT_EQ(o.cpu.gpr[kS0], 0u) << "the loop ran to its end";
    }
  }
  // Stores to the data page (no code there) went straight to RAM in
  // blocks, counted as the bus counts them (compared above).
  EXPECT_GT(g_interp_direct_stores - direct0, 0u);
}

// A loop whose table lies right after its code, on the same page: its
// stores meet no word that ran, so the page keeps the record of what ran
// (the words before the loop included) and blocks store straight to RAM.
TEST_F(InterpDecoded, StoresBesideTheLoopsOwnCodeKeepItsRecord) {
  std::vector<uint32_t> w = {
      I(kLui, 0, kT3, kCode >> 16),              // 0
      I(kOri, kT3, kT3, kCode & 0xFFFFu),        // 1
      I(kAddiu, kS0, kS0, 0xFFFF),               // 2 loop: s0 = 4 .. 0
      R(fSll, 0, kS0, kT1, 2),                   // 3
      R(fAddu, kT1, kT3, kT1),                   // 4
      I(kSw, kT1, kS0, 64),                      // 5 word 16 + s0 = s0
      I(kBne, kS0, 0, off(at(6), at(2))),        // 6
      R(fAddu, kT2, kS0, kT2),                   // 7 (slot)
      kNop};                                     // 8 stop
  w.resize(21, 0xFFFFFFFFu);                     // 9..20: data, never run
  const Program p{"table beside the loop", kCode, w, 8, 0, 0};
  const Outcome o = both(p);
  EXPECT_EQ(o.cpu.gpr[kT2], 4u + 3u + 2u + 1u + 0u);
  auto word_at = [&o](uint32_t i) {
    uint32_t v;
    std::memcpy(&v, o.code.data() + 4u * i, 4);
    return v;
  };
  for (uint32_t k = 0; k <= 4; ++k) EXPECT_EQ(word_at(16 + k), k) << "table word " << k;
  // Words 0 to 7 ran; the loop's stores met none of them.
  EXPECT_EQ(o.pc_bits[0], 0xFFu);
  const uint32_t page = (kCode & 0x1FFFFFFFu) >> 12;
  EXPECT_NE(o.page_bits[page >> 5] & (1u << (page & 31u)), 0u);
  const uint64_t direct0 = g_interp_direct_stores;
  (void)run(p, true, true);
  // The first pass may run one instruction at a time (a line that starts
  // with a batch open); every pass in a block stores straight to RAM.
  EXPECT_GE(g_interp_direct_stores - direct0, 4u) << "the loop's stores went straight to RAM";
}

// Stores of each width into the data page (no code there, so blocks store
// straight to RAM), one of them in the loop's delay slot: each writes its
// own bytes and no others, is counted by its width and names its PC as the
// last store's, against hand values.
TEST_F(InterpDecoded, EachStoreWidthWritesItsBytesAndNamesItsPc) {
  const Program p{"stores of each width", kCode,
                  {I(kAddiu, kS0, kS0, 0xFFFF),             // 0 loop: s0 = 4 .. 0
                   R(fSll, 0, kS0, kT1, 3),                 // 1
                   R(fAddu, kT1, kA0, kT1),                 // 2 t1 = data + 8 * s0
                   I(kSb, kT1, kS0, 0),                     // 3 byte 0 = s0
                   I(kAddiu, kS0, kT2, 0x100),              // 4
                   I(kSh, kT1, kT2, 2),                     // 5 half 1 = s0 + 0x100
                   I(kBne, kS0, 0, off(at(6), at(0))),      // 6
                   I(kSw, kT1, kT1, 4),                     // 7 (slot) the next word = its own address
                   kNop},                                   // 8 stop
                  8, 0, 0};
  const uint64_t direct0 = g_interp_direct_stores;
  const Outcome o = both(p);
  auto data_word = [&o](uint32_t i) {
    uint32_t v;
    std::memcpy(&v, o.data.data() + 4u * i, 4);
    return v;
  };
  for (uint32_t s = 0; s <= 4; ++s) {
    const uint32_t before = 0x01020304u * (2u * s + 1u);  // as the fixture put it
    EXPECT_EQ(data_word(2u * s), ((s + 0x100u) << 16) | (before & 0xFF00u) | s) << "pass s0 = " << s;
    EXPECT_EQ(data_word(2u * s + 1u), kData + 8u * s) << "pass s0 = " << s;
  }
  EXPECT_EQ(data_word(10), 0x01020304u * 11u) << "untouched";
  EXPECT_EQ(o.ram_store_widths[0], 5u);
  EXPECT_EQ(o.ram_store_widths[1], 5u);
  EXPECT_EQ(o.ram_store_widths[2], 5u);
  EXPECT_EQ(o.last_store_pc, at(7)) << "the slot's word store of the last pass";
  EXPECT_GT(g_interp_direct_stores - direct0, 0u) << "blocks stored straight to RAM";
}

// A shorter loop written over the code of a longer one: the block the old
// words left at the loop's PC reaches past the new run's stop address, and
// is built again from the new words rather than sending every pass of the
// new loop to one instruction at a time. Both end as on the general path.
TEST_F(InterpDecoded, AShorterLoopWrittenOverALongerBlockRunsAsBlocks) {
  const Program longer{"a long loop", kCode,
                       {I(kAddiu, kS0, kS0, 0xFFFF),  // 0 loop: s0 = 4 .. 0
                        I(kAddiu, kV0, kV0, 1), I(kAddiu, kV0, kV0, 2), I(kAddiu, kV0, kV0, 3),
                        I(kAddiu, kV0, kV0, 4), I(kAddiu, kV0, kV0, 5), I(kAddiu, kV0, kV0, 6),
                        I(kAddiu, kV0, kV0, 7), I(kAddiu, kV0, kV0, 8), I(kAddiu, kV0, kV0, 9),
                        I(kAddiu, kV0, kV0, 10),
                        I(kBne, kS0, 0, off(at(11), at(0))),  // 11
                        kNop, kNop},                          // 12 (slot), 13 stop
                       13, 0, 0};
  const Program shorter{"a short loop over it", kCode,
                        {I(kAddiu, kS0, kS0, 0xFFFF),          // 0 loop: s0 = 4 .. 0
                         R(fAddu, kV0, kS0, kV0),              // 1
                         I(kBne, kS0, 0, off(at(2), at(0))),   // 2
                         kNop, kNop},                          // 3 (slot), 4 stop
                        4, 0, 0};
  struct Case {
    const Program* p;
    uint32_t v0;  // by hand, from v0 = 0 and s0 = 5
  };
  const Case cases[] = {{&longer, 5u * 55u}, {&shorter, 4u + 3u + 2u + 1u + 0u}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.p->name);
    const uint64_t checks0 = g_interp_block_checks;
    const Outcome o = both(*c.p);
    EXPECT_EQ(o.cpu.gpr[kV0], c.v0);
    EXPECT_GT(g_interp_block_checks, checks0) << "the loop ran as blocks";
  }
}

// A loop that rewrites the instruction right after its store on every pass:
// each pass must run the word it has just written, never the one decoded
// (or run as a block) before, and the store into code makes the page
// forget what ran there.
TEST_F(InterpDecoded, ALoopRewritingItsNextInstructionRunsEveryNewWord) {
  const Program p{"next word rewritten", kCode,
                  {I(kLui, 0, kT0, 0x2402),               // 0 t0 = "addiu v0, zero, 0"
                   I(kLui, 0, kT3, kCode >> 16),          // 1
                   I(kOri, kT3, kT3, kCode & 0xFFFFu),    // 2
                   I(kAddiu, kS0, kS0, 0xFFFF),           // 3 loop: s0 = 4 .. 0
                   R(fAddu, kT0, kS0, kT1),               // 4 t1 = "addiu v0, zero, s0"
                   I(kSw, kT3, kT1, 24),                  // 5 rewrites word 6
                   I(kAddiu, 0, kV0, 0x99),               // 6 becomes addiu v0, zero, s0
                   R(fAddu, kT2, kV0, kT2),               // 7 t2 += v0
                   I(kBne, kS0, 0, off(at(8), at(3))),    // 8
                   kNop,                                  // 9 (slot)
                   kNop},                                 // 10 stop
                  10, 0, 0};
  const Outcome o = both(p);
  EXPECT_EQ(o.cpu.gpr[kT2], 4u + 3u + 2u + 1u + 0u) << "every pass ran the word it wrote";
  uint32_t w6;
  std::memcpy(&w6, o.code.data() + 24, 4);
  EXPECT_EQ(w6, 0x24020000u);
  // The last store met word 6, which had run: the page forgot everything
  // before it; only the words run after it (6 to 9) are recorded.
  EXPECT_EQ(o.pc_bits[0], 0x3C0u);
  const uint64_t direct0 = g_interp_direct_stores;
  (void)run(p, true, true);
  EXPECT_EQ(g_interp_direct_stores - direct0, 0u) << "a store into code goes to the bus";
}

// A widescreen NCLIP query that overturns some compare-with-zero branches:
// every way of running asks it at the same branches with the same values
// and follows its answer.
namespace nclip {
uint32_t s_asked = 0;
int flip(uint32_t pc, uint32_t word, int32_t value, int taken) {
  (void)word;
  ++s_asked;
  if (pc == at(2) && (value & 3) == 0) return !taken;
  if (pc == at(5) && value == 7) return !taken;
  return taken;
}
}  // namespace nclip

TEST_F(InterpDecoded, TheNclipQueryIsAskedAndFollowedTheSameWay) {
  PsxWidescreenHooks hooks{};
  hooks.nclip_branch = nclip::flip;
  const Program p{"nclip",
                  kCode,
                  {I(kAddiu, 0, kS0, 30),                      // 0
                   I(kAddiu, kS0, kS0, 0xFFFF),                // 1 loop:
                   I(kRegimm, kS0, 1, off(at(2), at(5))),      // 2 bgez (overturned when s0 % 4 == 0)
                   I(kAddiu, kV0, kV0, 1),                     // 3
                   I(kAddiu, kV1, kV1, 1),                     // 4
                   I(kBlez, kS0, 0, off(at(5), at(8))),        // 5 (overturned when s0 == 7)
                   I(kAddiu, kT0, kT0, 1),                     // 6
                   I(kAddiu, kT1, kT1, 1),                     // 7
                   I(kBgtz, kS0, 0, off(at(8), at(1))),        // 8
                   I(kAddiu, kT2, kT2, 3),                     // 9
                   kNop, kNop},
                  11, 0, 0};
  uint32_t asked[3];
  Outcome o[3];
  const bool ways[3][2] = {{false, false}, {true, false}, {true, true}};
  for (int k = 0; k < 3; ++k) {
    nclip::s_asked = 0;
    o[k] = run(p, ways[k][0], ways[k][1], &hooks);
    asked[k] = nclip::s_asked;
    psx_set_widescreen_hooks(nullptr);
  }
  expect_same(o[0], o[1], "nclip, one at a time");
  expect_same(o[0], o[2], "nclip, in blocks");
  EXPECT_EQ(asked[1], asked[0]);
  EXPECT_EQ(asked[2], asked[0]);
  // By hand: 30 passes (s0 29 down to 0), three queries each; the BGEZ
  // falls through for s0 = 28, 24, ..., 0 (8 passes) and the BLEZ is taken
  // for s0 = 7 and 0 only.
  EXPECT_EQ(asked[0], 90u);
  EXPECT_EQ(o[2].cpu.gpr[kV1], 8u);
  EXPECT_EQ(o[2].cpu.gpr[kT1], 28u);
  EXPECT_EQ(o[2].cpu.gpr[kT2], 90u);
}

// The precision hooks see every instruction the same way whichever path
// runs it: the same calls, in the same order, with the same arguments and
// the same registers at the call (a hook's shadow is made of nothing else).
namespace prec {
struct Call {
  char kind;
  uint32_t instr, x, y, z, w;
  uint64_t regs;  // a digest of the general registers at the call
  uint32_t r0;
  bool operator==(const Call&) const = default;
};
std::vector<Call> s_calls;
uint64_t digest(const CPUState* cpu) {
  uint64_t h = 1469598103934665603ull;
  for (uint32_t r : cpu->gpr) h = (h ^ r) * 1099511628211ull;
  return h;
}
void load(CPUState* c, uint32_t i, uint32_t a, uint32_t v) { s_calls.push_back({'l', i, a, v, 0, 0, digest(c), c->gpr[0]}); }
void store(CPUState* c, uint32_t i, uint32_t a, uint32_t v) { s_calls.push_back({'s', i, a, v, 0, 0, digest(c), c->gpr[0]}); }
void alu(CPUState* c, uint32_t i, uint32_t r, uint32_t a, uint32_t b) { s_calls.push_back({'a', i, r, a, b, 0, digest(c), c->gpr[0]}); }
void muldiv(CPUState* c, uint32_t i, uint32_t hi, uint32_t lo, uint32_t a, uint32_t b) {
  s_calls.push_back({'m', i, hi, lo, a, b, digest(c), c->gpr[0]});
}
const PsxPrecisionHooks kHooks = {load, store, alu, muldiv, nullptr, nullptr, {}};
}  // namespace prec

TEST_F(InterpDecoded, PrecisionHooksSeeTheSameCallsInBlocks) {
  uint64_t all_checks = 0;
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    const Program p = random_program(seed);
    std::vector<prec::Call> calls[3];
    Outcome o[3];
    uint64_t checks[3];
    const bool ways[3][2] = {{false, false}, {true, false}, {true, true}};
    // A run with no hook installed first: its blocks, kept for the runs
    // that follow, were made for a machine that asks no hook.
    run(p, true, true);
    for (int k = 0; k < 3; ++k) {
      prec::s_calls.clear();
      const uint64_t c0 = g_interp_block_checks;
      o[k] = run(p, ways[k][0], ways[k][1], nullptr, &prec::kHooks);
      checks[k] = g_interp_block_checks - c0;
      calls[k] = prec::s_calls;
      psx_set_precision_hooks(nullptr);
    }
    expect_same(o[0], o[1], "one at a time");
    expect_same(o[0], o[2], "in blocks");
    EXPECT_FALSE(calls[0].empty());
    EXPECT_TRUE(calls[1] == calls[0]) << calls[1].size() << " calls one at a time, " << calls[0].size();
    EXPECT_TRUE(calls[2] == calls[0]) << calls[2].size() << " calls in blocks, " << calls[0].size();
    // The hooks no longer keep the blocks off: as many blocks run as with
    // no hook installed.
    const uint64_t c0 = g_interp_block_checks;
    run(p, true, true);
    EXPECT_EQ(checks[1], 0u);
    EXPECT_EQ(checks[2], g_interp_block_checks - c0);
    all_checks += checks[2];
  }
  EXPECT_GT(all_checks, 0u);
}

TEST_F(InterpDecoded, PrecisionHookCallsWorkedByHand) {
  // t0 = 5; t1 = t0 << 2; [a0] = t1; t2 = [a0]; lo = t1 * t2; t3 = lo;
  // a write to r0 (the block keeps only its issue step); a no-op.
  const Program p{"precision",
                  kCode,
                  {I(kAddiu, 0, kT0, 5), R(fSll, 0, kT0, kT1, 2), I(kSw, kA0, kT1, 0), I(kLw, kA0, kT2, 0),
                   R(fMult, kT1, kT2, 0), R(fMflo, 0, 0, kT3), R(fAddu, kT0, kT1, 0), kNop, kNop},
                  8, 0, 0};
  const uint32_t* w = p.words.data();
  const std::vector<std::tuple<char, uint32_t, uint32_t, uint32_t, uint32_t>> want = {
      {'a', w[0], 5, 0, 5},   {'a', w[1], 20, 5, 2},      {'s', w[2], kData, 20, 0}, {'l', w[3], kData, 20, 0},
      {'m', w[4], 0, 400, 20}, {'a', w[5], 400, 400, 0}, {'a', w[6], 25, 5, 20},    {'a', w[7], 0, 0, 0}};
  for (const bool blocks : {false, true}) {
    SCOPED_TRACE(blocks ? "in blocks" : "one at a time");
    prec::s_calls.clear();
    run(p, true, blocks, nullptr, &prec::kHooks);
    ASSERT_EQ(prec::s_calls.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
      const prec::Call& c = prec::s_calls[i];
      EXPECT_EQ(c.kind, std::get<0>(want[i])) << i;
      EXPECT_EQ(c.instr, std::get<1>(want[i])) << i;
      EXPECT_EQ(c.x, std::get<2>(want[i])) << i;
      EXPECT_EQ(c.y, std::get<3>(want[i])) << i;
      EXPECT_EQ(c.z, std::get<4>(want[i])) << i;
    }
    // The write to r0 shows its result in r0 while the hook runs, as the
    // one-at-a-time handler leaves it there; r0 is 0 again after it.
    EXPECT_EQ(prec::s_calls[6].r0, 25u);
    EXPECT_EQ(prec::s_calls[5].r0, 0u);
    EXPECT_EQ(prec::s_calls[7].r0, 0u);
  }
}

}  // namespace
