// The BIOS high-level hook. The dispatcher calls it for every target before
// anything but mod guest functions (target = the physical address); a
// nonzero answer means the call is complete and continues at ra.
//
// Event calls (B0:07-0D) work on the kernel's event control blocks: the
// table pointer at 0xA0000120, its size at 0xA0000124 (28-byte blocks:
// class, status, event_spec, mode, handler, two spare words; handle 0xF1000000 +
// index). A handle whose index lies beyond the table passes the call to
// the BIOS, which answers it itself, instead of reaching RAM outside it.
#include "overlay/bios_hle.h"

#include <cstddef>

#include "core/bios_backend.h"
#include "psx_core_seams.h"
#include "core/cycles.h"
#include "core/exceptions.h"
#include "core/memory.h"
#include "psx_debug.h"
#include "psx_dispatch.h"
#include "psx_irq.h"

static_assert(sizeof(PsxHleRingEntry) == 72, "the debug server's record layout");

namespace {

constexpr uint32_t kEcbPtr = 0xA0000120u, kEcbSize = 0xA0000124u, kPcbPtr = 0xA0000108u;
constexpr uint32_t kEcbBytes = 28;
// OpenEvent sets a free block to wait, EnableEvent to enabled, DeliverEvent in ready mode to
// ready, and TestEvent puts it back to enabled. CloseEvent frees it.
constexpr uint32_t kFree = 0, kWait = 0x1000u, kEnabled = 0x2000u, kReady = 0x4000u;
constexpr uint32_t kModeCall = 0x1000u, kModeReady = 0x2000u;
constexpr int kPassed = 0, kHandled = 1, kSkipped = 2;

int s_call_hle_on = 0;
int s_boot_skip_on = 0;
int s_shell_skipped = 0;
PsxHleRingEntry s_ring[PSX_HLE_RING_SIZE];
// Counts the entries ever made and never wraps to the ring size. The slot is the count masked with
// the size minus one, which works only while the size is a power of two.
uint64_t s_ring_seq = 0;

// Reads the first word of the process block. A pointer that is null or beyond RAM gives 0 instead
// of a stray read; a good one is reduced to its physical address and read through the uncached
// segment.
uint32_t current_tcb(CPUState* cpu) {
  const uint32_t pcb = cpu->read_word(kPcbPtr);
  if (pcb == 0 || (pcb & 0x1FFFFFFFu) >= g_psx_ram_size) return 0;
  return cpu->read_word((pcb & 0x1FFFFFFFu) | 0xA0000000u);
}

// Logs one call, or folds it into one of the last eight entries when everything except the time is
// equal. A game that polls the same event over and over thus raises a repeat count instead of
// pushing older calls out of the ring.
void hle_record(uint32_t vec, uint32_t fn, CPUState* cpu, uint32_t v0, int route) {
  const uint32_t tcb = current_tcb(cpu);
  const uint8_t exc = psx_get_in_exception() != 0;
  const uint32_t* g = cpu->gpr;
  const uint64_t now = psx_get_cycle_count();
  // Early on there are fewer than eight entries; without this limit s_ring_seq - k would go below
  // zero and compare unused slots.
  const uint64_t look = s_ring_seq < 8 ? s_ring_seq : 8;
  for (uint64_t k = 1; k <= look; ++k) {
    PsxHleRingEntry& e = s_ring[(s_ring_seq - k) & (PSX_HLE_RING_SIZE - 1)];
    if (e.vec == vec && e.fn == fn && e.route == route && e.a0 == g[PSX_R_A0] && e.a1 == g[PSX_R_A1] &&
        e.a2 == g[PSX_R_A2] && e.a3 == g[PSX_R_A3] && e.ra == g[PSX_R_RA] && e.v0 == v0 && e.tcb == tcb &&
        e.exc == exc) {
      e.repeat++;
      e.cycle_last = now;
      return;
    }
  }
  PsxHleRingEntry& e = s_ring[s_ring_seq & (PSX_HLE_RING_SIZE - 1)];
  e = PsxHleRingEntry{};
  e.seq = s_ring_seq;
  e.cycle = e.cycle_last = now;
  e.vec = vec;
  e.fn = fn;
  e.a0 = g[PSX_R_A0];
  e.a1 = g[PSX_R_A1];
  e.a2 = g[PSX_R_A2];
  e.a3 = g[PSX_R_A3];
  e.ra = g[PSX_R_RA];
  e.v0 = v0;
  e.repeat = 1;
  e.tcb = tcb;
  e.route = static_cast<uint8_t>(route);
  e.exc = exc;
  s_ring_seq++;
}

// Finishes a call done here: result in v0, one record, and a cycle charge in place of the BIOS
// code that did not run. The returned 1 tells the dispatcher to continue at ra.
int handled(CPUState* cpu, uint32_t fn, uint32_t v0, uint32_t cost) {
  cpu->gpr[PSX_R_V0] = v0;
  hle_record(0xB0u, fn, cpu, v0, kHandled);
  psx_cpu_charge(cost);
  return 1;
}

// The B0 event calls; 0 passes the call to the BIOS.
int event_call(CPUState* cpu, uint32_t fn) {
  const uint32_t table = cpu->read_word(kEcbPtr);
  // The kernel stores the size in bytes: 448 bytes are 16 blocks.
  const uint32_t count = table ? cpu->read_word(kEcbSize) / kEcbBytes : 0;
  // A missing table or an implausible size, as before the kernel has set itself up, goes to the
  // BIOS. The upper limit also bounds the scans below.
  if (table == 0 || count < 1 || count > 4096) {
    hle_record(0xB0u, fn, cpu, 0, kPassed);
    return 0;
  }
  auto ecb = [&](uint32_t i, uint32_t word) { return table + i * kEcbBytes + 4u * word; };
  const uint32_t a0 = cpu->gpr[PSX_R_A0], a1 = cpu->gpr[PSX_R_A1];
  // The low half of the handle is the index: 0xF1000003 is block 3.
  const uint32_t index = a0 & 0xFFFFu;
  const bool takes_handle = fn == 0x09 || fn == 0x0B || fn == 0x0C || fn == 0x0D;
  if (takes_handle && index >= count) {
    hle_record(0xB0u, fn, cpu, 0, kPassed);
    return 0;
  }
  switch (fn) {
    case 0x07: {  // DeliverEvent(class, event_spec)
      const uint32_t ret = psx_bios_image.deliver_event_ret;
      for (uint32_t i = 0; i < count; ++i) {
        // Only enabled blocks match, so an event already ready is not delivered again until
        // TestEvent or EnableEvent resets it. The status is read afresh each round, because a
        // handler called for an earlier block may have changed it.
        if (cpu->read_word(ecb(i, 1)) != kEnabled || cpu->read_word(ecb(i, 0)) != a0 ||
            cpu->read_word(ecb(i, 2)) != a1)
          continue;
        const uint32_t mode = cpu->read_word(ecb(i, 3)), handler = cpu->read_word(ecb(i, 4));
        if (mode == kModeReady) {
          cpu->write_word(ecb(i, 1), kReady);
        } else if (mode == kModeCall && handler != 0 && ret != 0) {
          // The handler is guest code that returns to ret, so ra and the execution phase are saved
          // here and put back afterwards. Without that the DeliverEvent caller would resume at the
          // wrong address.
          const uint32_t ra = cpu->gpr[PSX_R_RA];
          const int phase = g_exec_phase;
          cpu->gpr[PSX_R_RA] = ret;
          g_exec_phase = 3;
          psx_dispatch_call(cpu, handler, ret);
          cpu->gpr[PSX_R_RA] = ra;
          g_exec_phase = phase;
        }
      }
      // The charge grows with the table, not with the matches: 16 blocks cost 12 * 16 + 36 = 228
      // cycles. Cycles spent in handlers are not part of this figure.
      return handled(cpu, fn, 0, 12u * count + 36u);
    }
    case 0x08: {  // OpenEvent(class, event_spec, mode, handler)
      for (uint32_t i = 0; i < count; ++i) {
        if (cpu->read_word(ecb(i, 1)) != kFree) continue;
        cpu->write_word(ecb(i, 0), a0);
        cpu->write_word(ecb(i, 2), a1);
        cpu->write_word(ecb(i, 3), cpu->gpr[PSX_R_A2]);
        cpu->write_word(ecb(i, 4), cpu->gpr[PSX_R_A3]);
        // A new event starts in wait, so it receives nothing until EnableEvent is called.
        cpu->write_word(ecb(i, 1), kWait);
        // Block 3 gives handle 0xF1000003 and costs 6 * 3 + 46 = 64 cycles; a longer search costs
        // more.
        return handled(cpu, fn, 0xF1000000u | i, 6u * i + 46u);
      }
      // No free block: the guest gets -1 as its handle.
      return handled(cpu, fn, 0xFFFFFFFFu, 6u * count + 40u);
    }
    case 0x09:  // CloseEvent(handle)
      cpu->write_word(ecb(index, 1), kFree);
      return handled(cpu, fn, 1, 36);
    case 0x0B: {  // TestEvent(handle)
      if (cpu->read_word(ecb(index, 1)) != kReady) return handled(cpu, fn, 0, 40);
      // Testing consumes the event, so one delivery gives 1 exactly once.
      cpu->write_word(ecb(index, 1), kEnabled);
      return handled(cpu, fn, 1, 40);
    }
    case 0x0C:  // EnableEvent(handle)
      // A free block stays free, or an unopened event would come alive with old contents. The
      // answer is 1 either way. Enabling a ready event drops its pending delivery.
      if (cpu->read_word(ecb(index, 1)) != kFree) cpu->write_word(ecb(index, 1), kEnabled);
      return handled(cpu, fn, 1, 40);
    case 0x0D:  // DisableEvent(handle)
      if (cpu->read_word(ecb(index, 1)) != kFree) cpu->write_word(ecb(index, 1), kWait);
      return handled(cpu, fn, 1, 40);
    default:  // WaitEvent and everything else: the BIOS runs it
      hle_record(0xB0u, fn, cpu, 0, kPassed);
      return 0;
  }
}

}  // namespace

