// The turbo-load gate.
#include "app/turbo_loads_gate.h"

#include <bit>

namespace {

constexpr uint64_t kWindowMask = 0x0FFFFFFFFFFFFFFFull;  // 60 frames
constexpr int kOpenReads = 40;

}  // namespace

extern "C" {

void turbo_loads_gate_reset(TurboLoadsGate* gate) {
  if (!gate) return;
  gate->history = 0;
  gate->open = 0;
  gate->release = 0;
}

int turbo_loads_gate_window_reads(const TurboLoadsGate* gate) {
  return gate ? std::popcount(gate->history) : 0;
}

// Opens on the 40th read within the last 60 steps; still_loading cannot open the gate, only hold
// it open.
int turbo_loads_gate_step(TurboLoadsGate* gate, int read_seen, int still_loading, int release_frames) {
  if (!gate) return 0;
  gate->history = ((gate->history << 1) & kWindowMask) | (read_seen ? 1u : 0u);
  if (gate->open && read_seen) {
    gate->release = release_frames;
    return 1;
  }
  if (!gate->open) {
    if (!read_seen && gate->history == 0) return 0;
    if (std::popcount(gate->history) < kOpenReads) return 0;
    gate->open = 1;
  }
  if (read_seen || still_loading) {
    gate->release = release_frames;
    return 1;
  }
  // With release_frames 3, three quiet steps still return 1 and the fourth closes the gate. The
  // reset also empties the history, so reopening takes 40 new reads.
  if (gate->release-- > 0) return 1;
  turbo_loads_gate_reset(gate);
  return 0;
}

}  // extern "C"
