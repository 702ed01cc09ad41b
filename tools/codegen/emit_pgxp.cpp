// The precision-geometry hooks of generated code. The interpreter reports
// every load, store, ALU result, HI/LO move, multiply/divide and COP2
// transfer to one of five hooks after the instruction produced its result;
// translated code makes the same calls at the same instructions, in the
// same order and with the same arguments, so that the precise shadow does
// not depend on which of the two ran the code.
//
// Each site costs one test in the hot path (linked code: the gates word's
// bit for the hook table, which the function reads again wherever it takes
// the runtime's state; the engine installs the table only while it is
// active) and one call of a
// per-file cold stub behind it, which takes only the words the hook needs.
// The hooks touch no guest state and no clock, so no clock hand-over
// surrounds them. Code linked into the program (the game, the built-in
// BIOS) calls the hooks directly; shards and BIOS modules reach the hooks
// through slot 43 of their service table. BIOS modules test the runtime's
// pointer at each site through slot 63 (a table whose slot 63 is null has
// no hooks); the game, the built-in BIOS and shards test their gates word,
// which holds whether that pointer was set when they took it.
#include "emit_pgxp.h"

#include <cstdio>

#include "base/mips_decode.h"
#include "emit_literals.h"

namespace codegen {

namespace {

bool linked(Kind kind) { return kind == Kind::Game || kind == Kind::Bios; }

const char* kPrelude = R"(
// Precision-geometry hooks: one test of the table at each site, the call in
// a cold stub (the table is empty while precise geometry is off).
#include "core/enhancements.h"
[[gnu::noinline, gnu::cold, maybe_unused]] static void tav_pgxp_load(CPUState* cpu, uint32_t w, uint32_t a, uint32_t v) {
  psx_pgxp_load(cpu, w, a, v);
}
[[gnu::noinline, gnu::cold, maybe_unused]] static void tav_pgxp_store(CPUState* cpu, uint32_t w, uint32_t a, uint32_t v) {
  psx_pgxp_store(cpu, w, a, v);
}
[[gnu::noinline, gnu::cold, maybe_unused]] static void tav_pgxp_alu(CPUState* cpu, uint32_t w, uint32_t r, uint32_t a, uint32_t b) {
  psx_pgxp_alu(cpu, w, r, a, b);
}
// The ALU hook of the instruction's class, which the generator knows:
// a bare result, a register move, LUI, a bitwise operation.
[[gnu::noinline, gnu::cold, maybe_unused]] static void tav_pgxp_raw(CPUState* cpu, uint32_t w, uint32_t r, uint32_t a, uint32_t b) {
  psx_pgxp_alu_as(PSX_PGXP_ALU_BARE, cpu, w, r, a, b);
}
[[gnu::noinline, gnu::cold, maybe_unused]] static void tav_pgxp_mov(CPUState* cpu, uint32_t w, uint32_t r, uint32_t a, uint32_t b) {
  psx_pgxp_alu_as(PSX_PGXP_ALU_MOVE, cpu, w, r, a, b);
}
[[gnu::noinline, gnu::cold, maybe_unused]] static void tav_pgxp_lui(CPUState* cpu, uint32_t w, uint32_t r, uint32_t,
                                                                  uint32_t) {
  psx_pgxp_alu_as(PSX_PGXP_ALU_LUI, cpu, w, r, 0u, 0u);
}
[[gnu::noinline, gnu::cold, maybe_unused]] static void tav_pgxp_bit(CPUState* cpu, uint32_t w, uint32_t r, uint32_t a, uint32_t b) {
  psx_pgxp_alu_as(PSX_PGXP_ALU_BITWISE, cpu, w, r, a, b);
}
[[gnu::noinline, gnu::cold, maybe_unused]] static void tav_pgxp_muldiv(CPUState* cpu, uint32_t w, uint32_t hi, uint32_t lo,
                                                                     uint32_t a, uint32_t b) {
  psx_pgxp_muldiv(cpu, w, hi, lo, a, b);
}
[[gnu::noinline, gnu::cold, maybe_unused]] static void tav_pgxp_cop2(CPUState* cpu, uint32_t w, uint32_t v, uint32_t a) {
  psx_pgxp_cop2(cpu, w, v, a);
}
// MFC2, CFC2 and SWC2 report the register word transferred; reading it
// again is free of side effects and happens only while the hooks are on.
[[gnu::noinline, gnu::cold, maybe_unused]] static void tav_pgxp_cop2_read(CPUState* cpu, uint32_t w, uint32_t ctrl,
                                                                        uint32_t r, uint32_t a) {
  psx_pgxp_cop2(cpu, w, ctrl ? gte_read_ctrl(cpu, r) : gte_read_data(cpu, r), a);
}
#define TAV_PGXP(kind, ...)                                                                 \
  do {                                                                                      \
    if (__builtin_expect(TAV_PGXP_ON(), 0)) tav_pgxp_##kind(cpu, __VA_ARGS__);                    \
  } while (0)
)";

// The same stubs for code that reaches the runtime only through its
// service table.
const char* kTablePrelude = R"(
// Precision-geometry hooks: one test of the runtime's hook pointer (slot 63,
// null while precise geometry is off) at each site, the call through the
// five hooks of slot 43 in a cold stub.
namespace tav_shard {
template <typename F>
static inline F tav_pgxp_hook(int i) {
  return reinterpret_cast<F>(static_cast<void* const*>(s_cb[43])[i]);
}
[[gnu::noinline, gnu::cold, maybe_unused]] static void tav_pgxp_load(CPUState* cpu, uint32_t w, uint32_t a, uint32_t v) {
  tav_pgxp_hook<void (*)(CPUState*, uint32_t, uint32_t, uint32_t)>(0)(cpu, w, a, v);
}
[[gnu::noinline, gnu::cold, maybe_unused]] static void tav_pgxp_store(CPUState* cpu, uint32_t w, uint32_t a, uint32_t v) {
  tav_pgxp_hook<void (*)(CPUState*, uint32_t, uint32_t, uint32_t)>(1)(cpu, w, a, v);
}
[[gnu::noinline, gnu::cold, maybe_unused]] static void tav_pgxp_alu(CPUState* cpu, uint32_t w, uint32_t r, uint32_t a, uint32_t b) {
  tav_pgxp_hook<void (*)(CPUState*, uint32_t, uint32_t, uint32_t, uint32_t)>(2)(cpu, w, r, a, b);
}
[[gnu::noinline, gnu::cold, maybe_unused]] static void tav_pgxp_muldiv(CPUState* cpu, uint32_t w, uint32_t hi, uint32_t lo,
                                                                     uint32_t a, uint32_t b) {
  tav_pgxp_hook<void (*)(CPUState*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t)>(3)(cpu, w, hi, lo, a, b);
}
[[gnu::noinline, gnu::cold, maybe_unused]] static void tav_pgxp_cop2(CPUState* cpu, uint32_t w, uint32_t v, uint32_t a) {
  tav_pgxp_hook<void (*)(CPUState*, uint32_t, uint32_t, uint32_t)>(4)(cpu, w, v, a);
}
[[gnu::noinline, gnu::cold, maybe_unused]] static void tav_pgxp_cop2_read(CPUState* cpu, uint32_t w, uint32_t ctrl,
                                                                        uint32_t r, uint32_t a) {
  tav_pgxp_cop2(cpu, w, ctrl ? gte_read_ctrl(cpu, r) : gte_read_data(cpu, r), a);
}
}  // namespace tav_shard
)";

