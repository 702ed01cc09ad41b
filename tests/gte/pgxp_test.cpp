// Precision geometry's engine on its own: the shadow model (address rule,
// generations, rebinding), the CPU hooks, the geometry-engine side and the
// vertex lookup, the switches, checkpoints, word capture and restore, the
// save-state blob and the native-region batches. Shadows are seeded through
// the save-state blob (any flags, at the current generation) or through the
// screen FIFO and the hooks, as a guest would make them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "core/enhancements.h"
#include "gte/pgxp.h"
#include "psx_gte.h"

namespace {

// ---- Instruction words ----
constexpr uint32_t I(uint32_t op, uint32_t rs, uint32_t rt, uint32_t imm) {
  return op << 26 | rs << 21 | rt << 16 | (imm & 0xFFFFu);
}
constexpr uint32_t R(uint32_t rs, uint32_t rt, uint32_t rd, uint32_t sa, uint32_t funct) {
  return rs << 21 | rt << 16 | rd << 11 | sa << 6 | funct;
}
constexpr uint32_t COP2(uint32_t sub, uint32_t rt, uint32_t rd) { return 0x12u << 26 | sub << 21 | rt << 16 | rd << 11; }
constexpr uint32_t kLW = 0x23, kLH = 0x21, kLHU = 0x25, kSB = 0x28, kSW = 0x2B, kSWL = 0x2A, kLWC2 = 0x32, kSWC2 = 0x3A;
constexpr uint32_t kADDIU = 0x09, kANDI = 0x0C;
constexpr uint32_t kMFC2 = 0, kMTC2 = 4;

constexpr uint16_t X = PGXP_X_VALID, Y = PGXP_Y_VALID, Z = PGXP_Z_VALID, XL = PGXP_X_LOOSE, YL = PGXP_Y_LOOSE;

int32_t fx(double v) { return static_cast<int32_t>(std::floor(v * 65536.0)); }

// ---- Seeding through the save-state blob ----
struct Shadow {
  int32_t x = 0, y = 0;
  uint16_t z = 0, flags = 0;
  uint32_t value = 0;
};

class Blob {
 public:
  void mem(uint32_t index, Shadow s) { mem_.push_back({index, s}); }
  // reg: 0..33 CPU (32 HI, 33 LO), 34..65 data, 66..97 control.
  void reg(uint32_t index, Shadow s) { regs_[index] = {true, s}; }
  void scalar(uint32_t index, double v, uint32_t integer) { scalars_[index] = {true, v, integer}; }
  std::vector<uint8_t> bytes() const {
    std::vector<uint8_t> b;
    auto u32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i))); };
    auto u16 = [&](uint16_t v) { b.push_back(static_cast<uint8_t>(v)); b.push_back(static_cast<uint8_t>(v >> 8)); };
    auto fields = [&](const Shadow& s) {
      u32(static_cast<uint32_t>(s.x));
      u32(static_cast<uint32_t>(s.y));
      u16(s.z);
      u16(s.flags);
      u32(s.value);
      for (int i = 0; i < 4; ++i) u32(0);
    };
    u32(0x31584750u);
    u32(1);
    u32(static_cast<uint32_t>(mem_.size()));
    for (const auto& [i, s] : mem_) {
      u32(i);
      fields(s);
    }
    for (int i = 0; i < 98; ++i) {
      b.push_back(regs_[i].present ? 1 : 0);
      fields(regs_[i].s);
      b.push_back(scalars_[i].present ? 1 : 0);
      uint64_t bits;
      std::memcpy(&bits, &scalars_[i].v, 8);
      for (int k = 0; k < 8; ++k) b.push_back(static_cast<uint8_t>(bits >> (8 * k)));
      u32(scalars_[i].integer);
    }
    return b;
  }
  void apply() const {
    const auto b = bytes();
    ASSERT_EQ(pgxp_snapshot_read(b.data(), b.size()), 1);
  }

 private:
  std::vector<std::pair<uint32_t, Shadow>> mem_;
  struct Reg {
    bool present = false;
    Shadow s;
  } regs_[98];
  struct Sc {
    bool present = false;
    double v = 0;
    uint32_t integer = 0;
  } scalars_[98];
};

uint32_t ram_index(uint32_t address) { return (address & 0x1FFFFFu) >> 2; }

struct Read {
  int32_t live = 0, x = 0, y = 0;
  uint32_t value = 0, flags = 0, z = 0;
  bool ok = false;
};
Read shadow(int space, uint32_t key) {
  Read r;
  r.ok = pgxp_debug_shadow(space, key, &r.live, &r.value, &r.flags, &r.x, &r.y, &r.z) == 1;
  return r;
}
Read mem(uint32_t a) { return shadow(0, a); }
Read gpr(uint32_t r) { return shadow(1, r); }
Read gte(uint32_t r) { return shadow(2, r); }

constexpr uint32_t kA = 0x80010000u;  // a RAM word used by many cases

class Pgxp : public ::testing::Test {
 protected:
  void SetUp() override {
    while (pgxp_suppress_end() != 0) {
    }
    pgxp_set_enabled(1);
    ASSERT_EQ(pgxp_enabled(), 1);
    pgxp_set_cpu_mode(0);
    pgxp_set_tolerance(0.5f);
    pgxp_set_position_fallback(1);
    pgxp_set_preserve_projection(0);
    pgxp_set_projection_tracking(0);
    pgxp_invalidate_all();
    ASSERT_EQ(pgxp_active(), 1);
  }
  CPUState cpu_{};
};

// ---- Data model ----

TEST_F(Pgxp, AddressRuleFindsTheSpaces) {
  Blob b;
  b.mem(4, {0, 0, 0, X, 0x11});                   // RAM entry 4
  b.mem(0x440000u + 4, {0, 0, 0, X, 0x22});       // scratchpad entry 4
  b.mem(0x200000u + 1, {0, 0, 0, X, 0x33});       // the mod GPU-DMA window
  b.mem(0x400000u + 2, {0, 0, 0, X, 0x44});       // expansion region 1
  b.apply();
  struct Case {
    uint32_t address, value;
  } cases[] = {{0xA0000010u, 0x11}, {0x80000010u, 0x11}, {0x00000010u, 0x11}, {0x00200010u, 0x11},
               {0x1F800010u, 0x22}, {0x9F800010u, 0x22}, {0x00800004u, 0x33}, {0x1F000008u, 0x44}};
  for (const Case& c : cases) {
    const Read r = mem(c.address);
    EXPECT_TRUE(r.ok && r.live) << std::hex << c.address;
    EXPECT_EQ(r.value, c.value) << std::hex << c.address;
  }
  EXPECT_FALSE(mem(0x1F801000u).ok);  // device registers
  EXPECT_FALSE(mem(0xBFC00000u).ok);  // ROM
}

