// The device-register rings through the bus's hooks: every access reads
// back with the register, value, store PC and width it had and with the
// CPU and interrupt state of its own moment (values set by hand here),
// whether that state repeats the previous access's or not, in both orders,
// filtered, in the GP1 ring, in the read ring, and after the ring wrapped
// over records whose state was last seen long before.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/memory.h"
#include "debug/debug_protocol.h"
#include "debug/debug_server.h"
#include "debug/trace_hooks.h"
#include "psx_cpu.h"
#include "psx_debug.h"
#include "psx_irq.h"

namespace {

nlohmann::json run(const std::string& line) {
  size_t n = 0;
  const char* r = debug_server_execute(line.c_str(), &n);
  return nlohmann::json::parse(std::string(r, n), nullptr, false);
}

std::string hex(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08X", v);
  return b;
}

constexpr uint64_t kCapacity = 262144;

// What one access saw.
struct Moment {
  uint32_t a0, a1, a2, a3, sp, ra, pc_pending, sr, epc, func, store_pc, i_stat, i_mask;
  uint64_t frame;
};

class DeviceRing : public testing::Test {
 protected:
  void SetUp() override {
    memory_init("");
    debug_trace_set_server_on(1);
    frame_ = s_frame_count;
    std::memset(&cpu_, 0, sizeof cpu_);
    debug_cpu_ptr = &cpu_;
    ASSERT_EQ(run("{\"cmd\":\"mmio_clear\"}")["ok"], true);
    ASSERT_EQ(run("{\"cmd\":\"rtrace_clear\"}")["ok"], true);
  }
  void TearDown() override {
    debug_cpu_ptr = nullptr;
    s_frame_count = frame_;
    g_psx_i_stat = 0;
    g_psx_i_mask = 0;
    debug_trace_set_server_on(0);
  }
  void set(const Moment& m) {
    cpu_.gpr[4] = m.a0;
    cpu_.gpr[5] = m.a1;
    cpu_.gpr[6] = m.a2;
    cpu_.gpr[7] = m.a3;
    cpu_.gpr[PSX_R_SP] = m.sp;
    cpu_.gpr[PSX_R_RA] = m.ra;
    cpu_.pc = m.pc_pending;
    cpu_.cop0[PSX_COP0_SR] = m.sr;
    cpu_.cop0[PSX_COP0_EPC] = m.epc;
    g_debug_current_func_addr = m.func;
    g_debug_last_store_pc = m.store_pc;
    g_psx_i_stat = m.i_stat;
    g_psx_i_mask = m.i_mask;
    s_frame_count = m.frame;
  }
  // The dump row of an access, written out from what was set.
  static nlohmann::json row(uint64_t seq, uint32_t addr, uint32_t val, const Moment& m, unsigned w) {
    return {{"seq", seq},        {"addr", hex(addr)},       {"val", hex(val)},      {"func", hex(m.func)},
            {"pc", hex(m.store_pc)}, {"cpu_pc", hex(m.pc_pending)}, {"ra", hex(m.ra)}, {"sp", hex(m.sp)},
            {"a0", hex(m.a0)},   {"a1", hex(m.a1)},         {"a2", hex(m.a2)},      {"a3", hex(m.a3)},
            {"sr", hex(m.sr)},   {"epc", hex(m.epc)},       {"i_stat", hex(m.i_stat)}, {"i_mask", hex(m.i_mask)},
            {"frame", m.frame},  {"w", w}};
  }
  CPUState cpu_;
  uint64_t frame_ = 0;
};

TEST_F(DeviceRing, EachAccessReadsBackWithTheStateOfItsOwnMoment) {
  const Moment base{0xA0, 0xA1, 0xA2, 0xA3, 0x801FFF00, 0x80012340, 0x80015550, 0x401,
                    0x80016660, 0x80017000, 0x80017010, 0x4, 0x7D, 40};
  Moment a2 = base, next_frame = base, irq = base, later = base;
  a2.a2 = 0x12345678;
  next_frame.frame = 41;
  irq.i_stat = 0x5;
  later.store_pc = 0x80017020;
  struct Write {
    uint32_t addr, val;
    int bits;
    Moment m;
  } writes[] = {
      {0x1F801810, 0xE1000000, 32, base},     {0x1F801C00, 0x1234, 16, base},
      {0x1F801C02, 0x5678, 16, a2},           {0x1F801040, 0x2D, 8, next_frame},
      {0x1F801070, 0xFFFFFFFB, 32, irq},      {0x1F801814, 0x03000001, 32, later},
      {0x1F801810, 0xE1000001, 32, base},
  };
  for (const Write& w : writes) {
    set(w.m);
    debug_trace_mmio_write(w.addr, w.val, w.bits);
  }
  const auto d = run("{\"cmd\":\"mmio_dump\"}");
  ASSERT_EQ(d["ok"], true) << d.dump();
  EXPECT_EQ(d["total"], 7);
  ASSERT_EQ(d["entries"].size(), 7u);
  for (size_t i = 0; i < 7; ++i)
    EXPECT_EQ(d["entries"][i], row(i, writes[i].addr, writes[i].val, writes[i].m, writes[i].bits / 8u)) << i;
  const auto nw = run("{\"cmd\":\"mmio_dump\",\"count\":2,\"newest\":1}");
  ASSERT_EQ(nw["entries"].size(), 2u);
  EXPECT_EQ(nw["entries"][0], row(6, writes[6].addr, writes[6].val, base, 4));
  EXPECT_EQ(nw["entries"][1], row(5, writes[5].addr, writes[5].val, later, 4));
  const auto by_addr = run("{\"cmd\":\"mmio_dump\",\"addr\":\"0x1F801810\"}");
  ASSERT_EQ(by_addr["entries"].size(), 2u);
  EXPECT_EQ(by_addr["entries"][1]["seq"], 6);
  const auto by_frame = run("{\"cmd\":\"mmio_dump\",\"frame_lo\":41,\"frame_hi\":41}");
  ASSERT_EQ(by_frame["entries"].size(), 1u);
  EXPECT_EQ(by_frame["entries"][0]["addr"], "0x1F801040");

  // The GP1 store is in the GP1 ring too, with that ring's own number.
  const auto gp1 = run("{\"cmd\":\"gp1_dump\",\"count\":1,\"newest\":1}");
  ASSERT_EQ(gp1["entries"].size(), 1u);
  const auto& g = gp1["entries"][0];
  EXPECT_EQ(g["seq"], gp1["total"].get<uint64_t>() - 1);
  EXPECT_EQ(g["val"], "0x03000001");
  EXPECT_EQ(g["pc"], "0x80017020");
  EXPECT_EQ(g["a1"], "0x000000A1");
  EXPECT_EQ(g["frame"], 40);

  // Loads: recorded only where they meet a read range (by default the
  // CD-ROM registers and the interrupt registers).
  set(base);
  debug_trace_mmio_read(0x1F801802, 0x11, 32);
  debug_trace_mmio_read(0x1F801804, 0x22, 8);
  set(irq);
  debug_trace_mmio_read(0x1F801070, 0x5, 32);
  const auto r = run("{\"cmd\":\"rtrace_dump\"}");
  ASSERT_EQ(r["entries"].size(), 2u) << r.dump();
  EXPECT_EQ(r["entries"][0], row(0, 0x1F801802, 0x11, base, 4));
  EXPECT_EQ(r["entries"][1], row(1, 0x1F801070, 0x5, irq, 4));

  // A cleared ring starts again from its first record.
  ASSERT_EQ(run("{\"cmd\":\"mmio_clear\"}")["ok"], true);
  set(a2);
  debug_trace_mmio_write(0x1F801100, 7, 16);
  const auto c = run("{\"cmd\":\"mmio_dump\"}");
  ASSERT_EQ(c["entries"].size(), 1u);
  EXPECT_EQ(c["entries"][0], row(0, 0x1F801100, 7, a2, 2));
}

TEST_F(DeviceRing, AfterWrappingTheOldestRecordKeepsAStateLastSeenLongBefore) {
  // Records 0..9 share one state; every later record has a state of its
  // own (a0 = its number). With capacity + 9 records the oldest held one is
  // record 9, whose state was first seen at record 0, a full ring of
  // states ago.
  const uint64_t total = kCapacity + 9;
  Moment m{0, 1, 2, 3, 0x801FFF00, 0x80012340, 0, 0x401, 0, 0x80017000, 0x80017010, 0, 0x7D, 3};
  m.a0 = 0xCAFE;
  for (uint64_t k = 0; k < total; ++k) {
    if (k >= 10) m.a0 = static_cast<uint32_t>(k);
    m.frame = 3 + k / 100000;
    set(m);
    debug_trace_mmio_write(0x1F801C00 + static_cast<uint32_t>(k % 0x200) * 2, static_cast<uint32_t>(k), 16);
  }
  const auto old = run("{\"cmd\":\"mmio_dump\",\"count\":3}");
  EXPECT_EQ(old["total"], total);
  EXPECT_EQ(old["available"], kCapacity);
  ASSERT_EQ(old["entries"].size(), 3u);
  for (int i = 0; i < 3; ++i) {
    const uint64_t k = 9 + static_cast<uint64_t>(i);
    Moment want = m;
    want.a0 = k < 10 ? 0xCAFE : static_cast<uint32_t>(k);
    want.frame = 3 + k / 100000;
    EXPECT_EQ(old["entries"][i], row(k, 0x1F801C00 + static_cast<uint32_t>(k % 0x200) * 2, static_cast<uint32_t>(k),
                                     want, 2))
        << k;
  }
  const auto nw = run("{\"cmd\":\"mmio_dump\",\"count\":1000,\"newest\":1}");
  ASSERT_EQ(nw["entries"].size(), 1000u);
  for (int i = 0; i < 1000; ++i) {
    const uint64_t k = total - 1 - static_cast<uint64_t>(i);
    EXPECT_EQ(nw["entries"][i]["seq"], k);
    EXPECT_EQ(nw["entries"][i]["a0"], hex(static_cast<uint32_t>(k)));
    EXPECT_EQ(nw["entries"][i]["frame"], 3 + k / 100000);
    EXPECT_EQ(nw["entries"][i]["val"], hex(static_cast<uint32_t>(k)));
  }
}

}  // namespace

