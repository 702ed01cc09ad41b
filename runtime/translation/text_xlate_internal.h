// The translator's state, shared by its loading, dispatch, patch and
// diagnostics files. Everything but the two switches and the counters is
// guarded by g_xlate.mtx.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "translation/text_codec.h"

namespace TavrunV4 {

// A translation. The source bytes are kept so that a hit is confirmed
// byte for byte: two records whose 64-bit keys collide never receive each
// other's text.
struct XlateEntry {
  std::string text;
  XlateTerm term = TermNul;
  XlateBytes src;
};

struct CapturedText {
  uint8_t bytes[96] = {};
  uint8_t stored = 0;
  uint16_t len = 0;
  uint32_t addr = 0, pc = 0, ra = 0;
  uint64_t count = 0;
  XlateTerm term = TermNul;
  bool xl = false;
};

struct GlyphLabel {
  uint32_t addr = 0, width = 0;
  XlateBytes src;
  std::string text;
  bool patched = false;
};

struct VramPatch {
  int32_t x = 0, y = 0, w = 0, h = 0;
  std::vector<uint16_t> src, data;
  uint64_t applied = 0;
};

struct MsgInplace {
  uint32_t addr = 0;
  XlateBytes src;
  std::string text;
  XlateTerm term = TermNul;
  bool patched = false;
};

struct MsgSep {
  uint32_t addr = 0;
  bool done = false;
};

constexpr size_t kCaptureMax = 60000;
constexpr int kScratchRing = 32;
constexpr uint32_t kScratchShadow = 516;

struct XlateState {
  std::string dir;
  std::string lang = "en";
  std::atomic<uint8_t> capture_on{0};
  std::atomic<uint8_t> apply_armed{0};
  std::atomic<uint64_t> calls{0};
  std::atomic<uint64_t> hits{0};
  std::unordered_map<uint64_t, XlateEntry> table;
  // One bit per pair of first bytes of the table's sources: a record whose
  // first two bytes have no bit cannot be in the table, so the hook reads
  // and hashes only records that may be (rebuilt with the table, read by
  // the hook on the emulation thread, which is where loads run too).
  uint64_t first_pairs[65536 / 64] = {};
  std::unordered_map<uint64_t, CapturedText> inv;
  std::vector<GlyphLabel> glyph_labels;
  int32_t glyph_pending = 0;
  std::vector<VramPatch> vram_patches;
  std::atomic<int32_t> vram_patch_n{0};
  std::vector<MsgInplace> msg_inplace;
  int32_t msg_inplace_pending = 0;
  std::vector<MsgSep> msg_seps;
  int32_t msg_sep_pending = 0;
  uint32_t scratch_ring[kScratchRing] = {};
  std::atomic<uint32_t> scratch_pos{0};
  // The reserved scratch window (size 0: the area below the stack pointer).
  uint32_t scratch_addr = 0, scratch_size = 0;
  int allow_nul = -1;  // PSX_XLATE_ALLOW_NUL, read at first need
  std::mutex mtx;
};

extern XlateState g_xlate;

// Rebuilds every table from the folder; the caller holds g_xlate.mtx.
void load_tables_locked();
// The three in-place passes (each takes the mutex itself).
void xlate_inplace_passes();
// Applies the VRAM patches wholly inside the rectangle (all with force);
// the number applied. The caller holds g_xlate.mtx.
int vram_patches_apply_locked(int x, int y, int w, int h, bool force);
// Sets the switches and bumps the direct-call epoch when the hook's wish
// to see every call changes.
void xlate_set_switches(bool capture, bool apply);

// Guest RAM, for the translator's own reads and writes.
uint8_t* xlate_ram();
uint8_t xlate_ram_byte(const uint8_t* ram, uint32_t addr);  // 0 outside the window
// Writes one byte (when in the window) and notes it to the kernel-bless
// cache.
void xlate_ram_write(uint8_t* ram, uint32_t addr, uint8_t value);

}  // namespace TavrunV4
