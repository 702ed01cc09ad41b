// Precision geometry: the CPU hooks. Called after an instruction produced
// its result (the interpreter directly, generated code through the core's
// hook table), each carries shadows from the instruction's sources to its
// destination: whole shadows and 16-bit halves through memory, moves and
// bit operations always; with CPU mode also precise scalars through shifts,
// additions, multiplications and divisions, packed halves through
// arithmetic, and shadows through HI/LO and the control registers.
//
// A hook is a fixed sequence of tests with no allocation and no loop. Every
// shadow a hook reads is copied before the destination is written, since
// the destination may be one of the sources.
#include <cmath>

#include "base/mips_decode.h"
#include "core/enhancements.h"
#include "pgxp_internal.h"

namespace Tavrun::PGXP {

namespace {

using namespace mips;

inline int32_t sext16(uint32_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v)); }
inline bool is_s16(uint32_t w) { return static_cast<int32_t>(w) == sext16(w); }
inline bool lo_eq(uint32_t a, uint32_t b) { return ((a ^ b) & 0xFFFFu) == 0; }
inline bool hi_eq(uint32_t a, uint32_t b) { return (a ^ b) <= 0xFFFFu; }

const Value kDead{};

inline const Value& gpr_or_dead(uint32_t r) { return r ? e.gpr[r] : kDead; }

bool x_match(const Value& s, uint32_t w) {
  return live(s) && (s.flags & kX) && !(s.flags & kUnclamped) && lo_eq(s.value, w);
}
bool y_match(const Value& s, uint32_t w) {
  return live(s) && (s.flags & kY) && !(s.flags & kUnclamped) && hi_eq(s.value, w);
}
bool complete(const Value& s, uint32_t w) {
  return live(s) && (s.flags & kX) && (s.flags & kY) && !(s.flags & kUnclamped) && s.value == w;
}
bool has_depth(const Value& s) { return live(s) && (s.flags & kZ) && s.z != 0; }

// D takes S's depth unless the other operand brings a depth of its own.
void keep_depth(Value& d, const Value& s, const Value* other) {
  if ((d.flags & (kX | kY)) != (kX | kY) || !has_depth(s)) return;
  if (other && has_depth(*other)) return;
  d.z = s.z;
  d.flags |= kZ;
}

inline double floor_precise(double v) { return std::floor(v * 65536.0); }

void write_scalar(uint32_t d, bool has, double v, uint32_t word) {
  if (has) set_scalar(e.gpr_s[d], v, word);
  else kill_scalar(e.gpr_s[d]);
}

// The bitwise rule: each half comes from the first operand that holds it
// precisely and whose word agrees with the result in the half's 11 screen
// bits; the precise value moves by what the operation changed above them.
void bitwise(Value& d, const Value& p1, uint32_t w1, const Value* p2, uint32_t w2, uint32_t r) {
  make_bare(d, r);
  const Value* ops[2] = {&p1, p2};
  uint32_t ws[2] = {w1, w2};
  if (p2 && !has_depth(p1) && has_depth(*p2)) {
    ops[0] = p2, ops[1] = &p1;
    const uint32_t t = ws[0];
    ws[0] = w2, ws[1] = t;
  }
  int from_x = -1, from_y = -1;
  for (int k = 0; k < 2 && from_x < 0; ++k) {
    const Value* s = ops[k];
    if (!s || !live(*s) || (s->flags & kUnclamped) || !(s->flags & kX) || !lo_eq(s->value, ws[k])) continue;
    if (!half_consistent(s->x, static_cast<int16_t>(ws[k]), (s->flags & kXLoose) != 0, e.preserve_projection != 0))
      continue;
    if (((r ^ ws[k]) & 0x7FFu) != 0) continue;
    d.x = static_cast<int32_t>(static_cast<uint32_t>(s->x) + (((r - ws[k]) & 0xFFFFu) << 16));
    d.flags |= static_cast<uint16_t>(kX | (s->flags & kXLoose));
    from_x = k;
  }
  if (from_x < 0 && (r & 0xFFFFu) == 0) {
    d.x = 0;
    d.flags |= kX;
  }
  for (int k = 0; k < 2 && from_y < 0; ++k) {
    const Value* s = ops[k];
    if (!s || !live(*s) || (s->flags & kUnclamped) || !(s->flags & kY) || !hi_eq(s->value, ws[k])) continue;
    if (!half_consistent(s->y, static_cast<int16_t>(ws[k] >> 16), (s->flags & kYLoose) != 0,
                         e.preserve_projection != 0))
      continue;
    if (((r ^ ws[k]) & 0x07FF0000u) != 0) continue;
    d.y = static_cast<int32_t>(static_cast<uint32_t>(s->y) + ((((r >> 16) - (ws[k] >> 16)) & 0xFFFFu) << 16));
    d.flags |= static_cast<uint16_t>(kY | (s->flags & kYLoose));
    from_y = k;
  }
  if (from_y < 0 && r <= 0xFFFFu) {
    d.y = 0;
    d.flags |= kY;
  }
  if (from_x >= 0 && from_x == from_y) keep_depth(d, *ops[from_x], ops[1 - from_x]);
}

