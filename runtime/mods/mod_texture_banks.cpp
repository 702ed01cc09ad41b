// Texture banks and the texture packet arenas their draw packets live in.
// Banks are indexed directly by their 16-bit id; the bytes of all banks are
// held to 256 MiB. A bank is never redefined with other content, so the
// renderer's copy of it stays right until the bank is forgotten.
#include "mods/mod_texture_banks.h"

#include <string.h>

#include <cmath>
#include <memory>
#include <new>

#include "core/latency.h"
#include "core/mod_memory.h"
#include "mods/mod_memory.h"
#include "psx_mods.h"

namespace {

// Keeps copies of 16-bit texture images in a table indexed by id, and recognises the draw packets
// that name one. A packet counts only if it lies in memory handed out by the arena allocator here;
// its bank id then leads to the pixel lookup, which may ask the installed resolver to define a
// missing bank first. While that resolver runs, forgetting banks and resetting the session are
// refused. A session reset drops banks, arenas, resolver and the batching switch, but keeps the
// renderer's forget callback.
constexpr uint32_t kBankCount = 65536;
constexpr uint32_t kMaxWidth = 1024;
constexpr uint32_t kMaxHeight = 512;
constexpr uint64_t kBudget = 0x10000000u;
constexpr int kMaxArenas = 16;
constexpr uint32_t kPacketBytes = 36;
constexpr uint32_t kTrailerPacketBytes = 76;

// Null pixels mark an undefined bank, and width and height are then 0.
struct Bank {
  std::unique_ptr<uint16_t[]> pixels;
  uint32_t width = 0;
  uint32_t height = 0;
};

// The address is kept with its top three bits cleared, so lookups must mask theirs the same way
// before comparing.
struct Arena {
  uint32_t address;
  uint32_t length;
};

Bank* s_banks = nullptr;  // kBankCount entries, made on first use
uint32_t s_bank_bytes = 0;
ModTextureBankResolver s_resolve_bank = nullptr;
bool s_resolving = false;
bool s_bank_batching = false;
Arena s_arenas[kMaxArenas];
int s_arena_count = 0;
void (*s_renderer_forget)(uint32_t, uint32_t) = nullptr;

Bank* banks() {
  // Lives for the process; 65536 empty entries are 1.5 MiB.
  static Bank* table = new Bank[kBankCount];
  s_banks = table;
  return table;
}

// The renderer hears of the whole range first, even ids that hold nothing. Callers must keep first
// + count within 65536, since the loop does not check it.
void free_range(uint32_t first, uint32_t count) {
  if (s_renderer_forget) s_renderer_forget(first, count);
  Bank* t = banks();
  for (uint32_t id = first; id < first + count; ++id) {
    Bank& b = t[id];
    if (!b.pixels) continue;
    // The size comes from the stored dimensions, so this must run before they are zeroed.
    s_bank_bytes -= b.width * b.height * 2u;
    b.pixels.reset();
    b.width = b.height = 0;
  }
}

// Reinterprets the word's bits as a float. The output is written even when the value is infinite
// or NaN and the result is false.
bool read_float(uint32_t address, float& out) {
  const uint32_t w = psx_mod_read_word(address);
  memcpy(&out, &w, 4);
  return std::isfinite(out);
}

}  // namespace

