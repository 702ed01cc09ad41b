// BIOS profile reader.
#include "config/bios_profile.h"

#include <algorithm>
#include <stdexcept>

#include <fmt/format.h>

#include "config_internal.h"
#include "base/file_hash.h"
#include "config/config_values.h"
#include "toml_access.h"

namespace fs = std::filesystem;

namespace TavrunV4 {

namespace {

// The model token of a BIOS file name: the stem after its last '-', in
// upper case ("scph-1001.bin" gives "1001").
std::string model_token(const fs::path& p) {
  std::string stem = p.stem().string();
  size_t dash = stem.rfind('-');
  // A name without a dash keeps its whole stem, so "bios7.bin" gives "BIOS7".
  if (dash != std::string::npos) stem = stem.substr(dash + 1);
  // Only ASCII letters are folded, whatever the locale. Both the configured name and the files
  // found go through this function, so their case never decides a match.
  for (char& c : stem)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return stem;
}

std::string file_sha256(const fs::path& p) {
  uint8_t md[32];
  // Zero means success here. A file that cannot be hashed gives an empty string, which cannot
  // equal the digest find_rom compares it with, because find_rom hashes only when a digest was
  // given.
  if (psx_sha256_file(p.c_str(), md) != 0) return {};
  std::string hex;
  for (uint8_t b : md) hex += fmt::format("{:02x}", b);
  return hex;
}

// Sorted, so the choice does not depend on the order the folder lists its
// entries in.
fs::path find_rom(const fs::path& folder, const std::string& token, const std::string& sha256) {
  std::error_code ec;
  // An empty token would match any file whose stem ends in a dash, so it finds nothing instead.
  if (token.empty() || !fs::is_directory(folder, ec)) return {};
  std::vector<fs::path> names;
  // With the error code passed in, a folder that cannot be opened yields no entries instead of an
  // exception.
  for (const auto& e : fs::directory_iterator(folder, ec)) {
    std::error_code fec;
    if (!e.is_regular_file(fec)) continue;
    std::string ext = ascii_lower(e.path().extension().string());
    // The token must be equal, not merely contained, but the extension may differ: a missing
    // scph-1001.bin can be met by another file with token 1001 ending in .rom.
    if ((ext == ".bin" || ext == ".rom") && model_token(e.path()) == token) names.push_back(e.path());
  }
  std::sort(names.begin(), names.end());
  // Files are hashed only after their names matched, and only until one fits. Without a declared
  // digest the first name in sorted order wins unread.
  for (const fs::path& p : names)
    if (sha256.empty() || file_sha256(p) == ascii_lower(sha256)) return p;
  return {};
}

// The profile's tables into b (config_path and project_root set).
void read_profile(const toml::value& root, const std::string& ps, BiosProfile& b) {
  const fs::path& proj = b.project_root;
  // The path put in front here is what load_bios_config looks for to see that a message already
  // names the file.
  auto fail = [&](const std::string& text) { throw std::runtime_error(ps + ": " + text); };
  if (toml_opt(root, "runtime"))
    fail("a BIOS profile has no [runtime] block \xE2\x80\x94 it describes an image, not a preference. Runtime "
         "options belong in game.toml / settings.toml. (The BIOS-dependent HLE gating is expressed by "
         "[recompiler.runtime_exports]: shell_entry_phys enables the boot-skip, deliver_event_ret enables the "
         "kernel-call HLE tier.)");
  const toml::value* prog = toml_opt(root, "program");
  // [game] is consulted only when [program] is absent; the two are never merged.
  if (!prog) prog = toml_opt(root, "game");
  if (!prog) fail("missing [program] (or [game]) block");
  const toml::value& p = *prog;
  // toml::find throws when the key is missing or is not a string, which is what makes name,
  // load_address and text_size mandatory without checks of their own.
  b.name = toml::find<std::string>(p, "name");
  if (auto v = toml_opt(p, "id")) b.id = toml_str(*v);
  const toml::value* rom = toml_opt(p, "rom");
  if (!rom) rom = toml_opt(p, "exe");
  if (!rom) fail("[program] missing 'rom' or 'exe' field");
  // The text is kept as written because b.rom may be swapped below for a file with another name,
  // while the default output stem must still come from the configured one.
  const std::string rom_text = toml_str(*rom);
  b.rom = resolve_config_path(proj, fs::path(rom_text));

  b.load_address = parse_hex(toml::find<std::string>(p, "load_address"), "program.load_address");
  // Execution starts at the load address unless entry_pc says otherwise.
  b.entry_pc = b.load_address;
  if (auto v = toml_opt(p, "entry_pc")) b.entry_pc = parse_hex(toml_str(*v), "program.entry_pc");
  b.text_size = parse_hex(toml::find<std::string>(p, "text_size"), "program.text_size");
  if (const toml::value* image = toml_opt(p, "image")) {
    if (auto v = toml_opt(*image, "sha256")) b.image_sha256 = toml_str(*v);
    if (auto v = toml_opt(*image, "redistributable")) b.image_redistributable = toml_bool(*v);
  }
  std::error_code ec;
  // When the configured image is not there, a file with the same model token is looked for beside
  // it and then in a bios subfolder. If neither has one, b.rom keeps the configured path and no
  // error is raised here. The digest was read above because it narrows this search; an image found
  // at its configured path is not hashed here.
  if (!b.rom.empty() && !fs::is_regular_file(b.rom, ec)) {
    const fs::path folder = b.rom.parent_path();
    const std::string token = model_token(b.rom);
    fs::path found = find_rom(folder, token, b.image_sha256);
    if (found.empty()) found = find_rom(folder / "bios", token, b.image_sha256);
    if (!found.empty()) b.rom = found;
  }

  const toml::value* rec = toml_opt(root, "recompiler");
  if (!rec) fail("missing [recompiler] block");
  const toml::value& r = *rec;
  const toml::value* seeds = toml_opt(r, "seeds");
  if (!seeds) fail("[recompiler] missing 'seeds' field");
  b.seeds = resolve_config_path(proj, fs::path(toml_str(*seeds)));
  std::string out_dir = "generated";
  if (auto v = toml_opt(r, "out_dir")) out_dir = toml_str(*v);
  b.out_dir = resolve_config_path(proj, fs::path(out_dir));
  if (auto v = toml_opt(r, "strict")) b.strict = toml_bool(*v);
  if (auto v = toml_opt(r, "out_stem")) {
    b.out_stem = toml_str(*v);
  } else {
    // Both separators are cut on every host, so "roms\a.bin" and "roms/a.bin" give derive_out_stem
    // the same "a.bin".
    size_t cut = rom_text.find_last_of("/\\");
    b.out_stem = derive_out_stem(cut == std::string::npos ? rom_text : rom_text.substr(cut + 1));
  }
  // For required words: key is what is looked up in the entry, field is the full name shown in an
  // error. Optional keys are tested with toml_opt before it is called.
  auto hex = [](const toml::value& e, const char* key, const char* field) {
    return parse_hex(toml::find<std::string>(e, key), field);
  };
  // Keeps the low 32 bits of a TOML integer: 9 stays 9 and -1 becomes 0xFFFFFFFF.
  auto low32 = [](int64_t v) { return static_cast<uint32_t>(v); };
  if (const toml::value* arr = toml_opt(r, "bios_vectors")) {
    for (const toml::value& e : arr->as_array()) {
      BiosVector v;
      v.ram_addr = hex(e, "ram_addr", "bios_vectors.ram_addr");
      v.index_reg = low32(toml::find<int64_t>(e, "index_reg"));
      v.table_rom_addr = hex(e, "table_rom_addr", "bios_vectors.table_rom_addr");
      v.table_count = low32(toml::find<int64_t>(e, "table_count"));
      if (toml_opt(e, "table_ram_addr")) v.table_ram_addr = hex(e, "table_ram_addr", "bios_vectors.table_ram_addr");
      b.vectors.push_back(v);
    }
  }
  if (const toml::value* arr = toml_opt(r, "bios_aliases")) {
    for (const toml::value& e : arr->as_array())
      b.aliases.push_back({hex(e, "ram_addr", "bios_aliases.ram_addr"), hex(e, "target_key", "bios_aliases.target_key")});
  }
  if (const toml::value* model = toml_opt(r, "address_model")) {
    // The mask is checked and not stored, since one value alone is accepted. It drops the three
    // segment bits, so 0x80010000 and 0xA0010000 both become 0x00010000.
    if (auto v = toml_opt(*model, "normalize_mask"))
      if (parse_hex(toml_str(*v), "address_model.normalize_mask") != 0x1FFFFFFFu)
        fail("address_model.normalize_mask must be 0x1FFFFFFF");
    if (const toml::value* copies = toml_opt(*model, "copy")) {
      for (const toml::value& e : copies->as_array()) {
        BiosCopyRange c;
        c.name = toml::find<std::string>(e, "name");
        c.rom_lo = hex(e, "rom_lo", "address_model.copy.rom_lo");
        c.rom_hi = hex(e, "rom_hi", "address_model.copy.rom_hi");
        c.ram_lo = hex(e, "ram_lo", "address_model.copy.ram_lo");
        c.runtime_base = hex(e, "runtime_base", "address_model.copy.runtime_base");
        const std::string key = toml::find<std::string>(e, "dispatch_key");
        if (key != "ram" && key != "rom")
          fail(fmt::format("address_model.copy '{}': dispatch_key must be \"ram\" or \"rom\", got '{}'", c.name, key));
        // After the check above, false can only mean "rom".
        c.dispatch_ram = key == "ram";
        if (auto v = toml_opt(e, "kernel_bless")) c.kernel_bless = toml_bool(*v);
        b.copies.push_back(std::move(c));
      }
    }
  }
  if (const toml::value* arr = toml_opt(r, "install_slots")) {
    for (const toml::value& e : arr->as_array()) {
      BiosInstallSlot s;
      s.ram_addr = hex(e, "ram_addr", "install_slots.ram_addr");
      if (toml_opt(e, "len")) s.len = hex(e, "len", "install_slots.len");
      // The three words become the codes 0, 1 and 2; a slot without the key keeps the default of
      // BiosInstallSlot.
      if (auto v = toml_opt(e, "resume")) {
        const std::string text = toml_str(*v);
        if (text == "jalr") s.resume = 0;
        else if (text == "fallthrough") s.resume = 1;
        else if (text == "none") s.resume = 2;
        else
          fail(fmt::format("install_slots 0x{:08X}: resume must be \"jalr\", \"fallthrough\" or \"none\", got '{}'",
                           s.ram_addr, text));
      }
      b.install_slots.push_back(s);
    }
  }
  if (const toml::value* ex = toml_opt(r, "runtime_exports")) {
    if (toml_opt(*ex, "shell_entry_phys")) b.shell_entry_phys = hex(*ex, "shell_entry_phys", "runtime_exports.shell_entry_phys");
    if (toml_opt(*ex, "deliver_event_ret"))
      b.deliver_event_ret = hex(*ex, "deliver_event_ret", "runtime_exports.deliver_event_ret");
  }
}

}  // namespace

// Returns a complete profile or throws; nothing partly filled reaches the caller. The path is made
// absolute first because the project root search and every message use it.
BiosProfile load_bios_config(const fs::path& path_in) {
  const fs::path path = path_in.is_absolute() ? path_in : fs::absolute(path_in);
  const std::string ps = path.string();
  if (!fs::exists(path)) throw std::runtime_error(fmt::format("config file not found: {}", ps));
  BiosProfile b;
  b.config_path = path;
  b.project_root = find_project_root(path);
  // A read that fails or breaks a bound says so as it is; only what the
  // parser refuses is a syntax error.
  const std::string text = read_text_file(path, kBiosProfileLimits);
  toml::value root;
  try {
    root = parse_toml_text(text, ps);
  } catch (const TomlSyntaxError& e) {
    throw std::runtime_error(fmt::format("TOML syntax error in {}: {}", ps, e.what()));
  }
  // Every refusal names the file once: the parser's and the checks' own
  // messages mostly do, the field readers' ("config field ...") do not.
  try {
    read_profile(root, ps, b);
  } catch (const std::exception& e) {
    const std::string why = e.what();
    // A bare throw passes on the original exception with its type; only a message lacking the path
    // is wrapped in a new runtime_error.
    if (why.find(ps) != std::string::npos) throw;
    throw std::runtime_error(ps + ": " + why);
  }
  return b;
}

}  // namespace TavrunV4
