// Function discovery and C++ emission. The shape of every emitted function
// is the runtime's native guest-function contract: entry-label switch over
// the continuations, a charge per basic block, a safe point at every branch,
// jump and call, the pending-PC hand-back and one exit that ends the
// deferred flush. A game function that other code also enters in its middle
// becomes an alias region (one alias body, the primary function and an
// alias thunk per further entry). Code the generator does not translate is
// handed to the dispatcher by address, without a dispatch row, so that its
// fallbacks interpret it; the report lists all of it.
#include "codegen.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <functional>
#include <cstring>
#include <map>
#include <set>
#include <sstream>

#include "emit_pgxp.h"
#include "emit_ws.h"
#include "emit_prelude.h"
#include "timing.h"
#include "platform/crypto.h"
#include "base/crc32.h"

namespace codegen {

uint32_t Image::word(uint32_t a) const {
  if (!contains(a)) return 0;
  const uint8_t* p = data.data() + (a - base);
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint32_t crc32(const uint8_t* data, size_t size) {
  // The runtime's CRC-32 takes 32-bit lengths: longer input goes in pieces.
  uint32_t c = 0xFFFFFFFFu;
  while (size > 0) {
    uint32_t n = size > 0x40000000u ? 0x40000000u : uint32_t(size);
    c = crc32_update(c, data, n);
    data += n;
    size -= n;
  }
  return c ^ 0xFFFFFFFFu;
}

static uint32_t rd32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

bool load_psx_exe(const std::vector<uint8_t>& file, Image& out, std::string& error) {
  if (file.size() < 0x800 || std::memcmp(file.data(), "PS-X EXE", 8) != 0) {
    error = "not a PS-X EXE (magic missing)";
    return false;
  }
  uint32_t pc0 = rd32(&file[0x10]), t_addr = rd32(&file[0x18]), t_size = rd32(&file[0x1C]);
  if (t_size == 0 || t_size > 0x800000 || t_size > file.size() - 0x800) {
    error = "PS-X EXE text size out of range";
    return false;
  }
  if ((t_addr & 3) != 0) {
    error = "PS-X EXE load address not word aligned";
    return false;
  }
  out.base = t_addr;
  out.data.assign(file.begin() + 0x800, file.begin() + 0x800 + t_size);
  out.entry = pc0;
  out.code_end = 0;
  // The .bss the header names is written at run time, never code, even
  // where it lies inside the padded text image.
  uint32_t b_addr = rd32(&file[0x28]), b_size = rd32(&file[0x2C]);
  if (b_size != 0 && b_addr > t_addr && b_addr - t_addr < t_size) out.code_end = b_addr;
  return true;
}

bool load_bios_rom(const std::vector<uint8_t>& file, Image& out, std::string& error) {
  if (file.size() < 0x1000 || file.size() > 0x80000 || (file.size() & 3)) {
    error = "BIOS ROM image must be 4 KB to 512 KB, a whole number of words";
    return false;
  }
  out.base = 0xBFC00000u;
  out.data = file;
  out.entry = 0xBFC00000u;
  out.code_end = 0;
  return true;
}

bool load_raw_region(const std::vector<uint8_t>& file, uint32_t base, Image& out, std::string& error) {
  if (file.empty() || file.size() > 0x800000 || (file.size() & 3) || (base & 3)) {
    error = "region must be 1 word to 8 MB, word aligned";
    return false;
  }
  out.base = base;
  out.data = file;
  out.entry = base;
  out.code_end = 0;
  return true;
}

bool parse_symbols(const std::string& text, std::vector<Symbol>& out, std::string& error) {
  std::istringstream in(text);
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    ++n;
    auto hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    std::istringstream ls(line);
    std::string a, s, name;
    if (!(ls >> a)) continue;
    Symbol sym;
    char* end = nullptr;
    unsigned long long v = std::strtoull(a.c_str(), &end, 16);
    if (*end || a.size() > 16) {
      error = "symbol list line " + std::to_string(n) + ": bad address";
      return false;
    }
    sym.address = uint32_t(v);  // 64-bit sign-extended forms are masked to 32 bits
    if (ls >> s) {
      unsigned long long z = std::strtoull(s.c_str(), &end, 16);
      if (*end) {
        name = s;  // "ADDRESS name"
      } else {
        sym.size = uint32_t(z);
        ls >> name;
      }
    }
    sym.name = name;
    out.push_back(sym);
  }
  return true;
}

std::string sha256_hex(const uint8_t* data, size_t size) {
  uint8_t md[32];
  unsigned n = plat_sha256(data, size, md) ? 32 : 0;
  std::string out;
  char b[4];
  for (unsigned i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02x", md[i]);
    out += b;
  }
  return out;
}

namespace {

std::string hex8(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "%08X", v);
  return b;
}
std::string lit(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08Xu", v);
  return b;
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
  void emit_function(const Func& f, std::string& out);
  std::string emit_plain(const Func& f, uint32_t pc, const Insn& in, int old_reg);
  std::string emit_control(const Func& f, uint32_t pc, const Insn& in, int old_reg, uint32_t next_emitted);
  std::string emit_leave_seq(const Func& f, uint32_t next);
  std::string branch_cond(const Insn& in, int old_reg) const;
  // The fast form (game, built-in BIOS and shards): guest registers and the
  // clock in host locals, the common case of every runtime operation
  // inline (a shard reaches the runtime through its native view).
  bool fast() const { return opt_.kind != Kind::BiosModule; }
  // Calls between functions of this translation made on the host stack:
  // the game's, and a shard's among its own functions.
  bool direct_kind() const { return opt_.kind == Kind::Game || opt_.kind == Kind::Shard; }
  std::string reg(int r, int old_reg) const;
  std::string set_reg(int r, const std::string& e) const;
  std::string call(const std::string& stmt) const;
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
  // part, 3.57 G under the hot options), kLargeColdInHotWork above
  // kLeanInsns (the same ratio to kLargeColdWork).
  static constexpr size_t kSmallInsns = 64;
  static constexpr uint64_t kLeanWork = 71, kColdWork = 30, kLargeColdWork = 65;
  static constexpr uint64_t kColdInHotWork = 32, kLargeColdInHotWork = 70;
  bool has_loop(const Func& f) const;
  bool is_cold(const Func& f) const { return cold_.count(f.entry) != 0; }
  std::set<uint32_t> cold_;  // entries of the cold functions, once the functions are final
  // A JAL at pc to t that the fast form makes as a direct call: t is a
  // game function of this translation and the return a continuation.
  bool direct_call(const Func& f, uint32_t pc, uint32_t t) const {
    return direct_kind() && funcs_.count(t) && !is_untranslated(funcs_.at(t), t) && f.conts.count(pc + 8) &&
           !is_untranslated(f, pc + 8);
  }
  // Game functions (not alias regions) have a second entry for direct
  // calls: the caller's clock comes in as arguments and goes back as the
  // result, so that a call and its return cost no trip through the runtime.
  bool has_direct_entry(uint32_t t) const {
    if (!direct_kind() || !funcs_.count(t)) return false;
    const Func& g = funcs_.at(t);
    return g.aliases.empty() && g.insns.count(t) && !is_untranslated(g, t);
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
  // return always comes back to the call's continuation.
  static constexpr size_t kInlineInsns = 16;
  static bool plain_for_inline(Op op) {
    return (op >= Op::SLL && op <= Op::SRAV) || (op >= Op::ADD && op <= Op::SLTU) ||
           (op >= Op::ADDI && op <= Op::LUI) || is_access(op);
  }
  bool inline_body(uint32_t t) const {
    if (!has_direct_entry(t) || load_delay_at(t)) return false;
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
  };
  bool plan_pass(const Func& f, const std::set<uint32_t>& starts, const std::set<uint32_t>& labels, Pass& p) const;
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
  std::string pass_exit_;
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
  std::string reload_regs() const {
    std::string s;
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

std::string Generator::fname(uint32_t e) const {
  if (bios_sem()) {
    // A function the runtime replaces by hand keeps its generated body under
    // the psx_lle_ name; the plain name is the hand-written one.
    for (uint32_t r : opt_.replaced)
      if (phys(r) == phys(e)) return "psx_lle_OpenBIOS_func_" + hex8(phys(e));
    return "OpenBIOS_func_" + hex8(phys(e));
  }
  return "func_" + hex8(e);
}

using WordFn = std::function<uint32_t(uint32_t)>;
static bool const_before(const WordFn& img, uint32_t pc, uint32_t lo, int reg, uint32_t& value, int depth);

// Function entries: the symbol list when there is one, else recursive
// traversal from the entry point through every JAL target.
void Generator::discover_entries() {
  for (const Symbol& s : syms_) {
    uint32_t a = is_kernel(phys(s.address)) ? phys(s.address) : s.address;
    if (!in_code(a)) continue;
    entries_.insert(a);
    if (s.size) sym_size_[a] = s.size;
  }
  for (uint32_t e : opt_.extra_entries)
    if (in_code(e)) entries_.insert(e);
  if (in_code(img_.entry)) entries_.insert(img_.entry);
  // Without a list, the ROM's exception vector is an entry as well.
  if (bios_sem() && syms_.empty() && in_code(0xBFC00180u)) entries_.insert(0xBFC00180u);
  if (!syms_.empty()) return;
  // Without symbols: walk each entry's reachable code, collecting calls.
  std::vector<uint32_t> work(entries_.begin(), entries_.end());
  std::set<uint32_t> seen_fn;
  while (!work.empty()) {
    uint32_t e = work.back();
    work.pop_back();
    if (!seen_fn.insert(e).second) continue;
    std::vector<uint32_t> stack{e};
    std::set<uint32_t> seen;
    while (!stack.empty()) {
      uint32_t a = stack.back();
      stack.pop_back();
      if (!in_code(a) || !seen.insert(a).second || seen.size() > 200000) continue;
      if (a != e && entries_.count(a)) continue;
      Insn in = at(a);
      if (in.op == Op::Invalid) continue;
      if (in.op == Op::JAL || in.op == Op::BLTZAL || in.op == Op::BGEZAL) {
        uint32_t t = in.op == Op::JAL ? jump_target(in, a) : branch_target(in, a);
        if (in_code(t) && !entries_.count(t)) {
          entries_.insert(t);
          work.push_back(t);
        }
        stack.push_back(a + 8);
      } else if (is_cond_branch(in.op)) {
        stack.push_back(branch_target(in, a));
        stack.push_back(a + 8);
      } else if (in.op == Op::J) {
        stack.push_back(jump_target(in, a));
      } else if (in.op == Op::JALR) {
        stack.push_back(a + 8);
      } else if (in.op == Op::JR) {
        // Plain jump tables and constant targets keep the walk going.
        Func tmp;
        tmp.entry = e;
        tmp.end = code_limit();
        std::vector<uint32_t> targets;
        uint32_t known = 0;
        if (in.rs != 31 && const_before(word_fn_, a, e, in.rs, known, 0)) targets.push_back(known);
        else if (in.rs != 31) resolve_table(tmp, a, targets);
        for (uint32_t t : targets) stack.push_back(t);
      } else if (in.op != Op::BREAK) {  // BREAK does not come back
        stack.push_back(a + 4);
      }
    }
  }
}

// Backward scan for a constant register value (LUI, then ADDIU/ORI on it).
static bool const_before(const WordFn& img, uint32_t pc, uint32_t lo, int reg, uint32_t& value, int depth) {
  for (uint32_t a = pc; a >= lo + 4 && pc - a < 64 && depth < 4;) {
    a -= 4;
    Insn in = decode(img(a));
    if (dest_reg(in) != reg) continue;
    if (in.op == Op::LUI) {
      value = in.imm_u << 16;
      return true;
    }
    uint32_t base;
    if ((in.op == Op::ADDIU || in.op == Op::ORI) && const_before(img, a, lo, in.rs, base, depth + 1)) {
      value = in.op == Op::ADDIU ? base + in.imm_s : base | in.imm_u;
      return true;
    }
    return false;
  }
  return false;
}

// A plain jump table: LW rs, imm(rb) before the JR, rb = ADDU of the scaled
// index and a constant table base, bounded by an SLTIU before it.
bool Generator::resolve_table(Func& f, uint32_t jr_pc, std::vector<uint32_t>& out) {
  int reg = at(jr_pc).rs;
  uint32_t lo = std::max(f.entry, jr_pc >= 96 ? jr_pc - 96 : 0u);
  for (uint32_t a = jr_pc; a >= lo + 4;) {
    a -= 4;
    Insn in = at(a);
    if (dest_reg(in) != reg) continue;
    if (in.op != Op::LW) return false;
    uint32_t base = 0;
    bool found = false;
    for (uint32_t b = a; b >= lo + 4 && !found;) {
      b -= 4;
      Insn ad = at(b);
      if (dest_reg(ad) != in.rs) continue;
      if (ad.op == Op::ADDU) {
        uint32_t c;
        if (const_before(word_fn_, b, lo, ad.rs, c, 0) || const_before(word_fn_, b, lo, ad.rt, c, 0)) {
          base = c + in.imm_s;
          found = true;
        }
      }
      break;
    }
    if (!found) return false;
    uint32_t bound = 0;
    for (uint32_t b = a; b >= lo + 4;) {
      b -= 4;
      Insn s = at(b);
      if (s.op == Op::SLTIU) {
        bound = s.imm_s;
        break;
      }
    }
    uint32_t limit = bound ? std::min<uint32_t>(bound, 4096) : 4096;
    for (uint32_t i = 0; i < limit; ++i) {
      uint32_t t = word(base + 4 * i);
      if (!(is_kernel(base + 4 * i) || is_shell(base + 4 * i) || img_.contains(base + 4 * i)) || t < f.entry ||
          t >= f.end || (t & 3)) {
        if (bound) return false;
        break;
      }
      out.push_back(t);
    }
    return !out.empty();
  }
  return false;
}

void Generator::traverse(Func& f) {
  std::vector<uint32_t> stack{f.entry};
  for (uint32_t a : f.aliases) stack.push_back(a);
  auto inside = [&](uint32_t a) { return a >= f.entry && a < f.end && !in_patch(a); };
  auto note = [&](const std::string& s) { f.notes.push_back(s); };
  while (!stack.empty()) {
    uint32_t a = stack.back();
    stack.pop_back();
    if (!inside(a)) {
      f.exits.insert(a);
      continue;
    }
    if (!f.insns.insert(a).second) continue;
    f.last = std::max(f.last, a + 4);
    Insn in = at(a);
    if (in.op == Op::Invalid) {
      f.untranslated.push_back(a);
      f.untranslated_reason[a] = "not an R3000A instruction";
      note("unknown instruction " + hex8(in.word) + " at " + hex8(a) + ": left to the interpreter");
      continue;
    }
    if (!has_delay_slot(in.op)) {
      if (in.op != Op::BREAK) stack.push_back(a + 4);
      continue;
    }
    Insn slot = at(a + 4);
    if (!inside(a + 4) || has_delay_slot(slot.op) || slot.op == Op::Invalid) {
      f.untranslated.push_back(a);
      f.untranslated_reason[a] = "branch whose delay slot cannot be translated";
      note("branch at " + hex8(a) + " with an untranslatable delay slot: left to the interpreter");
      continue;
    }
    f.last = std::max(f.last, a + 8);
    if (is_link(in.op)) {
      if (in.op == Op::JAL) f.calls.insert(jump_target(in, a));
      else if (in.op != Op::JALR) f.calls.insert(branch_target(in, a));
      if (inside(a + 8)) f.conts.insert(a + 8);
      stack.push_back(a + 8);  // BxxAL not taken goes on here too; taken is a call
      continue;
    }
    if (is_cond_branch(in.op)) {
      uint32_t t = branch_target(in, a);
      if (inside(t)) f.labels.insert(t);
      stack.push_back(t);
      stack.push_back(a + 8);
    } else if (in.op == Op::J) {
      uint32_t t = jump_target(in, a);
      if (inside(t) && !(t != f.entry && entries_.count(t))) {
        f.labels.insert(t);
        stack.push_back(t);
      } else {
        f.exits.insert(t);
        f.jump_exits.insert(t);
      }
    } else if (in.op == Op::JR) {
      std::vector<uint32_t> targets;
      uint32_t known = 0;
      if (in.rs != 31 && const_before(word_fn_, a, f.entry, in.rs, known, 0) && inside(known) && !(known & 3)) {
        // A target loaded as a constant (LUI/ADDIU) is a plain internal jump.
        targets.push_back(known);
      }
      if (in.rs != 31 && (!targets.empty() || resolve_table(f, a, targets))) {
        std::sort(targets.begin(), targets.end());
        targets.erase(std::unique(targets.begin(), targets.end()), targets.end());
        for (uint32_t t : targets) {
          f.labels.insert(t);
          stack.push_back(t);
        }
        f.tables[a] = targets;
      } else if (in.rs != 31) {
        note("indirect jump at " + hex8(a) + ": target found at run time");
      }
    }
  }
  for (uint32_t c : f.conts) f.labels.insert(c);
  for (uint32_t a : f.aliases) f.labels.insert(a);
  std::sort(f.untranslated.begin(), f.untranslated.end());
  f.untranslated.erase(std::unique(f.untranslated.begin(), f.untranslated.end()), f.untranslated.end());
  if (f.last == 0) f.last = f.entry + 4;
}

// Cutting function f at t (t becomes an entry of its own that f falls
// through into) is exact only when no branch or jump crosses t: neither
// from before t to past it, nor from t onwards back before it. Otherwise
// the code stays one region with t as an alias entry.
bool Generator::cut_is_clean(const Func& f, uint32_t t) const {
  if (f.insns.count(t - 4) && has_delay_slot(at(t - 4).op)) return false;  // t is a delay slot
  for (uint32_t a : f.insns) {
    Insn in = at(a);
    std::vector<uint32_t> targets;
    if (is_cond_branch(in.op)) targets.push_back(branch_target(in, a));
    else if (in.op == Op::J) targets.push_back(jump_target(in, a));
    auto tb = f.tables.find(a);
    if (tb != f.tables.end()) targets.insert(targets.end(), tb->second.begin(), tb->second.end());
    for (uint32_t x : targets) {
      if (x < f.entry || x >= f.end || x == t) continue;
      if ((a < t) != (x < t)) return false;
    }
  }
  return true;
}

std::vector<std::pair<uint32_t, uint32_t>> Generator::back_edges(const Func& f) const {
  std::vector<std::pair<uint32_t, uint32_t>> edges;
  for (uint32_t a : f.insns) {
    if (is_untranslated(f, a)) continue;
    const Insn in = at(a);
    if (is_link(in.op) || !(is_cond_branch(in.op) || in.op == Op::J)) continue;
    const uint32_t t = in.op == Op::J ? jump_target(in, a) : branch_target(in, a);
    if (t >= f.entry && t <= a) edges.emplace_back(t, a);
  }
  return edges;
}

void Generator::find_short_loops(const Func& f) {
  short_loop_.clear();
  if (!lean_) return;
  for (const auto& [t, a] : back_edges(f))
    if ((a - t) / 4 < kShortLoopInsns)
      for (uint32_t x = t; x <= a + 4; x += 4) short_loop_.insert(x);
}

// A loop: a cycle in the function's own control flow (a jump back alone
// is none: the guest compiler places rarely taken blocks after the code
// they return into) through more than two instructions besides delay
// slots. A shorter one is a wait (an idle "b ." or a poll of one word),
// whose host speed nothing depends on. Depth-first over the instructions;
// a call goes on at its return address.
bool Generator::has_loop(const Func& f) const {
  auto next = [&](uint32_t a, std::vector<uint32_t>& out) {
    out.clear();
    if (is_untranslated(f, a)) return;
    const Insn in = at(a);
    if (!has_delay_slot(in.op)) {
      if (in.op != Op::BREAK) out.push_back(a + 4);
      return;
    }
    // A branch on a register against itself (or zero against zero) goes
    // one way only: "b" is "beq $0, $0".
    const bool same = in.op == Op::BEQ || in.op == Op::BNE ? in.rs == in.rt : in.rs == 0;
    const bool always = same && (in.op == Op::BEQ || in.op == Op::BGEZ || in.op == Op::BLEZ);
    const bool never = same && (in.op == Op::BNE || in.op == Op::BGTZ || in.op == Op::BLTZ);
    if (is_link(in.op)) out.push_back(a + 8);
    else if (is_cond_branch(in.op)) {
      if (!never) out.push_back(branch_target(in, a));
      if (!always) out.push_back(a + 8);
    }
    else if (in.op == Op::J) out.push_back(jump_target(in, a));
    auto tb = f.tables.find(a);
    if (tb != f.tables.end()) out.insert(out.end(), tb->second.begin(), tb->second.end());
  };
  std::map<uint32_t, uint8_t> state;  // 1 on the path, 2 done
  std::vector<std::pair<uint32_t, size_t>> path;
  std::vector<std::vector<uint32_t>> succ;
  std::set<uint32_t> roots{f.entry};
  roots.insert(f.aliases.begin(), f.aliases.end());
  roots.insert(f.conts.begin(), f.conts.end());
  for (uint32_t r : roots) {
    if (!f.insns.count(r) || state[r]) continue;
    state[r] = 1;
    path.push_back({r, 0});
    succ.emplace_back();
    next(r, succ.back());
    while (!path.empty()) {
      auto& [a, i] = path.back();
      if (i == succ.back().size()) {
        state[a] = 2;
        path.pop_back();
        succ.pop_back();
        continue;
      }
      const uint32_t t = succ.back()[i++];
      if (!f.insns.count(t)) continue;
      uint8_t& st = state[t];
      if (st == 1) {
        size_t n = 1;  // the cycle back to t along the path
        while (path[path.size() - n].first != t) ++n;
        if (n > 2) return true;
        continue;
      }
      if (st == 2) continue;
      st = 1;
      path.push_back({t, 0});
      succ.emplace_back();
      next(t, succ.back());
    }
  }
  return false;
}

// The charge of the block that starts at `start` (up to the next block
// start, a control transfer with its delay slot, or a gap): the time the
// interpreter's model charges for its instructions, from a state with no
// load in flight, and the plain instruction count, which is what the
// interpreter charges while load timing is switched off.
Generator::BlockCost Generator::block_cost(const Func& f, uint32_t start, const std::set<uint32_t>& starts) const {
  BlockCost c;
  TimingState t;
  uint32_t model = 0;
  for (uint32_t a = start;; a += 4) {
    if (a != start && (starts.count(a) || !f.insns.count(a))) break;
    if (is_untranslated(f, a)) break;  // the interpreter charges it
    Insn in = at(a);
    ++c.count;
    model += timing_step(t, in);
    if (has_delay_slot(in.op)) {
      ++c.count;
      model += timing_step(t, at(a + 4));
      break;
    }
    if (in.op == Op::BREAK) break;
  }
  c.timed = std::max<uint32_t>(model, c.count);
  return c;
}

std::string Generator::emit_leave_seq(const Func& f, uint32_t next) {
  // Sequential flow leaves the function's range: the fall-through rule.
  (void)f;  // the rule depends only on what follows
  std::string s;
  const bool direct = opt_.kind == Kind::Game && entries_.count(next) && funcs_.count(next);
  if (fast()) {
    s += "  TAV_OUT();\n";
    if (direct) {
      s += "  if (psx_game_text_native_ok(" + lit(next) + ")) " + fname(next) + "(cpu);\n";
      s += "  else cpu->pc = " + lit(next) + ";\n";
    } else {
      s += "  cpu->pc = " + lit(next) + ";\n";
    }
    return s + "  goto L_out;\n";
  }
  if (direct) {
    s += "  if (psx_game_text_native_ok(" + lit(next) + ")) " + fname(next) + "(cpu);\n";
    s += "  else cpu->pc = " + lit(next) + ";\n  goto L_exit;\n";
  } else {
    s += "  cpu->pc = " + lit(next) + ";\n  goto L_exit;\n";
  }
  return s;
}

// A guest register as an expression: the function's host local in the fast
// form, the record's field otherwise. A function with a loop among the hot
// ones writes its locals back where the record can be read (TAV_WB), so
// that its loops make no store of a register; the others write every
// register through to the record.
std::string Generator::reg(int r, int old_reg) const {
  if (r == 0) return "0u";
  if (r == kPgxpHi || r == kPgxpLo) {
    if (!hilo_local_) return r == kPgxpHi ? "cpu->hi" : "cpu->lo";
    return r == kPgxpHi ? "(uint32_t)(tav_hilo >> 32)" : "(uint32_t)tav_hilo";
  }
  if (r == old_reg) return "ld_old";
  return fast() ? "r" + std::to_string(r) : "cpu->gpr[" + std::to_string(r) + "]";
}

std::string Generator::set_reg(int r, const std::string& e) const {
  if (r == 0) return "";
  const std::string n = std::to_string(r);
  if (select_) return "  r" + n + " = r" + n + " ^ ((r" + n + " ^ (" + e + ")) & tav_run);\n";
  if (defer_wb_) return "  r" + n + " = " + e + ";\n";
  if (fast()) return "  r" + n + " = " + e + ";\n  cpu->gpr[" + n + "] = r" + n + ";\n";
  return "  cpu->gpr[" + n + "] = " + e + ";\n";
}

// A call into the runtime that can read or move the clock: the fast form
// hands its clock over before and takes it back after.
std::string Generator::call(const std::string& stmt) const {
  if (fast()) return "  TAV_CALL(" + stmt + ");\n";
  return "  " + stmt + ";\n";
}

// Straight-line instructions; old_reg names a register whose pre-load value
// this instruction must still see (the load delay slot).
std::string Generator::emit_plain(const Func& f, uint32_t pc, const Insn& in, int old_reg) {
  (void)f;
  const bool bios = bios_sem();
  auto R = [&](int r) { return reg(r, old_reg); };
  auto set = [&](int r, const std::string& e) { return set_reg(r, e); };
  // Leaving the function at once: the fast form has already handed its
  // clock over.
  const std::string out = fast() ? "goto L_out;" : "goto L_exit;";
  const std::string sync = fast() ? "TAV_OUT(); " : "";
  auto addr = [&]() { return "const uint32_t a = " + R(in.rs) + " + " + lit(in.imm_s) + ";"; };
  // A word or halfword access the generator cannot prove aligned (only an
  // address off r0 is known here) reaches the trap before the access, in
  // the game's code as in the BIOS's: the interpreter takes the address
  // error there, and a store must not land beside its address. The test
  // is one branch to a cold call; the trap does not come back. A loop
  // pass's copy needs none: its inline access takes only an aligned
  // address and leaves every other for the checked code, which tests.
  // Overlay shards have no such trap in their service table and keep no
  // test.
  auto align = [&](uint32_t mask) -> std::string {
    const std::string m = std::to_string(mask) + "u";
    if (!bios && (opt_.kind == Kind::Shard || !pass_exit_.empty() || (in.rs == 0 && !(in.imm_s & mask)))) return "";
    const std::string test = bios ? "a & " + m : "__builtin_expect((a & " + m + ") != 0, 0)";
    return " if (" + test + ") { " + sync + "psx_unaligned_access(cpu, a, " + lit(pc) + "); " + out + " }";
  };
  // The value of a load of width w at a into v (zero-extended).
  auto fetch = [&](int w, const std::string& a, const char* v = "v") -> std::string {
    const char* slow = w == 4 ? "psx_native_span_word" : w == 2 ? "psx_native_span_half" : "psx_native_span_byte";
    const std::string d = std::string(" uint32_t ") + v + ";", args = std::to_string(w) + ", " + v + ", " + a;
    if (fast() && lean_) return d + " TAV_LOAD_SLOW(" + args + ");";
    if (fast() && !pass_exit_.empty())
      return d + " TAV_LOAD_OR(" + args + ", TAV_PASS_MEM_GATES, goto " + pass_exit_ + ");";
    if (fast()) return d + " TAV_LOAD(" + args + ");";
    return std::string(" const uint32_t ") + v + " = " + slow + "(cpu, " + a + ");";
  };
  auto load = [&](int w, uint32_t mask, const std::string& expr) -> std::string {
    std::string s = "  { " + addr() + align(mask) + fetch(w, "a") + "\n";
    if (in.rt == 0) return s + "  (void)v; }\n";
    return s + set(in.rt, expr) + "  }\n";
  };
  auto put = [&](int w, const std::string& a, const std::string& v) -> std::string {
    const char* slow = w == 4 ? "psx_native_store_word" : w == 2 ? "psx_native_store_half" : "psx_native_store_byte";
    if (fast() && lean_) return " TAV_STORE_SLOW(" + std::to_string(w) + ", " + a + ", " + v + ");";
    if (fast() && !pass_exit_.empty())
      return " TAV_STORE_OR(" + std::to_string(w) + ", " + a + ", " + v + ", TAV_PASS_MEM_GATES, goto " + pass_exit_ +
             ");";
    if (fast()) return " TAV_STORE(" + std::to_string(w) + ", " + a + ", " + v + ");";
    return std::string(" ") + slow + "(cpu, " + a + ", " + v + ");";
  };
  auto store = [&](int w, uint32_t mask) -> std::string {
    return "  { " + addr() + align(mask) + " g_debug_last_store_pc = " + lit(pc) + ";" + put(w, "a", R(in.rt)) +
           " }\n";
  };
  // The widescreen engine's site hooks (translated game code only: the
  // tables name game instructions). Each is one test of the engine's gate
  // while no site is live, and in a hot function the site's filter bit
  // after it (the prelude's TAV_WS_* forms).
  const bool ws = opt_.kind == Kind::Game && !pass_copy_;
  const std::string site = lit(pc) + ", " + lit(in.word), form = ws_form(pc);
  auto ws_cmp = [&](const std::string& a, const std::string& b, const std::string& r) {
    return ws ? "TAV_WS_CMP" + form + "(" + site + ", " + a + ", " + b + ", " + r + ")" : r;
  };
  auto ws_val = [&](const std::string& a, const std::string& b, const std::string& r) {
    return ws ? "TAV_WS_VAL" + form + "(" + site + ", " + a + ", " + b + ", " + r + ")" : r;
  };
  const std::string rs = R(in.rs), rt = R(in.rt);
  const uint32_t code = mips::code_of(in.word);
  switch (in.op) {
    case Op::SLL:
      if (in.word == 0) return "  /* nop */\n";
      return set(in.rd, rt + " << " + std::to_string(in.sa));
    case Op::SRL: return set(in.rd, rt + " >> " + std::to_string(in.sa));
    case Op::SRA: return set(in.rd, "(uint32_t)((int32_t)" + rt + " >> " + std::to_string(in.sa) + ")");
    case Op::SLLV: return set(in.rd, rt + " << (" + rs + " & 31u)");
    case Op::SRLV: return set(in.rd, rt + " >> (" + rs + " & 31u)");
    case Op::SRAV: return set(in.rd, "(uint32_t)((int32_t)" + rt + " >> (" + rs + " & 31u))");
    case Op::ADDU: return set(in.rd, rs + " + " + rt);
    case Op::SUBU: return set(in.rd, ws_val(rs, rt, "(" + rs + " - " + rt + ")"));
    case Op::ADD:
    case Op::SUB:
    case Op::ADDI: {
      std::string b = in.op == Op::ADDI ? lit(in.imm_s) : rt;
      int d = in.op == Op::ADDI ? in.rt : in.rd;
      const char* o = in.op == Op::SUB ? " - " : " + ";
      if (!bios) return set(d, ws_val(rs, b, "(" + rs + o + b + ")"));
      // Signed overflow raises the trap before the register is written.
      std::string test = in.op == Op::SUB ? "((x ^ y) & (x ^ r)) >> 31" : "(~(x ^ y) & (x ^ r)) >> 31";
      std::string s = "  { const uint32_t x = " + rs + ", y = " + b + ", r = x" + o + "y; if (" + test + ") { " +
                      sync + "psx_arith_overflow(cpu); " + out + " }\n";
      return s + set(d, "r") + "  }\n";
    }
    case Op::AND: return set(in.rd, ws_val(rs, rt, "(" + rs + " & " + rt + ")"));
    case Op::OR: return set(in.rd, rs + " | " + rt);
    case Op::XOR: return set(in.rd, rs + " ^ " + rt);
    case Op::NOR: return set(in.rd, "~(" + rs + " | " + rt + ")");
    case Op::SLT: return set(in.rd, ws_cmp(rs, rt, "((int32_t)" + rs + " < (int32_t)" + rt + " ? 1u : 0u)"));
    case Op::SLTU: return set(in.rd, ws_cmp(rs, rt, "(" + rs + " < " + rt + " ? 1u : 0u)"));
    case Op::ADDIU: return set(in.rt, ws_val(rs, lit(in.imm_s), "(" + rs + " + " + lit(in.imm_s) + ")"));
    case Op::SLTI:
      return set(in.rt, ws_cmp(rs, lit(in.imm_s), "((int32_t)" + rs + " < (int32_t)" + lit(in.imm_s) + " ? 1u : 0u)"));
    case Op::SLTIU: return set(in.rt, ws_cmp(rs, lit(in.imm_s), "(" + rs + " < " + lit(in.imm_s) + " ? 1u : 0u)"));
    case Op::ANDI: return set(in.rt, rs + " & " + lit(in.imm_u));
    case Op::ORI: return set(in.rt, ws_val(rs, lit(in.imm_u), "(" + rs + " | " + lit(in.imm_u) + ")"));
    case Op::XORI: return set(in.rt, rs + " ^ " + lit(in.imm_u));
    case Op::LUI: return set(in.rt, ws_val("0u", "0u", lit(in.imm_u << 16)));
    case Op::MFHI:
    case Op::MFLO: {
      const std::string wait = !fast()                 ? "  psx_muldiv_stall(cpu);\n"
                               : waited_reads_.count(pc) ? ""
                               : ready_reads_.count(pc)  ? "  TAV_MULDIV_READY();\n"
                                                         : "  TAV_MULDIV_STALL();\n";
      return wait + set(in.rd, R(in.op == Op::MFHI ? kPgxpHi : kPgxpLo));
    }
    case Op::MTHI:
      if (hilo_local_) return "  tav_hilo = (uint32_t)tav_hilo | (uint64_t)" + rs + " << 32;\n";
      return "  cpu->hi = " + rs + ";\n";
    case Op::MTLO:
      if (hilo_local_) return "  tav_hilo = (tav_hilo & ~0xFFFFFFFFull) | " + rs + ";\n";
      return "  cpu->lo = " + rs + ";\n";
    case Op::MULT:
    case Op::MULTU: {
      const bool s = in.op == Op::MULT;
      std::string p = s ? "  { const int64_t p = (int64_t)(int32_t)" + rs + " * (int64_t)(int32_t)" + rt + ";"
                         : "  { const uint64_t p = (uint64_t)" + rs + " * (uint64_t)" + rt + ";";
      p += " const uint32_t m = " + rs + ";";
      p += hilo_local_ ? " tav_hilo = (uint64_t)p;" : " cpu->lo = (uint32_t)p; cpu->hi = (uint32_t)((uint64_t)p >> 32);";
      const std::string set = pass_copy_ ? " TAV_PASS_MULDIV_SET(" : " TAV_MULDIV_SET(";
      if (fast()) return p + set + (s ? "tav_mult_latency_s" : "tav_mult_latency_u") + "(m)); }\n";
      return p + std::string(" psx_muldiv_set(cpu, ") + (s ? "psx_mult_latency_s((int32_t)m)" : "psx_mult_latency_u(m)") +
             "); }\n";
    }
    case Op::DIV:
    case Op::DIVU: {
      const std::string fn = in.op == Op::DIV ? "tav_div" : "tav_divu";
      std::string d = hilo_local_ ? "  { uint32_t lo, hi; " + fn + "(lo, hi, " + rs + ", " + rt +
                                        "); tav_hilo = (uint64_t)hi << 32 | lo; }\n"
                                  : "  " + fn + "(cpu->lo, cpu->hi, " + rs + ", " + rt + ");\n";
      return d + (!fast() ? "  psx_muldiv_set(cpu, 37u);\n" : pass_copy_ ? "  TAV_PASS_MULDIV_SET(37u);\n"
                                                                             : "  TAV_MULDIV_SET(37u);\n");
    }
    case Op::LB: return load(1, 0, "(uint32_t)(int32_t)(int8_t)v");
    case Op::LBU: return load(1, 0, "v");
    case Op::LH: return load(2, 1, ws_val("a", "0u", "(uint32_t)(int32_t)(int16_t)v"));
    case Op::LHU: return load(2, 1, ws_val("a", "0u", "v"));
    case Op::LW: return load(4, 3, ws_val("a", "0u", "v"));
    case Op::LWL:
    case Op::LWR: {
      std::string s = "  { " + addr() + fetch(4, "a & ~3u") + "\n";
      if (in.rt == 0) return s + "  (void)v; }\n";
      return s + set(in.rt, std::string(in.op == Op::LWL ? "tav_lwl(" : "tav_lwr(") + rt + ", v, a)") + "  }\n";
    }
    case Op::SB: return store(1, 0);
    case Op::SH:
      if (ws)
        return "  { " + addr() + align(1) + " g_debug_last_store_pc = " + lit(pc) + ";" +
               put(2, "a", "TAV_WS_ST" + form + "(" + site + ", " + R(in.rt) + ")") + " }\n";
      return store(2, 1);
    case Op::SW: return store(4, 3);
    case Op::SWL:
    case Op::SWR: {
      const std::string m = fetch(4, "a & ~3u", "m");
      return "  { " + addr() + m + " g_debug_last_store_pc = " + lit(pc) + ";" +
             put(4, "a & ~3u", std::string(in.op == Op::SWL ? "tav_swl" : "tav_swr") + "(m, " + rt + ", a)") + " }\n";
    }
    case Op::LWC2:
      return "  { " + addr() + align(3) + fetch(4, "a") + "\n" +
             call("psx_gte_stall(cpu); gte_write_data(cpu, " + std::to_string(in.rt) + "u, v)") + pgxp_lwc2(opt_.kind, in) + "  }\n";
    case Op::SWC2:
      return "  { " + addr() + align(3) + " uint32_t v = 0;\n" +
             call("psx_gte_stall(cpu); v = gte_read_data(cpu, " + std::to_string(in.rt) + "u)") +
             "  g_debug_last_store_pc = " + lit(pc) + ";" + put(4, "a", "v") + "\n  gte_precision_store_word(a, " +
             std::to_string(in.rt) + "u); }\n";
    case Op::MFC0: return set(in.rt, "cpu->cop0[" + std::to_string(in.rd) + "]");
    case Op::MTC0: {
      // Only the two software-interrupt bits of CAUSE are writable.
      std::string s = in.rd == 13 ? "  cpu->cop0[13] = (cpu->cop0[13] & ~0x300u) | (" + rt + " & 0x300u);\n"
                                  : "  cpu->cop0[" + std::to_string(in.rd) + "] = " + rt + ";\n";
      // SR isolates the cache for stores: the direct paths ask again; SR
      // and CAUSE hold the software interrupt bits the safe points test.
      if (fast() && (in.rd == 12 || in.rd == 13)) s += "  TAV_COP0_WRITTEN();\n";
      return s;
    }
    case Op::RFE: {
      std::string s = "  cpu->cop0[12] = (cpu->cop0[12] & ~0xFu) | ((cpu->cop0[12] >> 2) & 0xFu);\n"
                      "  (void)psx_rfe_mark_escape();\n";
      if (fast()) s += "  TAV_COP0_WRITTEN();\n";
      return s;
    }
    case Op::COP0_OTHER: return "  /* cop0 " + hex8(in.word) + ": no effect on this console */\n";
    case Op::MFC2:
    case Op::CFC2: {
      std::string rd = in.op == Op::MFC2 ? "gte_read_data" : "gte_read_ctrl";
      std::string s = "  { uint32_t v = 0;\n" + call("psx_gte_read(cpu, " + std::to_string(in.rt) + "u); v = " + rd +
                      "(cpu, " + std::to_string(in.rd) + "u)");
      if (in.rt == 0) return s + "  (void)v; }\n";
      return s + set(in.rt, "v") + "  }\n";
    }
    case Op::MTC2:
    case Op::CTC2:
      return call("psx_gte_stall(cpu); " + std::string(in.op == Op::MTC2 ? "gte_write_data" : "gte_write_ctrl") +
                  "(cpu, " + std::to_string(in.rd) + "u, " + rt + ")");
    case Op::COP2_CMD: return call("gte_execute(cpu, " + lit(in.word & 0x1FFFFFFu) + ")");
    case Op::SYSCALL:
      // The trap takes the pending PC as the instruction's address; a
      // nonzero answer means it moved guest control flow. The fast form
      // reads its registers again after the handler.
      if (fast())
        return "  TAV_OUT();\n  cpu->pc = " + lit(pc) + ";\n  if (psx_syscall(cpu, " + lit(code) +
               ")) goto L_out;\n  tav_at = " + lit(pc + 4) + ";\n  goto L_top;\n";
      return "  cpu->pc = " + lit(pc) + ";\n  if (psx_syscall(cpu, " + lit(code) + ")) goto L_exit;\n";
    case Op::BREAK:
      return "  " + sync + "psx_break(cpu, " + lit(code) + ", " + lit(pc) + ");\n  " + out + "\n";
    default:
      return "  cpu->pc = " + lit(pc) + "; /* " + op_name(in.op) + ": interpreter */\n  goto L_exit;\n";
  }
}

// The safe point of a transfer to t. Fast form: the quiet case inline;
// otherwise the full check, after which the function starts again from
// the top at t (its registers read anew, since a handler may have run).
// A transfer that leaves the function (a call, a return, a jump out) goes
// to the dispatcher instead while the function trace wants to see every
// dispatch: restarting at t would pass a call of the function to itself,
// or a return into one of its continuations, by the trace.
// A lean function writes the full check once, at its end (L_safe, and
// L_safe_leave for transfers that leave it), each safe point only its test
// and the target.
std::string Generator::safe_point(const std::string& t, bool leaves) const {
  if (!fast()) return "    psx_check_interrupts_at(cpu, " + t + ");\n";
  if (lean_) {
    (leaves ? lean_safe_leave_ : lean_safe_) = true;
    return "    if (!TAV_QUIET()) {\n      tav_at = " + t + ";\n      goto " + (leaves ? "L_safe_leave" : "L_safe") +
           ";\n    }\n";
  }
  std::string s = "    if (!TAV_QUIET()) {\n      TAV_OUT();\n      psx_check_interrupts_at(cpu, " + t + ");\n";
  if (leaves) s += "      if (!fntrace_dispatch_quiet()) {\n        cpu->pc = " + t + ";\n        goto L_out;\n      }\n";
  return s + "      tav_at = " + t + ";\n      goto L_top;\n    }\n";
}

std::string Generator::branch_cond(const Insn& in, int old_reg) const {
  auto R = [&](int r) { return reg(r, old_reg); };
  switch (in.op) {
    case Op::BEQ: return R(in.rs) + " == " + R(in.rt);
    case Op::BNE: return R(in.rs) + " != " + R(in.rt);
    case Op::BLEZ: return "(int32_t)" + R(in.rs) + " <= 0";
    case Op::BGTZ: return "(int32_t)" + R(in.rs) + " > 0";
    case Op::BLTZ: case Op::BLTZAL: return "(int32_t)" + R(in.rs) + " < 0";
    default: return "(int32_t)" + R(in.rs) + " >= 0";
  }
}

std::string Generator::emit_control(const Func& f, uint32_t pc, const Insn& in, int old_reg,
                                    uint32_t next_emitted) {
  auto inside = [&](uint32_t a) { return a >= f.entry && a < f.end; };
  auto R = [&](int r) { return reg(r, old_reg); };
  const Insn slot = at(pc + 4);
  const std::string delay = pgxp_wrap(opt_.kind, slot, [&](int r, bool) { return reg(r, -1); }, ws_backdrop_around(opt_.kind, pc + 4, slot, word_fn_, emit_plain(f, pc + 4, slot, -1)));
  const std::string flush = fast() ? "" : "    psx_cyc_batch_flush();\n";
  std::string s = "  {\n";
  auto go = [&](uint32_t t, bool call) -> std::string {
    if (!call && inside(t) && f.labels.count(t)) return safe_point(lit(t), false) + "    goto L_" + hex8(t) + ";\n";
    return safe_point(lit(t), true) + "    cpu->pc = " + lit(t) + ";\n    goto L_exit;\n";
  };
  auto indent = [](const std::string& g) {
    std::string gi;
    for (size_t p = 0; p < g.size();) {
      size_t e = g.find('\n', p);
      gi += "  " + g.substr(p, e - p + 1);
      p = e + 1;
    }
    return gi;
  };
  if (is_cond_branch(in.op)) {
    std::string cond = branch_cond(in, old_reg);
    const bool link = is_link(in.op);
    uint32_t t = branch_target(in, pc);
    if (opt_.kind == Kind::Game)
      cond = std::string("TAV_WS_BR") + ws_form(pc) + "(" + lit(pc) + ", " + lit(in.word) + ", " + R(in.rs) + ", (" +
             cond + ") ? 1 : 0)";
    s += "    const bool taken = " + cond + ";\n";
    if (link) s += "  " + set_reg(31, lit(pc + 8));
    s += "  " + delay;
    s += flush;
    s += "    if (taken) {\n" + indent(go(t, link)) + "    }\n";
    s += safe_point(lit(pc + 8), !inside(pc + 8));
    if (!inside(pc + 8)) s += "  }\n" + emit_leave_seq(f, pc + 8);
    else if (next_emitted != pc + 8) s += "    goto L_" + hex8(pc + 8) + ";\n  }\n";
    else s += "  }\n";
    return s;
  }
  if (in.op == Op::J || in.op == Op::JAL) {
    uint32_t t = jump_target(in, pc);
    if (in.op == Op::JAL) s += "  " + set_reg(31, lit(pc + 8));
    if (in.op == Op::JAL && direct_call(f, pc, t)) {
      // A call the dispatcher would hand to the compiled function at t
      // and whose return it would hand back to this function's
      // continuation: made here, on the host stack. A full safe point at
      // the call, a verdict that no longer holds, a deep stack, a return
      // elsewhere or an escape leave it to the dispatcher.
      const std::string r = lit(pc + 8);
      s += "  " + delay + safe_point(lit(t), true);
      s += "    static uint32_t tav_ok_call, tav_ok_back;\n";
      // The depth test keeps the host stack short; a callee run inside its
      // caller takes none.
      const bool inlined = inline_body(t);
      // A callee run by a host call without a direct entry comes back
      // through the top, which drops every verdict held: no bit.
      const std::string bit = inlined || has_direct_entry(t) ? verdict_bit_at(pc) : std::string();
      const std::string held = bit.empty() ? "" : "(tav_dv & " + bit + ") != 0 || ";
      s += std::string("    if (") + (inlined ? "" : "g_psx_cyc_bb_defer < 24 && ") + "(" + held +
           "tav_ok_call == g_psx_native_epoch || tav_native_ok(&tav_ok_call, " + lit(t) + "))) {\n";
      const std::string back = "      if (cpu->pc == " + r + " && (g_psx_call_bail | g_rfe_escape_pending) == 0 &&\n"
                               "          (tav_ok_back == g_psx_native_epoch || tav_native_ok(&tav_ok_back, " + r + "))) {\n";
      if (inlined) {
        s += emit_inline_call(f, pc, t, bit);
      } else if (has_direct_entry(t)) {
        // The clock goes in and comes back in registers; the callee's
        // register writes are in the record already, so the continuation
        // reads the registers again and goes on without the runtime.
        s += "      g_game_compiled_dispatches++;\n      cpu->pc = 0;\n      TAV_WB();\n" + call_watch(t, false);
        s += "      const TavRet tav_r = " + direct_entry_name(t) + "(cpu, tav_clk, tav_lim, tav_spl, tav_gate, 1);\n";
        // The verdicts held stay held over a callee that ran none of the
        // code that can change them (TAV_CLEAN in its answer).
        if (bit.empty()) {
          s += back;
        } else {
          s += "      if (cpu->pc == " + r + " &&\n          (((tav_dv & " + bit +
               ") != 0 && (tav_r.spl & TAV_CLEAN) != 0) ||\n"
               "           ((g_psx_call_bail | g_rfe_escape_pending) == 0 &&\n"
               "            (tav_ok_back == g_psx_native_epoch || tav_native_ok(&tav_ok_back, " + r + "))))) {\n";
        }
        s += "        cpu->pc = 0;\n";
        s += "        if (!(tav_r.spl & TAV_LEFT)) {\n          tav_clk = tav_r.clk;\n          tav_spl = (uint32_t)tav_r.spl;\n";
        std::string rl = reload_regs(), rli;
        for (size_t p = 0; p < rl.size();) {
          size_t e = rl.find('\n', p);
          rli += "        " + rl.substr(p, e - p + 1);
          p = e + 1;
        }
        // A callee that ran code that can change the verdicts drops those
        // held; this site's are kept (again) when both hold now.
        s += rli + "          if ((tav_r.spl & TAV_CLEAN) == 0) tav_dv = 0;\n";
        if (!bit.empty())
          s += "          if ((tav_dv & " + bit + ") == 0) TAV_DV_KEEP(" + bit + ", tav_ok_call, tav_ok_back);\n";
        s += "          goto L_" + hex8(pc + 8) + ";\n        }\n";
        s += "        tav_at = " + r + ";\n        goto L_top;\n      }\n";
        s += "      if (!(tav_r.spl & TAV_LEFT)) {\n        psx_cycle_count = tav_r.clk;\n"
             "        TAV_SPL_BACK((uint32_t)tav_r.spl);\n      }\n      goto L_out;\n    }\n";
      } else {
        s += "      TAV_OUT();\n      g_game_compiled_dispatches++;\n      cpu->pc = 0;\n" + call_watch(t, false) + "      " +
             fname(t) + "(cpu);\n";
        s += back + "        cpu->pc = 0;\n        tav_at = " + r + ";\n        goto L_top;\n      }\n      goto L_out;\n    }\n";
      }
      s += "    cpu->pc = " + lit(t) + ";\n    goto L_exit;\n  }\n";
      return s;
    }
    s += "  " + delay + flush + go(t, in.op == Op::JAL) + "  }\n";
    return s;
  }
  // JR, JALR: the target is read before the delay slot runs.
  s += "    const uint32_t target = " + R(in.rs) + ";\n";
  if (in.op == Op::JALR && in.rd) s += "  " + set_reg(in.rd, lit(pc + 8));
  s += "  " + delay + flush + safe_point("target", f.tables.find(pc) == f.tables.end());
  auto it = f.tables.find(pc);
  if (it != f.tables.end()) {
    s += "    switch (target) {\n";
    for (uint32_t t : it->second) s += "      case " + lit(t) + ": goto L_" + hex8(t) + ";\n";
    s += "      default: break;\n    }\n";
  }
  s += "    cpu->pc = target;\n    goto L_exit;\n  }\n";
  return s;
}

// A direct call whose callee runs here, on this function's locals: what
// the callee's entry, block, instructions and return would do, and what
// the call site does with the return, without the host call. The clock
// leaves the function only where the callee's code would hand it over.
// The callee's level of deferred flushing is open only around the calls
// that can run guest code (the slice runner at the block's charge, the
// full safe point at the return), the only code that reads the level
// while the caller's own keeps it above 0; the bus and the hooks read it
// not, so the level those calls see is the one the callee's frame would
// have, and the fast path does not touch it.
std::string Generator::emit_inline_call(const Func& f, uint32_t pc, uint32_t t, const std::string& bit) {
  (void)f;
  const Func& g = funcs_.at(t);
  const std::string r = lit(pc + 8), back_label = "L_back_" + hex8(pc);
  const uint32_t jr = t + 4u * uint32_t(g.insns.size() - 1);
  const BlockCost n = block_cost(g, t, {t});
  const std::string cost = cost_expr(n.count, n.timed, false);
  // The dispatch count goes to the runtime with the registers (TAV_DCN:
  // its readers, the run's totals, read it after native code handed over);
  // the last function entry, which the samplers read from other threads at
  // any time, is stored unless this function's one call site holds its
  // verdicts, when the entry stored is this same one. The pending PC, 0
  // inside a function, is made 0 where the runtime is called (the block's
  // slow half, the return's full safe point): the callee's own code reads
  // it nowhere else.
  std::string s = call_watch(t, true) + "      TAV_DCN();\n";
  s += dv_one_ && !bit.empty() ? "      if ((tav_dv & " + bit + ") == 0) g_psx_last_fn_entry = " + lit(t) + ";\n"
                               : "      g_psx_last_fn_entry = " + lit(t) + ";\n";
  s += "      {\n";
  // The callee's block: at the deadline the full form, after which a block
  // the slice runner ran leaves the callee at once.
  s += "      do {\n        const uint32_t tav_n = " + cost + ";\n"
       "        if (__builtin_expect(tav_clk + tav_n < tav_lim, 1)) {\n          tav_clk += tav_n;\n          break;\n"
       "        }\n        g_psx_cyc_bb_defer++;\n        cpu->pc = 0;\n        TAV_WB();\n        const TavState tav_st = tav_block_slow(cpu, " + lit(t) +
       ", " + std::to_string(n.count) + "u, tav_n, tav_clk, tav_spl);\n        g_psx_cyc_bb_defer--;\n"
       "        TAV_TAKE(tav_st);\n        if (tav_st.leave) goto " + back_label + ";\n      } while (0);\n";
  auto plain = [&](uint32_t a) {
    const Insn in = at(a);
    return pgxp_wrap(opt_.kind, in, [&](int x, bool) { return reg(x, -1); }, emit_plain(g, a, in, -1));
  };
  for (uint32_t a = t; a < jr; a += 4) s += plain(a);
  // The return: the callee's safe point at its target, the call's
  // continuation; after a full check the callee would hand the clock over
  // and come back through the call site's test.
  s += "      {\n        const uint32_t target = " + reg(31, -1) + ";\n" + plain(jr + 4);
  s += "        if (!TAV_QUIET()) {\n          TAV_OUT();\n          g_psx_cyc_bb_defer++;\n          cpu->pc = 0;\n"
       "          psx_check_interrupts_at(cpu, target);\n          g_psx_cyc_bb_defer--;\n          cpu->pc = target;\n"
       "          goto " + back_label + ";\n        }\n";
  const std::string cont = "L_" + hex8(pc + 8);
  if (!bit.empty()) s += "        if ((tav_dv & " + bit + ") != 0) goto " + cont + ";\n";
  s += "        if ((g_psx_call_bail | g_rfe_escape_pending) == 0 &&\n"
       "            (tav_ok_back == g_psx_native_epoch || tav_native_ok(&tav_ok_back, " + r + "))) {\n";
  if (!bit.empty()) s += "          TAV_DV_KEEP(" + bit + ", tav_ok_call, tav_ok_back);\n";
  s += "          goto " + cont + ";\n        }\n        cpu->pc = target;\n        goto L_exit;\n      }\n      }\n";
  // Back with the runtime holding the clock.
  s += "    " + back_label + ":\n";
  s += "      if (cpu->pc == " + r + " && (g_psx_call_bail | g_rfe_escape_pending) == 0 &&\n"
       "          (tav_ok_back == g_psx_native_epoch || tav_native_ok(&tav_ok_back, " + r + "))) {\n";
  s += "        cpu->pc = 0;\n        tav_at = " + r + ";\n        goto L_top;\n      }\n      goto L_out;\n    }\n";
  return s;
}

bool Generator::plan_pass(const Func& f, const std::set<uint32_t>& starts, const std::set<uint32_t>& labels,
                          Pass& p) const {
  if (!fast() || !defer_wb_ || lean_ || !f.aliases.empty()) return false;
  auto target_of = [&](uint32_t a, const Insn& in) { return in.op == Op::J ? jump_target(in, a) : branch_target(in, a); };
  // The innermost loop: the shortest span from a branch or jump back to
  // its target.
  uint32_t back = 0;
  for (const auto& [t, a] : back_edges(f)) {
    if ((a - t) / 4 >= kShortLoopInsns || !labels.count(t)) continue;
    if (p.end == 0 || a - t < back - p.head) back = a, p.head = t, p.end = a + 8;
  }
  if (p.end == 0) return false;
  // A closing branch not taken goes on at a label of the function.
  if (is_cond_branch(at(back).op) && (!f.insns.count(p.end) || !labels.count(p.end) || is_untranslated(f, p.end)))
    return false;
  auto alu = [](Op op) {
    return (op >= Op::SLL && op <= Op::SRAV) || (op >= Op::ADD && op <= Op::SLTU) || (op >= Op::ADDI && op <= Op::LUI);
  };
  auto unit = [](Op op) { return op >= Op::MFHI && op <= Op::DIVU; };
  bool div = false;
  std::set<uint32_t> all_targets;
  for (uint32_t a = p.head; a < p.end; a += 4) {
    // (The function's instruction set leaves the delay slots out.)
    const bool slot = a != p.head && has_delay_slot(at(a - 4).op);
    if ((!slot && !f.insns.count(a)) || is_untranslated(f, a) || load_delay_at(a)) return false;
    const Insn in = at(a);
    if (!ws_backdrop_around(opt_.kind, a, in, word_fn_, "").empty()) return false;
    div = div || in.op == Op::DIV || in.op == Op::DIVU;
    if (has_delay_slot(in.op)) {
      if (slot) return false;
      if (in.op == Op::JAL) {
        if (!pass_call(f, a) || a + 8 >= p.end) return false;
        continue;
      }
      if (is_link(in.op) || !(is_cond_branch(in.op) || in.op == Op::J)) return false;
      const uint32_t t = target_of(a, in);
      if (t != p.head && t >= p.head && t <= a) return false;  // a second loop inside
      all_targets.insert(t);
      continue;
    }
    const bool hilo_read = in.op == Op::MFHI || in.op == Op::MFLO;
    // SWL and SWR load the word they merge into.
    p.loads = p.loads || is_load(in.op) || in.op == Op::SWL || in.op == Op::SWR;
    p.stores = p.stores || (in.op >= Op::SB && in.op <= Op::SWR);
    if (slot ? !(alu(in.op) || (unit(in.op) && !hilo_read)) : !(plain_for_inline(in.op) || unit(in.op))) return false;
  }
  const uint32_t lat = div ? 37u : 14u;
  // Forward over the pass (its transfers inside go forward): the largest
  // charge and count of safe points on any path into each instruction.
  std::map<uint32_t, std::pair<uint32_t, uint32_t>> into{{p.head, {0u, 0u}}};
  auto merge = [&](uint32_t d, uint32_t c, uint32_t q) {
    auto [it, fresh] = into.try_emplace(d, c, q);
    if (!fresh) it->second = {std::max(it->second.first, c), std::max(it->second.second, q)};
  };
  for (uint32_t a = p.head; a < p.end; a += 4) {
    const auto it = into.find(a);
    if (it == into.end()) continue;
    auto [c, q] = it->second;
    const Insn in = at(a);
    if (starts.count(a)) {
      const BlockCost n = block_cost(f, a, starts);
      const uint32_t tested = waited_read(f, a, starts, labels) ? n.timed : n.timed + charge_ahead(f, a, starts, labels, 0).timed;
      p.bound = std::max(p.bound, c + tested);
      c += n.timed;
    }
    if (in.op == Op::MFHI || in.op == Op::MFLO) {
      c += lat;
      p.bound = std::max(p.bound, c);
      p.waits = true;
    }
    if (!has_delay_slot(in.op)) {
      merge(a + 4, c, q);
      continue;
    }
    ++q;
    if (in.op == Op::JAL) {
      // A callee run here: its block's charge, and the safe point at its
      // return; the call goes on at its continuation or leaves the pass
      // after either safe point.
      c += block_cost(funcs_.at(jump_target(in, a)), jump_target(in, a), {jump_target(in, a)}).timed;
      p.bound = std::max(p.bound, c);
      p.quiet = std::max(p.quiet, ++q);
      merge(a + 8, c, q);
      a += 4;
      continue;
    }
    const uint32_t t = target_of(a, in);
    std::vector<uint32_t> dests{t};
    if (is_cond_branch(in.op)) dests.push_back(a + 8);
    for (uint32_t d : dests) {
      if (d > a && d < p.end) {
        merge(d, c, q);
      } else {
        p.bound = std::max(p.bound, c);
        p.quiet = std::max(p.quiet, q);
      }
    }
    // A branch over one short block of ALU instructions into the pass
    // becomes a select; any other target inside gets its label.
    bool select = is_cond_branch(in.op) && t > a + 8 && t < p.end && (t - a - 8) / 4 <= 4;
    for (uint32_t x = a + 8; select && x < t; x += 4) {
      const Op op = at(x).op;
      select = alu(op) && op != Op::ADD && op != Op::ADDI && op != Op::SUB && (x == a + 8 || !starts.count(x)) &&
               !all_targets.count(x);
    }
    if (select) p.selects.insert(a);
    else if (t > a && t < p.end) p.targets.insert(t);
    a += 4;  // the delay slot
  }
  // A target inside a select's skipped block would need a label there.
  for (uint32_t a : p.selects)
    for (uint32_t x = a + 8; x < branch_target(at(a), a); x += 4)
      if (all_targets.count(x) || p.targets.count(x)) return false;
  return true;
}

std::string Generator::emit_pass(const Func& f, const Pass& p, const std::set<uint32_t>& starts,
                                 const std::set<uint32_t>& labels, std::set<uint32_t>& exits) {
  pass_copy_ = true;
  auto dest = [&](uint32_t t) -> std::string {
    if (t == p.head) return "goto L_" + hex8(t) + ";";
    if (t > p.head && t < p.end) return "goto P_" + hex8(t) + ";";
    if (t >= f.entry && t < f.end && labels.count(t)) return "goto L_" + hex8(t) + ";";
    return "cpu->pc = " + lit(t) + ";\n    goto L_exit;";
  };
  // A head that starts with a HI/LO read whose wait is sure when the pass
  // comes round with a multiply in the closing delay slot: the charge
  // before the read is below the multiply's least latency (7 cycles, and
  // one more that a result due in the next cycle is taken at once).
  const Insn head = at(p.head);
  const bool head_waits = (head.op == Op::MFHI || head.op == Op::MFLO) && starts.count(p.head) &&
                          !ready_reads_.count(p.head) && block_cost(f, p.head, starts).timed + 1u < 7u;
  auto waited = [&](uint32_t a) {
    const Op op = at(a).op, slot = at(a + 4).op;
    return head_waits && (is_cond_branch(op) || op == Op::J) &&
           (op == Op::J ? jump_target(at(a), a) : branch_target(at(a), a)) == p.head &&
           (slot == Op::MULT || slot == Op::MULTU);
  };
  bool comes_round_waited = false;
  for (uint32_t a = p.head; a + 4 < p.end; a += 4) comes_round_waited = comes_round_waited || waited(a);
  auto again = [&](uint32_t a) -> std::string {
    const uint32_t t = at(a).op == Op::J ? jump_target(at(a), a) : branch_target(at(a), a);
    if (!waited(a)) return dest(t);
    return "if (TAV_PASS_AGAIN_WAITED(" + std::to_string(p.quiet) + "u)) {\n        tav_clk = tav_mdr;\n        goto W_" +
           hex8(t) + ";\n      }\n      " + dest(t);
  };
  std::string s = "P_" + hex8(p.head) + ":\n";
  for (uint32_t a = p.head; a < p.end; a += 4) {
    const Insn in = at(a);
    if (a != p.head && p.targets.count(a)) s += "P_" + hex8(a) + ":\n";
    if (starts.count(a)) {
      const BlockCost n = block_cost(f, a, starts);
      s += "  tav_clk += " + cost_expr(n.count, n.timed, false) + ";\n";
    }
    if (in.op == Op::MFHI || in.op == Op::MFLO) {
      if (ready_reads_.count(a)) {
        s += "  if (__builtin_expect(tav_mdr > tav_clk, 0)) goto K_" + hex8(a) + ";\n";
        exits.insert(a);
      } else {
        s += "  TAV_PASS_STALL();\n";
        if (a == p.head && comes_round_waited) s += "W_" + hex8(a) + ":\n";
      }
      s += set_reg(in.rd, reg(in.op == Op::MFHI ? kPgxpHi : kPgxpLo, -1));
      continue;
    }
    if (!has_delay_slot(in.op)) {
      if (is_access(in.op)) {
        pass_exit_ = "K_" + hex8(a);
        exits.insert(a);
      }
      s += emit_plain(f, a, in, -1);
      pass_exit_.clear();
      continue;
    }
    const std::string slot = "  " + emit_plain(f, a + 4, at(a + 4), -1);
    if (in.op == Op::JAL) {
      // The callee inside the caller, as the checked call makes it where
      // its block's test and both safe points pass: the verdicts and the
      // escape asked as there, the charge added, the countdown stepped.
      const uint32_t t = jump_target(in, a);
      const Func& g = funcs_.at(t);
      const uint32_t jr = t + 4u * uint32_t(g.insns.size() - 1);
      const BlockCost n = block_cost(g, t, {t});
      // The site's verdicts, held as the checked call holds them (the same
      // bit): while held neither is asked again, nor the escape.
      const std::string bit = verdict_bit_at(a);
      const std::string held = bit.empty() ? "" : "(tav_dv & " + bit + ") != 0 || ";
      s += "  {\n  " + set_reg(31, lit(a + 8)) + slot + "    --tav_spl;\n    static uint32_t tav_ok_call, tav_ok_back;\n";
      // The pass has no call watch: while one is set the call leaves the
      // pass for the dispatcher, which shows it.
      const std::string watched = opt_.kind == Kind::Game ? "g_psx_call_watch != nullptr || " : "";
      s += "    if (" + watched + "!(" + held + "tav_ok_call == g_psx_native_epoch || tav_native_ok(&tav_ok_call, " +
           lit(t) + "))) {\n" +
           "      cpu->pc = " + lit(t) + ";\n      goto L_exit;\n    }\n";
      s += "    TAV_DCN();\n";
      s += dv_one_ && !bit.empty() ? "    if ((tav_dv & " + bit + ") == 0) g_psx_last_fn_entry = " + lit(t) + ";\n"
                                   : "    g_psx_last_fn_entry = " + lit(t) + ";\n";
      s += "    tav_clk += " + cost_expr(n.count, n.timed, false) + ";\n";
      for (uint32_t x = t; x < jr; x += 4) s += "  " + emit_plain(g, x, at(x), -1);
      s += "    const uint32_t target = " + reg(31, -1) + ";\n  " + emit_plain(g, jr + 4, at(jr + 4), -1);
      s += "    --tav_spl;\n";
      if (!bit.empty()) s += "    if ((tav_dv & " + bit + ") == 0) {\n";
      s += "    if ((g_psx_call_bail | g_rfe_escape_pending) != 0 ||\n"
           "        !(tav_ok_back == g_psx_native_epoch || tav_native_ok(&tav_ok_back, " + lit(a + 8) + "))) {\n"
           "      cpu->pc = target;\n      goto L_exit;\n    }\n";
      if (!bit.empty()) s += "    TAV_DV_KEEP(" + bit + ", tav_ok_call, tav_ok_back);\n    }\n";
      s += "  }\n";
      a += 4;
      continue;
    }
    if (in.op == Op::J) {
      s += "  {\n" + slot + "    --tav_spl;\n    " + again(a) + "\n  }\n";
      a += 4;
      continue;
    }
    const uint32_t t = branch_target(in, a);
    s += "  {\n    const bool taken = " + branch_cond(in, -1) + ";\n" + slot + "    --tav_spl;\n";
    if (p.selects.count(a)) {
      // Both edges charge and count their own: the skipped block's charge
      // and register writes are selects, made with a mask (all ones where
      // the block runs), which the compiler keeps free of branches: the
      // guest's branch may go either way at random.
      const BlockCost n = block_cost(f, a + 8, starts);
      s += "    const uint32_t tav_run = (uint32_t)taken - 1u;\n    tav_clk += " + cost_expr(n.count, n.timed, false) +
           " & tav_run;\n";
      select_ = true;
      for (uint32_t x = a + 8; x < t; x += 4) s += "  " + emit_plain(f, x, at(x), -1);
      select_ = false;
      s += "  }\n";
      a = t - 4;
      continue;
    }
    s += "    if (taken) {\n      " + again(a) + "\n    }\n";
    if (a + 8 >= p.end) s += "    " + dest(a + 8) + "\n";
    s += "  }\n";
    a += 4;
  }
  pass_copy_ = false;
  return s;
}

void Generator::find_ready_reads(const Func& f, const std::vector<uint32_t>& order, const std::set<uint32_t>& starts,
                                 const std::set<uint32_t>& labels) {
  ready_reads_.clear();
  if (!fast()) return;
  for (size_t i = 0; i < order.size(); ++i) {
    const uint32_t a = order[i];
    const Insn in = at(a);
    if ((in.op != Op::MULT && in.op != Op::MULTU && in.op != Op::DIV && in.op != Op::DIVU) || is_untranslated(f, a))
      continue;
    if (f.insns.count(a - 4) && has_delay_slot(at(a - 4).op)) continue;  // in a delay slot: a transfer follows
    const uint32_t need = in.op == Op::DIV || in.op == Op::DIVU ? 37u : 14u;
    uint32_t cycles = 0;
    for (size_t j = i + 1; j < order.size() && order[j] == order[j - 1] + 4; ++j) {
      const uint32_t b = order[j];
      if (labels.count(b) || is_untranslated(f, b)) break;
      if (starts.count(b)) cycles += block_cost(f, b, starts).count;
      const Insn x = at(b);
      if (x.op == Op::MFHI || x.op == Op::MFLO) {
        if (cycles >= need) ready_reads_.insert(b);
        break;
      }
      if (!plain_for_inline(x.op)) break;
    }
  }
}

Generator::BlockCost Generator::charge_ahead(const Func& f, uint32_t b, const std::set<uint32_t>& starts,
                                             const std::set<uint32_t>& labels, int depth) const {
  BlockCost none;
  if (depth >= 3) return none;
  for (uint32_t a = b;; a += 4) {
    if (a != b && (starts.count(a) || !f.insns.count(a))) {
      // The next block follows on the one path into it (no label): its
      // test is the same sum, which the compiler drops.
      if (!f.insns.count(a) || labels.count(a) || is_untranslated(f, a) || a >= f.end) return none;
      const BlockCost c = block_cost(f, a, starts), more = charge_ahead(f, a, starts, labels, depth + 1);
      BlockCost r{c.count + more.count, c.timed + more.timed};
      // Far ahead the stronger test would send more blocks to the full
      // form near the deadline than it saves.
      return r.timed > 64 ? none : r;
    }
    if (is_untranslated(f, a)) return none;
    const Op op = at(a).op;
    // Only plain instructions in between: a HI/LO wait moves the clock, a
    // transfer leaves the straight path, a runtime call takes its clock.
    if (!plain_for_inline(op) && op != Op::MULT && op != Op::MULTU && op != Op::DIV && op != Op::DIVU) return none;
  }
}

void Generator::emit_function(const Func& f, std::string& out) {
  const bool bios = bios_sem();
  // A very large function keeps its memory accesses out of line (the
  // compiler's time on one function grows faster than its size), and so
  // does a cold one.
  lean_ = f.insns.size() > kLeanInsns || is_cold(f);
  defer_wb_ = fast() && !lean_ && f.insns.size() <= kSmallInsns && has_loop(f);
  // What the function does with the multiply/divide unit: starts it (and
  // writes HI and LO), writes HI or LO alone, or waits for it.
  bool unit_starts = false, hilo_writes = false, unit_reads = false;
  for (uint32_t a : f.insns)
    for (const Insn& x : {at(a), has_delay_slot(at(a).op) ? at(a + 4) : at(a)}) {
      const bool start = x.op == Op::MULT || x.op == Op::MULTU || x.op == Op::DIV || x.op == Op::DIVU;
      unit_starts |= start;
      hilo_writes |= start || x.op == Op::MTHI || x.op == Op::MTLO;
      unit_reads |= x.op == Op::MFHI || x.op == Op::MFLO;
    }
  hilo_local_ = defer_wb_ && (hilo_writes || unit_reads);
  // The direct calls: how many sites, and whether one runs inside.
  int direct_sites = 0;
  bool inline_sites = false;
  for (uint32_t a : f.insns) {
    const Insn x = at(a);
    if (x.op != Op::JAL || is_untranslated(f, a) || !direct_call(f, a, jump_target(x, a))) continue;
    ++direct_sites;
    inline_sites |= inline_body(jump_target(x, a));
  }
  dv_sites_ = 0;
  dv_bits_.clear();
  dv_one_ = direct_sites == 1;
  // A loop function counts the dispatches its callees run inside make in
  // a local, handed to the runtime with its registers.
  const bool dcn_local = defer_wb_ && inline_sites;
  find_short_loops(f);
  lean_safe_ = lean_safe_leave_ = false;
  lean_charges_.clear();
  const bool region = !f.aliases.empty();  // game alias region: the code goes into the alias body
  // Block starts: the entry, every label and the address after each transfer.
  std::set<uint32_t> starts{f.entry};
  std::set<uint32_t> labels = f.labels;
  std::vector<uint32_t> order(f.insns.begin(), f.insns.end());
  for (size_t i = 0; i < order.size(); ++i) {
    uint32_t a = order[i];
    if (labels.count(a)) starts.insert(a);
    Insn in = at(a);
    if (has_delay_slot(in.op)) starts.insert(a + 8);
    if (i > 0 && order[i - 1] + 4 != a) starts.insert(a);
    // Native code ends where an untranslated instruction begins.
    if (is_untranslated(f, a)) starts.insert(a + 4);
    // A block ends after a multiply or divide and after a HI/LO read, so
    // that the unit starts, and the read waits, at the cycle the
    // interpreter's per-instruction charges have reached there.
    if (in.op == Op::MULT || in.op == Op::MULTU || in.op == Op::DIV || in.op == Op::DIVU || in.op == Op::MFHI ||
        in.op == Op::MFLO)
      starts.insert(a + 4);
  }
  if (region)
    for (uint32_t a : f.aliases) starts.insert(a);
  // Fast form: the places the function starts again at after a full safe
  // point or a trap (every transfer's continuation inside the function and
  // the instruction after a SYSCALL) need labels of their own.
  std::set<uint32_t> resumes;
  std::set<int> used;     // guest registers held in host locals
  std::set<int> written;  // those the function (or a callee run inside it) writes
  if (fast()) {
    for (uint32_t a : order) {
      Insn in = at(a);
      for (const Insn& x : {in, has_delay_slot(in.op) ? at(a + 4) : in})
        for (int r = 1; r < 32; ++r) {
          if (reads_reg(x, r) || dest_reg(x) == r) used.insert(r);
          if (dest_reg(x) == r) written.insert(r);
        }
      if (is_untranslated(f, a)) continue;
      if (is_cond_branch(in.op)) {
        const uint32_t t = branch_target(in, a);
        if (t >= f.entry && t < f.end && labels.count(t)) resumes.insert(t);
        if (a + 8 < f.end && f.insns.count(a + 8)) resumes.insert(a + 8);
      } else if (in.op == Op::J && labels.count(jump_target(in, a))) {
        resumes.insert(jump_target(in, a));
      } else if (in.op == Op::SYSCALL && f.insns.count(a + 4)) {
        resumes.insert(a + 4);
      }
      auto tb = f.tables.find(a);
      if (tb != f.tables.end()) resumes.insert(tb->second.begin(), tb->second.end());
      // A callee run inside this function uses its locals.
      if (in.op == Op::JAL && direct_call(f, a, jump_target(in, a)) && inline_body(jump_target(in, a)))
        for (uint32_t c : funcs_.at(jump_target(in, a)).insns)
          for (int r = 1; r < 32; ++r) {
            if (reads_reg(at(c), r) || dest_reg(at(c)) == r) used.insert(r);
            if (dest_reg(at(c)) == r) written.insert(r);
          }
    }
    for (uint32_t c : f.conts)
      if (!is_untranslated(f, c)) resumes.insert(c);
    if (region)
      for (uint32_t a : f.aliases) resumes.insert(a);
    // The entry is a start like the others: tav_at 0 is a transfer to
    // address 0, which leaves the function.
    resumes.insert(f.entry);
    for (uint32_t r : resumes) labels.insert(r);
  }
  used_regs_ = used;
  find_ready_reads(f, order, starts, labels);
  waited_reads_.clear();
  // Game functions other than alias regions: the body takes the clock from
  // its direct caller when tav_dc is set, and the dispatcher's entry is a
  // wrapper around it.
  const bool dc = fast() && !region && has_direct_entry(f.entry);
  // Whether the state can go back to a direct caller as it came: not once
  // the function took the runtime's state (tav_kept is cleared then), and
  // never from a function that writes SR or CAUSE or returns from an
  // exception, which sets its own limit and gates.
  bool keeps = dc;
  for (uint32_t a : order)
    for (const Insn& x : {at(a), has_delay_slot(at(a).op) ? at(a + 4) : at(a)})
      if (x.op == Op::MTC0 || x.op == Op::RFE) keeps = false;
  Pass pass;
  std::set<uint32_t> pass_exits;  // instructions at which the pass copy goes on in the checked code
  const std::string pass_text = plan_pass(f, starts, labels, pass) ? emit_pass(f, pass, starts, labels, pass_exits) : "";
  bool need_old = false, need_val = false;
  int restore_reg = -1;  // register whose delayed load lands after the current instruction
  std::string body;
  const std::string exit_now = fast() ? "  TAV_OUT();\n" : "";
  const std::string out_label = fast() ? "L_out" : "L_exit";
  // A loop function counts the inline RAM accesses of its loops in locals,
  // one a width and direction, handed to the runtime's counters with its
  // registers (TAV_WB); the accesses before and after its loops count in
  // the runtime's at once, so that no count is live across a loop that
  // makes none. A loop here: the span from a branch's or jump's target
  // back to it and its delay slot.
  std::vector<std::pair<uint32_t, uint32_t>> loop_spans;
  if (defer_wb_)
    for (const auto& [t, a] : back_edges(f)) loop_spans.emplace_back(t, a + 4);
  auto in_loop = [&](uint32_t a) {
    return std::any_of(loop_spans.begin(), loop_spans.end(), [&](const auto& l) { return a >= l.first && a <= l.second; });
  };
  static const std::string kNoteLocal =
      "#undef TAV_NOTE_LOAD\n#define TAV_NOTE_LOAD(W) ((void)++tav_nl##W)\n"
      "#undef TAV_NOTE_STORE\n#define TAV_NOTE_STORE(W) ((void)++tav_ns##W)\n";
  static const std::string kNoteGlobal =
      "#undef TAV_NOTE_LOAD\n#define TAV_NOTE_LOAD(W) ((void)TAV_RAM_LOAD_COUNTS(W, 1u))\n"
      "#undef TAV_NOTE_STORE\n#define TAV_NOTE_STORE(W) ((void)TAV_RAM_STORE_COUNTS(W, 1u))\n";
  bool noting = false;
  for (size_t i = 0; i < order.size(); ++i) {
    uint32_t a = order[i];
    uint32_t next = i + 1 < order.size() ? order[i + 1] : 0;
    Insn in = at(a);
    if (!loop_spans.empty() && in_loop(a) != noting) {
      noting = !noting;
      body += noting ? kNoteLocal : kNoteGlobal;
    }
    if (labels.count(a)) body += "L_" + hex8(a) + ":\n";
    if (!pass_text.empty() && a == pass.head)
      body += std::string("  if (") + (pass.waits ? "TAV_PASS_OK_WAIT(" : "TAV_PASS_OK(") + std::to_string(pass.quiet) +
              "u)) goto P_" + hex8(a) + ";\n";
    const bool untranslatable = is_untranslated(f, a);
    if (starts.count(a) && !untranslatable) {
      const BlockCost n = block_cost(f, a, starts);
      if (opt_.kind == Kind::Game) game_blocks_.emplace(a, n);
      // Shards and BIOS modules charge through the service table with the
      // plain count.
      const std::string cost = fast() ? cost_expr(n.count, n.timed, false)
                               : n.timed == n.count || dll()
                                   ? std::to_string(n.count) + "u"
                                   : "(g_psx_native_load_timing ? " + std::to_string(n.timed) + "u : " +
                                         std::to_string(n.count) + "u)";
      if (fast()) {
        const BlockCost ahead = charge_ahead(f, a, starts, labels, 0);
        // A lean function charges at the limit in one place (L_charge),
        // which resumes after the block's charge through the top.
        if (waited_read(f, a, starts, labels)) {
          waited_reads_.insert(a);
          body += "  TAV_BLOCK_STALL(" + lit(a) + ", " + std::to_string(n.count) + "u, " + cost + ");\n";
        } else {
          // A hot block's test: its charge and those ahead as constants.
          body += std::string(lean_ ? "  TAV_BLOCK_LEAN(" : "  TAV_BLOCK(") + lit(a) + ", " +
                  std::to_string(n.count) + "u, " + cost + ", " +
                  (lean_ ? cost_expr(ahead.count, ahead.timed, false) : std::to_string(n.timed + ahead.timed) + "u") +
                  ");\n";
        }
        if (lean_) {
          body += "C_" + hex8(a) + ":\n";
          lean_charges_.push_back(a);
        }
      } else {
        body += "  if (g_psx_precise_slice && psx_slice_block_impl(cpu, " + lit(a) + ", " +
                std::to_string(n.count) + "u, 0)) goto L_exit;\n";
        body += "  psx_cpu_charge(" + cost + ");\n";
      }
    }
    if (untranslatable) {
      if (bios) {
        // No BIOS fallback interprets ROM or kernel code: the trap either
        // finds where execution goes on or reports the target.
        body += exit_now + "  psx_unknown_dispatch(cpu, " + lit(phys(a) | 0xA0000000u) + ", " + lit(phys(a)) +
                ");\n  goto " + out_label + ";\n";
      } else {
        // The address has no dispatch row, so the dispatcher's fallbacks
        // hand it to the interpreter.
        body += "  cpu->pc = " + lit(a) + "; /* left to the interpreter */\n  goto L_exit;\n";
      }
      continue;
    }
    if (pass_exits.count(a)) body += "K_" + hex8(a) + ":\n";
    // Load delay (kernel area and ROM only): the instruction after a load
    // still sees the old value of the loaded register (LWL/LWR merge with
    // the pending value instead), and when it writes that register itself
    // the loaded value arrives after it and wins, unless the load left the
    // register unchanged.
    int old_reg = -1;
    if (i > 0 && order[i - 1] + 4 == a && !starts.count(a) && load_delay_at(a - 4)) {
      Insn prev = at(a - 4);
      bool lwlr_pair = (in.op == Op::LWL || in.op == Op::LWR) && in.rt == prev.rt;
      if (is_load(prev.op) && prev.rt != 0 && reads_reg(in, prev.rt) && !lwlr_pair) old_reg = prev.rt;
    }
    const int restore_now = restore_reg;
    restore_reg = -1;
    std::string after_load;
    if (i + 1 < order.size() && next == a + 4 && !starts.count(next) && !is_untranslated(f, next) &&
        is_load(in.op) && in.rt != 0 && load_delay_at(a)) {
      Insn nx = at(next);
      bool lwlr_pair = (nx.op == Op::LWL || nx.op == Op::LWR) && nx.rt == in.rt;
      const bool overwrites = dest_reg(nx) == in.rt && !is_load(nx.op) && !has_delay_slot(nx.op);
      if ((reads_reg(nx, in.rt) && !lwlr_pair) || overwrites) {
        body += "  ld_old = " + reg(in.rt, -1) + ";\n";
        need_old = true;
      }
      if (overwrites) {
        after_load = "  ld_val = " + reg(in.rt, -1) + ";\n";
        need_val = true;
        restore_reg = in.rt;
      }
    }
    if (has_delay_slot(in.op)) {
      body += emit_control(f, a, in, old_reg, next);
      continue;
    }
    body += pgxp_wrap(opt_.kind, in, [&](int r, bool after) { return reg(r, after ? -1 : old_reg); }, ws_backdrop_around(opt_.kind, a, in, word_fn_, emit_plain(f, a, in, old_reg)));
    body += after_load;
    if (restore_now > 0)
      body += "  if (ld_val != ld_old) {\n  " + set_reg(restore_now, "ld_val") + "  }\n";
    if (in.op == Op::BREAK) continue;
    if (a + 4 >= f.end) body += emit_leave_seq(f, a + 4);
    else if (next != a + 4) body += "  cpu->pc = " + lit(a + 4) + ";\n  goto L_exit;\n";
  }
  if (noting) body += kNoteGlobal;
  // A loop pass's copy is a loop's own code: it counts as the loop does.
  const std::string pass_part = pass_text.empty() || loop_spans.empty() ? pass_text : kNoteLocal + pass_text + kNoteGlobal;
  // The widths and directions the loops' accesses count in locals ("l4",
  // "s1", ...).
  std::vector<std::string> noted;
  const std::string counted = body + pass_part;
  for (size_t on = counted.find(kNoteLocal); on != std::string::npos; on = counted.find(kNoteLocal, on + 1)) {
    const std::string span = counted.substr(on, counted.find(kNoteGlobal, on) - on);
    for (const char* k : {"l", "s"})
      for (int w : {1, 2, 4})
        for (const char* form : {"(", "_OR("})
          if (span.find(std::string(*k == 'l' ? "TAV_LOAD" : "TAV_STORE") + form + std::to_string(w) + ",") !=
                  std::string::npos &&
              std::find(noted.begin(), noted.end(), k + std::to_string(w)) == noted.end())
            noted.push_back(k + std::to_string(w));
  }

  // Entry labels the switch knows: the continuations, and in a shard every
  // label, since the overlay loader may enter at any of them. Untranslated
  // addresses are left out so that the interpreter takes them.
  std::set<uint32_t> switch_labels;
  for (uint32_t c : f.conts)
    if (bios || !is_untranslated(f, c)) switch_labels.insert(c);
  if (opt_.kind == Kind::Shard)
    for (uint32_t l : f.labels)
      if (!is_untranslated(f, l) && l != f.entry) switch_labels.insert(l);
  std::string s;
  if (region) {
    s = fn_decl_prefix().substr(0, fn_decl_prefix().size() - 5) + "void psx_alias_body_" + hex8(f.entry) +
        "(CPUState* cpu, uint32_t entry) {\n";
  } else if (dc) {
    s = direct_entry_decl(f.entry) + " {\n";
  } else {
    s = fn_decl_prefix() + fname(f.entry) + "(CPUState* cpu) {\n";
  }
  if (need_old) s += "  uint32_t ld_old = 0;\n";
  if (need_val) s += "  uint32_t ld_val = 0;\n";
  if (fast()) {
    if (!lean_charges_.empty()) s += "  uint32_t tav_bi = 0, tav_bn = 0;\n";
    s += std::string(lean_ ? kLeanLocals : kFullLocals) + "tav_at = " + lit(f.entry) + ";\n  (void)tav_gate;\n  (void)tav_mdr;\n  (void)tav_mlim;\n  (void)tav_ltm;\n  (void)tav_kept;\n  (void)tav_dv;\n";
    for (int r : used) s += "  uint32_t r" + std::to_string(r) + " = 0;\n";
    if (hilo_local_) s += "  uint64_t tav_hilo = 0;\n";
    if (!pass_text.empty()) s += "  uint64_t tav_plim = 0;\n";
    if (dcn_local) s += "  uint32_t tav_dcn = 0;\n";
    for (const std::string& k : noted) s += "  uint64_t tav_n" + k + " = 0;\n";
  }
  if (!region) s += "  g_psx_cyc_bb_defer++;\n";
  if (bios) s += "  g_psx_last_fn_entry = " + lit(phys(f.entry)) + ";\n";
  const bool shard = opt_.kind == Kind::Shard;
  // Where the code starts: the label's place (fast form: tav_at, 0 for
  // the entry) or a jump to it.
  auto start_at = [&](uint32_t c) {
    return fast() ? "tav_at = " + lit(c) + "; break;" : "goto L_" + hex8(c) + ";";
  };
  if (!switch_labels.empty() || shard) {
    s += "  if (cpu->pc != 0) {\n    const uint32_t label = cpu->pc;\n    cpu->pc = 0;\n    switch (label) {\n";
    if (shard) s += "      case " + lit(f.entry) + ": break;\n";
    for (uint32_t c : switch_labels) s += "      case " + lit(label_of(c)) + ": " + start_at(c) + "\n";
    if (shard) {
      // A label this function does not have: reported, and the target is
      // interpreted instead (the clock not yet taken is not handed back).
      s += "      default: psx_native_bad_entry(cpu, " + lit(f.entry) + ", label); goto " +
           (fast() ? "L_out" : "L_exit") + ";\n";
    } else {
      s += "      default: break;\n";
    }
    s += "    }\n  }\n";
  } else {
    s += "  cpu->pc = 0;\n";
  }
  if (region) {
    // No label: the start is the entry the primary function or an alias
    // thunk asked for.
    s += "  switch (entry) {\n    case " + lit(f.entry) + ": break;\n";
    for (uint32_t a : f.aliases) s += "    case " + lit(a) + ": " + start_at(a) + "\n";
    s += "    default: cpu->pc = 0; return;\n  }\n";
  } else if (!bios) {
    if (fast() && !switch_labels.empty())
      s += "  if (tav_at == " + lit(f.entry) + ") g_psx_last_fn_entry = " + lit(f.entry) + ";\n";
    else s += "  g_psx_last_fn_entry = " + lit(f.entry) + ";\n";
  }
  if (dc) {
    // A direct call starts at the entry with the caller's clock.
    s += "  if (tav_dc) {\n    tav_clk = tav_in_clk;\n    tav_lim = tav_in_lim;\n    tav_spl = tav_in_spl;\n"
         "    tav_gate = tav_in_gate;\n    TAV_DERIVE();\n" +
         std::string(keeps ? "    tav_kept = 1;\n    tav_dv = TAV_DV_CLEAN;\n" : "") + reload_regs() +
         "    goto L_" + hex8(f.entry) + ";\n  }\n";
  }
  if (fast()) {
    // The top: registers and the clock taken from the runtime, then on to
    // the start; a resume point outside the function leaves there.
    s += "L_top:\n" + reload_regs() + "  TAV_IN();\n  switch (tav_at) {\n";
    for (uint32_t r : resumes) s += "    case " + lit(r) + ": goto L_" + hex8(r) + ";\n";
    for (uint32_t c : lean_charges_) s += "    case " + lit(c | 1u) + ": goto C_" + hex8(c) + ";\n";
    s += "    default: cpu->pc = tav_at; goto L_exit;\n  }\n";
  }
  s += body + pass_part;
  // A lean function's shared tails: the full check of a safe point, then
  // the function starts again at the target (or, leaving it, goes to the
  // dispatcher while the function trace wants every dispatch); a block
  // charge at the limit, after which a block the slice runner ran leaves
  // the function, else the function goes on after the block's charge.
  if (lean_safe_)
    s += "L_safe:\n  TAV_OUT();\n  psx_check_interrupts_at(cpu, tav_at);\n  goto L_top;\n";
  if (lean_safe_leave_)
    s += "L_safe_leave:\n  TAV_OUT();\n  psx_check_interrupts_at(cpu, tav_at);\n"
         "  if (!fntrace_dispatch_quiet()) {\n    cpu->pc = tav_at;\n    goto L_out;\n  }\n  goto L_top;\n";
  if (!lean_charges_.empty())
    s += "L_charge:\n  if (tav_block_run(cpu, tav_at & ~1u, tav_bi, tav_bn, tav_clk, tav_spl)) goto L_out;\n"
         "  goto L_top;\n";
  if (dc) {
    // Back to a direct caller with the clock, unless the runtime holds it
    // or gave this function its limit and gates since the call: the caller's
    // level of deferred flushing is still open, so none is due here.
    s += "L_exit:\n  TAV_WB();\n  if (tav_kept && g_psx_cyc_bb_defer > 1) {\n"
         "    g_psx_cyc_bb_defer--;\n    return TavRet{tav_clk, tav_spl | TAV_CLEAN_OF(tav_dv)};\n  }\n  TAV_OUT();\nL_out:\n"
         "  psx_cyc_bb_defer_end();\n  return TavRet{0, TAV_LEFT};\n}\n\n";
    s += fn_decl_prefix() + fname(f.entry) + "(CPUState* cpu) { (void)" + direct_entry_name(f.entry) +
         "(cpu, 0, 0, 0, 0, 0); }\n\n";
  } else if (fast()) {
    s += "L_exit:\n  TAV_OUT();\nL_out:\n";
    s += region ? "  return;\n}\n\n" : "  psx_cyc_bb_defer_end();\n}\n\n";
  } else {
    s += region ? "L_exit:;\n}\n\n" : "L_exit:\n  psx_cyc_bb_defer_end();\n}\n\n";
  }
  if (fast() && lean_) {
    s = kLeanBegin + s + kLeanEnd;
  } else if (defer_wb_) {
    std::string wb = "#undef TAV_WB\n#define TAV_WB() (";
    for (int r : written) wb += "cpu->gpr[" + std::to_string(r) + "] = r" + std::to_string(r) + ", ";
    if (hilo_local_ && hilo_writes) wb += "cpu->lo = (uint32_t)tav_hilo, cpu->hi = (uint32_t)(tav_hilo >> 32), ";
    // The ready cycle moves at a start and at a read of a result due in
    // one cycle (TAV_MDR_PUT, empty here).
    const bool mdr = hilo_local_ && (unit_starts || unit_reads);
    if (mdr) wb += "cpu->muldiv_ready_cycle = tav_mdr, ";
    if (dcn_local) wb += "g_game_compiled_dispatches += tav_dcn, tav_dcn = 0, ";
    for (const std::string& k : noted)
      wb += std::string(k[0] == 'l' ? "TAV_RAM_LOAD_COUNTS(" : "TAV_RAM_STORE_COUNTS(") + k[1] + ", tav_n" + k +
            "), tav_n" + k + " = 0, ";
    wb += "(void)0)\n";
    std::string unwb = "#undef TAV_WB\n#define TAV_WB() ((void)0)\n";
    if (dcn_local) {
      wb += "#undef TAV_DCN\n#define TAV_DCN() ((void)++tav_dcn)\n";
      unwb += "#undef TAV_DCN\n#define TAV_DCN() ((void)++g_game_compiled_dispatches)\n";
    }
    if (mdr) {
      wb += "#undef TAV_MDR_PUT\n#define TAV_MDR_PUT() ((void)0)\n";
      unwb += "#undef TAV_MDR_PUT\n#define TAV_MDR_PUT() (cpu->muldiv_ready_cycle = tav_mdr)\n";
    }
    if (!pass_text.empty()) {
      // The pass's limit, derived with the other locals (TAV_PASS_LIM).
      const char* need = pass.loads && pass.stores ? "TAV_PASS_MEM_GATES"
                         : pass.stores             ? "(PSX_NATIVE_GATE_STORES | PSX_NATIVE_GATE_STORES_CHECKED)"
                         : pass.loads              ? "PSX_NATIVE_GATE_LOADS"
                                                   : "0u";
      wb = "#undef TAV_DERIVE_PASS\n#define TAV_DERIVE_PASS() TAV_PASS_LIM(" + std::to_string(pass.bound) + "u, " +
           need + ")\n" + wb;
      unwb += "#undef TAV_DERIVE_PASS\n#define TAV_DERIVE_PASS() ((void)0)\n";
    }
    s = wb + s + unwb + "\n";
  }
  hilo_local_ = false;
  out += s;
  if (region) emit_alias_region(f, out);
}

// The primary function and the alias thunks of an alias region: ordinary
// game functions around the one alias body.
void Generator::emit_alias_region(const Func& f, std::string& out) {
  const std::string body = "psx_alias_body_" + hex8(f.entry);
  std::string s = fn_decl_prefix() + fname(f.entry) + "(CPUState* cpu) {\n  g_psx_cyc_bb_defer++;\n";
  std::set<uint32_t> conts;
  for (uint32_t c : f.conts)
    if (!is_untranslated(f, c)) conts.insert(c);
  if (!conts.empty()) {
    s += "  switch (cpu->pc) {\n";
    for (uint32_t c : conts) s += "    case " + lit(c) + ":\n";
    s += "      break;\n    default:\n      cpu->pc = 0;\n      g_psx_last_fn_entry = " + lit(f.entry) +
         ";\n      break;\n  }\n";
  } else {
    s += "  cpu->pc = 0;\n  g_psx_last_fn_entry = " + lit(f.entry) + ";\n";
  }
  s += "  " + body + "(cpu, " + lit(f.entry) + ");\n  psx_cyc_bb_defer_end();\n}\n\n";
  for (uint32_t a : f.aliases) {
    s += fn_decl_prefix() + fname(a) + "(CPUState* cpu) {\n  g_psx_cyc_bb_defer++;\n  g_psx_last_fn_entry = " +
         lit(a) + ";\n  " + body + "(cpu, " + lit(a) + ");\n  psx_cyc_bb_defer_end();\n}\n\n";
  }
  out += s;
}

Output Generator::run() {
  Output o;
  discover_entries();
  // A listed entry inside the listed size of another function is a further
  // entry of it. It becomes a function of its own only where the cut is
  // exact; where a branch crosses it, it is an alias entry of the function.
  for (const auto& [e1, size] : sym_size_) {
    if (size < 8 || !entries_.count(e1)) continue;
    Func whole;
    whole.entry = e1;
    whole.end = std::min<uint64_t>(uint64_t(e1) + size, region_end(e1));
    bool nested = false;
    for (auto it = entries_.upper_bound(e1); it != entries_.end() && *it < whole.end; ++it) nested = true;
    if (!nested) continue;
    traverse(whole);
    std::vector<uint32_t> inner;
    for (auto it = entries_.upper_bound(e1); it != entries_.end() && *it < whole.end; ++it) inner.push_back(*it);
    for (uint32_t e2 : inner) {
      bool replaced = false;
      for (uint32_t r : opt_.replaced) replaced = replaced || phys(r) == phys(e2);
      if (!replaced && !cut_is_clean(whole, e2)) {
        entries_.erase(e2);
        aliases_.insert(e2);
        split_notes_.push_back("listed entry " + hex8(e2) + " inside function " + hex8(e1) + ": alias entry");
      }
    }
  }
  // Without symbols a J that leaves its function is a tail call: its target
  // is a function entry too, and the functions are cut again.
  for (int round = 0; round < 16; ++round) {
    funcs_.clear();
    std::vector<uint32_t> ents(entries_.begin(), entries_.end());
    for (size_t i = 0; i < ents.size(); ++i) {
      Func f;
      f.entry = ents[i];
      f.end = std::min(i + 1 < ents.size() ? ents[i + 1] : code_limit(), region_end(ents[i]));
      auto sz = sym_size_.find(f.entry);
      if (sz != sym_size_.end() && sz->second >= 4 && f.entry + sz->second < f.end) f.end = f.entry + sz->second;
      for (auto it = aliases_.upper_bound(f.entry); it != aliases_.end() && *it < f.end; ++it) f.aliases.insert(*it);
      traverse(f);
      f.end = std::max(f.last, f.entry + 4);
      if (opt_.kind != Kind::Game) {
        // Only the game has alias regions; elsewhere a further entry is a
        // continuation of the function, reached through its label switch.
        f.conts.insert(f.aliases.begin(), f.aliases.end());
        f.aliases.clear();
      }
      funcs_[f.entry] = std::move(f);
    }
    auto owner_of = [&](uint32_t a) -> const Func* {
      auto it = funcs_.upper_bound(a);
      if (it == funcs_.begin()) return nullptr;
      --it;
      return a > it->second.entry && a < it->second.end ? &it->second : nullptr;
    };
    // A call into the middle of a function makes that address an entry of
    // its own. Without a symbol list the function is cut there and falls
    // through into it; with one, the cut is made only where no branch
    // crosses it, and otherwise the address becomes an alias entry of the
    // function. Jumps and branches from other functions into the middle
    // of one are further entries too when the list gives the functions.
    size_t before = entries_.size(), abefore = aliases_.size();
    for (const auto& [e, f] : funcs_) {
      std::set<uint32_t> direct = f.calls;
      if (!syms_.empty()) direct.insert(f.exits.begin(), f.exits.end());
      for (uint32_t t : direct) {
        if (!in_code(t) || entries_.count(t) || aliases_.count(t)) continue;
        const bool call = f.calls.count(t) != 0;
        if (syms_.empty()) {
          entries_.insert(t);
          split_notes_.push_back("call target " + hex8(t) + " inside a function: made an entry");
          continue;
        }
        const Func* owner = owner_of(t);
        if (!owner) continue;
        if (cut_is_clean(*owner, t)) {
          entries_.insert(t);
          split_notes_.push_back(std::string(call ? "call" : "jump") + " target " + hex8(t) +
                                 " inside a function: made an entry");
        } else {
          aliases_.insert(t);
          split_notes_.push_back(std::string(call ? "call" : "jump") + " target " + hex8(t) + " inside function " +
                                 hex8(owner->entry) + ": alias entry");
        }
      }
      if (syms_.empty())
        for (uint32_t t : f.jump_exits)
          if (in_code(t)) entries_.insert(t);
    }
    if (entries_.size() == before && aliases_.size() == abefore) break;
  }
  // The range ends where the translated code ends; redo the labels that
  // pointed past it so they are exits.
  for (auto& [e, f] : funcs_) {
    std::set<uint32_t> keep;
    for (uint32_t l : f.labels)
      if (l < f.end) keep.insert(l);
    f.labels = keep;
  }
  if (bios_sem()) {
    for (uint32_t c : opt_.extra_conts) {
      auto it = funcs_.upper_bound(c);
      if (it == funcs_.begin()) continue;
      --it;
      Func& f = it->second;
      if (c > f.entry && c < f.end && f.insns.count(c)) {
        f.conts.insert(c);
        f.labels.insert(c);
      } else {
        split_notes_.push_back("continuation " + hex8(c) + " is no instruction inside a function: ignored");
      }
    }
  }

  for (const auto& [e, f] : funcs_)
    if (fast() && f.insns.size() > kSmallInsns && !has_loop(f)) cold_.insert(e);

  const char* kind = opt_.kind == Kind::Game   ? "game"
                     : opt_.kind == Kind::Bios ? "bios"
                     : opt_.kind == Kind::Shard ? "shard"
                                                : "bios-module";
  size_t regions = 0;
  for (const auto& [e, f] : funcs_) regions += f.aliases.empty() ? 0 : 1;
  o.alias_regions = regions;
  report_ << "tav_codegen " << kGeneratorVersion << " hash " << hex8(kGeneratorHash) << " kind " << kind << "\n";
  report_ << "image " << hex8(img_.base) << " size " << hex8(uint32_t(img_.data.size())) << " entry "
          << hex8(img_.entry) << "\n";
  report_ << "functions " << funcs_.size() << (syms_.empty() ? " (discovered)" : " (from symbols)")
          << ", alias regions " << regions << "\n";
  for (const std::string& n : split_notes_) report_ << n << "\n";
  size_t covered = 0;
  for (const auto& [e, f] : funcs_) {
    covered += f.insns.size() - f.untranslated.size();
    o.untranslated += f.untranslated.size();
    report_ << "F " << hex8(e) << " " << hex8(f.end - f.entry) << " insns " << f.insns.size() << " conts "
            << f.conts.size() << " tables " << f.tables.size() << (is_cold(f) ? " cold" : "");
    if (!f.aliases.empty()) {
      report_ << " aliases";
      for (uint32_t a : f.aliases) report_ << " " << hex8(a);
    }
    report_ << "\n";
    for (const std::string& n : f.notes) report_ << "  " << n << "\n";
    for (uint32_t a : f.untranslated) {
      auto r = f.untranslated_reason.find(a);
      o.untranslated_list.push_back({a, word(a), r != f.untranslated_reason.end() ? r->second : "untranslatable"});
    }
  }
  std::sort(o.untranslated_list.begin(), o.untranslated_list.end(),
            [](const Untranslated& x, const Untranslated& y) { return x.address < y.address; });
  // Every instruction native code hands to the interpreter, and every
  // stretch of the code part that no function reaches: nothing is left out
  // silently.
  for (const Untranslated& u : o.untranslated_list)
    report_ << "interpreted " << hex8(u.address) << " " << hex8(u.word) << " " << u.reason << "\n";
  uint32_t lo = img_.base, hi = code_limit();
  uint32_t gap_start = 0;
  bool in_gap = false;
  auto covered_at = [&](uint32_t a) {
    auto it = funcs_.upper_bound(a);
    if (it == funcs_.begin()) return false;
    --it;
    const Func& f = it->second;
    if (a >= f.end) return false;
    return f.insns.count(a) != 0 || (f.insns.count(a - 4) != 0 && has_delay_slot(at(a - 4).op));
  };
  // The ROM without the images of the RAM copies, then the copies at their
  // RAM addresses.
  auto scan = [&](uint32_t from, uint32_t to, bool rom) {
    for (uint32_t a = from; a < to; a += 4) {
      bool c = covered_at(a) || (rom && in_copy_image(a));
      if (!c && !in_gap) {
        gap_start = a;
        in_gap = true;
      } else if (c && in_gap) {
        o.untranslated_ranges.push_back({gap_start, a});
        in_gap = false;
      }
    }
    if (in_gap) o.untranslated_ranges.push_back({gap_start, to});
    in_gap = false;
  };
  if (kernel_window()) scan(opt_.kernel_ram_lo, opt_.kernel_ram_hi, false);
  if (shell_window()) scan(opt_.shell_ram_lo, opt_.shell_ram_hi, false);
  scan(lo, hi, true);
  for (const auto& [b, e] : o.untranslated_ranges) report_ << "not translated " << hex8(b) << "-" << hex8(e) << "\n";
  report_ << "instructions translated " << covered << ", left to the interpreter " << o.untranslated
          << ", untranslated ranges " << o.untranslated_ranges.size() << "\n";

  // Function files: the hot functions, then the cold ones, in contiguous
  // slices of about the same compile work each, so that parallel compile
  // jobs end together. The compiler's work on a function grows with its
  // size, and faster than its size above kLeanInsns (measured: a
  // 1715-instruction function with 1700 calls takes as long as about 60
  // functions of 138 instructions at the hot options, about 150 at the
  // cold ones); a function with its memory accesses out
  // of line costs kLeanWork percent of that in a hot part and a cold one
  // kColdWork percent in a cold part, except above kLeanInsns, where the
  // cold options save less and a cold function costs kLargeColdWork
  // percent (measured on the 1715-instruction one, 8 jobs, before jump
  // threading left the cold options: weighed at 85% its part and the others
  // ended together; without the threading it compiles in 65% of the time,
  // the 138-instruction ones in 86% of the work). The hot parts come first
  // and may also take the first cold functions (given the cold options by
  // a pragma, at kColdInHotWork; at kLeanWork where the build has no cold
  // options), so that a small hot class does not leave a job idle: of every count of hot parts and every such
  // boundary the one whose longest part is shortest is taken.
  const int parts = std::max(1, opt_.parts);
  std::vector<const Func*> list;
  for (const bool cold : {false, true})
    for (const auto& [e, f] : funcs_)
      if (is_cold(f) == cold) list.push_back(&f);
  // Work of the functions before index i compiled hot, and compiled cold.
  std::vector<uint64_t> upto_hot(list.size() + 1, 0), upto_cold(list.size() + 1, 0);
  size_t hot_n = 0;  // functions of the hot class (the first ones)
  const bool cold_pragma = fast() && !opt_.cold_options.empty();
  for (size_t i = 0; i < list.size(); ++i) {
    const uint64_t n = std::max<size_t>(1, list[i]->insns.size());
    const bool cold = is_cold(*list[i]);
    const uint64_t w = n <= kLeanInsns ? n : n * n / kLeanInsns;
    const uint64_t hot = w * (cold || n > kLeanInsns ? kLeanWork : 100);
    upto_hot[i + 1] = upto_hot[i] + (cold && cold_pragma ? w * (n > kLeanInsns ? kLargeColdInHotWork : kColdInHotWork) : hot);
    upto_cold[i + 1] = upto_cold[i] + (cold ? w * (n > kLeanInsns ? kLargeColdWork : kColdWork) : hot);
    if (!cold) hot_n = i + 1;
  }
  int hot_parts = parts;
  size_t split = list.size();  // the first function of the cold parts
  {
    // Longest part (times parts, so that the compare stays exact) of k hot
    // parts holding [0, s).
    auto longest = [&](int k, size_t s) {
      const uint64_t h = k ? upto_hot[s] * uint64_t(parts) / uint64_t(k) : 0;
      const uint64_t c = k < parts ? (upto_cold.back() - upto_cold[s]) * uint64_t(parts) / uint64_t(parts - k) : 0;
      return std::max(h, c);
    };
    uint64_t best = longest(parts, list.size());
    for (int k = hot_n ? 1 : 0; k < parts; ++k)
      for (size_t s = k ? hot_n : 0; s <= (k ? list.size() : 0); ++s)
        if (longest(k, s) < best) best = longest(k, s), hot_parts = k, split = s;
  }
  // Part p of a range starts at the function boundary nearest to its share
  // of the range's work.
  auto cut_in = [&](const std::vector<uint64_t>& upto, size_t lo, size_t hi, int p, int n) -> size_t {
    if (p >= n) return hi;
    if (p <= 0) return lo;
    const uint64_t want = upto[lo] + (upto[hi] - upto[lo]) * uint64_t(p) / uint64_t(n);
    size_t i = size_t(std::lower_bound(upto.begin() + lo, upto.begin() + hi + 1, want) - upto.begin());
    if (i > lo && (i > hi || want - upto[i - 1] < upto[i] - want)) --i;
    return std::min(i, hi);
  };
  auto cut = [&](int p) -> size_t {
    return p < hot_parts ? cut_in(upto_hot, 0, split, p, hot_parts)
                         : cut_in(upto_cold, split, list.size(), p - hot_parts, parts - hot_parts);
  };
  if (fast())
    report_ << "parts " << hot_parts << " hot (" << split - hot_n << " cold functions in them), " << parts - hot_parts
            << " cold\n";
  std::string cold_opts, cold_pragma_args;
  for (const std::string& c : opt_.cold_options) {
    cold_opts += c + "\n";
    cold_pragma_args += (cold_pragma_args.empty() ? "\"" : ", \"") + c + "\"";
  }
  for (int p = 0; p < parts; ++p) {
    std::string text = prelude(opt_.kind);
    size_t b = cut(p), e = std::max(b, cut(p + 1));
    if (opt_.kind == Kind::Game || opt_.kind == Kind::Bios)
      o.files.push_back({opt_.name + "_part" + std::to_string(p) + ".opt", p < hot_parts ? std::string() : cold_opts});
    std::set<uint32_t> decl;
    for (size_t i = b; i < e; ++i) {
      if (opt_.kind == Kind::Game && funcs_.count(list[i]->end)) decl.insert(list[i]->end);
      if (direct_kind())
        for (uint32_t c : list[i]->calls)
          if (funcs_.count(c)) decl.insert(c);
    }
    if (dll()) text += "namespace tav_shard {\n\n";
    for (uint32_t d : decl) {
      text += fn_decl_prefix() + fname(d) + "(CPUState* cpu);\n";
      if (has_direct_entry(d)) text += direct_entry_decl(d) + ";\n";
    }
    if (!decl.empty()) text += "\n";
    // Cold functions in a hot part (the last ones of its slice) take the
    // cold options from a pragma.
    bool in_pragma = false;
    for (size_t i = b; i < e; ++i) {
      if (cold_pragma && p < hot_parts && is_cold(*list[i]) && !in_pragma) {
        text += "#pragma GCC push_options\n#pragma GCC optimize(" + cold_pragma_args + ")\n";
        in_pragma = true;
      }
      emit_function(*list[i], text);
    }
    if (in_pragma) text += "#pragma GCC pop_options\n";
    if (dll()) text += "}  // namespace tav_shard\n";
    o.files.push_back({opt_.name + "_part" + std::to_string(p) + ".cpp", text});
  }
  if (opt_.kind == Kind::Game) o.files.push_back({opt_.name + "_dispatch.cpp", game_dispatch()});
  else if (bios_sem()) o.files.push_back({opt_.name + "_dispatch.cpp", bios_dispatch()});
  else {
    // A function whose entry is not translated is neither exported nor
    // listed: the loader then leaves that entry to the interpreter.
    o.files.push_back({opt_.name + "_dispatch.cpp", shard_exports(opt_, [&] {
                         std::vector<std::pair<uint32_t, std::string>> v;
                         for (const auto& [e, f] : funcs_)
                           if (!is_untranslated(f, e)) v.push_back({e, fname(e)});
                         return v;
                       }())});
    o.files.push_back({opt_.name + ".ranges", shard_manifest()});
  }
  o.functions = funcs_.size();
  o.report = report_.str();
  return o;
}

std::string Generator::game_dispatch() {
  // Rows: every function entry and alias entry (label 0, one code range
  // each, the alias thunks repeating their primary function's range) and
  // every continuation (label = its address, the primary function's range,
  // named by the primary function). An address native code does not
  // translate gets no row, so that the dispatcher's fallbacks interpret it.
  struct Row { uint32_t pc, label, range; std::string fn; };
  std::vector<Row> rows;
  std::vector<const Func*> fl;
  for (const auto& [e, f] : funcs_) fl.push_back(&f);
  struct Range { uint32_t entry, start, length; };
  std::vector<Range> ranges;
  for (const Func* f : fl) {
    ranges.push_back({f->entry, f->entry, f->end - f->entry});
    for (uint32_t a : f->aliases) ranges.push_back({a, f->entry, f->end - f->entry});
  }
  std::sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) { return a.entry < b.entry; });
  auto range_of = [&](uint32_t entry) {
    auto it = std::lower_bound(ranges.begin(), ranges.end(), entry,
                               [](const Range& r, uint32_t v) { return r.entry < v; });
    return uint32_t(it - ranges.begin());
  };
  std::set<std::string> decls;
  for (const Func* f : fl) {
    const uint32_t own = range_of(f->entry);
    decls.insert(fname(f->entry));
    if (!is_untranslated(*f, f->entry)) rows.push_back({f->entry, 0, own, fname(f->entry)});
    for (uint32_t a : f->aliases) {
      decls.insert(fname(a));
      if (!is_untranslated(*f, a)) rows.push_back({a, 0, range_of(a), fname(a)});
    }
    // A continuation that is also an alias entry keeps the alias entry's
    // row: the thunk starts the body there just the same.
    for (uint32_t c : f->conts)
      if (!is_untranslated(*f, c) && !f->aliases.count(c)) rows.push_back({c, c, own, fname(f->entry)});
  }
  std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.pc < b.pc; });
  std::string s = dispatch_prelude();
  for (const std::string& d : decls) s += "extern \"C\" void " + d + "(CPUState* cpu);\n";
  s += "\nextern \"C\" {\n\n";
  s += "extern const PsxGameDispatchEntry k_psx_game_dispatch[];\n";
  s += "const PsxGameDispatchEntry k_psx_game_dispatch[] = {\n";
  for (const Row& r : rows)
    s += "    {" + lit(r.pc) + ", " + lit(r.label) + ", " + std::to_string(r.range) + "u, 1u, " + r.fn + "},\n";
  if (rows.empty()) s += "    {0u, 0u, 0u, 0u, nullptr},\n";
  s += "};\nextern const uint32_t k_psx_game_dispatch_count;\nconst uint32_t k_psx_game_dispatch_count = " +
       std::to_string(rows.size()) + "u;\n\n";
  uint32_t ibase = rows.empty() ? 0 : rows.front().pc & 0x1FFFFFFFu;
  uint32_t iwords = rows.empty() ? 1 : ((rows.back().pc & 0x1FFFFFFFu) - ibase) / 4 + 1;
  std::vector<uint32_t> index(iwords, 0);
  for (size_t i = 0; i < rows.size(); ++i) index[((rows[i].pc & 0x1FFFFFFFu) - ibase) / 4] = uint32_t(i + 1);
  if (rows.size() > 0xFFFF) report_ << "warning: more than 65535 dispatch rows\n";
  s += "// Row number + 1 for every word of the indexed part, 0 for none.\n";
  s += "extern const uint16_t k_psx_game_dispatch_index[];\nconst uint16_t k_psx_game_dispatch_index[] = {";
  for (uint32_t i = 0; i < iwords; ++i) {
    if (i % 16 == 0) s += "\n   ";
    s += ' ';
    s += std::to_string(index[i]);
    s += ',';
  }
  s += "\n};\n";
  s += "extern const uint32_t k_psx_game_dispatch_index_base;\nconst uint32_t k_psx_game_dispatch_index_base = " +
       lit(ibase) + ";\n";
  s += "extern const uint32_t k_psx_game_dispatch_index_count;\nconst uint32_t k_psx_game_dispatch_index_count = " +
       std::to_string(iwords) + "u;\n\n";
  s += "extern const PsxCodeRange k_psx_game_code_ranges[];\nconst PsxCodeRange k_psx_game_code_ranges[] = {\n";
  for (const Range& r : ranges) s += "    {" + lit(r.start) + ", " + lit(r.length) + "},\n";
  if (ranges.empty()) s += "    {0u, 0u},\n";
  s += "};\nextern const uint32_t k_psx_game_code_range_count;\nconst uint32_t k_psx_game_code_range_count = " +
       std::to_string(ranges.size()) + "u;\n\n";
  // The native blocks and their charges: the interpreter standing in for
  // compiled code (a state loaded in the middle of a function) charges a
  // block's cycles at its first word as the block does.
  s += "// {first word, words, cycles | cycles with load timing << 16} per native block.\n";
  s += "extern const uint32_t k_psx_game_blocks[];\nconst uint32_t k_psx_game_blocks[] = {";
  size_t nb = 0;
  for (const auto& [pc, c] : game_blocks_) {
    if (c.count == 0 || c.count > 0xFFFFu || c.timed > 0x7FFFu) continue;
    if (nb % 4 == 0) s += "\n   ";
    s += " " + lit(pc) + ", " + std::to_string(c.count) + "u, " + lit(c.count | c.timed << 16) + ",";
    ++nb;
  }
  if (nb == 0) s += " 0u, 0u, 0u,";
  s += "\n};\nextern const uint32_t k_psx_game_block_count;\nconst uint32_t k_psx_game_block_count = " +
       std::to_string(nb) + "u;\n\n";
  // Page CRCs of the compiled text window on the 4 KB grid. The window
  // starts at the load address, not at the first function: an executable
  // may begin with data (an SDK's constructor lists), and start-up compares
  // the executable from its load address with these pages.
  uint32_t tb = img_.base, te = img_.base;
  for (const Func* f : fl) te = std::max(te, f->end);
  std::vector<uint32_t> crcs;
  for (uint32_t a = tb; a < te;) {
    uint32_t n = std::min<uint32_t>(((a & ~0xFFFu) + 0x1000) - a, te - a);
    crcs.push_back(crc32(img_.data.data() + (a - img_.base), n));
    a += n;
  }
  s += "extern const uint32_t k_psx_game_source_page_crc32[];\nconst uint32_t k_psx_game_source_page_crc32[] = {";
  for (size_t i = 0; i < crcs.size(); ++i) {
    if (i % 6 == 0) s += "\n   ";
    s += ' ';
    s += lit(crcs[i]);
    s += ',';
  }
  if (crcs.empty()) s += " 0u,";
  s += "\n};\n";
  s += "extern const uint32_t k_psx_game_source_page_count;\nconst uint32_t k_psx_game_source_page_count = " +
       std::to_string(crcs.size()) + "u;\n";
  s += "extern const uint32_t k_psx_game_text_base;\nconst uint32_t k_psx_game_text_base = " + lit(tb & 0x1FFFFFFFu) +
       ";\n";
  s += "extern const uint32_t k_psx_game_text_size;\nconst uint32_t k_psx_game_text_size = " + lit(te - tb) + ";\n";
  s += "\n}  // extern \"C\"\n\n";
  s += "// The native code hands every transfer of control back to the dispatcher.\n";
  s += "__attribute__((constructor)) static void psx_cps_mark_game_ctor(void) { g_psx_cps_mode = 1; }\n";
  return s;
}