extern "C" {

// Decides from the inputs alone and changes no hook. A feature that is asked for but lacks its
// anchor sets the matching unavailable flag, so each pair has at most one flag set.
void psx_bios_hle_plan(PsxBiosHlePlan* out, const PsxBiosHlePlanInputs* in) {
  if (!out || !in) return;
  out->call_hle = in->wanted && in->deliver_anchor;
  out->call_hle_unavailable = in->wanted && !in->deliver_anchor;
  // The HLE wish skips the intro unless it is to be kept, while fast_boot skips it regardless;
  // both need a known entry. With wanted = 1, keep_intro = 1 and fast_boot = 0 nothing is skipped.
  const int skip = in->entry_known && ((in->wanted && !in->keep_intro) || in->fast_boot);
  out->boot_skip = skip && in->shell_anchor;
  out->boot_skip_unavailable = skip && !in->shell_anchor;
}

void psx_bios_hle_configure(int call_hle, int boot_skip) {
  const int shell = psx_bios_image.shell_entry_phys != 0;
  // DeliverEvent needs a return address inside the BIOS for its handlers, so without one the event
  // calls stay off.
  if (call_hle && psx_bios_image.deliver_event_ret != 0) {
    s_call_hle_on = 1;
    g_psx_bios_hle_hook = bios_hle_dispatch;
    s_boot_skip_on = boot_skip && shell;
  } else {
    s_call_hle_on = 0;
    s_boot_skip_on = boot_skip && shell;
    // The boot skip alone still needs the hook. With neither feature on it is null, which
    // psx_bios_hle_dispatch_quiet reports as quiet.
    g_psx_bios_hle_hook = s_boot_skip_on ? bios_hle_dispatch : nullptr;
  }
  // Allows the shell to be skipped once more after each configuration.
  s_shell_skipped = 0;
  psx_native_epoch_bump();
}

}  // extern "C"

