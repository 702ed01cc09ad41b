/* The A0 table's calls against hand values. MODE.TXT on the disc picks how
   the program ends: absent, it returns from main; "E" exit(3); "S"
   SystemErrorExit(5); "U" a SYSCALL no handler takes (the kernel's
   variables reset and only the counter handler enqueued again); "H" the
   same with the program's own function in the A0 table's entry 40h, which
   ends the program; "R" the same with one written at 0x200 + 4 x 40h that
   returns, having moved the saved EPC past the SYSCALL, after which the
   program goes on and returns; "W" WarmBoot, after which the disc boots
   again and the program, finding its mark, records it and returns.
   TTY: the printf lines with flags after the width, then
   "a0: flushed" around FlushCache (the runner looks at the instruction
   cache there), "a0: done".
   Results (words from 0x80180010):
    0 LoadExeHeader: 1 | pc0 and t_addr of PROG.EXE match its header << 1
      | the missing file answered 0 << 2
    1 the B0 vector's four words after init_a0_b0_c0_vectors rewrote them
      (0x24082AA0, 0x01000008, 0, 0 summed with rotations), 2 a B0 call
      through it (GetB0Table's answer, nonzero)
    3 GetConf: events, 4 threads, 5 stack top (from SYSTEM.CNF)
    6 GetConf after SetConf(32, 8, 0x801FF000): events, 7 threads, 8 stack
    9 the TCB table's size in bytes (0x114) after it, 10 an event opened
      before SetConf is delivered after it (1)
   11 CdGetLbn of PROG.EXE (a sector), 12 its first sector starts with
      "PS-X EXE" (1), 13 CdGetLbn of a missing file (-1)
   14 dev_cd_open of \DATA\B.BIN;1 through the A0 entry (0), 15 its size,
      16 dev_cd_read's count, 17 the first byte
   18 dev_tty_in_out(write "tty!") answer
   19 CdAsyncSetMode's answer
   20 CdAsyncSeekL to a position that is no BCD, then CdromGetInt5errCode:
      status & 1, 21 the error byte
   22 the CD interrupt handler on chain 0 after DequeueCdIntr (0), 23 after
      EnqueueCdIntr (1), 24 CdInitSubFunc and a sector read after it (1)
   25 SetCdromIrqAutoAbort(0, 1), 26 with type 2
   27 the card's events through bufs_cb_0..4: ready bits of the hardware
      class's IOE, ERROR, TIMEOUT, NEW and the kernel class's IOE (bit n)
   28 open of a file on the unformatted card 2 (-1), 29 with
      set_card_auto_format(1) (a descriptor)
   30 _card_info on card 1: the kernel class's events (bit 0 IOE, 1 ERROR,
      2 TIMEOUT, 3 NEW)
   31 dev_card_clear_error: the block's error after it
   32 A0:57's answer (0), 33 A0:4F's answer (0, reported)
   34 the WarmBoot mark seen (run "W" only: 1)
   35 the ExcCode the returning A0:40 saw (run "R" only: 8), 36 the
      program went on after the SYSCALL (run "R" only: 1) */
#include "bios_api.h"
#include "guest.h"

#define MARK ((volatile uint32_t*)0x801E0000u)
#define MARK_VALUE 0x57A4B007u
#define SECTOR ((uint8_t*)0x80100000u)

