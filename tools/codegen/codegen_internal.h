// What the generator's files share: the model of one translation (a
// function's range, labels, continuations, exits and jump tables) and the
// Generator that scans the image into functions and emits them. Its
// members are defined by part: the scan in scan.cpp, instructions and
// memory accesses in emit_insn.cpp, transfers and calls in
// emit_control.cpp, block charges and loop passes in emit_pass.cpp, whole
// functions in emit_function.cpp, the dispatch files in emit_dispatch.cpp
// and the driver in codegen.cpp.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "codegen.h"
#include "emit_literals.h"

namespace codegen {

// A little-endian word of the input; a number as 8 hex digits and as a
// C++ literal of the emitted code.
inline uint32_t rd32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}


using WordFn = std::function<uint32_t(uint32_t)>;

struct Func {
  uint32_t entry = 0, end = 0;     // translation range [entry, end)
  uint32_t last = 0;               // end of the translated code
  std::set<uint32_t> insns;        // instructions emitted in their own right
  std::set<uint32_t> labels;       // goto targets
  std::set<uint32_t> conts;        // continuations (return addresses)
  std::set<uint32_t> aliases;      // further entries other code enters directly (alias region)
  std::set<uint32_t> exits;        // targets outside the function
  std::set<uint32_t> jump_exits;   // J targets outside it (tail calls)
  std::set<uint32_t> calls;        // JAL/BxxAL targets
  std::map<uint32_t, std::vector<uint32_t>> tables;  // JR address -> jump-table targets
  std::vector<uint32_t> untranslated;                // instructions left to the interpreter
  std::map<uint32_t, std::string> untranslated_reason;
  std::vector<std::string> notes;
};

class Generator {
 public:
  Generator(const Image& img, const std::vector<Symbol>& syms, const Options& opt)
      : img_(img), syms_(syms), opt_(opt), word_fn_([this](uint32_t a) { return word(a); }) {}
  Output run();

