// The data track's ISO9660 volume as the console's discs lay it out: the
// system area (LBA 0-15), the primary volume descriptor at 16 with the
// CD-XA signature, the terminator at 17, the little- and big-endian path
// tables at 18 and 19 (each one sector), the root directory at 20 and the
// files after it. Directory records carry the 14-byte XA system-use field
// (attributes, "XA", file number), and are sorted by name as ISO9660 wants.
#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "cd_image.h"

namespace tavmedia {
namespace {

constexpr uint32_t kPvdLba = 16;
constexpr uint32_t kPathTableL = 18;
constexpr uint32_t kPathTableM = 19;
constexpr uint32_t kRootLba = 20;
constexpr uint32_t kFirstFileLba = 21;

// XA attributes: owner/group/world read and execute, plus the form bits.
constexpr uint16_t kXaForm1 = 0x0800;
constexpr uint16_t kXaForm2 = 0x1000;
constexpr uint16_t kXaInterleaved = 0x2000;
constexpr uint16_t kXaDirectory = 0x8000;
constexpr uint16_t kXaPermissions = 0x0555;

// Every date on the disc: 2024-01-01 00:00:00, GMT offset 0, so that the
// image is the same on every build.
constexpr uint8_t kRecordDate[7] = {124, 1, 1, 0, 0, 0, 0};
constexpr char kVolumeDate[] = "2024010100000000";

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
void put_be16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
void put_text(uint8_t* p, size_t width, const std::string& s) {
  std::memset(p, ' ', width);
  std::memcpy(p, s.data(), std::min(width, s.size()));
}

// ISO9660 level 1 d-characters: an 8.3 name of A-Z, 0-9 and '_'.
void check_name(const std::string& name) {
  const size_t dot = name.find('.');
  const std::string stem = name.substr(0, dot);
  const std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
  auto ok = [](const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; });
  };
  if (stem.empty() || stem.size() > 8 || ext.size() > 3 || !ok(stem) || !ok(ext))
    throw std::invalid_argument("not an ISO9660 level 1 file name: " + name);
}

Bytes dir_record(const std::string& id, uint32_t lba, uint32_t size, uint16_t attributes, uint8_t flags) {
  size_t len = 33 + id.size();
  if (len & 1) ++len;
  const size_t xa = len;
  len += 14;
  Bytes r(len, 0);
  r[0] = static_cast<uint8_t>(len);
  put733(&r[2], lba);
  put733(&r[10], size);
  std::memcpy(&r[18], kRecordDate, 7);
  r[25] = flags;
  put723(&r[28], 1);
  r[32] = static_cast<uint8_t>(id.size());
  std::memcpy(&r[33], id.data(), id.size());
  put_be16(&r[xa + 4], attributes);
  r[xa + 6] = 'X';
  r[xa + 7] = 'A';
  return r;
}

struct Entry {
  std::string id;
  uint32_t lba, size;
  uint16_t attributes;
  uint8_t flags;
};

}  // namespace

