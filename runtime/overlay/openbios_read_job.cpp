// The BIOS's sector-read routine at 0xBFC03A78 (A0:A5 CdReadSector(count,
// sector, buffer)), native. It makes the ROM routine's calls in the same
// order with the same arguments, return addresses, stack frame and
// registers at every continuation, so that either can carry on a job the
// other began; only its waits differ: where the ROM routine polls the
// kernel's CD events instruction by instruction, this one moves guest time
// on to the next event the guest could observe.
//
// Frame (after sp -= 64): ra at sp+60, s0-s7 at sp+28..56, the buffer at
// sp+72, the BCD position of the sector at sp+16. Registers: s0 count, s1
// tries (99999) then 0xB0, s2 read retries (10), s3 0xA0, s4 0x10000, s6
// 0xA0 between the seek and the read. Events: the words at 0x4BE0
// (completion), 0x4BD4 (error) and 0x4BD8 (the read stopped).
#include <cstdint>

#include "core/cycles.h"
#include "psx_cpu.h"
#include "psx_irq.h"

extern "C" {
// The routine's literal translation, in the built-in BIOS's generated code.
// That code is on no floor and names this routine as the owner of its row;
// the reference back is weak like the runtime's other references to
// generated code, and is only taken from here, which nothing but that
// generated code calls.
__attribute__((weak)) void psx_lle_OpenBIOS_func_1FC03A78(CPUState* cpu);
void OpenBIOS_func_1FC03A78(CPUState* cpu);
// Jobs started, finished, failed; idle skips and the cycles they skipped.
uint64_t g_psx_openbios_read_jobs[5];
}

namespace {

constexpr uint32_t kTries = 99999, kRetries = 10;
constexpr uint32_t kEvDone = 0x4BE0u, kEvError = 0x4BD4u, kEvFail = 0x4BD8u;
constexpr uint32_t kMaxLba = 0x7FFFFF69u;  // + 150 still fits in 31 bits

// The B0 dispatcher the BIOS places at 0x2AA0: lui t0, 0; addiu t0, t0,
// 0x49CC; sll t2, t1, 2; add t2, t2, t0; lw t2, 0(t2); addiu t0, zero,
// 0xB0; jr t2; nop.
constexpr uint32_t kB0Handler[8] = {0x3C080000u, 0x250849CCu, 0x00095080u, 0x01485020u,
                                    0x8D4A0000u, 0x240800B0u, 0x01400008u, 0x00000000u};

enum : uint32_t {
  kS0 = 16, kS1, kS2, kS3, kS4, kS5, kS6, kS7,
};

uint32_t rd(CPUState* cpu, uint32_t a) { return cpu->read_word(a); }

// Leaves for the table function: t1 = number, the arguments, ra = the
// continuation inside this routine, pending PC = the vector.
void call(CPUState* cpu, uint32_t vec, uint32_t fn, uint32_t a0, uint32_t a1, uint32_t a2, uint32_t ret) {
  cpu->gpr[PSX_R_T1] = fn;
  cpu->gpr[PSX_R_A0] = a0;
  cpu->gpr[PSX_R_A1] = a1;
  cpu->gpr[PSX_R_A2] = a2;
  cpu->gpr[PSX_R_RA] = ret;
  cpu->pc = vec;
}

void test_event(CPUState* cpu, uint32_t handle_at, uint32_t ret) {
  call(cpu, 0xB0u, 0x0Bu, rd(cpu, handle_at), cpu->gpr[PSX_R_A1], cpu->gpr[PSX_R_A2], ret);
}

void seek(CPUState* cpu) {
  call(cpu, 0xA0u, 0x78u, cpu->gpr[PSX_R_SP] + 16u, cpu->gpr[PSX_R_A1], cpu->gpr[PSX_R_A2], 0xBFC03B78u);
}

void read(CPUState* cpu) {
  const uint32_t sp = cpu->gpr[PSX_R_SP];
  call(cpu, 0xA0u, 0x7Eu, cpu->gpr[kS0], rd(cpu, sp + 72u), 0x80u, 0xBFC03BC4u);
}

void disc_error(CPUState* cpu, uint32_t code, uint32_t ret) { call(cpu, 0xA0u, 0xA1u, 0x44u, code, 0x80u, ret); }

void finish(CPUState* cpu, uint32_t v0) {
  const uint32_t sp = cpu->gpr[PSX_R_SP];
  g_psx_openbios_read_jobs[1]++;
  if (v0 == 0xFFFFFFFFu) g_psx_openbios_read_jobs[2]++;
  cpu->gpr[PSX_R_V0] = v0;
  cpu->gpr[PSX_R_RA] = rd(cpu, sp + 60u);
  for (uint32_t i = 0; i < 8; ++i) cpu->gpr[kS0 + i] = rd(cpu, sp + 28u + 4u * i);
  cpu->gpr[PSX_R_SP] = sp + 64u;
  cpu->pc = cpu->gpr[PSX_R_RA];
}

bool b0_path_intact(CPUState* cpu) {
  if (rd(cpu, 0xB0u) != 0x24082AA0u || rd(cpu, 0xB4u) != 0x01000008u || rd(cpu, 0xB8u) != 0) return false;
  if ((rd(cpu, 0x49F8u) & 0x1FFFFFFFu) != 0x1FC0574Cu) return false;
  for (uint32_t i = 0; i < 8; ++i)
    if (rd(cpu, 0x2AA0u + 4u * i) != kB0Handler[i]) return false;
  return true;
}

// Waits for the next thing the guest could see, then offers the safe point
// at resume, where the routine is entered again.
void wait(CPUState* cpu, uint32_t resume) {
  cpu->pc = resume;
  if (!psx_interrupt_delivery_needed(cpu)) {
    uint32_t n = 32;
    if (b0_path_intact(cpu)) {
      n = psx_idle_cycles_to_next_observable_event();
      if (n < 1) n = 1;
      if (n > 16384) n = 16384;
      g_psx_openbios_read_jobs[3]++;
      g_psx_openbios_read_jobs[4] += n;
    }
    psx_advance_cycles(n);
  }
  psx_check_interrupts_at(cpu, resume);
}

void new_call(CPUState* cpu) {
  const uint32_t count = cpu->gpr[PSX_R_A0], lba = cpu->gpr[PSX_R_A1], buf = cpu->gpr[PSX_R_A2];
  const uint32_t sp = cpu->gpr[PSX_R_SP];
  g_psx_openbios_read_jobs[0]++;
  cpu->write_word(sp - 4u, cpu->gpr[PSX_R_RA]);
  for (uint32_t i = 0; i < 8; ++i) cpu->write_word(sp - 36u + 4u * i, cpu->gpr[kS0 + i]);
  cpu->write_word(sp + 8u, buf);
  const uint32_t n = lba + 150u;
  const uint32_t mm = n / 4500u, ss = (n % 4500u) / 75u, ff = n % 75u;
  auto bcd = [](uint32_t v) { return ((v / 10u) % 10u) << 4 | (v % 10u); };
  cpu->write_byte(sp - 48u, bcd(mm));
  cpu->write_byte(sp - 47u, bcd(ss));
  cpu->write_byte(sp - 46u, bcd(ff));
  cpu->gpr[PSX_R_SP] = sp - 64u;
  cpu->gpr[kS0] = count;
  cpu->gpr[kS1] = kTries;
  cpu->gpr[kS2] = kRetries;
  cpu->gpr[kS3] = 0xA0u;
  cpu->gpr[kS4] = 0x10000u;
  seek(cpu);
}

}  // namespace

