// Transfers: the safe point of a branch, jump or call, branch conditions,
// the branches, jumps, calls and returns with their delay slots, and the
// direct calls whose callee runs inside its caller.
#include "codegen_internal.h"

#include "emit_pgxp.h"
#include "emit_ws.h"

namespace codegen {

// A direct call's test that it came back where expected (r), with no
// escape pending and the continuation's verdict holding.
static std::string back_test(const std::string& r) {
  return "      if (cpu->pc == " + r + " && (g_psx_call_bail | g_rfe_escape_pending) == 0 &&\n"
         "          (tav_ok_back == g_psx_native_epoch || tav_native_ok(&tav_ok_back, " + r + "))) {\n";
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
    return std::string(leaves ? "    TAV_SAFE_TAIL_LEAVE(" : "    TAV_SAFE_TAIL(") + t + ");\n";
  }
  return std::string(leaves ? "    TAV_SAFE_LEAVE(" : "    TAV_SAFE(") + t + ");\n";
}

std::string Generator::branch_cond(const Insn& in, int old_reg) const {
  auto R = [&](int r) { return reg(r, old_reg); };
  // A register against itself (not $zero's literal) is a constant, which a
  // compare of the two would warn about.
  const bool same = in.rs == in.rt && in.rs != 0;
  switch (in.op) {
    case Op::BEQ: return same ? "((void)" + R(in.rs) + ", true)" : R(in.rs) + " == " + R(in.rt);
    case Op::BNE: return same ? "((void)" + R(in.rs) + ", false)" : R(in.rs) + " != " + R(in.rt);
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
  const std::string delay = emit_with_sites(f, pc + 4, slot, -1);
  const std::string flush = fast() ? "" : "    psx_cyc_batch_flush();\n";
  std::string s = "  {\n";
  auto go = [&](uint32_t t, bool call) -> std::string {
    if (!call && inside(t) && f.labels.count(t)) {
      // A branch to a label of its own piece: the safe point and the jump
      // in one form.
      if (fast() && in_piece(t)) {
        if (lean_) lean_safe_ = true;
        return std::string(lean_ ? "    TAV_GO_TAIL(" : "    TAV_GO(") + lit(t) + ", L_" + hex8(t) + ");\n";
      }
      return safe_point(lit(t), false) + "    " + goto_label(t) + "\n";
    }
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
    const std::string taken = go(t, link);
    if (count(taken.begin(), taken.end(), '\n') == 1) s += "    if (taken)" + taken.substr(3);
    else s += "    if (taken) {\n" + indent(taken) + "    }\n";
    s += safe_point(lit(pc + 8), !inside(pc + 8));
    if (!inside(pc + 8)) s += "  }\n" + emit_leave_seq(f, pc + 8);
    else if (next_emitted != pc + 8) s += "    " + goto_label(pc + 8) + "\n  }\n";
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
      const std::string back = back_test(r);
      if (inlined) {
        s += emit_inline_call(f, pc, t, bit);
      } else if (has_direct_entry(t)) {
        s += note_dispatch(lit(key_of(t))) + emit_direct_host_call(f, pc, direct_entry_name(t), bit, call_watch(t, false));
      } else {
        s += "      TAV_OUT();\n" + note_dispatch(lit(key_of(t))) + "      cpu->pc = 0;\n" + call_watch(t, false) + "      " +
             fname(t) + "(cpu);\n";
        s += back + "        cpu->pc = 0;\n" + note_return(f, pc) + resume_after(pc) + "      }\n      goto L_out;\n    }\n";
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
  if (fast() && direct_jalr(f, pc, in)) {
    // A call through a register to the entry of a BIOS function with a
    // direct entry, made as a JAL's direct call is; any other target, a
    // verdict that does not hold and a deep stack take the dispatcher.
    s += "    static uint32_t tav_ok_back;\n"
         "    TavDirect* const tav_row = g_psx_cyc_bb_defer < 24 ? tav_direct_of(target) : nullptr;\n"
         "    if (tav_row && (tav_row->ok == g_psx_native_epoch || tav_native_ok(&tav_row->ok, target))) {\n";
    s += note_dispatch("tav_row->key") + emit_direct_host_call(f, pc, "tav_row->fn", "", "");
    // A target with no direct entry (code in RAM the guest installed, a
    // hooked vector) is dispatched as a call that comes back here, inside
    // an enclosing dispatch (at the outermost level the dispatcher would
    // check interrupts at the return); the continuation then goes on in
    // this function. A call abandoned or an escape leave it to the
    // dispatcher.
    const std::string r = lit(pc + 8);
    s += "    if (!tav_row && g_psx_dispatch_depth > 0 && g_psx_cyc_bb_defer < 24 &&\n"
         "        (tav_ok_back == g_psx_native_epoch || tav_native_ok(&tav_ok_back, " + r + "))) {\n"
         "      TAV_OUT();\n      cpu->pc = 0;\n      OpenBIOS_psx_dispatch_call(cpu, target, " + r + ");\n" +
         "      if (cpu->pc == 0 && (g_psx_call_bail | g_rfe_escape_pending) == 0 &&\n"
         "          (tav_ok_back == g_psx_native_epoch || tav_native_ok(&tav_ok_back, " + r + "))) {\n" +
         note_return(f, pc) + resume_after(pc) + "      }\n"
         "      if (cpu->pc == 0 && g_psx_call_bail == 0) cpu->pc = " + r + ";\n      goto L_out;\n    }\n";
  }
  if (fast() && direct_jr(f, pc, in)) {
    // The callee runs on the host stack over this function's frame, which
    // then leaves as the callee left: with the clock in registers when it
    // gave them back (to this function's direct caller, or handed over at
    // the exit), handed over otherwise; the PC is where the callee went.
    // Targets looked up: the ROM's and the kernel RAM copy's, but for the
    // return address only the kernel's (a return into a caller's
    // continuation, the common case, costs one compare).
    const std::string where = in.op == Op::JR && in.rs == 31 ? "(target & 0x1FFFFFFFu) - 0x500u <= 0x469Fu"
                                          : "(target & 0x1FFFFFFFu) - 0x1FC00000u <= 0x7FFFFu ||\n"
                                            "        (target & 0x1FFFFFFFu) - 0x500u <= 0x469Fu";
    s += "    if ((" + where + ") && g_psx_cyc_bb_defer < 24) {\n"
         "      TavDirect* const tav_row = tav_direct_of(target);\n"
         "      if (tav_row && (tav_row->ok == g_psx_native_epoch || tav_native_ok(&tav_row->ok, target))) {\n";
    s += "  " + note_dispatch("tav_row->key");
    s += "        cpu->pc = 0;\n        TAV_WB();\n"
         "        const TavRet tav_r = tav_row->fn(cpu, tav_clk, tav_lim, tav_spl, tav_gate, 1);\n"
         "        if (tav_r.spl & TAV_LEFT) goto L_out;\n"
         "        tav_clk = tav_r.clk;\n        tav_spl = (uint32_t)tav_r.spl;\n"
         "        if ((tav_r.spl & TAV_CLEAN) == 0) tav_dv = 0;\n"
         "        goto L_exit;\n      }\n    }\n";
  }
  auto it = f.tables.find(pc);
  if (it != f.tables.end()) {
    s += "    switch (target) {\n";
    for (uint32_t t : it->second) s += "      case " + lit(t) + ": " + goto_label(t) + "\n";
    s += "      default: break;\n    }\n";
  }
  s += "    cpu->pc = target;\n    goto L_exit;\n  }\n";
  return s;
}

// On at the continuation of the call at pc once the callee handed the
// clock over: the state taken back, as the function's top takes it. A
// function that names the record's registers has none to read again, and
// takes the state here rather than through its top and the switch there.
std::string Generator::resume_after(uint32_t pc) const {
  if (gpr_ref_ && in_piece(pc + 8)) return reload_regs() + "        TAV_IN();\n        " + goto_label(pc + 8) + "\n";
  return "        tav_at = " + lit(pc + 8) + ";\n        goto L_top;\n";
}

// A direct call by a host call of the callee's direct entry (callee: its
// name or a pointer to it): the clock goes in and comes back in registers;
// the callee's register writes are in the record already, so the
// continuation reads the registers again and goes on without the runtime.
// A return elsewhere or an escape leaves the caller to the dispatcher.
std::string Generator::emit_direct_host_call(const Func& f, uint32_t pc, const std::string& callee,
                                             const std::string& bit, const std::string& watch) {
  const std::string r = lit(pc + 8);
  std::string s = "      cpu->pc = 0;\n      TAV_WB();\n" + watch;
  s += "      const TavRet tav_r = " + callee + "(cpu, tav_clk, tav_lim, tav_spl, tav_gate, 1);\n";
  // The verdicts held stay held over a callee that ran none of the code
  // that can change them (TAV_CLEAN in its answer).
  if (bit.empty()) {
    s += back_test(r);
  } else {
    s += "      if (cpu->pc == " + r + " &&\n          (((tav_dv & " + bit +
         ") != 0 && (tav_r.spl & TAV_CLEAN) != 0) ||\n"
         "           ((g_psx_call_bail | g_rfe_escape_pending) == 0 &&\n"
         "            (tav_ok_back == g_psx_native_epoch || tav_native_ok(&tav_ok_back, " + r + "))))) {\n";
  }
  s += "        cpu->pc = 0;\n" + note_return(f, pc);
  s += "        if (!(tav_r.spl & TAV_LEFT)) {\n          tav_clk = tav_r.clk;\n          tav_spl = (uint32_t)tav_r.spl;\n";
  std::string rl = reload_regs(), rli;
  for (size_t p = 0; p < rl.size();) {
    size_t e = rl.find('\n', p);
    rli += "        " + rl.substr(p, e - p + 1);
    p = e + 1;
  }
  // A callee that ran code that can change the verdicts drops those held;
  // this site's are kept (again) when both hold now.
  s += rli + "          if ((tav_r.spl & TAV_CLEAN) == 0) tav_dv = 0;\n";
  if (!bit.empty())
    s += "          if ((tav_dv & " + bit + ") == 0) TAV_DV_KEEP(" + bit + ", tav_ok_call, tav_ok_back);\n";
  s += "          " + goto_label(pc + 8) + "\n        }\n";
  // The callee handed the clock over: the state taken back, and on at the
  // continuation. A function that names the record's registers has none to
  // read again, and takes the state here rather than through its top.
  s += resume_after(pc) + "      }\n";
  s += "      if (!(tav_r.spl & TAV_LEFT)) {\n        psx_cycle_count = tav_r.clk;\n"
       "        TAV_SPL_BACK((uint32_t)tav_r.spl);\n      }\n      goto L_out;\n    }\n";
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
       "        }\n        g_psx_cyc_bb_defer++;\n        cpu->pc = 0;\n        TAV_WB();\n        const uint32_t tav_b = tav_block_slow(cpu, " +
       lit(t) + ", " + std::to_string(n.count) + "u, tav_n, tav_clk, tav_spl, tav_lim, tav_gate);\n"
       "        g_psx_cyc_bb_defer--;\n        if (tav_b & 4u) goto " + back_label + ";\n        TAV_BACK(tav_b);\n"
       "      } while (0);\n";
  auto plain = [&](uint32_t a) {
    const Insn in = at(a);
    return emit_with_sites(g, a, in, -1);
  };
  for (uint32_t a = t; a < jr; a += 4) s += plain(a);
  // The return: the callee's safe point at its target, the call's
  // continuation; after a full check the callee would hand the clock over
  // and come back through the call site's test.
  s += "      {\n        const uint32_t target = " + reg(31, -1) + ";\n" + plain(jr + 4);
  s += "        if (!TAV_QUIET()) {\n          TAV_OUT();\n          g_psx_cyc_bb_defer++;\n          cpu->pc = 0;\n"
       "          psx_check_interrupts_at(cpu, target);\n          g_psx_cyc_bb_defer--;\n          cpu->pc = target;\n"
       "          goto " + back_label + ";\n        }\n";
  const std::string cont = goto_label(pc + 8);
  if (!bit.empty()) s += "        if ((tav_dv & " + bit + ") != 0) " + cont + "\n";
  s += "        if ((g_psx_call_bail | g_rfe_escape_pending) == 0 &&\n"
       "            (tav_ok_back == g_psx_native_epoch || tav_native_ok(&tav_ok_back, " + r + "))) {\n";
  if (!bit.empty()) s += "          TAV_DV_KEEP(" + bit + ", tav_ok_call, tav_ok_back);\n";
  s += "          " + cont + "\n        }\n        cpu->pc = target;\n        goto L_exit;\n      }\n      }\n";
  // Back with the runtime holding the clock.
  s += "    " + back_label + ":\n" + back_test(r);
  s += "        cpu->pc = 0;\n        tav_at = " + r + ";\n        goto L_top;\n      }\n      goto L_out;\n    }\n";
  return s;
}

}  // namespace codegen
