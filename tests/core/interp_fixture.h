// Encoders for R3000A instruction words and a booted core on which single
// instructions and short programs run through the interpreter.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "psx_cpu.h"
#include "core/interpreter.h"

namespace interptest {

// Primary opcodes and SPECIAL functions used by the tests.
enum : uint32_t {
  kSpecial = 0x00, kRegimm = 0x01, kJ = 0x02, kJal = 0x03, kBeq = 0x04, kBne = 0x05, kBlez = 0x06,
  kBgtz = 0x07, kAddi = 0x08, kAddiu = 0x09, kSlti = 0x0A, kSltiu = 0x0B, kAndi = 0x0C, kOri = 0x0D,
  kXori = 0x0E, kLui = 0x0F, kCop0 = 0x10, kCop1 = 0x11, kCop2 = 0x12, kLb = 0x20, kLh = 0x21,
  kLwl = 0x22, kLw = 0x23, kLbu = 0x24, kLhu = 0x25, kLwr = 0x26, kSb = 0x28, kSh = 0x29,
  kSwl = 0x2A, kSw = 0x2B, kSwr = 0x2E, kLwc2 = 0x32, kSwc2 = 0x3A,
};
enum : uint32_t {
  fSll = 0x00, fSrl = 0x02, fSra = 0x03, fSllv = 0x04, fSrlv = 0x06, fSrav = 0x07, fJr = 0x08,
  fJalr = 0x09, fSyscall = 0x0C, fBreak = 0x0D, fMfhi = 0x10, fMthi = 0x11, fMflo = 0x12,
  fMtlo = 0x13, fMult = 0x18, fMultu = 0x19, fDiv = 0x1A, fDivu = 0x1B, fAdd = 0x20, fAddu = 0x21,
  fSub = 0x22, fSubu = 0x23, fAnd = 0x24, fOr = 0x25, fXor = 0x26, fNor = 0x27, fSlt = 0x2A,
  fSltu = 0x2B,
};

constexpr uint32_t R(uint32_t f, uint32_t rs, uint32_t rt, uint32_t rd, uint32_t sa = 0) {
  return (rs << 21) | (rt << 16) | (rd << 11) | (sa << 6) | f;
}
constexpr uint32_t I(uint32_t op, uint32_t rs, uint32_t rt, uint32_t imm) {
  return (op << 26) | (rs << 21) | (rt << 16) | (imm & 0xFFFFu);
}
constexpr uint32_t Jt(uint32_t op, uint32_t target) { return (op << 26) | ((target >> 2) & 0x3FFFFFFu); }
constexpr uint32_t kNop = 0;
// Branch offset field from the branch at pc to target.
constexpr uint32_t off(uint32_t pc, uint32_t target) { return ((target - pc - 4u) >> 2) & 0xFFFFu; }

struct Step {
  int result;
  uint32_t next;
};

class InterpTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  void put(uint32_t addr, uint32_t word);
  void put_all(uint32_t addr, std::initializer_list<uint32_t> words);
  uint32_t ram_word(uint32_t addr);
  // Fetches the word at pc and executes it.
  Step step(uint32_t pc);
  // Executes a given word as if fetched from pc.
  Step exec(uint32_t pc, uint32_t word);
  // Guest cycles charged so far, the open batch included.
  uint64_t cycles() const;

  // The runtime keeps pointers into the record (SR, CAUSE) until the next
  // boot, so every test uses the same one.
  static CPUState& shared_cpu();
  CPUState& cpu = shared_cpu();
};

}  // namespace interptest