// Packed halves through an addition or subtraction without carry or borrow
// between the halves (CPU mode).
void packed_halves(Value& d, const Value& a_s, uint32_t a, const Value& b_s, uint32_t b, uint32_t r, bool sub,
                   bool add_kind) {
  const int32_t low = sub ? static_cast<int32_t>(a & 0xFFFFu) - static_cast<int32_t>(b & 0xFFFFu)
                          : static_cast<int32_t>(a & 0xFFFFu) + static_cast<int32_t>(b & 0xFFFFu);
  const uint32_t expect = sub ? a - b : a + b;
  const bool ax = x_match(a_s, a), ay = y_match(a_s, a), bx = x_match(b_s, b), by = y_match(b_s, b);
  if (r != expect || low < 0 || low > 0xFFFF || !(ax || ay || bx || by)) {
    make_bare(d, r);
    return;
  }
  const uint32_t xa = ax ? static_cast<uint32_t>(a_s.x) : (a & 0xFFFFu) << 16;
  const uint32_t xb = bx ? static_cast<uint32_t>(b_s.x) : (b & 0xFFFFu) << 16;
  const uint32_t ya = ay ? static_cast<uint32_t>(a_s.y) : a & 0xFFFF0000u;
  const uint32_t yb = by ? static_cast<uint32_t>(b_s.y) : b & 0xFFFF0000u;
  Value out{};
  out.value = r;
  out.generation = e.gen;
  out.x = static_cast<int32_t>(sub ? xa - xb : xa + xb);
  out.y = static_cast<int32_t>(sub ? ya - yb : ya + yb);
  out.flags = kX | kY;
  auto loose = [&](const Value& s, uint32_t w) {
    if (!live(s) || (s.flags & kUnclamped)) return;
    if ((s.flags & kX) && (s.flags & kXLoose) && lo_eq(s.value, w)) out.flags |= kXLoose;
    if ((s.flags & kY) && (s.flags & kYLoose) && hi_eq(s.value, w)) out.flags |= kYLoose;
  };
  loose(a_s, a);
  loose(b_s, b);
  if (complete(a_s, a)) keep_depth(out, a_s, &b_s);
  else if (add_kind && complete(b_s, b)) keep_depth(out, b_s, &a_s);
  out.proj[0] = d.proj[0], out.proj[1] = d.proj[1], out.proj[2] = d.proj[2], out.proj[3] = d.proj[3];
  d = out;
  tag_clear(&d);
}

}  // namespace

// Scalar of register reg (0..33) for word: its record when current with
// that integer, else the one derived from a 16-bit shadow, else none.
bool scalar_of(uint32_t reg, uint32_t word, double* out) {
  if (reg == 0 || reg >= kGprEntries) return false;
  const Scalar& s = e.gpr_s[reg];
  if (s.generation == e.gen && static_cast<uint32_t>(s.integer) == word) {
    *out = s.value;
    return true;
  }
  const Value& v = e.gpr[reg];
  if (!live(v) || v.value != word || (v.flags & (kX | kY)) != (kX | kY)) return false;
  if (!is_s16(word) && word > 0xFFFFu) return false;
  if (static_cast<uint32_t>(v.y) != (word & 0xFFFF0000u)) return false;
  *out = v.x / 65536.0 + ((word <= 0xFFFFu && (word & 0x8000u)) ? 65536.0 : 0.0);
  return true;
}

void publish_half(Value* m, uint32_t address, uint32_t v, const Value* r, const double* scalar) {
  const uint32_t h = v & 0xFFFFu;
  const bool high = (address & 2u) != 0;
  if (!live(*m)) {
    m->x = m->y = 0;
    m->flags = 0;
    m->generation = e.gen;
    m->value = high ? h << 16 : h;
  }
  if (high) {
    m->value = (m->value & 0xFFFFu) | (h << 16);
    m->flags &= static_cast<uint16_t>(~(kY | kYLoose | kZ | kProj | kUnclamped));
  } else {
    m->value = (m->value & 0xFFFF0000u) | h;
    m->flags &= static_cast<uint16_t>(~(kX | kXLoose | kZ | kProj | kUnclamped));
  }
  m->z = 0;
  tag_clear(m);
  const int32_t hs = sext16(h);
  if (e.cpu_mode && scalar && *scalar - hs > -1.0 && *scalar - hs < 2.0) {
    const int32_t p = static_cast<int32_t>(floor_precise(*scalar));
    const bool loose = std::floor(*scalar) != hs;
    if (high) m->y = p, m->flags |= static_cast<uint16_t>(kY | (loose ? kYLoose : 0));
    else m->x = p, m->flags |= static_cast<uint16_t>(kX | (loose ? kXLoose : 0));
    return;
  }
  if (r && live(*r) && (r->flags & kX) && !(r->flags & kUnclamped) && (r->value & 0xFFFFu) == h) {
    const bool loose = (r->flags & kXLoose) != 0;
    if (high) m->y = r->x, m->flags |= static_cast<uint16_t>(kY | (loose ? kYLoose : 0));
    else m->x = r->x, m->flags |= static_cast<uint16_t>(kX | (loose ? kXLoose : 0));
  }
}

