// Checking and loading the state image. The header says whether an image
// belongs to this build, this BIOS and this game. A load then validates
// every section (lengths, inflated sizes, each device's own blob check)
// without touching the machine, and only when everything passed applies
// the sections in image order, so that no section can fail half-way: a
// refused image leaves the machine exactly as it was.
#include <zlib.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "base/crc32.h"
#include "base/log.h"
#include "boot_state_internal.h"
#include "core/cycle_scale.h"
#include "core/icache.h"
#include "core/interpreter.h"
#include "core/memory.h"
#include "core/mod_memory.h"
#include "core/ram_geometry.h"
#include "core/scheduler.h"
#include "core/state_hooks.h"
#include "devices/dma.h"
#include "devices/mdec.h"
#include "devices/sio.h"
#include "devices/spu.h"
#include "devices/timers.h"
#include "disc/cdrom.h"
#include "gpu/gpu.h"
#include "gpu/gpu_backend.h"
#include "platform/time.h"
#include "psx_core_seams.h"
#include "psx_debug.h"
#include "psx_gte.h"
#include "gte/pgxp.h"
#include "psx_irq.h"
#include "saves/boot_state.h"
#include "saves/saves_host.h"

namespace {

constexpr size_t kReasonBytes = 256;
// A reason longer than 95 characters is cut here, so one long entry cannot use up the caller's
// whole list.
constexpr size_t kOneReason = 96;
constexpr uint32_t kMaxSections = 256;
constexpr uint32_t kTcbBytes = 192;

// Assembles the value byte by byte, so the pointer needs no alignment and the result is
// little-endian on every host. The bytes A1 B0 D6 38 read as 0x38D6B0A1.
uint32_t get32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint64_t get64(const uint8_t* p) { return uint64_t(get32(p)) | uint64_t(get32(p + 4)) << 32; }
uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// Appends one reason (formatted into 96 bytes) to the comma-joined list.
__attribute__((format(printf, 3, 4))) void add_reason(char* buf, size_t size, const char* fmt, ...) {
  if (!buf || size == 0) return;
  char one[kOneReason];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(one, sizeof one, fmt, ap);
  va_end(ap);
  if (!one[0]) return;
  // The text already in the buffer decides where to append and whether a comma goes first, so the
  // caller must start with an empty string. When the buffer is full, snprintf cuts the list but
  // still terminates it.
  const size_t used = std::strlen(buf);
  std::snprintf(buf + used, size - used, "%s%s", used ? "," : "", one);
}

// One row of the table that validate builds and apply_section reads. For a raw section data points
// into the caller's image, so the image has to outlive the table; for an inflated one data and
// owned are the same heap block.
struct Section {
  uint32_t id;
  const uint8_t* data;
  uint32_t length;
  uint8_t* owned;  // the inflated payload of a zlib section
};

// Raw sections carry a null owned pointer, which free ignores, so the same loop serves both kinds.
// Every pointer into inflated data is dead afterwards.
void free_sections(std::vector<Section>& sections) {
  for (Section& s : sections) std::free(s.owned);
  sections.clear();
}

// Loads do not print their own validation failures one by one: the first
// failure's text is kept and printed as the reject line.
struct Reject {
  char text[kReasonBytes] = {};
};

// Always returns false, so that a check can end in "return fail(...)". A second failure leaves the
// first text alone, because the first one is closest to the cause.
__attribute__((format(printf, 2, 3))) bool fail(Reject& r, const char* fmt, ...) {
  if (r.text[0]) return false;
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(r.text, sizeof r.text, fmt, ap);
  va_end(ap);
  return false;
}

// Ids whose second appearance refuses the image. Other ids below 32 may repeat; each copy is
// checked and then applied in turn. The precise shadows have their own flag in validate, since
// their id does not fit the 32-bit seen mask.
bool once_only(uint32_t id) {
  return id == BS_SEC_GAME_STARTED || id == BS_SEC_MOD_SNAPSHOT || id == BS_SEC_CPU_EXEC || id == BS_SEC_RETURN_TCB ||
         id == BS_SEC_MEMORY_CONTROL || id == BS_SEC_IRQ_TIMING;
}

using saves::kSecImageCrc;

// Ids this format does not use (0, 25, 28-30 and 33 on): skipped.
bool ignored_id(uint32_t id) { return id > BS_SEC_PGXP || id == 0 || id == 25 || (id >= 28 && id <= 30); }

// The one length a section of this id may have; 0 when it varies.
uint64_t fixed_length(uint32_t id) {
  // These lengths repeat the ones in check_section and must change together with them. A nonzero
  // value lets validate refuse a wrong declared size before it allocates the buffer; sections left
  // at 0 are judged only after inflating.
  switch (id) {
    case BS_SEC_CPU: return BOOT_STATE_CPU_WORDS * 4;
    case BS_SEC_RAM: return memory_get_ram_bytes();
    case BS_SEC_SCRATCHPAD: return 1024;
    case BS_SEC_TIMERS: return 48;
    case BS_SEC_CYCLES: return 8;
    case BS_SEC_GPU: return gpu_snapshot_bytes();
    case BS_SEC_VRAM: return saves::kVramBytes;
    case BS_SEC_SPU_RAM: return spu_get_ram_bytes();
    case BS_SEC_DMA: return dma_snapshot_bytes();
    case BS_SEC_ICACHE: return saves::kIcacheBytes;
    case BS_SEC_CYCLE_SCALE: return saves::kCycleScaleBytes;
    case BS_SEC_CPU_TIMING: return saves::kCpuTimingBytes;
    default: return 0;
  }
}

// The check of one section in the validation pass; nothing is applied.
bool check_section(const Section& s, uint32_t version, CPUState* cpu, Reject& r) {
  // Length and data describe the inflated payload here, never the packed one, so a section passes
  // or fails alike whether it was stored raw or compressed.
  const uint32_t n = s.length;
  const uint8_t* p = s.data;
  // Used on the left of && below: the exact length is settled first, so a device validator or
  // parser that follows never sees a blob of another size.
  auto want = [&](uint64_t len) { return n == len ? true : fail(r, "section %u length %u (want %llu)", s.id, n, (unsigned long long)len); };
  auto device = [&](int ok) { return ok ? true : fail(r, "section %u: the device refused its blob (%u bytes)", s.id, n); };
  switch (s.id) {
    case BS_SEC_CPU: return want(BOOT_STATE_CPU_WORDS * 4);
    case BS_SEC_RAM: return want(memory_get_ram_bytes());
    case BS_SEC_SCRATCHPAD: return want(1024);
    // Eight bytes hold the status and mask words; twelve add the cycles since the last vertical
    // blank. The writer emits twelve, and apply_section puts 0 in place of a missing third word.
    case BS_SEC_INTERRUPTS: return n == 8 || n == 12 ? true : fail(r, "section 4 length %u (want 8 or 12)", n);
    case BS_SEC_TIMERS: return want(48);
    case BS_SEC_CYCLES: return want(8);
    case BS_SEC_GPU: return want(gpu_snapshot_bytes()) && device(gpu_snapshot_validate(p, n));
    case BS_SEC_VRAM: return want(saves::kVramBytes);
    // The SPU blob has no single length, so the device first accepts the length and only then
    // looks into the bytes.
    case BS_SEC_SPU: return device(spu_snapshot_len_ok(static_cast<int>(n)) && spu_snapshot_validate(p, n));
    case BS_SEC_SPU_RAM: return want(spu_get_ram_bytes());
    case BS_SEC_CDROM: return device(cdrom_snapshot_validate(p, n));
    case BS_SEC_DMA: return want(dma_snapshot_bytes()) && device(dma_snapshot_validate(p, n));
    case BS_SEC_SIO: return device(sio_snapshot_validate(p, n));
    case BS_SEC_DIRTY_BITMAP:
      // A shorter bitmap is accepted as long as it holds whole 32-bit words. With a count of 64
      // words, for example, lengths 0, 4 and 256 pass while 6 and 260 fail.
      return n % 4 == 0 && n <= 4 * dirty_ram_get_bitmap_word_count()
                 ? true
                 : fail(r, "section 14 length %u (want a multiple of 4 up to %u)", n, 4 * dirty_ram_get_bitmap_word_count());
    case BS_SEC_MDEC: return device(mdec_snapshot_validate(p, n));
    case BS_SEC_ICACHE: return want(saves::kIcacheBytes);
    case BS_SEC_MOD_MEMORY: return device(psx_mod_memory_snapshot_validate(p, n));
    case BS_SEC_GAME_STARTED:
      // The length test comes first because p[0] to p[3] are read right after it. The flag is a
      // 32-bit word that may only be 0 or 1.
      return n == 4 && p[0] <= 1 && p[1] == 0 && p[2] == 0 && p[3] == 0 ? true
                                                                          : fail(r, "section 18 is not a started flag");
    case BS_SEC_CYCLE_SCALE: return want(saves::kCycleScaleBytes);
    case BS_SEC_CPU_TIMING:
      // apply_section writes this section through the cpu pointer without testing it, so a load
      // without a CPU record has to be refused here.
      return !cpu ? fail(r, "section 20 needs the CPU record") : want(saves::kCpuTimingBytes);
    // A length under 4 or not a multiple of 4 falls to want(4), which then fails and supplies the
    // message.
    case BS_SEC_SPU_CD: return n >= 4 && n % 4 == 0 ? device(spu_cd_snapshot_validate(p, n)) : want(4);
    case BS_SEC_MOD_SNAPSHOT:
      // The version and the mod section go together: validate also refuses an image of the mods
      // version that lacks this section.
      if (version != BOOT_STATE_VERSION_MODS) return fail(r, "section 22 in a version-%u image", version);
      return device(saves::mod_snapshot_validate(p, n));
    case BS_SEC_CPU_EXEC: {
      // Decoded into a throwaway record just to learn whether it is valid; apply_section decodes
      // it again. The length test before it matters because the parser reads 36 bytes without
      // knowing the size.
      BootStateCpuExec e;
      return want(36) && (resume_cpu_exec_parse(p, &e) ? true : fail(r, "section 23 does not decode"));
    }
    case BS_SEC_RETURN_TCB: return want(16);
    case BS_SEC_MEMORY_CONTROL: return want(72);
    case BS_SEC_IRQ_TIMING: {
      InterruptsResumeTiming t;
      return want(64) && (resume_irq_timing_parse(p, &t) ? true : fail(r, "section 31 does not decode"));
    }
    // Only the length is settled here. The value itself is compared in validate, which knows where
    // the section's head lies in the image.
    case kSecImageCrc: return want(4);
    case BS_SEC_PGXP: return pgxp_snapshot_validate(p, n) ? true : fail(r, "section 32: the shadows do not decode");
    default: return true;  // 0, 25, 28-30: nothing
  }
}

// The state of the mirror after VRAM was replaced by a load.
void vram_loaded(const uint8_t* pixels) {
  saves::VramMirror& m = saves::vram_mirror();
  // With tracking on, the mirror now equals VRAM and the row marks are cleared, so the next raw
  // capture copies only rows drawn after the load. With tracking off nothing would record later
  // drawing, so the mirror is given up and the next capture that uses it copies everything.
  if (gpu_vram_dirty_tracking()) {
    std::memcpy(m.pixels, pixels, saves::kVramBytes);
    m.valid = true;
    gpu_vram_dirty_clear();
  } else {
    m.valid = false;
  }
}

void restore_game_started(int started) {
  // A host that supplies the callback takes over the flag completely; the runtime's own setter is
  // only the fallback.
  const SavesHostServices* h = saves_host_services();
  if (h && h->restore_game_started) h->restore_game_started(h->user, started);
  else fntrace_set_game_started(started);
}

// Nanoseconds per stage for the closing log line. Inflating is counted in validate, the rest in
// apply_section.
struct LoadTiming {
  uint64_t inflate = 0, ram = 0, vram = 0, spu_ram = 0, other = 0;
};

// Applies one validated section.
void apply_section(const Section& s, CPUState* cpu, LoadTiming& t) {
  const uint8_t* p = s.data;
  const uint32_t n = s.length;
  const uint64_t t0 = plat_mono_ns();
  // Time goes to "other" unless the case below redirects the bucket before its copy.
  uint64_t* bucket = &t.other;
  switch (s.id) {
    case BS_SEC_CPU: {
      // Without a CPU record the section is skipped, and the rest of the machine is still loaded.
      if (!cpu) break;
      // The running index k makes the order of these loops the format: general registers, pc, hi,
      // lo, cop0, GTE data, GTE control. It has to match cpu_words in the writer word for word.
      uint32_t k = 0;
      for (uint32_t& r : cpu->gpr) r = get32(p + 4 * k++);
      cpu->pc = get32(p + 4 * k++);
      cpu->hi = get32(p + 4 * k++);
      cpu->lo = get32(p + 4 * k++);
      for (uint32_t& r : cpu->cop0) r = get32(p + 4 * k++);
      for (uint32_t& r : cpu->gte_data) r = get32(p + 4 * k++);
      for (uint32_t& r : cpu->gte_ctrl) r = get32(p + 4 * k++);
      // Must follow both GTE loops, since it works on the registers just loaded. It also drops the
      // precise shadows, which is why the load restores those last.
      gte_canonicalize_cpu_state(cpu);
      break;
    }
    case BS_SEC_RAM:
      bucket = &t.ram;
      std::memcpy(memory_get_ram_ptr(), p, n);
      // The copy bypasses the normal store path, so the whole range is reported here by hand.
      psx_kernel_bless_note_range(0, n);
      break;
    case BS_SEC_SCRATCHPAD: std::memcpy(memory_get_scratchpad_ptr(), p, 1024); break;
    case BS_SEC_INTERRUPTS:
      interrupts_set_stat(get32(p));
      interrupts_set_mask(get32(p + 4));
      interrupts_set_cycles_since_vblank(n == 12 ? get32(p + 8) : 0);
      break;
    case BS_SEC_TIMERS: {
      uint16_t count[3], target[3];
      uint32_t mode[3], rem[3];
      int32_t toggle[3];
      for (int i = 0; i < 3; ++i) {
        // Offsets within the 48 bytes: counts at 0, modes at 6, targets at 18, toggles at 24,
        // remainders at 36. The 16-bit fields leave the modes at an address that is not a multiple
        // of four, which the byte-wise readers allow.
        count[i] = get16(p + 2 * i);
        mode[i] = get32(p + 6 + 4 * i);
        target[i] = get16(p + 18 + 2 * i);
        toggle[i] = static_cast<int32_t>(get32(p + 24 + 4 * i));
        rem[i] = get32(p + 36 + 4 * i);
      }
      timers_set_snapshot(count, mode, target, toggle, rem);
      break;
    }
    case BS_SEC_CYCLES:
      // Replaces the time base. The CPU timing section is relative to this count, so it gives
      // right results only when applied after this one; the writer puts the cycles first. The old
      // fraction belonged to the old count and is dropped.
      psx_cycle_count = get64(p);
      g_psx_gcs_frac = 0;
      break;
    case BS_SEC_GPU: gpu_snapshot_read(p, n); break;
    case BS_SEC_VRAM:
      bucket = &t.vram;
      // The transfer takes 16-bit pixels, and reading them through an odd address is not allowed
      // in C++. Inflated payloads come from malloc and are even already.
      if ((reinterpret_cast<uintptr_t>(p) & 1) == 0) {
        gr_vram_transfer_in(0, 0, 1024, 512, reinterpret_cast<const uint16_t*>(p));
      } else {
        // A raw payload at an odd offset of a hand-made image.
        std::vector<uint16_t> even(saves::kVramBytes / 2);
        std::memcpy(even.data(), p, saves::kVramBytes);
        gr_vram_transfer_in(0, 0, 1024, 512, even.data());
      }
      // Has to follow the transfer: clearing the row marks earlier would leave the rows marked
      // that the transfer itself may dirty.
      vram_loaded(p);
      break;
    case BS_SEC_SPU: spu_snapshot_read(p, n); break;
    case BS_SEC_SPU_RAM:
      bucket = &t.spu_ram;
      std::memcpy(spu_get_ram_ptr(), p, n);
      break;
    case BS_SEC_CDROM: cdrom_snapshot_read(p, n); break;
    case BS_SEC_DMA: dma_snapshot_read(p, n); break;
    case BS_SEC_SIO: sio_snapshot_read(p, n); break;
    case BS_SEC_DIRTY_BITMAP: {
      uint32_t words[64] = {};
      // The cap keeps the copy inside the 64-word array whatever the section's length. A 20-byte
      // section gives a count of 5, and only those five words are handed over.
      const uint32_t count = n / 4 < 64 ? n / 4 : 64;
      for (uint32_t i = 0; i < count; ++i) words[i] = get32(p + 4 * i);
      dirty_ram_set_bitmap_words(words, count);
      break;
    }
    case BS_SEC_MDEC: mdec_snapshot_read(p, n); break;
    case BS_SEC_ICACHE:
      // Decoded word by word rather than copied whole, so the stored byte order does not depend on
      // the host.
      for (uint32_t i = 0; i < PSX_ICACHE_WORDS; ++i) g_psx_icache_tv[i] = get32(p + 4 * i);
      break;
    case BS_SEC_MOD_MEMORY: psx_mod_memory_snapshot_read(p, n); break;
    case BS_SEC_GAME_STARTED: restore_game_started(p[0]); break;
    case BS_SEC_CYCLE_SCALE: {
      PsxGuestCycleScaleSnapshot sc = {get32(p), get32(p + 4), get32(p + 8)};
      psx_guest_cycle_scale_restore(&sc);
      break;
    }
    case BS_SEC_CPU_TIMING:
      // Raises the flag that tells the rest of the runtime that CPU timing came from the image.
      g_boot_state_cpu_timing_restored = 1;
      // The image stores cycles still to wait, not absolute times. With 300 stored and a loaded
      // count of 1200, the GTE is ready at cycle 1500; a stored 0 means ready now.
      cpu->gte_ready_cycle = psx_cycle_count + get32(p);
      cpu->muldiv_ready_cycle = psx_cycle_count + get32(p + 4);
      // Byte layout shared with cpu_timing in the writer: 33 load credits at 8 to 40, three
      // register numbers at 41 to 43, the pending latency at 44, 48 bytes in all.
      std::memcpy(cpu->load_credit, p + 8, 33);
      cpu->load_credit_reg = p[41];
      cpu->load_last_reg = p[42];
      cpu->load_pending_reg = p[43];
      cpu->load_pending_latency = get32(p + 44);
      break;
    case BS_SEC_SPU_CD: spu_cd_snapshot_read(p, n); break;
    case BS_SEC_CPU_EXEC: {
      BootStateCpuExec e;
      // The result can be ignored because check_section already ran the same parser on the same
      // bytes.
      resume_cpu_exec_parse(p, &e);
      const uint32_t rec[4] = {e.reg, e.value, e.age, e.armed};
      dirty_ram_ld_delay_restore_from_state(rec);
      break;
    }
    case BS_SEC_RETURN_TCB: psx_scheduler_set_return_tcb(get32(p)); break;
    case BS_SEC_MEMORY_CONTROL: {
      PsxMemoryControl m;
      // Sixteen control words, then the RAM size register at byte 64 and the cache control at byte
      // 68, which makes the 72 bytes checked earlier.
      for (int i = 0; i < 16; ++i) m.mem_ctrl[i] = get32(p + 4 * i);
      m.ram_size_reg = get32(p + 64);
      m.cache_ctrl = get32(p + 68);
      memory_control_set(&m);
      break;
    }
    case BS_SEC_IRQ_TIMING: {
      InterruptsResumeTiming timing;
      resume_irq_timing_parse(p, &timing);
      interrupts_resume_timing_set(&timing);
      break;
    }
    default: break;
  }
  *bucket += plat_mono_ns() - t0;
}

double ms(uint64_t ns) { return static_cast<double>(ns) / 1e6; }

// Tells the two kinds of failed load apart: 0 means the machine was not touched, 1 that sections
// were applied. After a failure with 1 the caller has to roll back.
int s_last_applied = 0;

// The validation pass: the section table and every section's check.
bool validate(const uint8_t* image, size_t size, const BootStateHeader& h, CPUState* cpu, std::vector<Section>& out,
              LoadTiming& timing, Reject& r) {
  // Bit n is set once section n has passed its check. Only ids below 32 may be shifted into it.
  uint32_t seen = 0;
  bool seen_pgxp = false;
  uint64_t inflated = 0;
  size_t pos = BOOT_STATE_HEADER_BYTES;
  const uint8_t* ram_payload = nullptr;
  uint32_t tcb = 0;
  bool have_tcb = false;
  for (uint32_t i = 0; i < h.section_count; ++i) {
    // pos never exceeds size: the caller has checked that the header fits, and each later step
    // forward is first compared with what is left. That keeps this unsigned subtraction from
    // wrapping.
    if (size - pos < BOOT_STATE_SECTION_HEAD_BYTES) return fail(r, "section %u of %u: truncated head", i + 1, h.section_count);
    const uint8_t* head = image + pos;
    const uint32_t id = get32(head);
    const uint32_t encoding = get32(head + 4);
    const uint64_t length = get64(head + 8);
    pos += BOOT_STATE_SECTION_HEAD_BYTES;
    // Compared as 64-bit values and before the narrowing below, so a huge length can neither wrap
    // pos nor be cut to a small number.
    if (length > BOOT_STATE_MAX_BYTES || length > size - pos)
      return fail(r, "section %u (id %u): length %llu past the end", i + 1, id, (unsigned long long)length);
    Section s = {id, image + pos, static_cast<uint32_t>(length), nullptr};
    if (ignored_id(id)) {  // never applied: neither inflated nor checked
      pos += static_cast<size_t>(length);
      continue;
    }
    // The checksum covers everything in front of its head, so a section placed after it would go
    // unprotected.
    if (id == kSecImageCrc && i + 1 != h.section_count)
      return fail(r, "image checksum section %u of %u is not the last", i + 1, h.section_count);
    if (id == kSecImageCrc && encoding == 0 && length == 4) {
      // pos already stands behind the section's head, so the head's size is taken off again: the
      // CRC runs from byte 0 up to the start of this head, the same range seal_image covers.
      const uint32_t want = crc32_compute(image, static_cast<uint32_t>(pos - BOOT_STATE_SECTION_HEAD_BYTES));
      if (get32(s.data) != want) return fail(r, "image_crc=%08X(want %08X)", get32(s.data), want);
    }
    if (encoding == 1) {
      const uint64_t t0 = plat_mono_ns();
      if (length < 4) return fail(r, "section %u: zlib payload of %llu bytes", id, (unsigned long long)length);
      // A compressed payload is the inflated size in 4 bytes followed by the zlib stream. The size
      // comes from the file and is not believed until the stream has produced exactly that many
      // bytes.
      const uint32_t full = get32(s.data);
      if (full < 1 || full > BOOT_STATE_MAX_BYTES) return fail(r, "section %u: inflated size %u", id, full);
      // A declared size is checked before any memory is taken for it: the
      // size its section must have, and all inflated sections together
      // within the image limit.
      const uint64_t fixed = fixed_length(id);
      if (fixed && full != fixed) return fail(r, "section %u length %u (want %llu)", id, full, (unsigned long long)fixed);
      // Written as a subtraction so that the sum cannot overflow; inflated itself never passes the
      // limit.
      if (full > BOOT_STATE_MAX_BYTES - inflated) return fail(r, "section %u: inflated sections past %u bytes", id, BOOT_STATE_MAX_BYTES);
      inflated += full;
      uint8_t* buf = static_cast<uint8_t*>(std::malloc(full));
      if (!buf) return fail(r, "section %u: no memory for %u bytes", id, full);
      uLongf got = full;
      const int z = uncompress(buf, &got, s.data + 4, static_cast<uLong>(length - 4));
      // A stream that needs more room makes uncompress fail, and one that ends early leaves got
      // below full. The buffer is not in the table yet, so it must be freed here.
      if (z != Z_OK || got != full) {
        std::free(buf);
        return fail(r, "section %u: zlib payload does not inflate to %u bytes", id, full);
      }
      s.data = buf;
      s.length = full;
      s.owned = buf;
      timing.inflate += plat_mono_ns() - t0;
    } else if (encoding != 0) {
      return fail(r, "section %u: encoding %u", id, encoding);
    }
    pos += static_cast<size_t>(length);
    // From here on the table owns the inflated buffer, so later failures may simply return and
    // leave the cleanup to the caller. The caller reserved room for every section, so this cannot
    // throw and lose the buffer.
    out.push_back(s);
    if (id == BS_SEC_PGXP) {
      if (seen_pgxp) return fail(r, "section %u more than once", id);
      if (!check_section(s, h.version, cpu, r)) return false;
      seen_pgxp = true;
      continue;
    }
    if (id >= 32) continue;  // not this format's: skipped
    if (once_only(id) && (seen & (1u << id))) return fail(r, "section %u more than once", id);
    if (!check_section(s, h.version, cpu, r)) return false;
    seen |= 1u << id;
    if (id == BS_SEC_RAM) ram_payload = s.data;
    if (id == BS_SEC_RETURN_TCB) have_tcb = true, tcb = get32(s.data);
  }
  // The section count and the image size have to agree exactly; trailing bytes mean that one of
  // them is wrong.
  if (pos != size) return fail(r, "%zu bytes after the last section", size - pos);
  uint32_t required = 0xFFFEu;  // ids 1 to 15
  // A machine that has mod memory or a mod layout of its own needs those sections as well,
  // otherwise the load would mix the saved machine with the running mods' state.
  if (psx_mod_memory_snapshot_bytes()) required |= 1u << BS_SEC_MOD_MEMORY;
  if (saves::mod_snapshot_layout_cookie()) required |= 1u << BS_SEC_MOD_SNAPSHOT;
  required |= 1u << BS_SEC_GAME_STARTED;
  if (h.version == BOOT_STATE_VERSION_MODS) required |= 1u << BS_SEC_MOD_SNAPSHOT;
  if ((seen & required) != required) {
    // The lowest missing id is the one reported. If sections 4 and 9 are absent, missing is 0x210
    // and its lowest set bit gives 4. The test above makes sure missing is not zero, for which
    // __builtin_ctz is undefined.
    const uint32_t missing = required & ~seen;
    return fail(r, "section %d missing", __builtin_ctz(missing));
  }
  // A zero address means no return thread and needs no check.
  if (have_tcb && tcb) {
    // The array's address and size are read from the RAM inside the image, not from the running
    // machine, whose RAM still belongs to the old state.
    const uint32_t base = ram_payload ? get32(ram_payload + 0x110) : 0;
    const uint32_t bytes = ram_payload ? get32(ram_payload + 0x114) : 0;
    const uint32_t off = tcb - base;
    // The block must start on a 192-byte step inside the array. With 768 bytes, offsets 0, 192,
    // 384 and 576 pass, while 100 and 768 fail. The test tcb < base catches the case where off has
    // wrapped around.
    if (!base || !bytes || tcb < base || off >= bytes || off % kTcbBytes)
      return fail(r, "return thread block %08X outside the thread array %08X+%u", tcb, base, bytes);
  }
  return true;
}

}  // namespace

