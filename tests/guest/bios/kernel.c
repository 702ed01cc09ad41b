/* Events, a vertical-blank callback, a thread switch, the pads and a
   program that rewrites a piece of the kernel's RAM copy.
   Results: 0 callback count after waiting 10 vertical blanks on a second
   event (mode 0x2000 through WaitEvent), 1 TestEvent of a ready event then
   again (0x10 | 1st | 2nd << 1), 2 the thread ran (its counter after two
   switches to it), 3 ChangeThread's answer in the main thread, 4 the
   OpenEvent answer of a closed-again table slot is the same handle,
   5-8 pad 1 bytes 0-3, 9 pad 2 byte 0, 10 B0:5E through a patched B0
   dispatcher (the program's table), 11 B0:5E with the dispatcher back,
   12 EnterCriticalSection's answers (first << 1 | second),
   13 root counter 2's events counted in 5 vertical blanks. */
#include "bios_api.h"
#include "guest.h"

static volatile uint32_t s_vblanks;
static volatile uint32_t s_thread_runs;
static uint32_t s_main_thread, s_worker;
static uint8_t s_pad1[0x22], s_pad2[0x22];
static void* s_table[0x75];
static volatile uint32_t s_timer_hits;

static void on_vblank(void) { s_vblanks++; }
static void on_timer(void) { s_timer_hits++; }

static void worker(void) {
  for (;;) {
    s_thread_runs++;
    bios_change_thread(s_main_thread);
  }
}

static uint32_t patched_5e(void) { return 0x1234u; }

int main(void) {
  volatile uint32_t* out = GUEST_RESULTS;
  for (int i = 0; i < 16; ++i) out[i] = 0;

  /* A callback at every vertical blank, and ten blanks waited for. */
  const uint32_t cb = bios_open_event(EV_CLASS_VBLANK, EV_SPEC_INT, EV_MODE_CALL, on_vblank);
  const uint32_t tick = bios_open_event(EV_CLASS_VBLANK, EV_SPEC_INT, EV_MODE_READY, 0);
  bios_enable_event(cb);
  bios_enable_event(tick);
  s_vblanks = 0;
  for (int i = 0; i < 10; ++i) bios_wait_event(tick);
  out[0] = s_vblanks;
  bios_disable_event(cb);

  /* TestEvent: a ready event once, then not again until it occurs. */
  bios_wait_event(tick);
  while (!bios_test_event(tick)) {
  }
  const int again = bios_test_event(tick);
  out[1] = 0x10u | 1u | (uint32_t)again << 1;
  bios_close_event(tick);
  out[4] = bios_open_event(0xF0000010u, 1, EV_MODE_READY, 0) == tick ? 1 : 0;

  /* A second thread, switched to twice. */
  s_main_thread = 0xFF000000u;
  s_worker = bios_open_thread(worker, 0x80120000u, 0);
  int answer = 0;
  if (s_worker != 0xFFFFFFFFu) {
    answer = bios_change_thread(s_worker);
    bios_change_thread(s_worker);
    bios_close_thread(s_worker);
  }
  out[2] = s_thread_runs;
  out[3] = (uint32_t)answer;

  /* Pads read at every vertical blank. */
  bios_init_pad(s_pad1, sizeof s_pad1, s_pad2, sizeof s_pad2);
  bios_start_pad();
  bios_change_clear_pad(0);
  const uint32_t wait = bios_open_event(EV_CLASS_VBLANK, EV_SPEC_INT, EV_MODE_READY, 0);
  bios_enable_event(wait);
  for (int i = 0; i < 3; ++i) bios_wait_event(wait);
  for (int i = 0; i < 4; ++i) out[5 + i] = s_pad1[i];
  out[9] = s_pad2[0];
  bios_stop_pad();

  /* The kernel's B0 dispatcher at 0x2AA0 pointed at the program's own
     table (its second word, addiu t0, t0, 0x49CC, rewritten): from then on
     the kernel's RAM copy differs from its ROM and runs interpreted. */
  void** b0 = bios_get_b0_table();
  for (int i = 0; i < 0x75; ++i) s_table[i] = b0[i];
  s_table[0x5E] = (void*)patched_5e;
  volatile uint32_t* handler = (volatile uint32_t*)0x80002AA0u;
  const uint32_t w0 = handler[0], w1 = handler[1];
  const uint32_t t = (uint32_t)s_table;
  const int crit = bios_enter_critical();
  handler[0] = 0x3C080000u | ((t + 0x8000u) >> 16);   /* lui t0, hi */
  handler[1] = 0x25080000u | (t & 0xFFFFu);            /* addiu t0, t0, lo */
  out[10] = bios_b0_5e();
  handler[0] = w0;
  handler[1] = w1;
  out[11] = bios_b0_5e();
  const int crit2 = bios_enter_critical();
  if (crit) bios_exit_critical();
  out[12] = (uint32_t)crit << 1 | (uint32_t)crit2;

  /* Root counter 2 at the system clock / 8 with its interrupt at 0x8000:
     a callback per target reached. */
  const uint32_t te = bios_open_event(0xF2000002u, EV_SPEC_INT, EV_MODE_CALL, on_timer);
  bios_enable_event(te);
  bios_init_timer(2, 0x8000, 0x1000 | 0x0100);
  bios_enable_timer_irq(2);
  for (int i = 0; i < 5; ++i) bios_wait_event(wait);
  out[13] = s_timer_hits;
  bios_puts("kernel: done");
  return 0;
}
