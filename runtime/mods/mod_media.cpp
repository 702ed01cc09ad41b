// Verified media: a resource is loaded into its canonical form, checked for
// its size and SHA-256, and handed out as a shared read-only buffer. Discs
// go through the disc-image reader, so every image form of one disc gives
// the same payload.
#include "mods/mod_media.h"

#include <cstring>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "disc/iso_reader.h"
#include "mods/mod_package.h"
#include "mods/mod_resolution.h"

namespace fs = std::filesystem;

namespace TavrunV4 {

namespace {

// Reads a donor resource whole into memory in one byte layout per format and hands it out only
// when its length and SHA-256 match the caller's values. load_mod_media picks a loader by format
// name; the loaders check the size and report trouble by throwing, which load_mod_media turns into
// false plus a message. ModMode2Disc works on a buffer in the psx-mode2 layout: find walks the
// ISO9660 directories down to a file's extent, and read copies that extent's user data out.
constexpr uint64_t kMode2Bytes = ModMode2Disc::kSectorBytes;
// Mode-2 payloads need their own ceiling: at 2336 bytes a sector the general 512 MiB limit would
// end at 229,824 sectors, about 51 minutes of disc.
constexpr uint64_t kMode2MaxBytes = 450000ull * kMode2Bytes;
constexpr uint64_t kMediaMaxBytes = 0x20000000ull;
constexpr uint64_t kRomMaxBytes = 0x4000000ull;
constexpr uint32_t kVolumeLba = 16;

[[noreturn]] void fail(const char* text) { throw std::runtime_error(text); }

// Each byte is widened before its shift, since p[3] << 24 in plain int could reach the sign bit.
uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint32_t be32(const uint8_t* p) { return uint32_t(p[3]) | uint32_t(p[2]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[0]) << 24; }
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[1] | p[0] << 8); }

// The primary volume descriptor's type, identifier and version.
bool volume_header(const uint8_t* d) { return d[0] == 1 && std::memcmp(d + 1, "CD001", 5) == 0 && d[6] == 1; }
// ISO9660 stores these numbers twice, little-endian then big-endian, so both copies must agree.
bool block_size_2048(const uint8_t* d) { return le16(d + 128) == 2048 && be16(d + 130) == 2048; }
bool volume_size_agrees(const uint8_t* d) { return le32(d + 80) == be32(d + 84); }

// The data track: every sector of a one-track image, else up to the pregap
// of track 2; track 1 must be data from sector 0.
bool data_track(PS1::ISOReader& r, uint32_t& sectors) {
  // A start at LBA 0 lets the loaders use a sector's LBA directly as its index in the payload.
  if (r.TrackIsAudio(1) || r.TrackStartLBA(1) != 0) return false;
  sectors = r.TrackCount() < 2 ? r.GetSectorCount() : r.TrackPregapLBA(2);
  return true;
}

void read_disc_sector(PS1::ISOReader& r, uint32_t lba, uint8_t* out) {
  uint8_t raw[PS1::kRawSectorBytes];
  // Raw sectors come first because their mode byte tells where the user data starts: offset 16 in
  // Mode 1, offset 24 in Mode 2 after the 8-byte subheader. An image that yields no raw sector
  // falls through to the cooked read.
  if (r.ReadRawSector(lba, raw)) {
    if (raw[15] == 1) std::memcpy(out, raw + 16, 2048);
    else if (raw[15] == 2) std::memcpy(out, raw + 24, 2048);
    else fail("donor volume contains a non-data sector");
    return;
  }
  if (!r.ReadSector(lba, out)) fail("cannot read donor volume sector");
}

