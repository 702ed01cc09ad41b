/* The C side of the exception handler and what hangs on it: the handler
   chains (C0:02 SysEnqIntRP, 03 SysDeqIntRP), the system-call handler
   (C0:01 EnqueueSyscallHandler), the default interrupt handler (C0:0C
   InitDefInt, 0D SetIrqAutoAck), the exit of an interrupt (B0:18, 19),
   the vector (C0:07 InstallExceptionHandlers) and the kernel's variables
   (C0:09 SysInitKernelVariables).
   Every exception walks the chains, priority 0 first. An interrupt
   handler looks at k_irq_pending (the lines pending and enabled when the
   interrupt was taken, 0 for any other exception); a handler whose first
   function answers nonzero has its second one called with that answer and
   takes the exception. An exception other than an interrupt that no
   handler takes calls the A0 table's entry 40h: the kernel's own ends the
   program; a program's replacement that returns has taken the
   exception. */
#include "kernel.h"

#define EVCLASS_EXCEPTION 0xF0000010u
#define EVSPEC_UNKNOWN 0x4000u
#define EVSPEC_TRAP 0x1000u
#define LINES 11

static IntRp* s_chain[4];
static JmpBuf* s_custom_exit;
static uint32_t s_exc_code;
static Tcb* s_exc_tcb;
static uint32_t s_auto_ack;
uint32_t k_irq_pending;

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

void k_set_default_exit(void) { s_custom_exit = NULL; }
void k_set_custom_exit(JmpBuf* buf) { s_custom_exit = buf; }

/* ---- The system call ---- */
/* The runtime serves SYSCALL 1-3 (the critical section and ChangeThread)
   itself; what reaches the kernel is 0, which does nothing, or a number
   the console's kernel does not know, which it announces as an event.
   Either returns 0 after the SYSCALL. */
static uint32_t syscall_taken(void) { return s_exc_code == 8; }

static uint32_t syscall_serve(uint32_t v) {
  (void)v;
  if (s_exc_tcb->reg[4] >= 4) k_deliver_event(EVCLASS_EXCEPTION, EVSPEC_UNKNOWN);
  s_exc_tcb->reg[2] = 0;
  s_exc_tcb->epc += 4;
  return 0;
}

static IntRp s_syscall_rp = {NULL, syscall_serve, syscall_taken, 0};

void k_enqueue_syscall_handler(int priority) { k_sys_enq_int_rp(priority, &s_syscall_rp); }

/* ---- The default interrupt handler ---- */
/* Each line still pending when the chains reach it is delivered as an
   event of its hardware class, spec 0x1000, and acknowledged where
   SetIrqAutoAck asked for it. By default nothing is acknowledged here: a
   device may raise its line again while the chain runs (the drive answers
   its next response as soon as the last one is taken), and an
   acknowledge here would take that interrupt from the device's own
   handler, which sees it at the next exception instead. */
static const uint32_t kLineClass[LINES] = {
    0xF0000001u, /* vertical blank */
    0xF0000002u, /* GPU */
    0xF0000003u, /* CD-ROM */
    0xF0000004u, /* DMA */
    0xF0000005u, 0xF0000006u, 0xF0000007u, /* root counters 0-2 */
    0xF0000008u, /* controllers and cards */
    0xF000000Bu, /* SIO */
    0xF0000009u, /* SPU */
    0xF000000Au, /* lightpen and expansion */
};

static uint32_t default_interrupt(void) {
  if (s_exc_code != 0) return 0;
  const uint32_t pending = I_STAT & I_MASK & ((1u << LINES) - 1u);
  for (int n = 0; n < LINES; ++n) {
    const uint32_t bit = 1u << n;
    if (!(pending & bit)) continue;
    if (s_auto_ack & bit) I_STAT = ~bit;
    k_deliver_event(kLineClass[n], EVSPEC_TRAP);
  }
  return 0;
}

static IntRp s_defint_rp = {NULL, NULL, default_interrupt, 0};

void k_init_def_int(int priority) { k_sys_enq_int_rp(priority, &s_defint_rp); }

/* C0:0D SetIrqAutoAck(line, flag): the previous setting. */
int k_set_irq_auto_ack(int line, int flag) {
  if (line < 0 || line >= LINES) return 0;
  const uint32_t bit = 1u << line;
  const int old = (s_auto_ack & bit) != 0;
  if (flag) s_auto_ack |= bit;
  else s_auto_ack &= ~bit;
  return old;
}

/* ---- The exception ---- */
/* Runs on the exception stack with interrupts off; the interrupted context
   is in tcb, the current TCB. */
void k_exc_dispatch(Tcb* tcb) {
  s_exc_tcb = tcb;
  s_exc_code = (tcb->cause >> 2) & 0x1Fu;
  k_irq_pending = s_exc_code == 0 ? I_STAT & I_MASK : 0;
  int taken = 0;
  for (int p = 0; p < 4; ++p) {
    IntRp* r = s_chain[p];
    while (r) {
      IntRp* next = r->next; /* a handler may take itself off the chain */
      if (r->func1) {
        const uint32_t v = r->func1();
        if (v) {
          taken = 1;
          if (r->func2) r->func2(v);
        }
      }
      r = next;
    }
  }
  if (s_exc_code == 0) {
    if (s_custom_exit) k_restore_state(s_custom_exit, 1);
    return;
  }
  if (taken) return;
  /* A0:40 called from here, on the exception stack, through the table as
     it is now: a program that replaced the entry to catch the exception
     gets the call. When the call returns, the exception returns as a
     handled one does, to the EPC the function left in the TCB. */
  k_log("kernel: unresolved exception %u at %08X (cause %08X)\n", (unsigned)s_exc_code, (unsigned)tcb->epc,
        (unsigned)tcb->cause);
  extern void* a0_table[];
  ((void (*)(void))a0_table[0x40])();
}

/* C0:07 InstallExceptionHandlers: the RAM exception vector, lui k0, 0 /
   addiu k0, k0, 0x500 (the exception entry) / jr k0 / nop. */
void k_install_exception_handlers(void) {
  K_WORD(0x80) = 0x3C1A0000u;
  K_WORD(0x84) = 0x275A0500u;
  K_WORD(0x88) = 0x03400008u;
  K_WORD(0x8C) = 0;
}

/* C0:09 SysInitKernelVariables: the handler chains empty, the default exit,
   no line acknowledged by the default handler. */
void k_sys_init_kernel_variables(void) {
  for (int i = 0; i < 4; ++i) s_chain[i] = NULL;
  s_custom_exit = NULL;
  s_auto_ack = 0;
  K_EXCB_PTR = (uint32_t)s_chain;
  K_EXCB_SIZE = sizeof s_chain;
}

void* k_get_c0_table(void) {
  extern void* c0_table[];
  return c0_table;
}

void* k_get_b0_table(void) {
  extern void* b0_table[];
  return b0_table;
}