extern "C" {

// Decodes without judging: magic and version are left to boot_state_check_buffer. There is no size
// argument, so the caller must know that a whole header is present. With a null image the output
// is still zeroed.
int boot_state_parse_header(const void* image, BootStateHeader* out) {
  if (!out) return 0;
  *out = BootStateHeader{};
  if (!image) return 0;
  const uint8_t* p = static_cast<const uint8_t*>(image);
  // The order of these pointers is the header's layout: nine words from byte 0, with the section
  // count at 28 and the layout cookie at 32, as write_image stores them.
  uint32_t* w[] = {&out->magic,    &out->version,        &out->bios_checksum,
                   &out->entry_pc, &out->codegen_hash,   &out->abi_tag,
                   &out->codegen_version, &out->section_count, &out->layout_cookie};
  for (int i = 0; i < 9; ++i) *w[i] = get32(p + 4 * i);
  return 1;
}

// Returns 1 when the header fits this build, BIOS and game. Most mismatches are collected, so the
// reason can name several at once; a bad size or a foreign memory layout ends the check at once.
// Sections are not looked at.
int boot_state_check_buffer(const void* image, size_t size, uint32_t bios_checksum, uint32_t entry_pc, char* reason,
                            size_t reason_size) {
  char local[kReasonBytes];
  // A caller that wants no text still gets a real buffer behind the pointer, so the code below
  // needs no null tests.
  char* buf = reason && reason_size ? reason : local;
  const size_t cap = reason && reason_size ? reason_size : sizeof local;
  buf[0] = '\0';
  if (!image || size < BOOT_STATE_HEADER_BYTES) {
    add_reason(buf, cap, "missing_or_truncated");
    return 0;
  }
  if (size > BOOT_STATE_MAX_BYTES) {
    add_reason(buf, cap, "too_large");
    return 0;
  }
  BootStateHeader h;
  boot_state_parse_header(image, &h);
  bool ok = true;
  if (h.magic != BOOT_STATE_MAGIC) {
    add_reason(buf, cap, "magic=%08X(want %08X)", h.magic, BOOT_STATE_MAGIC);
    ok = false;
  }
  const uint32_t t = psx_ram_8mb_active() ? saves::kRam8MbTag : 0u;
  const uint32_t m = psx_mod_memory_layout_cookie();
  const uint32_t s = saves::mod_snapshot_layout_cookie();
  const uint32_t k = saves::kLayoutFormat;
  // The cookie is the XOR of four parts, so XORing out this machine's RAM tag, mod memory cookie
  // and format constant leaves the part of the mod runtime, which decides for itself whether it
  // accepts it.
  if (!saves::mod_snapshot_layout_cookie_matches(h.layout_cookie ^ m ^ t ^ k)) {
    // Flipping the RAM tag in the image's cookie makes it equal to this machine's: the RAM size is
    // the only difference. The image then has the other size, so an 8 MiB machine reports an image
    // of 2 MiB.
    if ((h.layout_cookie ^ saves::kRam8MbTag) == (t ^ s ^ m ^ k))
      add_reason(buf, cap, "main_ram=%uMiB(want %uMiB)", psx_ram_8mb_active() ? 2u : 8u,
                 memory_get_ram_bytes() / (1024u * 1024u));
    else
      add_reason(buf, cap, "enhancement_memory_layout_or_execution_profile_or_host_provider");
    return 0;
  }
  if (h.version != BOOT_STATE_VERSION && h.version != BOOT_STATE_VERSION_MODS) {
    add_reason(buf, cap, "version=%u(want %u..%u)", h.version, BOOT_STATE_VERSION, BOOT_STATE_VERSION_MODS);
    ok = false;
  }
  if (h.bios_checksum != bios_checksum) {
    add_reason(buf, cap, "bios=%08X(want %08X)", h.bios_checksum, bios_checksum);
    ok = false;
  }
  if (h.entry_pc != entry_pc) {
    add_reason(buf, cap, "entry=%08X(want %08X)", h.entry_pc, entry_pc);
    ok = false;
  }
  if (h.codegen_hash != boot_state_codegen_hash()) {
    add_reason(buf, cap, "codegen_hash=%08X(want %08X)", h.codegen_hash, boot_state_codegen_hash());
    ok = false;
  }
  if (h.abi_tag != BOOT_STATE_ABI_TAG) {
    add_reason(buf, cap, "abi_tag=%d(want %d)", static_cast<int>(h.abi_tag), static_cast<int>(BOOT_STATE_ABI_TAG));
    ok = false;
  }
  if (h.codegen_version != BOOT_STATE_CODEGEN_VERSION) {
    add_reason(buf, cap, "codegen_ver=%u(want %u)", h.codegen_version, BOOT_STATE_CODEGEN_VERSION);
    ok = false;
  }
  return ok ? 1 : 0;
}

// The common path of all loads: check the header, validate every section, apply, then run the late
// checks. A return of 0 does not by itself mean an untouched machine; boot_state_last_load_applied
// tells. check may be null, and mod_notify 0 keeps the mods from being told.
int boot_state_load_buffer_impl(const void* image_v, size_t size, uint32_t bios_checksum, uint32_t entry_pc,
                                CPUState* cpu, BootStateResumePcCheck check, int mod_notify) {
  const uint64_t start = plat_mono_ns();
  s_last_applied = 0;
  if (!saves::mod_snapshot_ready()) return 0;
  const uint8_t* image = static_cast<const uint8_t*>(image_v);
  char reason[kReasonBytes];
  if (!boot_state_check_buffer(image, size, bios_checksum, entry_pc, reason, sizeof reason)) {
    psx_log_problem("boot_state: reject \xE2\x80\x94 %s", reason[0] ? reason : "unknown");
    return 0;
  }
  BootStateHeader h;
  boot_state_parse_header(image, &h);
  // Bounded before the table is reserved, so a damaged count cannot ask for a large allocation.
  if (h.section_count < 1 || h.section_count > kMaxSections) {
    psx_log_problem("boot_state: reject \xE2\x80\x94 section_count=%u(want 1..%u)", h.section_count, kMaxSections);
    return 0;
  }
  std::vector<Section> sections;
  LoadTiming timing;
  Reject r;
  bool valid = false;
  try {
    // Takes the table's memory up front, which lets validate add rows without any reallocation.
    sections.reserve(h.section_count);
    valid = validate(image, size, h, cpu, sections, timing, r);
  } catch (const std::bad_alloc&) {
    fail(r, "no memory for the section table");
  }
  if (!valid) {
    psx_log_problem("boot_state: reject \xE2\x80\x94 %s", r.text[0] ? r.text : "unknown");
    free_sections(sections);
    return 0;
  }
  // Set before the first section is applied, so a failure anywhere below counts as a changed
  // machine.
  s_last_applied = 1;
  const Section* mods = nullptr;
  const Section* shadows = nullptr;
  // Sections go in image order, except that the mod snapshot and the shadows are held back until
  // the rest of the machine is in place.
  for (const Section& s : sections) {
    if (s.id == BS_SEC_MOD_SNAPSHOT) mods = &s;
    else if (s.id == BS_SEC_PGXP) shadows = &s;
    else if (s.id < 32) apply_section(s, cpu, timing);
  }
  // The CPU section's canonicalisation dropped every precise shadow; the
  // saved ones come back on top of the loaded machine.
  if (shadows) pgxp_snapshot_read(shadows->data, shadows->length);
  // A mod snapshot that does not load fails the load: the machine without
  // its mods' state is not the one saved (the callers roll back).
  const bool mods_ok = !mods || saves::mod_snapshot_read(mods->data, mods->length);
  // Must wait until both held-back sections have been read, since mods and shadows point into this
  // table.
  free_sections(sections);
  if (!mods_ok) {
    psx_log_problem("boot_state: reject \xE2\x80\x94 the mods' snapshot did not load");
    return 0;
  }
  // RAM was replaced without the overlay watch seeing any stores, so what it knew about the old
  // contents is dropped before anything runs.
  overlay_watch_invalidate_after_ram_restore();
  // The resume address is known only after the CPU section is applied, so a refusal here comes
  // with the machine already changed.
  if (check && cpu && !check(cpu->pc)) {
    psx_log_problem("boot_state: reject restored resume pc=0x%08X", cpu->pc);
    return 0;
  }
  // Mods hear of the load only after every check has passed, while the image is still in memory.
  if (mod_notify) saves::mod_snapshot_notify_loaded(image, size);
  psx_log_problem(
      "savestate: load_timing read=0.0 inflate=%.1f apply_ram=%.1f apply_vram=%.1f apply_spuram=%.1f "
      "apply_other=%.1f total=%.1f ms (file=%zu)",
      ms(timing.inflate), ms(timing.ram), ms(timing.vram), ms(timing.spu_ram), ms(timing.other),
      ms(plat_mono_ns() - start), size);
  return 1;
}

int boot_state_last_load_applied(void) { return s_last_applied; }

int boot_state_load_buffer(const void* image, size_t size, uint32_t bios_checksum, uint32_t entry_pc, CPUState* cpu) {
  return boot_state_load_buffer_impl(image, size, bios_checksum, entry_pc, cpu, nullptr, 1);
}

int boot_state_load_buffer_checked(const void* image, size_t size, uint32_t bios_checksum, uint32_t entry_pc,
                                   CPUState* cpu, BootStateResumePcCheck check) {
  return boot_state_load_buffer_impl(image, size, bios_checksum, entry_pc, cpu, check, 1);
}

// The load without the mods' notification; everything else, including the restore of their
// snapshot, is the same.
int boot_state_load_buffer_quiet(const void* image, size_t size, uint32_t bios_checksum, uint32_t entry_pc,
                                 CPUState* cpu) {
  return boot_state_load_buffer_impl(image, size, bios_checksum, entry_pc, cpu, nullptr, 0);
}

// Reads the whole file into memory and leaves the judging to the buffer load, so a file and a
// buffer pass the same checks.
int boot_state_load_checked(const char* path, uint32_t bios_checksum, uint32_t entry_pc, CPUState* cpu,
                            BootStateResumePcCheck check) {
  FILE* f = path ? std::fopen(path, "rb") : nullptr;
  if (!f) {
    psx_log_problem("boot_state: reject \xE2\x80\x94 missing %s", path ? path : "(null)");
    return 0;
  }
  long size = -1;
  // size stays -1 when either call fails, which the next test turns into a refusal.
  if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
  if (size < 0) {
    std::fclose(f);
    return 0;
  }
  // Checked before the allocation, so a file of a wrong kind is never read in. The buffer load
  // checks the same limits again for callers that bring their own memory.
  if (size < static_cast<long>(BOOT_STATE_HEADER_BYTES) || size > static_cast<long>(BOOT_STATE_MAX_BYTES)) {
    psx_log_problem("boot_state: reject \xE2\x80\x94 bad size %ld for %s", size, path);
    std::fclose(f);
    return 0;
  }
  uint8_t* buf = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(size)));
  const bool read = buf && std::fseek(f, 0, SEEK_SET) == 0 &&
                    std::fread(buf, 1, static_cast<size_t>(size), f) == static_cast<size_t>(size);
  std::fclose(f);
  int ok = 0;
  if (read) ok = boot_state_load_buffer_impl(buf, static_cast<size_t>(size), bios_checksum, entry_pc, cpu, check, 1);
  std::free(buf);
  return ok;
}

