// The dispatcher of the built-in BIOS backend.
//
// The generated BIOS dispatch file carries the dispatcher together with its
// table; its definitions are strong and replace these weak ones. This copy
// runs when no generated dispatch file is linked (tests and tools), over a
// table installed with psx_dispatch_set_table.
//
// Lookup order for a target A (P = A & 0x1FFFFFFF): mod guest functions,
// the BIOS high-level hook, the BIOS call vectors at 0xA0/0xB0/0xC0,
// function overrides, the shell's RAM window once the game has started,
// written game text, the BIOS dispatch table (kernel rows only while their
// RAM copy is intact), then the dirty-RAM dispatch and finally the
// unknown-dispatch trap.
#include "psx_dispatch.h"

#include "psx_core_seams.h"
#include "psx_debug.h"
#include "psx_irq.h"
#include "psx_mods.h"

#define TAV_WEAK __attribute__((weak))

TAV_WEAK int g_psx_dispatch_depth = 0;
TAV_WEAK int g_psx_call_bail = 0;
TAV_WEAK uint64_t g_psx_bail_first = 0;
TAV_WEAK uint64_t g_psx_bail_resolved = 0;
TAV_WEAK uint64_t g_psx_bail_flattened = 0;
TAV_WEAK uint64_t g_dispatch_static_hits = 0;
TAV_WEAK uint32_t g_debug_current_func_addr = 0;

namespace {

const PsxDispatchEntry* s_table = nullptr;
uint32_t s_table_count = 0;

constexpr uint32_t kKernelKeyLo = 0x500u, kKernelKeyHi = 0x4B9Fu;
constexpr uint32_t kShellKeyLo = 0x1FC0A500u, kShellKeyHi = 0x1FC1E243u;
constexpr uint32_t kRomLo = 0x1FC00000u, kRomHi = 0x1FC7FFFFu;
constexpr uint32_t kShellRamLo = 0x30000u, kShellRamSpan = 0x13D43u;
constexpr uint32_t kKernelRomLo = 0x1FC1E4D4u, kKernelRomHi = 0x1FC22B73u;

// The rows found last, one per slot of the key's word bits, and the last
// key per slot that has no row (as key + 1, 0 empty; a key is at most
// 0x1FFFFFFF); both emptied when a table is installed. A slot is checked
// by its key.
constexpr uint32_t kRowCacheSlots = 256;
const PsxDispatchEntry* s_row_cache[kRowCacheSlots] = {};
uint32_t s_no_row[kRowCacheSlots] = {};

const PsxDispatchEntry* find_row(uint32_t key) {
  const uint32_t i = (key >> 2) & (kRowCacheSlots - 1);
  const PsxDispatchEntry*& slot = s_row_cache[i];
  if (slot && slot->key == key) return slot;
  if (s_no_row[i] == key + 1u) return nullptr;
  uint32_t lo = 0, hi = s_table_count;
  while (lo < hi) {
    uint32_t mid = lo + (hi - lo) / 2;
    if (s_table[mid].key < key) lo = mid + 1;
    else hi = mid;
  }
  if (lo < s_table_count && s_table[lo].key == key) {
    slot = &s_table[lo];
    return slot;
  }
  s_no_row[i] = key + 1u;
  return nullptr;
}

uint32_t table_key(uint32_t a, uint32_t p) {
  if ((a & 0x1F800000u) == 0) {
    uint32_t key = p & g_psx_ram_mask;
    if (key - kShellRamLo <= kShellRamSpan) key += 0x1FBDA500u;
    return key;
  }
  if (p >= kKernelRomLo && p <= kKernelRomHi) return p - 0x1FC1DFD4u;
  return p;
}

// Emulates the jump stub of a BIOS call vector: "lui t0; addiu t0, t0; jr
// t0; nop" or "addiu t0, zero; jr t0; nop; nop". Each stepped instruction
// takes its fetch and one time step. False when the words are no stub.
bool emulate_vector(CPUState* cpu, uint32_t a, uint32_t p) {
  uint32_t w0 = cpu->read_word(p), w1 = cpu->read_word(p + 4);
  uint32_t w2 = cpu->read_word(p + 8), w3 = cpu->read_word(p + 12);
  uint32_t target;
  int steps;
  if ((w0 & 0xFFFF0000u) == 0x3C080000u && (w1 & 0xFFFF0000u) == 0x25080000u &&
      w2 == 0x01000008u && w3 == 0) {
    target = (w0 << 16) + static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(w1)));
    steps = 4;
  } else if ((w0 & 0xFFFF0000u) == 0x24080000u && w1 == 0x01000008u && w2 == 0 && w3 == 0) {
    target = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(w0)));
    steps = 3;
  } else {
    return false;
  }
  for (int i = 0; i < steps; ++i) {
    psx_icache_fetch(cpu, a + 4u * static_cast<uint32_t>(i));
    psx_cyc_step(cpu, i == steps - 1 ? 1 : 0);
  }
  cpu->gpr[PSX_R_T0] = target;
  cpu->pc = target;
  return true;
}

bool in_scratchpad(uint32_t sp) { return (sp & 0x1FFFFFFFu) - 0x1F800000u <= 0x3FFu; }

