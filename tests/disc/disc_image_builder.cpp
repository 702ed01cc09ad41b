/*
 * Builds small disc images in memory for tests and writes them to temporary folders. Files are
 * laid into a volume of 2048-byte sectors, which the raw track functions wrap one by one into
 * 2352-byte sectors with headers and error codes. make_two_track_disc chains these steps and adds
 * an audio track and a cue sheet. make_chd appends header, metadata, compressed hunks and hunk map
 * to one growing buffer, whose size at each step gives the file offsets.
 */
#include "disc_image_builder.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <stdexcept>
#include <unistd.h>

#include "cd_image.h"
#include "disc/cd_sector.h"

namespace fs = std::filesystem;

namespace discfix {
namespace {

// Sectors 16 to 19 hold the two volume descriptors and the two path tables, so 20 is the first
// free one. The path tables store this number in a single byte, so it must stay below 256.
constexpr uint32_t kRootLba = 20;

// Stores v little-endian and then big-endian in eight bytes: 20 becomes 14 00 00 00 00 00 00 14.
void put733(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    p[i] = static_cast<uint8_t>(v >> (8 * i));
    p[7 - i] = static_cast<uint8_t>(v >> (8 * i));
  }
}
void put723(uint8_t* p, uint16_t v) {
  p[0] = p[3] = static_cast<uint8_t>(v);
  p[1] = p[2] = static_cast<uint8_t>(v >> 8);
}

// Records must have an even length: README.TXT;1 has 12 characters, 33 + 12 = 45, stored as 46.
// The length field is one byte, which limits id to 221 characters. The length depends on id alone,
// and build_iso9660 relies on that.
Bytes dir_record(const std::string& id, uint32_t lba, uint32_t size, bool dir) {
  const size_t idlen = id.size();
  size_t len = 33 + idlen;
  if (len & 1) ++len;
  Bytes r(len, 0);
  r[0] = static_cast<uint8_t>(len);
  put733(&r[2], lba);
  put733(&r[10], size);
  r[18] = 99;  // 1999
  r[19] = 1;
  r[20] = 1;
  r[25] = dir ? 0x02 : 0x00;
  put723(&r[28], 1);
  r[32] = static_cast<uint8_t>(idlen);
  std::memcpy(&r[33], id.data(), idlen);
  return r;
}

// Lays records into whole sectors: a record never crosses a sector boundary.
Bytes dir_extent(const std::vector<Bytes>& records) {
  std::vector<size_t> at;
  size_t pos = 0;
  for (const Bytes& r : records) {
    // With pos at 2040, a 46-byte record would end at 2086, so it moves to 2048. The gap stays
    // zero, and a zero length byte tells a reader to go on to the next sector.
    if (pos % 2048 + r.size() > 2048) pos = (pos / 2048 + 1) * 2048;
    at.push_back(pos);
    pos += r.size();
  }
  Bytes out(std::max<size_t>((pos + 2047) / 2048, 1) * 2048, 0);
  for (size_t i = 0; i < records.size(); ++i) std::copy(records[i].begin(), records[i].end(), out.begin() + static_cast<long>(at[i]));
  return out;
}

void put_le32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

void put_header(uint8_t* out, uint32_t lba, uint8_t mode) { tavmedia::cd_put_header(out, lba, mode); }

Bytes text_bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes psx_exe(uint32_t body_bytes) {
  Bytes b(2048 + body_bytes, 0);
  std::memcpy(b.data(), "PS-X EXE", 8);
  put_le32(&b[0x10], 0x80010000);  // pc
  put_le32(&b[0x18], 0x80010000);  // text address
  put_le32(&b[0x1C], body_bytes);  // text size
  put_le32(&b[0x30], 0x801FFFF0);  // stack
  const char marker[] = "Sony Computer Entertainment Inc. for North America area";
  std::memcpy(&b[0x4C], marker, sizeof marker - 1);
  // The i >> 8 term keeps the pattern from repeating after 256 bytes: byte 0 is 3, byte 256 is 2.
  for (uint32_t i = 0; i < body_bytes; ++i) b[2048 + i] = static_cast<uint8_t>((i * 7 + 3) ^ (i >> 8));
  return b;
}

// Order matters: build_iso9660 places file data in list order, after the directories. With the
// root at 20 and MOVIE at 21, SYSTEM.CNF lands at 22, the 8048-byte executable at 23 to 26,
// README.TXT at 27 and INTRO.STR at 28 to 30.
std::vector<IsoFile> standard_files() {
  std::vector<IsoFile> f;
  f.push_back({"", "SYSTEM.CNF", text_bytes("BOOT = cdrom:\\SLUS_012.34;1\r\nTCB = 4\r\nEVENT = 10\r\nSTACK = 801FFFF0\r\n")});
  f.push_back({"", "SLUS_012.34", psx_exe(6000)});
  f.push_back({"", "README.TXT", text_bytes("synthetic test disc\n")});
  Bytes movie(5000);
  for (size_t i = 0; i < movie.size(); ++i) movie[i] = static_cast<uint8_t>(i * 13);
  f.push_back({"MOVIE", "INTRO.STR", movie});
  return f;
}

Bytes build_iso9660(const std::vector<IsoFile>& files, uint32_t min_sectors, const std::string& volume_id) {
  // Folders directly in the root.
  std::vector<std::string> dirs;
  for (const IsoFile& f : files)
    if (!f.dir.empty() && std::find(dirs.begin(), dirs.end(), f.dir) == dirs.end()) dirs.push_back(f.dir);

  // First pass: sizes of the directory extents need the file positions,
  // which need the directory sizes; the root may grow, so compute it with
  // placeholder positions first.
  auto root_records = [&](const std::vector<uint32_t>& dir_lbas, const std::vector<uint32_t>& dir_sizes,
                          const std::vector<uint32_t>& file_lbas, uint32_t root_size) {
    std::vector<Bytes> recs;
    recs.push_back(dir_record(std::string(1, '\0'), kRootLba, root_size, true));
    recs.push_back(dir_record(std::string(1, '\1'), kRootLba, root_size, true));
    for (size_t i = 0; i < files.size(); ++i)
      if (files[i].dir.empty())
        recs.push_back(dir_record(files[i].name + ";1", file_lbas[i], static_cast<uint32_t>(files[i].data.size()), false));
    for (size_t d = 0; d < dirs.size(); ++d) recs.push_back(dir_record(dirs[d], dir_lbas[d], dir_sizes[d], true));
    return recs;
  };
  auto sub_records = [&](size_t d, uint32_t self_lba, uint32_t self_size, uint32_t root_size,
                         const std::vector<uint32_t>& file_lbas) {
    std::vector<Bytes> recs;
    recs.push_back(dir_record(std::string(1, '\0'), self_lba, self_size, true));
    recs.push_back(dir_record(std::string(1, '\1'), kRootLba, root_size, true));
    for (size_t i = 0; i < files.size(); ++i)
      if (files[i].dir == dirs[d])
        recs.push_back(dir_record(files[i].name + ";1", file_lbas[i], static_cast<uint32_t>(files[i].data.size()), false));
    return recs;
  };

  // Zero positions and one-sector sizes are good enough for measuring, because the numbers in a
  // record do not change its length. The extents built later with the final numbers therefore fit
  // the space set aside here.
  std::vector<uint32_t> file_lbas(files.size(), 0), dir_lbas(dirs.size(), 0), dir_sizes(dirs.size(), 2048);
  const uint32_t root_size = static_cast<uint32_t>(dir_extent(root_records(dir_lbas, dir_sizes, file_lbas, 2048)).size());
  uint32_t next = kRootLba + root_size / 2048;
  for (size_t d = 0; d < dirs.size(); ++d) {
    dir_sizes[d] = static_cast<uint32_t>(dir_extent(sub_records(d, 0, 2048, root_size, file_lbas)).size());
    dir_lbas[d] = next;
    next += dir_sizes[d] / 2048;
  }
  for (size_t i = 0; i < files.size(); ++i) {
    file_lbas[i] = next;
    next += static_cast<uint32_t>((files[i].data.size() + 2047) / 2048);
    // An empty file still takes a sector, so it shares its position with no other file.
    if (files[i].data.empty()) ++next;
  }
  // Leaves two zero sectors after the last file. The standard files end at 30, so next is 31 and
  // the total 33 unless min_sectors is larger.
  const uint32_t total = std::max(next + 2, min_sectors);
  Bytes img(size_t{total} * 2048, 0);

  uint8_t* pvd = &img[16 * 2048];
  pvd[0] = 1;
  std::memcpy(pvd + 1, "CD001", 5);
  pvd[6] = 1;
  std::memset(pvd + 8, ' ', 64);
  std::memcpy(pvd + 8, "PLAYSTATION", 11);
  std::memcpy(pvd + 40, volume_id.data(), std::min<size_t>(volume_id.size(), 32));
  put733(pvd + 80, total);
  put723(pvd + 120, 1);
  put723(pvd + 124, 1);
  put723(pvd + 128, 2048);
  put733(pvd + 132, 10);
  put_le32(pvd + 140, 18);
  pvd[148 + 3] = 19;  // big-endian path table at 19
  const Bytes root_self = dir_record(std::string(1, '\0'), kRootLba, root_size, true);
  std::memcpy(pvd + 156, root_self.data(), 34);
  pvd[881] = 1;
  uint8_t* term = &img[17 * 2048];
  term[0] = 255;
  std::memcpy(term + 1, "CD001", 5);
  term[6] = 1;
  // Path tables: the root only (this reader never uses them).
  const uint8_t pt[10] = {1, 0, kRootLba, 0, 0, 0, 1, 0, 0, 0};
  std::memcpy(&img[18 * 2048], pt, sizeof pt);
  const uint8_t ptm[10] = {1, 0, 0, 0, 0, kRootLba, 0, 1, 0, 0};
  std::memcpy(&img[19 * 2048], ptm, sizeof ptm);

  const Bytes root = dir_extent(root_records(dir_lbas, dir_sizes, file_lbas, root_size));
  std::memcpy(&img[kRootLba * 2048], root.data(), root.size());
  for (size_t d = 0; d < dirs.size(); ++d) {
    const Bytes sub = dir_extent(sub_records(d, dir_lbas[d], dir_sizes[d], root_size, file_lbas));
    std::memcpy(&img[size_t{dir_lbas[d]} * 2048], sub.data(), sub.size());
  }
  for (size_t i = 0; i < files.size(); ++i)
    if (!files[i].data.empty()) std::memcpy(&img[size_t{file_lbas[i]} * 2048], files[i].data.data(), files[i].data.size());
  return img;
}

void encode_mode2_form1(uint8_t* out, uint32_t lba, const uint8_t* user, uint8_t submode) {
  tavmedia::Mode2Sector s;
  s.submode = submode;
  s.user.assign(user, user + 2048);
  tavmedia::cd_encode_mode2(out, lba, s);
}

// The order is fixed: the EDC covers the 2064 bytes of header and user data, and the ECC covers
// the EDC too, so each step needs the ones before it finished. The memset leaves the eight
// reserved bytes after the EDC zero.
void encode_mode1(uint8_t* out, uint32_t lba, const uint8_t* user) {
  std::memset(out, 0, 2352);
  put_header(out, lba, 1);
  std::memcpy(out + 16, user, 2048);
  put_le32(out + 2064, PS1::cd_edc(out, 2064));
  PS1::cd_ecc_generate(out, false);
}

Bytes raw_mode2_track(const Bytes& cooked, uint32_t first_lba) {
  const size_t n = cooked.size() / 2048;
  Bytes out(n * 2352);
  // The last sector gets submode 0x89, the data bit plus end of record and end of file; the others
  // have just the data bit, 0x08.
  for (size_t i = 0; i < n; ++i)
    encode_mode2_form1(&out[i * 2352], first_lba + static_cast<uint32_t>(i), &cooked[i * 2048], i + 1 == n ? 0x89 : 0x08);
  return out;
}

Bytes raw_mode1_track(const Bytes& cooked, uint32_t first_lba) {
  const size_t n = cooked.size() / 2048;
  Bytes out(n * 2352);
  for (size_t i = 0; i < n; ++i) encode_mode1(&out[i * 2352], first_lba + static_cast<uint32_t>(i), &cooked[i * 2048]);
  return out;
}

Bytes audio_track(uint32_t sectors, uint32_t seed) {
  Bytes out(size_t{sectors} * 2352);
  std::mt19937 rng(seed);
  // i / 4 is the stereo frame, so both channels follow the same ramp from -15000 to 14850,
  // repeated every 200 frames, but each sample draws its own noise of 0 to 63. The peak, 14913,
  // fits 16 bits.
  for (size_t i = 0; i + 1 < out.size(); i += 2) {
    // A smooth wave plus a little noise: compressible, but not trivially.
    const int16_t s = static_cast<int16_t>((static_cast<int>((i / 4) % 200) - 100) * 150 + static_cast<int>(rng() % 64));
    out[i] = static_cast<uint8_t>(s);
    out[i + 1] = static_cast<uint8_t>(static_cast<uint16_t>(s) >> 8);
  }
  return out;
}

void write_file(const fs::path& p, const Bytes& b) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  if (!f) throw std::runtime_error("cannot write " + p.string());
}

