// HD FMV replacement (see gl/gpu_fmv_hd.h).
//
// Every size read from a file is checked in 64 bits before anything is
// allocated or decoded: a damaged index or an oversized frame only rejects
// that movie or fails that slot, and the console's own picture is shown.
// Each rejected movie is named once with its reason on the progress log;
// so are the first frames that cannot be used (a slot that failed is not
// retried while it is cached, so the same frame is rarely named twice).
#include "gl/gpu_fmv_hd.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/image_reader.h"
#include "base/log.h"
#include "config/env_switches.h"
#include "platform/thread.h"

namespace {

// kPrefetch stays below kSlots so that some slots can still hold frames just behind the current
// one, which the lookup falls back on. kMaxDecoded bounds the pixels of the slots together: a 1920
// by 1080 frame takes 8294400 bytes, so 32 of them fit in 256 MiB, but only eight of 3840 by 2160.
constexpr int kMaxMovies = 16;
constexpr int kSlots = 32;
constexpr int kWorkers = 6;
constexpr int kPrefetch = 28;
constexpr uint64_t kMaxFile = 64ull << 20;
constexpr uint64_t kMaxIndexTotal = 64ull << 20;
constexpr uint64_t kMaxDecoded = 256ull << 20;
constexpr double kGuestHz = 33868800.0;
constexpr int kFrameReports = 16;

// One movie's index. As the lookup uses them, hdr[6] / hdr[7] is the source frame rate, hdr[8] and
// hdr[9] the size of the compared region, hdr[10] and hdr[11] the picture size it is given in,
// hdr[12] and hdr[13] its position (-1 centres it), and hdr[14] and hdr[15] the movie's sector
// range. Each source frame has one thumbnail and hd_per() HD frames.
struct Movie {
  std::string dir;
  uint32_t hdr[16] = {};
  std::vector<uint8_t> thumbs;
  std::vector<int32_t> sectors;
  // Vertical correction in reference lines, learnt from the last accepted match and used as the
  // starting point of the next one.
  int32_t dy = 0;
  int timeline = 0;
  uint32_t frames() const { return hdr[2]; }
  uint32_t tw() const { return hdr[3]; }
  uint32_t th() const { return hdr[4]; }
  uint32_t hd_per() const { return hdr[5]; }
};

struct Slot {
  // prefetch() sets state 1, a worker sets 4 and then 2 or 3. A slot in state 1 or 4 belongs to
  // the workers and must not be reused.
  int movie = -1, frame = -1, state = 0;  // 0 empty 1 queued 4 decoding 2 ready 3 failed
  std::vector<uint8_t> pixels;
  int w = 0, h = 0;
  // bytes is this slot's share of State::decoded, and is given back when the slot is reused.
  uint64_t last_use = 0, bytes = 0;
};

// The mutex guards the slots, clock, decoded, stop and frame_reports, which the workers share. The
// tracking fields and counters are used without it, so calls to the exported functions must not
// overlap. The movie list must not grow or shrink while workers run, because they index it.
struct State {
  int init = 0, enabled = 0;
  std::vector<Movie> movies;
  uint64_t index_bytes = 0;
  Slot slots[kSlots];
  uint64_t clock = 0, decoded = 0;
  PlatMutex* mu = nullptr;
  PlatCond* cv = nullptr;
  PlatThread* workers[kWorkers] = {};
  int stop = 0;
  FmvHdContext last{};
  int have_last = 0;
  // cur_src counts source frames, while shown_frame below counts HD frames; since is the guest
  // cycle at which the current source frame began.
  int cur_movie = -1, cur_src = -1;
  uint64_t since = 0;
  int shown_movie = -1, shown_frame = -1, shown_w = 0, shown_h = 0;
  uint32_t shown_serial = 0;
  std::vector<uint8_t> shown;
  uint64_t queries = 0, hd_frames = 0, misses = 0;
  int dbg_w = 0, dbg_h = 0;
  uint32_t dbg_best = 0xFFFFFFFFu;
  int dbg_frame = -1;
  int frame_reports = 0;  // under the mutex
};

State s;

// An empty file counts as read; one over kMaxFile is refused before memory is taken for it. On
// failure the contents of out are not to be used.
bool read_whole(const std::string& path, std::vector<uint8_t>* out) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  bool ok = std::fseek(f, 0, SEEK_END) == 0;
  const long n = ok ? std::ftell(f) : -1;
  ok = ok && n >= 0 && static_cast<uint64_t>(n) <= kMaxFile && std::fseek(f, 0, SEEK_SET) == 0;
  if (ok) {
    out->resize(static_cast<size_t>(n));
    ok = n == 0 || std::fread(out->data(), 1, static_cast<size_t>(n), f) == static_cast<size_t>(n);
  }
  std::fclose(f);
  return ok;
}

