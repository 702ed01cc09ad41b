// The host side of a running match: the admission loop's limits, the
// conversion of the host layer's pad into a netplay pad frame, the
// present-gap recorder and the held present (the last picture shown again
// while the rollback engine holds, at most once per frame period). The loop
// runs only while psx_netplay_active() is 1, which this build never is; the
// pad conversion and the pacing are live and run against a host table that
// start-up installs (tests install their own, with their own clock).
#pragma once
#include <stddef.h>
#include <stdint.h>
#ifdef __cplusplus
extern "C" {
#endif

// ---- Admission ----

// The admit-stall limit from a PSX_NET_ADMIT_STALL_MS value: 2,000..600,000
// ms are taken, anything else (missing, malformed, out of range) 20,000.
uint32_t netplay_admit_stall_limit_ms(const char* value);
// The limit of this run, read once from the environment.
uint32_t netplay_admit_stall_limit(void);

// What the admission loop needs of the host frame.
typedef struct NetplayAdmitHost {
  void* user;
  uint64_t (*now_ms)(void* user);
  // Called once per turn before admission is asked: window events and the
  // watchdogs.
  void (*pump)(void* user);
  // The match ends with a reason key; returns 1 when the process goes back
  // to the lobby (the loop then leaves).
  int (*soft_exit)(void* user, const char* reason);
} NetplayAdmitHost;
void netplay_set_admit_host(const NetplayAdmitHost* host);
// Waits until the session admits the next frame (pad_word -1: capture this
// player's pad; >= 0: that button word). Returns at once without a session;
// returns 1 when a frame was admitted, 0 when the match ended instead.
int netplay_barrier_admit(int pad_word);

// ---- Host-layer pad ----

// One pad frame in the layout the session exchanges (buttons active low).
typedef struct NetplayPadFrame {
  uint16_t buttons;
  uint8_t sticks[4];
  uint8_t type;  // 0 digital, 1 analog, 2 jogcon, 3 negcon
  uint8_t flags;
} NetplayPadFrame;

// What the frame's kind depends on: port 1's live pad mode and SIO mode,
// its multitap and player 1's configured controller type.
typedef struct NetplayPadPort {
  int live_mode;           // the live pad mode of port 1 (0 none)
  int sio_analog_or_config;  // the SIO pad is in analog or configuration mode
  int on_multitap;
  int multitap_analog;
  int configured_type;     // player 1's controller type
} NetplayPadPort;

// The PlayStation button bit of an SDL gamepad button (0 for none).
uint16_t netplay_sdl_button_bit(int sdl_button);
// The host layer's pad as a netplay frame: buttons the host layer claimed
// (bit n = SDL button n) read released; a digital frame's D-pad follows the
// left stick; neutral gives buttons 0xFFFF and sticks 0x80.
NetplayPadFrame netplay_host_layer_frame(uint16_t buttons, const uint8_t sticks[4], int neutral, int analog,
                                         uint32_t claimed_buttons, const NetplayPadPort* port);

// ---- Presents ----

typedef struct NetplayPresentHost {
  void* user;
  uint64_t (*now_ms)(void* user);
  double (*frame_period_ms)(void* user);
  // Shows the last picture again: 1 shown, 0 no held picture, -1 this
  // renderer does not re-present (the last hold time is kept).
  int (*present_hold)(void* user);
} NetplayPresentHost;
void netplay_set_present_host(const NetplayPresentHost* host);
// The frame period in whole milliseconds, at least 8 and at most 33.
uint32_t netplay_hold_period_ms(double frame_period_ms);
// Re-presents the last picture unless one was re-presented within the
// period; the time of the last held present (0: nothing shown).
uint64_t netplay_hold_last_present_tick(void);
// Records the gap since the previous present while a session runs with
// PSX_NETPLAY_TIMING on (at most 128 gaps).
void netplay_note_present(void);
// The recorded gaps.
size_t netplay_present_gaps(const uint32_t** gaps);

#ifdef __cplusplus
}
#endif
