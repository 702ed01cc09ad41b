// Resident packs: checking the request, building a pack from the effective
// disc, de-duplicating blobs by digest, and the preparation that loads a
// cached pack or builds and publishes one.
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/sha256.h"
#include "mod_resident_internal.h"
#include "mods/mod_counters.h"
#include "mods/mod_disc_files.h"
#include "mods/mod_session.h"
#include "platform/crypto.h"
#include "platform/time.h"

// Prepares packs of disc files, held as sector data with optional derived blobs, and keeps the
// current one for each title and format. A request is checked, then hashed with the mod
// fingerprint into a key that names a cache file. A cached pack is used if it loads and its file
// positions still match the disc; otherwise the files are read, stored without duplicates, passed
// to the caller's derive callback and published. That callback adds its results through
// psx_resident_emit while the build is running. Cache trouble found while locating or publishing
// leaves a memory-only pack, whereas a read or derive failure fails the request.
static_assert(sizeof(void*) != 8 || sizeof(PSXResidentSpec) == 72, "the request record of a 64-bit caller");

// State of one build, handed to the derive callback as its handle and gone when the build returns.
// It does not own the pack. The error text lives here because the callback can only return an int.
struct PSXResidentSink {
  PSXResidentPack* pack = nullptr;
  std::map<TavrunV4::ResidentDigest, uint32_t> digests;
  uint32_t file_count = 0;
  std::string error;
};

// A pack has one of two layouts: a buffer for each blob when separate is set, as a build makes it,
// or one block addressed by offsets. In the separate layout, adding blobs does not move the bytes
// of earlier ones.
const uint8_t* PSXResidentPack::blob_bytes(uint32_t blob) const {
  if (blob >= blobs.size()) return nullptr;
  if (separate) return blob_data[blob].data();
  return bytes.data() + blobs[blob].offset;
}