// Loads at the edges of the read ranges, in every width the bus may name
// (bits or bytes) and in one it does not, against an overlap model of the
// ranges the server lists: a load is recorded exactly when
// [addr, addr + bytes) meets a range. Two ranges are added for it: one
// with odd ends inside the device window, one outside it.
TEST_F(DeviceRing, ALoadIsRecordedExactlyWhenItMeetsAReadRange) {
  auto ranges = run("{\"cmd\":\"rtrace_ranges\"}");
  const auto has = [&](const char* lo) {
    for (const auto& r : ranges["ranges"])
      if (r["lo"] == lo) return true;
    return false;
  };
  if (!has("0x1F801101")) {
    ASSERT_EQ(run("{\"cmd\":\"rtrace_arm\",\"lo\":\"0x1F801101\",\"hi\":\"0x1F801103\"}")["ok"], true);
  }
  if (!has("0x1F80F000")) {
    ASSERT_EQ(run("{\"cmd\":\"rtrace_arm\",\"lo\":\"0x1F80F000\",\"hi\":\"0x1F80F004\"}")["ok"], true);
  }
  ranges = run("{\"cmd\":\"rtrace_ranges\"}");
  std::vector<std::pair<uint32_t, uint32_t>> model;
  for (const auto& r : ranges["ranges"])
    model.emplace_back(std::stoul(r["lo"].get<std::string>(), nullptr, 16),
                       std::stoul(r["hi"].get<std::string>(), nullptr, 16));
  ASSERT_GE(model.size(), 4u);
  const uint32_t addrs[] = {0x1F8017FD, 0x1F8017FE, 0x1F8017FF, 0x1F801800, 0x1F801803, 0x1F801804, 0x1F801806,
                            0x1F80106C, 0x1F80106D, 0x1F801077, 0x1F801078, 0x1F8010FE, 0x1F8010FF, 0x1F801100,
                            0x1F801101, 0x1F801102, 0x1F801103, 0x1F80EFFE, 0x1F80F003, 0x1F80F004, 0x9F801801,
                            0xBF801070, 0x1F802FFF};
  const int widths[] = {8, 16, 32, 1, 2, 4, 24};
  set(Moment{});
  uint64_t want_total = 0;
  for (const uint32_t a : addrs)
    for (const int w : widths) {
      const uint32_t start = a & 0x1FFFFFFFu, bytes = w >= 8 ? static_cast<uint32_t>(w) / 8 : static_cast<uint32_t>(w);
      bool meets = false;
      for (const auto& r : model) meets |= r.first < start + bytes && start < r.second;
      const uint64_t before = run("{\"cmd\":\"rtrace_stats\"}")["total"];
      debug_trace_mmio_read(a, 0x1234, w);
      const uint64_t after = run("{\"cmd\":\"rtrace_stats\"}")["total"];
      EXPECT_EQ(after - before, meets ? 1u : 0u) << hex(a) << " width " << w;
      want_total += meets;
    }
  // The recorded loads read back with their width in bytes.
  const auto d = run("{\"cmd\":\"rtrace_dump\",\"newest\":1,\"count\":1}");
  ASSERT_EQ(d["entries"].size(), 1u);
  EXPECT_GT(want_total, 20u);  // the table reaches both answers often
}

