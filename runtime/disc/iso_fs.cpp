// Subchannel Q synthesis and ISO9660 file access on top of the image reader.
#include <algorithm>
#include <cstring>

#include "disc/iso_reader.h"

namespace PS1 {
namespace {

// Valid for 0 to 99, so callers reduce larger values first. 42 becomes 4 * 16 + 2 = 0x42.
uint8_t bcd(uint32_t v) { return static_cast<uint8_t>((v / 10) * 16 + v % 10); }

// Writes minutes, seconds and frames in BCD at 75 sectors a second and 4500 a minute. 166 sectors
// give 00 02 16; minutes wrap after 99.
void put_msf(uint8_t* p, uint32_t sectors) {
  p[0] = bcd(sectors / 4500 % 100);
  p[1] = bcd((sectors / 75) % 60);
  p[2] = bcd(sectors % 75);
}

// Folds ASCII letters only, so name comparisons do not depend on the locale.
std::string upper_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

}  // namespace

// CRC-16 with polynomial 0x1021, a start value of 0 and the highest bit first. The result is not
// inverted here; subq_fill does that.
uint16_t subq_crc16(const uint8_t* data, size_t n) {
  uint16_t crc = 0;
  for (size_t i = 0; i < n; ++i) {
    crc ^= static_cast<uint16_t>(data[i] << 8);
    for (int b = 0; b < 8; ++b) crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
  }
  return crc;
}

// Fills the 12 bytes of a Q frame. The index is written as given, not converted, which is enough
// for the 0 and 1 passed in this file; the track and both times become BCD.
void subq_fill(uint8_t* q, uint8_t control, int track, uint8_t index, uint32_t rel, uint32_t abs) {
  q[0] = control;
  q[1] = bcd(static_cast<uint32_t>(track) % 100);
  q[2] = index;
  put_msf(q + 3, rel);
  q[6] = 0;
  put_msf(q + 7, abs);
  // The CRC covers the first ten bytes, so it must come after they are set. It is stored inverted,
  // high byte first.
  const uint16_t crc = static_cast<uint16_t>(~subq_crc16(q, 10));
  q[10] = static_cast<uint8_t>(crc >> 8);
  q[11] = static_cast<uint8_t>(crc);
}

// Q data is computed from the track layout and not read from the image, which is why *crc_ok is
// set to true on success.
bool ISOReader::ReadSubChannelQ(uint32_t lba, uint8_t* q, bool* crc_ok) const {
  if (!q || !crc_ok || !open_) return false;
  int number = 1;
  // Picks the last track whose pregap begins at or before lba. Stopping at the first later one
  // relies on tracks_ being in disc order.
  for (const CDTrack& t : tracks_) {
    if (lba < t.pregap_lba) break;
    number = t.number;
  }
  const CDTrack* entry = nullptr;
  for (const CDTrack& t : tracks_)
    if (t.number == number) {
      entry = &t;
      break;
    }
  uint8_t index = 1;
  uint32_t rel = lba;
  if (entry) {
    if (lba >= entry->start_lba) {
      rel = lba - entry->start_lba;
    } else {
      // In the pregap the index is 0 and the relative time counts down. With a start at 1150, LBA
      // 1000 gives 150 and LBA 1149 gives 1; LBA 1150 is index 1 with time 0.
      index = 0;
      rel = entry->start_lba - lba;
    }
  }
  // Absolute time runs 150 sectors, or two seconds, ahead of the LBA. Bit 0x40 of the control byte
  // marks a data track.
  subq_fill(q, (entry && entry->audio) ? 0x01 : 0x41, number, index, rel, lba + 150);
  *crc_ok = true;
  return true;
}

// Decodes one directory record. r[0] is its length, and the caller must make sure that many bytes
// are readable. The fixed part takes 33 bytes and the name follows, cut at the version mark, so
// "SLUS_012.34;1" becomes "SLUS_012.34". On false, entry may already be partly filled.
bool ISOReader::ParseDirectoryRecord(const uint8_t* r, ISOFileEntry* entry) {
  if (!r || !entry || r[0] <= 32) return false;
  entry->lba = Read733(r + 2);
  entry->size = Read733(r + 10);
  entry->directory = (r[25] & 0x02) != 0;
  const uint8_t len = r[32];
  if (len == 0) return false;
  // The identifier cannot run past the record that holds it.
  const size_t avail = static_cast<size_t>(r[0]) - 33;
  const size_t n = std::min<size_t>(len, avail);
  if (n == 0) return false;
  // Names of one byte 0 or 1 stand for the directory itself and its parent, not for text.
  if (len == 1 && (r[33] == 0 || r[33] == 1)) {
    entry->name = r[33] == 0 ? "." : "..";
    return true;
  }
  entry->name.clear();
  for (size_t i = 0; i < n && r[33 + i] != ';'; ++i) entry->name += static_cast<char>(r[33 + i]);
  return true;
}

// Reads a directory extent whole, then walks its records. A bad extent or an unreadable sector
// gives an empty list rather than part of one.
std::vector<ISOFileEntry> ISOReader::ListFilesByLBA(uint32_t lba, uint32_t length) {
  std::vector<ISOFileEntry> out;
  if (!open_ || lba == 0 || length == 0) return out;
  // The extent's size comes from the disc: refuse one larger than any real
  // directory or than what is left of the disc.
  const uint64_t sectors = (uint64_t{length} + kCookedSectorBytes - 1) / kCookedSectorBytes;
  const uint32_t total = GetSectorCount();
  // lba is compared with total first, so total - lba cannot wrap.
  if (length > kIsoMaxDirectoryBytes || lba >= total || sectors > total - lba) return out;
  std::vector<uint8_t> buf(sectors * kCookedSectorBytes);
  for (uint64_t i = 0; i < sectors; ++i)
    if (!ReadSector(static_cast<uint32_t>(lba + i), &buf[i * kCookedSectorBytes])) return {};
  size_t d = 0;
  while (d < length) {
    const uint8_t rl = buf[d];
    // Records do not cross sectors, so a zero length inside a sector is padding: at d = 2010 the
    // walk resumes at 2048. A zero at the start of a sector ends the directory.
    if (rl == 0) {
      if (d % kCookedSectorBytes == 0) break;
      d = (d / kCookedSectorBytes + 1) * kCookedSectorBytes;
      if (d >= length || buf[d] == 0) break;
      continue;
    }
    if (d + rl > buf.size()) break;
    const size_t at = d;
    // The position moves on before the filters below, so a skipped record cannot stall the loop.
    d += rl;
    if (rl <= 32) continue;
    ISOFileEntry e;
    if (!ParseDirectoryRecord(&buf[at], &e) || e.name == "." || e.name == "..") continue;
    // A record whose extent reaches past the image names bytes the disc
    // does not hold (a damaged record, or an image cut short): it is not
    // listed, so nothing reads a file only in part.
    if (uint64_t{e.lba} + (uint64_t{e.size} + kCookedSectorBytes - 1) / kCookedSectorBytes > total) continue;
    out.push_back(std::move(e));
  }
  return out;
}

// An empty path lists the root; otherwise path is the name of one folder in the root, in either
// letter case.
std::vector<ISOFileEntry> ISOReader::ListFiles(const std::string& path) {
  if (!open_) return {};
  std::vector<ISOFileEntry> root = ListFilesByLBA(root_lba_, root_size_);
  if (path.empty()) return root;
  const std::string want = upper_ascii(path);
  // A folder recorded with size 0 is read as one sector, because ListFilesByLBA returns nothing
  // for length 0.
  for (const ISOFileEntry& e : root)
    if (e.directory && upper_ascii(e.name) == want) return ListFilesByLBA(e.lba, e.size ? e.size : kCookedSectorBytes);
  return {};
}

// Handles a root file or a file one folder down: "DIR/FILE.BIN" looks up FILE.BIN in DIR. A
// leading separator leaves an empty folder name, which means the root. Deeper paths do not match,
// as the remainder is compared as one name.
bool ISOReader::FindFile(const std::string& path, ISOFileEntry* entry) {
  if (!open_ || !entry) return false;
  size_t k = path.find('/');
  if (k == std::string::npos) k = path.find('\\');
  std::vector<ISOFileEntry> list;
  std::string rest;
  if (k == std::string::npos) {
    list = ListFiles("");
    rest = path;
  } else {
    list = ListFiles(path.substr(0, k));
    rest = path.substr(k + 1);
  }
  const std::string want = upper_ascii(rest);
  for (const ISOFileEntry& e : list)
    if (upper_ascii(e.name) == want) {
      *entry = e;
      return true;
    }
  return false;
}

// Copies at most limit bytes and returns how many were copied. A sector that cannot be read ends
// the copy early, and 0 stands for a missing file as well as an empty one.
uint64_t ISOReader::ReadFile(const std::string& path, uint8_t* buffer, uint64_t limit) {
  ISOFileEntry e;
  if (!buffer || !FindFile(path, &e)) return 0;
  const uint64_t n = std::min<uint64_t>(limit, e.size);
  uint64_t copied = 0;
  uint8_t sector[kCookedSectorBytes];
  for (uint64_t i = 0; copied < n; ++i) {
    // The sum is checked in 64 bits so that the cast cannot wrap to a low sector.
    if (!open_ || uint64_t{e.lba} + i > 0xFFFFFFFFu || !ReadSector(static_cast<uint32_t>(e.lba + i), sector)) break;
    // The last sector is copied in part: 5000 bytes are taken as 2048, 2048 and 904.
    const uint64_t take = std::min<uint64_t>(n - copied, kCookedSectorBytes);
    std::memcpy(buffer + copied, sector, take);
    copied += take;
  }
  return copied;
}

// Returns 0 for a missing file too, so a caller that must tell it from an empty one needs
// FindFile.
uint64_t ISOReader::GetFileSize(const std::string& path) {
  ISOFileEntry e;
  return FindFile(path, &e) ? e.size : 0;
}

}  // namespace PS1
