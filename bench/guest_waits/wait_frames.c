/* Frames paced by a vertical-blank wait written as programs from outside
   write it: a flag polled with a timeout counted in a register and
   compared with a limit held in another (SLT). No pass of the wait changes
   anything but the counter, yet the compare is not one whose outcome over
   the next passes can be bounded, so the wait skip cannot jump over it.
   In (GUEST_RESULTS words): 0 frames, 1 the timeout limit, 2 the flag: 0
   I_STAT's vertical-blank bit with the interrupt masked, 1 a RAM word that
   the program's own interrupt handler sets.
   Out: 3 the sum of the waits' passes, 4 waits that timed out, 5 the
   frames' work (a value every frame folds into). */
#include "guest.h"

#define I_STAT (*(volatile uint32_t*)0xBF801070u)
#define I_MASK (*(volatile uint32_t*)0xBF801074u)
#define IRQ_VBLANK 1u

volatile uint32_t g_vblank_flag;
void wait_irq_install(void);

__attribute__((noinline)) static int wait_istat(int limit) {
  int t = 0;
  while (!(I_STAT & IRQ_VBLANK))
    if (++t > limit) return -1;
  return t;
}

__attribute__((noinline)) static int wait_flag(int limit) {
  int t = 0;
  while (!g_vblank_flag)
    if (++t > limit) return -1;
  return t;
}

int main(void) {
  volatile uint32_t* io = GUEST_RESULTS;
  const uint32_t frames = io[0];
  const int limit = (int)io[1];
  const uint32_t ram = io[2];
  uint32_t sum = 0, timeouts = 0, x = 1;
  I_MASK = 0;
  I_STAT = ~IRQ_VBLANK;
  if (ram) wait_irq_install();
  for (uint32_t f = 0; f < frames; ++f) {
    int t;
    if (ram) {
      g_vblank_flag = 0;
      t = wait_flag(limit);
    } else {
      t = wait_istat(limit);
      I_STAT = ~IRQ_VBLANK;
    }
    if (t < 0) ++timeouts;
    else sum += (uint32_t)t;
    for (int i = 0; i < 256; ++i) x = x * 1103515245u + 12345u;
  }
  I_MASK = 0;
  io[3] = sum;
  io[4] = timeouts;
  io[5] = x;
  return 0;
}
