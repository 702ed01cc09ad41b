/* Small kernel functions: system information, the RAM size, FlushCache,
   the disc failure report and the report of unimplemented entries. */
#include "kernel.h"

static uint32_t s_ram_mb = 2;
static const char kVersion[] = "OpenBIOS for tavrun 1.0";

uint32_t k_ram_size(void) { return s_ram_mb << 20; }

/* A0:9F SetMemSize(megabytes): 2 or 8. */
int k_set_mem_size(int megabytes) {
  if (megabytes != 2 && megabytes != 8) return 0;
  s_ram_mb = (uint32_t)megabytes;
  return 1;
}

/* A0:B4 GetSystemInfo(index): 0 the kernel's date (BCD), 1 its version
   text, 2 the RAM size in KB, anything else 0. */
uint32_t k_get_system_info(int index) {
  switch (index) {
    case 0: return 0x20250101u;
    case 1: return (uint32_t)kVersion;
    case 2: return s_ram_mb * 1024u;
    default: return 0;
  }
}

/* A0:44 FlushCache: the instruction cache holds no code the kernel wrote
   (the runtime follows code changes itself), so nothing is flushed. */
void k_flush_cache(void) {}

/* A0:A1 SystemErrorBootOrDiskFailure(kind, code): reported on the TTY; the
   caller decides what follows. */
void k_system_error(int kind, int code) {
  k_printf("kernel: boot or disc failure %c:%02X\n", kind >= 0x20 && kind < 0x7F ? kind : '?', (unsigned)code & 0xFFu);
}

void k_unimplemented_print(uint32_t table, uint32_t number) {
  k_printf("kernel: unimplemented %02X:%02X\n", (unsigned)table & 0xFFu, (unsigned)number);
}
