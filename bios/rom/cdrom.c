/* The CD-ROM driver: CdInit, CdRemove, CdAsyncSeekL/ReadSector/GetStatus/
   SetMode, CdGetStatus and the kernel's two CD interrupt handlers (the
   drive's line and DMA channel 3's), each a test and a service (A0:90-93)
   on the chain at priority 0 (A0:A2 EnqueueCdIntr, A3 DequeueCdIntr).
   A command's first answer (INT3, or INT5 when refused) is taken at once
   with interrupts off; what follows comes through the interrupt handler,
   which moves each sector into RAM by DMA channel 3, pauses the drive
   after the last one and delivers the drive's events (class 0xF0000003):
   completion (0x0020), error (0x8000) and a read that ended on its own
   (0x0100). Their handles are kept at 0x4BE0, 0x4BD4 and 0x4BD8, where the
   sector-read routine polls them. */
#include "kernel.h"

#define CMD_GETSTAT 0x01
#define CMD_SETLOC 0x02
#define CMD_READN 0x06
#define CMD_PAUSE 0x09
#define CMD_INIT 0x0A
#define CMD_DEMUTE 0x0C
#define CMD_SETMODE 0x0E
#define CMD_SEEKL 0x15

#define STAT_ERROR 0x01u
#define STAT_SHELL_OPEN 0x10u

#define POLLS_FIRST 400000u    /* a command's first answer */
#define POLLS_SECOND 20000000u /* Init's completion */
#define WATCHDOG_FRAMES 600    /* ten seconds without an answer: the job failed */

enum { CD_IDLE, CD_SEEKING, CD_READING, CD_PAUSING };

static struct {
  int ready;       /* CdInit done and not removed */
  int state;
  uint8_t* dst;
  uint32_t left;   /* sectors still to move */
  uint32_t words;  /* words per sector: 512, or 585 with whole sectors */
  uint8_t status;  /* the drive's last status byte */
  uint8_t int5[2]; /* status and error byte of the last refusal (INT5) */
  int watchdog;
  int auto_abort[2]; /* SetCdromIrqAutoAbort: a refusal ends the job (0 the drive's line, 1 DMA) */
} s_cd = {.auto_abort = {1, 1}};

static int wait_line(uint32_t polls) {
  while (!(I_STAT & IRQ_CDROM))
    if (--polls == 0) return 0;
  return 1;
}

/* The flags of the pending interrupt and its response bytes; acknowledges
   it in the drive and in I_STAT. */
static int take_irq(uint8_t* resp, int max) {
  CD_STAT = 1;
  const int f = CD_REG3 & 7;
  int n = 0;
  while ((CD_STAT & 0x20u) && n < 16) {
    const uint8_t b = CD_REG1;
    if (n < max) resp[n] = b;
    ++n;
  }
  CD_STAT = 1;
  CD_REG3 = 0x1F;
  I_STAT = ~IRQ_CDROM;
  if (n > 0) s_cd.status = resp[0];
  if (f == 5) {
    s_cd.int5[0] = n > 0 ? resp[0] : 0;
    s_cd.int5[1] = n > 1 ? resp[1] : 0;
  }
  return f;
}

static void send(uint8_t cmd, const uint8_t* params, int n) {
  CD_STAT = 0;
  for (int i = 0; i < n; ++i) CD_REG2 = params[i];
  CD_REG1 = cmd;
}

/* A command and its first answer, interrupts off: the interrupt flags (3
   accepted, 5 refused), 0 when the drive did not answer. */
static int command(uint8_t cmd, const uint8_t* params, int n, uint8_t* resp) {
  uint8_t r[16];
  if (!resp) resp = r;
  send(cmd, params, n);
  if (!wait_line(POLLS_FIRST)) return 0;
  return take_irq(resp, 16);
}

/* A command that completes with a second interrupt, both taken here. */
static int command_complete(uint8_t cmd, const uint8_t* params, int n) {
  uint8_t r[16];
  if (command(cmd, params, n, r) != 3) return 0;
  if (!wait_line(POLLS_SECOND)) return 0;
  return take_irq(r, 16);
}

static void finish(uint32_t event_spec) {
  s_cd.state = CD_IDLE;
  s_cd.watchdog = 0;
  k_deliver_event(EVCLASS_CDROM, event_spec);
}

static void move_sector(void) {
  CD_STAT = 0;
  CD_REG3 = 0x80; /* want the data */
  D_MADR(DMA_CDROM) = (uint32_t)s_cd.dst & 0x00FFFFFFu;
  D_BCR(DMA_CDROM) = 0x00010000u | s_cd.words;
  D_CHCR(DMA_CDROM) = 0x11000000u;
  for (uint32_t polls = 0; (D_CHCR(DMA_CDROM) & CHCR_BUSY) && polls < 100000u; ++polls) {
  }
  CD_STAT = 0;
  CD_REG3 = 0x00;
  s_cd.dst += 4u * s_cd.words;
}