namespace {

// The function number is in t1, by the BIOS calling convention. Calls through A0 and C0 are only
// recorded and always run in the BIOS, as are B0 calls while event handling is off.
[[gnu::noinline]] int vector_call(CPUState* cpu, uint32_t t) {
  if (t == 0xB0u) {
    const uint32_t fn = cpu->gpr[PSX_R_T1];
    if (!s_call_hle_on) {
      hle_record(0xB0u, fn, cpu, 0, kPassed);
      return 0;
    }
    return event_call(cpu, fn);
  }
  hle_record(t, cpu->gpr[PSX_R_T1], cpu, 0, kPassed);
  return 0;
}

// Works once per configuration and only before the game has started; a later jump to the same
// address runs normally. The 1 makes the shell return to its caller at once with v0 = 0.
[[gnu::noinline]] int shell_entry(CPUState* cpu, uint32_t t) {
  if (t == 0 || !s_boot_skip_on || s_shell_skipped || fntrace_is_game_started()) return 0;
  s_shell_skipped = 1;
  cpu->gpr[PSX_R_V0] = 0;
  hle_record(t, 0, cpu, 0, kSkipped);
  return 1;
}

}  // namespace

extern "C" {

// A target that is neither a call vector nor the shell's entry falls out
// after the compares, without a frame.
int bios_hle_dispatch(CPUState* cpu, uint32_t t) {
  if (psx_bios_hle_declines(t)) return 0;
  if (t == 0xA0u || t == 0xB0u || t == 0xC0u) return vector_call(cpu, t);
  return shell_entry(cpu, t);
}

int psx_bios_hle_enabled(void) { return s_call_hle_on; }
int psx_bios_hle_boot_skip_enabled(void) { return s_boot_skip_on; }
// Stays on after the shell has been skipped and ends only when the game starts.
int psx_bios_hle_boot_turbo_active(void) { return s_boot_skip_on && !fntrace_is_game_started(); }

const char* psx_bios_hle_backend_name(void) {
  return s_call_hle_on ? "HLE (LLE fallback)" : "LLE (recompiled BIOS)";
}

// Tells whether a dispatch to this target would pass the hook without effect. No hook is always
// quiet; a hook other than this one is never assumed to be. The mask gives the physical address
// that bios_hle_dispatch also tests.
int psx_bios_hle_dispatch_quiet(uint32_t target) {
  if (!g_psx_bios_hle_hook) return 1;
  if (g_psx_bios_hle_hook != bios_hle_dispatch) return 0;
  return psx_bios_hle_declines(target & 0x1FFFFFFFu);
}

uint64_t psx_hle_ring_seq(void) { return s_ring_seq; }

// Only the newest PSX_HLE_RING_SIZE entries exist; older or future numbers give null. The pointer
// leads into the live ring, so a later call can raise its repeat count or replace the entry.
const PsxHleRingEntry* psx_hle_ring_entry(uint64_t n) {
  if (n >= s_ring_seq || s_ring_seq - n > PSX_HLE_RING_SIZE) return nullptr;
  return &s_ring[n & (PSX_HLE_RING_SIZE - 1)];
}

}  // extern "C"
