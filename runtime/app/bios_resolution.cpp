// BIOS resolution and validation. Every backend is tied to one exact ROM
// image (size and CRC-32), so a file is only ever used through the backend
// compiled from it; a file that matches none is refused with its size and
// CRC-32 and the list of images this build accepts.
#include "app/bios_resolution.h"

#include <cstdio>
#include <fstream>
#include <system_error>
#include <vector>

#include "overlay/bios_module.h"
#include "base/log.h"
#include "app/refuse.h"
#include "app/file_picker.h"
#include "base/runtime_files.h"
#include "base/crc32.h"

namespace fs = std::filesystem;

// Turns a BIOS request into a ROM file the runtime can boot and activates the backend that belongs
// to it. resolve_bios_for_runtime is the main path: it takes an explicit request or the cached
// choice, has resolve_bios_path find the file and passes it to validate_bios_for_launch, which
// matches the bytes against the registry or builds a module. When there is no such file, the
// bundled image or the file picker takes over. The same function stores the program folder that
// the module checks read. discover_retail_bios_near is a separate search that activates nothing.
bool s_openbios_allowed = true;
std::string s_bundled_bios_rel = "bios/openbios.bin";
extern std::string s_picker_game_name;

namespace {

// Empty until resolve_bios_for_runtime fills it. While it is empty modules_supported answers no,
// so images that need a module are neither listed nor accepted.
std::string s_bios_exe_dir;
// The 12 characters of SCPH1001.BIN and the terminating zero make 13. A zero first byte means the
// label is not filled in yet.
char s_expected_label[13];

// The error_code overload keeps a filesystem failure, such as a folder that may not be searched,
// from throwing. Such a path counts as absent, and so does an empty one.
bool exists_quiet(const fs::path& p) {
  std::error_code ec;
  return !p.empty() && fs::exists(p, ec) && !ec;
}

fs::path absolute_or(const fs::path& p) {
  std::error_code ec;
  fs::path a = TavrunV4::host_absolute(p, ec);
  return ec ? p : a;
}

std::string upper_ascii(std::string s) {
  // Bytes outside a to z pass unchanged, so the result does not depend on the locale.
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// The first regular .bin/.rom file in folder with the token, or empty.
fs::path find_token_in(const fs::path& folder, const std::string& token) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return {};
  fs::directory_iterator it(folder, ec), end;
  // Directory order is unspecified, so with two dumps of one model either may be returned. An
  // error while listing ends the loop and counts as no match.
  for (; !ec && it != end; it.increment(ec)) {
    const std::string ext = upper_ascii(it->path().extension().string());
    std::error_code fe;
    if ((ext == ".BIN" || ext == ".ROM") && it->is_regular_file(fe) && TavrunV4::bios_model_token(it->path()) == token)
      return it->path();
  }
  return {};
}

bool activate(const PsxBiosBackend* b) { return psx_bios_activate(b) != 0; }

// A player's retail dump can be compiled into a module here (the code
// generator and the compiler are found beside the program).
bool modules_supported() { return !s_bios_exe_dir.empty() && psx_bios_module_supported(s_bios_exe_dir.c_str()); }

}  // namespace

namespace TavrunV4 {

// Takes what follows the last dash of the file name without its extension, in upper case:
// "ps-22a.bin" has the stem "ps-22a" and gives "22A". Without a dash the whole stem is the token;
// a stem that ends in a dash gives an empty one.
std::string bios_model_token(const fs::path& path) {
  std::string stem = path.stem().string();
  const size_t dash = stem.rfind('-');
  if (dash != std::string::npos) stem = stem.substr(dash + 1);
  return upper_ascii(stem);
}

// Finds a dump of the same model under another file name, first beside p and then in a bios folder
// next to it. When nothing matches, p itself comes back, so callers compare the result with what
// they passed in to learn whether a substitute was found.
fs::path resolve_bios_rom(const fs::path& p) {
  if (p.empty()) return p;
  std::error_code ec;
  if (fs::exists(p, ec) && !fs::is_directory(p, ec)) return p;
  const std::string token = bios_model_token(p);
  if (token.empty()) return p;
  const fs::path parent = p.parent_path();
  if (!parent.empty())
    if (fs::path f = find_token_in(parent, token); !f.empty()) return f;
  // With an empty parent this is "bios" relative to the working directory.
  if (fs::path f = find_token_in(parent / "bios", token); !f.empty()) return f;
  return p;
}

}  // namespace TavrunV4

