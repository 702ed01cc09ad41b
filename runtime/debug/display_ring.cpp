// Picture histories: the display ring keeps, for each of the last 64 host
// frames, the VRAM and the display description of that moment, so a frame
// already gone can be shown again as the console showed it; the
// present-image ring (present_image_ring.cpp) holds thumbnails of the
// presented pictures. capture_mark takes a picture and freezes the rings.
//
// VRAM is kept as 512 rows of four 512-byte pieces in a shared pool: the
// newest copy names a piece for each of its 2048 cells, and a recording
// replaces only the pieces of rows the GPU wrote since the previous one
// (and not with what they held; the software renderer reports the
// quarters of the rows it writes, a quarter being a piece, and the 64-pixel
// columns it writes in each 64 rows, of which a piece compares only those;
// with another renderer every piece is compared whole). A recording keeps the pieces it
// replaced, with their cells, so an entry is the newest copy with the
// later recordings' replacements undone: a frame costs the pieces that
// changed and nothing per piece it kept. The replaced pieces return to the
// pool once no held entry is older than the recording that replaced them.
// The pool grows in chunks as pieces are kept. A reader puts an entry's
// pieces back together into one VRAM picture.
//
// The ring records only while the debug server listens (the only reader),
// unless PSX_DISPLAY_RING forces it on or off.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <utility>
#include <vector>

#include "base/png_writer.h"
#include "config/env_switches.h"
#include "debug/debug_protocol.h"
#include "debug/gpu_timeline.h"
#include "debug/present_image_ring.h"
#include "debug/vram_piece.h"
#include "debug_server_internal.h"
#include "gpu/gpu.h"
#include "gpu/gpu_backend.h"
#include "platform/file.h"
#include "psx_debug.h"

