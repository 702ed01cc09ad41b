// A mod's controller source for player 1: at most one callback per host
// frame, validated, with exactly one neutral release frame after removal.
#include <cstdio>

#include "app/mod_pad.h"
#include "base/log.h"

// Feeds player 1 (index 0) from a callback a mod installs. The host opens each frame with the
// begin-frame call, which drops the cache; the first sample then asks the callback and later
// samples repeat its answer. Without that call the old answer would be repeated. A pending release
// implies that no callback is installed, since installing one clears it.
static_assert(sizeof(RODAreControllerState) == 28, "mod record layout");

namespace {

constexpr uint32_t kLogEvery = 600;
const RODAreControllerState kNeutral = {sizeof(RODAreControllerState), 0xFFFF, 128, 128, 128, 128, 1};

struct Source {
  RODAreControllerSourceFn fn = nullptr;
  bool connected = false;
  bool release_pending = false;
  RODAreControllerState cached{};
  int cached_released = 0;
  bool cache_valid = false;
  uint32_t invalid = 0;
} s_source;

bool valid_state(const RODAreControllerState& s) {
  return s.struct_size == sizeof(RODAreControllerState) && s.buttons <= 0xFFFF && s.lx <= 255 && s.ly <= 255 &&
         s.rx <= 255 && s.ry <= 255 && s.analog <= 1;
}

}  // namespace

extern "C" {

// Passing null removes the source and arms the release only if one was installed, so a second null
// neither adds a release nor cancels the pending one. Dropping the cache makes the change show
// even within the current frame.
int psx_mod_set_controller_source(uint32_t player, RODAreControllerSourceFn source) {
  if (player != 0) return 0;
  if (!source && s_source.fn) s_source.release_pending = true;
  if (source) s_source.release_pending = false;
  s_source.fn = source;
  s_source.cache_valid = false;
  s_source.invalid = 0;
  s_source.connected = source != nullptr;
  return 1;
}

// This changes only what the connected query reports; sampling does not look at it.
int psx_mod_set_controller_source_connected(uint32_t player, uint32_t connected) {
  if (player != 0 || !s_source.fn || connected > 1) return 0;
  s_source.connected = connected != 0;
  return 1;
}

int mod_controller_source_present(uint32_t player) { return player == 0 && s_source.fn != nullptr; }

int mod_controller_source_connected(uint32_t player) { return mod_controller_source_present(player) && s_source.connected; }

void mod_controller_source_reset(void) {
  if (s_source.fn) s_source.release_pending = true;
  s_source.fn = nullptr;
  s_source.connected = false;
  s_source.cache_valid = false;
  s_source.invalid = 0;
}

void mod_controller_source_begin_frame(void) { s_source.cache_valid = false; }

int mod_controller_source_sample(uint32_t player, RODAreControllerState* state, int* released) {
  if (released) *released = 0;
  if (!state || player != 0) return 0;
  // A release frame is cached too, so every sample before the next begin-frame call sees it with
  // its released flag.
  if (s_source.cache_valid) {
    *state = s_source.cached;
    if (released) *released = s_source.cached_released;
    return 1;
  }
  int rel = 0;
  if (s_source.release_pending) {
    s_source.release_pending = false;
    *state = kNeutral;
    rel = 1;
  } else if (!s_source.fn) {
    return 0;
  } else {
    *state = kNeutral;
    // Prefilled so that a callback may set only some fields and still pass validation. If it
    // returns 0, neutral is delivered and the result is still 1.
    RODAreControllerState got = kNeutral;
    if (s_source.fn(&got, 0)) {
      if (valid_state(got)) {
        *state = got;
        // With analog 0 the sticks are centred, whatever the callback wrote there.
        if (!got.analog) state->lx = state->ly = state->rx = state->ry = 128;
      } else {
        ++s_source.invalid;
        // Logs the 1st, 601st and 1201st invalid state, not each one.
        if ((s_source.invalid - 1) % kLogEvery == 0)
          psx_log_problem(
              "tavrun: mod controller source (player %u) returned an invalid state (struct_size %u, expected %u; "
              "buttons 0x%x lx %u ly %u rx %u ry %u analog %u); delivering neutral (%u so far)\n",
              0u, got.struct_size, static_cast<unsigned>(sizeof(RODAreControllerState)), got.buttons, got.lx, got.ly,
              got.rx, got.ry, got.analog, s_source.invalid);
      }
    }
  }
  s_source.cached = *state;
  s_source.cached_released = rel;
  s_source.cache_valid = true;
  if (released) *released = rel;
  return 1;
}

}  // extern "C"
