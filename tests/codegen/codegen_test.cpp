// The generator's output for small known inputs: the shape rules of the
// native guest-function contract, the dispatch files, determinism, and
// that the sources compile without warnings.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <unistd.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <filesystem>
#include <fstream>

#include "codegen.h"
#include "guestgen.h"
#include "psx_cpu.h"
#include "../support/file_contents.h"

extern char** environ;

namespace {

using codegen::Image;
using codegen::Kind;
using codegen::Options;
using codegen::Output;

// A few R3000A encoders.
uint32_t i_type(uint32_t op, uint32_t rs, uint32_t rt, uint32_t imm) { return op << 26 | rs << 21 | rt << 16 | (imm & 0xFFFF); }
uint32_t r_type(uint32_t rs, uint32_t rt, uint32_t rd, uint32_t sa, uint32_t fn) { return rs << 21 | rt << 16 | rd << 11 | sa << 6 | fn; }
uint32_t addiu(uint32_t rt, uint32_t rs, int imm) { return i_type(9, rs, rt, uint32_t(imm)); }
uint32_t add(uint32_t rd, uint32_t rs, uint32_t rt) { return r_type(rs, rt, rd, 0, 0x20); }
uint32_t lw(uint32_t rt, int off, uint32_t rs) { return i_type(35, rs, rt, uint32_t(off)); }
uint32_t sw(uint32_t rt, int off, uint32_t rs) { return i_type(43, rs, rt, uint32_t(off)); }
uint32_t sb(uint32_t rt, int off, uint32_t rs) { return i_type(40, rs, rt, uint32_t(off)); }
uint32_t bne(uint32_t rs, uint32_t rt, int words) { return i_type(5, rs, rt, uint32_t(words)); }
uint32_t jal(uint32_t target) { return 3u << 26 | ((target >> 2) & 0x03FFFFFF); }
uint32_t jr(uint32_t rs) { return r_type(rs, 0, 0, 0, 8); }
uint32_t syscall_() { return 0x0000000C; }
constexpr uint32_t kNop = 0;

Image image_of(const std::vector<uint32_t>& words, uint32_t base = 0x80010000u) {
  Image img;
  img.base = base;
  img.entry = base;
  for (uint32_t w : words)
    for (int i = 0; i < 4; ++i) img.data.push_back(uint8_t(w >> (8 * i)));
  return img;
}

const std::string& file(const Output& o, const std::string& suffix) {
  for (const auto& f : o.files)
    if (f.first.size() >= suffix.size() && f.first.compare(f.first.size() - suffix.size(), suffix.size(), suffix) == 0)
      return f.second;
  static const std::string none;
  ADD_FAILURE() << "no file " << suffix;
  return none;
}

// Body of one generated function.
std::string body(const std::string& text, const std::string& name) {
  // A game function's code is its direct-call entry; the plain entry is a
  // wrapper around it.
  size_t b = std::string::npos;
  for (size_t p = text.find("TavRet tav_dc_" + name + "(CPUState* cpu,"); p != std::string::npos && b == std::string::npos;
       p = text.find("TavRet tav_dc_" + name + "(CPUState* cpu,", p + 1))
    if (text.compare(text.find('\n', p) - 2, 2, " {") == 0) b = p;  // the definition, not a declaration
  if (b == std::string::npos) b = text.find("void " + name + "(CPUState* cpu) {");
  if (b == std::string::npos) return "";
  size_t e = text.find("\n}\n", b);
  return text.substr(b, e - b + 3);
}

// A macro's definition in a file: from "#define NAME(" to its last line.
std::string macro(const std::string& text, const std::string& name) {
  const size_t at = text.find("#define " + name + "(");
  if (at == std::string::npos) return "";
  size_t end = at;
  do end = text.find('\n', end + 1);
  while (end != std::string::npos && text[end - 1] == '\\');
  return text.substr(at, end - at);
}

size_t count(const std::string& s, const std::string& what) {
  size_t n = 0;
  for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) ++n;
  return n;
}

// Program used by most cases: a caller with a loop and a call, a callee that
// falls through into the next function, and that next function.
//   80010000 f:  addiu t0, zero, 3
//   80010004 L:  addiu t0, t0, -1
//   80010008     bne t0, zero, L
//   8001000C     nop
//   80010010     jal g
//   80010014     nop
//   80010018     sw v0, 0(sp)          <- continuation
//   8001001C     jr ra
//   80010020     nop
//   80010024 g:  addiu v0, zero, 5    (falls through into h)
//   80010028 h:  jr ra
//   8001002C     addiu v0, v0, 1
std::vector<uint32_t> sample() {
  return {addiu(8, 0, 3), addiu(8, 8, -1), bne(8, 0, -2), kNop, jal(0x80010024), kNop, sw(2, 0, 29), jr(31), kNop,
          addiu(2, 0, 5), jr(31), addiu(2, 2, 1)};
}
std::vector<codegen::Symbol> sample_symbols() { return {{0x80010000, 0x24, "f"}, {0x80010024, 4, "g"}, {0x80010028, 8, "h"}}; }

Output gen(Kind kind, const Image& img, const std::vector<codegen::Symbol>& syms = {}) {
  Options o;
  o.kind = kind;
  o.name.assign(1, 't');  // not = "t": g++ 12 warns wrongly (-Wrestrict) there
  return codegen::generate(img, syms, o);
}

TEST(CodegenShape, EntryLabelSwitchListsEveryContinuation) {
  Output o = gen(Kind::Game, image_of(sample()), sample_symbols());
  std::string f = body(file(o, "_part0.cpp"), "func_80010000");
  ASSERT_FALSE(f.empty());
  EXPECT_NE(f.find("switch (label) {\n      case 0x80010018u: tav_at = 0x80010018u; break;\n      default: break;"),
            std::string::npos) << f;
  // The start found there is the place the function's top goes to.
  EXPECT_NE(f.find("    case 0x80010018u: goto L_80010018;\n"), std::string::npos) << f;
  EXPECT_GT(f.find("L_top:"), f.find("switch (label)"));
  // The label is cleared before the switch, and the game writes its entry
  // only when it starts at the entry (after the switch).
  EXPECT_LT(f.find("cpu->pc = 0;"), f.find("switch (label)"));
  EXPECT_GT(f.find("if (tav_at == 0x80010000u) g_psx_last_fn_entry = 0x80010000u;"), f.find("switch (label)"));
  // The defer count goes up before anything else runs (after the locals).
  EXPECT_LT(f.find("g_psx_cyc_bb_defer++;"), f.find("cpu->pc"));
  EXPECT_EQ(f.find("g_psx_cyc_bb_defer++;"), f.rfind("= 0;\n", f.find("g_psx_cyc_bb_defer++;")) + 7);
  // A function without calls has no label switch, only its top's.
  std::string g = body(file(o, "_part0.cpp"), "func_80010024");
  EXPECT_EQ(g.find("switch (label)"), std::string::npos);
  // Its exit writes its registers back and hands the clock back to a
  // direct caller (with whether it ran code that can change the verdicts
  // the caller holds), else to the runtime.
  EXPECT_NE(g.find("L_exit:\n  TAV_WB();\n  if (tav_kept && g_psx_cyc_bb_defer > 1) {\n"
                   "    g_psx_cyc_bb_defer--;\n    return TavRet{tav_clk, tav_spl | TAV_CLEAN_OF(tav_dv)};\n  }\n"
                   "  TAV_OUT();\nL_out:\n"
                   "  psx_cyc_bb_defer_end();\n  return TavRet{0, TAV_LEFT};\n}"),
            std::string::npos) << g;
  EXPECT_NE(file(o, "_part0.cpp").find("void func_80010024(CPUState* cpu) { (void)tav_dc_func_80010024(cpu, 0, 0, 0, 0, 0); }"),
            std::string::npos);
}

// A hot function with a loop keeps the registers it writes in its locals
// alone; its write-back list, defined around it, names exactly those
// registers (t0 and v0 here) and is made wherever the record can be read.
// Every other function writes each register through to the record at once:
// a straight-line one (the sample's h, which writes v0) and a cold one
// (straight-line, over 64 instructions).
//   80010000: L: addiu t0, t0, -1 / addiu v0, v0, 2 / bne t0, zero, L / nop
//   80010010:    jr ra / nop
TEST(CodegenShape, LoopFunctionsWriteRegistersBackWhereTheRecordIsRead) {
  const std::vector<uint32_t> loop = {addiu(8, 8, -1), addiu(2, 2, 2), bne(8, 0, -3), kNop, jr(31), kNop};
  Output o = gen(Kind::Game, image_of(loop), {{0x80010000, 0x18, "loop"}});
  const std::string& text = file(o, "_part0.cpp");
  const std::string f = body(text, "func_80010000");
  ASSERT_FALSE(f.empty());
  EXPECT_EQ(count(f, "cpu->gpr[8] = r8"), 0u) << f;
  EXPECT_EQ(count(f, "cpu->gpr[2] = r2"), 0u) << f;
  // The line the function's definition starts on.
  const size_t fb = text.rfind('\n', text.find(f)) + 1;
  // Its register writes stay in the locals around it (TAV_W).
  const std::string fwb = "#define TAV_WB() (cpu->gpr[2] = r2, cpu->gpr[8] = r8, (void)0)\n"
                          "#undef TAV_W\n#define TAV_W(d, e) (r##d = (e))\n";
  EXPECT_EQ(text.rfind(fwb, fb) + fwb.size(), fb) << text;
  // Emptied again after the function (after its plain entry's wrapper).
  const size_t wrapper = text.find("void func_80010000(CPUState* cpu) {", fb);
  EXPECT_EQ(text.find("#undef TAV_WB\n#define TAV_WB() ((void)0)\n#undef TAV_W\n"
                      "#define TAV_W(d, e) (r##d = (e), cpu->gpr[d] = r##d)\n", fb),
            text.find("\n\n", wrapper) + 2)
      << text;
  // Every handing over of the clock writes back (TAV_OUT), and so does
  // every slow half that leaves generated code, and the exit.
  const std::string& pre = file(o, "tav_prelude_game.h");
  EXPECT_NE(pre.find("#define TAV_OUT() (TAV_WB(), psx_cycle_count = tav_clk"), std::string::npos);
  for (const char* slow : {"tav_block_slow(cpu, pc,", "tav_muldiv_set_slow(cpu,", "tav_muldiv_stall_slow(cpu,",
                           "tav_load_slow<W>(cpu,", "tav_store_slow<W>(cpu,", "tav_write_check<W>(tav_o,"}) {
    const std::string& text = pre;
    const size_t at = text.find(slow, text.find("#define TAV_OUT()"));
    ASSERT_NE(at, std::string::npos) << slow;
    // The line before the call's (a macro's line, without its backslash).
    const size_t ls = text.rfind('\n', at), ps = text.rfind('\n', ls - 1);
    std::string prev = text.substr(ps + 1, ls - ps - 1);
    prev.erase(0, prev.find_first_not_of(' '));
    prev.erase(prev.find_last_not_of(" \\") + 1);
    EXPECT_EQ(prev, "TAV_WB();") << slow;
  }
  EXPECT_NE(f.find("L_exit:\n  TAV_WB();\n"), std::string::npos) << f;

  Output s = gen(Kind::Game, image_of(sample()), sample_symbols());
  const std::string& stext = file(s, "_part0.cpp");
  const std::string h = body(stext, "func_80010028");
  ASSERT_FALSE(h.empty());
  // Written through: the preamble's TAV_W, kept around it.
  EXPECT_EQ(count(h, "TAV_WV(raw, 2, 0x8001002Cu, 0x24420001u, r2, 1u, r2 + 1u);"), 1u) << h;
  EXPECT_NE(file(s, "tav_prelude_game.h").find("#define TAV_W(d, e) (r##d = (e), cpu->gpr[d] = r##d)\n"),
            std::string::npos);
  EXPECT_EQ(stext.find("#define TAV_WB() (cpu->"), std::string::npos) << stext;
  EXPECT_EQ(stext.find("#define TAV_W(d, e) (r##d = (e))"), std::string::npos) << stext;

  std::vector<uint32_t> cold;
  for (int i = 0; i < 70; ++i) cold.push_back(addiu(2, 2, i + 1));
  cold.push_back(jr(31));
  cold.push_back(kNop);
  Output c = gen(Kind::Game, image_of(cold), {{0x80010000, 4u * uint32_t(cold.size()), "cold"}});
  const std::string& ctext = file(c, "_part0.cpp");
  const std::string cf = body(ctext, "func_80010000");
  ASSERT_FALSE(cf.empty());
  EXPECT_EQ(count(cf, "TAV_WV(raw, 2, "), 70u) << cf;
  EXPECT_EQ(ctext.find("#define TAV_WB() (cpu->"), std::string::npos) << ctext;
  EXPECT_EQ(ctext.find("#define TAV_W(d, e) (r##d = (e))"), std::string::npos) << ctext;
}

// A loop function counts its loop's inline RAM accesses in locals, one a
// width and direction, added to the runtime's counters with its registers;
// the store before the loop counts in the runtime's counters at once.
TEST(CodegenShape, LoopFunctionsCountTheirLoopsAccessesInLocals) {
  const std::vector<uint32_t> loop = {sw(31, 0, 29), addiu(8, 8, -1), lw(2, 0, 4), sb(2, 0, 5),
                                      bne(8, 0, -4), kNop, jr(31), kNop};
  Output o = gen(Kind::Game, image_of(loop), {{0x80010000, 0x20, "loop"}});
  const std::string& text = file(o, "_part0.cpp");
  const std::string f = body(text, "func_80010000");
  ASSERT_FALSE(f.empty());
  const size_t fb = text.find(f);
  const std::string local = "#define TAV_NOTE_LOAD(W) ((void)++tav_nl##W)\n";
  const std::string runtime = "#define TAV_NOTE_LOAD(W) ((void)TAV_RAM_LOAD_COUNTS(W, 1u))\n";
  // (A function with a loop pass keeps its accesses' traps ahead of them.)
  const size_t before = text.find("TAV_STORE(4,", fb), on = text.find(local, fb), off = text.find(runtime, fb);
  ASSERT_NE(before, std::string::npos) << f;
  ASSERT_NE(on, std::string::npos) << f;
  EXPECT_LT(before, on) << f;
  EXPECT_LT(on, text.find("TAV_LOAD(4,", fb)) << f;
  EXPECT_LT(text.find("TAV_STORE(1,", fb), off) << f;
  EXPECT_NE(f.find("uint64_t tav_nl4 = 0;"), std::string::npos) << f;
  EXPECT_NE(f.find("uint64_t tav_ns1 = 0;"), std::string::npos) << f;
  EXPECT_EQ(f.find("tav_ns4"), std::string::npos) << f;
  const std::string wb = "TAV_RAM_LOAD_COUNTS(4, tav_nl4), tav_nl4 = 0, TAV_RAM_STORE_COUNTS(1, tav_ns1), tav_ns1 = 0, (void)0)\n";
  const size_t line = text.rfind("#define TAV_WB() (", fb);
  ASSERT_NE(line, std::string::npos);
  EXPECT_EQ(text.substr(text.find('\n', line) + 1 - wb.size(), wb.size()), wb) << text.substr(line, 400);
}

TEST(CodegenShape, SafePointAtEveryBranchJumpAndCall) {
  Output o = gen(Kind::Game, image_of(sample()), sample_symbols());
  std::string f = body(file(o, "_part0.cpp"), "func_80010000");
  // bne: taken target and fall-through; jal: target; jr: target. Each is
  // the inline quiet test, or the full check and a new start there (the
  // preamble's forms: TAV_GO at a branch to a label, which jumps there
  // after its safe point).
  EXPECT_EQ(count(f, "TAV_SAFE(") + count(f, "TAV_GO(") + count(f, "TAV_SAFE_LEAVE("), 4u) << f;
  EXPECT_NE(f.find("    if (taken) TAV_GO(0x80010004u, L_80010004);\n"), std::string::npos) << f;
  EXPECT_NE(f.find("    TAV_SAFE(0x80010010u);\n"), std::string::npos) << f;
  EXPECT_NE(f.find("TAV_SAFE_LEAVE(target);"), std::string::npos) << f;
  const std::string& pre = file(o, "tav_prelude_game.h");
  const std::string full = macro(pre, "TAV_SAFE_IF");
  for (const char* step : {"if (!TAV_QUIET()) {", "TAV_OUT();", "psx_check_interrupts_at(cpu, t);", "tav_at = (t);",
                           "goto L_top;"})
    EXPECT_NE(full.find(step), std::string::npos) << step << full;
  EXPECT_EQ(macro(pre, "TAV_SAFE"), "#define TAV_SAFE(t) TAV_SAFE_IF(t, 0)");
  EXPECT_EQ(macro(pre, "TAV_SAFE_LEAVE"), "#define TAV_SAFE_LEAVE(t) TAV_SAFE_IF(t, 1)");
  EXPECT_NE(macro(pre, "TAV_GO").find("TAV_SAFE(t);"), std::string::npos);
  // The call stores the return address (in the record too), offers the
  // safe point at the target and calls it directly while the dispatcher
  // would run it, else leaves it to the dispatcher.
  EXPECT_NE(f.find("TAV_W(31, 0x80010018u);"), std::string::npos) << f;
  EXPECT_NE(f.find("cpu->pc = 0;\n      TAV_WB();\n      if (__builtin_expect(g_psx_call_watch != nullptr, 0)) {\n"
                   "        g_psx_call_watch(cpu, 0x80010024u);\n      }\n      const TavRet tav_r = tav_dc_func_80010024("),
            std::string::npos) << f;
  // After a full check there, the call goes to the dispatcher while the
  // function trace wants every dispatch.
  EXPECT_NE(f.find("    TAV_SAFE_LEAVE(0x80010024u);\n"), std::string::npos) << f;
  EXPECT_NE(full.find("if ((leaving) && !fntrace_dispatch_quiet()) {  \\\n        cpu->pc = (t);                               \\\n"
                      "        goto L_out;"),
            std::string::npos)
      << full;
  EXPECT_NE(f.find("tav_native_ok(&tav_ok_call, 0x80010024u)"), std::string::npos) << f;
  // The clock goes to the callee and comes back with the return; the
  // continuation then runs at once with the registers read again.
  const size_t call = f.find("const TavRet tav_r = tav_dc_func_80010024(cpu, tav_clk, tav_lim, tav_spl, tav_gate, 1);\n"
                             "      if (cpu->pc == 0x80010018u");
  EXPECT_NE(call, std::string::npos) << f;
  EXPECT_NE(f.find("if (!(tav_r.spl & TAV_LEFT)) {\n          tav_clk = tav_r.clk;\n          tav_spl = (uint32_t)tav_r.spl;\n"
                   "          r2 = cpu->gpr[2];\n", call),
            std::string::npos) << f;
  EXPECT_NE(f.find("goto L_80010018;", call), std::string::npos) << f;
  EXPECT_NE(f.find("cpu->pc = 0x80010024u;\n    goto L_exit;"), std::string::npos) << f;
}

TEST(CodegenShape, BlockChargesNeverBelowInstructionCount) {
  Output o = gen(Kind::Game, image_of(sample()), sample_symbols());
  std::string f = body(file(o, "_part0.cpp"), "func_80010000");
  // Blocks: 80010000 (1), 80010004 loop (3), 80010010 call (2), 80010018 (3).
  // Every block: the slice offer and a charge of the same instruction count.
  std::map<std::string, int> got;
  const std::string key = "TAV_BLOCK(0x";
  for (size_t p = f.find(key); p != std::string::npos; p = f.find(key, p + 1)) {
    unsigned addr = 0, n = 0, c = 0;
    ASSERT_EQ(std::sscanf(f.c_str() + p, "TAV_BLOCK(0x%Xu, %uu, %uu);", &addr, &n, &c), 3);
    EXPECT_EQ(n, c);
    char a[16];
    std::snprintf(a, sizeof a, "%08X", addr);
    got[a] = int(c);
  }
  std::map<std::string, int> want{{"80010000", 1}, {"80010004", 3}, {"80010010", 2}, {"80010018", 3}};
  EXPECT_EQ(got, want) << f;
}

// A lean function (here a cold one: 76 straight-line instructions) writes
// the full forms once, at its end: each safe point is its quiet test and
// the target, each block charge its test, the rest in L_safe,
// L_safe_leave and L_charge, and the top resumes after a block's charge at
// the block's address + 1. By hand: blocks at 80010000 (to the bne and its
// slot), 80010120 (the fall-through) and 80010124 (the branch target); safe
// points at the taken branch and the fall-through (both inside) and at the
// return (leaving).
//   80010000: addiu t0, t0, 1 (70 times) / bne t0, zero, +2 / nop /
//   80010120: addiu / 80010124: addiu / jr ra / nop
TEST(CodegenShape, LeanFunctionsWriteTheFullFormsOnce) {
  std::vector<uint32_t> w(70, addiu(8, 8, 1));
  for (uint32_t x : {bne(8, 0, 2), kNop, addiu(8, 8, 1), addiu(8, 8, 1), jr(31), kNop}) w.push_back(x);
  Output o = gen(Kind::Game, image_of(w), {{0x80010000u, 76 * 4, "f"}});
  const std::string f = body(file(o, "_part0.cpp"), "func_80010000");
  ASSERT_FALSE(f.empty());
  EXPECT_EQ(count(f, "TAV_BLOCK("), 0u) << f;
  EXPECT_EQ(count(f, "TAV_BLOCK_LEAN("), 3u) << f;
  for (const char* a : {"80010000", "80010120", "80010124"}) {
    const std::string at = std::string("0x") + a + "u";
    const std::string resume = std::string("0x") + a;
    EXPECT_NE(f.find("  TAV_BLOCK_LEAN(" + at + ", "), std::string::npos) << a << f;
    EXPECT_NE(f.find("u);\nC_" + std::string(a) + ":\n"), std::string::npos) << a << f;
    char c[48];
    std::snprintf(c, sizeof c, "    case 0x%08Xu: goto C_%s;\n", unsigned(std::stoul(a, nullptr, 16) | 1u), a);
    EXPECT_NE(f.find(c), std::string::npos) << a << f;
  }
  EXPECT_EQ(count(f, "TAV_SAFE_TAIL") + count(f, "TAV_GO_TAIL("), 3u) << f;
  EXPECT_NE(f.find("if (taken) TAV_GO_TAIL(0x80010124u, L_80010124);\n"), std::string::npos) << f;
  EXPECT_NE(f.find("TAV_SAFE_TAIL(0x80010120u);\n"), std::string::npos) << f;
  EXPECT_NE(f.find("TAV_SAFE_TAIL_LEAVE(target);\n"), std::string::npos) << f;
  const std::string& pre = file(o, "tav_prelude_game.h");
  EXPECT_NE(macro(pre, "TAV_SAFE_TAIL_IF").find("if (!TAV_QUIET()) {           \\\n      tav_at = (t);               \\\n"
                                                 "      goto tail;"),
            std::string::npos)
      << macro(pre, "TAV_SAFE_TAIL_IF");
  EXPECT_EQ(macro(pre, "TAV_SAFE_TAIL"), "#define TAV_SAFE_TAIL(t) TAV_SAFE_TAIL_IF(t, L_safe)");
  EXPECT_EQ(macro(pre, "TAV_SAFE_TAIL_LEAVE"), "#define TAV_SAFE_TAIL_LEAVE(t) TAV_SAFE_TAIL_IF(t, L_safe_leave)");
  EXPECT_NE(macro(pre, "TAV_GO_TAIL").find("TAV_SAFE_TAIL(t);"), std::string::npos);
  // The full forms, once each.
  EXPECT_EQ(count(f, "psx_check_interrupts_at("), 2u) << f;
  EXPECT_NE(f.find("L_safe:\n  TAV_OUT();\n  psx_check_interrupts_at(cpu, tav_at);\n  goto L_top;\n"), std::string::npos) << f;
  EXPECT_NE(f.find("L_safe_leave:\n  TAV_OUT();\n  psx_check_interrupts_at(cpu, tav_at);\n  if (!fntrace_dispatch_quiet()) {\n"
                   "    cpu->pc = tav_at;\n    goto L_out;\n  }\n  goto L_top;\n"),
            std::string::npos) << f;
  EXPECT_EQ(count(f, "tav_block_run("), 1u) << f;
  EXPECT_NE(f.find("L_charge:\n  if (tav_block_run(cpu, tav_at & ~1u, tav_bi, tav_bn, tav_clk, tav_spl)) goto L_out;\n"
                   "  goto L_top;\n"),
            std::string::npos) << f;
}