 private:
  // The BIOS's kernel and its shell run from RAM copies of parts of the
  // ROM; they are translated at their RAM addresses (the kernel in KUSEG
  // form, the shell in KSEG0) from the ROM bytes. Their rows are keyed by
  // the kernel's RAM address and by the shell's ROM address, the keys the
  // dispatcher maps those RAM addresses to; continuation labels are ROM
  // addresses (KSEG1) for both.
  bool bios_sem() const { return opt_.kind == Kind::Bios || opt_.kind == Kind::BiosModule; }
  bool dll() const { return opt_.kind == Kind::Shard || opt_.kind == Kind::BiosModule; }
  bool kernel_window() const {
    return bios_sem() && opt_.kernel_ram_hi > opt_.kernel_ram_lo &&
           uint64_t(opt_.kernel_rom_off) + (opt_.kernel_ram_hi - opt_.kernel_ram_lo) <= img_.data.size();
  }
  bool shell_window() const {
    return bios_sem() && opt_.shell_ram_hi > opt_.shell_ram_lo &&
           uint64_t(opt_.shell_rom_off) + (opt_.shell_ram_hi - opt_.shell_ram_lo) <= img_.data.size();
  }
  bool is_kernel(uint32_t a) const { return kernel_window() && a >= opt_.kernel_ram_lo && a < opt_.kernel_ram_hi; }
  bool is_shell(uint32_t a) const { return shell_window() && a >= opt_.shell_ram_lo && a < opt_.shell_ram_hi; }
  uint32_t rom_of_kernel(uint32_t a) const { return img_.base + opt_.kernel_rom_off + (a - opt_.kernel_ram_lo); }
  uint32_t rom_of_shell(uint32_t a) const { return img_.base + opt_.shell_rom_off + (a - opt_.shell_ram_lo); }
  // ROM bytes that are code only at their RAM addresses.
  bool in_copy_image(uint32_t a) const {
    const uint32_t k = img_.base + opt_.kernel_rom_off, s = img_.base + opt_.shell_rom_off;
    return (kernel_window() && a - k < opt_.kernel_ram_hi - opt_.kernel_ram_lo) ||
           (shell_window() && a - s < opt_.shell_ram_hi - opt_.shell_ram_lo);
  }
  // Kernel code the BIOS rewrites at run time: never translated, so that
  // the interpreter runs what is there.
  bool in_patch(uint32_t a) const {
    if (!is_kernel(a)) return false;
    for (const auto& r : opt_.kernel_patch_ranges)
      if (a >= r.first && a < r.second) return true;
    return false;
  }
  // The label a continuation is entered with: KSEG1 ROM addresses for
  // kernel and shell code too.
  uint32_t label_of(uint32_t a) const { return is_kernel(a) ? rom_of_kernel(a) : is_shell(a) ? rom_of_shell(a) : a; }
  // The dispatch key of a BIOS address.
  uint32_t key_of(uint32_t a) const { return is_shell(a) ? phys(rom_of_shell(a)) : phys(a); }
  uint32_t word(uint32_t a) const { return img_.word(label_of(a)); }
  bool in_code(uint32_t a) const {
    if ((a & 3) != 0) return false;
    if (is_kernel(a)) return a + 4 <= opt_.kernel_ram_hi && !in_patch(a);
    if (is_shell(a)) return a + 4 <= opt_.shell_ram_hi;
    uint32_t end = img_.code_end ? img_.code_end : img_.base + uint32_t(img_.data.size());
    return a >= img_.base && a + 4 <= end && !in_copy_image(a);
  }
  uint32_t code_limit() const { return img_.code_end ? img_.code_end : img_.base + uint32_t(img_.data.size()); }
  uint32_t region_end(uint32_t a) const {
    if (is_kernel(a)) return opt_.kernel_ram_hi;
    if (is_shell(a)) return opt_.shell_ram_hi;
    uint32_t end = code_limit();
    for (uint32_t w : {img_.base + opt_.kernel_rom_off, img_.base + opt_.shell_rom_off})
      if (bios_sem() && w > a && w < end && in_copy_image(w)) end = w;
    return end;
  }
  Insn at(uint32_t a) const { return decode(word(a)); }
  void discover_entries();
  void traverse(Func& f);
  bool resolve_table(Func& f, uint32_t jr_pc, std::vector<uint32_t>& out);
  std::string fname(uint32_t entry) const;
  std::string fn_decl_prefix() const { return dll() ? "void " : "extern \"C\" void "; }
  bool is_untranslated(const Func& f, uint32_t a) const {
    return std::binary_search(f.untranslated.begin(), f.untranslated.end(), a);
  }
  bool cut_is_clean(const Func& f, uint32_t t) const;
  // Where a branch, J or table jump at a goes besides falling through (the
  // delay slot's successor), inside or outside the function.
  std::vector<uint32_t> jump_targets(const Func& f, uint32_t a) const;
  void emit_alias_region(const Func& f, std::string& out);
  uint32_t phys(uint32_t a) const { return a & 0x1FFFFFFFu; }
  // The load delay is emulated only for code in the kernel area (the first
  // 64 KB) and in the BIOS ROM, exactly where the interpreter applies it.
  // Game code above 64 KB sees a loaded value at the next instruction on
  // both paths, so control can pass between them at any instruction.
  static bool load_delay_at(uint32_t pc) {
    const uint32_t p = pc & 0x1FFFFFFFu;
    return (pc & 0x1FFF0000u) == 0 || (p >= 0x1FC00000u && p < 0x1FC80000u);
  }
  // A part file's piece of text: one function with what it needs around
  // it, or one host function of a cut function.
  struct Unit {
    std::string text;
    std::set<uint32_t> calls;  // functions it names, declared ahead in its part
    std::string decls;         // further declarations it needs (the pieces its driver runs)
    bool cold = false;
    bool lean = false;         // its memory accesses out of line
  };
  void emit_function(const Func& f, std::vector<Unit>& units);
  // A function above opt_.cut_insns instructions is emitted as pieces of
  // at most about two thirds of that (emit_cut.cpp).
  size_t piece_insns() const { return std::max<size_t>(8, opt_.cut_insns * 2 / 3); }
  bool cut_kind() const { return fast() && !dll() && opt_.cut_insns != 0; }
  std::vector<std::string> cut_notes_;  // the report's line for each function cut
  std::set<uint32_t> cut_;  // entries of the functions emitted in pieces
  uint32_t piece_lo_ = 0, piece_hi_ = 0;  // the piece being emitted (0, 0: a whole function)
  // A jump to the label at t: inside the piece at once, else through the
  // driver, which runs the piece that holds t.
  std::string goto_label(uint32_t t) const;
  bool in_piece(uint32_t t) const;
  std::string piece_name(uint32_t entry, uint32_t lo) const;
  std::set<uint32_t> calls_in(const Func& f, uint32_t lo, uint32_t hi, bool last) const;
  std::vector<uint32_t> cut_points(const Func& f, const std::set<uint32_t>& starts) const;
  using BodyFn = std::function<void(uint32_t, uint32_t)>;
  using RegsFn = std::function<void(uint32_t, uint32_t, std::set<int>&, std::set<int>&)>;
  void emit_pieces(const Func& f, const std::vector<uint32_t>& cuts, const std::set<uint32_t>& resumes,
                   const std::set<uint32_t>& switch_labels, const BodyFn& emit_body, std::string& body,
                   const RegsFn& regs_of, bool& need_old, bool& need_val, std::vector<Unit>& units);
  std::string emit_plain(const Func& f, uint32_t pc, const Insn& in, int old_reg);
  std::string emit_with_sites(const Func& f, uint32_t pc, const Insn& in, int old_reg);
  bool sited_ = false;  // emit_plain made the instruction's precision site
  std::string emit_control(const Func& f, uint32_t pc, const Insn& in, int old_reg, uint32_t next_emitted);
  std::string emit_leave_seq(const Func& f, uint32_t next);
  std::string branch_cond(const Insn& in, int old_reg) const;
  // The fast form (game, built-in BIOS and shards): guest registers and the
  // clock in host locals, the common case of every runtime operation
  // inline (a shard reaches the runtime through its native view).
  bool fast() const { return opt_.kind != Kind::BiosModule; }
  // Calls between functions of this translation made on the host stack:
  // the game's, a shard's among its own functions and the built-in BIOS's.
  bool direct_kind() const { return opt_.kind == Kind::Game || opt_.kind == Kind::Shard || opt_.kind == Kind::Bios; }
  // A BIOS function the runtime replaces by hand: its row names the
  // hand-written one, so a call to it takes the dispatcher.
  bool replaced(uint32_t t) const { return bios_sem() && fname(t).compare(0, 8, "psx_lle_") == 0; }
  std::string reg(int r, int old_reg) const;
  std::string set_reg(int r, const std::string& e) const;
  std::string call(const std::string& stmt) const;
  bool gte_linked() const;
  std::string gte_move(const std::string& stmt) const;
  std::string gte_read(int reg, const std::string& stmt) const;
  std::string safe_point(const std::string& t, bool leaves) const;
  static constexpr size_t kLeanInsns = 300;
  bool lean_ = false;  // the function being emitted keeps its memory accesses out of line
  // The function being emitted holds the registers it writes in its locals
  // alone (TAV_WB): a hot one with a loop, where a register is written
  // again on every pass, of at most kSmallInsns instructions. Elsewhere each
  // write is made at most once a call, about as often as a write-back would
  // make it; and every slow half carries the write-back list, which in the
  // larger loops of the built-in BIOS made its code a third larger.
  bool defer_wb_ = false;
  // The instructions of a lean function inside a short loop: the span from
  // a branch or jump back of fewer than kShortLoopInsns instructions to its
  // target (a wait polling a word, an inner loop). Their widescreen sites
  // take the hot form (the filter bit inline): a site there runs once a
  // pass, and a wait makes as many passes as the guest's time allows.
  static constexpr uint32_t kShortLoopInsns = 64;
  std::set<uint32_t> short_loop_;
  void find_short_loops(const Func& f);
  // The function's branches and jumps back (no links) to a target inside
  // it: (target, the transfer's address), the loops the emitters look at.
  std::vector<std::pair<uint32_t, uint32_t>> back_edges(const Func& f) const;
  // The name suffix of a widescreen site's macro: "_HOT" where a lean
  // function's site takes the hot form, else none (the function's form).
  const char* ws_form(uint32_t pc) const { return short_loop_.count(pc) ? "_HOT" : ""; }
  // The shared tails a lean function's safe points and block charges use.
  mutable bool lean_safe_ = false, lean_safe_leave_ = false;
  std::vector<uint32_t> lean_charges_;  // its blocks, resumed after their charge at the address + 1
  std::string lean_tails() const;
  // A hot BIOS block's code under one test of the precision hooks.
  static std::string split_block(const std::string& code);
  // Runs of word accesses off one base register in a hot BIOS function
  // (emit_function.cpp): at least kRunMin of them, within kRunSpan bytes.
  static constexpr size_t kRunMin = 3;
  static constexpr int32_t kRunSpan = 0x3FC;
  size_t access_run(const Func& f, const std::vector<uint32_t>& order, size_t i, const std::set<uint32_t>& starts,
                    const std::set<uint32_t>& labels, const std::set<uint32_t>& pass_exits) const;
  std::string emit_run(const Func& f, const std::vector<uint32_t>& order, size_t i, size_t n);
  bool run_ = false;    // emit_plain makes the run's plain copy of an access (TAV_RUN_LOAD, TAV_RUN_STORE)
  int32_t run_lo_ = 0;  // the run's lowest offset, at tav_rp
  // Optimisation classes (fast form). A function with a loop (a branch or
  // jump back inside it) or of at most kSmallInsns instructions is compiled
  // for speed: its code may run many times per call, or it is a helper that
  // loops call. A larger straight-line function runs each instruction at
  // most once per call and is compiled for compile time: its memory
  // accesses wholly out of line and, in parts of its own, the build's cold
  // options. The compile work of a function with its memory accesses out
  // of line is kLeanWork percent of the same function's with their fast
  // halves inline under the hot options, and kColdWork percent under the
  // cold options (measured with callgrind on the compiler over functions of
  // 138 instructions: 4.10 G, 2.91 G and 1.19 G instructions each).
  // A cold function in a hot part is given the cold options by a pragma
  // around it: kColdInHotWork percent (1.45 G against 1.35 G in a cold
  // part, 3.57 G under the hot options). The parts weigh their text by
  // these, the two forms making about as much text an instruction.
  static constexpr size_t kSmallInsns = 64;
  // The most text a part holds: the compiler's memory grows with it, about
  // 300 MB a MB of generated functions.
  static constexpr size_t kMaxPartBytes = 3u << 20;
  static constexpr uint64_t kLeanWork = 71, kColdWork = 30, kColdInHotWork = 32;
  bool has_loop(const Func& f) const;
  bool is_cold(const Func& f) const { return cold_.count(f.entry) != 0; }
  std::set<uint32_t> cold_;  // entries of the cold functions, once the functions are final
  // A JAL at pc to t that the fast form makes as a direct call: t is a
  // function of this translation and the return a continuation.
  bool direct_call(const Func& f, uint32_t pc, uint32_t t) const {
    return direct_kind() && funcs_.count(t) && !is_untranslated(funcs_.at(t), t) && !replaced(t) &&
           direct_return(f, pc);
  }
  // The return of a call at pc comes back to a continuation of f.
  bool direct_return(const Func& f, uint32_t pc) const { return f.conts.count(pc + 8) && !is_untranslated(f, pc + 8); }
  // A JALR at pc of the built-in BIOS that the fast form makes as a direct
  // call when its target is the entry of a BIOS function with a direct
  // entry (tav_bios_direct, the dispatch file's rows).
  bool direct_jalr(const Func& f, uint32_t pc, const Insn& in) const {
    return opt_.kind == Kind::Bios && in.op == Op::JALR && in.rd != 0 && direct_return(f, pc);
  }
  // A JR at pc of the built-in BIOS, or a JALR whose return is no
  // continuation of f (the exception entry's call of the handler, which
  // returns into the exception return), that the fast form makes as a
  // direct jump when its target is the entry of a BIOS function with a
  // direct entry (emit_control says which targets it looks up). A jump
  // table's JR stays in the function.
  bool direct_jr(const Func& f, uint32_t pc, const Insn& in) const {
    return opt_.kind == Kind::Bios && f.tables.find(pc) == f.tables.end() &&
           (in.op == Op::JR || (in.op == Op::JALR && !direct_jalr(f, pc, in)));
  }
  // What the dispatcher counts and announces for a dispatch a direct call
  // makes in its place (key: the target's row), and for the return into
  // the caller's continuation: the BIOS counts both as rows run, the game
  // counts a call.
  std::string note_dispatch(const std::string& key) const {
    return bios_sem() ? "      TAV_DC_NOTE(" + key + ");\n" : "      g_game_compiled_dispatches++;\n";
  }
  std::string note_return(const Func& f, uint32_t pc) const {
    if (!bios_sem()) return "";
    return "        TAV_DC_NOTE(" + lit(key_of(pc + 8)) + ");\n        g_psx_last_fn_entry = " + lit(phys(f.entry)) +
           ";\n";
  }
  std::string resume_after(uint32_t pc) const;
  std::string emit_direct_host_call(const Func& f, uint32_t pc, const std::string& callee, const std::string& bit,
                                    const std::string& watch);
  // Functions of those kinds (not alias regions) have a second entry for
  // direct calls: the caller's clock comes in as arguments and goes back as the
  // result, so that a call and its return cost no trip through the runtime.
  bool has_direct_entry(uint32_t t) const {
    if (!direct_kind() || !funcs_.count(t)) return false;
    const Func& g = funcs_.at(t);
    return g.aliases.empty() && g.insns.count(t) && !is_untranslated(g, t) && !cut_.count(t) && !replaced(t);
  }
  std::string direct_entry_name(uint32_t t) const { return "tav_dc_" + fname(t); }
  // A direct call shown to the runtime's call watch (g_psx_call_watch) as
  // the dispatcher would show it: the registers in the record, then the
  // argument registers taken back, as the watch may point them elsewhere
  // (reload: the callee runs on this function's locals). Game code only:
  // a shard's direct calls are refused while a watch is set. Unset, the
  // site pays a load and a branch.
  std::string call_watch(uint32_t t, bool reload) const {
    if (opt_.kind != Kind::Game) return "";
    std::string s = "      if (__builtin_expect(g_psx_call_watch != nullptr, 0)) {\n";
    if (reload) s += "        TAV_WB();\n";
    s += "        g_psx_call_watch(cpu, " + lit(t) + ");\n";
    if (reload && fast())
      for (int r = 4; r <= 7; ++r)
        if (used_regs_.count(r)) s += "        r" + std::to_string(r) + " = cpu->gpr[" + std::to_string(r) + "];\n";
    return s + "      }\n";
  }
  // noipa: one body serves both entries, with no copy made per entry.
  std::string direct_entry_decl(uint32_t t) const {
    return std::string(dll() ? "" : "extern \"C\" ") + "__attribute__((noipa)) TavRet " + direct_entry_name(t) +
           "(CPUState* cpu, uint64_t tav_in_clk, uint64_t tav_in_lim, uint32_t tav_in_spl, uint32_t tav_in_gate, "
           "int tav_dc)";
  }
  // A callee that a direct call runs inside its caller: one block of plain
  // instructions (no transfer, trap, coprocessor or multiply/divide unit)
  // ending in its return JR ra, which none of them writes, so that the
  // return always comes back to the call's continuation. Not the BIOS's:
  // its ROM and kernel code keeps the load delay, its shell runs once.
  static constexpr size_t kInlineInsns = 16;
  static bool plain_for_inline(Op op) {
    return (op >= Op::SLL && op <= Op::SRAV) || (op >= Op::ADD && op <= Op::SLTU) ||
           (op >= Op::ADDI && op <= Op::LUI) || is_access(op);
  }
  bool inline_body(uint32_t t) const {
    if (!has_direct_entry(t) || load_delay_at(t) || bios_sem()) return false;
    const Func& g = funcs_.at(t);
    const size_t n = g.insns.size();
    // The set holds the instructions but not the return's delay slot.
    if (n < 1 || n > kInlineInsns || !g.conts.empty() || !g.tables.empty() || !g.untranslated.empty() ||
        *g.insns.begin() != t || *g.insns.rbegin() != t + 4u * uint32_t(n - 1))
      return false;
    for (uint32_t l : g.labels)
      if (l != t) return false;
    const uint32_t jr = t + 4u * uint32_t(n - 1);
    const Insn ret = at(jr);
    if (ret.op != Op::JR || ret.rs != 31) return false;
    for (uint32_t a = t; a <= jr + 4; a += 4) {
      if (a == jr) continue;
      const Insn in = at(a);
      if (!plain_for_inline(in.op) || dest_reg(in) == 31) return false;
    }
    return true;
  }
  std::string emit_inline_call(const Func& f, uint32_t pc, uint32_t t, const std::string& bit);
  // The direct-call verdicts a function holds (tav_dv, one bit a call site,
  // the first kVerdictBits in order): set where both of the site's verdicts
  // held for the epoch and no escape was pending, cleared wherever code
  // that can change the books, the epoch or an escape ran since (every
  // taking of the runtime's state, a store's slow half, a write to SR or
  // CAUSE, a callee run by a host call), so that a call in a loop asks
  // once. dv_sites_ counts the sites of the function being emitted so far;
  // dv_one_ says it has one, whose target then stays the last function
  // entry while its bit holds.
  static constexpr int kVerdictBits = 31;  // the top bit: TAV_DV_CLEAN
  int dv_sites_ = 0;
  bool dv_one_ = false;
  // A site's bit, the same wherever the site is emitted (the checked code
  // and a loop pass's copy); dv_bits_ holds those given out so far.
  std::map<uint32_t, std::string> dv_bits_;
  std::string verdict_bit_at(uint32_t site) {
    auto it = dv_bits_.find(site);
    if (it != dv_bits_.end()) return it->second;
    const std::string b = dv_sites_ < kVerdictBits ? lit(1u << dv_sites_++) : std::string();
    dv_bits_.emplace(site, b);
    return b;
  }
  // A loop pass under one test. In a loop function, the innermost loop of
  // plain instructions, memory accesses, the multiply/divide unit, branches
  // inside the function and calls whose callee runs inside the caller
  // (head: the target of its branch or jump back; end: past that
  // transfer's delay slot) gets at its head one test
  // that covers every path of a pass from there: the clock (or the unit's
  // ready cycle, when later) plus the largest charge any block's test of
  // the pass would compare, with the unit's longest latency for each wait
  // on the way, stays below the limit; the countdown holds more than the
  // safe points of any path (all quiet then); no site is live, no load
  // credit in use and the direct paths its accesses take are allowed.
  // Then a copy of the pass runs without those tests: each
  // block adds its charge, each safe point steps the countdown, each wait
  // is taken as the inline wait takes it. A memory access whose fast half
  // does not apply, and a HI/LO read proved ready that is not, go to the
  // checked code at that instruction (K_ labels; its block already
  // charged), which makes the access as it would have.
  struct Pass {
    uint32_t head = 0, end = 0;
    uint32_t bound = 0, quiet = 0;
    bool waits = false;              // a HI/LO read on the way: the test takes the ready cycle too
    bool loads = false, stores = false;  // the direct paths the pass's accesses need
    std::set<uint32_t> targets;      // forward branch targets inside the pass (P_ labels)
    std::set<uint32_t> selects;      // branches that skip one short block of ALU instructions
    // BIOS: blocks that end in a call the copy does not hold, which it
    // leaves for at their labels (the block's start and its call).
    std::map<uint32_t, uint32_t> leaves;
  };
  bool plan_pass(const Func& f, const std::set<uint32_t>& starts, const std::set<uint32_t>& labels, Pass& p) const;
  // The plan of the loop from p.head to the branch or jump back at `back`.
  bool plan_loop(const Func& f, const std::set<uint32_t>& starts, const std::set<uint32_t>& labels, uint32_t back,
                 Pass& p) const;
  std::string emit_pass(const Func& f, const Pass& p, const std::set<uint32_t>& starts,
                        const std::set<uint32_t>& labels, std::set<uint32_t>& exits);
  // A call in a pass: one whose callee runs inside its caller, of ALU
  // instructions alone (no access that would leave the copy).
  bool pass_call(const Func& f, uint32_t a) const {
    const uint32_t t = jump_target(at(a), a);
    if (!direct_call(f, a, t) || !inline_body(t)) return false;
    for (uint32_t x : funcs_.at(t).insns)
      if (is_access(at(x).op)) return false;
    return !is_access(at(t + 4u * uint32_t(funcs_.at(t).insns.size())).op);
  }
  // A HI/LO read whose wait its block's start makes with its charge.
  bool waited_read(const Func& f, uint32_t a, const std::set<uint32_t>& starts, const std::set<uint32_t>& labels) const {
    const Op op = at(a).op;
    return (op == Op::MFHI || op == Op::MFLO) && starts.count(a) && !lean_ && !ready_reads_.count(a) &&
           charge_ahead(f, a, starts, labels, 0).count == 0;
  }
  // Emission modes of the pass copy (pass_copy_): no widescreen or
  // precision sites (the pass runs only while none is live) and the
  // multiply/divide unit started in its fast half alone (only below the
  // limit, which is then set); register writes as selects on the mask
  // tav_run (a block a branch may skip), memory accesses whose slow half
  // is a jump to pass_exit_.
  bool pass_copy_ = false, select_ = false;
  // The pass last emitted goes round inside its copy (at its W_ label),
  // not through the head's test in the checked code.
  bool pass_round_in_copy_ = false;
  std::string pass_exit_;
  // The function being emitted has a loop pass copy: its checked code keeps
  // each access's alignment trap ahead of the access, as the copy's exits
  // land there (with the trap in the slow half alone the compiler spilled
  // one more register across the copy's loop: a host instruction a pass).
  bool with_pass_ = false;
  // HI/LO reads of the function being emitted that no path reaches before
  // the result is ready: straight-line code from the multiply or divide
  // with at least the unit's longest latency of block charges between.
  std::set<uint32_t> ready_reads_;
  // HI/LO reads whose wait their block's start makes with its charge
  // (TAV_BLOCK_STALL): the first instruction of a block of a hot function.
  std::set<uint32_t> waited_reads_;
  void find_ready_reads(const Func& f, const std::vector<uint32_t>& order, const std::set<uint32_t>& starts,
                        const std::set<uint32_t>& labels);
  // A block charge as the fast form writes it: with load timing the model's
  // cycles, else the instruction count (the gates word says which).
  static std::string cost_expr(uint32_t count, uint32_t timed, bool plain_count) {
    if (timed == count || plain_count) return std::to_string(count) + "u";
    return "(" + std::to_string(count) + "u + (tav_ltm & " + std::to_string(timed - count) + "u))";
  }

