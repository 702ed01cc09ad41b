// State digests. Every digest is the standard CRC-32 of bytes that already
// exist: a device's state-image blob, guest memory, or other digests taken
// as little-endian words. Each device digest keeps a scratch buffer that
// grows to the blob and is never freed, so a frame of the self-check, which
// takes the whole set, allocates nothing.
#include <cstdlib>
#include <cstring>

#include "base/crc32.h"
#include "base/log.h"
#include "config/env_switches.h"
#include "core/icache.h"
#include "core/memory.h"
#include "core/ram_geometry.h"
#include "devices/dma.h"
#include "devices/mdec.h"
#include "devices/sio.h"
#include "devices/spu.h"
#include "devices/timers.h"
#include "disc/cdrom.h"
#include "gpu/gpu.h"
#include "psx_core_seams.h"
#include "psx_irq.h"
#include "saves/saves_host.h"
#include "saves/state_digest.h"

namespace {

// CRC continued over bytes, the final step left to the caller.
struct Crc {
  uint32_t r = 0xFFFFFFFFu;
  void bytes(const void* p, uint32_t n) { r = crc32_update(r, p, n); }
  void u32(uint32_t v) {
    const uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                          static_cast<uint8_t>(v >> 24)};
    bytes(b, 4);
  }
  void u64(uint64_t v) {
    u32(static_cast<uint32_t>(v));
    u32(static_cast<uint32_t>(v >> 32));
  }
  uint32_t done() const { return ~r; }
};

struct Scratch {
  uint8_t* p = nullptr;
  size_t cap = 0;
  // Room for n bytes; false (the old buffer kept) when it cannot grow.
  bool fit(size_t n) {
    if (n <= cap) return true;
    void* q = std::realloc(p, n);
    if (!q) return false;
    p = static_cast<uint8_t*>(q);
    cap = n;
    return true;
  }
};

Scratch s_cdrom, s_gpu, s_sio, s_sio_parts, s_shared;

// Writes a blob of size bytes into the scratch buffer; its length or 0.
template <typename Write>
size_t blob(Scratch& s, size_t size, Write write) {
  if (size == 0 || !s.fit(size)) return 0;
  write(s.p);
  return size;
}

uint32_t blob_crc(Scratch& s, size_t size, void (*write)(uint8_t*)) {
  const size_t n = blob(s, size, write);
  return n ? crc32_compute(s.p, static_cast<uint32_t>(n)) : 0;
}

uint32_t spu_blob_crc() { return blob_crc(s_shared, static_cast<size_t>(spu_snapshot_bytes()), spu_snapshot_write); }
uint32_t mdec_blob_crc() { return blob_crc(s_shared, mdec_snapshot_bytes(), mdec_snapshot_write); }

void write_sio_blob(uint8_t* p) { sio_snapshot_write(p); }

bool spu_regs_only() {
  static int on = -1;
  if (on < 0) {
    const char* v = psx_env_value(PSX_ENV_RB_SPU_DIG_REGS_ONLY);
    on = v && std::strcmp(v, "1") == 0 ? 1 : 0;
    if (on)
      psx_log_problem(
          "tavrun: rb SPU digest REGS-ONLY (PSX_RB_SPU_DIG_REGS_ONLY=1 \xE2\x80\x94 skip SPU RAM in spu/aux)");
  }
  return on == 1;
}

// The SIO blob cut at its part ends; false when the ends do not fit it.
bool sio_ends(size_t size, uint32_t ends[5]) {
  sio_snapshot_section_ends(ends);
  if (ends[4] != size) return false;
  for (int i = 1; i < 5; ++i)
    if (ends[i] < ends[i - 1]) return false;
  return true;
}

int mod_digest(uint32_t* out) {
  const SavesHostServices* h = saves_host_services();
  return h && h->mod_state_digest ? h->mod_state_digest(h->user, out) : 0;
}

}  // namespace

