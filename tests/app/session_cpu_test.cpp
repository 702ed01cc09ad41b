// Start-up's part in the guest CPU record and the RAM reader of the cycle
// scale gates.
#include <gtest/gtest.h>

#include <cstring>

#include "../core/core_fixture.h"
#include "app/session.h"
#include "core/memory.h"
#include "psx_cpu.h"

namespace {

TEST(CoreServices, SessionPreparesTheCpuRecord) {
  CPUState cpu;
  // The 0xAB fill makes a field that init leaves alone read as garbage, so it can't pass as zero.
  std::memset(&cpu, 0xAB, sizeof cpu);
  psx_session_cpu_init(&cpu);
  EXPECT_EQ(cpu.gpr[5], 0u);
  EXPECT_EQ(cpu.load_pending_reg, PSX_LOAD_REG_NONE);
  EXPECT_EQ(cpu.read_word, &psx_read_word);
  EXPECT_EQ(cpu.write_byte, &psx_write_byte);
  // Read back through the memory module to show that init pointed it at this record's SR.
  cpu.cop0[PSX_COP0_SR] = 0x10000;
  EXPECT_EQ(memory_get_sr(), 0x10000u);
  // The record is a local, so the pointer must not outlive it.
  memory_set_sr_ptr(nullptr);
}

TEST(CoreServices, GateReaderWrapsInsideRam) {
  CPUState cpu;
  coretest::boot(&cpu);
  psx_write_word(0x801FFFFE, 0x44332211);
  EXPECT_EQ(gcs_gate_read_ram(0x001FFFFE, 4), 0x44332211u);
  // Little-endian 0x22 is the last RAM byte and 0x33 wrapped to address 0.
  EXPECT_EQ(gcs_gate_read_ram(0x001FFFFF, 2), 0x3322u);
  EXPECT_EQ(gcs_gate_read_ram(0x00000000, 0), 0u);
}

}  // namespace
