// What a disc image is: the file to mount, its boot serial and region, its
// TOC fingerprint, and the boot executable on it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace PS1 {
class ISOReader;
}

namespace TavrunV4 {

struct DiscPathResolution {
  std::filesystem::path requested_path;
  std::filesystem::path mount_path;  // what the image reader opens
  std::filesystem::path data_path;   // the file holding the data track
  bool via_cue = false;
  bool owning_cue = false;
  bool cue_fallback = false;
  std::string message;  // for the player; empty when there is nothing to say
};

// Never throws and never opens an image; file-system errors count as absence.
DiscPathResolution resolve_disc_path(const std::filesystem::path& p);

struct NetplayDiscExpect {
  bool require_cue = false;
  int32_t required_tracks = 0;  // 0 or less: any
  bool check_leadout = false;
  uint32_t required_leadout_lba = 0;
  std::string required_disc_fp;  // empty: any
};

struct DiscIdentity {
  bool opened = false;
  bool iso_header = false;
  std::string volume_id;
  std::string boot_serial;  // ABCD-12345
  std::string region;       // "NTSC-U", "PAL", "NTSC-J" or empty
  bool serial_expected = false;
  bool serial_match = false;
  bool crc_computed = false;
  uint32_t crc32 = 0;
  bool crc_expected = false;
  bool crc_match = false;
  bool via_cue = false;
  bool cue_fallback = false;
  bool owning_cue = false;
  bool toc_opened = false;
  uint32_t track_count = 0;
  uint32_t leadout_lba = 0;
  std::string toc_fingerprint;  // 64 lower-case hex digits; empty on failure
  bool netplay_ok = true;
  std::string netplay_error;
  std::string error;
};

// Never raises for a bad image; every failure is in the record.
DiscIdentity identify_disc(const std::string& path, const std::string& expected_serial, uint32_t expected_crc,
                           bool has_expected_crc, bool compute_crc, const NetplayDiscExpect* expect);

void apply_netplay_disc_expect(DiscIdentity& id, const NetplayDiscExpect& expect);

// The format tag that opens the canonical TOC text (16 characters); fixed
// for every build, since peers and game.toml compare fingerprints.
extern const char kTocFingerprintTag[17];

// The canonical TOC text of an open reader, and its SHA-256 in hex.
std::string disc_toc_text(const PS1::ISOReader& reader);
std::string disc_toc_fingerprint(const PS1::ISOReader& reader);

}  // namespace TavrunV4

// The boot executable's body (everything after its 2048-byte header) as a
// malloc'd buffer the caller frees, or null with why (may be null) saying
// which step refused. The hint's file name is looked for first, then the
// executable SYSTEM.CNF names.
uint8_t* psx_read_disc_boot_image(const char* boot_hint, const char* disc_path, uint32_t* size_out,
                                  std::string* name_out, std::string* why = nullptr);
