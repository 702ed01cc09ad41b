/* Root counters (B0:02-06, C0:0A) and the kernel's counter and vertical
   blank handler: each pending counter line is acknowledged and its event
   (class 0xF2000000 + n, event_spec 0x0002) delivered; counter 3 is the vertical
   blank. The acknowledge is code in the kernel's RAM that ChangeClearRCnt
   rewrites: a store to I_STAT, or a NOP when the program acknowledges the
   line itself. */
#include "kernel.h"

#define ACK_STORE 0xAD091070u /* sw t1, 0x1070(t0) */
#define RCNT_SLOT(n) (0x000027B4u + 16u * (uint32_t)(n) + 8u)
#define VBLANK_SLOT (0x0000281Cu + 8u)

typedef void (*AckFn)(void);
static volatile AckFn s_ack[4] = {(AckFn)0x000027B4u, (AckFn)0x000027C4u, (AckFn)0x000027D4u, (AckFn)0x0000281Cu};

static uint32_t rcnt_irq(void) {
  const uint32_t p = k_irq_pending;
  for (int n = 0; n < 3; ++n) {
    if (!(p & IRQ_TIMER(n))) continue;
    s_ack[n]();
    k_deliver_event(EVCLASS_RCNT(n), EVSPEC_INT);
  }
  if (p & IRQ_VBLANK) {
    s_ack[3]();
    k_deliver_event(EVCLASS_RCNT(3), EVSPEC_INT);
    k_cd_irq_watchdog();
  }
  return 0;
}

static IntRp s_rcnt_rp = {NULL, NULL, rcnt_irq, 0};

/* C0:00: the counter and vertical blank handler at the given priority. */
void k_enqueue_timer_and_vblank_irqs(int priority) { k_sys_enq_int_rp(priority, &s_rcnt_rp); }

void k_rcnt_init(void) {
  for (int n = 0; n < 3; ++n) {
    T_MODE(n) = 0;
    T_TARGET(n) = 0;
  }
  for (int n = 0; n < 3; ++n) *(volatile uint32_t*)RCNT_SLOT(n) = ACK_STORE;
  *(volatile uint32_t*)VBLANK_SLOT = ACK_STORE;
  k_enqueue_timer_and_vblank_irqs(1);
}

/* C0:0A ChangeClearRCnt(counter, flag): whether the kernel acknowledges the
   counter's line; the previous setting. */
int k_change_clear_rcnt(int t, int flag) {
  if (t < 0 || t > 3) return 0;
  volatile uint32_t* w = (volatile uint32_t*)(t < 3 ? RCNT_SLOT(t) : VBLANK_SLOT);
  const int old = *w == ACK_STORE;
  *w = flag ? ACK_STORE : 0u;
  return old;
}

/* B0:02 init_timer(counter, target, flags): flags 0x1000 interrupt at the
   target, 0x0100 the counter's second clock source, 0x0010 the gate. The
   counter restarts at the target. */
int k_init_timer(int t, uint32_t reload, uint32_t flags) {
  if (t < 0 || t > 2) return 0;
  uint16_t mode = 0x0048u; /* reset at the target, repeated interrupts */
  if (flags & 0x1000u) mode |= 0x0010u;
  if (flags & 0x0100u) mode |= 0x0100u;
  if (flags & 0x0010u) mode |= 0x0001u;
  T_MODE(t) = 0;
  T_TARGET(t) = (uint16_t)reload;
  T_MODE(t) = mode;
  return 1;
}

uint32_t k_get_timer(int t) { return (t >= 0 && t <= 2) ? T_COUNT(t) : 0; }

static uint32_t line_of(int t) { return t == 3 ? IRQ_VBLANK : (t >= 0 && t < 3) ? IRQ_TIMER(t) : 0; }

int k_enable_timer_irq(int t) {
  if (!line_of(t)) return 0;
  I_MASK |= line_of(t);
  return 1;
}

int k_disable_timer_irq(int t) {
  if (!line_of(t)) return 0;
  I_MASK &= ~line_of(t);
  return 1;
}

int k_restart_timer(int t) {
  if (t < 0 || t > 2) return 0;
  T_COUNT(t) = 0;
  return 1;
}
