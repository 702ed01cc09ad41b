// The program generator. Each function is emitted to exactly its size:
// a prologue that makes its frame and saves the return address and the
// saved registers it uses, a body of constructs filling the rest, and an
// epilogue that restores them and returns with the frame released in the
// return's delay slot.
//
// Registers: v0, v1, a0-a3, t0-t9 are scratch (v1 also forms the globals'
// addresses, at the compares, t8 and at the switches' index and table);
// s0 and s1 count the loops of nesting depth 0 and 1; s2-s5 hold values
// across calls. Saved registers are written only by their constructs and
// restored by every callee, so a loop's counter survives its body's calls.
#include "guestgen.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

#include "base/splitmix64.h"
#include "psxexe_format.h"

namespace guestgen {

namespace {

struct Rng {
  uint64_t s;
  uint64_t next() { return splitmix64_next(&s); }
  uint32_t below(uint32_t n) { return n ? uint32_t(next() % n) : 0; }
  uint32_t range(uint32_t lo, uint32_t hi) { return lo + below(hi - lo + 1); }  // [lo, hi]
  bool chance(uint32_t percent) { return below(100) < percent; }
};

enum : int { ZERO = 0, AT = 1, V0 = 2, V1 = 3, A0 = 4, A1 = 5, T8 = 24, T9 = 25, S0 = 16, S1 = 17, SP = 29, RA = 31 };
constexpr int kScratch[] = {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 24, 25};
constexpr int kVars[] = {18, 19, 20, 21};  // s2-s5
constexpr uint32_t kGlobalsSize = 4096;
constexpr uint32_t kLocals = 32;  // bytes of locals above the outgoing argument area

uint32_t r_type(uint32_t fn, int rs, int rt, int rd, uint32_t sa = 0) {
  return uint32_t(rs) << 21 | uint32_t(rt) << 16 | uint32_t(rd) << 11 | (sa & 31u) << 6 | fn;
}
uint32_t i_type(uint32_t op, int rs, int rt, uint32_t imm) {
  return op << 26 | uint32_t(rs) << 21 | uint32_t(rt) << 16 | (imm & 0xFFFFu);
}
uint32_t hi_of(uint32_t a) { return (a + 0x8000u) >> 16; }
uint32_t lo_of(uint32_t a) { return a & 0xFFFFu; }

// Opcodes and functions used below.
enum : uint32_t {
  F_SLL = 0x00, F_SRL = 0x02, F_SRA = 0x03, F_SLLV = 0x04, F_SRLV = 0x06, F_SRAV = 0x07, F_JR = 0x08,
  F_MFHI = 0x10, F_MFLO = 0x12, F_MULT = 0x18, F_MULTU = 0x19, F_DIV = 0x1A, F_DIVU = 0x1B, F_ADDU = 0x21,
  F_SUBU = 0x23, F_AND = 0x24, F_OR = 0x25, F_XOR = 0x26, F_NOR = 0x27, F_SLT = 0x2A, F_SLTU = 0x2B,
  O_REGIMM = 0x01, O_JAL = 0x03, O_BEQ = 0x04, O_BNE = 0x05, O_BLEZ = 0x06, O_BGTZ = 0x07, O_ADDIU = 0x09,
  O_SLTI = 0x0A, O_SLTIU = 0x0B, O_ANDI = 0x0C, O_ORI = 0x0D, O_XORI = 0x0E, O_LUI = 0x0F, O_LB = 0x20,
  O_LH = 0x21, O_LW = 0x23, O_LBU = 0x24, O_LHU = 0x25, O_SB = 0x28, O_SH = 0x29, O_SW = 0x2B,
};

class FunctionWriter {
 public:
  FunctionWriter(Rng& rng, const Program& prog, uint32_t id, uint32_t address, uint32_t insns, std::vector<uint32_t> callees,
                 uint32_t& table_next, std::vector<std::pair<uint32_t, uint32_t>>& table_words)
      : rng_(rng), prog_(prog), id_(id), address_(address), insns_(insns), callees_(std::move(callees)),
        table_next_(table_next), table_words_(table_words) {}

