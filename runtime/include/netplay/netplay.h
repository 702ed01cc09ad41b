// Netplay as the execution core sees it: no session ever runs here.
#pragma once
#include <stdint.h>
#include "psx_cpu.h"
#ifdef __cplusplus
extern "C" {
#endif
int psx_netplay_active(void);
int psx_netplay_is_resimulating(void);
void psx_netplay_poll_snap(CPUState* cpu, uint32_t pc);
int psx_netplay_rb_recover_null_pc(CPUState* cpu, uint32_t* pc);
#ifdef __cplusplus
}
#endif