void immediate_halves(Value& d, const Value& s, uint64_t s_tag, uint32_t r, uint32_t sw, int32_t imm) {
  if (imm == 0) {
    if (!live(s)) {
      make_bare(d, r);
      return;
    }
    d = s;
    if (e.sources) tag_set(&d, s_tag);
    rebind(d, r);
    return;
  }
  const int32_t low = static_cast<int32_t>(sw & 0xFFFFu) + imm;
  const bool sx = x_match(s, sw), sy = y_match(s, sw);
  if (!e.cpu_mode || r != sw + static_cast<uint32_t>(imm) || low < 0 || low > 0xFFFF || !(sx || sy)) {
    make_bare(d, r);
    return;
  }
  Value out{};
  out.value = r;
  out.generation = e.gen;
  out.x = sx ? static_cast<int32_t>(static_cast<uint32_t>(s.x) + (static_cast<uint32_t>(imm) << 16))
             : static_cast<int32_t>((r & 0xFFFFu) << 16);
  const bool y_from_s = (s.flags & kY) && hi_eq(s.value, sw);
  out.y = y_from_s ? s.y : static_cast<int32_t>(sw & 0xFFFF0000u);
  out.flags = kX | kY;
  if ((s.flags & kX) && (s.flags & kXLoose) && lo_eq(s.value, sw)) out.flags |= kXLoose;
  if ((s.flags & kY) && (s.flags & kYLoose) && hi_eq(s.value, sw)) out.flags |= kYLoose;
  if (s.flags & kUnclamped) {
    out.y = static_cast<int32_t>(sw & 0xFFFF0000u);
    out.flags = kX | kY;
  }
  if (sx && y_from_s && (s.flags & kZ) && s.z != 0) {
    out.z = s.z;
    out.flags |= kZ;
  }
  out.proj[0] = d.proj[0], out.proj[1] = d.proj[1], out.proj[2] = d.proj[2], out.proj[3] = d.proj[3];
  d = out;
  tag_clear(&d);
}

}  // namespace Tavrun::PGXP

using namespace Tavrun::PGXP;

