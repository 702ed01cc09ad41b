/* The demo: what the machine does, on a timeline of vertical blanks.

   Start-up (before frame 0): pads and memory cards through the kernel,
   DATA.BIN through the kernel's "cdrom:" device, a save written to and
   read back from "bu00:", the kernel's CD handler removed and the stream
   files found in the root directory. Then, counted in frames from 0:
     all along   the lit, textured torus (geometry engine), the tune (SPU
                 voices with reverb) and the sprite that the pad moves;
     20 - 119    CD audio: track 2 played by the drive;
     130 - 249   XA-ADPCM: file 1 channel 0 of MUSIC.XA;
     260 -       the movie: MOVIE.STR through the MDEC, until its last frame;
     420 -       the end card: a flat background, one square per feature
                 (green when it worked, red when not) and the sprite;
                 a disc change from then on (the lid opened and closed)
                 goes on with the disc now in the drive, as a game of
                 several discs goes on with its next: its DATA.BIN's
                 textures on the torus, which turns again in its own
                 scene, with its MOVIE.STR played once in the panel, so
                 a set's other disc shows its own scene.
   For the widescreen engine (see game.toml): the sprite and the squares
   come from one packet area (the HUD), two boxes beside the screen are
   drawn only when the off-screen test of ws_box_visible lets them through
   (never at 4:3), and the end card's background is a layer of 16x16 tiles
   whose first column and column count come from ws_layer_span.
   Every feature prints a "demo: " line on the TTY when it starts and ends
   (see demo/README.md); nothing depends on host time. */
#include <stdint.h>

#include "cd.h"
#include "data_format.h"
#include "fixed.h"
#include "gfx.h"
#include "hw.h"
#include "kernel.h"
#include "movie.h"
#include "scene.h"
#include "sound.h"

#define T_CDDA_START 20
#define T_CDDA_STOP 120
#define T_XA_START 130
#define T_XA_STOP 250
#define T_MOVIE_START 260
#define T_MOVIE_LIMIT 410
#define T_END_CARD 420
#define T_REPLAY_LIMIT 150 /* frames a movie after a disc change may take */
#define T_LID_POLL 10      /* frames between two Getstat while the lid is open */

enum {
  OK_FILE = 1 << 0,
  OK_CARD = 1 << 1,
  OK_CDDA = 1 << 2,
  OK_XA = 1 << 3,
  OK_MOVIE = 1 << 4,
  OK_TUNE = 1 << 5,
  OK_SCENE = 1 << 6,
  OK_PAD = 1 << 7,
};

static volatile uint32_t s_vblank;
static uint8_t s_pad[2][34];
static uint32_t s_ok;
static int s_sprite_x = (SCREEN_W - 16) / 2, s_sprite_y = 168;
static uint16_t s_buttons = 0xFFFF;

/* The HUD's packets (the sprite and the end card's squares), one area per
   frame buffer; and the tile layer's description and column ring, which
   the widescreen engine reads and refills while it widens the layer. */
#define HUD_WORDS 96
uint32_t demo_hud_packets[2][HUD_WORDS];
static uint32_t s_hud_used;
uint8_t demo_bg_layer[84];
uint16_t demo_bg_ring[64 * 32];

int ws_box_visible(int left, int right);
void ws_layer_span(int* start_x, int* columns);

static uint32_t* hud_packet(Frame* f, int z, unsigned n) {
  return gfx_packet_in(f, z, n, demo_hud_packets[gfx_draw_y() ? 1 : 0], &s_hud_used, HUD_WORDS);
}

static void on_vblank(void) { ++s_vblank; }

static uint32_t crc32(const uint8_t* p, uint32_t n) {
  uint32_t c = 0xFFFFFFFFu;
  for (uint32_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & -(c & 1));
  }
  return ~c;
}