// The site's test: a BIOS module (the table form) asks the pointer itself;
// a shard (the fast form) asks the gates word's bit, as linked code does,
// which its function took from that pointer (tav_gates).
const char* kTableSiteTest = R"(#define TAV_PGXP(kind, ...)                                                                                  \
  do {                                                                                                       \
    if (__builtin_expect(tav_shard::tav_pgxp_live(), 0)) tav_shard::tav_pgxp_##kind(cpu, __VA_ARGS__);      \
  } while (0)
)";
const char* kGateSiteTest = R"(#define TAV_PGXP(kind, ...)                                                            \
  do {                                                                                 \
    if (__builtin_expect(TAV_PGXP_ON(), 0)) tav_shard::tav_pgxp_##kind(cpu, __VA_ARGS__);  \
  } while (0)
)";

// One site: TAV_PGXP(kind, instruction word, args).
std::string site(const char* kind, const Insn& in, const std::string& args) {
  return std::string("  TAV_PGXP(") + kind + ", " + lit(in.word) + ", " + args + ");\n";
}

// An ALU site: code linked into the program calls the hook of the
// instruction's class (b: its second operand, known here for the forms
// whose class depends on it), the rest the decoding hook.
std::string alu_site(Kind kind, const Insn& in, const std::string& args) {
  return site(pgxp_alu_kind(kind, in).c_str(), in, args);
}

}  // namespace

std::string pgxp_alu_kind(Kind kind, const Insn& in) {
  if (!linked(kind)) return "alu";
  // The class depends on the second operand where it is an immediate.
  const bool itype = in.op >= Op::ADDI && in.op <= Op::LUI;
  const bool zero_ext = in.op == Op::ANDI || in.op == Op::ORI || in.op == Op::XORI;
  switch (psx_pgxp_alu_class(in.word, itype ? (zero_ext ? in.imm_u : in.imm_s) : 0u)) {
    case PSX_PGXP_ALU_BARE: return "raw";
    case PSX_PGXP_ALU_MOVE: return "mov";
    case PSX_PGXP_ALU_LUI: return "lui";
    default: return "bit";
  }
}

std::string pgxp_prelude(Kind kind) {
  // A NOP's site: its empty result, of the class the hook takes it as.
  const std::string nop = std::string("#define TAV_NOP() TAV_PGXP(") + pgxp_alu_kind(kind, decode(0)) +
                          ", 0x00000000u, 0u, 0u, 0u)\n";
  if (linked(kind)) return kPrelude + nop;
  return std::string(kTablePrelude) + (kind == Kind::Shard ? kGateSiteTest : kTableSiteTest) + nop;
}

