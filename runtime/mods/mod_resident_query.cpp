// Serving from a resident pack: the table queries, the LBA lookup, the
// guest memory check, the event ring and the two JSON documents of the
// debug server. Nothing here throws into the plugin that calls it.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/sha256.h"
#include "core/cycles.h"
#include "mod_resident_internal.h"
#include "psx_cpu.h"
#include "psx_debug.h"

using namespace TavrunV4;

namespace {

// Hands C callers bounded views into a pack and keeps a log of what was served. The table queries
// return pointers into the pack's own memory, so they are valid only as long as the pack.
// psx_resident_record() writes g_events and psx_resident_events_json() reads it back, with no lock
// between them, so the calls must not overlap. Both JSON documents are built in a string first and
// leave through deliver().
constexpr uint32_t kRing = 8192;
constexpr size_t kOpBytes = 32;

// op is copied (cut to 31 bytes), so a plugin may pass any text.
struct ResidentEvent {
  uint64_t seq;
  uint64_t frame;
  uint64_t cycle;
  char op[kOpBytes];
  int32_t file;
  uint32_t lba;
  uint32_t bytes;
  uint32_t served;
};

ResidentEvent g_events[kRing];
// Counts events ever recorded, not those still held. It gives the next seq and, modulo kRing, the
// next slot: event 8192 overwrites event 0.
uint64_t g_event_total = 0;

uint64_t payload_size(const PSXResidentPack& pack) { return pack.separate ? pack.total : pack.bytes.size(); }

void json_string(std::string& out, const std::string& value) {
  out += '"';
  for (unsigned char c : value) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      out += esc;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
}

// All or nothing: a document of 100 characters needs a capacity of 101 for its terminator, and
// with less the buffer is left untouched.
int deliver(const std::string& doc, char* out, uint32_t capacity) {
  if (!out || doc.size() + 1 > capacity) return 0;
  std::memcpy(out, doc.c_str(), doc.size() + 1);
  return 1;
}

void status_entry(const ResidentRecord& r, void* context) {
  std::string& out = *static_cast<std::string*>(context);
  // The caller starts the string with "[", so a length above 1 means an earlier entry needs a
  // comma.
  if (out.size() > 1) out += ',';
  out += "{\"title\":";
  json_string(out, r.title);
  out += ",\"format\":";
  json_string(out, r.format);
  out += ",\"state\":";
  json_string(out, r.state);
  out += ",\"error\":";
  json_string(out, r.error);
  out += ",\"path\":";
  json_string(out, r.path);
  // An entry may have no pack; its counts are then reported as zero.
  const PSXResidentPack* p = r.pack.get();
  // At their widest the names and counts take 117 characters, which leaves 42 for ms.
  char tail[160];
  std::snprintf(tail, sizeof tail,
                ",\"files\":%u,\"modified\":%u,\"derived\":%u,\"blobs\":%u,\"bytes\":%" PRIu64 ",\"ms\":%.1f}",
                p ? static_cast<unsigned>(p->files.size()) : 0u, p ? p->modified : 0u,
                p ? static_cast<unsigned>(p->derived.size()) : 0u, p ? static_cast<unsigned>(p->blobs.size()) : 0u,
                p ? payload_size(*p) : uint64_t{0}, r.ms);
  out += tail;
}

}  // namespace

