// The host frame: what the host does once per guest frame, called by the
// GPU at every vertical blank: events and pauses, the pads sampled into the
// serial port, rumble, loads, the audio hand-over, pacing and the present;
// and the orderly stop of a run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/host_frame_steps.h"
#include "psx_cpu.h"

// Why a run is being stopped.
enum HostStopReason {
  HOST_STOP_NONE = 0,
  HOST_STOP_FRAME_LIMIT = 1,  // PSX_EXIT_AFTER_FRAMES reached
  HOST_STOP_SIGNAL = 2,       // SIGTERM, SIGINT or SIGHUP
  HOST_STOP_WINDOW = 3,       // the game window was closed
  HOST_STOP_MENU = 4,         // the in-game menu's quit
};

// Reads PSX_EXIT_AFTER_FRAMES and PSX_EXIT_SCREENSHOT once, installs the
// stop-signal handlers and the safe-point service.
void host_frame_setup(void);
// The GPU's vblank callback.
void sdl_vblank_present(void);
// The frame body (the callback's main part), which reports what it did.
void sdl_vblank_present_body(HostFrameOutcome* out);
// Host frames run so far.
uint64_t host_frame_count(void);
// Asks for an ordered stop at the next safe point.
void host_request_stop(HostStopReason reason);
HostStopReason host_stop_reason(void);
const char* host_stop_reason_name(HostStopReason reason);
// The safe-point service: ends the scheduler's run once no memory-card
// command is in flight (at most 60 frames of waiting).
void host_stop_service(CPUState* cpu, uint32_t resume_pc);
// The displayed picture as packed RGB rows; false when the display is off
// or empty.
bool host_capture_display(std::vector<uint8_t>& rgb, int& width, int& height);
// SHA-256 (hex) of guest RAM (2 MB) and of VRAM.
std::string host_ram_sha256(void);
std::string host_vram_sha256(void);