DiscImage build_disc(const DiscSpec& layout) {
  DiscImage img;
  std::vector<Entry> entries;
  uint32_t next = kFirstFileLba;
  for (const DiscFile& f : layout.files) {
    check_name(f.name);
    if (f.sectors.empty()) throw std::invalid_argument("file without sectors: " + f.name);
    FilePlace p{f.name, next, static_cast<uint32_t>(f.sectors.size()),
                f.size ? f.size : static_cast<uint32_t>(f.sectors.size() * kForm1User)};
    uint16_t attr = kXaPermissions | kXaForm1;
    if (f.stream) attr |= kXaForm2 | kXaInterleaved;
    entries.push_back({f.name + ";1", p.lba, p.size, attr, 0});
    img.places.push_back(p);
    next += p.sectors;
  }
  for (size_t i = 0; i < img.places.size(); ++i)
    for (size_t j = 0; j < i; ++j)
      if (img.places[i].name == img.places[j].name) throw std::invalid_argument("file twice on the disc: " + img.places[i].name);
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.id < b.id; });

  // The root directory in one sector: ".", "..", then the files by name.
  Bytes root(kForm1User, 0);
  size_t pos = 0;
  auto add = [&](const Bytes& r) {
    if (pos + r.size() > root.size()) throw std::invalid_argument("root directory outgrows one sector");
    std::copy(r.begin(), r.end(), root.begin() + static_cast<long>(pos));
    pos += r.size();
  };
  const uint16_t dir_attr = kXaPermissions | kXaForm1 | kXaDirectory;
  const Bytes self = dir_record(std::string(1, '\0'), kRootLba, kForm1User, dir_attr, 0x02);
  add(self);
  add(dir_record(std::string(1, '\1'), kRootLba, kForm1User, dir_attr, 0x02));
  for (const Entry& e : entries) add(dir_record(e.id, e.lba, e.size, e.attributes, e.flags));

  const uint32_t data_sectors = next;
  std::vector<Bytes> cooked(kFirstFileLba);
  for (Bytes& b : cooked) b.assign(kForm1User, 0);

  uint8_t* pvd = cooked[kPvdLba].data();
  pvd[0] = 1;
  std::memcpy(pvd + 1, "CD001", 5);
  pvd[6] = 1;
  put_text(pvd + 8, 32, "PLAYSTATION");
  put_text(pvd + 40, 32, layout.volume_id);
  put733(pvd + 80, data_sectors);
  put723(pvd + 120, 1);
  put723(pvd + 124, 1);
  put723(pvd + 128, kForm1User);
  put733(pvd + 132, 10);  // path table: the root's 10-byte record
  for (int i = 0; i < 4; ++i) pvd[140 + i] = static_cast<uint8_t>(kPathTableL >> (8 * i));
  for (int i = 0; i < 4; ++i) pvd[148 + i] = static_cast<uint8_t>(kPathTableM >> (8 * (3 - i)));
  std::memcpy(pvd + 156, self.data(), 34);
  pvd[156] = 34;  // the root record in the descriptor has no system-use field
  put_text(pvd + 190, 128, layout.volume_id);
  put_text(pvd + 318, 128, "");
  put_text(pvd + 446, 128, "");
  put_text(pvd + 574, 128, "");
  put_text(pvd + 702, 37, "");
  put_text(pvd + 739, 37, "");
  put_text(pvd + 776, 37, "");
  for (int d = 0; d < 4; ++d) std::memcpy(pvd + 813 + 17 * d, kVolumeDate, 16);
  std::memset(pvd + 813 + 17 * 2, '0', 16);  // expiration: none
  std::memset(pvd + 813 + 17 * 3, '0', 16);  // effective: at once
  pvd[881] = 1;
  std::memcpy(pvd + 1024, "CD-XA001", 8);

  uint8_t* term = cooked[kPvdLba + 1].data();
  term[0] = 255;
  std::memcpy(term + 1, "CD001", 5);
  term[6] = 1;

  // One path table record: the root (id length 1, id 0, parent 1).
  uint8_t* ptl = cooked[kPathTableL].data();
  ptl[0] = 1;
  for (int i = 0; i < 4; ++i) ptl[2 + i] = static_cast<uint8_t>(kRootLba >> (8 * i));
  ptl[6] = 1;
  uint8_t* ptm = cooked[kPathTableM].data();
  ptm[0] = 1;
  for (int i = 0; i < 4; ++i) ptm[2 + i] = static_cast<uint8_t>(kRootLba >> (8 * (3 - i)));
  ptm[7] = 1;
  cooked[kRootLba] = root;

  img.data_sectors = data_sectors;
  img.audio_pregap_lba = data_sectors;
  img.audio_lba = data_sectors + kLeadInSectors;
  const uint32_t audio_sectors =
      layout.audio.empty() ? 0 : kLeadInSectors + static_cast<uint32_t>((layout.audio.size() + kRawSector - 1) / kRawSector);
  img.bin.assign(size_t{data_sectors + audio_sectors} * kRawSector, 0);
  for (uint32_t lba = 0; lba < kFirstFileLba; ++lba) {
    Mode2Sector s;
    s.submode = lba == kRootLba || lba == kPvdLba + 1 ? kSubData | kSubEndOfRecord : kSubData;
    if (lba == kRootLba) s.submode |= kSubEndOfFile;
    if (lba < kPvdLba) s.submode = 0;
    s.user = cooked[lba];
    cd_encode_mode2(&img.bin[size_t{lba} * kRawSector], lba, s);
  }
  for (size_t i = 0; i < layout.files.size(); ++i)
    for (uint32_t k = 0; k < img.places[i].sectors; ++k) {
      const uint32_t lba = img.places[i].lba + k;
      cd_encode_mode2(&img.bin[size_t{lba} * kRawSector], lba, layout.files[i].sectors[k]);
    }
  if (!layout.audio.empty())
    std::copy(layout.audio.begin(), layout.audio.end(),
              img.bin.begin() + static_cast<long>(size_t{img.audio_lba} * kRawSector));

  img.cue = "FILE \"" + layout.bin_name + "\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
  if (!layout.audio.empty())
    img.cue += "  TRACK 02 AUDIO\n    INDEX 00 " + cue_msf(img.audio_pregap_lba) + "\n    INDEX 01 " +
               cue_msf(img.audio_lba) + "\n";
  return img;
}

}  // namespace tavmedia