namespace {

constexpr uint32_t kEntries = 64;
constexpr uint32_t kRows = 512;
constexpr uint32_t kRowWords = 1024;
constexpr size_t kVramBytes = kRows * kRowWords * 2;
// A row is kept as four pieces of 256 pixels: a picture drawn 320 or 256
// pixels wide changes one or two pieces of each of its rows, and only those
// are copied.
constexpr uint32_t kPieces = 4;
constexpr uint32_t kPieceWords = kRowWords / kPieces;
constexpr uint32_t kCells = kRows * kPieces;  // an entry's pieces, row-major
constexpr uint32_t kChunkPieces = 1024;      // 512 KiB

// The piece pool. A piece is named by its address (null: none), so that a
// recording reaches a piece without finding its chunk.
using Piece = uint16_t*;
// A cell a recording gave a new piece, with the piece it had before. Its
// default construction leaves it as it is, so that a list is made long
// enough for a recording without being filled first (the library fills a
// long stretch with a string store the instruction profiler counts byte
// by byte).
struct Cell {
  uint32_t cell;
  Piece had;
  Cell() {}
  Cell(uint32_t c, Piece h) : cell(c), had(h) {}
};

// The free pieces are the first free_count of a list kept at least that
// long, so that pieces go back by plain stores (no growth test each).
struct PiecePool {
  std::vector<uint16_t*> chunks;
  std::vector<Piece> free_pieces;
  size_t free_count = 0;
  void make_room(size_t n) {
    if (free_pieces.size() < n) free_pieces.resize(std::max(n, 2 * free_pieces.size()));
  }
  // Makes sure n pieces are free; false when memory ran out.
  bool reserve(size_t n) {
    while (free_count < n) {
      uint16_t* c = static_cast<uint16_t*>(std::malloc(static_cast<size_t>(kChunkPieces) * kPieceWords * 2));
      if (!c) return false;
      chunks.push_back(c);
      make_room(free_count + kChunkPieces);
      for (uint32_t i = kChunkPieces; i-- > 0;) free_pieces[free_count++] = c + static_cast<size_t>(i) * kPieceWords;
    }
    return true;
  }
  // The pieces that cells had go back. Only the first copy's cells had
  // none, and then none of them had.
  void give_back(const std::vector<Cell>& cells) {
    if (cells.empty() || !cells[0].had) return;
    make_room(free_count + cells.size());
    Piece* const to = free_pieces.data() + free_count;
    for (size_t j = 0; j < cells.size(); ++j) to[j] = cells[j].had;
    free_count += cells.size();
  }
};

constexpr uint64_t kNoRecording = ~uint64_t{0};
struct DisplayRingEntry {
  uint32_t frame;
  uint8_t valid;
  GpuDisplayInfo info;
  // Which recording of the newest copy it is; kNoRecording while not
  // valid, so that the oldest held one is a plain minimum.
  uint64_t recording;
};

// The cells a recording gave new pieces.
struct Replaced {
  uint64_t recording;
  std::vector<Cell> cells;
};

DisplayRingEntry s_disp_ring[kEntries];
// Never destroyed: the emulation thread may still record while the process
// exits, and the chunks stay reachable for the leak checker.
PiecePool& s_pool = *new PiecePool;
Piece s_newest[kCells];  // the pieces of the newest copy; null before the first
uint64_t s_recordings = 0;  // copies made
// The replacements of the recordings after the oldest held entry's, oldest
// first.
std::deque<Replaced>& s_replaced = *new std::deque<Replaced>;
// A list let go, kept for the next recording's (its room stays allocated).
std::vector<Cell>& s_spare_cells = *new std::vector<Cell>;
// An entry this many recordings old is let go even when its slot was not
// reused (a frame counter moving in steps of the ring's size), so that
// what the ring keeps stays bounded.
constexpr uint64_t kOldestKept = 4096;
bool s_started = false;
int s_mode = -1;  // 0 off, 1 forced on, 2 while the server listens

// Gives back the replaced pieces no held entry needs any more: those of the
// recordings up to the oldest held entry's.
void let_go() {
  uint64_t oldest = s_recordings;
  for (const DisplayRingEntry& e : s_disp_ring) oldest = std::min(oldest, e.recording);
  if (s_recordings - oldest >= kOldestKept) {  // seldom: entries too old are let go
    oldest = s_recordings;
    for (DisplayRingEntry& e : s_disp_ring) {
      if (!e.valid) continue;
      if (s_recordings - e.recording >= kOldestKept) e.valid = 0, e.recording = kNoRecording;
      else oldest = std::min(oldest, e.recording);
    }
  }
  while (!s_replaced.empty() && s_replaced.front().recording <= oldest) {
    s_pool.give_back(s_replaced.front().cells);
    s_spare_cells = std::move(s_replaced.front().cells);
    s_replaced.pop_front();
  }
}

void start_ring() {
  for (DisplayRingEntry& e : s_disp_ring) e.valid = 0, e.recording = kNoRecording;
  std::fill(std::begin(s_newest), std::end(s_newest), nullptr);
  // From here on the GPU notes the rows it writes; the first copy takes
  // every row.
  gpu_vram_dirty_watch_set(1);
  s_started = true;
}

// The written pieces of a recording, quarter by quarter (each one set bit
// of its quarter's row words): a written piece often holds what it held (a
// background drawn again) and keeps the newest copy's piece; any other
// takes a free piece (reserved by the caller), and the cell with the piece
// it had goes to out. Only the 64-pixel groups of a piece that the GPU
// wrote in its 64 rows are compared (the rest holds what the newest copy
// holds). The first copy has no pieces to compare: every cell takes one.
// Returns the cells replaced. A recording compares a few hundred pieces and
// copies about half of them, so the loop is built once per way of
// comparing and copying with those steps inline: 32-byte vector steps
// where the processor has them (vram_piece.h), otherwise the library's (its
// size read from memory, so that the copy calls the library's vector copy
// instead of the string move the compiler inlines for a constant size: no
// faster on the machine, and a counted step per word under the instruction
// profiler that measures the idle cost).
// Where a recording takes its next free piece and puts its next replaced
// cell.
struct Cursor {
  Piece* free_end;
  Cell* out;
};

// How a quarter's pieces are compared: whole, one group, or the groups in
// a set.
enum Compare { kWhole, kOneGroup, kSomeGroups };
Compare compare_of(uint32_t groups) {
  // A quarter with rows but no column (not marked so) is compared whole.
  if (groups == 0xFu || groups == 0) return kWhole;
  return (groups & (groups - 1)) == 0 ? kOneGroup : kSomeGroups;
}

// A written piece of the newest copy at slot, src its VRAM: kept when its
// compared groups (one: the first pixel of the one group) hold what VRAM
// holds, otherwise replaced by a copy, the cell with the piece it had going
// to the cursor's list. The first copy has no piece to compare.
template <typename Steps, bool First, Compare C>
inline void take_piece(Piece* slot, const uint16_t* src, uint32_t cell, uint32_t groups, size_t one, Cursor& c) {
  const Piece had = *slot;
  if (!First) {
    const bool same = C == kWhole      ? Steps::same(had, src)
                      : C == kOneGroup ? Steps::same_group(had + one, src + one)
                                       : Steps::same_groups(had, src, groups);
    if (same) return;
  }
  const Piece p = *--c.free_end;
  Steps::copy(p, src);
  *c.out++ = {cell, had};
  *slot = p;
}

size_t one_group_at(uint32_t groups) {
  return groups ? static_cast<size_t>(__builtin_ctz(groups)) * (vram_piece::kGroupBytes / 2) : 0;
}

// The pieces of quarter k of rows 64 i + r for each set bit r of rows, and
// with Pair those of quarter k + 1 beside them (a picture wider than 256
// pixels writes both quarters of its rows: one bit scan serves the two).
// Offsets in bytes from the quarter's first row, so that a piece costs a
// bit scan and two shifts to reach.
template <typename Steps, bool First, Compare C, bool Pair = false, Compare C1 = kWhole>
inline Cursor record_rows(const uint16_t* vram, uint32_t k, uint32_t i, uint64_t rows, uint32_t groups,
                          uint32_t groups1, Cursor c) {
  const uint32_t first_cell = i * 64 * kPieces + k;
  const char* from = reinterpret_cast<const char*>(vram + static_cast<size_t>(first_cell) * kPieceWords);
  char* slots = reinterpret_cast<char*>(s_newest + first_cell);
  static_assert(kRowWords * 2 == 1u << 11 && kPieces * sizeof(Piece) == 1u << 5, "a row's bytes and cells");
  // Held in a register each (left to itself the compiler builds them
  // again from their parts for every piece).
  asm("" : "+r"(from), "+r"(slots));
  const size_t one = C == kOneGroup ? one_group_at(groups) : 0, one1 = C1 == kOneGroup ? one_group_at(groups1) : 0;
  for (; rows; rows &= rows - 1) {
    const uint64_t r = static_cast<uint32_t>(__builtin_ctzll(rows));
    const uint16_t* const src = reinterpret_cast<const uint16_t*>(from + (r << 11));
    Piece* const slot = reinterpret_cast<Piece*>(slots + (r << 5));
    const uint32_t cell = first_cell + static_cast<uint32_t>(r << 2);
    take_piece<Steps, First, C>(slot, src, cell, groups, one, c);
    if (Pair) take_piece<Steps, First, C1>(slot + 1, src + kPieceWords, cell + 1, groups1, one1, c);
  }
  return c;
}

template <typename Steps, bool Pair, Compare C1 = kWhole>
inline Cursor record_rows_as(Compare how, uint32_t k, const uint16_t* vram, uint32_t i, uint64_t rows,
                             uint32_t groups, uint32_t groups1, Cursor c) {
  switch (how) {
    case kWhole: return record_rows<Steps, false, kWhole, Pair, C1>(vram, k, i, rows, groups, groups1, c);
    case kOneGroup: return record_rows<Steps, false, kOneGroup, Pair, C1>(vram, k, i, rows, groups, groups1, c);
    default: return record_rows<Steps, false, kSomeGroups, Pair, C1>(vram, k, i, rows, groups, groups1, c);
  }
}

// Quarters k and k + 1 of row word i.
template <typename Steps>
inline Cursor record_quarters(const uint16_t* vram, uint32_t k, uint32_t i, uint64_t rows, uint64_t rows1,
                              uint32_t groups, uint32_t groups1, Cursor c) {
  const Compare how = compare_of(groups), how1 = compare_of(groups1);
  const uint64_t both = rows & rows1;
  if (both) {
    switch (how1) {
      case kWhole: c = record_rows_as<Steps, true, kWhole>(how, k, vram, i, both, groups, groups1, c); break;
      case kOneGroup: c = record_rows_as<Steps, true, kOneGroup>(how, k, vram, i, both, groups, groups1, c); break;
      default: c = record_rows_as<Steps, true, kSomeGroups>(how, k, vram, i, both, groups, groups1, c); break;
    }
  }
  if (rows & ~both) c = record_rows_as<Steps, false>(how, k, vram, i, rows & ~both, groups, 0, c);
  if (rows1 & ~both) c = record_rows_as<Steps, false>(how1, k + 1, vram, i, rows1 & ~both, groups1, 0, c);
  return c;
}

template <typename Steps>
inline uint32_t record_pieces(const uint16_t* vram, const uint64_t (&written)[kPieces][8], const uint32_t (&columns)[8],
                              Cell* out) {
  Piece* const free_first = s_pool.free_pieces.data();
  Cursor c{free_first + s_pool.free_count, out};
  if (!s_newest[0]) {  // the first copy: every piece
    for (uint32_t k = 0; k < kPieces; ++k)
      for (uint32_t i = 0; i < 8; ++i) c = record_rows<Steps, true, kWhole>(vram, k, i, written[k][i], 0, 0, c);
  } else {
    for (uint32_t k = 0; k < kPieces; k += 2) {
      for (uint32_t i = 0; i < 8; ++i) {
        const uint64_t rows = written[k][i], rows1 = written[k + 1][i];
        if (!(rows | rows1)) continue;
        c = record_quarters<Steps>(vram, k, i, rows, rows1, (columns[i] >> (4 * k)) & 0xFu,
                                   (columns[i] >> (4 * k + 4)) & 0xFu, c);
      }
    }
  }
  s_pool.free_count = static_cast<size_t>(c.free_end - free_first);
  return static_cast<uint32_t>(c.out - out);
}

volatile size_t s_piece_bytes = kPieceWords * 2;
struct LibrarySteps {
  static bool same(const uint16_t* a, const uint16_t* b) { return vram_piece::same_library(a, b); }
  static bool same_groups(const uint16_t* a, const uint16_t* b, uint32_t g) {
    return vram_piece::same_groups_library(a, b, g);
  }
  static bool same_group(const uint16_t* a, const uint16_t* b) {
    return std::memcmp(a, b, vram_piece::kGroupBytes) == 0;
  }
  static void copy(uint16_t* to, const uint16_t* from) { std::memcpy(to, from, s_piece_bytes); }
};
uint32_t record_pieces_library(const uint16_t* vram, const uint64_t (&written)[kPieces][8],
                               const uint32_t (&columns)[8], Cell* out) {
  return record_pieces<LibrarySteps>(vram, written, columns, out);
}

#ifdef TAV_VRAM_PIECE_WIDE
struct WideSteps {
  [[gnu::target("avx2")]] static bool same(const uint16_t* a, const uint16_t* b) { return vram_piece::same_wide(a, b); }
  [[gnu::target("avx2")]] static bool same_groups(const uint16_t* a, const uint16_t* b, uint32_t g) {
    return vram_piece::same_groups_wide(a, b, g);
  }
  [[gnu::target("avx2")]] static bool same_group(const uint16_t* a, const uint16_t* b) {
    return vram_piece::same_group_wide(reinterpret_cast<const __m256i*>(a), reinterpret_cast<const __m256i*>(b));
  }
  [[gnu::target("avx2")]] static void copy(uint16_t* to, const uint16_t* from) { vram_piece::copy_wide(to, from); }
};
// Flattened, so that the steps' vector code sits in the loop.
[[gnu::target("avx2,bmi,bmi2"), gnu::flatten]] uint32_t record_pieces_wide(const uint16_t* vram,
                                                                  const uint64_t (&written)[kPieces][8],
                                                                  const uint32_t (&columns)[8], Cell* out) {
  return record_pieces<WideSteps>(vram, written, columns, out);
}
const bool s_piece_wide = vram_piece::wide_available();
[[gnu::target("popcnt")]] uint32_t count_written_wide(const uint64_t (&written)[kPieces][8]) {
  uint32_t n = 0;
  for (uint32_t k = 0; k < kPieces; ++k)
    for (uint32_t i = 0; i < 8; ++i) n += vram_piece::bit_count_hw(written[k][i]);
  return n;
}
#endif

// The pieces a recording may take: the set bits of its written rows.
uint32_t count_written(const uint64_t (&written)[kPieces][8]) {
#ifdef TAV_VRAM_PIECE_WIDE
  if (s_piece_wide) return count_written_wide(written);
#endif
  uint32_t n = 0;
  for (uint32_t k = 0; k < kPieces; ++k)
    for (uint32_t i = 0; i < 8; ++i) n += vram_piece::bit_count(written[k][i]);
  return n;
}

// Makes the newest copy the current VRAM, replacing only the pieces that
// changed since; a cell that keeps its piece costs nothing. False when the
// pool cannot grow (nothing is replaced then).
bool copy_vram(const uint16_t* vram) {
  // The rows written since the newest copy, by piece (a piece is a quarter
  // of a row).
  uint64_t written[kPieces][8];
  uint32_t columns[8];
  static_assert(kPieces == 4, "the GPU reports the quarters of a row");
  static_assert(kPieceWords * 2 == vram_piece::kBytes, "a piece is the compared unit");
  // Only the software renderer reports every row it writes; after a copy
  // under another renderer every row is taken once more.
  static int s_last_backend = -1;
  const int backend = gr_backend();
  const bool rows_known = gpu_vram_dirty_watch_take_areas(written, columns) && backend == 0 && s_last_backend == 0;
  s_last_backend = backend;
  // A piece may have changed since the newest copy: it was written, or
  // which were written is not known, or there is no copy yet (a copy takes
  // every piece or none).
  const bool every_row = !rows_known || !s_newest[0];
  uint32_t fresh = kCells;
  if (every_row) {
    std::memset(written, 0xFF, sizeof written);
    for (uint32_t& c : columns) c = 0xFFFFu;
  } else {
    fresh = count_written(written);
  }
  if (!s_pool.reserve(fresh)) {
    // Nothing was copied: the next try takes every row again.
    gpu_vram_dirty_watch_set(0);
    gpu_vram_dirty_watch_set(1);
    return false;
  }
  Replaced done{s_recordings + 1, std::move(s_spare_cells)};
  done.cells.clear();
  done.cells.resize(fresh);  // not filled (Cell)
#ifdef TAV_VRAM_PIECE_WIDE
  const uint32_t n = s_piece_wide ? record_pieces_wide(vram, written, columns, done.cells.data())
                                  : record_pieces_library(vram, written, columns, done.cells.data());
#else
  const uint32_t n = record_pieces_library(vram, written, columns, done.cells.data());
#endif
  done.cells.resize(n);
  ++s_recordings;
  if (n != 0) s_replaced.push_back(std::move(done));
  else s_spare_cells = std::move(done.cells);
  return true;
}

// An entry's VRAM in one piece: the newest copy with the replacements of
// the later recordings undone, newest first.
std::vector<uint16_t> entry_vram(const DisplayRingEntry& e) {
  Piece cells[kCells];
  std::memcpy(cells, s_newest, sizeof cells);
  for (auto it = s_replaced.rbegin(); it != s_replaced.rend() && it->recording > e.recording; ++it)
    for (const Cell& c : it->cells) cells[c.cell] = c.had;
  std::vector<uint16_t> v(kVramBytes / 2);
  for (uint32_t c = 0; c < kCells; ++c)
    std::memcpy(v.data() + static_cast<size_t>(c) * kPieceWords, cells[c], kPieceWords * 2);
  return v;
}

// Capture mark.
int s_capture_frozen = 0;
uint64_t s_capture_mark_count = 0, s_capture_mark_frame = 0;
int s_capture_wide_ok = 0;
char s_capture_wide_path[512] = "";


void sync_renderers() {
  const DebugHostHooks* h = debug_host();
  if (h && h->sync_renderers) h->sync_renderers();
}

void span(uint32_t* lo, uint32_t* hi, int* valid) {
  *lo = *hi = 0;
  *valid = 0;
  if (!s_started) return;
  for (const DisplayRingEntry& e : s_disp_ring) {
    if (!e.valid) continue;
    if (*valid == 0 || e.frame < *lo) *lo = e.frame;
    if (*valid == 0 || e.frame > *hi) *hi = e.frame;
    ++*valid;
  }
}

// The entry of a request's frame, or the error text.
const DisplayRingEntry* entry_for(const char* line, int* frame, char* path, size_t size, const char** why) {
  *frame = json_get_int(line, "frame", -1);
  if (*frame < 0) return *why = "missing frame", nullptr;
  if (!json_get_str(line, "path", path, size) || !path[0]) return *why = "missing path", nullptr;
  if (!s_started) return *why = "display ring not started", nullptr;
  const DisplayRingEntry& e = s_disp_ring[static_cast<uint32_t>(*frame) & (kEntries - 1)];
  if (!e.valid || e.frame != static_cast<uint32_t>(*frame)) return *why = "frame not in display ring", nullptr;
  if (!plat_path_stays_below(path)) return *why = "path must stay inside the dumps folder", nullptr;
  return &e;
}

struct Png {
  const uint8_t* rgb;
  int w, h;
};
int write_png(FILE* f, void* c) {
  const Png& p = *static_cast<const Png*>(c);
  return png_write_channels(f, p.rgb, p.w, p.h, 3);
}
struct Raw {
  const uint16_t* words;
  size_t n;
};
int write_raw(FILE* f, void* c) {
  const Raw& r = *static_cast<const Raw*>(c);
  // VRAM words are little-endian on the host as in the file.
  return std::fwrite(r.words, 2, r.n, f) == r.n ? 1 : 0;
}

void handle_display_ring_stats(int id, const char*) {
  sync_renderers();
  uint32_t lo, hi;
  int valid;
  span(&lo, &hi, &valid);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"capacity\":%u,\"valid\":%d,\"oldest_frame\":%u,\"newest_frame\":%u}",
                        id, kEntries, valid, lo, hi);
}