namespace {

// The whole rules of the load, store and coprocessor-2 hooks, after the
// call was counted (the hooks' entries settle the common cases first). They
// take the entries' own arguments where they came, so that the tail calls
// move nothing.
[[gnu::noipa]] void load_full(CPUState*, uint32_t instr, uint32_t address, uint32_t value) {
  const uint32_t rt = rt_of(instr);
  if (rt == 0) return;
  kill_scalar(e.gpr_s[rt]);
  Value& d = e.gpr[rt];
  const uint32_t op = op_of(instr);
  const uint32_t al = address & 3u;
  if (op == opc::LW || (op == opc::LWL && al == 3) || (op == opc::LWR && al == 0)) {  // whole-word LWL/LWR too
    Value* m = memory_shadow(address);
    if (!m) return make_bare(d, value);
    touch(m);
    if (!live(*m)) return make_bare(d, value);
    rebind(*m, value);
    copy_shadow(*m, d, value);
    return;
  }
  if (op == opc::LH || op == opc::LHU) {  // the upper half is an exact extension
    make_bare(d, value);
    d.y = static_cast<int32_t>(value & 0xFFFF0000u);
    d.flags = kY;
    const Value* m = memory_shadow(address);
    if (!m || !live(*m) || (m->flags & kUnclamped)) return;
    const bool high = (address & 2u) != 0;
    const uint16_t valid = high ? kY : kX;
    const uint32_t half = high ? m->value >> 16 : m->value & 0xFFFFu;
    if (!(m->flags & valid) || half != (value & 0xFFFFu)) return;
    d.x = high ? m->y : m->x;
    const bool loose = (m->flags & (high ? kYLoose : kXLoose)) != 0;
    d.flags = static_cast<uint16_t>(kX | kY | (loose ? kXLoose : 0));
    return;
  }
  make_bare(d, value);  // LB, LBU, partial LWL/LWR
}

[[gnu::noipa]] void store_full(CPUState*, uint32_t instr, uint32_t address, uint32_t value) {
  Value* m = memory_shadow(address);
  if (!m) return;
  touch(m);
  const uint32_t op = op_of(instr);
  const uint32_t rt = rt_of(instr);
  const uint32_t al = address & 3u;
  if (op == opc::SB) {
    if (!live(*m)) return;
    const uint32_t shift = al * 8u;
    m->value = (m->value & ~(0xFFu << shift)) | ((value & 0xFFu) << shift);
    m->z = 0;
    tag_clear(m);
    if (address & 2u) m->flags &= static_cast<uint16_t>(~(kY | kZ | kProj | kYLoose | kUnclamped));
    else m->flags &= static_cast<uint16_t>(~(kX | kZ | kProj | kXLoose | kUnclamped));
    return;
  }
  if (op == opc::SH) {
    const Value* r = rt ? &e.gpr[rt] : nullptr;
    const Value before = r ? *r : kDead;
    double s;
    bool has = false;
    if (rt) {
      const Scalar& sc = e.gpr_s[rt];
      if (sc.generation == e.gen && sext16(static_cast<uint32_t>(sc.integer)) == sext16(value)) {
        s = sc.value;
        has = true;
      }
    }
    publish_half(m, address, value, r, has ? &s : nullptr);
    store_ring_note(address, value, 41, static_cast<uint8_t>(rt), &before, m);
    return;
  }
  if (op == opc::SW || (op == opc::SWL && al == 3) || (op == opc::SWR && al == 0)) {  // whole-word SWL/SWR too
    Value* r = rt ? &e.gpr[rt] : nullptr;
    const Value before = r ? *r : kDead;
    if (r && live(*r)) {
      rebind(*r, value);
      copy_shadow(*r, *m, value);
    } else {
      make_bare(*m, value);
    }
    if (e.cpu_mode && rt) {
      const Scalar& sc = e.gpr_s[rt];
      if (sc.generation == e.gen && static_cast<uint32_t>(sc.integer) == value && is_s16(value)) {
        const double diff = sc.value - static_cast<int32_t>(value);
        if (diff > -1.0 && diff < 2.0) {
          Value out{};
          out.x = static_cast<int32_t>(floor_precise(sc.value));
          out.y = static_cast<int32_t>(value & 0xFFFF0000u);
          out.flags = static_cast<uint16_t>(kX | kY | (std::floor(sc.value) != static_cast<int32_t>(value) ? kXLoose : 0));
          out.value = value;
          out.generation = e.gen;
          *m = out;
          tag_clear(m);
        }
      }
    }
    store_ring_note(address, value, 43, static_cast<uint8_t>(rt), &before, m);
    return;
  }
  m->generation = 0;  // partial SWL/SWR
}

// Without CPU mode most ALU results are bare, and the bitwise rule has
// nothing to carry when no operand holds a precise half: the common cases
// in a few tests, before the full rule (false: not handled here).
//
// An operand whose valid halves are its word's own integer halves (LUI, a
// masked or small result, a bare word) brings the bitwise rule only those:
// each half of the result is then valid, with its integer value, exactly
// when some such operand holds that half for its word and the result keeps
// the half's 11 screen bits, or the result's half is 0 (the whole rule
// computes the same numbers, with no loose bit and no depth to keep).
// exact_gives: the valid bits such an operand gives for word w and result
// r; -1 when it holds more (a precise, loose, unclamped or depth half).
inline int exact_gives(const Value& s, uint32_t w, uint32_t r) {
  const uint32_t f = s.flags;
  if (f == 0 || !live(s)) return 0;  // a bare or dead operand gives nothing
  if (f & (kXLoose | kYLoose | kZ | kUnclamped)) return -1;
  if ((f & kX) && s.x != static_cast<int32_t>(s.value << 16)) return -1;
  if ((f & kY) && s.y != static_cast<int32_t>(s.value & 0xFFFF0000u)) return -1;
  const uint32_t same = s.value ^ w, kept = r ^ w;
  return static_cast<int>(((same & 0xFFFFu) == 0 && (kept & 0x7FFu) == 0 ? (f & kX) : 0u) |
                          (same <= 0xFFFFu && (kept & 0x07FF0000u) == 0 ? (f & kY) : 0u));
}

[[gnu::noinline]] void alu_full(uint32_t instr, uint32_t result, uint32_t a, uint32_t b, uint32_t dst);

// The bitwise rule's result from the valid bits the operands gave (with
// ori, ORI's rule for its immediate b over the source word a).
inline void exact_result(Value& d, uint32_t r, uint32_t flags, uint32_t a, uint32_t b, bool ori) {
  flags |= ((r & 0xFFFFu) == 0 ? kX : 0u) | (r <= 0xFFFFu ? kY : 0u);
  int32_t x = (flags & kX) ? static_cast<int32_t>(r << 16) : 0;
  if (ori && !(flags & kX) && (a & 0xFFFFu) == 0) {  // ORI with a source whose low half is 0
    x = static_cast<int32_t>((b & 0xFFFFu) << 16);
    flags |= kX;
  }
  set_word(d, r, x, (flags & kY) ? static_cast<int32_t>(r & 0xFFFF0000u) : 0, static_cast<uint16_t>(flags));
}

// Without CPU mode, AND, OR, XOR, NOR (both operands registers other than
// r0 for OR), ANDI, ORI and XORI whose operands hold no more than their
// words' integer halves: the valid bits in one pass, no frame; the rest by
// the whole rule.
// (The entry's tail calls pass its own arguments in place, then dst.)
[[gnu::noipa]] void alu_bitwise_plain(CPUState*, uint32_t instr, uint32_t result, uint32_t a, uint32_t b,
                                      uint32_t dst) {
  const uint32_t op = op_of(instr);
  int g = exact_gives(gpr_or_dead(rs_of(instr)), a, result);
  if (op == opc::SPECIAL) g |= exact_gives(gpr_or_dead(rt_of(instr)), b, result);
  if (g < 0) return alu_full(instr, result, a, b, dst);
  exact_result(e.gpr[dst], result, static_cast<uint32_t>(g), a, b, op == opc::ORI);
}

// The whole ALU rule, both modes.
void alu_full(uint32_t instr, uint32_t result, uint32_t a, uint32_t b, uint32_t dst) {
  const uint32_t op = op_of(instr);
  const uint32_t funct = funct_of(instr);
  const uint32_t rs = rs_of(instr), rt = rt_of(instr);
  Value& d = e.gpr[dst];
  const bool cpu = e.cpu_mode != 0;

  if (op == opc::SPECIAL) {
    switch (funct) {
      case fn::SLL: case fn::SRL: case fn::SRA: case fn::SLLV: case fn::SRLV: case fn::SRAV: {  // shifts
        const uint32_t amount = funct >= fn::SLLV ? (b & 31u) : sa_of(instr);
        const bool right = funct != fn::SLL && funct != fn::SLLV;
        const Value s = e.gpr[rt];
        if (cpu) {
          double v;
          bool has = false;
          if (scalar_of(rt, a, &v)) {
            if (right) {
              if (!((funct == fn::SRL || funct == fn::SRLV) && (a & 0x80000000u))) {
                v = std::ldexp(v, -static_cast<int>(amount));
                has = true;
              }
            } else if ((int64_t{static_cast<int32_t>(a)} << amount) == int64_t{static_cast<int32_t>(result)}) {
              v = std::ldexp(v, static_cast<int>(amount));
              has = true;
            }
          }
          write_scalar(dst, has, v, result);
        }
        make_bare(d, result);
        if (!cpu || amount != 16) return;
        if (right) {
          if (live(s) && (s.flags & kY) && !(s.flags & kUnclamped) && hi_eq(s.value, a)) {
            d.x = s.y;
            d.flags = static_cast<uint16_t>(kX | ((s.flags & kYLoose) ? kXLoose : 0));
          }
          d.y = static_cast<int32_t>(result & 0xFFFF0000u);
          d.flags |= kY;
        } else {
          if (live(s) && (s.flags & kX) && !(s.flags & kUnclamped) && lo_eq(s.value, a)) {
            d.y = s.x;
            d.flags = static_cast<uint16_t>(kY | ((s.flags & kXLoose) ? kYLoose : 0));
          }
          d.x = 0;
          d.flags |= kX;
        }
        return;
      }
      case fn::MFHI: case fn::MFLO: {
        const uint32_t src = funct == fn::MFHI ? kRegHi : kRegLo;
        if (cpu) {
          const Scalar& sc = e.gpr_s[src];
          write_scalar(dst, sc.generation == e.gen && static_cast<uint32_t>(sc.integer) == result, sc.value, result);
        }
        Value& s = e.gpr[src];
        if (cpu && live(s)) {
          rebind(s, result);
          copy_shadow(s, d, result);
        } else {
          make_bare(d, result);
        }
        return;
      }
      case fn::MTHI: case fn::MTLO: {
        if (cpu) {
          double v;
          const bool has = scalar_of(rs, a, &v);
          write_scalar(dst, has, v, result);
        }
        if (cpu && rs && live(e.gpr[rs])) {
          rebind(e.gpr[rs], a);
          copy_shadow(e.gpr[rs], d, result);
        } else {
          make_bare(d, result);
        }
        return;
      }
      case fn::ADD: case fn::ADDU: case fn::SUB: case fn::SUBU: {
        const bool sub = funct >= fn::SUB;
        if (cpu) {
          double pa = static_cast<int32_t>(a), pb = static_cast<int32_t>(b);
          const bool ha = scalar_of(rs, a, &pa), hb = scalar_of(rt, b, &pb);
          if (rs == 0) pa = 0;
          if (rt == 0) pb = 0;
          const int64_t exact = sub ? int64_t{static_cast<int32_t>(a)} - static_cast<int32_t>(b)
                                    : int64_t{static_cast<int32_t>(a)} + static_cast<int32_t>(b);
          const bool has = (ha || hb) && exact == static_cast<int32_t>(result);
          write_scalar(dst, has, sub ? pa - pb : pa + pb, result);
        }
        if (!sub && rs == 0) return copy_shadow(gpr_or_dead(rt), d, result);
        if (rt == 0) return copy_shadow(gpr_or_dead(rs), d, result);
        if (!cpu) return make_bare(d, result);
        const Value as = gpr_or_dead(rs), bs = gpr_or_dead(rt);
        packed_halves(d, as, a, bs, b, result, sub, !sub);
        return;
      }
      case fn::AND: case fn::OR: case fn::XOR: case fn::NOR: {
        if (funct == fn::OR && (rs == 0 || rt == 0)) {
          const uint32_t other = rs == 0 ? rt : rs;
          if (cpu) {
            double v;
            const bool has = scalar_of(other, rs == 0 ? b : a, &v);
            write_scalar(dst, has, v, result);
          }
          return copy_shadow(gpr_or_dead(other), d, result);
        }
        if (cpu) kill_scalar(e.gpr_s[dst]);
        const Value p1 = gpr_or_dead(rs), p2 = gpr_or_dead(rt);
        bitwise(d, p1, a, &p2, b, result);
        return;
      }
      default:
        if (cpu) kill_scalar(e.gpr_s[dst]);
        return make_bare(d, result);
    }
  }
  switch (op) {
    case opc::LUI:
      if (cpu) kill_scalar(e.gpr_s[dst]);
      make_bare(d, result);
      d.y = static_cast<int32_t>(result & 0xFFFF0000u);
      d.flags = kX | kY;
      return;
    case opc::ANDI: case opc::ORI: case opc::XORI: {
      if (cpu) kill_scalar(e.gpr_s[dst]);
      const Value p1 = gpr_or_dead(rs);
      bitwise(d, p1, a, nullptr, b, result);
      if (op == opc::ORI && !(d.flags & kX) && (a & 0xFFFFu) == 0) {
        d.x = static_cast<int32_t>((b & 0xFFFFu) << 16);
        d.flags |= kX;
      }
      return;
    }
    case opc::ADDI: case opc::ADDIU: {
      const int32_t imm = static_cast<int32_t>(b);
      if (cpu) {
        double v;
        const bool has = rs && scalar_of(rs, a, &v) &&
                         int64_t{static_cast<int32_t>(a)} + imm == int64_t{static_cast<int32_t>(result)};
        write_scalar(dst, has, has ? v + imm : 0.0, result);
      }
      const Value s = gpr_or_dead(rs);
      immediate_halves(d, s, rs ? tag_get(&e.gpr[rs]) : 0, result, a, imm);
      return;
    }
    default:  // SLTI, SLTIU, MFC0
      if (cpu) kill_scalar(e.gpr_s[dst]);
      return make_bare(d, result);
  }
}

// Without CPU mode, a register move to dst (1..31): a copy of the source's
// shadow. The source is rt for ADD and ADDU with rs = r0 and for OR with
// rs = r0, else rs (SUB and SUBU with rt = r0, ADDI and ADDIU of 0). A dead
// source gives a bare destination, one that already describes the word a
// plain copy; the rest is the whole rule's.
[[gnu::noipa]] void alu_move(CPUState*, uint32_t instr, uint32_t result, uint32_t a, uint32_t b, uint32_t dst) {
  const uint32_t rs = rs_of(instr);
  const Value& s = gpr_or_dead(op_of(instr) == opc::SPECIAL && rs == 0 ? rt_of(instr) : rs);
  Value& d = e.gpr[dst];
  if (!live(s)) return make_bare(d, result);
  if (s.value != result || e.sources) return alu_full(instr, result, a, b, dst);
  if (&s != &d) copy_record(d, s);
}

// The register an ALU instruction writes: rd for SPECIAL (HI for MTHI, LO
// for MTLO), rt for the immediate forms.
inline uint32_t alu_dst(uint32_t instr) {
  const uint32_t funct = funct_of(instr);
  if (op_of(instr) == opc::SPECIAL) return funct == fn::MTHI ? kRegHi : funct == fn::MTLO ? kRegLo : rd_of(instr);
  return rt_of(instr);
}

// With CPU mode: the whole rule for every instruction.
[[gnu::noipa]] void alu_cpu(CPUState*, uint32_t instr, uint32_t result, uint32_t a, uint32_t b) {
  const uint32_t dst = alu_dst(instr);
  if (dst == 0) return;
  alu_full(instr, result, a, b, dst);
}

// The rule for an instruction of class C, counted: the common cases in
// line, the others by tail calls that take the entry's own arguments where
// they came (no frame, no moves). The decoding entry and the per-class
// entries are this one body.
template <int C>
inline void alu_as(CPUState* cpu, uint32_t instr, uint32_t result, uint32_t a, uint32_t b) {
  if (e.cpu_mode) return alu_cpu(cpu, instr, result, a, b);
  const uint32_t dst = alu_dst(instr);
  if (dst == 0) return;
  if constexpr (C == PSX_PGXP_ALU_BARE) {
    make_bare(e.gpr[dst], result);
  } else if constexpr (C == PSX_PGXP_ALU_MOVE) {
    alu_move(cpu, instr, result, a, b, dst);
  } else if constexpr (C == PSX_PGXP_ALU_LUI) {  // both halves exact
    set_word(e.gpr[dst], result, 0, static_cast<int32_t>(result & 0xFFFF0000u), kX | kY);
  } else {
    alu_bitwise_plain(cpu, instr, result, a, b, dst);
  }
}

// A class entry is reached only through the hook table, which is installed
// exactly while the engine is active (set_active), so it needs no test of
// its own.
template <int C>
void alu_entry(CPUState* cpu, uint32_t instr, uint32_t result, uint32_t a, uint32_t b) {
  ++e.hook_stats[PGXP_HOOK_ALU];
  alu_as<C>(cpu, instr, result, a, b);
}

}  // namespace