  std::vector<uint32_t> write() {
    // Small functions are leaves without a frame; larger ones save what
    // they use.
    const bool framed = insns_ >= (prog_.log ? 24u : 16u);
    calls_ = framed && !callees_.empty();
    if (insns_ >= 48) saved_ = {S0, S1, 18, 19, 20, 21};
    else if (framed) saved_ = {S0, 18};
    loops_ = int(std::count_if(saved_.begin(), saved_.end(), [](int r) { return r == S0 || r == S1; }));
    for (int r : kVars)
      if (std::find(saved_.begin(), saved_.end(), r) != saved_.end()) vars_.push_back(r);
    frame_ = framed ? (16 + kLocals + 4 * uint32_t(saved_.size() + (calls_ ? 1 : 0)) + 7) & ~7u : 0;
    const uint32_t ra_at = frame_ - 4;
    if (framed) {
      emit(i_type(O_ADDIU, SP, SP, 0u - frame_));
      if (calls_) emit(i_type(O_SW, SP, RA, ra_at));
      for (size_t i = 0; i < saved_.size(); ++i) emit(i_type(O_SW, SP, saved_[i], ra_at - 4 * uint32_t(i + 1)));
    }
    if (framed && prog_.log) {
      // log[i] = a0 ^ id; i = (i + 4) & 0x3FC, the index at the log's start.
      const uint32_t hi = hi_of(prog_.log), at = prog_.log - (hi << 16);
      emit(i_type(O_LUI, 0, V1, hi));
      emit(i_type(O_LW, V1, T9, at));
      emit(i_type(O_XORI, A0, T8, id_));
      emit(i_type(O_ADDIU, T9, AT, 4));
      emit(i_type(O_ANDI, AT, AT, 0x3FC));
      emit(i_type(O_SW, V1, AT, at));
      emit(r_type(F_ADDU, T9, V1, T9));
      emit(i_type(O_SW, T9, T8, at + 4));
    }
    const uint32_t tail = framed ? uint32_t(saved_.size()) + (calls_ ? 1 : 0) + 2 : 2;
    seq(insns_ - uint32_t(code_.size()) - tail, 0);
    if (framed) {
      if (calls_) emit(i_type(O_LW, SP, RA, ra_at));
      for (size_t i = 0; i < saved_.size(); ++i) emit(i_type(O_LW, SP, saved_[i], ra_at - 4 * uint32_t(i + 1)));
      emit(r_type(F_JR, RA, 0, 0));
      emit(i_type(O_ADDIU, SP, SP, frame_));
    } else {
      emit(r_type(F_JR, RA, 0, 0));
      emit(alu());
    }
    for (const Fix& f : fixes_) {
      const int32_t off = (labels_[f.label] - int32_t(f.at) - 1);
      code_[f.at] |= uint32_t(off) & 0xFFFFu;
    }
    for (const auto& [word, l] : pending_tables_) table_words_.push_back({word, address_ + 4u * uint32_t(labels_[l])});
    return code_;
  }

 private:
  struct Fix {
    size_t at;
    int label;
  };

  void emit(uint32_t w) { code_.push_back(w); }
  int label() {
    labels_.push_back(-1);
    return int(labels_.size() - 1);
  }
  void place(int l) { labels_[l] = int32_t(code_.size()); }
  void branch(uint32_t w, int l) {
    fixes_.push_back({code_.size(), l});
    emit(w);
  }

  int scratch() { return kScratch[rng_.below(sizeof kScratch / sizeof kScratch[0])]; }
  // A value to read: mostly scratch, sometimes a held value or zero.
  int src() {
    const uint32_t k = rng_.below(10);
    if (k == 0) return ZERO;
    if (k <= 2 && !vars_.empty()) return vars_[rng_.below(uint32_t(vars_.size()))];
    return scratch();
  }
  int dst() {
    if (!vars_.empty() && rng_.chance(20)) return vars_[rng_.below(uint32_t(vars_.size()))];
    return scratch();
  }
  uint32_t imm() {
    static const uint32_t kImm[] = {0, 1, 2, 4, 8, 0xFFFF, 0x10, 0x7FFF, 0x8000, 0xFF, 3, 0xFFF0};
    return rng_.chance(50) ? kImm[rng_.below(sizeof kImm / sizeof kImm[0])] : rng_.below(0x10000);
  }

