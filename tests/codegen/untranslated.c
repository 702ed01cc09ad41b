/* A function reached only through a pointer: translated without a symbol
   list, the generator cannot find it and leaves it to the interpreter.
   The program must still run: the native call hands the target to the
   dispatcher, whose fallbacks interpret it, and its return comes back to
   main's native continuation. */
#include "guest.h"

static int twice_plus_one(int x) { return 2 * x + 1; }

int (*volatile g_fn)(int) = twice_plus_one;

int main(void) {
  GUEST_RESULTS[0] = (uint32_t)g_fn(20);
  GUEST_RESULTS[1] = (uint32_t)g_fn((int)GUEST_RESULTS[0]);
  return 7;
}
