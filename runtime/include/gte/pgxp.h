// Precision geometry (PGXP): the precise shadow of guest screen positions
// that follows them through registers and memory into GPU packets.
//
// In this build precision geometry is switched off: the hooks return at
// once, queries answer "nothing precise" (0), switches read back off.
// Everything runs on the emulation thread.
#pragma once

#include <stdint.h>

#include "psx_cpu.h"

#ifdef __cplusplus
extern "C" {
#endif

// The CPU hooks (psx_pgxp_load, _store, _alu, _muldiv, _cop2) and
// pgxp_invalidate_word are the core's entries into the engine's hook table
// (core/enhancements.h).
void pgxp_invalidate_all(void);

// ---- Switches ----
// Turns precise tracking on or off. In this build the precise engine is
// not present, so a request to enable it is refused and pgxp_enabled()
// stays 0 (as when its tables cannot be allocated).
void pgxp_set_enabled(int32_t on);
int32_t pgxp_enabled(void);
int32_t pgxp_active(void);
int32_t pgxp_culling(void);
int32_t pgxp_preserve_projection(void);
int32_t pgxp_projection_tracking(void);
int32_t pgxp_position_fallback(void);

// Suppression count of replay and speculation spans; both return the
// active flag that results.
int32_t pgxp_suppress_begin(void);
int32_t pgxp_suppress_end(void);

// ---- Geometry-engine side ----
// One MVMVA as the engine computed it.
typedef struct PGXPMvmva {
  uint32_t mx, v, cv, shift;   // selectors; shift 0 or 12
  int16_t m[9];                // matrix, row-major, as selected
  int16_t vx, vy, vz;          // vector
  int64_t t[3];                // translation terms, already x 4096 (0 for cv 3)
  int32_t mac[3];              // MAC1-MAC3
  int32_t ir[3];               // IR1-IR3, sign-extended
  uint32_t flag;               // FLAG after the command
} PGXPMvmva;

void pgxp_gte_mvmva(const PGXPMvmva* record);
// Sub-pixel screen position (16.16) of the vertex just pushed as sxy.
void pgxp_gte_push_sxy(int32_t x16, int32_t y16, uint32_t z, uint32_t sxy);
void pgxp_gte_op_end(uint32_t command);
void pgxp_gte_reg_written(uint32_t reg, uint32_t value);
void pgxp_store_gte_reg(uint32_t address, uint32_t reg);

// Precise position (16.16) and depth of a memory word; 0 when none. The
// outputs are written only on a match.
int32_t pgxp_load_precise_word(uint32_t address, uint32_t word, int32_t* x16, int32_t* y16,
                               uint16_t* depth);

// ---- GPU side ----
// Unclamped projected depth of a vertex word while projection preservation
// is on; 0.0 when there is none.
float pgxp_get_unclamped_depth(uint32_t address, uint32_t word);

#ifdef __cplusplus
}
#endif