  // One arithmetic instruction (no ADD, ADDI or SUB: they trap on
  // overflow, and compiled C uses the unsigned forms).
  uint32_t alu() {
    static const uint32_t kR[] = {F_ADDU, F_ADDU, F_SUBU, F_AND, F_OR, F_OR, F_XOR, F_NOR, F_SLT, F_SLTU};
    static const uint32_t kI[] = {O_ADDIU, O_ADDIU, O_ADDIU, O_ANDI, O_ORI, O_XORI, O_SLTI, O_SLTIU};
    const int d = dst();
    switch (rng_.below(4)) {
      case 0: return r_type(kR[rng_.below(10)], src(), src(), d);
      case 1: {
        const uint32_t f[] = {F_SLL, F_SRL, F_SRA, F_SLLV, F_SRLV, F_SRAV};
        const uint32_t fn = f[rng_.below(6)];
        return fn >= F_SLLV ? r_type(fn, src(), src(), d) : r_type(fn, 0, src(), d, rng_.below(32));
      }
      default: return i_type(kI[rng_.below(8)], src(), d, imm());
    }
  }

  // Local variables: the frame above the argument area.
  void local_access() {
    static const uint32_t kLoads[] = {O_LW, O_LW, O_LW, O_LH, O_LHU, O_LB, O_LBU};
    static const uint32_t kStores[] = {O_SW, O_SW, O_SH, O_SB};
    const bool load = rng_.chance(60);
    const uint32_t op = load ? kLoads[rng_.below(7)] : kStores[rng_.below(4)];
    const uint32_t w = op == O_LW || op == O_SW ? 4 : op == O_LH || op == O_LHU || op == O_SH ? 2 : 1;
    const uint32_t off = 16 + (rng_.below(kLocals / w) * w);
    emit(i_type(op, SP, load ? dst() : src(), off));
  }
  // A global: LUI of its high half into v1, the access at its low half.
  void global_access() {
    static const uint32_t kLoads[] = {O_LW, O_LW, O_LH, O_LHU, O_LBU};
    static const uint32_t kStores[] = {O_SW, O_SW, O_SH, O_SB};
    const bool load = rng_.chance(60);
    const uint32_t op = load ? kLoads[rng_.below(5)] : kStores[rng_.below(4)];
    const uint32_t w = op == O_LW || op == O_SW ? 4 : op == O_LH || op == O_LHU || op == O_SH ? 2 : 1;
    const uint32_t a = prog_.globals + rng_.below(kGlobalsSize / w) * w;
    emit(i_type(O_LUI, 0, V1, hi_of(a)));
    int r = load ? dst() : src();
    if (!load && r == V1) r = ZERO;
    emit(i_type(op, V1, r, lo_of(a)));
  }
  // Its size: 2, or 3 for a division.
  uint32_t muldiv() {
    const uint32_t k = rng_.below(4);
    if (k < 3) {
      emit(r_type(k == 0 ? F_MULTU : F_MULT, src(), src(), 0));
      emit(r_type(rng_.chance(75) ? F_MFLO : F_MFHI, 0, 0, dst()));
      return 2;
    }
    // A divisor made odd, so never zero (compiled C tests it and breaks).
    emit(i_type(O_ORI, src(), T9, 1));
    emit(r_type(rng_.chance(50) ? F_DIV : F_DIVU, src(), T9, 0));
    emit(r_type(rng_.chance(50) ? F_MFLO : F_MFHI, 0, 0, dst()));
    return 3;
  }
  // A delay slot: mostly empty, as the compiler leaves it when nothing fits.
  void slot() { emit(rng_.chance(70) ? 0u : alu()); }
  // A conditional branch to l on scratch values (1 or 2 instructions).
  uint32_t cond_branch(int l, bool two) {
    if (two) {
      emit(r_type(rng_.chance(50) ? F_SLT : F_SLTU, src(), src(), AT));
      branch(i_type(rng_.chance(50) ? O_BEQ : O_BNE, AT, ZERO, 0), l);
      return 2;
    }
    switch (rng_.below(3)) {
      case 0: branch(i_type(rng_.chance(50) ? O_BEQ : O_BNE, scratch(), src(), 0), l); break;
      case 1: branch(i_type(rng_.chance(50) ? O_BLEZ : O_BGTZ, scratch(), 0, 0), l); break;
      default: branch(i_type(O_REGIMM, scratch(), rng_.chance(50) ? 0 : 1, 0), l); break;  // BLTZ, BGEZ
    }
    return 1;
  }

