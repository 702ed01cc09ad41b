// Resident pack cache files ("PSXRES01"): a 64-byte header, the file (20
// bytes), derived (28) and blob (48) records, one SHA-256 over header and
// records, then the payload. Integers are little-endian. A file is checked
// whole when loaded, so any damage means "build again".
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "config/env_switches.h"
#include "mod_resident_internal.h"
#include "platform/file.h"

namespace fs = std::filesystem;

namespace TavrunV4 {
namespace {

// Converts a PSXResidentPack to its cache file and back, and tidies the folder around it. tables()
// and resident_load() are the two halves of one layout, so a change to a field in one needs the
// same change in the other and a new kVersion. Publishing builds the whole head in memory, then
// write_pack() streams the payload after it. Loading goes from cheap checks to hashing, and
// returns a pack only when the last blob has matched. Pruning judges neighbours by file name and
// write time without opening them.
constexpr char kMagic[8] = {'P', 'S', 'X', 'R', 'E', 'S', '0', '1'};
constexpr uint32_t kVersion = 1;
// 8 magic bytes, four 32-bit numbers, the 32-byte key and the 64-bit payload size: the key starts
// at offset 24, the payload size at 56.
constexpr uint64_t kHeaderBytes = 64;
constexpr uint64_t kFileRecBytes = 20;
constexpr uint64_t kDerivedRecBytes = 28;
constexpr uint64_t kBlobRecBytes = 48;
// Upper bound on a file that is loaded. The table and payload buffers are sized from numbers
// already matched to the file size, so it bounds them too.
constexpr uint64_t kLimit = 2147483648ull;
constexpr uint32_t kSector = 2048;

void put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void put64(std::vector<uint8_t>& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// The top byte is widened to unsigned before its shift: as an int, a value of 0x80 or more would
// run into the sign bit.
uint32_t get32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint64_t get64(const uint8_t* p) { return get32(p) | static_cast<uint64_t>(get32(p + 4)) << 32; }

// Must equal the bytes write_pack() emits after the head, because resident_load() rejects any
// other file length. For a separate pack, total therefore has to be the end of the last blob.
uint64_t payload_size(const PSXResidentPack& pack) { return pack.separate ? pack.total : pack.bytes.size(); }

// Header, records and their digest.
std::vector<uint8_t> tables(const PSXResidentPack& pack, const ResidentDigest& key) {
  std::vector<uint8_t> out(kMagic, kMagic + 8);
  put32(out, kVersion);
  put32(out, static_cast<uint32_t>(pack.files.size()));
  put32(out, static_cast<uint32_t>(pack.derived.size()));
  put32(out, static_cast<uint32_t>(pack.blobs.size()));
  out.insert(out.end(), key.begin(), key.end());
  put64(out, payload_size(pack));
  for (const PSXResidentPack::FileRec& f : pack.files) {
    put32(out, f.lba);
    put32(out, f.size);
    put32(out, f.stored);
    put32(out, f.stock);
    put32(out, f.blob);
  }
  for (const PSXResidentPack::DerivedRec& d : pack.derived) {
    put32(out, d.file);
    put32(out, static_cast<uint32_t>(d.kind));
    out.insert(out.end(), d.tag, d.tag + 16);
    put32(out, d.blob);
  }
  for (const PSXResidentPack::Blob& b : pack.blobs) {
    put64(out, b.offset);
    put32(out, b.size);
    // Fills the record to 48 bytes, so the blob's hash sits at offset 16. The loader skips this
    // word, but the digest covers it.
    put32(out, 0);
    out.insert(out.end(), b.sha256, b.sha256 + 32);
  }
  // Hashed before the digest is appended, so it covers all bytes ahead of itself.
  const ResidentDigest digest = resident_sha(out.data(), out.size());
  out.insert(out.end(), digest.begin(), digest.end());
  return out;
}

// Carries write_pack()'s input through the void* context. The pointers are borrowed, so head and
// pack must outlive the write.
struct Writing {
  const std::vector<uint8_t>* head;
  const PSXResidentPack* pack;
  bool wrote;
};

// The zero test comes first because an empty vector may hand over a null pointer.
bool put(FILE* f, const void* data, uint64_t n) { return n == 0 || std::fwrite(data, 1, n, f) == n; }

bool put_zeros(FILE* f, uint64_t n) {
  static const uint8_t kZeros[4096] = {};
  for (; n > 0;) {
    const uint64_t piece = std::min<uint64_t>(n, sizeof kZeros);
    if (!put(f, kZeros, piece)) return false;
    n -= piece;
  }
  return true;
}

int write_pack(FILE* f, void* context) {
  Writing& w = *static_cast<Writing*>(context);
  const PSXResidentPack& pack = *w.pack;
  if (!put(f, w.head->data(), w.head->size())) return 0;
  // A separate pack holds each blob in its own buffer, so the gaps between offsets are written as
  // zeros. Blobs must be in ascending order without overlap, as b.offset - at is unsigned. With
  // one blob ending at 3000 and the next at 4096, 1096 zeros go between.
  if (pack.separate) {
    uint64_t at = 0;
    for (size_t i = 0; i < pack.blobs.size(); ++i) {
      const PSXResidentPack::Blob& b = pack.blobs[i];
      if (!put_zeros(f, b.offset - at) || !put(f, pack.blob_data[i].data(), b.size)) return 0;
      at = b.offset + b.size;
    }
  } else if (!put(f, pack.bytes.data(), pack.bytes.size())) {
    return 0;
  }
  // Set only after the last write succeeded, which lets resident_publish() tell a failed write
  // from a failure in a later step.
  w.wrote = true;
  return 1;
}

// "<format>-" and 32 lower-case hex digits, then the rest.
bool pack_stem(const std::string& name, const std::string& format, size_t* after) {
  const size_t stem = format.size() + 1 + 32;
  // The length test guards the index of the dash and the loop below.
  if (name.size() < stem || name.compare(0, format.size(), format) != 0 || name[format.size()] != '-') return false;
  for (size_t i = format.size() + 1; i < stem; ++i) {
    const char c = name[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  *after = stem;
  return true;
}

bool all_digits(const std::string& s, bool hex) {
  if (s.empty()) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))))) return false;
  return true;
}