extern "C" {

void pgxp_hook_alu(CPUState* cpu, uint32_t instr, uint32_t result, uint32_t a, uint32_t b) {
  if (!g_active) return;
  ++e.hook_stats[PGXP_HOOK_ALU];
  if (instr == 0) return;  // NOP: r0 is written, in either mode
  switch (psx_pgxp_alu_class(instr, b)) {
    case PSX_PGXP_ALU_BARE: return alu_as<PSX_PGXP_ALU_BARE>(cpu, instr, result, a, b);
    case PSX_PGXP_ALU_MOVE: return alu_as<PSX_PGXP_ALU_MOVE>(cpu, instr, result, a, b);
    case PSX_PGXP_ALU_LUI: return alu_as<PSX_PGXP_ALU_LUI>(cpu, instr, result, a, b);
    default: return alu_as<PSX_PGXP_ALU_BITWISE>(cpu, instr, result, a, b);
  }
}

void pgxp_hook_alu_bare(CPUState* cpu, uint32_t instr, uint32_t result, uint32_t a, uint32_t b) {
  alu_entry<PSX_PGXP_ALU_BARE>(cpu, instr, result, a, b);
}
void pgxp_hook_alu_move(CPUState* cpu, uint32_t instr, uint32_t result, uint32_t a, uint32_t b) {
  alu_entry<PSX_PGXP_ALU_MOVE>(cpu, instr, result, a, b);
}
void pgxp_hook_alu_lui(CPUState* cpu, uint32_t instr, uint32_t result, uint32_t a, uint32_t b) {
  alu_entry<PSX_PGXP_ALU_LUI>(cpu, instr, result, a, b);
}
void pgxp_hook_alu_bitwise(CPUState* cpu, uint32_t instr, uint32_t result, uint32_t a, uint32_t b) {
  alu_entry<PSX_PGXP_ALU_BITWISE>(cpu, instr, result, a, b);
}

void pgxp_hook_muldiv(CPUState*, uint32_t instr, uint32_t hi, uint32_t lo, uint32_t a, uint32_t b) {
  if (!g_active) return;
  ++e.hook_stats[PGXP_HOOK_MULDIV];
  make_bare(e.gpr[kRegHi], hi);
  make_bare(e.gpr[kRegLo], lo);
  kill_scalar(e.gpr_s[kRegHi]);
  kill_scalar(e.gpr_s[kRegLo]);
  if (!e.cpu_mode) return;
  const uint32_t funct = funct_of(instr);
  const bool is_unsigned = (funct & 1u) != 0;
  if (is_unsigned && ((a | b) & 0x80000000u)) return;
  const uint32_t rs = rs_of(instr), rt = rt_of(instr);
  double pa = static_cast<int32_t>(a), pb = rt ? static_cast<int32_t>(b) : 0;
  const bool ha = scalar_of(rs, a, &pa), hb = scalar_of(rt, b, &pb);
  if (!ha && !hb) return;
  if (funct == fn::MULT || funct == fn::MULTU) {
    if (int64_t{static_cast<int32_t>(a)} * static_cast<int32_t>(b) == static_cast<int32_t>(lo))
      set_scalar(e.gpr_s[kRegLo], pa * pb, lo);
    return;
  }
  if (b != 0 && pb != 0.0 && !(a == 0x80000000u && b == 0xFFFFFFFFu) && rt != 0)
    set_scalar(e.gpr_s[kRegLo], pa / pb, lo);
}

}  // extern "C"

