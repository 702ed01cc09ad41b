// The frame trace: an opt-in recorder for the pipeline that renders a
// second view of each guest frame (stereo and VR). One record per rendered
// pair: where it came from, how its present went, how long each of 33
// stages took, per-eye counts, GPU timings and the VR cadence. Exports as
// JSON, as a Chrome trace (stages laid end to end on a time line) and as
// CSV. Every call runs on the emulation thread; recording allocates
// nothing (the ring is static) and is a no-op while disabled.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PSX_FRAME_TRACE_STAGES 33
#define PSX_FRAME_TRACE_MAX_CAP 4096u

enum PsxFrameTraceFlag {
  PSX_FT_PUBLISHED = 1,
  PSX_FT_STALE = 2,
  PSX_FT_SHED = 4,
  PSX_FT_FAILED = 8,
  PSX_FT_XR_EMPTY = 16,
  PSX_FT_SCENE = 32,
  PSX_FT_IO = 64,
  PSX_FT_NO_TELEMETRY = 128,
  PSX_FT_BASELINE_REUSED = 256,
  PSX_FT_XR_REPEAT = 512,
};

typedef struct FrameTraceRecord {
  uint64_t seq, open_ms, guest_frame, guest_cycle, attempt, pair_id, pair_age_ms;
  uint32_t stages_us[PSX_FRAME_TRACE_STAGES];
  uint32_t shed, shed_ms;
  uint32_t prims, tex_prims, prims_l, prims_r, tex_prims_l, tex_prims_r;
  uint32_t cycles_l, cycles_r;
  uint32_t vram_leaks;
  uint64_t tex_bytes;
  uint32_t gpu_scene_us, gpu_present_us, gpu_sample_age_frames;
  uint32_t xr_display_delta_us;
  uint32_t flags;
  int32_t eye_failed;
  uint8_t source, xr_submit_fresh;
  char note[24];
  char failure[24];
} FrameTraceRecord;

// ---- Configuration ----
// Start-up passes PSX_FRAME_TRACE (on) and PSX_FRAME_TRACE_CAP (cap,
// automatic base; null, empty or below 64 keeps the capacity; else the next
// power of two, at most 4096). Unconfigured, the trace is off at 2048.
void psx_frame_trace_configure(int on, const char* cap);
int psx_frame_trace_enabled(void);
int psx_frame_trace_set_enabled(int on);
void psx_frame_trace_set_clock(uint64_t (*clock_ms)(void));
void psx_frame_trace_reset(void);
int psx_frame_trace_session(const char* runtime, uint32_t target_period_us);

// ---- Recording (all but open need an open record) ----
int psx_frame_trace_open(void);
void psx_frame_trace_add(unsigned stage, uint64_t us);
void psx_frame_trace_ids(uint64_t guest_frame, uint64_t guest_cycle);
void psx_frame_trace_attempt(uint64_t attempt, uint32_t shed, uint32_t shed_ms);
void psx_frame_trace_result(int published, uint64_t pair_id, int eye_failed, const char* failure);
void psx_frame_trace_source(int source);
void psx_frame_trace_draw(unsigned eye, uint32_t prims, uint32_t tex_prims);
void psx_frame_trace_eye_cycles(unsigned eye, uint32_t cycles);
void psx_frame_trace_gpu(uint64_t bytes, uint32_t leaks);
void psx_frame_trace_gpu_sample(uint32_t scene_us, uint32_t present_us, uint32_t age_frames);
void psx_frame_trace_xr_cadence(uint32_t delta_us, int fresh);
void psx_frame_trace_flag(uint32_t bits);
void psx_frame_trace_note(const char* text);
void psx_frame_trace_io(const char* text);
void psx_frame_trace_commit(void);

// ---- Reading ----
uint32_t psx_frame_trace_capacity(void);
uint64_t psx_frame_trace_committed(void);
uint64_t psx_frame_trace_dropped(void);
uint64_t psx_frame_trace_missing(void);
int psx_frame_trace_read(FrameTraceRecord* out, unsigned max);
const char* psx_frame_trace_stage_name(unsigned stage);
// The flag names joined with "|" into out (size bytes); the length.
int psx_frame_trace_flag_names(uint32_t flags, char* out, int size);
// Exports of the newest max records (0: all held). The full length of the
// text is returned even when out is too small (out null with size 0 asks
// for the length); a negative size, or out with size 0, returns 0.
int psx_frame_trace_to_json(char* out, int size, unsigned max);
int psx_frame_trace_to_chrome_json(char* out, int size, unsigned max);
int psx_frame_trace_to_csv(char* out, int size, unsigned max);

#ifdef __cplusplus
}
#endif
