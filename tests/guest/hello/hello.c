/* The smallest guest program: proves the tool chain and the translation. */
#include "guest.h"

int main(void) {
  GUEST_RESULTS[0] = 0x600DF00Du;
  return 42;
}