// The top byte is widened to unsigned first, because shifting a promoted int of 128 or more by 24
// would overflow.
uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

// Checks an index file and takes the movie; null, or why it is rejected.
const char* load_index(const std::string& dir, Movie* m) {
  std::vector<uint8_t> b;
  if (!read_whole(dir + "/index.bin", &b)) return "index.bin cannot be read or is larger than 64 MiB";
  // 56 bytes is the shorter of the two headers, so the signature comparisons below stay inside the
  // buffer.
  if (b.size() <= 55) return "index.bin is too short";
  const bool v3 = std::memcmp(b.data(), "FMVHD003", 8) == 0;
  const char* legacy = psx_env_value(PSX_ENV_FMV_HD_LEGACY);
  const bool v2 = std::memcmp(b.data(), "FMVHD002", 8) == 0 && legacy && std::strcmp(legacy, "1") == 0;
  if (!v3 && !v2) return "index.bin has an unknown format";
  const uint64_t header = v3 ? 64 : 56;
  if (b.size() < header) return "index.bin is too short for its header";
  // The 56-byte header holds only 14 words; words 14 and 15 then become 0.
  for (int i = 0; i < 16; ++i) m->hdr[i] = i * 4 + 4 <= static_cast<int>(header) ? le32(&b[i * 4]) : 0;
  const uint64_t frames = m->frames(), tw = m->tw(), th = m->th(), hd = m->hd_per();
  if (frames < 1 || tw < 1 || tw > 64 || th < 1 || th > 64) return "index.bin has a bad frame count or thumbnail size";
  // The product limit lies 32 below the largest int, so a frame number plus the prefetch distance
  // still fits in an int. The limit on hd does the same for the doubled value in the lookup's
  // backward search.
  if (hd < 1 || hd > (1u << 30) - 1 || frames * hd > 2147483615ull) return "index.bin has a bad HD frame count";
  for (int i : {8, 9, 10, 11})
    if (m->hdr[i] > 8192) return "index.bin has a bad region";
  const int32_t rx = static_cast<int32_t>(m->hdr[12]), ry = static_cast<int32_t>(m->hdr[13]);
  if (rx < -1 || rx > 8192 || ry < -1 || ry > 8192) return "index.bin has a bad region";
  const uint64_t thumbs = frames * tw * th;
  const uint64_t table = v3 ? frames * 4 : 0;
  // The table sizes are computed in 64 bits, so a huge frame count fails here instead of wrapping
  // to a small size.
  if (header + thumbs + table > kMaxFile || b.size() < header + thumbs + table)
    return "index.bin is too short for its thumbnails";
  m->thumbs.assign(b.begin() + static_cast<long>(header), b.begin() + static_cast<long>(header + thumbs));
  m->timeline = v3 ? 1 : 0;
  if (v3) {
    const int32_t first = static_cast<int32_t>(m->hdr[14]), last = static_cast<int32_t>(m->hdr[15]);
    if (first < 0 || last < first) return "index.bin has a bad sector range";
    m->sectors.resize(frames);
    for (uint64_t f = 0; f < frames; ++f) {
      const uint32_t v = le32(&b[header + thumbs + f * 4]);
      // Sectors must rise strictly: the lookup treats each one as the start of an interval that
      // ends at the next, so a given sector selects at most one frame.
      if (v > (1u << 30) || (f && static_cast<int32_t>(v) <= m->sectors[f - 1]))
        return "index.bin has sectors out of order";
      m->sectors[f] = static_cast<int32_t>(v);
    }
  }
  m->dir = dir;
  return nullptr;
}

