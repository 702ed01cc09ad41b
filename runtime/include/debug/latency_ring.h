// The latency ring: for each of the last 4,096 host frames, the moments
// (performance-counter ticks) the input was sampled, the pacer released the
// frame, and the buffer swap began and ended. The host frame begins the
// frames and stamps them; the presenters stamp the swap, also from the
// OpenGL render thread, which binds the frame a recorded present belongs to
// (latency_ring_replay_frame). Stamps and frame ids are atomic exchanges,
// so a record being reset is never stamped.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { LATENCY_INPUT = 0, LATENCY_PACED = 1, LATENCY_SWAP_BEGIN = 2, LATENCY_SWAP_END = 3 };

// The counter and its ticks per second (null: the monotonic clock in
// nanoseconds).
void latency_ring_set_clock(uint64_t (*ticks)(void), uint64_t frequency);

void latency_ring_frame_begin(void);
// Stamps stage 1..3 of the calling thread's bound frame (the newest when
// none is bound); the frame id used.
uint64_t latency_ring_mark(unsigned stage);
void latency_ring_restamp_input(void);
uint64_t latency_ring_current_frame(void);
// Binds a frame id to the calling thread (all ones: the newest frame).
void latency_ring_replay_frame(uint64_t frame);
// 1 when stage of frame was stamped.
int latency_ring_mark_frame(uint64_t frame, unsigned stage);
void latency_ring_set_backend(const char* name);
void latency_ring_set_present_mode(int mode);
// The statistics object of the last window frames; its length.
int latency_ring_summary_json(char* buf, int size, int window);
// The per-frame array of the last count frames; its length.
int latency_ring_dump_json(char* buf, int size, int count);
void latency_ring_reset_for_tests(void);

#ifdef __cplusplus
}
#endif