// The bus's sized hooks against the call with a width: the same loads are
// recorded (at the range edges, each width, inside and outside the device
// window) and every store and recorded load reads back with its width in
// bytes, the context of its moment and its own number, whichever hook took
// it.
TEST_F(DeviceRing, TheSizedHooksRecordAsTheWidthCallDoes) {
  typedef void (*Sized)(uint32_t, uint32_t);
  const Sized reads[] = {debug_trace_mmio_read8, debug_trace_mmio_read16, debug_trace_mmio_read32};
  const Sized writes[] = {debug_trace_mmio_write8, debug_trace_mmio_write16, debug_trace_mmio_write32};
  const uint32_t addrs[] = {0x1F8017FD, 0x1F8017FE, 0x1F801800, 0x1F801803, 0x1F801804,
                            0x1F80106D, 0x1F801077, 0x1F801078, 0x9F801801, 0x1F80F000};
  Moment m{0xA0, 0xA1, 0xA2, 0xA3, 0x801FFF00, 0x80012340, 0x80015550, 0x401,
           0x80016660, 0x80017000, 0x80017010, 0x4, 0x7D, 12};
  // The ranges this test reads against (the defaults; more when another
  // test of this run added some).
  const auto listed = run("{\"cmd\":\"rtrace_ranges\"}");
  std::vector<std::pair<uint32_t, uint32_t>> ranges;
  for (const auto& r : listed["ranges"])
    ranges.emplace_back(std::stoul(r["lo"].get<std::string>(), nullptr, 16),
                        std::stoul(r["hi"].get<std::string>(), nullptr, 16));
  std::vector<nlohmann::json> want_reads, want_writes;
  uint32_t k = 0;
  for (const uint32_t a : addrs)
    for (int i = 0; i < 3; ++i)
      for (const bool sized : {false, true}) {
        const unsigned bytes = 1u << i;
        m.a1 = ++k;  // every access a context of its own
        set(m);
        const uint32_t start = a & 0x1FFFFFFFu;
        bool meets = false;
        for (const auto& r : ranges) meets |= r.first < start + bytes && start < r.second;
        if (sized) reads[i](a, k);
        else debug_trace_mmio_read(a, k, static_cast<int>(bytes * 8));
        if (meets) want_reads.push_back(row(want_reads.size(), a, k, m, bytes));
        m.a1 = ++k;
        set(m);
        if (sized) writes[i](a, k);
        else debug_trace_mmio_write(a, k, static_cast<int>(bytes));
        want_writes.push_back(row(want_writes.size(), a, k, m, bytes));
      }
  const auto r = run("{\"cmd\":\"rtrace_dump\"}");
  const auto w = run("{\"cmd\":\"mmio_dump\"}");
  ASSERT_EQ(r["entries"].size(), want_reads.size());
  ASSERT_EQ(w["entries"].size(), want_writes.size());
  EXPECT_GT(want_reads.size(), 20u);
  for (size_t i = 0; i < want_reads.size(); ++i) EXPECT_EQ(r["entries"][i], want_reads[i]) << i;
  for (size_t i = 0; i < want_writes.size(); ++i) EXPECT_EQ(w["entries"][i], want_writes[i]) << i;
}