static const DemoDataHeader* load_data(uint8_t** data) {
  uint8_t* buf = (uint8_t*)k_malloc(DEMO_DATA_BYTES);
  *data = buf;
  if (!buf) {
    k_printf("demo: file " DEMO_DATA_NAME " no memory\n");
    return 0;
  }
  const int fd = k_open("cdrom:\\" DEMO_DATA_NAME ";1", K_OPEN_READ);
  if (fd < 0) {
    k_printf("demo: file " DEMO_DATA_NAME " open failed\n");
    return 0;
  }
  const int n = k_read(fd, buf, DEMO_DATA_BYTES);
  k_close(fd);
  if (n != (int)DEMO_DATA_BYTES) {
    k_printf("demo: file " DEMO_DATA_NAME " read %d bytes\n", n);
    return 0;
  }
  k_printf("demo: file " DEMO_DATA_NAME " %d bytes crc32=%08X\n", n, crc32(buf, (uint32_t)n));
  const DemoDataHeader* h = (const DemoDataHeader*)buf;
  if (h->magic != DEMO_DATA_MAGIC || h->crc32 != crc32(buf + 8, DEMO_DATA_BYTES - 8)) {
    k_printf("demo: file " DEMO_DATA_NAME " contents damaged\n");
    return 0;
  }
  s_ok |= OK_FILE;
  return h;
}

/* A one-block save: the title frame ("SC", one icon frame, one block, the
   title), the icon's palette and picture, then two frames of data. */
static void card_save_and_load(const DemoDataHeader* h, const uint8_t* data) {
  static uint8_t save[512], back[512];
  for (int i = 0; i < 512; ++i) save[i] = 0;
  save[0] = 'S';
  save[1] = 'C';
  save[2] = 0x11;
  save[3] = 1;
  const char title[] = "TAVRUN DEMO";
  for (int i = 0; title[i]; ++i) save[4 + i] = (uint8_t)title[i];
  const uint8_t* clut = h ? data + h->sprite_clut.offset : 0;
  const uint8_t* pix = h ? data + h->sprite_pixels.offset : 0;
  for (int i = 0; i < 32 && clut; ++i) save[0x60 + i] = clut[i];
  for (int i = 0; i < 128 && pix; ++i) save[0x80 + i] = pix[i];
  for (int i = 0x100; i < 512; ++i) save[i] = (uint8_t)(i * 7 + 3);
  static const char name[] = "bu00:BATAVR-00001DEMO";
  int fd = k_open(name, K_OPEN_CREATE | K_OPEN_BLOCKS(1));
  if (fd >= 0) {
    k_close(fd);
    k_printf("demo: card file created\n");
  } else {
    k_printf("demo: card file exists\n");
  }
  fd = k_open(name, K_OPEN_WRITE);
  const int wrote = fd >= 0 ? k_write(fd, save, 512) : -1;
  if (fd >= 0) k_close(fd);
  if (wrote != 512) {
    k_printf("demo: card save failed (%d)\n", wrote);
    return;
  }
  k_printf("demo: card saved %d bytes\n", wrote);
  fd = k_open(name, K_OPEN_READ);
  const int got = fd >= 0 ? k_read(fd, back, 512) : -1;
  if (fd >= 0) k_close(fd);
  int same = got == 512;
  for (int i = 0; i < 512 && same; ++i) same = back[i] == save[i];
  if (same) {
    s_ok |= OK_CARD;
    k_printf("demo: card loaded ok\n");
  } else {
    k_printf("demo: card loaded mismatch (%d bytes)\n", got);
  }
}

/* Pad 1: the D-pad moves the sprite two pixels a frame, kept on screen. */
static void read_pad(int t) {
  const uint8_t* p = s_pad[0];
  if (p[0] != 0) return;
  s_ok |= OK_PAD;
  const uint16_t b = (uint16_t)(p[2] | p[3] << 8);
  if (b != s_buttons) {
    k_printf("demo: pad %04X at frame %d\n", b, t);
    s_buttons = b;
  }
  if (!(b & 0x0010)) s_sprite_y -= 2;
  if (!(b & 0x0040)) s_sprite_y += 2;
  if (!(b & 0x0080)) s_sprite_x -= 2;
  if (!(b & 0x0020)) s_sprite_x += 2;
  if (s_sprite_x < 0) s_sprite_x = 0;
  if (s_sprite_x > SCREEN_W - 16) s_sprite_x = SCREEN_W - 16;
  if (s_sprite_y < 0) s_sprite_y = 0;
  if (s_sprite_y > SCREEN_H - 16) s_sprite_y = SCREEN_H - 16;
}

