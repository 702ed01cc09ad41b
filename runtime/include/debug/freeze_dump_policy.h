// The freeze watchdog's decisions, as pure functions over state the caller
// owns: whether the last two seconds of heartbeat samples show a wedged
// emulation and of which kind, and whether a wedge episode earns an
// automatic freeze dump. A run writes at most four automatic dumps however
// long it stays stuck: each of the two classes (hard freezes; re-entry
// storms, slow frames and spins) dumps once, and once more after a minute
// of health.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum FreezeWedgeKind {
  FREEZE_WEDGE_NONE = 0,
  FREEZE_WEDGE_HARD = 1,       // no frame completed in the window
  FREEZE_WEDGE_REENTRY = 2,    // more than 20,000 exception re-entry blocks per frame
  FREEZE_WEDGE_SLOW = 3,       // fewer than ten frames in the window
  FREEZE_WEDGE_FATAL = 4,      // the fatal stop's dump
  FREEZE_WEDGE_SPIN = 5,       // frames go on but the guest stands on one spot
  FREEZE_WEDGE_REQUESTED = 6,  // the dump asked for by frame number
};

// "hard_freeze", "reentry_storm", ..., "none"; "unknown" for other values.
const char* freeze_wedge_kind_name(uint32_t kind);

// One heartbeat sample as the classifier sees it.
typedef struct FreezeWindowEntry {
  uint64_t frame;        // debug frame counter
  uint64_t exc_re;       // exception re-entry blocks so far
  uint64_t dirty_insns;  // RAM-code instructions interpreted so far
  uint32_t cur_fn;       // current guest function
  uint32_t store_pc;     // PC of the last guest store
  uint64_t gpu_words;    // GP0 words the guest has sent the GPU so far
  uint64_t wall_ms;      // the watchdog's clock at the sample
  uint64_t host_ms;      // of that time so far, the emulation thread's time in the host's frame
} FreezeWindowEntry;

// busy(frames): nonzero when the motion decoder worked within the last
// frames frames. A null callback is never busy.
typedef int (*FreezeBusyFn)(uint32_t frames);

// The wedge kind (0, 1, 2, 3 or 5) of count samples, oldest first.
// distinct_fns is the number of distinct guest functions profiled over the
// window (-1 unknown, 9 more than eight).
//
// Each kind fires only when what it watches has stopped. The frame counts
// (hard freeze, slow frames) are the guest's to make only while the
// emulation thread runs the guest: a window in which the host's frame
// (presenting, pacing) took more than a quarter of the time says nothing
// about them. A spin needs the guest's place and its GPU output to stand:
// a guest that sends the GPU new words between samples has moved on, even
// when every sample finds it back at the same wait for the next blank.
int freeze_wedge_classify(const FreezeWindowEntry* window, int count, int distinct_fns, FreezeBusyFn busy);

// sample(index, &function, &in_exception): 0 when sample index is no
// longer held.
typedef int (*FreezeSampleFn)(uint64_t index, uint32_t* function, int* in_exception);

// The number of distinct functions among the samples [max(first, oldest),
// end) not taken in an exception: 9 as soon as a ninth shows up, -1 when
// no sample qualified.
int freeze_window_fn_diversity(uint64_t first, uint64_t end, uint64_t oldest, FreezeSampleFn sample);

// The dump policy record, owned by the watchdog (zero at start).
typedef struct FreezeDumpPolicy {
  uint32_t dumps_written;
  uint32_t dumps_failed;
  uint32_t events_suppressed;
  uint32_t episode_healthy_ticks;
  uint32_t episode_kind;
  uint32_t pending_kind;
  uint32_t other_failures;
  uint32_t hard_failures;
  uint32_t other_spent;
  uint32_t hard_spent;
  uint32_t episode_active;
  uint32_t healthy_ticks;
  uint32_t other_refilled;
  uint32_t hard_refilled;
} FreezeDumpPolicy;

// The most automatic dumps a run writes.
#define FREEZE_AUTOMATIC_DUMP_LIMIT 4

// One classified sample: 1 when a dump of kind shall be written now.
// Nothing is counted while a fatal reason is present.
int freeze_dump_policy_observe(FreezeDumpPolicy* policy, uint32_t kind, int fatal_reason_present);
// The outcome of the dump observe asked for.
void freeze_dump_policy_record_result(FreezeDumpPolicy* policy, int ok);

// A set of up to nine values (set[0..8]) and its count (set[9]): 1 when
// the set was full or this value became its ninth, 0 when it was present
// or was added as one of the first eight.
int freeze_distinct_add(uint32_t set[10], uint32_t value);

// "psx_freeze_dump_<backend>_<epoch>_<seq>.json" into buf: 1 when it fit;
// 0 for a null or empty buffer, a null backend or a name cut short.
int freeze_dump_format_path(char* buf, size_t size, const char* backend, long long epoch, uint32_t seq);

#ifdef __cplusplus
}
#endif