// Tries the name from the nearest place to the farthest: as given, a same-model file beside it,
// then the folders from the program upward. A name that nothing matches is returned unchanged, so
// a non-empty result does not prove that the file exists.
fs::path resolve_bios_path(const char* name_text, const char* argv0) {
  if (!name_text || !*name_text) return {};
  const fs::path name(name_text);
  if (exists_quiet(name)) return absolute_or(name);
  if (const fs::path rom = TavrunV4::resolve_bios_rom(name); rom != name) return absolute_or(rom);
  // An absolute name says exactly where to look, so the search above the program folder is left
  // out even when the file is missing.
  if (TavrunV4::host_path_is_absolute(name)) return name;
  const fs::path exe_dir = exe_dir_from_argv(argv0);
  if (const fs::path up = find_upward(exe_dir, name); !up.empty()) return up / name;
  std::error_code ec;
  for (fs::path folder = absolute_or(exe_dir);; folder = folder.parent_path()) {
    const fs::path candidate = folder / name;
    const fs::path rom = TavrunV4::resolve_bios_rom(candidate);
    if (rom != candidate && exists_quiet(rom)) return rom;
    // The parent of a root folder is the root itself; without this comparison the walk would never
    // end.
    if (!folder.has_parent_path() || folder.parent_path() == folder) break;
  }
  const fs::path nested = fs::path("tavrun-v4") / name;
  if (const fs::path up = find_upward(exe_dir, nested); !up.empty()) return up / nested;
  return name;
}

// Both outputs are optional and are written only as far as the check gets: the size once the file
// is open, the CRC once it is read. Callers that print them set them to 0 first.
const PsxBiosBackend* bios_backend_for_file(const fs::path& path, uint32_t* crc_out, uint64_t* size_out) {
  // Opened at the end so that tellg gives the size; the seek back to 0 below is needed before
  // reading.
  std::ifstream f(path, std::ios::binary | std::ios::ate);
  if (!f) return nullptr;
  const std::streamoff size = f.tellg();
  if (size_out) *size_out = size > 0 ? static_cast<uint64_t>(size) : 0;
  // No registered image is larger than the 512 KB ROM; a larger file can
  // match none, so it is not read.
  if (size < 1 || size > static_cast<std::streamoff>(PSX_BIOS_REGISTRY_SLOTS) * 0x80000) return nullptr;
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  f.seekg(0);
  if (!f.read(reinterpret_cast<char*>(bytes.data()), size)) return nullptr;
  const uint32_t crc = crc32_compute(bytes.data(), static_cast<uint32_t>(bytes.size()));
  if (crc_out) *crc_out = crc;
  (void)psx_bios_registry_seeded_count();
  for (uint32_t i = 0; i < psx_bios_registry_count; ++i) {
    const PsxBiosBackend* b = psx_bios_registry[i];
    if (b && b->image && b->image->size == static_cast<uint32_t>(size) && b->image->crc32 == crc) return b;
  }
  return nullptr;
}

std::string bios_accepted_images() {
  std::string out;
  (void)psx_bios_registry_seeded_count();
  for (uint32_t i = 0; i < psx_bios_registry_count; ++i) {
    const PsxBiosBackend* b = psx_bios_registry[i];
    // The bundled image is not something the player has to supply, so it stays off the list.
    if (!b || !b->image || b->image->bundled) continue;
    if (!out.empty()) out += ", ";
    out += std::string(b->image->image_id ? b->image->image_id : "?") + " (" +
           std::to_string(b->image->size / 1024) + " KB)";
  }
  if (modules_supported()) {
    for (uint32_t i = 0; i < psx_known_bios_image_count; ++i) {
      const PsxKnownBiosImage& k = psx_known_bios_images[i];
      // An image that is already listed through a linked backend is not offered a second time as
      // one to be built.
      if (out.find(k.display_id) != std::string::npos) continue;
      if (!out.empty()) out += ", ";
      out += std::string(k.display_id) + " (" + std::to_string(k.size / 1024) + " KB, built on first use)";
    }
  }
  return out.empty() ? std::string("(this build ships its own BIOS)") : out;
}

