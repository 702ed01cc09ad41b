// Block charges and loop passes: the cycles each block charges, the
// charges ahead on a straight path, the HI/LO reads already ready, and the
// plan and copy of a loop pass that runs under one test at its head.
#include "codegen_internal.h"

#include "emit_pgxp.h"
#include "emit_ws.h"
#include "timing.h"

namespace codegen {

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

bool Generator::plan_pass(const Func& f, const std::set<uint32_t>& starts, const std::set<uint32_t>& labels,
                          Pass& p) const {
  if (!fast() || !defer_wb_ || lean_ || !f.aliases.empty()) return false;
  // The loops, shortest first (a span from a branch or jump back to its
  // target). A game function's pass is its innermost loop or none; a BIOS
  // function's is the shortest that fits one: its walks over a kernel
  // table often hold a short loop for the rare entry that matches, which
  // seldom runs, around the one that runs on every entry.
  std::vector<std::pair<uint32_t, uint32_t>> loops;  // (target, branch or jump back)
  for (const auto& [t, a] : back_edges(f))
    if ((a - t) / 4 < kShortLoopInsns && labels.count(t)) loops.emplace_back(t, a);
  std::stable_sort(loops.begin(), loops.end(),
                   [](const auto& x, const auto& y) { return x.second - x.first < y.second - y.first; });
  const size_t tries = opt_.kind == Kind::Bios ? loops.size() : std::min<size_t>(loops.size(), 1);
  for (size_t k = 0; k < tries; ++k) {
    Pass q;
    q.head = loops[k].first, q.end = loops[k].second + 8;
    if (plan_loop(f, starts, labels, loops[k].second, q)) {
      p = q;
      return true;
    }
  }
  return false;
}

bool Generator::plan_loop(const Func& f, const std::set<uint32_t>& starts, const std::set<uint32_t>& labels,
                          uint32_t back, Pass& p) const {
  auto target_of = [&](uint32_t a, const Insn& in) { return in.op == Op::J ? jump_target(in, a) : branch_target(in, a); };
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
    if ((!slot && !f.insns.count(a)) || is_untranslated(f, a)) return false;
    // A BIOS loop's block with a label that ends in a call the copy cannot
    // hold (a kernel routine with a loop of its own, which a walk calls
    // for the rare entry that matches): the copy goes on at the label in
    // the checked code, which makes the block and its call.
    if (opt_.kind == Kind::Bios && a != p.head && starts.count(a) && labels.count(a)) {
      uint32_t x = a;
      while (f.insns.count(x) && !is_untranslated(f, x) && !has_delay_slot(at(x).op) && !starts.count(x + 4)) x += 4;
      if (f.insns.count(x) && at(x).op == Op::JAL && !pass_call(f, x) && x + 8 < p.end) {
        p.leaves.emplace(a, x);
        a = x + 4;
        continue;
      }
    }
    const Insn in = at(a);
    // Kernel and ROM code: a load's register keeps its old value for the
    // next instruction, a form the copy does not have. A pass there holds
    // only loads whose next instruction neither reads nor writes their
    // register, to which both values are the same.
    if (load_delay_at(a) && is_load(in.op) && in.rt != 0 &&
        (reads_reg(at(a + 4), in.rt) || dest_reg(at(a + 4)) == in.rt))
      return false;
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
  // A HI/LO read before any start of the unit in the pass waits for the
  // ready cycle the pass came in with, which the test's base covers (the
  // later of the clock and that cycle): the wait ends no later than the
  // base plus the charge before it, and adds nothing to the bound. Later
  // reads wait at most the unit's longest latency.
  bool started = false;
  auto merge = [&](uint32_t d, uint32_t c, uint32_t q) {
    auto [it, fresh] = into.try_emplace(d, c, q);
    if (!fresh) it->second = {std::max(it->second.first, c), std::max(it->second.second, q)};
  };
  for (uint32_t a = p.head; a < p.end; a += 4) {
    const auto it = into.find(a);
    if (const auto l = p.leaves.find(a); l != p.leaves.end()) {
      if (it != into.end()) {
        p.bound = std::max(p.bound, it->second.first);
        p.quiet = std::max(p.quiet, it->second.second);
      }
      a = l->second + 4;
      continue;
    }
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
      if (started) c += lat;
      p.bound = std::max(p.bound, c);
      p.waits = true;
    }
    started = started || starts_muldiv(in.op) || (has_delay_slot(in.op) && starts_muldiv(at(a + 4).op));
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
  // A game pass of blocks and waits alone (no call, nothing it leaves for)
  // that goes round inside its copy has a second copy for the passes whose
  // test fails on the limit alone: the deadline's copy (D_ labels), which
  // tests the limit at each of the points where the checked code would
  // (every block's charge and every wait), and where one reaches it takes
  // the runtime's slow half there and goes on in the copy, back into the
  // pass's own after it. The cycle profile's sample, the deadline most
  // passes meet, is then one call between two copies, not a way through
  // the checked code. (A pass that goes round through the checked head
  // shares the function's one register allocation region, where the second
  // copy's code costs the pass's own loop a register: the table loop's
  // load count spilled.)
  bool calls = false;
  for (uint32_t a = p.head; a < p.end; a += 4) calls = calls || at(a).op == Op::JAL;
  bool due = false;  // set below, where the pass is known to go round in its copy
  const std::string q = std::to_string(p.quiet) + "u";
  // Copy is "P" (the pass's own) or "D" (the deadline's).
  std::string copy = "P";
  auto dest = [&](uint32_t t) -> std::string {
    if (t == p.head && due) return "goto D_" + hex8(t) + ";";
    if (t == p.head || p.leaves.count(t)) return "goto L_" + hex8(t) + ";";
    if (t > p.head && t < p.end) return "goto " + copy + "_" + hex8(t) + ";";
    if (t >= f.entry && t < f.end && labels.count(t)) return "goto L_" + hex8(t) + ";";
    return "cpu->pc = " + lit(t) + ";\n    goto L_exit;";
  };
  // The deadline copy's slow halves, after it: each goes on in the copy
  // where its answer leaves the copy's test passing (TAV_DUE_OK), else in
  // the checked code after the same point (its K_ label: after the block's
  // charge, with the wait of a block that starts waiting made as its start
  // makes it there; before or after a wait, which once made waits no more).
  std::string slow;
  // A select's skipped block (inside its branch's scope) goes on in the
  // checked code alone.
  auto block_due = [&](uint32_t b, const std::string& charge, uint32_t insns, bool back) {
    exits.insert(b);
    slow += "X_" + hex8(b) + ":\n  TAV_BLOCK_SLOW(" + lit(b) + ", " + std::to_string(insns) + "u, " + charge + ");\n" +
            (back ? "  if (TAV_DUE_OK(" + q + ")) goto R_" + hex8(b) + ";\n" : "") +
            (waited_read(f, b, starts, labels) ? "  TAV_MULDIV_STALL();\n" : "") + "  goto K_" + hex8(b) + ";\n";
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
  pass_round_in_copy_ = comes_round_waited;
  due = comes_round_waited && opt_.kind == Kind::Game && p.leaves.empty() && !calls;
  auto again = [&](uint32_t a) -> std::string {
    const uint32_t t = at(a).op == Op::J ? jump_target(at(a), a) : branch_target(at(a), a);
    if (!waited(a)) return dest(t);
    return "if (TAV_PASS_AGAIN_WAITED(" + std::to_string(p.quiet) + "u)) {\n        tav_clk = tav_mdr;\n        goto W_" +
           hex8(t) + ";\n      }\n      " + dest(t);
  };
  auto emit_copy = [&]() {
    const bool d = copy == "D";
    std::string s = copy + "_" + hex8(p.head) + ":\n";
    if (d)
      s += std::string("  if (") + (p.waits ? "TAV_PASS_OK_WAIT(" : "TAV_PASS_OK(") + q + ")) goto P_" + hex8(p.head) +
           ";\n  if (!TAV_DUE_OK(" + q + ")) goto L_" + hex8(p.head) + ";\n";
    for (uint32_t a = p.head; a < p.end; a += 4) {
      if (const auto l = p.leaves.find(a); l != p.leaves.end()) {
        s += "  " + dest(a) + "\n";
        a = l->second + 4;
        continue;
      }
      const Insn in = at(a);
      if (a != p.head && p.targets.count(a)) s += copy + "_" + hex8(a) + ":\n";
      if (starts.count(a)) {
        const BlockCost n = block_cost(f, a, starts);
        const std::string charge = cost_expr(n.count, n.timed, false);
        if (d) {
          s += "  TAV_BLOCK_OR(" + charge + ", " + charge + ", goto X_" + hex8(a) + ");\nR_" + hex8(a) + ":\n";
          block_due(a, charge, n.count, true);
        } else {
          s += "  tav_clk += " + charge + ";\n";
        }
      }
      if (in.op == Op::MFHI || in.op == Op::MFLO) {
        if (ready_reads_.count(a)) {
          s += "  if (__builtin_expect(tav_mdr > tav_clk, 0)) goto K_" + hex8(a) + ";\n";
          exits.insert(a);
        } else if (d) {
          s += "  TAV_MULDIV_STALL_OR(goto Y_" + hex8(a) + ");\nS_" + hex8(a) + ":\n";
          exits.insert(a);
          slow += "Y_" + hex8(a) + ":\n  TAV_MULDIV_STALL_SLOW();\n  if (TAV_DUE_OK(" + q + ")) goto S_" + hex8(a) +
                  ";\n  goto K_" + hex8(a) + ";\n";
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
        s += "  {\n  " + set_reg(31, lit(a + 8)) + slot +
             "    --tav_spl;\n    static uint32_t tav_ok_call, tav_ok_back;\n";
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
        // and register writes are selects (a register keeps its value where
        // the branch is taken), which the compiler makes conditional moves,
        // free of branches: the guest's branch may go either way at random.
        // Each select is one operation on its register's dependency chain.
        const BlockCost n = block_cost(f, a + 8, starts);
        const std::string cost = cost_expr(n.count, n.timed, false);
        const std::string charge = "(uint32_t)!taken" + (cost == "1u" ? "" : " * " + cost);
        if (d) {
          s += "    TAV_BLOCK_OR(" + charge + ", " + charge + ", if (!taken) goto X_" + hex8(a + 8) + ");\n";
          block_due(a + 8, cost, n.count, false);
        } else {
          s += "    tav_clk += " + charge + ";\n";
        }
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
    return s;
  };
  std::string s = emit_copy();
  if (due) {
    copy = "D";
    s += emit_copy() + slow;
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
    if (!starts_muldiv(in.op) || is_untranslated(f, a))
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
    if (!plain_for_inline(op) && !starts_muldiv(op)) return none;
  }
}

}  // namespace codegen
