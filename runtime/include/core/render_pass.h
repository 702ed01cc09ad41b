// Render passes as the execution core sees them: a pass re-runs a guest
// span for a second view and must leave the machine as it found it. This
// module holds what the bus and the renderers consult while a pass runs
// (the device-read gate, the store routing, the VRAM policy and journal)
// and the pass's shared records (statistics, the attempt in progress, the
// abort point), which the transaction engine above fills.
#pragma once

#include <setjmp.h>
#include <stdint.h>

#include "psx_cpu.h"

#ifdef __cplusplus
extern "C" {
#endif

// Store context handed to the store routing by the memory module.
typedef struct PsxRenderPassStoreContext {
  uint8_t* ram;
  uint32_t ram_size;  // a power of two
  uint8_t* scratchpad;
  uint32_t scratchpad_size;  // 1024
  int cache_isolated;        // non-zero: the store is swallowed
  void (*mmio_store)(uint32_t address, uint32_t value, int width);
} PsxRenderPassStoreContext;

// Store classes (the order of RenderPassStats.dropped).
enum { RENDER_PASS_DROP_SPU = 0, RENDER_PASS_DROP_CD, RENDER_PASS_DROP_TIMER, RENDER_PASS_DROP_DMA,
       RENDER_PASS_DROP_GPU, RENDER_PASS_DROP_OTHER };

// What the renderer reports when a pass cannot begin (its layout is the
// OpenGL backend's begin record).
typedef struct RenderPassBackendDiag {
  const char* reason;
  const char* resource;
  uint32_t status, fbo_status, gl_error_before, gl_error;
  int32_t active, open_gen, generation, valid, promoted, hr_scale, out_scale, source_path, wide;
  int32_t requested_w, requested_h, capture_w, capture_h;
  int32_t generation_rect[4];
  int32_t spare;
} RenderPassBackendDiag;

// The record of one dumped stereo pair.
typedef struct RenderStereoCapture {
  uint64_t pair_id, guest_cycle;
  uint32_t width, height;
  int32_t view_offset[2][3];
} RenderStereoCapture;

typedef struct RenderPassRect {
  uint16_t x, y, w, h;
} RenderPassRect;

typedef struct RenderPassAttempt {
  const char* reason;  // static text
  uint64_t attempt;
  uint64_t plan;
  uint64_t guest_cycle;
  uint32_t status;
  uint32_t argument;  // "alpha_q16"
  uint32_t struct_size;
  RenderPassRect rect;
  RenderPassBackendDiag gl;
} RenderPassAttempt;

typedef struct RenderPassStats {
  uint64_t plans, planned, wanted, refused;
  uint64_t pass_attempts, argument_refused, status_refused, begin_refused, checkpoint_refused;
  RenderPassAttempt last_failure;
  uint64_t passes, local_views, local_attempts, aborted, discarded, watchdog, vram_leaks, device_reads;
  uint32_t last_device_read, last_device_read_width;
  uint64_t nesting_repairs;
  char last_abort_detail[192];
  uint64_t verify_checks, verify_mismatch, spans, span_failures;
  uint64_t dropped[6];
  double last_pass_ms, avg_pass_ms, avg_begin_ms, avg_guest_ms, avg_end_ms, avg_restore_ms;
  uint64_t guest_cycles_last;
  int32_t disabled;
  int32_t watchdog_fired;
} RenderPassStats;

// ---- The memory side ----

// 1 when no pass is active or the address is not a device a pass may not
// read. A read of the serial ports, the CD-ROM drive, the motion decoder or
// the sound processor during a pass is a fault: it is counted and aborts
// the pass (the read yields 0 when the abort has to wait).
int render_pass_mmio_read_allowed(uint32_t phys, int width);
// Routes one store of a pass: -1 performed (RAM, scratchpad) or forwarded
// to a register the graphics path needs, else the class 0-5 of a refusal.
int render_pass_store_to(const PsxRenderPassStoreContext* ctx, uint32_t address, uint32_t value,
                         int width);
// The class of a device store at a physical address; -1 when forwarded.
int render_pass_mmio_class(uint32_t phys, uint32_t value, int width);
// The first refused reads since the session began: 1 with record i (0-3)
// copied (text: what the register is), 0 when there is no such record.
uint64_t render_pass_refused_reads(void);
int render_pass_refused_read(int i, uint32_t* address, int* width, const char** text);
// A pass renderer opens a real pass with 1 and closes it with 0. A cycle
// freeze window switches the pass store on only while one is open; without
// it the window's guest stores reach the machine.
void render_pass_set_renderer_open(int open);
int render_pass_renderer_open(void);

// ---- VRAM policy and journal (used by the renderers) ----

typedef struct RenderPassJournal {
  int32_t count;  // 0..64
  int32_t x[64], y[64], w[64], h[64];
  uint16_t* pixels[64];
  uint64_t capacity[64];  // in pixels
} RenderPassJournal;

// 0 write freely, 1 save the (possibly widened) rectangle into the journal
// first, 2 refuse. The rectangle is clipped to vram_w x vram_h in place.
int render_pass_vram_policy(const RenderPassJournal* journal, int pass_x, int pass_y, int pass_w,
                            int pass_h, int vram_w, int vram_h, int journal_enabled, int* x, int* y,
                            int* w, int* h);
// The index of the new entry, or -1 (bad or negative rectangle, full, or no
// memory). The rectangle is copied clipped to vram_h rows of stride pixels.
int render_pass_journal_add(RenderPassJournal* j, const uint16_t* vram, int stride, int x, int y,
                            int w, int h);
void render_pass_journal_rollback(RenderPassJournal* j, uint16_t* vram, int stride);
void render_pass_journal_free(RenderPassJournal* j);
// 1 while a published pair is at most 24 frames of guest time old.
int render_pass_stereo_pair_fresh(uint64_t pair_cycle, uint64_t now_cycle, uint32_t cycles_per_frame);

// ---- Shared pass state (filled by the transaction engine) ----

// The module's records; the engine writes them directly.
RenderPassStats* render_pass_stats_record(void);
RenderPassAttempt* render_pass_attempt_record(void);
// Copies the statistics; null does nothing; dropped[] comes from the
// memory module's counters at this moment.
void render_pass_get_stats(RenderPassStats* out);
// Copies the attempt in progress into last_failure.
void render_pass_publish_attempt(void);
// The abort point of the running pass: armed while its callback runs, with
// the pass's CPU for the log lines.
void render_pass_abort_arm(jmp_buf* point, CPUState* cpu);
void render_pass_abort_disarm(void);
int render_pass_abort_armed(void);
CPUState* render_pass_cpu(void);
void render_pass_set_cpu(CPUState* cpu);
// Aborts the running pass by a jump to its abort point, or, while a RAII
// holder keeps the no-abort depth above zero, marks the abort pending for
// the next safe point. Returns only when nothing was armed or it waits.
void render_pass_abort_request(void);
// Takes a pending abort once no holder is left (called at safe points).
void render_pass_abort_poll(void);
int render_pass_abort_pending(void);
void render_pass_no_abort_enter(void);
void render_pass_no_abort_leave(void);
int render_pass_no_abort_depth(void);
// The device-read fault of the running pass.
int render_pass_device_read_fault(void);
void render_pass_clear_device_read_fault(void);
// Forgets the shared records for a new session (the engine's session reset
// calls it): statistics, attempt, dropped-store counters, refused reads.
void render_pass_core_reset_session(void);

#ifdef __cplusplus
}

// Keeps a pass abort from crossing the frame that holds it: code that owns
// a resource (a lock, an allocation) inside a pass's span holds one.
struct RenderPassNoAbort {
  RenderPassNoAbort() { render_pass_no_abort_enter(); }
  ~RenderPassNoAbort() { render_pass_no_abort_leave(); }
  RenderPassNoAbort(const RenderPassNoAbort&) = delete;
  RenderPassNoAbort& operator=(const RenderPassNoAbort&) = delete;
};
#endif
