// Straight-line instructions: guest registers as host expressions, the
// calls into the runtime that hand the clock over, the exit sequence, and
// each plain instruction, memory access, coprocessor and multiply/divide
// operation in C++.
#include "codegen_internal.h"

#include "emit_pgxp.h"
#include "emit_prelude.h"
#include "emit_ws.h"

namespace codegen {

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
// register through to the record. A hot function of the built-in BIOS
// names the record's fields themselves (gpr_ref_): its locals and the
// record are one.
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
  if (select_) return "  r" + n + " = taken ? r" + n + " : (" + e + ");\n";
  if (defer_wb_) return "  r" + n + " = " + e + ";\n";
  if (fast()) return "  TAV_W(" + n + ", " + e + ");\n";
  return "  cpu->gpr[" + n + "] = " + e + ";\n";
}

// A call into the runtime that can read or move the clock: the fast form
// hands its clock over before and takes it back after.
std::string Generator::call(const std::string& stmt) const {
  if (fast()) return "  TAV_CALL(" + stmt + ");\n";
  return "  " + stmt + ";\n";
}

// The geometry engine's sites: a linked fast function keeps its clock
// while the engine is idle (TAV_GTE_MOVE, TAV_GTE_READ in the prelude);
// elsewhere the runtime's timing forms take the clock.
bool Generator::gte_linked() const { return fast() && !dll(); }

std::string Generator::gte_move(const std::string& stmt) const {
  if (gte_linked()) return "  TAV_GTE_MOVE(" + stmt + ");\n";
  return call("psx_gte_stall(cpu); " + stmt);
}

std::string Generator::gte_read(int reg, const std::string& stmt) const {
  const std::string r = std::to_string(reg) + "u";
  if (gte_linked()) return "  TAV_GTE_READ(" + r + ", " + stmt + ");\n";
  return call("psx_gte_read(cpu, " + r + "); " + stmt);
}

