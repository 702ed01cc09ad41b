// Disc validation: the content digest, the required content and layout of
// the configuration, the serial check against the disc set, the validation
// before launch, where the disc to boot comes from, and the text image
// guard.
#include "app/disc_validation.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <system_error>
#include <vector>

#include "app/disc_roster.h"
#include "disc/iso.h"
#include "disc/iso_reader.h"
#include "psx_core_seams.h"
#include "disc/disc_identity.h"
#include "base/file_hash.h"
#include "base/log.h"
#include "platform/crypto.h"
#include "app/refuse.h"
#include "debug/run_report.h"
#include "app/file_picker.h"
#include "base/runtime_files.h"

namespace fs = std::filesystem;

extern std::string s_picker_game_name;

namespace {

// These hold the outcome of the last validate_disc_for_launch. It clears the three texts first, so
// a text that is set belongs to the latest check; the sequence number is left as it was.
std::string s_wrong_disc_sentence;
std::string s_disc_content_error;
std::string s_disc_unusable_text;
uint32_t s_disc_unusable_seq = 0;

std::string hex_digest(const uint8_t d[32]) {
  static const char kHex[] = "0123456789abcdef";
  std::string s(64, '0');
  for (int i = 0; i < 32; ++i) {
    s[2 * i] = kHex[d[i] >> 4];
    s[2 * i + 1] = kHex[d[i] & 15];
  }
  return s;
}

std::string lower_ext(const fs::path& p) {
  std::string e = p.extension().string();
  for (char& c : e)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return e;
}

void set_error(std::string* error, const std::string& text) {
  if (error) *error = text;
}

bool exists_quiet(const fs::path& p) {
  std::error_code ec;
  return !p.empty() && fs::exists(p, ec) && !ec;
}

}  // namespace

namespace TavrunV4 {

// The list is built at first use and handed out by reference, so callers can fill it in place.
// Left empty, it demands nothing.
std::vector<std::string>& required_disc_sha256() {
  static std::vector<std::string> list;
  return list;
}

std::vector<std::string>& required_disc_fps() {
  static std::vector<std::string> list;
  return list;
}

// Hashes the disc's content into lowercase hex. A .chd is decoded and its raw sectors are hashed,
// so its compression does not affect the digest; other images are hashed as the bytes of their
// data file.
bool disc_content_sha256(const fs::path& path, std::string& out, std::string* error) {
  out.clear();
  // An empty path succeeds with an empty digest, so a caller that needs a real digest must reject
  // empty paths itself.
  if (path.empty()) return true;
  const DiscPathResolution r = resolve_disc_path(path);
  uint8_t digest[32];
  if (lower_ext(r.mount_path) == ".chd") {
    PS1::ISOReader reader;
    if (!reader.Open(r.mount_path.string())) {
      set_error(error, "cannot decode image fingerprint: " + r.mount_path.string());
      return false;
    }
    PlatSha256* ctx = plat_sha256_begin();
    std::vector<uint8_t> sector(2352, 0);
    // A context that could not be created skips the loop and is reported by the test after it.
    for (uint32_t lba = 0; ctx && lba < reader.GetSectorCount(); ++lba) {
      if (!reader.ReadRawSector(lba, sector.data()) || !plat_sha256_update(ctx, sector.data(), sector.size())) {
        plat_sha256_finish(ctx, nullptr);
        set_error(error, "cannot finish decoding image fingerprint: " + r.mount_path.string());
        return false;
      }
    }
    if (!ctx || !plat_sha256_finish(ctx, digest)) {
      set_error(error, "cannot finish decoding image fingerprint: " + r.mount_path.string());
      return false;
    }
    out = hex_digest(digest);
    return true;
  }
  const int rc = psx_sha256_file(r.data_path.string().c_str(), digest);
  if (rc == 1) {
    set_error(error, "cannot fingerprint image: " + r.data_path.string());
    return false;
  }
  if (rc != 0) {
    set_error(error, "cannot finish fingerprinting image: " + r.data_path.string());
    return false;
  }
  out = hex_digest(digest);
  return true;
}

// When both lists are given, the disc must match one entry of each. The layout comes first, so a
// wrong layout is refused before the whole image is hashed.
bool required_disc_content_matches(const fs::path& path, const std::vector<std::string>& digests,
                                   std::string* error, const std::vector<std::string>& fingerprints) {
  if (digests.empty() && fingerprints.empty()) return true;
  if (!fingerprints.empty()) {
    PS1::ISOReader reader;
    uint8_t pvd[2048];
    // Sector 16 must hold an ISO 9660 primary volume descriptor: type 1, the identifier CD001,
    // version 1. The tests run left to right, so the buffer is looked at only after the sector was
    // read into it.
    const bool layout = !path.empty() && reader.Open(resolve_disc_path(path).mount_path.string()) &&
                        reader.ReadSector(16, pvd) && pvd[0] == 1 && std::memcmp(pvd + 1, "CD001", 5) == 0 &&
                        pvd[6] == 1;
    if (!layout) {
      set_error(error, "Cannot verify the required original disc layout. Select the original supported disc image.");
      return false;
    }
    const std::string fp = disc_toc_fingerprint(reader);
    if (std::find(fingerprints.begin(), fingerprints.end(), fp) == fingerprints.end()) {
      set_error(error, "Unsupported disc layout. Use the original disc and track layout; apply changes through Mods.");
      return false;
    }
    if (digests.empty()) return true;
  }
  // Needed here because disc_content_sha256 reports success for an empty path.
  if (path.empty()) {
    set_error(error, "Cannot verify the required original disc. Select the original supported disc image.");
    return false;
  }
  std::string digest, why;
  if (!disc_content_sha256(path, digest, &why)) {
    set_error(error, "Cannot verify the required original disc. " +
                         (why.empty() ? std::string("Select the original supported disc image.") : why));
    return false;
  }
  if (std::find(digests.begin(), digests.end(), digest) != digests.end()) return true;
  set_error(error, "Unsupported disc image. Use the verified original disc; apply changes through Mods. Disc SHA-256: " +
                       digest);
  return false;
}

bool required_original_disc_matches(const fs::path& path, std::string* error) {
  return required_disc_content_matches(path, required_disc_sha256(), error, required_disc_fps());
}

}  // namespace TavrunV4

