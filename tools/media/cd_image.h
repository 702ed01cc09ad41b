// Raw CD sectors and two-track disc images (.bin with a .cue sheet) of the
// kind the console boots: an ISO9660 data track of Mode 2 sectors (Form 1
// with EDC and ECC, Form 2 for real-time streams) followed by a CD audio
// track.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tavmedia {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kRawSector = 2352;
constexpr uint32_t kForm1User = 2048;
constexpr uint32_t kForm2User = 2324;
constexpr uint32_t kLeadInSectors = 150;  // two seconds before LBA 0

// Subheader submode bits.
constexpr uint8_t kSubEndOfRecord = 0x01;
constexpr uint8_t kSubVideo = 0x02;
constexpr uint8_t kSubAudio = 0x04;
constexpr uint8_t kSubData = 0x08;
constexpr uint8_t kSubForm2 = 0x20;
constexpr uint8_t kSubRealTime = 0x40;
constexpr uint8_t kSubEndOfFile = 0x80;

// One Mode 2 sector before encoding: its subheader and its user bytes
// (up to 2048 for Form 1, 2324 for Form 2; shorter ones are zero-padded).
struct Mode2Sector {
  uint8_t file = 0;
  uint8_t channel = 0;
  uint8_t submode = kSubData;
  uint8_t coding = 0;
  Bytes user;
  bool form2() const { return (submode & kSubForm2) != 0; }
};

// Sync, BCD address of lba (after the lead-in) and mode byte.
void cd_put_header(uint8_t* out, uint32_t lba, uint8_t mode);
// A 2352-byte Mode 2 sector: subheader twice, user data, EDC (Form 1 over
// subheader and data, Form 2 over subheader and its 2324 bytes) and, for
// Form 1, the P and Q parity computed with the header taken as zero.
void cd_encode_mode2(uint8_t* out, uint32_t lba, const Mode2Sector& s);

// Form 1 data sectors of a file's bytes; the last is marked end of record
// and end of file.
std::vector<Mode2Sector> form1_sectors(const Bytes& data);

// A file of the data track: the sectors it consists of, and the size its
// directory record gives (0 = sectors x 2048).
struct DiscFile {
  std::string name;  // upper case, without ";1"; in the root directory
  std::vector<Mode2Sector> sectors;
  uint32_t size = 0;
  bool stream = false;  // real-time sectors (XA audio, movie): marked interleaved
};

struct DiscSpec {
  std::string volume_id = "TAVRUN";
  std::vector<DiscFile> files;  // laid out in this order after the root directory
  Bytes audio;                  // 16-bit stereo PCM of track 2 (empty: no track 2)
  std::string bin_name = "disc.bin";
};

struct FilePlace {
  std::string name;
  uint32_t lba = 0, sectors = 0, size = 0;
};

struct DiscImage {
  Bytes bin;
  std::string cue;
  uint32_t data_sectors = 0;      // track 1
  uint32_t audio_pregap_lba = 0;  // track 2 INDEX 00 (two seconds of silence)
  uint32_t audio_lba = 0;         // track 2 INDEX 01
  std::vector<FilePlace> places;  // in the order of DiscSpec::files
};

// Lays out and encodes the disc. Throws std::invalid_argument for a name
// that ISO9660 level 1 does not allow or a directory that outgrows one
// sector.
DiscImage build_disc(const DiscSpec& layout);

// "MM:SS:FF" of a sector count (75 frames a second).
std::string cue_msf(uint32_t sectors);

}  // namespace tavmedia