static void flat_rect(Frame* f, int z, uint32_t rgb, int x, int y, int w, int h) {
  uint32_t* p = hud_packet(f, z, 3);
  if (!p) return;
  p[0] = 0x60000000u | rgb;
  p[1] = GP0_XY(x, y);
  p[2] = GP0_XY(w, h);
}

static void sprite(Frame* f) {
  uint32_t* p = hud_packet(f, 0, 3);
  if (p) {
    p[0] = 0x7D000000u;
    p[1] = GP0_XY(s_sprite_x, s_sprite_y);
    p[2] = GP0_CLUT(CLUT_SPRITE_X, CLUT_Y) | TEX_SPRITE_U;
  }
  uint32_t* m = hud_packet(f, 0, 1);
  if (m) m[0] = GP0_DRAW_MODE(TEX_PAGE_X, 0, 0);
}

/* Two boxes reaching over the left and the right edge of the screen, drawn
   only when the off-screen test lets them through. */
#define BOX_RGB GP0_RGB(248, 168, 0)
static void edge_boxes(Frame* f) {
  static const int16_t box[2][2] = {{-20, 12}, {308, 340}};
  for (int k = 0; k < 2; ++k) {
    const int l = box[k][0], r = box[k][1];
    if (!ws_box_visible(l, r)) continue;
    uint32_t* p = gfx_packet(f, 2, 5);
    if (!p) return;
    p[0] = 0x28000000u | BOX_RGB;
    p[1] = GP0_XY(l, 100);
    p[2] = GP0_XY(r, 100);
    p[3] = GP0_XY(l, 140);
    p[4] = GP0_XY(r, 140);
  }
}

static void movie_panel(Frame* f) {
  uint32_t* p = gfx_packet(f, 1, 4);
  if (p) {
    p[0] = 0x65000000u;
    p[1] = GP0_XY((SCREEN_W - DEMO_MOVIE_W) / 2, 16);
    p[2] = 0;
    p[3] = GP0_XY(DEMO_MOVIE_W, DEMO_MOVIE_H);
  }
  uint32_t* m = gfx_packet(f, 1, 1);
  if (m) m[0] = GP0_DRAW_MODE(MOVIE_VRAM_X, MOVIE_VRAM_Y, 2);
}

static void background(Frame* f) {
  uint32_t* p = gfx_packet(f, OT_LEN - 1, 8);
  if (!p) return;
  p[0] = 0x38000000u | GP0_RGB(8, 16, 48);
  p[1] = GP0_XY(0, 0);
  p[2] = GP0_RGB(8, 16, 48);
  p[3] = GP0_XY(SCREEN_W, 0);
  p[4] = GP0_RGB(48, 24, 64);
  p[5] = GP0_XY(0, SCREEN_H);
  p[6] = GP0_RGB(48, 24, 64);
  p[7] = GP0_XY(SCREEN_W, SCREEN_H);
}

/* The end card: the same picture every frame, so that a test can check it
   against a model of a few rectangles. */
#define END_BACKGROUND GP0_RGB(16, 24, 64)
#define END_GREEN GP0_RGB(0, 200, 0)
#define END_RED GP0_RGB(200, 0, 0)

/* The end card's background: rows of 16x16 tiles from the layer's first
   column on. */
static void tile_layer(Frame* f, uint32_t rgb) {
  int x0 = 0, columns = 0;
  ws_layer_span(&x0, &columns);
  for (int row = 0; row < SCREEN_H / 16; ++row)
    for (int c = 0; c < columns; ++c) {
      uint32_t* p = gfx_packet(f, OT_LEN - 1, 2);
      if (!p) return;
      p[0] = 0x78000000u | rgb;
      p[1] = GP0_XY(x0 + 16 * c, 16 * row);
    }
}

