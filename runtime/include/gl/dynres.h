// Dynamic internal resolution: two controllers that move the OpenGL
// renderer's internal scale between a floor and a ceiling. The per-frame
// controller (dynres_*) measures how much of each emulated frame period the
// host was busy; the render-thread controller (dynrt_*) measures the render
// thread's cost per frame and the share of time the emulation waited on it.
// Both decide once per measuring window, predict a step's effect from a
// learned share of the cost that grows with the pixel area, check each step
// two windows later and take back a down step that did not help, and block
// up steps into a level they keep falling back from.
//
// Plain functions over a state record: times are seconds given by the
// caller (nothing here reads a clock), loads are fractions of the period.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define DYNRES_NEVER (-1e9)

typedef struct DynresParams {
  double window, late_factor, gap_factor, gap_hold, busy_load;
  int32_t busy_late_frames;
  double sustained_load, down_target, down_interval;
  int32_t urgent_late_frames;
  double undo_fraction, undo_delay, undo_block_initial, undo_block_max, undo_block_reset, up_load, up_headroom,
      dwell_after_up, dwell_after_down, bounce_window, up_block_initial, up_block_max, up_block_reset,
      initial_scaled_share, share_learning_rate, initial_step_cost;
} DynresParams;

typedef struct DynrtParams {
  double window, budget_margin;
  int32_t over_windows;
  double interval_load, bp_high, bp_low, guest_interval_factor, guest_cost_factor, up_load, up_headroom, up_dwell,
      undo_fraction, undo_block_initial, undo_block_max, undo_block_reset, strike_expiry, bounce_window,
      up_block_initial, up_block_max, up_block_reset, initial_scaled_share, share_learning_rate, gap_factor, gap_hold,
      min_frames_per_sample, descent_window, descent_target;
} DynrtParams;

typedef struct DynresSample {
  double period, interval, busy;
  int32_t skip;
} DynresSample;

typedef struct DynrtSample {
  double period, interval;
  int32_t frames;
  double cost, wait;
  int32_t skip;
  double fg_cost;
} DynrtSample;

typedef struct DynStepCheck {
  int32_t pending, from, to, windows, down;
  double load_before, predicted, bp_before;
} DynStepCheck;

typedef struct DynresState {
  DynresParams p;
  int32_t floor, ceiling, level, forced;
  double share;
  double w_period, w_busy, w_interval;
  int32_t w_samples, w_late;
  double last_load, last_rate;
  int32_t last_late;
  double prev_load;
  double hold_until, headroom;
  int32_t up_ready;
  double last_change, last_down;
  int32_t last_raised;
  double arrival[33], up_blocked_until[33], up_block_len[33];
  double down_blocked_until, undo_block_len, last_undo;
  DynStepCheck check;
  int32_t undo_level;
  double undo_due;
  double step_cost;
  uint64_t downs, ups, undos, relapses, windows, held_windows;
  const char* reason;
  double reason_time;
} DynresState;

typedef struct DynrtState {
  DynrtParams p;
  int32_t floor, ceiling, level, forced;
  double share;
  double w_period, w_interval, w_cost, w_wait, w_fg;
  int32_t w_samples, w_frames;
  double last_load, last_bp, last_rate, last_load_no_fg;
  int32_t last_guest_bound;
  double hold_until, headroom;
  int32_t over, over_count;
  double last_change, last_down;
  double arrival[33], up_blocked_until[33], up_block_len[33];
  double down_blocked_until, undo_block_len, last_undo;
  DynStepCheck check;
  int32_t strike_active, strike_from;
  double strike_time;
  int32_t descent_armed, descent_used;
  double descent_deadline;
  uint64_t downs, ups, undos, relapses, windows, held_windows, guest_bound_windows, thin_windows, fast_downs;
  const char* reason;
  double reason_time;
} DynrtState;

void dynres_default_params(DynresParams* out);
void dynrt_default_params(DynrtParams* out);
const char* dynres_init(DynresState* s, const DynresParams* p, int floor, int ceiling, int start);
const char* dynrt_init(DynrtState* s, const DynrtParams* p, int floor, int ceiling, int start);
int dynres_sample(DynresState* s, double now, const DynresSample* sample);
int dynrt_sample(DynrtState* s, double now, const DynrtSample* sample);
void dynres_hold(DynresState* s, double now, double seconds);
void dynrt_hold(DynrtState* s, double now, double seconds);
int dynres_force(DynresState* s, int level);
int dynrt_force(DynrtState* s, int level);
double dynres_up_blocked_s(const DynresState* s, int level, double now);
double dynrt_up_blocked_s(const DynrtState* s, int level, double now);
void dynres_note_step_cost(DynresState* s, double seconds);
void dynrt_arm_descent(DynrtState* s);
double dynres_predict(const DynresState* s, double load, int from, int to);
double dynrt_predict(const DynrtState* s, double load, int from, int to);
int dynrt_descent_target(const DynrtState* s, double load, int level);

#ifdef __cplusplus
}
#endif
