// Fibers: cooperative execution contexts with their own stacks, switched
// explicitly on one thread (built on ucontext; AddressSanitizer is told of
// every switch).
//
// A thread first becomes a fiber with plat_fiber_convert_thread; from then
// on it may create fibers and switch among them. A fiber's function must
// not return while others still expect it to run; when it does return,
// the fiber is finished and control goes back to the fiber that last
// switched into it. Fibers belong to the thread that created them.
#pragma once

#include <cstddef>

struct PlatFiber;

typedef void (*PlatFiberFn)(void* arg);

// Makes the calling thread a fiber; returns it (the same one on a second
// call). Null when out of memory.
PlatFiber* plat_fiber_convert_thread(void);
// A new fiber that will run fn(arg) on a stack of at least stack_size bytes
// (rounded up to whole pages, with a guard page below). It starts on its
// first plat_fiber_switch. Null on failure or when stack_size is 0.
PlatFiber* plat_fiber_create(size_t stack_size, PlatFiberFn fn, void* arg);
// Switches from the calling fiber to another. Returns when some fiber
// switches back: 1. Returns 0 at once when the thread is not a fiber, the
// target is null, the current fiber itself or finished.
int plat_fiber_switch(PlatFiber* to);
// The fiber running on this thread, or null.
PlatFiber* plat_fiber_current(void);
// 1 when the fiber's function has returned.
int plat_fiber_finished(const PlatFiber* fiber);
// Releases a fiber that is not running. The converted thread's own fiber
// may be released only by its thread, which then stops being a fiber.
// 1 released, 0 refused (the fiber is running, or it is a created fiber
// that is current).
int plat_fiber_destroy(PlatFiber* fiber);