static void end_card(Frame* f) {
  tile_layer(f, END_BACKGROUND);
  for (int k = 0; k < 8; ++k) flat_rect(f, 2, (s_ok >> k) & 1 ? END_GREEN : END_RED, 24 + 36 * k, 24, 16, 16);
}

/* DATA.BIN of the disc now in the drive, read by the direct driver (the
   kernel's CD handler is gone) into its own buffer; its textures replace
   the first disc's in VRAM. 1 when it was read whole and undamaged. */
static uint32_t s_disc_data[DEMO_DATA_BYTES / 4];
static int load_disc_data(int t) {
  uint32_t lba = 0, size = 0;
  const uint8_t* buf = (const uint8_t*)s_disc_data;
  const DemoDataHeader* h = (const DemoDataHeader*)buf;
  if (cd_find_file(DEMO_DATA_NAME, &lba, &size) != 0 || size != DEMO_DATA_BYTES ||
      cd_read_sectors(lba, DEMO_DATA_BYTES / 2048, s_disc_data) != 0 || h->magic != DEMO_DATA_MAGIC ||
      h->crc32 != crc32(buf + 8, DEMO_DATA_BYTES - 8)) {
    k_printf("demo: disc " DEMO_DATA_NAME " unreadable at frame %d\n", t);
    return 0;
  }
  gfx_upload_textures(h, buf);
  k_printf("demo: disc " DEMO_DATA_NAME " crc32=%08X scene at frame %d\n", crc32(buf, DEMO_DATA_BYTES), t);
  return 1;
}

static void wait_vblank(uint32_t last, int streaming, int* frames_done) {
  while (s_vblank == last) {
    if (streaming && movie_poll()) ++*frames_done;
  }
}