// Takes queued slots one at a time. File reading and decoding run without the mutex, so the lookup
// can go on using ready frames meanwhile; the result is stored under the mutex again.
void worker(void*) {
  for (;;) {
    plat_mutex_lock(s.mu);
    int idx = -1;
    while (!s.stop) {
      // The lowest slot index wins, not the earliest frame.
      for (int i = 0; i < kSlots; ++i)
        if (s.slots[i].state == 1) {
          idx = i;
          break;
        }
      if (idx >= 0) break;
      plat_cond_wait_ms(s.cv, s.mu, 200);
    }
    if (s.stop) {
      plat_mutex_unlock(s.mu);
      return;
    }
    Slot& sl = s.slots[idx];
    sl.state = 4;
    const int movie = sl.movie, frame = sl.frame;
    // The path is copied while the mutex is held, as it is needed long after the unlock.
    const std::string dir = s.movies[static_cast<size_t>(movie)].dir;
    plat_mutex_unlock(s.mu);

    char name[64];
    std::vector<uint8_t> file;
    std::snprintf(name, sizeof name, "/frames/%06d.jpg", frame);
    bool ok = read_whole(dir + name, &file);
    if (!ok) {
      std::snprintf(name, sizeof name, "/frames/%06d.png", frame);
      ok = read_whole(dir + name, &file);
    }
    const char* why = ok ? nullptr : "cannot be read";
    psx::ImageKind kind = psx::ImageKind::kPng;
    uint32_t iw = 0, ih = 0;
    if (ok && !(psx::image_kind_of(file.data(), file.size(), &kind) &&
                psx::image_read_size(kind, file.data(), file.size(), &iw, &ih)))
      why = "is not a JPEG or PNG image";
    else if (ok && (iw > 8192 || ih > 8192))
      why = "is larger than 8192 pixels";
    const int w = static_cast<int>(iw), h = static_cast<int>(ih);
    ok = ok && !why;
    const uint64_t bytes = ok ? static_cast<uint64_t>(w) * static_cast<uint64_t>(h) * 4 : 0;
    bool reserved = false;
    if (ok) {
      plat_mutex_lock(s.mu);
      // The bytes are reserved before the pixels are allocated, so several workers decoding at
      // once cannot exceed the budget together. A frame refused here ends in state 3 and is not
      // tried again until its slot is reused.
      if (s.decoded + bytes <= kMaxDecoded) {
        s.decoded += bytes;
        reserved = true;
      }
      plat_mutex_unlock(s.mu);
      ok = reserved;
      if (!ok) why = "exceeds the decoded-frame budget";
    }
    std::vector<uint8_t> px;
    if (ok) {
      px.resize(bytes);
      ok = psx::image_read_rgba(kind, file.data(), file.size(), iw, ih, px.data()) == psx::kImageRead;
      if (!ok) why = "does not decode";
    }
    plat_mutex_lock(s.mu);
    // After a stop request the finished picture is dropped instead of stored.
    const bool current = !s.stop && sl.movie == movie && sl.frame == frame && sl.state == 4;
    if (ok && current) {
      // The reservation now passes to the slot through bytes; on the other path it is returned at
      // once.
      sl.pixels.swap(px);
      sl.w = w, sl.h = h, sl.bytes = bytes;
      sl.state = 2;
    } else {
      if (reserved) s.decoded -= bytes;
      if (current) {
        sl.pixels.clear();
        sl.bytes = 0;
        sl.state = 3;
      }
    }
    // The number is taken under the mutex so that two workers cannot get the same one; the logging
    // itself waits until after the unlock.
    const int report = why && current && s.frame_reports < kFrameReports ? ++s.frame_reports : 0;
    plat_mutex_unlock(s.mu);
    if (report) {
      std::snprintf(name, sizeof name, "/frames/%06d", frame);
      psx_log_progress("tavrun: HD movie frame '%s%s.jpg|.png' not used: it %s", dir.c_str(), name, why);
      if (report == kFrameReports) psx_log_progress("tavrun: further HD movie frames not used are not named");
    }
  }
}

// Forgets the matched and shown frames, so the next lookup searches all movies again. Decoded
// slots and the learnt dy values stay.
void reset_tracking() {
  s.cur_movie = s.cur_src = -1;
  s.since = 0;
  s.shown_movie = s.shown_frame = -1;
}

