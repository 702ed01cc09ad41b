// Precision geometry: the native-region interface. Code that runs a stretch
// of guest instructions without a hook per instruction tells the engine in
// batches what it read and wrote: it captures the shadows of loaded words,
// publishes those of stored words, imports shadows into registers, declares
// registers clobbered or exact, and replays its immediate additions.
//
// Every batch is validated whole before anything changes; one bad address,
// record or scalar refuses the call with 0. While the engine is inactive a
// call that passed its checks succeeds and changes nothing.
#include <cmath>
#include <cstring>

#include "pgxp_internal.h"

namespace Tavrun::PGXP {

namespace {

// Positions in the register array callers pass. They differ from the shadow numbering, where HI is
// 32 and LO is 33, so 33 names LO as a shadow but HI as an array slot. Data register r sits at
// kDataBase + r.
constexpr uint32_t kRegHiIndex = 33, kRegLoIndex = 34, kDataBase = 67;

// The generation test refuses a record captured before the shadows were last dropped. A record
// marked present also needs precise geometry enabled, while an absent one may still pass and carry
// just its word.
bool valid_record(const PGXPNativeWord* r) {
  return r && r->present <= 1 && r->generation == e.gen && capturable(r->address) &&
         canonical_address(r->address) == r->address && (!r->present || e.enabled);
}

// The half must be aligned, and the word containing it is what has to be capturable.
bool half_address_ok(uint32_t address) { return !(address & 1u) && capturable(address & ~3u); }

// The record as a shadow.
Value value_of(const PGXPNativeWord& r) {
  // Zeroed first, so an absent record yields a bare shadow: the word is known, with no valid half
  // and no depth.
  Value v{};
  if (r.present) {
    v.x = r.x;
    v.y = r.y;
    v.z = r.z;
    v.flags = r.flags;
    std::memcpy(v.proj, r.projection, sizeof v.proj);
  }
  v.value = r.value;
  v.generation = e.gen;
  return v;
}

void import_into(Value& d, const PGXPNativeWord& r) {
  d = value_of(r);
  // The tag lives outside the shadow, so it is overwritten separately; otherwise the slot's
  // previous tag would stay with the new contents.
  if (e.sources) tag_set(&d, r.source);
}

void clear_plain(uint32_t reg) {
  // HI and LO have no bit in this 32-bit mask, and shifting by 32 or more would be undefined.
  if (reg < 32) psx_pgxp_plain_mask &= ~(1u << reg);
}

uint32_t gpr_word(const uint32_t* regs, uint32_t reg) {
  return reg == kRegHi ? regs[kRegHiIndex] : reg == kRegLo ? regs[kRegLoIndex] : regs[reg];
}

}  // namespace

}  // namespace Tavrun::PGXP

using namespace Tavrun::PGXP;

extern "C" {

// Each stored shadow is first reconciled with the word really read, then captured. With a shadow
// of 0x00100020 and a word of 0x00100030, the XOR is 0x10: the X half and depth are dropped and
// the Y half survives.
int32_t pgxp_native_capture_words(const uint32_t* addresses, const uint32_t* words, PGXPNativeWord* out,
                                  int32_t count) {
  if (!addresses || !words || !out || count < 1 || count > 4) return 0;
  for (int32_t i = 0; i < count; ++i)
    if (!capturable(addresses[i])) return 0;
  for (int32_t i = 0; i < count; ++i) {
    // While inactive m stays null, so no shadow is changed and the source is reported as 0.
    Value* m = g_active ? memory_shadow(addresses[i]) : nullptr;
    if (m && live(*m) && m->value != words[i]) {
      // The journal must see the old shadow, so this comes before the rebinding.
      touch(m);
      rebind(*m, words[i]);
    }
    pgxp_capture_word_shadow(addresses[i], words[i], &out[i]);
    // Read after the rebinding, which clears the tag of a changed word; a tag is handed out just
    // for a shadow that describes this exact word.
    out[i].source = m && live(*m) && m->value == words[i] ? tag_get(m) : 0;
  }
  if (g_active) e.hook_stats[PGXP_HOOK_NATIVE_WORDS_CAPTURED] += static_cast<uint64_t>(count);
  return 1;
}

// Builds the record of a register loaded with a halfword: the half lands in X, and Y is the exact
// extension. Signed 0x8001 gives the word 0xFFFF8001 and Y = 0xFFFF0000; unsigned gives 0x00008001
// and Y = 0.
int32_t pgxp_native_capture_half(uint32_t address, uint32_t half, int32_t is_signed, PGXPNativeWord* out) {
  if (!out || !half_address_ok(address)) return 0;
  const uint32_t h = half & 0xFFFFu;
  *out = PGXPNativeWord{};
  out->address = canonical_address(address & ~3u);
  out->value = is_signed ? static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(h))) : h;
  out->generation = e.gen;
  out->present = e.enabled;
  out->y = is_signed && (h & 0x8000u) ? static_cast<int32_t>(0xFFFF0000u) : 0;
  out->flags = kY;
  const Value* m = memory_shadow(address);
  const bool high = (address & 2u) != 0;
  // Bit 1 of the address picks the memory shadow's Y (high) or X (low). The precise half is taken
  // if it is valid, not unclamped, and its integer half equals the one read; otherwise the record
  // keeps Y alone.
  if (m && live(*m) && !(m->flags & kUnclamped) && (m->flags & (high ? kY : kX)) &&
      (high ? m->value >> 16 : m->value & 0xFFFFu) == h) {
    out->x = high ? m->y : m->x;
    // The half moves into X whichever side it came from, so a loose Y in memory becomes a loose X
    // here.
    out->flags = static_cast<uint16_t>(kX | kY | ((m->flags & (high ? kYLoose : kXLoose)) ? kXLoose : 0));
  }
  if (g_active) ++e.hook_stats[PGXP_HOOK_NATIVE_WORDS_CAPTURED];
  return 1;
}