extern "C" {

void netplay_core_digest_parts(const CPUState* cpu, uint32_t out[7]) {
  if (!out) return;
  std::memset(out, 0, 7 * sizeof(uint32_t));
  if (!cpu) return;
  Crc c;
  c.bytes(cpu->gpr, sizeof cpu->gpr);
  c.u32(cpu->pc);
  c.u32(cpu->hi);
  c.u32(cpu->lo);
  c.u32(cpu->cop0[12]);
  c.u32(cpu->cop0[13]);
  c.u32(cpu->cop0[14]);
  c.bytes(cpu->gte_data, sizeof cpu->gte_data);
  c.bytes(cpu->gte_ctrl, sizeof cpu->gte_ctrl);
  out[0] = c.done();
  Crc k;
  k.u64(psx_cycle_count);
  k.u32(interrupts_get_stat());
  k.u32(interrupts_get_mask());
  k.u32(interrupts_get_cycles_since_vblank());
  k.bytes(g_psx_icache_tv, sizeof g_psx_icache_tv);
  out[1] = k.done();
  uint16_t count[3], target[3];
  uint32_t mode[3], rem[3];
  int32_t toggle[3];
  timers_get_snapshot(count, mode, target, toggle, rem);
  Crc t;
  t.bytes(count, sizeof count);
  t.bytes(mode, sizeof mode);
  t.bytes(target, sizeof target);
  t.bytes(toggle, sizeof toggle);
  t.bytes(rem, sizeof rem);
  out[2] = t.done();
  const uint8_t* ram = memory_get_ram_ptr();
  out[3] = ram ? crc32_compute(ram, memory_get_ram_bytes()) : 0;
  const uint32_t words = dirty_ram_get_bitmap_word_count();
  if (words) {
    Crc d;
    for (uint32_t i = 0; i < words; ++i) d.u32(dirty_ram_get_bitmap_word(i));
    out[4] = d.done();
  }
  uint32_t mod = 0;
  const bool has_mod = mod_digest(&mod) != 0;
  out[5] = has_mod ? mod : 0;
  Crc all;
  for (int i = 0; i < (has_mod ? 6 : 5); ++i) all.u32(out[i]);
  out[6] = all.done();
}

uint32_t netplay_core_digest(const CPUState* cpu) {
  if (!cpu) return 0;
  uint32_t parts[7];
  netplay_core_digest_parts(cpu, parts);
  return parts[6];
}

uint32_t netplay_cdrom_digest(void) {
  return blob_crc(s_cdrom, static_cast<size_t>(cdrom_snapshot_bytes()), cdrom_snapshot_write);
}

// The GPU blob without its last 12 bytes (the 24-bit presentation words,
// which follow the host's pacing rather than the guest), then VRAM.
uint32_t netplay_av_digest(void) {
  const size_t size = gpu_snapshot_bytes();
  Crc c;
  if (size && s_gpu.fit(size)) {
    gpu_snapshot_write(s_gpu.p, size);
    if (size >= 12) std::memset(s_gpu.p + size - 12, 0, 12);
    c.bytes(s_gpu.p, static_cast<uint32_t>(size));
  }
  saves_vram_sync();
  c.bytes(gpu_get_vram(), 1024 * 512 * 2);
  return c.done();
}

uint32_t netplay_spu_regs_digest(void) { return spu_blob_crc(); }

uint32_t netplay_spu_digest(void) {
  Crc c;
  c.u32(spu_blob_crc());
  if (!spu_regs_only()) c.bytes(spu_get_ram_ptr(), spu_get_ram_bytes());
  return c.done();
}

uint32_t netplay_mdec_digest(void) { return mdec_blob_crc(); }

uint32_t netplay_aux_digest(void) {
  Crc c;
  c.u32(netplay_spu_digest());
  c.u32(mdec_blob_crc());
  return c.done();
}

uint32_t netplay_spad_digest(void) {
  const uint8_t* p = memory_get_scratchpad_ptr();
  return p ? crc32_compute(p, 1024) : 0;
}

uint32_t netplay_dma_digest(void) { return blob_crc(s_shared, dma_snapshot_bytes(), dma_snapshot_write); }

uint32_t netplay_sio_digest(void) {
  const size_t size = blob(s_sio, sio_snapshot_bytes(), write_sio_blob);
  if (!size) return 0;
  uint32_t ends[5];
  sio_snapshot_section_ends(ends);
  const uint32_t n = ends[4] == size && ends[3] <= size ? ends[3] : static_cast<uint32_t>(size);
  return crc32_compute(s_sio.p, n);
}

uint32_t netplay_sio_digest_parts(uint32_t out[5]) {
  const size_t size = sio_snapshot_bytes();
  if (!out) return static_cast<uint32_t>(size);
  std::memset(out, 0, 5 * sizeof(uint32_t));
  if (!blob(s_sio_parts, size, write_sio_blob)) return 0;
  uint32_t ends[5];
  if (!sio_ends(size, ends)) return 0;
  uint32_t from = 0;
  for (int i = 0; i < 5; ++i) {
    out[i] = crc32_compute(s_sio_parts.p + from, ends[i] - from);
    from = ends[i];
  }
  return out[4];
}

uint32_t netplay_baseline_ext_digest(void) {
  Crc c;
  c.u32(netplay_aux_digest());
  c.u32(netplay_cdrom_digest());
  c.u32(netplay_spad_digest());
  c.u32(netplay_dma_digest());
  c.u32(netplay_sio_digest());
  return c.done();
}

uint32_t netplay_master_digest(const CPUState* cpu) {
  if (!cpu) return 0;
  Crc c;
  c.u32(netplay_core_digest(cpu));
  c.u32(netplay_cdrom_digest());
  return c.done();
}

}  // extern "C"