/* A0:90 CdromIoIrqFunc1: whether the drive's line is pending. */
uint32_t k_cd_io_irq_test(void) { return k_irq_pending & IRQ_CDROM; }

/* A0:92 CdromIoIrqFunc2: the drive's interrupt served. */
uint32_t k_cd_io_irq_serve(uint32_t v) {
  (void)v;
  uint8_t r[16];
  const int f = take_irq(r, 16);
  s_cd.watchdog = 0;
  switch (f) {
    case 1: /* a sector is there */
      if (s_cd.state != CD_READING) break;
      move_sector();
      if (--s_cd.left == 0) {
        s_cd.state = CD_PAUSING;
        send(CMD_PAUSE, NULL, 0);
      }
      break;
    case 2: /* a seek or the pause is complete */
      if (s_cd.state == CD_SEEKING || s_cd.state == CD_PAUSING) finish(EVSPEC_COMPLETE);
      break;
    case 4: /* the disc ended under the read */
      if (s_cd.state == CD_READING) finish(EVSPEC_TIMEOUT);
      break;
    case 5: /* refused: the job ends, unless SetCdromIrqAutoAbort turned that off */
      if (s_cd.state != CD_IDLE && s_cd.auto_abort[0]) finish(EVSPEC_ERROR);
      break;
    default:
      break;
  }
  return 0;
}

/* A0:91 CdromDmaIrqFunc1: whether channel 3 raised its interrupt flag. The
   driver moves sectors with the channel's interrupt off, so this is for a
   program that turned it on. */
#define DICR_FLAG(n) (1u << (24 + (n)))
uint32_t k_cd_dma_irq_test(void) { return (k_irq_pending & IRQ_DMA) && (DICR & DICR_FLAG(DMA_CDROM)) ? 1u : 0u; }

/* A0:93 CdromDmaIrqFunc2: the flag acknowledged (a 1 clears it; the other
   channels' flags are written 0 and stay). */
uint32_t k_cd_dma_irq_serve(uint32_t v) {
  (void)v;
  DICR = (DICR & 0x00FFFFFFu) | DICR_FLAG(DMA_CDROM);
  return 0;
}

static IntRp s_cd_rp = {NULL, k_cd_io_irq_serve, k_cd_io_irq_test, 0};
static IntRp s_cd_dma_rp = {NULL, k_cd_dma_irq_serve, k_cd_dma_irq_test, 0};

/* A0:A2 EnqueueCdIntr and A0:A3 DequeueCdIntr. */
void k_enqueue_cd_intr(void) {
  k_sys_enq_int_rp(0, &s_cd_rp);
  k_sys_enq_int_rp(0, &s_cd_dma_rp);
}

void k_dequeue_cd_intr(void) {
  k_sys_deq_int_rp(0, &s_cd_rp);
  k_sys_deq_int_rp(0, &s_cd_dma_rp);
}

/* A0:9E SetCdromIrqAutoAbort(type, flag): type 0 the drive's handler, 1 the
   DMA handler; with the flag off a refusal of the drive is kept for
   CdromGetInt5errCode and the job goes on (the drive may still deliver,
   else the ten-second watchdog ends it). */
int k_set_cdrom_irq_auto_abort(int type, int flag) {
  if (type < 0 || type > 1) return 0;
  s_cd.auto_abort[type] = flag != 0;
  return 1;
}

/* A0:94 CdromGetInt5errCode(&status, &error): the last refusal's bytes. */
int k_cd_get_int5_err_code(uint8_t* status, uint8_t* error) {
  if (status) *status = s_cd.int5[0];
  if (error) *error = s_cd.int5[1];
  return 1;
}

/* From the vertical blank: a job the drive stopped answering fails. */
void k_cd_irq_watchdog(void) {
  if (s_cd.state == CD_IDLE) return;
  if (++s_cd.watchdog >= WATCHDOG_FRAMES) finish(EVSPEC_ERROR);
}

/* A0:78 CdAsyncSeekL(position): 0 while the drive is busy, else 1; the
   completion or error event follows (at once when the drive refused). */
int k_cd_async_seekl(const uint8_t* msf) {
  if (!s_cd.ready || s_cd.state != CD_IDLE || !msf) return 0;
  const uint32_t sr = k_irq_off();
  s_cd.state = CD_SEEKING;
  s_cd.watchdog = 0;
  if (command(CMD_SETLOC, msf, 3, NULL) != 3 || command(CMD_SEEKL, NULL, 0, NULL) != 3) finish(EVSPEC_ERROR);
  k_irq_restore(sr);
  return 1;
}

/* A0:7E CdAsyncReadSector(count, buffer, mode): reads from the last seek
   position. */
int k_cd_async_read_sector(uint32_t count, void* dst, uint32_t mode) {
  if (!s_cd.ready || s_cd.state != CD_IDLE || !dst) return 0;
  if (count == 0) return 0;
  const uint32_t sr = k_irq_off();
  const uint8_t m = (uint8_t)mode;
  s_cd.state = CD_READING;
  s_cd.dst = dst;
  s_cd.left = count;
  s_cd.words = (m & 0x20u) ? 585u : 512u;
  s_cd.watchdog = 0;
  if (command(CMD_SETMODE, &m, 1, NULL) != 3 || command(CMD_READN, NULL, 0, NULL) != 3) finish(EVSPEC_ERROR);
  k_irq_restore(sr);
  return 1;
}

