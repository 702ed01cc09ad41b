/* The kernel's thread and event tables and the threads (B0:0E
   OpenThread, 0F CloseThread; C0:04 get_free_EvCB_slot, 05
   get_free_TCB_slot). The tables live on the kernel's heap. */
#include "kernel.h"

static Pcb* s_pcb;

/* The TCB and ECB tables with room for tcbs threads and events events,
   the previous ones given back to the kernel's heap. The running thread
   keeps its TCB and handle; the first 16 events keep their blocks and
   handles (the drive's events among them); other threads are gone. fresh
   starts without previous tables (the boot). When the heap has no room
   for the new sizes the previous ones are kept and the answer is 0. */
static int init_tables(uint32_t tcbs, uint32_t events, int fresh) {
  const uint32_t sr = k_irq_off();
  Tcb* old_t = fresh ? NULL : (Tcb*)K_TCB_PTR;
  const uint32_t old_tn = old_t ? K_TCB_SIZE / sizeof(Tcb) : 0;
  Ecb* old_e = fresh ? NULL : (Ecb*)K_ECB_PTR;
  const uint32_t old_en = old_e ? K_ECB_SIZE / sizeof(Ecb) : 0;
  uint32_t cur = s_pcb && s_pcb->current && old_t ? (uint32_t)(s_pcb->current - old_t) : 0;
  static Tcb s_tcb_copy;
  static Ecb s_ecb_copy[16];
  const uint32_t keep_e = old_en < 16 ? old_en : 16;
  if (cur >= old_tn) cur = 0;
  /* The new tables may take the old ones' place: what must survive goes
     aside first. */
  if (old_t) s_tcb_copy = old_t[cur];
  for (uint32_t i = 0; i < keep_e; ++i) s_ecb_copy[i] = old_e[i];
  if (fresh || !s_pcb) s_pcb = k_alloc(sizeof(Pcb));
  k_release(old_t);
  k_release(old_e);
  int ok = 1;
  Tcb* t = k_alloc(tcbs * sizeof(Tcb));
  Ecb* e = t ? k_alloc(events * sizeof(Ecb)) : NULL;
  if (!e && old_t) {
    k_release(t);
    ok = 0;
    tcbs = old_tn;
    events = old_en;
    t = k_alloc(tcbs * sizeof(Tcb));
    e = k_alloc(events * sizeof(Ecb));
  }
  for (uint32_t i = 0; i < tcbs; ++i) t[i].status = TCB_FREE;
  if (old_t && cur < tcbs) t[cur] = s_tcb_copy;
  else cur = 0;
  t[cur].status = TCB_ACTIVE;
  for (uint32_t i = 0; i < keep_e && i < events; ++i) e[i] = s_ecb_copy[i];
  s_pcb->current = &t[cur];
  K_PCB_PTR = (uint32_t)s_pcb;
  K_PCB_SIZE = sizeof(Pcb);
  K_TCB_PTR = (uint32_t)t;
  K_TCB_SIZE = tcbs * sizeof(Tcb);
  K_ECB_PTR = (uint32_t)e;
  K_ECB_SIZE = events * sizeof(Ecb);
  k_irq_restore(sr);
  return ok;
}

int k_init_tables(uint32_t tcbs, uint32_t events) {
  /* What a SYSTEM.CNF or SetConf may ask for; the heap holds both sets. */
  if (tcbs < 1 || tcbs > 32) tcbs = 4;
  if (events < 1 || events > 128) events = 16;
  return init_tables(tcbs, events, 0);
}

void k_boot_tables(void) {
  s_pcb = NULL;
  k_sys_init_memory((void*)K_ALLOC_BASE, K_ALLOC_END - K_ALLOC_BASE);
  init_tables(4, 16, 1);
}

/* ---- Threads ---- */
uint32_t k_handle_tcb(uint32_t handle) {
  const uint32_t i = handle & 0xFFFFu;
  if (!K_TCB_PTR || i >= K_TCB_SIZE / sizeof(Tcb)) return 0;
  return K_TCB_PTR + i * (uint32_t)sizeof(Tcb);
}

/* B0:0E OpenThread(pc, sp, gp): a free TCB set to start at pc with
   interrupts enabled; its handle, or -1 when none is free. */
uint32_t k_open_thread(uint32_t pc, uint32_t sp, uint32_t gp) {
  Tcb* t = (Tcb*)K_TCB_PTR;
  const uint32_t n = K_TCB_SIZE / sizeof(Tcb);
  for (uint32_t i = 0; t && i < n; ++i) {
    if (t[i].status != TCB_FREE) continue;
    k_memset(&t[i], 0, sizeof(Tcb));
    t[i].status = TCB_ACTIVE;
    t[i].epc = pc;
    t[i].reg[28] = gp;
    t[i].reg[29] = sp;
    t[i].reg[30] = sp;
    t[i].sr = 0x404u;  /* pushed form of IEc = 1 with the interrupt line enabled */
    return 0xFF000000u | i;
  }
  return 0xFFFFFFFFu;
}

/* B0:0F CloseThread(handle). */
int k_close_thread(uint32_t handle) {
  Tcb* t = (Tcb*)k_handle_tcb(handle);
  if (!t) return 0;
  t->status = TCB_FREE;
  return 1;
}

/* C0:04 get_free_EvCB_slot and C0:05 get_free_TCB_slot: the index of the
   first free block, or -1. */
int k_get_free_ecb_slot(void) {
  Ecb* e = (Ecb*)K_ECB_PTR;
  const uint32_t n = e ? K_ECB_SIZE / sizeof(Ecb) : 0;
  for (uint32_t i = 0; i < n; ++i)
    if (e[i].status == EV_FREE) return (int)i;
  return -1;
}

int k_get_free_tcb_slot(void) {
  Tcb* t = (Tcb*)K_TCB_PTR;
  const uint32_t n = t ? K_TCB_SIZE / sizeof(Tcb) : 0;
  for (uint32_t i = 0; i < n; ++i)
    if (t[i].status == TCB_FREE) return (int)i;
  return -1;
}