TEST_F(Pgxp, GenerationWrapClearsEverything) {
  pgxp_test_set_generation(1);
  Blob b;
  b.mem(ram_index(kA), {1 << 16, 2 << 16, 7, X | Y | Z, 0x00020001});
  b.apply();
  pgxp_test_set_generation(0xFFFFFFFFu);
  Blob c;
  c.mem(ram_index(kA + 4), {1 << 16, 2 << 16, 7, X | Y | Z, 0x00020001});
  c.apply();
  EXPECT_TRUE(mem(kA + 4).live);
  pgxp_invalidate_all();
  EXPECT_EQ(pgxp_test_generation(), 1u);
  // Neither the shadow of generation 1 nor that of the last one comes back.
  EXPECT_FALSE(mem(kA).live);
  EXPECT_FALSE(mem(kA + 4).live);
}

TEST_F(Pgxp, RawWriteKillsTheShadowAndALoadMakesABareRegister) {
  Blob b;
  b.mem(ram_index(kA), {5 << 16, 6 << 16, 9, X | Y | Z, 0x00060005});
  b.apply();
  pgxp_shadow_invalidate_word(kA + 1);  // any byte of the word
  EXPECT_FALSE(mem(kA).live);
  pgxp_hook_load(&cpu_, I(kLW, 4, 8, 0), kA, 0x00060005);
  const Read r = gpr(8);
  EXPECT_TRUE(r.live);
  EXPECT_EQ(r.flags, 0u);
  EXPECT_EQ(r.value, 0x00060005u);
}

TEST_F(Pgxp, RebindingKeepsTheUnchangedHalf) {
  struct Case {
    uint32_t real;
    uint32_t kept;
  } cases[] = {{0x00120099u, Y}, {0x00130034u, X}, {0x00120034u, X | Y | Z}};
  for (const Case& c : cases) {
    pgxp_invalidate_all();
    Blob b;
    b.mem(ram_index(kA), {0x34 << 16, 0x12 << 16, 100, X | Y | Z | PGXP_PROJECTED, 0x00120034});
    b.apply();
    pgxp_hook_load(&cpu_, I(kLW, 4, 9, 0), kA, c.real);
    EXPECT_EQ(gpr(9).flags & (X | Y | Z), c.kept) << std::hex << c.real;
    // The memory shadow is repaired in place.
    EXPECT_EQ(mem(kA).value, c.real);
    EXPECT_EQ(mem(kA).flags & (X | Y | Z), c.kept);
  }
}

// ---- CPU hooks ----

TEST_F(Pgxp, LoadHookCases) {
  // LW of a word whose shadow says 0x00100020 while memory holds 0x00100021.
  Blob b;
  b.mem(ram_index(kA), {0x20 << 16, 0x10 << 16, 50, X | Y | Z, 0x00100020});
  b.mem(ram_index(kA + 4), {0, fx(0x1234 + 0.75), 0, Y | YL, 0x12340000});
  b.apply();
  pgxp_hook_load(&cpu_, I(kLW, 4, 10, 0), kA, 0x00100021);
  EXPECT_EQ(gpr(10).flags, Y);
  EXPECT_EQ(mem(kA).value, 0x00100021u);
  EXPECT_EQ(mem(kA).flags & X, 0u);
  // LHU of a high half with a loose y: x from it, loose, y an exact 0.
  pgxp_hook_load(&cpu_, I(kLHU, 4, 11, 6), kA + 6, 0x1234);
  const Read r = gpr(11);
  EXPECT_EQ(r.flags, static_cast<uint32_t>(X | Y | XL));
  EXPECT_EQ(r.x, fx(0x1234 + 0.75));
  EXPECT_EQ(r.y, 0);
  // LH of a half the shadow does not hold precisely: only the extension.
  pgxp_hook_load(&cpu_, I(kLH, 4, 12, 4), kA + 4, 0);
  EXPECT_EQ(gpr(12).flags, Y);
  // r0 never receives a shadow.
  pgxp_hook_load(&cpu_, I(kLW, 4, 0, 0), kA, 0x00100021);
  EXPECT_FALSE(gpr(0).live);
}

TEST_F(Pgxp, StoreHookCases) {
  Blob b;
  b.reg(8, {0x40 << 16, 0x30 << 16, 77, X | Y | Z, 0x00300040});
  b.mem(ram_index(kA + 8), {1 << 16, 2 << 16, 0, X | Y, 0x00020001});
  b.mem(ram_index(kA + 12), {1 << 16, 2 << 16, 0, X | Y, 0x00020001});
  b.apply();
  // SW copies the register's shadow.
  pgxp_hook_store(&cpu_, I(kSW, 4, 8, 0), kA, 0x00300040);
  Read m = mem(kA);
  EXPECT_EQ(m.flags, static_cast<uint32_t>(X | Y | Z));
  EXPECT_EQ(m.z, 77u);
  // SB to byte 0 keeps y and drops x and z.
  pgxp_hook_store(&cpu_, I(kSB, 4, 9, 0), kA, 0x55);
  m = mem(kA);
  EXPECT_EQ(m.flags, Y);
  EXPECT_EQ(m.value, 0x00300055u);
  // A partial SWL kills the word's shadow; a whole-word one stores.
  pgxp_hook_store(&cpu_, I(kSWL, 4, 8, 9), kA + 9, 0x12345678);
  EXPECT_FALSE(mem(kA + 8).live);
  pgxp_hook_store(&cpu_, I(kSWL, 4, 8, 15), kA + 15, 0x00300040);
  EXPECT_EQ(mem(kA + 12).flags, static_cast<uint32_t>(X | Y | Z));
  // The store ring recorded the SW.
  const PGXPStoreRecord* ring = nullptr;
  uint32_t cap = 0;
  const uint64_t total = pgxp_store_ring(&ring, &cap);
  ASSERT_GT(total, 0u);
  ASSERT_NE(ring, nullptr);
  const PGXPStoreRecord& last = ring[(total - 1) & (cap - 1)];
  EXPECT_EQ(last.op, 43u);
  EXPECT_EQ(last.a, kA + 15);
  EXPECT_EQ(last.src_live, 1u);
}

