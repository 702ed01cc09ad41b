// Writing the state image. Sections follow the header in a fixed order;
// the device sections hold each device's own blob, which it writes through
// its snapshot functions. Save files compress every payload of 256 bytes or
// more with zlib level 1; raw writers (rewind, the self-check, a load's
// rollback) never compress, reserve the whole image with one growth rounded
// to 64 KiB, let devices write in place and copy only the VRAM rows the GPU
// dirtied since the previous capture.
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/crc32.h"
#include "base/log.h"
#include "boot_state_internal.h"
#include "core/cycle_scale.h"
#include "core/icache.h"
#include "core/memory.h"
#include "core/mod_memory.h"
#include "core/ram_geometry.h"
#include "devices/dma.h"
#include "devices/mdec.h"
#include "devices/sio.h"
#include "devices/spu.h"
#include "devices/timers.h"
#include "disc/cdrom.h"
#include "gpu/gpu.h"
#include "gpu/gpu_backend.h"
#include "gte/gte_state.h"
#include "gte/pgxp.h"
#include "platform/file.h"
#include "psx_core_seams.h"
#include "psx_debug.h"
#include "psx_dispatch.h"
#include "psx_irq.h"
#include "saves/boot_state.h"
#include "saves/saves_host.h"

namespace saves {

VramMirror& vram_mirror() {
  static VramMirror* mirror = new VramMirror;  // 1 MiB, kept for the process
  return *mirror;
}

}  // namespace saves

