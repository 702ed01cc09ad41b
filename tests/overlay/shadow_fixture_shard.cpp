// A hand-written overlay shard for the shadow comparison's tests: the exports
// the loader asks for (ABI word and tag, init, cycle flush) and three native
// functions, each standing for guest code the test puts in RAM.
//
// 0x80100000 does what its guest code does (a0 = 3, a1 = 0x10C0, return)
//   except that where the guest code reads the seven words the guest
//   scheduler reads for a ChangeThread, the native code makes that system
//   call, ignoring its result as translated game code does.
// 0x80100100 sets v0 = 5 and returns, as its guest code does, after calling
//   the test's hook (resolved from the test program at load).
// 0x80100200 sets v0 = 9 and returns, as its guest code does, after calling
//   the test's hook.
#include "psx_cpu.h"

extern "C" {

void tav_shadow_fixture_hook(CPUState* cpu, int which);

int overlay_abi_tag_00000027 = 0x27;

namespace {
int (*s_syscall)(CPUState*, uint32_t) = nullptr;
}

uint32_t overlay_abi(void) { return 0x27u; }

void overlay_init(void* const* callbacks) {
  s_syscall = reinterpret_cast<int (*)(CPUState*, uint32_t)>(callbacks[5]);
}

void overlay_flush_cycles(void) {}

void func_80100000(CPUState* cpu) {
  cpu->gpr[PSX_R_A0] = 3;
  cpu->gpr[PSX_R_A1] = 0x10C0u;
  (void)s_syscall(cpu, 0);
  cpu->pc = cpu->gpr[PSX_R_RA];
}

void func_80100100(CPUState* cpu) {
  cpu->gpr[PSX_R_V0] = 5;
  tav_shadow_fixture_hook(cpu, 1);
  cpu->pc = cpu->gpr[PSX_R_RA];
}

void func_80100200(CPUState* cpu) {
  cpu->gpr[PSX_R_V0] = 9;
  tav_shadow_fixture_hook(cpu, 2);
  cpu->pc = cpu->gpr[PSX_R_RA];
}

}  // extern "C"
