/* The C0 table's calls against hand values.
   TTY: "c0: shown" and "c0: reopened" (but neither "c0: hidden" nor
   "c0: closed", printed while standard output went to the dummy TTY or
   was closed), "x y" and the report of an ioabort outside a file call, the
   report of C0:0B, "c0: done".
   Results (words from 0x80180010):
    0 get_free_EvCB_slot (the boot opened the drive's three events: 3), 1
      after an OpenEvent (4), 2 get_free_TCB_slot (1), 3 after an
      OpenThread (2)
    4 the C0 table's entry 6, the exception handler (0x500)
    5 InstallExceptionHandlers: the vector's four words after it
      (0x3C1A0000, 0x275A0500, 0x03400008, 0 summed with rotations)
    6 the default interrupt handler: a DMA interrupt (channel 6 with its
      DICR enable) delivered as event 0xF0000004/0x1000 (1), 7
      SetIrqAutoAck(3, 1)'s answer (0: it was off), 8 I_STAT's DMA bit
      after the handler acknowledged it (0)
    9 SYSCALL(7): event 0xF0000010/0x4000 ready (1), 10 its v0 (0)
   11 C0:0E's answer (0), 12 C0:0B's answer (0)
   13 the TTY ring: 'a', 'b', then the line feed cdevinput made of '\r'
      ('c' taken back by a backspace), then -1: bytes 0-2 and bit 24
   14 ioabort outside a file call came back (1)
   15 card find mode: a deleted file is found only in mode 1 (bit 0 not in
      mode 0, bit 1 in mode 1, bit 2 get_card_find_mode answered 1)
   16 InstallDevices(1): the program's device gone (bit 0), cdrom: there
      (bit 1)
   17 A0:57 with the A0 table's word at 0x200 + 4 x 57h set to the
      program's function, as programs hook it (0x77), 18 after
      AdjustA0Table (0), 23 where the A0 dispatcher reads the table (0x200)
   19 SysInitKernelVariables: the four chain heads at 0x100 empty (1), 20
      vertical-blank callbacks in three blanks after C0:00 enqueued the
      counter handler again, 21 SYSCALL(7) after C0:01 (its event, 1)
   22 SysInitMemory on a buffer of the program's: alloc_kernel_memory(64)
      lies in it (1) */
#include "bios_api.h"
#include "guest.h"
#include "../devices/devices.h"

static uint32_t rotl(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }
static uint32_t a0_57_patched(void) { return 0x77u; }
static void worker(void) {
  for (;;) {
  }
}
static volatile uint32_t s_vblanks;
static void on_vblank(void) { s_vblanks++; }
static uint32_t s_ot[4];
static uint8_t s_heap[4096] __attribute__((aligned(8)));

static int dummy_open(BiosFcb* f, const char* path, int mode) {
  (void)f;
  (void)path;
  (void)mode;
  return 0;
}