// Judges an image and leaves the reaction to the caller, who reads the flags and the sentence. An
// expected serial for this path decides when there is one, otherwise the set as a whole does.
DiscValidation validate_disc_image(const fs::path& path, const std::string& fallback) {
  DiscValidation v;
  const std::string expected = TavrunV4::disc_roster_expected_serial(g_disc_metadata_roster, g_disc_serials,
                                                                     g_program_discs, path, fallback);
  const TavrunV4::DiscIdentity id = TavrunV4::identify_disc(path.string(), expected, 0, false, false, nullptr);
  v.opened = id.opened;
  v.iso_header = id.iso_header;
  v.failure_text = id.error;
  // Without a required serial the set's serials decide for a disc that is
  // not in the roster: it must carry one of them.
  bool foreign = false;
  // A disc can be called foreign only when the set's serials are complete: at least one per roster
  // entry and none blank. With a gap in the list the disc might be the one whose serial is not
  // known, so it is let through.
  if (id.opened && id.iso_header && expected.empty() &&
      TavrunV4::disc_roster_index(g_disc_metadata_roster, path) < 0 && !g_disc_serials.empty() &&
      g_disc_serials.size() >= g_disc_metadata_roster.size() &&
      std::none_of(g_disc_serials.begin(), g_disc_serials.end(), [](const std::string& s) { return s.empty(); })) {
    // Foreign until a serial matches, so a disc with no boot serial stays foreign. Both sides go
    // through disc_roster_serial_key, so SLUS_012.34 matches SLUS-01234.
    foreign = true;
    if (!id.boot_serial.empty()) {
      const std::string key = TavrunV4::disc_roster_serial_key(id.boot_serial);
      for (const std::string& s : g_disc_serials)
        if (TavrunV4::disc_roster_serial_key(s) == key) foreign = false;
    }
  }
  v.serial_accepted = !expected.empty() ? id.serial_match : !foreign;
  // An image that did not open or has no ISO header gets no sentence; validate_disc_for_launch
  // handles those two cases through the flags.
  if (id.opened && id.iso_header && !v.serial_accepted) {
    std::string upper = expected;
    for (char& c : upper)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    const std::string needed =
        TavrunV4::disc_roster_serial_list(expected.empty() ? g_disc_serials : std::vector<std::string>{upper});
    const std::string& s = id.boot_serial;
    if (!s.empty() && !needed.empty()) v.wrong_disc_sentence = "This disc is " + s + ". This build needs " + needed + ".";
    else if (!s.empty()) v.wrong_disc_sentence = "This disc is " + s + ". This build is made for another disc.";
    else if (!needed.empty()) v.wrong_disc_sentence = "No serial was found on this disc. This build needs " + needed + ".";
  }
  return v;
}