namespace TavrunV4 {
namespace {

// The per-file limit when the request gives max_file_bytes as 0.
constexpr uint32_t kLargestFile = 737280000;  // 360,000 sectors
constexpr uint64_t kPackLimit = 2147483648ull;
constexpr uint64_t kShaPiece = 1073741824ull;

uint64_t steady_ns() { return plat_mono_ns(); }
uint64_t (*g_clock)(void) = steady_ns;

// Entries are never removed; a deque-like list of owners keeps each
// record's address while the list grows.
std::vector<std::unique_ptr<ResidentRecord>>& registry() {
  static std::vector<std::unique_ptr<ResidentRecord>> r;
  return r;
}

// The format becomes the start of the cache file's name, so path separators must not pass.
bool format_char(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         c == '.';
}

bool spec_valid(const PSXResidentSpec* pack_request) {
  // A record larger than 72 bytes is accepted; a smaller one would leave fields read here outside
  // the caller's memory.
  if (!pack_request || pack_request->size < 72 || !pack_request->title || !*pack_request->title || !pack_request->format || !*pack_request->format ||
      !pack_request->files || pack_request->file_count == 0 || pack_request->require_stock > 1)
    return false;
  for (const char* p = pack_request->format; *p; ++p)
    if (!format_char(static_cast<unsigned char>(*p))) return false;
  for (const char* p = pack_request->title; *p; ++p)
    if (*p == '.' || *p == '/' || *p == ':' || *p == '\\') return false;
  for (uint32_t i = 0; i < pack_request->file_count; ++i) {
    const PSXResidentFileSpec& f = pack_request->files[i];
    if (!f.path || !*f.path) return false;
    if (f.sha256 && std::strlen(f.sha256) != 64) return false;
  }
  return true;
}

// The size includes the terminating zero, which keeps neighbours apart: "ab" then "c" hashes
// differently from "a" then "bc".
void key_text(PsxSha256& ctx, const std::string& text) { psx_sha256_update(&ctx, text.c_str(), text.size() + 1); }

// Every text that decides the pack's contents, each with its zero byte.
ResidentDigest pack_key(const PSXResidentSpec& pack_request, const std::string& fingerprint) {
  PsxSha256 ctx;
  psx_sha256_init(&ctx);
  key_text(ctx, "PSXRES01");
  key_text(ctx, fingerprint);
  key_text(ctx, pack_request.title);
  key_text(ctx, pack_request.format);
  // derive, user and keep_packs are not part of the key. A caller whose derive output changes must
  // therefore change the format or title too, or an older cached pack will still match.
  key_text(ctx, std::to_string(pack_request.require_stock) + "/" + std::to_string(pack_request.max_file_bytes));
  for (uint32_t i = 0; i < pack_request.file_count; ++i) {
    const PSXResidentFileSpec& f = pack_request.files[i];
    key_text(ctx, f.path);
    key_text(ctx, std::to_string(f.expected_size));
    key_text(ctx, f.sha256 ? f.sha256 : "");
  }
  ResidentDigest key;
  if (!psx_sha256_final(&ctx, key.data())) throw std::runtime_error("cannot key the pack: the SHA-256 service failed");
  return key;
}

std::string hex_of(const ResidentDigest& digest) {
  char text[65];
  psx_sha256_hex(digest.data(), text);
  return text;
}

// Identical contents are stored once, found by digest alone.
uint32_t add_blob(PSXResidentSink& sink, const void* data, uint32_t size, const ResidentDigest* digest,
                  std::vector<uint8_t>* take) {
  PSXResidentPack& pack = *sink.pack;
  const ResidentDigest d = digest ? *digest : resident_sha(data, size);
  // On a hit the caller's buffer is not taken, and the index of the earlier blob is returned.
  auto found = sink.digests.find(d);
  if (found != sink.digests.end()) return found->second;
  PSXResidentPack::Blob blob;
  if (pack.separate) {
    // Rounds up to a multiple of 16: a total of 100 gives offset 112. Separate blobs get the same
    // offsets they would have in one block, so the size limit counts the padding too.
    blob.offset = (pack.total + 15) & ~uint64_t{15};
    if (blob.offset + size > kPackLimit) throw std::runtime_error("pack size limit");
    std::vector<uint8_t> held;
    if (take) {
      // The swap hands over the buffer without copying and leaves the caller's vector empty;
      // pointers to the bytes stay good.
      held.swap(*take);
    } else if (size == 0) {
      // One byte is held for an empty blob so that its data pointer is not null; the recorded size
      // remains 0.
      held.assign(1, 0);
    } else {
      const uint8_t* p = static_cast<const uint8_t*>(data);
      held.assign(p, p + size);
    }
    pack.blob_data.push_back(std::move(held));
    pack.total = blob.offset + size;
  } else {
    blob.offset = (pack.bytes.size() + 15) & ~uint64_t{15};
    if (blob.offset + size > kPackLimit) throw std::runtime_error("pack size limit");
    pack.bytes.resize(blob.offset);
    if (size) {
      const uint8_t* p = static_cast<const uint8_t*>(data);
      pack.bytes.insert(pack.bytes.end(), p, p + size);
    }
  }
  blob.size = size;
  std::memcpy(blob.sha256, d.data(), 32);
  pack.blobs.push_back(blob);
  const uint32_t index = static_cast<uint32_t>(pack.blobs.size() - 1);
  sink.digests.emplace(d, index);
  return index;
}

std::unique_ptr<PSXResidentPack> build(const PSXResidentSpec& pack_request, std::string& error) {
  auto pack = std::make_unique<PSXResidentPack>();
  pack->separate = true;
  PSXResidentSink sink;
  sink.pack = pack.get();
  sink.file_count = pack_request.file_count;
  const uint32_t max_bytes = pack_request.max_file_bytes ? pack_request.max_file_bytes : kLargestFile;
  std::vector<uint8_t> sectors;
  for (uint32_t j = 0; j < pack_request.file_count; ++j) {
    const PSXResidentFileSpec& f = pack_request.files[j];
    uint32_t lba = 0, size = 0;
    if (!mod_runtime_read_disc_file_sectors(f.path, max_bytes, sectors, lba, size, &error)) return nullptr;
    const uint32_t stored = static_cast<uint32_t>(sectors.size());
    const ResidentDigest digest = resident_sha(sectors.data(), sectors.size());
    // Without a supplied digest a file is never stock. The digest covers the whole sector data,
    // while expected_size is compared with the file's size and is ignored when 0.
    const bool stock = f.sha256 && (f.expected_size == 0 || f.expected_size == size) &&
                       hex_of(digest) == f.sha256;
    // require_stock refuses only files that came with a digest; one without passes and is marked
    // as not stock.
    if (f.sha256 && !stock && pack_request.require_stock) {
      error = std::string(f.path) + ": differs from the original disc";
      return nullptr;
    }
    // The read buffer becomes the blob unless the contents are already held;
    // then the next file reuses it.
    const uint32_t blob = add_blob(sink, sectors.data(), stored, &digest, &sectors);
    // Records are added in request order, so a file's index here equals its index in the request;
    // derived records and the cache check depend on that.
    pack->files.push_back({lba, size, stored, stock ? 1u : 0u, blob});
    if (pack_request.derive) {
      const size_t before = pack->derived.size();
      // Taken from the pack because add_blob may have emptied sectors. The pointer stays valid
      // while the callback emits more blobs.
      const uint8_t* data = pack->blob_bytes(blob);
      if (!pack_request.derive(&sink, j, data, stored, stock ? 1 : 0, pack_request.user)) {
        error = !sink.error.empty() ? sink.error : std::string(f.path) + ": derive failed";
        return nullptr;
      }
      // psx_resident_emit only checks that the index is below file_count, so this narrows the new
      // records to the file being derived.
      for (size_t k = before; k < pack->derived.size(); ++k)
        if (pack->derived[k].file != j) {
          error = std::string(f.path) + ": derived blob names another file";
          return nullptr;
        }
    }
  }
  resident_index_lba(*pack);
  return pack;
}

// Creates the record on first use, so even a request that later fails leaves one behind to carry
// its state and error.
ResidentRecord& record_for(const std::string& title, const std::string& format) {
  for (std::unique_ptr<ResidentRecord>& r : registry())
    if (r->title == title && r->format == format) return *r;
  registry().push_back(std::make_unique<ResidentRecord>());
  ResidentRecord& r = *registry().back();
  r.title = title;
  r.format = format;
  return r;
}

}  // namespace

void resident_each_record(void (*visit)(const ResidentRecord& record, void* context), void* context) {
  for (const std::unique_ptr<ResidentRecord>& r : registry()) visit(*r, context);
}

ResidentDigest resident_sha(const void* data, uint64_t size) {
  ResidentDigest out;
  if (PlatSha256* ctx = plat_sha256_begin()) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    bool ok = true;
    // Feeds at most 1 GiB at a time: 1.5 GiB goes in as 1 GiB and then 0.5 GiB. A size of 0 makes
    // no update and gives the digest of empty input.
    for (uint64_t done = 0; ok && done < size;) {
      const uint64_t piece = std::min(size - done, kShaPiece);
      ok = plat_sha256_update(ctx, p + done, static_cast<size_t>(piece)) == 1;
      done += piece;
    }
    // finish frees the context whatever happened before.
    if (plat_sha256_finish(ctx, out.data()) == 1 && ok) return out;
  }
  throw std::runtime_error("cannot digest pack contents: the SHA-256 service failed");
}