// Also serves a setup that failed halfway, so each handle may be null.
void shutdown_all() {
  s.enabled = 0;
  if (s.mu) {
    plat_mutex_lock(s.mu);
    // stop is set under the mutex, so a worker cannot check it, miss the broadcast and then go to
    // sleep. The threads are joined before the objects they wait on are destroyed; a decode in
    // progress is finished first.
    s.stop = 1;
    plat_cond_broadcast(s.cv);
    plat_mutex_unlock(s.mu);
  }
  for (PlatThread*& t : s.workers) {
    if (t) plat_thread_join(t);
    t = nullptr;
  }
  if (s.cv) plat_cond_destroy(s.cv);
  if (s.mu) plat_mutex_destroy(s.mu);
  // This clears init too, so a later lookup sets everything up again, and it frees the picture
  // that the last lookup handed out.
  s = State{};
  reset_tracking();
}

void initialise() {
  // Set before anything can fail, so that a missing folder is not looked for again at every
  // lookup.
  s.init = 1;
  const char* env = psx_env_value(PSX_ENV_FMV_HD_DIR);
  std::string root;
  // The value "0" turns the feature off; an unset or empty value selects fmv_hd beside the
  // program.
  if (env && std::strcmp(env, "0") == 0) return;
  if (env && *env) {
    root = env;
  } else {
    char* base = SDL_GetBasePath();
    root = std::string(base ? base : "") + "fmv_hd";
    if (base) SDL_free(base);
  }
  if (root.size() >= 1024) return;
  std::vector<uint8_t> list;
  if (!read_whole(root + "/liste.txt", &list)) return;
  std::string text(list.begin(), list.end());
  size_t at = 0;
  // Each line names one movie folder. The last line sets at to size + 1, which ends the loop; a CR
  // LF pair only yields an extra empty line, skipped below.
  while (at <= text.size() && static_cast<int>(s.movies.size()) < kMaxMovies) {
    size_t end = text.find_first_of("\r\n", at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    // Names with separators or a colon are skipped, so an entry can only be a folder directly
    // under root.
    if (line.empty() || line[0] == '#' || line.find_first_of("/\\:") != std::string::npos || line == "." ||
        line == "..")
      continue;
    const std::string dir = root + "/" + line;
    if (dir.size() > 1023) continue;
    Movie m;
    if (const char* why = load_index(dir, &m)) {
      psx_log_progress("tavrun: HD movie '%s' not used: %s", dir.c_str(), why);
      continue;
    }
    const uint64_t bytes = m.thumbs.size() + m.sectors.size() * 4;
    if (s.index_bytes + bytes > kMaxIndexTotal) {
      psx_log_progress("tavrun: HD movie '%s' not used: the movies' index data exceed 64 MiB", dir.c_str());
      continue;
    }
    s.index_bytes += bytes;
    s.movies.push_back(std::move(m));
  }
  if (s.movies.empty()) return;
  s.mu = plat_mutex_create();
  s.cv = plat_cond_create();
  bool ok = s.mu && s.cv;
  // Threads start only after the movie list is complete, since they read it by index.
  for (int i = 0; ok && i < kWorkers; ++i) {
    s.workers[i] = plat_thread_create(worker, nullptr, "psx-fmv-hd");
    ok = s.workers[i] != nullptr;
  }
  if (!ok) {
    shutdown_all();
    // shutdown_all() has cleared init; setting it again keeps the failed setup from being
    // repeated.
    s.init = 1;
    return;
  }
  s.enabled = 1;
}

// Claims a slot for (movie, frame) unless it is cached; under the mutex.
void prefetch(int movie, int frame) {
  for (Slot& sl : s.slots)
    if (sl.movie == movie && sl.frame == frame) {
      // A failed slot is refreshed as well, so a bad frame stays cached while it is still wanted.
      sl.last_use = ++s.clock;
      return;
    }
  Slot* best = nullptr;
  // The least recently used slot that no worker owns is reused; untouched slots have last_use 0
  // and go first. If all are busy, the request is dropped and a later lookup makes it again.
  for (Slot& sl : s.slots) {
    if (sl.state == 1 || sl.state == 4) continue;
    if (!best || sl.last_use < best->last_use) best = &sl;
  }
  if (!best) return;
  s.decoded -= best->bytes;
  best->pixels.clear();
  best->pixels.shrink_to_fit();
  best->bytes = 0;
  best->w = best->h = 0;
  best->movie = movie, best->frame = frame, best->state = 1;
  best->last_use = ++s.clock;
  plat_cond_signal(s.cv);
}

// Call with the mutex held: the pixels may only be used while no prefetch can recycle the slot.
Slot* ready_slot(int movie, int frame) {
  for (Slot& sl : s.slots)
    if (sl.movie == movie && sl.frame == frame && sl.state == 2) return &sl;
  return nullptr;
}

}  // namespace

