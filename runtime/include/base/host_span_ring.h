// Where the host spends wall-clock time: a ring of timed spans of slow host
// work (overlay loads, mod work, disc reads, presents) and a ring of one
// wall-clock stamp per presented frame. Any thread records; a writer never
// waits, it drops its record when the entry is busy. Readers take an entry
// only while it still holds the sequence number they ask for.
//
// The clock is the host's monotonic clock in microseconds since its first
// reading. The rings are diagnostics only: nothing in the machine reads them.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Span kinds, 0..16.
enum HostSpanKind {
  HOST_SPAN_NONE = 0,
  HOST_SPAN_AUTOCAPTURE_TICK,
  HOST_SPAN_PROVIDER_POLL,
  HOST_SPAN_PUBLISH_COMMIT,
  HOST_SPAN_LOADER_RESCAN,
  HOST_SPAN_DLL_REGISTER,
  HOST_SPAN_LAZY_LOAD,
  HOST_SPAN_CAPTURE_ON_DMA,
  HOST_SPAN_CAPTURE_BEFORE_DMA,
  HOST_SPAN_AC_REQUEST,
  HOST_SPAN_AC_DONE_JOIN,
  HOST_SPAN_AC_PREPARE_IMAGE,
  HOST_SPAN_AC_CHILD,
  HOST_SPAN_OVERLAY_DISPATCH,
  HOST_SPAN_MOD_WORK,
  HOST_SPAN_FRAME_PRESENT,
  HOST_SPAN_DISC_READ,
  HOST_SPAN_KINDS
};

#define HOST_SPAN_RING_ENTRIES 65536u
#define HOST_FRAME_STAMP_ENTRIES 131072u
// Spans shorter than this are not recorded (and take no sequence number).
#define HOST_SPAN_MIN_US 50u

// Microseconds since the first call (that first call reads 1 at the least);
// 0 for a reading taken before the origin was set.
uint64_t host_clock_us(void);
// A span's start time.
uint64_t host_span_begin(void);
// Records the span from start until now (not when the clock went backwards
// or it lasted under 50 us).
void host_span_end(int kind, uint64_t start, uint32_t arg);
// Records a span of a known duration (from 50 us up).
void host_span_record(int kind, uint64_t start, uint64_t duration_us, uint32_t arg);
const char* host_span_kind_name(int kind);  // "?" above 16

typedef struct HostSpan {
  uint64_t start_us;
  uint32_t duration_us;  // 0xFFFFFFFF when longer
  uint32_t frame;        // of the last frame stamp
  uint32_t arg;
  uint16_t kind;
  uint16_t on_emu_thread;  // recorded on the thread of the last frame stamp
} HostSpan;

// Spans claimed so far.
uint64_t host_span_total(void);
// 1 with *out when entry seq still holds span seq.
int host_span_get(uint64_t seq, HostSpan* out);

// Once per presented frame: notes the calling thread as the emulation
// thread and frame as the current frame, then writes a stamp with the two
// caller values and the process's page-fault and read-transfer counts.
void host_frame_stamp(uint32_t frame, uint32_t value_a, uint32_t value_b);
uint64_t host_frame_stamp_total(void);
// 1 with the outputs (each may be null) when stamp seq is still held.
int host_frame_stamp_get(uint64_t seq, uint32_t* frame, uint64_t* t_us, uint32_t* value_a, uint32_t* value_b,
                         uint32_t* page_faults, uint32_t* read_kib);

// Tests: empties both rings and restarts their sequence numbers.
void host_span_ring_reset_for_tests(void);

#ifdef __cplusplus
}
#endif