std::vector<uint8_t> load_mode2(const fs::path& path, uint64_t size) {
  PS1::ISOReader r;
  if (!r.Open(path.string())) fail("cannot open Mode-2 donor disc");
  uint32_t sectors = 0;
  // Checked before the reserve, so the caller's size can't ask for more memory than the track
  // fills. At least 17 sectors are needed for sector 16, the volume descriptor, to exist.
  if (!data_track(r, sectors) || sectors < 17 || size != uint64_t{sectors} * kMode2Bytes)
    fail("Mode-2 donor data-track size does not match");
  std::vector<uint8_t> out;
  out.reserve(size);
  uint8_t raw[PS1::kRawSectorBytes];
  for (uint32_t lba = 0; lba < sectors; ++lba) {
    // The subheader is recorded twice in a Mode-2 sector; the two 4-byte copies must be equal.
    if (!r.ReadRawSector(lba, raw) || raw[15] != 2 || std::memcmp(raw + 16, raw + 20, 4) != 0)
      fail("donor requires raw Mode-2 sectors (BIN/CUE or raw ISO); cooked ISO loses XA media");
    // Drops the 12-byte sync and 4-byte header but keeps the subheader, whose form bit find and
    // read test later.
    out.insert(out.end(), raw + 16, raw + PS1::kRawSectorBytes);
  }
  const uint8_t* d = out.data() + kVolumeLba * kMode2Bytes + 8;
  // The volume may claim more sectors than the track holds, but not fewer: with 1000 sectors, 1200
  // passes and 900 is refused.
  if (!volume_header(d) || !volume_size_agrees(d) || le32(d + 80) < sectors || !block_size_2048(d))
    fail("Mode-2 donor has an invalid ISO9660 volume");
  return out;
}

std::vector<uint8_t> load_disc(const fs::path& path, uint64_t size) {
  PS1::ISOReader r;
  if (!r.Open(path.string())) fail("cannot open donor disc");
  uint8_t d[2048];
  read_disc_sector(r, kVolumeLba, d);
  if (!volume_header(d) || !block_size_2048(d)) fail("donor disc is not a 2048-byte ISO9660 volume");
  uint32_t sectors = 0;
  // data_track must run first, as it fills in the sector count that the later terms compare.
  if (!data_track(r, sectors) || !volume_size_agrees(d) || le32(d + 80) < sectors || sectors < 17 ||
      size != uint64_t{sectors} * 2048)
    fail("donor data-track size does not match");
  std::vector<uint8_t> out(size);
  for (uint32_t lba = 0; lba < sectors; ++lba) read_disc_sector(r, lba, out.data() + uint64_t{lba} * 2048);
  return out;
}

std::vector<uint8_t> load_file(const fs::path& path, uint64_t size, bool rom) {
  const uint64_t actual = fs::file_size(path);  // throws the system's own message
  if (actual != size) fail("donor file size does not match");
  // The lower bound guarantees the four bytes read for the byte-order test, and the multiple of 4
  // leaves no tail unswapped.
  if (rom && (size < 64 || size > kRomMaxBytes || size % 4 != 0)) fail("invalid N64 ROM size");
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> out(size);
  // The peek must hit end of file, so a file that grew after it was measured is refused.
  if (!in || !in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(size)) ||
      in.peek() != std::char_traits<char>::eof())
    fail("cannot read complete donor file");
  if (!rom) return out;
  // The first word shows the byte order. 37 80 40 12 becomes 80 37 12 40 by swapping pairs, 40 12
  // 37 80 by reversing each word. The hash is taken after this, so all three dumps of one ROM
  // match.
  const uint32_t first = be32(out.data());
  if (first == 0x37804012u) {
    for (size_t i = 0; i + 1 < out.size(); i += 2) std::swap(out[i], out[i + 1]);
  } else if (first == 0x40123780u) {
    for (size_t i = 0; i + 3 < out.size(); i += 4) {
      std::swap(out[i], out[i + 3]);
      std::swap(out[i + 1], out[i + 2]);
    }
  } else if (first != 0x80371240u) {
    fail("unrecognized N64 ROM byte order");
  }
  return out;
}

}  // namespace

bool load_mod_media(const fs::path& path, const std::string& format, uint64_t size, const std::string& sha256,
                    ModMediaBytes& out, std::string* error) {
  out.reset();
  if (error) error->clear();
  try {
    const uint64_t limit = format == "psx-mode2" ? kMode2MaxBytes : kMediaMaxBytes;
    // Digests are compared as text below, so one in upper case could never match and is refused
    // early.
    if (size < 1 || size > limit || !is_lower_sha256(sha256)) fail("invalid donor size or SHA-256");
    std::vector<uint8_t> payload;
    if (format == "psx-mode2") payload = load_mode2(path, size);
    else if (format == "psx-disc") payload = load_disc(path, size);
    else if (format == "file" || format == "n64-rom") payload = load_file(path, size, format == "n64-rom");
    else fail("unsupported donor media format");
    if (fingerprint_bytes(payload.data(), payload.size()) != sha256) fail("donor SHA-256 does not match");
    out = std::make_shared<const std::vector<uint8_t>>(std::move(payload));
    return true;
  } catch (const std::exception& e) {
    // On failure the caller holds a null buffer and, if it asked, the reason.
    out.reset();
    if (error) *error = e.what();
    return false;
  }
}

