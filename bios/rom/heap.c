/* The two heaps: the program's (A0:33 malloc, 34 free, 37 calloc, 38
   realloc, 39 InitHeap) and the kernel's (B0:00 alloc_kernel_memory, 01
   free_kernel_memory, C0:08 SysInitMemory), where the kernel also keeps
   its thread and event tables. Blocks lie in address order, each behind a
   header whose first word is its size in bytes (a multiple of 8, header
   included) with bit 0 set while in use. Free neighbours are merged as the
   allocator walks over them. Until InitHeap is called the program has no
   heap and malloc returns 0. */
#include "kernel.h"

#define USED 1u
#define HDR 8u /* keeps the 8-byte alignment of every block */

typedef struct Heap {
  uint8_t* base;
  uint32_t size;
} Heap;

static Heap s_user, s_kernel;

static void heap_init(Heap* hp, void* base, uint32_t size) {
  uint32_t b = ((uint32_t)base + 7u) & ~7u;
  uint32_t skip = b - (uint32_t)base;
  if (!base || size <= skip + 2 * HDR) {
    hp->base = NULL;
    hp->size = 0;
    return;
  }
  hp->base = (uint8_t*)b;
  hp->size = (size - skip) & ~7u;
  *(uint32_t*)hp->base = hp->size;  /* one free block */
}

static uint32_t* next_block(uint32_t* h) { return (uint32_t*)((uint8_t*)h + (*h & ~USED)); }
static int inside(const Heap* hp, uint32_t* h) { return (uint8_t*)h < hp->base + hp->size; }

static void* heap_alloc(Heap* hp, uint32_t n) {
  if (!hp->base || n == 0 || n > hp->size) return NULL;
  const uint32_t need = ((n + 7u) & ~7u) + HDR;
  for (uint32_t* h = (uint32_t*)hp->base; inside(hp, h); h = next_block(h)) {
    if (*h & USED) continue;
    for (uint32_t* nx = next_block(h); inside(hp, nx) && !(*nx & USED); nx = next_block(h)) *h += *nx;
    if (*h < need) continue;
    if (*h - need >= 2 * HDR) {
      uint32_t* rest = (uint32_t*)((uint8_t*)h + need);
      *rest = *h - need;
      *h = need;
    }
    *h |= USED;
    return (uint8_t*)h + HDR;
  }
  return NULL;
}

/* A pointer that is no block of the heap is ignored. */
static uint32_t* header_of(const Heap* hp, void* p) {
  if (!hp->base || (uint8_t*)p < hp->base + HDR || (uint8_t*)p >= hp->base + hp->size || ((uint32_t)p & 7u))
    return NULL;
  uint32_t* h = (uint32_t*)((uint8_t*)p - HDR);
  return (*h & USED) ? h : NULL;
}

static void heap_free(Heap* hp, void* p) {
  uint32_t* h = header_of(hp, p);
  if (h) *h &= ~USED;
}

/* ---- The program's heap ---- */
void k_init_heap(void* base, uint32_t size) { heap_init(&s_user, base, size); }
void* k_malloc(uint32_t n) { return heap_alloc(&s_user, n); }
void k_free(void* p) { heap_free(&s_user, p); }

void* k_calloc(uint32_t n, uint32_t size) {
  if (size && n > 0xFFFFFFFFu / size) return NULL;
  void* p = k_malloc(n * size);
  if (p) k_memset(p, 0, n * size);
  return p;
}

void* k_realloc(void* p, uint32_t n) {
  if (!p) return k_malloc(n);
  uint32_t* h = header_of(&s_user, p);
  if (!h) return NULL;
  if (n == 0) {
    k_free(p);
    return NULL;
  }
  const uint32_t have = (*h & ~USED) - HDR;
  if (have >= n) return p;
  void* q = k_malloc(n);
  if (!q) return NULL;
  k_memcpy(q, p, have);
  k_free(p);
  return q;
}

/* ---- The kernel's memory ---- */
/* C0:08 SysInitMemory(address, size): the kernel's heap afresh; what was
   allocated before stays where it is and is never handed out again. */
void k_sys_init_memory(void* base, uint32_t size) { heap_init(&s_kernel, base, size); }

/* Zero-filled, as the tables need them. */
void* k_alloc(uint32_t bytes) {
  void* p = heap_alloc(&s_kernel, bytes);
  if (p) k_memset(p, 0, (bytes + 7u) & ~7u);
  return p;
}

void k_release(void* p) { heap_free(&s_kernel, p); }

void* k_alloc_kernel_memory(uint32_t n) { return k_alloc(n); }
void k_free_kernel_memory(void* p) { k_release(p); }
