/*
 * Loads a guest program into the emulated machine, calls its entry repeatedly from a state derived
 * from a case number, and collects what those calls left behind. cut_boot must succeed first,
 * because it fills s_prog, from which cut_run takes the entry, the globals' range and their
 * initial words. cut_line turns an outcome into text, so runs made by separate processes can be
 * compared as strings.
 */
#include "cut_run.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include "core/cycles.h"
#include "guest_core.h"
#include "psx_core_seams.h"


namespace {

constexpr uint32_t kStack = 0x801FFF00u, kStackBytes = 2048, kSentinel = 0x8000FFF0u;

struct Program {
  uint32_t entry = 0, globals = 0, globals_size = 0;
  std::vector<uint32_t> initial;  // the globals as loaded
} s_prog;

// Linear congruential step that advances x in place. The upper half is returned because the low
// bits of such a generator repeat after short periods.
uint32_t next(uint64_t& x) {
  x = x * 6364136223846793005ull + 1442695040888963407ull;
  return uint32_t(x >> 32);
}

}  // namespace

bool cut_boot(CPUState* cpu, std::string* error) {
  std::ifstream syms(CUT_SYMBOLS);
  std::string line;
  while (std::getline(syms, line))
    if (std::sscanf(line.c_str(), "# globals %x %x", &s_prog.globals, &s_prog.globals_size) == 2) break;
  std::ifstream exe(CUT_EXE, std::ios::binary);
  std::vector<unsigned char> b((std::istreambuf_iterator<char>(exe)), std::istreambuf_iterator<char>());
  if (s_prog.globals_size == 0 || b.size() < 0x800) {
    *error = "cannot read " CUT_EXE " and its globals";
    return false;
  }
  auto rd = [&](size_t o) { return uint32_t(b[o]) | uint32_t(b[o + 1]) << 8 | uint32_t(b[o + 2]) << 16 | uint32_t(b[o + 3]) << 24; };
  s_prog.entry = rd(0x10);
  const uint32_t base = rd(0x18);
  // The body follows a 0x800-byte header and is loaded at base, so a global at base + 0x100 is
  // read from file offset 0x900.
  for (uint32_t a = s_prog.globals; a < s_prog.globals + s_prog.globals_size; a += 4)
    s_prog.initial.push_back(rd(0x800 + (a - base)));
  core_boot(cpu);
  const GuestRun loaded = core_run_exe(cpu, CUT_EXE, kStack, 0);
  *error = loaded.error;
  return loaded.ok;
}

CutOutcome cut_run(CPUState* cpu, int k, bool interpreted) {
  // Earlier runs may have changed the globals and the stack, so both are put back before the
  // registers are seeded.
  for (size_t i = 0; i < s_prog.initial.size(); ++i) psx_write_word(s_prog.globals + 4 * uint32_t(i), s_prog.initial[i]);
  for (uint32_t a = kStack - kStackBytes; a < kStack; a += 4) psx_write_word(a, 0);
  uint64_t x = 0x5EED0000u + uint64_t(k);
  for (int r = 1; r < 32; ++r) cpu->gpr[r] = next(x);
  cpu->gpr[0] = 0;
  cpu->hi = next(x);
  cpu->lo = next(x);
  core_quiet_pipeline(cpu);
  dirty_ram_set_force_interp(interpreted ? 1 : 0);
  CutOutcome o;
  const uint64_t hits = core_compiled_calls();
  const uint64_t before = psx_get_cycle_count();
  for (int call = 0; call < 12; ++call) {
    // Folds the previous call's result register into the argument register, so the calls differ
    // yet stay reproducible.
    cpu->gpr[4] ^= cpu->gpr[2] + uint32_t(call);
    cpu->gpr[29] = kStack;
    cpu->gpr[31] = kSentinel;
    psx_dispatch_call(cpu, s_prog.entry, kSentinel);
  }
  o.cycles = psx_get_cycle_count() - before;
  o.dispatches = core_compiled_calls() - hits;
  core_end_run(cpu, o.regs, &o.hi, &o.lo);
  for (uint32_t a = s_prog.globals; a < s_prog.globals + s_prog.globals_size; a += 4) o.globals.push_back(psx_read_word(a));
  for (uint32_t a = kStack - kStackBytes; a < kStack; a += 4) o.stack.push_back(psx_read_word(a));
  return o;
}

std::string cut_line(const CutOutcome& o) {
  std::ostringstream s;
  s << std::hex << "cycles " << o.cycles << " dispatches " << o.dispatches << " regs";
  for (uint32_t r : o.regs) s << ' ' << r;
  s << " hi " << o.hi << " lo " << o.lo << " globals";
  for (uint32_t w : o.globals) s << ' ' << w;
  s << " stack";
  for (uint32_t w : o.stack) s << ' ' << w;
  return s.str();
}