// Goes from the drive's own reader to the required content and then to the serial. True means
// boot, possibly after a warning; false means refused, with the reason stored in one of the static
// texts or passed to launcher_warning.
bool validate_disc_for_launch(const fs::path& path, const std::string& fallback) {
  s_wrong_disc_sentence.clear();
  s_disc_content_error.clear();
  s_disc_unusable_text.clear();
  // The drive's own reader decides first: an image it cannot lay out (an
  // empty file, a cue sheet whose files are missing or disagree) is named
  // once with its reason, never booted into an empty drive.
  {
    char why[512];
    IsoHandle* h = iso_open_why(path.c_str(), why, sizeof why);
    if (!h) {
      s_disc_unusable_seq = player_message_seq();
      s_disc_unusable_text = std::string("The CD-ROM drive cannot read this disc image (") + why +
                             "), so the game cannot start.\n\nSelected path:\n" + path.string();
      launcher_warning("Disc Image Unusable", s_disc_unusable_text.c_str());
      return false;
    }
    iso_report_layout(h, path.c_str());
    iso_close(h);
  }
  std::string error;
  if (!TavrunV4::required_original_disc_matches(path, &error)) {
    psx_log_problem("tavrun: %s", error.c_str());
    s_disc_content_error = error;
    return false;
  }
  const DiscValidation v = validate_disc_image(path, fallback);
  if (!v.opened) {
    launcher_warning("Disc Image Not Found", (v.failure_text + "\n\nSelected path:\n" + path.string()).c_str());
    return false;
  }
  // The sentence is stored as well as published, so wrong_disc_sentence can return it later. The
  // message box depends on start_dialogs_allowed; the line on stderr does not.
  if (!v.wrong_disc_sentence.empty()) {
    s_wrong_disc_sentence = v.wrong_disc_sentence;
    player_message_publish("Disc verification failed", s_wrong_disc_sentence.c_str());
    std::fprintf(stderr, "Disc verification failed: %s\n", s_wrong_disc_sentence.c_str());
    std::fflush(stderr);
    if (start_dialogs_allowed()) psx_message_box_warning("Disc verification failed", s_wrong_disc_sentence.c_str());
    return false;
  }
  // A missing ISO header only warns. A configured digest or layout was checked earlier, so this
  // point is reached when those passed or none was required.
  if (!v.iso_header)
    launcher_warning("Disc Image Warning",
                     (v.failure_text +
                      "\n\nThis may be the wrong game or a corrupt image. The runtime will try to run it anyway.")
                         .c_str());
  return true;
}

// Tries the command line, the current setting, the remembered path and then the player, in that
// order. An empty result means no disc was accepted.
fs::path resolve_disc_for_runtime(const fs::path& current, const char* cli, const std::string& fallback,
                                  const char* argv0) {
  // An explicit path is final: if it fails, the result is empty and the other sources are not
  // tried.
  if (cli && *cli) {
    const fs::path disc = normalize_disc_path_for_launch(cli);
    return validate_disc_for_launch(disc, fallback) ? disc : fs::path();
  }
  if (!current.empty()) {
    fs::path p = current;
    if (p.is_relative()) {
      const fs::path found = resolve_existing_runtime_path(p.string().c_str(), argv0);
      if (!found.empty()) p = found;
    }
    p = normalize_disc_path_for_launch(p);
    if (exists_quiet(p) && validate_disc_for_launch(p, fallback)) return p;
  }
  const fs::path entry = read_cached_path(argv0, "disc.cfg");
  if (!entry.empty()) {
    fs::path p;
    // A remembered path that cannot be resolved is treated as absent, so a bad disc.cfg leads to
    // the file chooser instead of ending the start.
    try {
      p = resolve_persisted_disc_path(entry, exe_dir_from_argv(argv0));
    } catch (const std::exception&) {
      p.clear();
    }
    // The order matters: a disc of another program is passed over before validation, which could
    // raise a warning about it.
    if (exists_quiet(p) && !disc_belongs_to_other_program(p) && validate_disc_for_launch(p, fallback)) return p;
  }
  const std::string title = "Select " + s_picker_game_name + " disc image (.cue / .bin / .img / .iso / .car / .chd)";
  static const char kFilter[] =
      "PS1 Disc Images (*.cue;*.bin;*.img;*.iso;*.car;*.chd)\0*.cue;*.bin;*.img;*.iso;*.car;*.chd\0"
      "All Files (*.*)\0*.*\0\0";
  for (;;) {
    fs::path chosen;
    if (!pick_runtime_file(title.c_str(), kFilter, &chosen, "--disc")) return {};
    const fs::path disc = normalize_disc_path_for_launch(chosen);
    if (validate_disc_for_launch(disc, fallback)) {
      // Written after validation, so the remembered path was accepted once. Paths from the command
      // line or the current setting are not stored.
      write_cached_path(argv0, "disc.cfg", disc);
      return disc;
    }
  }
}

