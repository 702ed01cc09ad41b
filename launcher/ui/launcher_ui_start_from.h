// The Start From panel: power-on, the game's save states and its replays as
// selectable rows with thumbnails, dates and an "other build" badge. The
// thumbnails are read once per file and offset and kept until the window
// closes; one that cannot be read is remembered as such.
#pragma once

#include <cstdint>
#include <vector>

#include "launcher/launcher_model.h"

struct LauncherTheme;

// The largest thumbnail read (either side), so a damaged entry cannot ask
// for an allocation of any size.
inline constexpr int kStartThumbMaxSide = 1024;

// Reads width x height little-endian ARGB words at `offset` of the file and
// turns them into RGBA with alpha 255; false (and `rgba` empty) when a side
// is below 1 or above the cap, or the file is short or missing.
bool start_thumb_read(const char* path, uint32_t offset, int width, int height, std::vector<uint8_t>* rgba);
// The entry's thumbnail texture (0: none), from the cache or read once.
unsigned start_thumb(const LauncherStartEntry* entry);
// Frees every cached thumbnail texture and forgets the cache.
void start_thumbs_clear(void);
// The number of cache entries (each key once, failures included).
int start_thumbs_cached(void);

bool start_row(const char* id, bool selected, bool with_thumb, unsigned texture, const char* title,
               const char* subtitle, const char* badge, const LauncherTheme& theme, float width);
void draw_start_from(LauncherModel* model, const LauncherTheme& theme, float width, float height);