void write_text(const fs::path& p, const std::string& s) { write_file(p, text_bytes(s)); }

TempDir::TempDir() {
  std::string tmpl = (fs::temp_directory_path() / "tavdisc.XXXXXX").string();
  // mkdtemp replaces the X characters in place, so tmpl holds the real folder name afterwards.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload reports failure through ec instead of throwing, which a destructor
  // must not do.
  fs::remove_all(path_, ec);
}

// The files live in dir, so the returned paths are good only while that TempDir exists.
TwoTrackDisc make_two_track_disc(const TempDir& dir, const std::string& stem) {
  TwoTrackDisc d;
  const Bytes cooked = build_iso9660(standard_files(), 300);
  d.data_sectors = static_cast<uint32_t>(cooked.size() / 2048);
  // 150 sectors of pregap, two seconds at 75 per second, then 300 of sound. INDEX 01 at 00:02:00
  // in the cue sheet must match the 150.
  d.audio_sectors = 150 + 300;
  d.data_bin = dir / (stem + " (Track 1).bin");
  d.audio_bin = dir / (stem + " (Track 2).bin");
  d.cue = dir / (stem + ".cue");
  write_file(d.data_bin, raw_mode2_track(cooked, 0));
  write_file(d.audio_bin, audio_track(d.audio_sectors, 7));
  write_text(d.cue, "FILE \"" + d.data_bin.filename().string() + "\" BINARY\n"
                    "  TRACK 01 MODE2/2352\n"
                    "    INDEX 01 00:00:00\n"
                    "FILE \"" + d.audio_bin.filename().string() + "\" BINARY\n"
                    "  TRACK 02 AUDIO\n"
                    "    INDEX 00 00:00:00\n"
                    "    INDEX 01 00:02:00\n");
  return d;
}

