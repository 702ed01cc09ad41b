/*
 * Builds raw 2352-byte sectors from Mode2Sector descriptions and cuts a file's bytes into Form 1
 * ones. The sectors form1_sectors returns carry no address; cd_encode_mode2 takes it as lba and
 * adds sync, header and checksums around the user bytes. cue_msf splits a count into minutes,
 * seconds and frames as the header does, but as decimal text and without adding the lead-in.
 */
#include "cd_image.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "disc/cd_sector.h"

namespace tavmedia {
namespace {

// Two digits only, so v must be 0 to 99: 59 gives 0x59.
uint8_t bcd(uint32_t v) { return static_cast<uint8_t>((v / 10) * 16 + v % 10); }

void put_le32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

void cd_put_header(uint8_t* out, uint32_t lba, uint8_t mode) {
  std::memcpy(out, PS1::kCdSync, 12);
  // LBA 0 becomes frame 150, which is written as 00:02:00.
  const uint32_t a = lba + kLeadInSectors;
  out[12] = bcd(a / 4500);
  out[13] = bcd(a / 75 % 60);
  out[14] = bcd(a % 75);
  out[15] = mode;
}

void cd_encode_mode2(uint8_t* out, uint32_t lba, const Mode2Sector& s) {
  const uint32_t capacity = s.form2() ? kForm2User : kForm1User;
  // Keeps the copy below from running past the user area into the EDC.
  if (s.user.size() > capacity) throw std::invalid_argument("sector user data larger than its form holds");
  std::memset(out, 0, kRawSector);
  cd_put_header(out, lba, 2);
  const uint8_t sub[4] = {s.file, s.channel, s.submode, s.coding};
  std::memcpy(out + 16, sub, 4);
  std::memcpy(out + 20, sub, 4);
  if (!s.user.empty()) std::memcpy(out + 24, s.user.data(), s.user.size());
  if (s.form2()) {
    put_le32(out + 24 + kForm2User, PS1::cd_edc(out + 16, 8 + kForm2User));
  } else {
    put_le32(out + 24 + kForm1User, PS1::cd_edc(out + 16, 8 + kForm1User));
    // Must follow the EDC, which the parity also covers.
    PS1::cd_ecc_generate(out, true);
  }
}

std::vector<Mode2Sector> form1_sectors(const Bytes& data) {
  std::vector<Mode2Sector> out;
  // Empty data still makes one sector, so out.back() below is valid; 2049 bytes make two.
  const size_t n = std::max<size_t>(1, (data.size() + kForm1User - 1) / kForm1User);
  for (size_t i = 0; i < n; ++i) {
    Mode2Sector s;
    s.submode = kSubData;
    const size_t from = i * kForm1User, to = std::min(data.size(), from + kForm1User);
    if (from < to) s.user.assign(data.begin() + static_cast<long>(from), data.begin() + static_cast<long>(to));
    out.push_back(std::move(s));
  }
  out.back().submode |= kSubEndOfRecord | kSubEndOfFile;
  return out;
}

std::string cue_msf(uint32_t sectors) {
  char b[16];
  std::snprintf(b, sizeof b, "%02u:%02u:%02u", sectors / 4500, sectors / 75 % 60, sectors % 75);
  return b;
}

}  // namespace tavmedia