// If an address appears twice in a batch, the later record wins, as entries are applied in order.
int32_t pgxp_native_publish_words(const uint32_t* addresses, const PGXPNativeWord* records, int32_t count) {
  if (!addresses || !records || count < 1 || count > 4) return 0;
  for (int32_t i = 0; i < count; ++i)
    if (!capturable(addresses[i]) || !valid_record(&records[i])) return 0;
  if (!g_active) return 1;
  for (int32_t i = 0; i < count; ++i) {
    Value* m = memory_shadow(addresses[i]);
    if (!m) continue;
    touch(m);
    import_into(*m, records[i]);
    // Noted after the import, because the ring takes the destination's flags and halves from the
    // new shadow.
    store_ring_note(addresses[i], records[i].value, 255, 255, nullptr, m);
  }
  e.hook_stats[PGXP_HOOK_NATIVE_WORDS_PUBLISHED] += static_cast<uint64_t>(count);
  return 1;
}

int32_t pgxp_native_publish_half(uint32_t address, const PGXPNativeWord* record, double scalar, int32_t use_scalar) {
  if (!half_address_ok(address) || !valid_record(record) || (use_scalar && !std::isfinite(scalar))) return 0;
  if (!g_active) return 1;
  Value* m = memory_shadow(address);
  if (m) {
    touch(m);
    const Value r = value_of(*record);
    // An absent record is passed on as null, not as a bare shadow. The pointer refers to the local
    // copy, valid for these two calls.
    const Value* src = record->present ? &r : nullptr;
    publish_half(m, address, record->value, src, use_scalar ? &scalar : nullptr);
    store_ring_note(address, record->value, 41, 255, src, m);
  }
  ++e.hook_stats[PGXP_HOOK_NATIVE_WORDS_PUBLISHED];
  return 1;
}

int32_t pgxp_native_import_gpr(uint32_t reg, const PGXPNativeWord* record) {
  if (reg < 1 || reg > 31 || !valid_record(record)) return 0;
  if (!g_active) return 1;
  import_into(e.gpr[reg], *record);
  // The old scalar described the register's previous contents, so it must not outlive them.
  kill_scalar(e.gpr_s[reg]);
  clear_plain(reg);
  ++e.hook_stats[PGXP_HOOK_NATIVE_GPR_IMPORTS];
  return 1;
}

int32_t pgxp_native_import_sxy(uint32_t reg, const PGXPNativeWord* record) {
  if (reg < 12 || reg > 14 || !valid_record(record)) return 0;
  if (!g_active) return 1;
  import_into(e.gte[reg], *record);
  kill_scalar(e.gte_s[reg]);
  if (reg == 14) {
    // Register 15 mirrors 14, so it receives the same shadow and tag.
    e.gte[15] = e.gte[14];
    tag_copy(&e.gte[14], &e.gte[15]);
  }
  ++e.hook_stats[PGXP_HOOK_NATIVE_SXY_IMPORTS];
  return 1;
}

int32_t pgxp_native_import_control(uint32_t reg, const PGXPNativeWord* record) {
  if (reg > 31 || !valid_record(record)) return 0;
  if (!g_active) return 1;
  import_into(e.gtc[reg], *record);
  kill_scalar(e.gtc_s[reg]);
  return 1;
}

int32_t pgxp_native_import_data(uint32_t reg, const PGXPNativeWord* record) {
  // Registers 12 to 15 are refused here; 12 to 14 are imported by pgxp_native_import_sxy, which
  // also fills 15.
  if (reg > 31 || (reg >= 12 && reg <= 15) || !valid_record(record)) return 0;
  if (!g_active) return 1;
  import_into(e.gte[reg], *record);
  kill_scalar(e.gte_s[reg]);
  return 1;
}

