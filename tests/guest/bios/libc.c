/* The C library of the kernel's A0 table, called the way a game calls it.
   TTY: the printf lines the runner compares with its own formatting, then
   "no function" for a B0 entry without a function.
   Results: 0 string checks passed (bit per check), 1 heap checks, 2
   SaveState/RestoreState (1 when longjmp came back with 7), 3-6 four
   rand() values after srand(1), 7 qsort+bsearch (found index), 8 B0:11's
   answer, 9 GetSystemInfo(2), 10 what a SYSCALL with a0 = 7 left in v0
   (0: the kernel answered it). */
#include "bios_api.h"
#include "guest.h"

static int cmp_int(const void* a, const void* b) { return *(const int*)a - *(const int*)b; }

static BiosJmpBuf s_jmp;
static volatile int s_jumped;

/* Nested frames that RestoreState leaves behind. */
static int deep(int n) {
  if (n == 0) {
    bios_restore_state(&s_jmp, 7);
    return 0;
  }
  return deep(n - 1) + 1;
}

int main(void) {
  volatile uint32_t* out = GUEST_RESULTS;
  for (int i = 0; i < 16; ++i) out[i] = 0;

  bios_printf("printf: %d %i %u %x %X %c %s %%\n", -42, 17, 3000000000u, 0xBEEFu, 0xCAFEu, 'Q', "text");
  bios_printf("printf: [%5d] [%-5d] [%05d] [%.3d] [%8.3x] [%-6s] [%.2s]\n", 42, 42, 42, 7, 0x1Fu, "ab", "xyz");
  bios_printf("printf: %ld %hd %lx %p\n", -123456L, (short)-2, 0xFFFFFFFFUL, (void*)0x80010000u);

  uint32_t ok = 0;
  char buf[32];
  if (bios_strlen("hello") == 5) ok |= 1;
  if (bios_strcmp("abc", "abd") < 0 && bios_strcmp("b", "a") > 0 && bios_strcmp("x", "x") == 0) ok |= 2;
  bios_strcpy(buf, "copied");
  if (bios_strcmp(buf, "copied") == 0) ok |= 4;
  if (bios_strtol("-0x1F", 0, 0) == -31 && bios_strtol("777", 0, 8) == 511 && bios_atoi("  123x") == 123) ok |= 8;
  bios_memset(buf, 'z', 8);
  buf[8] = 0;
  if (bios_strcmp(buf, "zzzzzzzz") == 0) ok |= 16;
  bios_memcpy(buf, "0123456789", 11);
  if (bios_strcmp(buf, "0123456789") == 0) ok |= 32;
  out[0] = ok;

  /* The heap: none before InitHeap, then blocks that do not overlap and
     come back after free. */
  uint32_t heap = 0;
  if (bios_malloc(16) == 0) heap |= 1;
  bios_init_heap((void*)0x80100000u, 0x8000);
  uint8_t* a = bios_malloc(100);
  uint8_t* b = bios_malloc(200);
  if (a && b && (a + 100 <= b || b + 200 <= a)) heap |= 2;
  bios_free(a);
  uint8_t* c = bios_malloc(64);
  if (c == a) heap |= 4;
  uint32_t* z = bios_calloc(10, 4);
  int zero = z != 0;
  for (int i = 0; z && i < 10; ++i) zero &= z[i] == 0;
  if (zero) heap |= 8;
  b[0] = 0x5A;
  b[199] = 0xA5;
  uint8_t* b2 = bios_realloc(b, 1000);
  if (b2 && b2[0] == 0x5A && b2[199] == 0xA5) heap |= 16;
  if (bios_malloc(0x10000) == 0) heap |= 32;
  out[1] = heap;

  s_jumped = 0;
  const int r = bios_save_state(&s_jmp);
  if (r == 0) {
    s_jumped = 1;
    deep(5);
  }
  out[2] = (r == 7 && s_jumped) ? 1 : 0;

  bios_srand(1);
  for (int i = 0; i < 4; ++i) out[3 + i] = (uint32_t)bios_rand();

  int v[8] = {42, 7, 19, -3, 100, 0, 56, 7};
  bios_qsort(v, 8, sizeof v[0], cmp_int);
  int key = 56;
  int* f = bios_bsearch(&key, v, 8, sizeof v[0], cmp_int);
  int sorted = 1;
  for (int i = 1; i < 8; ++i) sorted &= v[i - 1] <= v[i];
  out[7] = (sorted && f) ? (uint32_t)(f - v) : 0xFFFFFFFFu;

  out[8] = bios_unassigned_b0_11();
  out[9] = bios_get_system_info(2);
  out[10] = (uint32_t)bios_syscall(7);
  bios_puts("libc: done");
  return 0;
}
