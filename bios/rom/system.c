/* Small kernel functions: system information and configuration, the RAM
   size, the end of a program (A0:06 exit, 3A SystemErrorExit, 40
   SystemErrorUnresolvedException), the call vectors (A0:45) and the A0
   table (C0:1C), the disc failure report and the reporter of the table
   entries the console has no function for. */
#include "kernel.h"

static uint32_t s_ram_mb = 2;
static uint32_t s_conf_stack = K_DEFAULT_STACK;
static const char kVersion[] = "OpenBIOS for tavrun 1.0";

uint32_t k_ram_size(void) { return s_ram_mb << 20; }

/* A0:9F SetMemSize(megabytes): 2 or 8. */
int k_set_mem_size(int megabytes) {
  if (megabytes != 2 && megabytes != 8) return 0;
  s_ram_mb = (uint32_t)megabytes;
  return 1;
}

/* A0:B4 GetSystemInfo(index): 0 the kernel's date (BCD), 1 its version
   text, 2 the RAM size in KB, anything else 0. */
uint32_t k_get_system_info(int index) {
  switch (index) {
    case 0: return 0x20250101u;
    case 1: return (uint32_t)kVersion;
    case 2: return s_ram_mb * 1024u;
    default: return 0;
  }
}

/* A0:9C SetConf(events, threads, stack top): the event and thread tables
   made again at those sizes (the running thread and the first 16 events
   stay), and the stack a program gets when its header names none. */
void k_set_conf(uint32_t events, uint32_t tcbs, uint32_t stack) {
  k_init_tables(tcbs, events);
  if (stack) s_conf_stack = stack;
}

/* A0:9D GetConf(&events, &threads, &stack top). */
void k_get_conf(uint32_t* events, uint32_t* tcbs, uint32_t* stack) {
  if (events) *events = K_ECB_SIZE / sizeof(Ecb);
  if (tcbs) *tcbs = K_TCB_SIZE / sizeof(Tcb);
  if (stack) *stack = s_conf_stack;
}

uint32_t k_conf_stack(void) { return s_conf_stack; }
void k_reset_conf(void) { s_conf_stack = K_DEFAULT_STACK; }

/* ---- The end of a program ---- */
void k_exit(int code) {
  k_log("kernel: exit(%d)\n", code);
  k_program_end();
}

void k_system_error_exit(int code) {
  k_log("kernel: system error, exit(%d)\n", code);
  k_program_end();
}

/* A0:40, also called by the exception handler (on the exception stack) for
   an exception no handler took: the program ends all the same. */
void k_unresolved_exception(void) {
  k_log("kernel: unresolved exception, the program ends\n");
  k_program_end();
}

/* k_program_end with no program running: the reason on the screen, then
   the boot again. */
void k_no_program(void) {
  k_error_screen("the kernel stopped outside a program");
  k_warm_boot();
}

/* ---- Vectors and tables ---- */
/* A0:45 init_a0_b0_c0_vectors: addiu t0, zero, dispatcher / jr t0 / nop / 0
   at 0xA0, 0xB0 and 0xC0. */
void k_init_vectors(void) {
  extern void a0_dispatch(void), b0_dispatch(void), c0_dispatch(void);
  const uint32_t target[3] = {(uint32_t)a0_dispatch, (uint32_t)b0_dispatch, (uint32_t)c0_dispatch};
  for (uint32_t i = 0; i < 3; ++i) {
    const uint32_t v = 0xA0u + 0x10u * i;
    K_WORD(v) = 0x24080000u | (target[i] & 0xFFFFu);
    K_WORD(v + 4) = 0x01000008u;
    K_WORD(v + 8) = 0;
    K_WORD(v + 12) = 0;
  }
}

/* C0:1C AdjustA0Table: every A0 entry back to the kernel's own function,
   from the table's image in ROM. The boot fills the table so too. */
void k_adjust_a0_table(void) {
  extern void* a0_table[];
  extern const uint32_t __a0tab_load[];
  volatile uint32_t* ram = (volatile uint32_t*)a0_table;
  for (uint32_t i = 0; i < A0_COUNT; ++i) ram[i] = __a0tab_load[i];
}

/* A0:A1 SystemErrorBootOrDiskFailure(kind, code): reported on the TTY; the
   caller decides what follows. */
void k_system_error(int kind, int code) {
  k_log("kernel: boot or disc failure %c:%02X\n", kind >= 0x20 && kind < 0x7F ? kind : '?', (unsigned)code & 0xFFu);
}

/* The entries the console's kernel answers with 0 and nothing else. */
uint32_t k_return_zero(void) { return 0; }

/* The entries of no function (on the console a system error or a jump to
   address 0): reported, answered with 0. */
void k_no_function_print(uint32_t table, uint32_t number) {
  k_log("kernel: no function %02X:%02X\n", (unsigned)table & 0xFFu, (unsigned)number);
}
