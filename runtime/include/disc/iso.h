// Flat disc interface: what the CD-ROM drive sees of a mounted image. Every
// sector read passes the mod routing (appended extent, byte patches, CD-DA
// replacement tracks) when the mod runtime has installed it. Results are 1
// success, 0 failure; every function accepts a null handle.
#pragma once

#include <cstdint>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct IsoHandle IsoHandle;

IsoHandle* iso_open(const char* path);
void iso_close(IsoHandle* h);
// iso_open that also tells why an image does not open: the reader's
// reason, cut to why_len bytes with its terminator (why may be null).
IsoHandle* iso_open_why(const char* path, char* why, int why_len);
// Logs the layout problems the open of h found (a track that starts past
// the end of its file: a copy cut short), once for each image path in the
// process, naming it as path. The number of problems.
int iso_report_layout(IsoHandle* h, const char* path);

int iso_read_sector(IsoHandle* h, int lba, uint8_t* buf, int len);      // 2048 bytes
int iso_read_raw_sector(IsoHandle* h, int lba, uint8_t* buf, int len);  // 2352 bytes
int iso_read_subq(IsoHandle* h, uint32_t lba, uint8_t* q, int len, int* crc_ok);  // 12 bytes

// Data view: the image's tracks plus one data track for a mod extent.
uint32_t iso_sector_count(IsoHandle* h);
int iso_track_count(IsoHandle* h);
uint32_t iso_track_start_lba(IsoHandle* h, int track);
uint32_t iso_track_pregap_lba(IsoHandle* h, int track);
int iso_track_is_audio(IsoHandle* h, int track);

// CD-audio view: the mod runtime's replacement tracks when it has any.
int iso_cdda_track_count(IsoHandle* h);
uint32_t iso_cdda_track_start_lba(IsoHandle* h, int track);
uint32_t iso_cdda_track_pregap_lba(IsoHandle* h, int track);
int iso_cdda_track_is_audio(IsoHandle* h, int track);
uint32_t iso_cdda_sector_count(IsoHandle* h);
int iso_read_cdda_sector(IsoHandle* h, int lba, uint8_t* buf, int len);

// The mod runtime's side of the disc, installed by the mod runtime when it
// starts (null or an empty slot: no mod content of that kind). Each slot
// takes the table's user pointer first.
typedef struct IsoModRouting {
  void* user;
  // First LBA of the appended data extent; 0 when none.
  uint32_t (*disc_extent_start)(void* user);
  // The larger of count and the extent's end.
  uint32_t (*disc_sector_count)(void* user, uint32_t count);
  // 1 when lba lies in the extent and the sector was written (raw: 2352 bytes).
  int (*read_disc_extent)(void* user, uint32_t lba, int raw, uint8_t* buf, uint32_t len);
  // Applies the plan's disc writes to one sector in place.
  void (*patch_disc_sector)(void* user, int lba, int raw, uint8_t* buf, int len);
  // Replacement CD-DA layout: track count (0 none), starts (index 0 = lead-out).
  int (*cdda_track_count)(void* user);
  uint32_t (*cdda_track_start)(void* user, int index);
  // 1 copied, 2 read image sector *src instead, 0 failure.
  int (*read_cdda_sector)(void* user, uint32_t lba, uint8_t* buf, uint32_t len, int* src);
} IsoModRouting;

// The table must outlive its installation; null removes it.
void iso_set_mod_routing(const IsoModRouting* routing);

// Host span timing of sector reads (kind 16 "disc_read", the LBA as
// argument), installed by the diagnostics; null removes it.
typedef struct IsoSpanHooks {
  uint64_t (*begin)(void);
  void (*end)(int kind, uint64_t start, int arg);
} IsoSpanHooks;
void iso_set_span_hooks(const IsoSpanHooks* hooks);

#ifdef __cplusplus
}
#endif
