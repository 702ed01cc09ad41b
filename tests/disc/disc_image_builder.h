// Synthetic discs for the disc tests: ISO9660 volumes, raw Mode 1 / Mode 2
// Form 1 sectors with EDC and ECC, audio tracks, cue sheets, temp folders.
#pragma once

#include <cstdint>
#include <utility>
#include <filesystem>
#include <string>
#include <vector>

namespace discfix {

using Bytes = std::vector<uint8_t>;

struct IsoFile {
  std::string dir;   // "" = root, else one folder in the root
  std::string name;  // stored as NAME;1
  Bytes data;
};

// A cooked (2048 bytes per sector) ISO9660 volume holding the files, padded
// to at least min_sectors. The root directory sits at sector 20.
Bytes build_iso9660(const std::vector<IsoFile>& files, uint32_t min_sectors, const std::string& volume_id = "TAVTEST");

// A PS-X EXE: 2048-byte header ("PS-X EXE", pc, text address and size),
// then body_bytes of patterned text.
Bytes psx_exe(uint32_t body_bytes);
Bytes text_bytes(const std::string& s);

// The standard test volume: SYSTEM.CNF booting cdrom:\SLUS_012.34;1, that
// executable (body 6000 bytes), MOVIE/INTRO.STR and README.TXT.
std::vector<IsoFile> standard_files();

// Raw sectors for each 2048-byte sector of cooked, numbered from first_lba.
Bytes raw_mode2_track(const Bytes& cooked, uint32_t first_lba);
Bytes raw_mode1_track(const Bytes& cooked, uint32_t first_lba);
// The 16-byte sector header: sync, the BCD address of lba (plus the
// two-second lead-in) and the mode byte.
void put_header(uint8_t* out, uint32_t lba, uint8_t mode);
void encode_mode2_form1(uint8_t* out, uint32_t lba, const uint8_t* user, uint8_t submode);
void encode_mode1(uint8_t* out, uint32_t lba, const uint8_t* user);

// Patterned 16-bit stereo PCM, sectors x 2352 bytes.
Bytes audio_track(uint32_t sectors, uint32_t seed);

void write_file(const std::filesystem::path& p, const Bytes& b);
void write_text(const std::filesystem::path& p, const std::string& s);

// A fresh folder under the system temp folder, removed with its contents.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// A two-file disc: data.bin (Mode 2 Form 1 volume) and audio.bin (an audio
// track with a two-second INDEX 00 pregap in the file), plus game.cue.
struct TwoTrackDisc {
  std::filesystem::path cue, data_bin, audio_bin;
  uint32_t data_sectors = 0, audio_sectors = 0;
};
TwoTrackDisc make_two_track_disc(const TempDir& dir, const std::string& stem = "game");

// True when chdman can be run.
bool have_chdman();
// Runs chdman createcd; true on success.
bool chdman_createcd(const std::filesystem::path& cue, const std::filesystem::path& chd, const std::string& codec);

}  // namespace discfix

namespace discfix {

// A CHD (version 5) of one MODE2_RAW track written without chdman: every
// hunk compressed with codec "cdzl" or "cdzs" (no parity dropped, zero
// subcode), a compressed map with a two-symbol code. self_refs maps a hunk
// to the earlier hunk it copies (a SELF entry).
struct ChdOptions {
  std::string codec = "cdzs";
  uint32_t frames_per_hunk = 8;
  std::vector<std::pair<uint32_t, uint32_t>> self_refs;
  // The map claims this compressed length for hunk lie_hunk.
  uint32_t lie_hunk = UINT32_MAX;
  uint32_t lie_length = 0;
};
Bytes make_chd(const Bytes& raw_track, const ChdOptions& opt);

}  // namespace discfix
