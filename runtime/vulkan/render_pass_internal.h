// State shared by the transaction engine and the pass drivers.
#pragma once

#include <stdint.h>

#include "vulkan/render_pass.h"
#include "vulkan/stereo_shed_policy.h"

namespace tav_rp {

struct PreparedLocalPair {
  uint64_t ticket;
  uint64_t pair_id;
  uint64_t guest_cycle;
  int32_t views[2][3];
  double pair_ms;
};

struct DriverState {
  RenderStereoStats stereo;
  StereoShedPolicy shed;
  PreparedLocalPair prepared;
  int pair_busy;
  uint64_t plan_serial;
  int capture_only, capture_pair;
  int baseline_ready;
  int baseline_reuse;  // -1 not yet read
  int netplay_allowed;
  double mod_budget_ms;
  int geo_valid;
  uint32_t geo_period, geo_w, geo_h;
  int local_view_scope;
  int traced_eye;  // -1 none
  int stage_open[33];
  uint64_t stage_ticks[33];
  uint64_t prev_traced_ms;
  int have_prev_traced;
};

DriverState& drv();
const RenderPassBackendOps& backend();
const RenderPassHostOps& host();
uint64_t ticks();
double ms_since(uint64_t t0);
uint64_t us_between(uint64_t t0, uint64_t t1);
uint64_t mono_ms();
// A transaction is between its checkpoint and its restore.
bool pass_in_progress();

}  // namespace tav_rp