extern "C" {

uint32_t psx_resident_file_count(const PSXResidentPack* pack) {
  return pack ? static_cast<uint32_t>(pack->files.size()) : 0;
}

// A null pack or an index out of range gives null and leaves the outputs unwritten. size is the
// file's real length and stored the length with its sector padding.
const uint8_t* psx_resident_file(const PSXResidentPack* pack, uint32_t index, uint32_t* size, uint32_t* stored) {
  if (!pack || index >= pack->files.size()) return nullptr;
  const PSXResidentPack::FileRec& f = pack->files[index];
  if (size) *size = f.size;
  if (stored) *stored = f.stored;
  return pack->blob_bytes(f.blob);
}

uint32_t psx_resident_file_lba(const PSXResidentPack* pack, uint32_t index) {
  // 0 also stands for a bad index, so callers should keep index below the file count.
  return pack && index < pack->files.size() ? pack->files[index].lba : 0;
}

uint32_t psx_resident_file_stock(const PSXResidentPack* pack, uint32_t index) {
  return pack && index < pack->files.size() ? pack->files[index].stock : 0;
}

uint32_t psx_resident_modified_files(const PSXResidentPack* pack) { return pack ? pack->modified : 0; }

const uint8_t* psx_resident_find_lba(const PSXResidentPack* pack, uint32_t lba, uint32_t bytes, uint32_t* file) {
  if (!pack) return nullptr;
  const std::vector<uint32_t>& order = pack->lba_index;
  // Needs lba_index sorted by start LBA. upper_bound finds the first file that starts after lba,
  // and the entry before it is the candidate: with files at 100 and 200, lba 150 selects the one
  // at 100.
  auto after = std::upper_bound(order.begin(), order.end(), lba,
                                [&](uint32_t want, uint32_t i) { return want < pack->files[i].lba; });
  if (after == order.begin()) return nullptr;
  // Only the last file starting at or before lba is tried.
  const uint32_t index = *(after - 1);
  const PSXResidentPack::FileRec& f = pack->files[index];
  // Widened before the multiplication, which could overflow 32 bits. LBA 102 in a file that starts
  // at 100 gives offset 4096.
  const uint64_t offset = static_cast<uint64_t>(lba - f.lba) * 2048;
  // The first test keeps the subtraction from wrapping. A read that runs past the stored end gets
  // null, even if another file follows directly.
  if (offset > f.stored || f.stored - offset < bytes) return nullptr;
  if (file) *file = index;
  return pack->blob_bytes(f.blob) + offset;
}

uint32_t psx_resident_derived_count(const PSXResidentPack* pack) {
  return pack ? static_cast<uint32_t>(pack->derived.size()) : 0;
}

const uint8_t* psx_resident_derived(const PSXResidentPack* pack, uint32_t index, uint32_t* file, int32_t* kind,
                                    uint8_t tag[16], uint32_t* size) {
  if (!pack || index >= pack->derived.size()) return nullptr;
  const PSXResidentPack::DerivedRec& d = pack->derived[index];
  if (file) *file = d.file;
  if (kind) *kind = d.kind;
  if (tag) std::memcpy(tag, d.tag, 16);
  // The record has no size of its own; it comes from the blob.
  if (size) *size = pack->blobs[d.blob].size;
  return pack->blob_bytes(d.blob);
}

int psx_resident_guest_ranges_match(const PSXResidentRange* ranges, uint32_t count, const char* hex) {
  if (count == 0 || !ranges || !hex) return 0;
  // Ranges are half-open, so begin == end is allowed and adds nothing. All are tested before the
  // hash starts, so no early return can leave the context open.
  for (uint32_t r = 0; r < count; ++r)
    if (ranges[r].end < ranges[r].begin) return 0;
  // Every init ends in its final: the digest holds the platform's context.
  PsxSha256 ctx;
  psx_sha256_init(&ctx);
  // The ranges form one stream in the given order, so splitting a range in two keeps the digest,
  // while swapping ranges changes it. A range of 600 bytes is read as 256, 256 and 88.
  for (uint32_t r = 0; r < count; ++r) {
    uint8_t piece[256];
    for (uint32_t a = ranges[r].begin; a < ranges[r].end;) {
      const uint32_t n = std::min<uint32_t>(ranges[r].end - a, sizeof piece);
      for (uint32_t i = 0; i < n; ++i) piece[i] = static_cast<uint8_t>(psx_read_byte(a + i));
      psx_sha256_update(&ctx, piece, n);
      a += n;
    }
  }
  uint8_t digest[32];
  if (!psx_sha256_final(&ctx, digest)) return 0;
  char text[65];
  psx_sha256_hex(digest, text);
  // An exact text comparison, so the case of the hex digits counts.
  return std::strcmp(text, hex) == 0 ? 1 : 0;
}

uint32_t psx_resident_record(const char* op, int32_t file, uint32_t lba, uint32_t bytes, uint32_t served) {
  const uint64_t n = g_event_total;
  g_event_total = n + 1;
  ResidentEvent& e = g_events[n % kRing];
  e.seq = n;
  e.frame = s_frame_count;
  e.cycle = psx_get_cycle_count();
  const char* text = op && *op ? op : "?";
  std::strncpy(e.op, text, kOpBytes - 1);
  // strncpy writes no terminator when the text has 31 characters or more.
  e.op[kOpBytes - 1] = 0;
  e.file = file;
  e.lba = lba;
  e.bytes = bytes;
  e.served = served ? 1 : 0;
  // Returns the caller's value unchanged, although the event keeps only 0 or 1, so a call can wrap
  // a result.
  return served;
}

int psx_resident_events_json(char* out, uint32_t capacity, uint64_t frame_lo, uint64_t frame_hi,
                             uint32_t max_entries) {
  try {
    const uint64_t total = g_event_total;
    const uint64_t span = std::min<uint64_t>(total, kRing);
    std::vector<const ResidentEvent*> picked;
    // Walks from the newest event back, so max_entries keeps the latest matches. With total 10000
    // it starts at seq 9999 in slot 1807 and can reach back to seq 1808, the oldest one left.
    for (uint64_t k = 0; k < span && picked.size() < max_entries; ++k) {
      const ResidentEvent& e = g_events[(total - 1 - k) % kRing];
      if (e.frame >= frame_lo && e.frame <= frame_hi) picked.push_back(&e);
    }
    std::string doc = "{\"total\":" + std::to_string(total) + ",\"capacity\":" + std::to_string(kRing) +
                      ",\"entries\":[";
    // picked is newest first; reading it backwards lists the entries in the order they happened.
    for (auto it = picked.rbegin(); it != picked.rend(); ++it) {
      const ResidentEvent& e = **it;
      if (it != picked.rbegin()) doc += ',';
      doc += "{\"seq\":" + std::to_string(e.seq) + ",\"frame\":" + std::to_string(e.frame) +
             ",\"cycle\":" + std::to_string(e.cycle) + ",\"op\":";
      json_string(doc, e.op);
      doc += ",\"file\":" + std::to_string(e.file) + ",\"lba\":" + std::to_string(e.lba) +
             ",\"bytes\":" + std::to_string(e.bytes) + ",\"served\":" + std::to_string(e.served) + "}";
    }
    doc += "]}";
    return deliver(doc, out, capacity);
  } catch (...) {
    return 0;
  }
}

int psx_resident_status_json(char* out, uint32_t capacity) {
  if (!out) return 0;
  // Building the string can run out of memory, and an exception must not cross into the C caller.
  // It sees the same 0 as for a buffer that is too small.
  try {
    std::string doc = "[";
    resident_each_record(status_entry, &doc);
    doc += "]";
    return deliver(doc, out, capacity);
  } catch (...) {
    return 0;
  }
}

}  // extern "C"
