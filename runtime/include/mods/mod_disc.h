// The mod runtime's disc content: the plan's disc writes and overlays
// patched into sectors as the drive reads them, sectors appended after the
// stock disc and replacement CD audio tracks. The disc reader reaches these
// through the routing table the runtime installs at start-up
// (iso_set_mod_routing); the append functions serve plugin code during its
// activation only.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// One replacement audio track: 2352-byte sectors of the current plugin's
// resource (resource, offset, sectors; disc_track 0), or an audio track of
// the disc image reused (resource null, offset and sectors 0).
typedef struct RODAreCddaTrack {
  const char* resource;
  uint64_t offset;
  uint32_t sectors;
  uint32_t disc_track;
} RODAreCddaTrack;

// Appends sectors stored sectors of 2336 bytes (a Mode-2 sector without
// sync and header) from the current plugin's resource at offset; first_lba
// receives the LBA of the first. 1 done, 0 refused.
int psx_mod_append_disc_extent(const char* resource, uint64_t offset, uint32_t sectors, uint32_t* first_lba);
// Appends count (1 to 98) audio tracks, all or none; the arrays receive
// each track's start LBA and sector count (zero when refused).
int psx_mod_append_cdda_tracks(const RODAreCddaTrack* tracks, uint32_t count, uint32_t* start_lbas,
                               uint32_t* sector_counts);

// The reader's side. raw 1: a 2352-byte sector, raw 0: 2048 bytes of user
// data. Nothing is patched or extended before mod_runtime_enable_disc_patches.
void mod_runtime_patch_disc_sector(uint32_t lba, int raw, uint8_t* data, uint32_t length);
int mod_runtime_read_disc_extent(uint32_t lba, int raw, uint8_t* destination, uint32_t capacity);
uint32_t mod_runtime_disc_extent_start(void);
uint32_t mod_runtime_disc_sector_count(uint32_t stock);
// 0 without replacement tracks, else their number plus the data track.
int mod_runtime_cdda_track_count(void);
// Track 0: the lead-out; track 1: 0; track n: the (n-1)th appended track.
uint32_t mod_runtime_cdda_track_start(int track);
// 1 copied from a resource; 2 read the image at *source_lba; 0 no track.
int mod_runtime_read_cdda_sector(uint32_t lba, uint8_t* destination, uint32_t capacity, uint32_t* source_lba);

#ifdef __cplusplus
}
#endif