int main(void) {
  volatile uint32_t* out = GUEST_RESULTS;
  for (int i = 0; i < 40; ++i) out[i] = 0;

  out[0] = (uint32_t)bios_get_free_ecb_slot();
  const uint32_t ev = bios_open_event(0xF0000021u, 1, EV_MODE_READY, 0);
  out[1] = (uint32_t)bios_get_free_ecb_slot();
  bios_close_event(ev);
  out[2] = (uint32_t)bios_get_free_tcb_slot();
  const uint32_t th = bios_open_thread(worker, 0x80120000u, 0);
  out[3] = (uint32_t)bios_get_free_tcb_slot();
  bios_close_thread(th);

  out[4] = (uint32_t)bios_get_c0_table()[6] & 0x1FFFFFFFu;

  volatile uint32_t* vec = (volatile uint32_t*)0x80000080u;
  int crit = bios_enter_critical();
  vec[1] = 0;
  bios_install_exception_handlers();
  if (crit) bios_exit_critical();
  out[5] = vec[0] + rotl(vec[1], 1) + rotl(vec[2], 2) + rotl(vec[3], 3);

  /* A DMA interrupt only the default handler serves. */
  const uint32_t dma_ev = bios_open_event(0xF0000004u, 0x1000u, EV_MODE_READY, 0);
  bios_enable_event(dma_ev);
  out[7] = (uint32_t)bios_set_irq_auto_ack(3, 1);
  DPCR |= 0x08000000u;
  DICR = (1u << 23) | (1u << 22);
  I_MASK |= IRQ_DMA;
  D_MADR(6) = (uint32_t)&s_ot[3] & 0x00FFFFFFu;
  D_BCR(6) = 4;
  D_CHCR(6) = 0x11000002u;
  int seen = 0;
  for (int i = 0; i < 200000 && !seen; ++i) seen = bios_test_event(dma_ev);
  out[6] = (uint32_t)seen;
  out[8] = I_STAT & IRQ_DMA;
  I_MASK &= ~IRQ_DMA;
  DICR = (1u << 30);
  DICR = 0;
  bios_set_irq_auto_ack(3, 0);
  bios_close_event(dma_ev);

  const uint32_t sys_ev = bios_open_event(0xF0000010u, 0x4000u, EV_MODE_READY, 0);
  bios_enable_event(sys_ev);
  out[10] = (uint32_t)bios_syscall(7);
  out[9] = (uint32_t)bios_test_event(sys_ev);

  out[11] = bios_c0_0e();
  out[12] = bios_c0_0b();

  BiosCirc c;
  bios_memset(&c, 0, sizeof c);
  bios_tty_circputc('a', &c);
  bios_tty_circputc('b', &c);
  bios_tty_cdevinput(&c, 'c');
  bios_tty_cdevinput(&c, '\b');
  bios_tty_cdevinput(&c, '\r');
  const int g0 = bios_tty_circgetc(&c), g1 = bios_tty_circgetc(&c), g2 = bios_tty_circgetc(&c);
  const int g3 = bios_tty_circgetc(&c);
  out[13] = (uint32_t)(g0 & 0xFF) | (uint32_t)(g1 & 0xFF) << 8 | (uint32_t)(g2 & 0xFF) << 16 | (uint32_t)(g3 == -1) << 24;

  bios_ioabort("x", "y");
  out[14] = 1;

  /* The card's deleted files. */
  bios_init_card(1);
  bios_start_card();
  int fd = bios_open("bu00:FINDME", 0x200 | (1 << 16));
  if (fd >= 0) bios_close(fd);
  bios_delete("bu00:FINDME");
  BiosDirEntry e;
  uint32_t find = bios_firstfile("bu00:FIND*", &e) == 0;
  bios_set_card_find_mode(1);
  find |= (uint32_t)(bios_firstfile("bu00:FIND*", &e) != 0 && bios_strcmp(e.name, "FINDME") == 0) << 1;
  find |= (uint32_t)(bios_get_card_find_mode() == 1) << 2;
  bios_set_card_find_mode(0);
  out[15] = find;

  /* Standard output to the dummy TTY and back, then closed and reopened. */
  bios_kernel_redirect(0);
  bios_printf("c0: hidden\n");
  bios_kernel_redirect(1);
  bios_printf("c0: shown\n");
  bios_close(1);
  bios_printf("c0: closed\n");
  bios_flush_std_in_out();
  bios_printf("c0: reopened\n");

  BiosDcb d;
  bios_memset(&d, 0, sizeof d);
  d.name = "mem";
  d.flags = 0x14;
  d.open = dummy_open;
  bios_add_device(&d);
  bios_install_devices(1);
  out[16] = (uint32_t)(bios_testdevice("mem:") == 0) | (uint32_t)(bios_testdevice("cdrom:") == 1) << 1;

  out[23] = (uint32_t)bios_a0_table();
  volatile uint32_t* a0 = (volatile uint32_t*)0x80000200u;
  crit = bios_enter_critical();
  a0[0x57] = (uint32_t)a0_57_patched;
  if (crit) bios_exit_critical();
  out[17] = bios_a0_57();
  bios_adjust_a0_table();
  out[18] = bios_a0_57();

  /* The kernel's variables afresh, then its handlers enqueued again. */
  crit = bios_enter_critical();
  bios_sys_init_kernel_variables();
  const uint32_t* chains = *(uint32_t* const*)0x80000100u;
  out[19] = chains[0] == 0 && chains[1] == 0 && chains[2] == 0 && chains[3] == 0;
  bios_enqueue_timer_and_vblank_irqs(1);
  bios_enqueue_syscall_handler(0);
  bios_init_def_int(3);
  bios_enqueue_cd_intr();
  bios_exit_critical();
  const uint32_t cb = bios_open_event(EV_CLASS_VBLANK, EV_SPEC_INT, EV_MODE_CALL, on_vblank);
  const uint32_t tick = bios_open_event(EV_CLASS_VBLANK, EV_SPEC_INT, EV_MODE_READY, 0);
  bios_enable_event(cb);
  bios_enable_event(tick);
  s_vblanks = 0;
  for (int i = 0; i < 3; ++i) bios_wait_event(tick);
  out[20] = s_vblanks;
  bios_close_event(cb);
  bios_close_event(tick);
  bios_syscall(7);
  out[21] = (uint32_t)bios_test_event(sys_ev);
  bios_close_event(sys_ev);

  bios_sys_init_memory(s_heap, sizeof s_heap);
  const uint8_t* k = bios_alloc_kernel_memory(64);
  out[22] = k >= s_heap && k + 64 <= s_heap + sizeof s_heap;

  bios_puts("c0: done");
  return 0;
}