// A widescreen site takes its function's form, except in a lean function's
// short loop (a branch back over fewer than 64 instructions), where it takes
// the hot one (the _HOT macros: the filter bit inline). By hand, with n
// addius in the long loop:
//   80010000: addiu t0, zero, 0          outside any loop
//   80010004: lw t1, 0(a0)               the wait: 80010004 to 8001000C
//   80010008: bne t1, zero, 80010004
//   8001000C: nop
//   80010010: addiu t0, t0, 1 (n times)  the long loop, n instructions back
//   80010010 + 4n: bne t0, t2, 80010010 / nop / jr ra / nop
// 300 addius make the function lean by its size (308 instructions); 20 make
// it hot, where every site has the hot form already.
TEST(CodegenShape, SitesInALeanFunctionsShortLoopsTakeTheHotForm) {
  struct Case { uint32_t n; bool lean; };
  for (Case c : {Case{300, true}, Case{20, false}}) {
    std::vector<uint32_t> w = {addiu(8, 0, 0), lw(9, 0, 4), bne(9, 0, -2), kNop};
    for (uint32_t i = 0; i < c.n; ++i) w.push_back(addiu(8, 8, 1));
    for (uint32_t x : {bne(8, 10, -int(c.n) - 1), kNop, jr(31), kNop}) w.push_back(x);
    Output o = gen(Kind::Game, image_of(w), {{0x80010000u, uint32_t(w.size() * 4), "f"}});
    const std::string f = body(file(o, "_part0.cpp"), "func_80010000");
    ASSERT_FALSE(f.empty()) << c.n;
    char back[40];
    std::snprintf(back, sizeof back, "TAV_WS_BR(0x%08Xu, ", unsigned(0x80010010u + 4 * c.n));
    EXPECT_EQ(f.find("TAV_BLOCK_LEAN(") != std::string::npos, c.lean) << c.n << f;
    EXPECT_EQ(count(f, "_HOT("), c.lean ? 2u : 0u) << c.n << f;
    EXPECT_EQ(f.find("TAV_WL_HOT(9, 0x80010004u, ") != std::string::npos, c.lean) << c.n << f;
    EXPECT_EQ(f.find("TAV_WS_BR_HOT(0x80010008u, ") != std::string::npos, c.lean) << c.n << f;
    EXPECT_EQ(f.find("TAV_WL(9, 0x80010004u, ") != std::string::npos, !c.lean) << c.n << f;
    // The adds outside the short loop (their precision class "mov" and "raw").
    EXPECT_NE(f.find("TAV_WV(mov, 8, 0x80010000u, "), std::string::npos) << c.n << f;
    EXPECT_NE(f.find("TAV_WV(raw, 8, 0x80010010u, "), std::string::npos) << c.n << f;
    EXPECT_NE(f.find(back), std::string::npos) << c.n << f;
  }
}

// A leaf callee of one block that leaves ra alone runs inside its caller at
// a direct call, with the charge its own body makes; one that writes ra is
// called through its direct entry.
//   80010000 f:     jal leaf / nop / jal other / nop / jr ra / nop
//   80010018 leaf:  lw t0, 0(a0) / jr ra / add v0, t0, a1
//   80010024 other: addiu ra, ra, 8 / jr ra / nop
TEST(CodegenShape, ShortLeafCalleeRunsInsideItsCaller) {
  const std::vector<uint32_t> words = {jal(0x80010018), kNop, jal(0x80010024), kNop, jr(31), kNop,
                                       lw(8, 0, 4), jr(31), add(2, 8, 5), addiu(31, 31, 8), jr(31), kNop};
  Output o = gen(Kind::Game, image_of(words), {{0x80010000, 0x18, "f"}, {0x80010018, 0xC, "leaf"}, {0x80010024, 0xC, "other"}});
  const std::string text = file(o, "_part0.cpp");
  const std::string f = body(text, "func_80010000"), leaf = body(text, "func_80010018");
  ASSERT_FALSE(f.empty());
  ASSERT_FALSE(leaf.empty());
  EXPECT_EQ(f.find("tav_dc_func_80010018("), std::string::npos) << f;
  EXPECT_NE(f.find("const TavRet tav_r = tav_dc_func_80010024(cpu, tav_clk, tav_lim, tav_spl, tav_gate, 1);"),
            std::string::npos) << f;
  // The callee's own block charge, the same in both places.
  const std::string key = "TAV_BLOCK(0x80010018u, ";
  const size_t own = leaf.find(key);
  ASSERT_NE(own, std::string::npos) << leaf;
  const size_t own_end = leaf.find(");\n", own);
  const std::string args = leaf.substr(own + key.size(), own_end - own - key.size());  // "3u, <cost>, <bound>"
  const std::string n = args.substr(0, args.find(", "));
  const std::string cost = args.substr(args.find(", ") + 2, args.rfind(", ") - args.find(", ") - 2);
  // Its test's bound: the charge with the load's bus wait, a constant.
  EXPECT_EQ(cost, "(3u + (tav_ltm & 6u))") << leaf;
  EXPECT_EQ(args.substr(args.rfind(", ") + 2), "9u") << leaf;
  const size_t in = f.find("g_psx_last_fn_entry = 0x80010018u;");
  ASSERT_NE(in, std::string::npos) << f;
  EXPECT_NE(f.find("const uint32_t tav_n = " + cost + ";", in), std::string::npos) << cost << "\n" << f;
  EXPECT_NE(f.find("tav_block_slow(cpu, 0x80010018u, " + n + ", tav_n, tav_clk, tav_spl, tav_lim, tav_gate);", in),
            std::string::npos)
      << f;
  // The load, the return's safe point at the continuation and the way on.
  const size_t load = f.find("TAV_LOAD_AT(4, v, a, 3u, ", in);
  const size_t ret = f.find("const uint32_t target = r31;", in);
  EXPECT_LT(load, ret) << f;
  EXPECT_NE(f.find("psx_check_interrupts_at(cpu, target);", ret), std::string::npos) << f;
  EXPECT_LT(f.find("r8, r5, r8 + r5);", ret), f.find("if (!TAV_QUIET())", ret)) << "the delay slot before the safe point";
  EXPECT_NE(f.find("tav_native_ok(&tav_ok_back, 0x80010008u))) {\n          TAV_DV_KEEP(0x00000001u, tav_ok_call, "
                   "tav_ok_back);\n          goto L_80010008;",
                   ret),
            std::string::npos) << f;
  // The callee's level of deferred flushing: open exactly around its two
  // calls that can run guest code (the slice runner at its block, the full
  // safe point at its return), untouched on the way through; the call is
  // made at any depth (the depth test guards the host stack, which it does
  // not use). The other callee, a host call, keeps the depth test.
  const size_t cont = f.find("goto L_80010008;", ret);
  const std::string inl = f.substr(in, cont - in);
  EXPECT_EQ(count(inl, "g_psx_cyc_bb_defer++;"), 2u) << inl;
  EXPECT_EQ(count(inl, "g_psx_cyc_bb_defer--;"), 2u) << inl;
  EXPECT_NE(inl.find("g_psx_cyc_bb_defer++;\n        cpu->pc = 0;\n        TAV_WB();\n        const uint32_t tav_b = "
                     "tav_block_slow("),
            std::string::npos) << inl;
  EXPECT_NE(inl.find("tav_clk, tav_spl, tav_lim, tav_gate);\n        g_psx_cyc_bb_defer--;\n"), std::string::npos) << inl;
  EXPECT_NE(inl.find("g_psx_cyc_bb_defer++;\n          cpu->pc = 0;\n          psx_check_interrupts_at(cpu, target);\n"
                     "          g_psx_cyc_bb_defer--;\n"),
            std::string::npos) << inl;
  EXPECT_EQ(count(f, "g_psx_cyc_bb_defer < 24"), 1u) << f;
  EXPECT_LT(f.find("g_psx_cyc_bb_defer < 24"), f.find("tav_dc_func_80010024(cpu,")) << f;
  EXPECT_GT(f.find("g_psx_cyc_bb_defer < 24"), cont) << f;
}

// While the runtime's call watch is set, a direct call shows itself to it
// before the callee runs, with the registers in the record: a callee run
// inside its caller then takes the argument registers back from the record
// (the watch may point them elsewhere), one run through its direct entry
// reads them there anyway. A shard's code has no watch (its direct calls
// are refused while one is set).
//   80010000 f:     jal leaf / nop / jal other / nop / jr ra / nop
//   80010018 leaf:  lw t0, 0(a0) / jr ra / add v0, t0, a1
//   80010024 other: addiu ra, ra, 8 / jr ra / nop
TEST(CodegenShape, DirectCallsShowThemselvesToTheCallWatch) {
  const std::vector<uint32_t> words = {jal(0x80010018), kNop, jal(0x80010024), kNop, jr(31), kNop,
                                       lw(8, 0, 4), jr(31), add(2, 8, 5), addiu(31, 31, 8), jr(31), kNop};
  const std::vector<codegen::Symbol> syms = {{0x80010000, 0x18, "f"}, {0x80010018, 0xC, "leaf"}, {0x80010024, 0xC, "other"}};
  const std::string f = body(file(gen(Kind::Game, image_of(words), syms), "_part0.cpp"), "func_80010000");
  ASSERT_FALSE(f.empty());
  // a0 read by the load, a1 by the return's delay slot.
  const std::string inlined = "if (__builtin_expect(g_psx_call_watch != nullptr, 0)) {\n        TAV_WB();\n"
                              "        g_psx_call_watch(cpu, 0x80010018u);\n        r4 = cpu->gpr[4];\n"
                              "        r5 = cpu->gpr[5];\n      }\n";
  const size_t at = f.find(inlined);
  ASSERT_NE(at, std::string::npos) << f;
  EXPECT_LT(at, f.find("g_psx_last_fn_entry = 0x80010018u;")) << "before the callee's body";
  EXPECT_LT(f.find("tav_native_ok(&tav_ok_call, 0x80010018u)"), at) << "after the verdict";
  EXPECT_NE(f.find("TAV_WB();\n      if (__builtin_expect(g_psx_call_watch != nullptr, 0)) {\n"
                   "        g_psx_call_watch(cpu, 0x80010024u);\n      }\n      const TavRet tav_r = tav_dc_func_80010024("),
            std::string::npos) << f;
  EXPECT_EQ(count(f, "g_psx_call_watch(cpu, "), 2u) << f;
  Options opt;
  opt.kind = Kind::Shard;
  opt.name = "s";
  const std::string shard = file(codegen::generate(image_of(words), syms, opt), "_part0.cpp");
  EXPECT_NE(shard.find("tav_native_ok(&tav_ok_call, 0x80010018u)"), std::string::npos) << shard;
  EXPECT_EQ(shard.find("g_psx_call_watch"), std::string::npos) << shard;
}

// A HI/LO read waits for the unit unless straight-line code since the
// multiply has charged at least its longest latency (14 cycles): MULT,
// then k one-cycle instructions and the MFLO, which is charged before it
// reads, issue the read k + 1 cycles after the multiply started. A label
// in between (a place entered from elsewhere) keeps the wait.
TEST(CodegenShape, HiLoReadWaitsOnlyWhereTheResultCanBeLate) {
  auto program = [](uint32_t k, bool label) {
    std::vector<uint32_t> w{r_type(4, 5, 0, 0, 0x18)};  // mult a0, a1
    for (uint32_t i = 0; i < k; ++i) w.push_back(addiu(8, 8, 1));
    w.push_back(r_type(0, 0, 2, 0, 0x12));  // mflo v0
    // A loop back to the second ADDIU makes it a label.
    if (label) w.insert(w.end(), {bne(8, 0, -int(k) - 1), kNop});
    w.push_back(jr(31));
    w.push_back(kNop);
    return body(file(gen(Kind::Game, image_of(w)), "_part0.cpp"), "func_80010000");
  };
  const std::string late = program(12, false), ready = program(13, false), joined = program(13, true);
  EXPECT_EQ(count(late, "TAV_MULDIV_STALL();"), 1u) << late;
  EXPECT_EQ(count(late, "TAV_MULDIV_READY();"), 0u) << late;
  EXPECT_EQ(count(ready, "TAV_MULDIV_READY();"), 1u) << ready;
  EXPECT_EQ(count(ready, "TAV_MULDIV_STALL();"), 0u) << ready;
  EXPECT_EQ(count(joined, "TAV_MULDIV_STALL();"), 1u) << joined;
  // A read that starts its block (here the one after the MULT, which ends
  // its own) waits with its block's charge in a hot function; a cold one
  // (over 64 instructions of straight-line code before) charges and waits
  // apart. Neither is the read proven ready.
  const std::string first = program(0, false);
  EXPECT_EQ(count(first, "TAV_BLOCK_STALL(0x80010004u, 1u, 1u);\n  TAV_W(2, cpu->lo);"), 1u) << first;
  EXPECT_EQ(count(first, "TAV_MULDIV_STALL();"), 0u) << first;
  EXPECT_EQ(count(late, "TAV_BLOCK_STALL("), 0u) << late;
  std::vector<uint32_t> cold;
  for (int i = 0; i < 70; ++i) cold.push_back(addiu(8, 8, 1));
  cold.insert(cold.end(), {r_type(4, 5, 0, 0, 0x18), r_type(0, 0, 2, 0, 0x12), jr(31), kNop});
  const std::string lean = body(file(gen(Kind::Game, image_of(cold)), "_part0.cpp"), "func_80010000");
  EXPECT_EQ(count(lean, "TAV_BLOCK_LEAN(0x8001011Cu, 1u, 1u, 0u);\nC_8001011C:\n  TAV_MULDIV_STALL();"), 1u) << lean;
  EXPECT_EQ(count(lean, "TAV_BLOCK_STALL("), 0u) << lean;
}

// A loop function holds HI and LO in one local (HI the upper half) and the
// unit's ready cycle in its own, written back with the registers: no HI/LO
// store or load of the record in its code but the reload where it takes the
// record. A function without a loop keeps them in the record.
TEST(CodegenShape, LoopFunctionsHoldHiLoAndTheReadyCycleInLocals) {
  const uint32_t mult = r_type(4, 5, 0, 0, 0x18), divu = r_type(4, 5, 0, 0, 0x1B);
  const uint32_t mflo = r_type(0, 0, 2, 0, 0x12), mfhi = r_type(0, 0, 3, 0, 0x10), mthi = r_type(2, 0, 0, 0, 0x11);
  //   80010000 L: mult a0, a1 / mflo v0 / mthi v0 / addiu a0, v0, 1 / bne a0, zero, L / nop
  //   80010018    divu a0, a1 / mfhi v1 / jr ra / nop
  const std::vector<uint32_t> loop = {mult, mflo, mthi, addiu(4, 2, 1), bne(4, 0, -5), kNop, divu, mfhi, jr(31), kNop};
  Output o = gen(Kind::Game, image_of(loop), {{0x80010000, 0x28, "loop"}});
  const std::string& text = file(o, "_part0.cpp");
  const std::string f = body(text, "func_80010000");
  ASSERT_FALSE(f.empty());
  // The checked code, and the loop's pass copy after it (from its label
  // P_ on), which holds the loop's multiply and reads as well.
  const size_t copy = f.find("\nP_");
  ASSERT_NE(copy, std::string::npos) << f;
  const std::string checked = f.substr(0, copy), pass = f.substr(copy);
  for (const char* form : {"tav_hilo = (uint64_t)p;", "r2 = (uint32_t)tav_hilo;",
                           "tav_hilo = (uint32_t)tav_hilo | (uint64_t)r2 << 32;",
                           "{ uint32_t lo, hi; tav_divu(lo, hi, r4, r5); tav_hilo = (uint64_t)hi << 32 | lo; }",
                           "r3 = (uint32_t)(tav_hilo >> 32);", "uint64_t tav_hilo = 0;"})
    EXPECT_EQ(count(checked, form), 1u) << form << "\n" << f;
  for (const char* form : {"tav_hilo = (uint64_t)p;", "r2 = (uint32_t)tav_hilo;",
                           "tav_hilo = (uint32_t)tav_hilo | (uint64_t)r2 << 32;"})
    EXPECT_EQ(count(pass, form), 1u) << form << "\n" << pass;
  EXPECT_EQ(count(f, "cpu->lo = "), 0u) << f;
  EXPECT_EQ(count(f, "cpu->hi = "), 0u) << f;
  EXPECT_EQ(count(f, "= cpu->lo;"), 0u) << f;
  EXPECT_EQ(count(f, "muldiv_ready_cycle = "), 0u) << f;
  // Taken from the record wherever the registers are.
  EXPECT_EQ(count(f, "tav_hilo = (uint64_t)cpu->hi << 32 | cpu->lo;"), count(f, "r4 = cpu->gpr[4];")) << f;
  EXPECT_GE(count(f, "r4 = cpu->gpr[4];"), 2u) << f;
  // Written back with the registers, the fast halves' own store of the
  // ready cycle emptied around the function and put back after it.
  const size_t fb = text.rfind('\n', text.find(f)) + 1;
  const std::string wb =
      "#define TAV_WB() (cpu->gpr[2] = r2, cpu->gpr[3] = r3, cpu->gpr[4] = r4, cpu->lo = (uint32_t)tav_hilo, "
      "cpu->hi = (uint32_t)(tav_hilo >> 32), cpu->muldiv_ready_cycle = tav_mdr, (void)0)\n"
      "#undef TAV_W\n#define TAV_W(d, e) (r##d = (e))\n#undef TAV_MDR_PUT\n#define TAV_MDR_PUT() ((void)0)\n";
  EXPECT_EQ(text.rfind(wb, fb) + wb.size(), fb) << text;
  EXPECT_NE(text.find("#define TAV_MDR_PUT() (cpu->muldiv_ready_cycle = tav_mdr)\n", fb), std::string::npos);
  const std::string& pre = file(o, "tav_prelude_game.h");
  const size_t set = pre.find("#define TAV_MULDIV_SET(lat)");
  ASSERT_NE(set, std::string::npos);
  const std::string set_macro = pre.substr(set, pre.find("while (0)", set) - set);
  EXPECT_NE(set_macro.find("TAV_MDR_PUT();"), std::string::npos) << set_macro;
  EXPECT_EQ(set_macro.find("cpu->muldiv_ready_cycle = tav_mdr;"), std::string::npos) << set_macro;
  // Without the loop (the branch a NOP): the record.
  std::vector<uint32_t> flat = loop;
  flat[4] = kNop;
  const std::string g = body(file(gen(Kind::Game, image_of(flat), {{0x80010000, 0x28, "flat"}}), "_part0.cpp"),
                             "func_80010000");
  ASSERT_FALSE(g.empty());
  EXPECT_EQ(count(g, "tav_hilo"), 0u) << g;
  EXPECT_EQ(count(g, "cpu->lo = (uint32_t)p; cpu->hi = (uint32_t)((uint64_t)p >> 32);"), 1u) << g;
  EXPECT_EQ(count(g, "tav_divu(cpu->lo, cpu->hi, r4, r5);"), 1u) << g;
  EXPECT_EQ(count(g, "TAV_W(2, cpu->lo);"), 1u) << g;
}

// A call in a loop asks for its verdicts once: the function holds them
// (tav_dv, a bit a call site) from the pass where both held for the epoch
// until it runs code that can change them, where the bit is cleared.
TEST(CodegenShape, DirectCallsInALoopHoldTheirVerdicts) {
  //   80010000 f:  jal leaf / nop / addiu s0, s0, -1 / bne s0, zero, f / nop / jr ra / nop
  //   8001001C leaf: jr ra / addiu v0, a0, 1
  const std::vector<uint32_t> words = {jal(0x8001001C), kNop, addiu(16, 16, -1), bne(16, 0, -4), kNop, jr(31), kNop,
                                       jr(31), addiu(2, 4, 1)};
  Output o = gen(Kind::Game, image_of(words), {{0x80010000, 0x1C, "f"}, {0x8001001C, 8, "leaf"}});
  const std::string& text = file(o, "_part0.cpp");
  const std::string f = body(text, "func_80010000");
  ASSERT_FALSE(f.empty());
  // The call's test: the held verdict first.
  EXPECT_NE(f.find("if (((tav_dv & 0x00000001u) != 0 || tav_ok_call == g_psx_native_epoch || "
                   "tav_native_ok(&tav_ok_call, 0x8001001Cu))) {"),
            std::string::npos) << f;
  // The return: held, straight on; otherwise the full test, after which the
  // verdicts are held when both are for the epoch.
  const size_t ret = f.find("const uint32_t target = r31;");
  ASSERT_NE(ret, std::string::npos) << f;
  const std::string tail = f.substr(ret);
  const size_t held = tail.find("if ((tav_dv & 0x00000001u) != 0) goto L_80010008;");
  const size_t full = tail.find("if ((g_psx_call_bail | g_rfe_escape_pending) == 0 &&");
  const size_t keep = tail.find("TAV_DV_KEEP(0x00000001u, tav_ok_call, tav_ok_back);\n          goto L_80010008;");
  EXPECT_NE(held, std::string::npos) << tail;
  EXPECT_LT(held, full) << tail;
  EXPECT_LT(full, keep) << tail;
  EXPECT_NE(keep, std::string::npos) << tail;
  const std::string& pre = file(o, "tav_prelude_game.h");
  EXPECT_NE(pre.find("#define TAV_DV_KEEP(bit, ok_call, ok_back) \\\n  ((((ok_call) ^ g_psx_native_epoch) | "
                     "((ok_back) ^ g_psx_native_epoch)) == 0 ? (void)(tav_dv |= (bit)) : (void)0)"),
            std::string::npos);
  // Per pass no count, no pending PC and no entry store: the count in a
  // local handed over with the registers; the entry stored while the
  // verdicts are not held (its one call site); the pending PC made 0 in
  // the callee's two calls into the runtime.
  const size_t in = f.find("tav_native_ok(&tav_ok_call, 0x8001001Cu))) {");
  const std::string inl = f.substr(in, f.find("L_back_80010000:") - in);
  EXPECT_EQ(count(inl, "g_game_compiled_dispatches"), 0u) << inl;
  EXPECT_EQ(count(inl, "TAV_DCN();"), 1u) << inl;
  EXPECT_EQ(count(inl, "if ((tav_dv & 0x00000001u) == 0) g_psx_last_fn_entry = 0x8001001Cu;"), 1u) << inl;
  EXPECT_EQ(count(inl, "cpu->pc = 0;"), 2u) << inl;
  EXPECT_NE(inl.find("cpu->pc = 0;\n        TAV_WB();\n        const uint32_t tav_b = tav_block_slow("), std::string::npos)
      << inl;
  EXPECT_NE(inl.find("cpu->pc = 0;\n          psx_check_interrupts_at(cpu, target);"), std::string::npos) << inl;
  const size_t fb = text.rfind('\n', text.find(f)) + 1;
  const size_t def = text.rfind("#define TAV_WB() (", fb);
  const std::string wb = text.substr(def, text.find('\n', def) - def);
  EXPECT_NE(wb.find("g_game_compiled_dispatches += tav_dcn, tav_dcn = 0, "), std::string::npos) << wb;
  EXPECT_NE(text.find("#define TAV_DCN() ((void)++tav_dcn)\n", def), std::string::npos);
  EXPECT_LT(text.find("#define TAV_DCN() ((void)++tav_dcn)\n", def), fb);
  EXPECT_NE(text.find("#define TAV_DCN() ((void)++g_game_compiled_dispatches)\n", fb), std::string::npos);
  // Cleared wherever the function takes the runtime's state, at a store's
  // slow half (and the write check's), and after a write to SR or CAUSE.
  for (const char* m : {"#define TAV_TAKE(st)", "#define TAV_TICK_BACK()", "#define TAV_STORE_SLOW(W, addr, val)",
                        "#define TAV_COP0_WRITTEN()", "#define TAV_STORE_MARK_OR(W, addr, val, gate, mark, ...)"}) {
    const size_t at = pre.find(m);
    ASSERT_NE(at, std::string::npos) << m;
    const std::string macro = pre.substr(at, pre.find("while (0)", at) - at);
    EXPECT_NE(macro.find("tav_dv = 0;"), std::string::npos) << macro;
  }
  // Two call sites: each its own bit, and the entry stored on every call.
  const std::vector<uint32_t> two = {jal(0x80010024), kNop, jal(0x80010024), kNop, addiu(16, 16, -1), bne(16, 0, -6),
                                     kNop, jr(31), kNop, jr(31), addiu(2, 4, 1)};
  const std::string t2 = body(file(gen(Kind::Game, image_of(two), {{0x80010000, 0x24, "f"}, {0x80010024, 8, "leaf"}}),
                                   "_part0.cpp"),
                              "func_80010000");
  ASSERT_FALSE(t2.empty());
  // The loop's pass copy (from its label P_ on, after the checked code)
  // asks the same bits as the checked calls.
  const size_t copy2 = t2.find("\nP_");
  ASSERT_NE(copy2, std::string::npos) << t2;
  const std::string checked2 = t2.substr(0, copy2), pass2 = t2.substr(copy2);
  for (const std::string* part : {&checked2, &pass2}) {
    EXPECT_EQ(count(*part, "(tav_dv & 0x00000001u) != 0 || tav_ok_call"), 1u) << *part;
    EXPECT_EQ(count(*part, "(tav_dv & 0x00000002u) != 0 || tav_ok_call"), 1u) << *part;
  }
  EXPECT_EQ(count(checked2, "      g_psx_last_fn_entry = 0x80010024u;"), 2u) << checked2;
  EXPECT_EQ(count(pass2, "    g_psx_last_fn_entry = 0x80010024u;"), 2u) << pass2;
  // A callee called on the host stack (its multiply keeps it out of the
  // caller) tells whether it ran any of that code: its entry sets the
  // clean bit, its answer carries it, and the caller keeps what it holds
  // over a clean callee, else drops it and keeps this site's again when
  // both verdicts hold.
  const std::vector<uint32_t> host = {jal(0x8001001C), kNop, addiu(16, 16, -1), bne(16, 0, -4), kNop, jr(31), kNop,
                                      r_type(4, 5, 0, 0, 0x18), jr(31), kNop};
  const Output ho = gen(Kind::Game, image_of(host), {{0x80010000, 0x1C, "f"}, {0x8001001C, 0xC, "g"}});
  const std::string& htext = file(ho, "_part0.cpp");
  const std::string hf = body(htext, "func_80010000"), hg = body(htext, "func_8001001C");
  ASSERT_FALSE(hf.empty());
  ASSERT_FALSE(hg.empty());
  const size_t call = hf.find("const TavRet tav_r = tav_dc_func_8001001C(cpu, tav_clk, tav_lim, tav_spl, tav_gate, 1);");
  ASSERT_NE(call, std::string::npos) << hf;
  const std::string after = hf.substr(call);
  EXPECT_NE(after.find("if (cpu->pc == 0x80010008u &&\n          (((tav_dv & 0x00000001u) != 0 && (tav_r.spl & TAV_CLEAN) "
                       "!= 0) ||\n           ((g_psx_call_bail | g_rfe_escape_pending) == 0 &&"),
            std::string::npos) << after;
  const size_t drop = after.find("if ((tav_r.spl & TAV_CLEAN) == 0) tav_dv = 0;\n");
  const size_t again = after.find("if ((tav_dv & 0x00000001u) == 0) TAV_DV_KEEP(0x00000001u, tav_ok_call, tav_ok_back);\n"
                                  "          goto L_80010008;");
  EXPECT_NE(drop, std::string::npos) << after;
  EXPECT_LT(drop, again) << after;
  EXPECT_NE(again, std::string::npos) << after;
  EXPECT_NE(hg.find("tav_kept = 1;\n    tav_dv = TAV_DV_CLEAN;\n"), std::string::npos) << hg;
  EXPECT_NE(hg.find("return TavRet{tav_clk, tav_spl | TAV_CLEAN_OF(tav_dv)};"), std::string::npos) << hg;
  EXPECT_EQ(count(hg, "return TavRet{0, TAV_LEFT};"), 1u) << hg;
  EXPECT_NE(file(o, "tav_prelude_game.h").find("#define TAV_DV_CLEAN 0x80000000u\n#define TAV_CLEAN (1ull << 33)\n"
                       "#define TAV_CLEAN_OF(dv) ((uint64_t)((dv) >> 31) << 33)\n"),
            std::string::npos);
}

