// Guest services for plugins: thin checks (alignment, bounds, sizes and the
// host-output rule) in front of the execution core, the SPU, the drive and
// the GPU. A guest call keeps its memory and device effects and undoes its
// register effects.
#include "mods/mod_guest_calls.h"

#include <string.h>

#include "core/exceptions.h"
#include "core/latency.h"
#include "core/memory.h"
#include "devices/dma.h"
#include "disc/cdrom.h"
#include "gpu/gpu.h"
#include "mods/mod_memory.h"
#include "psx_mods.h"

namespace {

constexpr uint32_t kSpuTransferAddress = 0x1F801DA6u;
constexpr uint32_t kSpuControl = 0x1F801DAAu;
constexpr uint16_t kSpuTransferMode = 0x30u;  // control bits 4-5
// The value 2 in the two mode bits, which selects DMA write.
constexpr uint16_t kSpuDmaWrite = 0x20u;

// While the scope is non-zero, the services below that change guest or device state do nothing and
// report 0 where they have a result. The plain queries skip this test.
bool in_scope() { return psx_mod_host_output_scope() != 0; }

// [address, address + length) lies in guest RAM as it is now sized.
bool ram_range_valid(uint32_t address, uint32_t length) {
  // Without this limit the mask below would fold an address such as 0xC0000000 onto physical 0 and
  // accept it.
  if (address > 0xBFFFFFFFu) return false;
  const uint32_t phys = address & 0x1FFFFFFFu;
  // Compares length with the room left rather than adding it to phys, so a huge length cannot
  // wrap. The first test keeps the subtraction from going below zero. With 0x200000 bytes of RAM,
  // phys 0x1FFFF0 accepts 0x10 bytes but not 0x11.
  return phys < g_psx_ram_size && length <= g_psx_ram_size - phys;
}

// What run_guest puts back. Other CPU state stays as the guest function left it; the timing fields
// are handled separately by SavedTiming.
struct SavedRegisters {
  uint32_t gpr[32];
  uint32_t pc, hi, lo;
};

// Follows the MIPS calling convention: arguments in registers 4 to 7, return address in 31, result
// in 2. The stack pointer is not moved, so the guest function runs on the current guest stack.
uint32_t run_guest(CPUState* cpu, uint32_t target, uint32_t ret, uint32_t a0, uint32_t a1, uint32_t a2,
                   uint32_t a3) {
  SavedRegisters saved;
  memcpy(saved.gpr, cpu->gpr, sizeof saved.gpr);
  saved.pc = cpu->pc;
  saved.hi = cpu->hi;
  saved.lo = cpu->lo;
  cpu->gpr[4] = a0;
  cpu->gpr[5] = a1;
  cpu->gpr[6] = a2;
  cpu->gpr[7] = a3;
  cpu->gpr[31] = ret;
  psx_snapshot_host_call_begin();
  psx_dispatch_call(cpu, target, ret);
  // Must be read before the registers are restored, which overwrites register 2 with the caller's
  // value.
  const uint32_t v0 = cpu->gpr[2];
  memcpy(cpu->gpr, saved.gpr, sizeof saved.gpr);
  cpu->pc = saved.pc;
  cpu->hi = saved.hi;
  cpu->lo = saved.lo;
  // Closes the bracket opened before the dispatch, once the CPU record holds the caller's
  // registers again.
  psx_snapshot_host_call_end();
  return v0;
}

// The pipeline timing of the CPU record, put back when an uncharged call's
// time is rolled back.
struct SavedTiming {
  uint64_t muldiv_ready_cycle, gte_ready_cycle;
  // The copies use this array's size, so it must match load_credit in CPUState.
  uint8_t load_credit[33];
  uint8_t load_credit_reg, load_last_reg, load_pending_reg;
  uint32_t load_pending_latency;
};

void save_timing(const CPUState* c, SavedTiming& t) {
  t.muldiv_ready_cycle = c->muldiv_ready_cycle;
  t.gte_ready_cycle = c->gte_ready_cycle;
  memcpy(t.load_credit, c->load_credit, sizeof t.load_credit);
  t.load_credit_reg = c->load_credit_reg;
  t.load_last_reg = c->load_last_reg;
  t.load_pending_reg = c->load_pending_reg;
  t.load_pending_latency = c->load_pending_latency;
}

// Mirrors save_timing field by field; a timing field added to one must be added to the other and
// to SavedTiming.
void restore_timing(CPUState* c, const SavedTiming& t) {
  c->muldiv_ready_cycle = t.muldiv_ready_cycle;
  c->gte_ready_cycle = t.gte_ready_cycle;
  memcpy(c->load_credit, t.load_credit, sizeof t.load_credit);
  c->load_credit_reg = t.load_credit_reg;
  c->load_last_reg = t.load_last_reg;
  c->load_pending_reg = t.load_pending_reg;
  c->load_pending_latency = t.load_pending_latency;
}

uint32_t call_uncharged(CPUState* cpu, uint32_t target, uint32_t ret, uint32_t a0, uint32_t a1, uint32_t a2,
                        uint32_t a3, uint32_t budget, int32_t* overrun, uint64_t* cycles) {
  // Cleared before the refusal test, so a refused call, or one whose window did not open, reports
  // no overrun and 0 cycles.
  if (overrun) *overrun = 0;
  if (cycles) *cycles = 0;
  if (!cpu || in_scope()) return 0;
  SavedTiming timing;
  // Taken before the window opens, so it holds the pipeline state from before the guest call.
  save_timing(cpu, timing);
  CycleFreezeSnapshot window;
  const bool opened = psx_cycle_uncharged_begin(&window, budget) != 0;
  const uint32_t v0 = run_guest(cpu, target, ret, a0, a1, a2, a3);
  if (opened) {
    // Read while the window is still open, since the next call closes it.
    const uint64_t counted = psx_cycle_uncharged_counted();
    const bool rolled_back = psx_cycle_uncharged_end(&window) != 0;
    // Put back only when the time was rolled back; otherwise the ready cycles set during the call
    // belong to time that still counts. In that case overrun becomes 1.
    if (rolled_back) restore_timing(cpu, timing);
    if (overrun) *overrun = rolled_back ? 0 : 1;
    if (cycles) *cycles = counted;
  }
  return v0;
}

// Lives on the stack of psx_mod_resident_cd_read and borrows the caller's data, so the copy has to
// happen before that function returns.
struct ResidentCopy {
  uint32_t ram_address;
  const uint8_t* data;
  uint32_t bytes;
  int32_t lba;
};

int copy_resident(void* user) {
  const ResidentCopy* c = static_cast<const ResidentCopy*>(user);
  // Tested again because the drive code decides when this callback runs, after the check in
  // psx_mod_resident_cd_read.
  if (in_scope()) return 0;
  return dma_host_cdrom_write(c->ram_address, c->data, c->bytes, c->lba);
}

}  // namespace

