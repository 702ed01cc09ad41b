// The render ring: the hand-over between the emulation thread, which
// serialises every renderer call into a record, and the render thread, which
// owns the GL context and replays the records in order. The ring knows
// nothing of OpenGL: its owner gives it an execute callback, a context
// callback (take 1: make the context current on the calling thread; take 0:
// give it up) and an optional timed tick.
//
// Only one producer (the emulation thread) and one consumer (the render
// thread) use it. Records are 16-byte headers plus payloads rounded up to
// 16 bytes and never wrap: a record that would cross the ring's end is
// preceded by a padding record and placed at offset 0.
//
// Every wait of the producer is timed and checks that the render thread is
// still alive: a render thread that ended without being asked to (it
// crashed or was killed) makes the ring refuse further records, and the
// context goes back to the caller; nothing waits for it again.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct RenderRingRecord {
  uint32_t total;     // 16 + payload, rounded up to 16
  int16_t opcode;     // 0: no work (padding or frame-end marker)
  int16_t flags;      // frame-end marker: 0x8000
  uint32_t payload;   // payload bytes as requested
  uint32_t sequence;  // the producer's running record counter
} RenderRingRecord;

typedef void (*RenderExecFn)(void* user, const RenderRingRecord* rec, const void* payload);
typedef void (*RenderContextFn)(void* user, int take);
typedef uint64_t (*RenderTickFn)(void* user, uint64_t now_ns);

typedef struct RenderThreadConfig {
  uint64_t ring_bytes;   // a power of two, at least 1 MiB
  int32_t frames_ahead;  // 0 or less: 1
  RenderExecFn execute;
  RenderContextFn context;
  void* user;
  RenderTickFn tick;  // may be null
} RenderThreadConfig;

typedef struct RenderThreadAcquireEvent {
  uint64_t frame;
  uint64_t wait_ns;
  const char* reason;
} RenderThreadAcquireEvent;

typedef struct RenderThreadStats {
  uint64_t records, bytes, frames_produced, frames_consumed, acquires, releases, oversize, frame_waits,
      ring_full_waits, frame_wait_ns, ring_full_wait_ns, acquire_wait_ns, render_busy_ns, render_idle_ns,
      peak_fill;
  int32_t frames_ahead_limit, running, held;
} RenderThreadStats;

// 1 when the render thread runs; 0 refused (already running, missing
// callbacks, a ring size below 1 MiB or not a power of two, no memory, no
// thread).
int rt_start(const RenderThreadConfig* cfg);
// Drains the ring (unless held), ends the render thread and leaves the
// context current on the caller.
void rt_stop(void);
int rt_running(void);
int rt_on_render_thread(void);
int rt_held(void);
// 1 when the render thread ended without being asked to.
int rt_peer_lost(void);

// Opens a record; null when refused (not running, a record already open,
// opcode 0, more than half the ring, the render thread lost).
void* rt_cmd_begin(int16_t opcode, int16_t flags, uint32_t payload_bytes);
void rt_cmd_commit(void);
void rt_kick(void);
// Appends a frame-end marker and keeps the producer at most the limit of
// frames ahead; returns the frames outstanding (or the wait in ns).
uint64_t rt_frame_end(void);
int64_t rt_frames_ahead(void);
void rt_drain(void);
// Takes the renderer (drain, park the render thread, context to the
// caller) until rt_release.
void rt_acquire(const char* reason);
void rt_release(void);

void rt_get_stats(RenderThreadStats* out);
// Newest first; at most 64 and at most max.
int rt_acquire_events(RenderThreadAcquireEvent* out, int max);
uint64_t rt_render_idle_ns(void);
uint64_t rt_backpressure_events(void);
uint64_t rt_now_ns(void);
void rt_tick_at(uint64_t t_ns);
int pred_space(uint64_t end_position);

#ifdef __cplusplus
}
#endif