// A whole word moving between RAM, a CPU register and a data register
// (LW, SW, MTC2, MFC2, LWC2, SWC2): a live source that describes the word
// is copied whole, depth included; a stale one is rebound first (the
// unchanged half survives, the depth does not); a dead one gives a bare
// destination. The stores are recorded in the store ring with the source
// as it was.
TEST_F(Pgxp, WholeWordMovesCopyRebindOrMakeBare) {
  const Shadow held{fx(12.5), fx(-3.25), 40, X | Y | Z, 0xFFFD000Cu};
  struct Case {
    const char* name;
    uint32_t word;
    bool seeded;
    uint32_t flags;  // expected at the destination
    int32_t y;
    uint32_t z;
  };
  const Case cases[] = {
      {"the same word", 0xFFFD000Cu, true, X | Y | Z, fx(-3.25), 40},
      {"the low half changed", 0xFFFD000Du, true, Y, fx(-3.25), 0},
      {"the high half changed", 0x0003000Cu, true, X, 0, 0},
      {"a dead source", 0xFFFD000Cu, false, 0, 0, 0},
  };
  enum Path { kLoad, kStore, kToData, kFromData, kLoadData, kStoreData };
  const char* names[] = {"LW", "SW", "MTC2", "MFC2", "LWC2", "SWC2"};
  constexpr uint32_t kTo = kA + 16;
  for (const Case& c : cases) {
    for (int path = kLoad; path <= kStoreData; ++path) {
      SCOPED_TRACE(std::string(names[path]) + " of " + c.name);
      pgxp_invalidate_all();
      Blob b;
      const bool from_memory = path == kLoad || path == kLoadData;
      const bool from_data = path == kFromData || path == kStoreData;
      if (c.seeded) {
        if (from_memory) b.mem(ram_index(kA), held);
        else if (from_data) b.reg(34 + 14, held);
        else b.reg(8, held);
      }
      b.apply();
      Read d, twin;
      switch (path) {
        case kLoad:
          pgxp_hook_load(&cpu_, I(kLW, 4, 10, 0), kA, c.word);
          d = gpr(10);
          break;
        case kStore:
          pgxp_hook_store(&cpu_, I(kSW, 4, 8, 16), kTo, c.word);
          d = mem(kTo);
          break;
        case kToData:  // SXY2 and SXYP are each other's copy
          pgxp_hook_cop2(&cpu_, COP2(kMTC2, 8, 14), c.word, 0);
          d = gte(14), twin = gte(15);
          break;
        case kFromData:
          pgxp_hook_cop2(&cpu_, COP2(kMFC2, 12, 14), c.word, 0);
          d = gpr(12);
          break;
        case kLoadData:
          pgxp_hook_cop2(&cpu_, I(kLWC2, 4, 15, 0), c.word, kA);
          d = gte(15), twin = gte(14);
          break;
        case kStoreData:
          pgxp_hook_cop2(&cpu_, I(kSWC2, 4, 14, 16), c.word, kTo);
          d = mem(kTo);
          break;
      }
      EXPECT_TRUE(d.live);
      EXPECT_EQ(d.value, c.word);
      EXPECT_EQ(d.flags, c.flags);
      // The valid halves and depth are the source's; a bare shadow holds zeros.
      EXPECT_EQ(d.x, (c.flags & X) ? fx(12.5) : c.seeded ? d.x : 0);
      EXPECT_EQ(d.y, (c.flags & Y) || !c.seeded ? c.y : d.y);
      EXPECT_EQ(d.z, (c.flags & Z) || !c.seeded ? c.z : d.z);
      if (path == kToData || path == kLoadData) {
        EXPECT_EQ(twin.value, c.word);
        EXPECT_EQ(twin.flags, c.flags);
        EXPECT_EQ(twin.x, d.x);
        EXPECT_EQ(twin.y, d.y);
      }
      if (path == kStore || path == kStoreData) {
        const PGXPStoreRecord* ring = nullptr;
        uint32_t cap = 0;
        const uint64_t total = pgxp_store_ring(&ring, &cap);
        ASSERT_GT(total, 0u);
        const PGXPStoreRecord& last = ring[(total - 1) & (cap - 1)];
        EXPECT_EQ(last.op, path == kStore ? 43u : 58u);
        EXPECT_EQ(last.a, kTo);
        EXPECT_EQ(last.v, c.word);
        EXPECT_EQ(last.src_live, c.seeded ? 1u : 0u);
        if (c.seeded) {
          EXPECT_EQ(last.src_flags, static_cast<uint32_t>(X | Y | Z));
        }
        EXPECT_EQ(last.dst_flags, c.flags);
        EXPECT_EQ(last.y16, d.y);
        EXPECT_EQ(last.x16, d.x);
      }
    }
  }
  // A load from a hardware register has no shadow: the register is bare.
  pgxp_hook_load(&cpu_, I(kLW, 4, 10, 0), 0x1F801070u, 0x12345678u);
  EXPECT_TRUE(gpr(10).live);
  EXPECT_EQ(gpr(10).flags, 0u);
  EXPECT_EQ(gpr(10).value, 0x12345678u);
}

// With source tracking on a tag travels with every whole copy: from memory
// into a register, into another word, through the geometry engine's data
// registers and back.
TEST_F(Pgxp, SourceTagsTravelWithWholeWordMoves) {
  ASSERT_EQ(pgxp_set_source_tracking(1), 1);
  Blob b;
  b.mem(ram_index(kA), {fx(1.5), fx(2.5), 9, X | Y | Z, 0x00020001u});
  b.apply();
  ASSERT_EQ(pgxp_tag_word_source(kA, 0x00020001u, 0xABCDu), 1);
  pgxp_hook_load(&cpu_, I(kLW, 4, 10, 0), kA, 0x00020001u);
  pgxp_hook_store(&cpu_, I(kSW, 4, 10, 4), kA + 4, 0x00020001u);
  EXPECT_EQ(pgxp_load_source(kA + 4, 0x00020001u), 0xABCDu);
  pgxp_hook_cop2(&cpu_, COP2(kMTC2, 10, 14), 0x00020001u, 0);
  pgxp_hook_cop2(&cpu_, I(kSWC2, 4, 15, 8), 0x00020001u, kA + 8);
  EXPECT_EQ(pgxp_load_source(kA + 8, 0x00020001u), 0xABCDu);
  // A bare store clears the tag of the word it writes.
  pgxp_hook_store(&cpu_, I(kSW, 4, 0, 8), kA + 8, 0);
  EXPECT_EQ(pgxp_load_source(kA + 8, 0), 0u);
  EXPECT_EQ(pgxp_set_source_tracking(0), 1);
}