std::string pgxp_lwc2(Kind kind, const Insn& in) {
  (void)kind;
  return "  " + site("cop2", in, "v, a");
}

std::string pgxp_wrap(Kind kind, const Insn& in, const PgxpReg& reg, const std::string& plain) {
  const int dst = dest_reg(in);
  // Operands as the instruction read them: a register it overwrites is
  // kept in a local first.
  std::string keep;
  auto before = [&](int r, const char* name) -> std::string {
    if (r == 0 || r != dst) return reg(r, false);
    keep += std::string(keep.empty() ? "  { const uint32_t " : ", ") + name + " = " + reg(r, false);
    return name;
  };
  auto result = [&]() { return dst != 0 ? reg(dst, true) : std::string("0u"); };
  auto address = [&]() -> std::string {
    const std::string a = reg(in.rs, false) + " + " + num(in.imm_s);
    if (in.rs == 0 || in.rs != dst) return a;
    keep += "  { const uint32_t tav_pa = " + a;
    return "tav_pa";
  };
  std::string call;
  switch (in.op) {
    case Op::SLL: case Op::SRL: case Op::SRA: {
      const std::string b = before(in.rt, "tav_pb");
      call = alu_site(kind, in, result() + ", " + b + ", " + num(in.sa));
      break;
    }
    case Op::SLLV: case Op::SRLV: case Op::SRAV: {
      const std::string a = before(in.rs, "tav_pa"), b = before(in.rt, "tav_pb");
      call = alu_site(kind, in, result() + ", " + b + ", " + a);
      break;
    }
    case Op::ADD: case Op::ADDU: case Op::SUB: case Op::SUBU: case Op::AND: case Op::OR: case Op::XOR:
    case Op::NOR: case Op::SLT: case Op::SLTU: {
      const std::string a = before(in.rs, "tav_pa"), b = before(in.rt, "tav_pb");
      call = alu_site(kind, in, result() + ", " + a + ", " + b);
      break;
    }
    case Op::ADDI: case Op::ADDIU: case Op::SLTI: case Op::SLTIU: case Op::ANDI: case Op::ORI: case Op::XORI: {
      const bool zero_ext = in.op == Op::ANDI || in.op == Op::ORI || in.op == Op::XORI;
      const std::string a = before(in.rs, "tav_pa");
      const uint32_t imm = zero_ext ? in.imm_u : in.imm_s;
      call = alu_site(kind, in, result() + ", " + a + ", " + num(imm));
      break;
    }
    case Op::LUI: call = alu_site(kind, in, result() + ", 0u, 0u"); break;
    case Op::MFHI: case Op::MFLO: {
      const std::string v = reg(in.op == Op::MFHI ? kPgxpHi : kPgxpLo, false);
      call = alu_site(kind, in, v + ", " + v + ", 0u");
      break;
    }
    case Op::MTHI: case Op::MTLO: call = alu_site(kind, in, reg(in.rs, false) + ", " + reg(in.rs, false) + ", 0u"); break;
    case Op::MULT: case Op::MULTU: case Op::DIV: case Op::DIVU:
      call = site("muldiv", in, reg(kPgxpHi, true) + ", " + reg(kPgxpLo, true) + ", " + reg(in.rs, false) + ", " +
                                    reg(in.rt, false));
      break;
    case Op::LB: case Op::LBU: case Op::LH: case Op::LHU: case Op::LW: case Op::LWL: case Op::LWR: {
      const std::string a = address();
      call = site("load", in, a + ", " + result());
      break;
    }
    case Op::SB: case Op::SH: case Op::SW: case Op::SWL: case Op::SWR: {
      const std::string v = reg(in.rt, false);
      const std::string cut = in.op == Op::SB ? "(" + v + " & 0xFFu)" : in.op == Op::SH ? "(" + v + " & 0xFFFFu)" : v;
      call = site("store", in, address() + ", " + cut);
      break;
    }
    // The register transferred, chosen here: SWC2 stores data register rt,
    // MFC2 and CFC2 move data or control register rd.
    case Op::SWC2: call = site("cop2_read", in, "0u, " + lit(in.rt) + ", " + address()); break;
    case Op::MFC2: case Op::CFC2:
      call = site("cop2_read", in, std::string(in.op == Op::CFC2 ? "1u, " : "0u, ") + lit(in.rd) + ", 0u");
      break;
    case Op::MTC2: case Op::CTC2: call = site("cop2", in, reg(in.rt, false) + ", 0u"); break;
    case Op::COP2_CMD: call = site("cop2", in, "0u, 0u"); break;
    default: return plain;  // LWC2 (inside its block), control transfers, COP0, traps
  }
  if (keep.empty()) return plain + call;
  return keep + ";\n" + plain + call + "  }\n";
}

}  // namespace codegen
