// The CPU record as start-up prepares it before the first guest instruction.
#include <cstring>

#include "psx_irq.h"
#include "core/memory.h"
#include "app/session.h"

extern "C" {

// Clears the CPU record, then fills its memory accessors and hands the addresses of its status and
// cause registers to the memory and interrupt code. The clear must come first, or it would wipe
// the pointers.
void psx_session_cpu_init(CPUState* cpu) {
  std::memset(cpu, 0, sizeof *cpu);
  cpu->load_pending_reg = PSX_LOAD_REG_NONE;
  cpu->read_word = psx_read_word;
  cpu->write_word = psx_write_word;
  cpu->read_half = psx_read_half;
  cpu->write_half = psx_write_half;
  cpu->read_byte = psx_read_byte;
  cpu->write_byte = psx_write_byte;
  memory_set_sr_ptr(&cpu->cop0[PSX_COP0_SR]);
  memory_set_cpu_ptr(cpu);
  psx_irq_set_cause_ptr(&cpu->cop0[PSX_COP0_CAUSE]);
}

uint32_t gcs_gate_read_ram(uint32_t address, uint32_t size) {
  const uint8_t* ram = memory_get_ram_ptr();
  if (!ram || size == 0) return 0;
  if (size > 4) size = 4;
  uint32_t v = 0;
  // Lowest address supplies the lowest byte, and every address wraps by the mask: bytes 34 12 read
  // as 0x1234.
  for (uint32_t i = 0; i < size; ++i) v |= static_cast<uint32_t>(ram[(address + i) & g_psx_ram_mask]) << (8 * i);
  return v;
}

}  // extern "C"
