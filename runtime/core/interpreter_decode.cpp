// The interpreter's decoded pages and fast blocks as they are built: the
// entry of one word (its handler, register fields and immediate in the
// handler's form), the page of entries made on first use, the straight
// line decoded once into a fast block with its execution bits, cycle bound
// and settled load windows, and the storage blocks are carved from.
// interpreter_run.cpp runs them; interpreter_internal.h holds the layouts.
//
// Everything runs on the emulation thread.
#include <cstring>

#include "interpreter_internal.h"
#include "base/mips_decode.h"
#include "psx_core_seams.h"
#include "core/memory.h"

namespace tav_interp {

DecodedPage* new_decoded_page(uint32_t phys) {
  auto* p = new DecodedPage;
  // 0xFFFFFFFF is a refused encoding, so these entries are already right.
  for (Decoded& d : p->e) d = Decoded{0xFFFFFFFFu, kOpSlow, 0, 0, 0, 0, 0, {0, 0, 0}};
  for (Block*& b : p->blocks) b = &s_no_block;
  // The game's rows hold KSEG0 addresses; the same word seen through
  // another segment is flagged too, which only ends a stretch early.
  const uint32_t base = 0x80000000u | (phys & ~0xFFFu);
  for (uint32_t i = 0; i < kPageWords; ++i) {
    if (i % 32u == 0) p->rows[i / 32u] = 0;
    if (psx_game_is_function_entry(base + 4u * i)) p->rows[i / 32u] |= 1u << (i % 32u);
  }
  return p;
}

void decode_into(const DecodedPage& page, Decoded& e, uint32_t w, uint32_t pc) {
  e.word = w;
  e.rs = static_cast<uint8_t>(rs_of(w));
  e.rt = static_cast<uint8_t>(rt_of(w));
  e.rd = static_cast<uint8_t>(rd_of(w));
  e.imm = 0;
  const uint32_t i = (pc >> 2) & (kPageWords - 1u);
  e.flags = ((page.rows[i / 32u] >> (i % 32u)) & 1u) ? kFlagRow : 0;
  e.op = kOpSlow;
  if (refusal_of(w)) return;
  const uint32_t sx = simm_of(w);
  const Op o = mips::decode_op(w);
  uint8_t op = kOpSlow;
  // The immediate in the handler's form: a SPECIAL word's shift amount, a
  // branch's offset in bytes, the jump field in bytes, the extended
  // immediate of the rest.
  uint32_t imm = op_of(w) == opc::SPECIAL ? mips::sa_of(w) : mips::is_cond_branch(o) ? sx << 2 : sx;
  switch (o) {
    case Op::SLL: op = kOpSll; break;
    case Op::SRL: op = kOpSrl; break;
    case Op::SRA: op = kOpSra; break;
    case Op::SLLV: op = kOpSllv; break;
    case Op::SRLV: op = kOpSrlv; break;
    case Op::SRAV: op = kOpSrav; break;
    case Op::JR: op = kOpJr; break;
    case Op::JALR: op = kOpJalr; break;
    case Op::MFHI: op = kOpMfhi; break;
    case Op::MTHI: op = kOpMthi; break;
    case Op::MFLO: op = kOpMflo; break;
    case Op::MTLO: op = kOpMtlo; break;
    case Op::MULT: op = kOpMult; break;
    case Op::MULTU: op = kOpMultu; break;
    case Op::DIV: op = kOpDiv; break;
    case Op::DIVU: op = kOpDivu; break;
    // No overflow trap: ADD and SUB wrap as ADDU and SUBU do.
    case Op::ADD: case Op::ADDU: op = kOpAddu; break;
    case Op::SUB: case Op::SUBU: op = kOpSubu; break;
    case Op::AND: op = kOpAnd; break;
    case Op::OR: op = kOpOr; break;
    case Op::XOR: op = kOpXor; break;
    case Op::NOR: op = kOpNor; break;
    case Op::SLT: op = kOpSlt; break;
    case Op::SLTU: op = kOpSltu; break;
    case Op::BLTZ: op = kOpBltz; break;
    case Op::BGEZ: op = kOpBgez; break;
    case Op::BLTZAL: op = kOpBltzal; break;
    case Op::BGEZAL: op = kOpBgezal; break;
    case Op::J: op = kOpJ; imm = mips::target_of(w) << 2; break;
    case Op::JAL: op = kOpJal; imm = mips::target_of(w) << 2; break;
    case Op::BEQ: op = kOpBeq; break;
    case Op::BNE: op = kOpBne; break;
    case Op::BLEZ: op = kOpBlez; break;
    case Op::BGTZ: op = kOpBgtz; break;
    case Op::ADDI: case Op::ADDIU: op = kOpAddiu; break;
    case Op::SLTI: op = kOpSlti; break;
    case Op::SLTIU: op = kOpSltiu; break;
    case Op::ANDI: op = kOpAndi; imm = uimm_of(w); break;
    case Op::ORI: op = kOpOri; imm = uimm_of(w); break;
    case Op::XORI: op = kOpXori; imm = uimm_of(w); break;
    case Op::LUI: op = kOpLui; imm = uimm_of(w) << 16; break;
    case Op::LB: op = kOpLb; break;
    case Op::LBU: op = kOpLbu; break;
    case Op::LH: op = kOpLh; break;
    case Op::LHU: op = kOpLhu; break;
    case Op::LW: op = kOpLw; break;
    case Op::SB: op = kOpSb; break;
    case Op::SH: op = kOpSh; break;
    case Op::SW: op = kOpSw; break;
    // SYSCALL, BREAK, the unassigned functions, the unaligned pairs and
    // the coprocessors: exec_impl.
    default: break;
  }
  // The loads of the kernel area withhold their value for an instruction
  // (the software load delay, exec_impl's step 9): exec_impl's.
  if (op >= kOpLb && op <= kOpLw && (pc & 0x1FFF0000u) == 0) op = kOpSlow;
  e.op = op;
  e.imm = imm;
}

}  // namespace tav_interp

