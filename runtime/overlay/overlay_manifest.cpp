// Overlay range manifests. A manifest is line-oriented ASCII: a provenance
// comment, one S line (segment of every entry), an optional P line (pair id
// the shard must answer), then F lines (entry, CRC) each followed by its R
// lines (start, length). Anything the grammar does not allow makes the
// whole manifest invalid, so that a shard runs only from a file that says
// exactly what it was compiled from.
#include "overlay/overlay_manifest.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/crc32.h"
#include "base/mips_decode.h"
#include "core/memory.h"
#include "psx_cpu.h"

namespace {

// Entries and ranges are held to these 8 MiB of physical space when a manifest is read, whatever
// RAM size is configured; the functions that read guest memory test g_psx_ram_size as well.
constexpr uint32_t kRamLimit = 0x800000u;
// Bytes kept of one line, newline excluded; the line buffer has one more for the terminator. The
// 160th byte makes the manifest invalid.
constexpr size_t kMaxLine = 159;
constexpr size_t kMaxText = 128;
const char kProvenance[] = "# tavrun overlay provenance ";

bool blank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }

int hexval(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The rest of a record line may hold only blanks.
bool only_blanks(const char* p) {
  while (*p)
    if (!blank(*p++)) return false;
  return true;
}

// The top three address bits must name KUSEG, KSEG0 or KSEG1, the three MIPS segments whose low 29
// bits this file takes as the physical address.
bool seg_ok(uint32_t top3) { return top3 == 0 || top3 == 0x80000000u || top3 == 0xA0000000u; }

// Instructions that have a delay slot; *fatal for encodings a shard must
// never depend on (branch-likely forms, coprocessor branches, unknown
// REGIMM rt values).
bool is_branch(uint32_t w, bool* fatal) {
  *fatal = mips::is_irregular_branch(w);
  // False has two meanings here, so a caller must look at *fatal before it treats the word as an
  // ordinary instruction.
  return !*fatal && mips::has_delay_slot(mips::decode_op(w));
}

bool delay_slot_word_ok(uint32_t w) {
  return !mips::has_delay_slot(mips::decode_op(w)) && !mips::is_irregular_branch(w);
}

// Only the first byte's offset is masked, so phys should be word-aligned. The bytes are joined
// little-endian, whatever the host's order.
uint32_t ram_word(uint32_t phys) {
  const uint8_t* ram = memory_get_ram_ptr();
  const uint32_t o = phys & g_psx_ram_mask;
  return uint32_t(ram[o]) | uint32_t(ram[o + 1]) << 8 | uint32_t(ram[o + 2]) << 16 | uint32_t(ram[o + 3]) << 24;
}

// Whether phys (a word) lies in one of the ranges at least four bytes before
// its end; the index of the first such range.
int range_holding(const uint32_t* starts, const uint32_t* lengths, int n, uint32_t phys) {
  for (int i = 0; i < n; ++i) {
    const uint32_t s = starts[i] & 0x1FFFFFFFu;
    // The length test stands before the subtraction because a shorter range would wrap it. Start
    // 0x1000 with length 8 holds 0x1000 to 0x1004.
    if (phys >= s && lengths[i] >= 4 && phys <= s + lengths[i] - 4u) return i;
  }
  return -1;
}

}  // namespace

