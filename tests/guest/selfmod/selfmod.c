/* Self-modifying code, both kinds a game uses:
   - a small function built in a RAM buffer past the executable, patched and
     called; it exists only in RAM, so only the interpreter can run it;
   - a compiled function of the program's own text whose immediate is
     rewritten in place, called, and put back: while its bytes differ from
     what was compiled it must run interpreted, afterwards natively again.
   Results: [0] buffer address, [1] buffer function, [2] patch_me before,
   [3] patch_me rewritten, [4] patch_me restored, [5] patch_me's address. */
#include "guest.h"

/* addiu v0, zero, 0x1234 ; jr ra ; nop — in the text, with a known layout. */
__asm__(".text\n"
        ".globl patch_me\n"
        ".type patch_me, @function\n"
        ".set push\n"
        ".set noreorder\n"
        "patch_me:\n"
        "  addiu $2, $0, 0x1234\n"
        "  jr $31\n"
        "  nop\n"
        ".set pop\n"
        ".size patch_me, .-patch_me\n");
uint32_t patch_me(void);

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

  volatile uint32_t* text = (volatile uint32_t*)(uintptr_t)patch_me;
  const uint32_t original = text[0];
  GUEST_RESULTS[2] = patch_me();
  text[0] = (original & 0xFFFF0000u) | 0x0055u;
  GUEST_RESULTS[3] = patch_me();
  text[0] = original;
  GUEST_RESULTS[4] = patch_me();
  GUEST_RESULTS[5] = (uint32_t)(uintptr_t)patch_me;
  return 0;
}
