// Rewind: a rolling history of machine states. Every few presented frames
// a raw state image is taken at the next safe point into a snapshot ring,
// with a 128 x 96 thumbnail and the texture residency of that moment; the
// seek overlay picks one, which is loaded at the next safe point, and the
// history newer than it is dropped. Off unless the player's setting or
// PSX_REWIND switches it on. Emulation thread only, except the overlay
// queries, which the presenting thread may call.
#pragma once

#include <stdint.h>

#include "psx_cpu.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PSX_REWIND_HD_CAP 0x2000000ull  // residency bytes kept (32 MiB)

void psx_rewind_set_enabled(int enabled);
void psx_rewind_set_interval(uint32_t frames);
void psx_rewind_set_depth(uint32_t count);
void psx_rewind_configure(uint32_t bios_checksum, uint32_t entry_pc);
void psx_rewind_shutdown(void);
int psx_rewind_enabled(void);
// Once per presented frame.
void psx_rewind_note_frame(void);
// The saves floor's safe-point work (installed in the core's hook table).
void psx_rewind_poll_impl(CPUState* cpu, uint32_t resume_pc);
uint32_t psx_rewind_discard_history(void);
int psx_rewind_toggle(void);
int psx_rewind_move(int delta);
int psx_rewind_accept(void);
int psx_rewind_cancel(void);
void psx_rewind_nav_held(int left, int right, int accept, int cancel, uint32_t now_ms);
int psx_rewind_is_open(void);
uint32_t psx_rewind_snap_count(void);
void psx_rewind_set_title_blocked(int blocked);
int psx_rewind_title_blocked(void);
uint32_t psx_rewind_hd_residency_bytes(void);
// The snapshot ring itself (null before configure), for diagnostics.
const struct RbeSnapRing* psx_rewind_ring(void);

// Read-only views for the debug server and tests.
uint32_t psx_rewind_interval(void);
uint32_t psx_rewind_fmv_interval(void);
uint32_t psx_rewind_depth(void);
uint32_t psx_rewind_frame(void);
int psx_rewind_selected(void);
uint32_t psx_rewind_tick_at(uint32_t index);
const uint32_t* psx_rewind_thumb_at(uint32_t index);  // 128 x 96, null outside the list
int psx_rewind_capture_due(void);

// The seek overlay: a 640 x 176 ARGB strip sliding up over the picture.
int psx_rewind_overlay_image(const uint32_t** pixels_out, int* width_out, int* height_out);
float psx_rewind_slide(void);
void psx_rewind_present_tick(uint32_t now_ms);
int psx_rewind_needs_present(void);

#ifdef __cplusplus
}
#endif
