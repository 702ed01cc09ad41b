// Precise geometry in the session: the GPU core's view of precision
// geometry (the hook slots the system installs), and the one decision at
// start about which corrections are on, from the game configuration, the
// player's settings, the built-in PGXP package's request and the
// environment overrides PSX_GEOMETRY_CORRECTION, PSX_PERSPECTIVE_TEXTURING,
// PSX_PGXP_CPU_MODE and PSX_PGXP_CULLING.
#pragma once

#include <stdint.h>

#include "gpu/gpu.h"

#ifdef __cplusplus
extern "C" {
#endif

// What start-up passes to the arming.
typedef struct PsxPgxpSessionConfig {
  int32_t geometry_correction, perspective_texturing, pgxp_cpu_mode;
  float pgxp_tolerance;
  int32_t pgxp_position_fallback;
  int32_t tolerance_set, position_fallback_set;
  int32_t pgxp_preserve_projection, pgxp_mod_only, netplay_enabled;
  int32_t player_geometry_set, player_texture_set;
} PsxPgxpSessionConfig;

typedef struct PsxPgxpSessionDecision {
  int32_t geometry, texture, cpu, culling;
} PsxPgxpSessionDecision;

// The inputs of the decision, for start-up's record and diagnosis: the
// three configuration booleans, the four environment overrides (-1 unset,
// else 0 or 1), the mod request, mod CPU, mod culling, pgxp_mod_only,
// netplay enabled, the corrections request flag, the requested geometry
// and texture, player geometry set, player texture set.
typedef struct PsxPgxpSessionReport {
  int32_t config_geometry, config_texture, config_cpu;
  int32_t env_geometry, env_texture, env_cpu, env_culling;
  int32_t mod_request, mod_cpu, mod_culling, mod_only, netplay;
  int32_t corrections_set, corrections_geometry, corrections_texture;
  int32_t player_geometry_set, player_texture_set;
} PsxPgxpSessionReport;

// Decides and applies the corrections (tolerance, position fallback,
// projection preservation, culling, geometry correction, texture
// correction, CPU mode, in that order) and consumes the mod and corrections
// requests. Precision itself is switched by the corrections' consumers.
PsxPgxpSessionDecision psx_pgxp_session_arm(const PsxPgxpSessionConfig* config, PsxPgxpSessionReport* report);

// The GPU hook slots of precision geometry (the other slots untouched).
void session_precision_fill_gpu_hooks(GpuHostHooks* hooks);

#ifdef __cplusplus
}  // extern "C"

namespace TavrunV4 {
struct RuntimeConfig;
struct UserSettings;
}  // namespace TavrunV4

// The session's configuration record from game.toml's [video] table and
// the player's settings (which win where they name a value): those of the
// given record, or without one the session's variables as start-up and the
// launcher's return left them.
PsxPgxpSessionConfig session_precision_config(const TavrunV4::RuntimeConfig& rc, const TavrunV4::UserSettings* player,
                                              bool netplay);
// Arms precise geometry for the session (after the GPU hooks are in place).
PsxPgxpSessionDecision session_precision_arm(const TavrunV4::RuntimeConfig& rc, bool netplay);
#endif