// The writer's process id of "<pack name>.<pid>.<hex>.tmp", or 0.
long temp_writer(const std::string& rest) {
  // The minimum of nine characters keeps rest.size() - 9 from wrapping. ".pack.123.ab.tmp" has 16,
  // so mid is the 7 characters ".123.ab", the pid "123" and the hex part "ab".
  if (rest.size() < 5 + 4 || rest.compare(0, 5, ".pack") != 0 || rest.compare(rest.size() - 4, 4, ".tmp") != 0)
    return 0;
  const std::string mid = rest.substr(5, rest.size() - 9);  // ".<pid>.<hex>"
  const size_t dot = mid.find('.', 1);
  if (mid.empty() || mid[0] != '.' || dot == std::string::npos) return 0;
  const std::string pid = mid.substr(1, dot - 1);
  // Nine digits at most, so the number fits a 32-bit long.
  if (!all_digits(pid, false) || pid.size() > 9 || !all_digits(mid.substr(dot + 1), true)) return 0;
  return std::strtol(pid.c_str(), nullptr, 10);
}

// An error from the existence test counts as running, so in doubt the temporary file stays.
bool process_runs(long pid) {
  std::error_code ec;
  if (fs::read_symlink("/proc/self", ec).string() == std::to_string(pid)) return true;
  return fs::exists(fs::path("/proc") / std::to_string(pid), ec) || ec;
}

}  // namespace

// A variable that is set but empty counts as unset, and the next one is tried.
fs::path resident_cache_folder(const std::string& title) {
  const char* own = psx_env_value(PSX_ENV_RESIDENT_CACHE);
  if (own && *own) return fs::path(own) / title;
  const char* local = psx_host_var(PSX_HOSTVAR_LOCALAPPDATA);
  if (local && *local) return fs::path(local) / title / "seamless";
  const char* data = psx_host_var(PSX_HOSTVAR_XDG_DATA_HOME);
  if (data && *data) return fs::path(data) / title / "seamless";
  const char* home = psx_host_var(PSX_HOSTVAR_HOME);
  if (home && *home) return fs::path(home) / ".local" / "share" / title / "seamless";
  return {};
}

void resident_publish(const fs::path& path, const PSXResidentPack& pack, const ResidentDigest& key) {
  fs::create_directories(path.parent_path());  // throws the system's reason
  const std::vector<uint8_t> head = tables(pack, key);
  Writing w{&head, &pack, false};
  // The one atomic write: a fresh temporary file beside the pack, synced,
  // then renamed over it; any failure removes it and leaves an older pack.
  if (plat_file_write_below(path.parent_path().c_str(), path.filename().c_str(), write_pack, &w) == 1) return;
  throw std::runtime_error((w.wrote ? "cannot publish " : "cannot write ") + path.string());
}

