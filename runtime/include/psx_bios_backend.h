// The active BIOS backend: its dispatch entries and image identity.
#pragma once

#include <stdint.h>

#include "psx_cpu.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PsxBiosBackendEntries {
  void (*dispatch)(CPUState* cpu, uint32_t pc);
  void (*dispatch_call)(CPUState* cpu, uint32_t pc, uint32_t ret);
} PsxBiosBackendEntries;

// Makes the given entries the active backend's; null restores the built-in
// backend (OpenBIOS_psx_dispatch, OpenBIOS_psx_dispatch_call).
void psx_bios_set_backend_entries(const PsxBiosBackendEntries* entries);

// 1 when the active image is the SCPH1001 retail BIOS (no image descriptor
// is activated yet in this build: 0).
int psx_bios_scph1001_active(void);

#ifdef __cplusplus
}
#endif