TEST(CodegenShape, FallThroughCallsTheNextFunctionOnlyInTheGame) {
  Output game = gen(Kind::Game, image_of(sample()), sample_symbols());
  std::string g = body(file(game, "_part0.cpp"), "func_80010024");
  EXPECT_NE(g.find("TAV_OUT();\n  if (psx_game_text_native_ok(0x80010028u)) func_80010028(cpu);\n"
                   "  else cpu->pc = 0x80010028u;\n  goto L_out;"),
            std::string::npos) << g;
  Output bios = gen(Kind::Bios, image_of(sample(), 0xBFC00000u),
                    {{0xBFC00000, 0x24, "f"}, {0xBFC00024, 4, "g"}, {0xBFC00028, 8, "h"}});
  std::string b = body(file(bios, "_part0.cpp"), "OpenBIOS_func_1FC00024");
  ASSERT_FALSE(b.empty());
  EXPECT_EQ(b.find("psx_game_text_native_ok"), std::string::npos);
  EXPECT_NE(b.find("cpu->pc = 0xBFC00028u;\n  goto L_out;"), std::string::npos) << b;
}

// A BIOS function without a loop writes its registers through, but counts
// its inline RAM accesses in locals all the same, one a width and
// direction, added to the runtime's counters where the record can be read
// (TAV_WB, which every call out and the exit make); game code of the same
// shape counts in the runtime's counters at once.
TEST(CodegenShape, BiosFunctionsCountTheirAccessesInLocals) {
  // Two word loads, a byte store and a word store (a hand count).
  const std::vector<uint32_t> w = {sw(31, 0, 29), lw(2, 0, 4), kNop, sb(2, 0, 5), lw(3, 4, 4), kNop, jr(31), kNop};
  Output bo = gen(Kind::Bios, image_of(w, 0xBFC00000u));
  const std::string& text = file(bo, "_part0.cpp");
  const std::string f = body(text, "OpenBIOS_func_1FC00000");
  ASSERT_FALSE(f.empty());
  const size_t fb = text.rfind('\n', text.find(f)) + 1;
  const std::string wb = "#define TAV_WB() (TAV_RAM_LOAD_COUNTS(4, tav_nl4), tav_nl4 = 0, TAV_RAM_STORE_COUNTS(1, tav_ns1), "
                         "tav_ns1 = 0, TAV_RAM_STORE_COUNTS(4, tav_ns4), tav_ns4 = 0, (void)0)\n";
  EXPECT_EQ(text.rfind(wb, fb) + wb.size(), fb) << text.substr(0, fb);
  // The function's direct entry holds the code; its plain entry, a
  // wrapper, follows it, then the form ends.
  const std::string plain =
      "extern \"C\" void OpenBIOS_func_1FC00000(CPUState* cpu) { (void)tav_dc_OpenBIOS_func_1FC00000(cpu, 0, 0, 0, 0, 0); }\n";
  EXPECT_EQ(text.find(plain, text.find(f)), text.find(f) + f.size() + 1) << text.substr(fb);
  const size_t fe = text.find(f) + f.size() + 1 + plain.size();
  EXPECT_EQ(text.find("#undef TAV_WB\n#define TAV_WB() ((void)0)\n", fe), fe + 1) << text.substr(fb);
  for (const char* k : {"uint64_t tav_nl4 = 0;", "uint64_t tav_ns1 = 0;", "uint64_t tav_ns4 = 0;"})
    EXPECT_EQ(count(f, k), 1u) << k << f;
  for (const char* k : {"tav_nl1", "tav_nl2", "tav_ns2"}) EXPECT_EQ(f.find(k), std::string::npos) << k;
  // The local form from before the first access to after the last.
  const std::string local = "#define TAV_NOTE_LOAD(W) ((void)++tav_nl##W)\n";
  const std::string runtime = "#define TAV_NOTE_LOAD(W) ((void)TAV_RAM_LOAD_COUNTS(W, 1u))\n";
  const size_t on = f.find(local), off = f.find(runtime);
  ASSERT_NE(on, std::string::npos) << f;
  ASSERT_NE(off, std::string::npos) << f;
  EXPECT_LT(on, f.find("TAV_STORE_AT(4, a, r31, 3u, 0xBFC00000u);")) << f;
  EXPECT_GT(off, f.find("TAV_LOAD_AT(4, v, a, 3u, 0xBFC00010u);")) << f;
  // Each access in the block's two copies (with and without precision sites).
  EXPECT_EQ(count(f, "TAV_LOAD_AT(4,") + count(f, "TAV_STORE_AT(4,") + count(f, "TAV_STORE_PC(1,"), 2 * 4u) << f;
  // The registers are still written through.
  EXPECT_EQ(text.find("#define TAV_W(d, e) (r##d = (e))"), std::string::npos);
  EXPECT_NE(f.find("TAV_W(2, v);"), std::string::npos) << f;
  // The exit hands the counts over: back to a direct caller, and to the
  // runtime (TAV_OUT makes TAV_WB).
  EXPECT_NE(f.find("L_exit:\n  TAV_WB();\n  if (tav_kept && g_psx_cyc_bb_defer > 1) {"), std::string::npos) << f;
  EXPECT_NE(f.find("  TAV_OUT();\nL_out:\n"), std::string::npos) << f;

  const std::string g = body(file(gen(Kind::Game, image_of(w)), "_part0.cpp"), "func_80010000");
  ASSERT_FALSE(g.empty());
  EXPECT_EQ(g.find("tav_n"), std::string::npos) << g;
  EXPECT_EQ(g.find("TAV_NOTE_LOAD"), std::string::npos) << g;
}

// A hot BIOS block tests the precision hooks once: its code after the
// charge comes with its sites and again with every site's test false, the
// same text in both; the game's code and a lean BIOS function keep a test
// at each site.
TEST(CodegenShape, BiosBlocksTestThePrecisionHooksOnce) {
  // Two blocks: the entry's (up to the branch's delay slot) and the one after.
  const std::vector<uint32_t> w = {addiu(8, 0, 3), addiu(9, 8, 1), bne(9, 0, 1), kNop, addiu(2, 9, 4), jr(31), kNop};
  Output bo = gen(Kind::Bios, image_of(w, 0xBFC00000u));
  const std::string f = body(file(bo, "_part0.cpp"), "OpenBIOS_func_1FC00000");
  ASSERT_FALSE(f.empty());
  const std::string on = "  if (TAV_PGXP_BLOCK()) {\n", off = "#pragma push_macro(\"TAV_PGXP_ON\")\n#undef TAV_PGXP_ON\n"
                                                             "#define TAV_PGXP_ON() false\n",
                    back = "#pragma pop_macro(\"TAV_PGXP_ON\")\n  }\n";
  EXPECT_EQ(count(f, on), 2u) << f;
  EXPECT_EQ(count(f, off), 2u) << f;
  EXPECT_EQ(count(f, back), 2u) << f;
  for (size_t p = f.find(on); p != std::string::npos; p = f.find(on, p + 1)) {
    // The test comes right after the block's charge.
    EXPECT_EQ(f.compare(f.rfind("TAV_BLOCK(", p), 10, "TAV_BLOCK("), 0);
    EXPECT_EQ(f.find('\n', f.rfind("TAV_BLOCK(", p)) + 1, p) << f.substr(0, p);
    const size_t a = p + on.size(), e = f.find("  } else {\n" + off, a);
    ASSERT_NE(e, std::string::npos) << f.substr(p);
    const std::string sited = f.substr(a, e - a);
    const size_t b = e + 11 + off.size(), z = f.find(back, b);
    ASSERT_NE(z, std::string::npos);
    EXPECT_EQ(f.substr(b, z - b), sited);
    EXPECT_NE(sited.find("TAV_P"), std::string::npos) << sited;
  }
  EXPECT_EQ(count(f, "TAV_PGXP(raw, 0x25090001u, r9, r8, 1u);"), 2u) << f;
  EXPECT_NE(macro(file(bo, "tav_prelude_bios.h"), "TAV_PGXP_BLOCK").find("(tav_gate & TAV_GATE_PGXP) != 0"),
            std::string::npos);

  const std::string g = body(file(gen(Kind::Game, image_of(w)), "_part0.cpp"), "func_80010000");
  ASSERT_FALSE(g.empty());
  EXPECT_EQ(g.find("TAV_PGXP_BLOCK"), std::string::npos) << g;
  EXPECT_EQ(g.find("push_macro"), std::string::npos) << g;
  // A straight-line BIOS function of more than 64 instructions is lean.
  std::vector<uint32_t> big(70, addiu(8, 8, 1));
  big.insert(big.end(), {jr(31), kNop});
  const std::string l = body(file(gen(Kind::Bios, image_of(big, 0xBFC00000u)), "_part0.cpp"), "OpenBIOS_func_1FC00000");
  ASSERT_FALSE(l.empty());
  EXPECT_EQ(l.find("TAV_PGXP_BLOCK"), std::string::npos);
  EXPECT_EQ(count(l, "TAV_PGXP(raw, 0x25080001u,"), 70u) << l;
}

// Three or more word accesses in a row off one base register that none of
// them writes (a BIOS function's register saves and restores, with plain
// register operations between them) take one test of their span; the plain copies, the counts and the last store's PC
// under it, each access's own form in the other branch.
TEST(CodegenShape, BiosWordRunsTakeOneTestOfTheirSpan) {
  struct Case {
    const char* name;
    std::vector<uint32_t> code;
    const char* test;  // the run's test, "" for none
    std::vector<std::string> plain;
    size_t loads, stores;
    const char* last_store;
  };
  const Case cases[] = {
      {"saves and restores",
       {sw(31, 12, 29), sw(16, 0, 29), sw(17, 4, 29), sw(18, 8, 29), lw(8, 8, 29), lw(9, 4, 29), lw(10, 0, 29), kNop,
        jr(31), kNop},
       "TAV_RUN_OK(r29 + 0u, 12u, TAV_RUN_BOTH, tav_rp)",
       {"TAV_RUN_STORE(12u, r31);", "TAV_RUN_STORE(0u, r16);", "TAV_RUN_STORE(4u, r17);", "TAV_RUN_STORE(8u, r18);",
        "TAV_RUN_LOAD(v, 8u);", "TAV_RUN_LOAD(v, 4u);", "TAV_RUN_LOAD(v, 0u);"},
       3, 4, "g_debug_last_store_pc = 0xBFC0000Cu;"},
      {"restores below the base",
       {lw(16, -8, 29), lw(17, -4, 29), lw(18, -12, 29), kNop, jr(31), kNop},
       "TAV_RUN_LOADS_OK(r29 + 0xFFFFFFF4u, 8u, tav_rp)",
       {"TAV_RUN_LOAD(v, 4u);", "TAV_RUN_LOAD(v, 8u);", "TAV_RUN_LOAD(v, 0u);"},
       3, 0, ""},
      {"stores alone", {sw(16, 0, 4), sw(17, 4, 4), sw(18, 8, 4), jr(31), kNop}, "TAV_RUN_OK(r4 + 0u, 8u, TAV_RUN_STORES, tav_rp)",
       {"TAV_RUN_STORE(0u, r16);", "TAV_RUN_STORE(4u, r17);", "TAV_RUN_STORE(8u, r18);"}, 0, 3,
       "g_debug_last_store_pc = 0xBFC00008u;"},
      // Register operations that cannot trap may come between, but not at
      // the ends.
      {"operations between",
       {sw(16, 0, 29), kNop, addiu(8, 8, 1), sw(17, 4, 29), sw(18, 8, 29), addiu(9, 9, 1), jr(31), kNop},
       "TAV_RUN_OK(r29 + 0u, 8u, TAV_RUN_STORES, tav_rp)",
       {"TAV_RUN_STORE(0u, r16);", "TAV_NOP();", "(r8 + 1u)", "TAV_RUN_STORE(4u, r17);", "TAV_RUN_STORE(8u, r18);"},
       0, 3, "g_debug_last_store_pc = 0xBFC00010u;"},
      {"base moved between", {sw(16, 0, 29), addiu(29, 29, -8), sw(17, 4, 29), sw(18, 8, 29), jr(31), kNop}, "", {}, 0, 0,
       ""},
      {"trap between", {sw(16, 0, 29), add(8, 8, 9), sw(17, 4, 29), sw(18, 8, 29), jr(31), kNop}, "", {}, 0, 0, ""},
      {"two accesses", {sw(16, 0, 29), sw(17, 4, 29), jr(31), kNop}, "", {}, 0, 0, ""},
      {"base loaded", {lw(16, 0, 29), lw(29, 4, 29), lw(17, 8, 29), kNop, jr(31), kNop}, "", {}, 0, 0, ""},
      {"two bases", {sw(16, 0, 29), sw(17, 4, 4), sw(18, 8, 29), jr(31), kNop}, "", {}, 0, 0, ""},
      // The store reads s0 in the load's delay slot (ROM code keeps it):
      // the old value, which only the access's own form takes.
      {"load delay", {lw(16, 0, 29), sw(16, 4, 29), sw(17, 8, 29), sw(18, 12, 29), jr(31), kNop}, "", {}, 0, 0, ""},
      {"misaligned offsets", {sw(16, 0, 29), sw(17, 6, 29), sw(18, 8, 29), jr(31), kNop}, "", {}, 0, 0, ""},
  };
  for (const Case& c : cases) {
    const std::string f = body(file(gen(Kind::Bios, image_of(c.code, 0xBFC00000u)), "_part0.cpp"),
                               "OpenBIOS_func_1FC00000");
    ASSERT_FALSE(f.empty()) << c.name;
    const size_t accesses = count(f, "TAV_LOAD_AT(4,") + count(f, "TAV_STORE_AT(4,") + count(f, "TAV_STORE_PC(4,");
    if (!*c.test) {
      EXPECT_EQ(f.find("TAV_RUN_"), std::string::npos) << c.name << f;
      continue;
    }
    // One run in each of the block's two copies (with and without sites).
    ASSERT_EQ(count(f, c.test), 2u) << c.name << f;
    EXPECT_EQ(accesses, 2 * (c.loads + c.stores)) << c.name << f;
    for (size_t p = f.find(c.test); p != std::string::npos; p = f.find(c.test, p + 1)) {
      const size_t fast = p + std::strlen(c.test), other = f.find("  } else {\n", fast);
      ASSERT_NE(other, std::string::npos) << c.name;
      const std::string run = f.substr(fast, other - fast);
      size_t at = 0;
      for (const std::string& x : c.plain) {
        const size_t q = run.find(x, at);
        EXPECT_NE(q, std::string::npos) << c.name << ": " << x << " in order\n" << run;
        at = q == std::string::npos ? at : q;
      }
      EXPECT_EQ(count(run, "TAV_NOTE_LOAD(4);"), c.loads) << c.name << run;
      EXPECT_EQ(count(run, "TAV_NOTE_STORE(4);"), c.stores) << c.name << run;
      EXPECT_EQ(count(run, "g_debug_last_store_pc"), *c.last_store ? 1u : 0u) << c.name << run;
      if (*c.last_store) EXPECT_NE(run.find(c.last_store), std::string::npos) << c.name << run;
      EXPECT_EQ(run.find("TAV_LOAD_AT"), std::string::npos) << c.name;
      EXPECT_EQ(run.find("TAV_STORE_AT"), std::string::npos) << c.name;
      // Every access keeps its precision site in the run.
      EXPECT_EQ(count(run, "TAV_PGXP(load,") + count(run, "TAV_PGXP(store,"), c.loads + c.stores) << c.name << run;
      // Nothing after the run's last access.
      const size_t end = std::max(run.rfind("TAV_RUN_STORE("), run.rfind("TAV_RUN_LOAD("));
      EXPECT_EQ(run.find("TAV_NOP", end), std::string::npos) << c.name << run;
      EXPECT_EQ(run.find("r9", end), std::string::npos) << c.name << run;
    }
  }
  // The game keeps each access's own form.
  const std::string g = body(file(gen(Kind::Game, image_of(cases[0].code)), "_part0.cpp"), "func_80010000");
  ASSERT_FALSE(g.empty());
  EXPECT_EQ(g.find("TAV_RUN_"), std::string::npos) << g;
}

// The store PC is read by the write check, the store ring and the bus's
// books: an inline store writes it in its check's branch, before the ring
// or the check reads it, and before its slow half, not on its fast path;
// a lean function's store, all slow half, writes it before.
TEST(CodegenShape, StoresWriteTheirPcOnEitherHalfOnceTheAddressPasses) {
  const std::vector<uint32_t> w = {sw(31, 0, 29), sb(2, 3, 5), jr(31), kNop};
  for (const Kind kind : {Kind::Game, Kind::Bios}) {
    const bool bios = kind == Kind::Bios;
    Output o = gen(kind, image_of(w, bios ? 0xBFC00000u : 0x80010000u));
    const std::string f = body(file(o, "_part0.cpp"), bios ? "OpenBIOS_func_1FC00000" : "func_80010000");
    ASSERT_FALSE(f.empty());
    EXPECT_EQ(f.find("g_debug_last_store_pc"), std::string::npos) << f;
    const std::string pc0 = bios ? "0xBFC00000u" : "0x80010000u", pc1 = bios ? "0xBFC00004u" : "0x80010004u";
    EXPECT_NE(f.find("TAV_STORE_AT(4, a, r31, 3u, " + pc0 + ");"), std::string::npos) << f;
    EXPECT_NE(f.find("TAV_STORE_PC(1, a, r2, " + pc1 + ");"), std::string::npos) << f;
    const std::string& pre = file(o, bios ? "tav_prelude_bios.h" : "tav_prelude_game.h");
    const std::string core = macro(pre, "TAV_STORE_MARK_OR");
    // The mark comes first once the address has passed the fast half's
    // tests: before the ring, the check and the store itself, so that every
    // record naming the last store sees this one, as when it came ahead.
    const size_t mark = core.find("mark;");
    ASSERT_NE(mark, std::string::npos) << core;
    EXPECT_LT(core.find("!dirty_ram_page_wants_note(tav_o)"), mark) << core;
    for (const char* after : {"!((gate) & PSX_NATIVE_GATE_STORES)", "tav_store_ring<W>(tav_o, tav_v, TAV_RA())",
                              "tav_write_check<W>(tav_o, g_psx_ram + tav_o, tav_v);", "memcpy(g_psx_ram + tav_o"})
      EXPECT_LT(mark, core.find(after)) << after << "\n" << core;
    EXPECT_EQ(count(core, "g_debug_last_store_pc"), 0u) << core;
    for (const char* m : {"TAV_STORE_PC", "TAV_STORE_AT"}) {
      const std::string d = macro(pre, m);
      EXPECT_NE(d.find("(void)(g_debug_last_store_pc = (pc)),"), std::string::npos) << d;
      const size_t at = d.find("g_debug_last_store_pc = (pc); TAV_STORE_SLOW(W, tav_a, tav_v)");
      EXPECT_NE(at, std::string::npos) << d;
      EXPECT_EQ(count(d, "g_debug_last_store_pc"), 2u) << d;
    }
    EXPECT_NE(macro(pre, "TAV_STORE_OR").find("TAV_STORE_MARK_OR(W, addr, val, gate, (void)0, __VA_ARGS__)"),
              std::string::npos);
  }
  // A lean (cold) function's stores.
  std::vector<uint32_t> cold;
  for (int i = 0; i < 70; ++i) cold.push_back(sw(2, 4 * i, 4));
  cold.push_back(jr(31));
  cold.push_back(kNop);
  const std::string c = body(file(gen(Kind::Game, image_of(cold), {{0x80010000, 4u * uint32_t(cold.size()), "cold"}}),
                                  "_part0.cpp"),
                             "func_80010000");
  ASSERT_FALSE(c.empty());
  EXPECT_EQ(count(c, "TAV_STORE_SLOW(4, a, r2);"), 70u) << c;
  EXPECT_NE(c.find("g_debug_last_store_pc = 0x80010004u; TAV_STORE_SLOW(4, a, r2);"), std::string::npos) << c;
  EXPECT_EQ(count(c, "g_debug_last_store_pc = "), 70u) << c;
}

