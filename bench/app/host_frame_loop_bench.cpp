// The host frame loop's own cost, without the guest: one frame drains the
// host events, samples player 1's gamepad into the serial port, does the
// pacing bookkeeping (the standard, the panel probe and the pacer's
// deadline, with nothing left to wait) and presents a recorded 320 x 240
// picture through SDL's renderer into the 640 x 480 window. The budget is
// 1 ms a frame; "budget_ratio" is how many such frames fit in it.
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>

#include "app/frame_pacing.h"
#include "app/host_deadline.h"
#include "app/host_events.h"
#include "app/host_present.h"
#include "app/host_window.h"
#include "app/input_seat.h"
#include "app/pad_sampling.h"
#include "gpu/gpu.h"
#include "../../tests/support/display_picture.h"
#include "../../tests/support/sdl_virtual_pad.h"
#include "devices/sio.h"

namespace {

// A clock that is always past the pacer's deadline: the bookkeeping runs,
// the wait does not.
struct LateClock {
  uint64_t t = 1;
  static uint64_t counter(void* u) { return static_cast<LateClock*>(u)->t += 1000000; }
  static uint64_t frequency(void*) { return 1000000000; }
  static void sleep(void*, uint32_t) {}
};

void BM_HostFrameLoop(benchmark::State& state) {
  setenv("SDL_VIDEODRIVER", "dummy", 0);
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER) != 0) {
    state.SkipWithError(SDL_GetError());
    return;
  }
  // A gamepad in the seat, its left stick pushed.
  const int index = sdl_attach_virtual_pad("Bench Pad", 0x1234, 0x5678);
  SDL_Joystick* joy = SDL_JoystickOpen(index);
  SDL_JoystickSetVirtualAxis(joy, 0, -20000);
  show_320x240_picture(
      [](int x, int y) { return ((x >> 3) ^ (y >> 3)) & 1 ? 0x7FFF : (x * 31 / 320) | ((y * 31 / 240) << 5); });
  sio_init();
  sio_connect_pad(0);
  set_player_device(&g_players[0], "gamepad", PAD_MODE_ANALOG);
  refresh_player_devices();
  host_window_create("host frame loop", 0, nullptr);
  LateClock clock;
  PsxHostClock c{LateClock::counter, LateClock::frequency, LateClock::sleep, &clock};
  psx_host_clock_install(&c);
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    drain_host_events();
    sample_pad_into_sio(-1);
    sync_guest_cadence_to_video_standard();
    refresh_host_display_cadence(0, 0);
    frame_pacer_wait(&s_frame_pacer, g_frame_period_ms);
    host_frame_present();
  }
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  const double frame_ms = ms / static_cast<double>(state.iterations());
  state.counters["frame_ms"] = frame_ms;
  state.counters["budget_ratio"] = 1.0 / frame_ms;  // above 1: within the 1 ms budget
  psx_host_clock_install(nullptr);
  host_window_destroy();
  close_player(&g_players[0]);
  SDL_JoystickClose(joy);
  SDL_JoystickDetachVirtual(index);
  SDL_Quit();
}
BENCHMARK(BM_HostFrameLoop)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
