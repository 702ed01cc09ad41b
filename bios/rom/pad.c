/* Pads (B0:12 InitPad, 13 StartPad, 14 StopPad, 15
   OutdatedPadInitAndStart, 16 OutdatedPadGetButtons, 5B ChangeClearPad): at
   every vertical blank the kernel polls both ports and fills each buffer:
   byte 0 is 0x00 when a pad answered and 0xFF when none did, byte 1 its ID
   (high nibble the type, low nibble the number of halfwords that follow:
   0x41 digital, 0x73 analog), then those halfwords as the pad sent them
   (buttons active low, then the stick bytes). */
#include "kernel.h"
#include "sio.h"

#define ACK_STORE 0xAD091070u /* sw t1, 0x1070(t0) */
#define PAD_SLOT (0x0000357Cu + 8u)

static uint8_t* s_buf[2];
static int s_size[2];
static int s_started;
static int s_queued;
typedef void (*AckFn)(void);
static volatile AckFn s_pad_ack = (AckFn)0x0000357Cu;
static uint32_t* s_old_dest; /* OutdatedPadInitAndStart's word */
static uint8_t s_old_buf[2][0x22];

static void read_pad(int port) {
  uint8_t* buf = s_buf[port];
  const int size = s_size[port];
  if (!buf || size < 2) return;
  uint8_t id = 0xFF, b = 0, data[32];
  int n = 0, ok = 0;
  k_sio_begin(port);
  if (k_sio_byte(0x01, &b, 1) == 0 && k_sio_byte(0x42, &id, 1) == 0 && k_sio_byte(0x00, &b, 1) == 0 &&
      b == 0x5A) {
    const int want = (id & 0x0F) ? (id & 0x0F) * 2 : 32;
    ok = 1;
    for (n = 0; n < want; ++n)
      if (k_sio_byte(0x00, &data[n], n + 1 < want) != 0) {
        ok = 0;
        break;
      }
  }
  k_sio_end();
  if (!ok) {
    buf[0] = 0xFF;
    return;
  }
  buf[0] = 0x00;
  buf[1] = id;
  for (int i = 0; i < n && i + 2 < size; ++i) buf[i + 2] = data[i];
}

static uint32_t pad_irq(void) {
  if (!(k_irq_pending & IRQ_VBLANK)) return 0;
  if (s_started) {
    read_pad(0);
    read_pad(1);
    if (s_old_dest) *s_old_dest = k_outdated_pad_get_buttons();
  }
  s_pad_ack();
  return 0;
}

static IntRp s_pad_rp = {NULL, NULL, pad_irq, 0};

int k_init_pad(uint8_t* buf1, int size1, uint8_t* buf2, int size2) {
  s_old_dest = NULL;
  s_buf[0] = buf1;
  s_size[0] = buf1 ? size1 : 0;
  s_buf[1] = buf2;
  s_size[1] = buf2 ? size2 : 0;
  for (int p = 0; p < 2; ++p)
    if (s_buf[p] && s_size[p] > 0) k_memset(s_buf[p], 0xFF, (uint32_t)s_size[p]);
  k_sio_init();
  if (!s_queued) s_queued = k_sys_enq_int_rp(2, &s_pad_rp);
  return 1;
}

int k_start_pad(void) {
  s_started = 1;
  I_MASK |= IRQ_VBLANK;
  return 1;
}

void k_stop_pad(void) { s_started = 0; }

/* The buttons of one of the old interface's buffers, active low as the
   pad sends them; all released without a pad. */
static uint32_t old_buttons(const uint8_t* b) { return b[0] == 0x00 ? (uint32_t)b[2] | (uint32_t)b[3] << 8 : 0xFFFFu; }

/* B0:16 OutdatedPadGetButtons: both pads' buttons in one word, pad 1 in the
   low half, a pressed button a 1. */
uint32_t k_outdated_pad_get_buttons(void) {
  return ~(old_buttons(s_old_buf[0]) | old_buttons(s_old_buf[1]) << 16);
}

/* B0:15 OutdatedPadInitAndStart(type, dest, -, -): the pads read at every
   vertical blank into the kernel's own buffers, and dest given that word
   each time. */
int k_outdated_pad_init_and_start(uint32_t type, uint32_t* dest) {
  (void)type;
  k_init_pad(s_old_buf[0], sizeof s_old_buf[0], s_old_buf[1], sizeof s_old_buf[1]);
  s_old_dest = dest;
  return k_start_pad();
}

/* Whether the pad handler acknowledges the vertical blank; the previous
   setting. */
int k_change_clear_pad(int flag) {
  volatile uint32_t* w = (volatile uint32_t*)PAD_SLOT;
  const int old = *w == ACK_STORE;
  *w = flag ? ACK_STORE : 0u;
  return old;
}

void k_pad_reset(void) {
  s_buf[0] = s_buf[1] = NULL;
  s_old_dest = NULL;
  s_started = 0;
  s_queued = 0;
  *(volatile uint32_t*)PAD_SLOT = ACK_STORE;
}