namespace {

using namespace tav_interp;

// Block storage: blocks of up to 8, 16, ... 72 instructions, carved
// from 256 KB chunks that are kept, and a free list per size, so that
// running code that was seen before allocates nothing (a word rewritten or
// a new block reuses a freed one of its size). The first chunk is static
// storage: the first blocks of a process take no allocation either, where
// they are built (a loop's second pass, or the first run after the cache
// model is decided).
constexpr size_t kChunkBytes = 256u * 1024u;
constexpr size_t block_bytes(uint32_t n) { return sizeof(Block) + (n + 1u) * sizeof(FastInsn) + 2u * n * sizeof(uint32_t); }
static_assert(block_bytes(kClasses * kClassInsns) <= kChunkBytes);
alignas(16) uint8_t s_first_chunk[kChunkBytes];
uint8_t* s_chunk_next = s_first_chunk;
uint8_t* s_chunk_end = s_first_chunk + kChunkBytes;

Block* block_alloc(uint32_t n) {
  const uint32_t c = (n - 1u) / kClassInsns;
  Block* b = s_free_blocks[c];
  if (b != nullptr) {
    s_free_blocks[c] = *reinterpret_cast<Block**>(b->insns());
  } else {
    const size_t bytes = (block_bytes(kClassInsns * (c + 1u)) + 15u) & ~size_t{15};
    if (static_cast<size_t>(s_chunk_end - s_chunk_next) < bytes) {
      s_chunk_next = static_cast<uint8_t*>(::operator new(kChunkBytes));
      s_chunk_end = s_chunk_next + kChunkBytes;
    }
    b = reinterpret_cast<Block*>(s_chunk_next);
    s_chunk_next += bytes;
  }
  b->size_class = static_cast<uint8_t>(c);
  return b;
}

// Register roles of the issue step by decoded op (bit 0 rs, 1 rt, 2 rd, 3 r31).
constexpr uint8_t fast_roles(uint8_t op) {
  switch (op) {
    case kOpSll: case kOpSrl: case kOpSra: return 6;
    case kOpMfhi: case kOpMflo: return 4;
    case kOpMthi: case kOpMtlo: return 1;
    case kOpLui: return 2;
    case kOpBlez: case kOpBgtz: case kOpBltz: case kOpBgez: return 1;
    case kOpBltzal: case kOpBgezal: case kOpJal: return kRoleRa;
    case kOpJ: return 0;
    case kOpJr: case kOpJalr: return 5;
    default: return op >= kOpAddiu && op <= kOpXori ? 3 : op >= kOpSllv && op <= kOpSltu ? 7 : 3;
  }
}

inline bool is_fast_load(uint8_t op) { return op >= kOpLb && op <= kOpLw; }

// The load's credit window, settled when the block is built. A RAM load run
// with the credits quiet leaves a fixed state behind it: the next
// instruction takes its cycle and the batch the load opened, and hands the
// loaded register rt the credit of the wait; each later one spends a step
// of that credit in place of its cycle until the credit is gone or the
// instruction names rt (its credit is cleared), and then the credits are
// quiet again, with rt as the credit in use. The whole window is a function
// of the instructions' register roles alone, so when every instruction of
// it is plain (no memory access, no multiply unit, nothing that can leave
// the block or read the clock or the credits) and it ends inside the block,
// the load charges the window's cycles at once and writes the state the
// window ends in, and the window runs on the quiet handlers. The load's rd
// field (unused by loads) holds that charge, its issue cycle and wait less
// the steps spent from the credit (never 0: at most the wait is spent); 0
// when the window is left to the credit handlers.
static_assert(kLoadMaxCycles > tav_core::kRamLoadWait && kLoadMaxCycles < 256u);
inline bool window_plain(uint8_t op) {
  return (op >= kOpSll && op <= kOpSltu) || op == kOpMthi || op == kOpMtlo || (op >= kOpAddiu && op <= kOpLui) ||
         op == kOpIssueOnly || (op >= kOpBeq && op <= kOpBgezal) || op == kOpJ || op == kOpJal;
}

// An ALU operation the skip's handlers can run under its condition: one
// with a register result (not r0).
inline bool predicable(const Decoded& d) {
  return (d.op >= kOpSll && d.op <= kOpSltu && d.rd != 0) || (d.op >= kOpAddiu && d.op <= kOpLui && d.rt != 0);
}

// The branch d at a (the block's n-th word) jumps over one ALU word and no
// more, its delay slot only issues, and the three words stay in the block's
// page, its two bitmap words and its bound, with no compiled row starting at
// the last two: the block goes on past it as a skip (kOpSkip).
template <typename WordAt>
bool skips_one_word(const DecodedPage& page, const Decoded& d, uint32_t a, uint32_t n, uint32_t w0,
                    const WordAt& word_at) {
  if (d.op < kOpBeq || d.op > kOpBgez || d.imm != 8u || (a & 0xFFFu) > 0xFF0u || n + 3u > kBlockMax ||
      (((a + 8u) >> 7) & 31u) - w0 >= 2u)
    return false;
  for (uint32_t k = 1; k <= 2; ++k) {
    const uint32_t i = ((a + 4u * k) >> 2) & (kPageWords - 1u);
    if ((page.rows[i / 32u] >> (i % 32u)) & 1u) return false;
  }
  Decoded sl{}, sk{};
  decode_into(page, sl, word_at(a + 4u), a + 4u);
  decode_into(page, sk, word_at(a + 8u), a + 8u);
  const bool slot_issues = (sl.op >= kOpSll && sl.op <= kOpSltu && sl.rd == 0) ||
                           (sl.op >= kOpAddiu && sl.op <= kOpLui && sl.rt == 0);
  return slot_issues && predicable(sk);
}

inline bool roles_name(const FastInsn& x, uint32_t r) {
  const uint32_t roles = x.op == kOpIssueOnly ? x.imm : fast_roles(x.op);
  return ((roles & kRoleRs) && x.rs == r) || ((roles & kRoleRt) && x.rt == r) || ((roles & kRoleRd) && x.rd == r) ||
         ((roles & kRoleRa) && r == 31u);
}

void settle_load_windows(FastInsn* ins, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    if (!is_fast_load(ins[i].op)) continue;
    ins[i].rd = 0;
    const uint32_t rt = ins[i].rt;
    if (rt == 0 || i + 2u >= n || !window_plain(ins[i + 1u].op)) continue;
    // After the first instruction rt holds the whole wait as its credit.
    uint32_t credit = tav_core::kRamLoadWait, spent = 0;
    for (uint32_t j = i + 2u; j < n && window_plain(ins[j].op); ++j) {
      if (credit != 0) {
        credit--;
        spent++;
      }
      if (roles_name(ins[j], rt)) credit = 0;
      if (credit == 0) {
        ins[i].rd = static_cast<uint8_t>(kLoadMaxCycles - spent);
        break;
      }
    }
  }
}

}  // namespace