namespace {

using saves::kVramBytes;
using saves::kVramRowBytes;
using saves::kVramRows;

// Raw captures repeat often with nearly the same size; whole 64 KiB steps let a slightly larger
// image fit into the buffer already there.
constexpr uint64_t kRawGrain = 65536;
constexpr uint64_t kCompressedStart = 256 * 1024;
constexpr uint32_t kCompressMin = 256;
// Section lengths use 40 bits of their 64-bit field. The section writers refuse anything longer,
// so the mask in write_head never cuts a real length.
constexpr uint64_t kMaxSectionLength = (1ull << 40) - 1;

void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void put64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The next multiple of grain, or false when the sum would overflow. With a grain of 65536, the
// value 65536 stays as it is and 65537 becomes 131072.
bool round_up(uint64_t n, uint64_t grain, uint64_t* out) {
  if (n > UINT64_MAX - (grain - 1)) return false;
  *out = (n + grain - 1) / grain * grain;
  return true;
}

// If realloc fails, the old block stays valid and still belongs to the writer, so whoever owns the
// writer can free it as usual. A successful call may move the block and ends the life of pointers
// into it.
bool grow_to(BootStateWriter* w, uint64_t cap) {
  if (cap > SIZE_MAX) return false;
  void* p = std::realloc(w->buffer, static_cast<size_t>(cap));
  if (!p) return false;
  w->buffer = static_cast<uint8_t*>(p);
  w->capacity = cap;
  return true;
}

// Room for n more bytes at the end of a buffer writer.
bool reserve(BootStateWriter* w, uint64_t n) {
  if (n > UINT64_MAX - w->length) return false;
  const uint64_t end = w->length + n;
  if (end <= w->capacity) return true;
  uint64_t cap;
  // The final size of a compressed image is not known beforehand, so its capacity doubles: from
  // 256 KiB, a need of 300000 bytes gives 512 KiB. Raw buffers grow just to the next 64 KiB.
  if (w->raw) {
    if (!round_up(end, kRawGrain, &cap)) return false;
  } else {
    cap = w->capacity ? w->capacity : kCompressedStart;
    while (cap < end) {
      // Stops before doubling would overflow, which would otherwise bring cap back to a small
      // value and keep the loop running.
      if (cap > UINT64_MAX / 2) return false;
      cap *= 2;
    }
  }
  return grow_to(w, cap);
}

bool bs_write(BootStateWriter* w, const void* data, uint64_t n) {
  // Lets empty payloads through with a null data pointer, which must not reach memcpy.
  if (n == 0) return true;
  if (w->file) return std::fwrite(data, 1, static_cast<size_t>(n), w->file) == n;
  if (!reserve(w, n)) return false;
  std::memcpy(w->buffer + w->length, data, static_cast<size_t>(n));
  w->length += n;
  return true;
}

// The 16 bytes in front of every section: id, encoding (0 raw, 1 zlib) and the length as stored in
// the image, which for zlib is the packed length.
bool write_head(BootStateWriter* w, uint32_t id, uint32_t encoding, uint64_t length) {
  uint8_t h[16];
  put32(h, id & 0xFFu);
  put32(h + 4, encoding);
  put64(h + 8, length & kMaxSectionLength);
  return bs_write(w, h, sizeof h);
}

// A raw section reserved at the end of a raw buffer; the payload pointer.
uint8_t* bs_raw_payload(BootStateWriter* w, uint32_t id, uint64_t size) {
  // Head and payload are reserved together, so writing the head cannot move the buffer. The
  // returned pointer holds only until the next growth, so it must be filled before another section
  // is begun.
  if (size > kMaxSectionLength || !reserve(w, 16 + size) || !write_head(w, id, 0, size)) return nullptr;
  uint8_t* p = w->buffer + w->length;
  // The payload counts as written before the caller has filled it. A caller whose fill fails must
  // give up the whole image.
  w->length += size;
  return p;
}

// One section with the compression rule of save files.
bool write_section(BootStateWriter* w, uint32_t id, const void* data, uint64_t size) {
  if (size > kMaxSectionLength || (size && !data)) return false;
  // The inflated size is stored in 4 bytes, which sets the upper bound. Below 256 bytes a payload
  // goes raw, so the small CPU timing and timer sections are not compressed even in save files.
  if (!w->raw && size >= kCompressMin && size <= 0xFFFFFFFFull) {
    uLongf packed = compressBound(static_cast<uLong>(size));
    // The 4 extra bytes in front hold the inflated size. A 1024-byte section that packs to 300
    // bytes is stored with a length of 304.
    uint8_t* z = static_cast<uint8_t*>(std::malloc(packed + 4));
    if (z && compress2(z + 4, &packed, static_cast<const Bytef*>(data), static_cast<uLong>(size), 1) == Z_OK) {
      put32(z, static_cast<uint32_t>(size));
      // compress2 has changed packed from the bound to the real stream length, so only bytes that
      // were produced are written.
      const bool ok = write_head(w, id, 1, 4 + packed) && bs_write(w, z, 4 + packed);
      std::free(z);
      return ok;
    }
    std::free(z);  // no buffer or no stream: the payload goes raw
  }
  return write_head(w, id, 0, size) && bs_write(w, data, size);
}

// A section whose payload a module writes: in place for raw buffers,
// through a temporary buffer otherwise.
template <typename Fill>
bool write_module_section(BootStateWriter* w, uint32_t id, uint64_t size, Fill fill) {
  if (w->raw && !w->file) {
    // The head is already in the buffer when fill runs. If fill fails, the false result makes
    // write_image stop and the unfinished image is dropped.
    uint8_t* p = bs_raw_payload(w, id, size);
    return p && (size == 0 || fill(p));
  }
  // At least one byte is requested, so a null result means only that memory ran out. The zeroed
  // block also gives fixed contents to bytes a module leaves unset.
  uint8_t* tmp = static_cast<uint8_t*>(std::calloc(size ? size : 1, 1));
  if (!tmp) return false;
  const bool ok = (size == 0 || fill(tmp)) && write_section(w, id, tmp, size);
  std::free(tmp);
  return ok;
}

// The CPU section: 131 words of the record; GTE data register 31 (LZCR) is
// written as the leading-bit count of LZCS, what a read of it returns.
void cpu_words(const CPUState* cpu, uint8_t* out) {
  // The order of the loops is the format that apply_section reads back. The byte-wise output at
  // the end keeps it independent of the host.
  uint32_t w[BOOT_STATE_CPU_WORDS];
  uint32_t n = 0;
  for (uint32_t r : cpu->gpr) w[n++] = r;
  w[n++] = cpu->pc;
  w[n++] = cpu->hi;
  w[n++] = cpu->lo;
  for (uint32_t r : cpu->cop0) w[n++] = r;
  for (int i = 0; i < 32; ++i) w[n++] = i == 31 ? Tavrun::GTE::gte_lzcr(cpu->gte_data[30]) : cpu->gte_data[i];
  for (uint32_t r : cpu->gte_ctrl) w[n++] = r;
  for (uint32_t i = 0; i < n; ++i) put32(out + 4 * i, w[i]);
}

// Cycles left until an absolute ready cycle, 0 once reached.
uint32_t cycles_until(uint64_t ready) {
  // Saved as a distance so that it still fits after the loader has set the cycle count. At cycle
  // 1200, a unit ready at 1500 gives 300; one ready at 900 gives 0. A distance above 32 bits is
  // held at the maximum.
  if (ready <= psx_cycle_count) return 0;
  const uint64_t d = ready - psx_cycle_count;
  return d > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(d);
}

// Fills the 48 bytes of the CPU timing section with no gaps. psx_cycle_count must not move between
// writing the cycles section and this call, or the distances would belong to another time.
void cpu_timing(const CPUState* cpu, uint8_t* out) {
  put32(out, cycles_until(cpu->gte_ready_cycle));
  put32(out + 4, cycles_until(cpu->muldiv_ready_cycle));
  std::memcpy(out + 8, cpu->load_credit, 33);
  out[41] = cpu->load_credit_reg;
  out[42] = cpu->load_last_reg;
  out[43] = cpu->load_pending_reg;
  put32(out + 44, cpu->load_pending_latency);
}

void timer_words(uint8_t* out) {
  uint16_t count[3], target[3];
  uint32_t mode[3], rem[3];
  int32_t toggle[3];
  timers_get_snapshot(count, mode, target, toggle, rem);
  // Packed without padding: three 16-bit counts, three modes, three 16-bit targets, three toggles
  // and three remainders, 6 + 12 + 6 + 12 + 12 = 48 bytes.
  uint8_t* p = out;
  for (uint16_t v : count) *p++ = static_cast<uint8_t>(v), *p++ = static_cast<uint8_t>(v >> 8);
  for (uint32_t v : mode) put32(p, v), p += 4;
  for (uint16_t v : target) *p++ = static_cast<uint8_t>(v), *p++ = static_cast<uint8_t>(v >> 8);
  for (int32_t v : toggle) put32(p, static_cast<uint32_t>(v)), p += 4;
  for (uint32_t v : rem) put32(p, v), p += 4;
}

// The VRAM section of a raw writer with dirty tracking on: the mirror
// follows the rows the GPU wrote since the last capture.
void refresh_mirror() {
  saves::VramMirror& m = saves::vram_mirror();
  const uint32_t n = static_cast<uint32_t>(gpu_vram_dirty_row_count());
  m.last_dirty_rows = n;
  // Runs before the pixels are read, so that the copy behind gpu_get_vram is current.
  saves_vram_sync();
  const uint8_t* vram = reinterpret_cast<const uint8_t*>(gpu_get_vram());
  // A mirror that was never filled or was invalidated cannot be patched, and with all 512 rows
  // dirty a single copy does the same work as the loop.
  if (!m.valid || n >= kVramRows) {
    std::memcpy(m.pixels, vram, kVramBytes);
    m.valid = true;
    m.last_incremental = 0;
  } else {
    // One bit for each row in 64-bit words. Row 130 is bit 2 of word 2, and its 2048 bytes start
    // at offset 266240 in both buffers.
    const uint64_t* mask = gpu_vram_dirty_mask();
    for (uint32_t r = 0; r < kVramRows; ++r)
      if (mask[r / 64] >> (r % 64) & 1u)
        std::memcpy(m.pixels + r * kVramRowBytes, vram + r * kVramRowBytes, kVramRowBytes);
    m.last_incremental = 1;
  }
  // An optional self-test reads VRAM back through the transfer path and compares the whole mirror
  // with it. On a difference the fresh copy wins and the counters report a full refresh, so the
  // image stays right. Without memory for the copy, the test is skipped.
  if (gpu_vram_dirty_verify_enabled()) {
    uint16_t* check = static_cast<uint16_t*>(std::malloc(kVramBytes));
    if (check) {
      gr_vram_transfer_out(0, 0, 1024, 512, check);
      if (std::memcmp(check, m.pixels, kVramBytes) != 0) {
        psx_log_problem("tavrun: VRAM dirty VERIFY FAIL dirty_rows=%u incr=%d \xE2\x80\x94 forcing full mirror", n,
                        m.last_incremental);
        std::memcpy(m.pixels, check, kVramBytes);
        m.last_dirty_rows = kVramRows;
        m.last_incremental = 0;
      }
      std::free(check);
    }
  }
  // Comes last because the mask is needed until the rows are copied. From here on the marks mean
  // rows changed since this mirror.
  gpu_vram_dirty_clear();
}

bool write_vram(BootStateWriter* w) {
  saves::VramMirror& m = saves::vram_mirror();
  const bool raw_buffer = w->raw && !w->file;
  // Only raw buffer captures use the mirror. A save file leaves both mirror and row marks alone,
  // so the next raw capture can still work incrementally.
  if (raw_buffer && gpu_vram_dirty_tracking()) {
    refresh_mirror();
    return write_section(w, BS_SEC_VRAM, m.pixels, kVramBytes);
  }
  // The paths below read all of VRAM, and the counters say so.
  m.last_dirty_rows = kVramRows;
  m.last_incremental = 0;
  // Straight into the image when the payload lands on a 16-bit boundary.
  if (raw_buffer && (w->length & 1) == 0) {
    uint8_t* p = bs_raw_payload(w, BS_SEC_VRAM, kVramBytes);
    if (!p) return false;
    gr_vram_transfer_out(0, 0, 1024, 512, reinterpret_cast<uint16_t*>(p));
    return true;
  }
  uint16_t* tmp = static_cast<uint16_t*>(std::malloc(kVramBytes));
  if (!tmp) return false;
  gr_vram_transfer_out(0, 0, 1024, 512, tmp);
  const bool ok = write_section(w, BS_SEC_VRAM, tmp, kVramBytes);
  std::free(tmp);
  return ok;
}

// What the header and the optional sections depend on, read once.
struct Inputs {
  uint32_t mod_memory_bytes;
  bool scale_section;
  void* mod_snapshot = nullptr;
  size_t mod_snapshot_len = 0;
  size_t pgxp_bytes = 0;  // 0: no precision-geometry section
};

bool image_size(const Inputs& in, uint64_t* out) {
  // Eighteen payload sizes; with the CPU timing section added below they are the 19 sections every
  // image has. A section added to write_image needs its entry here and in the header's count.
  const uint64_t always[] = {BOOT_STATE_CPU_WORDS * 4,
                             memory_get_ram_bytes(),
                             1024,
                             12,
                             48,
                             8,
                             gpu_snapshot_bytes(),
                             kVramBytes,
                             static_cast<uint64_t>(spu_snapshot_bytes()),
                             spu_get_ram_bytes(),
                             static_cast<uint64_t>(cdrom_snapshot_bytes()),
                             dma_snapshot_bytes(),
                             sio_snapshot_bytes(),
                             mdec_snapshot_bytes(),
                             saves::kIcacheBytes,
                             4ull * dirty_ram_get_bitmap_word_count(),
                             4,
                             static_cast<uint64_t>(spu_cd_snapshot_bytes())};
  uint64_t total = BOOT_STATE_HEADER_BYTES;
  // Each section costs its 16-byte head as well, so a 48-byte payload adds 64. Both tests guard
  // the sum against wrapping to a size that is too small.
  auto add = [&total](uint64_t n) {
    if (n > UINT64_MAX - 16 || n + 16 > UINT64_MAX - total) return false;
    total += 16 + n;
    return true;
  };
  for (uint64_t n : always)
    if (!add(n)) return false;
  if (in.mod_memory_bytes && !add(in.mod_memory_bytes)) return false;
  if (!add(saves::kCpuTimingBytes)) return false;
  if (in.scale_section && !add(saves::kCycleScaleBytes)) return false;
  if (in.mod_snapshot_len && !add(in.mod_snapshot_len)) return false;
  if (in.pgxp_bytes && !add(in.pgxp_bytes)) return false;
  *out = total;
  return true;
}

// Writes header and sections in the fixed order and stops at the first failure, leaving a partial
// image for the caller to drop. Guest time has to be settled before the call.
bool write_image(BootStateWriter* w, CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc, const Inputs& in) {
  uint8_t* ram = memory_get_ram_ptr();
  uint8_t* spad = memory_get_scratchpad_ptr();
  uint8_t* spu_ram = spu_get_ram_ptr();
  // A null pointer is accepted only for a memory of zero bytes; the scratchpad must always be
  // there. Tested before anything is written.
  if ((!ram && memory_get_ram_bytes()) || !spad || (!spu_ram && spu_get_ram_bytes())) return false;
  if (in.mod_snapshot_len && !in.mod_snapshot) return false;

  const bool mods = in.mod_snapshot_len != 0;
  uint8_t header[BOOT_STATE_HEADER_BYTES];
  put32(header, BOOT_STATE_MAGIC);
  // The loader ties the version to the mod section in both directions, so both follow the same
  // flag.
  put32(header + 4, mods ? BOOT_STATE_VERSION_MODS : BOOT_STATE_VERSION);
  put32(header + 8, bios_checksum);
  put32(header + 12, entry_pc);
  put32(header + 16, boot_state_codegen_hash());
  put32(header + 20, BOOT_STATE_ABI_TAG);
  put32(header + 24, BOOT_STATE_CODEGEN_VERSION);
  // The number of sections that follow, without the checksum: seal_image adds that one itself.
  // With mod memory and a mod snapshot present but neither scaling nor shadows, it is 21.
  put32(header + 28, 19u + (in.mod_memory_bytes ? 1 : 0) + (in.scale_section ? 1 : 0) + (mods ? 1 : 0) +
                         (in.pgxp_bytes ? 1 : 0));
  put32(header + 32, boot_state_layout_cookie());
  if (!bs_write(w, header, sizeof header)) return false;

  uint8_t cpu_buf[BOOT_STATE_CPU_WORDS * 4];
  cpu_words(cpu, cpu_buf);
  if (!write_section(w, BS_SEC_CPU, cpu_buf, sizeof cpu_buf)) return false;
  if (!write_section(w, BS_SEC_RAM, ram, memory_get_ram_bytes())) return false;
  if (!write_section(w, BS_SEC_SCRATCHPAD, spad, 1024)) return false;
  if (in.mod_memory_bytes &&
      !write_module_section(w, BS_SEC_MOD_MEMORY, in.mod_memory_bytes,
                            [](uint8_t* p) { return psx_mod_memory_snapshot_write(p) != 0; }))
    return false;
  uint8_t irq[12];
  put32(irq, interrupts_get_stat());
  put32(irq + 4, interrupts_get_mask());
  put32(irq + 8, interrupts_get_cycles_since_vblank());
  if (!write_section(w, BS_SEC_INTERRUPTS, irq, sizeof irq)) return false;
  uint8_t timers[48];
  timer_words(timers);
  if (!write_section(w, BS_SEC_TIMERS, timers, sizeof timers)) return false;
  // Charges still held in the batch are added first, so the stored count is complete and the CPU
  // timing section further down measures from the same moment.
  psx_cyc_batch_flush();
  uint8_t cycles[8];
  put64(cycles, psx_cycle_count);
  if (!write_section(w, BS_SEC_CYCLES, cycles, sizeof cycles)) return false;
  const size_t gpu_bytes = gpu_snapshot_bytes();
  // The GPU reports how many bytes it wrote; anything but the announced size means a blob the
  // loader would not take.
  if (!write_module_section(w, BS_SEC_GPU, gpu_bytes,
                            [gpu_bytes](uint8_t* p) { return gpu_snapshot_write(p, gpu_bytes) == gpu_bytes; }))
    return false;
  if (!write_vram(w)) return false;
  if (!write_module_section(w, BS_SEC_SPU, static_cast<uint64_t>(spu_snapshot_bytes()), [](uint8_t* p) {
        spu_snapshot_write(p);
        return true;
      }))
    return false;
  if (!write_section(w, BS_SEC_SPU_RAM, spu_ram, spu_get_ram_bytes())) return false;
  if (!write_module_section(w, BS_SEC_CDROM, static_cast<uint64_t>(cdrom_snapshot_bytes()), [](uint8_t* p) {
        cdrom_snapshot_write(p);
        return true;
      }))
    return false;
  if (!write_module_section(w, BS_SEC_DMA, dma_snapshot_bytes(), [](uint8_t* p) {
        dma_snapshot_write(p);
        return true;
      }))
    return false;
  if (!write_module_section(w, BS_SEC_SIO, sio_snapshot_bytes(),
                            [](uint8_t* p) { return sio_snapshot_write(p) != 0; }))
    return false;
  if (!write_module_section(w, BS_SEC_MDEC, mdec_snapshot_bytes(), [](uint8_t* p) {
        mdec_snapshot_write(p);
        return true;
      }))
    return false;
  uint8_t icache[saves::kIcacheBytes];
  // Stored word by word in little-endian order, the counterpart of the loop in apply_section.
  for (uint32_t i = 0; i < PSX_ICACHE_WORDS; ++i) put32(icache + 4 * i, g_psx_icache_tv[i]);
  if (!write_section(w, BS_SEC_ICACHE, icache, sizeof icache)) return false;
  const uint32_t words = dirty_ram_get_bitmap_word_count();
  if (!write_module_section(w, BS_SEC_DIRTY_BITMAP, 4ull * words, [words](uint8_t* p) {
        for (uint32_t i = 0; i < words; ++i) put32(p + 4 * i, dirty_ram_get_bitmap_word(i));
        return true;
      }))
    return false;
  uint8_t started[4] = {static_cast<uint8_t>(fntrace_is_game_started() ? 1 : 0), 0, 0, 0};
  if (!write_section(w, BS_SEC_GAME_STARTED, started, sizeof started)) return false;
  if (!write_module_section(w, BS_SEC_SPU_CD, static_cast<uint64_t>(spu_cd_snapshot_bytes()), [](uint8_t* p) {
        spu_cd_snapshot_write(p);
        return true;
      }))
    return false;
  uint8_t timing[saves::kCpuTimingBytes];
  cpu_timing(cpu, timing);
  if (!write_section(w, BS_SEC_CPU_TIMING, timing, sizeof timing)) return false;
  // Left out when the cycle scale is configured as 1. The loader does not demand this section, so
  // such an image still loads.
  if (in.scale_section) {
    PsxGuestCycleScaleSnapshot s;
    psx_guest_cycle_scale_snapshot(&s);
    uint8_t b[saves::kCycleScaleBytes];
    put32(b, s.fraction);
    put32(b + 4, s.gate_open);
    put32(b + 8, s.ram_gate_open);
    if (!write_section(w, BS_SEC_CYCLE_SCALE, b, sizeof b)) return false;
  }
  if (mods && !write_section(w, BS_SEC_MOD_SNAPSHOT, in.mod_snapshot, in.mod_snapshot_len)) return false;
  if (in.pgxp_bytes && !write_module_section(w, BS_SEC_PGXP, in.pgxp_bytes, [&in](uint8_t* p) {
        return pgxp_snapshot_write(p, in.pgxp_bytes) == in.pgxp_bytes;
      }))
    return false;
  return true;
}

// Save files end in a checksum section: CRC-32 of every byte before its
// head (the header already counting it), so that a damaged file is refused
// before anything is applied. Rewind and self-check images (raw, in memory)
// go without it.
bool seal_image(BootStateWriter* w) {
  if (w->length < BOOT_STATE_HEADER_BYTES || w->length > 0xFFFFFFFFull) return false;
  const uint32_t count = uint32_t(w->buffer[28]) | uint32_t(w->buffer[29]) << 8 | uint32_t(w->buffer[30]) << 16 |
                         uint32_t(w->buffer[31]) << 24;
  // The count must be raised before the CRC is taken, because the header lies inside the covered
  // range. An image of 19 sections is stored with a count of 20.
  put32(w->buffer + 28, count + 1);
  uint8_t crc[4];
  put32(crc, crc32_compute(w->buffer, static_cast<uint32_t>(w->length)));
  // The head and the value are appended after the CRC is computed and are not part of it; the
  // loader stops at the same byte.
  return write_head(w, saves::kSecImageCrc, 0, sizeof crc) && bs_write(w, crc, sizeof crc);
}

// The one-shot capture file.
struct Capture {
  char path[512] = {};
  uint32_t checksum = 0;
  uint32_t entry_pc = 0;
};
Capture s_capture;

}  // namespace