void handle_display_ring_get(int id, const char* line) {
  sync_renderers();
  int frame;
  char path[512];
  const char* why = nullptr;
  const DisplayRingEntry* e = entry_for(line, &frame, path, sizeof path, &why);
  if (!e) return debug_reply_error(id, why);
  const int w = static_cast<int>(std::min<uint32_t>(e->info.width, 640));
  const int h = static_cast<int>(std::min<uint32_t>(e->info.height, 512));
  const std::vector<uint16_t> vram = entry_vram(*e);
  std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
      gpu_display_pixel_rgb_in(vram.data(), &e->info, static_cast<uint32_t>(x), static_cast<uint32_t>(y), p, p + 1,
                               p + 2);
    }
  Png png{rgb.data(), w, h};
  if (!plat_file_write_below(debug_dumps_folder(), path, write_png, &png)) return debug_reply_error(id, "png encode failed");
  char esc[1100];
  json_escape_string(esc, sizeof esc, path);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%d,\"path\":\"%s\",\"width\":%u,\"height\":%u,\"depth24\":%d}",
                        id, frame, esc, static_cast<unsigned>(w), static_cast<unsigned>(h), e->info.depth24 ? 1 : 0);
}

void handle_display_ring_aux(int id, const char* line) {
  sync_renderers();
  int frame;
  char path[512];
  const char* why = nullptr;
  const DisplayRingEntry* e = entry_for(line, &frame, path, sizeof path, &why);
  if (!e) return debug_reply_error(id, why);
  const std::vector<uint16_t> vram = entry_vram(*e);
  Raw raw{vram.data(), vram.size()};
  if (!plat_file_write_below(debug_dumps_folder(), path, write_raw, &raw)) return debug_reply_error(id, "cannot open file");
  char esc[1100];
  json_escape_string(esc, sizeof esc, path);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%d,\"path\":\"%s\",\"vram_words\":%u}", id, frame, esc,
                        static_cast<unsigned>(raw.n));
}