  // Exactly n instructions of body at loop depth d.
  void seq(uint32_t n, int d) {
    while (n > 0) {
      const uint32_t pick = rng_.below(100);
      if (pick < 6 && n >= 6 && d < loops_) {
        // do { body } while (--i): the counter is the depth's saved register.
        const uint32_t body = rng_.range(2, std::min<uint32_t>(n - 4, 60));
        const int ctr = d == 0 ? S0 : S1;
        emit(i_type(O_ADDIU, ZERO, ctr, rng_.range(2, 3)));
        const int top = label();
        place(top);
        seq(body, d + 1);
        emit(i_type(O_ADDIU, ctr, ctr, 0xFFFF));
        branch(i_type(O_BNE, ctr, ZERO, 0), top);
        emit(0);
        n -= body + 4;
      } else if (pick < 16 && n >= 3) {
        // if (c) { then }
        const bool two = n >= 4 && rng_.chance(40);
        const uint32_t head = two ? 3 : 2;
        const uint32_t body = rng_.range(1, std::min<uint32_t>(n - head, 24));
        const int end = label();
        cond_branch(end, two);
        slot();
        seq(body, d);
        place(end);
        n -= head + body;
      } else if (pick < 21 && n >= 6) {
        // if (c) { then } else { other }
        const uint32_t room = n - 4;
        const uint32_t a = rng_.range(1, std::min<uint32_t>(room - 1, 20));
        const uint32_t b = rng_.range(1, std::min<uint32_t>(room - a, 20));
        const int other = label(), end = label();
        cond_branch(other, false);
        slot();
        seq(a, d);
        branch(i_type(O_BEQ, ZERO, ZERO, 0), end);
        slot();
        place(other);
        seq(b, d);
        place(end);
        n -= 4 + a + b;
      } else if (pick < 27 && n >= 4 && calls_) {
        // v = f(x, k): the arguments, the call with the second in its slot,
        // the result taken.
        const uint32_t callee = callees_[rng_.below(uint32_t(callees_.size()))];
        emit(r_type(F_ADDU, src(), ZERO, A0));
        emit(O_JAL << 26 | ((callee >> 2) & 0x3FFFFFFu));
        emit(i_type(O_ADDIU, ZERO, A1, imm()));
        emit(r_type(F_ADDU, V0, ZERO, dst()));
        n -= 4;
      } else if (pick < 29 && n >= 20) {
        switch_(n, d);
      } else if (pick < 33 && n >= 3) {
        n -= muldiv();
      } else if (pick < 45 && n >= 2) {
        global_access();
        n -= 2;
      } else if (pick < 60 && frame_ != 0) {
        local_access();
        n -= 1;
      } else if (pick < 64 && n >= 2) {
        const int r = dst();
        emit(i_type(O_LUI, 0, r, rng_.below(0x10000)));
        emit(i_type(O_ORI, r, r, rng_.below(0x10000)));
        n -= 2;
      } else {
        emit(alu());
        n -= 1;
      }
    }
  }