std::unique_ptr<PSXResidentPack> resident_load(const fs::path& path, const ResidentDigest& key, uint32_t file_count) {
  std::error_code ec;
  const uint64_t file_size = fs::file_size(path, ec);
  // A missing or unreadable file ends here as well, through ec.
  if (ec || file_size < kHeaderBytes || file_size > kLimit) return nullptr;
  std::ifstream in(path, std::ios::binary);
  uint8_t head[kHeaderBytes];
  if (!in.read(reinterpret_cast<char*>(head), sizeof head)) return nullptr;
  // A different key or file count means the pack was built from other input, and is handled like
  // damage.
  if (std::memcmp(head, kMagic, 8) != 0 || get32(head + 8) != kVersion || get32(head + 12) != file_count ||
      std::memcmp(head + 24, key.data(), 32) != 0)
    return nullptr;
  const uint64_t files = get32(head + 12), derived = get32(head + 16), blobs = get32(head + 20);
  const uint64_t payload = get64(head + 56);
  // Cannot overflow: three 32-bit counts times 20, 28 and 48 stay below 2^39.
  const uint64_t t = kFileRecBytes * files + kDerivedRecBytes * derived + kBlobRecBytes * blobs;
  // 96 is the header plus the 32-byte digest. Two files, one derived record and one blob give t =
  // 116, so the payload starts at 212. The first test keeps the subtraction from wrapping, and
  // both come before the table is allocated, so a false count cannot request more than the file
  // holds.
  if (file_size < 96 + t || file_size - 96 - t != payload) return nullptr;
  std::vector<uint8_t> table(kHeaderBytes + t + 32);
  std::memcpy(table.data(), head, kHeaderBytes);
  if (!in.read(reinterpret_cast<char*>(table.data() + kHeaderBytes), static_cast<std::streamsize>(t + 32)))
    return nullptr;
  const ResidentDigest digest = resident_sha(table.data(), kHeaderBytes + t);
  // No record is parsed before the digest matches.
  if (std::memcmp(digest.data(), table.data() + kHeaderBytes + t, 32) != 0) return nullptr;

  auto pack = std::make_unique<PSXResidentPack>();
  pack->separate = false;
  const uint8_t* p = table.data() + kHeaderBytes;
  pack->files.resize(files);
  for (PSXResidentPack::FileRec& f : pack->files) {
    f = {get32(p), get32(p + 4), get32(p + 8), get32(p + 12), get32(p + 16)};
    p += kFileRecBytes;
  }
  pack->derived.resize(derived);
  for (PSXResidentPack::DerivedRec& d : pack->derived) {
    d.file = get32(p);
    d.kind = static_cast<int32_t>(get32(p + 4));
    std::memcpy(d.tag, p + 8, 16);
    d.blob = get32(p + 24);
    p += kDerivedRecBytes;
  }
  pack->blobs.resize(blobs);
  for (PSXResidentPack::Blob& b : pack->blobs) {
    b.offset = get64(p);
    b.size = get32(p + 8);
    std::memcpy(b.sha256, p + 16, 32);
    p += kBlobRecBytes;
    // Compared by subtraction because offset + size could wrap.
    if (b.offset > payload || payload - b.offset < b.size) return nullptr;
  }
  // The blob must be exactly the stored length, in whole sectors, with less than one sector of
  // padding. A size of 5000 needs 6144 stored; 8192 would leave 3192 spare bytes and is refused.
  for (const PSXResidentPack::FileRec& f : pack->files)
    if (f.blob >= blobs || pack->blobs[f.blob].size != f.stored || f.stored % kSector != 0 || f.size > f.stored ||
        f.stored - f.size > kSector - 1)
      return nullptr;
  // psx_resident_derived() indexes the blobs by d.blob without a test of its own.
  for (const PSXResidentPack::DerivedRec& d : pack->derived)
    if (d.blob >= blobs || d.file >= files) return nullptr;
  pack->bytes.resize(payload);
  if (payload && !in.read(reinterpret_cast<char*>(pack->bytes.data()), static_cast<std::streamsize>(payload)))
    return nullptr;
  // The table digest stops before the payload, so each blob is checked against the hash in its
  // record.
  for (const PSXResidentPack::Blob& b : pack->blobs) {
    const ResidentDigest d = resident_sha(pack->bytes.data() + b.offset, b.size);
    if (std::memcmp(d.data(), b.sha256, 32) != 0) return nullptr;
  }
  // The LBA index is not in the file and has to be rebuilt before lookups.
  resident_index_lba(*pack);
  return pack;
}

void resident_prune(const fs::path& path, const std::string& format, uint32_t keep) {
  std::error_code ec;
  fs::directory_iterator it(path.parent_path(), ec);
  if (ec) return;
  struct Candidate {
    fs::path path;
    bool timed;
    fs::file_time_type time;
  };
  std::vector<Candidate> candidates;
  for (const fs::directory_entry& e : it) {
    const std::string name = e.path().filename().string();
    size_t after = 0;
    // path is skipped before counting, so keep = 2 leaves it and two others.
    if (e.path() == path || !pack_stem(name, format, &after)) continue;
    const std::string rest = name.substr(after);
    if (rest == ".pack") {
      std::error_code tec;
      const fs::file_time_type t = fs::last_write_time(e.path(), tec);
      candidates.push_back({e.path(), !tec, t});
      continue;
    }
    // A temporary file whose writer died before its rename.
    const long pid = temp_writer(rest);
    std::error_code sec;
    // symlink_status does not follow links, so only a regular file is removed.
    if (pid > 0 && !process_runs(pid) && fs::symlink_status(e.path(), sec).type() == fs::file_type::regular)
      fs::remove(e.path(), sec);
  }
  if (candidates.size() <= keep) return;
  // Newest first, with files whose time could not be read last, so those are deleted first. Two
  // untimed files compare equal, which keeps the ordering valid for the sort.
  std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    if (a.timed != b.timed) return a.timed;
    return a.timed && a.time > b.time;
  });
  for (size_t i = keep; i < candidates.size(); ++i) fs::remove(candidates[i].path, ec);
}

}  // namespace TavrunV4