int boot_state_load(const char* path, uint32_t bios_checksum, uint32_t entry_pc, CPUState* cpu) {
  return boot_state_load_checked(path, bios_checksum, entry_pc, cpu, nullptr);
}

// Nine words: five that must be zero, then register, value, age and armed flag. The caller
// guarantees 36 readable bytes. The output may be partly filled even when the result is 0, so it
// counts only after a 1.
int resume_cpu_exec_parse(const uint8_t* p, BootStateCpuExec* out) {
  if (!p || !out) return 0;
  for (int i = 0; i < 5; ++i)
    if (get32(p + 4 * i)) return 0;
  out->reg = get32(p + 20);
  out->value = get32(p + 24);
  out->age = get32(p + 28);
  out->armed = get32(p + 32);
  return out->reg <= 31 && out->age <= 1 && out->armed <= 1;
}

// Decodes the 18 words of a memory control section; every value is accepted, and the caller
// guarantees 72 bytes.
int resume_memctrl_parse(const uint8_t* p, uint32_t out[18]) {
  if (!p || !out) return 0;
  for (int i = 0; i < 18; ++i) out[i] = get32(p + 4 * i);
  return 1;
}

int resume_irq_timing_parse(const uint8_t* p, InterruptsResumeTiming* out) {
  if (!p || !out) return 0;
  // Of the 16 words, 0 to 4 and 10 to 12 must be zero. The others hold the sequence number in word
  // 5, two 64-bit cycles in words 6 to 9 and the deferral in words 13 to 15.
  for (int i : {0, 1, 2, 3, 4, 10, 11, 12})
    if (get32(p + 4 * i)) return 0;
  out->last_sio_seq = get32(p + 20);
  out->last_sio_progress_cycle = get64(p + 24);
  out->cooldown_until = get64(p + 32);
  out->defer_from = get32(p + 52);
  out->defer_target = get32(p + 56);
  out->defer_pending = get32(p + 60);
  return out->defer_pending <= 1;
}

}  // extern "C"
