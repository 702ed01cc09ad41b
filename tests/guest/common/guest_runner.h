// Runs a translated guest program on the host: loads its PS-X EXE into
// guest RAM and follows the pending PC through the game dispatch table,
// the way the dispatcher does for compiled game code.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "psx_cpu.h"

struct GuestRun {
  bool ok = false;
  std::string error;
  uint32_t result = 0;              // main's return value
  std::vector<uint32_t> results;    // words from GUEST_RESULTS_ADDR
  uint64_t native_calls = 0;
};

// Loads the EXE (file path) into RAM through the bus stores; false on error.
bool guest_load_exe(const std::string& path, uint32_t* entry, std::string* error);
// Calls the function at entry with ra = a sentinel and sp = stack, and
// dispatches until control comes back to the sentinel.
GuestRun guest_call(CPUState* cpu, uint32_t entry, uint32_t stack, size_t result_words,
                    uint64_t max_calls = 10000000);
