// Is this the game's disc? The whole-image content digest and the required
// digests and TOC layouts of the configuration, the serial check against
// the disc set, the validation start-up runs before it accepts a disc, the
// order in which the disc to boot is looked for, and the text image guard
// that keeps compiled game code from running over other bytes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace TavrunV4 {

// 64 lower-case hex digits of the SHA-256 of the disc's data (a cue sheet's
// data-track file, a single-file image whole, a CHD's raw sectors). An
// empty path succeeds with an empty digest.
bool disc_content_sha256(const std::filesystem::path& path, std::string& out, std::string* error);
bool required_disc_content_matches(const std::filesystem::path& path, const std::vector<std::string>& digests,
                                   std::string* error, const std::vector<std::string>& fingerprints);
// The test above with the configuration's lists.
bool required_original_disc_matches(const std::filesystem::path& path, std::string* error);
std::vector<std::string>& required_disc_sha256();
std::vector<std::string>& required_disc_fps();

}  // namespace TavrunV4

struct DiscValidation {
  bool opened = false;
  bool iso_header = false;
  bool serial_accepted = false;
  std::string failure_text;
  std::string wrong_disc_sentence;
};

DiscValidation validate_disc_image(const std::filesystem::path& path, const std::string& fallback_serial);
// May the disc be booted? Shows the dialogs and messages of a refused disc.
bool validate_disc_for_launch(const std::filesystem::path& path, const std::string& fallback_serial);
// The disc to boot: the command line (alone when given), the current disc,
// disc.cfg, then the file picker. Empty when none passes.
std::filesystem::path resolve_disc_for_runtime(const std::filesystem::path& current, const char* cli,
                                               const std::string& fallback_serial, const char* argv0);
// The sentence of the last disc refused for its serial (empty when none).
const std::string& wrong_disc_sentence();
// Why the last disc validated was not the release the configuration
// requires (empty when it was, or when another check refused it).
const std::string& disc_content_error();
// Why the CD-ROM drive's reader could not open the last disc validated
// (empty when it could), and the player message number before its warning.
const std::string& disc_unusable_text(uint32_t* message_seq);
// "(USA)", "(Europe)", "(Japan)" or empty.
std::string region_label_from_serial(const std::string& serial);
// Clears the run report's warning about the mounted disc.
void note_mounted_disc_warning(const std::filesystem::path& path, const std::string& serial);
// Registers the boot executable's text as the reference image of the
// compiled game code (the local executable when it reads, else the
// mounted disc's).
void arm_text_image_guard(const std::string& local_exe, uint32_t load_address, const std::string& disc);
void note_text_source_image(const uint8_t* bytes, uint32_t base, uint32_t length, const char* label);
