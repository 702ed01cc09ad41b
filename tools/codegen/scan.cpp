// The scan of the image into functions: their names, the entries (the
// symbol list or the calls from the entry point), the traversal of each
// function's blocks with its jump tables, continuations and exits, where
// a function may be cut at a further entry, and the loops in its control
// flow that the emitters look at.
#include "codegen_internal.h"

namespace codegen {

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
std::vector<uint32_t> Generator::jump_targets(const Func& f, uint32_t a) const {
  const Insn in = at(a);
  std::vector<uint32_t> targets;
  if (is_cond_branch(in.op)) targets.push_back(branch_target(in, a));
  else if (in.op == Op::J) targets.push_back(jump_target(in, a));
  auto tb = f.tables.find(a);
  if (tb != f.tables.end()) targets.insert(targets.end(), tb->second.begin(), tb->second.end());
  return targets;
}

bool Generator::cut_is_clean(const Func& f, uint32_t t) const {
  if (f.insns.count(t - 4) && has_delay_slot(at(t - 4).op)) return false;  // t is a delay slot
  for (uint32_t a : f.insns) {
    for (uint32_t x : jump_targets(f, a)) {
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

}  // namespace codegen
