// Event and flag pieces of the launcher's frame loop (see the header).
#include "launcher/ui/launcher_ui_loop.h"

#include <SDL2/SDL.h>

#include <cstdlib>

// Shared by the mod option editor and launcher_ui_capture_event, which fills in the value. It
// starts zeroed and therefore inactive, so events pass through untouched until an editor sets
// active.
LauncherModBindingCapture s_mod_binding_capture{};

void launcher_ui_scale_mouse_event(SDL_Event* e, float ratio) {
  if (!e || ratio == 1.0f || ratio <= 0.0f) return;
  // The cast drops the fraction toward zero: at ratio 2, 301 becomes 150 and a relative motion of
  // 1 becomes 0.
  const auto div = [ratio](Sint32 v) { return static_cast<Sint32>(static_cast<float>(v) / ratio); };
  switch (e->type) {
    case SDL_MOUSEMOTION:
      e->motion.x = div(e->motion.x);
      e->motion.y = div(e->motion.y);
      e->motion.xrel = div(e->motion.xrel);
      e->motion.yrel = div(e->motion.yrel);
      break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      e->button.x = div(e->button.x);
      e->button.y = div(e->button.y);
      break;
    default:
      break;
  }
}

bool launcher_ui_capture_event(LauncherModBindingCapture* c, const SDL_Event& e) {
  if (!c || !c->active) return false;
  switch (e.type) {
    case SDL_KEYDOWN:
      // A held key repeats; only the first press is a value.
      if (e.key.repeat) return false;
      // Escape alone ends the capture here and discards the value. Other input leaves active set,
      // so a later press replaces an earlier one until the editor stops it.
      if (e.key.keysym.scancode == SDL_SCANCODE_ESCAPE) {
        c->active = 0;
        c->state_a = c->state_b = 0;
        c->value.clear();
      } else if (e.key.keysym.scancode >= 1 && e.key.keysym.scancode <= 511) {
        c->value = "key:" + std::to_string(static_cast<int>(e.key.keysym.scancode));
      }
      return true;
    case SDL_MOUSEBUTTONDOWN:
      if (e.button.button >= 1 && e.button.button <= 5) c->value = "mouse:" + std::to_string(e.button.button);
      return true;
    case SDL_MOUSEWHEEL:
      if (c->accept_wheel && e.wheel.y != 0) {
        // A flipped wheel reports the opposite sign; negating it makes y = -1 count as "wheel:up".
        const int amount = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.wheel.y : e.wheel.y;
        c->value = amount > 0 ? "wheel:up" : "wheel:down";
      }
      return true;
    // Releases are swallowed too, so the end of a captured press does not reach the normal
    // handling.
    case SDL_KEYUP:
    case SDL_MOUSEBUTTONUP:
      return true;
    default:
      return false;
  }
}

int launcher_ui_smoke_limit(const char* text) {
  if (!text || !*text) return 0;
  // Text that is no number reads as 0: "120" gives 120, "abc" and "-5" give no limit.
  const int v = std::atoi(text);
  return v > 0 ? v : 0;
}

int launcher_ui_result(bool quit_requested, int exit_request, bool job_running) {
  // An explicit exit request outranks a quit, and a running job outranks both: quit with request 1
  // gives 1, or 0 during a job.
  int r = exit_request;
  if (quit_requested && r == 0) r = 2;
  if (job_running) r = 0;
  return r;
}

void launcher_input_pace_begin(LauncherInputPace* pace) {
  if (pace) *pace = LauncherInputPace{};
}

bool launcher_input_pace_defer(LauncherInputPace* pace, const SDL_Event& e) {
  if (!pace) return false;
  switch (e.type) {
    case SDL_MOUSEMOTION:
      // A motion after a button change of this pass would move the pointer
      // off the item before ImGui has seen the press.
      if (pace->button_changed) return true;
      pace->pointer_moved = true;
      return false;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      // A deferred event returns before the flags change, since ImGui has not been given it.
      if (pace->pointer_moved || pace->button_changed) return true;
      pace->button_changed = true;
      return false;
    default:
      return false;
  }
}

void launcher_ui_pointer_from_events(SDL_Window* window, float* x, float* y) {
  if (!window || !x || !y || SDL_GetMouseFocus() != window) return;
  int mx = 0, my = 0;
  // SDL gives this position relative to the focused window, hence the focus test above.
  SDL_GetMouseState(&mx, &my);
  *x = static_cast<float>(mx);
  *y = static_cast<float>(my);
}
