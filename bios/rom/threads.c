/* Kernel tables, threads, interrupt handler chains and the C side of the
   exception handler. */
#include "kernel.h"

uint32_t k_get_sr(void);
int k_cd_irq_chained(void);

/* ---- Kernel allocations: TCBs, ECBs, open files; never freed, the pool
   starts again at every boot attempt. ---- */
static uint32_t s_alloc_next = K_ALLOC_BASE;

void* k_alloc(uint32_t bytes) {
  bytes = (bytes + 7u) & ~7u;
  if (bytes > K_ALLOC_END - s_alloc_next) return NULL;
  void* p = (void*)s_alloc_next;
  s_alloc_next += bytes;
  k_memset(p, 0, bytes);
  return p;
}

void* k_alloc_kernel_memory(uint32_t n) { return n ? k_alloc(n) : NULL; }
void k_free_kernel_memory(void* p) { (void)p; }

static IntRp* s_chain[4];
static Pcb* s_pcb;

/* The TCB and ECB tables with room for tcbs threads and events events.
   Entries of the previous tables are carried over (the boot thread and
   the events already open keep their handles). reset_pool starts the
   allocations afresh (a new boot attempt). */
static void init_tables(uint32_t tcbs, uint32_t events, int reset_pool) {
  const uint32_t sr = k_irq_off();
  Tcb* old_t = (Tcb*)K_TCB_PTR;
  uint32_t old_tn = old_t ? K_TCB_SIZE / sizeof(Tcb) : 0;
  Ecb* old_e = (Ecb*)K_ECB_PTR;
  uint32_t old_en = old_e ? K_ECB_SIZE / sizeof(Ecb) : 0;
  uint32_t cur = s_pcb && s_pcb->current && old_t ? (uint32_t)(s_pcb->current - old_t) : 0;
  static Tcb s_boot_tcb_copy;
  static Ecb s_ecb_copy[16];
  uint32_t keep_e = old_en < 16 ? old_en : 16;
  if (cur >= old_tn) cur = 0;
  /* The pool may be handed out again: keep what must survive aside. */
  if (old_t && cur < old_tn) s_boot_tcb_copy = old_t[cur];
  for (uint32_t i = 0; i < keep_e; ++i) s_ecb_copy[i] = old_e[i];
  if (reset_pool) s_alloc_next = K_ALLOC_BASE;
  if (!s_pcb || reset_pool) s_pcb = k_alloc(sizeof(Pcb));
  Tcb* t = k_alloc(tcbs * sizeof(Tcb));
  Ecb* e = k_alloc(events * sizeof(Ecb));
  for (uint32_t i = 0; i < tcbs; ++i) t[i].status = TCB_FREE;
  if (old_t && cur < tcbs) t[cur] = s_boot_tcb_copy;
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
  K_EXCB_PTR = (uint32_t)s_chain;
  K_EXCB_SIZE = sizeof s_chain;
  k_irq_restore(sr);
}

void k_init_tables(uint32_t tcbs, uint32_t events) {
  /* What a SYSTEM.CNF may ask for; the pool holds both sets of tables. */
  if (tcbs < 1 || tcbs > 32) tcbs = 4;
  if (events < 1 || events > 128) events = 16;
  init_tables(tcbs, events, 0);
}

void k_boot_tables(void) {
  K_TCB_PTR = 0;
  K_ECB_PTR = 0;
  s_pcb = NULL;
  for (int i = 0; i < 4; ++i) s_chain[i] = NULL;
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

/* ---- Interrupt handler chains ---- */
int k_sys_enq_int_rp(int priority, IntRp* rp) {
  if (priority < 0 || priority > 3 || !rp) return 0;
  for (IntRp* r = s_chain[priority]; r; r = r->next)
    if (r == rp) return 1;
  rp->next = s_chain[priority];
  s_chain[priority] = rp;
  return 1;
}

int k_sys_deq_int_rp(int priority, IntRp* rp) {
  if (priority < 0 || priority > 3 || !rp) return 0;
  for (IntRp** p = &s_chain[priority]; *p; p = &(*p)->next)
    if (*p == rp) {
      *p = rp->next;
      rp->next = NULL;
      return 1;
    }
  return 0;
}

/* ---- The exception ---- */
uint32_t k_irq_pending;
static JmpBuf* s_custom_exit;

void k_set_default_exit(void) { s_custom_exit = NULL; }
void k_set_custom_exit(JmpBuf* buf) { s_custom_exit = buf; }

/* Runs on the exception stack with interrupts off; the interrupted context
   is in tcb. Interrupts go through the chains, priority 0 first; the
   SYSCALLs the runtime does not serve itself return 0 at the next
   instruction; anything else is reported and skipped. */
void k_exc_dispatch(Tcb* tcb) {
  const uint32_t code = (tcb->cause >> 2) & 0x1Fu;
  if (code == 0) {
    k_irq_pending = I_STAT & I_MASK;
    for (int p = 0; p < 4; ++p) {
      IntRp* r = s_chain[p];
      while (r) {
        IntRp* next = r->next;  /* a handler may take itself off the chain */
        if (r->func1) {
          const uint32_t v = r->func1();
          if (v && r->func2) r->func2(v);
        }
        r = next;
      }
    }
    if (s_custom_exit) k_restore_state(s_custom_exit, 1);
    return;
  }
  if (code == 8) {
    tcb->epc += 4;
    tcb->reg[2] = 0;
    return;
  }
  k_printf("kernel: exception %u at %08X (cause %08X), instruction skipped\n", (unsigned)code,
           (unsigned)tcb->epc, (unsigned)tcb->cause);
  tcb->epc += 4;
}

void* k_get_c0_table(void) {
  extern void* c0_table[];
  return c0_table;
}

void* k_get_b0_table(void) {
  extern void* b0_table[];
  return b0_table;
}
