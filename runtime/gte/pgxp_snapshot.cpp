// Precision geometry in machine states: the shadows a save state or a
// rewind snapshot carries, so that a loaded state goes on drawing the
// precise positions it had.
//
// Layout (little-endian):
//   u32 magic "PGX1", u32 version (1)
//   u32 n, then n memory records: u32 table index (RAM table, or 0x440000 +
//       scratchpad index), then the shadow's fields (below)
//   98 register records (34 CPU, 32 data, 32 control), each: u8 present,
//       the shadow's fields, u8 scalar present, f64 scalar, i32 integer
// Shadow fields: i32 x, i32 y, u16 z, u16 flags, u32 value, 4 x f32
// projection (32 bytes).
//
// Only live shadows that hold something precise are written: a bare shadow
// (no flag) answers every consumer exactly as a dead one does. Source tags,
// checkpoints and the geometry-correction table (keyed by a generation
// that every load advances) are not saved. A load drops every shadow first
// (the timeline invalidation of the machine's load) and then puts these
// back at the current generation; a state without the section leaves them
// all dropped.
#include <cstring>
#include <vector>

#include "pgxp_internal.h"

namespace Tavrun::PGXP {

namespace {

constexpr uint32_t kMagic = 0x31584750u;  // "PGX1"
constexpr uint32_t kVersion = 1;
constexpr size_t kFields = 32;
constexpr size_t kMemRecord = 4 + kFields;
constexpr size_t kRegRecord = 1 + kFields + 1 + 8 + 4;
constexpr uint32_t kRegs = kGprEntries + 2 * kGteEntries;
constexpr uint32_t kMemIndices = kRamEntries + kScratchEntries;
constexpr uint16_t kAllFlags = 0x7F;

inline bool holds_precision(const Value& v) { return live(v) && (v.flags & (kX | kY)) != 0; }

struct Cursor {
  uint8_t* out;
  size_t size, at;
  bool ok = true;
  void bytes(const void* p, size_t n) {
    if (out) {
      if (at + n > size) ok = false;
      else std::memcpy(out + at, p, n);
    }
    at += n;
  }
  void u8(uint8_t v) { bytes(&v, 1); }
  void u16(uint16_t v) { bytes(&v, 2); }
  void u32(uint32_t v) { bytes(&v, 4); }
  void f64(double v) { bytes(&v, 8); }
};

void fields(Cursor& c, const Value& v) {
  c.u32(static_cast<uint32_t>(v.x));
  c.u32(static_cast<uint32_t>(v.y));
  c.u16(v.z);
  c.u16(v.flags);
  c.u32(v.value);
  for (float f : v.proj) c.bytes(&f, 4);
}

const Value* reg_value(uint32_t i) {
  if (i < kGprEntries) return &e.gpr[i];
  if (i < kGprEntries + kGteEntries) return &e.gte[i - kGprEntries];
  return &e.gtc[i - kGprEntries - kGteEntries];
}
const Scalar* reg_scalar(uint32_t i) {
  if (i < kGprEntries) return &e.gpr_s[i];
  if (i < kGprEntries + kGteEntries) return &e.gte_s[i - kGprEntries];
  return &e.gtc_s[i - kGprEntries - kGteEntries];
}

// One pass serves counting (out null) and writing.
size_t emit(uint8_t* out, size_t size) {
  Cursor c{out, size, 0};
  c.u32(kMagic);
  c.u32(kVersion);
  std::vector<uint32_t> mem;
  if (e.ram) {
    for (uint32_t w = 0; w < kPages / 64 + 1; ++w) {
      for (uint64_t bits = e.pages[w]; bits; bits &= bits - 1) {
        const uint32_t page = w * 64 + static_cast<uint32_t>(__builtin_ctzll(bits));
        if (page >= kPages) break;
        for (uint32_t i = page << kPageShift, end = i + (1u << kPageShift); i < end; ++i)
          if (holds_precision(e.ram[i])) mem.push_back(i);
      }
    }
  }
  for (uint32_t i = 0; i < kScratchEntries; ++i)
    if (holds_precision(e.scratch[i])) mem.push_back(kRamEntries + i);
  c.u32(static_cast<uint32_t>(mem.size()));
  for (uint32_t i : mem) {
    c.u32(i);
    fields(c, i < kRamEntries ? e.ram[i] : e.scratch[i - kRamEntries]);
  }
  for (uint32_t i = 0; i < kRegs; ++i) {
    const Value& v = *reg_value(i);
    const Scalar& s = *reg_scalar(i);
    const bool present = holds_precision(v);
    c.u8(present ? 1 : 0);
    fields(c, present ? v : Value{});
    const bool sp = s.generation == e.gen;
    c.u8(sp ? 1 : 0);
    c.f64(sp ? s.value : 0.0);
    c.u32(sp ? static_cast<uint32_t>(s.integer) : 0u);
  }
  return c.ok ? c.at : 0;
}

struct Reader {
  const uint8_t* p;
  size_t size, at = 0;
  bool take(void* out, size_t n) {
    if (at + n > size) return false;
    std::memcpy(out, p + at, n);
    at += n;
    return true;
  }
};

bool read_fields(Reader& r, Value& v) {
  uint32_t x, y, value;
  uint16_t z, flags;
  if (!r.take(&x, 4) || !r.take(&y, 4) || !r.take(&z, 2) || !r.take(&flags, 2) || !r.take(&value, 4) ||
      !r.take(v.proj, sizeof v.proj))
    return false;
  if (flags & ~kAllFlags) return false;
  v.x = static_cast<int32_t>(x);
  v.y = static_cast<int32_t>(y);
  v.z = z;
  v.flags = flags;
  v.value = value;
  return true;
}

struct Parsed {
  std::vector<std::pair<uint32_t, Value>> mem;
  Value regs[kRegs];
  bool reg_present[kRegs];
  Scalar scalars[kRegs];
  bool scalar_present[kRegs];
};

bool parse(const uint8_t* data, size_t size, Parsed* out) {
  if (!data) return false;
  Reader r{data, size};
  uint32_t magic, version, n;
  if (!r.take(&magic, 4) || !r.take(&version, 4) || magic != kMagic || version != kVersion || !r.take(&n, 4))
    return false;
  if (n > kMemIndices || size != 12 + size_t{n} * kMemRecord + kRegs * kRegRecord) return false;
  if (out) out->mem.reserve(n);
  for (uint32_t k = 0; k < n; ++k) {
    uint32_t index;
    Value v{};
    if (!r.take(&index, 4) || index >= kMemIndices || !read_fields(r, v) || !(v.flags & (kX | kY))) return false;
    if (out) out->mem.emplace_back(index, v);
  }
  for (uint32_t i = 0; i < kRegs; ++i) {
    uint8_t present, sp;
    Value v{};
    double sv;
    uint32_t integer;
    if (!r.take(&present, 1) || present > 1 || !read_fields(r, v) || !r.take(&sp, 1) || sp > 1 || !r.take(&sv, 8) ||
        !r.take(&integer, 4))
      return false;
    if (out) {
      out->regs[i] = v;
      out->reg_present[i] = present != 0;
      out->scalars[i] = Scalar{sv, static_cast<int32_t>(integer), 0};
      out->scalar_present[i] = sp != 0;
    }
  }
  return r.at == size;
}

}  // namespace

}  // namespace Tavrun::PGXP