// The array must already hold the final register values, since each bare shadow records the word
// found there. Register 0 and data registers 12 to 15 are skipped even when their mask bits are
// set.
void pgxp_native_clobber(const uint32_t* regs, uint32_t cpu_mask, uint32_t data_mask) {
  if (!regs || !g_active) return;
  for (uint32_t r = 1; r < 32; ++r) {
    if (!(cpu_mask & (1u << r))) continue;
    make_bare(e.gpr[r], regs[r]);
    kill_scalar(e.gpr_s[r]);
    clear_plain(r);
  }
  for (uint32_t r = 0; r < 32; ++r) {
    if (!(data_mask & (1u << r)) || (r >= 12 && r <= 15)) continue;
    make_bare(e.gte[r], regs[kDataBase + r]);
    kill_scalar(e.gte_s[r]);
  }
  ++e.hook_stats[PGXP_HOOK_NATIVE_CLOBBERS];
}

void pgxp_native_exact_gpr(const uint32_t* regs, uint32_t cpu_mask) {
  if (!regs || !g_active) return;
  for (uint32_t r = 1; r < 32; ++r) {
    if (!(cpu_mask & (1u << r))) continue;
    Value& d = e.gpr[r];
    make_bare(d, regs[r]);
    // Both halves become the integer itself in 16.16: 0x00120034 gives X = 0x00340000 and Y =
    // 0x00120000. The flags are set after make_bare, which clears them.
    d.x = static_cast<int32_t>(regs[r] << 16);
    d.y = static_cast<int32_t>(regs[r] & 0xFFFF0000u);
    d.flags = kX | kY;
    kill_scalar(e.gpr_s[r]);
    clear_plain(r);
  }
  ++e.hook_stats[PGXP_HOOK_NATIVE_CLOBBERS];
}

// Accepts HI and LO as 32 and 33. The halves become bare, so any precision is carried by the
// scalar alone, and that is kept just in CPU mode.
int32_t pgxp_native_scalar_gpr(const uint32_t* regs, uint32_t reg, double scalar, int32_t has_scalar) {
  if (!regs || reg < 1 || reg > 33 || (has_scalar && !std::isfinite(scalar))) return 0;
  if (!g_active) return 1;
  const uint32_t word = gpr_word(regs, reg);
  make_bare(e.gpr[reg], word);
  if (has_scalar && e.cpu_mode) set_scalar(e.gpr_s[reg], scalar, word);
  else kill_scalar(e.gpr_s[reg]);
  clear_plain(reg);
  ++e.hook_stats[PGXP_HOOK_NATIVE_CLOBBERS];
  return 1;
}

int32_t pgxp_native_scalar_data(uint32_t reg, uint32_t value, double scalar, int32_t has_scalar) {
  if (reg > 31 || (reg >= 12 && reg <= 15) || (has_scalar && !std::isfinite(scalar))) return 0;
  if (!g_active) return 1;
  make_bare(e.gte[reg], value);
  if (has_scalar && e.cpu_mode) set_scalar(e.gte_s[reg], scalar, value);
  else kill_scalar(e.gte_s[reg]);
  return 1;
}

int32_t pgxp_native_gpr_scalar(uint32_t reg, uint32_t word, double* out) {
  if (!g_active || !e.cpu_mode || reg < 1 || reg > 33) return 0;
  const Scalar& s = e.gpr_s[reg];
  // The scalar answers only for the integer it was stored with, so a register whose word has since
  // changed gets no stale value.
  if (s.generation != e.gen || static_cast<uint32_t>(s.integer) != word) return 0;
  if (out) *out = s.value;
  return 1;
}

int32_t pgxp_native_gte_scalar(uint32_t reg, uint32_t word, double* out) {
  if (!g_active || !e.cpu_mode || reg > 31) return 0;
  const Scalar& s = e.gte_s[reg];
  if (s.generation != e.gen || static_cast<uint32_t>(s.integer) != word) return 0;
  if (out) *out = s.value;
  return 1;
}