TEST_F(Pgxp, AluHookCases) {
  Blob b;
  b.reg(8, {fx(100.5), 0x20 << 16, 0, X | Y, 0x00200064});   // 100.5, 32
  b.reg(10, {fx(0x0864 + 0.5), 0, 0, X | Y, 0x00000864});
  b.reg(11, {fx(0x0040 + 0.25), fx(0x0123 + 0.75), 0, X | Y, 0x01230040});
  b.reg(12, {fx(-1.5), 0x10 << 16, 0, X | Y, 0x0010FFFE});
  b.apply();
  // ADDU rd, r0, rt copies rt.
  pgxp_hook_alu(&cpu_, R(0, 8, 13, 0, 0x21), 0x00200064, 0, 0x00200064);
  EXPECT_EQ(gpr(13).x, fx(100.5));
  EXPECT_EQ(gpr(13).flags, static_cast<uint32_t>(X | Y));
  // SUBU rd, r0, rt: bare without CPU mode.
  pgxp_hook_alu(&cpu_, R(0, 8, 14, 0, 0x23), 0u - 0x00200064u, 0, 0x00200064);
  EXPECT_EQ(gpr(14).flags, 0u);
  // ANDI 0x7FF keeps x, moved by the masked-off integer amount.
  pgxp_hook_alu(&cpu_, I(kANDI, 10, 15, 0x7FF), 0x64, 0x864, 0x7FF);
  EXPECT_EQ(gpr(15).x, fx(0x64 + 0.5));
  EXPECT_TRUE(gpr(15).flags & X);
  // ANDI 0x3F: bits 6-10 differ, and the result's low half is not 0: no x.
  pgxp_hook_alu(&cpu_, I(kANDI, 11, 16, 0x3F), 0x00, 0x01230040, 0x3F);
  EXPECT_TRUE(gpr(16).flags & X);  // result low half 0: an exact 0
  EXPECT_EQ(gpr(16).x, 0);
  pgxp_hook_alu(&cpu_, I(kANDI, 10, 16, 0x3F), 0x24, 0x864, 0x3F);
  EXPECT_FALSE(gpr(16).flags & X);
  // SRL by 16 (CPU mode) moves y into x; SRL by 15 gives a bare register.
  pgxp_set_cpu_mode(1);
  pgxp_hook_alu(&cpu_, R(0, 11, 17, 16, 0x02), 0x0123, 0x01230040, 16);
  EXPECT_EQ(gpr(17).x, fx(0x0123 + 0.75));
  EXPECT_EQ(gpr(17).flags, static_cast<uint32_t>(X | Y));
  pgxp_hook_alu(&cpu_, R(0, 11, 18, 15, 0x02), 0x01230040u >> 15, 0x01230040, 15);
  EXPECT_EQ(gpr(18).flags, 0u);
  // ADDIU 4 of 0x0010FFFE carries out of the low half: bare.
  pgxp_hook_alu(&cpu_, I(kADDIU, 12, 19, 4), 0x00110002, 0x0010FFFE, 4);
  EXPECT_EQ(gpr(19).flags, 0u);
  // ADDIU 4 of 100.5 in CPU mode: 104.5 with y kept.
  pgxp_hook_alu(&cpu_, I(kADDIU, 8, 20, 4), 0x00200068, 0x00200064, 4);
  EXPECT_EQ(gpr(20).x, fx(104.5));
  EXPECT_EQ(gpr(20).y, 0x20 << 16);
  // SUBU rd, r0, rt in CPU mode: packed arithmetic of the negated halves
  // (a borrow between the halves makes it bare).
  pgxp_hook_alu(&cpu_, R(0, 8, 21, 0, 0x23), 0u - 0x00200064u, 0, 0x00200064);
  EXPECT_EQ(gpr(21).flags, 0u);
}