TEST(CodegenShape, BiosChecksOverflowAlignmentAndTakesSyscallResult) {
  std::vector<uint32_t> w = {add(2, 4, 5), lw(3, 2, 4), syscall_(), jr(31), kNop};
  std::string game = body(file(gen(Kind::Game, image_of(w)), "_part0.cpp"), "func_80010000");
  std::string bios = body(file(gen(Kind::Bios, image_of(w, 0xBFC00000u)), "_part0.cpp"), "OpenBIOS_func_1FC00000");
  EXPECT_EQ(game.find("psx_arith_overflow"), std::string::npos);
  // Game code tests alignment too, on a cold branch: in the slow half of
  // an access whose fast half is inline (its test passes aligned addresses
  // alone).
  Output go = gen(Kind::Game, image_of(w)), bo = gen(Kind::Bios, image_of(w, 0xBFC00000u));
  EXPECT_NE(game.find("TAV_LOAD_AT(4, v, a, 3u, 0x80010004u);"), std::string::npos) << game;
  EXPECT_NE(file(go, "tav_prelude_game.h").find("#define TAV_MISALIGNED(a, m) __builtin_expect(((a) & (m)) != 0, 0)\n"),
            std::string::npos);
  EXPECT_NE(bios.find("psx_arith_overflow(cpu)"), std::string::npos);
  EXPECT_NE(bios.find("TAV_LOAD_AT(4, v, a, 3u, 0xBFC00004u);"), std::string::npos) << bios;
  const std::string& bpre = file(bo, "tav_prelude_bios.h");
  // The trap comes first in the slow half, before any access is made.
  for (const auto& at : {std::pair{"TAV_LOAD_AT", "TAV_LOAD_SLOW(W, dst, tav_a)"},
                                                       std::pair{"TAV_STORE_AT", "TAV_STORE_SLOW(W, tav_a, tav_v)"}}) {
    const std::string m = macro(bpre, at.first);
    const size_t trap = m.find("TAV_ALIGN_TRAP(tav_a, m, pc);");
    ASSERT_NE(trap, std::string::npos) << m;
    EXPECT_LT(trap, m.find(at.second)) << m;
    EXPECT_EQ(count(m, "TAV_ALIGN_TRAP"), 1u) << m;
  }
  // The fast half's test takes aligned addresses alone.
  EXPECT_NE(macro(bpre, "TAV_LOAD_OR").find("TAV_RAM_ALIGNED(tav_a, W) &&"), std::string::npos);
  EXPECT_NE(macro(bpre, "TAV_STORE_MARK_OR").find("TAV_RAM_ALIGNED(tav_a, W) &&"), std::string::npos);
  EXPECT_NE(bpre.find("#define TAV_MISALIGNED(a, m) ((a) & (m))\n"), std::string::npos);
  const std::string trap = macro(bpre, "TAV_ALIGN_TRAP");
  for (const char* step : {"if (TAV_MISALIGNED(a, m)) {", "TAV_OUT();", "psx_unaligned_access(cpu, (a), (pc));", "goto L_out;"})
    EXPECT_NE(trap.find(step), std::string::npos) << step << trap;
  // Both kinds give the trap the SYSCALL's own address and leave when it moved control.
  for (const std::string* s : {&game, &bios})
    EXPECT_NE(s->find("cpu->pc = " + std::string(s == &game ? "0x80010008u" : "0xBFC00008u") +
                      ";\n  if (psx_syscall(cpu, 0x00000000u)) goto L_out;"),
              std::string::npos) << *s;
  // The BIOS writes its physical entry at every entry, before any label test.
  EXPECT_EQ(bios.find("g_psx_last_fn_entry = 0x1FC00000u;"), bios.find("g_psx_cyc_bb_defer++;") + 24);
}

TEST(CodegenShape, BiosDispatchFileHasSortedTableThunksAndEntries) {
  Output o = gen(Kind::Bios, image_of(sample(), 0xBFC00000u),
                 {{0xBFC00000, 0x24, "f"}, {0xBFC00024, 4, "g"}, {0xBFC00028, 8, "h"}});
  const std::string& d = file(o, "_dispatch.cpp");
  EXPECT_NE(d.find("void OpenBIOS_func_1FC00000_cont_BFC00018(CPUState* cpu) {\n  cpu->pc = 0xBFC00018u;\n  OpenBIOS_func_1FC00000(cpu);"),
            std::string::npos) << d;
  std::vector<uint32_t> keys;
  const std::string table = d.substr(d.find("dispatch_table[] = {"));
  for (size_t p = table.find("    {0x"); p != std::string::npos && p < table.find("};"); p = table.find("    {0x", p + 1)) {
    unsigned k = 0;
    ASSERT_EQ(std::sscanf(table.c_str() + p, "    {0x%Xu, 0u,", &k), 1);
    keys.push_back(k);
  }
  EXPECT_EQ(keys, (std::vector<uint32_t>{0x1FC00000, 0x1FC00018, 0x1FC00024, 0x1FC00028}));
  for (const char* s : {"void psx_dispatch_impl(CPUState* cpu, uint32_t pc, uint32_t ret)", "void OpenBIOS_psx_dispatch(",
                        "void OpenBIOS_psx_dispatch_call(", "psx_cps_mark_bios_ctor", "const PsxDispatchEntry dispatch_table[]",
                        "const PsxBiosBackend OpenBIOS_psx_bios_backend", "OpenBIOS_psx_bios_kernel_patch_ranges[] = "
                        "{{0x000027B4u, 0x000027E4u}, {0x0000281Cu, 0x0000282Cu}, {0x0000357Cu, 0x0000358Cu}, };"})
    EXPECT_NE(d.find(s), std::string::npos) << s;
  // Identity of the image: size and CRC-32 of the ROM bytes.
  Image rom = image_of(sample(), 0xBFC00000u);
  char id[64];
  std::snprintf(id, sizeof id, "0x%08Xu, 0x%08Xu,", uint32_t(rom.data.size()), codegen::crc32(rom.data.data(), rom.data.size()));
  EXPECT_NE(d.find(id), std::string::npos) << id;
}

TEST(CodegenShape, GameDispatchRowsIndexRangesAndPageCrcs) {
  Image img = image_of(sample());
  Output o = gen(Kind::Game, img, sample_symbols());
  const std::string& d = file(o, "_dispatch.cpp");
  EXPECT_NE(d.find("    {0x80010000u, 0x00000000u, 0u, 1u, func_80010000},\n"
                   "    {0x80010018u, 0x80010018u, 0u, 1u, func_80010000},\n"
                   "    {0x80010024u, 0x00000000u, 1u, 1u, func_80010024},\n"
                   "    {0x80010028u, 0x00000000u, 2u, 1u, func_80010028},\n"), std::string::npos) << d;
  EXPECT_NE(d.find("const uint32_t k_psx_game_dispatch_index_base = 0x00010000u;"), std::string::npos);
  EXPECT_NE(d.find("    {0x80010000u, 0x00000024u},\n    {0x80010024u, 0x00000004u},\n    {0x80010028u, 0x00000008u},"),
            std::string::npos) << d;
  char crc[32];
  std::snprintf(crc, sizeof crc, "0x%08Xu,", codegen::crc32(img.data.data(), 0x30));
  EXPECT_NE(d.find(std::string("k_psx_game_source_page_crc32[] = {\n    ") + crc), std::string::npos) << d;
  EXPECT_NE(d.find("psx_cps_mark_game_ctor(void) { g_psx_cps_mode = 1; }"), std::string::npos);
}

// An executable that begins with data (an SDK's constructor lists at the
// load address): the compiled text's window still starts at the load
// address, so that start-up's comparison of the executable from there
// finds every page as compiled. The window ends with the last function.
TEST(CodegenShape, TheTextWindowStartsAtTheLoadAddressBeforeLeadingData) {
  std::vector<uint32_t> words = {0xFFFFFFFFu, 0x80010020u, 0u, 0u, 0xFFFFFFFFu, 0u, 0u, 0u};  // 0x20 bytes of lists
  for (uint32_t w : {addiu(2, 0, 5), jr(31), kNop}) words.push_back(w);
  words.push_back(0x12345678u);  // data after the code
  Image img = image_of(words);
  img.entry = 0x80010020u;
  const Output o = gen(Kind::Game, img, {{0x80010020u, 0xC, "f"}});
  const std::string& d = file(o, "_dispatch.cpp");
  EXPECT_NE(d.find("const uint32_t k_psx_game_text_base = 0x00010000u;"), std::string::npos) << d;
  EXPECT_NE(d.find("const uint32_t k_psx_game_text_size = 0x0000002Cu;"), std::string::npos) << d;
  EXPECT_NE(d.find("const uint32_t k_psx_game_source_page_count = 1u;"), std::string::npos) << d;
  char crc[32];
  std::snprintf(crc, sizeof crc, "0x%08Xu,", codegen::crc32(img.data.data(), 0x2C));
  EXPECT_NE(d.find(std::string("k_psx_game_source_page_crc32[] = {\n    ") + crc), std::string::npos) << d;
  EXPECT_NE(d.find("    {0x80010020u, 0x00000000u, 0u, 1u, func_80010020},\n"), std::string::npos) << d;
}

TEST(CodegenShape, ReplacedBiosFunctionKeepsItsBodyUnderTheLleName) {
  Options o;
  o.kind = Kind::Bios;
  o.name = "t";
  o.replaced = {0xBFC00024u};
  Output out = codegen::generate(image_of(sample(), 0xBFC00000u), {{0xBFC00000, 0x24, "f"}, {0xBFC00024, 4, "g"}, {0xBFC00028, 8, "h"}}, o);
  EXPECT_FALSE(body(file(out, "_part0.cpp"), "psx_lle_OpenBIOS_func_1FC00024").empty());
  EXPECT_TRUE(body(file(out, "_part0.cpp"), "OpenBIOS_func_1FC00024").empty());
  EXPECT_NE(file(out, "_dispatch.cpp").find("{0x1FC00024u, 0u, OpenBIOS_func_1FC00024},"), std::string::npos);
}

// The built-in BIOS's calls between its own functions: a JAL calls the
// callee's direct entry, a JALR looks its target up among the BIOS's
// direct entries (and dispatches any other target as a call that comes
// back); both count and announce the callee's row and the continuation's
// as the dispatcher would, and a function replaced by hand is left to the
// dispatcher. The game's JALR stays a transfer to the dispatcher.
//   BFC00000 f: jal g          BFC00010 sw v0, 0(sp)
//   BFC00004    nop            BFC00014 jr ra
//   BFC00008    jalr t1        BFC00018 nop
//   BFC0000C    nop            BFC0001C nop
//   BFC00020 g: jr ra          BFC00024 addiu v0, v0, 1
TEST(CodegenShape, BiosCallsAreDirectForJalAndJalr) {
  const std::vector<uint32_t> w = {jal(0xBFC00020u), kNop, r_type(9, 0, 31, 0, 9), kNop, sw(2, 0, 29), jr(31),
                                   kNop, kNop, jr(31), addiu(2, 2, 1)};
  const std::vector<codegen::Symbol> syms = {{0xBFC00000, 0x20, "f"}, {0xBFC00020, 8, "g"}};
  Output o = gen(Kind::Bios, image_of(w, 0xBFC00000u), syms);
  const std::string f = body(file(o, "_part0.cpp"), "OpenBIOS_func_1FC00000");
  ASSERT_FALSE(f.empty());
  // JAL: the verdict, the row's count, the call with the clock, the
  // continuation's count and the caller's entry again.
  const size_t jal_call = f.find("TAV_DC_NOTE(0x1FC00020u);\n      cpu->pc = 0;\n      TAV_WB();\n"
                                 "      const TavRet tav_r = tav_dc_OpenBIOS_func_1FC00020(cpu, tav_clk, tav_lim, tav_spl, tav_gate, 1);");
  EXPECT_NE(jal_call, std::string::npos) << f;
  EXPECT_LT(f.find("tav_native_ok(&tav_ok_call, 0xBFC00020u)"), jal_call) << f;
  EXPECT_NE(f.find("TAV_DC_NOTE(0x1FC00008u);\n        g_psx_last_fn_entry = 0x1FC00000u;", jal_call), std::string::npos) << f;
  // JALR: the target's row, its verdict kept in the row, the call through
  // the row's entry, the way back to this function's continuation.
  const size_t row = f.find("TavDirect* const tav_row = g_psx_cyc_bb_defer < 24 ? tav_direct_of(target) : nullptr;\n"
                            "    if (tav_row && (tav_row->ok == g_psx_native_epoch || tav_native_ok(&tav_row->ok, target))) {\n"
                            "      TAV_DC_NOTE(tav_row->key);");
  ASSERT_NE(row, std::string::npos) << f;
  EXPECT_GT(row, f.find("TAV_SAFE_LEAVE(target);")) << "the safe point comes first";
  const size_t jalr_call = f.find("const TavRet tav_r = tav_row->fn(cpu, tav_clk, tav_lim, tav_spl, tav_gate, 1);\n"
                                  "      if (cpu->pc == 0xBFC00010u", row);
  EXPECT_NE(jalr_call, std::string::npos) << f;
  EXPECT_NE(f.find("TAV_DC_NOTE(0x1FC00010u);\n        g_psx_last_fn_entry = 0x1FC00000u;", jalr_call), std::string::npos) << f;
  const size_t nested = f.find("OpenBIOS_psx_dispatch_call(cpu, target, 0xBFC00010u);", jalr_call);
  EXPECT_NE(nested, std::string::npos) << f;
  EXPECT_LT(f.find("if (!tav_row && g_psx_dispatch_depth > 0 && g_psx_cyc_bb_defer < 24 &&", jalr_call), nested) << f;
  EXPECT_NE(f.find("cpu->pc = target;\n    goto L_exit;", nested), std::string::npos) << f;
  // The dispatch file's direct rows stand beside the table's rows, one
  // each, in its order; a continuation has none.
  const std::string& d = file(o, "_dispatch.cpp");
  EXPECT_NE(d.find("static TavDirect tav_direct[] = {\n    {0xBFC00000u, 0x1FC00000u, 0u, tav_dc_OpenBIOS_func_1FC00000},\n"
                   "    {0u, 0u, 0u, nullptr},\n    {0u, 0u, 0u, nullptr},\n"
                   "    {0xBFC00020u, 0x1FC00020u, 0u, tav_dc_OpenBIOS_func_1FC00020},\n};"),
            std::string::npos) << d.substr(d.find("tav_direct"));
  EXPECT_NE(d.find("dispatch_table[] = {\n    {0x1FC00000u, 0u, OpenBIOS_func_1FC00000},\n"
                   "    {0x1FC00008u, 0u, OpenBIOS_func_1FC00000_cont_BFC00008},\n"
                   "    {0x1FC00010u, 0u, OpenBIOS_func_1FC00000_cont_BFC00010},\n"
                   "    {0x1FC00020u, 0u, OpenBIOS_func_1FC00020},\n};"),
            std::string::npos) << d;
  // The BIOS's verdict asks its hook first; the game's is the runtime's.
  EXPECT_NE(file(o, "tav_prelude_bios.h").find("#define TAV_NATIVE_CALL_OK(t) tav_bios_call_ok(t)"), std::string::npos);
  std::vector<uint32_t> gw = w;
  gw[0] = jal(0x80010020u);
  Output game = gen(Kind::Game, image_of(gw), {{0x80010000, 0x20, "f"}, {0x80010020, 8, "g"}});
  EXPECT_NE(file(game, "tav_prelude_game.h").find("#define TAV_NATIVE_CALL_OK(t) psx_native_call_ok(t)"), std::string::npos);
  const std::string gf = body(file(game, "_part0.cpp"), "func_80010000");
  EXPECT_NE(gf.find("tav_native_ok(&tav_ok_call, 0x80010020u)"), std::string::npos) << gf;
  EXPECT_EQ(gf.find("tav_direct_of"), std::string::npos) << gf;
  EXPECT_EQ(gf.find("TAV_DC_NOTE"), std::string::npos) << gf;
  // A callee replaced by hand: the JAL leaves for the dispatcher.
  Options ro;
  ro.kind = Kind::Bios;
  ro.name = "t";
  ro.replaced = {0xBFC00020u};
  Output rep = codegen::generate(image_of(w, 0xBFC00000u), syms, ro);
  const std::string rf = body(file(rep, "_part0.cpp"), "OpenBIOS_func_1FC00000");
  EXPECT_EQ(rf.find("OpenBIOS_func_1FC00020("), std::string::npos) << rf;
  EXPECT_NE(rf.find("cpu->pc = 0xBFC00020u;\n    goto L_exit;"), std::string::npos) << rf;
  EXPECT_EQ(file(rep, "_dispatch.cpp").find("tav_dc_psx_lle_"), std::string::npos);
}

// Hot BIOS functions and a game function with direct calls:
// f: jal g; nop; jalr t1; nop; sw v0,0(sp); jr ra; nop; nop   g: jr ra; addiu v0,v0,1
// and the bit scan of BiosLoopPassLeavesForACallItCannotHold (a loop with a call).
struct CallerCase {
  const char* name;
  Kind kind;
  std::vector<uint32_t> code;
  uint32_t base, cont;  // the first call's continuation
  std::vector<codegen::Symbol> syms;
  std::vector<int> regs;  // registers the function uses
  bool loop;
};
std::vector<CallerCase> caller_cases() {
  const std::vector<uint32_t> calls = {jal(0xBFC00020u), kNop, r_type(9, 0, 31, 0, 9), kNop, sw(2, 0, 29), jr(31),
                                       kNop, kNop, jr(31), addiu(2, 2, 1)};
  const std::vector<uint32_t> scan = {
      addiu(29, 29, -8),          sw(31, 4, 29),              r_type(0, 0, 16, 0, 0x21), r_type(0, 0, 17, 0, 0x21),
      addiu(18, 0, 1),            r_type(16, 18, 8, 0, 0x04), r_type(8, 4, 9, 0, 0x24),  i_type(4, 9, 0, 3),
      addiu(16, 16, 1),           jal(0xBFC0004Cu),           addiu(17, 17, 1),          i_type(10, 16, 10, 8),
      bne(10, 0, -8),             kNop,                       r_type(17, 0, 2, 0, 0x21), lw(31, 4, 29),
      kNop,                       jr(31),                     addiu(29, 29, 8),          r_type(0, 16, 11, 2, 0),
      r_type(11, 5, 11, 0, 0x21), lw(12, -4, 11),             kNop,                      addiu(12, 12, 1),
      jr(31),                     sw(12, -4, 11)};
  std::vector<uint32_t> game_calls = calls;
  game_calls[0] = jal(0x80010020u);
  return {
      {"bios calls", Kind::Bios, calls, 0xBFC00000u, 0xBFC00008u, {{0xBFC00000, 0x20, "f"}, {0xBFC00020, 8, "g"}},
       {2, 9, 29, 31}, false},
      {"bios loop with a call", Kind::Bios, scan, 0xBFC00000u, 0xBFC0002Cu,
       {{0xBFC00000, 0x4C, "scan"}, {0xBFC0004C, 0x1C, "bump"}}, {2, 4, 8, 9, 10, 16, 17, 18, 29, 31}, true},
      {"game calls", Kind::Game, game_calls, 0x80010000u, 0x80010008u, {{0x80010000, 0x20, "f"}, {0x80010020, 8, "g"}},
       {2, 9, 29, 31}, false},
  };
}

// A hot BIOS function names the record's registers (references to
// cpu->gpr) instead of holding copies: no register is read again from the
// record at its entries or after a call, and a loop function writes none
// back. The game keeps its copies.
TEST(CodegenShape, BiosFunctionsNameTheRecordsRegisters) {
  for (const CallerCase& c : caller_cases()) {
    SCOPED_TRACE(c.name);
    const bool bios = c.kind == Kind::Bios;
    Output o = gen(c.kind, image_of(c.code, c.base), c.syms);
    const std::string& text = file(o, "_part0.cpp");
    const std::string f = body(text, bios ? "OpenBIOS_func_1FC00000" : "func_80010000");
    ASSERT_FALSE(f.empty()) << text;
    for (int r : c.regs) {
      const std::string n = std::to_string(r);
      EXPECT_EQ(count(f, "  uint32_t& r" + n + " = cpu->gpr[" + n + "];\n"), bios ? 1u : 0u) << r << f;
      EXPECT_EQ(count(f, "  uint32_t r" + n + " = 0;\n"), bios ? 0u : 1u) << r << f;
      // Read again at the direct entry, the top and after each call: the
      // game's copies only.
      EXPECT_EQ(f.find("  r" + n + " = cpu->gpr[" + n + "];\n") == std::string::npos, bios) << r << f;
    }
    if (c.loop) {
      const size_t fb = text.rfind("#define TAV_WB() (", text.find(f));
      ASSERT_NE(fb, std::string::npos);
      // Its loop makes no access: nothing else to hand over.
      EXPECT_EQ(text.substr(fb, text.find('\n', fb) - fb), "#define TAV_WB() ((void)0)");
      EXPECT_NE(text.find("#define TAV_W(d, e) (r##d = (e))\n", fb), std::string::npos);
    }
  }
}

// A BIOS function's direct entry starts before its label switch (the
// caller made the pending PC 0), and a callee that handed the clock over
// is followed by the state taken back and a jump to the continuation, not
// by the function's top (which would read no register and switch on the
// label). The game keeps its switch first and the way through its top.
TEST(CodegenShape, BiosDirectEntryStartsFirstAndCallsResumeInPlace) {
  for (const CallerCase& c : caller_cases()) {
    SCOPED_TRACE(c.name);
    const bool bios = c.kind == Kind::Bios;
    const std::string f = body(file(gen(c.kind, image_of(c.code, c.base), c.syms), "_part0.cpp"),
                               bios ? "OpenBIOS_func_1FC00000" : "func_80010000");
    ASSERT_FALSE(f.empty());
    const size_t dc = f.find("  if (tav_dc) {\n"), sw = f.find("  if (cpu->pc != 0) {\n");
    ASSERT_NE(dc, std::string::npos) << f;
    ASSERT_NE(sw, std::string::npos) << f;
    EXPECT_EQ(dc < sw, bios) << f;
    // In the BIOS, in both copies of the call's block (with and without
    // precision sites).
    char cont[9];
    std::snprintf(cont, sizeof cont, "%08X", c.cont);
    const std::string top = "        tav_at = 0x" + std::string(cont) + "u;\n        goto L_top;\n      }\n";
    const std::string here = "        TAV_IN();\n        goto L_" + std::string(cont) + ";\n      }\n";
    EXPECT_EQ(count(f, here), bios ? 2u : 0u) << f;
    EXPECT_EQ(count(f, top), bios ? 0u : 1u) << f;
  }
}

// A BIOS jump through a register, and a JALR whose return is another
// function's entry, run the target's direct entry when it is a BIOS
// function: ROM and kernel targets for any register, only the kernel's for
// the return address. The game's jumps stay plain transfers.
TEST(CodegenShape, BiosJumpsToAFunctionEntryAreDirect) {
  const std::vector<uint32_t> w = {jr(9), kNop, jr(31), kNop, r_type(9, 0, 31, 0, 9), kNop, jr(31), kNop};
  const std::vector<codegen::Symbol> syms = {
      {0xBFC00000, 8, "f"}, {0xBFC00008, 8, "g"}, {0xBFC00010, 8, "h"}, {0xBFC00018, 8, "k"}};
  Output o = gen(Kind::Bios, image_of(w, 0xBFC00000u), syms);
  const std::string rom_or_kernel = "    if (((target & 0x1FFFFFFFu) - 0x1FC00000u <= 0x7FFFFu ||\n"
                                    "        (target & 0x1FFFFFFFu) - 0x500u <= 0x469Fu) && g_psx_cyc_bb_defer < 24) {\n";
  const std::string kernel_only = "    if (((target & 0x1FFFFFFFu) - 0x500u <= 0x469Fu) && g_psx_cyc_bb_defer < 24) {\n";
  const std::string jump = "      TavDirect* const tav_row = tav_direct_of(target);\n"
                           "      if (tav_row && (tav_row->ok == g_psx_native_epoch || tav_native_ok(&tav_row->ok, target))) {\n"
                           "        TAV_DC_NOTE(tav_row->key);\n        cpu->pc = 0;\n        TAV_WB();\n"
                           "        const TavRet tav_r = tav_row->fn(cpu, tav_clk, tav_lim, tav_spl, tav_gate, 1);\n"
                           "        if (tav_r.spl & TAV_LEFT) goto L_out;\n"
                           "        tav_clk = tav_r.clk;\n        tav_spl = (uint32_t)tav_r.spl;\n"
                           "        if ((tav_r.spl & TAV_CLEAN) == 0) tav_dv = 0;\n        goto L_exit;\n      }\n    }\n"
                           "    cpu->pc = target;\n    goto L_exit;";
  struct Case {
    const char* fn;
    const std::string* where;
  };
  const Case cases[] = {{"OpenBIOS_func_1FC00000", &rom_or_kernel},
                        {"OpenBIOS_func_1FC00008", &kernel_only},
                        {"OpenBIOS_func_1FC00010", &rom_or_kernel}};
  for (const Case& c : cases) {
    const std::string f = body(file(o, "_part0.cpp"), c.fn);
    ASSERT_FALSE(f.empty()) << c.fn;
    const size_t at = f.find(*c.where + jump);
    EXPECT_NE(at, std::string::npos) << c.fn << "\n" << f;
    EXPECT_LT(f.find("TAV_SAFE_LEAVE(target);"), at) << c.fn << ": the safe point comes first";
  }
  // The JALR's link is written before the jump, as the callee reads it.
  const std::string h = body(file(o, "_part0.cpp"), "OpenBIOS_func_1FC00010");
  EXPECT_LT(h.find("TAV_W(31, 0xBFC00018u);"), h.find("tav_direct_of(target)")) << h;
  Output game = gen(Kind::Game, image_of(w), {{0x80010000, 8, "f"}, {0x80010008, 8, "g"}, {0x80010010, 8, "h"}});
  for (const char* fn : {"func_80010000", "func_80010008", "func_80010010"}) {
    const std::string gf = body(file(game, "_part0.cpp"), fn);
    ASSERT_FALSE(gf.empty()) << fn;
    EXPECT_EQ(gf.find("tav_direct_of"), std::string::npos) << gf;
  }
}