  // switch (x & 7) through a table of k cases, the rest to the default:
  // the compiler's bound test, scaled index, table load and jump.
  void switch_(uint32_t& n, int d) {
    // Each case and the default take at least one instruction of body.
    const uint32_t k = rng_.range(3, std::min<uint32_t>(6, (n - 11) / 3));
    const uint32_t fixed = 10 + 2 * k;
    uint32_t room = std::min<uint32_t>(n - fixed, 8 * (k + 1));
    std::vector<uint32_t> bodies(k + 1, 1);
    room -= k + 1;
    for (uint32_t i = 0; i <= k && room; ++i) {
      const uint32_t more = rng_.below(std::min<uint32_t>(room, 7) + 1);
      bodies[i] += more;
      room -= more;
    }
    const uint32_t table = table_next_;
    table_next_ += 4 * k;
    const int def = label(), end = label();
    std::vector<int> cases;
    for (uint32_t i = 0; i < k; ++i) cases.push_back(label());
    emit(i_type(O_ANDI, src(), T8, 7));
    emit(i_type(O_SLTIU, T8, AT, k));
    branch(i_type(O_BEQ, AT, ZERO, 0), def);
    emit(r_type(F_SLL, 0, T8, T8, 2));
    emit(i_type(O_LUI, 0, AT, hi_of(table)));
    emit(r_type(F_ADDU, AT, T8, AT));
    emit(i_type(O_LW, AT, AT, lo_of(table)));
    emit(0);
    emit(r_type(F_JR, AT, 0, 0));
    emit(0);
    for (uint32_t i = 0; i < k; ++i) {
      place(cases[i]);
      pending_tables_.push_back({table + 4 * i, cases[i]});
      seq(bodies[i], d);
      branch(i_type(O_BEQ, ZERO, ZERO, 0), end);
      emit(0);
    }
    place(def);
    seq(bodies[k], d);
    place(end);
    uint32_t used = fixed;
    for (uint32_t b : bodies) used += b;
    n -= used;
  }

  Rng& rng_;
  const Program& prog_;
  uint32_t id_, address_, insns_;
  std::vector<uint32_t> callees_;
  uint32_t& table_next_;
  std::vector<std::pair<uint32_t, uint32_t>>& table_words_;
  std::vector<std::pair<uint32_t, int>> pending_tables_;
  std::vector<uint32_t> code_;
  std::vector<int32_t> labels_;
  std::vector<Fix> fixes_;
  std::vector<int> saved_, vars_;
  bool calls_ = false;
  int loops_ = 0;
  uint32_t frame_ = 0;
};

void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
  b[at + 2] = uint8_t(v >> 16);
  b[at + 3] = uint8_t(v >> 24);
}

}  // namespace

Program make_program(const Shape& shape) {
  Program p;
  Rng rng{shape.seed};
  p.base = shape.base;
  p.entry = shape.base;
  uint32_t at = shape.base;
  for (size_t i = 0; i < shape.sizes.size(); ++i) {
    const uint32_t n = std::max<uint32_t>(shape.sizes[i], 2);
    p.functions.push_back({at, 4 * n, "gen" + std::to_string(i)});
    at += 4 * n;
    p.instructions += n;
  }
  // The globals and the call log, then the jump tables, after the code.
  // The log's index and words are reached from the high half of its start
  // (offsets up to 1028 above it).
  p.globals = (at + 15u) & ~15u;
  p.globals_size = kGlobalsSize;
  if (shape.log) {
    p.log = p.globals + kGlobalsSize;
    while (int32_t(p.log - (hi_of(p.log) << 16)) > 0x7FFF - 1028) p.log += 16;
    p.globals_size = p.log + 4 + 1024 - p.globals;
  }
  uint32_t table_next = p.globals + p.globals_size;
  std::vector<uint32_t> code;
  std::vector<std::pair<uint32_t, uint32_t>> table_words;
  for (size_t i = 0; i < p.functions.size(); ++i) {
    std::vector<uint32_t> callees;
    for (size_t j = i + 1; j < p.functions.size(); ++j)
      if (shape.leaf_calls == 0 || p.functions[j].size / 4 <= shape.leaf_calls) callees.push_back(p.functions[j].address);
    // A few candidates per function, near it, as a module calls its own.
    if (callees.size() > 8) {
      std::vector<uint32_t> some;
      for (int k = 0; k < 8; ++k) some.push_back(callees[k < 4 ? size_t(k) : rng.below(uint32_t(callees.size()))]);
      callees = some;
    }
    FunctionWriter w(rng, p, uint32_t(i), p.functions[i].address, p.functions[i].size / 4, callees, table_next,
                     table_words);
    std::vector<uint32_t> words = w.write();
    code.insert(code.end(), words.begin(), words.end());
  }
  p.image.assign(table_next - p.base, 0);
  for (size_t i = 0; i < code.size(); ++i) put32(p.image, 4 * i, code[i]);
  for (uint32_t a = p.globals; a < p.globals + kGlobalsSize; a += 4) put32(p.image, a - p.base, uint32_t(rng.next()));
  if (p.log) put32(p.image, p.log - p.base, 0);
  for (const auto& [a, target] : table_words) put32(p.image, a - p.base, uint32_t(target));
  return p;
}

