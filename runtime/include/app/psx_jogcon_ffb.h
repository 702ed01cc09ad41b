// JogCon force feedback: the game's JogCon motor commands played on the host
// wheel as two SDL haptic effects, a constant force and a spring.
#pragma once

#include <stdint.h>

#include "app/input_seat.h"

typedef struct _SDL_Joystick SDL_Joystick;

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PsxJogconFfb {
  int16_t constant;  // constant force level; 0 stops the constant effect
  uint16_t spring;   // spring coefficient; 0 stops the spring effect
} PsxJogconFfb;

typedef struct PsxJogconFfbOps {
  void* user;
  void (*play)(void* user, const PsxJogconFfb* request, uint32_t length_ms);
  void (*stop)(void* user);
} PsxJogconFfbOps;

// 1 when at least one of the two effects exists.
int psx_jogcon_haptic_open(PsxJogconHaptics* state, SDL_Joystick* joystick);
void psx_jogcon_haptic_close(PsxJogconHaptics* state);
void psx_jogcon_haptic_backend(PsxJogconFfbOps* ops, PsxJogconHaptics* state);
void psx_jogcon_ffb_play(PsxJogconHaptics* state, const PsxJogconFfb* request, uint32_t length_ms);
void psx_jogcon_ffb_stop(PsxJogconHaptics* state);
void psx_jogcon_ffb_set_player_enabled(int enabled);
int psx_jogcon_ffb_player_enabled(void);

#ifdef __cplusplus
}
#endif
