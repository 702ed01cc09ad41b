// Flat disc interface over PS1::ISOReader, and the seam where mod content
// enters what the drive reads.
#include "disc/iso.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>
#include <new>

#include "base/host_span_ring.h"
#include "base/log.h"
#include "disc/iso_reader.h"

namespace {

constexpr int kSpanDiscRead = 16;

// Both tables are borrowed, not copied, so they must outlive every call made through this
// interface. A null table or a null entry in it means the plain disc, or no span.
const IsoModRouting* s_mod = nullptr;
const IsoSpanHooks* s_span = nullptr;

PS1::ISOReader* reader(IsoHandle* h) { return reinterpret_cast<PS1::ISOReader*>(h); }

// A start of 0 doubles as "no mod extent", so an extent can't begin at sector 0.
uint32_t mod_extent_start() { return s_mod && s_mod->disc_extent_start ? s_mod->disc_extent_start(s_mod->user) : 0; }
uint32_t mod_sector_count(uint32_t n) {
  return s_mod && s_mod->disc_sector_count ? s_mod->disc_sector_count(s_mod->user, n) : n;
}
int mod_cdda_count() { return s_mod && s_mod->cdda_track_count ? s_mod->cdda_track_count(s_mod->user) : 0; }
uint32_t mod_cdda_start(int index) {
  return s_mod && s_mod->cdda_track_start ? s_mod->cdda_track_start(s_mod->user, index) : 0;
}

uint64_t span_begin() { return s_span && s_span->begin ? s_span->begin() : 0; }
void span_end(uint64_t t, int lba) {
  if (s_span && s_span->end) s_span->end(kSpanDiscRead, t, lba);
}

// The mod gets the first chance to serve the sector, and the image is read only if it declines.
// Bad arguments return 0 before a span is opened.
int read_common(IsoHandle* h, int lba, uint8_t* buf, int len, int raw) {
  const int size = raw ? 2352 : 2048;
  if (!buf || len < size || !h) return 0;
  const uint64_t t = span_begin();
  bool ok = s_mod && s_mod->read_disc_extent &&
            s_mod->read_disc_extent(s_mod->user, static_cast<uint32_t>(lba), raw, buf, static_cast<uint32_t>(len));
  // A negative lba would turn into a huge unsigned sector (-1 becomes 4294967295), so it never
  // reaches the image reader.
  if (!ok && lba >= 0) {
    PS1::ISOReader* r = reader(h);
    ok = raw ? r->ReadRawSector(static_cast<uint32_t>(lba), buf) : r->ReadSector(static_cast<uint32_t>(lba), buf);
  }
  // Closed before the result is tested, so failed reads end their span too.
  span_end(t, lba);
  if (!ok) return 0;
  // Runs on sectors from either source, and gets the sector size rather than the buffer length,
  // which may be larger.
  if (s_mod && s_mod->patch_disc_sector) s_mod->patch_disc_sector(s_mod->user, lba, raw, buf, size);
  return 1;
}

}  // namespace