TEST(CodegenShape, UntranslatableBiosEntryReportsTheUnknownDispatch) {
  const uint32_t base = 0xBFC00000u;
  Output o = gen(Kind::Bios, image_of({0xFC000000u, jr(31), kNop}, base));
  std::string f = file(o, "_part0.cpp");
  EXPECT_NE(f.find("TAV_OUT();\n  psx_unknown_dispatch(cpu, 0xBFC00000u, 0x1FC00000u);\n  goto L_out;"), std::string::npos)
      << f;
}

// Game code hands an untranslated entry to the dispatcher and gives it no
// row, so that the dispatcher's fallbacks interpret it; the report names it.
TEST(CodegenShape, UntranslatableGameEntryHasNoRowAndGoesToTheInterpreter) {
  // f: an opcode the R3000A does not have; g (its neighbour) calls f.
  std::vector<uint32_t> w = {0xFC000000u, jr(31), kNop, jal(0x80010000u), kNop, jr(31), kNop};
  Output o = gen(Kind::Game, image_of(w), {{0x80010000, 12, "f"}, {0x8001000C, 16, "g"}});
  std::string f = body(file(o, "_part0.cpp"), "func_80010000");
  EXPECT_NE(f.find("cpu->pc = 0x80010000u; /* left to the interpreter */\n  goto L_exit;"), std::string::npos) << f;
  EXPECT_EQ(f.find("psx_unknown_dispatch"), std::string::npos) << f;
  EXPECT_EQ(f.find("TAV_BLOCK"), std::string::npos) << f;  // no native block before it
  const std::string& d = file(o, "_dispatch.cpp");
  EXPECT_EQ(d.find("{0x80010000u, 0x00000000u,"), std::string::npos) << d;
  EXPECT_NE(d.find("{0x8001000Cu, 0x00000000u, 1u, 1u, func_8001000C},"), std::string::npos) << d;
  EXPECT_NE(d.find("{0x80010014u, 0x80010014u, 1u, 1u, func_8001000C},"), std::string::npos) << d;
  EXPECT_NE(o.report.find("interpreted 80010000 FC000000 not an R3000A instruction"), std::string::npos) << o.report;
  ASSERT_EQ(o.untranslated_list.size(), 1u);
  EXPECT_EQ(o.untranslated_list[0].address, 0x80010000u);
}

TEST(Codegen, CallIntoTheMiddleOfAFunctionCutsItThere) {
  // f: jal 8001000C ; nop ; addiu v0, v0, 2 ; (8001000C) addiu v0, v0, 1 ; jr ra ; nop
  std::vector<uint32_t> w = {jal(0x8001000C), kNop, addiu(2, 2, 2), addiu(2, 2, 1), jr(31), kNop};
  Output o = gen(Kind::Game, image_of(w), {{0x80010000, 0x18, "f"}});
  EXPECT_EQ(o.functions, 2u);
  EXPECT_NE(o.report.find("call target 8001000C inside a function: made an entry"), std::string::npos) << o.report;
  std::string f = body(file(o, "_part0.cpp"), "func_80010000");
  EXPECT_NE(f.find("if (psx_game_text_native_ok(0x8001000Cu)) func_8001000C(cpu);"), std::string::npos) << f;
}

TEST(CodegenShape, KernelRamCopyIsTranslatedAtItsRamAddresses) {
  // ROM: reset code at 0, then at ROM offset 0x20 the kernel image that the
  // BIOS copies to RAM 0x500..0x520: k0 calls k1 and continues.
  std::vector<uint32_t> w = {jr(31), kNop, kNop, kNop, kNop, kNop, kNop, kNop,
                             jal(0x00000514), kNop, addiu(2, 2, 1), jr(31), kNop, jr(31), addiu(2, 2, 4), kNop};
  Options o;
  o.kind = Kind::Bios;
  o.name = "t";
  o.kernel_rom_off = 0x20;
  o.kernel_ram_lo = 0x500;
  o.kernel_ram_hi = 0x520;
  o.kernel_patch_ranges.clear();
  Output out = codegen::generate(image_of(w, 0xBFC00000u), {{0xBFC00000, 8, "reset"}, {0x80000500, 0x14, "k0"}, {0x514, 8, "k1"}}, o);
  std::string k0 = body(file(out, "_part0.cpp"), "OpenBIOS_func_00000500");
  ASSERT_FALSE(k0.empty());
  EXPECT_NE(k0.find("g_psx_last_fn_entry = 0x00000500u;"), std::string::npos);
  // The call's return address is the RAM address; its label is the KSEG1 ROM address.
  EXPECT_NE(k0.find("TAV_W(31, 0x00000508u);"), std::string::npos) << k0;
  EXPECT_NE(k0.find("case 0xBFC00028u: tav_at = 0x00000508u; break;"), std::string::npos) << k0;
  EXPECT_FALSE(body(file(out, "_part0.cpp"), "OpenBIOS_func_00000514").empty());
  const std::string& d = file(out, "_dispatch.cpp");
  EXPECT_NE(d.find("void OpenBIOS_func_00000500_cont_BFC00028(CPUState* cpu) {\n  cpu->pc = 0xBFC00028u;"), std::string::npos) << d;
  EXPECT_NE(d.find("{0x00000508u, 0u, OpenBIOS_func_00000500_cont_BFC00028},"), std::string::npos);
  EXPECT_NE(d.find("    {0x00000500u, 0x00000500u, 0x00000514u},\n    {0x00000508u, 0x00000500u, 0x00000514u},\n"
                   "    {0x00000514u, 0x00000514u, 0x0000051Cu},\n"), std::string::npos) << d;
  EXPECT_NE(d.find("OpenBIOS_psx_bios_kernel_bodies, 3u,"), std::string::npos);
  EXPECT_NE(d.find("{0x00000500u, 0x00000520u, 0x00000020u, "), std::string::npos);  // image: window
}

// The shell runs from its RAM copy (KSEG0): translated at those addresses
// from the ROM bytes, keyed by its ROM address, its labels the KSEG1 ROM
// addresses; its ROM bytes are no code of their own.
TEST(CodegenShape, ShellRamCopyIsTranslatedAtItsRamAddressesAndKeyedByRom) {
  std::vector<uint32_t> w(0x40, kNop);
  w[0] = jr(31);
  // ROM offset 0x40: s0 calls s1 (0x80030014) and goes on; s1 returns.
  const std::vector<uint32_t> shell = {jal(0x80030014), kNop, addiu(2, 2, 1), jr(31), kNop, jr(31), addiu(2, 2, 4)};
  for (size_t i = 0; i < shell.size(); ++i) w[0x10 + i] = shell[i];
  Options o;
  o.kind = Kind::Bios;
  o.name = "t";
  o.kernel_ram_hi = o.kernel_ram_lo;  // no kernel copy here
  o.shell_rom_off = 0x40;
  o.shell_ram_lo = 0x80030000u;
  o.shell_ram_hi = 0x80030040u;
  Output out = codegen::generate(image_of(w, 0xBFC00000u),
                                 {{0xBFC00000, 8, "reset"}, {0x80030000, 0x14, "s0"}, {0x80030014, 8, "s1"}}, o);
  std::string s0 = body(file(out, "_part0.cpp"), "OpenBIOS_func_00030000");
  ASSERT_FALSE(s0.empty());
  EXPECT_NE(s0.find("TAV_W(31, 0x80030008u);"), std::string::npos) << s0;
  EXPECT_NE(s0.find("case 0xBFC00048u: tav_at = 0x80030008u; break;"), std::string::npos) << s0;
  const std::string& d = file(out, "_dispatch.cpp");
  EXPECT_NE(d.find("{0x1FC00040u, 0u, OpenBIOS_func_00030000},"), std::string::npos) << d;
  EXPECT_NE(d.find("{0x1FC00048u, 0u, OpenBIOS_func_00030000_cont_BFC00048},"), std::string::npos) << d;
  EXPECT_NE(d.find("{0x1FC00054u, 0u, OpenBIOS_func_00030014},"), std::string::npos) << d;
  EXPECT_EQ(d.find("OpenBIOS_func_1FC00040"), std::string::npos) << "the ROM bytes are not translated themselves";
}

// A range the kernel rewrites at run time is never translated: flow into it
// leaves the function, and the function at its end is an entry of its own.
// Restart points given with extra continuations get rows, labels and
// thunks; a replaced function's thunks call the hand-written one.
TEST(CodegenShape, PatchRangesExtraContinuationsAndReplacedThunks) {
  std::vector<uint32_t> w(0x20, kNop);
  w[0] = addiu(2, 0, 1);  // 0x500: falls into the patch range at 0x508
  w[4] = jr(31);          // 0x510: the function at the patch end
  w[8] = addiu(3, 0, 2);  // 0xBFC00020..: r0 with a restart point at +8
  Options o;
  o.kind = Kind::Bios;
  o.name = "t";
  o.kernel_rom_off = 0x40;
  o.kernel_ram_lo = 0x500;
  o.kernel_ram_hi = 0x520;
  o.kernel_patch_ranges = {{0x508, 0x510}};
  o.replaced = {0xBFC00020u};
  o.extra_conts = {0xBFC00028u};
  std::vector<uint32_t> rom(0x20, kNop);
  rom[8] = addiu(3, 0, 2);
  rom[9] = addiu(3, 3, 1);
  rom[10] = addiu(3, 3, 1);
  rom[11] = jr(31);
  for (size_t i = 0; i < w.size() && 0x10 + i < rom.size(); ++i) rom[0x10 + i] = w[i];
  Output out = codegen::generate(image_of(rom, 0xBFC00000u),
                                 {{0x500, 8, "k0"}, {0x510, 8, "k1"}, {0xBFC00020, 0x14, "r0"}}, o);
  std::string k0 = body(file(out, "_part0.cpp"), "OpenBIOS_func_00000500");
  ASSERT_FALSE(k0.empty());
  EXPECT_NE(k0.find("TAV_OUT();\n  cpu->pc = 0x00000508u;\n  goto L_out;"), std::string::npos) << k0;
  const std::string& d = file(out, "_dispatch.cpp");
  const std::string table = d.substr(d.find("dispatch_table[] = {"), d.find("};", d.find("dispatch_table[] = {")) -
                                                                             d.find("dispatch_table[] = {"));
  EXPECT_EQ(table.find("{0x00000508u,"), std::string::npos) << "no row inside the patch range";
  EXPECT_NE(d.find("{0x00000510u, 0u, OpenBIOS_func_00000510},"), std::string::npos) << d;
  EXPECT_NE(d.find("{0x1FC00020u, 0u, OpenBIOS_func_1FC00020},"), std::string::npos) << d;
  EXPECT_NE(d.find("void OpenBIOS_func_1FC00020_cont_BFC00028(CPUState* cpu) {\n  cpu->pc = 0xBFC00028u;\n"
                   "  OpenBIOS_func_1FC00020(cpu);"),
            std::string::npos) << d;
  EXPECT_NE(d.find("{0x1FC00028u, 0u, OpenBIOS_func_1FC00020_cont_BFC00028},"), std::string::npos) << d;
  std::string lit = body(file(out, "_part0.cpp"), "psx_lle_OpenBIOS_func_1FC00020");
  EXPECT_NE(lit.find("case 0xBFC00028u: goto L_BFC00028;"), std::string::npos) << lit;
}

TEST(Codegen, SymbolListTakesSizesNamesAndSignExtendedAddresses) {
  std::vector<codegen::Symbol> syms;
  std::string err;
  ASSERT_TRUE(codegen::parse_symbols("# comment\nffffffff80010000 00000010 start\n80010010 main\n\n80010020\n", syms, err)) << err;
  ASSERT_EQ(syms.size(), 3u);
  EXPECT_EQ(syms[0].address, 0x80010000u);
  EXPECT_EQ(syms[0].size, 0x10u);
  EXPECT_EQ(syms[0].name, "start");
  EXPECT_EQ(syms[1].address, 0x80010010u);
  EXPECT_EQ(syms[1].size, 0u);
  EXPECT_EQ(syms[1].name, "main");
  EXPECT_EQ(syms[2].address, 0x80010020u);
  EXPECT_FALSE(codegen::parse_symbols("8001zz00 main\n", syms, err));
  EXPECT_NE(err.find("line 1"), std::string::npos);
}

TEST(Codegen, SameInputSameBytes) {
  for (Kind k : {Kind::Game, Kind::Bios, Kind::Shard, Kind::BiosModule}) {
    Image img = image_of(sample(), k == Kind::Bios || k == Kind::BiosModule ? 0xBFC00000u : 0x80010000u);
    Output a = k == Kind::Game ? gen(k, img, sample_symbols()) : gen(k, img);
    Output b = k == Kind::Game ? gen(k, img, sample_symbols()) : gen(k, img);
    ASSERT_EQ(a.files.size(), b.files.size());
    for (size_t i = 0; i < a.files.size(); ++i) EXPECT_EQ(a.files[i], b.files[i]) << int(k);
    EXPECT_EQ(a.report, b.report);
  }
}

// Parts are balanced by the text made of their functions, not by their
// count: 120 functions, the first 60 of 8 instructions and the rest of 64
// (all hot, so every byte weighs the same), in four parts. A split by
// count would give the last two parts eight times the first's text; here
// the parts' texts differ by no more than one function's, and every
// function is in exactly one part.
TEST(Codegen, PartsAreBalancedByTheirText) {
  guestgen::Shape sh;
  sh.seed = 3;
  sh.sizes.assign(60, 8);
  sh.sizes.resize(120, 64);
  const guestgen::Program p = guestgen::make_program(sh);
  Image img;
  std::string err;
  ASSERT_TRUE(codegen::load_psx_exe(guestgen::psx_exe(p), img, err)) << err;
  std::vector<codegen::Symbol> syms;
  ASSERT_TRUE(codegen::parse_symbols(guestgen::symbol_list(p), syms, err)) << err;
  Options o;
  o.kind = Kind::Game;
  o.name.assign(1, 't');
  o.parts = 4;
  o.min_part_bytes = 0;
  Output out = codegen::generate(img, syms, o);
  ASSERT_EQ(out.functions, 120u);
  // Each function's text: from its definition to the next one's.
  std::vector<size_t> text(4, 0);
  size_t largest = 0, found = 0;
  for (int k = 0; k < 4; ++k) {
    const std::string& t = file(out, "_part" + std::to_string(k) + ".cpp");
    std::vector<size_t> at;
    for (const codegen::Symbol& f : syms) {
      char b[64];
      std::snprintf(b, sizeof b, "TavRet tav_dc_func_%08X(CPUState* cpu, uint64_t", f.address);
      const size_t d = t.rfind(b);  // the definition comes after the declarations
      if (d != std::string::npos && t.compare(t.find('\n', d) - 1, 1, "{") == 0) at.push_back(d);
    }
    std::sort(at.begin(), at.end());
    found += at.size();
    for (size_t i = 0; i < at.size(); ++i) {
      const size_t n = (i + 1 < at.size() ? at[i + 1] : t.size()) - at[i];
      text[k] += n;
      largest = std::max(largest, n);
    }
  }
  EXPECT_EQ(found, 120u);
  const auto [lo, hi] = std::minmax_element(text.begin(), text.end());
  EXPECT_LE(*hi - *lo, largest) << *lo << " to " << *hi;
  EXPECT_GT(*lo, 0u);
}

// A part file is filled only while it gets at least the least text of a
// part (each compiles the preamble); the rest hold no functions.
TEST(Codegen, SmallProgramsFillFewerParts) {
  Options o;
  o.kind = Kind::Game;
  o.name.assign(1, 't');
  o.parts = 4;
  Output out = codegen::generate(image_of(sample()), sample_symbols(), o);
  EXPECT_NE(file(out, "_part0.cpp").find("void func_80010000(CPUState* cpu)"), std::string::npos);
  for (int k = 1; k < 4; ++k)
    EXPECT_EQ(file(out, "_part" + std::to_string(k) + ".cpp"),
              "// Generated by tav_codegen. Do not edit.\n// This part holds no functions.\n")
        << k;
}

// A function above the cut size runs as a chain of pieces under its own
// name. By hand, with pieces of at most 10 instructions (a cut size of 16):
//   80010000  addiu t0, t0, 1 (10 times)
//   80010028  L: addiu t1, t1, -1 / addiu t2, t2, 1 / bne t1, zero, L / nop
//   80010038  addiu t3, t3, 1 (10 times)
//   80010060  jal g / nop
//   80010068  addiu v0, v0, 1             <- the call's continuation
//   8001006C  jr ra / nop
//   80010074  g: jr ra / nop              (run inside its caller)
// The first cut falls at the loop's head rather than inside it, the next
// after the loop (no block starts later in its room), the last at the
// continuation (the block before it is longer than a piece). Every block
// charges what it charges uncut; a jump to a label of another piece goes
// through the driver (L_cross), and the top of each piece knows only its
// own resume points.
TEST(CodegenShape, LargeFunctionRunsAsAChainOfPieces) {
  std::vector<uint32_t> w(10, addiu(8, 8, 1));
  w.insert(w.end(), {addiu(9, 9, -1), addiu(10, 10, 1), bne(9, 0, -3), kNop});
  w.insert(w.end(), 10, addiu(11, 11, 1));
  w.insert(w.end(), {jal(0x80010074u), kNop, addiu(2, 2, 1), jr(31), kNop, jr(31), kNop});
  const std::vector<codegen::Symbol> syms = {{0x80010000u, 0x74, "f"}, {0x80010074u, 8, "g"}};
  Options o;
  o.kind = Kind::Game;
  o.name.assign(1, 't');
  o.cut_insns = 16;
  const Output cut = codegen::generate(image_of(w), syms, o);
  o.cut_insns = 0;
  const Output whole = codegen::generate(image_of(w), syms, o);
  const std::string& t = file(cut, "_part0.cpp");
  EXPECT_NE(cut.report.find("function 80010000 cut into 4 pieces"), std::string::npos) << cut.report;
  EXPECT_EQ(whole.report.find("cut into"), std::string::npos);
  const std::string driver = body(t, "func_80010000");
  ASSERT_FALSE(driver.empty()) << t;
  EXPECT_EQ(count(t, "tav_dc_func_80010000"), 0u) << "no direct entry: callers call the driver";
  EXPECT_NE(driver.find("case 0x80010068u: tav_at = 0x80010068u; break;"), std::string::npos) << driver;
  EXPECT_NE(driver.find("if (tav_at == 0x80010000u) g_psx_last_fn_entry = 0x80010000u;"), std::string::npos);
  EXPECT_NE(driver.find("tav_lo[] = {0x80010028u, 0x80010038u, 0x80010068u};"), std::string::npos) << driver;
  EXPECT_NE(driver.find("tav_piece[])(CPUState*, uint32_t) = {tav_cut_80010000_80010000, tav_cut_80010000_80010028, "
                        "tav_cut_80010000_80010038, tav_cut_80010000_80010068};"),
            std::string::npos);
  auto piece = [&](uint32_t lo) {
    char b[96];
    std::snprintf(b, sizeof b, "extern \"C\" uint32_t tav_cut_80010000_%08X(CPUState* cpu, uint32_t tav_from) {", lo);
    const size_t at = t.find(b);
    return at == std::string::npos ? std::string() : t.substr(at, t.find("\n}\n", at) + 3 - at);
  };
  const std::string p0 = piece(0x80010000u), p1 = piece(0x80010028u), p2 = piece(0x80010038u), p3 = piece(0x80010068u);
  ASSERT_FALSE(p0.empty() || p1.empty() || p2.empty() || p3.empty()) << t;
  // The flow from each piece into the next, the loop's branch inside its own.
  EXPECT_NE(p0.find("{ tav_at = 0x80010028u; goto L_cross; }"), std::string::npos);
  EXPECT_NE(p1.find("goto L_80010028;"), std::string::npos);
  EXPECT_NE(p1.find("{ tav_at = 0x80010038u; goto L_cross; }"), std::string::npos);
  EXPECT_NE(p2.find("{ tav_at = 0x80010068u; goto L_cross; }"), std::string::npos) << "the inlined call's return";
  EXPECT_EQ(count(p3, "goto L_cross;"), 1u) << "only its top's";
  EXPECT_NE(p0.find("    case 0x80010000u: goto L_80010000;\n"), std::string::npos);
  EXPECT_EQ(p0.find("case 0x80010028u:"), std::string::npos);
  EXPECT_NE(p3.find("    case 0x80010068u: goto L_80010068;\n"), std::string::npos);
  // The same charges as the whole function's blocks.
  auto charges = [](const std::string& text) {
    std::multiset<std::string> out;
    for (size_t at = text.find("TAV_BLOCK(0x800"); at != std::string::npos; at = text.find("TAV_BLOCK(0x800", at + 1)) {
      const size_t c = text.find(", ", text.find(", ", at) + 2);  // pc, count, charge
      out.insert(text.substr(at, text.find(',', c + 2) - at));
    }
    return out;
  };
  const std::multiset<std::string> cut_charges = charges(p0 + p1 + p2 + p3);
  EXPECT_EQ(cut_charges, charges(body(file(whole, "_part0.cpp"), "func_80010000")));
  EXPECT_EQ(cut_charges.size(), 4u);
}

