// The widescreen value sites of translated game code against the
// interpreter's: a guest program (ws_sites.S) draws a backdrop's two
// columns from the camera x (the adds the engine recognises in the code
// itself) and runs ALU instructions that a draw-distance clamp table names.
// Natively wide at 16:9 (margin 53 of a 320-pixel picture, so each column
// moves ceil(48 x 53 / 320) = 8 pixels out), translated and then with every
// dispatch interpreted, it leaves the same words, worked out by hand, and
// the same backdrop ring entries; with both features off it leaves the
// plain sums. Translated code has no clamp of its own: while the clamp is
// live the function holding its sites runs interpreted, and with the clamp
// off it runs natively with no instruction interpreted.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../../gpu/widescreen_fixture.h"
#include "config/ps1_exe_parser.h"
#include "core/enhancements.h"
#include "core/interpreter.h"
#include "gpu/draw_distance.h"
#include "guest_core.h"
#include "psx_core_seams.h"

namespace {

constexpr uint32_t kStack = 0x801FFF00u;
constexpr size_t kWords = 19;

// The clamp sites' instruction words (each once in the program).
constexpr uint32_t kSiteA = 0x25CF0001u;      // addiu t7, t6, 1
constexpr uint32_t kSiteB = 0x0272C021u;      // addu  t8, s3, s2
constexpr uint32_t kSiteC = 0x00191880u;      // sll   v1, t9, 2
constexpr uint32_t kSiteSlot = 0x26D50000u;   // addiu s5, s6, 0 (a delay slot)
constexpr uint32_t kSiteOther = 0x24430000u;  // addiu v1, v0, 0
constexpr uint32_t kSiteE = 0x25CF0002u;      // addiu t7, t6, 2

// The address of the one instruction of the program with this word.
uint32_t address_of(const Tavrun::PS1Executable& exe, uint32_t word) {
  uint32_t found = 0;
  int n = 0;
  const std::vector<uint8_t>& p = exe.payload;
  for (size_t i = 0; i + 4 <= p.size(); i += 4) {
    const uint32_t w = uint32_t(p[i]) | uint32_t(p[i + 1]) << 8 | uint32_t(p[i + 2]) << 16 | uint32_t(p[i + 3]) << 24;
    if (w == word) found = exe.header.t_addr() + static_cast<uint32_t>(i), ++n;
  }
  EXPECT_EQ(n, 1) << std::hex << word;
  return found;
}

struct Result {
  std::vector<uint32_t> words;
  uint64_t native_calls = 0;
  uint64_t interpreted = 0;  // instructions the interpreter ran
  nlohmann::json ring;
  uint32_t lo = 0, hi = 0;
};

nlohmann::json ring() {
  std::vector<char> buf(65536);
  const int n = psx_ws_backdrop_ring_json(buf.data(), static_cast<int>(buf.size()));
  return nlohmann::json::parse("{" + std::string(buf.data(), static_cast<size_t>(n)) + "}", nullptr, false);
}

Result run(CPUState* cpu, bool interpreted) {
  Result out;
  g_ws_backdrop_lo = g_ws_backdrop_hi = 0;
  dirty_ram_set_force_interp(interpreted ? 1 : 0);
  const uint64_t insns = g_dirty_ram_insns_run;
  const GuestRun r = core_run_exe(cpu, GUEST_EXE, kStack, kWords);
  out.interpreted = g_dirty_ram_insns_run - insns;
  dirty_ram_set_force_interp(0);
  EXPECT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.result, 19u);
  EXPECT_EQ(r.native_calls == 0, interpreted) << "the run took the path asked for";
  out.words = r.results;
  out.native_calls = r.native_calls;
  out.ring = ring();
  out.lo = g_ws_backdrop_lo;
  out.hi = g_ws_backdrop_hi;
  return out;
}

