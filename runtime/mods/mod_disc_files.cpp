// Disc file access for mods. Every sector is read through the effective
// view (the plan's patches, appended extents, replaced files' directory
// records), so a file resolves where the drive will find it. Directory
// records are decoded by the disc reader's own record parser.
#include "mods/mod_disc_files.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "base/log.h"
#include "core/netplay_hooks.h"
#include "disc/cd_sector.h"
#include "disc/iso_reader.h"
#include "mod_plugins_internal.h"
#include "mod_runtime_internal.h"
#include "psx_debug.h"

namespace TavrunV4 {

namespace {

// 80 minutes of Mode-1 user data: no file on a CD is larger.
constexpr uint32_t kMaxFileBytes = 737280000;
// The largest multiple of 2048 that fits in 32 bits. It bounds the size a directory record may
// claim before the search turns it into a sector count.
constexpr uint32_t kMaxDirectoryBytes = 0xFFFFF800u;
// 2 MiB, or 1024 user-data sectors: the distance between calls of the progress hook during a long
// read.
constexpr uint32_t kKeepAliveBytes = 0x200000;

// One open reader shared by nested sessions on a thread. The reader and path are set and cleared
// together, and depth counts the live ModDiscReadSession objects.
struct ModDiscReadSessionState {
  int depth = 0;
  std::string path;
  std::unique_ptr<PS1::ISOReader> reader;
};

// Per thread, so the cached reader needs no lock and a session on one thread has no effect on
// another.
ModDiscReadSessionState& mod_disc_read_session_state() {
  thread_local ModDiscReadSessionState s;
  return s;
}

// Writes the eight-byte ISO 9660 form, little-endian and then big-endian. For 0x00012345 the bytes
// are 45 23 01 00 00 01 23 45.
void put_both_endian(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    p[i] = static_cast<uint8_t>(v >> (8 * i));
    p[7 - i] = static_cast<uint8_t>(v >> (8 * i));
  }
}

// Folds ASCII letters only, so the result does not depend on the locale.
std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// The record offset is kept beside the location and size because psx_mod_replace_disc_file patches
// the record itself, not just the data it points to.
struct FoundEntry {
  uint32_t lba = 0;
  uint32_t size = 0;
  bool directory = false;
  uint64_t record_offset = 0;  // byte position of the record in the user-data image
};

// One 2048-byte user-data sector as the game will read it.
bool read_effective_user_sector(RuntimeMods& m, PS1::ISOReader& reader, uint32_t lba, uint8_t* destination) {
  bool done = false;
  for (const RuntimeMods::DiscExtent& e : m.disc_extents)
    if (lba >= e.first_lba && lba - e.first_lba < e.sector_count) {
      // Appended sectors are not in the image, so they are looked up before the reader is asked. A
      // stored sector starts with its 8-byte subheader, which is skipped to reach the user data.
      std::memcpy(destination, e.sectors + uint64_t{lba - e.first_lba} * kStoredBytes + 8, kUserBytes);
      patch_committed_disc_sector(m, lba, false, destination, kUserBytes);
      done = true;
      break;
    }
  if (!done) {
    uint8_t raw[kRawBytes];
    // The raw read comes first because raw patches can alter the user data too. An image that
    // cannot supply raw sectors falls through to the plain read below, which gets the user-data
    // pass alone.
    if (reader.ReadRawSector(lba, raw)) {
      const bool mode1 = raw[15] == 1, form1 = raw[15] == 2 && (raw[18] & 0x20) == 0;
      // Audio and Form 2 sectors do not hold 2048 bytes of user data, so the read fails instead of
      // returning a wrong slice.
      if (!mode1 && !form1) return false;
      patch_committed_disc_sector(m, lba, true, raw, kRawBytes);
      if (mode1) {
        std::memcpy(destination, raw + 16, kUserBytes);
        // For Mode 1 the raw call above does no user-data pass, so it is made here on the copied
        // bytes. For Mode 2 Form 1 that call has already made both passes, and the copy at 24 is
        // final.
        patch_committed_disc_sector(m, lba, false, destination, kUserBytes);
      } else {
        std::memcpy(destination, raw + 24, kUserBytes);
      }
    } else {
      if (!reader.ReadSector(lba, destination)) return false;
      patch_committed_disc_sector(m, lba, false, destination, kUserBytes);
    }
  }
  // After a disc guard failure the disc is the stock one for the drive, so
  // nothing read here would match it.
  return !m.disc_plan_rejected;
}

// Walks the path from the root directory one component at a time, with cur as the entry reached so
// far. Case is ignored, and found is written on success alone. A path without components ends at
// the root itself, so callers that want a file also test the directory flag.
bool find_effective_file(RuntimeMods& m, PS1::ISOReader& reader, const std::string& path, FoundEntry& found) {
  uint8_t sector[kUserBytes];
  // Sector 16 holds the first volume descriptor; type 1 with the "CD001" mark is the primary one.
  if (!read_effective_user_sector(m, reader, 16, sector) || sector[0] != 1 || std::memcmp(sector + 1, "CD001", 5) != 0)
    return false;
  // The root directory record of the volume descriptor, at byte 156.
  FoundEntry cur{PS1::ISOReader::Read733(sector + 158), PS1::ISOReader::Read733(sector + 166), true,
                 16u * kUserBytes + 156};
  size_t at = 0;
  while (at <= path.size()) {
    // Either slash separates, and empty parts are skipped: "\DATA//A.BIN" looks up DATA and then
    // A.BIN.
    size_t end = path.find_first_of("/\\", at);
    if (end == std::string::npos) end = path.size();
    const std::string want = upper(path.substr(at, end - at));
    at = end + 1;
    if (want.empty()) continue;
    // A component below a plain file fails here, as does an empty directory or one whose size
    // would overflow the rounding to whole sectors.
    if (!cur.directory || cur.size < 1 || cur.size > kMaxDirectoryBytes) return false;
    const uint32_t sectors = static_cast<uint32_t>((uint64_t{cur.size} + kUserBytes - 1) / kUserBytes);
    bool matched = false;
    for (uint32_t i = 0; i < sectors && !matched; ++i) {
      const uint32_t lba = cur.lba + i;
      if (!read_effective_user_sector(m, reader, lba, sector)) return false;
      for (uint32_t d = 0; d < kUserBytes;) {
        const uint8_t len = sector[d];
        // Records do not cross a sector boundary. A zero length marks the padding at the end of
        // this sector, and the search goes on in the next one.
        if (len == 0) break;
        // A record has 33 fixed bytes and at least one name byte. The length must also stay inside
        // the sector and cover the stated name: a 12-byte name needs 45 or more. This keeps the
        // walk moving forward and the name reads within the buffer.
        if (len < 34 || d + len > kUserBytes || len < 33u + sector[d + 32]) return false;
        PS1::ISOFileEntry e;
        const uint8_t* r = sector + d;
        // A one-byte name of 0 or 1 stands for the directory itself or its parent. Such records
        // are skipped, so they cannot match a component.
        const bool self_or_parent = r[32] == 1 && (r[33] == 0 || r[33] == 1);
        if (!self_or_parent && PS1::ISOReader::ParseDirectoryRecord(r, &e) && upper(e.name) == want) {
          cur = {e.lba, e.size, e.directory, uint64_t{lba} * kUserBytes + d};
          matched = true;
          break;
        }
        d += len;
      }
    }
    if (!matched) return false;
  }
  found = cur;
  return true;
}

// The image in the drive, as the runtime reads it.
std::string mounted_disc_path(const RuntimeMods& m) {
  // With the hook set, its answer decides: an empty path means no disc. If it names the plan's
  // stock disc, the effective image is what gets read; another disc is read by its own path. The
  // error-code form of equivalent turns a missing file into "not the same" without throwing.
  if (m.mounted_path) {
    const char* p = m.mounted_path();
    if (!p || !*p) return {};
    std::error_code ec;
    if (!m.effective_disc_path.empty() && !m.disc_path.empty() &&
        std::filesystem::equivalent(std::filesystem::u8path(p), m.disc_path, ec))
      return m.effective_disc_path.string();
    return p;
  }
  return (m.effective_disc_path.empty() ? m.disc_path : m.effective_disc_path).string();
}

// Looks a regular file up on the mounted disc: 1 found, else a reason.
const char* lookup_mounted_file(RuntimeMods& m, const std::string& path, PS1::ISOReader& local,
                                PS1::ISOReader*& reader, FoundEntry& found) {
  const std::string image = mounted_disc_path(m);
  if (image.empty()) return "no disc mounted";
  // The reader is borrowed, either from the caller's local or from the session cache, so local
  // must outlive its use.
  reader = mod_disc_read_reader(image, local);
  if (!reader) return "cannot open disc";
  // A null result means found; callers treat non-null text as the reason for failure.
  if (!find_effective_file(m, *reader, path, found) || found.directory) return "not found on the disc";
  return nullptr;
}

}  // namespace

