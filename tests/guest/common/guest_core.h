// Runs a translated guest program on the real runtime: guest memory and the
// bus, the clock and its device deadlines, the interrupt controller, the
// devices, the safe point and the runtime's own dispatcher, which reaches
// the program's functions through dirty-RAM dispatch and the generated game
// dispatch table, interpreting whatever is not intact compiled code.
#pragma once
#include <cstdint>
#include <string>

#include "guest_runner.h"
#include "psx_cpu.h"

// Boots guest memory (ROM left empty), the clock, the interrupt controller
// and the devices, resets the record and leaves the BIOS table empty. The
// runtime keeps pointers to the record's SR and CAUSE until the next boot,
// so it must outlive every bus access made afterwards.
void core_boot(CPUState* cpu);
// Loads the EXE and calls its entry through psx_dispatch_call with ra = a
// sentinel and sp = stack; results as guest_call.
GuestRun core_run_exe(CPUState* cpu, const std::string& exe, uint32_t stack, size_t result_words);
// No multiply and no load in flight, as a call from a quiet machine finds it.
void core_quiet_pipeline(CPUState* cpu);
// Compiled functions entered so far: the static dispatch's and the game
// table's.
uint64_t core_compiled_calls();
// Ends a run the interpreter may have been forced for and takes its
// registers, HI and LO.
void core_end_run(const CPUState* cpu, uint32_t regs[32], uint32_t* hi, uint32_t* lo);