// The ALU classes of instructions, checked by hand, and the class entries
// the hook table offers (which translated code calls) against the decoding
// entry (which the interpreter calls): from the same shadows each writes the
// same destination, in both modes.
TEST_F(Pgxp, AluClassEntriesMatchTheDecodingEntry) {
  constexpr int kBare = PSX_PGXP_ALU_BARE, kMove = PSX_PGXP_ALU_MOVE, kLui = PSX_PGXP_ALU_LUI,
                kBit = PSX_PGXP_ALU_BITWISE;
  struct Case {
    uint32_t w, result, a, b;
    int cls;
  };
  // Sources: r8 = 100.5, 32 (precise x), r9 = 0x00010002 with exact halves,
  // r10 = 0x0864 + 0.5 (precise x).
  const Case cases[] = {
      {R(0, 8, 2, 4, 0x00), 0x00200064u << 4, 0x00200064, 4, kBare},               // SLL
      {R(9, 8, 2, 0, 0x07), 0x00200064u >> 2, 0x00200064, 0x00010002, kBare},      // SRAV
      {R(0, 0, 2, 0, 0x10), 0x1234, 0x1234, 0x1234, kBare},                        // MFHI
      {R(8, 0, 0, 0, 0x13), 0x00200064, 0x00200064, 0x00200064, kBare},            // MTLO
      {R(8, 9, 2, 0, 0x21), 0x00210066, 0x00200064, 0x00010002, kBare},            // ADDU rs, rt
      {R(0, 8, 2, 0, 0x21), 0x00200064, 0, 0x00200064, kMove},                     // ADDU r0, rt
      {R(8, 0, 2, 0, 0x21), 0x00200064, 0x00200064, 0, kMove},                     // ADDU rs, r0
      {R(0, 8, 2, 0, 0x23), 0u - 0x00200064u, 0, 0x00200064, kBare},               // SUBU r0, rt
      {R(8, 0, 2, 0, 0x23), 0x00200064, 0x00200064, 0, kMove},                     // SUBU rs, r0
      {R(0, 8, 2, 0, 0x25), 0x00200064, 0, 0x00200064, kMove},                     // OR r0, rt
      {R(8, 0, 2, 0, 0x25), 0x00200064, 0x00200064, 0, kMove},                     // OR rs, r0
      {R(8, 9, 2, 0, 0x25), 0x00210066, 0x00200064, 0x00010002, kBit},             // OR
      {R(8, 0, 2, 0, 0x24), 0, 0x00200064, 0, kBit},                               // AND rs, r0
      {R(8, 9, 2, 0, 0x26), 0x00210066, 0x00200064, 0x00010002, kBit},             // XOR
      {R(8, 9, 2, 0, 0x27), ~0x00210066u, 0x00200064, 0x00010002, kBit},           // NOR
      {R(8, 9, 2, 0, 0x2A), 0, 0x00200064, 0x00010002, kBare},                     // SLT
      {I(kADDIU, 8, 2, 0), 0x00200064, 0x00200064, 0, kMove},                      // ADDIU 0
      {I(0x08, 8, 2, 0), 0x00200064, 0x00200064, 0, kMove},                        // ADDI 0
      {I(kADDIU, 8, 2, 4), 0x00200068, 0x00200064, 4, kBare},                      // ADDIU 4
      {I(0x0A, 8, 2, 5), 0, 0x00200064, 5, kBare},                                 // SLTI
      {I(0x0B, 8, 2, 5), 0, 0x00200064, 5, kBare},                                 // SLTIU
      {I(kANDI, 10, 2, 0x7FF), 0x64, 0x864, 0x7FF, kBit},                          // ANDI
      {I(0x0D, 9, 2, 0x40), 0x00010042, 0x00010002, 0x40, kBit},                   // ORI
      {I(0x0E, 10, 2, 0x1), 0x865, 0x864, 0x1, kBit},                              // XORI
      {I(0x0F, 0, 2, 0x8001), 0x80010000u, 0, 0, kLui},                            // LUI
  };
  const PsxPrecisionHooks* hooks = g_psx_precision_hooks;
  ASSERT_NE(hooks, nullptr);
  auto seed = [] {
    Blob b;
    b.reg(8, {fx(100.5), 0x20 << 16, 0, X | Y, 0x00200064});
    b.reg(9, {0x0002 << 16, 0x0001 << 16, 0, X | Y, 0x00010002});
    b.reg(10, {fx(0x0864 + 0.5), 0, 0, X | Y, 0x00000864});
    b.reg(2, {fx(7.5), fx(9.5), 0, X | Y, 0x00090007});  // overwritten by every case
    b.apply();
  };
  for (int mode = 0; mode < 2; ++mode) {
    pgxp_set_cpu_mode(mode);
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "word 0x" << std::hex << c.w << " cpu mode " << mode);
      ASSERT_EQ(psx_pgxp_alu_class(c.w, c.b), c.cls);
      ASSERT_NE(hooks->alu_as[c.cls], nullptr);
      const uint32_t dst = (c.w >> 26) != 0 ? (c.w >> 16) & 31u
                           : (c.w & 63u) == 0x13 ? 33u : (c.w & 63u) == 0x11 ? 32u : (c.w >> 11) & 31u;
      seed();
      pgxp_hook_alu(&cpu_, c.w, c.result, c.a, c.b);
      const Read want = gpr(dst);
      seed();
      hooks->alu_as[c.cls](&cpu_, c.w, c.result, c.a, c.b);
      const Read got = gpr(dst);
      EXPECT_EQ(got.live, want.live);
      EXPECT_EQ(got.value, want.value);
      EXPECT_EQ(got.flags, want.flags);
      EXPECT_EQ(got.x, want.x);
      EXPECT_EQ(got.y, want.y);
      EXPECT_EQ(got.z, want.z);
      // Every case overwrites r2's precise 7.5, 9.5 with its result.
      if (dst == 2) { EXPECT_EQ(want.value, c.result); }
    }
  }
  // A move carries its source's precise x, LUI gives both exact halves and
  // a bare result no precise half, by hand.
  pgxp_set_cpu_mode(0);
  seed();
  hooks->alu_as[kMove](&cpu_, R(0, 8, 2, 0, 0x21), 0x00200064, 0, 0x00200064);
  EXPECT_EQ(gpr(2).x, fx(100.5));
  EXPECT_EQ(gpr(2).flags, static_cast<uint32_t>(X | Y));
  hooks->alu_as[kLui](&cpu_, I(0x0F, 0, 2, 0x8001), 0x80010000u, 0, 0);
  EXPECT_EQ(gpr(2).y, static_cast<int32_t>(0x80010000u));
  EXPECT_EQ(gpr(2).flags, static_cast<uint32_t>(X | Y));
  hooks->alu_as[kBare](&cpu_, R(0, 8, 2, 4, 0x00), 0x00200064u << 4, 0x00200064, 4);
  EXPECT_EQ(gpr(2).flags, 0u);
  EXPECT_EQ(gpr(2).value, 0x00200064u << 4);
}

TEST_F(Pgxp, MulDivScalars) {
  pgxp_set_cpu_mode(1);
  Blob b;
  b.scalar(8, 2.5, 2);
  b.scalar(9, 0.0, 0);
  b.apply();
  double s = 0;
  // MULT with neither operand precise: no LO scalar.
  pgxp_hook_muldiv(&cpu_, R(10, 11, 0, 0, 0x18), 0, 6, 2, 3);
  EXPECT_EQ(pgxp_native_gpr_scalar(33, 6, &s), 0);
  // MULT with a precise operand: 2.5 x 3.
  pgxp_hook_muldiv(&cpu_, R(8, 11, 0, 0, 0x18), 0, 6, 2, 3);
  ASSERT_EQ(pgxp_native_gpr_scalar(33, 6, &s), 1);
  EXPECT_DOUBLE_EQ(s, 7.5);
  // DIV by a precise 0.0 (word 0): none.
  pgxp_hook_muldiv(&cpu_, R(8, 9, 0, 0, 0x1A), 2, 0xFFFFFFFFu, 2, 0);
  EXPECT_EQ(pgxp_native_gpr_scalar(33, 0xFFFFFFFFu, &s), 0);
}

TEST_F(Pgxp, Cop2TransfersCases) {
  Blob b;
  b.reg(8, {fx(10.25), fx(20.5), 0, X | Y, 0x0014000A});
  b.scalar(9, 1.25, 1);
  b.reg(9, {0, 0, 0, 0, 1});
  b.apply();
  // MTC2 to SXYP copies the register's shadow to SXYP and SXY2.
  pgxp_gte_reg_written(15, 0x0014000A);
  pgxp_hook_cop2(&cpu_, COP2(kMTC2, 8, 15), 0x0014000A, 0);
  EXPECT_EQ(gte(15).x, fx(10.25));
  EXPECT_EQ(gte(14).x, fx(10.25));
  EXPECT_EQ(gte(14).y, fx(20.5));
  // MTC2 to IR1 takes a scalar in CPU mode only.
  double s = 0;
  pgxp_hook_cop2(&cpu_, COP2(kMTC2, 9, 9), 1, 0);
  pgxp_set_cpu_mode(1);
  EXPECT_EQ(pgxp_native_gte_scalar(9, 1, &s), 0);
  pgxp_hook_cop2(&cpu_, COP2(kMTC2, 9, 9), 1, 0);
  ASSERT_EQ(pgxp_native_gte_scalar(9, 1, &s), 1);
  EXPECT_DOUBLE_EQ(s, 1.25);
  // SWC2 of SXY2 stores its shadow; LWC2 brings it back into another
  // register; MFC2 into a CPU register.
  pgxp_hook_cop2(&cpu_, I(kSWC2, 4, 14, 0), 0x0014000A, kA);
  EXPECT_EQ(mem(kA).x, fx(10.25));
  pgxp_hook_cop2(&cpu_, I(kLWC2, 4, 0, 0), 0x0014000A, kA);
  EXPECT_EQ(gte(0).y, fx(20.5));
  pgxp_hook_cop2(&cpu_, COP2(kMFC2, 12, 14), 0x0014000A, 0);
  EXPECT_EQ(gpr(12).x, fx(10.25));
}

