// Netplay as the machine sees it: whether a session runs, whether it is
// re-simulating frames, its snapshot at the safe point and its recovery of
// a null resume PC. The netplay floor installs its hook table with
// psx_set_netplay_hooks; with no table or an empty slot no session runs.
#pragma once

#include <stdint.h>

#include "psx_cpu.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PsxNetplayHooks {
  int (*active)(void);
  int (*is_resimulating)(void);
  void (*poll_snap)(CPUState* cpu, uint32_t pc);
  int (*rb_recover_null_pc)(CPUState* cpu, uint32_t* pc);
} PsxNetplayHooks;
// Installs the table (null: none). The table must outlive its use.
void psx_set_netplay_hooks(const PsxNetplayHooks* hooks);

int psx_netplay_active(void);
// A netplay implementation is installed (its sessions may start at any time).
int psx_netplay_hooked(void);
int psx_netplay_is_resimulating(void);
void psx_netplay_poll_snap(CPUState* cpu, uint32_t pc);
int psx_netplay_rb_recover_null_pc(CPUState* cpu, uint32_t* pc);

#ifdef __cplusplus
}
#endif
