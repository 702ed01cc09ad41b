/* The program's heap (A0:33 malloc, 34 free, 37 calloc, 38 realloc, 39
   InitHeap): blocks in address order, each behind a one-word header of its
   size in bytes (a multiple of 8, header included) with bit 0 set while in
   use. Free neighbours are merged as the allocator walks over them. Until
   InitHeap is called there is no heap and malloc returns 0. */
#include "kernel.h"

#define USED 1u
#define HDR 8u /* keeps the 8-byte alignment of every block */

static uint8_t* s_heap;
static uint32_t s_heap_size;

void k_init_heap(void* base, uint32_t size) {
  uint32_t b = ((uint32_t)base + 7u) & ~7u;
  uint32_t skip = b - (uint32_t)base;
  if (!base || size <= skip + 2 * HDR) {
    s_heap = NULL;
    s_heap_size = 0;
    return;
  }
  s_heap = (uint8_t*)b;
  s_heap_size = (size - skip) & ~7u;
  *(uint32_t*)s_heap = s_heap_size;  /* one free block */
}

static uint32_t* next_block(uint32_t* h) { return (uint32_t*)((uint8_t*)h + (*h & ~USED)); }
static int inside(uint32_t* h) { return (uint8_t*)h < s_heap + s_heap_size; }

void* k_malloc(uint32_t n) {
  if (!s_heap || n == 0 || n > s_heap_size) return NULL;
  const uint32_t need = ((n + 7u) & ~7u) + HDR;
  for (uint32_t* h = (uint32_t*)s_heap; inside(h); h = next_block(h)) {
    if (*h & USED) continue;
    for (uint32_t* nx = next_block(h); inside(nx) && !(*nx & USED); nx = next_block(h)) *h += *nx;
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
static uint32_t* header_of(void* p) {
  if (!s_heap || (uint8_t*)p < s_heap + HDR || (uint8_t*)p >= s_heap + s_heap_size || ((uint32_t)p & 7u)) return NULL;
  uint32_t* h = (uint32_t*)((uint8_t*)p - HDR);
  return (*h & USED) ? h : NULL;
}

void k_free(void* p) {
  uint32_t* h = header_of(p);
  if (h) *h &= ~USED;
}

void* k_calloc(uint32_t n, uint32_t size) {
  if (size && n > 0xFFFFFFFFu / size) return NULL;
  void* p = k_malloc(n * size);
  if (p) k_memset(p, 0, n * size);
  return p;
}

void* k_realloc(void* p, uint32_t n) {
  if (!p) return k_malloc(n);
  uint32_t* h = header_of(p);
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