// A context of all zeros as a ring's first,
// between others, and first again after a clear of a ring whose context
// table had wrapped: each reads back as zeros, and the contexts around it
// as they were.
TEST_F(DeviceRing, AnAllZeroContextReadsBackAsZerosFirstBetweenAndAfterAClear) {
  const Moment zero{};
  Moment other{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
  const auto check = [&](const std::vector<std::pair<Moment, uint32_t>>& want, const char* what) {
    const auto d = run("{\"cmd\":\"mmio_dump\"}");
    ASSERT_EQ(d["entries"].size(), want.size()) << what;
    for (size_t i = 0; i < want.size(); ++i)
      EXPECT_EQ(d["entries"][i], row(i, 0x1F801C00, want[i].second, want[i].first, 2)) << what << " " << i;
  };
  std::vector<std::pair<Moment, uint32_t>> seq = {{zero, 1}, {zero, 2}, {other, 3}, {zero, 4}, {other, 5}};
  const auto write_all = [&] {
    for (const auto& [m, v] : seq) {
      set(m);
      debug_trace_mmio_write16(0x1F801C00, v);
    }
  };
  write_all();
  check(seq, "first");
  // A full table of contexts of their own, then a clear.
  for (uint32_t k = 0; k < kCapacity + 5; ++k) {
    other.a0 = k;
    set(other);
    debug_trace_mmio_write16(0x1F801C00, k);
  }
  ASSERT_EQ(run("{\"cmd\":\"mmio_clear\"}")["ok"], true);
  other.a0 = 1;
  seq[2].first = other;
  seq[4].first = other;
  write_all();
  check(seq, "after the clear");
}

// The bus's read gate while the server listens: a load passes exactly when
// it meets a read range (the overlap model of the listed ranges), for each
// width at the range edges; every load passes while a frame's access
// record is armed, and the ranges rule again once it is disarmed.
TEST_F(DeviceRing, TheBusReadGateIsTheReadRangesOrEverythingWhileAFrameIsRecorded) {
  const auto listed = run("{\"cmd\":\"rtrace_ranges\"}");
  std::vector<std::pair<uint32_t, uint32_t>> ranges;
  for (const auto& r : listed["ranges"])
    ranges.emplace_back(std::stoul(r["lo"].get<std::string>(), nullptr, 16),
                        std::stoul(r["hi"].get<std::string>(), nullptr, 16));
  const uint32_t addrs[] = {0x1F801000, 0x1F8017FD, 0x1F8017FE, 0x1F8017FF, 0x1F801800, 0x1F801803,
                            0x1F801804, 0x1F80106C, 0x1F80106D, 0x1F801077, 0x1F801078, 0x1F802FFF};
  const auto gate_passes = [](uint32_t a, uint32_t bytes) {
    return (g_psx_mmio_read_gate[a - PSX_MMIO_GATE_BASE] & bytes) != 0;
  };
  const auto check_ranges = [&](const char* when) {
    int passed = 0;
    for (const uint32_t a : addrs)
      for (const uint32_t bytes : {1u, 2u, 4u}) {
        bool meets = false;
        for (const auto& r : ranges) meets |= r.first < a + bytes && a < r.second;
        EXPECT_EQ(gate_passes(a, bytes), meets) << when << " " << hex(a) << " " << bytes;
        passed += meets;
      }
    EXPECT_GT(passed, 5) << when;
  };
  check_ranges("listening");
  const uint64_t frame = s_frame_count + 1000;
  ASSERT_EQ(run("{\"cmd\":\"record_frame\",\"frame\":" + std::to_string(frame) + "}")["ok"], true);
  for (const uint32_t a : addrs)
    for (const uint32_t bytes : {1u, 2u, 4u}) EXPECT_TRUE(gate_passes(a, bytes)) << "armed " << hex(a) << " " << bytes;
  ASSERT_EQ(run("{\"cmd\":\"record_frame\",\"frame\":-1}")["ok"], true);
  check_ranges("disarmed");
}

// The hooks' short path is left while a movie plays, while the capture is
// frozen and while a frame's access record is armed, and taken again once
// each ends: a store and a load in a read range through the bus's hooks are
// recorded, or not, as each case says, and recorded again after it.
TEST_F(DeviceRing, MovieQuietTheCaptureFreezeAndAFrameRecordEachRuleTheHooksWhileSet) {
  const uint64_t frame = 77;
  Moment m{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, frame};
  set(m);
  const auto frame_arg = [](uint64_t f) { return std::to_string(f); };
  struct Case {
    const char* name;
    std::string on, off;  // commands; empty: the movie switch
    bool recorded;
    uint64_t frame_records;  // records in the frame's access record
  } cases[] = {
      {"movie", "", "", false, 0},
      {"frozen now", "{\"cmd\":\"capture_freeze\",\"frame\":" + frame_arg(frame) + "}",
       "{\"cmd\":\"capture_freeze\",\"frame\":0}", false, 0},
      {"frozen later", "{\"cmd\":\"capture_freeze\",\"frame\":" + frame_arg(frame + 1) + "}",
       "{\"cmd\":\"capture_freeze\",\"frame\":0}", true, 0},
      {"other frame recorded", "{\"cmd\":\"record_frame\",\"frame\":" + frame_arg(frame + 1) + "}",
       "{\"cmd\":\"record_frame\",\"frame\":-1}", true, 0},
      {"this frame recorded", "{\"cmd\":\"record_frame\",\"frame\":" + frame_arg(frame) + "}",
       "{\"cmd\":\"record_frame\",\"frame\":-1}", true, 2},
  };
  const auto totals = [&] {
    return std::make_pair(run("{\"cmd\":\"mmio_dump\",\"count\":1}")["total"].get<uint64_t>(),
                          run("{\"cmd\":\"rtrace_stats\"}")["total"].get<uint64_t>());
  };
  const auto access = [&](uint32_t v) {
    debug_trace_mmio_write16(0x1F801C00, v);
    debug_trace_mmio_read32(0x1F801070, v);
  };
  for (const Case& c : cases) {
    if (c.on.empty()) debug_server_set_fmv_quiet(1);
    else ASSERT_EQ(run(c.on)["ok"], true) << c.name;
    const auto before = totals();
    access(0x10);
    const auto during = totals();
    EXPECT_EQ(during.first - before.first, c.recorded ? 1u : 0u) << c.name;
    EXPECT_EQ(during.second - before.second, c.recorded ? 1u : 0u) << c.name;
    if (c.frame_records) {
      const auto rec = run("{\"cmd\":\"record_frame_dump\"}");
      ASSERT_EQ(rec["total"], c.frame_records) << c.name;
      EXPECT_EQ(rec["entries"][0]["kind"], "mmiow");
      EXPECT_EQ(rec["entries"][1]["kind"], "mmior");
    }
    if (c.on.empty()) debug_server_set_fmv_quiet(0);
    else ASSERT_EQ(run(c.off)["ok"], true) << c.name;
    access(0x20);
    const auto after = totals();
    EXPECT_EQ(after.first - during.first, 1u) << c.name << " after";
    EXPECT_EQ(after.second - during.second, 1u) << c.name << " after";
    const auto last = run("{\"cmd\":\"rtrace_dump\",\"count\":1,\"newest\":1}");
    EXPECT_EQ(last["entries"][0], row(after.second - 1, 0x1F801070, 0x20, m, 4)) << c.name;
  }
}
