// Main RAM geometry: the guest sees 2 MB (mask 0x1FFFFF) unless 8 MB was
// requested before boot (mask 0x7FFFFF). The request is applied by
// memory_init.
#include "core/ram_geometry.h"

#include "core/memory.h"

namespace {
int s_request_8mb = 0;
}

extern "C" {

void psx_ram_reset_size_request(void) { s_request_8mb = 0; }
void psx_mod_set_main_ram_8mb(int on) { s_request_8mb = on ? 1 : 0; }

void psx_ram_apply_size_request(void) {
  g_psx_ram_size = s_request_8mb ? 0x800000u : 0x200000u;
  g_psx_ram_mask = g_psx_ram_size - 1u;
}

int psx_ram_8mb_active(void) { return g_psx_ram_size == 0x800000u; }
uint32_t memory_get_ram_bytes(void) { return g_psx_ram_size; }

}  // extern "C"