extern "C" {

uint32_t psx_mod_call_guest(CPUState* cpu, uint32_t target, uint32_t return_address, uint32_t a0, uint32_t a1,
                            uint32_t a2, uint32_t a3) {
  // A refusal returns 0, which a guest function may also return, so the caller cannot tell the two
  // apart.
  if (!cpu || in_scope()) return 0;
  return run_guest(cpu, target, return_address, a0, a1, a2, a3);
}

uint32_t psx_mod_call_guest_uncharged(CPUState* cpu, uint32_t target, uint32_t return_address, uint32_t a0,
                                      uint32_t a1, uint32_t a2, uint32_t a3, uint32_t budget, int32_t* overrun) {
  return call_uncharged(cpu, target, return_address, a0, a1, a2, a3, budget, overrun, nullptr);
}

uint32_t psx_mod_call_guest_uncharged_counted(CPUState* cpu, uint32_t target, uint32_t return_address,
                                              uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3, uint32_t budget,
                                              int32_t* overrun, uint64_t* cycles) {
  return call_uncharged(cpu, target, return_address, a0, a1, a2, a3, budget, overrun, cycles);
}

int psx_mod_host_write_ram(uint32_t address, const uint8_t* data, uint32_t length) {
  if (in_scope() || (!data && length) || !ram_range_valid(address, length)) return 0;
  uint32_t i = 0;
  // Writes single bytes up to the next word boundary. For address 0x80010003 and length 6 that is
  // one byte, then one word at 0x80010004, then one byte at 0x80010008.
  for (; i < length && ((address + i) & 3u); ++i) psx_host_write_byte(address + i, data[i]);
  for (; length - i >= 4; i += 4) {
    // Built byte by byte in little-endian order, so neither the host's byte order nor the
    // alignment of data matters.
    const uint32_t w = static_cast<uint32_t>(data[i]) | static_cast<uint32_t>(data[i + 1]) << 8 |
                       static_cast<uint32_t>(data[i + 2]) << 16 | static_cast<uint32_t>(data[i + 3]) << 24;
    psx_host_write_word(address + i, w);
  }
  for (; i < length; ++i) psx_host_write_byte(address + i, data[i]);
  return 1;
}

int psx_mod_dma_write_ram(uint32_t address, const uint8_t* data, uint32_t length, int32_t tag) {
  if (in_scope()) return 0;
  // Takes the DMA path instead of the plain stores of psx_mod_host_write_ram and passes its result
  // on.
  return dma_host_cdrom_write(address, data, length, tag);
}

int psx_mod_spu_upload(uint32_t spu_address, uint32_t ram_address, uint32_t length, int finish) {
  // Everything is checked before the first register write, so a refused upload leaves the SPU as
  // it was.
  if ((ram_address & 3u) || (length & 3u) || (spu_address & 7u) || in_scope() || spu_address > 0x7FFFFu ||
      length > 0x80000u || !ram_range_valid(ram_address, length))
    return 0;
  // The register counts in units of 8 bytes, which is why the low three bits must be clear: 0x1000
  // is written as 0x200, and the largest address, 0x7FFF8, as 0xFFFF, still fitting 16 bits.
  psx_host_write_half(kSpuTransferAddress, spu_address / 8u);
  const uint16_t control = static_cast<uint16_t>(psx_read_half(kSpuControl));
  psx_host_write_half(kSpuControl, static_cast<uint16_t>((control & ~kSpuTransferMode) | kSpuDmaWrite));
  for (uint32_t i = 0; i < length; i += 4) spu_dma_write(psx_mod_read_word(ram_address + i));
  // Clears the mode bits rather than restoring their earlier value; the other control bits keep
  // what was read above. Without finish the SPU stays in DMA write mode.
  if (finish) psx_host_write_half(kSpuControl, static_cast<uint16_t>(control & ~kSpuTransferMode));
  return 1;
}

int psx_mod_psyq_load_image(uint32_t x, uint32_t y, uint32_t width, uint32_t height, uint32_t ram_address) {
  if (width < 1 || width > 1024 || height < 1 || height > 512 || x > 1023 || y > 511 || (ram_address & 3u) ||
      in_scope())
    return 0;
  // Two 16-bit pixels fit in a word, and an odd count rounds up: 3 by 3 is 9 pixels, so 5 words.
  // The size limits above keep the product at 524288 or less.
  const uint32_t words = (width * height + 1) / 2;
  if (!ram_range_valid(ram_address, words * 4)) return 0;
  gpu_set_gp0_source(ram_address);
  // Turns the GPU's DMA direction off, then clears its cache and starts a CPU-to-VRAM copy.
  // Position and size follow in that order, each with the vertical value in the high half.
  gpu_write_gp1(0x04000000u);
  gpu_write_gp0(0x01000000u);
  gpu_write_gp0(0xA0000000u);
  gpu_write_gp0(y << 16 | x);
  gpu_write_gp0(height << 16 | width);
  for (uint32_t i = 0; i < words; ++i) {
    // Set anew for every word, so the source address given to the GPU matches the word being sent.
    gpu_set_gp0_source(ram_address + i * 4);
    gpu_write_gp0(psx_mod_read_word(ram_address + i * 4));
  }
  // Sets the DMA direction to CPU-to-GP0. Smaller images leave it off: 6 by 5 pixels make 15 words
  // and skip this.
  if (words > 15) gpu_write_gp1(0x04000002u);
  return 1;
}

int psx_mod_resident_cd_read(uint32_t ram_address, const uint8_t* data, uint32_t first_lba, uint32_t count) {
  // The upper limit on count keeps count * 2048 within 32 bits: 0x1FFFFF sectors give 0xFFFFF800
  // bytes.
  if (in_scope() || count == 0 || count > 0x1FFFFFu || !data || (ram_address & 3u)) return 0;
  ResidentCopy copy{ram_address, data, count * 2048u, static_cast<int32_t>(first_lba)};
  return cdrom_resident_complete_read(static_cast<int32_t>(first_lba), static_cast<int32_t>(count), data,
                                      copy_resident, &copy);
}

int psx_mod_resident_cd_sector(uint32_t lba, const uint8_t* data) {
  if (in_scope()) return 0;
  return cdrom_resident_feed_sector(static_cast<int32_t>(lba), data);
}

int psx_mod_spu_sample_bank(int bank, const void* data, uint32_t length) {
  return in_scope() ? 0 : spu_register_sample_bank(bank, data, length);
}

uint32_t psx_mod_spu_sample_bank_epoch(void) { return spu_sample_bank_epoch(); }

int psx_mod_spu_bind_voice_bank(int voice, int bank) { return in_scope() ? 0 : spu_bind_next_voice_bank(voice, bank); }

int psx_mod_spu_private_voice_play(int voice, int bank, const SpuPrivateVoiceParams* params, int mode) {
  return in_scope() ? 0 : spu_private_voice_play(voice, bank, params, mode);
}

void psx_mod_spu_private_voice_stop(uint32_t mask) {
  // Has no result, so a stop inside the scope is dropped without notice;
  // psx_mod_spu_private_voice_stop_owned returns 0 instead.
  if (!in_scope()) spu_private_voice_stop(mask);
}

int psx_mod_spu_private_voice_volume(int voice, int16_t left, int16_t right) {
  return in_scope() ? 0 : spu_private_voice_volume(voice, left, right);
}

uint32_t psx_mod_spu_private_voice_active(void) { return spu_private_voice_active(); }

int psx_mod_spu_private_voice_claim(uint64_t owner, uint32_t mask) {
  return in_scope() ? 0 : spu_private_voice_claim(owner, mask);
}

int psx_mod_spu_private_voice_release(uint64_t owner, uint32_t mask) {
  return in_scope() ? 0 : spu_private_voice_release(owner, mask);
}

uint64_t psx_mod_spu_private_voice_owner(int voice) { return spu_private_voice_owner(voice); }

// Differs from psx_mod_spu_private_voice_play in passing the owner id along, the same id type that
// claim and release take.
int psx_mod_spu_private_voice_play_owned(uint64_t owner, int voice, int bank, const SpuPrivateVoiceParams* params,
                                         int mode) {
  return in_scope() ? 0 : spu_private_voice_play_owned(owner, voice, bank, params, mode);
}

int psx_mod_spu_private_voice_stop_owned(uint64_t owner, uint32_t mask) {
  return in_scope() ? 0 : spu_private_voice_stop_owned(owner, mask);
}

int psx_mod_spu_private_voice_volume_owned(uint64_t owner, int voice, int16_t left, int16_t right) {
  return in_scope() ? 0 : spu_private_voice_volume_owned(owner, voice, left, right);
}

}  // extern "C"