// Runs one target; the next PC is left in cpu->pc.
void run_target(CPUState* cpu, uint32_t a, uint32_t ret) {
  const uint32_t p = a & 0x1FFFFFFFu;
  if (g_psx_mod_guest_functions && psx_mod_dispatch_guest_function(cpu, a)) return;
  if (g_psx_bios_hle_hook && g_psx_bios_hle_hook(cpu, p)) {
    cpu->pc = cpu->gpr[PSX_R_RA];
    return;
  }
  if (((a & 0x1FFFFFEFu) == 0xA0u || p == 0xC0u) && emulate_vector(cpu, a, p)) return;
  if (g_psx_func_override_hook && g_psx_func_override_hook(cpu, p)) {
    cpu->pc = cpu->gpr[PSX_R_RA];
    return;
  }
  if (fntrace_is_game_started() && p - kShellRamLo <= kShellRamSpan &&
      dirty_ram_dispatch(cpu, a, ret))
    return;
  if (psx_game_address_in_text(a) && dirty_ram_is_dirty(p) && dirty_ram_dispatch(cpu, a, ret))
    return;

  const uint32_t key = table_key(a, p);
  const PsxDispatchEntry* row = find_row(key);
  const bool kernel = key >= kKernelKeyLo && key <= kKernelKeyHi;
  if (row && (!kernel || psx_kernel_bless_dispatchable(key))) {
    g_debug_current_func_addr = key;
    debug_server_trace_dispatch(key);
    bool has_home = true;
    uint32_t home = 0;
    if (kernel) home = key;
    else if (key >= kShellKeyLo && key <= kShellKeyHi) home = key + 0x60425B00u;
    else if (key >= kRomLo && key <= kRomHi) home = key | 0xA0000000u;
    else has_home = false;
    if (has_home && (a ^ home) > 0x1FFFFFFFu)
      psx_segment_miss_record_kind(a, home, cpu->gpr[PSX_R_RA], cpu->gpr[PSX_R_SP],
                                   static_cast<uint32_t>(s_frame_count), 1);
    cpu->pc = 0;
    row->fn(cpu);
    g_dispatch_static_hits++;
    return;
  }
  if (!dirty_ram_dispatch(cpu, a, ret)) psx_unknown_dispatch(cpu, a, key);
}

}  // namespace

extern "C" {

void psx_dispatch_set_table(const PsxDispatchEntry* rows, uint32_t count) {
  s_table = rows;
  s_table_count = rows ? count : 0;
  for (const PsxDispatchEntry*& slot : s_row_cache) slot = nullptr;
  for (uint32_t& k : s_no_row) k = 0;
}

TAV_WEAK void psx_dispatch_impl(CPUState* cpu, uint32_t pc, uint32_t ret) {
  const int depth0 = g_psx_dispatch_depth++;
  const uint32_t entry_sp = cpu->gpr[PSX_R_SP];
  uint32_t a = pc;

  // The call made with ret != 0 is complete. It came back here without a
  // dispatch of its return address: the function trace hears of it.
  auto finish_call = [&]() {
    if (g_debug_call_entry_armed) debug_server_log_transfer_cpu(cpu, ret, 1);
    g_psx_dispatch_depth--;
    cpu->pc = 0;
    if (depth0 != 0) return;
    psx_cyc_batch_flush();
    psx_check_interrupts_at(cpu, ret);
    if (cpu->pc == ret) cpu->pc = 0;
  };

  for (;;) {
    fntrace_record(cpu, a);
    cpu->pc = 0;
    run_target(cpu, a, ret);

    psx_rfe_escape_check(cpu);
    if (g_psx_call_bail) {
      if (ret != 0 && cpu->pc == ret && cpu->gpr[PSX_R_SP] == entry_sp) {
        g_psx_bail_resolved++;
        g_psx_call_bail = 0;
        finish_call();
        return;
      }
      if (depth0 != 0) {
        g_psx_dispatch_depth--;
        return;
      }
      g_psx_bail_flattened++;
      g_psx_call_bail = 0;
      a = cpu->pc;
      continue;
    }

    const uint32_t n = cpu->pc;
    const uint32_t sp = cpu->gpr[PSX_R_SP];
    if (n != 0 && (ret == 0 || n != ret)) {
      a = n;
      continue;
    }
    if (n != 0) {  // n == ret
      bool returned = sp == entry_sp ||
                      (in_scratchpad(entry_sp) != in_scratchpad(sp) && cpu->gpr[PSX_R_RA] == ret);
      if (returned) {
        finish_call();
        return;
      }
      a = n;
      continue;
    }
    if (ret == 0) {
      g_psx_dispatch_depth--;
      if (depth0 == 0) psx_check_interrupts(cpu);
      return;
    }
    if (sp == entry_sp && cpu->gpr[PSX_R_RA] == ret) {
      finish_call();
      return;
    }
    // The guest abandoned the call: unwind to the level whose return
    // address and stack match.
    g_psx_call_bail = 1;
    cpu->pc = cpu->gpr[PSX_R_RA];
    g_psx_bail_first++;
    if (depth0 != 0) {
      g_psx_dispatch_depth--;
      return;
    }
    g_psx_call_bail = 0;
    g_psx_bail_flattened++;
    a = cpu->gpr[PSX_R_RA];
  }
}

TAV_WEAK void OpenBIOS_psx_dispatch(CPUState* cpu, uint32_t pc) { psx_dispatch_impl(cpu, pc, 0); }

TAV_WEAK void OpenBIOS_psx_dispatch_call(CPUState* cpu, uint32_t pc, uint32_t ret) {
  psx_dispatch_impl(cpu, pc, ret);
}

}  // extern "C"
