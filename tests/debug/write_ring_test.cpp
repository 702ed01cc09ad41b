// The all-writes ring through the store hook: every store's sequence
// number, address, value, store PC, ra, frame and width read back as they
// were stored (values set by hand here), in both orders, filtered by
// address, after the ring wrapped, after a reset, and in the freeze dump.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/memory.h"
#include "debug/debug_protocol.h"
#include "debug/debug_server.h"
#include "debug/trace_hooks.h"
#include "psx_cpu.h"
#include "psx_debug.h"

// The counters of the rings a store can reach besides the all-writes ring.
struct Totals {
  uint64_t all, card, ranged, boot, trans;
};

// The freeze dump's section writer of the ring (the debug floor's own).
extern "C" void debug_server_freeze_dump_wtrace_all_json(FILE* f, uint32_t limit);

namespace {

nlohmann::json run(const std::string& line) {
  size_t n = 0;
  const char* r = debug_server_execute(line.c_str(), &n);
  return nlohmann::json::parse(std::string(r, n), nullptr, false);
}

constexpr uint64_t kCapacity = 4194304;

// The frame counter set as the host frame's advance sets it: the store ring
// is told (its appends do not read the counter).
void set_frame(uint64_t frame) {
  s_frame_count = frame;
  debug_trace_frame_moved();
}

class WriteRing : public testing::Test {
 protected:
  void SetUp() override {
    memory_init("");
    debug_server_history_init();
    frame_ = s_frame_count;
    std::memset(&cpu_, 0, sizeof cpu_);
    debug_cpu_ptr = &cpu_;
    ASSERT_EQ(run("{\"cmd\":\"wtrace_all_reset\"}")["ok"], true);
  }
  void TearDown() override {
    debug_cpu_ptr = nullptr;
    set_frame(frame_);
  }
  void store(uint64_t frame, uint32_t addr, uint32_t value, int width, uint32_t pc, uint32_t ra) {
    set_frame(frame);
    g_debug_last_store_pc = pc;
    cpu_.gpr[PSX_R_RA] = ra;
    debug_trace_write_check(addr, 0, value, width);
  }
  CPUState cpu_;
  uint64_t frame_ = 0;
};

TEST_F(WriteRing, EachStoreReadsBackAsStored) {
  store(7, 0x000100, 0x11111111, 4, 0x80010004, 0x80020000);
  store(7, 0x1F800010, 0x2222, 2, 0x80010008, 0x80020004);
  // Frame 8 stores nothing.
  store(9, 0x1FFFFF, 0x33, 1, 0x8001000C, 0x80020008);
  const auto d = run("{\"cmd\":\"wtrace_all_dump\",\"count\":10}");
  ASSERT_EQ(d["ok"], true) << d.dump();
  EXPECT_EQ(d["total"], 3);
  EXPECT_EQ(d["available"], 3);
  ASSERT_EQ(d["entries"].size(), 3u);
  const char* want[] = {
      R"({"seq":0,"addr":"0x00000100","new":"0x11111111","pc":"0x80010004","ra":"0x80020000","frame":7,"w":4})",
      R"({"seq":1,"addr":"0x1F800010","new":"0x00002222","pc":"0x80010008","ra":"0x80020004","frame":7,"w":2})",
      R"({"seq":2,"addr":"0x001FFFFF","new":"0x00000033","pc":"0x8001000C","ra":"0x80020008","frame":9,"w":1})"};
  for (int i = 0; i < 3; ++i) EXPECT_EQ(d["entries"][i], nlohmann::json::parse(want[i])) << i;
  const auto nw = run("{\"cmd\":\"wtrace_all_dump\",\"count\":2,\"newest\":1}");
  ASSERT_EQ(nw["entries"].size(), 2u);
  EXPECT_EQ(nw["entries"][0], nlohmann::json::parse(want[2]));
  EXPECT_EQ(nw["entries"][1], nlohmann::json::parse(want[1]));
  const auto sp = run("{\"cmd\":\"wtrace_all_dump\",\"addr_lo\":\"0x1F800000\",\"addr_hi\":\"0x1F800400\"}");
  ASSERT_EQ(sp["entries"].size(), 1u);
  EXPECT_EQ(sp["entries"][0], nlohmann::json::parse(want[1]));

  // A reset forgets the stores and the frames they came from.
  ASSERT_EQ(run("{\"cmd\":\"wtrace_all_reset\"}")["ok"], true);
  store(9, 0x000200, 0x44, 1, 0x80010010, 0);
  const auto r = run("{\"cmd\":\"wtrace_all_dump\"}");
  ASSERT_EQ(r["entries"].size(), 1u);
  EXPECT_EQ(r["entries"][0]["seq"], 0);
  EXPECT_EQ(r["entries"][0]["frame"], 9);
  EXPECT_EQ(r["entries"][0]["addr"], "0x00000200");
}

TEST_F(WriteRing, AfterWrappingTheHeldStoresKeepTheirNumbersAndFrames) {
  // Frame f holds stores [1000 f, 1000 (f + 1)) at address (seq mod 2^21),
  // value seq, width 4, 2, 1 in turn; 5 stores more than the ring holds.
  const uint64_t total = kCapacity + 5;
  const int widths[] = {4, 2, 1};
  for (uint64_t q = 0; q < total; ++q)
    store(q / 1000, static_cast<uint32_t>(q & 0x1FFFFF), static_cast<uint32_t>(q), widths[q % 3], 0x80010000, 0);
  const auto st = run("{\"cmd\":\"wtrace_all_stats\"}");
  EXPECT_EQ(st["total"], total);
  EXPECT_EQ(st["oldest_seq"], total - kCapacity);
  auto check = [&](const nlohmann::json& e, uint64_t q) {
    EXPECT_EQ(e["seq"], q);
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(q & 0x1FFFFF));
    EXPECT_EQ(e["addr"], hex);
    std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(q));
    EXPECT_EQ(e["new"], hex);
    EXPECT_EQ(e["frame"], q / 1000);
    EXPECT_EQ(e["w"], widths[q % 3]);
  };
  const auto old = run("{\"cmd\":\"wtrace_all_dump\",\"count\":3}");
  ASSERT_EQ(old["entries"].size(), 3u);
  for (int i = 0; i < 3; ++i) check(old["entries"][i], 5 + static_cast<uint64_t>(i));
  const auto nw = run("{\"cmd\":\"wtrace_all_dump\",\"count\":1001,\"newest\":1}");
  ASSERT_EQ(nw["entries"].size(), 1001u);
  for (int i = 0; i < 1001; ++i) check(nw["entries"][i], total - 1 - static_cast<uint64_t>(i));

  // The freeze dump's section: the newest stores, oldest first.
  FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  debug_server_freeze_dump_wtrace_all_json(f, 4);
  std::rewind(f);
  std::string text;
  for (int c; (c = std::fgetc(f)) != EOF;) text.push_back(static_cast<char>(c));
  std::fclose(f);
  const auto dump = nlohmann::json::parse(text, nullptr, false);
  ASSERT_TRUE(dump.is_array()) << text.substr(0, 200);
  ASSERT_EQ(dump.size(), 4u);
  for (int i = 0; i < 4; ++i) check(dump[i], total - 4 + static_cast<uint64_t>(i));
}

