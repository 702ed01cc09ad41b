/* The benchmark's guest program: loops_main.c's loops (the loop tests run
   that one) in a program that also boots from a disc. Called by the host
   runner as a function: GUEST_RESULTS[0] selects the loop (0 compute,
   1 table, 2 calls), [1] is the pass count; the loop's result goes to
   [2]. Booted from a disc by our BIOS, where the host gives no pass count
   ([1] is 0 in the RAM the machine powered on with): the selection and the
   count are the two words of cdrom:\LOOPS.CFG;1, and the loop runs
   between the TTY lines "loops: start" and "loops: end <result in hex>",
   which the session benchmark times. */
#include "bios_api.h"
#include "guest.h"
#include "loops.h"

/* Written by the table loop and by the BIOS's file read: on a page of
   their own, apart from the program's code, as a game keeps its data (a
   store into a page of compiled code has every call of its functions
   checked again). */
static uint32_t table[LOOPS_TABLE_WORDS] __attribute__((aligned(4096)));
static uint32_t cfg[512];

static uint32_t run(uint32_t which, uint32_t n) {
  if (which == 0) return loops_compute(n, 1103515245u);
  if (which == 1) {
    for (uint32_t i = 0; i < LOOPS_TABLE_WORDS; ++i) table[i] = i * 2654435761u;
    return loops_table(n, table);
  }
  return loops_calls(n);
}

int main(void) {
  uint32_t which = GUEST_RESULTS[0], n = GUEST_RESULTS[1];
  if (n != 0) {
    GUEST_RESULTS[2] = run(which, n);
    return 0;
  }
  const int fd = bios_open("cdrom:\\LOOPS.CFG;1", 1);
  if (fd < 0 || bios_read(fd, cfg, sizeof cfg) < 8) {
    bios_printf("loops: no LOOPS.CFG\n");
    return 1;
  }
  bios_close(fd);
  which = cfg[0];
  n = cfg[1];
  bios_printf("loops: start\n");
  const uint32_t r = run(which, n);
  bios_printf("loops: end %08x\n", r);
  GUEST_RESULTS[2] = r;
  return 0;
}