namespace {

[[gnu::noipa]] void cop2_full(CPUState*, uint32_t instr, uint32_t value, uint32_t address) {
  const uint32_t op = op_of(instr);
  const uint32_t rt = rt_of(instr);
  if (op == opc::LWC2 || op == opc::SWC2) {  // LWC2, SWC2: data register rt
    Value& d = e.gte[rt];
    Value* m = memory_shadow(address);
    if (op == opc::LWC2) {
      if (m) touch(m);
      if (m && live(*m)) {
        rebind(*m, value);
        copy_shadow(*m, d, value);
      } else {
        make_bare(d, value);
      }
      kill_scalar(e.gte_s[rt]);
      if (rt == 14) copy_shadow(e.gte[14], e.gte[15], e.gte[14].value);
      else if (rt == 15) copy_shadow(e.gte[15], e.gte[14], e.gte[15].value);
      return;
    }
    if (!m) return;
    touch(m);
    const Value before = d;
    if (live(d)) {
      rebind(d, value);
      copy_shadow(d, *m, value);
    } else {
      make_bare(*m, value);
    }
    store_ring_note(address, value, 58, static_cast<uint8_t>(rt), &before, m);
    return;
  }
  if (op != opc::COP2 || mips::cop_co(instr)) return;  // commands: the engine side sees them
  const uint32_t rd = rd_of(instr);
  const bool cpu = e.cpu_mode != 0;
  switch (rs_of(instr)) {
    case cop::MF: {
      if (rt == 0) return;
      Value& s = e.gte[rd];
      if (live(s)) rebind(s, value);
      copy_shadow(s, e.gpr[rt], value);
      const Scalar& sc = e.gte_s[rd];
      if (cpu && sc.generation == e.gen && static_cast<uint32_t>(sc.integer) == value) e.gpr_s[rt] = sc;
      else kill_scalar(e.gpr_s[rt]);
      return;
    }
    case cop::CF: {
      if (rt == 0) return;
      if (!cpu) {
        make_bare(e.gpr[rt], value);
        kill_scalar(e.gpr_s[rt]);
        return;
      }
      Value& s = e.gtc[rd];
      if (live(s)) rebind(s, value);
      copy_shadow(s, e.gpr[rt], value);
      const Scalar& sc = e.gtc_s[rd];
      if (sc.generation == e.gen && static_cast<uint32_t>(sc.integer) == value) e.gpr_s[rt] = sc;
      else kill_scalar(e.gpr_s[rt]);
      return;
    }
    case cop::MT: {
      Value& d = e.gte[rd];
      if (rt && live(e.gpr[rt])) {
        rebind(e.gpr[rt], value);
        copy_shadow(e.gpr[rt], d, value);
      } else {
        make_bare(d, value);
      }
      kill_scalar(e.gte_s[rd]);
      if (rd >= 8 && rd <= 11) {
        if (cpu && rt && is_s16(value)) {
          const Scalar& sc = e.gpr_s[rt];
          if (sc.generation == e.gen && static_cast<uint32_t>(sc.integer) == value)
            set_scalar(e.gte_s[rd], sc.value, value);
        }
      } else if (rd == 14) {
        copy_shadow(e.gte[14], e.gte[15], e.gte[14].value);
      } else if (rd == 15) {
        copy_shadow(e.gte[15], e.gte[14], e.gte[15].value);
      }
      return;
    }
    case cop::CT: {
      Value& d = e.gtc[rd];
      if (cpu && rt) {
        Value& s = e.gpr[rt];
        if (live(s)) rebind(s, value);
        copy_shadow(s, d, value);
        const Scalar& sc = e.gpr_s[rt];
        if (sc.generation == e.gen && static_cast<uint32_t>(sc.integer) == value) e.gtc_s[rd] = sc;
        else kill_scalar(e.gtc_s[rd]);
      } else {
        make_bare(d, value);
        kill_scalar(e.gtc_s[rd]);
      }
      return;
    }
    default: return;
  }
}

}  // namespace