// The stores after a frame's first take the hook's short path: each keeps
// its own store PC, ra (0 without a CPU record) and width, also across the
// next frame's first store. Rows by hand.
TEST_F(WriteRing, EveryStoreOfAFrameKeepsItsPcRaAndWidth) {
  store(40, 0x000010, 0xAAAAAAAA, 4, 0x80011000, 0x80021000);  // the frame's first
  store(40, 0x000014, 0xBBBB, 2, 0x80011004, 0x80021004);
  store(40, 0x1FFFFF, 0xCC, 1, 0x80011008, 0x80021008);
  debug_cpu_ptr = nullptr;
  g_debug_last_store_pc = 0x8001100C;
  debug_trace_write_check(0x7FFF0, 0, 0xDDDDDDDD, 4);
  debug_cpu_ptr = &cpu_;
  store(41, 0x000020, 0xEE, 1, 0x80011010, 0x80021010);  // the next frame's first
  store(41, 0x000024, 0xFFFF, 2, 0x80011014, 0x80021014);
  const auto d = run("{\"cmd\":\"wtrace_all_dump\",\"count\":10}");
  ASSERT_EQ(d["ok"], true) << d.dump();
  const char* want[] = {
      R"({"seq":0,"addr":"0x00000010","new":"0xAAAAAAAA","pc":"0x80011000","ra":"0x80021000","frame":40,"w":4})",
      R"({"seq":1,"addr":"0x00000014","new":"0x0000BBBB","pc":"0x80011004","ra":"0x80021004","frame":40,"w":2})",
      R"({"seq":2,"addr":"0x001FFFFF","new":"0x000000CC","pc":"0x80011008","ra":"0x80021008","frame":40,"w":1})",
      R"({"seq":3,"addr":"0x0007FFF0","new":"0xDDDDDDDD","pc":"0x8001100C","ra":"0x00000000","frame":40,"w":4})",
      R"({"seq":4,"addr":"0x00000020","new":"0x000000EE","pc":"0x80011010","ra":"0x80021010","frame":41,"w":1})",
      R"({"seq":5,"addr":"0x00000024","new":"0x0000FFFF","pc":"0x80011014","ra":"0x80021014","frame":41,"w":2})"};
  ASSERT_EQ(d["entries"].size(), 6u);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(d["entries"][i], nlohmann::json::parse(want[i])) << i;
}

