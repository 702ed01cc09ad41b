// The rewind self-check: while the game runs it proves that restoring a
// state image and replaying the same input reproduces the same machine,
// frame by frame. A window takes a raw image at a safe point, records the
// input and a full set of state digests for a span of frames, reloads the
// image several times, replays the input and compares every replayed frame
// with an earlier run; each window ends with one PASS or FAIL line on
// standard error. Off unless PSX_RB_SELFCHECK is set; it needs the
// high-level thread scheduler, because a reload resumes the guest by
// jumping back into it. Emulation thread only.
#pragma once

#include <stdint.h>

#include "psx_cpu.h"

#ifdef __cplusplus
extern "C" {
#endif

// One port's input of one frame, as the self-check records and replays it.
typedef struct PsxSelfcheckPad {
  uint16_t buttons;  // active low
  uint8_t lx, ly, rx, ry;
  uint8_t type;
  uint8_t flags;     // 1: recorded
} PsxSelfcheckPad;

void psx_selfcheck_init(CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc);
int psx_selfcheck_enabled_impl(void);
int psx_selfcheck_resim_active_impl(void);
int psx_selfcheck_input_locked(void);
int psx_selfcheck_replay_input(void);
int psx_selfcheck_defer_present(void);
void psx_selfcheck_note_pad(int port, uint16_t buttons, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry,
                            uint8_t pad_type);
// The mashed button word over the record's first 16 bits; 1 when written.
int psx_selfcheck_mash_override(void* pad_record);
// Once per host frame, after the input.
void psx_selfcheck_finish_frame(int block);
// The safe-point work (installed in the core's hook table).
void psx_selfcheck_poll_impl(CPUState* cpu, uint32_t resume_pc);
// Once per host frame, after the present.
void psx_selfcheck_flush_load(void);

// Windows that passed and failed so far (reports and tests).
uint32_t psx_selfcheck_windows_passed(void);
uint32_t psx_selfcheck_windows_failed(void);
int psx_selfcheck_phase(void);

#ifdef __cplusplus
}
#endif
