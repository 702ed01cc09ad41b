/* Programs that wedge on purpose, one per run (the runner's GUEST_PARAM
   word chooses), each after a second of ordinary frames:
     1 a wait for the next vertical-blank callback with every interrupt
       line masked: no interrupt comes, so the count never moves;
     2 a spin on root counter 0's line in I_STAT while the counter runs
       with its interrupt off: the bit never changes;
     3 a switch to a thread that was closed: nothing runs in its place and
       the flag it would set (WEDGE_DONE) stays 0;
     4 the spin of wedge 2 with interrupts on: the vertical blank is still
       taken (its callback counts on) while the loop waits.
   Wedges 1 to 3 take no interrupt: wedges 2 and 3 stand in a critical
   section (interrupts held off in the CPU), wedge 1 masks the lines at the
   interrupt controller. In wedge 4 each vertical blank runs the kernel's
   rewritable acknowledge slot through the interpreter, the few
   instructions the watchdog must not take for the game's progress.
   Each wedge stands in its own function, which neither stores nor calls
   while it waits, until the runner (as a debugger would) unmasks the line,
   turns the counter's interrupt on or sets the flag. Then the program
   prints "wedge: done".
   Results (GUEST_RESULTS words): 0 the wedge that ran, 1 the vertical
   blanks counted at the end, 2 ChangeThread's answer (wedge 3), 3 the
   frames counted before the wedge. */
#include "bios_api.h"
#include "devices.h"
#include "guest.h"

#define IRQ_VBLANK (1u << 0)
#define IRQ_TIMER0 (1u << 4)
/* The word the dead thread would have set. */
#define WEDGE_DONE (*(volatile uint32_t*)0x80180008u)

static volatile uint32_t s_vblanks;
static volatile uint32_t s_sink[64];
static uint32_t s_main_thread;

static void on_vblank(void) { s_vblanks++; }

/* A second of frames with work that changes: one of five functions, each
   with its own store, chosen by the frame. */
#define BUSY(n)                                              \
  __attribute__((noinline)) static uint32_t busy##n(uint32_t i) { \
    s_sink[(i + n) & 63] = i;                                \
    return s_sink[(i * 7 + n) & 63] + n;                     \
  }
BUSY(0)
BUSY(1)
BUSY(2)
BUSY(3)
BUSY(4)
static uint32_t (*const s_busy[5])(uint32_t) = {busy0, busy1, busy2, busy3, busy4};
static uint32_t busy_frame(uint32_t i) { return s_busy[s_vblanks % 5](i); }

__attribute__((noinline)) void wedge_masked_vblank(void) {
  const uint32_t mask = I_MASK;
  I_MASK = 0;
  const uint32_t seen = s_vblanks;
  while (s_vblanks == seen) {
  }
  I_MASK = mask | IRQ_VBLANK;
}

/* Root counter 0 runs to its target with its interrupt off; the loop waits
   for its line in I_STAT. Inlined, so the spin stands in the wedge's own
   function. */
__attribute__((always_inline)) static inline void spin_on_counter_line(void) {
  I_STAT = ~IRQ_TIMER0;
  T_TARGET(0) = 2000;
  T_MODE(0) = 0x0008; /* reset at the target, no interrupt */
  while (!(I_STAT & IRQ_TIMER0)) {
  }
  I_STAT = ~IRQ_TIMER0;
  T_MODE(0) = 0;
}

__attribute__((noinline)) void wedge_counter_bit(void) {
  const int crit = bios_enter_critical();
  spin_on_counter_line();
  if (crit) bios_exit_critical();
}

__attribute__((noinline)) void wedge_counter_bit_irqs_on(void) {
  const uint32_t mask = I_MASK;
  I_MASK = (mask & ~IRQ_TIMER0) | IRQ_VBLANK; /* the counter's line is only polled */
  spin_on_counter_line();
  I_MASK = mask;
}

static void dead_worker(void) {
  WEDGE_DONE = 1;
  for (;;) bios_change_thread(s_main_thread);
}

__attribute__((noinline)) int wedge_dead_thread(void) {
  s_main_thread = 0xFF000000u;
  const int crit = bios_enter_critical();
  const uint32_t t = bios_open_thread(dead_worker, 0x80120000u, 0);
  bios_close_thread(t);
  const int answer = bios_change_thread(t);
  while (!WEDGE_DONE) {
  }
  if (crit) bios_exit_critical();
  return answer;
}

int main(void) {
  volatile uint32_t* out = GUEST_RESULTS;
  const uint32_t wedge = GUEST_PARAM;
  for (int i = 0; i < 4; ++i) out[i] = 0;
  WEDGE_DONE = 0;
  const uint32_t cb = bios_open_event(EV_CLASS_VBLANK, EV_SPEC_INT, EV_MODE_CALL, on_vblank);
  bios_enable_event(cb);
  uint32_t acc = 0;
  while (s_vblanks < 60) acc += busy_frame(acc + s_vblanks);
  out[3] = s_vblanks;
  int answer = 0;
  if (wedge == 1) wedge_masked_vblank();
  if (wedge == 2) wedge_counter_bit();
  if (wedge == 3) answer = wedge_dead_thread();
  if (wedge == 4) wedge_counter_bit_irqs_on();
  /* A few frames more after it. */
  const uint32_t after = s_vblanks;
  while (s_vblanks < after + 30) acc += busy_frame(acc + s_vblanks);
  out[0] = wedge;
  out[1] = s_vblanks;
  out[2] = (uint32_t)answer;
  bios_puts("wedge: done");
  return (int)(acc & 1u);
}
