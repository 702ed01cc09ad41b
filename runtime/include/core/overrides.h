// Function overrides: a host function that replaces one guest function.
//
// The dispatcher and the interpreter ask g_psx_func_override_hook (declared
// in psx_dispatch.h) with the physical target of every guest call or jump;
// a nonzero answer means the host function did the call's work and the
// guest continues at ra. The hook stays null while the table is empty.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "psx_cpu.h"

#ifdef __cplusplus
extern "C" {
#endif

#define FUNC_OVERRIDE_MAX 128
#define FUNC_OVERRIDE_MAX_GUARD 4
#define FUNC_OVERRIDE_CREDIT_SELF (-1)  // the host function charges its own cycles

// Results of the add operations.
enum FuncOverrideResult {
  FUNC_OVERRIDE_ADDED = 0,
  FUNC_OVERRIDE_FULL = 1,
  FUNC_OVERRIDE_INVALID = 2,
  FUNC_OVERRIDE_DUPLICATE = 3,
};

typedef int (*FuncOverrideFn)(CPUState* cpu);
typedef int (*FuncOverrideWrapper)(CPUState* cpu, FuncOverrideFn fn, const void* user);

typedef struct FuncOverrideEntry {
  char name[64];
  uint32_t address;  // physical, never 0
  FuncOverrideFn function;
  FuncOverrideWrapper wrapper;
  const void* user;
  uint64_t calls;
  uint64_t guard_misses;
  uint32_t guard[FUNC_OVERRIDE_MAX_GUARD];
  int32_t guard_count;
  int32_t package;
  int32_t cycle_credit;  // > 0 charged after an accepted call; 0 nothing; -1 self
} FuncOverrideEntry;

int func_override_add(const char* name, uint32_t address, FuncOverrideFn fn, int cycle_credit);
int func_override_add_guarded(const char* name, uint32_t address, FuncOverrideFn fn,
                              const uint32_t* guard, int guard_count, int cycle_credit);
int func_override_add_package(const char* name, uint32_t address, FuncOverrideFn fn,
                              const uint32_t* guard, int guard_count, int cycle_credit);
int func_override_add_package_scoped(const char* name, uint32_t address, FuncOverrideFn fn,
                                     const uint32_t* guard, int guard_count, int cycle_credit,
                                     FuncOverrideWrapper wrapper, const void* user);
// Installs the hook when the table holds entries, else clears it.
void func_override_install(void);
// Removes the package entries; returns how many were removed.
int func_override_reset_package_armed(void);
int func_override_active(void);
void func_override_call_original(CPUState* cpu);
void func_override_guest_call(CPUState* cpu, uint32_t target, uint32_t return_address);
int func_override_count(void);
int func_override_get(int index, char* name, size_t name_size, uint32_t* address, uint64_t* calls);
int func_override_get_ex(int index, char* name, size_t name_size, uint32_t* address,
                         uint64_t* calls, uint64_t* guard_misses, int* guard_count,
                         int* cycle_credit);

#ifdef __cplusplus
}
#endif