  // The guest registers the function being emitted holds in host locals,
  // and the statements that read them all again from the CPU record.
  std::set<int> used_regs_;
  // The function being emitted (a loop function that holds its registers,
  // defer_wb_) also holds HI and LO (tav_hilo, HI in the upper half: the
  // product as it comes, one register) and the unit's ready cycle (tav_mdr)
  // alone, written back with the registers: the multiply in a loop then
  // makes no store and its read no load of the record, on the loop's
  // dependency chain. Elsewhere they live in the record.
  bool hilo_local_ = false;
  // A hot BIOS function (neither lean nor cut) names the record's fields
  // themselves (gpr_ref_: its register locals are references to them): a
  // function that writes through gains nothing from a copy, which the
  // compiler kept on the stack beside the field (a move more at each spill
  // and reload); a loop function's copies cost a write-back before and a
  // reading again after every call out, and the BIOS's loops call. Nothing
  // is then read again from the record, and TAV_WB writes no register.
  bool gpr_ref_ = false;
  std::string reload_regs() const {
    std::string s;
    if (!gpr_ref_)
      for (int r : used_regs_) s += "  r" + std::to_string(r) + " = cpu->gpr[" + std::to_string(r) + "];\n";
    if (hilo_local_) s += "  tav_hilo = (uint64_t)cpu->hi << 32 | cpu->lo;\n";
    return s + "  tav_mdr = cpu->muldiv_ready_cycle;\n";
  }
  std::string game_dispatch();
  std::string bios_dispatch();