namespace {

// SWC2 of a data register to main RAM in the entries' common case (out of
// the entry, which then needs no frame for the store ring's record).
[[gnu::noipa]] void swc2_plain(CPUState* cpu, uint32_t instr, uint32_t value, uint32_t address) {
  const uint32_t rt = rt_of(instr), i = ram_index(address);
  Value& m = e.ram[i];
  const Value& g = e.gte[rt];
  if (!move_word_untagged(m, g, value)) return cop2_full(cpu, instr, value, address);
  mark_page_index(i);
  store_ring_note(address, value, 58, static_cast<uint8_t>(rt), &g, &m);
}

}  // namespace

// The entries of the load, store and coprocessor-2 hooks. The common case
// is a whole word moving between main RAM, a CPU register and a
// geometry-engine data register while no checkpoint is open, no source tags
// are kept and CPU mode is off: the source shadow is dead (the destination
// becomes bare) or already describes the word (the destination is a plain
// copy of it). The entries test all of that before they write anything, and
// leave every other case to the whole rule by a tail call, which starts
// over; so they need no frame of their own.

extern "C" {

void pgxp_hook_load(CPUState* cpu, uint32_t instr, uint32_t address, uint32_t value) {
  if (!g_active) return;
  ++e.hook_stats[PGXP_HOOK_LOAD];
  const uint32_t rt = rt_of(instr);
  if (op_of(instr) == opc::LW && rt != 0 && (address & 0x1F800000u) == 0 && e.ram && untagged_unjournaled()) {
    const uint32_t i = ram_index(address);
    const Value& m = e.ram[i];
    Value& d = e.gpr[rt];
    if (move_word_untagged(d, m, value)) {
      kill_scalar(e.gpr_s[rt]);
      return mark_page_index(i);
    }
  }
  return load_full(cpu, instr, address, value);
}

void pgxp_hook_store(CPUState* cpu, uint32_t instr, uint32_t address, uint32_t value) {
  if (!g_active) return;
  ++e.hook_stats[PGXP_HOOK_STORE];
  if (op_of(instr) == opc::SW && (address & 0x1F800000u) == 0 && e.ram && !e.cpu_mode && untagged_unjournaled()) {
    const uint32_t rt = rt_of(instr);
    const uint32_t i = ram_index(address);
    Value& m = e.ram[i];
    const Value& r = gpr_or_dead(rt);
    if (!move_word_untagged(m, r, value)) return store_full(cpu, instr, address, value);
    mark_page_index(i);
    return store_ring_note(address, value, 43, static_cast<uint8_t>(rt), &r, &m);
  }
  return store_full(cpu, instr, address, value);
}

void pgxp_hook_cop2(CPUState* cpu, uint32_t instr, uint32_t value, uint32_t address) {
  if (!g_active) return;
  ++e.hook_stats[PGXP_HOOK_COP2];
  if (e.cpu_mode || !untagged_unjournaled()) return cop2_full(cpu, instr, value, address);
  const uint32_t op = op_of(instr), rt = rt_of(instr);
  if (op == opc::COP2) {
    if (mips::cop_co(instr)) return;  // commands: the engine side sees them
    const uint32_t rs = rs_of(instr), rd = rd_of(instr);
    if (rs == cop::MT) {  // MTC2: SXY2 and SXYP are each other's copy
      const Value& s = gpr_or_dead(rt);
      Value& d = e.gte[rd];
      if (!move_word_untagged(d, s, value)) return cop2_full(cpu, instr, value, address);
      kill_scalar(e.gte_s[rd]);
      if ((rd & ~1u) == 14) copy_record(e.gte[rd ^ 1u], d);
      return;
    }
    if (rs == cop::MF && rt != 0) {  // MFC2
      const Value& s = e.gte[rd];
      Value& d = e.gpr[rt];
      if (!move_word_untagged(d, s, value)) return cop2_full(cpu, instr, value, address);
      return kill_scalar(e.gpr_s[rt]);
    }
    return cop2_full(cpu, instr, value, address);
  }
  if ((op == opc::LWC2 || op == opc::SWC2) && (address & 0x1F800000u) == 0 && e.ram) {
    if (op == opc::LWC2) {
      const uint32_t i = ram_index(address);
      const Value& m = e.ram[i];
      Value& g = e.gte[rt];
      if (!move_word_untagged(g, m, value)) return cop2_full(cpu, instr, value, address);
      kill_scalar(e.gte_s[rt]);
      if ((rt & ~1u) == 14) copy_record(e.gte[rt ^ 1u], g);
      return mark_page_index(i);
    }
    return swc2_plain(cpu, instr, value, address);
  }
  return cop2_full(cpu, instr, value, address);
}

}  // extern "C"