int main(void) {
  k_init_heap((void*)0x80100000u, 0x40000);
  k_printf("demo: start\n");
  k_init_pad(s_pad[0], 34, s_pad[1], 34);
  k_init_card(1);
  k_start_pad();
  k_start_card();
  k_change_clear_pad(0);
  k_bu_init();
  k_enter_critical();
  const int ev = k_open_event(K_EVENT_VBLANK, K_SPEC_INTERRUPT, K_MODE_CALL, on_vblank);
  k_enable_event(ev);
  k_exit_critical();

  gfx_init();
  uint8_t* data = 0;
  const DemoDataHeader* h = load_data(&data);
  k_cd_remove();
  card_save_and_load(h, data);
  if (h) {
    gfx_upload_textures(h, data);
    const uint32_t bytes = sound_init(data, h);
    k_printf("demo: sounds %d bytes uploaded to SPU RAM\n", bytes);
    movie_init(data + h->mdec_quant.offset, (const int16_t*)(data + h->mdec_idct.offset));
  }
  scene_init();

  k_enter_critical();
  cd_direct_init();
  k_exit_critical();
  uint32_t xa_lba = 0, xa_size = 0, str_lba = 0, str_size = 0;
  const int have_xa = cd_find_file(DEMO_XA_NAME, &xa_lba, &xa_size) == 0;
  const int have_str = cd_find_file(DEMO_STR_NAME, &str_lba, &str_size) == 0;
  k_printf("demo: disc " DEMO_XA_NAME " lba=%d " DEMO_STR_NAME " lba=%d\n", have_xa ? (int)xa_lba : -1,
           have_str ? (int)str_lba : -1);

  const uint32_t t0 = s_vblank;
  uint32_t last = t0;
  int streaming = 0, movie_frames = 0, movie_done = 0, cdda_lba = 0, xa_start_lba = (int)xa_lba;
  int lid_open = 0, replay_end = 0, disc_scene = 0;
  uint32_t decoded = 0;
  k_printf("demo: tune start voices=3 reverb on\n");
  for (;;) {
    wait_vblank(last, streaming, &movie_frames);
    last = s_vblank;
    const int t = (int)(last - t0);
    read_pad(t);
    if (h) sound_tick(t);
    if (t >= 8 && sound_notes() > 0) s_ok |= OK_TUNE;

    if (t == T_CDDA_START) {
      static const uint8_t track[1] = {0x02};
      const int r = cd_command(0x03, track, 1, 0);
      k_printf("demo: cd-da play track 2%s\n", r == CD_INT_ACK ? "" : " refused");
    } else if (t == T_CDDA_STOP) {
      uint8_t loc[8];
      cd_getlocp(loc);
      cd_pause();
      cdda_lba = (int)cd_msf_to_lba(loc + 5);
      k_printf("demo: cd-da stop at %02X:%02X:%02X track %02X\n", loc[5], loc[6], loc[7], loc[0]);
      if (loc[0] == 0x02 && (loc[2] | loc[3]) != 0) s_ok |= OK_CDDA;
    } else if (t == T_XA_START && have_xa) {
      const uint8_t filter[2] = {DEMO_XA_FILE, DEMO_XA_CHANNEL};
      cd_command(0x0D, filter, 2, 0);
      static const uint8_t mode[1] = {0xC8};  /* double speed, XA-ADPCM, filter */
      cd_command(0x0E, mode, 1, 0);
      cd_command(0x0C, 0, 0, 0);  /* demute */
      cd_setloc(xa_lba);
      cd_command(0x1B, 0, 0, 0);
      k_printf("demo: xa play file %d channel %d\n", DEMO_XA_FILE, DEMO_XA_CHANNEL);
    } else if (t == T_XA_STOP && have_xa) {
      uint8_t loc[8];
      cd_getlocp(loc);
      cd_pause();
      const int at = (int)cd_msf_to_lba(loc + 5);
      k_printf("demo: xa stop after %d sectors\n", at - xa_start_lba);
      if (at - xa_start_lba > 100) s_ok |= OK_XA;
    } else if (t == T_MOVIE_START && have_str) {
      movie_start(str_lba);
      streaming = 1;
      k_printf("demo: movie start " DEMO_STR_NAME "\n");
    }
    if (t > T_END_CARD && !streaming) {
      if (!lid_open) {
        lid_open = cd_take_lid_open();
        if (lid_open) k_printf("demo: disc lid opened at frame %d\n", t);
      } else if (t % T_LID_POLL == 0 && cd_lid_closed()) {
        lid_open = 0;
        uint32_t lba = 0, size = 0;
        const int found = cd_find_file(DEMO_STR_NAME, &lba, &size) == 0;
        k_printf("demo: disc changed at frame %d " DEMO_STR_NAME " lba=%d\n", t, found ? (int)lba : -1);
        if (h && load_disc_data(t)) disc_scene = 1;
        if (found) {
          movie_start(lba);
          streaming = 1;
          decoded = 0;
          replay_end = t + T_REPLAY_LIMIT;
          k_printf("demo: movie start " DEMO_STR_NAME "\n");
        }
      }
    }
    if (streaming) {
      uint32_t sum = 0;
      const uint32_t n = movie_decode(&sum);
      if (n) {
        ++decoded;
        k_printf("demo: movie frame %d decoded sum=%08X\n", (int)n - 1, sum);
      }
      if (n == DEMO_MOVIE_FRAMES || (replay_end ? t >= replay_end : t >= T_MOVIE_LIMIT)) {
        movie_stop();
        streaming = 0;
        movie_done = 1;
        k_printf("demo: movie done %d frames\n", (int)decoded);
        if (decoded == DEMO_MOVIE_FRAMES && !replay_end) s_ok |= OK_MOVIE;
      }
    }
    if (t == T_END_CARD) k_printf("demo: end card ok=%02X\n", s_ok);
    if (t > 0 && t % 100 == 0) k_printf("demo: frame %d\n", t);

    Frame* f = gfx_begin();
    s_hud_used = 0;
    if (disc_scene) {
      background(f);
      scene_draw(f, t);
      if (streaming) movie_panel(f);
    } else if (t >= T_END_CARD) {
      end_card(f);
      if (streaming) movie_panel(f);
    } else {
      background(f);
      if (h && scene_draw(f, t) > 0) s_ok |= OK_SCENE;
      if (streaming || movie_done) movie_panel(f);
      edge_boxes(f);
    }
    sprite(f);
    gfx_end(f);
    (void)cdda_lba;
  }
}