const std::string& wrong_disc_sentence() { return s_wrong_disc_sentence; }
const std::string& disc_content_error() { return s_disc_content_error; }
const std::string& disc_unusable_text(uint32_t* message_seq) {
  if (message_seq) *message_seq = s_disc_unusable_seq;
  return s_disc_unusable_text;
}

std::string region_label_from_serial(const std::string& serial) {
  if (serial.size() <= 2) return {};
  std::string u = serial;
  for (char& c : u)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  const std::string four = u.substr(0, 4);
  if (four == "SCUS" || four == "SLUS" || u.compare(0, 3, "LSP") == 0) return "(USA)";
  if (four == "SCES" || four == "SLES") return "(Europe)";
  if (four == "SCPS" || four == "SLPS" || four == "SLPM") return "(Japan)";
  return {};
}

void note_mounted_disc_warning(const fs::path&, const std::string&) { psx_disc_warning_set(""); }

void note_text_source_image(const uint8_t* bytes, uint32_t base, uint32_t length, const char* label) {
  uint32_t count = 0, table_base = 0, covered = 0;
  const uint32_t* crcs = psx_game_source_page_crc32(&count, &table_base, &covered);
  if (!crcs || count == 0) return;
  uint32_t first = 0;
  const uint32_t differ =
      dirty_ram_text_note_source_image(bytes, length, base, crcs, count, table_base, covered, &first);
  // The addresses compared are physical; setting the top bit prints them as the game sees them,
  // 0x00010000 as 0x80010000.
  if (differ)
    psx_log_progress(
        "tavrun: text image guard: %u page(s) of the %s differ from the executable this build was generated from "
        "(first 0x%08X); code on those pages runs from RAM",
        differ, label, first | 0x80000000u);
}

// Registers the text image for the guard, preferring the local executable and using the disc's
// boot executable when no local one can be read. One of the two is also compared with the build's
// page checksums.
void arm_text_image_guard(const std::string& local_exe, uint32_t load_address, const std::string& disc) {
  uint32_t disc_size = 0;
  std::string found;
  uint8_t* disc_text = psx_read_disc_boot_image(local_exe.c_str(), disc.c_str(), &disc_size, &found);
  // Drops the segment bits to get the physical address: 0x80010000 becomes 0x00010000.
  const uint32_t base = load_address & 0x1FFFFFFFu;
  std::vector<uint8_t> local;
  if (!local_exe.empty()) {
    std::ifstream f(local_exe, std::ios::binary | std::ios::ate);
    const std::streamoff size = f ? static_cast<std::streamoff>(f.tellg()) : 0;
    // The first 2048 bytes are the executable's header and are skipped, so a file of 616448 bytes
    // leaves 614400 bytes to register. More than 8 MiB after the header is not accepted.
    if (size > 2048 && size - 2048 <= 0x800000) {
      local.resize(static_cast<size_t>(size - 2048));
      f.seekg(2048);
      // A short read empties the buffer, which sends the function on to the disc's executable.
      if (!f.read(reinterpret_cast<char*>(local.data()), static_cast<std::streamsize>(local.size()))) local.clear();
    }
  }
  // The integrity books keep their own copy of the registered image.
  if (!local.empty()) {
    const uint32_t len = static_cast<uint32_t>(local.size());
    dirty_ram_register_text_image(base, local.data(), len);
    psx_log_progress("tavrun: text image guard armed (0x%08X..0x%08X, local EXE)", load_address, load_address + len);
    if (disc_text) note_text_source_image(disc_text, base, disc_size, "mounted disc's boot executable");
    else note_text_source_image(local.data(), base, len, "local boot executable");
    // The buffer belongs to this function and is freed on each path that has it; free accepts null
    // when no disc image was read.
    std::free(disc_text);
    return;
  }
  if (disc_text) {
    dirty_ram_register_text_image(base, disc_text, disc_size);
    psx_log_progress("tavrun: text image guard armed (0x%08X..0x%08X, disc %s)", load_address,
                     load_address + disc_size, found.c_str());
    note_text_source_image(disc_text, base, disc_size, "mounted disc's boot executable");
    std::free(disc_text);
    return;
  }
  psx_log_progress(
      "tavrun: WARNING: text image guard NOT armed (no local EXE, no disc boot EXE) \xE2\x80\x94 no statically compiled "
      "game function will run; the game's own code is interpreted");
}
