// Main RAM size: 2 MB, or 8 MB when an active package asks for it before boot.
#pragma once
#include <stdint.h>
#ifdef __cplusplus
extern "C" {
#endif
void psx_ram_reset_size_request(void);
void psx_mod_set_main_ram_8mb(int on);
// Applies the pending request to g_psx_ram_size and g_psx_ram_mask.
void psx_ram_apply_size_request(void);
int psx_ram_8mb_active(void);
uint32_t memory_get_ram_bytes(void);
#ifdef __cplusplus
}
#endif
