// Native stack samples of another thread, for hang reports: the sampled
// thread is stopped only while it walks its own stack into a fixed buffer
// (a real-time signal runs the walk on it); names are looked up after it
// runs on.
#pragma once

#include <cstddef>
#include <cstdint>

// A thread that can be sampled later from another thread.
struct PlatThreadRef {
  uint64_t handle;
  uint64_t id;  // plat_thread_current_id of that thread
  int valid;
};

// The calling thread. Also installs the sampling signal's handler
// (once). 1 done.
int plat_thread_ref_self(PlatThreadRef* out);

// Up to max return addresses of the thread's stack, innermost first (the
// interrupted instruction first). 0 when it cannot be sampled: an invalid
// reference, the calling thread itself, another sample in progress, or
// no answer within 200 ms. Never allocates.
int plat_thread_sample_stack(const PlatThreadRef* thread, uintptr_t* frames, int max);

// The exported symbol and module that hold address (exported names only:
// the dynamic symbol table). name or module empty when unknown. 1 when
// the address lies in a loaded module.
int plat_symbolize(uintptr_t address, char* name, size_t name_size, uintptr_t* displacement, char* module,
                   size_t module_size, uintptr_t* module_base);
