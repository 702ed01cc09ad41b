// Disc image reader: track layout of cue sheets, bare images and CHDs, and
// sector reads by LBA.
#include "disc/iso_reader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "chd_file.h"
#include "disc_file.h"
#include "disc/cue_sheet.h"

namespace fs = std::filesystem;

namespace PS1 {

// Positions beyond this are not a CD; a layout that reaches it is refused
// (the flat interface addresses sectors with an int).
constexpr uint64_t kMaxLayoutSectors = 0x7FFFFFFF;

// Open CHD with a cache of one decoded hunk. While cached_hunk is not negative, hunk holds exactly
// that hunk's bytes; neighbouring sectors then need no second decode. Reads change this state, so
// two threads must not read through it at the same time.
struct CHDState {
  ChdFile file;
  uint32_t hunk_bytes = 0;
  uint32_t frames_per_hunk = 0;
  // 64 bits wide, so -1 cannot be mistaken for a hunk number.
  int64_t cached_hunk = -1;
  uint32_t total_sectors = 0;
  std::vector<uint8_t> hunk;
  std::vector<CHDSpan> spans;
};

namespace {

// Mode 1 user data follows 12 sync bytes and a 4-byte header; the other modes get 24, which also
// skips the 8-byte subheader.
uint32_t user_data_offset(CHDTrackMode m) {
  return (m == CHDTrackMode::Mode1 || m == CHDTrackMode::Mode1Raw) ? 16 : 24;
}

// Names must match exactly. On false *mode is left alone and OpenChd refuses the image.
bool chd_mode_from_type(const char* type, CHDTrackMode* mode) {
  static const struct {
    const char* name;
    CHDTrackMode mode;
  } kTypes[] = {
      {"MODE1", CHDTrackMode::Mode1},          {"MODE1_RAW", CHDTrackMode::Mode1Raw},
      {"MODE2", CHDTrackMode::Mode2},          {"MODE2_FORM1", CHDTrackMode::Mode2Form1},
      {"MODE2_FORM2", CHDTrackMode::Mode2Form2}, {"MODE2_FORM_MIX", CHDTrackMode::Mode2FormMix},
      {"MODE2_RAW", CHDTrackMode::Mode2Raw},   {"AUDIO", CHDTrackMode::Audio},
  };
  for (const auto& t : kTypes)
    if (std::strcmp(type, t.name) == 0) {
      *mode = t.mode;
      return true;
    }
  return false;
}

// Fetches one 2352-byte sector: LBA to span, span to frame, frame to hunk. out must hold
// kRawSectorBytes; mode_out may be null.
bool read_chd_raw(CHDState& s, uint32_t lba, uint8_t* out, CHDTrackMode* mode_out) {
  const CHDSpan* span = nullptr;
  // Testing lba - first_lba against count avoids a sum that could overflow near the top of the
  // range.
  for (const CHDSpan& sp : s.spans)
    if (lba >= sp.first_lba && lba - sp.first_lba < sp.count) {
      span = &sp;
      break;
    }
  if (!span) return false;
  if (mode_out) *mode_out = span->mode;
  // A pregap that the file does not store reads as zeros.
  if (!span->has_data) {
    std::memset(out, 0, kRawSectorBytes);
    return true;
  }
  const uint64_t frame = span->first_frame + (lba - span->first_lba);
  // With 8 frames per hunk, frame 21 is in hunk 2 at position 5.
  const uint64_t hunk = frame / s.frames_per_hunk;
  if (hunk >= (uint64_t{1} << 32)) return false;
  if (static_cast<int64_t>(hunk) != s.cached_hunk) {
    if (!s.file.read_hunk(static_cast<uint32_t>(hunk), s.hunk.data())) {
      // A failed read may have overwritten part of the buffer, so the cache is marked empty;
      // otherwise the previous hunk would be served from damaged bytes.
      s.cached_hunk = -1;
      return false;
    }
    s.cached_hunk = static_cast<int64_t>(hunk);
  }
  // Frames lie kChdFrameBytes apart in the hunk, and just the leading sector part is copied.
  std::memcpy(out, &s.hunk[(frame % s.frames_per_hunk) * kChdFrameBytes], kRawSectorBytes);
  // CHD stores audio samples high byte first; swapping each pair gives the low-byte-first order of
  // a BIN file.
  if (span->mode == CHDTrackMode::Audio)
    for (uint32_t i = 0; i + 1 < kRawSectorBytes; i += 2) std::swap(out[i], out[i + 1]);
  return true;
}

// Decides whether a file holds raw sectors: from the cue's sector size when
// it gives one, else from the sync pattern at its start.
bool stored_file_is_raw(const DiscFile& f, uint64_t size, int hint, bool* raw) {
  if (hint == 2048 || hint == 2352) {
    *raw = hint == 2352;
    return true;
  }
  // Sync patterns mark data sectors, so audio files depend on the cue's sector size above. A file
  // too short to hold the pattern is judged by whether its size is a multiple of 2352.
  uint8_t head[12];
  const size_t got = f.read_at(0, head, sizeof head);
  *raw = got == sizeof head ? std::memcmp(head, kCdSync, sizeof head) == 0 : size % kRawSectorBytes == 0;
  return true;
}

// The cue's sector size for file i: 0 when none is given, -1 when the
// tracks disagree or give the unsupported 2336.
int sector_size_hint(const std::vector<TavrunV4::CueTrack>& tracks, size_t i) {
  int hint = 0;
  for (const auto& t : tracks) {
    // Tracks of other files and tracks without a size have no say. Two tracks of 2352 give 2352;
    // one of 2352 and one of 2048 give -1.
    if (t.file_index != i || t.sector_size == 0) continue;
    if (hint != 0 && hint != t.sector_size) return -1;
    hint = t.sector_size;
  }
  return hint == 2336 ? -1 : hint;
}

}  // namespace

ISOReader::ISOReader() = default;
ISOReader::~ISOReader() { Close(); }

// Close must come first to release a half-built layout. It leaves last_error_ alone, so the reason
// stays readable afterwards.
bool ISOReader::Fail(const std::string& why) {
  Close();
  last_error_ = why;
  return false;
}

// Returns the object to its unopened state and drops the track files or the CHD. last_error_ is
// kept on purpose, and Open clears it itself.
void ISOReader::Close() {
  open_ = false;
  volume_id_.clear();
  bin_path_.clear();
  root_lba_ = root_size_ = 0;
  tracks_.clear();
  segments_.clear();
  spans_.clear();
  sector_count_ = 0;
  chd_.reset();
  layout_warnings_.clear();
}

// Opens the track files, lays them out as spans over one run of LBAs, then looks for the file
// system. Whatever was open before is closed, even if the new path fails.
bool ISOReader::Open(const std::string& path) {
  Close();
  last_error_.clear();
  const fs::path p(path);
  // The type is checked before anything is parsed or opened, so a folder or a device gets a clear
  // message.
  const int kind = disc_path_kind(p);
  if (kind == 0) return Fail("the disc image does not exist");
  if (kind != 1) return Fail("the disc image is not a regular file");
  if (TavrunV4::path_has_extension_ci(p, ".chd")) return OpenChd(path);

  std::vector<std::string> files;
  std::vector<TavrunV4::CueTrack> cue_tracks;
  if (TavrunV4::path_has_extension_ci(p, ".cue")) {
    TavrunV4::CueSheet sheet = TavrunV4::parse_cue_sheet(p);
    if (!sheet.opened) return Fail("the cue sheet cannot be read");
    if (sheet.files.empty()) return Fail("the cue sheet names no FILE");
    if (sheet.has_non_binary_file()) return Fail("the cue sheet names a FILE that is not BINARY");
    // Each FILE is added in order or the open fails, because a track's file_index is used as an
    // index into files and segments_.
    for (const auto& f : sheet.files) {
      if (f.resolved.empty() && f.link_leads_outside)
        return Fail("the cue sheet's file " + f.name + " is a link that leads outside the cue's folder");
      if (f.resolved.empty()) return Fail("the cue sheet names a file outside its folder: " + f.name);
      files.push_back(f.resolved.string());
    }
    cue_tracks = std::move(sheet.tracks);
  } else {
    files.push_back(path);
  }

  for (size_t i = 0; i < files.size(); ++i) {
    BinSegment seg;
    seg.path = files[i];
    seg.file = std::make_unique<DiscFile>();
    std::string reason;
    if (!seg.file->open(files[i], &reason)) return Fail("track file " + files[i] + ": " + reason);
    const uint64_t size = seg.file->size();
    if (size < 1) return Fail("track file " + files[i] + " is empty");
    const int hint = sector_size_hint(cue_tracks, i);
    if (hint < 0) return Fail("track file " + files[i] + " has conflicting or unsupported sector sizes");
    stored_file_is_raw(*seg.file, size, hint, &seg.raw);
    // Division drops an incomplete last sector: 23620 raw bytes count as 10 sectors.
    const uint64_t sectors = size / (seg.raw ? kRawSectorBytes : kCookedSectorBytes);
    // This check has to precede the cast, since seg.sectors holds 32 bits.
    if (sectors > kMaxLayoutSectors) return Fail("track file " + files[i] + " is larger than any disc");
    seg.sectors = static_cast<int32_t>(sectors);
    segments_.push_back(std::move(seg));
  }

  // L is the next free LBA. Spans are appended at L without gaps, so L ends as the disc's sector
  // count.
  uint64_t L = 0;
  bool too_long = false;
  // Appends count sectors, taken from file seg beginning at its sector first, or silence when seg
  // is -1. An empty span is skipped, and too_long is set before the 32-bit casts could lose bits.
  auto add_span = [&](uint64_t count, int32_t seg, uint32_t first) {
    if (count == 0) return;
    if (L + count > kMaxLayoutSectors) {
      too_long = true;
      return;
    }
    spans_.push_back(BinSpan{static_cast<uint32_t>(L), static_cast<uint32_t>(count), seg, first});
    L += count;
  };
  for (size_t i = 0; i < segments_.size() && !too_long; ++i) {
    const int64_t S = segments_[i].sectors;
    segments_[i].first_lba = static_cast<int32_t>(L);
    // w is the first sector of this file not yet placed. Take 1000 sectors, track 1 at 0, and
    // track 2 with INDEX 00 at 600 and INDEX 01 at 750: track 2 first places sectors 0 to 599,
    // gets pregap_lba 600 and start_lba 750, and the remaining 400 sectors are placed after the
    // loop.
    int64_t w = 0;
    for (size_t ti = 0; ti < cue_tracks.size() && !too_long; ++ti) {
      const auto& t = cue_tracks[ti];
      if (t.file_index != i) continue;
      const int64_t s = t.has_index00 ? t.index00 : t.index01;
      // m is where the track's part of the file begins, held between w and S so that no sector is
      // placed twice or beyond the file.
      const int64_t m = std::min<int64_t>(std::max<int64_t>(s, w), S);
      // A track that starts where its file has no sector left: the file
      // was cut short (a copy that stopped early). Its start is kept
      // where the cue sheet puts it; reads there fail.
      if (t.index01 >= S) {
        const uint64_t size = segments_[i].file->size();
        layout_warnings_.push_back("track " + std::to_string(t.number) + " starts at sector " +
                                   std::to_string(t.index01) + " of " + segments_[i].path + ", which holds " +
                                   std::to_string(S) + " sectors (" + std::to_string(size) + " bytes)");
      }
      if (w < m) add_span(static_cast<uint64_t>(m - w), static_cast<int32_t>(i), static_cast<uint32_t>(w));
      CDTrack track;
      track.number = t.number;
      track.audio = t.audio;
      track.pregap_lba = static_cast<uint32_t>(L);
      // A PREGAP is not in the file, so it becomes a silent span and pushes the following sectors
      // back. It is added after pregap_lba is taken and before the start is worked out.
      if (t.pregap > 0) add_span(static_cast<uint64_t>(t.pregap), -1, 0);
      // The stored stretch from INDEX 00 to INDEX 01 belongs to the pregap, so the start lies that
      // much further on.
      const uint64_t start = t.index01 > m ? L + static_cast<uint64_t>(t.index01 - m) : L;
      if (start > kMaxLayoutSectors) too_long = true;
      track.start_lba = static_cast<uint32_t>(start);
      tracks_.push_back(track);
      // A POSTGAP must follow the track's own sectors. They are placed now, up to the next track
      // in the same file, instead of being left to the next pass.
      if (t.postgap > 0) {
        int64_t e = S;
        for (size_t nj = ti + 1; nj < cue_tracks.size(); ++nj)
          if (cue_tracks[nj].file_index == i) {
            const auto& n = cue_tracks[nj];
            e = std::min<int64_t>(std::max<int64_t>(n.has_index00 ? n.index00 : n.index01, m), S);
            break;
          }
        if (m < e) add_span(static_cast<uint64_t>(e - m), static_cast<int32_t>(i), static_cast<uint32_t>(m));
        add_span(static_cast<uint64_t>(t.postgap), -1, 0);
        w = e;
      } else {
        w = m;
      }
    }
    if (w < S) add_span(static_cast<uint64_t>(S - w), static_cast<int32_t>(i), static_cast<uint32_t>(w));
  }
  if (too_long) return Fail("the cue sheet lays out more sectors than any disc holds");

  sector_count_ = static_cast<uint32_t>(L);
  // A track laid out past the last sector (its INDEX 01 behind an earlier
  // track's in the same file, whose span took its sectors) holds nothing;
  // it is kept where the sheet puts it and said so, as a cut-short one is.
  for (const CDTrack& t : tracks_) {
    if (t.start_lba < sector_count_) continue;
    // This must stay the same as the opening of the warning built in the layout loop; the prefix
    // comparison uses it to avoid warning twice about one track.
    const std::string head = "track " + std::to_string(t.number) + " starts at sector ";
    bool warned = false;
    for (const std::string& w : layout_warnings_) warned = warned || w.rfind(head, 0) == 0;
    if (!warned)
      layout_warnings_.push_back(head + std::to_string(t.start_lba) + ", past the " + std::to_string(sector_count_) +
                                 " sectors the sheet lays out");
  }
  // A bare image has no track list and is given one data track at LBA 0.
  if (tracks_.empty()) tracks_.push_back(CDTrack{1, false, 0, 0});
  bin_path_ = segments_.front().path;
  // open_ must be set first, because ParseVolumeDescriptor uses ReadSector, which refuses while
  // closed. A disc without a descriptor stays open for sector reads; its root LBA of 0 makes the
  // file listings empty.
  open_ = true;
  if (!ParseVolumeDescriptor()) {
    volume_id_.clear();
    root_lba_ = root_size_ = 0;
  }
  return true;
}

// Builds the CHD state in a local object and hands it over at the end, so a failure on the way
// frees it. Tracks go straight into tracks_, which Fail clears.
bool ISOReader::OpenChd(const std::string& path) {
  auto st = std::make_unique<CHDState>();
  if (!st->file.open(path)) return Fail(st->file.error());
  const uint32_t hb = st->file.hunk_bytes();
  // Frames must not straddle hunks, since read_chd_raw copies a sector out of a single one.
  if (hb == 0 || hb % kChdFrameBytes != 0) return Fail("CHD hunk size is not a whole number of CD frames");
  st->hunk_bytes = hb;
  st->frames_per_hunk = hb / kChdFrameBytes;
  st->hunk.assign(hb, 0);
  const uint64_t total_frames = uint64_t{st->file.hunk_count()} * st->frames_per_hunk;

  // U counts disc sectors and F counts frames stored in the CHD. They drift apart, because
  // unstored pregaps advance U alone and padding advances F alone.
  uint64_t U = 0, F = 0;
  for (int t = 0; t < kChdMaxTracks; ++t) {
    std::string text;
    // The newer CHT2 entry is tried first, then CHTR. The first index with neither ends the track
    // list.
    ChdFile::Meta r = st->file.metadata(chd_tag('C', 'H', 'T', '2'), static_cast<uint32_t>(t), &text, 255);
    bool v2 = r == ChdFile::Meta::Found;
    if (!v2) {
      if (r == ChdFile::Meta::Error) return Fail(st->file.error());
      r = st->file.metadata(chd_tag('C', 'H', 'T', 'R'), static_cast<uint32_t>(t), &text, 255);
      if (r == ChdFile::Meta::NotFound) break;
      if (r == ChdFile::Meta::Error) return Fail(st->file.error());
    }
    int track = 0, frames = 0, pregap = 0, postgap = 0;
    char type[64] = {}, subtype[64] = {}, pgtype[64] = {}, pgsub[64] = {};
    if (v2) {
      // The width 63 leaves room for the terminator in the 64-byte arrays. A CHTR entry has no gap
      // fields, so its pregap stays 0.
      if (std::sscanf(text.c_str(), "TRACK:%d TYPE:%63s SUBTYPE:%63s FRAMES:%d PREGAP:%d PGTYPE:%63s PGSUB:%63s POSTGAP:%d",
                      &track, type, subtype, &frames, &pregap, pgtype, pgsub, &postgap) != 8)
        return Fail("CHD track metadata is malformed: " + text);
    } else if (std::sscanf(text.c_str(), "TRACK:%d TYPE:%63s SUBTYPE:%63s FRAMES:%d", &track, type, subtype,
                           &frames) != 4) {
      return Fail("CHD track metadata is malformed: " + text);
    }
    // Numbers must run 1, 2, 3 in order, which keeps tracks_ in disc order.
    if (track != t + 1) return Fail("CHD track metadata is out of sequence");
    if (frames < 1) return Fail("CHD track has no frames");
    CHDTrackMode mode;
    if (!chd_mode_from_type(type, &mode)) return Fail(std::string("CHD track type ") + type + " is not supported");
    // Frames beyond the hunks would only fail later, sector by sector; a
    // layout that claims more than the file holds is refused here.
    if (F + static_cast<uint64_t>(frames) > total_frames || U + frames + (pregap > 0 ? pregap : 0) > kChdMaxFrames)
      return Fail("CHD track metadata claims more frames than the image holds");
    CDTrack tr;
    tr.number = track;
    tr.audio = mode == CHDTrackMode::Audio;
    tr.pregap_lba = static_cast<uint32_t>(U);
    uint64_t data_first = U;
    // A leading V means that the pregap is stored within the track's frames. With U = 1000, pregap
    // 150 and 5000 frames, the start is 1150 and the next track begins at 6000. Without it, 150
    // silent sectors come first, the frames begin at 1150 and the next track at 6150.
    if (pregap > 0 && (pgtype[0] == 'V' || pgtype[0] == 'v')) {
      tr.start_lba = static_cast<uint32_t>(U + std::min(pregap, frames));
    } else if (pregap > 0) {
      st->spans.push_back(CHDSpan{static_cast<uint32_t>(U), static_cast<uint32_t>(pregap), 0, mode, false});
      data_first = U + static_cast<uint64_t>(pregap);
      tr.start_lba = static_cast<uint32_t>(data_first);
    } else {
      tr.start_lba = static_cast<uint32_t>(U);
    }
    st->spans.push_back(CHDSpan{static_cast<uint32_t>(data_first), static_cast<uint32_t>(frames), F, mode, true});
    tracks_.push_back(tr);
    U = data_first + static_cast<uint64_t>(frames);
    // Tracks are padded to a multiple of four frames in a CHD: a track of 10 frames from 0 puts
    // the next at 12.
    F = (F + static_cast<uint64_t>(frames) + 3) & ~uint64_t{3};
  }
  if (tracks_.empty()) return Fail("CHD has no track metadata");
  st->total_sectors = static_cast<uint32_t>(U);
  bin_path_ = path;
  chd_ = std::move(st);
  open_ = true;
  if (!ParseVolumeDescriptor()) {
    volume_id_.clear();
    root_lba_ = root_size_ = 0;
  }
  return true;
}

// Returns null for an LBA outside the layout. Spans do not overlap, so the first match is the one.
const BinSpan* ISOReader::SpanForLBA(uint32_t lba) const {
  for (const BinSpan& s : spans_)
    if (lba >= s.first_lba && lba - s.first_lba < s.count) return &s;
  return nullptr;
}

// Delivers 2048 bytes of user data. On false the buffer's contents must not be used, because a
// short read may have filled part of it.
bool ISOReader::ReadSector(uint32_t lba, uint8_t* buffer) {
  if (!open_ || !buffer) return false;
  if (chd_) {
    uint8_t raw[kRawSectorBytes];
    CHDTrackMode mode;
    if (!read_chd_raw(*chd_, lba, raw, &mode)) return false;
    std::memcpy(buffer, raw + user_data_offset(mode), kCookedSectorBytes);
    return true;
  }
  const BinSpan* s = SpanForLBA(lba);
  if (!s) return false;
  // Segment -1 is a gap from the cue sheet; it has to be handled before the value serves as an
  // index.
  if (s->segment < 0) {
    std::memset(buffer, 0, kCookedSectorBytes);
    return true;
  }
  const BinSegment& seg = segments_[static_cast<size_t>(s->segment)];
  // For a span at LBA 750 that begins at file sector 600, LBA 760 is sector 610. Its data lies at
  // 610 * 2352 + 24 = 1434744 in a raw file and at 610 * 2048 = 1249280 otherwise.
  const uint64_t n = uint64_t{lba - s->first_lba} + s->first_sector;
  // Raw sectors are read as Mode 2: user data after sync, header and subheader.
  const uint64_t off = seg.raw ? n * kRawSectorBytes + 24 : n * kCookedSectorBytes;
  return seg.file->read_at(off, buffer, kCookedSectorBytes) == kCookedSectorBytes;
}

// Delivers the full 2352 bytes, so buffer must be that large.
bool ISOReader::ReadRawSector(uint32_t lba, uint8_t* buffer) {
  if (!open_ || !buffer) return false;
  if (chd_) return read_chd_raw(*chd_, lba, buffer, nullptr);
  const BinSpan* s = SpanForLBA(lba);
  if (!s) return false;
  if (s->segment < 0) {
    std::memset(buffer, 0, kRawSectorBytes);
    return true;
  }
  const BinSegment& seg = segments_[static_cast<size_t>(s->segment)];
  // A file with 2048-byte sectors has no sync or header to return, so the read fails rather than
  // making them up.
  if (!seg.raw) return false;
  const uint64_t n = uint64_t{lba - s->first_lba} + s->first_sector;
  return seg.file->read_at(n * kRawSectorBytes, buffer, kRawSectorBytes) == kRawSectorBytes;
}

uint32_t ISOReader::GetSectorCount() const {
  if (!open_) return 0;
  return chd_ ? chd_->total_sectors : sector_count_;
}

// An unknown track gives 0, the same as a track that starts at 0. Callers should stay within 1 to
// TrackCount.
uint32_t ISOReader::TrackStartLBA(int track) const {
  for (const CDTrack& t : tracks_)
    if (t.number == track) return t.start_lba;
  return 0;
}

uint32_t ISOReader::TrackPregapLBA(int track) const {
  for (const CDTrack& t : tracks_)
    if (t.number == track) return t.pregap_lba;
  return 0;
}

bool ISOReader::TrackIsAudio(int track) const {
  for (const CDTrack& t : tracks_)
    if (t.number == track) return t.audio;
  return false;
}

// Reads the little-endian half of an ISO9660 field that stores the number in both byte orders.
// Working by bytes makes alignment and host order irrelevant; 10 01 00 00 gives 272.
uint32_t ISOReader::Read733(const uint8_t* f) {
  return uint32_t(f[0]) | (uint32_t(f[1]) << 8) | (uint32_t(f[2]) << 16) | (uint32_t(f[3]) << 24);
}

// Takes the volume name and root directory from sector 16. The root's record begins at offset 156,
// so its extent is at 158 and its size at 166. Nothing is changed when the sector is not a primary
// descriptor.
bool ISOReader::ParseVolumeDescriptor() {
  uint8_t s[kCookedSectorBytes];
  if (!ReadSector(16, s) || s[0] != 1 || std::memcmp(s + 1, "CD001", 5) != 0) return false;
  volume_id_.clear();
  for (int i = 40; i < 72; ++i)
    if (s[i] != 0x00 && s[i] != 0x20) volume_id_ += static_cast<char>(s[i]);
  root_lba_ = Read733(s + 158);
  root_size_ = Read733(s + 166);
  return true;
}

// Answers for a path without mounting it, using the same helpers as Open so that both agree on the
// format. For a cue sheet only the first FILE is examined; on false *raw has no meaning.
bool ISOReader::FirstFileIsRaw(const std::string& path, bool* raw) {
  if (!raw) return false;
  std::string file = path;
  int hint = 0;
  if (TavrunV4::path_has_extension_ci(fs::path(path), ".cue")) {
    const TavrunV4::CueSheet sheet = TavrunV4::parse_cue_sheet(fs::path(path));
    if (!sheet.opened || sheet.files.empty() || sheet.files[0].resolved.empty()) return false;
    file = sheet.files[0].resolved.string();
    hint = sector_size_hint(sheet.tracks, 0);
    if (hint < 0) return false;
  }
  DiscFile f;
  if (!f.open(file) || f.size() < 1) return false;
  return stored_file_is_raw(f, f.size(), hint, raw);
}

}  // namespace PS1