std::vector<uint32_t> game_sizes(uint64_t seed, uint32_t insns, uint32_t count) {
  Rng rng{seed ^ 0x5A5A5A5A5A5A5A5Aull};
  std::vector<uint32_t> raw(count);
  // One function in three hundred of several thousand instructions, kept
  // as drawn; the rest small (under 80), some of a few hundred, scaled so
  // that the whole holds `insns`.
  uint64_t big = 0, rest = 0;
  std::vector<bool> is_big(count);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t k = rng.below(1000);
    if (k < 3) {
      raw[i] = rng.range(2000, 6000);
      is_big[i] = true;
      big += raw[i];
    } else {
      raw[i] = k < 720 ? rng.range(8, 80) : k < 960 ? rng.range(80, 600) : rng.range(600, 1500);
      rest += raw[i];
    }
  }
  std::vector<uint32_t> out(count);
  const uint64_t left = insns > big ? insns - big : count;
  uint64_t sum = 0;
  for (uint32_t i = 0; i < count; ++i) {
    out[i] = is_big[i] ? raw[i] : std::max<uint32_t>(4, uint32_t(raw[i] * left / std::max<uint64_t>(rest, 1)));
    sum += out[i];
  }
  // The remainder on the largest small function, so the sum is exact.
  size_t largest = 0;
  for (uint32_t i = 0; i < count; ++i)
    if (!is_big[i] && (is_big[largest] || out[i] > out[largest])) largest = i;
  out[largest] = uint32_t(int64_t(out[largest]) + int64_t(insns) - int64_t(sum));
  return out;
}

std::vector<uint8_t> psx_exe(const Program& p) {
  const uint32_t text = (uint32_t(p.image.size()) + psxexe::kSectorSize - 1) & ~(psxexe::kSectorSize - 1);
  std::vector<uint8_t> out(psxexe::kHeaderSize + text, 0);
  std::memcpy(out.data(), "PS-X EXE", 8);
  psxexe::wr32(&out[0x10], p.entry);
  psxexe::wr32(&out[0x18], p.base);
  psxexe::wr32(&out[0x1C], text);
  std::memcpy(&out[psxexe::kRegionOffset], psxexe::kDefaultRegion, std::strlen(psxexe::kDefaultRegion));
  std::memcpy(&out[psxexe::kHeaderSize], p.image.data(), p.image.size());
  return out;
}

std::string symbol_list(const Program& p) {
  char line[64];
  // The data a run changes, for whoever checks one (the generator reads
  // '#' lines as comments).
  std::snprintf(line, sizeof line, "# globals %08X %08X\n", p.globals, p.globals_size);
  std::string s = line;
  for (const Function& f : p.functions) {
    std::snprintf(line, sizeof line, "%08X %08X ", f.address, f.size);
    s += line + f.name + "\n";
  }
  return s;
}

}  // namespace guestgen