  std::string bios_backend_records(bool module);
  std::string shard_manifest();
  struct BlockCost {
    uint32_t count = 0;  // instructions
    uint32_t timed = 0;  // cycles with load timing
  };
  BlockCost block_cost(const Func& f, uint32_t start, const std::set<uint32_t>& starts) const;
  // The charges of the blocks that follow the block at b on its straight
  // path (plain instructions, each next block entered only from the one
  // before): the block's own start tests its charge with these ahead, so
  // that the compiler finds theirs already passed.
  BlockCost charge_ahead(const Func& f, uint32_t b, const std::set<uint32_t>& starts, const std::set<uint32_t>& labels,
                         int depth) const;
  // Every block of the game's native code by its first word (the first
  // function to emit a block there keeps it), for the dispatch file.
  std::map<uint32_t, BlockCost> game_blocks_;

  const Image& img_;
  const std::vector<Symbol>& syms_;
  const Options& opt_;
  WordFn word_fn_;
  std::set<uint32_t> entries_;
  std::map<uint32_t, Func> funcs_;
  std::map<uint32_t, uint32_t> sym_size_;
  std::ostringstream report_;
  std::vector<std::string> split_notes_;
  std::set<uint32_t> aliases_;  // alias entries found so far (symbol lists only)
};

}  // namespace codegen
