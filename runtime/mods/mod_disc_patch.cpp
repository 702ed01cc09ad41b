// Disc content as the drive reads it: every sector passes here on its way
// from the disc reader to the drive. The committed plan's disc writes
// (guarded: the whole plan's disc content is dropped at the first guard
// that fails) and overlays are copied into the sector; a raw read of a
// Mode-2 Form-1 sector gets the raw pass and then the user-data pass over
// its 2048 bytes at offset 24. Plugins append whole Mode-2 sectors after
// the disc's last sector (served as one extra data track) and replacement
// CD audio tracks, during their activation only.
#include <cstring>
#include <exception>

#include "base/log.h"
#include "disc/cd_sector.h"
#include "disc/iso.h"
#include "disc/iso_reader.h"
#include "mod_runtime_internal.h"
#include "mods/mod_disc.h"

namespace TavrunV4 {

namespace {

constexpr uint32_t kUserOffset = 24;  // sync 12, header 4, subheader 8
constexpr uint32_t kMaxAudioTracks = 98;  // track 1 is the data track

// One pass over a sector of `view` bytes per sector, at image LBA lba.
void patch_pass(RuntimeMods& m, uint32_t lba, ModPatchTarget target, uint8_t* data, uint32_t length) {
  // The target fixes the address space: begin and end are byte positions in an image made of
  // sectors of this length, and write and overlay offsets use the same count.
  const bool raw = target == ModPatchTarget::disc_raw;
  const uint64_t begin = uint64_t{lba} * length, end = begin + length;
  if (!raw)
    for (const RuntimeMods::UserPatch& p : m.disc_user_patches) {
      // Replaced directory records go in first, so the guards below compare against bytes that
      // already carry them. The patch may span two sectors, so just the part inside this one is
      // copied.
      const uint64_t lo = std::max(begin, p.offset), hi = std::min(end, p.offset + p.bytes.size());
      if (lo < hi) std::memcpy(data + (lo - begin), p.bytes.data() + (lo - p.offset), hi - lo);
    }
  const ModLbaIndex& writes = raw ? m.raw_write_index : m.user_write_index;
  const ModLbaIndex& overlays = raw ? m.raw_overlay_index : m.user_overlay_index;
  if (const auto it = writes.find(lba); it != writes.end()) {
    // The indexes work by LBA, so an entry may touch this sector without lying fully in it. A
    // write is handled here only if its whole guard fits in the sector, which also keeps the
    // comparison inside the buffer.
    auto inside = [&](const ModResolution::Write& w) {
      return w.target == target && w.address >= begin && w.address + w.expected.size() <= end;
    };
    // The guards of this sector are checked before its first write is applied. With both in one
    // loop, a write could change bytes that a later guard expects, or stay behind after a later
    // guard fails.
    for (uint64_t i : it->second) {
      const ModResolution::Write& w = m.plan.writes[i];
      if (!inside(w)) continue;
      const uint64_t at = w.address - begin;
      if (std::memcmp(data + at, w.expected.data(), w.expected.size()) != 0) {
        psx_log_problem("tavrun: disc mod plan %s rejected at LBA %u+%zu (expected-byte guard failed; disc overlay "
                        "disabled)",
                        m.plan.fingerprint.c_str(), lba, static_cast<size_t>(at));
        // While this is set, patch_committed_disc_sector returns at once, so later sectors come
        // through without the plan's content. Returning here also skips this pass's writes and
        // overlays.
        m.disc_plan_rejected = true;
        return;
      }
    }
    for (uint64_t i : it->second) {
      const ModResolution::Write& w = m.plan.writes[i];
      if (!inside(w)) continue;
      const uint64_t at = w.address - begin;
      if (w.fields.empty()) {
        // The replacement may be longer than the guard, so the copy is cut at the sector's end.
        std::memcpy(data + at, w.replace.data(), std::min<uint64_t>(w.replace.size(), length - at));
        continue;
      }
      for (const ModResolution::Write::Field& f : w.fields) {
        // A field starting past the end is skipped first; otherwise the subtraction in the next
        // line would wrap to a huge count.
        if (at + f.offset >= length) continue;
        std::memcpy(data + at + f.offset, f.bytes.data(), std::min<uint64_t>(f.bytes.size(), length - at - f.offset));
      }
    }
  }
  if (const auto it = overlays.find(lba); it != overlays.end())
    for (uint64_t j : it->second) {
      const ModResolution::Overlay& o = m.plan.overlays[j];
      // Overlays come last and so win over writes to the same bytes. An overlay at offset 3000
      // with 2000 bytes puts 1096 bytes at position 952 of user sector 1, then its remaining 904
      // at the start of sector 2.
      const uint64_t lo = std::max(begin, o.offset), hi = std::min(end, o.offset + o.payload.size());
      if (lo < hi) std::memcpy(data + (lo - begin), o.payload.data() + (lo - o.offset), hi - lo);
    }
}

// Packs two decimal digits into a byte, 59 becoming 0x59. Values must stay below 100.
uint8_t bcd(uint32_t v) { return static_cast<uint8_t>((v / 10) << 4 | (v % 10)); }

// The bytes of the current plugin's resource `id`, or null.
const std::vector<uint8_t>* current_resource(const RuntimeMods& m, const char* id) {
  const ModResolution::Resource* r = current_plugin_resource(m, id);
  return r ? r->bytes.get() : nullptr;
}

// Reads the effective image when there is one and the stock disc otherwise. Fails when both paths
// are empty.
bool open_disc(const RuntimeMods& m, PS1::ISOReader& reader) {
  const std::filesystem::path& path = m.effective_disc_path.empty() ? m.disc_path : m.effective_disc_path;
  return !path.empty() && reader.Open(path.string());
}

// Audio tracks have an LBA range of their own, apart from the image's, and follow each other
// without gaps. With a pregap of 150, tracks of 1000 and 500 sectors start at 150 and 1150. A null
// data pointer means the sound is read from the disc at source_lba.
bool append_audio_track(RuntimeMods& m, uint32_t sectors, uint32_t source_lba, const uint8_t* data,
                        uint32_t* start_lba) {
  if (m.audio_tracks.size() >= kMaxAudioTracks) return false;
  const uint32_t start =
      m.audio_tracks.empty() ? kPregap : m.audio_tracks.back().start_lba + m.audio_tracks.back().sector_count;
  if (uint64_t{start} + sectors + kPregap > kMsfLimit - 1) return false;
  m.audio_tracks.push_back({start, sectors, source_lba, data});
  *start_lba = start;
  return true;
}

// Reuses an audio track of the disc itself. No sound is copied: the new entry just refers to the
// track's sectors in the image.
bool append_disc_audio_track(RuntimeMods& m, uint32_t disc_track, uint32_t* start_lba, uint32_t* sector_count) {
  PS1::ISOReader reader;
  if (!open_disc(m, reader)) return false;
  const int count = reader.TrackCount();
  if (disc_track < 1 || disc_track > static_cast<uint32_t>(count) || !reader.TrackIsAudio(static_cast<int>(disc_track)))
    return false;
  const uint32_t first = reader.TrackStartLBA(static_cast<int>(disc_track));
  // A track ends where the next one's pregap begins, so the gap is not played as part of it. The
  // last track runs to the end of the image.
  const uint32_t end = static_cast<int>(disc_track) == count ? reader.GetSectorCount()
                                                            : reader.TrackPregapLBA(static_cast<int>(disc_track) + 1);
  if (end <= first) return false;
  if (!append_audio_track(m, end - first, first, nullptr, start_lba)) return false;
  *sector_count = end - first;
  return true;
}

// The disc reader's side, through its routing table.
uint32_t route_extent_start(void*) { return mod_runtime_disc_extent_start(); }
uint32_t route_sector_count(void*, uint32_t stock) { return mod_runtime_disc_sector_count(stock); }
int route_read_extent(void*, uint32_t lba, int raw, uint8_t* buf, uint32_t len) {
  return mod_runtime_read_disc_extent(lba, raw, buf, len);
}
// Negative LBAs are dropped before the cast to unsigned, which would turn them into very large
// ones.
void route_patch(void*, int lba, int raw, uint8_t* buf, int len) {
  if (lba >= 0 && len > 0)
    mod_runtime_patch_disc_sector(static_cast<uint32_t>(lba), raw, buf, static_cast<uint32_t>(len));
}
int route_cdda_count(void*) { return mod_runtime_cdda_track_count(); }
uint32_t route_cdda_start(void*, int track) { return mod_runtime_cdda_track_start(track); }
int route_read_cdda(void*, uint32_t lba, uint8_t* buf, uint32_t len, int* src) {
  uint32_t source = 0;
  const int r = mod_runtime_read_cdda_sector(lba, buf, len, &source);
  // The source is meaningful for result 2 alone, where the caller must fetch the sector from the
  // disc itself.
  if (r == 2 && src) *src = static_cast<int>(source);
  return r;
}

// Filled by position, so the order must follow the members of IsoModRouting. The leading null is
// the context pointer that the functions above ignore.
const IsoModRouting kRouting = {nullptr,         route_extent_start, route_sector_count, route_read_extent,
                                route_patch,     route_cdda_count,   route_cdda_start,   route_read_cdda};

}  // namespace

// Entry point for both the drive and the file lookups. It does not look at disc_patches_enabled;
// mod_runtime_patch_disc_sector tests that for the drive.
void patch_committed_disc_sector(RuntimeMods& m, uint32_t lba, bool raw, uint8_t* data, uint32_t length) {
  if (!m.initialized || m.disc_plan_rejected || !data || length == 0) return;
  if (!raw) {
    patch_pass(m, lba, ModPatchTarget::disc_user, data, length);
    return;
  }
  patch_pass(m, lba, ModPatchTarget::disc_raw, data, length);
  // Mode 2 (byte 15), Form 1 (submode bit 5 clear): the user data at 24.
  if (m.disc_plan_rejected || length < kUserOffset + kUserBytes || data[15] != 2 || (data[18] & 0x20) != 0) return;
  patch_pass(m, lba, ModPatchTarget::disc_user, data + kUserOffset, kUserBytes);
}

// Extents point into extent_buffers or plugin resources, so they are dropped before the buffers. A
// zero base tells the extent functions that nothing is appended.
void clear_disc_content(RuntimeMods& m) {
  m.disc_extents.clear();
  m.disc_sector_base = 0;
  m.audio_tracks.clear();
  m.disc_user_patches.clear();
  m.extent_buffers.clear();
  // The owner is a plugin of the plan being replaced.
  m.disc_request_provider = nullptr;
  m.disc_request_owner = nullptr;
}

// The table is a constant with static storage, so its address stays valid for the life of the
// process.
void install_disc_routing() { iso_set_mod_routing(&kRouting); }

}  // namespace TavrunV4