// A shell reports 127 for a command it cannot find; any other exit status, even an error from
// running without arguments, counts as present.
bool have_chdman() { return std::system("chdman >/dev/null 2>&1; test $? -ne 127") == 0; }

bool chdman_createcd(const fs::path& cue, const fs::path& chd, const std::string& codec) {
  const std::string cmd = "chdman createcd -f -i '" + cue.string() + "' -o '" + chd.string() + "' -c " + codec +
                          " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

}  // namespace discfix

#include <zlib.h>
#include <zstd.h>

namespace discfix {
namespace {

// Packs bits from the most significant end: put(1, 4) twice gives the byte 0x11. Up to seven bits
// wait in acc, so out is complete only after flush, which adds zero bits up to the next byte
// boundary.
struct BitWriter {
  Bytes out;
  uint32_t acc = 0;
  int n = 0;
  void put(uint32_t v, int bits) {
    for (int i = bits - 1; i >= 0; --i) {
      acc = (acc << 1) | ((v >> i) & 1);
      if (++n == 8) {
        out.push_back(static_cast<uint8_t>(acc));
        acc = 0;
        n = 0;
      }
    }
  }
  void flush() {
    while (n != 0) put(0, 1);
  }
};

// CRC-16 with polynomial 0x1021, start value 0xFFFF, no reflection and no final XOR. The text
// 123456789 gives 0x29B1, and empty input gives 0xFFFF.
uint16_t crc16(const uint8_t* p, size_t n) {
  uint16_t c = 0xFFFF;
  for (size_t i = 0; i < n; ++i) {
    c ^= static_cast<uint16_t>(p[i] << 8);
    for (int b = 0; b < 8; ++b) c = static_cast<uint16_t>((c & 0x8000) ? (c << 1) ^ 0x1021 : c << 1);
  }
  return c;
}

void put_be(Bytes& b, size_t at, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * (bytes - 1 - i)));
}