// An instruction with its sites: the precision hook after it (pgxp_wrap)
// unless emit_plain made it with the instruction.
std::string Generator::emit_with_sites(const Func& f, uint32_t pc, const Insn& in, int old_reg) {
  sited_ = false;
  const std::string plain = ws_backdrop_around(opt_.kind, pc, in, word_fn_, emit_plain(f, pc, in, old_reg));
  if (sited_) return plain;
  return pgxp_wrap(opt_.kind, in, [&](int r, bool after) { return reg(r, after ? -1 : old_reg); }, plain);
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
  auto addr = [&]() { return "const uint32_t a = " + R(in.rs) + " + " + num(in.imm_s) + ";"; };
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
    if (!pass_exit_.empty() || (!bios && (opt_.kind == Kind::Shard || (in.rs == 0 && !(in.imm_s & mask))))) return "";
    if (fast()) return " TAV_ALIGN_TRAP(a, " + m + ", " + lit(pc) + ");";
    return " if (a & " + m + ") { psx_unaligned_access(cpu, a, " + lit(pc) + "); " + out + " }";
  };
  // The fast form's inline accesses (neither a lean function's nor a loop
  // pass's copy, nor in a function with a copy): their trap goes with the
  // slow half.
  const bool inline_access = fast() && !lean_ && pass_exit_.empty() && !with_pass_;
  // The trap of an access whose fast half is inline sits in its slow half:
  // the fast half's test takes aligned addresses alone, so a misaligned one
  // reaches the trap there before any access, as it would ahead of it. The
  // trap's mask ("" where the access needs none).
  auto trap_mask = [&](uint32_t mask) -> std::string {
    return mask == 0 || align(mask).empty() ? "" : std::to_string(mask) + "u";
  };
  // The value of a load of width w at a into v (zero-extended), with the
  // trap of mask m in its slow half where m is given (inline accesses only).
  auto fetch = [&](int w, const std::string& a, const char* v = "v", const std::string& m = "") -> std::string {
    const char* slow = w == 4 ? "psx_native_span_word" : w == 2 ? "psx_native_span_half" : "psx_native_span_byte";
    const std::string d = std::string(" uint32_t ") + v + ";", args = std::to_string(w) + ", " + v + ", " + a;
    if (fast() && lean_) return d + " TAV_LOAD_SLOW(" + args + ");";
    if (fast() && !pass_exit_.empty())
      return d + " TAV_LOAD_OR(" + args + ", TAV_PASS_MEM_GATES, goto " + pass_exit_ + ");";
    if (fast() && !m.empty()) return d + " TAV_LOAD_AT(" + args + ", " + m + ", " + lit(pc) + ");";
    if (fast()) return d + " TAV_LOAD(" + args + ");";
    return std::string(" const uint32_t ") + v + " = " + slow + "(cpu, " + a + ");";
  };
  // The address, its trap and the value of an aligned load of width w.
  auto fetch_checked = [&](int w, uint32_t mask) -> std::string {
    if (inline_access) return addr() + fetch(w, "a", "v", trap_mask(mask));
    return addr() + align(mask) + fetch(w, "a");
  };
  // An access of a run that passed its one test: a plain copy at its
  // place from the run's start (tav_rp).
  const std::string run_at = std::to_string((int32_t)in.imm_s - run_lo_) + "u";
  auto load = [&](int w, uint32_t mask, const std::string& expr) -> std::string {
    if (run_) return "  { uint32_t v; TAV_RUN_LOAD(v, " + run_at + ");\n" + set(in.rt, expr) + "  }\n";
    std::string s = "  { " + fetch_checked(w, mask) + "\n";
    if (in.rt == 0) return s + "  (void)v; }\n";
    return s + set(in.rt, expr) + "  }\n";
  };
  // A halfword or word load in game code: the value's widescreen site and
  // the load's precision site behind one test (TAV_WL, the address in a).
  auto load_sited = [&](int w, uint32_t mask, const std::string& value) -> std::string {
    sited_ = true;
    return "  { " + fetch_checked(w, mask) + "\n  TAV_WL" + ws_form(pc) + "(" + std::to_string(in.rt) + ", " +
           lit(pc) + ", " + lit(in.word) + ", " + value + "); }\n";
  };
  // A store of the low w bytes of v at a. An inline store writes the store
  // PC on either half once the address has passed its tests (TAV_STORE_PC)
  // and takes the trap of mask m in its slow half where m is given
  // (TAV_STORE_AT); the other forms write it before.
  auto put = [&](int w, const std::string& a, const std::string& v, const std::string& m = "") -> std::string {
    const char* slow = w == 4 ? "psx_native_store_word" : w == 2 ? "psx_native_store_half" : "psx_native_store_byte";
    const std::string args = std::to_string(w) + ", " + a + ", " + v;
    const std::string at = " g_debug_last_store_pc = " + lit(pc) + ";";
    if (fast() && lean_) return at + " TAV_STORE_SLOW(" + args + ");";
    if (fast() && !pass_exit_.empty())
      return at + " TAV_STORE_OR(" + args + ", TAV_PASS_MEM_GATES, goto " + pass_exit_ + ");";
    if (fast() && !m.empty()) return " TAV_STORE_AT(" + args + ", " + m + ", " + lit(pc) + ");";
    if (fast() && with_pass_) return at + " TAV_STORE(" + args + ");";
    if (fast()) return " TAV_STORE_PC(" + args + ", " + lit(pc) + ");";
    return at + " " + slow + "(cpu, " + a + ", " + v + ");";
  };
  auto store = [&](int w, uint32_t mask) -> std::string {
    if (run_) return "  TAV_RUN_STORE(" + run_at + ", " + R(in.rt) + ");\n";
    if (inline_access) return "  { " + addr() + put(w, "a", R(in.rt), trap_mask(mask)) + " }\n";
    return "  { " + addr() + align(mask) + put(w, "a", R(in.rt)) + " }\n";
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
  // The fast form writes an instruction, the register it writes and its
  // precision site as one form where its operands are the plain ones: TAV_P,
  // and in game code, where a widescreen site comes first, TAV_WV (a value
  // site), TAV_WC (a compare site) and TAV_WL (a load's value), the two
  // sites behind one test (sited_: the precision site is made here).
  const bool merge = fast() && !pass_copy_ && !select_ && old_reg < 0 && dest_reg(in) != 0 &&
                     ws_backdrop_around(opt_.kind, pc, in, word_fn_, "").empty();
  auto pgxp = [&](const std::string& a, const std::string& b, const std::string& e) -> std::string {
    if (!merge) return "";
    sited_ = true;
    return "  TAV_P(" + pgxp_alu_kind(opt_.kind, in) + ", " + std::to_string(dest_reg(in)) + ", " + lit(in.word) + ", " +
           a + ", " + b + ", " + e + ");\n";
  };
  auto sited = [&](const char* kind, const std::string& a, const std::string& b, const std::string& e) -> std::string {
    if (!merge || !ws) return "";
    sited_ = true;
    return std::string("  TAV_W") + kind + form + "(" + pgxp_alu_kind(opt_.kind, in) + ", " +
           std::to_string(dest_reg(in)) + ", " + site + ", " + a + ", " + b + ", " + e + ");\n";
  };
  auto either = [](const std::string& merged, const std::string& plain) { return merged.empty() ? plain : merged; };
  const std::string sa = num(in.sa);
  const uint32_t code = mips::code_of(in.word);
  switch (in.op) {
    case Op::SLL:
      if (in.word == 0) {
        // A NOP still reports its (empty) result to the precision hook.
        if (!fast() || pass_copy_ || select_) return "  /* nop */\n";
        sited_ = true;
        return "  TAV_NOP();\n";
      }
      return either(pgxp(rt, sa, rt + " << " + std::to_string(in.sa)), set(in.rd, rt + " << " + std::to_string(in.sa)));
    case Op::SRL:
      return either(pgxp(rt, sa, rt + " >> " + std::to_string(in.sa)), set(in.rd, rt + " >> " + std::to_string(in.sa)));
    case Op::SRA: {
      const std::string e = "(uint32_t)((int32_t)" + rt + " >> " + std::to_string(in.sa) + ")";
      return either(pgxp(rt, sa, e), set(in.rd, e));
    }
    case Op::SLLV: return either(pgxp(rt, rs, rt + " << (" + rs + " & 31u)"), set(in.rd, rt + " << (" + rs + " & 31u)"));
    case Op::SRLV: return either(pgxp(rt, rs, rt + " >> (" + rs + " & 31u)"), set(in.rd, rt + " >> (" + rs + " & 31u)"));
    case Op::SRAV: {
      const std::string e = "(uint32_t)((int32_t)" + rt + " >> (" + rs + " & 31u))";
      return either(pgxp(rt, rs, e), set(in.rd, e));
    }
    case Op::ADDU: return either(pgxp(rs, rt, rs + " + " + rt), set(in.rd, rs + " + " + rt));
    case Op::SUBU:
      return either(sited("V", rs, rt, rs + " - " + rt), set(in.rd, ws_val(rs, rt, "(" + rs + " - " + rt + ")")));
    case Op::ADD:
    case Op::SUB:
    case Op::ADDI: {
      std::string b = in.op == Op::ADDI ? num(in.imm_s) : rt;
      int d = in.op == Op::ADDI ? in.rt : in.rd;
      const char* o = in.op == Op::SUB ? " - " : " + ";
      if (!bios) return either(sited("V", rs, b, rs + o + b), set(d, ws_val(rs, b, "(" + rs + o + b + ")")));
      // Signed overflow raises the trap before the register is written.
      std::string test = in.op == Op::SUB ? "((x ^ y) & (x ^ r)) >> 31" : "(~(x ^ y) & (x ^ r)) >> 31";
      std::string s = "  { const uint32_t x = " + rs + ", y = " + b + ", r = x" + o + "y; if (" + test + ") { " +
                      sync + "psx_arith_overflow(cpu); " + out + " }\n";
      return s + set(d, "r") + "  }\n";
    }
    case Op::AND:
      return either(sited("V", rs, rt, rs + " & " + rt), set(in.rd, ws_val(rs, rt, "(" + rs + " & " + rt + ")")));
    case Op::OR: return either(pgxp(rs, rt, rs + " | " + rt), set(in.rd, rs + " | " + rt));
    case Op::XOR: return either(pgxp(rs, rt, rs + " ^ " + rt), set(in.rd, rs + " ^ " + rt));
    case Op::NOR: return either(pgxp(rs, rt, "~(" + rs + " | " + rt + ")"), set(in.rd, "~(" + rs + " | " + rt + ")"));
    // A register below itself, or unsigned below zero, is never true (and
    // a compare that says so warns).
    case Op::SLT: {
      const bool never = in.rs == in.rt;
      const std::string e = never ? (in.rs ? "((void)" + rs + ", 0u)" : "0u")
                                  : "(int32_t)" + rs + " < (int32_t)" + rt + " ? 1u : 0u";
      return either(sited("C", rs, rt, e), set(in.rd, ws_cmp(rs, rt, never ? e : "(" + e + ")")));
    }
    case Op::SLTU: {
      const bool never = in.rt == 0 || in.rs == in.rt;
      const std::string e = never ? (in.rs ? "((void)" + rs + ", 0u)" : "0u") : rs + " < " + rt + " ? 1u : 0u";
      return either(sited("C", rs, rt, e), set(in.rd, ws_cmp(rs, rt, never ? e : "(" + e + ")")));
    }
    case Op::ADDIU: {
      const std::string b = num(in.imm_s);
      return either(sited("V", rs, b, rs + " + " + b), set(in.rt, ws_val(rs, b, "(" + rs + " + " + b + ")")));
    }
    case Op::SLTI: {
      const std::string b = num(in.imm_s), e = "(int32_t)" + rs + " < (int32_t)" + b + " ? 1u : 0u";
      return either(sited("C", rs, b, e), set(in.rt, ws_cmp(rs, b, "(" + e + ")")));
    }
    case Op::SLTIU: {
      const std::string b = num(in.imm_s), e = in.imm_s == 0 ? "0u" : rs + " < " + b + " ? 1u : 0u";
      return either(sited("C", rs, b, e), set(in.rt, ws_cmp(rs, b, in.imm_s == 0 ? e : "(" + e + ")")));
    }
    case Op::ANDI: return either(pgxp(rs, num(in.imm_u), rs + " & " + num(in.imm_u)), set(in.rt, rs + " & " + num(in.imm_u)));
    case Op::ORI: {
      const std::string b = num(in.imm_u);
      return either(sited("V", rs, b, rs + " | " + b), set(in.rt, ws_val(rs, b, "(" + rs + " | " + b + ")")));
    }
    case Op::XORI: return either(pgxp(rs, num(in.imm_u), rs + " ^ " + num(in.imm_u)), set(in.rt, rs + " ^ " + num(in.imm_u)));
    case Op::LUI: return either(sited("V", "0u", "0u", num(in.imm_u << 16)), set(in.rt, ws_val("0u", "0u", num(in.imm_u << 16))));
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
    case Op::LH:
      if (merge && ws) return load_sited(2, 1, "(uint32_t)(int32_t)(int16_t)v");
      return load(2, 1, ws_val("a", "0u", "(uint32_t)(int32_t)(int16_t)v"));
    case Op::LHU:
      if (merge && ws) return load_sited(2, 1, "v");
      return load(2, 1, ws_val("a", "0u", "v"));
    case Op::LW:
      if (merge && ws) return load_sited(4, 3, "v");
      return load(4, 3, ws_val("a", "0u", "v"));
    case Op::LWL:
    case Op::LWR: {
      std::string s = "  { " + addr() + fetch(4, "a & ~3u") + "\n";
      if (in.rt == 0) return s + "  (void)v; }\n";
      return s + set(in.rt, std::string(in.op == Op::LWL ? "tav_lwl(" : "tav_lwr(") + rt + ", v, a)") + "  }\n";
    }
    case Op::SB: return store(1, 0);
    case Op::SH:
      if (ws)
        return "  { " + addr() + align(1) + put(2, "a", "TAV_WS_ST" + form + "(" + site + ", " + R(in.rt) + ")") +
               " }\n";
      return store(2, 1);
    case Op::SW: return store(4, 3);
    case Op::SWL:
    case Op::SWR: {
      const std::string m = fetch(4, "a & ~3u", "m");
      return "  { " + addr() + m + put(4, "a & ~3u", std::string(in.op == Op::SWL ? "tav_swl" : "tav_swr") + "(m, " + rt + ", a)") +
             " }\n";
    }
    case Op::LWC2:
      return "  { " + fetch_checked(4, 3) + "\n" +
             gte_move("gte_write_data(cpu, " + std::to_string(in.rt) + "u, v)") + pgxp_lwc2(opt_.kind, in) + "  }\n";
    case Op::SWC2:
      return "  { " + addr() + align(3) + " uint32_t v = 0;\n" +
             gte_move("v = gte_read_data(cpu, " + std::to_string(in.rt) + "u)") +
             " " + put(4, "a", "v") + "\n  gte_precision_store_word(a, " +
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
      std::string s = "  { uint32_t v = 0;\n" +
                      gte_read(in.rt, "v = " + rd + "(cpu, " + std::to_string(in.rd) + "u)");
      if (in.rt == 0) return s + "  (void)v; }\n";
      return s + set(in.rt, "v") + "  }\n";
    }
    case Op::MTC2:
    case Op::CTC2:
      return gte_move(std::string(in.op == Op::MTC2 ? "gte_write_data" : "gte_write_ctrl") + "(cpu, " +
                      std::to_string(in.rd) + "u, " + rt + ")");
    case Op::COP2_CMD:
      if (gte_linked()) return "  TAV_GTE_CMD(" + lit(in.word & 0x1FFFFFFu) + ");\n";
      return call("gte_execute(cpu, " + lit(in.word & 0x1FFFFFFu) + ")");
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

}  // namespace codegen