bool ModMode2Disc::find(const std::string& path, uint32_t& start_lba, uint32_t& size_out) const {
  start_lba = 0;
  size_out = 0;
  if (!data || size % kSectorBytes != 0 || size < 17 * kSectorBytes) return false;
  const uint64_t sectors = size / kSectorBytes;
  const uint8_t* d = data + kVolumeLba * kSectorBytes + 8;
  if (!volume_header(d) || path.empty()) return false;
  // The root directory's record sits at offset 156 of the descriptor, with its extent at +2 and
  // its length at +10.
  uint32_t extent = le32(d + 156 + 2);
  uint32_t length = le32(d + 156 + 10);
  bool directory = true;
  std::vector<std::string> parts;
  std::string cur;
  // The added slash flushes the last part, and empty parts vanish: "\data\foo.bin" gives DATA and
  // FOO.BIN.
  for (const char c : path + "/") {
    if (c == '/' || c == '\\') {
      if (!cur.empty()) parts.push_back(cur);
      cur.clear();
    } else {
      cur += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    }
  }
  if (parts.empty()) return false;
  for (const std::string& part : parts) {
    if (part == "." || part == ".." || !directory) return false;
    // Lengths round up to whole sectors, so 2049 bytes need two. The 64-bit sum can't wrap, and it
    // keeps the scan below inside the buffer.
    if (length == 0 || length > 0x1000000u || uint64_t{extent} + (uint64_t{length} + 2047) / 2048 > sectors)
      return false;
    bool found = false;
    uint64_t left = length;
    for (uint64_t s = extent; left > 0 && !found; ++s) {
      const uint8_t* sector = data + s * kSectorBytes;
      if (sector[2] & 0x20) return false;  // a Form 2 sector holds no directory
      const uint8_t* user = sector + 8;
      const uint64_t scan = std::min<uint64_t>(2048, left);
      for (uint64_t at = 0; at < scan;) {
        const uint8_t len = user[at];
        // A zero length ends the records of this sector only; the scan goes on in the next one.
        if (len == 0) break;
        // A record has 33 fixed bytes plus its name. The tests run in this order so that the name
        // length at offset 32 is read only once the record is known to fit.
        if (len < 34 || len > scan - at || len < user[at + 32] + 33u) return false;
        const uint8_t* rec = user + at;
        std::string name(reinterpret_cast<const char*>(rec + 33), rec[32]);
        // Cuts the version suffix, so FOO.BIN;1 matches FOO.BIN.
        name = name.substr(0, name.find(';'));
        for (char& c : name)
          if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        if (name == part) {
          if (le32(rec + 2) != be32(rec + 6) || le32(rec + 10) != be32(rec + 14)) return false;
          extent = le32(rec + 2);
          length = le32(rec + 10);
          directory = (rec[25] & 2) != 0;
          found = true;
          break;
        }
        at += len;
      }
      left -= scan;
    }
    if (!found) return false;
  }
  // The last part must be a file; an empty one counts as not found.
  if (directory || length == 0 || uint64_t{extent} + (uint64_t{length} + 2047) / 2048 > sectors) return false;
  start_lba = extent;
  size_out = length;
  return true;
}

bool ModMode2Disc::read(const std::string& path, std::vector<uint8_t>& out) const {
  out.clear();
  uint32_t lba = 0, length = 0;
  if (!find(path, lba, length) || length > 0x1000000u) return false;
  std::vector<uint8_t> buffer(length, 0);
  // The last sector may be partial: 5000 bytes copy as 2048, 2048 and 904. A Form 2 sector on the
  // way fails the read and leaves out empty.
  for (uint32_t done = 0, s = lba; done < length; done += 2048, ++s) {
    const uint8_t* sector = data + uint64_t{s} * kSectorBytes;
    if (sector[2] & 0x20) return false;
    std::memcpy(buffer.data() + done, sector + 8, std::min<uint32_t>(2048, length - done));
  }
  out = std::move(buffer);
  return true;
}

}  // namespace TavrunV4
