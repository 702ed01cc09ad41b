// Checkpoints of a replay: states a replay would take on its way so that a
// later run can resume it part-way. This build takes none: start answers 0
// (no checkpointing began) and the per-frame call does nothing.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

int tas_checkpoint_start(void);
void tas_checkpoint_on_frame(void);

#ifdef __cplusplus
}
#endif