// ---- Geometry-engine side and the vertex lookup ----

void seed_packet(uint32_t address, uint32_t word, int32_t x, int32_t y, uint16_t z, uint16_t flags) {
  Blob b;
  b.mem(ram_index(address), {x, y, z, flags, word});
  b.apply();
}

TEST_F(Pgxp, VertexLookupWindowAndTolerance) {
  const uint32_t word = (50u << 16) | 100u;
  struct Case {
    double x;
    uint16_t flags;
    float tolerance;
    int result;
    const char* what;
  } cases[] = {
      {100.5, X | Y | Z, 0.5f, 2, "distance exactly 0.5"},
      {100.75, X | Y | Z, 0.5f, 0, "distance 0.75 refused"},
      {100.75, X | Y | Z, -1.0f, 2, "negative tolerance accepts"},
      {99.25, X | Y | Z | XL, 0.5f, 0, "loose 99.25 is 0.75 away"},
      {99.25, X | Y | Z | XL, 0.75f, 2, "accepted at 0.75"},
      {101.25, X | Y | Z, -1.0f, 0, "outside the floor window"},
  };
  for (const Case& c : cases) {
    pgxp_invalidate_all();
    pgxp_set_tolerance(c.tolerance);
    seed_packet(kA, word, fx(c.x), 50 << 16, 300, c.flags);
    int32_t x = 0, y = 0;
    uint16_t z = 0;
    EXPECT_EQ(pgxp_get_precise_vertex(kA, word, 100, 50, &x, &y, &z), c.result) << c.what;
    if (c.result == 2) {
      EXPECT_EQ(x, fx(c.x)) << c.what;
      EXPECT_EQ(z, 300) << c.what;
    } else {
      EXPECT_EQ(x, 100 << 16) << c.what;  // the native position
    }
    EXPECT_EQ(pgxp_probe_precise_vertex(kA, word, 100, 50), c.result) << c.what;
  }
  // The 11-bit wrap: a low half of 0x0864 is drawn at 100; a precise
  // 2148.5 moves with it to 100.5.
  pgxp_invalidate_all();
  pgxp_set_tolerance(0.5f);
  seed_packet(kA, 0x00320864u, fx(2148.5), 50 << 16, 1, X | Y | Z);
  int32_t x = 0;
  EXPECT_EQ(pgxp_get_precise_vertex(kA, 0x00320864u, 100, 50, &x, nullptr, nullptr), 2);
  EXPECT_EQ(x, fx(100.5));
  // An unknown address with position fallback off: native, nothing read.
  pgxp_set_position_fallback(0);
  uint64_t before[PGXP_STAT_COUNT], after[PGXP_STAT_COUNT];
  pgxp_get_stats(before);
  EXPECT_EQ(pgxp_get_precise_vertex(0xFFFFFFFFu, word, 100, 50, &x, nullptr, nullptr), 0);
  EXPECT_EQ(x, 100 << 16);
  pgxp_get_stats(after);
  EXPECT_EQ(after[PGXP_STAT_NATIVE], before[PGXP_STAT_NATIVE] + 1);
  EXPECT_EQ(after[PGXP_STAT_VALUE_MISMATCH], before[PGXP_STAT_VALUE_MISMATCH]);
}

TEST_F(Pgxp, PreciseProjectionRefusesAnOverflowingDivision) {
  int32_t sx = 0, sy = 0;
  // h = 2 x (mac3 >> 12): the hardware's division would overflow.
  EXPECT_EQ(pgxp_project_precise(0, 0, 500 << 12, 12, 0, 0, 500, 1000, 0, 0, 1, 1, &sx, &sy), 0);
  // One step nearer, a projection from unclamped values.
  const int64_t mac1 = int64_t{100} * 4096 + 2048, mac3 = int64_t{501} * 4096;
  ASSERT_EQ(pgxp_project_precise(mac1, 0, mac3, 12, 100, 0, 501, 1000, 160 << 16, 120 << 16, 1, 1, &sx, &sy), 1);
  const double want = 160.0 + 1000.0 * (static_cast<double>(mac1) / static_cast<double>(mac3));
  EXPECT_NEAR(sx / 65536.0, want, 1.0 / 65536.0);
  EXPECT_EQ(sy, 120 << 16);
}

TEST_F(Pgxp, MvmvaAndCommandEnds) {
  pgxp_set_cpu_mode(1);
  Blob b;
  b.scalar(34 + 25, 3.5, 3);  // MAC1
  b.scalar(34 + 9, 3.5, 3);   // IR1
  b.apply();
  double s;
  pgxp_gte_op_end(0x12);  // MVMVA keeps them
  EXPECT_EQ(pgxp_native_gte_scalar(25, 3, &s), 1);
  pgxp_gte_op_end(0x01);
  EXPECT_EQ(pgxp_native_gte_scalar(25, 3, &s), 0);
  EXPECT_EQ(pgxp_native_gte_scalar(9, 3, &s), 0);
  // An MVMVA with the far-colour translation only resets the results.
  PGXPMvmva r{};
  r.cv = 2;
  r.ir[0] = 7;
  r.mac[0] = 7;
  pgxp_gte_mvmva(&r);
  EXPECT_TRUE(gte(9).live);
  EXPECT_EQ(gte(9).flags, 0u);
  EXPECT_EQ(gte(9).value, 7u);
  // A precise IR vector through the identity gives precise MACs.
  Blob c;
  c.scalar(34 + 9, 1.5, 1);
  c.reg(66 + 0, {fx(4096.0), 0, 0, X | Y, 0x00001000});  // RT11 = 4096, RT12 = 0
  c.apply();
  PGXPMvmva m{};
  m.mx = 0;
  m.v = 3;
  m.cv = 3;
  m.shift = 12;
  m.m[0] = 4096;
  m.m[4] = 4096;
  m.m[8] = 4096;
  m.vx = 1;
  m.mac[0] = 1;
  m.ir[0] = 1;
  pgxp_gte_mvmva(&m);
  ASSERT_EQ(pgxp_native_gte_scalar(25, 1, &s), 1);
  EXPECT_DOUBLE_EQ(s, 1.5);
}