TEST_F(WriteRing, CardVariablesRangedRingsAndMoviesSeeTheStoresTheyShould) {
  // A range over four 64-byte lines, besides the default ones.
  const auto armed = run("{\"cmd\":\"wtrace_add\",\"lo\":\"0x120000\",\"hi\":\"0x120100\"}");
  ASSERT_EQ(armed["ok"], true) << armed.dump();
  // The first store after a range change brings the interest map up to date.
  debug_trace_write_check(0x1000, 0, 1, 4);
  auto totals = [] {
    return Totals{run("{\"cmd\":\"wtrace_all_stats\"}").value("total", 0ull),
                  run("{\"cmd\":\"card_trace_dump\",\"count\":0}").value("total", 0ull),
                  run("{\"cmd\":\"wtrace_stats\"}").value("total", 0ull),
                  run("{\"cmd\":\"wtrace_boot_stats\"}").value("total", 0ull),
                  run("{\"cmd\":\"wtrace_trans_stats\"}").value("total", 0ull)};
  };
  const Totals t0 = totals();
  // By hand, from the default ranges: 0x72F0-0x72F4 and 0x7520-0x7524 are
  // card variables and ranged-ring ranges; 0x7300 shares their page and is
  // neither; 0x97420-0x97430 is in all three ranged lists. Around the
  // default ranges 0x66940-0x66954, 0xB4E2C-0xB4E40 and 0xB4E50-0xB4E68 (a
  // store is in a range by its first byte): the byte before the first, the
  // first, the one past the last, the last, the bytes between two ranges;
  // and the armed range's first, third and past-the-end lines.
  struct Store {
    uint32_t addr, old, nv;
    int w;
    int card, ranged, boot, trans;
  } stores[] = {
      {0x72F0, 0, 0x11, 4, 1, 1, 0, 0},  {0x7300, 0, 0x22, 4, 0, 0, 0, 0},
      {0x7520, 5, 0x33, 2, 1, 1, 0, 0},  {0x97424, 7, 7, 4, 0, 1, 1, 0},
      {0x97424, 7, 8, 1, 0, 1, 1, 1},    {0x1F800010, 0, 9, 4, 0, 0, 0, 0},
      {0x1FFFF0, 0, 9, 4, 0, 0, 0, 0},
      {0x6693C, 0, 1, 4, 0, 0, 0, 0},    {0x66940, 0, 1, 4, 0, 1, 0, 0},
      {0x66954, 0, 1, 4, 0, 0, 0, 0},    {0xB4E3F, 0, 1, 1, 0, 1, 0, 0},
      {0xB4E40, 0, 1, 4, 0, 0, 0, 0},    {0xB4E4C, 0, 1, 4, 0, 0, 0, 0},
      {0xB4E50, 0, 1, 2, 0, 1, 0, 0},    {0x120000, 0, 1, 4, 0, 1, 0, 0},
      {0x1200BC, 0, 1, 4, 0, 1, 0, 0},   {0x1200FF, 0, 1, 1, 0, 1, 0, 0},
      {0x120100, 0, 1, 4, 0, 0, 0, 0},
  };
  Totals want = t0;
  for (const Store& s : stores) {
    debug_trace_write_check(s.addr, s.old, s.nv, s.w);
    ++want.all;
    want.card += static_cast<uint64_t>(s.card);
    want.ranged += static_cast<uint64_t>(s.ranged);
    want.boot += static_cast<uint64_t>(s.boot);
    want.trans += static_cast<uint64_t>(s.trans);
    const Totals got = totals();
    EXPECT_EQ(got.all, want.all) << std::hex << s.addr;
    EXPECT_EQ(got.card, want.card) << std::hex << s.addr;
    EXPECT_EQ(got.ranged, want.ranged) << std::hex << s.addr;
    EXPECT_EQ(got.boot, want.boot) << std::hex << s.addr;
    EXPECT_EQ(got.trans, want.trans) << std::hex << s.addr;
  }
  const auto card = run("{\"cmd\":\"card_trace_dump\",\"count\":2}");
  ASSERT_EQ(card["entries"].size(), 2u) << card.dump();
  EXPECT_EQ(card["entries"][0]["phys"], "0x072F0");
  EXPECT_EQ(card["entries"][1]["phys"], "0x07520");
  EXPECT_EQ(card["entries"][1]["old"], "0x00000005");
  EXPECT_EQ(card["entries"][1]["w"], 2);

  // While a movie plays only the card variables are traced; afterwards
  // every store is again.
  debug_server_set_fmv_quiet(1);
  debug_trace_write_check(0x72F0, 0, 0x44, 4);
  debug_trace_write_check(0x1000, 0, 0x44, 4);
  const Totals quiet = totals();
  EXPECT_EQ(quiet.all, want.all);
  EXPECT_EQ(quiet.card, want.card + 1);
  EXPECT_EQ(quiet.ranged, want.ranged);
  debug_server_set_fmv_quiet(0);
  debug_trace_write_check(0x72F0, 0, 0x55, 4);
  const Totals after = totals();
  EXPECT_EQ(after.all, want.all + 1);
  EXPECT_EQ(after.card, want.card + 2);
  EXPECT_EQ(after.ranged, want.ranged + 1);
  const int slot = armed.value("slot", -1);
  EXPECT_EQ(run("{\"cmd\":\"wtrace_disarm\",\"slot\":" + std::to_string(slot) + "}")["ok"], true);
}