Bytes compress(const std::string& codec, const uint8_t* p, size_t n) {
  if (codec == "cdzs") {
    Bytes out(ZSTD_compressBound(n));
    out.resize(ZSTD_compress(out.data(), out.size(), p, n, 3));
    return out;
  }
  z_stream z{};
  // Negative window bits select raw deflate, without zlib header or checksum. The buffer sized by
  // deflateBound lets one deflate call with Z_FINISH complete the stream.
  deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  Bytes out(deflateBound(&z, static_cast<uLong>(n)));
  z.next_in = const_cast<Bytef*>(p);
  z.avail_in = static_cast<uInt>(n);
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

}  // namespace

Bytes make_chd(const Bytes& raw_track, const ChdOptions& opt) {
  const uint32_t frames = static_cast<uint32_t>(raw_track.size() / 2352);
  const uint32_t fph = opt.frames_per_hunk;
  const uint32_t hunk_bytes = fph * 2448;
  // Rounds up: 20 frames at 8 per hunk make 3 hunks, the last with four zero frames. The size in
  // the header counts that padding, while the metadata text holds the true frame count.
  const uint32_t hunks = (frames + fph - 1) / fph;

  Bytes file(124, 0);
  std::memcpy(file.data(), "MComprHD", 8);
  put_be(file, 8, 124, 4);
  put_be(file, 12, 5, 4);
  put_be(file, 16, uint32_t(uint8_t(opt.codec[0])) << 24 | uint32_t(uint8_t(opt.codec[1])) << 16 |
                       uint32_t(uint8_t(opt.codec[2])) << 8 | uint8_t(opt.codec[3]), 4);
  put_be(file, 32, uint64_t{hunks} * hunk_bytes, 8);
  put_be(file, 48, 124, 8);
  put_be(file, 56, hunk_bytes, 4);
  put_be(file, 60, 2448, 4);

  const std::string meta = "TRACK:1 TYPE:MODE2_RAW SUBTYPE:NONE FRAMES:" + std::to_string(frames) +
                           " PREGAP:0 PGTYPE:MODE1 PGSUB:NONE POSTGAP:0";
  Bytes mh(16, 0);
  put_be(mh, 0, 0x43485432, 4);  // CHT2
  // The top byte holds the flags, the lower three the text length with its terminating zero. The
  // eight bytes after it stay zero, which marks the last metadata entry.
  put_be(mh, 4, (uint32_t{1} << 24) | static_cast<uint32_t>(meta.size() + 1), 4);
  file.insert(file.end(), mh.begin(), mh.end());
  file.insert(file.end(), meta.begin(), meta.end());
  file.push_back(0);

  // offset is a file position for type 0, a compressed hunk, but a hunk number for type 5, a copy
  // of another hunk.
  struct Entry {
    uint8_t type;
    uint32_t length;
    uint64_t offset;
    uint16_t crc;
  };
  std::vector<Entry> entries;
  const uint64_t first = file.size();
  for (uint32_t h = 0; h < hunks; ++h) {
    // hunk interleaves sectors with subcode and serves for the CRC; the codec gets the sectors and
    // the subcode as two separate streams.
    Bytes hunk(hunk_bytes, 0), sectors(size_t{fph} * 2352, 0), sub(size_t{fph} * 96, 0);
    for (uint32_t f = 0; f < fph && h * fph + f < frames; ++f) {
      std::memcpy(&sectors[f * 2352], &raw_track[(size_t{h} * fph + f) * 2352], 2352);
      std::memcpy(&hunk[f * 2448], &sectors[f * 2352], 2352);
    }
    const uint16_t crc = crc16(hunk.data(), hunk.size());
    uint32_t self = UINT32_MAX;
    for (const auto& [from, to] : opt.self_refs)
      if (from == h) self = to;
    if (self != UINT32_MAX) {
      entries.push_back({5, 0, self, 0});
      continue;
    }
    const Bytes base = compress(opt.codec, sectors.data(), sectors.size());
    const Bytes subc = compress(opt.codec, sub.data(), sub.size());
    // One bit per frame, rounded up to bytes: 8 frames need 1, 9 need 2. All zero means that no
    // sector had its sync and ECC removed.
    const size_t ecc_bytes = (fph + 7) / 8;
    Bytes c(ecc_bytes, 0);
    c.push_back(static_cast<uint8_t>(base.size() >> 8));
    c.push_back(static_cast<uint8_t>(base.size()));
    c.insert(c.end(), base.begin(), base.end());
    c.insert(c.end(), subc.begin(), subc.end());
    entries.push_back({0, static_cast<uint32_t>(c.size()), file.size(), crc});
    file.insert(file.end(), c.begin(), c.end());
  }

  // Map: code lengths 1 for symbols 0 and 5 (codes 0 and 1), sent as RLE
  // nibbles; then one symbol per hunk, then the per-hunk fields.
  BitWriter bw;
  for (int s = 0; s < 16; ++s) {
    if (s == 0 || s == 5) {
      // In this run-length form a 1 is an escape, so a real length of 1 is sent as 1 twice.
      bw.put(1, 4);
      bw.put(1, 4);
    } else {
      bw.put(0, 4);
    }
  }
  for (const Entry& e : entries) bw.put(e.type == 5 ? 1 : 0, 1);
  Bytes raw_map;
  uint64_t cur = first;
  for (size_t h = 0; h < entries.size(); ++h) {
    Entry e = entries[h];
    // e is a copy, so a false length changes the map and not the stored hunk.
    if (h == opt.lie_hunk) e.length = opt.lie_length;
    uint64_t off = e.offset;
    if (e.type == 0) {
      bw.put(e.length, 24);
      bw.put(e.crc, 16);
      // The stream has no offsets: a reader adds up lengths from first. Doing the same here keeps
      // the map CRC consistent with a false length: if hunk 0 claims 500, hunk 1 is at first +
      // 500.
      off = cur;
      cur += e.length;
    } else {
      // The self width is 8 bits, so the target hunk must be below 256.
      bw.put(static_cast<uint32_t>(e.offset), 8);
    }
    // The expanded 12-byte entry (1 + 3 + 6 + 2) goes into the CRC and not into the file.
    Bytes r(12, 0);
    r[0] = e.type;
    put_be(r, 1, e.length, 3);
    put_be(r, 4, off, 6);
    put_be(r, 10, e.crc, 2);
    raw_map.insert(raw_map.end(), r.begin(), r.end());
  }
  bw.flush();
  Bytes map_header(16, 0);
  put_be(map_header, 0, bw.out.size(), 4);
  put_be(map_header, 4, first, 6);
  put_be(map_header, 10, crc16(raw_map.data(), raw_map.size()), 2);
  map_header[12] = 24;  // length bits
  map_header[13] = 8;   // self bits
  map_header[14] = 0;   // parent bits
  // Has to come before the map is appended, while file.size() is still the map's offset.
  put_be(file, 40, file.size(), 8);
  file.insert(file.end(), map_header.begin(), map_header.end());
  file.insert(file.end(), bw.out.begin(), bw.out.end());
  return file;
}

}  // namespace discfix
