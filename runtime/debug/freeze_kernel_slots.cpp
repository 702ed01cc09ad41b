// The BIOS's rewritable kernel slots, as the freeze watchdog sees them.
//
// The kernel keeps a few code slots in RAM that it rewrites at run time
// (the root counters' and the vertical blank's acknowledge, chosen by
// ChangeClearRCnt and ChangeClearPad). Being RAM code that changes, they
// run through the interpreter, and the interrupt handler calls one of them
// at every vertical blank: a game spinning with interrupts on still shows
// interpreted instructions rising, a few per blank, and would never look
// stuck. These instructions are no progress of the game's, so the
// watchdog leaves them out of its measure of progress, but only while a
// slot holds what the BIOS put there: each word the ROM's own or a NOP
// (the two forms the kernel writes). Such a slot is straight-line code
// with forward jumps only, so a run entered at a word of it executes a
// known, fixed number of its instructions; per entry at most that many
// are left out. A slot the game rewrote counts in full.
//
// Read from the watchdog thread: every word of emulation state is loaded
// whole (dbg_load), none of it is changed.
#include <cstring>

#include "base/mips_decode.h"
#include "core/bios_backend.h"
#include "core/memory.h"
#include "freeze_internal.h"
#include "freeze_sections.h"
#include "psx_core_seams.h"
#include "psx_cpu.h"

namespace {

constexpr uint32_t kMaxWords = 64;   // entry words followed, all slots together
constexpr uint32_t kMaxRanges = 8;   // slots followed

struct EntryWord {
  uint32_t phys;   // the word's physical address (a possible run entry)
  uint32_t range;  // its slot
  const PsxDirtyPcEntry* row;  // the interpreter's row for runs entered here, once it exists
  uint64_t insns, dispatches;  // the row's counts when last read
};

struct Slots {
  const void* backend = nullptr;  // the backend the words were taken from
  bool built = false;
  PsxKernelPatchRange ranges[kMaxRanges] = {};
  uint32_t range_count = 0;
  uint32_t kernel_lo = 0, kernel_span = 0, rom_off = 0;
  EntryWord words[kMaxWords] = {};
  uint32_t word_count = 0;
  uint64_t left_out = 0;
};
Slots s_slots;

const PsxBiosBackend* active_backend() {
  const PsxBiosBackend* b = dbg_load(psx_bios_active);
  return b ? b : &OpenBIOS_psx_bios_backend;
}

void build(const PsxBiosBackend* b) {
  Slots& s = s_slots;
  s = Slots{};
  s.backend = b;
  s.built = true;
  const PsxBiosImage* img = b->image;
  if (!img || !b->kernel_patch_ranges || img->kbless_ram_hi <= img->kbless_ram_lo) return;
  s.kernel_lo = img->kbless_ram_lo;
  s.kernel_span = img->kbless_ram_hi - img->kbless_ram_lo;
  s.rom_off = img->kbless_rom_off;
  if (static_cast<uint64_t>(s.rom_off) + s.kernel_span > PSX_BIOS_BYTES) return;
  for (uint32_t r = 0; r < b->kernel_patch_range_count && s.range_count < kMaxRanges; ++r) {
    const PsxKernelPatchRange pr = b->kernel_patch_ranges[r];
    // Only a slot that lies inside the kernel's RAM copy has ROM words to
    // compare with.
    if (pr.start >= pr.end || (pr.start & 3u) || (pr.end & 3u) || pr.start < s.kernel_lo ||
        pr.end - s.kernel_lo > s.kernel_span)
      continue;
    const uint32_t index = s.range_count++;
    s.ranges[index] = pr;
    for (uint32_t a = pr.start; a < pr.end && s.word_count < kMaxWords; a += 4)
      s.words[s.word_count++] = EntryWord{a, index, nullptr, 0, 0};
  }
}

uint32_t ram_word(uint32_t phys) {
  const uint8_t* ram = dbg_load(g_psx_ram);
  if (!ram) return 0xFFFFFFFFu;
  const uint32_t off = phys & dbg_load(g_psx_ram_mask) & ~3u;
  if (off + 4 > dbg_load(g_psx_ram_size)) return 0xFFFFFFFFu;
  return dbg_load(*reinterpret_cast<const uint32_t*>(ram + off));
}

uint32_t rom_word(uint32_t phys) {
  const Slots& s = s_slots;
  const uint8_t* rom = memory_get_bios_ptr();
  if (!rom) return 0xFFFFFFFFu;
  uint32_t v;
  std::memcpy(&v, rom + s.rom_off + (phys - s.kernel_lo), 4);  // the ROM never changes while it runs
  return v;
}

// Every word of the slot is the ROM's own or a NOP.
bool slot_is_bios_own(const PsxKernelPatchRange& r) {
  for (uint32_t a = r.start; a < r.end; a += 4) {
    const uint32_t w = ram_word(a);
    if (w != 0 && w != rom_word(a)) return false;
  }
  return true;
}

// Branches, jumps, SYSCALL and BREAK, and the branch encodings the CPU
// reserves or runs otherwise.
bool is_transfer(uint32_t w) {
  const mips::Op op = mips::decode_op(w);
  return mips::has_delay_slot(op) || op == mips::Op::SYSCALL || op == mips::Op::BREAK ||
         mips::is_irregular_branch(w);
}

// The slot instructions a run entered at phys executes before it leaves
// the slot: straight ahead, through forward `j`s and their delay slots.
// 0 when the path holds any other transfer (nothing is left out then).
uint32_t path_length(const PsxKernelPatchRange& r, uint32_t phys) {
  uint32_t n = 0;
  uint32_t pc = phys;
  while (pc >= r.start && pc < r.end) {
    if (n > (r.end - r.start) / 4) return 0;  // more than the slot holds: not straight-line
    const uint32_t w = ram_word(pc);
    ++n;
    if (mips::op_of(w) == mips::opc::J) {
      const uint32_t target = mips::jump_target(w, pc) & 0x1FFFFFFFu;
      if (target <= pc) return 0;
      if (mips::delay_slot_pc(pc) < r.end) {
        if (is_transfer(ram_word(mips::delay_slot_pc(pc)))) return 0;
        ++n;
      }
      pc = target;
      continue;
    }
    if (is_transfer(w)) return 0;
    pc += 4;
  }
  return n;
}

}  // namespace