using namespace Tavrun::PGXP;

extern "C" {

size_t pgxp_snapshot_bytes(void) { return emit(nullptr, 0); }

size_t pgxp_snapshot_write(uint8_t* out, size_t size) { return out ? emit(out, size) : 0; }

int pgxp_snapshot_validate(const uint8_t* data, size_t size) { return parse(data, size, nullptr) ? 1 : 0; }

int pgxp_snapshot_read(const uint8_t* data, size_t size) {
  static Parsed p;
  p.mem.clear();
  if (!parse(data, size, &p)) return 0;
  // The register shadows and scalars of a machine without the tables
  // (precision never armed in this session) are of no use: nothing reads
  // them until arming drops them again.
  if (!e.ram) return 1;
  for (const auto& [index, v] : p.mem) {
    Value& d = index < kRamEntries ? e.ram[index] : e.scratch[index - kRamEntries];
    touch(&d);
    d = v;
    d.generation = e.gen;
    tag_clear(&d);
  }
  for (uint32_t i = 0; i < kRegs; ++i) {
    Value& d = *const_cast<Value*>(reg_value(i));
    Scalar& s = *const_cast<Scalar*>(reg_scalar(i));
    if (p.reg_present[i]) {
      d = p.regs[i];
      d.generation = e.gen;
    } else {
      d.generation = 0;
    }
    tag_clear(&d);
    if (p.scalar_present[i]) s = Scalar{p.scalars[i].value, p.scalars[i].integer, e.gen};
    else s.generation = 0;
  }
  e.gpr[0].generation = 0;
  return 1;
}

}  // extern "C"