extern "C" {

void iso_set_mod_routing(const IsoModRouting* routing) { s_mod = routing; }
void iso_set_span_hooks(const IsoSpanHooks* hooks) { s_span = hooks; }

// On failure why holds the reader's error text, cut to fit. It stays empty for a null path or a
// failed allocation.
IsoHandle* iso_open_why(const char* path, char* why, int why_len) {
  if (why && why_len > 0) why[0] = '\0';
  if (!path) return nullptr;
  auto* r = new (std::nothrow) PS1::ISOReader();
  if (!r) return nullptr;
  bool ok = false;
  // An exception must not cross the C interface, so a throw from Open counts as an ordinary
  // failure.
  try {
    ok = r->Open(path);
  } catch (...) {
    ok = false;
  }
  if (!ok) {
    // The text belongs to the reader, so it is copied out before the delete.
    if (why && why_len > 0) std::snprintf(why, static_cast<size_t>(why_len), "%s", r->LastError().c_str());
    delete r;
    return nullptr;
  }
  return reinterpret_cast<IsoHandle*>(r);
}

IsoHandle* iso_open(const char* path) { return iso_open_why(path, nullptr, 0); }

void iso_close(IsoHandle* h) { delete reader(h); }

int iso_report_layout(IsoHandle* h, const char* path) {
  if (!h || !path) return 0;
  const std::vector<std::string>& warnings = reader(h)->LayoutWarnings();
  // Start-up checks the image before the drive mounts it: one report.
  static std::mutex lock;
  static std::set<std::string> reported;
  {
    std::lock_guard<std::mutex> hold(lock);
    // A path is remembered only when it has warnings, because the empty test comes first. Later
    // calls for it still return the count but log nothing.
    if (warnings.empty() || !reported.insert(path).second) return static_cast<int>(warnings.size());
  }
  for (const std::string& w : warnings)
    psx_log_problem("tavrun: disc %s: %s; the image looks cut short, and the drive reports a read error there", path,
                    w.c_str());
  return static_cast<int>(warnings.size());
}

int iso_read_sector(IsoHandle* h, int lba, uint8_t* buf, int len) {
  // A read served from the page cache stays under the span ring's floor.
  const uint64_t t = host_span_begin();
  const int r = read_common(h, lba, buf, len, 0);
  host_span_end(HOST_SPAN_DISC_READ, t, static_cast<uint32_t>(lba));
  return r;
}
int iso_read_raw_sector(IsoHandle* h, int lba, uint8_t* buf, int len) { return read_common(h, lba, buf, len, 1); }

// Inside the mod extent the Q data is made up as one more track after the disc's last. Elsewhere
// it comes from the image.
int iso_read_subq(IsoHandle* h, uint32_t lba, uint8_t* q, int len, int* f) {
  if (!h || !q || !f || len < 12) return 0;
  PS1::ISOReader* r = reader(h);
  const uint32_t x = mod_extent_start();
  // Asking for the sector count of a disc that ends at x gives the end of the extent. Without that
  // hook the answer is x itself, and every lba goes to the image.
  if (x == 0 || lba < x || lba >= mod_sector_count(x)) {
    bool flag = false;
    if (!r->ReadSubChannelQ(lba, q, &flag)) return 0;
    *f = flag ? 1 : 0;
    return 1;
  }
  // With x = 300000 and lba = 300010, the position in the track is 10 and the absolute one is
  // 300160.
  PS1::subq_fill(q, 0x41, r->TrackCount() + 1, 1, lba - x, lba + 150);
  *f = 1;
  return 1;
}

uint32_t iso_sector_count(IsoHandle* h) { return h ? mod_sector_count(reader(h)->GetSectorCount()) : 0; }

int iso_track_count(IsoHandle* h) {
  if (!h) return 1;
  return reader(h)->TrackCount() + (mod_extent_start() != 0 ? 1 : 0);
}

uint32_t iso_track_start_lba(IsoHandle* h, int track) {
  if (!h) return 0;
  const uint32_t x = mod_extent_start();
  if (x != 0 && track == reader(h)->TrackCount() + 1) return x;
  return reader(h)->TrackStartLBA(track);
}

uint32_t iso_track_pregap_lba(IsoHandle* h, int track) {
  if (!h) return 0;
  const uint32_t x = mod_extent_start();
  // The added track has no pregap, so this equals its start.
  if (x != 0 && track == reader(h)->TrackCount() + 1) return x;
  return reader(h)->TrackPregapLBA(track);
}

int iso_track_is_audio(IsoHandle* h, int track) { return h && reader(h)->TrackIsAudio(track) ? 1 : 0; }

// A positive mod count replaces the whole track table for CD audio, and the other iso_cdda calls
// switch on the same test.
int iso_cdda_track_count(IsoHandle* h) {
  const int n = mod_cdda_count();
  return n > 0 ? n : iso_track_count(h);
}

uint32_t iso_cdda_track_start_lba(IsoHandle* h, int track) {
  return mod_cdda_count() > 0 ? mod_cdda_start(track) : iso_track_start_lba(h, track);
}

uint32_t iso_cdda_track_pregap_lba(IsoHandle* h, int track) {
  return mod_cdda_count() > 0 ? mod_cdda_start(track) : iso_track_pregap_lba(h, track);
}

int iso_cdda_track_is_audio(IsoHandle* h, int track) {
  const int n = mod_cdda_count();
  // With n = 3, tracks 2 and 3 are audio, while 1 and 4 are not.
  if (n > 0) return track >= 2 && track <= n ? 1 : 0;
  return iso_track_is_audio(h, track);
}

uint32_t iso_cdda_sector_count(IsoHandle* h) {
  // Index 0 of the mod's start table stands for the total sector count.
  return mod_cdda_count() > 0 ? mod_cdda_start(0) : iso_sector_count(h);
}

int iso_read_cdda_sector(IsoHandle* h, int lba, uint8_t* buf, int len) {
  if (!buf || len < 2352 || !h) return 0;
  if (mod_cdda_count() > 0) {
    int src = 0;
    // The hook answers 1 when it filled buf, and 2 when the sector to play is src on the image.
    // Anything else fails the read. A redirected read goes straight to the reader, so extent and
    // patch hooks don't apply to it.
    const int r = s_mod->read_cdda_sector
                      ? s_mod->read_cdda_sector(s_mod->user, static_cast<uint32_t>(lba), buf, static_cast<uint32_t>(len), &src)
                      : 0;
    if (r == 1) return 1;
    if (r == 2) return src >= 0 && reader(h)->ReadRawSector(static_cast<uint32_t>(src), buf) ? 1 : 0;
    return 0;
  }
  return iso_read_raw_sector(h, lba, buf, len);
}

}  // extern "C"