uint64_t hb_kernel_slot_insns() {
  const PsxBiosBackend* b = active_backend();
  Slots& s = s_slots;
  if (!s.built || s.backend != b) build(b);
  bool own[kMaxRanges];
  for (uint32_t r = 0; r < s.range_count; ++r) own[r] = slot_is_bios_own(s.ranges[r]);
  for (uint32_t i = 0; i < s.word_count; ++i) {
    EntryWord& w = s.words[i];
    if (w.row && dbg_load(w.row->entry_pc) != w.phys) w.row = nullptr;  // the table was cleared
    if (!w.row) {
      w.row = dirty_ram_pc_table_find(w.phys);
      w.insns = w.dispatches = 0;
      if (!w.row) continue;
    }
    const uint64_t insns = dbg_load(w.row->insns);
    const uint64_t dispatches = dbg_load(w.row->dispatches);
    if (insns < w.insns || dispatches < w.dispatches) w.insns = w.dispatches = 0;  // counts restarted
    const uint64_t d_insns = insns - w.insns;
    const uint64_t d_runs = dispatches - w.dispatches;
    w.insns = insns;
    w.dispatches = dispatches;
    if (!own[w.range]) continue;
    const uint64_t most = d_runs * path_length(s.ranges[w.range], w.phys);
    s.left_out += d_insns < most ? d_insns : most;
  }
  return s.left_out;
}

void hb_kernel_slot_reset() { s_slots = Slots{}; }
