// Function overrides.
//
// One table for the process, filled in order and scanned linearly (at most
// 128 entries). A guard holds up to four instruction words expected at the
// address, so an override does not fire when other code (another overlay)
// sits there. Calling through to the guest's own function sets a one-shot
// bypass that the next dispatch of that address consumes, so a recursive
// call from inside the guest function is overridden again.
#include "core/overrides.h"

#include "psx_core_seams.h"

#include <cstring>

#include "psx_dispatch.h"
#include "core/memory.h"

namespace {

FuncOverrideEntry s_entries[FUNC_OVERRIDE_MAX];
// Entries 0 to s_count - 1 are in use, in the order they were added.
int s_count = 0;
// Physical address of the override now running, 0 for none; add_entry refuses address 0, so the
// two cannot be confused.
uint32_t s_active_phys = 0;
uint32_t s_bypass_phys = 0;

// At most one entry can match, since add_entry refuses duplicates.
int find(uint32_t phys) {
  for (int i = 0; i < s_count; ++i)
    if (s_entries[i].address == phys) return i;
  return -1;
}

// Commits n together with the cycles still batched, so the batch is neither lost nor counted
// twice.
void charge(uint32_t n) {
  uint32_t b = g_psx_cyc_batch;
  if (b != 0) {
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
    // When the sum would not fit 32 bits, the batch is committed by itself first: with b =
    // 0xFFFFFFF0 only 0xF more fits, so n = 0x20 goes in a second commit.
    if (n > 0xFFFFFFFFu - b) psx_cyc_commit_inline(b);
    else n += b;
  }
  psx_cyc_commit_inline(n);
}

// Returns 1 when the override stood in for the guest function, 0 when the guest's own code should
// run.
int hook(CPUState* cpu, uint32_t phys) {
  const int i = find(phys);
  if (i < 0) return 0;
  // Tested before the guard and the call count, so a call through to the original changes neither
  // counter.
  if (phys == s_bypass_phys) {
    s_bypass_phys = 0;
    return 0;
  }
  FuncOverrideEntry& e = s_entries[i];
  for (int k = 0; k < e.guard_count; ++k) {
    // Guards are read through the 0x80000000 segment: for physical 0x12340, word 1 is at
    // 0x80012344.
    if (psx_peek_word_untraced((phys | 0x80000000u) + 4u * static_cast<uint32_t>(k)) != e.guard[k]) {
      e.guard_misses++;
      return 0;
    }
  }
  // Overrides can nest through guest calls; restoring the outer address lets the outer function
  // still call its own original afterwards.
  const uint32_t outer = s_active_phys;
  s_active_phys = phys;
  e.calls++;
  const int done = e.wrapper ? e.wrapper(cpu, e.function, e.user) : e.function(cpu);
  s_active_phys = outer;
  // The override declined: the call has been counted, but no cycles are charged and the guest
  // function runs.
  if (!done) return 0;
  if (e.cycle_credit > 0) charge(static_cast<uint32_t>(e.cycle_credit));
  return 1;
}

// Callers have already checked the function, guard and credit. Each refusal comes before the first
// write, so a failed add leaves the table as it was.
int add_entry(const char* name, uint32_t address, FuncOverrideFn fn, const uint32_t* guard,
              int guard_count, int cycle_credit, int package, FuncOverrideWrapper wrapper,
              const void* user) {
  if (s_count >= FUNC_OVERRIDE_MAX) return FUNC_OVERRIDE_FULL;
  // Dropping the segment bits makes 0x80012340 and 0xA0012340 the same address, so the second is a
  // duplicate.
  const uint32_t phys = address & 0x1FFFFFFFu;
  if (phys == 0) return FUNC_OVERRIDE_INVALID;
  if (find(phys) >= 0) return FUNC_OVERRIDE_DUPLICATE;
  FuncOverrideEntry& e = s_entries[s_count];
  e = FuncOverrideEntry{};
  if (name) {
    std::strncpy(e.name, name, sizeof(e.name) - 1);
    // strncpy writes no terminator when it cuts a long name.
    e.name[sizeof(e.name) - 1] = '\0';
  }
  e.address = phys;
  e.function = fn;
  e.wrapper = wrapper;
  e.user = user;
  e.guard_count = guard_count;
  for (int k = 0; k < guard_count; ++k) e.guard[k] = guard[k];
  e.package = package;
  e.cycle_credit = cycle_credit;
  s_count++;
  return FUNC_OVERRIDE_ADDED;
}

int get_entry(int index, char* name, size_t name_size, uint32_t* address, uint64_t* calls,
              const FuncOverrideEntry** out) {
  if (index < 0 || index >= s_count) return 0;
  const FuncOverrideEntry& e = s_entries[index];
  if (name && name_size != 0) {
    size_t n = std::strlen(e.name);
    // A long name is cut to fit and still terminated; name, address and calls may each be null.
    if (n > name_size - 1) n = name_size - 1;
    std::memcpy(name, e.name, n);
    name[n] = '\0';
  }
  if (address) *address = e.address;
  if (calls) *calls = e.calls;
  *out = &e;
  return 1;
}

}  // namespace