ModDiscReadSession::ModDiscReadSession() { ++mod_disc_read_session_state().depth; }

// Only the outermost session closes the reader. Clearing the path with it keeps a later session
// from matching a reader that is gone.
ModDiscReadSession::~ModDiscReadSession() {
  ModDiscReadSessionState& s = mod_disc_read_session_state();
  if (--s.depth > 0) return;
  s.depth = 0;
  s.reader.reset();
  s.path.clear();
}

// Outside a session this opens the caller's own reader. Inside one, the reader is kept and reused
// while the image path stays the same; asking for another image destroys it, so pointers from
// earlier calls end there.
PS1::ISOReader* mod_disc_read_reader(const std::string& image, PS1::ISOReader& local) {
  ModDiscReadSessionState& s = mod_disc_read_session_state();
  if (s.depth <= 0) return local.Open(image) ? &local : nullptr;
  if (s.reader && s.path == image) return s.reader.get();
  s.reader.reset();
  s.path.clear();
  auto r = std::make_unique<PS1::ISOReader>();
  // The cache was emptied above and is filled after a successful open, so a failed open leaves
  // nothing that a later call could reuse.
  if (!r->Open(image)) return nullptr;
  s.reader = std::move(r);
  s.path = image;
  return s.reader.get();
}

// Delivers whole sectors in out, while size gives the file's exact length: a 5000-byte file fills
// 6144 bytes. A max_bytes of zero sets no limit beyond the general one. On failure out is empty
// and lba and size stay zero.
bool mod_runtime_read_disc_file_sectors(const std::string& path, uint32_t max_bytes, std::vector<unsigned char>& out,
                                        uint32_t& lba, uint32_t& size, std::string* error) {
  out.clear();
  lba = 0;
  size = 0;
  std::string reason;
  try {
    RuntimeMods& m = state();
    PS1::ISOReader local;
    PS1::ISOReader* reader = nullptr;
    FoundEntry f;
    if (const char* why = lookup_mounted_file(m, path, local, reader, f)) {
      reason = why;
    } else if (f.size == 0 || f.size > kMaxFileBytes || (max_bytes != 0 && f.size > max_bytes)) {
      reason = "unsupported size " + std::to_string(f.size);
    } else {
      const uint32_t sectors = (f.size + kUserBytes - 1) / kUserBytes;
      out.resize(uint64_t{sectors} * kUserBytes);
      for (uint32_t i = 0; i < sectors && reason.empty(); ++i) {
        // Called at sector 0 and then at each 1024th sector, with one more call after the last, so
        // that the host hears from a long read.
        if (m.progress_hook && uint64_t{i} * kUserBytes % kKeepAliveBytes == 0) m.progress_hook();
        if (!read_effective_user_sector(m, *reader, f.lba + i, out.data() + uint64_t{i} * kUserBytes))
          reason = "unreadable sector " + std::to_string(f.lba + i);
      }
      if (reason.empty()) {
        if (m.progress_hook) m.progress_hook();
        lba = f.lba;
        size = f.size;
        return true;
      }
    }
  } catch (const std::exception& e) {
    reason = e.what();
  }
  out.clear();
  if (error) *error = path + ": " + reason;
  return false;
}

}  // namespace TavrunV4

