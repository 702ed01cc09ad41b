// Large functions in pieces. The host compiler's time on one function grows
// faster than the function (its data-flow and SSA updates walk the whole
// body again and again: at the build's options a function of 1,000
// instructions took 13.6 s, one of 5,000 292 s and 2.6 GB), so a function
// above the cut size (Options::cut_insns, 600) is emitted as several host
// functions of at most two thirds of it, cut at block starts, and a driver
// under the function's own name that runs them as a chain (pieces of 300 to
// 700 instructions cost the compiler about the same per instruction): a
// piece returns the address inside the function where the next
// piece goes on (0 when the function is left, the next PC in the record as
// ever). Each piece takes the clock and the registers at its top and hands
// them back where it ends, as at a full safe point, so that the guest's
// cycles, registers and exits are those of the whole function. The cuts are
// placed where no loop spans them, and among those where the fewest
// branches cross.
#include "codegen_internal.h"

#include "emit_prelude.h"

namespace codegen {

std::string Generator::piece_name(uint32_t entry, uint32_t lo) const {
  return "tav_cut_" + hex8(entry) + "_" + hex8(lo);
}

bool Generator::in_piece(uint32_t t) const { return piece_hi_ == 0 || (t >= piece_lo_ && t < piece_hi_); }

std::string Generator::goto_label(uint32_t t) const {
  if (in_piece(t)) return "goto L_" + hex8(t) + ";";
  return "{ tav_at = " + lit(t) + "; goto L_cross; }";
}

// The functions a unit names: the targets of the calls in [lo, hi) and,
// where its code ends the function, the next one it falls into.
std::set<uint32_t> Generator::calls_in(const Func& f, uint32_t lo, uint32_t hi, bool last) const {
  std::set<uint32_t> out;
  if (opt_.kind == Kind::Game && last && funcs_.count(f.end)) out.insert(f.end);
  if (!direct_kind()) return out;
  if (lo == 0 && hi == 0xFFFFFFFFu) {
    for (uint32_t c : f.calls)
      if (funcs_.count(c)) out.insert(c);
    return out;
  }
  for (uint32_t a : f.insns) {
    if (a < lo || a >= hi) continue;
    const Insn in = at(a);
    if (in.op == Op::JAL && funcs_.count(jump_target(in, a))) out.insert(jump_target(in, a));
    if ((in.op == Op::BLTZAL || in.op == Op::BGEZAL) && funcs_.count(branch_target(in, a)))
      out.insert(branch_target(in, a));
  }
  return out;
}

std::vector<uint32_t> Generator::cut_points(const Func& f, const std::set<uint32_t>& starts) const {
  // The transfers inside the function as spans [lo, hi): a cut at c with
  // lo < c <= hi separates the branch from its target. A loop's branch back
  // weighs as much as every branch of a piece, since each pass would cross.
  struct Span {
    uint32_t lo, hi, weight;
  };
  std::vector<Span> spans;
  for (uint32_t a : f.insns) {
    if (is_untranslated(f, a) || is_link(at(a).op)) continue;
    for (uint32_t t : jump_targets(f, a)) {
      if (t < f.entry || t >= f.end) continue;
      if (t <= a) spans.push_back({t, a, uint32_t(piece_insns())});
      else spans.push_back({a, t, 1});
    }
  }
  // Crossing weight at each block start, by a sweep over the spans.
  std::vector<uint32_t> cand;
  for (uint32_t c : starts)
    if (c > f.entry && c < f.end && f.insns.count(c) && !is_untranslated(f, c) &&
        !(f.insns.count(c - 4) && has_delay_slot(at(c - 4).op)))
      cand.push_back(c);
  std::vector<std::pair<uint32_t, int64_t>> events;
  for (const Span& s : spans) {
    events.push_back({s.lo + 1, int64_t(s.weight)});
    events.push_back({s.hi + 1, -int64_t(s.weight)});
  }
  std::sort(events.begin(), events.end());
  std::map<uint32_t, uint64_t> weight;
  int64_t live = 0;
  size_t e = 0;
  for (uint32_t c : cand) {
    while (e < events.size() && events[e].first <= c) live += events[e++].second;
    weight[c] = uint64_t(live);
  }
  // Instructions from the entry up to each address, the delay slots too.
  auto insns_between = [&](uint32_t a, uint32_t b) { return (b - a) / 4; };
  std::vector<uint32_t> cuts;
  uint32_t lo = f.entry;
  const uint32_t room = uint32_t(piece_insns());
  while (insns_between(lo, f.end) > room) {
    // The best start in the second half of the next piece's room; a piece
    // of the room or less whatever the weights, so that none grows large.
    const uint32_t from = lo + 4 * (room / 2), to = lo + 4 * room;
    uint32_t best = 0;
    uint64_t best_w = 0;
    for (auto it = std::lower_bound(cand.begin(), cand.end(), from); it != cand.end() && *it <= to; ++it)
      if (best == 0 || weight[*it] <= best_w) best = *it, best_w = weight[*it];
    if (best == 0) {
      // No block starts there: the last one before it, else (a block longer
      // than the room) the first one after it, or none.
      auto it = std::upper_bound(cand.begin(), cand.end(), to);
      if (it != cand.begin() && *std::prev(it) > lo) best = *std::prev(it);
      else if (it != cand.end()) best = *it;
      else break;
    }
    cuts.push_back(best);
    lo = best;
  }
  return cuts;
}

void Generator::emit_pieces(const Func& f, const std::vector<uint32_t>& cuts, const std::set<uint32_t>& resumes,
                            const std::set<uint32_t>& switch_labels, const BodyFn& emit_body, std::string& body,
                            const RegsFn& regs_of, bool& need_old, bool& need_val, std::vector<Unit>& units) {
  const bool bios = bios_sem();
  std::vector<uint32_t> bounds{f.entry};
  bounds.insert(bounds.end(), cuts.begin(), cuts.end());
  bounds.push_back(f.end);
  std::string decls;
  for (size_t k = 0; k + 1 < bounds.size(); ++k) {
    const uint32_t lo = bounds[k], hi = bounds[k + 1];
    piece_lo_ = lo;
    piece_hi_ = hi;
    body.clear();
    need_old = need_val = false;
    lean_safe_ = lean_safe_leave_ = false;
    lean_charges_.clear();
    // The direct calls' verdicts are the piece's own (it is the host
    // function that holds them).
    int sites = 0;
    for (uint32_t a : f.insns) {
      const Insn x = at(a);
      if (a >= lo && a < hi && x.op == Op::JAL && !is_untranslated(f, a) && direct_call(f, a, jump_target(x, a))) ++sites;
    }
    dv_sites_ = 0;
    dv_bits_.clear();
    dv_one_ = sites == 1;
    std::set<int> used, written;
    regs_of(lo, hi, used, written);
    used_regs_ = used;
    emit_body(lo, hi);
    // Flow past the piece's end goes on in the next piece.
    if (f.insns.count(hi)) body += "  " + goto_label(hi) + "\n";
    const std::string name = piece_name(f.entry, lo);
    const std::string proto = "extern \"C\" uint32_t " + name + "(CPUState* cpu, uint32_t tav_from)";
    decls += proto + ";\n";
    std::string s = proto + " {\n";
    if (need_old) s += "  uint32_t ld_old = 0;\n";
    if (need_val) s += "  uint32_t ld_val = 0;\n";
    if (!lean_charges_.empty()) s += "  uint32_t tav_bi = 0, tav_bn = 0;\n";
    s += std::string(lean_ ? kLeanLocals : kFullLocals) +
         "tav_at = tav_from;\n  (void)tav_gate;\n  (void)tav_mdr;\n  (void)tav_mlim;\n  (void)tav_ltm;\n  (void)tav_kept;\n"
         "  (void)tav_dv;\n";
    for (int r : used) s += "  uint32_t r" + std::to_string(r) + " = 0;\n";
    // The top: as a whole function's, but an address of another piece goes
    // back to the driver, which runs that piece.
    s += "L_top:\n" + reload_regs() + "  TAV_IN();\n  switch (tav_at) {\n";
    for (uint32_t r : resumes)
      if (r >= lo && r < hi) s += "    case " + lit(r) + ": goto L_" + hex8(r) + ";\n";
    for (uint32_t c : lean_charges_) s += "    case " + lit(c | 1u) + ": goto C_" + hex8(c) + ";\n";
    s += "    default:\n      if (tav_at - " + lit(f.entry) + " < " + lit(f.end - f.entry) + " && tav_at - " + lit(lo) +
         " >= " + lit(hi - lo) + ") goto L_cross;\n      cpu->pc = tav_at;\n      goto L_exit;\n  }\n";
    s += body + lean_tails();
    s += "L_cross:\n  TAV_OUT();\n  return tav_at;\nL_exit:\n  TAV_OUT();\nL_out:\n  return 0;\n}\n\n";
    if (lean_) s = kLeanBegin + s + kLeanEnd;
    units.push_back(Unit{s, calls_in(f, lo, hi, k + 2 == bounds.size()), {}, is_cold(f), lean_});
  }
  piece_lo_ = piece_hi_ = 0;
  cut_notes_.push_back("function " + hex8(f.entry) + " cut into " + std::to_string(bounds.size() - 1) + " pieces");
  // The driver: the function's entry and label switch, then the chain.
  std::string s = fn_decl_prefix() + fname(f.entry) + "(CPUState* cpu) {\n  uint32_t tav_at = " + lit(f.entry) +
                  ";\n  g_psx_cyc_bb_defer++;\n";
  if (bios) s += "  g_psx_last_fn_entry = " + lit(phys(f.entry)) + ";\n";
  if (!switch_labels.empty()) {
    s += "  if (cpu->pc != 0) {\n    const uint32_t label = cpu->pc;\n    cpu->pc = 0;\n    switch (label) {\n";
    for (uint32_t c : switch_labels) s += "      case " + lit(label_of(c)) + ": tav_at = " + lit(c) + "; break;\n";
    s += "      default: break;\n    }\n  }\n";
  } else {
    s += "  cpu->pc = 0;\n";
  }
  if (!bios) {
    if (!switch_labels.empty()) s += "  if (tav_at == " + lit(f.entry) + ") g_psx_last_fn_entry = " + lit(f.entry) + ";\n";
    else s += "  g_psx_last_fn_entry = " + lit(f.entry) + ";\n";
  }
  s += "  static const uint32_t tav_lo[] = {";
  for (size_t k = 1; k + 1 < bounds.size(); ++k) s += (k > 1 ? ", " : "") + lit(bounds[k]);
  s += "};\n  static uint32_t (*const tav_piece[])(CPUState*, uint32_t) = {";
  for (size_t k = 0; k + 1 < bounds.size(); ++k) s += (k ? ", " : "") + piece_name(f.entry, bounds[k]);
  s += "};\n  do {\n    uint32_t k = 0, n = " + std::to_string(bounds.size() - 2) +
       ";\n    while (n > 0) {\n      const uint32_t half = n / 2;\n"
       "      if (tav_at >= tav_lo[k + half]) k += half + 1, n -= half + 1;\n      else n = half;\n    }\n"
       "    tav_at = tav_piece[k](cpu, tav_at);\n  } while (tav_at != 0);\n  psx_cyc_bb_defer_end();\n}\n\n";
  units.push_back(Unit{s, {}, decls, is_cold(f), false});
}

}  // namespace codegen