// Answers 1 when the shadow adds nothing beyond the integer word, including when there is no live
// shadow or the engine is inactive.
int32_t pgxp_native_word_exact(uint32_t address, uint32_t word) {
  const uint32_t p = address & 0x1FFFFFFFu;
  const bool ram_or_scratch = (p & 0x1F800000u) == 0 || (address & 0x1FFFFC00u) == 0x1F800000u;
  if (!capturable(address) && !ram_or_scratch) return 0;
  const Value* m = memory_shadow(address);
  if (!m || !g_active || !live(*m)) return 1;
  // These flags count only if the word is unchanged, since rebinding to another word would clear
  // them.
  if ((m->flags & (kProj | kUnclamped)) && m->value == word) return 0;
  // A half matters only where its integer bits still match. For 0x00100020, X = 0x00208000 (32.5)
  // differs from 0x00200000, so the word is not exact.
  if ((m->flags & kX) && ((m->value ^ word) & 0xFFFFu) == 0 && static_cast<uint32_t>(m->x) != (word << 16)) return 0;
  if ((m->flags & kY) && (m->value ^ word) <= 0xFFFFu) return static_cast<uint32_t>(m->y) == (word & 0xFFFF0000u);
  return 1;
}

void psx_pgxp_region_materialize(const uint32_t* regs, uint32_t mask, uint32_t x_mask_a, uint32_t y_mask_a,
                                 uint32_t x_mask_b, uint32_t y_mask_b) {
  if (!regs || !g_active) return;
  // Each mode has its own pair of masks naming the halves to mark exact; a register in mask but in
  // neither of them ends up bare.
  const uint32_t xm = e.cpu_mode ? x_mask_b : x_mask_a, ym = e.cpu_mode ? y_mask_b : y_mask_a;
  for (uint32_t r = 1; r < 32; ++r) {
    if (!(mask & (1u << r))) continue;
    Value& d = e.gpr[r];
    make_bare(d, regs[r]);
    if (xm & (1u << r)) d.x = static_cast<int32_t>(regs[r] << 16), d.flags |= kX;
    if (ym & (1u << r)) d.y = static_cast<int32_t>(regs[r] & 0xFFFF0000u), d.flags |= kY;
    kill_scalar(e.gpr_s[r]);
  }
}

// Replays additions as if all sources were read at once, after the registers already hold the
// results. One invalid entry, including a zero immediate, drops the whole batch.
void psx_pgxp_region_add_immediates(const uint32_t* regs, const PGXPImmediateAdd* ops, int32_t count) {
  if (!regs || !ops || count < 1 || count > 31) return;
  for (int32_t i = 0; i < count; ++i)
    if (ops[i].dst < 1 || ops[i].dst > 31 || ops[i].src < 1 || ops[i].src > 31 || ops[i].imm == 0) return;
  if (!g_active) return;
  struct Snap {
    Value v;
    uint64_t tag;
    Scalar s;
  } snap[31];
  // All sources are saved before any destination is written, because one entry's destination may
  // be another's source.
  for (int32_t i = 0; i < count; ++i) snap[i] = Snap{e.gpr[ops[i].src], tag_get(&e.gpr[ops[i].src]), e.gpr_s[ops[i].src]};
  for (int32_t i = 0; i < count; ++i) {
    const uint32_t d = ops[i].dst;
    const int32_t imm = ops[i].imm;
    const uint32_t result = regs[d];
    // The source word is recovered from the result modulo 2^32: a result of 0x10 with an immediate
    // of -8 gives 0x18.
    const uint32_t source = result - static_cast<uint32_t>(imm);
    immediate_halves(e.gpr[d], snap[i].v, snap[i].tag, result, source, imm);
    if (!e.cpu_mode) {
      kill_scalar(e.gpr_s[d]);
      continue;
    }
    double sv = 0;
    bool has = false;
    if (snap[i].s.generation == e.gen && static_cast<uint32_t>(snap[i].s.integer) == source) {
      sv = snap[i].s.value;
      has = true;
    } else {
      const Value& v = snap[i].v;
      // Without a matching scalar, one can be derived from X, provided the source fits 16 bits,
      // signed or unsigned, and Y is its exact extension.
      const bool s16 = static_cast<int32_t>(source) == static_cast<int16_t>(source) || source <= 0xFFFFu;
      if (live(v) && v.value == source && (v.flags & (kX | kY)) == (kX | kY) && s16 &&
          static_cast<uint32_t>(v.y) == (source & 0xFFFF0000u)) {
        // X is signed, so an unsigned source with bit 15 set needs 65536 added: 0x8001 is held as
        // -32767 and becomes 32769.
        sv = v.x / 65536.0 + ((source <= 0xFFFFu && (source & 0x8000u)) ? 65536.0 : 0.0);
        has = true;
      }
    }
    // Compared in 64 bits to catch signed wraparound: 0x7FFFFFFF + 1 yields a negative result
    // word, which the unwrapped scalar would not match, so the scalar is dropped.
    if (has && int64_t{static_cast<int32_t>(source)} + imm == int64_t{static_cast<int32_t>(result)})
      set_scalar(e.gpr_s[d], sv + imm, result);
    else
      kill_scalar(e.gpr_s[d]);
    clear_plain(d);
  }
}

}  // extern "C"