void handle_present_image_ring_stats(int id, const char*) {
  sync_renderers();
  uint32_t lo, hi, slo, shi;
  int count;
  present_image_ring_span(&lo, &hi, &count);
  present_image_ring_sequence_span(&slo, &shi);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"oldest\":%u,\"newest\":%u,\"count\":%d,\"oldest_sequence\":%u,"
                        "\"newest_sequence\":%u,\"frozen\":%d,\"capacity\":%d,\"height\":%d}",
                        id, lo, hi, count, slo, shi, present_image_ring_frozen(), PRESENT_IMAGE_RING_CAPACITY,
                        PRESENT_IMAGE_RING_HEIGHT);
}

void handle_present_image_ring_get(int id, const char* line) {
  sync_renderers();
  char path[512];
  const int frame = json_get_int(line, "frame", -1), seq = json_get_int(line, "sequence", -1);
  if ((frame < 0 && seq < 0) || !json_get_str(line, "path", path, sizeof path) || !path[0])
    return debug_reply_error(id, "need frame or sequence and path");
  uint8_t* rgb = nullptr;
  int w = 0, h = 0;
  uint32_t got = static_cast<uint32_t>(frame);
  const int found = seq >= 0 ? present_image_ring_get_sequence_rgb(static_cast<uint32_t>(seq), &rgb, &w, &h, &got)
                             : present_image_ring_get_rgb(static_cast<uint32_t>(frame), &rgb, &w, &h);
  if (!found) return debug_reply_error(id, "image not in presented-image ring");
  Png png{rgb, w, h};
  const bool ok = plat_path_stays_below(path) && plat_file_write_below(debug_dumps_folder(), path, write_png, &png);
  std::free(rgb);
  if (!ok) return debug_reply_error(id, "png write failed");
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%u,\"sequence\":%d,\"width\":%d,\"height\":%d}", id, got,
                        seq >= 0 ? seq : -1, w, h);
}

