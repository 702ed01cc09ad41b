// Fibers on ucontext.
//
// Each created fiber owns an mmap'ed stack with a PROT_NONE guard page at
// its low end. Under AddressSanitizer every switch is announced with
// __sanitizer_start_switch_fiber / __sanitizer_finish_switch_fiber, or ASan
// would take the other stack for a wild overflow; the converted thread's
// own stack bounds are learned from the first switch that leaves it.
#include "platform/fiber.h"

#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdint>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define PLAT_FIBER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PLAT_FIBER_ASAN 1
#endif
#endif

#ifdef PLAT_FIBER_ASAN
#include <sanitizer/common_interface_defs.h>
#endif

struct PlatFiber {
  ucontext_t context;
  void* mapping = nullptr;  // null for a converted thread
  size_t mapping_size = 0;
  const void* stack_bottom = nullptr;  // usable stack, for the sanitizer
  size_t stack_size = 0;
  PlatFiberFn fn = nullptr;
  void* arg = nullptr;
  PlatFiber* resumer = nullptr;  // the fiber that last switched in
  bool is_thread = false;
  bool started = false;
  bool finished = false;
  void* fake_stack = nullptr;
};

namespace {

thread_local PlatFiber* t_current = nullptr;
// The fiber a switch left, so the arriving side can record its bounds.
thread_local PlatFiber* t_switch_from = nullptr;

void before_switch(PlatFiber* from, PlatFiber* to, bool from_ends) {
#ifdef PLAT_FIBER_ASAN
  __sanitizer_start_switch_fiber(from_ends ? nullptr : &from->fake_stack, to->stack_bottom, to->stack_size);
#else
  (void)from;
  (void)to;
  (void)from_ends;
#endif
}

void after_switch(PlatFiber* self) {
#ifdef PLAT_FIBER_ASAN
  const void* bottom = nullptr;
  size_t size = 0;
  __sanitizer_finish_switch_fiber(self ? self->fake_stack : nullptr, &bottom, &size);
  PlatFiber* from = t_switch_from;
  if (from && from->is_thread && !from->stack_bottom) {
    from->stack_bottom = bottom;
    from->stack_size = size;
  }
#else
  (void)self;
#endif
}

void fiber_entry(unsigned hi, unsigned lo) {
  PlatFiber* self =
      reinterpret_cast<PlatFiber*>((static_cast<uintptr_t>(hi) << 32) | static_cast<uintptr_t>(lo));
  after_switch(nullptr);
  self->fn(self->arg);
  self->finished = true;
  // Back to whoever resumed us last; this stack is never used again.
  PlatFiber* back = self->resumer;
  t_switch_from = self;
  t_current = back;
  before_switch(self, back, true);
  setcontext(&back->context);
}

}  // namespace

PlatFiber* plat_fiber_convert_thread(void) {
  if (t_current) return t_current;
  PlatFiber* f = new (std::nothrow) PlatFiber;
  if (!f) return nullptr;
  f->is_thread = true;
  f->started = true;
  t_current = f;
  return f;
}

PlatFiber* plat_fiber_create(size_t stack_size, PlatFiberFn fn, void* arg) {
  if (!fn || stack_size == 0) return nullptr;
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  if (stack_size > (SIZE_MAX / 2)) return nullptr;
  size_t usable = (stack_size + page - 1) / page * page;
  size_t total = usable + page;
  void* mem = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (mem == MAP_FAILED) return nullptr;
  if (mprotect(mem, page, PROT_NONE) != 0) {
    munmap(mem, total);
    return nullptr;
  }
  PlatFiber* f = new (std::nothrow) PlatFiber;
  if (!f) {
    munmap(mem, total);
    return nullptr;
  }
  f->mapping = mem;
  f->mapping_size = total;
  f->stack_bottom = static_cast<char*>(mem) + page;
  f->stack_size = usable;
  f->fn = fn;
  f->arg = arg;
  if (getcontext(&f->context) != 0) {
    munmap(mem, total);
    delete f;
    return nullptr;
  }
  f->context.uc_stack.ss_sp = const_cast<void*>(f->stack_bottom);
  f->context.uc_stack.ss_size = usable;
  f->context.uc_link = nullptr;
  uintptr_t p = reinterpret_cast<uintptr_t>(f);
  makecontext(&f->context, reinterpret_cast<void (*)()>(fiber_entry), 2, static_cast<unsigned>(p >> 32),
              static_cast<unsigned>(p & 0xFFFFFFFFu));
  return f;
}

int plat_fiber_switch(PlatFiber* to) {
  PlatFiber* from = t_current;
  if (!from || !to || to == from || to->finished) return 0;
  to->resumer = from;
  to->started = true;
  t_switch_from = from;
  t_current = to;
  before_switch(from, to, false);
  swapcontext(&from->context, &to->context);
  after_switch(from);
  return 1;
}

PlatFiber* plat_fiber_current(void) { return t_current; }

int plat_fiber_finished(const PlatFiber* fiber) { return fiber && fiber->finished ? 1 : 0; }

int plat_fiber_destroy(PlatFiber* fiber) {
  if (!fiber) return 0;
  if (fiber->is_thread) {
    if (fiber != t_current) return 0;
    t_current = nullptr;
    delete fiber;
    return 1;
  }
  if (fiber == t_current) return 0;
  munmap(fiber->mapping, fiber->mapping_size);
  delete fiber;
  return 1;
}