extern "C" {

using TavrunV4::RuntimeMods;
using TavrunV4::state;

// Until this is called, sector patching, extent reads and the sector and track counts for the
// drive behave as if no mod content existed.
void mod_runtime_enable_disc_patches(void) { state().disc_patches_enabled = true; }

void mod_runtime_patch_disc_sector(uint32_t lba, int raw, uint8_t* data, uint32_t length) {
  RuntimeMods& m = state();
  if (m.disc_patches_enabled) TavrunV4::patch_committed_disc_sector(m, lba, raw != 0, data, length);
}

// Returns 1 when the LBA lies in an appended extent and was copied, and 0 otherwise, in which case
// the destination is untouched.
int mod_runtime_read_disc_extent(uint32_t lba, int raw, uint8_t* destination, uint32_t capacity) {
  using namespace TavrunV4;
  const RuntimeMods& m = state();
  if (!destination || capacity < (raw ? kRawBytes : kUserBytes) || !m.disc_patches_enabled || m.disc_extents.empty() ||
      m.disc_sector_base == 0)
    return 0;
  for (const RuntimeMods::DiscExtent& e : m.disc_extents) {
    // The first comparison protects the subtraction, which is unsigned and would wrap for an LBA
    // before the extent.
    if (lba < e.first_lba || lba - e.first_lba >= e.sector_count) continue;
    const uint8_t* s = e.sectors + uint64_t{lba - e.first_lba} * kStoredBytes;
    if (!raw) {
      std::memcpy(destination, s + 8, kUserBytes);
      return 1;
    }
    // Stored sectors begin at the subheader, so a raw read needs the sync pattern and the 4-byte
    // header built in front.
    std::memcpy(destination, PS1::kCdSync, sizeof PS1::kCdSync);
    // The header address counts from the start of the pregap. With a pregap of 150, LBA 1000 gives
    // 1150, which is 0 minutes, 15 seconds and frame 25, stored as 00 15 25 in BCD.
    const uint32_t n = lba + kPregap;
    destination[12] = bcd(n / 75 / 60);
    destination[13] = bcd(n / 75 % 60);
    destination[14] = bcd(n % 75);
    destination[15] = 2;
    std::memcpy(destination + 16, s, kStoredBytes);
    return 1;
  }
  return 0;
}

// The start of the added data track, or 0 when there is none.
uint32_t mod_runtime_disc_extent_start(void) {
  const RuntimeMods& m = state();
  return m.disc_patches_enabled && !m.disc_extents.empty() ? m.disc_sector_base : 0;
}

uint32_t mod_runtime_disc_sector_count(uint32_t stock) {
  const RuntimeMods& m = state();
  if (!m.disc_patches_enabled || m.disc_extents.empty() || m.disc_sector_base == 0) return stock;
  const RuntimeMods::DiscExtent& last = m.disc_extents.back();
  // Extents are contiguous and in rising order, so the last one gives the new end of the disc. The
  // maximum keeps the result from falling below the stock count.
  return std::max(stock, last.first_lba + last.sector_count);
}

int mod_runtime_cdda_track_count(void) {
  const RuntimeMods& m = state();
  if (m.audio_tracks.empty() || !m.disc_patches_enabled) return 0;
  // The data track counts as well, hence the one more.
  return static_cast<int>(m.audio_tracks.size()) + 1;
}

// Track 0 asks for the end of the last audio track. Audio tracks are numbered from 2, so track 2
// is entry 0 of the list. An unknown number gives 0.
uint32_t mod_runtime_cdda_track_start(int track) {
  const RuntimeMods& m = state();
  if (track == 0)
    return m.audio_tracks.empty() ? 0 : m.audio_tracks.back().start_lba + m.audio_tracks.back().sector_count;
  if (track < 2 || track > static_cast<int>(m.audio_tracks.size()) + 1) return 0;
  return m.audio_tracks[static_cast<size_t>(track - 2)].start_lba;
}

// The result tells who supplies the sound: 1 means the bytes were copied from a resource, 2 means
// the caller must read *source_lba from the disc, and 0 means that no replacement track holds this
// LBA or an argument was unfit.
int mod_runtime_read_cdda_sector(uint32_t lba, uint8_t* destination, uint32_t capacity, uint32_t* source_lba) {
  using namespace TavrunV4;
  const RuntimeMods& m = state();
  if (m.audio_tracks.empty() || capacity < kRawBytes || !destination) return 0;
  for (const RuntimeMods::AudioTrack& t : m.audio_tracks) {
    if (lba < t.start_lba || lba - t.start_lba >= t.sector_count) continue;
    if (t.data) {
      std::memcpy(destination, t.data + uint64_t{lba - t.start_lba} * kRawBytes, kRawBytes);
      return 1;
    }
    if (!source_lba) return 0;
    *source_lba = t.source_lba + (lba - t.start_lba);
    return 2;
  }
  return 0;
}

// Appends ready-made Mode 2 sectors from a resource of the plugin being activated. The bytes are
// not copied, so the extent depends on the resource staying loaded.
int psx_mod_append_disc_extent(const char* resource, uint64_t offset, uint32_t sectors, uint32_t* first_lba) {
  using namespace TavrunV4;
  if (!first_lba) return 0;
  *first_lba = 0;
  RuntimeMods& m = state();
  if (!m.activating || sectors == 0 || !resource || !*resource) return 0;
  const std::vector<uint8_t>* bytes = current_resource(m, resource);
  // The offset is compared first so that the subtraction cannot wrap, and the product is taken in
  // 64 bits.
  if (!bytes || offset > bytes->size() || bytes->size() - offset < uint64_t{sectors} * kStoredBytes) return 0;
  uint32_t start = 0;
  if (m.disc_extents.empty()) {
    PS1::ISOReader reader;
    // A disc has at most 99 tracks and the extents add one, so the image may have no more than 98.
    if (!open_disc(m, reader) || reader.TrackCount() > static_cast<int>(kMaxAudioTracks) ||
        reader.GetSectorCount() == 0)
      return 0;
    start = reader.GetSectorCount();
  } else {
    start = m.disc_extents.back().first_lba + m.disc_extents.back().sector_count;
  }
  if (uint64_t{start} + sectors + kPregap > kMsfLimit) return 0;
  const uint8_t* s = bytes->data() + offset;
  // The subheader is recorded twice (file, channel, submode, coding).
  for (uint32_t i = 0; i < sectors; ++i)
    if (std::memcmp(s + uint64_t{i} * kStoredBytes, s + uint64_t{i} * kStoredBytes + 4, 4) != 0) return 0;
  // Set by the first extent only, after the last check, so a refused call changes nothing.
  if (m.disc_extents.empty()) m.disc_sector_base = start;
  m.disc_extents.push_back({start, sectors, s});
  *first_lba = start;
  return 1;
}

// Adds the tracks as a group: if one is refused, those already added by this call are taken back
// and both output arrays are zeroed.
int psx_mod_append_cdda_tracks(const RODAreCddaTrack* tracks, uint32_t count, uint32_t* start_lbas,
                               uint32_t* sector_counts) {
  using namespace TavrunV4;
  if (count < 1 || count > kMaxAudioTracks || !start_lbas || !sector_counts) return 0;
  std::memset(start_lbas, 0, count * sizeof *start_lbas);
  std::memset(sector_counts, 0, count * sizeof *sector_counts);
  RuntimeMods& m = state();
  if (!m.activating || !tracks || m.audio_tracks.size() + count > kMaxAudioTracks) return 0;
  const size_t before = m.audio_tracks.size();
  // Cutting the list to its former length removes just this call's tracks; those of earlier calls
  // stay.
  auto refuse = [&] {
    m.audio_tracks.resize(before);
    std::memset(start_lbas, 0, count * sizeof *start_lbas);
    std::memset(sector_counts, 0, count * sizeof *sector_counts);
    return 0;
  };
  try {
    for (uint32_t i = 0; i < count; ++i) {
      const RODAreCddaTrack& t = tracks[i];
      bool ok = false;
      if (t.resource) {
        // An entry that names a resource must give a sector count and leave disc_track at 0. The
        // append comes last in the chain below, so it runs only once the range is known to fit.
        const std::vector<uint8_t>* bytes =
            t.disc_track == 0 && t.sectors != 0 ? current_resource(m, t.resource) : nullptr;
        ok = bytes && t.offset <= bytes->size() && bytes->size() - t.offset >= uint64_t{t.sectors} * kRawBytes &&
             append_audio_track(m, t.sectors, 0, bytes->data() + t.offset, &start_lbas[i]);
        if (ok) sector_counts[i] = t.sectors;
      } else {
        // Without a resource the entry means a whole track of the disc, so an offset or sector
        // count is refused instead of ignored.
        ok = t.offset == 0 && t.sectors == 0 &&
             append_disc_audio_track(m, t.disc_track, &start_lbas[i], &sector_counts[i]);
      }
      if (!ok) return refuse();
    }
  } catch (const std::exception&) {
    // Stops exceptions, such as a failed allocation, from reaching the C caller, and undoes the
    // tracks already added.
    return refuse();
  }
  return 1;
}

}  // extern "C"
