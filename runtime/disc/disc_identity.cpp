// Disc identity: boot serial, region, CRC, track layout and netplay verdict.
#include "disc/disc_identity.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "base/crc32.h"
#include "base/crc32_pieces.h"
#include "disc_file.h"
#include "disc/cue_sheet.h"
#include "disc/iso_reader.h"
#include "platform/crypto.h"

namespace fs = std::filesystem;

namespace TavrunV4 {

// The array holds 16 characters plus the terminator, and disc_toc_text copies exactly 16 of them
// as the first line of the text it builds. That text is what gets hashed, so changing the tag
// changes the fingerprint of every disc and stored required_disc_fp values stop matching.
const char kTocFingerprintTag[17] = "tavrun.toc.v0001";

namespace {

// 16 MiB, the part of an image file held in memory for the serial search. It matches the CHD limit
// below, since 8192 sectors of 2048 bytes are also 16 MiB.
constexpr uint64_t kScanBytes = 16u << 20;
constexpr uint32_t kChdScanSectors = 8192;
// Both the buffer size and the read limit for SYSTEM.CNF; a longer file is searched in its first
// 4096 bytes.
constexpr size_t kSystemCnfMax = 4096;

// The cast to unsigned char is needed because toupper is undefined for negative values, which a
// plain char above 0x7F can be.
std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The CRC-32 of the file from `start` to its end, continued from `crc`.
// Large images are summed in pieces on threads, so identifying a CD image
// costs about one read of it rather than a read and a slower checksum. A
// piece that comes up short (the file shrank meanwhile) sends the whole sum
// back to one pass that reads until the end, as the file now is.
constexpr uint64_t kCrcPieceMin = 32u << 20;
// Each run of the summing lambda allocates its own buffer of this size, so eight pieces need 8 MiB
// in total.
constexpr size_t kCrcChunk = 1u << 20;

uLong crc_to_end(const PS1::DiscFile& f, uint64_t start, uLong crc) {
  const uint64_t size = f.size();
  // hardware_concurrency may return 0 when the count is unknown; the inner max turns that into one
  // thread, and the outer min stops at eight.
  const unsigned threads = std::min(8u, std::max(1u, std::thread::hardware_concurrency()));
  const uint64_t rest = size > start ? size - start : 0;
  // One piece per full 32 MiB, limited by the thread count. With 100 MiB left this gives 3 pieces;
  // below 64 MiB it gives 0 or 1, and the single pass at the end does the work.
  const unsigned pieces = static_cast<unsigned>(std::min<uint64_t>(threads, rest / kCrcPieceMin));
  // Sums the bytes from `from` up to `to`, continuing c. A read of zero bytes before `to` clears
  // *whole and ends the loop; a merely short read is added and the loop goes on from there. The
  // file is read by position, so several threads can share f without moving a common file pointer.
  auto sum = [&f](uint64_t from, uint64_t to, uLong c, bool* whole) {
    std::vector<uint8_t> chunk(kCrcChunk);
    for (uint64_t off = from; off < to;) {
      const size_t want = static_cast<size_t>(std::min<uint64_t>(kCrcChunk, to - off));
      const size_t got = f.read_at(off, chunk.data(), want);
      if (got == 0) {
        *whole = false;
        break;
      }
      // crc32_update is fed the inverted form of the value zlib's crc32 uses, so the sum is
      // complemented on the way in and again on the way out. The mask keeps the result to 32 bits
      // where uLong is wider.
      c = ~crc32_update(~static_cast<uint32_t>(c), chunk.data(), static_cast<uint32_t>(got)) & 0xFFFFFFFFu;
      off += got;
    }
    return c;
  };
  // Pieces start from a fresh CRC because none knows the sum of the bytes before it;
  // crc32_in_pieces joins them into rest_crc.
  if (pieces >= 2) {
    uint32_t rest_crc = 0;
    const bool read_all = tav_base::crc32_in_pieces(rest, pieces, [&](uint64_t from, uint64_t to, uint32_t* c) {
      bool whole = true;
      *c = static_cast<uint32_t>(sum(start + from, start + to, crc32(0L, Z_NULL, 0), &whole));
      return whole;
    }, &rest_crc);
    // crc32_combine appends the sum of the rest to the caller's sum using only the length of the
    // rest, so the head need not be read again.
    if (read_all && f.size() == size) return tav_base::crc32_combine(static_cast<uint32_t>(crc), rest_crc, rest);
    // The retry drops the caller's sum too and starts at byte 0. Keeping the head from memory
    // would mix two states of a file that has changed.
    crc = crc32(0L, Z_NULL, 0);
    start = 0;
  }
  // With UINT64_MAX as the end, the loop stops when a read returns nothing. That clears whole_pass
  // by design, so its value is not looked at.
  bool whole_pass = true;
  return sum(start, UINT64_MAX, crc, &whole_pass);
}

// Tests for an ISO9660 primary volume descriptor: type 1, the identifier CD001, version 1. It
// reads the first seven bytes of s.
bool is_pvd(const uint8_t* s) { return s[0] == 1 && std::memcmp(s + 1, "CD001", 5) == 0 && s[6] == 1; }

// The volume identifier is the 32-byte field at offset 40, padded with spaces. Only trailing
// blanks go, so "MY DISC" keeps its inner space, whereas ISOReader drops spaces everywhere in its
// own volume_id_.
std::string volume_id_of(const uint8_t* s) {
  std::string v(reinterpret_cast<const char*>(s + 40), 32);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.pop_back();
  return v;
}

// Judges by the first four characters in either case, so "sles-01234" gives PAL. A short serial or
// an unlisted prefix gives an empty string, which scan_boot_serial also uses as its test for an
// unlisted prefix.
std::string region_from_serial(const std::string& serial) {
  if (serial.size() < 4) return {};
  const std::string p = upper(serial.substr(0, 4));
  if (p == "SCUS" || p == "SLUS" || p == "LSP9") return "NTSC-U";
  if (p == "SCES" || p == "SLES" || p == "SCED" || p == "SLED") return "PAL";
  if (p == "SCPS" || p == "SLPS" || p == "SLPM" || p == "SCPM" || p == "ESPM") return "NTSC-J";
  return {};
}

// Finds a boot path in raw bytes and rewrites it as a serial. For "cdrom:\SLUS_012.34;1" the
// separator is skipped, "SLUS_012.34" is collected up to the semicolon, punctuation is dropped to
// give "SLUS01234", and "SLUS-01234" is returned. A candidate that does not fit is passed over and
// the search goes on; the first that fits wins, and none gives an empty string.
std::string scan_boot_serial(const uint8_t* b, size_t n) {
  if (n <= 6) return {};
  static const char kKey[] = "cdrom:";
  // ASCII case folding only (the key is ASCII); the first byte is tested
  // alone, so the 16 MiB head costs one compare a byte.
  auto folded = [](uint8_t c) { return c >= 'A' && c <= 'Z' ? static_cast<uint8_t>(c | 0x20) : c; };
  // The bound leaves at least one byte after the six-character key, so b[i + k] and the first b[j]
  // stay inside the buffer.
  for (size_t i = 0; i + 6 < n; ++i) {
    if ((b[i] | 0x20) != 'c') continue;
    bool hit = true;
    for (size_t k = 1; k < 6 && hit; ++k) hit = folded(b[i + k]) == static_cast<uint8_t>(kKey[k]);
    if (!hit) continue;
    size_t j = i + 6;
    while (j < n && (b[j] == '\\' || b[j] == '/')) ++j;
    std::string got;
    // The cap ends the collection when the key is followed by bytes without one of the expected
    // terminators.
    while (j < n && got.size() < 33) {
      const uint8_t c = b[j];
      if (c == 0 || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == ';') break;
      got += static_cast<char>(c);
      ++j;
    }
    // Folders in the boot path are cut off, so "DIR\SLUS_012.34" is judged by its file name.
    const size_t slash = got.find_last_of("\\/");
    if (slash != std::string::npos) got = got.substr(slash + 1);
    std::string t;
    for (char c : got)
      if (std::isalnum(static_cast<unsigned char>(c))) t += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Drops an extra letter between a listed prefix and the digits: "SLUSP01234" becomes
    // "SLUS01234". With an unlisted prefix the letter stays and fails the digit test below.
    if (t.size() == 10 && std::isalpha(static_cast<unsigned char>(t[4])) && !region_from_serial(t).empty()) t.erase(4, 1);
    // Four letters and five digits are required; characters after the ninth are ignored.
    if (t.size() >= 9) {
      bool ok = true;
      for (int k = 0; k < 4; ++k) ok = ok && std::isalpha(static_cast<unsigned char>(t[k]));
      for (int k = 4; k < 9; ++k) ok = ok && std::isdigit(static_cast<unsigned char>(t[k]));
      if (ok) return t.substr(0, 4) + "-" + t.substr(4, 5);
    }
  }
  return {};
}

// The empty string is turned away first because std::search would report it as found at the
// beginning.
bool contains(const std::vector<uint8_t>& buf, const std::string& s) {
  if (s.empty() || s.size() > buf.size()) return false;
  return std::search(buf.begin(), buf.end(), s.begin(), s.end()) != buf.end();
}

// Looks for the expected serial in the image bytes as given and in file-name form, then compares
// it with the boot serial. "slus-01234" is searched as "SLUS-01234" and as "SLUS_012.34". The byte
// search is case-sensitive, so lower-case text on the disc does not count there.
bool serial_matches(const std::vector<uint8_t>& buf, const std::string& expected, const std::string& boot) {
  const std::string e = upper(expected);
  if (contains(buf, e)) return true;
  if (e.size() == 10 && e[4] == '-') {
    const std::string f = e.substr(0, 4) + "_" + e.substr(5, 3) + "." + e.substr(8, 2);
    if (contains(buf, f)) return true;
  }
  return !boot.empty() && boot == e;
}

// Inspects the file at data_path byte by byte, without ISOReader. The record is filled in stages
// and keeps what was found before an early return. Each exit applies the netplay expectations,
// because their verdict rests on the TOC fields identify_disc has already set and not on the
// outcome here.
void file_inspection(DiscIdentity& id, const DiscPathResolution& res, const std::string& expected_serial,
                     uint32_t expected_crc, bool has_expected_crc, bool compute_crc, const NetplayDiscExpect* expect) {
  PS1::DiscFile f;
  if (!f.open(res.data_path)) {
    id.error = !res.message.empty() ? res.message : "Could not open the disc image or its CUE-referenced BIN file.";
    if (expect) apply_netplay_disc_expect(id, *expect);
    else if (!id.toc_opened) id.netplay_ok = false;
    return;
  }
  id.opened = true;
  const uint64_t size = f.size();
  uint8_t pvd[2048];
  bool found = false;
  // Sector 16 of a raw image: 16 * 2352 + 24 = 37656, and the 2048 bytes from there end at 39704,
  // hence the size test.
  if (size > 39703 && f.read_at(37656, pvd, sizeof pvd) == sizeof pvd) found = is_pvd(pvd);
  // Sector 16 of an image with 2048-byte sectors: 16 * 2048 = 32768, ending at 34816. It is tried
  // only when the raw position held no descriptor.
  if (!found && size > 34815 && f.read_at(32768, pvd, sizeof pvd) == sizeof pvd) found = is_pvd(pvd);
  if (!found) {
    id.error = "No ISO9660 CD001 header was found at the standard PS1 disc locations.";
    id.region = region_from_serial(expected_serial);
    if (expect) apply_netplay_disc_expect(id, *expect);
    return;
  }
  id.iso_header = true;
  id.volume_id = volume_id_of(pvd);
  std::vector<uint8_t> scan(static_cast<size_t>(std::min(size, kScanBytes)));
  // A short read voids the whole scan, so neither the serial search nor the CRC below uses a
  // partly filled buffer.
  const bool scanned = f.read_at(0, scan.data(), scan.size()) == scan.size();
  if (!scanned) {
    id.error = "The ISO header is present, but the image could not be scanned.";
  } else {
    // A serial already taken from SYSTEM.CNF has priority; the search through the head is a
    // fallback.
    if (id.boot_serial.empty()) id.boot_serial = scan_boot_serial(scan.data(), scan.size());
    if (!expected_serial.empty()) id.serial_match = serial_matches(scan, expected_serial, id.boot_serial);
  }
  id.region = region_from_serial(!id.boot_serial.empty() ? id.boot_serial : expected_serial);
  // The sum covers the stored bytes of the data_path file alone. For a cue sheet with several
  // files, the other track files are not part of it.
  if (compute_crc) {
    // The scanned head is summed from memory; the rest is read once.
    uLong crc = crc32(0L, Z_NULL, 0);
    if (scanned) crc = crc32(crc, scan.data(), static_cast<uInt>(scan.size()));
    crc = crc_to_end(f, scanned ? scan.size() : 0, crc);
    id.crc32 = static_cast<uint32_t>(crc);
    id.crc_computed = true;
    if (has_expected_crc) id.crc_match = id.crc32 == expected_crc;
  }
  if (expect) apply_netplay_disc_expect(id, *expect);
}

// The CHD counterpart of file_inspection: it goes through ISOReader, because the bytes in the file
// are compressed and offsets into it mean nothing.
void chd_inspection(DiscIdentity& id, const DiscPathResolution& res, const std::string& expected_serial,
                    uint32_t expected_crc, bool has_expected_crc, bool compute_crc, const NetplayDiscExpect* expect) {
  PS1::ISOReader reader;
  if (!reader.Open(res.mount_path.string())) {
    id.error = "Could not open or decode the CHD disc image.";
    if (expect) apply_netplay_disc_expect(id, *expect);
    return;
  }
  id.opened = true;
  uint8_t pvd[2048];
  if (!reader.ReadSector(16, pvd) || !is_pvd(pvd)) {
    id.error = "No ISO9660 CD001 header was found in the CHD data track.";
    id.region = region_from_serial(expected_serial);
    if (expect) apply_netplay_disc_expect(id, *expect);
    return;
  }
  id.iso_header = true;
  id.volume_id = volume_id_of(pvd);
  // A disc shorter than the scan limit is read to its end; the serial search then runs over
  // 2048-byte user data without sector headers in between.
  const uint32_t n = std::min(reader.GetSectorCount(), kChdScanSectors);
  std::vector<uint8_t> scan(size_t{n} * 2048);
  bool ok = true;
  for (uint32_t i = 0; i < n && ok; ++i) ok = reader.ReadSector(i, &scan[size_t{i} * 2048]);
  if (!ok) {
    id.error = "The CHD header is present, but its data track could not be scanned.";
  } else {
    if (id.boot_serial.empty()) id.boot_serial = scan_boot_serial(scan.data(), scan.size());
    if (!expected_serial.empty()) id.serial_match = serial_matches(scan, expected_serial, id.boot_serial);
  }
  id.region = region_from_serial(!id.boot_serial.empty() ? id.boot_serial : expected_serial);
  // Sums 2352 bytes for every LBA of the disc, audio tracks and zero-filled pregaps included, as
  // ReadRawSector delivers them. It therefore covers the disc layout and not the CHD file's own
  // bytes.
  if (compute_crc) {
    uint8_t raw[2352];
    uLong crc = crc32(0L, Z_NULL, 0);
    bool all = true;
    for (uint32_t lba = 0; lba < reader.GetSectorCount(); ++lba) {
      if (!reader.ReadRawSector(lba, raw)) {
        all = false;
        break;
      }
      crc = crc32(crc, raw, sizeof raw);
    }
    if (!all) {
      // A partial sum is not published: crc32 and crc_match keep their earlier values.
      id.crc_computed = false;
      id.error = "The CHD opened, but a raw sector could not be decoded.";
    } else {
      id.crc32 = static_cast<uint32_t>(crc);
      id.crc_computed = true;
      if (has_expected_crc) id.crc_match = id.crc32 == expected_crc;
    }
  }
  // A CHD is held to the same netplay expectations as any other image.
  if (expect) apply_netplay_disc_expect(id, *expect);
}

}  // namespace

// Builds the text that is hashed into the fingerprint. Field order, separators and the final
// newline all count, so a change of layout here changes every fingerprint.
std::string disc_toc_text(const PS1::ISOReader& reader) {
  const int n = reader.TrackCount() > 0 ? reader.TrackCount() : 1;
  std::string t = std::string(kTocFingerprintTag, 16) + "\n";
  t += "tracks=" + std::to_string(n) + "\n";
  t += "leadout=" + std::to_string(reader.GetSectorCount()) + "\n";
  for (int i = 1; i <= n; ++i)
    t += "t=" + std::to_string(i) + ",a=" + (reader.TrackIsAudio(i) ? "1" : "0") +
         ",start=" + std::to_string(reader.TrackStartLBA(i)) + ",pregap=" + std::to_string(reader.TrackPregapLBA(i)) +
         "\n";
  return t;
}

// Gives the SHA-256 of the TOC text as 64 lower-case hex digits. The netplay check compares
// strings exactly, so a required value has to be written the same way.
std::string disc_toc_fingerprint(const PS1::ISOReader& reader) {
  const std::string text = disc_toc_text(reader);
  uint8_t digest[32] = {};
  plat_sha256(text.data(), text.size(), digest);
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (uint8_t b : digest) {
    // High nibble first: 0xA7 becomes "a7".
    hex += kHex[b >> 4];
    hex += kHex[b & 15];
  }
  return hex;
}

// Starts from a passing verdict and lets the first failed check set the message. The TOC test
// comes first because the track count, lead-out and fingerprint are filled only once the TOC
// opened. A zero track count, a false flag or an empty fingerprint in e switches that check off.
void apply_netplay_disc_expect(DiscIdentity& id, const NetplayDiscExpect& e) {
  id.netplay_ok = true;
  id.netplay_error.clear();
  char text[160];
  // An empty text means that no check failed; the test after the chain relies on this.
  text[0] = 0;
  if (!id.toc_opened) {
    std::snprintf(text, sizeof text, "%s", "Disc TOC could not be opened for netplay.");
  } else if (e.require_cue && (id.cue_fallback || !id.via_cue)) {
    std::snprintf(text, sizeof text, "%s",
                  "Netplay requires the full .cue (with all track files), not a bare .bin / incomplete dump.");
  } else if (e.required_tracks > 0 && static_cast<uint32_t>(e.required_tracks) != id.track_count) {
    std::snprintf(text, sizeof text, "Disc has %d track(s); netplay requires %d (use the supported multi-track .cue dump).",
                  static_cast<int>(id.track_count), e.required_tracks);
  } else if (e.check_leadout && e.required_leadout_lba != id.leadout_lba) {
    std::snprintf(text, sizeof text, "Disc lead-out LBA %u != required %u.", id.leadout_lba, e.required_leadout_lba);
  } else if (!e.required_disc_fp.empty() && e.required_disc_fp != id.toc_fingerprint) {
    std::snprintf(text, sizeof text, "%s", "Disc TOC fingerprint does not match this build's required dump.");
  }
  if (text[0]) {
    id.netplay_ok = false;
    id.netplay_error = text;
  }
}

// Resolves the path, takes the TOC and boot serial from the mounted image, then hands the record
// to the CHD or the file inspection. The TOC step has to come first, since both inspections apply
// the netplay rules to its fields and respect a serial it has found.
DiscIdentity identify_disc(const std::string& path, const std::string& expected_serial, uint32_t expected_crc,
                           bool has_expected_crc, bool compute_crc, const NetplayDiscExpect* expect) {
  DiscIdentity id;
  // A standard exception ends up as id.error, and the fields filled before it are kept.
  try {
    id.serial_expected = !expected_serial.empty();
    id.crc_expected = has_expected_crc;
    const DiscPathResolution res = resolve_disc_path(fs::path(path));
    id.via_cue = res.via_cue;
    id.cue_fallback = res.cue_fallback;
    id.owning_cue = res.owning_cue;
    {
      // The enclosing block closes this reader before the inspection opens the image a second
      // time.
      PS1::ISOReader reader;
      if (!res.mount_path.empty() && reader.Open(res.mount_path.string())) {
        id.toc_opened = true;
        uint8_t s[2048];
        if (reader.ReadSector(16, s) && is_pvd(s)) {
          std::vector<uint8_t> cnf(kSystemCnfMax);
          const uint64_t got = reader.ReadFile("SYSTEM.CNF", cnf.data(), cnf.size());
          // Only the bytes actually read are searched. If SYSTEM.CNF is missing, got is 0, the
          // serial stays empty and the inspection searches the start of the data track instead.
          id.boot_serial = scan_boot_serial(cnf.data(), static_cast<size_t>(got));
        }
        id.track_count = reader.TrackCount() > 0 ? static_cast<uint32_t>(reader.TrackCount()) : 1;
        id.leadout_lba = reader.GetSectorCount();
        id.toc_fingerprint = disc_toc_fingerprint(reader);
      } else {
        // A failed mount does not end the work: the inspection may still identify the data file,
        // and it can replace this message with its own.
        id.error = "Could not mount the disc image for TOC inspection (missing track FILE or unreadable cue).";
      }
    }
    std::string ext = res.mount_path.extension().string();
    // Lower-casing lets ".CHD" choose the CHD branch too. The test uses mount_path, the file that
    // was really mounted.
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == ".chd")
      chd_inspection(id, res, expected_serial, expected_crc, has_expected_crc, compute_crc, expect);
    else
      file_inspection(id, res, expected_serial, expected_crc, has_expected_crc, compute_crc, expect);
  } catch (const std::exception& e) {
    id.error = e.what();
  }
  return id;
}

}  // namespace TavrunV4
