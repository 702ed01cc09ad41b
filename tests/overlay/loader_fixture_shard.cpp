// A hand-written overlay shard for the loader's tests: the exports the
// loader asks for (ABI word and tag, pair id, init, cycle flush) and one
// native function exported under 32784 names, func_80100000 to
// func_8011FFFC and func_80010000 to func_8001003C, so that a test's
// manifest can name any of those entries. The function sets v0 to 1 while
// no flush function is installed for the running shard and to 2 while one
// is, and returns to ra; the guest code the tests put under its entries
// sets v0 to 7 or more, so a result tells who ran it.
//
// Built three times: in the table form (no native view named), naming the
// runtime's native view (FIXTURE_VIEW_VERSION 1) and naming another one.
#include <stdint.h>

#include "core/memory.h"
#include "psx_cpu.h"

extern "C" {

__attribute__((visibility("default"))) extern const int overlay_abi_tag_00000027;
const int overlay_abi_tag_00000027 = 0x27;
#ifdef FIXTURE_VIEW_VERSION
__attribute__((visibility("default"))) extern const uint32_t overlay_native_view_version;
const uint32_t overlay_native_view_version = FIXTURE_VIEW_VERSION;
#endif

namespace {
void* const* s_cb = nullptr;
}

__attribute__((visibility("default"))) uint32_t overlay_abi(void) { return 0x27u; }
__attribute__((visibility("default"))) uint64_t overlay_pair_id(void) { return 0x0123456789ABCDEFull; }
__attribute__((visibility("default"))) void overlay_init(void* const* callbacks) { s_cb = callbacks; }
__attribute__((visibility("default"))) void overlay_flush_cycles(void) {}

void fixture_fn(CPUState* cpu) {
  const auto* view = static_cast<const PsxDirectMemoryView*>(s_cb[62]);
  const auto* flush = static_cast<void (*const*)(void)>(view->overlay_flush_pending);
  cpu->gpr[PSX_R_V0] = *flush ? 2u : 1u;
  cpu->pc = cpu->gpr[PSX_R_RA];
}

}  // extern "C"

// The exported names, each the same function.
__asm__(R"(
  .irp a,0,1
  .irp b,0,1,2,3,4,5,6,7,8,9,A,B,C,D,E,F
  .irp c,0,1,2,3,4,5,6,7,8,9,A,B,C,D,E,F
  .irp d,0,1,2,3,4,5,6,7,8,9,A,B,C,D,E,F
  .irp e,0,4,8,C
  .globl func_801\a\b\c\d\e
  .type func_801\a\b\c\d\e, @function
  .set func_801\a\b\c\d\e, fixture_fn
  .endr
  .endr
  .endr
  .endr
  .endr
  .irp d,0,1,2,3
  .irp e,0,4,8,C
  .globl func_800100\d\e
  .type func_800100\d\e, @function
  .set func_800100\d\e, fixture_fn
  .endr
  .endr
)");