// Returns true only once a backend for this exact file is active. A registered backend is tried
// first; failing that, a known image is compiled into a module or taken from the cache, and
// anything else is refused with a warning.
bool validate_bios_for_launch(const fs::path& path) {
  uint32_t crc = 0;
  uint64_t size = 0;
  if (const PsxBiosBackend* b = bios_backend_for_file(path, &crc, &size)) return activate(b);
  const char* known = modules_supported() ? psx_bios_module_known_id(crc, static_cast<uint32_t>(size)) : nullptr;
  if (known) {
    // The notice is for the slow first build, so a cached module skips it. It goes to standard
    // error in any case, while the message box is left out of headless and hidden-window runs.
    if (!psx_bios_module_is_cached(path.c_str(), s_bios_exe_dir.c_str())) {
      const std::string text = std::string(known) +
                               " is not part of this build, so it will be compiled from your own image now. This "
                               "happens once and can take a minute; the game starts when it finishes.";
      std::fprintf(stderr, "%s: %s\n", "Preparing your BIOS", text.c_str());
      std::fflush(stderr);
      if (!g_headless && !g_hidden_window) psx_message_box_info("Preparing your BIOS", text.c_str());
    }
    char error[256] = {};
    if (const PsxBiosBackend* b = psx_bios_module_acquire(path.c_str(), s_bios_exe_dir.c_str(), 1, error, sizeof error))
      return activate(b);
    launcher_warning("BIOS Not Prepared", (std::string("Could not build a backend for this BIOS: ") + error +
                                           "\n\nSee the log beside the executable. Clear the BIOS field to play on "
                                           "the bundled OpenBIOS.")
                                              .c_str());
    return false;
  }
  // snprintf cuts the message at 511 characters if the list of accepted images is long.
  char text[512];
  std::snprintf(text, sizeof text,
                "That BIOS (%llu bytes, CRC32 %08X) is not an image this build was compiled from.\n\n"
                "This build accepts: %s\n\nThe compiled-in code would execute against mismatched data and crash.",
                static_cast<unsigned long long>(size), crc, bios_accepted_images().c_str());
  launcher_warning("BIOS Mismatch", text);
  return false;
}

fs::path resolve_bios_for_runtime(const char* requested, const char* argv0, bool explicit_request) {
  // Must come before the first call of modules_supported below, which reads this folder.
  s_bios_exe_dir = exe_dir_from_argv(argv0).string();
  const PsxBiosBackend* builtin = psx_bios_bundled();
  const bool use_builtin = builtin && s_openbios_allowed;
  // True when an image other than the built-in one could run, or when the built-in one is absent
  // or not allowed. When it is false, builtin is known to be non-null.
  const bool choice = psx_bios_has_selectable() || modules_supported() || !use_builtin;
  if (psx_bios_registry_count == 0) {
    launcher_warning("Setup host \xE2\x80\x94 finish Generate & rebuild",
                     "This executable is the first-run setup host (no game/BIOS code linked).\n\n"
                     "Use Generate & rebuild in the launcher. After that succeeds, open this same shortcut again "
                     "\xE2\x80\x94 it starts the game from build-release/ (where bios/, mods/, and settings live).\n\n"
                     "Or run build-release/<game>.exe directly.");
    return {};
  }
  // Is reached only where builtin is non-null. The file must resolve to that very backend, so
  // another valid BIOS put under the bundled name is refused.
  auto builtin_bios = [&]() -> fs::path {
    const fs::path p = resolve_bios_path(s_bundled_bios_rel.empty() ? nullptr : s_bundled_bios_rel.c_str(), argv0);
    if (!p.empty() && exists_quiet(p) && bios_backend_for_file(p, nullptr, nullptr) == builtin && activate(builtin))
      return p;
    const std::string text = std::string("This build ships its own BIOS (") +
                             (builtin && builtin->image->image_id ? builtin->image->image_id : "?") +
                             "), but the bundled image is missing or does not match.\n\nExpected next to the "
                             "executable:\n" +
                             (s_bundled_bios_rel.empty() ? std::string("(default path)") : s_bundled_bios_rel) +
                             "\n\nReinstall or rebuild.";
    launcher_warning("Bundled BIOS Missing", text.c_str());
    return {};
  };
  if (!choice) {
    // Nothing but the built-in image can run here: say so rather than
    // ignore the request silently.
    if (requested && *requested && explicit_request)
      psx_log_problem("tavrun: --bios %s ignored: this build boots only its own BIOS", requested);
    return builtin_bios();
  }
  fs::path candidate;
  if (requested && *requested && explicit_request) {
    candidate = resolve_bios_path(requested, argv0);
  } else {
    const fs::path cached = read_cached_path(argv0, "bios.cfg");
    // A remembered file that has since been moved or deleted leaves candidate empty, as if nothing
    // had been chosen.
    if (exists_quiet(cached)) candidate = cached;
  }
  if (exists_quiet(candidate)) {
    if (validate_bios_for_launch(candidate)) return candidate;
    // A file that exists but fails validation does not lead to the picker: the run falls back to
    // the bundled image or ends with an empty path.
    return (s_openbios_allowed && builtin) ? builtin_bios() : fs::path();
  }
  if (use_builtin) return builtin_bios();
  psx_expected_bios_label();
  const std::string accepted = bios_accepted_images();
  const std::string title = s_picker_game_name + " \xE2\x80\x94 PlayStation BIOS needed";
  const std::string text =
      s_picker_game_name +
      " requires a PlayStation BIOS.\n\nStep 1 of 2 \xE2\x80\x94 PlayStation BIOS\n\nIn the next window, select your "
      "PlayStation BIOS dump. This build requires the exact image it was compiled from: " +
      accepted + ". Usually named " + s_expected_label +
      " and exactly 512 KB. Dump from your own console or otherwise legally obtain it.\n\n(This is NOT the game disc "
      "\xE2\x80\x94 that is asked for next.)";
  std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
  std::fflush(stderr);
  if (!g_headless && !g_hidden_window) psx_message_box_info(title.c_str(), text.c_str());
  const std::string picker = s_picker_game_name + " \xE2\x80\x94 Step 1 of 2: select PlayStation BIOS (" + accepted + ")";
  // Pairs of description and pattern, each ended by a zero byte, with an empty string closing the
  // list.
  static const char kFilter[] = "PlayStation BIOS (*.bin)\0*.bin\0All Files (*.*)\0*.*\0\0";
  // Asks again after each refused file, and ends when one validates or the picker returns none.
  // The path is cached only after validation, so a refused file is not remembered.
  for (;;) {
    fs::path chosen;
    if (!pick_runtime_file(picker.c_str(), kFilter, &chosen, "--bios")) return {};
    if (validate_bios_for_launch(chosen)) {
      write_cached_path(argv0, "bios.cfg", chosen);
      return chosen;
    }
  }
}