std::string Generator::shard_manifest() {
  std::string s = "# tavrun overlay provenance hosted-v1\n";
  uint32_t seg = img_.base & 0xE0000000u;
  s += "S " + hex8(seg) + "\n";
  if (opt_.has_pair_id) {
    char b[32];
    std::snprintf(b, sizeof b, "%016llX", (unsigned long long)opt_.pair_id);
    s += std::string("P ") + b + "\n";
  }
  for (const auto& [e, f] : funcs_) {
    if (is_untranslated(f, e)) continue;
    uint32_t start = f.entry, len = f.end - f.entry;
    uint32_t crc = crc32(img_.data.data() + (start - img_.base), len);
    s += "F " + hex8(e) + " " + hex8(crc) + "\n";
    s += "R " + hex8((start & 0x1FFFFFFFu) | 0x80000000u) + " " + hex8(len) + "\n";
  }
  return s;
}

// The BIOS dispatch file: continuation thunks, the sorted table keyed by
// physical address, the dispatcher and the marker constructor.
// The built-in backend's records: image identity, kernel window and the
// two kernel tables. Layouts are fixed to the byte (56-byte records).
std::string Generator::bios_backend_records(bool module) {
  const uint8_t* d = img_.data.data();
  uint32_t sum = 0;
  for (size_t i = 0; i + 4 <= img_.data.size(); i += 4) sum += rd32(d + i);
  std::string s = R"(extern "C" {

#ifndef PSX_BIOS_BACKEND_TYPES_DEFINED
#define PSX_BIOS_BACKEND_TYPES_DEFINED 1
typedef struct PsxBiosImage {
  uint32_t kbless_ram_lo, kbless_ram_hi, kbless_rom_off, shell_entry_phys, deliver_event_ret, size, crc32,
      image_wordsum;
  const char* sha256;
  const char* image_id;
  uint32_t bundled;
} PsxBiosImage;
typedef struct PsxKernelBody {
  uint32_t key, body_start, body_end;
} PsxKernelBody;
typedef struct PsxKernelPatchRange {
  uint32_t start, end;
} PsxKernelPatchRange;
typedef struct PsxBiosBackend {
  const PsxBiosImage* image;
  void (*dispatch)(CPUState* cpu, uint32_t pc);
  void (*dispatch_call)(CPUState* cpu, uint32_t pc, uint32_t ret);
  const PsxKernelBody* kernel_bodies;
  uint32_t kernel_body_count;
  const PsxKernelPatchRange* kernel_patch_ranges;
  uint32_t kernel_patch_range_count;
} PsxBiosBackend;
#endif
static_assert(sizeof(PsxBiosImage) == 56 && sizeof(PsxBiosBackend) == 56, "fixed record layout");

void OpenBIOS_psx_dispatch(CPUState* cpu, uint32_t pc);
void OpenBIOS_psx_dispatch_call(CPUState* cpu, uint32_t pc, uint32_t ret);

)";
  s += "extern const PsxBiosImage OpenBIOS_psx_bios_image;\nconst PsxBiosImage OpenBIOS_psx_bios_image = {" +
       lit(opt_.kernel_ram_lo) + ", " + lit(opt_.kernel_ram_hi) + ", " + lit(opt_.kernel_rom_off) + ", " +
       lit(opt_.shell_entry) + ", 0u, " + lit(uint32_t(img_.data.size())) + ", " +
       lit(crc32(d, img_.data.size())) + ", " + lit(sum) + ", \"" + sha256_hex(d, img_.data.size()) +
       "\", \"" + (module ? opt_.name : std::string("OPENBIOS")) + "\", " + (module ? "0u" : "1u") + "};\n";
  // One row per kernel entry and continuation: the RAM range that must
  // still equal the ROM for its native code to run.
  std::vector<std::array<uint32_t, 3>> bodies;
  for (const auto& [e, f] : funcs_) {
    if (!is_kernel(e)) continue;
    bodies.push_back({e, f.entry, f.end});
    for (uint32_t c : f.conts) bodies.push_back({c, f.entry, f.end});
  }
  std::sort(bodies.begin(), bodies.end());
  s += "extern const PsxKernelBody OpenBIOS_psx_bios_kernel_bodies[];\n"
       "const PsxKernelBody OpenBIOS_psx_bios_kernel_bodies[] = {\n";
  for (const auto& b : bodies) s += "    {" + lit(b[0]) + ", " + lit(b[1]) + ", " + lit(b[2]) + "},\n";
  if (bodies.empty()) s += "    {0u, 0u, 0u},\n";
  s += "};\n";
  s += "extern const PsxKernelPatchRange OpenBIOS_psx_bios_kernel_patch_ranges[];\n"
       "const PsxKernelPatchRange OpenBIOS_psx_bios_kernel_patch_ranges[] = {";
  for (const auto& r : opt_.kernel_patch_ranges) {
    s += '{';
    s += lit(r.first);
    s += ", ";
    s += lit(r.second);
    s += "}, ";
  }
  if (opt_.kernel_patch_ranges.empty()) s += "{0u, 0u}";
  s += "};\n";
  s += "extern const PsxBiosBackend OpenBIOS_psx_bios_backend;\nconst PsxBiosBackend OpenBIOS_psx_bios_backend = {\n"
       "    &OpenBIOS_psx_bios_image, OpenBIOS_psx_dispatch, OpenBIOS_psx_dispatch_call,\n"
       "    OpenBIOS_psx_bios_kernel_bodies, " + std::to_string(bodies.size()) +
       "u,\n    OpenBIOS_psx_bios_kernel_patch_ranges, " +
       std::to_string(opt_.kernel_patch_ranges.size()) + "u};\n\n}  // extern \"C\"\n\n";
  return s;
}