// The optimisation classes. A function with a loop, or of at most 64
// instructions, is hot: compiled with the build's own options, its loads
// with their fast half inline. A larger one without a loop (a jump back to
// a join point is none, nor an idle "b .") is cold: its loads wholly out
// of line, compiled with the cold options: those of its part, or in a hot
// part a pragma's around it. Work by hand (n, times 30% in a cold part,
// 32% under the pragma in a hot part): the loop function L (100
// instructions: 100) and ten straight-line ones S0..S9 (200: 64 in a hot
// part, 60 in a cold one) in three parts. One hot part with L alone: 100
// against 600 / 2 = 300 in each cold part; with S0: 164 against 270; with
// S1 too: 228 against 240; with S2 too: 292. Two hot parts are worse (L
// with S0..S4: 420 / 2 = 210 against 300; with S5 too: 484 / 2 = 242
// against 240), three too (740 / 3 = 246.7).
// So the first file holds L, then S0 and S1 under the pragma (their loads
// out of line: a cold function's form does not depend on its file), the
// other two four each.
TEST(Codegen, ColdFunctionsGoToPartsOfTheirOwn) {
  std::vector<uint32_t> w;
  std::vector<codegen::Symbol> syms;
  auto start = [&](const char* name, uint32_t words) {
    syms.push_back({0x80010000u + uint32_t(w.size()) * 4, words * 4, name});
  };
  // L: a counted loop of loads (addiu t0, 5; L: lw; ...; addiu t0, -1; bne t0, zero, L; nop; jr ra; nop).
  start("L", 111);
  w.push_back(addiu(8, 0, 5));
  const size_t top = w.size();
  for (int i = 0; i < 105; ++i) w.push_back(lw(9, 4 * i, 4));
  w.push_back(addiu(8, 8, -1));
  w.push_back(bne(8, 0, int(top) - int(w.size()) - 1));
  w.push_back(kNop);
  w.push_back(jr(31));
  w.push_back(kNop);
  // S0..S9: straight-line loads; S1 branches over a block placed after
  // its return that jumps back to the join point, S2 ends in an idle
  // "b ." after its return.
  for (int f = 0; f < 10; ++f) {
    static const char* names[] = {"S0", "S1", "S2", "S3", "S4", "S5", "S6", "S7", "S8", "S9"};
    start(names[f], 200);
    const size_t first = w.size();
    if (f == 1) {
      w.push_back(bne(4, 0, 191));  // to the block at word 192
      w.push_back(kNop);
    }
    while (w.size() - first < (f == 1 ? 190u : 198u)) w.push_back(lw(9, 4 * int(w.size() - first), 4));
    if (f == 2) {
      w.push_back(i_type(4, 0, 0, 0xFFFF));  // b .
      w.push_back(kNop);
      continue;
    }
    w.push_back(jr(31));
    w.push_back(kNop);
    if (f == 1) {
      w.push_back(addiu(9, 9, 1));                      // word 192
      w.push_back(i_type(4, 0, 0, uint32_t(2 - 194)));  // b to word 2, the join
      w.push_back(kNop);
      while (w.size() - first < 200u) w.push_back(kNop);
    }
  }
  Options o;
  o.kind = Kind::Game;
  o.name.assign(1, 't');
  o.parts = 3;
  o.min_part_bytes = 0;
  o.cold_options = {"-O1", "-fno-x"};
  Output out = codegen::generate(image_of(w), syms, o);
  ASSERT_EQ(out.functions, 11u);
  auto at = [&](const std::string& part, size_t f) {
    char b[40];
    std::snprintf(b, sizeof b, "void func_%08X(CPUState* cpu) {", syms[f].address);
    return file(out, part).find(b);
  };
  auto has = [&](const std::string& part, size_t f) { return at(part, f) != std::string::npos; };
  EXPECT_EQ(count(file(out, "_part0.cpp"), "(CPUState* cpu) {"), 3u);
  for (size_t f = 0; f < 3; ++f) EXPECT_TRUE(has("_part0.cpp", f)) << f;
  for (size_t f = 3; f < 11; ++f) EXPECT_TRUE(has(f < 7 ? "_part1.cpp" : "_part2.cpp", f)) << f;
  EXPECT_EQ(file(out, "_part0.opt"), "");
  EXPECT_EQ(file(out, "_part1.opt"), "-O1\n-fno-x\n");
  EXPECT_EQ(file(out, "_part2.opt"), "-O1\n-fno-x\n");
  // The pragma opens after L and closes after S1, once; cold parts have none.
  const std::string& p0 = file(out, "_part0.cpp");
  const std::string push = "#pragma GCC push_options\n#pragma GCC optimize(\"-O1\", \"-fno-x\")\n";
  ASSERT_EQ(count(p0, push), 1u);
  EXPECT_EQ(count(p0, "#pragma GCC pop_options\n"), 1u);
  EXPECT_LT(at("_part0.cpp", 0), p0.find(push));
  EXPECT_LT(p0.find(push), at("_part0.cpp", 1));
  EXPECT_LT(at("_part0.cpp", 2), p0.find("#pragma GCC pop_options"));
  for (const char* part : {"_part1.cpp", "_part2.cpp"}) EXPECT_EQ(count(file(out, part), "push_options"), 0u) << part;
  // The loop's loads keep their inline fast half; every cold function's go
  // wholly out of line, S0's too in its hot part.
  char name[16];
  std::snprintf(name, sizeof name, "func_%08X", syms[0].address);
  const std::string l = body(file(out, "_part0.cpp"), name);
  EXPECT_EQ(count(l, "TAV_LOAD(4,") + count(l, "TAV_LOAD_AT(4,"), 105u);
  EXPECT_EQ(count(l, "TAV_LOAD_SLOW("), 0u);
  for (size_t f = 1; f < 11; ++f) {
    std::snprintf(name, sizeof name, "func_%08X", syms[f].address);
    const std::string b = body(file(out, f < 3 ? "_part0.cpp" : f < 7 ? "_part1.cpp" : "_part2.cpp"), name);
    EXPECT_EQ(count(b, "TAV_LOAD(") + count(b, "TAV_LOAD_AT("), 0u) << f;
    EXPECT_GE(count(b, "TAV_LOAD_SLOW("), 180u) << f;
  }
  // Shards and BIOS modules have no classes and no options files.
  Output sh = gen(Kind::Shard, image_of(w));
  for (const auto& [n, text] : sh.files) EXPECT_EQ(n.find(".opt"), std::string::npos) << n;
}

TEST(Codegen, DiscoveryWithoutSymbolsFollowsCallsAndReportsTheRest) {
  std::vector<uint32_t> w = sample();
  w.push_back(0xFC000000u);  // an opcode the R3000A does not have, never reached
  Output o = gen(Kind::Game, image_of(w));
  EXPECT_EQ(o.functions, 2u);  // f and its JAL target g (h is reached only by falling through)
  EXPECT_NE(o.report.find("functions 2 (discovered)"), std::string::npos) << o.report;
  EXPECT_NE(o.report.find("not translated 80010030-80010034"), std::string::npos) << o.report;
}

TEST(Codegen, UnknownInstructionIsLeftToTheInterpreter) {
  Output o = gen(Kind::Game, image_of({addiu(2, 0, 1), 0xFC000000u, jr(31), kNop}));
  EXPECT_EQ(o.untranslated, 1u);
  std::string f = body(file(o, "_part0.cpp"), "func_80010000");
  EXPECT_NE(f.find("cpu->pc = 0x80010004u; /* left to the interpreter */\n  goto L_exit;"), std::string::npos) << f;
  EXPECT_NE(o.report.find("unknown instruction FC000000 at 80010004"), std::string::npos);
  // The block before it charges only its own instruction, and its test
  // covers no block after it; the interpreter charges the one it runs.
  EXPECT_NE(f.find("TAV_BLOCK(0x80010000u, 1u, 1u, 1u);"), std::string::npos) << f;
}

// A call into the middle of a function that a branch crosses cannot cut
// it: the function becomes an alias region with a thunk per alias entry.
TEST(CodegenShape, AliasRegionHasOneBodyAPrimaryAndAThunkPerAliasEntry) {
  //   80010000 f:  addiu t0, zero, 3
  //   80010004 L:  addiu v0, v0, 10
  //   80010008 M:  addiu t0, t0, -1     <- g calls it
  //   8001000C     bne t0, zero, L      (back across M)
  //   80010010     nop
  //   80010014     jal g
  //   80010018     nop
  //   8001001C     jr ra                <- continuation
  //   80010020     nop
  //   80010024 g:  jal M
  //   80010028     nop
  //   8001002C     jr ra
  //   80010030     nop
  std::vector<uint32_t> w = {addiu(8, 0, 3), addiu(2, 2, 10), addiu(8, 8, -1), bne(8, 0, -3), kNop, jal(0x80010024),
                             kNop, jr(31), kNop, jal(0x80010008), kNop, jr(31), kNop};
  Output o = gen(Kind::Game, image_of(w), {{0x80010000, 0x24, "f"}, {0x80010024, 0x10, "g"}});
  EXPECT_EQ(o.alias_regions, 1u);
  const std::string& t = file(o, "_part0.cpp");
  size_t b = t.find("void psx_alias_body_80010000(CPUState* cpu, uint32_t entry) {");
  ASSERT_NE(b, std::string::npos) << t;
  std::string ab = t.substr(b, t.find("\n}\n", b) - b + 3);
  // The body: label switch over the continuation, then the start by entry;
  // no deferral of its own, and it returns without the deferred-flush end.
  EXPECT_NE(ab.find("switch (label) {\n      case 0x8001001Cu: tav_at = 0x8001001Cu; break;\n      default: break;"),
            std::string::npos) << ab;
  EXPECT_NE(ab.find("switch (entry) {\n    case 0x80010000u: break;\n    case 0x80010008u: tav_at = 0x80010008u; break;\n"
                    "    default: cpu->pc = 0; return;\n  }"), std::string::npos) << ab;
  EXPECT_EQ(ab.find("g_psx_cyc_bb_defer++"), std::string::npos) << ab;
  EXPECT_EQ(ab.find("psx_cyc_bb_defer_end"), std::string::npos) << ab;
  EXPECT_NE(ab.find("L_exit:\n  TAV_OUT();\nL_out:\n  return;\n}"), std::string::npos) << ab;
  EXPECT_NE(ab.find("goto L_80010004;"), std::string::npos) << ab;  // the loop stays inside
  // The primary: writes its entry only when it starts there.
  std::string pf = body(t, "func_80010000");
  EXPECT_NE(pf.find("  switch (cpu->pc) {\n    case 0x8001001Cu:\n      break;\n    default:\n      cpu->pc = 0;\n"
                    "      g_psx_last_fn_entry = 0x80010000u;\n      break;\n  }\n  psx_alias_body_80010000(cpu, 0x80010000u);\n"
                    "  psx_cyc_bb_defer_end();"), std::string::npos) << pf;
  EXPECT_NE(body(t, "func_80010008").find("g_psx_last_fn_entry = 0x80010008u;\n  psx_alias_body_80010000(cpu, 0x80010008u);"),
            std::string::npos) << t;
  // Rows: the thunk's entry row with the primary's range repeated, the
  // continuation named by the primary.
  const std::string& d = file(o, "_dispatch.cpp");
  EXPECT_NE(d.find("    {0x80010000u, 0x00000000u, 0u, 1u, func_80010000},\n"
                   "    {0x80010008u, 0x00000000u, 1u, 1u, func_80010008},\n"
                   "    {0x8001001Cu, 0x8001001Cu, 0u, 1u, func_80010000},\n"), std::string::npos) << d;
  EXPECT_NE(d.find("    {0x80010000u, 0x00000024u},\n    {0x80010000u, 0x00000024u},\n    {0x80010024u, 0x00000010u},"),
            std::string::npos) << d;
}

// A listed entry inside another listed function's size is cut off only
// where no branch crosses it; here the loop does, so it is an alias entry.
TEST(Codegen, ListedEntryInsideALoopBecomesAnAliasEntry) {
  std::vector<uint32_t> w = {addiu(8, 0, 3), addiu(2, 2, 10), addiu(8, 8, -1), bne(8, 0, -3), kNop, jr(31), kNop};
  Output o = gen(Kind::Game, image_of(w), {{0x80010000, 0x1C, "f"}, {0x80010008, 0x14, "m"}});
  EXPECT_NE(o.report.find("listed entry 80010008 inside function 80010000: alias entry"), std::string::npos) << o.report;
  EXPECT_EQ(o.functions, 1u);
  EXPECT_EQ(o.alias_regions, 1u);
  EXPECT_FALSE(body(file(o, "_part0.cpp"), "func_80010008").empty());
  // Without the loop across it, the same list cuts the function there.
  std::vector<uint32_t> straight = {addiu(8, 0, 3), addiu(2, 2, 10), addiu(8, 8, -1), jr(31), kNop};
  Output c = gen(Kind::Game, image_of(straight), {{0x80010000, 0x14, "f"}, {0x80010008, 0x0C, "m"}});
  EXPECT_EQ(c.functions, 2u);
  EXPECT_EQ(c.alias_regions, 0u);
}

// In the BIOS a further entry is a continuation of its function instead.
TEST(CodegenShape, BiosFurtherEntryBecomesAContinuation) {
  std::vector<uint32_t> w = {addiu(8, 0, 3), addiu(2, 2, 10), addiu(8, 8, -1), bne(8, 0, -3), kNop, jal(0xBFC00024),
                             kNop, jr(31), kNop, jal(0xBFC00008), kNop, jr(31), kNop};
  Output o = gen(Kind::Bios, image_of(w, 0xBFC00000u), {{0xBFC00000, 0x24, "f"}, {0xBFC00024, 0x10, "g"}});
  const std::string& d = file(o, "_dispatch.cpp");
  EXPECT_NE(d.find("{0x1FC00008u, 0u, OpenBIOS_func_1FC00000_cont_BFC00008},"), std::string::npos) << d;
  EXPECT_NE(body(file(o, "_part0.cpp"), "OpenBIOS_func_1FC00000").find("case 0xBFC00008u: goto L_BFC00008;"),
            std::string::npos);
}

// The load delay is emulated where the interpreter applies it, in the
// kernel area (first 64 KB) and the BIOS ROM; game code above 64 KB sees a
// loaded value at once.
struct LoadDelayCase {
  Kind kind;
  uint32_t base;
  const char* fn;
  bool delayed;
};

TEST(Codegen, LoadDelayOnlyInTheKernelAreaAndTheRom) {
  const LoadDelayCase cases[] = {
      {Kind::Game, 0x80010000u, "func_80010000", false},
      {Kind::Shard, 0x80100000u, "func_80100000", false},
      {Kind::Game, 0x80001000u, "func_80001000", true},
      {Kind::Bios, 0xBFC00000u, "OpenBIOS_func_1FC00000", true},
  };
  const uint32_t addu_v0_t0 = r_type(8, 0, 2, 0, 0x21);
  for (const LoadDelayCase& c : cases) {
    SCOPED_TRACE(c.fn);
    // lw t0, 0(a0); addu v0, t0, zero: the slot reads the loaded register.
    Output o = gen(c.kind, image_of({lw(8, 0, 4), addu_v0_t0, jr(31), kNop}, c.base));
    std::string f = body(file(o, "_part0.cpp"), c.fn);
    ASSERT_FALSE(f.empty());
    // Every kind of the fast form keeps registers in host locals (r8).
    const std::string t0 = "r8", v0 = "r2";
    EXPECT_EQ(f.find("ld_old = " + t0 + ";") != std::string::npos, c.delayed) << f;
    EXPECT_NE(f.find(c.delayed ? "TAV_W(2, ld_old + 0u);" : t0 + ", 0u, " + t0 + " + 0u);"), std::string::npos) << f;

    // lw t0, 0(a0); addiu t0, zero, 7: with the delay the loaded value lands
    // after the slot's write (when the load changed the register).
    o = gen(c.kind, image_of({lw(8, 0, 4), addiu(8, 0, 7), jr(31), kNop}, c.base));
    f = body(file(o, "_part0.cpp"), c.fn);
    EXPECT_EQ(f.find("ld_val = " + t0 + ";") != std::string::npos, c.delayed) << f;
    const std::string land = "if (ld_val != ld_old) {\n    TAV_W(8, ld_val);\n  }";
    EXPECT_EQ(f.find(land) != std::string::npos, c.delayed) << f;

    // An LWL into the loaded register merges onto the new value: no delay.
    o = gen(c.kind, image_of({lw(8, 0, 4), i_type(34, 4, 8, 4), jr(31), kNop}, c.base));
    f = body(file(o, "_part0.cpp"), c.fn);
    EXPECT_EQ(f.find("ld_old"), std::string::npos) << f;
  }
}

TEST(CodegenShard, ManifestFollowsTheRangesGrammar) {
  Options opt;
  opt.kind = Kind::Shard;
  opt.name = "s";
  opt.has_pair_id = true;
  opt.pair_id = 0x0123456789ABCDEFull;
  Image img = image_of(sample(), 0x80010000u);
  Output o = codegen::generate(img, {}, opt);
  const std::string& m = file(o, ".ranges");
  EXPECT_EQ(m.rfind("# tavrun overlay provenance hosted-v1\nS 80000000\nP 0123456789ABCDEF\n", 0), 0u) << m;
  int n = 0;
  for (size_t p = m.find("\nF "); p != std::string::npos; p = m.find("\nF ", p + 1), ++n) {
    unsigned entry, crc, start, len;
    ASSERT_EQ(std::sscanf(m.c_str() + p, "\nF %8X %8X\nR %8X %8X", &entry, &crc, &start, &len), 4);
    EXPECT_EQ(entry, start);
    EXPECT_EQ(crc, codegen::crc32(img.data.data() + (start - img.base), len));
  }
  EXPECT_EQ(n, 2);
  // The loader may enter at any label; one the function lacks is reported
  // through the service table and the target interpreted, with the clock
  // not yet taken left as it is (no hand-over at L_exit).
  std::string f = body(file(o, "_part0.cpp"), "func_80010000");
  EXPECT_NE(f.find("      case 0x80010000u: break;\n      case 0x80010004u: tav_at = 0x80010004u; break;\n"
                   "      case 0x80010018u: tav_at = 0x80010018u; break;\n"
                   "      default: psx_native_bad_entry(cpu, 0x80010000u, label); goto L_out;"), std::string::npos) << f;
  const std::string& x = file(o, "_dispatch.cpp");
  for (const char* s : {"overlay_abi(void) { return 0x27u; }", "overlay_pair_id(void) { return 0x0123456789ABCDEFull; }",
                        "overlay_init(", "overlay_flush_cycles(", "void func_80010000(CPUState* cpu)", "void func_80010024(CPUState* cpu)"})
    EXPECT_NE(x.find(s), std::string::npos) << s;
}

// A fresh directory per call, removed when the guard goes.
struct TempDir {
  std::string path;
  TempDir() {
    std::string t = (std::filesystem::temp_directory_path() / "codegen_test_XXXXXX").string();
    std::vector<char> b(t.begin(), t.end());
    b.push_back('\0');
    if (mkdtemp(b.data())) path = b.data();
  }
  ~TempDir() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
};


std::string sha256_of_file(const std::string& path) {
  std::string b = file_text(path);
  return codegen::sha256_hex(reinterpret_cast<const uint8_t*>(b.data()), b.size());
}

int run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// Every file of a translation into a folder, as the build writes them.
void write_output(const std::string& dir, const Output& o) {
  std::filesystem::create_directories(dir);
  for (const auto& [name, text] : o.files) std::ofstream(dir + "/" + name) << text;
}

// Every kind's sources compile with warnings as errors.
TEST(Codegen, GeneratedSourcesCompileWithoutWarnings) {
  TempDir tmp;
  ASSERT_FALSE(tmp.path.empty());
  const std::string dir = tmp.path;
  struct Case { Kind kind; uint32_t base; };
  for (Case c : {Case{Kind::Game, 0x80010000u}, Case{Kind::Bios, 0xBFC00000u}, Case{Kind::Shard, 0x80100000u},
                 Case{Kind::BiosModule, 0xBFC00000u}}) {
    std::vector<uint32_t> w = sample();
    w.insert(w.end(), {add(2, 4, 5), lw(3, 2, 4), sw(3, 5, 4), syscall_(), 0x4A180001u, 0x42000010u, jr(31), kNop});
    // A run of word accesses off one base (one test in the BIOS's code).
    w.insert(w.end() - 2, {sw(16, 0, 29), sw(17, 4, 29), lw(8, 4, 29), lw(9, 0, 29), kNop});
    // Compares of a register with itself or unsigned with zero, whose
    // answers are constants: slt v1, a0, a0 / sltu v1, a0, zero /
    // sltu v1, a0, a0 / beq a0, a0, +1 / nop / bne a0, a0, +1 / nop.
    w.insert(w.end() - 2, {r_type(4, 4, 3, 0, 0x2A), r_type(4, 0, 3, 0, 0x2B), r_type(4, 4, 3, 0, 0x2B),
                           i_type(4, 4, 4, 1), kNop, i_type(5, 4, 4, 1), kNop});
    Output o = gen(c.kind, image_of(w, c.base));
    // The same program with its function in pieces (game and built-in BIOS).
    Options cut;
    cut.kind = c.kind;
    cut.name = "cut";
    cut.cut_insns = 12;
    Output oc = codegen::generate(image_of(w, c.base), {}, cut);
    for (const Output* out : {&o, &oc}) {
      const std::string at = dir + "/" + std::to_string(int(c.kind)) + (out == &o ? "" : "cut");
      write_output(at, *out);
      for (const auto& [name, text] : out->files) {
        if (name.find(".cpp") == std::string::npos) continue;
        const std::string path = at + "/" + name;
        EXPECT_EQ(run({"c++", "-std=c++20", "-fsyntax-only", "-Wall", "-Wextra", "-Werror",
                       "-I" TAVRUN_SOURCE_DIR "/runtime/include", path}), 0) << path;
      }
    }
  }
}

// The multiply latencies of the generated code, compiled and run apart:
// against the rule by hand (the operand's magnitude, for MULT the one's
// complement of a negative operand: 7 cycles below 2^11, 10 below 2^20,
// else 14) at every power of two, one either side of it, both signs, and
// a spread of other values. The runtime's own latency meets the same rule
// (Cycles.MultiplyLatencyByOperandSize), so the two agree.
TEST(Codegen, MultiplyLatencyFollowsTheOperandsMagnitude) {
  TempDir tmp;
  ASSERT_FALSE(tmp.path.empty());
  const std::string text = file(gen(Kind::Game, image_of(sample())), "tav_prelude_game.h");
  const size_t from = text.find("static inline uint32_t tav_mult_latency_u(");
  const size_t to = text.find("\n}\n", text.find("static inline uint32_t tav_mult_latency_s("));
  ASSERT_NE(from, std::string::npos);
  ASSERT_NE(to, std::string::npos);
  const std::string src = tmp.path + "/latency.cpp", exe = tmp.path + "/latency";
  std::ofstream(src) << "#include <stdint.h>\n#include <stdio.h>\n#include <string.h>\n"
                     << text.substr(from, to + 3 - from) << R"(
static uint32_t by_hand(uint32_t a) { return a < 0x800u ? 7u : a < 0x100000u ? 10u : 14u; }
int main() {
  int bad = 0;
  uint32_t x = 12345u;
  for (int i = 0; i < 32 * 3 + 4096; ++i) {
    uint32_t m;
    if (i < 32 * 3) {
      m = (1u << (i / 3)) + (uint32_t)(i % 3) - 1u;
    } else {
      x = x * 1103515245u + 12345u;
      m = x >> (x & 31u);
    }
    const uint32_t vs[3] = {m, 0u - m, ~m};
    for (uint32_t v : vs) {
      const uint32_t mag = (int32_t)v < 0 ? ~v : v;
      if (tav_mult_latency_s(v) != by_hand(mag)) bad++, printf("MULT %08x: %u\n", v, tav_mult_latency_s(v));
      if (tav_mult_latency_u(v) != by_hand(v)) bad++, printf("MULTU %08x: %u\n", v, tav_mult_latency_u(v));
    }
  }
  return bad != 0;
}
)";
  ASSERT_EQ(run({"c++", "-std=c++20", "-O2", "-Wall", "-Wextra", "-Werror", "-o", exe, src}), 0) << src;
  EXPECT_EQ(run({exe}), 0);
}