/* A0:81 CdAsyncSetMode(mode): 1 once the drive took it, 0 while a job
   runs or when it refused. */
int k_cd_async_set_mode(uint32_t mode) {
  if (!s_cd.ready || s_cd.state != CD_IDLE) return 0;
  const uint32_t sr = k_irq_off();
  const uint8_t m = (uint8_t)mode;
  const int f = command(CMD_SETMODE, &m, 1, NULL);
  k_irq_restore(sr);
  return f == 3;
}

int k_cd_async_get_status(uint8_t* out) {
  if (out) *out = s_cd.status;
  return 1;
}

/* Getstat now (when idle); -1 when the drive does not answer. */
int k_cd_drive_status(void) {
  if (s_cd.state != CD_IDLE) return s_cd.status;
  const uint32_t sr = k_irq_off();
  uint8_t r[16];
  const int f = command(CMD_GETSTAT, NULL, 0, r);
  k_irq_restore(sr);
  return f == 3 ? r[0] : -1;
}

/* A0:A6 CdGetStatus. */
int k_cd_get_status(void) {
  const int s = k_cd_drive_status();
  return s < 0 ? s_cd.status : s;
}

static void open_events(void) {
  volatile uint32_t* h[3] = {&K_CD_EV_DONE, &K_CD_EV_ERROR, &K_CD_EV_FAIL};
  const uint32_t event_spec[3] = {EVSPEC_COMPLETE, EVSPEC_ERROR, EVSPEC_TIMEOUT};
  for (int i = 0; i < 3; ++i) {
    const uint32_t e = k_open_event(EVCLASS_CDROM, event_spec[i], EV_MODE_READY, NULL);
    *h[i] = e;
    k_enable_event(e);
  }
}

/* A0:95 CdInitSubFunc: the drive reset (Init, then Demute) with its
   interrupts enabled and unmasked. */
int k_cd_init_sub(void) {
  const uint32_t sr = k_irq_off();
  s_cd.state = CD_IDLE;
  s_cd.watchdog = 0;
  DPCR |= 0x8000u; /* channel 3 */
  I_STAT = ~IRQ_CDROM;
  CD_STAT = 1;
  CD_REG3 = 0x1F;
  CD_REG2 = 0x1F; /* the drive's interrupt enable */
  command_complete(CMD_INIT, NULL, 0);
  command(CMD_DEMUTE, NULL, 0, NULL);
  I_MASK |= IRQ_CDROM;
  k_irq_restore(sr);
  return 1;
}

/* A0:54 / A0:71 CdInit: the handlers, the events and a drive reset. */
int k_cd_init(void) {
  const uint32_t sr = k_irq_off();
  k_enqueue_cd_intr();
  if (!s_cd.ready) open_events();
  s_cd.ready = 1;
  k_cd_init_sub();
  k_irq_restore(sr);
  return 1;
}

/* A0:56 / A0:72 CdRemove: the handlers and the events go; the interrupt
   mask is left as it is. */
int k_cd_remove(void) {
  const uint32_t sr = k_irq_off();
  k_dequeue_cd_intr();
  if (s_cd.ready) {
    k_close_event(K_CD_EV_DONE);
    k_close_event(K_CD_EV_ERROR);
    k_close_event(K_CD_EV_FAIL);
  }
  s_cd.ready = 0;
  s_cd.state = CD_IDLE;
  k_irq_restore(sr);
  return 1;
}

uint32_t k_get_sr(void);

/* The sector read for the kernel's own users and the table (A0:A5): only
   with the driver installed and interrupts on, which the read needs; the
   drive's line is unmasked for its duration. */
int k_cd_read_sectors_safe(int count, uint32_t lba, void* buf) {
  if (!s_cd.ready || count <= 0 || !buf) return -1;
  if ((k_get_sr() & 0x401u) != 0x401u) return -1;
  const uint32_t had = I_MASK & (IRQ_CDROM | IRQ_VBLANK);
  /* An event an earlier job left ready (an asynchronous call whose end
     nobody took) is no answer to this read. */
  k_test_event(K_CD_EV_DONE);
  k_test_event(K_CD_EV_ERROR);
  k_test_event(K_CD_EV_FAIL);
  I_MASK |= IRQ_CDROM | IRQ_VBLANK;
  const int r = k_cd_read_sector(count, lba, buf);
  I_MASK = (I_MASK & ~(IRQ_CDROM | IRQ_VBLANK)) | had;
  return r;
}

void k_cd_reset_state(void) {
  s_cd.ready = 0;
  s_cd.state = CD_IDLE;
  s_cd.auto_abort[0] = s_cd.auto_abort[1] = 1;
}
