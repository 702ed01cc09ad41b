#include "sound.h"

#include "hw.h"

#define STEP_FRAMES 8
#define STEPS 32

/* 4096 x 2^((n - 79) / 12) for MIDI notes 28-84: the lead and bass sounds
   hold a 56-sample cycle, 787.5 Hz at pitch 0x1000 (note 79). */
static const uint16_t k_pitch[57] = {
    215,  228,  242,  256,  271,  287,  304,  323,  342,  362,  384,  406,  431,  456,  483,
    512,  542,  575,  609,  645,  683,  724,  767,  813,  861,  912,  967,  1024, 1085, 1149,
    1218, 1290, 1367, 1448, 1534, 1625, 1722, 1825, 1933, 2048, 2170, 2299, 2435, 2580, 2734,
    2896, 3069, 3251, 3444, 3649, 3866, 4096, 4340, 4598, 4871, 5161, 5468};

/* A minor: lead notes per step (0 = rest) and the bass root every 4 steps. */
static const uint8_t k_lead[STEPS] = {69, 0, 72, 76, 74, 0, 72, 71, 69, 0, 67, 69, 71, 0, 0, 0,
                                      65, 0, 69, 72, 71, 0, 69, 67, 64, 0, 67, 71, 69, 0, 0, 0};
static const uint8_t k_bass[STEPS / 4] = {45, 45, 43, 43, 41, 41, 40, 45};

static uint32_t s_addr[DEMO_SOUNDS];
static uint32_t s_notes;

/* Reverb registers 0x1F801DC0-0x1F801DFE: a small room. */
static const uint16_t k_reverb[32] = {
    0x007D, 0x005B, 0x6D80, 0x54B8, 0xBED0, 0x0000, 0x0000, 0xBA80, 0x5800, 0x5300, 0x04D6,
    0x0333, 0x03F0, 0x0227, 0x0374, 0x01EF, 0x0334, 0x01B5, 0x0000, 0x0000, 0x0000, 0x0000,
    0x0000, 0x0000, 0x0000, 0x0000, 0x01B4, 0x0136, 0x00B8, 0x005C, 0x8000, 0x8000};

static void spu_wait_mode(uint16_t mode) {
  while ((SPU_STAT & 0x3F) != (mode & 0x3F)) {
  }
}

/* Channel 4 blocks of 16 words from RAM into sound RAM at addr. */
static void upload(const uint8_t* src, uint32_t addr, uint32_t bytes) {
  SPU_XFER_CTRL = 0x0004;
  SPU_XFER_ADDR = (uint16_t)(addr / 8);
  const uint16_t cnt = (uint16_t)((SPU_CNT & ~0x0030u) | 0x0020u);
  SPU_CNT = cnt;
  spu_wait_mode(cnt);
  D_MADR(DMA_SPU) = phys24(src);
  D_BCR(DMA_SPU) = (bytes / 64) << 16 | 16;
  D_CHCR(DMA_SPU) = CHCR_BUSY | CHCR_BLOCK | CHCR_FROM_RAM;
  dma_wait(DMA_SPU);
  const uint16_t idle = (uint16_t)(SPU_CNT & ~0x0030u);
  SPU_CNT = idle;
  spu_wait_mode(idle);
}

static void voice(int v, int sound, uint16_t vol, uint16_t adsr1, uint16_t adsr2) {
  SPU_VOICE(v, 0) = vol;
  SPU_VOICE(v, 2) = vol;
  SPU_VOICE(v, 4) = 0x1000;
  SPU_VOICE(v, 6) = (uint16_t)(s_addr[sound] / 8);
  SPU_VOICE(v, 8) = adsr1;
  SPU_VOICE(v, 10) = adsr2;
}

uint32_t sound_address(int i) { return s_addr[i]; }
uint32_t sound_notes(void) { return s_notes; }

uint32_t sound_init(const uint8_t* data, const DemoDataHeader* h) {
  SPU_CNT = 0;
  spu_wait_mode(0);
  SPU_MAIN_VOL_L = 0;
  SPU_MAIN_VOL_R = 0;
  SPU_KOFF_LO = 0xFFFF;
  SPU_KOFF_HI = 0x00FF;
  SPU_CNT = 0x8000;  /* on, muted, while the sounds go in */
  dma_enable(DMA_SPU);
  uint32_t addr = SOUND_RAM_FIRST, total = 0;
  for (int i = 0; i < DEMO_SOUNDS; ++i) {
    s_addr[i] = addr;
    upload(data + h->sounds[i].offset, addr, h->sounds[i].size);
    addr += h->sounds[i].size;
    total += h->sounds[i].size;
  }
  voice(0, DEMO_SOUND_LEAD, 0x1800, 0x008A, 0xD80E);
  voice(1, DEMO_SOUND_BASS, 0x2400, 0x00CF, 0xC80A);
  voice(2, DEMO_SOUND_HAT, 0x0E00, 0x000F, 0x1FC0);
  /* The reverb works in the top of sound RAM; its writes stay off until
     the work area is set. */
  SPU_MBASE = (uint16_t)(SOUND_REVERB_BASE / 8);
  for (int i = 0; i < 32; ++i) SPU_REVERB(i) = k_reverb[i];
  SPU_EON_LO = 0x0005;  /* lead and hi-hat into the reverb */
  SPU_EON_HI = 0;
  SPU_NON_LO = 0;
  SPU_REV_VOL_L = 0x1800;
  SPU_REV_VOL_R = 0x1800;
  SPU_CD_VOL_L = 0x7FFF;
  SPU_CD_VOL_R = 0x7FFF;
  SPU_MAIN_VOL_L = 0x3FFF;
  SPU_MAIN_VOL_R = 0x3FFF;
  /* On, unmuted, reverb writes, CD audio in. */
  SPU_CNT = 0xC081;
  return total;
}

static void key_on(int v, int note) {
  if (note < 28) note = 28;
  if (note > 84) note = 84;
  SPU_VOICE(v, 4) = k_pitch[note - 28];
  SPU_KON_LO = (uint16_t)(1u << v);
  ++s_notes;
}

void sound_tick(int t) {
  if (t < 0 || t % STEP_FRAMES) return;
  const int step = (t / STEP_FRAMES) % STEPS;
  if (k_lead[step]) key_on(0, k_lead[step]);
  if (step % 4 == 0) key_on(1, k_bass[step / 4]);
  if (step % 2 == 1) key_on(2, 79);
}