std::string Generator::bios_dispatch() {
  // A BIOS module keeps its functions, thunks and table private; the
  // built-in BIOS's are the program's own symbols.
  const bool module = opt_.kind == Kind::BiosModule;
  const std::string ns = module ? "tav_shard::" : "";
  const std::string decl = module ? "void " : "extern \"C\" void ";
  std::vector<std::pair<uint32_t, std::string>> rows;
  std::string s = prelude(opt_.kind);
  if (module) s += "namespace tav_shard {\n\n";
  for (const auto& [e, f] : funcs_) s += decl + fname(e) + "(CPUState* cpu);\n";
  s += "\n";
  for (const auto& [e, f] : funcs_) {
    const bool replaced = fname(e).compare(0, 8, "psx_lle_") == 0 && !module;
    // A replaced function's row and thunks name the hand-written one, which
    // hands what it does not handle to the generated body.
    const std::string owner = replaced ? "OpenBIOS_func_" + hex8(phys(e)) : fname(e);
    if (replaced) s += "extern \"C\" void " + owner + "(CPUState* cpu);  // hand-written\n";
    rows.push_back({key_of(e), (replaced ? "" : ns) + owner});
    for (uint32_t c : f.conts) {
      std::string t = owner + "_cont_" + hex8(label_of(c));
      s += decl + t + "(CPUState* cpu) {\n  cpu->pc = " + lit(label_of(c)) + ";\n  " + owner + "(cpu);\n}\n";
      rows.push_back({key_of(c), ns + t});
    }
  }
  if (module) s += "\n}  // namespace tav_shard\n";
  std::sort(rows.begin(), rows.end());
  s += "\nextern \"C\" {\n\n";
  s += "#if __has_include(\"psx_dispatch.h\")\n}\n#include \"psx_dispatch.h\"\nextern \"C\" {\n#else\n"
       "typedef struct PsxDispatchEntry {\n  uint32_t key;\n  uint32_t reserved;\n  PsxGuestFn fn;\n} PsxDispatchEntry;\n"
       "#endif\n\n";
  s += "extern const PsxDispatchEntry dispatch_table[];\nconst PsxDispatchEntry dispatch_table[] = {\n";
  for (const auto& r : rows) s += "    {" + lit(r.first) + ", 0u, " + r.second + "},\n";
  if (rows.empty()) s += "    {0xFFFFFFFFu, 0u, nullptr},\n";
  s += "};\nextern const uint32_t dispatch_table_count;\nconst uint32_t dispatch_table_count = " +
       std::to_string(rows.size()) + "u;\n\n}  // extern \"C\"\n\n";
  s += bios_backend_records(module);
  s += bios_dispatcher_source(module);
  if (module) {
    s += bios_module_exports("OpenBIOS_psx_bios_backend");
  } else {
    s += "\n// The native code hands every transfer of control back to the dispatcher.\n";
    s += "__attribute__((constructor)) static void psx_cps_mark_bios_ctor(void) { g_psx_cps_mode = 1; }\n";
  }
  return s;
}

}  // namespace

Output generate(const Image& image, const std::vector<Symbol>& symbols, const Options& options) {
  Generator g(image, symbols, options);
  return g.run();
}

}  // namespace codegen