extern "C" void OpenBIOS_func_1FC03A78(CPUState* cpu) {
  const uint32_t label = cpu->pc & 0x1FFFFFFFu;
  g_psx_last_fn_entry = 0x1FC03A78u;
  psx_cpu_charge(32);
  uint32_t* g = cpu->gpr;
  const uint32_t v0 = g[PSX_R_V0];
  cpu->pc = 0;
  switch (label) {
    case 0:
    case 0x1FC03A78u:
      if (g[PSX_R_A1] > kMaxLba) break;
      new_call(cpu);
      return;
    case 0x1FC03B78u:  // the seek started?
      if (v0 == 0) {
        if (--g[kS1] == 0) disc_error(cpu, 0x0B, 0xBFC03C38u);
        else seek(cpu);
        return;
      }
      g[kS1] = 0xB0u;
      g[kS5] = 0;
      g[kS6] = 0;
      [[fallthrough]];
    case 0x1FC03B90u:
      test_event(cpu, kEvDone, 0xBFC03B9Cu);
      return;
    case 0x1FC03B9Cu:  // the seek done?
      if (v0 == 0) {
        test_event(cpu, kEvError, 0xBFC03C78u);
        return;
      }
      g[kS1] = kTries;
      g[kS6] = 0xA0u;
      [[fallthrough]];
    case 0x1FC03BB4u:
      read(cpu);
      return;
    case 0x1FC03BC4u:  // the read started?
      if (v0 == 0) {
        if (--g[kS1] == 0) disc_error(cpu, 0x0C, 0xBFC03CB0u);
        else read(cpu);
        return;
      }
      g[kS1] = 0xB0u;
      g[kS6] = 0;
      g[kS7] = 0;
      [[fallthrough]];
    case 0x1FC03BDCu:
      test_event(cpu, kEvDone, 0xBFC03BE8u);
      return;
    case 0x1FC03BE8u:  // the read done?
      if (v0 != 0) finish(cpu, g[kS0]);
      else test_event(cpu, kEvError, 0xBFC03BFCu);
      return;
    case 0x1FC03BFCu:  // a read error?
      if (v0 != 0) {
        g[kS2]--;
        disc_error(cpu, 0x16, 0xBFC03CD0u);
      } else {
        test_event(cpu, kEvFail, 0xBFC03C10u);
      }
      return;
    case 0x1FC03C10u:  // the read stopped?
      if (v0 != 0) disc_error(cpu, 0x17, 0xBFC03C90u);
      else wait(cpu, 0xBFC03BDCu);
      return;
    case 0x1FC03C78u:  // an error while seeking?
      if (v0 != 0) disc_error(cpu, 0x0C, 0xBFC03C90u);
      else wait(cpu, 0xBFC03B90u);
      return;
    case 0x1FC03CD0u:  // after a read error's report
      if (g[kS2] != 0) {
        g[kS1] = kTries;
        seek(cpu);
      } else {
        disc_error(cpu, 0x0C, 0xBFC03CE4u);
      }
      return;
    case 0x1FC03B68u:
      g[kS1] = kTries;
      [[fallthrough]];
    case 0x1FC03B70u:
      seek(cpu);
      return;
    case 0x1FC03C38u:
    case 0x1FC03C90u:
    case 0x1FC03CB0u:
    case 0x1FC03CE4u:
      finish(cpu, 0xFFFFFFFFu);
      return;
    default:
      break;
  }
  // Everything else runs in the literal translation, at the same label.
  cpu->pc = label == 0 ? 0 : (label | 0xA0000000u);
  psx_lle_OpenBIOS_func_1FC03A78(cpu);
}
