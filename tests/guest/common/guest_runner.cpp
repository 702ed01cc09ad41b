/*
 * Copies an EXE's body into guest RAM and runs translated functions until the guest returns. Each
 * function leaves the next guest address in cpu->pc, and find_row maps that address to the next
 * function to call. Results are then read from fixed guest addresses, and failures come back as
 * text.
 */
#include "guest_runner.h"

#include <fstream>
#include <iterator>

extern "C" {
typedef struct PsxGameDispatchEntry {
  uint32_t entry_pc;
  uint32_t entry_label;
  uint32_t first_range;
  uint32_t range_count;
  PsxGuestFn fn;
} PsxGameDispatchEntry;
extern const PsxGameDispatchEntry k_psx_game_dispatch[];
extern const uint32_t k_psx_game_dispatch_count;
}

namespace {
constexpr uint32_t kReturnSentinel = 0x8000FFF0u;

// Lower-bound search, so the table must be sorted by ascending entry_pc; an address between two
// entries gives null.
const PsxGameDispatchEntry* find_row(uint32_t pc) {
  uint32_t lo = 0, hi = k_psx_game_dispatch_count;
  while (lo < hi) {
    uint32_t mid = (lo + hi) / 2;
    if (k_psx_game_dispatch[mid].entry_pc < pc) lo = mid + 1;
    else hi = mid;
  }
  if (lo < k_psx_game_dispatch_count && k_psx_game_dispatch[lo].entry_pc == pc) return &k_psx_game_dispatch[lo];
  return nullptr;
}
}  // namespace

bool guest_load_exe(const std::string& path, uint32_t* entry, std::string* error) {
  std::ifstream f(path, std::ios::binary);
  std::vector<uint8_t> b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (b.size() < 0x800) {
    *error = "cannot read " + path;
    return false;
  }
  auto rd = [&](size_t o) { return uint32_t(b[o]) | uint32_t(b[o + 1]) << 8 | uint32_t(b[o + 2]) << 16 | uint32_t(b[o + 3]) << 24; };
  uint32_t t_addr = rd(0x18), t_size = rd(0x1C);
  // The size check above keeps this subtraction from wrapping.
  if (t_size > b.size() - 0x800) {
    *error = "bad EXE header";
    return false;
  }
  // Whole words only: a tail of one to three bytes is not copied.
  for (uint32_t i = 0; i + 4 <= t_size; i += 4) psx_write_word(t_addr + i, rd(0x800 + i));
  *entry = rd(0x10);
  return true;
}

GuestRun guest_call(CPUState* cpu, uint32_t entry, uint32_t stack, size_t result_words, uint64_t max_calls) {
  GuestRun r;
  cpu->gpr[31] = kReturnSentinel;
  cpu->gpr[29] = stack;
  uint32_t pc = entry;
  while (pc != kReturnSentinel) {
    const PsxGameDispatchEntry* row = find_row(pc);
    if (!row) {
      char b[64];
      std::snprintf(b, sizeof b, "no native code for 0x%08X", pc);
      r.error = b;
      return r;
    }
    // Counted before the call, so exactly max_calls functions may run; this bounds a guest that
    // never returns.
    if (++r.native_calls > max_calls) {
      r.error = "too many native calls";
      return r;
    }
    cpu->pc = row->entry_label;
    row->fn(cpu);
    pc = cpu->pc;
    // Zero means that no successor was set.
    if (pc == 0) {
      r.error = "native code left no next PC";
      return r;
    }
  }
  r.ok = true;
  r.result = psx_read_word(0x80180000u);
  for (size_t i = 0; i < result_words; ++i) r.results.push_back(psx_read_word(0x80180010u + 4 * uint32_t(i)));
  return r;
}