extern "C" {

int psx_mod_define_texture_bank(uint32_t bank, uint32_t width, uint32_t height, const uint16_t* pixels) {
  const uint32_t id = bank & 0xFFFFu;
  if (id == 0 || !pixels || width < 1 || width > kMaxWidth || height < 1 || height > kMaxHeight) return 0;
  Bank& b = banks()[id];
  const uint32_t bytes = width * height * 2u;
  // Defining the same image again succeeds without a new copy; other content fails until the bank
  // is forgotten.
  if (b.pixels) return b.width == width && b.height == height && memcmp(b.pixels.get(), pixels, bytes) == 0;
  if (static_cast<uint64_t>(s_bank_bytes) + bytes > kBudget) return 0;
  // The copy is made before any field changes, so a failed allocation leaves the bank and the byte
  // total as they were.
  std::unique_ptr<uint16_t[]> copy(new (std::nothrow) uint16_t[static_cast<size_t>(width) * height]);
  if (!copy) return 0;
  memcpy(copy.get(), pixels, bytes);
  b.pixels = std::move(copy);
  b.width = width;
  b.height = height;
  s_bank_bytes += bytes;
  return 1;
}

int psx_mod_forget_texture_bank_range(uint32_t first, uint32_t count) {
  const uint32_t id = first & 0xFFFFu;
  // The range may end exactly at the table's end: id 1 with count 65535 passes, id 2 with the same
  // count does not.
  if (id == 0 || count == 0 || static_cast<uint64_t>(id) + count > kBankCount || s_resolving) return 0;
  free_range(id, count);
  return 1;
}

void psx_mod_set_texture_bank_resolver(ModTextureBankResolver resolver) { s_resolve_bank = resolver; }

void psx_mod_set_texture_bank_batching(int enabled) { s_bank_batching = enabled != 0; }

uint32_t psx_mod_alloc_texture_packet_memory(uint32_t length, uint32_t alignment) {
  if (psx_mod_host_output_scope() || s_arena_count >= kMaxArenas || length < 40) return 0;
  const uint32_t address = psx_mod_gpu_dma_memory_alloc(length, alignment);
  if (!address) return 0;
  s_arenas[s_arena_count++] = Arena{address & 0x1FFFFFFFu, length};
  return address;
}

const uint16_t* mod_texture_bank_pixels(uint32_t bank, uint32_t* width, uint32_t* height) {
  const uint32_t id = bank & 0xFFFFu;
  if (!width || !height || id == 0) return nullptr;
  Bank& b = banks()[id];
  // The flag stops a resolver that looks up another missing bank from being called again inside
  // itself. The reference stays good because the table never moves.
  if (!b.pixels && s_resolve_bank && !s_resolving) {
    s_resolving = true;
    s_resolve_bank(id);
    s_resolving = false;
  }
  *width = b.width;
  *height = b.height;
  return b.pixels.get();
}

int mod_texture_packet_bank(uint32_t address, const uint32_t* words, int32_t count) {
  // The top six bits equal 13 for command bytes 0x34 to 0x37.
  if (!words || count != 9 || ((words[0] >> 24) >> 2) != 13) return 0;
  const uint32_t a = address & 0x1FFFFFFFu;
  for (int i = 0; i < s_arena_count; ++i) {
    const Arena& r = s_arenas[i];
    // The length test comes before the subtraction, which would otherwise wrap. An arena of 40
    // bytes accepts packet offsets 0 to 4.
    if (a < r.address || r.length < kPacketBytes || a - r.address > r.length - kPacketBytes) continue;
    // Top bytes 0x12 in word 3 and 0x34 in word 6 give bank 0x3412. A result of 0 means no bank.
    return static_cast<int>((words[3] >> 24) | ((words[6] >> 24) << 8));
  }
  return 0;
}

// Reads the trailer behind a 36-byte packet: tag at 36, three weights from 40, six positions from
// 52, ending at 76. The arrays may be partly filled on failure, so use them only when this returns
// 1.
int mod_texture_packet_precision(uint32_t address, float weights[3], float positions[6]) {
  if (!weights || !positions) return 0;
  const uint32_t a = address & 0x1FFFFFFFu;
  const Arena* found = nullptr;
  for (int i = 0; i < s_arena_count && !found; ++i) {
    const Arena& r = s_arenas[i];
    if (r.length >= 80 && a >= r.address && a - r.address <= r.length - kTrailerPacketBytes) found = &r;
  }
  if (!found) return 0;
  if (psx_mod_read_word(address + 36) != MOD_TEXTURE_BANK_PRECISION_TAG) return 0;
  for (uint32_t i = 0; i < 3; ++i) {
    float& w = weights[i];
    if (!read_float(address + 40 + i * 4, w) || !(w > 0.0f && w <= 1.0f)) return 0;
  }
  for (uint32_t i = 0; i < 6; ++i) {
    float& p = positions[i];
    if (!read_float(address + 52 + i * 4, p) || !(p >= -2048.0f && p <= 2048.0f)) return 0;
  }
  return 1;
}

int mod_texture_bank_batchable(int bank_selected, int mask_check, uint32_t semi_mode) {
  return s_bank_batching && bank_selected && !mask_check && (semi_mode == 0 || semi_mode == 1 || semi_mode == 3);
}

int mod_texture_banks_begin_session(int clear) {
  if (!clear) return 1;
  return mod_texture_banks_reset_session();
}

int mod_texture_banks_reset_session(void) {
  if (s_resolving || g_psx_render_pass_active) return 0;
  // Id 0 is left out because it can never be defined.
  free_range(1, kBankCount - 1);
  s_bank_bytes = 0;
  s_arena_count = 0;
  s_resolve_bank = nullptr;
  s_bank_batching = false;
  return 1;
}

void mod_texture_banks_set_renderer_forget(void (*forget)(uint32_t first, uint32_t count)) {
  s_renderer_forget = forget;
}

uint32_t mod_texture_bank_bytes(void) { return s_bank_bytes; }

}  // extern "C"
