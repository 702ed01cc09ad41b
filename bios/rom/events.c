/* Events (B0:07-0D, 20): the event control blocks behind the pointer at
   0x120. A handle is 0xF1000000 plus the block's index; only the index is
   used, and an index beyond the table is no event. */
#include "kernel.h"

uint32_t k_get_sr(void);

static Ecb* ecb_of(uint32_t h) {
  const uint32_t i = h & 0xFFFFu;
  if (!K_ECB_PTR || i >= K_ECB_SIZE / sizeof(Ecb)) return NULL;
  return (Ecb*)K_ECB_PTR + i;
}

/* B0:0B TestEvent at its fixed address 0xBFC0574C: a block that occurred
   is enabled again and the answer is 1. */
__attribute__((section(".text.testevent"))) int k_test_event(uint32_t h) {
  Ecb* e = ecb_of(h);
  if (e && e->status == EV_READY) {
    e->status = EV_ENABLED;
    return 1;
  }
  return 0;
}

/* B0:08 OpenEvent(class, event_spec, mode, handler): the first free block. */
uint32_t k_open_event(uint32_t class_, uint32_t event_spec, uint32_t mode, void (*handler)(void)) {
  Ecb* e = (Ecb*)K_ECB_PTR;
  const uint32_t n = e ? K_ECB_SIZE / sizeof(Ecb) : 0;
  for (uint32_t i = 0; i < n; ++i) {
    if (e[i].status != EV_FREE) continue;
    e[i].class_ = class_;
    e[i].event_spec = event_spec;
    e[i].mode = mode;
    e[i].handler = handler;
    e[i].status = EV_WAIT;
    return EV_HANDLE(i);
  }
  return 0xFFFFFFFFu;
}

int k_close_event(uint32_t h) {
  Ecb* e = ecb_of(h);
  if (!e) return 0;
  e->status = EV_FREE;
  return 1;
}

int k_enable_event(uint32_t h) {
  Ecb* e = ecb_of(h);
  if (!e) return 0;
  if (e->status != EV_FREE) e->status = EV_ENABLED;
  return 1;
}

int k_disable_event(uint32_t h) {
  Ecb* e = ecb_of(h);
  if (!e) return 0;
  if (e->status != EV_FREE) e->status = EV_WAIT;
  return 1;
}

/* B0:0A WaitEvent: 1 once the event occurred (it is enabled again), 0 for
   a block that is not enabled. With interrupts off nothing could deliver
   it, so the wait ends with 0 instead of never. */
int k_wait_event(uint32_t h) {
  Ecb* e = ecb_of(h);
  if (!e) return 0;
  for (;;) {
    if (e->status == EV_READY) {
      e->status = EV_ENABLED;
      return 1;
    }
    if (e->status != EV_ENABLED) return 0;
    if ((k_get_sr() & 0x401u) != 0x401u) return 0;
  }
}

/* B0:07 DeliverEvent(class, event_spec): every enabled block of that class and
   event_spec calls its handler (mode 0x1000) or becomes ready (mode 0x2000). */
void k_deliver_event(uint32_t class_, uint32_t event_spec) {
  Ecb* e = (Ecb*)K_ECB_PTR;
  const uint32_t n = e ? K_ECB_SIZE / sizeof(Ecb) : 0;
  for (uint32_t i = 0; i < n; ++i) {
    if (e[i].status != EV_ENABLED || e[i].class_ != class_ || e[i].event_spec != event_spec) continue;
    if (e[i].mode == EV_MODE_CALL) {
      if (e[i].handler) e[i].handler();
    } else if (e[i].mode == EV_MODE_READY) {
      e[i].status = EV_READY;
    }
  }
}

/* B0:20 UnDeliverEvent(class, event_spec): ready blocks of mode 0x2000 are
   enabled again. */
void k_undeliver_event(uint32_t class_, uint32_t event_spec) {
  Ecb* e = (Ecb*)K_ECB_PTR;
  const uint32_t n = e ? K_ECB_SIZE / sizeof(Ecb) : 0;
  for (uint32_t i = 0; i < n; ++i)
    if (e[i].status == EV_READY && e[i].mode == EV_MODE_READY && e[i].class_ == class_ && e[i].event_spec == event_spec)
      e[i].status = EV_ENABLED;
}