// A loop function's innermost loop runs its pass under one test at the
// head and then in a copy without block, quiet or site tests. By hand:
//   80010000:    addiu t0, zero, 100
//   80010004 L:  andi t1, t0, 1
//   80010008     beq t1, zero, S      (over one ADDU: a select in the copy)
//   8001000C     nop
//   80010010     addu v0, v0, t0
//   80010014 S:  addiu t0, t0, -1
//   80010018     bne t0, zero, L
//   8001001C     nop
//   80010020     jr ra / nop
// Blocks of the pass: 80010004 (3), 80010010 (1), 80010014 (3), each
// test comparing its own charge (the next block is a label): the longest
// path charges 7, and offers 2 safe points. With loads and stores the
// pass needs their direct paths, and each access that cannot make it
// goes on in the checked code at that instruction; a SYSCALL in the loop
// leaves it as it is. A call whose callee runs inside the caller stays in
// the pass: 80010004 jal g / nop, 8001000C addiu t0, t0, -1 / bne t0, L /
// nop, g at 80010020: addu v0, v0, t0 / jr ra / nop: blocks of 2, 3 (the
// callee's) and 3 cycles, 3 safe points (the call, the return, the bne).
// The bound and the gates a pass needs are folded into its limit where the
// function derives its locals, so the head compares the clock alone. A
// pass that reads a multiply's result first (80010004 mflo v0 / addiu v0 /
// addiu t0 / bne t0, L) with the next multiply in its closing delay slot
// goes round again after the read's wait, sure as it is (1 cycle before
// the read, the multiply's least latency 7); with the multiply earlier in
// its block the pass goes back to the head's test.
// A walk over a table (the BIOS's event and handler tables): a loop with
// two loads, each with a free delay slot after it, and a rarer path for a
// matching entry that goes back into the walk, which makes a shorter loop
// of its own with the function's return inside (no pass holds it). The
// BIOS takes a pass for the walk, the longer loop that fits; the game only
// ever tries its innermost loop. A load whose next instruction reads its
// register (the ROM's load delay) keeps the walk to the checked code.
//   00 addu v0,zero,zero   04 addu v1,zero,zero   08 addu t0,zero,zero
//   0C top: lw t1,4(a0)    10 nop                 14 beq t1,a2,hit
//   18 nop                 1C lw t3,0(a0)         20 nop
//   24 addu v1,v1,t3       28 xor t4,t4,t3        2C addu t5,t5,t1
//   30 next: addiu t0,t0,1 34 slt t2,t0,a1        38 bne t2,zero,top
//   3C addiu a0,a0,16      40 jr ra               44 nop
//   48 hit: addiu v0,v0,1  4C sw t0,8(a0)         50 sw v0,12(a0)
//   54 sw t1,4(a0)         58 j next              5C nop
// The hit path's three stores, outside the pass, make a run.
TEST(CodegenShape, BiosTableWalkTakesThePassOfItsLongerLoop) {
  auto walk = [](uint32_t base, bool reads) {
    const uint32_t j_next = 2u << 26 | (((base + 0x30u) >> 2) & 0x03FFFFFFu);
    std::vector<uint32_t> w = {r_type(0, 0, 2, 0, 0x21), r_type(0, 0, 3, 0, 0x21), r_type(0, 0, 8, 0, 0x21),
                               lw(9, 4, 4),              kNop,                     i_type(4, 9, 6, 12),
                               kNop,                     lw(11, 0, 4),             kNop,
                               r_type(3, 11, 3, 0, 0x21), r_type(12, 11, 12, 0, 0x26), r_type(13, 9, 13, 0, 0x21),
                               addiu(8, 8, 1),           r_type(8, 5, 10, 0, 0x2A), bne(10, 0, -12),
                               addiu(4, 4, 16),          jr(31),
                               kNop,                     addiu(2, 2, 1),           sw(8, 8, 4),
                               sw(2, 12, 4),             sw(9, 4, 4),              j_next,
                               kNop};
    if (reads) std::swap(w[8], w[9]);  // the value's add right after its load
    return w;
  };
  TempDir tmp;
  ASSERT_FALSE(tmp.path.empty());
  struct Case {
    const char* name;
    Kind kind;
    uint32_t base;
    bool reads;
    bool pass;
  };
  for (const Case& c : {Case{"bios", Kind::Bios, 0xBFC00000u, false, true},
                        Case{"bios reads", Kind::Bios, 0xBFC00000u, true, false},
                        Case{"game", Kind::Game, 0x80010000u, false, false}}) {
    SCOPED_TRACE(c.name);
    const std::vector<uint32_t> w = walk(c.base, c.reads);
    Output o = gen(c.kind, image_of(w, c.base), {{c.base, 4u * uint32_t(w.size()), "walk"}});
    const std::string all = file(o, "_part0.cpp");
    const bool bios = c.kind == Kind::Bios;
    const std::string f = body(all, bios ? "OpenBIOS_func_1FC00000" : "func_80010000");
    ASSERT_FALSE(f.empty()) << all;
    const std::string top = bios ? "BFC0000C" : "8001000C";
    // The one pass test, at the walk's head.
    EXPECT_EQ(count(f, "TAV_PASS_OK("), c.pass ? 1u : 0u) << f;
    EXPECT_EQ(count(f, "L_" + top + ":\n  if (TAV_PASS_OK("), c.pass ? 1u : 0u) << f;
    if (bios) EXPECT_EQ(count(f, "if (TAV_RUN_OK(r4 + 4u, 8u, TAV_RUN_STORES, tav_rp)) {"), 2u) << f;  // both copies of the block
    if (!c.pass) continue;
    // Both loads in the copy, each leaving it for the checked code at its
    // own instruction; the hit path and the return outside it.
    const size_t cb = f.find("P_" + top + ":\n");
    ASSERT_NE(cb, std::string::npos) << f;
    const std::string copy = f.substr(cb, f.find("L_exit:", cb) - cb);
    EXPECT_NE(copy.find("TAV_LOAD_OR(4, v, a, TAV_PASS_MEM_GATES, goto K_BFC0000C);"), std::string::npos) << copy;
    EXPECT_NE(copy.find("TAV_LOAD_OR(4, v, a, TAV_PASS_MEM_GATES, goto K_BFC0001C);"), std::string::npos) << copy;
    EXPECT_NE(copy.find("goto L_BFC00048;"), std::string::npos) << copy;
    EXPECT_EQ(count(copy, "--tav_spl;"), 2u) << copy;
    // No alignment trap either: a misaligned address fails the copy's RAM
    // test and takes the checked code's trap at its instruction.
    for (const char* test : {"TAV_BLOCK", "TAV_QUIET", "TAV_PGXP", "ld_old", "TAV_ALIGN_TRAP"})
      EXPECT_EQ(copy.find(test), std::string::npos) << test << "\n" << copy;
    // The checked code keeps the trap of each load.
    EXPECT_NE(f.find("K_BFC0000C:\n  { const uint32_t a = r4 + 4u; TAV_ALIGN_TRAP(a, 3u, 0xBFC0000Cu);"),
              std::string::npos) << f;
    EXPECT_NE(all.find("TAV_PASS_FN __attribute__((noipa)) TavRet tav_dc_OpenBIOS_func_1FC00000("), std::string::npos);
    write_output(tmp.path + "/walk", o);
    EXPECT_EQ(run({"c++", "-std=c++20", "-fsyntax-only", "-Wall", "-Wextra", "-Werror",
                   "-I" TAVRUN_SOURCE_DIR "/runtime/include", tmp.path + "/walk/t_part0.cpp"}),
              0);
  }
}

// A BIOS loop over the bits of a mask that calls a routine with memory
// accesses (which no copy holds) for each set bit: the pass leaves for the
// call's block at its label in the checked code; the game, whose pass
// holds every instruction of its loop, has none.
//   00 addiu sp,sp,-8      04 sw ra,4(sp)         08 addu s0,zero,zero
//   0C addu s1,zero,zero   10 addiu s2,zero,1
//   14 top: sllv t0,s2,s0  18 and t1,t0,a0        1C beq t1,zero,next
//   20 addiu s0,s0,1       24 call: jal bump      28 addiu s1,s1,1
//   2C next: slti t2,s0,8  30 bne t2,zero,top     34 nop
//   38 addu v0,s1,zero     3C lw ra,4(sp)         40 nop
//   44 jr ra               48 addiu sp,sp,8
//   4C bump: sll t3,s0,2   50 addu t3,t3,a1       54 lw t4,-4(t3)
//   58 nop                 5C addiu t4,t4,1       60 jr ra   64 sw t4,-4(t3)
TEST(CodegenShape, BiosLoopPassLeavesForACallItCannotHold) {
  for (const Kind kind : {Kind::Bios, Kind::Game}) {
    const bool bios = kind == Kind::Bios;
    SCOPED_TRACE(bios ? "bios" : "game");
    const uint32_t base = bios ? 0xBFC00000u : 0x80010000u;
    const std::vector<uint32_t> w = {
        addiu(29, 29, -8),         sw(31, 4, 29),             r_type(0, 0, 16, 0, 0x21), r_type(0, 0, 17, 0, 0x21),
        addiu(18, 0, 1),           r_type(16, 18, 8, 0, 0x04), r_type(8, 4, 9, 0, 0x24), i_type(4, 9, 0, 3),
        addiu(16, 16, 1),          jal(base + 0x4C),          addiu(17, 17, 1),          i_type(10, 16, 10, 8),
        bne(10, 0, -8),            kNop,                      r_type(17, 0, 2, 0, 0x21), lw(31, 4, 29),
        kNop,                      jr(31),                    addiu(29, 29, 8),          r_type(0, 16, 11, 2, 0),
        r_type(11, 5, 11, 0, 0x21), lw(12, -4, 11),           kNop,                      addiu(12, 12, 1),
        jr(31),                    sw(12, -4, 11)};
    Output o = gen(kind, image_of(w, base), {{base, 0x4C, "scan"}, {base + 0x4C, 0x1C, "bump"}});
    const std::string f = body(file(o, "_part0.cpp"), bios ? "OpenBIOS_func_1FC00000" : "func_80010000");
    ASSERT_FALSE(f.empty());
    EXPECT_EQ(count(f, "TAV_PASS_OK("), bios ? 1u : 0u) << f;
    if (!bios) continue;
    EXPECT_NE(f.find("L_BFC00014:\n  if (TAV_PASS_OK("), std::string::npos) << f;
    const size_t cb = f.find("P_BFC00014:\n");
    ASSERT_NE(cb, std::string::npos) << f;
    const std::string copy = f.substr(cb, f.find("L_exit:", cb) - cb);
    // The call's block is the checked code's: reached from the branch not
    // taken, with the charges and safe points before it made in the copy.
    EXPECT_NE(copy.find("  --tav_spl;\n    if (taken) {\n      goto P_BFC0002C;\n    }\n  }\n  goto L_BFC00024;\n"),
              std::string::npos) << copy;
    EXPECT_EQ(copy.find("P_BFC00024"), std::string::npos) << copy;
    EXPECT_EQ(copy.find("tav_dc_OpenBIOS_func_1FC0004C"), std::string::npos) << copy;
    EXPECT_EQ(count(copy, "--tav_spl;"), 2u) << copy;
    EXPECT_NE(f.find("L_BFC00024:\n  TAV_BLOCK(0xBFC00024u, 2u,"), std::string::npos) << f;
  }
}

TEST(CodegenShape, LoopPassRunsUnderOneTestInACopyWithoutTests) {
  auto andi = [](uint32_t rt, uint32_t rs, uint32_t imm) { return i_type(12, rs, rt, imm); };
  auto beq = [](uint32_t rs, uint32_t rt, int words) { return i_type(4, rs, rt, uint32_t(words)); };
  auto addu = [](uint32_t rd, uint32_t rs, uint32_t rt) { return r_type(rs, rt, rd, 0, 0x21); };
  const std::vector<uint32_t> alu = {addiu(8, 0, 100), andi(9, 8, 1), beq(9, 0, 2),      kNop, addu(2, 2, 8),
                                     addiu(8, 8, -1),  bne(8, 0, -6), kNop,             jr(31), kNop};
  const std::vector<uint32_t> mem = {addiu(8, 0, 100), lw(9, 0, 4), addu(2, 2, 9), sw(2, 4, 4), addiu(8, 8, -1),
                                     bne(8, 0, -5),    kNop,        jr(31),        kNop};
  std::vector<uint32_t> trap = alu;
  trap[4] = syscall_();
  const std::vector<uint32_t> call = {addiu(8, 0, 100), jal(0x80010020), kNop,  addiu(8, 8, -1), bne(8, 0, -4), kNop,
                                      jr(31),           kNop,            addu(2, 2, 8), jr(31), kNop};
  const uint32_t mflo_v0 = r_type(0, 0, 2, 0, 0x12), mult_v0 = r_type(2, 2, 0, 0, 0x18);
  const std::vector<uint32_t> waited = {addiu(8, 0, 100), mflo_v0, addiu(2, 2, 1), addiu(8, 8, -1), bne(8, 0, -4),
                                        mult_v0,          jr(31),  kNop};
  std::vector<uint32_t> early = waited;
  early[3] = mult_v0, early[5] = addiu(8, 8, -1);
  // A read after the pass's own multiply.
  const std::vector<uint32_t> inner = {addiu(8, 0, 100), mult_v0, addiu(8, 8, -1), mflo_v0, bne(8, 0, -4),
                                       kNop,             jr(31),  kNop};
  TempDir tmp;
  ASSERT_FALSE(tmp.path.empty());
  std::map<std::string, std::string> text;
  for (const auto& [name, words] :
       std::map<std::string, std::vector<uint32_t>>{
           {"alu", alu}, {"mem", mem}, {"trap", trap}, {"call", call}, {"waited", waited}, {"early", early},
           {"inner", inner}}) {
    std::vector<codegen::Symbol> syms{{0x80010000, 4u * uint32_t(words.size()), "loop"}};
    if (name == "call") syms = {{0x80010000, 0x20, "loop"}, {0x80010020, 0xC, "g"}};
    Output o = gen(Kind::Game, image_of(words), syms);
    text[name] = body(file(o, "_part0.cpp"), "func_80010000");
    // What the function derives its pass's limit from, defined before it.
    const std::string all = file(o, "_part0.cpp");
    const size_t fn = all.find("tav_dc_func_80010000(CPUState* cpu, uint64_t tav_in_clk");
    const size_t lim = all.rfind("#define TAV_DERIVE_PASS() ", fn);
    if (fn != std::string::npos && lim != std::string::npos)
      text[name + ".lim"] = all.substr(lim, all.find('\n', lim) - lim);
    // The definition's line up to its name.
    for (size_t d = all.find(" tav_dc_func_80010000("); d != std::string::npos; d = all.find(" tav_dc_func_80010000(", d + 1))
      if (all.compare(all.find('\n', d) - 2, 2, " {") == 0) text[name + ".def"] = all.substr(all.rfind('\n', d) + 1, d - all.rfind('\n', d) - 1);
    write_output(tmp.path + "/" + name, o);
    const std::string path = tmp.path + "/" + name + "/t_part0.cpp";
    EXPECT_EQ(run({"c++", "-std=c++20", "-fsyntax-only", "-Wall", "-Wextra", "-Werror",
                   "-I" TAVRUN_SOURCE_DIR "/runtime/include", path}), 0) << path;
  }
  const std::string& f = text["alu"];
  EXPECT_NE(f.find("L_80010004:\n  if (TAV_PASS_OK(2u)) goto P_80010004;\n  TAV_BLOCK(0x80010004u, 3u, 3u, 3u);\n"),
            std::string::npos) << f;
  EXPECT_EQ(text["alu.lim"], "#define TAV_DERIVE_PASS() TAV_PASS_LIM(7u, 0u)");
  EXPECT_NE(f.find("uint64_t tav_plim = 0;"), std::string::npos) << f;
  // The copy: from its label to the function's exit.
  const size_t cb = f.find("P_80010004:\n"), ce = f.find("L_exit:", cb);
  ASSERT_NE(cb, std::string::npos) << f;
  const std::string copy = f.substr(cb, ce - cb);
  for (const char* test : {"TAV_BLOCK", "TAV_QUIET", "TAV_WS", "TAV_PGXP", "psx_check_interrupts", "tav_lim"})
    EXPECT_EQ(copy.find(test), std::string::npos) << test << "\n" << copy;
  EXPECT_EQ(count(copy, "--tav_spl;"), 2u) << copy;
  EXPECT_EQ(count(copy, "tav_clk += 3u;"), 2u) << copy;
  // The skipped ADDU and its block's charge as selects, both edges on.
  EXPECT_NE(copy.find("    --tav_spl;\n    tav_clk += (uint32_t)!taken;\n    r2 = taken ? r2 : (r2 + r8);\n  }\n"
                      "  tav_clk += 3u;\n"),
            std::string::npos) << copy;
  // Back to the head's test, out at the checked code's fall-through.
  EXPECT_NE(copy.find("    if (taken) {\n      goto L_80010004;\n    }\n    goto L_80010020;\n  }\n"), std::string::npos) << copy;

  const std::string& m = text["mem"];
  unsigned bound = 0, own = 0;
  const size_t head = m.find("L_80010004:\n  if (TAV_PASS_OK(");
  ASSERT_NE(head, std::string::npos) << m;
  ASSERT_EQ(std::sscanf(m.c_str() + head, "L_80010004:\n  if (TAV_PASS_OK(1u)) goto P_80010004;\n"
                        "  TAV_BLOCK(0x80010004u, 6u, (6u + (tav_ltm & %*uu)), %uu);", &own), 1) << m;
  ASSERT_EQ(std::sscanf(text["mem.lim"].c_str(), "#define TAV_DERIVE_PASS() TAV_PASS_LIM(%uu, TAV_PASS_MEM_GATES)", &bound),
            1) << text["mem.lim"];
  // One block: the pass's test is the block's own.
  EXPECT_EQ(bound, own);
  EXPECT_GT(bound, 6u);  // the load's bus wait
  EXPECT_NE(m.find("TAV_LOAD_OR(4, v, a, TAV_PASS_MEM_GATES, goto K_80010004);"), std::string::npos) << m;
  EXPECT_NE(m.find("TAV_STORE_OR(4, a, r2, TAV_PASS_MEM_GATES, goto K_8001000C);"), std::string::npos) << m;
  // The checked code tests alignment; the copy leaves a misaligned access
  // to it. In a function with a copy the trap stays ahead of the access
  // (the slow-half form costs the copy's loop a spilled register).
  EXPECT_NE(m.find("K_80010004:\n  { const uint32_t a = r4 + 0u; TAV_ALIGN_TRAP(a, 3u, 0x80010004u); uint32_t v; TAV_LOAD(4, v, a);"),
            std::string::npos) << m;
  EXPECT_NE(m.find("K_8001000C:\n  { const uint32_t a = r4 + 4u; TAV_ALIGN_TRAP(a, 3u, 0x8001000Cu); g_debug_last_store_pc = "
                   "0x8001000Cu; TAV_STORE(4, a, r2);"),
            std::string::npos) << m;
  EXPECT_EQ(count(m, "TAV_ALIGN_TRAP"), 2u) << m;
  EXPECT_EQ(count(m, "TAV_LOAD_AT(") + count(m, "TAV_STORE_AT("), 0u) << m;

  const std::string& c = text["call"];
  EXPECT_NE(c.find("L_80010004:\n  if (TAV_PASS_OK(3u)) goto P_80010004;\n"), std::string::npos) << c;
  EXPECT_EQ(text["call.lim"], "#define TAV_DERIVE_PASS() TAV_PASS_LIM(8u, 0u)");
  const size_t kb = c.find("P_80010004:\n");
  ASSERT_NE(kb, std::string::npos) << c;
  const std::string ccopy = c.substr(kb, c.find("L_exit:", kb) - kb);
  EXPECT_EQ(count(ccopy, "--tav_spl;"), 3u) << ccopy;
  EXPECT_NE(ccopy.find("    tav_clk += 3u;\n    r2 = r2 + r8;\n    const uint32_t target = r31;\n"), std::string::npos) << ccopy;
  for (const char* test : {"TAV_BLOCK", "TAV_QUIET", "psx_check_interrupts", "tav_lim", "tav_dc_func_"})
    EXPECT_EQ(ccopy.find(test), std::string::npos) << test << "\n" << ccopy;

  EXPECT_EQ(text["trap"].find("TAV_PASS_OK"), std::string::npos) << text["trap"];
  // A function whose pass goes round inside its copy is allocated loop by
  // loop; one whose pass goes round through the checked head, or without a
  // pass, as before.
  EXPECT_EQ(text["waited.def"], "extern \"C\" TAV_PASS_FN __attribute__((noipa)) TavRet");
  for (const char* name : {"alu", "mem", "call", "trap", "early", "inner"})
    EXPECT_EQ(text[std::string(name) + ".def"], "extern \"C\" __attribute__((noipa)) TavRet") << name;
  EXPECT_EQ(text["trap"].find("P_800"), std::string::npos) << text["trap"];
  EXPECT_EQ(text["trap"].find("tav_plim"), std::string::npos) << text["trap"];

  const std::string& w = text["waited"];
  EXPECT_NE(w.find("L_80010004:\n  if (TAV_PASS_OK_WAIT(1u)) goto P_80010004;\n"), std::string::npos) << w;
  const size_t wb = w.find("P_80010004:\n");
  ASSERT_NE(wb, std::string::npos) << w;
  // (up to its deadline's copy, LoopPassMeetsItsDeadlineInACopyOfItsOwn)
  const std::string wcopy = w.substr(wb, w.find("D_80010004:\n", wb) - wb);
  EXPECT_NE(wcopy.find("P_80010004:\n  tav_clk += 1u;\n  TAV_PASS_STALL();\nW_80010004:\n  r2 = (uint32_t)tav_hilo;\n"),
            std::string::npos) << wcopy;
  EXPECT_NE(wcopy.find("TAV_PASS_MULDIV_SET(tav_mult_latency_s(m));"), std::string::npos) << wcopy;
  EXPECT_NE(wcopy.find("    if (taken) {\n      if (TAV_PASS_AGAIN_WAITED(1u)) {\n        tav_clk = tav_mdr;\n"
                       "        goto W_80010004;\n      }\n      goto D_80010004;\n    }\n"),
            std::string::npos) << wcopy;
  for (const char* test : {"TAV_MULDIV_SET(", "tav_lim"}) EXPECT_EQ(wcopy.find(test), std::string::npos) << test;
  // A read at the head waits for the ready cycle the test's base holds:
  // the bound is the head's charge (1) and the body block's (4), by hand;
  // a read after the pass's own multiply adds its longest latency (1, 2,
  // 14, 2).
  EXPECT_EQ(text["waited.lim"], "#define TAV_DERIVE_PASS() TAV_PASS_LIM(5u, 0u)");
  EXPECT_EQ(text["early.lim"], "#define TAV_DERIVE_PASS() TAV_PASS_LIM(5u, 0u)");
  EXPECT_EQ(text["inner.lim"], "#define TAV_DERIVE_PASS() TAV_PASS_LIM(19u, 0u)");
  // Where the checked head's wait went to the runtime (a sample at the
  // result's cycle), the pass goes on in the copy after the wait.
  EXPECT_NE(w.find("L_80010004:\n  if (TAV_PASS_OK_WAIT(1u)) goto P_80010004;\n  TAV_BLOCK_STALL(0x80010004u, 1u, 1u);\n"
                   "  if (TAV_PASS_OK(1u)) goto W_80010004;\nK_80010004:\n  r2 = (uint32_t)tav_hilo;\n"),
            std::string::npos) << w;
  // (and from the ends of both copies).
  EXPECT_EQ(count(w, "goto W_80010004;"), 3u) << w;
  const std::string& e = text["early"];
  EXPECT_NE(e.find("P_80010004:\n"), std::string::npos) << e;
  EXPECT_EQ(e.find("W_80010004"), std::string::npos) << e;
  EXPECT_EQ(e.find("TAV_PASS_AGAIN_WAITED"), std::string::npos) << e;
}