extern "C" {

// Reads one blank-separated hex number and moves the cursor just past it; on failure neither
// *cursor nor *value changes. From " 80010000 10" with max_digits 8 it takes 0x80010000 and stops
// at the blank before 10. A "0x" prefix fails, since x is neither a digit nor a blank.
int manifest_hex_field(const char** cursor, int max_digits, uint64_t* value) {
  const char* p = *cursor;
  while (blank(*p)) ++p;
  uint64_t v = 0;
  int n = 0;
  while (hexval(*p) >= 0) {
    // Leading zeros count as digits too. Stopping before the shift means that a 16-digit limit can
    // never push bits out of v.
    if (++n > max_digits) return 0;
    v = (v << 4) | uint64_t(hexval(*p));
    ++p;
  }
  if (n == 0 || (*p && !blank(*p))) return 0;
  *cursor = p;
  *value = v;
  return 1;
}

int man_structurally_valid(const ManifestFunction* r) {
  if (!r || !r->present || r->nranges < 1 || r->nranges > PSX_MANIFEST_MAX_RANGES) return 0;
  if (!seg_ok(r->entry & 0xE0000000u) || (r->entry & 3u) || (r->entry & 0x1FFFFFFFu) >= kRamLimit) return 0;
  const uint32_t entry = r->entry & 0x1FFFFFFFu;
  bool inside = false;
  for (int i = 0; i < r->nranges; ++i) {
    const uint32_t s = r->start[i], l = r->length[i];
    // Ranges must be given as KSEG0 addresses, although the entry may use any of the three
    // segments. Length 0 falls to the last test.
    if (s < 0x80000000u || s > 0x807FFFFFu || (s & 3u) || (l & 3u) || l < 4) return 0;
    const uint32_t ps = s & 0x1FFFFFFFu;
    // Written as a subtraction so that a huge length cannot wrap the sum; ps is already below the
    // limit. At ps 0x7FFFF0 the longest range is 0x10.
    if (l > kRamLimit - ps) return 0;
    for (int j = 0; j < i; ++j) {
      const uint32_t qs = r->start[j] & 0x1FFFFFFFu;
      // Both ranges are half-open, so neighbours may touch: 0x1000 with length 0x10 and 0x1010 do
      // not overlap.
      if (ps < qs + r->length[j] && qs < ps + l) return 0;
    }
    if (entry >= ps && entry <= ps + l - 4u) inside = true;
  }
  return inside ? 1 : 0;
}

// Decodes each word of the ranges in guest RAM and wants the word after each branch to lie in some
// range too, so that a CRC over the same ranges covers it. A jump in the last word of a range
// passes only when another range holds the next word.
int ranges_delay_slots_hashed(const uint32_t* starts, const uint32_t* lengths, int n) {
  if (n < 1 || n > PSX_MANIFEST_MAX_RANGES || !memory_get_ram_ptr() || g_psx_ram_size == 0) return 0;
  for (int i = 0; i < n; ++i) {
    const uint32_t s = starts[i] & 0x1FFFFFFFu, l = lengths[i];
    // Bounds are tested against the RAM really present before anything is read, which also keeps s
    // + l from wrapping in the loop below.
    if (l < 4 || (s & 3u) || (l & 3u) || s >= kRamLimit || s >= g_psx_ram_size || l > g_psx_ram_size - s) return 0;
    for (uint32_t a = s; a < s + l; a += 4) {
      bool fatal = false;
      if (!is_branch(ram_word(a), &fatal)) {
        if (fatal) return 0;
        continue;
      }
      const uint32_t slot = a + 4u;
      // 0x7FFFFC is the last word of the 8 MiB, so a branch there has no slot inside it.
      if (slot > 0x7FFFFCu) return 0;
      const int k = range_holding(starts, lengths, n, slot);
      if (k < 0) return 0;
      if (!delay_slot_word_ok(ram_word(slot))) return 0;
    }
  }
  return 1;
}

// On success the caller owns the returned array and releases it with free(). On failure the result
// is null and the outputs keep the defaults set here. count and segment must not be null; the
// other outputs may be.
ManifestFunction* parse_manifest(const char* path, int* count, uint64_t* pair, int* has_pair, int* provenance,
                                 uint32_t* segment) {
  *count = 0;
  *segment = 0x80000000u;
  if (pair) *pair = 0;
  if (has_pair) *has_pair = 0;
  if (provenance) *provenance = 0;
  if (!path) return nullptr;
  FILE* f = std::fopen(path, "rb");
  if (!f) return nullptr;
  int cap = 1024, n = 0;
  auto* recs = static_cast<ManifestFunction*>(std::calloc(size_t(cap), sizeof(ManifestFunction)));
  bool invalid = recs == nullptr;
  bool seen_s = false, seen_p = false, seen_prov = false;
  int prov = 0;
  uint32_t seg = 0x80000000u;
  uint64_t pid = 0;
  char line[kMaxLine + 1];
  size_t len = 0;
  bool too_long = false, bad_byte = false;
  bool eof = false;
  while (!eof && !invalid) {
    const int c = std::fgetc(f);
    if (c != EOF && c != '\n') {
      // A zero byte would end the line early for the string functions below and hide what follows
      // it.
      if (c == 0 || c >= 0x80) bad_byte = true;
      if (len < kMaxLine) line[len++] = char(c);
      else too_long = true;
      continue;
    }
    if (c == EOF) {
      eof = true;
      // A last line without a newline is still parsed; only an end of file right after a newline
      // stops here.
      if (len == 0 && !too_long) break;
    }
    line[len] = 0;
    // The text up to the first carriage return is what counts as its length.
    size_t text = 0;
    while (text < len && line[text] != '\r') ++text;
    if (too_long || bad_byte || text > kMaxText) {
      invalid = true;
      break;
    }
    // too_long and bad_byte need no reset, because either one has already ended the parse.
    len = 0;
    if (std::strncmp(line, kProvenance, sizeof kProvenance - 1) == 0) {
      const char* rest = line + sizeof kProvenance - 1;
      int code = -1;
      if (std::strcmp(rest, "hosted-v1") == 0 || std::strcmp(rest, "hosted-v1\r") == 0) code = 1;
      else if (std::strcmp(rest, "orphan-v1") == 0 || std::strcmp(rest, "orphan-v1\r") == 0) code = 2;
      // An unknown label or a second provenance line gives -1, and no such line gives 0. Neither
      // makes the manifest invalid by itself.
      prov = seen_prov ? -1 : code;
      seen_prov = true;
      continue;
    }
    const char* p = line;
    while (blank(*p)) ++p;
    const char kind = *p;
    // Only a lone letter starts a record. Empty lines, other comments and words such as "FX" are
    // passed over, though the length and byte checks above still apply to them.
    if ((kind != 'F' && kind != 'P' && kind != 'R' && kind != 'S') || (p[1] && !blank(p[1]))) continue;
    ++p;
    uint64_t a = 0, b = 0;
    if (kind == 'S') {
      // The segment must be known before the first entry is compared with it, and must carry no
      // address bits: 80000000 passes, 80010000 does not.
      if (seen_s || n > 0 || !manifest_hex_field(&p, 8, &a) || !only_blanks(p) ||
          !seg_ok(uint32_t(a) & 0xE0000000u) || (a & 0x1FFFFFFFu)) {
        invalid = true;
        break;
      }
      seen_s = true;
      seg = uint32_t(a);
    } else if (kind == 'P') {
      if (seen_p || !manifest_hex_field(&p, 16, &a) || !only_blanks(p)) {
        invalid = true;
        break;
      }
      seen_p = true;
      pid = a;
    } else if (kind == 'F') {
      if (!manifest_hex_field(&p, 8, &a) || !manifest_hex_field(&p, 8, &b) || !only_blanks(p) ||
          (uint32_t(a) & 0xE0000000u) != seg) {
        invalid = true;
        break;
      }
      if (n == cap) {
        auto* grown = static_cast<ManifestFunction*>(std::realloc(recs, size_t(cap) * 2 * sizeof(ManifestFunction)));
        // A manifest cut short by a lack of memory is not the manifest.
        if (!grown) {
          invalid = true;
          break;
        }
        recs = grown;
        cap *= 2;
      }
      ManifestFunction& r = recs[n++];
      // realloc leaves the added half uninitialised, and nranges must start at 0 for the R lines
      // that follow.
      std::memset(&r, 0, sizeof r);
      r.entry = uint32_t(a);
      r.crc = uint32_t(b);
      r.present = 1;
    } else {
      // R lines before the first F belong to no function and are skipped without being parsed.
      if (n == 0) continue;
      ManifestFunction& r = recs[n - 1];
      if (!manifest_hex_field(&p, 8, &a) || !manifest_hex_field(&p, 8, &b) || !only_blanks(p) || b == 0 ||
          r.nranges >= PSX_MANIFEST_MAX_RANGES) {
        invalid = true;
        break;
      }
      r.start[r.nranges] = uint32_t(a);
      r.length[r.nranges] = uint32_t(b);
      r.nranges++;
    }
  }
  std::fclose(f);
  if (invalid || n == 0 || !man_structurally_valid(&recs[n - 1])) {
    std::free(recs);
    return nullptr;
  }
  // A repeated entry (physical) makes the manifest invalid: found in one
  // sorted pass, as a shard may hold tens of thousands of functions.
  std::vector<uint32_t> entries(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) entries[size_t(i)] = recs[i].entry & 0x1FFFFFFFu;
  std::sort(entries.begin(), entries.end());
  const bool dup = std::adjacent_find(entries.begin(), entries.end()) != entries.end();
  for (int i = 0; i < n; ++i) {
    const ManifestFunction& r = recs[i];
    bool inside = r.nranges >= 1;
    const uint32_t e = r.entry & 0x1FFFFFFFu;
    bool holds = false;
    for (int k = 0; k < r.nranges && inside; ++k) {
      const uint32_t s = r.start[k] & 0x1FFFFFFFu;
      // The subtraction runs only when s is below the limit. An oversized length may wrap the sum
      // on the next line, but inside is then already false.
      if (s >= kRamLimit || r.length[k] > kRamLimit - s) inside = false;
      if (e >= s && e < s + r.length[k]) holds = true;
    }
    if (!inside || !holds || dup) {
      std::free(recs);
      return nullptr;
    }
  }
  *count = n;
  *segment = seg;
  if (pair) *pair = pid;
  if (has_pair) *has_pair = seen_p ? 1 : 0;
  if (provenance) *provenance = prov;
  return recs;
}

int cache_path_is_bios_resident(const char* path) {
  if (!path) return 0;
  const size_t n = std::strlen(path);
  if (n < 3 || std::strcmp(path + n - 3, ".so") != 0) return 0;
  char marker[1024];
  // sizeof counts the terminator, so the marker path "x.resident" made from "x.so" fits with its
  // final zero.
  if (n - 3 + sizeof ".resident" > sizeof marker) return 0;
  std::memcpy(marker, path, n - 3);
  std::memcpy(marker + n - 3, ".resident", sizeof ".resident");
  FILE* f = std::fopen(marker, "rb");
  if (!f) return 0;
  char buf[256];
  const size_t got = std::fread(buf, 1, 255, f);
  std::fclose(f);
  const char kText[] = "tavrun bios resident shard v1";
  // Adding on the left avoids an unsigned underflow when the file is shorter than the text. The
  // text must lie wholly in the first 255 bytes.
  for (size_t i = 0; i + sizeof kText - 1 <= got; ++i)
    if (std::memcmp(buf + i, kText, sizeof kText - 1) == 0) return 1;
  return 0;
}

int psx_overlay_cache_name_parse(const char* name, uint32_t* region, uint32_t* crc) {
  if (!name) return 0;
  const size_t n = std::strlen(name);
  // 20 is 8+1+8+3, as in "0001A2B3_DEADBEEF.so", which gives region 0x1A2B3 and CRC 0xDEADBEEF. 29
  // adds "_" and eight more hex digits, which are checked but not returned. The length test comes
  // first so that the fixed indexes stay inside the name.
  if ((n != 20 && n != 29) || name[8] != '_' || std::strcmp(name + n - 3, ".so") != 0) return 0;
  uint32_t f[2] = {0, 0};
  for (int k = 0; k < 2; ++k)
    for (int i = 0; i < 8; ++i) {
      const int v = hexval(name[k * 9 + i]);
      if (v < 0) return 0;
      f[k] = (f[k] << 4) | uint32_t(v);
    }
  if (n == 29) {
    if (name[17] != '_') return 0;
    for (int i = 18; i < 26; ++i)
      if (hexval(name[i]) < 0) return 0;
  }
  if (region) *region = f[0];
  if (crc) *crc = f[1];
  return 1;
}

// One CRC runs through all ranges in the order given, so the same ranges in another order give
// another value. With n 0 the result is 1 and the CRC 0, so failure shows only in the return
// value.
int overlay_ranges_crc(const uint32_t* starts, const uint32_t* lengths, int n, uint32_t* crc) {
  const uint8_t* ram = memory_get_ram_ptr();
  uint32_t c = 0xFFFFFFFFu;
  for (int i = 0; i < n; ++i) {
    const uint32_t s = starts[i] & 0x1FFFFFFFu;
    if (!ram || s >= g_psx_ram_size || lengths[i] > g_psx_ram_size - s) {
      *crc = 0;
      return 0;
    }
    c = crc32_update(c, ram + s, lengths[i]);
  }
  *crc = ~c;
  return 1;
}

}  // extern "C"
