// Kernel-bless verdicts: a kernel row of the BIOS dispatch table runs
// natively only while its RAM copy still equals the ROM it was copied from
// (ROM offset 0x1E4D4 holds the image that the BIOS copies to RAM 0x500).
#include "psx_core_seams.h"
#include "psx_memory.h"

namespace {
constexpr uint32_t kKernelRamLo = 0x500;
constexpr uint32_t kKernelRamEnd = 0x4BA0;
constexpr uint32_t kKernelRomOffset = 0x1E4D4;
}  // namespace

extern "C" {

// The word at the entry is compared; whole-body verdicts come with the
// kernel body table of the BIOS backend.
int psx_kernel_bless_dispatchable(uint32_t key) {
  if (key < kKernelRamLo || key + 4 > kKernelRamEnd) return 0;
  uint32_t rom = 0;
  if (!psx_peek_word(0x1FC00000u + kKernelRomOffset + (key - kKernelRamLo), &rom)) return 0;
  uint32_t ram = 0;
  if (!psx_peek_word(key, &ram)) return 0;
  return ram == rom;
}

void psx_kernel_bless_reset_for_boot(void) {}

}  // extern "C"