static uint32_t rotl(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

static char mode(void) {
  char m = 0;
  const int fd = bios_open("cdrom:\\MODE.TXT;1", 1);
  if (fd >= 0) {
    char b[2048];
    if (bios_read(fd, b, 2048) > 0) m = b[0];
    bios_close(fd);
  }
  return m;
}

static uint32_t ready_bits(const uint32_t* ev, int n) {
  uint32_t bits = 0;
  for (int i = 0; i < n; ++i)
    if (bios_test_event(ev[i])) bits |= 1u << i;
  return bits;
}

static int cd_handler_on_chain0(void) {
  void* io_test = bios_a0_table()[0x90];
  BiosIntRp* const* chains = *(BiosIntRp* const* const*)0x80000100u;
  for (const BiosIntRp* r = chains[0]; r; r = r->next)
    if ((void*)r->func1 == io_test) return 1;
  return 0;
}

/* The program's own A0:40: it reports the exception's code and ends the
   program its own way. */
static void on_unresolved(void) {
  uint32_t cause;
  __asm__ volatile("mfc0 %0, $13" : "=r"(cause));
  bios_printf("a0: caught unresolved exception %u\n", (unsigned)((cause >> 2) & 0x1Fu));
  bios_exit(9);
}

/* The program's own A0:40 that returns: it takes the exception as a
   handler on the chains would, by moving the EPC saved in the current TCB
   past the SYSCALL. */
static void on_unresolved_returns(void) {
  uint32_t cause;
  __asm__ volatile("mfc0 %0, $13" : "=r"(cause));
  const uint32_t pcb = *(volatile uint32_t*)0x80000108u;
  volatile uint32_t* tcb = (volatile uint32_t*)(0x80000000u | *(volatile uint32_t*)(0x80000000u | pcb));
  tcb[0x88 / 4] += 4;
  GUEST_RESULTS[35] = (cause >> 2) & 0x1Fu;
  bios_printf("a0: returning from A0:40\n");
}

/* A SYSCALL that only the system-call handler takes, with that handler off
   the chains: the kernel's variables afresh and the counter handler
   enqueued again. */
static void unresolved_syscall(void) {
  bios_enter_critical();
  bios_sys_init_kernel_variables();
  bios_enqueue_timer_and_vblank_irqs(1);
  bios_exit_critical();
  bios_syscall(7);
}

int main(void) {
  volatile uint32_t* out = GUEST_RESULTS;
  for (int i = 0; i < 40; ++i) out[i] = 0;
  const char m = mode();

  if (m == 'W' && *MARK == MARK_VALUE) {
    *MARK = 0;
    out[34] = 1;
    bios_puts("a0: done");
    return 0;
  }

  bios_printf("a0: [%2-d] [%-2d] [%5-x] [%08d] [%-08d] [%3-.2d] [%4-s]\n", 7, 7, 0xAB, 42, 42, 5, "ab");

  /* LoadExeHeader: the header only. */
  BiosExeHeader h;
  bios_memset(&h, 0, sizeof h);
  const int lh = bios_load_exe_header("cdrom:\\PROG.EXE;1", &h);
  extern char _start[];
  out[0] = (uint32_t)lh | (uint32_t)(h.pc0 == (uint32_t)_start && h.t_addr == 0x80010000u) << 1 |
           (uint32_t)(bios_load_exe_header("cdrom:\\NONE.EXE;1", &h) == 0) << 2;

  /* init_a0_b0_c0_vectors puts back a vector the program overwrote. */
  volatile uint32_t* b0 = (volatile uint32_t*)0x800000B0u;
  const int crit = bios_enter_critical();
  b0[0] = 0;
  b0[1] = 0x12345678u;
  bios_init_vectors();
  if (crit) bios_exit_critical();
  out[1] = b0[0] + rotl(b0[1], 1) + rotl(b0[2], 2) + rotl(b0[3], 3);
  out[2] = (uint32_t)bios_get_b0_table();

  /* GetConf and SetConf. */
  uint32_t ev = 0, tcb = 0, stack = 0;
  bios_get_conf(&ev, &tcb, &stack);
  out[3] = ev;
  out[4] = tcb;
  out[5] = stack;
  const uint32_t kept = bios_open_event(0xF0000020u, 1, EV_MODE_READY, 0);
  bios_enable_event(kept);
  bios_set_conf(32, 8, 0x801FF000u);
  bios_get_conf(&ev, &tcb, &stack);
  out[6] = ev;
  out[7] = tcb;
  out[8] = stack;
  out[9] = *(volatile uint32_t*)0x80000114u;
  bios_deliver_event(0xF0000020u, 1);
  out[10] = (uint32_t)bios_test_event(kept);
  bios_close_event(kept);

  /* CdGetLbn: the file's first sector holds its header. */
  const int lbn = bios_cd_get_lbn("\\PROG.EXE;1");
  out[11] = (uint32_t)lbn;
  out[12] = lbn > 0 && bios_cd_read_sector(1, (uint32_t)lbn, SECTOR) == 1 && bios_memcmp(SECTOR, "PS-X EXE", 8) == 0;
  out[13] = (uint32_t)bios_cd_get_lbn("cdrom:\\NONE.EXE;1");

  /* The CD-ROM device's own functions, on a block of the program's. */
  BiosFcb f;
  bios_memset(&f, 0, sizeof f);
  out[14] = (uint32_t)bios_dev_cd_open(&f, "\\DATA\\B.BIN;1", 1);
  out[15] = f.size;
  out[16] = (uint32_t)bios_dev_cd_read(&f, SECTOR, 2048);
  out[17] = SECTOR[0];

  /* The TTY device's in_out. */
  bios_memset(&f, 0, sizeof f);
  f.taddr = (uint8_t*)"tty!\n";
  f.tlen = 5;
  out[18] = (uint32_t)bios_dev_tty_in_out(&f, 2);

  out[19] = (uint32_t)bios_cd_async_set_mode(0x80);

  /* Setloc refuses a position that is no BCD (INT5, error 0x10). */
  const uint8_t bad[3] = {0x00, 0x7A, 0x00};
  bios_cd_async_seekl(bad);
  uint8_t st = 0, err = 0;
  bios_cd_get_int5_err_code(&st, &err);
  out[20] = st & 1u;
  out[21] = err;

  bios_dequeue_cd_intr();
  out[22] = (uint32_t)cd_handler_on_chain0();
  bios_enqueue_cd_intr();
  out[23] = (uint32_t)cd_handler_on_chain0();
  out[24] = bios_cd_init_sub() == 1 && bios_cd_read_sector(1, 16, SECTOR) == 1 && SECTOR[1] == 'C';

  out[25] = (uint32_t)bios_set_cdrom_irq_auto_abort(0, 1);
  out[26] = (uint32_t)bios_set_cdrom_irq_auto_abort(2, 1);

  /* The card callbacks, one event each. */
  const uint32_t specs[4] = {EV_SPEC_IOE, EV_SPEC_ERROR, EV_SPEC_TIMEOUT, EV_SPEC_NEW};
  uint32_t hw[5];
  for (int i = 0; i < 4; ++i) hw[i] = bios_open_event(EV_CLASS_HWCARD, specs[i], EV_MODE_READY, 0);
  hw[4] = bios_open_event(EV_CLASS_CARD, EV_SPEC_IOE, EV_MODE_READY, 0);
  for (int i = 0; i < 5; ++i) bios_enable_event(hw[i]);
  bios_bufs_cb_0();
  bios_bufs_cb_1();
  bios_bufs_cb_2();
  bios_bufs_cb_3();
  bios_bufs_cb_4();
  out[27] = ready_bits(hw, 5);
  for (int i = 0; i < 5; ++i) bios_close_event(hw[i]);

  /* set_card_auto_format on the unformatted card in slot 2. */
  out[28] = (uint32_t)bios_open("bu10:AUTOFMT", 0x200 | (1 << 16));
  bios_card_auto_format(1);
  const int fd = bios_open("bu10:AUTOFMT", 0x200 | (1 << 16));
  out[29] = (uint32_t)fd;
  if (fd >= 0) bios_close(fd);
  bios_card_auto_format(0);

  /* _card_info on card 1. */
  uint32_t sw[4];
  for (int i = 0; i < 4; ++i) {
    sw[i] = bios_open_event(EV_CLASS_CARD, specs[i], EV_MODE_READY, 0);
    bios_enable_event(sw[i]);
  }
  bios_card_info(0x00);
  out[30] = ready_bits(sw, 4);
  for (int i = 0; i < 4; ++i) bios_close_event(sw[i]);

  bios_memset(&f, 0, sizeof f);
  f.error = 5;
  bios_dev_card_clear_error(&f);
  out[31] = f.error;

  out[32] = bios_a0_57();
  out[33] = bios_a0_4f();

  bios_puts("a0: flushing");
  bios_flush_cache();
  bios_a0_57();
  bios_puts("a0: flushed");

  switch (m) {
    case 'E': bios_exit(3); break;
    case 'S': bios_system_error_exit(5); break;
    case 'H':
      /* The same exception, caught through the A0 table's entry 40h. */
      bios_a0_table()[0x40] = (void*)on_unresolved;
      unresolved_syscall();
      break;
    case 'R':
      /* Hooked where programs hook it: the table's word at 0x200 + 4 x 40h. */
      ((volatile uint32_t*)0x80000200u)[0x40] = (uint32_t)on_unresolved_returns;
      unresolved_syscall();
      out[36] = 1;
      break;
    case 'U': unresolved_syscall(); break;
    case 'W':
      *MARK = MARK_VALUE;
      bios_warm_boot();
      break;
    default: break;
  }
  bios_puts("a0: done");
  return 0;
}
