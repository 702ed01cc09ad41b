// The host runners' stand-in runtime (see fake_runtime.cpp).
#pragma once
#include <cstdint>

#include "psx_cpu.h"

struct FakeStats {
  uint64_t safe_points = 0, stores = 0, muldiv_sets = 0, muldiv_stalls = 0, syscalls = 0, rfes = 0;
  uint64_t gte_commands = 0;
  uint32_t last_safe_point = 0, last_syscall_pc = 0, last_syscall_code = 0, last_gte_command = 0;
  int text_native_ok = 1;
};
extern FakeStats g_fake;

// Also clears guest RAM, so it must precede loading a program.
void fake_reset(CPUState* cpu);
uint8_t* fake_ram();