// A game pass of blocks and waits that goes round in its copy has a
// deadline copy for the passes whose test fails on the limit alone: the
// pass's own copy goes on there, where every point the checked code tests
// (each block's charge, with its own charge as bound, and each wait) is
// tested against the limit, and at the limit the block's or the wait's
// slow half is taken; its answer goes on in the copy while the copy's test
// holds, else in the checked code after the same point (K_ labels). A pass
// with a call, or one that goes round through the checked head, has none.
TEST(CodegenShape, LoopPassMeetsItsDeadlineInACopyOfItsOwn) {
  auto andi = [](uint32_t rt, uint32_t rs, uint32_t imm) { return i_type(12, rs, rt, imm); };
  auto beq = [](uint32_t rs, uint32_t rt, int words) { return i_type(4, rs, rt, uint32_t(words)); };
  auto addu = [](uint32_t rd, uint32_t rs, uint32_t rt) { return r_type(rs, rt, rd, 0, 0x21); };
  const uint32_t mflo_v0 = r_type(0, 0, 2, 0, 0x12), mult_v0 = r_type(2, 2, 0, 0, 0x18);
  //   80010004 L: mflo v0 / andi t1, v0, 1 / beq t1, zero, +2 / nop
  //   80010014    addu v0, v0, t0 (skipped where taken: a select)
  //   80010018    addiu t0, t0, -1 / bne t0, zero, L / mult v0, v0
  const std::vector<uint32_t> waited = {addiu(8, 0, 100), mflo_v0, andi(9, 2, 1), beq(9, 0, 2), kNop, addu(2, 2, 8),
                                        addiu(8, 8, -1),  bne(8, 0, -7), mult_v0, jr(31), kNop};
  // The same without the multiply: round through the checked head.
  std::vector<uint32_t> alu = waited;
  alu[1] = addiu(2, 2, 3), alu[8] = kNop;
  const std::vector<uint32_t> call = {addiu(8, 0, 100), jal(0x80010020), kNop,  addiu(8, 8, -1), bne(8, 0, -4), kNop,
                                      jr(31),           kNop,            addu(2, 2, 8), jr(31), kNop};
  std::map<std::string, std::string> text;
  for (const auto& [name, words] :
       std::map<std::string, std::vector<uint32_t>>{{"alu", alu}, {"waited", waited}, {"call", call}}) {
    std::vector<codegen::Symbol> syms{{0x80010000, 4u * uint32_t(words.size()), "loop"}};
    if (name == "call") syms = {{0x80010000, 0x20, "loop"}, {0x80010020, 0xC, "g"}};
    text[name] = body(file(gen(Kind::Game, image_of(words), syms), "_part0.cpp"), "func_80010000");
  }
  const std::string& f = text["waited"];
  const size_t db = f.find("D_80010004:\n");
  ASSERT_NE(db, std::string::npos) << f;
  const std::string due = f.substr(db, f.find("\nX_", db) - db), slow = f.substr(f.find("\nX_", db));
  // Entered from the pass's end, with the pass's own test first and the
  // copy's own (the gates and the quiet checks) after it; then, by hand,
  // the head's charge (the read's block alone, 1) and its wait (a wait at
  // the limit takes the runtime's wait there), the next block's (3).
  EXPECT_EQ(due.rfind("D_80010004:\n  if (TAV_PASS_OK_WAIT(2u)) goto P_80010004;\n  if (!TAV_DUE_OK(2u)) goto L_80010004;\n"
                      "  TAV_BLOCK_OR(1u, 1u, goto X_80010004);\nR_80010004:\n  TAV_MULDIV_STALL_OR(goto Y_80010004);\n"
                      "S_80010004:\n  r2 = (uint32_t)tav_hilo;\n  TAV_BLOCK_OR(3u, 3u, goto X_80010008);\nR_80010008:\n",
                      0),
            0u) << due;
  // The skipped ADDU's charge (1) where the branch is not taken, which
  // alone goes to its slow half, and the tail's (3); the quiet checks
  // stepped as the pass's copy steps them.
  EXPECT_NE(due.find("    --tav_spl;\n    TAV_BLOCK_OR((uint32_t)!taken, (uint32_t)!taken, if (!taken) goto X_80010014);\n"
                     "    r2 = taken ? r2 : (r2 + r8);\n  }\n  TAV_BLOCK_OR(3u, 3u, goto X_80010018);\nR_80010018:\n"),
            std::string::npos) << due;
  EXPECT_EQ(count(due, "TAV_BLOCK_OR("), 4u) << due;
  EXPECT_EQ(count(due, "--tav_spl;"), 2u) << due;
  for (const char* test : {"TAV_BLOCK(", "TAV_QUIET", "TAV_WS", "TAV_PGXP", "psx_check_interrupts", "tav_clk +="})
    EXPECT_EQ(due.find(test), std::string::npos) << test << "\n" << due;
  EXPECT_NE(due.find("      if (TAV_PASS_AGAIN_WAITED(2u)) {\n        tav_clk = tav_mdr;\n        goto W_80010004;\n      }\n"
                     "      goto D_80010004;\n"),
            std::string::npos) << due;
  // The pass's own copy goes on there too.
  EXPECT_EQ(count(f, "      goto D_80010004;\n"), 2u) << f;
  // The slow halves: back in the copy, else in the checked code after the
  // same point; a block that starts with its wait goes on after that wait,
  // which its slow half then makes; the select's skipped block in the
  // checked code alone.
  for (const char* half :
       {"X_80010004:\n  TAV_BLOCK_SLOW(0x80010004u, 1u, 1u);\n  if (TAV_DUE_OK(2u)) goto R_80010004;\n"
        "  TAV_MULDIV_STALL();\n  goto K_80010004;\n",
        "Y_80010004:\n  TAV_MULDIV_STALL_SLOW();\n  if (TAV_DUE_OK(2u)) goto S_80010004;\n  goto K_80010004;\n",
        "X_80010008:\n  TAV_BLOCK_SLOW(0x80010008u, 3u, 3u);\n  if (TAV_DUE_OK(2u)) goto R_80010008;\n  goto K_80010008;\n",
        "X_80010014:\n  TAV_BLOCK_SLOW(0x80010014u, 1u, 1u);\n  goto K_80010014;\n",
        "X_80010018:\n  TAV_BLOCK_SLOW(0x80010018u, 3u, 3u);\n  if (TAV_DUE_OK(2u)) goto R_80010018;\n  goto K_80010018;\n"})
    EXPECT_NE(slow.find(half), std::string::npos) << half << "\n" << slow;
  for (const char* k : {"K_80010004:\n", "K_80010008:\n", "K_80010014:\n", "K_80010018:\n"}) {
    EXPECT_EQ(count(f, k), 1u) << k;
    EXPECT_LT(f.find(k), f.find("P_80010004:\n")) << k;  // in the checked code
  }
  EXPECT_NE(f.find("  TAV_BLOCK_STALL(0x80010004u, 1u, 1u);\n  if (TAV_PASS_OK(2u)) goto W_80010004;\nK_80010004:\n"),
            std::string::npos) << f;
  EXPECT_NE(f.find("  TAV_BLOCK(0x80010018u, 3u, 3u, 3u);\nK_80010018:\n"), std::string::npos) << f;

  for (const char* name : {"alu", "call"}) {
    const std::string& t = text[name];
    EXPECT_NE(t.find("P_80010004:\n"), std::string::npos) << name << "\n" << t;
    EXPECT_EQ(t.find("D_80010004"), std::string::npos) << name << "\n" << t;
    EXPECT_EQ(t.find("TAV_DUE_OK"), std::string::npos) << name << "\n" << t;
    EXPECT_EQ(t.find("K_80010004"), std::string::npos) << name << "\n" << t;
  }
}

TEST(CodegenShard, BuildsASharedObjectThroughAnArgumentVector) {
  TempDir tmp;
  ASSERT_FALSE(tmp.path.empty());
  const std::string dir = tmp.path;
  std::string region = dir + "/region.bin";
  {
    std::ofstream f(region, std::ios::binary);
    for (uint32_t w : sample()) f.write(reinterpret_cast<const char*>(&w), 4);
  }
  // A path with a quote and a blank would break any command line through a shell.
  std::string out = dir + "/sh\"ard 1.so";
  ASSERT_EQ(run({TAV_CODEGEN, "--kind", "shard", "--input", region, "--base", "0x80010000", "--out-dir", dir,
                 "--name", "ov", "--build-shard", out, "--runtime-include", TAVRUN_SOURCE_DIR "/runtime/include"}),
            0);
  EXPECT_TRUE(std::filesystem::exists(out));
  EXPECT_TRUE(std::filesystem::exists(dir + "/sh\"ard 1.ranges"));
  // The digest of the published object, recorded beside it.
  EXPECT_EQ(file_text(out + ".sha256"), sha256_of_file(out) + "\n");
  EXPECT_FALSE(std::filesystem::exists(out + ".tmp"));
  ASSERT_EQ(run({"sh", "-c", "nm -D --defined-only \"$0\" > \"$1\"", out, dir + "/nm.txt"}), 0);
  const std::string syms = file_text(dir + "/nm.txt");
  // The native view it was built for: the loader refuses it under another.
  for (const char* s : {" overlay_abi\n", " overlay_init\n", " overlay_flush_cycles\n", " func_80010000\n",
                        " func_80010024\n", " overlay_native_view_version\n"})
    EXPECT_NE(syms.find(s), std::string::npos) << s << "\n" << syms;
}

// A loop back to the entry: the entry label is the entry itself, once.
TEST(CodegenShard, LoopToTheEntryCompiles) {
  TempDir tmp;
  ASSERT_FALSE(tmp.path.empty());
  Options opt;
  opt.kind = Kind::Shard;
  opt.name = "s";
  Output o = codegen::generate(image_of({addiu(8, 8, -1), bne(8, 0, -2), kNop, jr(31), kNop}), {}, opt);
  std::string f = body(file(o, "_part0.cpp"), "func_80010000");
  // The entry once in the label switch (and once in the top's resume switch).
  const size_t sw = f.find("switch (label) {");
  ASSERT_NE(sw, std::string::npos) << f;
  EXPECT_EQ(count(f.substr(sw, f.find("\n    }\n", sw) - sw), "case 0x80010000u:"), 1u) << f;
  write_output(tmp.path, o);
  EXPECT_EQ(run({"c++", "-std=c++20", "-fsyntax-only", "-Wall", "-Wextra", "-Werror",
                 "-I" TAVRUN_SOURCE_DIR "/runtime/include", tmp.path + "/s_part0.cpp"}), 0);
}

// After a call into the runtime every slow half takes back the clock and
// the countdown alone where the runtime says the limit and gates held still
// hold, else the whole state; code linked into the program asks the
// runtime, a shard (no generation to give) always takes the whole state.
TEST(CodegenShape, SlowHalvesTakeBackOnlyWhatMoved) {
  Options opt;
  opt.kind = Kind::Game;
  const std::string game = file(codegen::generate(image_of({jr(31), kNop}), {}, opt), "tav_prelude_game.h");
  opt.kind = Kind::Shard;
  opt.name = "s";
  const std::string shard = file(codegen::generate(image_of({jr(31), kNop}), {}, opt), "tav_prelude_shard.h");
  EXPECT_NE(game.find("#define TAV_NATIVE_STATE(cpu) psx_native_state(cpu)\n"), std::string::npos);
  EXPECT_NE(game.find("#define TAV_STATE_KEPT(cpu, lim, gate, gen) psx_native_state_kept((cpu), (lim), (gate), (gen))\n"),
            std::string::npos);
  EXPECT_NE(shard.find("#define TAV_NATIVE_STATE(cpu) tav_state(cpu)\n"), std::string::npos);
  EXPECT_NE(shard.find("#define TAV_STATE_KEPT(cpu, lim, gate, gen) ((void)(cpu), (void)(lim), (void)(gate), "
                       "(void)(gen), 0)\n"),
            std::string::npos);
  EXPECT_EQ(shard.find("psx_native_state_kept("), std::string::npos);
  // A device register's word goes to the runtime's own form, which answers
  // what is kept with it, only where the program has one to call.
  EXPECT_NE(game.find("#define TAV_IO_WORD(cpu, a, lim, gate) psx_native_io_word((cpu), (a), (lim), (gate))\n"),
            std::string::npos);
  EXPECT_EQ(shard.find("#define TAV_IO_WORD"), std::string::npos);
  EXPECT_EQ(shard.find("psx_native_io_word"), std::string::npos);
  // The gates word after a write of SR or CAUSE: the runtime's own in one
  // call where the program has it, from its parts in a shard.
  EXPECT_NE(game.find("#define TAV_GATE_WORD(cpu, lim) psx_native_gate_word((cpu), (lim))\n"), std::string::npos);
  EXPECT_EQ(shard.find("#define TAV_GATE_WORD"), std::string::npos);
  EXPECT_EQ(shard.find("psx_native_gate_word"), std::string::npos);
  EXPECT_NE(shard.find("uint32_t g = psx_native_gates(cpu);"), std::string::npos);
  // The short answer takes the clock and, unless every safe point must
  // take the full check, the runtime's countdown; the long one the state.
  // The text of the game file from `from` up to `to` (empty: not found).
  const auto piece = [&](const char* from, const char* to) {
    const size_t at = game.find(from);
    return at == std::string::npos ? std::string() : game.substr(at, game.find(to, at) - at);
  };
  const std::string tb = piece("#define TAV_TICK_BACK()", "while (0)");
  ASSERT_FALSE(tb.empty());
  EXPECT_NE(tb.find("tav_clk = psx_cycle_count;"), std::string::npos) << tb;
  EXPECT_NE(tb.find("tav_spl = (tav_gate & TAV_GATE_BUSY) ? 0u : g_psx_sp_fast_left;"), std::string::npos) << tb;
  EXPECT_EQ(tb.find("tav_lim"), std::string::npos) << tb;
  // The long answer takes the whole state; the short one the clock, and
  // the limit too where only the limit moved (bit 3).
  const std::string back = piece("#define TAV_BACK(handed)", "while (0)");
  ASSERT_FALSE(back.empty());
  // The answer is read once: most sites pass the slow half's call itself,
  // which a second read would make again (from the clock before the first).
  const std::string once = "const uint32_t tav_h = (handed);";
  const size_t read = back.find(once);
  ASSERT_NE(read, std::string::npos) << back;
  EXPECT_EQ(back.find("handed", read + once.size()), std::string::npos) << back;
  EXPECT_LT(back.find("if (tav_h & 2u) {"), back.find("TAV_IN();")) << back;
  const size_t lim = back.find("tav_lim = (tav_h & 8u) ? psx_next_service_cycle : tav_lim;");
  ASSERT_NE(lim, std::string::npos) << back;
  EXPECT_LT(back.find("TAV_IN();"), lim) << back;
  EXPECT_LT(lim, back.find("TAV_DERIVE();", lim)) << back;
  EXPECT_LT(back.find("TAV_DERIVE();", lim), back.find("TAV_TICK_BACK();")) << back;
  EXPECT_NE(game.find("return kept == 1 ? 1u : kept == 2 ? 9u : 3u;"), std::string::npos);
  // Each slow half that hands the clock over answers through TAV_HANDED
  // with the generation taken before its call into the runtime, and each
  // site goes back through TAV_BACK.
  for (const char* half : {"static uint64_t tav_load_bus(", "static uint32_t tav_store_bus(",
                           "static uint32_t tav_block_rest(", "static uint32_t tav_muldiv_set_slow(",
                           "static uint32_t tav_muldiv_stall_rest("}) {
    const std::string fn = piece(half, "\n}\n");
    const size_t g = fn.find("const uint32_t gen = TAV_GATES_GEN();");
    ASSERT_NE(g, std::string::npos) << half << fn;
    EXPECT_LT(g, fn.find("TAV_HANDED(cpu, lim, gate, gen)")) << fn;
  }
  // A block's slow half is its own macro, which the deadline copies of
  // loop passes take as well.
  EXPECT_NE(game.find("#define TAV_BLOCK(pc, insns, n, bound) TAV_BLOCK_OR(n, bound, TAV_BLOCK_SLOW(pc, insns, tav_n))\n"),
            std::string::npos);
  for (const char* site : {"#define TAV_BLOCK_SLOW(pc, insns, n)", "#define TAV_LOAD_SLOW(W, dst, addr)",
                           "#define TAV_STORE_SLOW(W, addr, val)", "#define TAV_MULDIV_STALL_SLOW()",
                           "#define TAV_MULDIV_SET(lat)"}) {
    const std::string m = piece(site, "while (0)");
    EXPECT_NE(m.find("TAV_BACK("), std::string::npos) << site << m;
    EXPECT_EQ(m.find("TAV_IN()"), std::string::npos) << m;
  }
}

// A function whose entry is not translated is neither exported nor listed,
// so that the loader leaves it to the interpreter.
TEST(CodegenShard, UntranslatedEntryIsNeitherExportedNorListed) {
  Options opt;
  opt.kind = Kind::Shard;
  opt.name = "s";
  opt.extra_entries = {0x8001000Cu};
  Output o = codegen::generate(image_of({jr(31), kNop, kNop, 0xFC000000u, jr(31), kNop}), {}, opt);
  EXPECT_EQ(file(o, ".ranges").find("F 8001000C"), std::string::npos);
  EXPECT_NE(file(o, ".ranges").find("F 80010000"), std::string::npos);
  EXPECT_EQ(file(o, "_dispatch.cpp").find("func_8001000C"), std::string::npos);
}

// Stand-ins for the runtime's service table and the module host table.
namespace mod {
uint64_t charged = 0, safe_points = 0, fetches = 0, bail_first = 0, bail_resolved = 0, flattened = 0, hits = 0, frame = 0;
int bail = 0, depth = 0, mod_functions = 0;
uint32_t last_store = 0, current = 0, ram_mask = 0x1FFFFF, unknown_target = 0;
void* hle_hook = nullptr;
void* override_hook = nullptr;
void charge(uint32_t n) { charged += n; }
void ci(CPUState*) { ++safe_points; }
void ci_at(CPUState*, uint32_t) { ++safe_points; }
void unknown(CPUState* cpu, uint32_t t, uint32_t) {
  unknown_target = t;
  cpu->pc = 0;
}
void fetch(CPUState*, uint32_t) { ++fetches; }
int slice(CPUState*, uint32_t, uint32_t, int) { return 0; }
void rfe_check(CPUState*) {}
int no_dispatch(CPUState*, uint32_t, uint32_t) { return 0; }
int zero_u32(uint32_t) { return 0; }
int one_u32(uint32_t) { return 1; }
int zero_void() { return 0; }
void trace(CPUState*, uint32_t) {}
void trace_key(uint32_t) {}
void miss(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}
int no_mod(CPUState*, uint32_t) { return 0; }
// The precision hooks as the table offers them: slot 43 the five hooks,
// slot 63 the runtime's live pointer. Only the ALU hook is reached here.
std::vector<std::array<uint32_t, 4>> alu_calls;
void no_hook() {}
void alu(CPUState*, uint32_t w, uint32_t r, uint32_t a, uint32_t b) { alu_calls.push_back({w, r, a, b}); }
void* hooks[5] = {reinterpret_cast<void*>(&no_hook), reinterpret_cast<void*>(&no_hook), reinterpret_cast<void*>(&alu),
                  reinterpret_cast<void*>(&no_hook), reinterpret_cast<void*>(&no_hook)};
const void* live_hooks = nullptr;
uint32_t rom[0x400];
uint32_t read_word(uint32_t a) { return (a & 0x1FFFFFFFu) >= 0x1FC00000u ? rom[((a & 0xFFFu) >> 2)] : 0; }
void write_word(uint32_t, uint32_t) {}
}  // namespace mod

// The BIOS module: exactly the four exports, ABI 3 and the generator hash,
// and its own dispatcher runs a call with a continuation through the two
// tables it was given.
TEST(CodegenBiosModule, ExportsTheFixedSetAndDispatchesThroughItsTables) {
  TempDir tmp;
  ASSERT_FALSE(tmp.path.empty());
  // f: move t9, ra; jal g; nop; addiu v0, v0, 1 (continuation); jr t9; nop
  // g: jr ra; addiu v0, zero, 7
  std::vector<uint32_t> w = {r_type(31, 0, 25, 0, 0x21), jal(0xBFC00018), kNop, addiu(2, 2, 1), jr(25), kNop,
                             jr(31), addiu(2, 0, 7)};
  w.resize(0x400, 0);
  std::memcpy(mod::rom, w.data(), sizeof mod::rom);
  const std::string rom = tmp.path + "/scph.bin", out = tmp.path + "/SCPH1001_12345678.so";
  {
    std::ofstream f(rom, std::ios::binary);
    f.write(reinterpret_cast<const char*>(w.data()), std::streamsize(w.size() * 4));
  }
  ASSERT_EQ(run({TAV_CODEGEN, "--kind", "bios-module", "--input", rom, "--out-dir", tmp.path, "--name", "SCPH1001",
                 "--entry", "0xBFC00018", "--build-module", out, "--runtime-include", TAVRUN_SOURCE_DIR "/runtime/include"}),
            0);
  ASSERT_TRUE(std::filesystem::exists(out));
  EXPECT_EQ(file_text(out + ".sha256"), sha256_of_file(out) + "\n");
  ASSERT_EQ(run({"sh", "-c", "nm -D --defined-only \"$0\" | awk '{print $3}' | sort > \"$1\"", out, tmp.path + "/nm.txt"}), 0);
  const std::string names = file_text(tmp.path + "/nm.txt");
  EXPECT_EQ(names, "psx_bios_module_abi\npsx_bios_module_backend\npsx_bios_module_codegen_hash\npsx_bios_module_init\n");

  void* h = dlopen(out.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(h, nullptr) << dlerror();
  auto abi = reinterpret_cast<uint32_t (*)()>(dlsym(h, "psx_bios_module_abi"));
  auto hash = reinterpret_cast<uint32_t (*)()>(dlsym(h, "psx_bios_module_codegen_hash"));
  auto init = reinterpret_cast<int (*)(void*, void*)>(dlsym(h, "psx_bios_module_init"));
  struct Image { uint32_t f[8]; const char* sha; const char* id; uint32_t bundled; };
  struct Backend { const Image* image; void (*dispatch)(CPUState*, uint32_t); void (*dispatch_call)(CPUState*, uint32_t, uint32_t); };
  auto backend = reinterpret_cast<const Backend* (*)()>(dlsym(h, "psx_bios_module_backend"));
  ASSERT_TRUE(abi && hash && init && backend);
  EXPECT_EQ(abi(), 3u);
  EXPECT_EQ(hash(), 0x42E1B82Eu);

  void* cb[64] = {};
  cb[1] = reinterpret_cast<void*>(&mod::ci);
  cb[2] = reinterpret_cast<void*>(&mod::ci_at);
  cb[3] = reinterpret_cast<void*>(&mod::charge);
  cb[6] = reinterpret_cast<void*>(&mod::unknown);
  cb[9] = &mod::bail;
  cb[10] = &mod::bail_first;
  cb[11] = &mod::bail_resolved;
  cb[21] = reinterpret_cast<void*>(&mod::fetch);
  cb[28] = reinterpret_cast<void*>(&mod::slice);
  cb[46] = &mod::last_store;
  unsigned char host[200] = {};
  auto put = [&](int off, void* p) { std::memcpy(host + off, &p, sizeof p); };
  const uint32_t size = 200;
  std::memcpy(host, &size, 4);
  put(32, reinterpret_cast<void*>(&mod::rfe_check));
  put(40, reinterpret_cast<void*>(&mod::no_dispatch));
  put(48, reinterpret_cast<void*>(&mod::zero_u32));
  put(64, reinterpret_cast<void*>(&mod::one_u32));
  put(72, reinterpret_cast<void*>(&mod::zero_u32));
  put(80, reinterpret_cast<void*>(&mod::zero_void));
  put(88, reinterpret_cast<void*>(&mod::trace));
  put(96, reinterpret_cast<void*>(&mod::trace_key));
  put(112, reinterpret_cast<void*>(&mod::miss));
  put(120, &mod::hle_hook);
  put(128, &mod::depth);
  put(136, &mod::hits);
  put(144, &mod::current);
  put(152, &mod::flattened);
  put(160, &mod::ram_mask);
  put(168, &mod::frame);
  put(176, &mod::mod_functions);
  put(184, reinterpret_cast<void*>(&mod::no_mod));
  put(192, &mod::override_hook);
  unsigned char short_host[200] = {};
  EXPECT_EQ(init(cb, short_host), 0);  // size field 0: refused
  ASSERT_EQ(init(cb, host), 1);
  std::memset(host, 0, sizeof host);  // the module keeps its own copy

  const Backend* b = backend();
  ASSERT_TRUE(b && b->image && b->dispatch && b->dispatch_call);
  EXPECT_EQ(b->image->bundled, 0u);
  EXPECT_STREQ(b->image->id, "SCPH1001");
  CPUState cpu{};
  cpu.read_word = &mod::read_word;
  cpu.write_word = &mod::write_word;
  cpu.load_pending_reg = 32;
  cpu.gpr[29] = 0x801FFF00u;
  cpu.gpr[31] = 0x80001000u;
  b->dispatch_call(&cpu, 0xBFC00000u, 0x80001000u);
  EXPECT_EQ(cpu.gpr[2], 8u);
  EXPECT_EQ(cpu.pc, 0u);
  EXPECT_EQ(mod::unknown_target, 0u);
  EXPECT_EQ(mod::depth, 0);
  EXPECT_EQ(mod::hits, 3u);             // f, g and f's continuation thunk, all from the table
  EXPECT_EQ(mod::current, 0x1FC0000Cu);  // the last row dispatched
  EXPECT_EQ(mod::charged, 8u);           // every instruction's block charge, through the table
  EXPECT_GE(mod::safe_points, 3u);

  // Slot 63 null (as in a table from before it was given): no hook call.
  // With the live pointer set, the interpreter's ALU calls in its order:
  // the move, the jal's delay-slot NOP, g's addiu, the continuation's addiu
  // and the jr's delay-slot NOP.
  cb[43] = mod::hooks;
  cpu.gpr[31] = 0x80001000u;
  b->dispatch_call(&cpu, 0xBFC00000u, 0x80001000u);
  EXPECT_EQ(cpu.gpr[2], 8u);
  EXPECT_TRUE(mod::alu_calls.empty());
  cb[63] = &mod::live_hooks;
  mod::live_hooks = &mod::live_hooks;
  cpu.gpr[2] = 0;
  cpu.gpr[31] = 0x80001000u;
  b->dispatch_call(&cpu, 0xBFC00000u, 0x80001000u);
  EXPECT_EQ(cpu.gpr[2], 8u);
  const std::vector<std::array<uint32_t, 4>> want = {{r_type(31, 0, 25, 0, 0x21), 0x80001000u, 0x80001000u, 0u},
                                                     {kNop, 0u, 0u, 0u},
                                                     {addiu(2, 0, 7), 7u, 0u, 7u},
                                                     {addiu(2, 2, 1), 8u, 7u, 1u},
                                                     {kNop, 0u, 0u, 0u}};
  EXPECT_EQ(mod::alu_calls, want);
}

}  // namespace