class GuestWsSites : public ::testing::Test {
 protected:
  void SetUp() override {
    core_boot(&cpu_);
    std::string error;
    auto exe = Tavrun::PS1ExeParser::parse_file(GUEST_EXE, error);
    ASSERT_TRUE(exe) << error;
    exe_ = *exe;
    ws_test_display_320x240();
    gpu_ws_set_full_2d(1);
  }
  void TearDown() override {
    wide(false);
    psx_mod_set_draw_distance_clamp(0);
    psx_draw_distance_set_clamp_sites(nullptr, 0);
  }
  // Native wide at 16:9 with automatic backdrops and the adaptive shift.
  static void wide(bool on) {
    gpu_ws_configure(on ? 16 : 4, on ? 9 : 3, 0, 0, on ? 2 : 0);
    gpu_ws_set_auto_hooks(0, on ? 1 : 0);
    gpu_ws_set_adaptive_backdrop_preload(on ? 1 : 0);
  }
  void clamp(bool on) {
    install_sites();
    psx_mod_set_draw_distance_clamp(on ? 1 : 0);
    ASSERT_EQ(g_psx_draw_distance_clamp_live, on ? 1 : 0);
  }
  void install_sites() {
    const uint32_t a = address_of(exe_, kSiteA);
    // t6 (14) at most 100, s2 (18) at most 0x100, t9 (25) at most -10, s6
    // (22) at most 50; a site whose expected word is not the one there; t6
    // at most 100 where it is 20 already.
    const PsxDrawDistanceClampSite sites[] = {
        {address_of(exe_, kSiteSlot), kSiteSlot, 22, 50},  {a, kSiteA, 14, 100},
        {address_of(exe_, kSiteB), kSiteB, 18, 0x100},     {address_of(exe_, kSiteC), kSiteC, 25, -10},
        {address_of(exe_, kSiteOther), kSiteOther + 1, 2, 5}, {address_of(exe_, kSiteE), kSiteE, 14, 100},
    };
    ASSERT_EQ(psx_draw_distance_set_clamp_sites(sites, 6), 6);
  }
  CPUState cpu_;
  Tavrun::PS1Executable exe_;
};

// Per camera x (4000, 8000, 16000, so the quotient q = x / 80 is 50, 100,
// 200): the first pair's columns q + 40 (right: +8) and q - 8 (left: -8),
// the second pair's q + 0 (left) and q + 48 (right).
std::vector<uint32_t> backdrop_words(int shift) {
  std::vector<uint32_t> w;
  for (int q : {50, 100, 200})
    for (int v : {q + 40 + shift, q - 8 - shift, q - shift, q + 48 + shift}) w.push_back(static_cast<uint32_t>(v));
  return w;
}

// The clamp's six cases worked by hand: t6 500 -> 100 (t7 = 101, t6 stays
// 100), s2 0x300 -> 0x100 (7 + 0x100), t9 -5 -> -10 (-10 << 2), s6 1000 ->
// 50 in a delay slot, the site whose expected word differs left alone (900),
// t6 20 under its maximum (22).
const std::vector<uint32_t> kClamped = {101u, 100u, 0x107u, static_cast<uint32_t>(-40), 50u, 900u, 22u};
const std::vector<uint32_t> kPlain = {501u, 500u, 0x307u, static_cast<uint32_t>(-20), 1000u, 900u, 22u};

std::vector<uint32_t> with(std::vector<uint32_t> w, const std::vector<uint32_t>& tail) {
  w.insert(w.end(), tail.begin(), tail.end());
  return w;
}