extern "C" {

using TavrunV4::RuntimeMods;
using TavrunV4::state;

// Two uses: a null destination with zero capacity asks for the size alone, and a buffer gets the
// contents. Size is set on success only, so a buffer that is too small also leaves it at zero. A
// read that fails half-way may already have written part of the destination.
int psx_mod_read_disc_file(const char* path, uint8_t* destination, uint32_t capacity, uint32_t* size) {
  using namespace TavrunV4;
  if (!size) return 0;
  *size = 0;
  if (!path || !*path || (!destination && capacity != 0)) return 0;
  try {
    RuntimeMods& m = state();
    PS1::ISOReader local;
    PS1::ISOReader* reader = nullptr;
    FoundEntry f;
    if (lookup_mounted_file(m, path, local, reader, f) || f.size == 0 || f.size > kMaxFileBytes) return 0;
    if (!destination) {
      *size = f.size;
      return 1;
    }
    if (capacity < f.size) return 0;
    // Sectors go through this buffer so that the last one does not write past the file's length.
    // For 5000 bytes the copies are 2048, 2048 and 904.
    uint8_t sector[kUserBytes];
    for (uint32_t done = 0; done < f.size; done += kUserBytes) {
      if (m.progress_hook && done % kKeepAliveBytes == 0) m.progress_hook();
      if (!read_effective_user_sector(m, *reader, f.lba + done / kUserBytes, sector)) return 0;
      std::memcpy(destination + done, sector, std::min(kUserBytes, f.size - done));
    }
    if (m.progress_hook) m.progress_hook();
    *size = f.size;
    return 1;
  } catch (const std::exception&) {
    return 0;
  }
}

// Reports where the file lies in the effective view. If the file was replaced, that is the
// appended extent, because the lookup reads the patched directory record.
int psx_mod_disc_file_extent(const char* path, uint32_t* lba, uint32_t* size) {
  using namespace TavrunV4;
  if (lba) *lba = 0;
  if (size) *size = 0;
  if (!lba || !size || !path || !*path) return 0;
  try {
    PS1::ISOReader local;
    PS1::ISOReader* reader = nullptr;
    FoundEntry f;
    if (lookup_mounted_file(state(), path, local, reader, f) || f.size == 0 || f.size > kMaxFileBytes) return 0;
    *lba = f.lba;
    *size = f.size;
    return 1;
  } catch (const std::exception&) {
    return 0;
  }
}

// Appends the new contents as Mode 2 Form 1 sectors after the disc and patches the file's
// directory record to point there. Works only while a plugin is being activated. State changes
// come after the checks and allocations, so a refused call leaves the disc content as it was.
int psx_mod_replace_disc_file(const char* path, const void* bytes, uint32_t size, uint32_t* lba) {
  using namespace TavrunV4;
  if (lba) *lba = 0;
  RuntimeMods& m = state();
  if (!m.activating || !m.current_plugin || !path || !*path || size < 1 || size > kMaxFileBytes || !bytes || !lba)
    return 0;
  try {
    const std::filesystem::path& image = m.effective_disc_path.empty() ? m.disc_path : m.effective_disc_path;
    PS1::ISOReader reader;
    if (image.empty() || !reader.Open(image.string())) return 0;
    FoundEntry f;
    if (!find_effective_file(m, reader, path, f) || f.directory) return 0;
    // The base is the first LBA after the image and stays the same for later extents; first is
    // where this one goes. If the image has 1000 sectors and an earlier extent has 20, base is
    // 1000 and first is 1020.
    uint32_t base = 0, first = 0;
    if (m.disc_extents.empty()) {
      base = first = reader.GetSectorCount();
    } else {
      base = m.disc_sector_base;
      first = m.disc_extents.back().first_lba + m.disc_extents.back().sector_count;
    }
    const uint32_t sectors = static_cast<uint32_t>((uint64_t{size} + kUserBytes - 1) / kUserBytes);
    // The end, pregap included, must still be expressible as a minute, second and frame address.
    if (base == 0 || uint64_t{first} + sectors + kPregap > kMsfLimit) return 0;
    // The directory patch: extent location and data length, both-endian.
    const uint64_t at = f.record_offset + 2;
    RuntimeMods::UserPatch* same = nullptr;
    for (RuntimeMods::UserPatch& p : m.disc_user_patches) {
      // A patch elsewhere is no concern. One that overlaps these 16 bytes must be an earlier
      // replacement of the same file, which is then updated; a partial overlap would corrupt the
      // record, so it is refused.
      if (p.offset >= at + 16 || p.offset + p.bytes.size() <= at) continue;
      if (p.offset != at || p.bytes.size() != 16) return 0;
      same = &p;
    }
    // The zero fill doubles as the padding of a short last sector and the content of the bytes
    // behind the checksum.
    std::vector<uint8_t> buffer(uint64_t{sectors} * kStoredBytes, 0);
    const uint8_t* src = static_cast<const uint8_t*>(bytes);
    for (uint32_t i = 0; i < sectors; ++i) {
      uint8_t* s = buffer.data() + uint64_t{i} * kStoredBytes;
      s[2] = s[6] = 0x08;  // file 0, channel 0, submode data, coding 0; twice
      const uint32_t done = i * kUserBytes;
      std::memcpy(s + 8, src + done, std::min(kUserBytes, size - done));
      // The checksum covers the subheader and the user data, padding included, so it must be
      // computed after the copy. It is stored low byte first.
      const uint32_t edc = PS1::cd_edc(s, 8 + kUserBytes);
      for (int k = 0; k < 4; ++k) s[8 + kUserBytes + k] = static_cast<uint8_t>(edc >> (8 * k));
    }
    std::vector<uint8_t> patch(16);
    put_both_endian(patch.data(), first);
    put_both_endian(patch.data() + 8, size);
    // Room first, so that nothing below can fail half-way.
    m.extent_buffers.reserve(m.extent_buffers.size() + 1);
    m.disc_extents.reserve(m.disc_extents.size() + 1);
    m.disc_user_patches.reserve(m.disc_user_patches.size() + 1);
    // The reserve may have moved the patches, which would leave the pointer found earlier
    // dangling, so the entry is looked up again by its offset.
    if (same) same = &*std::find_if(m.disc_user_patches.begin(), m.disc_user_patches.end(),
                                    [&](const RuntimeMods::UserPatch& p) { return p.offset == at; });
    // The buffer is moved in first and its address taken from the stored copy. When the outer
    // vector grows, it moves the inner vectors without moving their bytes, so the addresses in
    // older extents stay good.
    m.extent_buffers.push_back(std::move(buffer));
    m.disc_extents.push_back({first, sectors, m.extent_buffers.back().data()});
    if (same)
      same->bytes = std::move(patch);
    else
      m.disc_user_patches.push_back({at, std::move(patch)});
    m.disc_sector_base = base;
    *lba = first;
    return 1;
  } catch (const std::exception&) {
    return 0;
  }
}

// The index comes from the host's hook; without a hook the answer is 0.
int psx_mod_mounted_disc(void) {
  const RuntimeMods& m = state();
  return m.mounted_index ? m.mounted_index() : 0;
}

// Registers the plugin's source of disc change requests; the last one set wins. A null provider
// clears the current one at any time, even outside activation. The owner is recorded so that the
// provider can later run in its plugin's context.
int psx_mod_set_disc_request_provider(int (*provider)(uint32_t* request)) {
  RuntimeMods& m = state();
  if (!provider) {
    m.disc_request_provider = nullptr;
    m.disc_request_owner = nullptr;
    return 1;
  }
  // A disc change is local input no peer would see.
  if (!m.initialized || !m.plan.ok || !m.activating || !m.current_plugin || m.netplay_own_view ||
      psx_netplay_active())
    return 0;
  m.disc_request_provider = provider;
  m.disc_request_owner = m.current_plugin;
  return 1;
}

int mod_runtime_disc_request(uint32_t* request) {
  if (!request) return 0;
  *request = 0;
  // These conditions are tested at each poll and not just at registration, since a netplay session
  // can begin later. The provider stays registered while they do not hold.
  RuntimeMods& m = state();
  if (!m.disc_request_provider || !m.initialized || !m.plan.ok || m.netplay_own_view || psx_netplay_active() ||
      !fntrace_is_game_started())
    return 0;
  // The provider acts as its plugin, in its hook context. The host frame
  // is C code: a throwing provider is removed (and its plugin disabled)
  // with a line naming the plugin, and the caller's context comes back.
  const TavrunV4::ModResolution::Plugin* owner = m.disc_request_owner;
  int r = 0;
  if (!TavrunV4::mod_plugin_disabled(owner) &&
      TavrunV4::run_plugin_callback(TavrunV4::PluginCall{owner, nullptr, nullptr, "disc request", false, nullptr},
                                    [&] { r = m.disc_request_provider(request); }))
    return r;
  // Reached when the owner is disabled or its callback failed. The provider is dropped so that it
  // is not called again, and the request is zeroed because it may have been written before the
  // failure.
  m.disc_request_provider = nullptr;
  m.disc_request_owner = nullptr;
  *request = 0;
  return 0;
}

// A null hook turns the progress calls off; the reading loops test for it.
void mod_runtime_set_progress_hook(void (*hook)(void)) { state().progress_hook = hook; }

}  // extern "C"