namespace tav_interp {

Block* build_block(const DecodedPage& page, uint32_t pc, uint32_t word_mask, const void* const* quiet, bool bare,
                   const void* const* slot, const void* const* skip, const void* const* pred) {
  FastInsn ins[kBlockMax + 2];
  uint32_t words[kBlockMax + 2];
  uint32_t n = 0, max_cycles = 0;
  uint8_t end = kEndLine;
  // Whether it holds a skip (kOpSkip), and a load or store.
  bool skips = false, memory = false;
  const uint32_t w0 = (pc >> 7) & 31u;
  auto word_at = [word_mask](uint32_t a) {
    uint32_t w;
    std::memcpy(&w, g_psx_ram + (a & word_mask), 4);
    return w;
  };
  auto add = [&](uint32_t a, const Decoded& d) {
    FastInsn& f = ins[n];
    f.op = d.op;
    f.rs = d.rs;
    f.rt = d.rt;
    f.rd = d.rd;
    f.imm = d.imm;
    const bool no_write = (d.op >= kOpSll && d.op <= kOpSltu && d.rd == 0) ||
                          (d.op >= kOpAddiu && d.op <= kOpLui && d.rt == 0);
    if (no_write) {
      f.op = kOpIssueOnly;
      f.imm = fast_roles(d.op);
    } else if (d.op >= kOpBeq && d.op <= kOpBgezal) {
      f.imm = a + 4u + d.imm;  // the target: the block knows its PC
    } else if (d.op == kOpJ || d.op == kOpJal) {
      f.imm = ((a + 4u) & 0xF0000000u) | d.imm;
    } else if (d.op >= kOpSb && d.op <= kOpSw) {
      f.rd = static_cast<uint8_t>(n);  // its index, for the store PC
    }
    f.h = quiet[f.op];
    words[n] = d.word;
    max_cycles += is_fast_load(d.op) ? kLoadMaxCycles : 1u;
    ++n;
  };
  for (uint32_t a = pc;; a += 4u) {
    if (a != pc) {
      if ((a & 0xFFFu) == 0) break;  // kEndLine: the page ends
      const uint32_t i = (a >> 2) & (kPageWords - 1u);
      if ((page.rows[i / 32u] >> (i % 32u)) & 1u) {
        end = kEndRow;
        break;
      }
      if (n >= kBlockMax || ((a >> 7) & 31u) - w0 >= 2u) {
        end = kEndChain;
        break;
      }
    }
    Decoded d{};
    decode_into(page, d, word_at(a), a);
    if (d.op == kOpSlow) break;  // kEndLine: left to the general path
    if (d.op >= kOpLb && d.op <= kOpSw) {
      // A block with a skip ends where its skips' targets' blocks end: it
      // holds no load or store.
      if (skips) return build_block(page, pc, word_mask, quiet, bare, slot, nullptr, nullptr);
      memory = true;
    }
    if (skip != nullptr && !memory && skips_one_word(page, d, a, n, w0, word_at)) {
      Decoded sl{}, sk{};
      decode_into(page, sl, word_at(a + 4u), a + 4u);
      decode_into(page, sk, word_at(a + 8u), a + 8u);
      const uint32_t at = n;
      add(a, d);
      add(a + 4u, sl);
      add(a + 8u, sk);
      FastInsn& b = ins[at];
      b.h = skip[b.op - kOpBeq];
      b.op = kOpSkip;
      b.rd = static_cast<uint8_t>(at);  // its index
      b.imm = a + 8u;                   // the skipped word's PC
      ins[at + 2u].h = pred[sk.op];
      skips = true;
      a += 8u;  // the loop goes on after the skipped word
      continue;
    }
    if (d.op >= kOpBeq) {
      // The delay slot must be on this page, plain, and in the block's two
      // bitmap words.
      if ((a & 0xFFFu) == 0xFFCu) break;
      Decoded sl{};
      decode_into(page, sl, word_at(a + 4u), a + 4u);
      if (sl.op == kOpSlow || sl.op >= kOpBeq) break;
      if ((((a + 4u) >> 7) & 31u) - w0 >= 2u) {
        end = kEndChain;
        break;
      }
      add(a, d);
      add(a + 4u, sl);
      end = kEndBranch;
      break;
    }
    add(a, d);
  }
  if (n == 0) return nullptr;
  // Nor does it end short of a transfer where a later start would not.
  if (skips && end != kEndBranch) return build_block(page, pc, word_mask, quiet, bare, slot, nullptr, nullptr);
  settle_load_windows(ins, n);
  Block* b = block_alloc(n);
  b->pc = pc;
  b->n = static_cast<uint16_t>(n);
  b->end = end;
  b->bw = static_cast<uint8_t>(w0);
  const uint32_t last = pc + 4u * (n - 1u);
  const uint32_t first_bit = (pc >> 2) & 31u;
  if (((last >> 7) & 31u) == w0) {
    const uint32_t top = (last >> 2) & 31u;
    b->bm0 = (top == 31u ? ~0u : ((2u << top) - 1u)) & ~((1u << first_bit) - 1u);
    b->bm1 = 0;
  } else {
    b->bm0 = ~((1u << first_bit) - 1u);
    b->bm1 = (2u << ((last >> 2) & 31u)) - 1u;
  }
  for (uint32_t k = 0; skips && k < n; ++k) {
    // A skipped word sets its bit when it runs.
    if (ins[k].op != kOpSkip) continue;
    const uint32_t sp = ins[k].imm;
    if (((sp >> 7) & 31u) == w0) b->bm0 &= ~(1u << ((sp >> 2) & 31u));
    else b->bm1 &= ~(1u << ((sp >> 2) & 31u));
  }
  b->max_cycles = max_cycles;
  b->bare = bare ? 1 : 0;
  b->quiet = 0;
  b->stamp = 0;
  b->chain_gen = 0;
  b->call_gen = 0;
  b->call_to = 0;
  b->carry[0] = b->carry[1] = &s_no_block;
  std::memcpy(b->insns(), ins, n * sizeof(FastInsn));
  FastInsn& t = b->insns()[n];
  const uint8_t jop = end == kEndBranch ? ins[n - 2u].op : static_cast<uint8_t>(kOpSlow);
  const bool call = jop == kOpJal || jop == kOpJalr;
  const bool jal_here = jop == kOpJal && ((ins[n - 2u].imm ^ pc) & ~0xFFFu) == 0;
  t.op = end != kEndBranch ? kOpEndStraight : jal_here ? kOpEndJal : call ? kOpEndCall : kOpEndBranch;
  t.h = quiet[t.op];
  if (end == kEndBranch && slot != nullptr) {
    // A slot that only issues leaves its work to the transfer's handler,
    // when the table has one for it (for any end); other slots finish with
    // their own, for a kOpEndBranch end.
    const uint8_t bop = ins[n - 2u].op, sop = ins[n - 1u].op;
    if (sop == kOpIssueOnly && slot[bop] != nullptr) b->insns()[n - 2u].h = slot[bop];
    else if (t.op == kOpEndBranch && slot[sop] != nullptr) b->insns()[n - 1u].h = slot[sop];
  }
  t.rs = static_cast<uint8_t>(n);  // the block's length, for the quick link
  t.rt = t.rd = 0;
  t.imm = pc + 4u * n;
  std::memcpy(b->words(), words, n * sizeof(uint32_t));
  for (uint32_t k = 0; k < n; ++k) b->tags()[k] = pc + 4u * k;
  return b;
}

}  // namespace tav_interp

bool tav_core::decoded_row_possible(uint32_t pc) {
  if (pc > 0xBFFFFFFFu || (pc & 0x1F800000u) != 0) return true;
  const uint32_t phys = pc & 0x1FFFFFFFu;
  DecodedPage*& slot = s_decoded[phys >> 12];
  if (slot == nullptr) slot = new_decoded_page(phys);
  const uint32_t i = (phys >> 2) & (kPageWords - 1u);
  return ((slot->rows[i / 32u] >> (i % 32u)) & 1u) != 0;
}