TEST_F(GuestWsSites, TranslatedCodeGivesTheInterpretersValues) {
  wide(true);
  ASSERT_EQ(g_psx_ws_backdrop_live, 1);
  // Translated code gives the backdrop values itself (the clamp off, none
  // of it interpreted); with the clamp on, translated and interpreted runs
  // give the clamp's cases too.
  clamp(false);
  const Result t = run(&cpu_, false);
  clamp(true);
  const Result tc = run(&cpu_, false);
  const Result i = run(&cpu_, true);
  EXPECT_EQ(t.words, with(backdrop_words(8), kPlain));
  EXPECT_EQ(t.interpreted, 0u);
  const std::vector<uint32_t> want = with(backdrop_words(8), kClamped);
  EXPECT_EQ(tc.words, want);
  EXPECT_EQ(i.words, want);

  // The published backdrop table: s4 + table[3] + 1024.
  const uint32_t table = t.lo;
  EXPECT_NE(table, 0u);
  EXPECT_EQ(t.hi, table + 0x200u + 1024u);
  EXPECT_EQ(i.lo, t.lo);
  EXPECT_EQ(i.hi, t.hi);

  // Twelve ring entries each, the same ones in the same order.
  ASSERT_TRUE(i.ring.contains("ents")) << i.ring.dump();
  const nlohmann::json& e = i.ring["ents"];
  ASSERT_GE(e.size(), 24u);
  const size_t n = e.size();
  for (size_t k = 0; k < 12; ++k) EXPECT_EQ(e[n - 24 + k], e[n - 12 + k]) << k;
  EXPECT_EQ(e[n - 12].value("k", 0), 2);
  EXPECT_EQ(e[n - 12].value("wc", 0), 48);
  EXPECT_EQ(e[n - 12].value("o", 0), 90);
  EXPECT_EQ(e[n - 12].value("fin", 0), 98);
  EXPECT_EQ(e[n - 10].value("k", 0), 1);
  EXPECT_EQ(e[n - 10].value("fin", 0), 42);
}

TEST_F(GuestWsSites, OffTheSitesGiveThePlainSums) {
  clamp(false);
  ASSERT_EQ(g_psx_ws_backdrop_live, 0);
  const std::vector<uint32_t> want = with(backdrop_words(0), kPlain);
  const Result t = run(&cpu_, false);
  const Result i = run(&cpu_, true);
  EXPECT_EQ(t.words, want);
  EXPECT_EQ(i.words, want);
  EXPECT_EQ(t.lo, 0u);
  // With the clamp off and its sites installed, translated code runs
  // whole: the interpreter runs none of it.
  EXPECT_EQ(t.interpreted, 0u);
}

// The clamp switched on and off between runs of translated code, and sites
// installed while it is requested: the function holding the sites goes to
// the interpreter exactly while the clamp is live, and comes back.
TEST_F(GuestWsSites, TheClampHoldsItsFunctionInTheInterpreterWhileLive) {
  const std::vector<uint32_t> plain = with(backdrop_words(0), kPlain), clamped = with(backdrop_words(0), kClamped);
  psx_draw_distance_set_clamp_sites(nullptr, 0);
  psx_mod_set_draw_distance_clamp(1);  // requested, no sites: not live
  ASSERT_EQ(g_psx_draw_distance_clamp_live, 0);
  Result r = run(&cpu_, false);
  EXPECT_EQ(r.words, plain);
  EXPECT_EQ(r.interpreted, 0u);

  install_sites();  // the request stands: live now
  ASSERT_EQ(g_psx_draw_distance_clamp_live, 1);
  r = run(&cpu_, false);
  EXPECT_EQ(r.words, clamped);
  EXPECT_GT(r.native_calls, 0u) << "the start-up code, which holds no site, still runs natively";
  EXPECT_GT(r.interpreted, 0u);

  psx_mod_set_draw_distance_clamp(0);
  r = run(&cpu_, false);
  EXPECT_EQ(r.words, plain);
  EXPECT_EQ(r.interpreted, 0u);

  psx_mod_set_draw_distance_clamp(1);
  r = run(&cpu_, false);
  EXPECT_EQ(r.words, clamped);

  psx_draw_distance_set_clamp_sites(nullptr, 0);  // sites removed: not live
  r = run(&cpu_, false);
  EXPECT_EQ(r.words, plain);
  EXPECT_EQ(r.interpreted, 0u);
}

// The clamp costs translated code nothing: the generated code of this
// program (its ALU instructions, the clamp sites among them, translated
// with the backdrop hooks) reads no clamp switch.
TEST_F(GuestWsSites, TranslatedCodeCarriesNoClampTest) {
  std::ifstream f(GUEST_GENERATED);
  ASSERT_TRUE(f) << GUEST_GENERATED;
  std::stringstream text;
  text << f.rdbuf();
  const std::string code = text.str();
  EXPECT_NE(code.find("g_psx_ws_backdrop_live"), std::string::npos) << "not the program's translated code";
  EXPECT_EQ(code.find("draw_distance"), std::string::npos);
}

}  // namespace
