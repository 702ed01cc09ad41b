// Video timing: the NTSC/PAL choice turned into CPU cycle counts.
#include "gpu/gpu.h"

namespace {
int s_pal = 0;
uint32_t s_generation = 0;
}  // namespace

extern "C" {

uint32_t g_psx_vblank_cycles = 564480;
uint32_t g_psx_hblank_cycles = 2146;
uint32_t g_psx_lines_per_frame = 263;

int psx_video_timing_set_pal(int pal) {
  pal = pal != 0;
  if (pal == s_pal) return 0;
  s_pal = pal;
  ++s_generation;
  g_psx_vblank_cycles = pal ? 677376 : 564480;
  g_psx_hblank_cycles = pal ? 2157 : 2146;
  g_psx_lines_per_frame = pal ? 314 : 263;
  return 1;
}

int psx_video_timing_is_pal(void) { return s_pal; }
uint32_t psx_video_timing_generation(void) { return s_generation; }

}  // extern "C"