// The frame fingerprint's store hashes against a model written from the
// rules (FNV steps with the 64-bit FNV prime; the SplitMix64 finaliser for
// the order-free sum): RAM stores feed wr, pc, wc and ws, scratchpad stores
// sp and sc, any other address nothing; over a ring's worth of stores and
// more within one frame, and across a reset of the ring.
struct FpModel {
  uint64_t wr, pc, wc, ws, sp, sc;
  static uint64_t step(uint64_t h, uint32_t w) { return (h ^ w) * 0x100000001B3ull; }
  static uint64_t mix(uint64_t z) {
    z ^= z >> 30;
    z *= 0xBF58476D1CE4E5B9ull;
    z ^= z >> 27;
    z *= 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  void store(uint32_t addr, uint32_t nv, uint32_t store_pc) {
    if (addr < 0x200000u) {  // the 2 MiB machine memory_init("") sets up
      wr = step(step(wr, addr), nv);
      ++wc;
      pc = step(pc, store_pc);
      ws += mix(((static_cast<uint64_t>(addr) << 32) | nv) + 0x9E3779B97F4A7C15ull);
    } else if (addr >= 0x1F800000u && addr < 0x1F800400u) {
      sp = step(step(step(sp, addr), nv), store_pc);
      ++sc;
    }
  }
};

uint64_t hex64(const nlohmann::json& v) { return std::stoull(v.get<std::string>(), nullptr, 16); }

// The fingerprint entry of a frame the test closes now.
nlohmann::json close_frame(uint64_t frame) {
  set_frame(frame);
  debug_server_history_frame();
  const auto r = run("{\"cmd\":\"frame_fingerprint\",\"frame_lo\":" + std::to_string(frame) +
                     ",\"frame_hi\":" + std::to_string(frame) + "}");
  return r.value("entries", nlohmann::json::array()).empty() ? nlohmann::json() : r["entries"].back();
}

TEST_F(WriteRing, TheFrameFingerprintTakesEveryStoreAsTheRulesSay) {
  const auto base = close_frame(900000);
  ASSERT_TRUE(base.is_object());
  FpModel m{hex64(base["wr"]), hex64(base["pc"]), base["wc"].get<uint64_t>(),
            hex64(base["ws"]),  hex64(base["sp"]), base["sc"].get<uint64_t>()};
  struct Store {
    uint32_t addr, nv, pc;
    int w;
  } stores[] = {
      {0x000100, 0x11111111, 0x80010004, 4}, {0x1F800010, 0x2222, 0x80010008, 2},
      {0x1FFFFF, 0x33, 0x8001000C, 1},       {0x300000, 0x44, 0x80010010, 4},  // past the 2 MiB: no hash
      {0x1F801810, 0x55, 0x80010014, 4},     // a device register: no hash
      {0xA0000010, 0x66, 0x80010018, 4},     // above 29 bits: no hash, though the ring's record cuts it to 0x10
      {0x1F8003FC, 0x77, 0x8001001C, 4},
  };
  for (const Store& st : stores) {
    store(900001, st.addr, st.nv, st.w, st.pc, 0);
    m.store(st.addr, st.nv, st.pc);
  }
  // The ring forgets its stores; the fingerprint keeps them.
  ASSERT_EQ(run("{\"cmd\":\"wtrace_all_reset\"}")["ok"], true);
  // One frame with more stores than the ring holds: the oldest go before
  // the frame ends.
  for (uint64_t q = 0; q < kCapacity + 1000; ++q) {
    const uint32_t addr = q % 7 == 3 ? 0x1F800000u + static_cast<uint32_t>(q & 0x3FC) : static_cast<uint32_t>(q * 4 & 0x1FFFFF);
    const uint32_t nv = static_cast<uint32_t>(q * 0x9E3779B1u), pc = 0x80010000u + static_cast<uint32_t>(q & 0xFFC);
    store(900001, addr, nv, 4, pc, 0);
    m.store(addr, nv, pc);
  }
  const auto fp = close_frame(900002);
  ASSERT_TRUE(fp.is_object());
  EXPECT_EQ(hex64(fp["wr"]), m.wr);
  EXPECT_EQ(hex64(fp["pc"]), m.pc);
  EXPECT_EQ(fp["wc"].get<uint64_t>(), m.wc);
  EXPECT_EQ(hex64(fp["ws"]), m.ws);
  EXPECT_EQ(hex64(fp["sp"]), m.sp);
  EXPECT_EQ(fp["sc"].get<uint64_t>(), m.sc);
  // Two RAM stores above, and every store of the long frame but one in seven.
  EXPECT_EQ(fp["wc"].get<uint64_t>() - base["wc"].get<uint64_t>(), 2 + (kCapacity + 1000) - (kCapacity + 1000 + 3) / 7);
}

// The fold takes a frame's stores in steps of eight and four where every
// store is in RAM and one by one elsewhere: frames of every run length
// about those steps, with a store outside RAM (the scratchpad, a device
// register) at the run's start, middle or end or nowhere, each store's
// width in its record's top bits, against the model frame by frame.
TEST_F(WriteRing, TheFingerprintFoldsRunsOfEveryLengthAsTheModel) {
  const auto base = close_frame(910000);
  ASSERT_TRUE(base.is_object());
  FpModel m{hex64(base["wr"]), hex64(base["pc"]), base["wc"].get<uint64_t>(),
            hex64(base["ws"]),  hex64(base["sp"]), base["sc"].get<uint64_t>()};
  uint64_t frame = 910001;
  uint32_t q = 0;
  for (const int len : {1, 3, 4, 5, 7, 8, 9, 12, 15, 16, 17, 23, 64}) {
    for (const int outside : {-1, 0, len / 2, len - 1}) {
      for (int i = 0; i < len; ++i, ++q) {
        static constexpr int kWidth[3] = {4, 1, 2};
        const int w = kWidth[q % 3];
        uint32_t addr = (q * 0x1234u) & 0x1FFFFCu;
        if (i == outside) addr = q & 1 ? 0x1F800000u + (q & 0x3FCu) : 0x1F801070u;
        const uint32_t nv = w == 4 ? 0xF0000000u | q * 0x9E3779B1u : w == 2 ? q & 0xFFFFu : q & 0xFFu;
        const uint32_t pc = 0x80020000u + 4 * q;
        store(frame, addr, nv, w, pc, 0);
        m.store(addr, nv, pc);
      }
      const auto fp = close_frame(frame + 1);
      ASSERT_TRUE(fp.is_object()) << "run " << len << ", outside at " << outside;
      EXPECT_EQ(hex64(fp["wr"]), m.wr) << "run " << len << ", outside at " << outside;
      EXPECT_EQ(hex64(fp["pc"]), m.pc) << "run " << len << ", outside at " << outside;
      EXPECT_EQ(fp["wc"].get<uint64_t>(), m.wc) << "run " << len << ", outside at " << outside;
      EXPECT_EQ(hex64(fp["ws"]), m.ws) << "run " << len << ", outside at " << outside;
      EXPECT_EQ(hex64(fp["sp"]), m.sp) << "run " << len << ", outside at " << outside;
      EXPECT_EQ(fp["sc"].get<uint64_t>(), m.sc) << "run " << len << ", outside at " << outside;
      frame += 2;
    }
  }
}

// The common store as the bus makes it (appended to the ring by the bus
// itself) against the store hook run alone, over a table of stores and
// commands: RAM and scratchpad stores of every width, the frame's first
// store, pages with a card variable or a ranged ring's range, a DMA
// transfer's stores, a recorded frame, an interest map made stale by a
// range edit, and a frame with more stores than the ring holds (the fold
// comes due). Every ring, the card trace, the access record and the
// fingerprint must read the same after either run; the hook is called for
// exactly the stores marked by hand, and the fingerprint is the model's.
class BusStoreRing : public WriteRing {
 protected:
  static void counting_check(uint32_t addr, uint32_t old, uint32_t nv, int width) {
    ++s_hook_calls;
    debug_trace_write_check(addr, old, nv, width);
  }
  static inline uint64_t s_hook_calls = 0;
};

// A store's guest address: RAM by its cached mirror, the scratchpad as it is.
uint32_t guest_addr(uint32_t where) { return where >= 0x1F800000u ? where : 0x80000000u | where; }

// One step of the table: a store (cmd empty) or a debug command.
struct RingStep {
  uint64_t frame;
  uint32_t where, nv;
  int w;
  uint32_t pc, ra;
  int dma;   // inside a DMA transfer
  int hook;  // the bus must call the hook for it
  const char* cmd;
};

struct RingRun {
  nlohmann::json table_rows, ranged, boot, trans, card, record, loop_rows, fp_table, fp_loop;
  uint64_t hook_calls = 0, card_total = 0;
};

TEST_F(BusStoreRing, TheBusAppendsTheCommonStoreAsTheHookAloneWould) {
  const RingStep steps[] = {
      {500, 0x000100, 0x11111111, 4, 0x80010000, 0x80020000, 0, 1, nullptr},  // the frame's first
      {500, 0x000104, 0xBBBB, 2, 0x80010004, 0x80020004, 0, 0, nullptr},
      {500, 0x1FFFFF, 0xCC, 1, 0x80010008, 0x80020008, 0, 0, nullptr},
      {500, 0x1F800010, 0xDDDDDDDD, 4, 0x8001000C, 0x8002000C, 0, 0, nullptr},
      {500, 0x1F8003FE, 0xEEEE, 2, 0x80010010, 0x80020010, 0, 0, nullptr},
      {500, 0x1F8003FF, 0xFF, 1, 0x80010014, 0x80020014, 0, 0, nullptr},
      {500, 0x007300, 0x1234, 4, 0x80010018, 0x80020018, 0, 1, nullptr},  // a card variable's page
      {500, 0x0072F0, 0x5678, 4, 0x8001001C, 0x8002001C, 0, 1, nullptr},  // a card variable
      {500, 0x097000, 0x9ABC, 4, 0x80010020, 0x80020020, 0, 1, nullptr},  // a ranged ring's page
      {500, 0x097424, 0x42, 1, 0x80010024, 0x80020024, 0, 1, nullptr},    // in the boot and transition ranges
      {500, 0x002000, 0x600DF00D, 4, 0x80010028, 0x80020028, 1, 0, nullptr},
      {500, 0x097428, 0x600DF00D, 4, 0x8001002C, 0x8002002C, 1, 1, nullptr},
      {501, 0x003000, 1, 4, 0x80010030, 0x80020030, 0, 1, nullptr},  // the frame's first
      {501, 0x003004, 2, 4, 0x80010034, 0x80020034, 0, 0, nullptr},
      {501, 0, 0, 0, 0, 0, 0, 0, R"({"cmd":"record_frame","frame":501})"},
      {501, 0x003008, 3, 4, 0x80010038, 0x80020038, 0, 1, nullptr},
      {501, 0x1F800020, 4, 2, 0x8001003C, 0x8002003C, 0, 1, nullptr},
      {501, 0, 0, 0, 0, 0, 0, 0, R"({"cmd":"record_frame_dump","count":64})"},  // kept: disarming clears it
      {501, 0, 0, 0, 0, 0, 0, 0, R"({"cmd":"record_frame","frame":-1})"},
      {501, 0x00300C, 5, 4, 0x80010040, 0x80020040, 0, 0, nullptr},
      {501, 0, 0, 0, 0, 0, 0, 0, R"({"cmd":"wtrace_add","lo":"0x5000","hi":"0x5010"})"},
      {501, 0x006000, 6, 4, 0x80010044, 0x80020044, 0, 1, nullptr},  // the map is stale
      {501, 0x005004, 7, 2, 0x80010048, 0x80020048, 0, 1, nullptr},  // in the new range
      {501, 0x006004, 8, 4, 0x8001004C, 0x8002004C, 0, 0, nullptr},
      {501, 0, 0, 0, 0, 0, 0, 0, R"({"cmd":"wtrace_del","slot":22})"},  // after the 22 default ranges
      {501, 0x006008, 9, 4, 0x80010050, 0x80020050, 0, 1, nullptr},  // stale again
      {501, 0x00600C, 10, 1, 0x80010054, 0x80020054, 0, 0, nullptr},
  };
  uint64_t table_hooks = 0, table_stores = 0;
  for (const RingStep& st : steps)
    if (!st.cmd) {
      table_hooks += static_cast<uint64_t>(st.hook);
      ++table_stores;
    }
  const uint64_t loop_stores = kCapacity + 10;

  auto one_run = [&](bool bus) {
    memory_init("");
    for (const char* c : {R"({"cmd":"wtrace_all_reset"})", R"({"cmd":"wtrace_reset"})", R"({"cmd":"wtrace_boot_reset"})",
                          R"({"cmd":"wtrace_trans_reset"})", R"({"cmd":"frame_fingerprint","reset_on_load":1})"})
      EXPECT_EQ(run(c)["ok"], true) << c;
    EXPECT_EQ(debug_server_note_savestate_loaded(), 1u);
    RingRun r;
    r.card_total = run(R"({"cmd":"card_trace_dump","count":0})").value("total", 0ull);
    s_hook_calls = 0;
    void (*const installed)(uint32_t, uint32_t, uint32_t, int) = g_psx_write_check;
    g_psx_write_check = counting_check;
    const int armed = g_debug_write_check_armed;
    FpModel m{0x14650FB0739D0383ull, 0x14650FB0739D0383ull, 0, 0, 0x14650FB0739D0383ull, 0};
    auto store = [&](uint64_t frame, uint32_t where, uint32_t nv, int w, uint32_t pc, uint32_t ra, int dma) {
      set_frame(frame);
      g_debug_last_store_pc = pc;
      cpu_.gpr[PSX_R_RA] = ra;
      g_dma_exec_depth = dma;
      uint8_t* mem = where >= 0x1F800000u ? g_psx_scratchpad + (where - 0x1F800000u) : g_psx_ram + where;
      if (bus) {
        g_debug_write_check_armed = 1;
        if (w == 4) psx_write_word(guest_addr(where), nv);
        else if (w == 2) psx_write_half(guest_addr(where), nv);
        else psx_write_byte(guest_addr(where), nv);
      } else {
        uint32_t old = 0;
        std::memcpy(&old, mem, static_cast<size_t>(w));
        g_psx_write_check(where, old, nv, w);
        std::memcpy(mem, &nv, static_cast<size_t>(w));
      }
      g_dma_exec_depth = 0;
      m.store(where, nv, pc);
    };
    for (const RingStep& st : steps) {
      if (st.cmd) {
        const auto reply = run(st.cmd);
        EXPECT_EQ(reply["ok"], true) << st.cmd << reply.dump();
        if (std::strstr(st.cmd, "record_frame_dump")) r.record = reply["entries"];
      } else {
        store(st.frame, st.where, st.nv, st.w, st.pc, st.ra, st.dma);
      }
    }
    r.table_rows = run(R"({"cmd":"wtrace_all_dump","count":64})")["entries"];
    r.ranged = run(R"({"cmd":"wtrace_dump","count":64})")["entries"];
    r.boot = run(R"({"cmd":"wtrace_boot_dump","count":64})")["entries"];
    r.trans = run(R"({"cmd":"wtrace_trans_dump","count":64})")["entries"];
    const uint64_t card_now = run(R"({"cmd":"card_trace_dump","count":0})").value("total", 0ull);
    r.card = run("{\"cmd\":\"card_trace_dump\",\"count\":" + std::to_string(card_now - r.card_total) + "}")["entries"];
    for (auto& e : r.card) e.erase("seq");
    r.card_total = card_now - r.card_total;
    r.hook_calls = s_hook_calls;
    r.fp_table = close_frame(501);
    EXPECT_EQ(hex64(r.fp_table["wr"]), m.wr);
    EXPECT_EQ(hex64(r.fp_table["sp"]), m.sp);
    // One frame with more stores than the ring holds, all of them common
    // (no range of the default lists between 0x140000 and 0x180000).
    for (uint64_t q = 0; q < loop_stores; ++q) {
      const uint32_t where = q % 5 == 2 ? 0x1F800000u + static_cast<uint32_t>(q & 0x3FC)
                                        : 0x140000u + static_cast<uint32_t>(q * 4 & 0x3FFFF);
      store(502, where, static_cast<uint32_t>(q * 0x9E3779B1u), 4, 0x80030000u + static_cast<uint32_t>(q & 0xFFC),
            static_cast<uint32_t>(q), 0);
    }
    r.loop_rows = run(R"({"cmd":"wtrace_all_dump","count":32,"newest":1})")["entries"];
    r.fp_loop = close_frame(502);
    EXPECT_EQ(hex64(r.fp_loop["wr"]), m.wr);
    EXPECT_EQ(hex64(r.fp_loop["pc"]), m.pc);
    EXPECT_EQ(r.fp_loop["wc"].get<uint64_t>(), m.wc);
    EXPECT_EQ(hex64(r.fp_loop["ws"]), m.ws);
    EXPECT_EQ(hex64(r.fp_loop["sp"]), m.sp);
    EXPECT_EQ(r.fp_loop["sc"].get<uint64_t>(), m.sc);
    r.hook_calls = s_hook_calls;
    g_psx_write_check = installed;
    g_debug_write_check_armed = armed;
    return r;
  };
  const RingRun hook = one_run(false), bus = one_run(true);
  EXPECT_EQ(hook.hook_calls, table_stores + loop_stores);
  // The bus leaves to the hook the marked stores, the long frame's first,
  // the one that finds the fold due and the one that starts the ring's
  // next lap (the long frame wraps it once).
  EXPECT_EQ(bus.hook_calls, table_hooks + 3);
  ASSERT_EQ(hook.table_rows.size(), table_stores);
  EXPECT_EQ(bus.table_rows, hook.table_rows);
  // Two rows by hand: a scratchpad byte and a DMA transfer's word.
  EXPECT_EQ(bus.table_rows[5], nlohmann::json::parse(
      R"({"seq":5,"addr":"0x1F8003FF","new":"0x000000FF","pc":"0x80010014","ra":"0x80020014","frame":500,"w":1})"));
  EXPECT_EQ(bus.table_rows[10], nlohmann::json::parse(
      R"({"seq":10,"addr":"0x00002000","new":"0x600DF00D","pc":"0x80010028","ra":"0x80020028","frame":500,"w":4})"));
  EXPECT_FALSE(hook.boot.empty());
  EXPECT_FALSE(hook.trans.empty());
  EXPECT_FALSE(hook.ranged.empty());
  EXPECT_EQ(bus.ranged, hook.ranged);
  EXPECT_EQ(bus.boot, hook.boot);
  EXPECT_EQ(bus.trans, hook.trans);
  EXPECT_EQ(hook.card_total, 1u);
  EXPECT_EQ(bus.card_total, hook.card_total);
  EXPECT_EQ(bus.card, hook.card);
  ASSERT_EQ(hook.record.size(), 2u);
  EXPECT_EQ(bus.record, hook.record);
  ASSERT_EQ(hook.loop_rows.size(), 32u);
  EXPECT_EQ(hook.loop_rows[0]["seq"], table_stores + loop_stores - 1);
  EXPECT_EQ(bus.loop_rows, hook.loop_rows);
  EXPECT_EQ(bus.fp_table, hook.fp_table);
  EXPECT_EQ(bus.fp_loop, hook.fp_loop);
}

// The interpreter's direct store reaches the check through
// psx_write_check_ram: the same inline append.
TEST_F(BusStoreRing, TheDirectStoresCheckAppendsAsTheHookWould) {
  s_hook_calls = 0;
  void (*const installed)(uint32_t, uint32_t, uint32_t, int) = g_psx_write_check;
  g_psx_write_check = counting_check;
  const struct {
    uint64_t frame;
    uint32_t off, v, w, pc, ra;
    int hook;
  } stores[] = {
      {700, 0x010000, 0xA1A2A3A4, 4, 0x80040000, 0x80050000, 1},  // the frame's first
      {700, 0x010004, 0xB1B2, 2, 0x80040004, 0x80050004, 0},
      {700, 0x010007, 0xC1, 1, 0x80040008, 0x80050008, 0},
      {700, 0x0072F4, 0xD1D2D3D4, 4, 0x8004000C, 0x8005000C, 1},  // a card variable's page
  };
  uint64_t want_hooks = 0;
  for (const auto& st : stores) {
    set_frame(st.frame);
    g_debug_last_store_pc = st.pc;
    cpu_.gpr[PSX_R_RA] = st.ra;
    psx_write_check_ram(st.off, st.v, st.w);
    want_hooks += static_cast<uint64_t>(st.hook);
  }
  g_psx_write_check = installed;
  EXPECT_EQ(s_hook_calls, want_hooks);
  const auto d = run(R"({"cmd":"wtrace_all_dump","count":8})");
  const char* want[] = {
      R"({"seq":0,"addr":"0x00010000","new":"0xA1A2A3A4","pc":"0x80040000","ra":"0x80050000","frame":700,"w":4})",
      R"({"seq":1,"addr":"0x00010004","new":"0x0000B1B2","pc":"0x80040004","ra":"0x80050004","frame":700,"w":2})",
      R"({"seq":2,"addr":"0x00010007","new":"0x000000C1","pc":"0x80040008","ra":"0x80050008","frame":700,"w":1})",
      R"({"seq":3,"addr":"0x000072F4","new":"0xD1D2D3D4","pc":"0x8004000C","ra":"0x8005000C","frame":700,"w":4})"};
  ASSERT_EQ(d["entries"].size(), 4u) << d.dump();
  for (int i = 0; i < 4; ++i) EXPECT_EQ(d["entries"][i], nlohmann::json::parse(want[i])) << i;
}

// The paths a checked store takes to the store ring: the hook alone, the
// bus, the direct-store check, and generated code's form of a direct RAM
// store (the inline append, else the check's helper: a movie's store only
// counted, any other to the check).
enum StorePath { kAdvance, kHook, kBus, kDirect, kInline };
void store_by(StorePath path, uint32_t where, uint32_t v, int w) {
  uint8_t* mem = where >= 0x1F800000u ? g_psx_scratchpad + (where - 0x1F800000u) : g_psx_ram + where;
  uint32_t old = 0;
  std::memcpy(&old, mem, static_cast<size_t>(w));
  switch (path) {
    case kBus:
      if (w == 4) psx_write_word(guest_addr(where), v);
      else if (w == 2) psx_write_half(guest_addr(where), v);
      else psx_write_byte(guest_addr(where), v);
      return;
    case kHook:
      g_psx_write_check(where, old, v, w);
      break;
    case kDirect:
      psx_write_check_ram(where, v, static_cast<uint32_t>(w));
      break;
    default: {
      const CPUState* cpu = debug_cpu_ptr;
      if (!psx_store_ring_append(where, where >> 12, v, static_cast<uint32_t>(w), g_debug_last_store_pc,
                                 cpu ? cpu->gpr[PSX_R_RA] : 0) &&
          !psx_store_ring_quiet(where))
        g_psx_write_check(where, old, v, w);
      break;
    }
  }
  std::memcpy(mem, &v, static_cast<size_t>(w));
}

// The frame's first store starts its frame's row whichever path makes it:
// the hook alone, the bus, the direct-store check or generated code's form
// (the inline append, the check where it declines). The host frame's
// advance (debug_server_record_frame) is what tells the ring; frames pass
// with and without stores between. Each store's frame and whether it
// reached the hook are given by hand; each advance's fingerprint entry is
// checked against the model of the rules.
TEST_F(BusStoreRing, TheFramesFirstStoreStartsItsRowOnEveryPath) {
  const struct {
    StorePath path;
    uint32_t where, v;
    int w;
    uint64_t frame;  // of the store's row
    int hook;        // the store reached the hook
  } steps[] = {
      {kHook, 0x020000, 0x11111111, 4, 800, 1},
      {kInline, 0x020004, 0x22222222, 4, 800, 0},
      {kBus, 0x020008, 0x3333, 2, 800, 0},
      {kAdvance, 0, 0, 0, 0, 0},
      {kInline, 0x02000C, 0x44444444, 4, 801, 1},  // generated code's first of the frame
      {kBus, 0x020011, 0x55, 1, 801, 0},
      {kAdvance, 0, 0, 0, 0, 0},
      {kBus, 0x020014, 0x66666666, 4, 802, 1},  // the bus's first
      {kDirect, 0x020018, 0x7777, 2, 802, 0},
      {kInline, 0x02001C, 0x88888888, 4, 802, 0},
      {kAdvance, 0, 0, 0, 0, 0},
      {kAdvance, 0, 0, 0, 0, 0},  // frames without a store
      {kAdvance, 0, 0, 0, 0, 0},
      {kDirect, 0x020020, 0x99999999, 4, 805, 1},  // the direct-store check's first
      {kBus, 0x1F800040, 0xAAAAAAAA, 4, 805, 0},
      {kAdvance, 0, 0, 0, 0, 0},
      {kBus, 0x1F800044, 0xBBBB, 2, 806, 1},  // a scratchpad store first
      {kInline, 0x020024, 0xCCCCCCCC, 4, 806, 0},
      {kAdvance, 0, 0, 0, 0, 0},
      {kHook, 0x020028, 0xDDDDDDDD, 4, 807, 1},  // the hook alone: the limit is back after it
      {kInline, 0x02002C, 0xEEEEEEEE, 4, 807, 0},
      {kAdvance, 0, 0, 0, 0, 0},
      {kInline, 0x0072F4, 0x12345678, 4, 808, 1},  // first, on a card variable's page
      {kInline, 0x020030, 0x9ABCDEF0, 4, 808, 0},
      {kBus, 0x0072F8, 0x0F0F0F0F, 4, 808, 1},  // the page again: the hook, but no new row
      {kInline, 0x020034, 0x13579BDF, 4, 808, 0},
      {kAdvance, 0, 0, 0, 0, 0},
  };
  memory_init("");
  set_frame(800);
  for (const char* c : {R"({"cmd":"wtrace_all_reset"})", R"({"cmd":"frame_fingerprint","reset_on_load":1})"})
    ASSERT_EQ(run(c)["ok"], true) << c;
  ASSERT_EQ(debug_server_note_savestate_loaded(), 1u);
  void (*const installed)(uint32_t, uint32_t, uint32_t, int) = g_psx_write_check;
  g_psx_write_check = counting_check;
  const int armed = g_debug_write_check_armed;
  g_debug_write_check_armed = 1;
  FpModel m{0x14650FB0739D0383ull, 0x14650FB0739D0383ull, 0, 0, 0x14650FB0739D0383ull, 0};
  std::vector<size_t> store_steps;
  for (size_t i = 0; i < sizeof steps / sizeof steps[0]; ++i) {
    const auto& st = steps[i];
    if (st.path == kAdvance) {
      debug_server_record_frame();
      const uint64_t f = s_frame_count;
      const auto r = run("{\"cmd\":\"frame_fingerprint\",\"frame_lo\":" + std::to_string(f) + ",\"frame_hi\":" +
                         std::to_string(f) + "}");
      ASSERT_EQ(r["entries"].size(), 1u) << i << r.dump();
      const auto& e = r["entries"][0];
      EXPECT_EQ(hex64(e["wr"]), m.wr) << i;
      EXPECT_EQ(hex64(e["pc"]), m.pc) << i;
      EXPECT_EQ(e["wc"].get<uint64_t>(), m.wc) << i;
      EXPECT_EQ(hex64(e["ws"]), m.ws) << i;
      EXPECT_EQ(hex64(e["sp"]), m.sp) << i;
      EXPECT_EQ(e["sc"].get<uint64_t>(), m.sc) << i;
      continue;
    }
    ASSERT_EQ(s_frame_count, st.frame) << i;
    const uint32_t pc = 0x80060000u + static_cast<uint32_t>(4 * i), ra = 0x80070000u + static_cast<uint32_t>(4 * i);
    g_debug_last_store_pc = pc;
    cpu_.gpr[PSX_R_RA] = ra;
    const uint64_t hooks = s_hook_calls;
    store_by(st.path, st.where, st.v, st.w);
    EXPECT_EQ(s_hook_calls - hooks, static_cast<uint64_t>(st.hook)) << i;
    m.store(st.where, st.v, pc);
    store_steps.push_back(i);
  }
  g_psx_write_check = installed;
  g_debug_write_check_armed = armed;
  const auto d = run(R"({"cmd":"wtrace_all_dump","count":64})");
  ASSERT_EQ(d["entries"].size(), store_steps.size()) << d.dump();
  for (size_t k = 0; k < store_steps.size(); ++k) {
    const auto& st = steps[store_steps[k]];
    const auto& e = d["entries"][k];
    char addr[16];
    std::snprintf(addr, sizeof addr, "0x%08X", st.where);
    EXPECT_EQ(e["seq"], k);
    EXPECT_EQ(e["addr"], addr) << k;
    EXPECT_EQ(e["frame"], st.frame) << k;
    EXPECT_EQ(e["w"], st.w) << k;
  }
}

// While a movie plays the check only counts a store (qc) and traces a card
// variable's: the bus and generated code's form count a store away from
// the card variables themselves, without the hook; the hook alone and the
// direct-store check still reach it. Every store of the movie is in the
// next fingerprint's qc, none in the all-writes ring; the card variable's
// store is in the card trace.
TEST_F(BusStoreRing, WhileAMoviePlaysTheStoresAreCountedWithoutTheHook) {
  const struct {
    StorePath path;
    uint32_t where, v;
    int w;
    int hook;  // the store reached the hook
  } stores[] = {
      {kBus, 0x030000, 0x01010101, 4, 0},
      {kInline, 0x030004, 0x02020202, 4, 0},
      {kBus, 0x1F800080, 0x0303, 2, 0},      // the scratchpad
      {kInline, 0x097424, 0x04, 1, 0},       // a ranged ring's range: only counted too
      {kBus, 0x0072F0, 0x05050505, 4, 1},    // a card variable: traced
      {kInline, 0x00B9D0, 0x06060606, 4, 1}, // a card variable
      {kInline, 0x007300, 0x07070707, 4, 1}, // between the card variables: to the hook, not traced
      {kHook, 0x030008, 0x08080808, 4, 1},
      {kDirect, 0x03000C, 0x0909, 2, 1},
  };
  memory_init("");
  void (*const installed)(uint32_t, uint32_t, uint32_t, int) = g_psx_write_check;
  g_psx_write_check = counting_check;
  const int armed = g_debug_write_check_armed;
  g_debug_write_check_armed = 1;
  auto fp_of_next_frame = [&] {
    debug_server_record_frame();
    const std::string f = std::to_string(s_frame_count);
    const auto r = run("{\"cmd\":\"frame_fingerprint\",\"frame_lo\":" + f + ",\"frame_hi\":" + f + "}");
    return r["entries"].empty() ? nlohmann::json() : r["entries"][0];
  };
  const auto before = fp_of_next_frame();
  ASSERT_TRUE(before.is_object());
  const uint64_t all = run(R"({"cmd":"wtrace_all_stats"})").value("total", 0ull);
  const uint64_t cards = run(R"({"cmd":"card_trace_dump","count":0})").value("total", 0ull);
  ASSERT_EQ(debug_server_set_fmv_quiet(1), 1);
  for (size_t i = 0; i < sizeof stores / sizeof stores[0]; ++i) {
    const auto& st = stores[i];
    const uint64_t hooks = s_hook_calls;
    store_by(st.path, st.where, st.v, st.w);
    EXPECT_EQ(s_hook_calls - hooks, static_cast<uint64_t>(st.hook)) << i;
  }
  EXPECT_EQ(run(R"({"cmd":"wtrace_all_stats"})").value("total", 0ull), all);
  EXPECT_EQ(run(R"({"cmd":"card_trace_dump","count":0})").value("total", 0ull), cards + 2);
  ASSERT_EQ(debug_server_set_fmv_quiet(0), 0);
  const auto after = fp_of_next_frame();
  ASSERT_TRUE(after.is_object());
  EXPECT_EQ(after["qc"].get<uint64_t>() - before["qc"].get<uint64_t>(), sizeof stores / sizeof stores[0]);
  EXPECT_EQ(after["wc"], before["wc"]);
  EXPECT_EQ(after["wr"], before["wr"]);
  g_psx_write_check = installed;
  g_debug_write_check_armed = armed;
}

}  // namespace