// Walks from the program folder to the root and returns the first usable dump. The names come in
// both cases because file systems may tell them apart.
fs::path discover_retail_bios_near(const char* argv0) {
  static const char* const kNames[] = {"SCPH1001.BIN", "scph1001.bin", "SCPH-1001.BIN", "scph-1001.bin"};
  static const char* const kSubdirs[] = {"bios", "", "system", "firmware", "tavrun/bios", "tavrun-v4/bios"};
  const bool any_backend = psx_bios_registry_seeded_count() != 0;
  for (fs::path folder = absolute_or(exe_dir_from_argv(argv0));; folder = folder.parent_path()) {
    for (const char* sub : kSubdirs) {
      for (const char* name : kNames) {
        const fs::path candidate = (*sub ? folder / sub : folder) / name;
        std::error_code ec;
        if (!fs::is_regular_file(candidate, ec)) continue;
        uint32_t crc = 0;
        uint64_t size = 0;
        const PsxBiosBackend* b = bios_backend_for_file(candidate, &crc, &size);
        bool usable;
        // With no backend registered there is nothing to match against, so the file is compared
        // with the first known image: 0x80000 bytes, which is 512 KB, and its CRC.
        if (!any_backend) usable = size == 0x80000 && crc == psx_known_bios_images[0].crc32;
        else if (b) usable = b->image && !b->image->bundled;
        else usable = modules_supported() && psx_bios_module_known_id(crc, static_cast<uint32_t>(size)) != nullptr;
        if (!usable) continue;
        // If the path cannot be made canonical, the absolute form is returned instead, so a dump
        // that was found is not lost.
        fs::path w = fs::weakly_canonical(candidate, ec);
        return ec ? absolute_or(candidate) : w;
      }
    }
    if (!folder.has_parent_path() || folder.parent_path() == folder) break;
  }
  return {};
}

void psx_expected_bios_label(void) {
  if (!s_expected_label[0]) std::snprintf(s_expected_label, sizeof s_expected_label, "SCPH1001.BIN");
}

const char* psx_expected_bios_label_text(void) {
  psx_expected_bios_label();
  return s_expected_label;
}