void handle_capture_mark(int id, const char* line) {
  char op[16] = "status";
  json_get_str(line, "op", op, sizeof op);
  if (std::strcmp(op, "mark") == 0) {
    if (!s_capture_frozen) {
      const uint64_t f = s_frame_count;
      ++s_capture_mark_count;
      s_capture_mark_frame = f;
      std::snprintf(s_capture_wide_path, sizeof s_capture_wide_path, "capture_mark_%llu_wide.png",
                    static_cast<unsigned long long>(f));
      sync_renderers();
      // This build draws no native-wide frame, so there is no wide picture.
      s_capture_wide_ok = 0;
      s_capture_frozen = 1;
      gpu_gp0_ring_set_frozen(1);
      gpu_timeline_set_frozen(1);
      present_image_ring_set_frozen(1);
    }
  } else if (std::strcmp(op, "release") == 0) {
    s_capture_frozen = 0;
    gpu_gp0_ring_set_frozen(0);
    gpu_timeline_set_frozen(0);
    present_image_ring_set_frozen(0);
  } else if (std::strcmp(op, "status") != 0) {
    return debug_reply_error(id, "op must be status|mark|release");
  }
  uint32_t gp0_lo = 0, gp0_hi = 0;
  gpu_gp0_ring_frame_span(&gp0_lo, &gp0_hi);
  sync_renderers();
  uint32_t lo, hi;
  int valid;
  span(&lo, &hi, &valid);
  char esc[1100];
  json_escape_string(esc, sizeof esc, s_capture_wide_path);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frozen\":%d,\"mark_frame\":%llu,\"count\":%llu,\"wide_path\":\"%s\","
                        "\"wide_ok\":%d,\"display_ring\":[%u,%u],\"gp0_ring\":[%u,%u],\"frame\":%llu}",
                        id, s_capture_frozen, static_cast<unsigned long long>(s_capture_mark_frame),
                        static_cast<unsigned long long>(s_capture_mark_count), esc, s_capture_wide_ok, lo, hi, gp0_lo,
                        gp0_hi, static_cast<unsigned long long>(s_frame_count));
}

}  // namespace

