/* A self-modifying routine: copies a small function into a RAM buffer,
   patches its immediate and calls it. The copy exists only in RAM, so it
   runs in the interpreter; until the runtime has one the host runner only
   checks that native code hands control to the copy's address. */
#include "guest.h"

static uint32_t code_buf[8] __attribute__((aligned(16)));

int main(void) {
  /* addiu v0, zero, 0x1234 ; jr ra ; nop */
  code_buf[0] = 0x24021234u;
  code_buf[1] = 0x03E00008u;
  code_buf[2] = 0;
  code_buf[0] = (code_buf[0] & 0xFFFF0000u) | 0x0077u; /* patch the immediate */
  uint32_t (*fn)(void) = (uint32_t (*)(void))(uintptr_t)code_buf;
  GUEST_RESULTS[0] = (uint32_t)(uintptr_t)code_buf;
  GUEST_RESULTS[1] = fn();
  return 0;
}
