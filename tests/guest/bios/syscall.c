/* SYSCALL out of a branch delay slot and in one, seen from a handler of
   the program's own at the head of the chains (priority 0), which records
   CAUSE and EPC and leaves the call to the kernel's handler.
   Results: 0 handler calls; then for the call out of a slot and the one in
   a slot: 1, 3 CAUSE (branch-delay bit and ExcCode); 2, 4 EPC less the
   SYSCALL's own address; 5 the mark the code after the slot wrote. */
#include "bios_api.h"
#include "guest.h"

static volatile uint32_t s_calls, s_cause[4], s_epc[4];

static uint32_t on_exception(void) {
  uint32_t cause, epc;
  __asm__ volatile("mfc0 %0, $13\n\tmfc0 %1, $14" : "=r"(cause), "=r"(epc));
  if (((cause >> 2) & 0x1Fu) == 8u && s_calls < 4) {
    s_cause[s_calls] = cause & 0x8000007Cu;
    s_epc[s_calls] = epc;
    s_calls++;
  }
  return 0;
}

static BiosIntRp s_rp = {0, 0, on_exception, 0};

/* Each returns the SYSCALL's address. The call in the slot branches to
   the instruction after the slot, so the branch taken or not ends the same
   way; the kernel returns past the SYSCALL. */
static uint32_t call_out_of_slot(void) {
  uint32_t at;
  __asm__ volatile(
      ".set push\n\t.set noreorder\n\t"
      "la %0, 1f\n\t"
      "li $a0, 0x10\n"
      "1:\tsyscall\n\t"
      "nop\n\t"
      ".set pop"
      : "=r"(at)
      :
      : "a0", "v0", "memory");
  return at;
}

static uint32_t call_in_slot(volatile uint32_t* mark) {
  uint32_t at;
  __asm__ volatile(
      ".set push\n\t.set noreorder\n\t"
      "la %0, 1f\n\t"
      "li $a0, 0x10\n\t"
      "b 2f\n"
      "1:\tsyscall\n"
      "2:\tli $t0, 0x5A\n\t"
      "sw $t0, 0(%1)\n\t"
      ".set pop"
      : "=&r"(at)
      : "r"(mark)
      : "a0", "v0", "t0", "memory");
  return at;
}

int main(void) {
  volatile uint32_t* out = GUEST_RESULTS;
  for (int i = 0; i < 8; ++i) out[i] = 0;
  bios_enter_critical();
  bios_sys_enq_int_rp(0, &s_rp);
  bios_exit_critical();
  const uint32_t a = call_out_of_slot();
  const uint32_t b = call_in_slot(&out[5]);
  bios_enter_critical();
  bios_sys_deq_int_rp(0, &s_rp);
  bios_exit_critical();
  out[0] = s_calls;
  out[1] = s_cause[0];
  out[2] = s_epc[0] - a;
  out[3] = s_cause[1];
  out[4] = s_epc[1] - b;
  bios_puts("syscall: done");
  return 0;
}