void resident_index_lba(PSXResidentPack& pack) {
  const uint32_t n = static_cast<uint32_t>(pack.files.size());
  pack.lba_index.resize(n);
  for (uint32_t i = 0; i < n; ++i) pack.lba_index[i] = i;
  // Leaves files in request order and sorts only their indices: positions 300, 100, 200 give 1, 2,
  // 0. Files at the same position keep their request order.
  std::stable_sort(pack.lba_index.begin(), pack.lba_index.end(),
                   [&](uint32_t a, uint32_t b) { return pack.files[a].lba < pack.files[b].lba; });
  pack.modified = 0;
  for (const PSXResidentPack::FileRec& f : pack.files) pack.modified += f.stock ? 0 : 1;
}

void resident_set_clock(uint64_t (*now_ns)(void)) { g_clock = now_ns ? now_ns : steady_ns; }

}  // namespace TavrunV4

using namespace TavrunV4;

// The record owns the returned pack. The pointer is good until a later successful call with the
// same title and format replaces it; null means this attempt failed.
extern "C" PSXResidentPack* psx_resident_prepare(const PSXResidentSpec* pack_request) {
  if (!spec_valid(pack_request)) {
    psx_mod_counter_add("resident.invalid_spec", 1);
    return nullptr;
  }
  // Every file read of this call shares one open disc image.
  ModDiscReadSession session;
  ResidentRecord& record = record_for(pack_request->title, pack_request->format);
  // The earlier pack stays in place until a new one is ready: a plugin
  // still serving from it keeps valid pointers when this attempt fails.
  record.error.clear();
  record.path.clear();
  const uint64_t start = g_clock();
  std::unique_ptr<PSXResidentPack> fresh;
  std::string error;
  try {
    const std::string fingerprint = mod_runtime_fingerprint();
    const ResidentDigest key = pack_key(*pack_request, fingerprint);
    // With no fingerprint the key cannot tell one mod selection from another, so the cache is
    // neither read nor written.
    if (fingerprint.empty()) {
      fresh = build(*pack_request, error);
      if (fresh) {
        record.state = "prepared (uncached: no mod plan)";
        psx_mod_counter_add("resident.prepared", 1);
      }
    } else {
      // Non-empty means the cache cannot be used and why. The pack is then still built, and the
      // text ends up in the record's state.
      std::string reason;
      std::filesystem::path path;
      try {
        const std::filesystem::path folder = resident_cache_folder(pack_request->title);
        if (folder.empty()) {
          reason = "no cache directory";
        } else {
          // The name carries only the first 32 of the key's 64 hex digits; the full key goes to
          // resident_load and resident_publish.
          path = folder / (std::string(pack_request->format) + "-" + hex_of(key).substr(0, 32) + ".pack");
          record.path = path.string();
        }
      } catch (const std::exception& e) {
        reason = e.what();
      }
      const uint32_t keep = pack_request->keep_packs ? pack_request->keep_packs : 3;
      bool verified = false;
      if (reason.empty()) {
        fresh = resident_load(path, key, pack_request->file_count);
        if (fresh) {
          verified = true;
          // A loaded pack counts only if each file still has the same start and size on the
          // current disc; one mismatch causes a rebuild.
          for (uint32_t i = 0; i < pack_request->file_count && verified; ++i) {
            uint32_t lba = 0, size = 0;
            verified = psx_mod_disc_file_extent(pack_request->files[i].path, &lba, &size) == 1 &&
                       lba == fresh->files[i].lba && size == fresh->files[i].size;
          }
        }
        if (verified) {
          std::error_code ec;
          // Renews the file's time on each use, before pruning. The error is ignored, since the
          // loaded pack is usable either way.
          std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now(), ec);
          resident_prune(path, pack_request->format, keep);
          record.state = "verified";
          psx_mod_counter_add("resident.verified", 1);
        } else {
          fresh.reset();
          std::error_code ec;
          // Counts a rejection only when something exists at the path, so a plain first-time miss
          // is not counted. Links are not followed, so a dangling one counts as present.
          if (std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found && !ec)
            psx_mod_counter_add("resident.cache_rejected", 1);
        }
      }
      if (!verified) {
        fresh = build(*pack_request, error);
        if (fresh) {
          if (reason.empty()) {
            // A failure to publish or prune is caught here so that the finished pack is still
            // returned, from memory.
            try {
              resident_publish(path, *fresh, key);
              resident_prune(path, pack_request->format, keep);
            } catch (const std::exception& e) {
              reason = e.what();
            }
          }
          if (reason.empty()) {
            record.state = "prepared";
          } else {
            record.state = "prepared (memory only: " + reason + ")";
            psx_mod_counter_add("resident.cache_write_failed", 1);
          }
          psx_mod_counter_add("resident.prepared", 1);
        }
      }
    }
  } catch (const std::exception& e) {
    fresh.reset();
    // Keeps a more specific message that the build already set.
    if (error.empty()) error = e.what();
  }
  const bool ok = fresh != nullptr;
  if (ok) {
    // Frees the earlier pack of this title and format, and with it the pointers handed out from
    // it.
    record.pack = std::move(fresh);
  } else {
    record.state = "failed";
    record.error = error;
    psx_mod_counter_add("resident.prepare_failed", 1);
  }
  // Nanoseconds to milliseconds, for failed attempts too: 2,500,000 becomes 2.5.
  record.ms = static_cast<double>(g_clock() - start) / 1000000.0;
  return ok ? record.pack.get() : nullptr;
}

extern "C" int psx_resident_emit(PSXResidentSink* sink, uint32_t file_index, int32_t kind, const void* tag,
                                 const void* data, uint32_t size) {
  // Null data is accepted only with size 0, which stores an empty blob.
  if (!sink || file_index >= sink->file_count || (!data && size)) return 0;
  static const uint8_t kZero[1] = {0};
  uint32_t blob = 0;
  // Exceptions are stopped here so they do not pass through the caller's callback. The build
  // prefers this message to its own general one when the callback then returns 0.
  try {
    blob = add_blob(*sink, data ? data : kZero, size, nullptr, nullptr);
  } catch (const std::exception& e) {
    sink->error = e.what();
    return 0;
  }
  PSXResidentPack::DerivedRec rec;
  rec.file = file_index;
  rec.kind = kind;
  // Reads exactly 16 bytes, so a shorter tag must be padded by the caller.
  if (tag) std::memcpy(rec.tag, tag, 16);
  rec.blob = blob;
  sink->pack->derived.push_back(rec);
  return 1;
}
