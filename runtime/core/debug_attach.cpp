// The debug server's hold on the CPU record. Its own file: the sampling it
// switches on belongs to the clock, which the device tests replace with a
// stand-in, while they still link the debug counters beside it.
#include "core/cycles.h"
#include "core/guest_cycle_profile.h"
#include "psx_debug.h"

extern "C" {

// The record the server inspects. Holding one also samples where guest time
// goes (the guest cycle profile); letting go of it stops the sampling.
void debug_server_set_cpu(CPUState* cpu) {
  debug_cpu_ptr = cpu;
  if (cpu) {
    guest_cycle_profile_install();
  } else {
    psx_cycle_sample_hook = nullptr;
    psx_cycle_sample_period = 0;
  }
}

}  // extern "C"