TEST_F(Pgxp, FifoAndFlaggedStore) {
  pgxp_gte_push_sxy(fx(10.5), fx(20.25), 400, 0x0014000A);
  uint32_t value, z;
  int32_t x, y, l;
  ASSERT_EQ(pgxp_test_get_gte_sxy(2, &value, &x, &y, &z, &l), 1);
  EXPECT_EQ(l, 1);
  EXPECT_EQ(value, 0x0014000Au);
  EXPECT_EQ(z, 400u);
  ASSERT_EQ(pgxp_test_get_gte_sxy(3, &value, &x, &y, &z, &l), 1);  // SXYP mirrors SXY2
  EXPECT_EQ(x, fx(10.5));
  // A stored screen word with a tag in its upper bits keeps its precision.
  EXPECT_EQ(pgxp_store_flagged_gte_sxy(kA, 14, 0x0014000A, 0x8014000A), 1);
  EXPECT_EQ(mem(kA).value, 0x8014000Au);
  EXPECT_EQ(mem(kA).x, fx(10.5));
  EXPECT_EQ(pgxp_store_flagged_gte_sxy(kA, 14, 0x0014000A, 0x0014000B), 0);  // a screen bit changed
  // Guest writes: SXYP pushes the FIFO, SXY2 becomes bare.
  pgxp_gte_reg_written(15, 0x00050005);
  ASSERT_EQ(pgxp_test_get_gte_sxy(1, &value, &x, &y, &z, &l), 1);
  EXPECT_EQ(x, fx(10.5));
  pgxp_test_get_gte_sxy(2, &value, &x, &y, &z, &l);
  EXPECT_EQ(l, 0);
  EXPECT_EQ(value, 0x00050005u);
}

TEST_F(Pgxp, PreciseNclipArea) {
  // (0,0), (10,0), (0,10) with a half-pixel nudge.
  pgxp_test_seed_gte_sxy(0, 0x00000000u, 0, 0, 1, 1);
  pgxp_test_seed_gte_sxy(1, 0x0000000Au, fx(10.5), 0, 1, 1);
  pgxp_test_seed_gte_sxy(2, 0x000A0000u, 0, fx(10.0), 1, 1);
  const uint32_t sxy[3] = {0x00000000u, 0x0000000Au, 0x000A0000u};
  int64_t area = 0;
  ASSERT_EQ(pgxp_gte_nclip_precise(sxy, &area), 1);
  EXPECT_EQ(area, int64_t{fx(10.5)} * fx(10.0));
  const uint32_t other[3] = {0x00000000u, 0x0000000Bu, 0x000A0000u};
  EXPECT_EQ(pgxp_gte_nclip_precise(other, &area), 0);  // not the triangle the shadow holds
}

// ---- Switches ----

TEST_F(Pgxp, SuppressionAndEnablingCounts) {
  EXPECT_EQ(pgxp_suppress_end(), 0);  // without a begin: nothing
  EXPECT_EQ(pgxp_test_suppress_depth(), 0u);
  pgxp_suppress_begin();
  pgxp_suppress_begin();
  EXPECT_EQ(pgxp_active(), 0);
  EXPECT_EQ(pgxp_suppress_end(), 1);
  EXPECT_EQ(pgxp_active(), 0);
  EXPECT_EQ(pgxp_suppress_end(), 1);  // the active flag
  EXPECT_EQ(pgxp_active(), 1);
  // An invalidation while suppressed waits for the end.
  const uint32_t g = pgxp_test_generation();
  pgxp_suppress_begin();
  pgxp_invalidate_all();
  EXPECT_EQ(pgxp_test_generation(), g);
  pgxp_suppress_end();
  EXPECT_EQ(pgxp_test_generation(), g + 1);
  // Enabling twice bumps once.
  pgxp_set_enabled(1);
  EXPECT_EQ(pgxp_test_generation(), g + 1);
  // Requests of the mod package are taken once.
  int32_t cpu = -1, cull = -1;
  pgxp_mod_request(1, 1, 0);
  EXPECT_EQ(pgxp_mod_request_take(&cpu, &cull), 1);
  EXPECT_EQ(cpu, 1);
  EXPECT_EQ(cull, 0);
  EXPECT_EQ(pgxp_mod_requested(nullptr, nullptr), 0);
}

TEST_F(Pgxp, WithdrawnOperationsStopTheProgram) {
  EXPECT_THROW(TavrunV4::precision::reject_legacy_operations(), std::logic_error);
  EXPECT_EXIT(psx_pgxp_operation_begin(), ::testing::ExitedWithCode(1), "PSX_PGXP_OPERATIONS is DEPRECATED");
}

// ---- Checkpoints and word shadows ----

TEST_F(Pgxp, CheckpointUndoesStoresAndGenerations) {
  Blob b;
  b.mem(ram_index(kA), {1 << 16, 2 << 16, 3, X | Y | Z, 0x00020001});
  b.mem(ram_index(kA + 4), {5 << 16, 6 << 16, 7, X | Y | Z, 0x00060005});
  b.reg(8, {9 << 16, 9 << 16, 0, X | Y, 0x00090009});
  b.apply();
  const uint32_t g = pgxp_test_generation();
  pgxp_checkpoint_begin();
  pgxp_hook_store(&cpu_, I(kSW, 4, 8, 0), kA, 0x00090009);
  pgxp_hook_store(&cpu_, I(kSW, 4, 0, 0), kA, 0);  // a second store of the same word
  pgxp_invalidate_all();
  EXPECT_FALSE(mem(kA + 4).live);
  pgxp_checkpoint_rollback();
  EXPECT_EQ(pgxp_test_generation(), g);
  EXPECT_TRUE(mem(kA).live);
  EXPECT_EQ(mem(kA).value, 0x00020001u);
  EXPECT_EQ(mem(kA).z, 3u);
  EXPECT_TRUE(mem(kA + 4).live);  // untouched shadows live again
  // Two begins need two rollbacks; a rollback without a begin does nothing.
  pgxp_checkpoint_rollback();
  pgxp_checkpoint_begin();
  pgxp_checkpoint_begin();
  pgxp_hook_store(&cpu_, I(kSW, 4, 0, 0), kA, 0);
  pgxp_checkpoint_rollback();
  EXPECT_EQ(mem(kA).value, 0u);
  pgxp_checkpoint_rollback();
  EXPECT_EQ(mem(kA).value, 0x00020001u);
  // Switching source tracking inside a checkpoint makes it inexact: every
  // shadow dies.
  pgxp_checkpoint_begin();
  ASSERT_EQ(pgxp_set_source_tracking(1), 1);
  pgxp_checkpoint_rollback();
  EXPECT_FALSE(mem(kA).live);
  EXPECT_EQ(pgxp_set_source_tracking(0), 1);
}

