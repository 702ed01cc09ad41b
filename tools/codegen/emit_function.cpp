// Whole functions. The shape of every emitted function is the runtime's
// native guest-function contract: entry-label switch over the
// continuations, a charge per basic block, a safe point at every branch,
// jump and call, the pending-PC hand-back and one exit that ends the
// deferred flush. A game function that other code also enters in its middle
// becomes an alias region (one alias body, the primary function and an
// alias thunk per further entry).
#include "codegen_internal.h"

#include "emit_pgxp.h"
#include "emit_ws.h"
#include "emit_prelude.h"

namespace codegen {

namespace {

// Around a block's copy without precision sites: every site's test is
// false there (TAV_PGXP_ON, which the sites ask), and the form before is
// back after it.
const char* const kSitesOff = "#pragma push_macro(\"TAV_PGXP_ON\")\n#undef TAV_PGXP_ON\n#define TAV_PGXP_ON() false\n";
const char* const kSitesOn = "#pragma pop_macro(\"TAV_PGXP_ON\")\n";

}  // namespace

void Generator::emit_function(const Func& f, std::vector<Unit>& units) {
  const bool bios = bios_sem();
  std::string out;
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
      const bool start = starts_muldiv(x.op);
      unit_starts |= start;
      hilo_writes |= start || x.op == Op::MTHI || x.op == Op::MTLO;
      unit_reads |= x.op == Op::MFHI || x.op == Op::MFLO;
    }
  hilo_local_ = defer_wb_ && (hilo_writes || unit_reads);
  // A hot BIOS function without a loop, which writes its registers through,
  // counts its inline RAM accesses in locals all the same, one a width and
  // direction, handed to the runtime's counters where the record can be
  // read (TAV_WB): its accesses between two calls out add one count each
  // instead of two or three memory counts an access. A loop's accesses that
  // take their slow halves (a copy out of the ROM) would hand the counts
  // over on every pass: there they count in the runtime's at once.
  const bool note_all =
      opt_.kind == Kind::Bios && fast() && !lean_ && !defer_wb_ && !cut_.count(f.entry) && !has_loop(f);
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
    if (starts_muldiv(in.op) || in.op == Op::MFHI || in.op == Op::MFLO)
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
  // The registers of the instructions in [lo, hi) and of the callees run
  // inside them.
  auto regs_of = [&](uint32_t lo, uint32_t hi, std::set<int>& used, std::set<int>& written) {
    for (uint32_t a : order) {
      if (a < lo || a >= hi) continue;
      Insn in = at(a);
      for (const Insn& x : {in, has_delay_slot(in.op) ? at(a + 4) : in})
        for (int r = 1; r < 32; ++r) {
          if (reads_reg(x, r) || dest_reg(x) == r) used.insert(r);
          if (dest_reg(x) == r) written.insert(r);
        }
      if (is_untranslated(f, a)) continue;
      // A callee run inside this function uses its locals, in its body and
      // in its return's delay slot (which its instruction set leaves out).
      if (in.op == Op::JAL && direct_call(f, a, jump_target(in, a)) && inline_body(jump_target(in, a))) {
        const std::set<uint32_t>& body = funcs_.at(jump_target(in, a)).insns;
        std::vector<uint32_t> run(body.begin(), body.end());
        run.push_back(*body.rbegin() + 4);
        for (uint32_t c : run)
          for (int r = 1; r < 32; ++r) {
            if (reads_reg(at(c), r) || dest_reg(at(c)) == r) used.insert(r);
            if (dest_reg(at(c)) == r) written.insert(r);
          }
      }
    }
  };
  if (fast()) {
    regs_of(0, 0xFFFFFFFFu, used, written);
    for (uint32_t a : order) {
      Insn in = at(a);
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
  // A function cut into pieces starts each piece at a label of its own.
  const std::vector<uint32_t> cuts = cut_.count(f.entry) ? cut_points(f, starts) : std::vector<uint32_t>{};
  for (uint32_t c : cuts) {
    labels.insert(c);
    resumes.insert(c);
  }
  used_regs_ = used;
  // The built-in BIOS's hot functions name the record's registers (gpr_ref_).
  gpr_ref_ = opt_.kind == Kind::Bios && fast() && !lean_ && cuts.empty() && !region;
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
  with_pass_ = false;
  const std::string pass_text = plan_pass(f, starts, labels, pass) ? emit_pass(f, pass, starts, labels, pass_exits) : "";
  with_pass_ = !pass_text.empty();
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
  // A hot BIOS function tests the precision hooks once a block: the block's
  // code after its charge comes twice, with its sites and with none, chosen
  // by one test of the gates word's bit (split_block). A block with a label
  // inside (a pass's exit) keeps its sites' own tests.
  const bool split_sites = opt_.kind == Kind::Bios && fast() && !lean_;
  // A hot BIOS function makes a run of word accesses off one base register
  // under one test (access_run, emit_run), outside its loop pass's span.
  const bool runs = split_sites;
  auto in_pass = [&](uint32_t a) { return !pass_text.empty() && a >= pass.head && a < pass.end; };
  size_t block_at = std::string::npos;  // where the open block's code after its charge starts in body
  auto close_block = [&]() {
    if (block_at == std::string::npos) return;
    body = body.substr(0, block_at) + split_block(body.substr(block_at));
    block_at = std::string::npos;
  };
  // The body of the instructions in [lo, hi): the whole function, or one
  // of its pieces.
  auto emit_body = [&](uint32_t lo, uint32_t hi) {
  for (size_t i = 0; i < order.size(); ++i) {
    uint32_t a = order[i];
    if (a < lo || a >= hi) continue;
    uint32_t next = i + 1 < order.size() ? order[i + 1] : 0;
    Insn in = at(a);
    if (starts.count(a) || labels.count(a) || pass_exits.count(a) || (!pass_text.empty() && a == pass.head))
      close_block();
    if ((note_all || !loop_spans.empty()) && (note_all || in_loop(a)) != noting) {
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
          // A pass head whose wait took the runtime's path (the cycle
          // profile's sample at the result's cycle, most of all) goes on in
          // the pass copy after the wait where the pass's test passes from
          // there, not block by block to the next head.
          if (!pass_text.empty() && a == pass.head && pass_round_in_copy_)
            body += "  if (TAV_PASS_OK(" + std::to_string(pass.quiet) + "u)) goto W_" + hex8(a) + ";\n";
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
        if (split_sites) block_at = body.size();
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
    if (runs && !in_pass(a) && old_reg < 0 && after_load.empty() && restore_now <= 0) {
      const size_t n = access_run(f, order, i, starts, labels, pass_exits);
      if (n != 0) {
        body += emit_run(f, order, i, n);
        const uint32_t last = order[i + n - 1];
        i += n - 1;
        next = i + 1 < order.size() ? order[i + 1] : 0;
        if (last + 4 >= f.end) body += emit_leave_seq(f, last + 4);
        else if (next != last + 4) body += "  cpu->pc = " + lit(last + 4) + ";\n  goto L_exit;\n";
        continue;
      }
    }
    body += emit_with_sites(f, a, in, old_reg);
    body += after_load;
    if (restore_now > 0)
      body += "  if (ld_val != ld_old) {\n  " + set_reg(restore_now, "ld_val") + "  }\n";
    if (in.op == Op::BREAK) continue;
    if (a + 4 >= f.end) body += emit_leave_seq(f, a + 4);
    else if (next != a + 4) body += "  cpu->pc = " + lit(a + 4) + ";\n  goto L_exit;\n";
  }
  close_block();
  };
  // Entry labels the switch knows: the continuations, and in a shard every
  // label, since the overlay loader may enter at any of them. Untranslated
  // addresses are left out so that the interpreter takes them.
  std::set<uint32_t> switch_labels;
  for (uint32_t c : f.conts)
    if (bios || !is_untranslated(f, c)) switch_labels.insert(c);
  if (opt_.kind == Kind::Shard)
    for (uint32_t l : f.labels)
      if (!is_untranslated(f, l) && l != f.entry) switch_labels.insert(l);
  if (!cuts.empty()) {
    emit_pieces(f, cuts, resumes, switch_labels, emit_body, body, regs_of, need_old, need_val, units);
    return;
  }
  emit_body(0, 0xFFFFFFFFu);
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
        for (const char* form : {"(", "_OR(", "_AT(", "_PC("})
          if (span.find(std::string(*k == 'l' ? "TAV_LOAD" : "TAV_STORE") + form + std::to_string(w) + ",") !=
                  std::string::npos &&
              std::find(noted.begin(), noted.end(), k + std::to_string(w)) == noted.end())
            noted.push_back(k + std::to_string(w));
  }

  std::string s;
  if (region) {
    s = fn_decl_prefix().substr(0, fn_decl_prefix().size() - 5) + "void psx_alias_body_" + hex8(f.entry) +
        "(CPUState* cpu, uint32_t entry) {\n";
  } else if (dc) {
    s = direct_entry_decl(f.entry) + " {\n";
  } else {
    s = fn_decl_prefix() + fname(f.entry) + "(CPUState* cpu) {\n";
  }
  // A function whose loop pass goes round inside its copy has its registers
  // allocated loop by loop (TAV_PASS_FN), so that the pass keeps its live
  // set in host registers. A pass that goes round through the head's test
  // in the checked code keeps one region: the moves on the borders of the
  // loop's region, which that loop crosses every pass, cost more there
  // (the guest loops' call and table loops, 3.3 -> 4.3 ms).
  if (!pass_text.empty() && (pass_round_in_copy_ || opt_.kind == Kind::Bios)) {
    const size_t c = s.rfind("extern \"C\" ", 0) == 0 ? 11 : 0;
    s.insert(c, "TAV_PASS_FN ");
  }
  if (need_old) s += "  uint32_t ld_old = 0;\n";
  if (need_val) s += "  uint32_t ld_val = 0;\n";
  if (fast()) {
    if (!lean_charges_.empty()) s += "  uint32_t tav_bi = 0, tav_bn = 0;\n";
    s += std::string(lean_ ? kLeanLocals : kFullLocals) + "tav_at = " + lit(f.entry) + ";\n  (void)tav_gate;\n  (void)tav_mdr;\n  (void)tav_mlim;\n  (void)tav_ltm;\n  (void)tav_kept;\n  (void)tav_dv;\n";
    for (int r : used)
      s += gpr_ref_ ? "  uint32_t& r" + std::to_string(r) + " = cpu->gpr[" + std::to_string(r) + "];\n"
                    : "  uint32_t r" + std::to_string(r) + " = 0;\n";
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
  // A direct call starts at the entry with the caller's clock. Its caller
  // made the pending PC 0 (no label to start at): the BIOS's direct entry
  // goes there before it asks for one.
  const std::string dc_start =
      !dc ? ""
          : "  if (tav_dc) {\n    tav_clk = tav_in_clk;\n    tav_lim = tav_in_lim;\n    tav_spl = tav_in_spl;\n"
            "    tav_gate = tav_in_gate;\n    TAV_DERIVE();\n" +
                std::string(keeps ? "    tav_kept = 1;\n    tav_dv = TAV_DV_CLEAN;\n" : "") + reload_regs() +
                "    goto L_" + hex8(f.entry) + ";\n  }\n";
  if (bios) s += dc_start;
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
  if (dc && !bios) s += dc_start;
  if (fast()) {
    // The top: registers and the clock taken from the runtime, then on to
    // the start; a resume point outside the function leaves there.
    s += "L_top:\n" + reload_regs() + "  TAV_IN();\n  switch (tav_at) {\n";
    for (uint32_t r : resumes) s += "    case " + lit(r) + ": goto L_" + hex8(r) + ";\n";
    for (uint32_t c : lean_charges_) s += "    case " + lit(c | 1u) + ": goto C_" + hex8(c) + ";\n";
    s += "    default: cpu->pc = tav_at; goto L_exit;\n  }\n";
  }
  s += body + pass_part + lean_tails();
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
  // The counts the locals hold, added to the runtime's (TAV_WB's part).
  auto noted_back = [&]() {
    std::string wb;
    for (const std::string& k : noted)
      wb += std::string(k[0] == 'l' ? "TAV_RAM_LOAD_COUNTS(" : "TAV_RAM_STORE_COUNTS(") + k[1] + ", tav_n" + k +
            "), tav_n" + k + " = 0, ";
    return wb;
  };
  if (fast() && lean_) {
    s = kLeanBegin + s + kLeanEnd;
  } else if (note_all && !noted.empty()) {
    s = "#undef TAV_WB\n#define TAV_WB() (" + noted_back() + "(void)0)\n" + s +
        "#undef TAV_WB\n#define TAV_WB() ((void)0)\n\n";
  } else if (defer_wb_) {
    std::string wb = "#undef TAV_WB\n#define TAV_WB() (";
    if (!gpr_ref_)
      for (int r : written) wb += "cpu->gpr[" + std::to_string(r) + "] = r" + std::to_string(r) + ", ";
    if (hilo_local_ && hilo_writes) wb += "cpu->lo = (uint32_t)tav_hilo, cpu->hi = (uint32_t)(tav_hilo >> 32), ";
    // The ready cycle moves at a start and at a read of a result due in
    // one cycle (TAV_MDR_PUT, empty here).
    const bool mdr = hilo_local_ && (unit_starts || unit_reads);
    if (mdr) wb += "cpu->muldiv_ready_cycle = tav_mdr, ";
    if (dcn_local) wb += "g_game_compiled_dispatches += tav_dcn, tav_dcn = 0, ";
    wb += noted_back();
    wb += "(void)0)\n#undef TAV_W\n#define TAV_W(d, e) (r##d = (e))\n";
    std::string unwb = "#undef TAV_WB\n#define TAV_WB() ((void)0)\n#undef TAV_W\n#define TAV_W(d, e) (r##d = (e), cpu->gpr[d] = r##d)\n";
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
  gpr_ref_ = false;
  out += s;
  if (region) emit_alias_region(f, out);
  units.push_back(Unit{out, calls_in(f, 0, 0xFFFFFFFFu, true), {}, is_cold(f), lean_});
}

// A run of word loads and stores at order[i..] off one base register that
// none of them writes, inside one block, with no load delay between them
// or on their edges: its length (0: no run here). Its accesses lie within
// kRunSpan bytes of each other, all at the same alignment.
size_t Generator::access_run(const Func& f, const std::vector<uint32_t>& order, size_t i,
                             const std::set<uint32_t>& starts, const std::set<uint32_t>& labels,
                             const std::set<uint32_t>& pass_exits) const {
  const Insn first = at(order[i]);
  const int base = first.rs;
  if (base == 0) return 0;
  // The load before an instruction whose old value it still sees.
  auto delayed = [&](uint32_t a, const Insn& x) {
    if (!f.insns.count(a - 4) || starts.count(a) || !load_delay_at(a - 4)) return false;
    const Insn prev = at(a - 4);
    return is_load(prev.op) && prev.rt != 0 && (reads_reg(x, prev.rt) || dest_reg(x) == prev.rt);
  };
  // Between the accesses: plain register operations that cannot trap and
  // leave the base as it is.
  auto between = [&](const Insn& x) {
    return ((x.op >= Op::SLL && x.op <= Op::SRAV) || (x.op >= Op::ADDU && x.op <= Op::SLTU) ||
            (x.op >= Op::ADDIU && x.op <= Op::LUI)) &&
           x.op != Op::SUB && dest_reg(x) != base;
  };
  if (first.op != Op::LW && first.op != Op::SW) return 0;
  int32_t lo = (int32_t)first.imm_s, hi = lo;
  size_t n = 0;
  for (size_t k = i; k < order.size(); ++k) {
    const uint32_t a = order[k];
    const Insn x = at(a);
    if (k > i && (order[k - 1] + 4 != a || starts.count(a) || labels.count(a))) break;
    if (is_untranslated(f, a) || pass_exits.count(a) || delayed(a, x)) break;
    if (between(x)) {
      ++n;
      continue;
    }
    if ((x.op != Op::LW && x.op != Op::SW) || x.rs != base) break;
    if (x.op == Op::LW && (x.rt == base || x.rt == 0)) break;
    if (((x.imm_s - first.imm_s) & 3) != 0) break;
    const int32_t l = std::min(lo, (int32_t)x.imm_s), h = std::max(hi, (int32_t)x.imm_s);
    if (h - l > kRunSpan) break;
    lo = l, hi = h;
    ++n;
  }
  // The run ends with an access, and the instruction after it must not see
  // a loaded register's old value.
  while (n != 0) {
    const uint32_t last = order[i + n - 1];
    const Insn x = at(last);
    if (x.op != Op::LW && x.op != Op::SW) {
      --n;
      continue;
    }
    if (x.op != Op::LW || !f.insns.count(last + 4) || !delayed(last + 4, at(last + 4))) break;
    --n;
  }
  size_t accesses = 0;
  for (size_t k = i; k < i + n; ++k) accesses += at(order[k]).op == Op::LW || at(order[k]).op == Op::SW;
  return accesses >= kRunMin ? n : 0;
}

// The run's accesses under one test of the whole span (TAV_RUN_LOADS_OK,
// TAV_RUN_OK): where it passes, each is a plain copy at its place in RAM
// and the counts and the store PC are made once after them; otherwise each
// takes its own form, traps and slow halves as without the run.
std::string Generator::emit_run(const Func& f, const std::vector<uint32_t>& order, size_t i, size_t n) {
  const Insn first = at(order[i]);
  int32_t lo = (int32_t)first.imm_s, hi = lo;
  bool stores = false;
  uint32_t last_store = 0;
  size_t nl = 0, ns = 0;
  for (size_t k = i; k < i + n; ++k) {
    const Insn x = at(order[k]);
    if (x.op != Op::LW && x.op != Op::SW) continue;
    lo = std::min(lo, (int32_t)x.imm_s), hi = std::max(hi, (int32_t)x.imm_s);
    if (x.op == Op::SW) stores = true, last_store = order[k], ++ns;
    else ++nl;
  }
  const std::string span = std::to_string(hi - lo) + "u";
  std::string s = "  {\n  uint8_t* tav_rp;\n  if (" +
                  std::string(stores ? "TAV_RUN_OK(" : "TAV_RUN_LOADS_OK(") + reg(first.rs, -1) + " + " + num((uint32_t)lo) +
                  ", " + span + (stores ? nl ? ", TAV_RUN_BOTH" : ", TAV_RUN_STORES" : "") + ", tav_rp)) {\n";
  run_lo_ = lo;
  run_ = true;
  for (size_t k = i; k < i + n; ++k) s += emit_with_sites(f, order[k], at(order[k]), -1);
  run_ = false;
  for (size_t k = 0; k < nl; ++k) s += "  TAV_NOTE_LOAD(4);\n";
  for (size_t k = 0; k < ns; ++k) s += "  TAV_NOTE_STORE(4);\n";
  if (stores) s += "  g_debug_last_store_pc = " + lit(last_store) + ";\n";
  s += "  } else {\n";
  for (size_t k = i; k < i + n; ++k) s += emit_with_sites(f, order[k], at(order[k]), -1);
  return s + "  }\n  }\n";
}

// A block's code after its charge under one test of the precision hooks:
// while they are on, the code with its sites (each still asks the gates
// word, which a slow half may take again); while they are off, the same
// code with every site's test answered at compile time. A slow half in
// the block that finds the hooks turned on leaves the block's remaining
// sites out: the change is seen at the next block, as a change the runtime
// makes between two takings of its state is seen at the next one. Code
// with a label inside, or with no site, stays as it is.
std::string Generator::split_block(const std::string& code) {
  if (code.find("TAV_PGXP(") == std::string::npos && code.find("TAV_P(") == std::string::npos &&
      code.find("TAV_NOP(") == std::string::npos)
    return code;
  for (size_t p = code.find(":\n"); p != std::string::npos; p = code.find(":\n", p + 1)) {
    const size_t line = code.rfind('\n', p);
    const std::string l = code.substr(line == std::string::npos ? 0 : line + 1, p - (line == std::string::npos ? 0 : line + 1));
    if (!l.empty() && l.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_") == std::string::npos)
      return code;
  }
  return "  if (TAV_PGXP_BLOCK()) {\n" + code + "  } else {\n" + kSitesOff + code + kSitesOn + "  }\n";
}

// A lean function's shared tails: the full check of a safe point, then
// the function starts again at the target (or, leaving it, goes to the
// dispatcher while the function trace wants every dispatch); a block
// charge at the limit, after which a block the slice runner ran leaves
// the function, else the function goes on after the block's charge.
std::string Generator::lean_tails() const {
  std::string s;
  if (lean_safe_) s += "L_safe:\n  TAV_OUT();\n  psx_check_interrupts_at(cpu, tav_at);\n  goto L_top;\n";
  if (lean_safe_leave_)
    s += "L_safe_leave:\n  TAV_OUT();\n  psx_check_interrupts_at(cpu, tav_at);\n"
         "  if (!fntrace_dispatch_quiet()) {\n    cpu->pc = tav_at;\n    goto L_out;\n  }\n  goto L_top;\n";
  if (!lean_charges_.empty())
    s += "L_charge:\n  if (tav_block_run(cpu, tav_at & ~1u, tav_bi, tav_bn, tav_clk, tav_spl)) goto L_out;\n"
         "  goto L_top;\n";
  return s;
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

}  // namespace codegen
