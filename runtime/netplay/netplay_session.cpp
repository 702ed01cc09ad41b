// The netplay session is an empty implementation: never active, never
// re-simulating, no snapshots, no rollback recovery.
#include "netplay/netplay.h"

extern "C" {
int psx_netplay_active(void) { return 0; }
int psx_netplay_is_resimulating(void) { return 0; }
void psx_netplay_poll_snap(CPUState*, uint32_t) {}
int psx_netplay_rb_recover_null_pc(CPUState*, uint32_t*) { return 0; }
}