// Once per host frame, before the frame counter moves on.
void debug_server_record_display_frame() {
  if (s_mode < 0) {
    const int choice = psx_env_choice(PSX_ENV_DISPLAY_RING);
    s_mode = choice < 0 ? 2 : choice;
  }
  if (s_mode == 0 || s_capture_frozen) return;
  if (s_mode == 2) {
    if (!debug_server_listening()) return;
    const DebugHostHooks* h = debug_host();
    if (h && h->render_thread_active && h->render_thread_active()) return;
  }
  if (!s_started) start_ring();
  DisplayRingEntry& e = s_disp_ring[s_frame_count & (kEntries - 1)];
  e.frame = static_cast<uint32_t>(s_frame_count);
  e.valid = 0;
  e.recording = kNoRecording;
  GpuDisplayInfo d{};
  gpu_get_display_info(&d);
  if (!d.disabled && d.width != 0 && d.height != 0) {
    gpu_timeline_note_event(GPU_TL_DISP_CAPTURE, 0, d.display_y << 16 | d.display_x);
    e.info = d;
    const uint16_t* vram = gpu_get_vram();
    if (vram && copy_vram(vram)) {
      e.recording = s_recordings;
      e.valid = 1;
    }
  }
  let_go();
}

extern const DebugCommand kDisplayRingCommands[] = {
    {"display_ring_stats", handle_display_ring_stats},
    {"display_ring_get", handle_display_ring_get},
    {"display_ring_aux", handle_display_ring_aux},
    {"present_image_ring_stats", handle_present_image_ring_stats},
    {"present_image_ring_get", handle_present_image_ring_get},
    {"capture_mark", handle_capture_mark},
    {nullptr, nullptr},
};
