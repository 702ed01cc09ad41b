/* The demo's direct-hardware parts without the kernel: the torus through
   the geometry engine into the GPU, the sounds into SPU RAM by DMA channel
   4 with the voices set up, and the movie read from the demo disc through
   the CD-ROM controller and decoded by the MDEC. DATA.BIN lies at DATA_ADDR
   (the host runner puts it there).
   Results (GUEST_RESULTS words):
     0 triangles facing the viewer, 1 bytes of sound uploaded,
     2-4 SPU RAM addresses of the three sounds, 5 notes keyed on,
     6 LBA of MOVIE.STR (0xFFFFFFFF not found), 7 last frame number decoded,
     8 its pixel checksum, 9 frames decoded, 10 sector polls */
#include "cd.h"
#include "data_format.h"
#include "gfx.h"
#include "guest.h"
#include "movie.h"
#include "scene.h"
#include "sound.h"

#define DATA_ADDR 0x80140000u
#define FRAMES_WANTED 2

int main(void) {
  volatile uint32_t* out = GUEST_RESULTS;
  const uint8_t* data = (const uint8_t*)DATA_ADDR;
  const DemoDataHeader* h = (const DemoDataHeader*)data;
  if (h->magic != DEMO_DATA_MAGIC) return 1;

  gfx_init();
  gfx_upload_textures(h, data);
  scene_init();
  Frame* f = gfx_begin();
  out[0] = (uint32_t)scene_draw(f, 40);
  gfx_end(f);

  out[1] = sound_init(data, h);
  for (int i = 0; i < DEMO_SOUNDS; ++i) out[2 + i] = sound_address(i);
  sound_tick(0);
  out[5] = sound_notes();

  movie_init(data + h->mdec_quant.offset, (const int16_t*)(data + h->mdec_idct.offset));
  cd_direct_init();
  uint32_t lba = 0, size = 0;
  out[6] = cd_find_file(DEMO_STR_NAME, &lba, &size) == 0 ? lba : 0xFFFFFFFFu;
  if (out[6] == 0xFFFFFFFFu) return 2;
  movie_start(lba);
  uint32_t frames = 0, polls = 0;
  while (frames < FRAMES_WANTED && polls < 20000000u) {
    ++polls;
    if (!movie_poll()) continue;
    uint32_t sum = 0;
    const uint32_t n = movie_decode(&sum);
    if (n) {
      ++frames;
      out[7] = n;
      out[8] = sum;
    }
  }
  movie_stop();
  out[9] = frames;
  out[10] = polls;
  return 0;
}