extern "C" {

// Shrinks the console picture to grey thumbnails, finds the source frame that matches, picks the
// HD frame by the guest time elapsed, and returns it if decoded. A return of 0 means the caller
// has no HD picture to show, either because nothing matched or because no suitable frame is ready
// yet.
int gpu_fmv_hd_lookup(const uint32_t* pixels, int w, int h, int visible_w, const FmvHdContext* ctx,
                      FmvHdFrame* out) {
  if (!s.init) initialise();
  if (!s.enabled || !pixels || !out || !ctx || w < 1 || w > 16384 || h < 1 || h > 16384) return 0;
  int decode_changed = 1;
  if (s.have_last) {
    decode_changed = ctx->decode_serial != s.last.decode_serial;
    // A guest cycle that ran backwards would make the unsigned difference from since wrap to a
    // huge time, so tracking restarts on such a break.
    const bool continuous = ctx->epoch == s.last.epoch && ctx->stream_generation == s.last.stream_generation &&
                            ctx->guest_cycle >= s.last.guest_cycle && ctx->host_frame >= s.last.host_frame;
    if (!continuous) reset_tracking();
  }
  s.last = *ctx;
  s.have_last = 1;
  ++s.queries;
  s.dbg_w = w, s.dbg_h = h;
  s.dbg_best = 0xFFFFFFFFu;
  const int b = visible_w > 0 && visible_w < w ? visible_w : w;

  int acc_movie = -1, acc_frame = -1;
  uint32_t acc_best = 0xFFFFFFFFu;
  int32_t acc_dy = 0;
  std::vector<uint8_t> thumb;
  // Pass 1 tries only the current movie, near the last frame and at the learnt offset, and accepts
  // a mean difference up to 14. Pass 2 searches all movies and offsets and, lacking that context,
  // demands 9 or less.
  for (int pass = 1; pass <= 2 && acc_movie < 0; ++pass) {
    if (pass == 1 && (s.cur_movie < 0 || s.cur_src < 0)) continue;
    const uint32_t threshold = pass == 1 ? 14 : 9;
    for (int mi = 0; mi < static_cast<int>(s.movies.size()); ++mi) {
      if (pass == 1 && mi != s.cur_movie) continue;
      Movie& m = s.movies[static_cast<size_t>(mi)];
      if (m.timeline && (static_cast<int32_t>(ctx->stream_lba) < static_cast<int32_t>(m.hdr[14]) ||
                         static_cast<int32_t>(ctx->stream_lba) > static_cast<int32_t>(m.hdr[15])))
        continue;
      const int tw = static_cast<int>(m.tw()), th = static_cast<int>(m.th());
      if (tw * th > 4096) continue;
      const int64_t ref_w = m.hdr[10] ? m.hdr[10] : b, ref_h = m.hdr[11] ? m.hdr[11] : h;
      // The region is scaled from the reference size to the actual picture: 256 of 320 becomes 512
      // in a picture 640 wide. A zero or oversized result means the full extent.
      int64_t rw = b * static_cast<int64_t>(m.hdr[8]) / ref_w, rh = h * static_cast<int64_t>(m.hdr[9]) / ref_h;
      if (rw <= 0 || rw > b) rw = b;
      if (rh <= 0 || rh > h) rh = h;
      const int32_t rx = static_cast<int32_t>(m.hdr[12]), ry = static_cast<int32_t>(m.hdr[13]);
      int64_t x = rx >= 0 ? rx * static_cast<int64_t>(b) / ref_w : (b - rw) / 2;
      if (x + rw > b) x = b - rw;
      const int64_t ty = ry >= 0 ? ry : (ref_h - static_cast<int64_t>(m.hdr[9])) / 2;
      const int frames = static_cast<int>(m.frames());
      int f0 = 0, f1 = frames - 1;
      // At source frame 100 this compares frames 97 to 116, clipped to the movie.
      if (pass == 1) f0 = std::max(s.cur_src - 3, 0), f1 = std::min(s.cur_src + 16, frames - 1);
      static const int kOffsets[] = {0, -8, 8, -16, 16, -4, 4};
      const int noff = pass == 1 ? 1 : 7;
      uint32_t best = 0xFFFFFFFFu;
      int best_frame = -1;
      int32_t best_dy = m.dy;
      for (int oi = 0; oi < noff; ++oi) {
        const int32_t off = m.dy + (pass == 1 ? 0 : kOffsets[oi]);
        const int64_t y = h * (ty + off) / ref_h;
        if (y >= 0 && y + rh <= h) {
          thumb.assign(static_cast<size_t>(tw) * th, 0);
          for (int j = 0; j < th; ++j)
            for (int i = 0; i < tw; ++i) {
              // Cell edges come from the whole width, so rounding leaves no gaps: 320 columns in
              // 40 cells put columns 8 to 15 in cell 1. A region smaller than the thumbnail has
              // empty cells, which become 0.
              const int64_t c0 = x + i * rw / tw, c1 = x + (i + 1) * rw / tw;
              const int64_t r0 = y + j * rh / th, r1 = y + (j + 1) * rh / th;
              uint64_t sum = 0, n = 0;
              for (int64_t r = r0; r < r1; ++r)
                for (int64_t c = c0; c < c1; ++c) {
                  const uint32_t p = pixels[r * w + c];
                  // The weights add up to 256, so white stays 255 and the average fits in a byte.
                  sum += (77 * ((p >> 16) & 0xFF) + 150 * ((p >> 8) & 0xFF) + 29 * (p & 0xFF)) / 256;
                  ++n;
                }
              thumb[static_cast<size_t>(j) * tw + i] = static_cast<uint8_t>(n ? sum / n : 0);
            }
          for (int f = f0; f <= f1; ++f) {
            if (m.timeline) {
              const int32_t d = static_cast<int32_t>(ctx->delivered_lba);
              // Only the frame whose sector interval holds the delivered sector is compared. With
              // sectors 100, 110 and 120, sector 115 leaves frame 1; the last frame has no upper
              // end.
              if (m.sectors[static_cast<size_t>(f)] > d) continue;
              if (f + 1 < frames && d >= m.sectors[static_cast<size_t>(f) + 1]) continue;
            }
            const uint8_t* st = &m.thumbs[static_cast<size_t>(f) * tw * th];
            uint32_t sad = 0;
            for (int k = 0; k < tw * th; ++k) sad += static_cast<uint32_t>(std::abs(thumb[k] - st[k]));
            const uint32_t dist = sad / static_cast<uint32_t>(tw * th);
            if (dist < best) best = dist, best_frame = f, best_dy = off;
          }
        }
        // When the learnt offset is far off, the other six are not tried; a difference of 4 or
        // less also ends the search early.
        if (oi == 0 && best > 27) break;
        if (best <= 4) break;
      }
      if (best < s.dbg_best) s.dbg_best = best, s.dbg_frame = best_frame;
      // On a tie the movie listed first is kept.
      if (best_frame >= 0 && best <= threshold && best < acc_best) {
        acc_best = best, acc_movie = mi, acc_frame = best_frame, acc_dy = best_dy;
      }
    }
  }
  if (acc_movie < 0) {
    ++s.misses;
    reset_tracking();
    return 0;
  }
  Movie& m = s.movies[static_cast<size_t>(acc_movie)];
  m.dy = acc_dy;
  // A new decode serial restarts the timing even if the same source frame matched again.
  if (acc_movie != s.cur_movie || acc_frame != s.cur_src || decode_changed) {
    s.cur_movie = acc_movie, s.cur_src = acc_frame;
    s.shown_movie = s.shown_frame = -1;
    s.since = ctx->guest_cycle;
  }
  const uint64_t hd = m.hd_per();
  uint64_t k = 0;
  if (hd > 1 && m.hdr[6] != 0) {
    const double den = m.hdr[7] ? m.hdr[7] : 1;
    // Example: with 4 HD frames per source frame, a rate of 15 / 1 and 1128960 cycles elapsed
    // (1/30 s), t is 2 and k is 2. Past the end, k holds at the last HD frame of this source
    // frame.
    const double t = static_cast<double>(ctx->guest_cycle - s.since) / kGuestHz * m.hdr[6] / den * static_cast<double>(hd);
    k = t >= static_cast<double>(hd) ? hd - 1 : t <= 0 ? 0 : static_cast<uint64_t>(t);
  }
  const uint64_t total = hd * m.frames();
  const int n = static_cast<int>(static_cast<uint64_t>(acc_frame) * hd + k);
  plat_mutex_lock(s.mu);
  // The wanted frame comes first, so it gets a slot before the frames ahead of it.
  for (int i = 0; i < kPrefetch && static_cast<uint64_t>(n + i) < total; ++i) prefetch(acc_movie, n + i);
  Slot* sl = ready_slot(acc_movie, n);
  // Until the wanted frame is decoded, a slightly older one stands in, at most two source frames
  // back. Refreshing last_use keeps it from being recycled soon.
  for (int back = 1; !sl && back <= static_cast<int>(2 * hd) && n - back >= 0; ++back) {
    sl = ready_slot(acc_movie, n - back);
    if (sl) sl->last_use = ++s.clock;
  }
  if (!sl) {
    plat_mutex_unlock(s.mu);
    return 0;
  }
  if (sl->movie != s.shown_movie || sl->frame != s.shown_frame) {
    // The picture is copied because its slot may be recycled later. The returned pointer refers to
    // this copy and lasts until a later lookup replaces it or a shutdown; serial tells the caller
    // that the picture was copied anew.
    s.shown.assign(sl->pixels.begin(), sl->pixels.end());
    s.shown_movie = sl->movie, s.shown_frame = sl->frame, s.shown_w = sl->w, s.shown_h = sl->h;
    ++s.shown_serial;
  }
  out->pixels = reinterpret_cast<const uint32_t*>(s.shown.data());
  out->width = s.shown_w, out->height = s.shown_h, out->serial = s.shown_serial;
  plat_mutex_unlock(s.mu);
  ++s.hd_frames;
  return 1;
}

void gpu_fmv_hd_reset_tracking(void) { reset_tracking(); }
void gpu_fmv_hd_shutdown(void) { shutdown_all(); }

// Each pointer may be null. A lookup that matched but had no decoded frame counts only as a query,
// so the other two need not add up to queries.
void gpu_fmv_hd_stats(uint64_t* hd_frames, uint64_t* queries, uint64_t* misses) {
  if (hd_frames) *hd_frames = s.hd_frames;
  if (queries) *queries = s.queries;
  if (misses) *misses = s.misses;
}

int gpu_fmv_hd_movie_count(void) { return static_cast<int>(s.movies.size()); }

// Writes bare members without the enclosing braces. The result is snprintf's: a value of size or
// more means the text was cut off.
int gpu_fmv_hd_debug_json(char* buf, size_t size) {
  const int dy = s.cur_movie >= 0 ? s.movies[static_cast<size_t>(s.cur_movie)].dy : 0;
  return std::snprintf(buf, size,
                       "\"init\":%d,\"enabled\":%d,\"movies\":%d,\"queries\":%llu,\"hd_frames\":%llu,\"misses\":%llu,"
                       "\"last_src\":[%d,%d],\"last_best_dist\":%u,\"last_best_frame\":%d,\"cur_src\":%d,\"dy\":%d,"
                       "\"guest_cycle\":%llu,\"epoch\":%llu,\"stream_generation\":%llu,\"stream_lba\":%d,"
                       "\"delivered_lba\":%d,\"decode_serial\":%u",
                       s.init, s.enabled, static_cast<int>(s.movies.size()), (unsigned long long)s.queries,
                       (unsigned long long)s.hd_frames, (unsigned long long)s.misses, s.dbg_w, s.dbg_h, s.dbg_best,
                       s.dbg_frame, s.cur_src, dy, (unsigned long long)s.last.guest_cycle,
                       (unsigned long long)s.last.epoch, (unsigned long long)s.last.stream_generation,
                       static_cast<int>(s.last.stream_lba), static_cast<int>(s.last.delivered_lba),
                       s.last.decode_serial);
}

}  // extern "C"