extern "C" {

uint32_t boot_state_codegen_hash(void) {
  // The page checksums of the game's translated text identify the code it
  // was translated from; mixed with the generator's own identity.
  uint32_t count = 0, base = 0, size = 0;
  const uint32_t* crcs = psx_game_source_page_crc32(&count, &base, &size);
  uint32_t h = crc32_update(0xFFFFFFFFu, &base, 4);
  h = crc32_update(h, &size, 4);
  // A game without page checksums is still identified by base and size alone. The inversion below
  // is the usual last step of a CRC that starts from all ones.
  if (crcs && count) h = crc32_update(h, crcs, count * 4);
  return ~h ^ 0x42E1B82Eu;
}

// XOR lets the loader remove the parts it knows and hand the rest to the mod runtime. Any new part
// has to be added in boot_state_check_buffer as well, or images would be refused on the machine
// that wrote them.
uint32_t boot_state_layout_cookie(void) {
  return (psx_ram_8mb_active() ? saves::kRam8MbTag : 0u) ^ saves::mod_snapshot_layout_cookie() ^
         psx_mod_memory_layout_cookie() ^ saves::kLayoutFormat;
}

// Returns 1 for a complete image. The caller owns the writer's buffer on failure too, as it may
// have been allocated or moved by then.
int boot_state_save_to(BootStateWriter* w, CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc) {
  if (!w || !cpu || !saves::mod_snapshot_ready()) return 0;
  if (w->file) {
    // A file takes the sealed image of a compressed buffer, so that files
    // and buffers carry the same bytes.
    BootStateWriter b = {};
    // The inner writer has no file, so this recurses just once, and it is not raw, so the image
    // gets compressed and sealed. Nothing reaches the file until the whole image exists.
    int ok = boot_state_save_to(&b, cpu, bios_checksum, entry_pc);
    if (ok) ok = std::fwrite(b.buffer, 1, static_cast<size_t>(b.length), w->file) == b.length ? 1 : 0;
    if (ok) w->length += b.length;
    std::free(b.buffer);
    return ok;
  }
  // Guest time settles first: batched charges, then every device brought
  // up to the cycle, then the SPU mixed to it.
  psx_cyc_batch_flush();
  psx_devices_service_to_now();
  spu_catch_up();
  Inputs in;
  // Sizes are asked for only after the devices have caught up, because they have to describe the
  // state that is about to be written.
  in.mod_memory_bytes = psx_mod_memory_snapshot_bytes();
  in.scale_section = psx_guest_cycle_scale_config() != 1;
  if (pgxp_enabled()) in.pgxp_bytes = pgxp_snapshot_bytes();
  if (!saves::mod_snapshot_capture(&in.mod_snapshot, &in.mod_snapshot_len)) return 0;
  bool ok = true;
  if (w->raw && !w->file) {
    uint64_t total = 0;
    ok = image_size(in, &total);
    // Reserving the full size now means that no section has to grow the buffer. A buffer kept from
    // an earlier capture that is large enough is used as it is.
    if (ok && total > w->capacity) {
      uint64_t cap;
      ok = round_up(total, kRawGrain, &cap) && grow_to(w, cap);
    }
  }
  ok = ok && write_image(w, cpu, bios_checksum, entry_pc, in);
  if (ok && !w->raw) ok = seal_image(w);
  // Freed whether or not the image was written; free accepts the null pointer of a run with
  // nothing captured.
  std::free(in.mod_snapshot);
  return ok ? 1 : 0;
}

// Adapts boot_state_save_to to the callback form of boot_state_write_file_atomic; context must
// point to a BootStateFileContext that lives through the call.
int boot_state_file_writer(FILE* file, void* context) {
  if (!file || !context) return 0;
  const auto* c = static_cast<const BootStateFileContext*>(context);
  BootStateWriter w = {};
  w.file = file;
  return boot_state_save_to(&w, c->cpu, c->bios_checksum, c->entry_pc);
}

// The image is written through a memory stream, then replaces the target
// in one step: a temporary file beside it, synced, renamed over it.
int boot_state_write_file_atomic(const char* path, BootStateFileWriteFn writer, void* context) {
  if (!path || !writer || !*path) return 0;
  char* data = nullptr;
  size_t size = 0;
  FILE* f = open_memstream(&data, &size);
  if (!f) return 0;
  const int wrote = writer(f, context);
  // The stream's data pointer and size are final only after fclose, so it has to be closed before
  // they are used. If the writer or the close fails, the target file is not touched.
  const bool closed = std::fclose(f) == 0;
  int ok = 0;
  if (wrote && closed) ok = plat_file_replace_atomic(path, data, size, nullptr, nullptr);
  std::free(data);
  return ok;
}

// The context can live on the stack because the writer has finished with it when the call returns.
int boot_state_save(CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc, const char* path) {
  if (!saves::mod_snapshot_ready() || !path) return 0;
  BootStateFileContext c = {cpu, bios_checksum, entry_pc};
  return boot_state_write_file_atomic(path, boot_state_file_writer, &c);
}

int boot_state_replace_file(const char* existing, const char* new_name) {
  if (!existing || !new_name) return 0;
  // The second argument is the source and the first the target: new_name disappears and takes the
  // place of existing.
  return std::rename(new_name, existing) == 0 ? 1 : 0;
}

// On success the caller owns the block and releases it with free; on failure the outputs are null
// and 0. The bytes are the same compressed, sealed image a file gets.
int boot_state_save_buffer(CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc, void** out, size_t* out_len) {
  if (!out || !out_len) return 0;
  *out = nullptr;
  *out_len = 0;
  BootStateWriter w = {};
  // Starting at 2 MiB spares the first doublings from 256 KiB.
  if (!grow_to(&w, 2 * 1024 * 1024) || !boot_state_save_to(&w, cpu, bios_checksum, entry_pc)) {
    std::free(w.buffer);
    return 0;
  }
  *out = w.buffer;
  *out_len = static_cast<size_t>(w.length);
  return 1;
}

// The same ownership as boot_state_save_buffer, but uncompressed and without a checksum section.
// out_len may be null here.
int boot_state_save_buffer_raw(CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc, void** out,
                               size_t* out_len) {
  if (!out) return 0;
  *out = nullptr;
  if (out_len) *out_len = 0;
  BootStateWriter w = {};
  w.raw = 1;
  if (!boot_state_save_to(&w, cpu, bios_checksum, entry_pc)) {
    std::free(w.buffer);
    return 0;
  }
  *out = w.buffer;
  if (out_len) *out_len = static_cast<size_t>(w.length);
  return 1;
}

// For repeated captures into one buffer that the caller keeps. Pointer and capacity must be both
// empty or both set; the block has to come from malloc, since it may be reallocated.
int boot_state_capture_raw(CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc, void** buffer,
                           uint64_t* capacity, uint64_t* out_len) {
  if (!buffer || !capacity || !out_len || (*buffer == nullptr) != (*capacity == 0)) return 0;
  *out_len = 0;
  BootStateWriter w = {};
  w.buffer = static_cast<uint8_t*>(*buffer);
  w.capacity = *capacity;
  w.raw = 1;
  // The buffer and capacity go back to the caller even after a failure, because the old pointer
  // may have been freed by a growth. Only the length stays 0 then.
  const int ok = boot_state_save_to(&w, cpu, bios_checksum, entry_pc);
  *buffer = w.buffer;
  *capacity = w.capacity;
  if (ok) *out_len = w.length;
  return ok;
}

void boot_state_set_capture(const char* path, uint32_t bios_checksum, uint32_t entry_pc) {
  // Any earlier request is dropped first, so a null path cancels the capture. A path of 512
  // characters or more leaves it cancelled too, rather than being cut to another name.
  s_capture = Capture{};
  if (!path || std::strlen(path) >= sizeof s_capture.path) return;
  std::strcpy(s_capture.path, path);
  s_capture.checksum = bios_checksum;
  s_capture.entry_pc = entry_pc;
}

void boot_state_trigger_capture(CPUState* cpu) {
  if (!s_capture.path[0]) return;
  if (saves::mod_snapshot_ready()) boot_state_save(cpu, s_capture.checksum, s_capture.entry_pc, s_capture.path);
  // Disarmed whether or not the save took place, so a failed capture is not tried again at the
  // next trigger.
  s_capture.path[0] = '\0';
}

uint32_t boot_state_last_vram_dirty_rows(void) { return saves::vram_mirror().last_dirty_rows; }
int boot_state_last_vram_incremental(void) { return saves::vram_mirror().last_incremental; }

// Forces the next capture that uses the mirror to copy all 512 rows. Needed when VRAM may have
// changed without its rows being marked.
void boot_state_vram_mirror_reset(void) {
  saves::VramMirror& m = saves::vram_mirror();
  m.valid = false;
  m.last_dirty_rows = kVramRows;
  m.last_incremental = 0;
}

// write_image emits none of the CPU execution, return thread, memory control and interrupt timing
// sections, and this answer agrees with that. The loader still accepts them in an image.
int boot_state_resume_sections_enabled(void) { return 0; }

}  // extern "C"
