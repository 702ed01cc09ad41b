// What the menus cost a present path in host time: the fallback menu's
// 640 x 480 picture drawn afresh each frame by the software renderer (goal:
// under 1 ms a frame), the slot menu's redraw after a change, and the
// on-screen display's text image, each against the 1 ms goal.
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <cstdio>

#include "menus/host_osd.h"
#include "menus/menus_host.h"
#include "menus/runtime_menu.h"
#include "menus/savestate_menu.h"

namespace {

int s_values[3] = {0, 2, 100};
int get(void*, int i, int* out) {
  *out = s_values[i];
  return 1;
}
int set(void*, int i, int v) {
  s_values[i] = v;
  return 1;
}
const PsxRuntimeMenuHost kHost = {nullptr, get, set, nullptr};

const MenusHostServices kSlots = [] {
  MenusHostServices h{};
  h.slot_thumb = [](void*, int slot, uint32_t* argb, int w, int hh) {
    if (slot % 3) return 0;
    for (int i = 0; i < w * hh; ++i) argb[i] = 0xFF000000u | static_cast<uint32_t>(i * 2654435761u >> 8);
    return 1;
  };
  h.slot_mtime = [](void*, int slot, int64_t* out) {
    *out = 1700000000 + slot * 3600;
    return slot % 3 == 0 ? 1 : 0;
  };
  return h;
}();

// The goal beside the measured time of one picture (the Time column).
void report(benchmark::State& state) { state.counters["goal_us"] = 1000; }

// The fallback menu open on a page with values and a status flash: the
// picture a paused software present lays over the game.
void BM_FallbackMenuPicture(benchmark::State& state) {
  menus_set_host_services(nullptr);
  psx_runtime_menu_set_host(&kHost);
  psx_runtime_menu_init();
  psx_runtime_menu_open();
  psx_runtime_menu_input(6, 0);
  const uint32_t* px = nullptr;
  int w = 0, h = 0;
  uint64_t sum = 0;
  for (auto _ : state) {
    kelvane_runtime_ui_set_status(psx_runtime_menu_model(), "Saved");
    psx_host_menu_overlay_image(&px, &w, &h);
    sum += px[w * h / 2];
    benchmark::DoNotOptimize(sum);
  }
  psx_runtime_menu_close();
  report(state);
}
BENCHMARK(BM_FallbackMenuPicture)->Unit(benchmark::kMicrosecond);

// The same picture composed over the frame by the SDL present path: drawn,
// uploaded into its streaming texture and laid over a 640 x 480 output
// (SDL's software renderer, as on a machine without a GPU).
void BM_FallbackMenuOverSdl(benchmark::State& state) {
  menus_set_host_services(nullptr);
  psx_runtime_menu_set_host(&kHost);
  psx_runtime_menu_init();
  psx_runtime_menu_open();
  psx_runtime_menu_input(6, 0);
  SDL_Surface* surf = SDL_CreateRGBSurfaceWithFormat(0, 640, 480, 32, SDL_PIXELFORMAT_ARGB8888);
  SDL_Renderer* r = surf ? SDL_CreateSoftwareRenderer(surf) : nullptr;
  if (!r) {
    state.SkipWithError("no SDL software renderer");
    return;
  }
  for (auto _ : state) {
    host_osd_draw_sdl(r);
    SDL_RenderPresent(r);
    benchmark::DoNotOptimize(static_cast<uint32_t*>(surf->pixels)[640 * 240 + 320]);
  }
  host_osd_release_sdl();
  SDL_DestroyRenderer(r);
  SDL_FreeSurface(surf);
  psx_runtime_menu_close();
  report(state);
}
BENCHMARK(BM_FallbackMenuOverSdl)->Unit(benchmark::kMicrosecond);

// The slot menu redrawn after every change (it reads the twelve
// thumbnails each time).
void BM_SlotMenuRedraw(benchmark::State& state) {
  menus_set_host_services(&kSlots);
  const uint32_t* px = nullptr;
  int w = 0, h = 0, slot = 0;
  for (auto _ : state) {
    psx_savestate_menu_set_state(1, slot = (slot + 1) % 12);
    psx_savestate_menu_overlay_image(&px, &w, &h);
    benchmark::DoNotOptimize(px[0]);
  }
  psx_savestate_menu_set_state(0, 0);
  menus_set_host_services(nullptr);
  report(state);
}
BENCHMARK(BM_SlotMenuRedraw)->Unit(benchmark::kMicrosecond);

// A new three-line toast drawn into its image.
void BM_OsdToastImage(benchmark::State& state) {
  const uint32_t* px = nullptr;
  int w = 0, h = 0, n = 0;
  char text[96];
  for (auto _ : state) {
    std::snprintf(text, sizeof text, "Saved slot %d: the state and its thumbnail are written to the card folder", ++n);
    host_osd_push(text, 2000);
    host_osd_image(&px, &w, &h);
    benchmark::DoNotOptimize(px[0]);
  }
  host_osd_clear();
  report(state);
}
BENCHMARK(BM_OsdToastImage)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
