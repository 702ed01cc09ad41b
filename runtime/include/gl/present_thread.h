// The present thread: takes the buffer swap (which may block on vertical
// sync) off the thread that renders. The renderer draws each frame into one
// of 2 to 4 off-screen slots and submits it; the present thread, on a
// context of its own, shows the slot and swaps. The module knows nothing of
// OpenGL: its owner gives it a context callback, a present callback (the
// slot and the payload given with it; returns a result handed back when the
// renderer takes that slot again) and an optional dispose callback.
//
// Every wait is timed and checks the present thread is still alive: a
// present thread that ended unasked makes submits fail (-1), and the
// renderer goes back to swapping itself.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PresentThreadConfig {
  int32_t slots;  // 2..4
  int (*context)(void* user, int take);
  uint64_t (*present)(void* user, uint32_t slot, uint64_t payload);
  void (*dispose)(void* user, uint64_t result);  // may be null
  void* user;
} PresentThreadConfig;

typedef struct PresentThreadStats {
  uint64_t submits, presents, submit_waits, submit_wait_ns, present_ns_total, present_ns_max;
  int32_t slots, queued_high;
} PresentThreadStats;

// 1 when the thread runs with its context current.
int pt_start(const PresentThreadConfig* cfg);
// Presents everything queued, then ends the thread; 0 when it was not running.
int pt_stop(void);
int pt_running(void);
// The slot the renderer draws into, -1 when not running.
int pt_current(void);
// Queues the current slot with payload; returns the next slot to draw into
// (its previous result in out_result, or disposed when that is null), or -1
// when not running or the thread is gone.
int pt_submit(uint64_t payload, uint64_t* out_result, uint64_t* out_wait_ns);
void pt_drain(void);
void pt_get_stats(PresentThreadStats* out);
// 1 when the thread ended without being asked to.
int pt_lost(void);

#ifdef __cplusplus
}
#endif
