// The turbo-load gate: decides from a window of recent frames when a loading
// screen is running and may run at full speed.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TurboLoadsGate {
  uint64_t history;  // one bit per frame for the last 60 frames, bit 0 = now
  int32_t open;
  int32_t release;   // frames the gate stays open after loading ends
} TurboLoadsGate;

void turbo_loads_gate_reset(TurboLoadsGate* gate);
// Frames of the window that saw a CD data read.
int turbo_loads_gate_window_reads(const TurboLoadsGate* gate);
// One frame: 1 while the gate is open. It opens when 40 of the last 60
// frames had reads and closes release_frames frames after the last read
// and the end of loading.
int turbo_loads_gate_step(TurboLoadsGate* gate, int read_seen, int still_loading, int release_frames);

#ifdef __cplusplus
}
#endif
