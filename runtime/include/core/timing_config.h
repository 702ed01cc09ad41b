// Start-up wiring of the guest timing settings: the [timing] cycle scale
// and its RAM gates, and the [runtime] idle-loop skip, with the
// environment overrides.
#pragma once

#include "core/cycle_scale.h"
#include "config/game_config.h"

// Applies the settings in the order the cycle scale expects: gated flag,
// batch flag, predicates (cleared, reader set, each added), scale, then
// "PSX_GUEST_CYCLE_SCALE" (a positive integer replaces the scale) and
// "PSX_GCS_BATCH" (first character '1' sets the batch flag). The idle skip
// takes "PSX_IDLE_SKIP" / "PSX_IDLE_SKIP_EXT" when set, else the keys, and
// gets the bus's host writer and last-store tracker. Returns the number of
// RAM predicates the scale refused (the loader already rejects them, so 0).
int psx_timing_apply_config(const TavrunV4::RuntimeConfig& rc, PsxGcsRamReadFn ram_reader);

// The core's timing at boot, called by start-up once the game configuration
// is loaded and the mod plugins are activated, before the scheduler runs:
// applies the settings above, installs the function-override hook for the
// overrides armed so far and empties the instruction cache. Returns what
// psx_timing_apply_config returns.
int psx_core_timing_boot(const TavrunV4::RuntimeConfig& rc, PsxGcsRamReadFn ram_reader);