extern "C" {

int func_override_add(const char* name, uint32_t address, FuncOverrideFn fn, int cycle_credit) {
  if (!fn || cycle_credit < FUNC_OVERRIDE_CREDIT_SELF) return FUNC_OVERRIDE_INVALID;
  return add_entry(name, address, fn, nullptr, 0, cycle_credit, 0, nullptr, nullptr);
}

int func_override_add_guarded(const char* name, uint32_t address, FuncOverrideFn fn,
                              const uint32_t* guard, int guard_count, int cycle_credit) {
  if (!guard || cycle_credit < FUNC_OVERRIDE_CREDIT_SELF || !fn || guard_count < 1 ||
      guard_count > FUNC_OVERRIDE_MAX_GUARD)
    return FUNC_OVERRIDE_INVALID;
  return add_entry(name, address, fn, guard, guard_count, cycle_credit, 0, nullptr, nullptr);
}

int func_override_add_package(const char* name, uint32_t address, FuncOverrideFn fn,
                              const uint32_t* guard, int guard_count, int cycle_credit) {
  // The unsigned cast turns a negative count into a huge one, so this single test covers both
  // ends. Unlike the guarded form, a count of 0 is accepted, with or without a guard array.
  if (static_cast<unsigned>(guard_count) > FUNC_OVERRIDE_MAX_GUARD) return FUNC_OVERRIDE_INVALID;
  if (!fn) return FUNC_OVERRIDE_INVALID;
  if (guard_count != 0 && !guard) return FUNC_OVERRIDE_INVALID;
  if (cycle_credit < FUNC_OVERRIDE_CREDIT_SELF) return FUNC_OVERRIDE_INVALID;
  return add_entry(name, address, fn, guard, guard_count, cycle_credit, 1, nullptr, nullptr);
}

int func_override_add_package_scoped(const char* name, uint32_t address, FuncOverrideFn fn,
                                     const uint32_t* guard, int guard_count, int cycle_credit,
                                     FuncOverrideWrapper wrapper, const void* user) {
  if (!user || static_cast<unsigned>(guard_count) > FUNC_OVERRIDE_MAX_GUARD)
    return FUNC_OVERRIDE_INVALID;
  if (!wrapper) return FUNC_OVERRIDE_INVALID;
  if (!fn) return FUNC_OVERRIDE_INVALID;
  if (guard_count != 0 && !guard) return FUNC_OVERRIDE_INVALID;
  if (cycle_credit < FUNC_OVERRIDE_CREDIT_SELF) return FUNC_OVERRIDE_INVALID;
  return add_entry(name, address, fn, guard, guard_count, cycle_credit, 1, wrapper, user);
}

// Adding an entry does not call this, so it must follow the first add. An empty table takes the
// hook out altogether.
void func_override_install(void) {
  g_psx_func_override_hook = s_count > 0 ? hook : nullptr;
  psx_native_epoch_bump();
}

int func_override_reset_package_armed(void) {
  int kept = 0;
  for (int i = 0; i < s_count; ++i) {
    if (s_entries[i].package) continue;
    // Closes the gaps in place and keeps the order. kept never passes i, so no entry is
    // overwritten before it has been read.
    if (kept != i) s_entries[kept] = s_entries[i];
    kept++;
  }
  const int removed = s_count - kept;
  s_count = kept;
  if (removed > 0) {
    // Either address may belong to an entry just removed.
    s_active_phys = 0;
    s_bypass_phys = 0;
    func_override_install();
  }
  return removed;
}

int func_override_active(void) { return s_active_phys != 0 ? 1 : 0; }

void func_override_call_original(CPUState* cpu) {
  // Outside an override there is no original to call, so nothing happens.
  if (s_active_phys == 0) return;
  const uint32_t saved_bypass = s_bypass_phys;
  const uint32_t saved_ra = cpu->gpr[PSX_R_RA];
  // hook() clears this on the dispatch below. The old value is put back afterwards, so a nested
  // call does not use up or leave behind a bypass.
  s_bypass_phys = s_active_phys;
  psx_dispatch_call(cpu, s_active_phys | 0x80000000u, saved_ra);
  cpu->gpr[PSX_R_RA] = saved_ra;
  s_bypass_phys = saved_bypass;
}

// Sets no bypass, so an override at the target fires as usual. The caller's return address
// register is restored once the call is over.
void func_override_guest_call(CPUState* cpu, uint32_t target, uint32_t return_address) {
  const uint32_t saved_ra = cpu->gpr[PSX_R_RA];
  cpu->gpr[PSX_R_RA] = return_address;
  psx_dispatch_call(cpu, target, return_address);
  cpu->gpr[PSX_R_RA] = saved_ra;
}

int func_override_count(void) { return s_count; }

int func_override_get(int index, char* name, size_t name_size, uint32_t* address, uint64_t* calls) {
  const FuncOverrideEntry* e = nullptr;
  return get_entry(index, name, name_size, address, calls, &e);
}

int func_override_get_ex(int index, char* name, size_t name_size, uint32_t* address,
                         uint64_t* calls, uint64_t* guard_misses, int* guard_count,
                         int* cycle_credit) {
  const FuncOverrideEntry* e = nullptr;
  if (!get_entry(index, name, name_size, address, calls, &e)) return 0;
  if (guard_misses) *guard_misses = e->guard_misses;
  if (guard_count) *guard_count = e->guard_count;
  if (cycle_credit) *cycle_credit = e->cycle_credit;
  return 1;
}

}  // extern "C"
