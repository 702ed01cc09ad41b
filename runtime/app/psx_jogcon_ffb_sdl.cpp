// JogCon force feedback through SDL haptics.
//
// Each request is played for 120 ms and the host frame repeats it every
// frame while the game's motor command lasts, so an effect never outlives a
// command by more than a frame or two.
#include <SDL.h>

#include "app/host_frame_settings.h"
#include "app/psx_jogcon_ffb.h"
#include "base/log.h"

namespace {

// Passed as the length when the effects are first created; each play call sets its own length.
constexpr Uint32 kEffectMs = 120;

// The memset matters because SDL_HapticEffect is a union: delay, attack and fade stay 0 without
// being named here. The direction is fixed along the first axis, so the sign of level decides
// which way the wheel is pushed.
SDL_HapticEffect constant_effect(Sint16 level, Uint32 length_ms) {
  SDL_HapticEffect e;
  SDL_memset(&e, 0, sizeof e);
  e.type = SDL_HAPTIC_CONSTANT;
  e.constant.direction.type = SDL_HAPTIC_CARTESIAN;
  e.constant.direction.dir[0] = 1;
  e.constant.length = length_ms;
  e.constant.level = level;
  return e;
}

// Both sides get the same coefficient and full saturation, so the pull is symmetrical and not
// capped early. The centre stays 0 from the memset.
SDL_HapticEffect spring_effect(Uint16 coefficient, Uint32 length_ms) {
  SDL_HapticEffect e;
  SDL_memset(&e, 0, sizeof e);
  e.type = SDL_HAPTIC_SPRING;
  e.condition.direction.type = SDL_HAPTIC_CARTESIAN;
  e.condition.length = length_ms;
  e.condition.right_sat[0] = 0xFFFF;
  e.condition.left_sat[0] = 0xFFFF;
  e.condition.right_coeff[0] = static_cast<Sint16>(coefficient);
  e.condition.left_coeff[0] = static_cast<Sint16>(coefficient);
  return e;
}

// Adapter for the ops table: user is the state that psx_jogcon_haptic_backend stored there.
void ops_play(void* user, const PsxJogconFfb* request, uint32_t length_ms) {
  psx_jogcon_ffb_play(static_cast<PsxJogconHaptics*>(user), request, length_ms);
}
void ops_stop(void* user) { psx_jogcon_ffb_stop(static_cast<PsxJogconHaptics*>(user)); }

}  // namespace

extern "C" {

// The state is reset before anything can fail, so a return of 0 leaves it closed with both ids at
// -1. Effects are created at zero strength and updated in place by psx_jogcon_ffb_play.
int psx_jogcon_haptic_open(PsxJogconHaptics* state, SDL_Joystick* joystick) {
  if (!state) return 0;
  state->haptic = nullptr;
  state->constant_id = state->spring_id = -1;
  if (!joystick) return 0;
  if (!SDL_WasInit(SDL_INIT_HAPTIC) && SDL_InitSubSystem(SDL_INIT_HAPTIC) != 0) return 0;
  SDL_Haptic* h = SDL_HapticOpenFromJoystick(joystick);
  if (!h) return 0;
  const unsigned features = SDL_HapticQuery(h);
  if (features & SDL_HAPTIC_CONSTANT) {
    SDL_HapticEffect e = constant_effect(0, kEffectMs);
    state->constant_id = SDL_HapticNewEffect(h, &e);
  }
  if (features & SDL_HAPTIC_SPRING) {
    SDL_HapticEffect e = spring_effect(0, kEffectMs);
    state->spring_id = SDL_HapticNewEffect(h, &e);
  }
  // An id is below 0 both when the device lacks the effect and when SDL could not create it. One
  // working effect is enough to keep the device open.
  if (state->constant_id < 0 && state->spring_id < 0) {
    SDL_HapticClose(h);
    return 0;
  }
  state->haptic = h;
  return 1;
}

// Closing the device also destroys its effects, so the ids are reset with the handle. A second
// call finds no handle and just resets again.
void psx_jogcon_haptic_close(PsxJogconHaptics* state) {
  if (!state) return;
  if (state->haptic) {
    SDL_HapticStopAll(state->haptic);
    SDL_HapticClose(state->haptic);
  }
  state->haptic = nullptr;
  state->constant_id = state->spring_id = -1;
}

// The table keeps the state pointer itself, so the state must outlive the table's use.
void psx_jogcon_haptic_backend(PsxJogconFfbOps* ops, PsxJogconHaptics* state) {
  if (!ops) return;
  ops->user = state;
  ops->play = ops_play;
  ops->stop = ops_stop;
}

// The two effects are handled independently, and a strength of 0 stops its effect. The update
// comes before the run so that the new strength and length apply; one run lasts length_ms, so a
// longer force needs repeated calls.
void psx_jogcon_ffb_play(PsxJogconHaptics* state, const PsxJogconFfb* request, uint32_t length_ms) {
  if (!state || !state->haptic || !request) return;
  if (state->constant_id >= 0) {
    SDL_HapticEffect e = constant_effect(request->constant, length_ms);
    if (request->constant != 0) {
      SDL_HapticUpdateEffect(state->haptic, state->constant_id, &e);
      SDL_HapticRunEffect(state->haptic, state->constant_id, 1);
    } else {
      SDL_HapticStopEffect(state->haptic, state->constant_id);
    }
  }
  if (state->spring_id >= 0) {
    SDL_HapticEffect e = spring_effect(request->spring, length_ms);
    if (request->spring != 0) {
      SDL_HapticUpdateEffect(state->haptic, state->spring_id, &e);
      SDL_HapticRunEffect(state->haptic, state->spring_id, 1);
    } else {
      SDL_HapticStopEffect(state->haptic, state->spring_id);
    }
  }
}

// The effects stay loaded, so a later play call can start them again without reopening the device.
void psx_jogcon_ffb_stop(PsxJogconHaptics* state) {
  if (state && state->haptic) SDL_HapticStopAll(state->haptic);
}

void psx_jogcon_ffb_set_player_enabled(int enabled) {
  const int on = enabled != 0;
  if (on == (g_jogcon_ffb != 0)) return;
  g_jogcon_ffb = on;
  // Switching off clears the first player's marks in either case, but sends a stop just when an
  // effect is marked as playing.
  if (!on) {
    PsxJogconHaptics& h = g_players[0].haptics;
    if (h.playing) psx_jogcon_ffb_stop(&h);
    h.last_request = 0;
    h.playing = 0;
  }
  psx_log_progress("tavrun: EXPERIMENTAL JogCon wheel force feedback %s (player setting)\n", on ? "on" : "off");
}

int psx_jogcon_ffb_player_enabled(void) { return g_jogcon_ffb != 0; }

}  // extern "C"