TEST_F(Pgxp, CaptureAndRestoreRules) {
  PGXPNativeWord w{};
  EXPECT_EQ(pgxp_capture_word_shadow(0x1F000000u, 0, &w), 0);  // expansion region: not capturable
  EXPECT_EQ(pgxp_capture_word_shadow(kA + 2, 0, &w), 0);       // misaligned
  ASSERT_EQ(pgxp_capture_word_shadow(kA, 0x1234, &w), 1);
  EXPECT_EQ(w.present, 0u);
  EXPECT_EQ(w.address, kA & 0x1FFFFFu);
  // Restoring the absence inside a checkpoint kills what the word acquired.
  pgxp_checkpoint_begin();
  PGXPNativeWord inside{};
  pgxp_capture_word_shadow(kA, 0x1234, &inside);
  seed_packet(kA, 0x1234, 0x1234 << 16, 0, 1, X | Y | Z);
  EXPECT_TRUE(mem(kA).live);
  EXPECT_EQ(pgxp_restore_word_shadow(kA, 0x1234, &inside), 1);
  EXPECT_FALSE(mem(kA).live);
  pgxp_checkpoint_rollback();
  // A record captured before the checkpoint began is refused.
  pgxp_invalidate_all();
  PGXPNativeWord before{};
  pgxp_capture_word_shadow(kA, 0x1234, &before);
  pgxp_invalidate_all();
  pgxp_checkpoint_begin();
  EXPECT_EQ(pgxp_restore_word_shadow(kA, 0x1234, &before), 0);
  pgxp_checkpoint_rollback();
}

// ---- The save-state blob ----

TEST_F(Pgxp, SnapshotRoundTripAndRefusals) {
  Blob b;
  b.mem(ram_index(kA), {fx(1.5), fx(2.5), 11, X | Y | Z, 0x00020001});
  b.mem(0x440000u + 3, {fx(7.25), 0, 0, X | XL, 0x00000007});
  b.reg(8, {fx(3.5), 0, 0, X, 0x3});
  b.scalar(8, 3.5, 3);
  b.apply();
  std::vector<uint8_t> blob(pgxp_snapshot_bytes());
  ASSERT_EQ(pgxp_snapshot_write(blob.data(), blob.size()), blob.size());
  pgxp_invalidate_all();
  EXPECT_FALSE(mem(kA).live);
  // Truncated, damaged and foreign blobs are refused and change nothing.
  std::vector<uint8_t> bad = blob;
  bad.pop_back();
  EXPECT_EQ(pgxp_snapshot_validate(bad.data(), bad.size()), 0);
  EXPECT_EQ(pgxp_snapshot_read(bad.data(), bad.size()), 0);
  bad = blob;
  bad[12] = 0xFF, bad[13] = 0xFF, bad[14] = 0xFF, bad[15] = 0xFF;  // an index past every space
  EXPECT_EQ(pgxp_snapshot_read(bad.data(), bad.size()), 0);
  bad = blob;
  bad[0] ^= 1;
  EXPECT_EQ(pgxp_snapshot_read(bad.data(), bad.size()), 0);
  EXPECT_FALSE(mem(kA).live);
  ASSERT_EQ(pgxp_snapshot_read(blob.data(), blob.size()), 1);
  EXPECT_TRUE(mem(kA).live);
  EXPECT_EQ(mem(kA).x, fx(1.5));
  EXPECT_EQ(mem(kA).z, 11u);
  EXPECT_EQ(mem(0x1F80000Cu).flags, static_cast<uint32_t>(X | XL));
  EXPECT_EQ(gpr(8).x, fx(3.5));
  pgxp_set_cpu_mode(1);
  double s;
  EXPECT_EQ(pgxp_native_gpr_scalar(8, 3, &s), 1);
}

// ---- Native-region batches ----

TEST_F(Pgxp, NativeBatchesAreValidatedWhole) {
  seed_packet(kA, 0x00020001, 1 << 16, 2 << 16, 0, X | Y);
  const uint32_t addrs[4] = {kA, kA + 4, kA + 9, kA + 12};
  const uint32_t words[4] = {0x00020001, 0, 0, 0};
  PGXPNativeWord recs[4] = {};
  EXPECT_EQ(pgxp_native_capture_words(addrs, words, recs, 4), 0);
  EXPECT_EQ(recs[0].generation, 0u);  // nothing was filled
  EXPECT_EQ(pgxp_native_capture_words(addrs, words, recs, 2), 1);
  EXPECT_EQ(recs[0].present, 1u);
  EXPECT_EQ(pgxp_native_import_sxy(15, &recs[0]), 0);
  EXPECT_EQ(pgxp_native_import_sxy(14, &recs[0]), 1);
  EXPECT_EQ(gte(15).x, 1 << 16);
  // A record of an earlier generation is invalid for import and publish.
  pgxp_invalidate_all();
  EXPECT_EQ(pgxp_native_import_gpr(5, &recs[0]), 0);
  EXPECT_EQ(pgxp_native_publish_words(addrs, recs, 1), 0);
  // A clobber with a data mask over the screen FIFO leaves it alone.
  pgxp_test_seed_gte_sxy(2, 0x00010001, 1 << 16, 1 << 16, 1, 1);
  uint32_t regs[99] = {};
  pgxp_native_clobber(regs, 0, 0xF000u);
  EXPECT_EQ(gte(14).flags & X, static_cast<uint32_t>(X));
  // Two additions where the second's source is the first's destination use
  // the first's old shadow.
  pgxp_set_cpu_mode(1);
  Blob b;
  b.reg(8, {fx(10.5), 0, 0, X | Y, 10});
  b.reg(9, {fx(20.25), 0, 0, X | Y, 20});
  b.apply();
  regs[8] = 12;
  regs[10] = 13;
  const PGXPImmediateAdd ops[2] = {{8, 8, 2}, {10, 8, 1}};
  psx_pgxp_region_add_immediates(regs, ops, 2);
  EXPECT_EQ(gpr(8).x, fx(12.5));
  // r10 = r8 + 1 from r8's shadow before the batch (word 10, not 12): only
  // the exact integer 13.
  EXPECT_EQ(gpr(10).x, 13 << 16);
  psx_pgxp_region_add_immediates(regs, &ops[1], 1);  // now r8's shadow is 12.5
  EXPECT_EQ(gpr(10).x, fx(13.5));
}

}  // namespace
