// game.toml reader: the frame (file, project root, parse), the [game] table,
// the draw-distance clamps, geometry frames, the refused [quality] tables and
// the mod immediate sites. [runtime] and its siblings are in runtime_config.cpp.
#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <fmt/format.h>

#include "base/mips_decode.h"
#include "config_internal.h"
#include "config/ps1_exe_parser.h"
#include "config/config_values.h"
#include "config/game_config.h"
#include "toml_access.h"

namespace fs = std::filesystem;

namespace TavrunV4 {

// Builds a GameConfig from game.toml, or throws at the first thing it refuses, so no caller
// receives a half-filled record. load_game_config finds the project root and reads the file;
// game_config_from_text parses it and hands the same tree to one reader per group of tables.
// [game] goes through a GameTable first, because the recompiler reader needs the executable's name
// as written. The other readers fill the GameConfig directly, and some keys are checked against
// ones stored before them, so the order of reads matters. try_load_game_config turns the
// exceptions into a message; split_command_words is independent of all this.
RuntimeConfig parse_runtime_block(const toml::value& root, const fs::path& project_root);
void read_widescreen_cull(const toml::value& root, const std::string& path, GameConfig& cfg);
void check_widescreen_tables(const toml::value& root, const std::string& path);

namespace {

// Drops the three segment bits of a MIPS address, so that 0x80012340, 0xA0012340 and 0x00012340
// compare as one place. The duplicate checks compare under it, while the addresses themselves are
// stored as written.
constexpr uint32_t kPhysMask = 0x1FFFFFFFu;

std::vector<std::string> read_hash_list(const toml::value& game, const char* key) {
  std::vector<std::string> out;
  const toml::value* v = toml_opt(game, key);
  if (!v) return out;
  auto list = toml::get<std::vector<std::string>>(*v);
  // A list written as [] is refused, so an empty result from this function always means that the
  // key was absent.
  if (list.empty()) throw std::runtime_error(fmt::format("game.{} must not be empty", key));
  for (std::string& h : list) {
    // 64 digits are the 32 bytes of a SHA-256 in hexadecimal. The ranges are spelled out so that
    // the locale has no say in what a digit is.
    bool ok = h.size() == 64 && std::all_of(h.begin(), h.end(), [](char c) {
                return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
              });
    if (!ok)
      throw std::runtime_error(
          fmt::format("game.{} requires 64 hexadecimal characters per hash", key));
    // One case for all, so that equal digests are equal as text.
    out.push_back(ascii_lower(h));
  }
  return out;
}

// For required words. toml::find throws when the key is missing and also when the value is a bare
// integer: addresses have to be quoted strings.
uint32_t hex_key(const toml::value& t, const char* key, const std::string& field) {
  return parse_hex(toml::find<std::string>(t, key), field);
}

// Holds what [game] says until game_config_from_text moves it into the GameConfig. exe_text has no
// field there and goes only to the recompiler reader.
struct GameTable {
  std::string name, id, region;
  int32_t players = 1;
  fs::path exe;
  std::string exe_text;  // as written, for the output stem
  uint32_t load_address = 0, entry_pc = 0, text_size = 0, stack_base = 0;
  std::vector<fs::path> discs;
  std::vector<std::string> disc_serials;
  std::vector<int32_t> program_discs;
  // Zero is a possible CRC-32, so presence needs a flag of its own.
  bool has_disc_crc = false;
  uint32_t disc_crc = 0;
  std::string disc_sha1;
  std::vector<std::string> required_disc_sha256, required_disc_fps;
};

GameTable read_game_table(const toml::value& root, const fs::path& path, const fs::path& proj) {
  const toml::value* game = toml_opt(root, "game");
  if (!game) game = toml_opt(root, "program");
  if (!game) throw std::runtime_error(fmt::format("{}: missing [game] (or [program]) block", path.string()));
  const toml::value& g = *game;
  GameTable t;
  t.name = toml::find<std::string>(g, "name");
  if (auto v = toml_opt(g, "id")) t.id = toml_str(*v);
  if (auto v = toml_opt(g, "region")) t.region = toml_str(*v);
  // The step through uint32_t cuts the 64-bit TOML integer to its low 32 bits before it is read as
  // signed.
  if (auto v = toml_opt(g, "players")) t.players = static_cast<int32_t>(static_cast<uint32_t>(toml_int(*v)));

  const toml::value* exe = toml_opt(g, "exe");
  if (!exe) exe = toml_opt(g, "rom");
  if (!exe) throw std::runtime_error(fmt::format("{}: [game] missing 'exe' or 'rom' field", path.string()));
  t.exe_text = toml_str(*exe);
  t.exe = resolve_config_path(proj, fs::path(t.exe_text));

  const toml::value* la = toml_opt(g, "load_address");
  const toml::value* ep = toml_opt(g, "entry_pc");
  const toml::value* ts = toml_opt(g, "text_size");
  const toml::value* sb = toml_opt(g, "stack_base");
  bool have_header = false;
  Tavrun::PS1ExeHeader header;
  // The executable is opened only when at least one of the four values is missing. A game.toml
  // that states them all can be read without the file being there.
  if (!la || !ep || !ts || !sb) {
    // A header that cannot be read only means game.toml has to state the
    // values itself; its error text is not shown.
    std::string ignored;
    if (auto parsed = Tavrun::PS1ExeParser::parse_file(t.exe, ignored)) {
      have_header = true;
      header = parsed->header;
    }
  }
  // A stated value wins over the header, and without either the load address has no sensible
  // default, so reading stops. text_size below follows the same rule.
  if (la) t.load_address = parse_hex(toml_str(*la), "game.load_address");
  else if (have_header) t.load_address = header.t_addr();
  else
    throw std::runtime_error(
        "game.toml: missing 'load_address' in [game] and could not auto-detect from EXE header");
  // Never refused: without a stated value or a header, execution starts at the load address
  // settled just above.
  if (ep) t.entry_pc = parse_hex(toml_str(*ep), "game.entry_pc");
  else t.entry_pc = have_header ? header.pc0() : t.load_address;
  // A size from the header is rounded up to whole 4 KB steps: 0x12345 gives 0x13000, and 0x12000
  // stays as it is. A size stated in game.toml is taken without rounding.
  if (ts) t.text_size = parse_hex(toml_str(*ts), "game.text_size");
  else if (have_header) t.text_size = (header.t_size() + 0xFFFu) & ~0xFFFu;
  else
    throw std::runtime_error(
        "game.toml: missing 'text_size' in [game] and could not auto-detect from EXE header");
  if (sb) t.stack_base = parse_hex(toml_str(*sb), "game.stack_base");
  else if (have_header && header.sp() != 0) t.stack_base = header.sp();
  else t.stack_base = Tavrun::kPsxDefaultStack;

  // The list wins when both spellings are present, and a single "disc" becomes a list of one. This
  // has to come before program_discs, whose positions are checked against the number of discs read
  // here.
  if (auto v = toml_opt(g, "discs")) {
    for (const std::string& d : toml::get<std::vector<std::string>>(*v))
      t.discs.push_back(resolve_config_path(proj, fs::path(d)));
  } else if (auto d = toml_opt(g, "disc")) {
    t.discs.push_back(resolve_config_path(proj, fs::path(toml_str(*d))));
  }
  if (auto v = toml_opt(g, "disc_serials")) t.disc_serials = toml::get<std::vector<std::string>>(*v);
  if (auto v = toml_opt(g, "program_discs")) {
    for (int64_t pos : toml::get<std::vector<int64_t>>(*v)) {
      bool repeated = std::find(t.program_discs.begin(), t.program_discs.end(), pos) !=
                      t.program_discs.end();
      // With two discs, [2, 1] passes while 0, 3 or a second 1 is refused. The range test on the
      // 64-bit value also makes the narrowing below lossless.
      if (pos < 1 || pos > static_cast<int64_t>(t.discs.size()) || repeated)
        throw std::runtime_error(fmt::format(
            "[game] program_discs must list distinct 1-based positions in [game] discs; got {} "
            "with {} disc(s)",
            pos, t.discs.size()));
      t.program_discs.push_back(static_cast<int32_t>(pos));
    }
  }
  if (toml_opt(g, "disc_crc")) {
    t.disc_crc = hex_key(g, "disc_crc", "game.disc_crc");
    t.has_disc_crc = true;
  }
  if (auto v = toml_opt(g, "disc_sha1")) t.disc_sha1 = ascii_lower(toml_str(*v));
  t.required_disc_sha256 = read_hash_list(g, "required_disc_sha256");
  t.required_disc_fps = read_hash_list(g, "required_disc_fps");
  return t;
}

// The whole table is optional and leaves the defaults of cfg alone when absent. local_viewport is
// read before the keys that depend on it, and the renderer before the checks on the width sites.
void read_netplay(const toml::value& root, GameConfig& cfg) {
  const toml::value* net = toml_opt(root, "netplay");
  if (!net) return;
  const toml::value& n = *net;
  auto fail = [](const std::string& text) { throw std::runtime_error(text); };
  if (auto v = toml_opt(n, "content_negotiation")) cfg.netplay_content_negotiation = toml_bool(*v);
  if (auto v = toml_opt(n, "require_cue")) cfg.netplay_require_cue = toml_bool(*v);
  if (auto v = toml_opt(n, "required_tracks"))
    cfg.netplay_required_tracks = static_cast<int32_t>(static_cast<uint32_t>(toml_int(*v)));
  if (auto v = toml_opt(n, "required_leadout_lba")) {
    cfg.netplay_required_leadout_lba = static_cast<int32_t>(static_cast<uint32_t>(toml_int(*v)));
    // Tells a required address of 0 from no requirement at all.
    cfg.netplay_has_required_leadout_lba = true;
  }
  if (auto v = toml_opt(n, "required_disc_fp")) cfg.netplay_required_disc_fp = ascii_lower(toml_str(*v));
  if (auto v = toml_opt(n, "required_disc_fps"))
    for (const std::string& fp : toml::get<std::vector<std::string>>(*v))
      cfg.netplay_required_disc_fps.push_back(ascii_lower(fp));
  // A reference into cfg, so the later "requires local_viewport" tests see the lower-cased value
  // stored on the next line, or the default if the key is absent.
  std::string& vp = cfg.netplay_local_viewport;
  if (auto v = toml_opt(n, "local_viewport")) vp = ascii_lower(toml_str(*v));
  if (!vp.empty() && vp != "vertical_split")
    fail(fmt::format("[netplay] local_viewport must be \"vertical_split\", got '{}'", vp));
  if (auto v = toml_opt(n, "local_viewport_aspect")) {
    std::string a = ascii_lower(toml_str(*v));
    // An empty aspect is accepted and stored, even without a viewport; only a named one needs
    // local_viewport.
    if (!a.empty() && a != "16:9" && a != "21:9" && a != "fixed" && a != "adaptive")
      fail(fmt::format(
          "[netplay] local_viewport_aspect must be \"16:9\", \"21:9\", \"fixed\", or \"adaptive\", got '{}'", a));
    if (!a.empty() && vp.empty()) fail("[netplay] local_viewport_aspect requires local_viewport");
    cfg.netplay_local_viewport_aspect = a;
  }
  if (auto v = toml_opt(n, "local_viewport_width_sites"))
    for (const toml::value& e : v->as_array())
      cfg.netplay_local_viewport_width_sites.push_back(
          parse_hex(toml_str(e), "netplay.local_viewport_width_sites"));
  if (auto v = toml_opt(n, "local_viewport_renderer")) {
    std::string r = ascii_lower(toml_str(*v));
    // Unlike the aspect, an empty renderer is refused.
    if (r != "native_wide" && r != "projection")
      fail(fmt::format("[netplay] local_viewport_renderer must be \"native_wide\" or \"projection\", got '{}'", r));
    if (vp.empty()) fail("[netplay] local_viewport_renderer requires local_viewport");
    cfg.netplay_local_viewport_renderer = r;
  }
  const auto& sites = cfg.netplay_local_viewport_width_sites;
  if (!sites.empty()) {
    // Left until now because the sites are gathered above, before the renderer they depend on has
    // been read.
    if (cfg.netplay_local_viewport_renderer != "projection")
      fail("[netplay] local_viewport_width_sites requires projection renderer");
    if (sites.size() > 16) fail("[netplay] local_viewport_width_sites supports at most 16 sites");
    for (size_t i = 0; i < sites.size(); ++i) {
      // One mask makes two tests. Bits 0 and 1 must be clear for a 4-byte instruction, and bits 23
      // to 28 must be clear for an address in the first 8 MB of its segment. 0x80012340 passes,
      // 0x80012342 is misaligned, and 0x1F801810 is an I/O register. The segment bits are not
      // looked at.
      if (sites[i] & 0x1F800003u) fail("[netplay] local_viewport_width_sites requires aligned main RAM addresses");
      // Comparing each site with all before it costs at most 120 comparisons for the 16 sites
      // allowed.
      for (size_t k = 0; k < i; ++k)
        if ((sites[k] & kPhysMask) == (sites[i] & kPhysMask))
          fail("[netplay] duplicate local_viewport_width_sites address");
    }
  }
  const toml::value* state_addr = toml_opt(n, "local_viewport_state_addr");
  const toml::value* state_values = toml_opt(n, "local_viewport_state_values");
  // Each ! turns a pointer into "absent", so the test is true when exactly one of the two keys is
  // there. Both or neither pass. The paired keys of [widescreen] use the same form.
  if (!state_addr != !state_values)
    fail("[netplay] local_viewport_state_addr and local_viewport_state_values must be set together");
  if (state_addr) {
    if (vp.empty()) fail("[netplay] local_viewport_state_addr requires local_viewport");
    cfg.netplay_local_viewport_state_addr = parse_hex(toml_str(*state_addr), "netplay.local_viewport_state_addr");
    for (const toml::value& e : state_values->as_array())
      cfg.netplay_local_viewport_state_values.push_back(
          parse_hex(toml_str(e), "netplay.local_viewport_state_values"));
    if (cfg.netplay_local_viewport_state_values.empty())
      fail("[netplay] local_viewport_state_values must not be empty");
  }
}

// A missing key and an empty list both give an empty vector. Callers that need at least one entry
// have to test for it themselves.
std::vector<uint32_t> hex_list(const toml::value& t, const char* key, const std::string& field) {
  std::vector<uint32_t> out;
  if (const toml::value* v = toml_opt(t, key))
    for (const toml::value& e : v->as_array()) out.push_back(parse_hex(toml_str(e), field));
  return out;
}

// [recompiler] (required), [[recompiler.patch]], [video] offer_vulkan,
// [data_shards], the remaining [recompiler] lists and [load_accel].
void read_recompiler_tables(const toml::value& root, const std::string& path, const fs::path& proj,
                            const std::string& exe_text, GameConfig& cfg) {
  const toml::value* rec = toml_opt(root, "recompiler");
  if (!rec) throw std::runtime_error(fmt::format("{}: missing [recompiler] block", path));
  const toml::value& r = *rec;
  const toml::value* seeds = toml_opt(r, "seeds");
  if (!seeds) throw std::runtime_error(fmt::format("{}: [recompiler] missing 'seeds' field", path));
  cfg.seeds = resolve_config_path(proj, fs::path(toml_str(*seeds)));
  if (auto v = toml_opt(r, "bios_thunks")) cfg.bios_thunks = resolve_config_path(proj, fs::path(toml_str(*v)));
  if (auto v = toml_opt(r, "bios_config")) cfg.bios_config = resolve_config_path(proj, fs::path(toml_str(*v)));
  std::string out_dir = "generated";
  if (auto v = toml_opt(r, "out_dir")) out_dir = toml_str(*v);
  cfg.out_dir = resolve_config_path(proj, fs::path(out_dir));
  if (auto v = toml_opt(r, "strict")) cfg.strict = toml_bool(*v);
  if (auto v = toml_opt(r, "discovery")) cfg.discovery = toml_str(*v);
  // Tested even when the key is absent, so the default in GameConfig must itself be one of these
  // two names.
  if (cfg.discovery != "whole-image" && cfg.discovery != "reachable")
    throw std::runtime_error(
        fmt::format("{}: [recompiler].discovery must be 'whole-image' or 'reachable'", path));
  if (auto v = toml_opt(r, "out_stem")) {
    cfg.out_stem = toml_str(*v);
  } else {
    // Either separator ends the folder part, whatever the host: "bin\main.exe" hands "main.exe" to
    // derive_out_stem.
    size_t cut = exe_text.find_last_of("/\\");
    cfg.out_stem = derive_out_stem(cut == std::string::npos ? exe_text : exe_text.substr(cut + 1));
  }
  if (const toml::value* patches = toml_opt(r, "patch")) {
    for (const toml::value& e : patches->as_array()) {
      RecompilerPatch p;
      p.id = toml::find<std::string>(e, "id");
      p.address = hex_key(e, "address", "recompiler.patch.address");
      p.expected = hex_key(e, "expected", "recompiler.patch.expected");
      p.replacement = hex_key(e, "replacement", "recompiler.patch.replacement");
      if (auto v = toml_opt(e, "note")) p.note = toml_str(*v);
      if (p.id.empty()) throw std::runtime_error("recompiler.patch.id must not be empty");
      // MIPS instructions are four bytes long and start at multiples of four, so 0x80010002 is
      // refused.
      if (p.address & 3u)
        throw std::runtime_error(fmt::format(
            "{}: recompiler patch '{}' address 0x{:08X} is not instruction-aligned", path, p.id, p.address));
      // All ids are compared before any address, so a patch that repeats both is reported by its
      // id.
      for (const RecompilerPatch& seen : cfg.patches) {
        if (seen.id == p.id)
          throw std::runtime_error(fmt::format("{}: duplicate [[recompiler.patch]] id '{}'", path, p.id));
      }
      for (const RecompilerPatch& seen : cfg.patches) {
        if ((seen.address & kPhysMask) == (p.address & kPhysMask))
          throw std::runtime_error(fmt::format(
              "{}: duplicate [[recompiler.patch]] physical address 0x{:08X} (KUSEG/KSEG aliases are "
              "one site)",
              path, p.address & kPhysMask));
      }
      cfg.patches.push_back(std::move(p));
    }
  }
  if (const toml::value* video = toml_opt(root, "video"))
    if (const toml::value* v = toml_opt(*video, "offer_vulkan")) cfg.offer_vulkan = toml_bool(*v);
  if (const toml::value* shards = toml_opt(root, "data_shards"))
    cfg.data_shard_funcs = hex_list(*shards, "funcs", "data_shards.funcs");
  cfg.mod_instruction_sites = hex_list(r, "mod_instruction_sites", "recompiler.mod_instruction_sites");
  for (uint32_t a : cfg.mod_instruction_sites)
    if (a >= 0xC0000000u || (a & 0x1F800003u))
      throw std::runtime_error("mod instruction site must be aligned main RAM");
  cfg.mod_function_entry_funcs = hex_list(r, "mod_function_entry_funcs", "recompiler.mod_function_entry_funcs");
  cfg.hot_funcs = hex_list(r, "hot_funcs", "recompiler.hot_funcs");
  if (auto v = toml_opt(r, "load_charge_batch")) cfg.load_charge_batch = toml_bool(*v);
  cfg.load_charge_batch_funcs = hex_list(r, "load_charge_batch_funcs", "recompiler.load_charge_batch_funcs");
  // Switching the batch on without naming functions applies it to the hot ones, so hot_funcs has
  // to be read before this line.
  if (cfg.load_charge_batch && cfg.load_charge_batch_funcs.empty()) cfg.load_charge_batch_funcs = cfg.hot_funcs;

  const toml::value* accel = toml_opt(root, "load_accel");
  const toml::value* vq = accel ? toml_opt(*accel, "vsync_query") : nullptr;
  // Returns from the whole function, as does the test for no keys below. A table read after this
  // point would be skipped for every game without a vsync_query block, so new ones belong above.
  if (!vq) return;
  static const char* const kKeys[] = {"func", "counter_addr", "gpustat_ptr_addr", "timer1_ptr_addr",
                                      "timer1_cache_addr"};
  int present = 0;
  for (const char* k : kKeys) present += toml_opt(*vq, k) != nullptr;
  // With none of the five keys the query is left unset, and the event horizon keys further down
  // are not read either.
  if (present == 0) return;
  if (present != 5)
    throw std::runtime_error(fmt::format(
        "{}: [load_accel.vsync_query] func, counter_addr, gpustat_ptr_addr, timer1_ptr_addr, and "
        "timer1_cache_addr must be set together",
        path));
  // Must keep the order of kKeys: the value of kKeys[i] is written through outs[i].
  uint32_t* outs[] = {&cfg.vsync_query_func, &cfg.vsync_query_counter_addr, &cfg.vsync_query_gpustat_ptr_addr,
                      &cfg.vsync_query_timer1_ptr_addr, &cfg.vsync_query_timer1_cache_addr};
  for (int i = 0; i < 5; ++i)
    *outs[i] = hex_key(*vq, kKeys[i], std::string("load_accel.vsync_query.") + kKeys[i]);
  cfg.vsync_query_event_horizon_sites =
      hex_list(*vq, "event_horizon_sites", "load_accel.vsync_query.event_horizon_sites");
  cfg.vsync_query_event_horizon_extra_sites =
      hex_list(*vq, "event_horizon_extra_sites", "load_accel.vsync_query.event_horizon_extra_sites");
  if (auto v = toml_opt(*vq, "event_horizon_any")) cfg.vsync_query_event_horizon_any = toml_bool(*v);
}

// The top-level [widescreen] keys and [[widescreen.signed_x_bound]].
void read_widescreen(const toml::value& root, const std::string& path, GameConfig& cfg) {
  const toml::value* ws = toml_opt(root, "widescreen");
  if (!ws) return;
  const toml::value& w = *ws;
  auto fail = [&](const std::string& what) { throw std::runtime_error(path + ": " + what); };
  // An absent key leaves out untouched, so the defaults of GameConfig decide for whatever
  // game.toml does not mention.
  auto flag = [&](const char* key, bool& out) {
    if (auto v = toml_opt(w, key)) out = toml_bool(*v);
  };
  cfg.ws_sprite_tag_funcs = hex_list(w, "sprite_tag_funcs", "widescreen.sprite_tag_funcs");
  if (auto v = toml_opt(w, "sprite_anchor_addr"))
    cfg.ws_sprite_anchor_addr = parse_hex(toml_str(*v), "widescreen.sprite_anchor_addr");
  // Zero stands for "no anchor", so an anchor written as 0x0 is treated like a missing one.
  if (!cfg.ws_sprite_tag_funcs.empty() && cfg.ws_sprite_anchor_addr == 0)
    fail("[widescreen] sprite_tag_funcs requires sprite_anchor_addr");
  flag("hud_sprt_squash", cfg.ws_hud_sprt_squash);
  flag("auto_ui_squash", cfg.ws_auto_ui_squash);
  if (auto v = toml_opt(w, "auto_ui_anchor")) {
    std::string a = toml_str(*v);
    if (a != "in_place" && a != "edges")
      fail(fmt::format("[widescreen] auto_ui_anchor must be \"edges\" or \"in_place\", got \"{}\"", a));
    cfg.ws_auto_ui_in_place = a == "in_place";
  }
  if (auto v = toml_opt(w, "auto_ui_size")) {
    std::string a = toml_str(*v);
    if (a != "proportional" && a != "original")
      fail(fmt::format("[widescreen] auto_ui_size must be \"original\" or \"proportional\", got \"{}\"", a));
    cfg.ws_auto_ui_proportional = a == "proportional";
  }
  flag("full_2d", cfg.ws_full_2d);
  flag("gte_game_mode", cfg.ws_gte_game_mode);
  flag("precise_nclip", cfg.ws_precise_nclip);
  const toml::value* gs_addr = toml_opt(w, "gameplay_state_addr");
  const toml::value* gs_values = toml_opt(w, "gameplay_state_values");
  if (!gs_addr != !gs_values) fail("[widescreen] gameplay_state_addr and gameplay_state_values must be set together");
  if (gs_addr) {
    cfg.ws_gameplay_state_addr = parse_hex(toml_str(*gs_addr), "widescreen.gameplay_state_addr");
    cfg.ws_gameplay_state_values = hex_list(w, "gameplay_state_values", "widescreen.gameplay_state_values");
    // hex_list accepts an empty list, but a state address with no value to compare it with is
    // refused.
    if (cfg.ws_gameplay_state_values.empty()) fail("[widescreen] gameplay_state_values must not be empty");
  }
  flag("native_wide", cfg.ws_native_wide);
  flag("nw_hud_corners", cfg.ws_nw_hud_corners);
  const toml::value* lo = toml_opt(w, "nw_left_hud_packet_lo");
  const toml::value* hi = toml_opt(w, "nw_left_hud_packet_hi");
  if (!lo != !hi) fail("[widescreen] nw_left_hud_packet_lo and nw_left_hud_packet_hi must be set together");
  if (lo) {
    cfg.ws_nw_left_hud_packet_lo = parse_hex(toml_str(*lo), "widescreen.nw_left_hud_packet_lo");
    cfg.ws_nw_left_hud_packet_hi = parse_hex(toml_str(*hi), "widescreen.nw_left_hud_packet_hi");
    // Equal ends count as empty. The full addresses are compared without masking, so both ends
    // should be written in the same segment: 0x80010000 to 0x00020000 is refused as reversed.
    if (cfg.ws_nw_left_hud_packet_lo >= cfg.ws_nw_left_hud_packet_hi)
      fail("[widescreen] nw_left_hud_packet range is empty or reversed");
  }
  flag("nw_backdrop", cfg.ws_nw_backdrop);
  flag("clear_reveal", cfg.ws_clear_reveal);
  flag("nw_flat_backdrop", cfg.ws_nw_flat_backdrop);
  flag("nw_phase_backdrop", cfg.ws_nw_phase_backdrop);
  flag("nw_textured_edges", cfg.ws_nw_textured_edges);
  if (auto v = toml_opt(w, "nw_textured_edge_scale")) {
    int64_t scale = toml_int(*v);
    // Zero is allowed beside the range, so 0, 100 and 400 pass while 99 and 401 do not. The test
    // is made on the 64-bit value, before it is narrowed.
    if (scale != 0 && (scale < 100 || scale > 400))
      fail("[widescreen] nw_textured_edge_scale must be 0 or in [100, 400]");
    cfg.ws_nw_textured_edge_scale = static_cast<int32_t>(scale);
  }
  flag("nw_full_mirror", cfg.ws_nw_full_mirror);
  if (const toml::value* bounds = toml_opt(w, "signed_x_bound")) {
    std::set<uint32_t> seen;
    for (const toml::value& e : bounds->as_array()) {
      WidescreenSignedBoundSite site;
      site.address = hex_key(e, "address", "widescreen.signed_x_bound.address");
      site.expected = hex_key(e, "expected", "widescreen.signed_x_bound.expected");
      // expected is the instruction word itself, taken apart to see that it loads a constant.
      // 0x24050140 is addiu $a1, $zero, 320: rs is 0, rt is 5 and the immediate is 320, so it
      // passes.
      const uint32_t op = mips::op_of(site.expected), rs = mips::rs_of(site.expected),
                     rt = mips::rt_of(site.expected), imm = mips::uimm_of(site.expected);
      if (op == mips::opc::ADDIU || op == mips::opc::ORI) {
        // With any other source register the instruction would add to or combine with a value that
        // is not known here, and its immediate would not be the bound.
        if (rs != 0) fail("[[widescreen.signed_x_bound]] ADDIU/ORI expected must use rs=$zero");
        if (rt == 0) fail("[[widescreen.signed_x_bound]] ADDIU/ORI expected must not write $zero");
        if (imm == 0) fail("[[widescreen.signed_x_bound]] ADDIU/ORI expected must have a non-zero signed screen edge");
      } else if (op != mips::opc::LUI) {
        fail("[[widescreen.signed_x_bound]] expected must be LUI or ADDIU/ORI");
      }
      // insert reports false when the masked address was already there, which catches one site
      // written through two segments. The message shows the address as written.
      if (!seen.insert(site.address & kPhysMask).second)
        fail(fmt::format("duplicate [[widescreen.signed_x_bound]] address 0x{:08X}", site.address));
      cfg.ws_signed_x_bound.push_back(site);
    }
  }
  flag("offer", cfg.ws_offer);
  flag("offer_ultrawide", cfg.ws_offer_ultrawide);
  flag("adaptive_view", cfg.ws_adaptive_view);
}

// [widescreen.bg2d], [widescreen.backdrop] and [widescreen.dome].
void read_widescreen_layers(const toml::value& root, GameConfig& cfg) {
  const toml::value* ws = toml_opt(root, "widescreen");
  if (!ws) return;
  if (const toml::value* bg = toml_opt(*ws, "bg2d")) {
    // Each row ties a key to its field, and the key also makes up the field name in errors. Keys
    // that are absent leave their fields at the defaults.
    const std::pair<const char*, uint32_t*> words[] = {
        {"count_site", &cfg.ws_bg2d_count_site},         {"startcol_site", &cfg.ws_bg2d_startcol_site},
        {"startx_site", &cfg.ws_bg2d_startx_site},       {"stream_left_site", &cfg.ws_bg2d_stream_left_site},
        {"stream_right_site", &cfg.ws_bg2d_stream_right_site}, {"bufbase_site", &cfg.ws_bg2d_bufbase_site},
        {"cap_site", &cfg.ws_bg2d_cap_site},             {"layer_base", &cfg.ws_bg2d_layer_base},
        {"ring_base", &cfg.ws_bg2d_ring_base},           {"map_size_addr", &cfg.ws_bg2d_map_size_addr},
        {"layer_stride_addr", &cfg.ws_bg2d_layer_stride_addr}};
    for (const auto& w : words)
      if (auto v = toml_opt(*bg, w.first))
        *w.second = parse_hex(toml_str(*v), fmt::format("widescreen.bg2d.{}", w.first));
    const std::pair<const char*, uint32_t*> counts[] = {{"ring_cols", &cfg.ws_bg2d_ring_cols},
                                                        {"layer_count", &cfg.ws_bg2d_layer_count},
                                                        {"layer_struct_stride", &cfg.ws_bg2d_layer_struct_stride},
                                                        {"packet_cap", &cfg.ws_bg2d_packet_cap}};
    for (const auto& c : counts) {
      if (auto v = toml_opt(*bg, c.first)) {
        int64_t n = toml_int(*v);
        // Tested in 64 bits so that 0x100000000 is refused and not stored as 0.
        if (n < 1 || n > 0xFFFFFFFFll)
          throw std::runtime_error(fmt::format("widescreen.bg2d.{} must be a positive 32-bit integer", c.first));
        *c.second = static_cast<uint32_t>(n);
      }
    }
    // A power of two has a single bit set, so n & (n - 1) is 0: 64 & 63 is 0, but 48 & 47 is 32.
    // Zero would pass too, but a written 0 has already been refused above.
    if (cfg.ws_bg2d_ring_cols & (cfg.ws_bg2d_ring_cols - 1))
      throw std::runtime_error("widescreen.bg2d.ring_cols must be a power of two");
    if (auto v = toml_opt(*bg, "init_func"))
      cfg.ws_bg2d_init_func = parse_hex(toml_str(*v), "widescreen.bg2d.init_func");
  }
  if (const toml::value* bd = toml_opt(*ws, "backdrop")) {
    cfg.ws_backdrop_x_sites = hex_list(*bd, "x_sites", "widescreen.backdrop.x_sites");
    cfg.ws_backdrop_unsquash_funcs = hex_list(*bd, "unsquash_funcs", "widescreen.backdrop.unsquash_funcs");
  }
  if (const toml::value* dome = toml_opt(*ws, "dome"))
    cfg.ws_dome_call_sites = hex_list(*dome, "call_sites", "widescreen.dome.call_sites");
}

// Each clamp is checked completely before it joins the list, and the first bad one ends the load.
// No [draw_distance] table or no clamp array gives an empty list.
std::vector<DrawDistanceClamp> parse_draw_distance_clamps(const toml::value& root,
                                                          const std::string& path) {
  std::vector<DrawDistanceClamp> out;
  const toml::value* dd = toml_opt(root, "draw_distance");
  if (!dd) return out;
  const toml::value* arr = toml_opt(*dd, "clamp");
  if (!arr) return out;
  for (const toml::value& e : arr->as_array()) {
    DrawDistanceClamp c;
    c.address = hex_key(e, "address", "draw_distance.clamp.address");
    c.expected = hex_key(e, "expected", "draw_distance.clamp.expected");
    // Both numbers are held in 64 bits until their ranges have been checked, so the casts further
    // down cannot change them.
    int64_t reg = toml::find<int64_t>(e, "reg");
    int64_t max = toml::find<int64_t>(e, "max");
    if (c.address & 3u)
      throw std::runtime_error(
          fmt::format("{}: draw-distance clamp address 0x{:08X} is not instruction-aligned", path,
                      c.address));
    for (const DrawDistanceClamp& seen : out)
      if ((seen.address & kPhysMask) == (c.address & kPhysMask))
        throw std::runtime_error(
            fmt::format("{}: duplicate draw-distance clamp address 0x{:08X}", path, c.address));
    // Register 0 always reads as zero on MIPS, so a limit on it would have no effect.
    if (reg < 1 || reg > 31)
      throw std::runtime_error(
          fmt::format("{}: draw-distance clamp at 0x{:08X}: reg must be 1..31", path, c.address));
    if (max < INT32_MIN || max > INT32_MAX)
      throw std::runtime_error(fmt::format(
          "{}: draw-distance clamp at 0x{:08X}: max is not a signed 32-bit value", path, c.address));
    c.reg = static_cast<uint32_t>(reg);
    c.max = static_cast<int32_t>(max);
    // The clamp limits a register the instruction is about to use. For 0x24820001, addiu $v0, $a0,
    // 1, reg 4 is accepted because it is read, while reg 2 is refused because it is only written.
    if (!draw_distance_clamp_reads(c.expected, c.reg))
      throw std::runtime_error(fmt::format(
          "{}: draw-distance clamp at 0x{:08X}: expected 0x{:08X} must be an ALU instruction that "
          "reads reg {}",
          path, c.address, c.expected, c.reg));
    out.push_back(c);
  }
  return out;
}

// ASCII letters, digits and underscore, not starting with a digit: "in_race2" passes, "2nd_race"
// and an empty name do not. C keywords are not singled out.
bool c_identifier(const std::string& s) {
  if (s.empty()) return false;
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  if (!alpha(s[0])) return false;
  return std::all_of(s.begin() + 1, s.end(), [&](char c) { return alpha(c) || (c >= '0' && c <= '9'); });
}

void parse_geometry_frames(const toml::value& root, GameConfig& cfg) {
  const toml::value* rec = toml_opt(root, "recompiler");
  if (!rec) return;
  if (const toml::value* frames = toml_opt(*rec, "geometry_control_frames")) {
    // Visited in key order so that which of two spellings of one address wins
    // does not depend on the hash table.
    std::vector<std::string> keys;
    for (const auto& kv : frames->as_table()) keys.push_back(kv.first);
    std::sort(keys.begin(), keys.end());
    for (const std::string& k : keys) {
      // The table's keys are the addresses, written as text, and its values are the guard names.
      uint32_t addr = parse_hex(k, "recompiler.geometry_control_frames");
      std::string ident = toml_str(frames->as_table().at(k));
      if ((addr & 3u) || !c_identifier(ident))
        throw std::runtime_error(
            "geometry_control_frames requires aligned entries and C guard identifiers");
      // emplace keeps the entry already there. For "0x80010000" and "80010000" the first sorts
      // lower, is visited first, and its guard stays.
      cfg.geometry_control_frames.emplace(addr, ident);
    }
  }
  if (const toml::value* scratch = toml_opt(*rec, "geometry_scratch_frames")) {
    for (const toml::value& e : scratch->as_array()) {
      uint32_t addr = parse_hex(toml_str(e), "recompiler.geometry_scratch_frames");
      // Looks in the map filled just above, so the control frames must be read first. The match is
      // exact, without the segment mask: a guard on 0x80010000 does not serve 0x00010000.
      if (!cfg.geometry_control_frames.count(addr))
        throw std::runtime_error("geometry_scratch_frames requires an exact geometry_control_frames guard");
      cfg.geometry_scratch_frames.insert(addr);
    }
  }
}

std::vector<ModImmediateSite> parse_mod_immediate_sites(const toml::value& root,
                                                        const std::string& path) {
  std::vector<ModImmediateSite> out;
  const toml::value* mi = toml_opt(root, "mod_immediate");
  if (!mi) return out;
  const toml::value* arr = toml_opt(*mi, "sites");
  if (!arr) return out;
  for (const toml::value& e : arr->as_array()) {
    ModImmediateSite s;
    s.address = hex_key(e, "address", "mod_immediate.sites.address");
    s.expected = hex_key(e, "expected", "mod_immediate.sites.expected");
    s.group = static_cast<uint32_t>(toml::find<int64_t>(e, "group"));
    for (const toml::value& v : toml::find(e, "values").as_array()) {
      int64_t n = toml_int(v);
      // Takes both the signed and the unsigned way of writing 16 bits. -1 and 65535 pass and are
      // both stored as 0xFFFF; 65536 and -32769 are refused.
      if (n < -32768 || n > 65535)
        throw std::runtime_error(fmt::format(
            "{}: mod_immediate site 0x{:08X}: value {} does not fit 16 bits", path, s.address, n));
      s.values.push_back(static_cast<uint16_t>(n & 0xFFFF));
    }
    // Called once the values are in, because their number is among the things it checks. It knows
    // nothing of the file, so the path and address are added here.
    std::string reason = mod_immediate_site_error(s);
    if (!reason.empty())
      throw std::runtime_error(
          fmt::format("{}: mod_immediate site 0x{:08X}: {}", path, s.address, reason));
    for (const ModImmediateSite& seen : out)
      if ((seen.address & kPhysMask) == (s.address & kPhysMask) && seen.expected == s.expected)
        throw std::runtime_error(
            fmt::format("{}: duplicate mod_immediate site 0x{:08X}", path, s.address));
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace

bool draw_distance_clamp_reads(uint32_t ins, uint32_t reg) {
  // Answered before decoding, so callers may pass any number.
  if (reg < 1 || reg > 31) return false;
  // The immediate ALU forms but LUI, the shifts and the three-register ALU
  // forms: the instructions a clamp can stand in front of.
  const mips::Insn in = mips::decode(ins);
  // Loads, stores, branches, multiplications and divisions end in the default case and are refused
  // even when they do read the register.
  switch (in.op) {
    case mips::Op::ADDI: case mips::Op::ADDIU: case mips::Op::SLTI: case mips::Op::SLTIU: case mips::Op::ANDI:
    case mips::Op::ORI: case mips::Op::XORI:
    case mips::Op::SLL: case mips::Op::SRL: case mips::Op::SRA: case mips::Op::SLLV: case mips::Op::SRLV:
    case mips::Op::SRAV:
    case mips::Op::ADD: case mips::Op::ADDU: case mips::Op::SUB: case mips::Op::SUBU: case mips::Op::AND:
    case mips::Op::OR: case mips::Op::XOR: case mips::Op::NOR: case mips::Op::SLT: case mips::Op::SLTU:
      return mips::reads_reg(in, static_cast<int>(reg));
    default:
      return false;
  }
}

std::string mod_immediate_site_error(const ModImmediateSite& s) {
  if (s.address & 3u) return "address is not instruction-aligned";
  // The first test wants the offset within the segment below 8 MB, the second a segment below
  // 0xC0000000. 0x80012344 passes, while 0xBFC00000, the BIOS ROM, fails the first.
  if ((s.address & 0x1F800000u) || s.address > 0xBFFFFFFFu) return "address is not main RAM";
  const uint32_t op = mips::op_of(s.expected);
  // The load and store range has gaps in it, so the decoder's table is asked as well. The range
  // test stands first and keeps op within the opcodes from LB to SW when the table is indexed.
  if (!((op >= mips::opc::ADDI && op <= mips::opc::LUI) || (op >= mips::opc::LB && op <= mips::opc::SW &&
                                                           mips::kPrimaryOps[op] != mips::Op::Invalid)))
    return "expected is not an I-type ALU/load/store instruction (ADDI..LUI or LB..SW)";
  if (s.group > 63) return "group must be 0..63";
  if (s.values.empty()) return "values must list at least one immediate";
  if (s.values.size() > 15) return "at most 15 values";
  return "";
}

GameConfig load_game_config(const fs::path& path_in) {
  const fs::path path = path_in.is_absolute() ? path_in : fs::absolute(path_in);
  const std::string ps = path.string();
  std::error_code ec;
  // The error code keeps a path that cannot be examined from throwing a filesystem error; it is
  // reported as not found.
  if (!fs::exists(path, ec)) throw std::runtime_error(fmt::format("game config not found: {}", ps));
  const fs::path proj = find_project_root(path);

  // A file past the bounds is refused before the parser sees it: a valid
  // 50 MB file took seconds and half a gigabyte to parse.
  return game_config_from_text(read_text_file(path, kGameConfigLimits), path, proj);
}

// Leaves game.toml itself alone, but may still open the game's executable when [game] lacks an
// address. path is recorded and named in errors, while relative paths in the text are resolved
// against proj.
GameConfig game_config_from_text(const std::string& text, const fs::path& path, const fs::path& proj) {
  const std::string ps = path.string();
  toml::value root;
  try {
    root = parse_toml_text(text, ps);
  } catch (const TomlSyntaxError& e) {
    throw std::runtime_error(fmt::format("TOML syntax error in {}: {}", ps, e.what()));
  }

  // Read before the GameConfig exists; its strings and lists are then moved, not copied. exe_text
  // must stay intact until read_recompiler_tables has used it.
  GameTable game = read_game_table(root, path, proj);
  GameConfig cfg;
  cfg.config_path = path;
  cfg.project_root = proj;
  cfg.name = std::move(game.name);
  cfg.id = std::move(game.id);
  cfg.region = std::move(game.region);
  cfg.players = game.players;
  cfg.exe = std::move(game.exe);
  cfg.load_address = game.load_address;
  cfg.entry_pc = game.entry_pc;
  cfg.text_size = game.text_size;
  cfg.stack_base = game.stack_base;
  cfg.discs = std::move(game.discs);
  cfg.disc_serials = std::move(game.disc_serials);
  cfg.program_discs = std::move(game.program_discs);
  cfg.has_disc_crc = game.has_disc_crc;
  cfg.disc_crc = game.disc_crc;
  cfg.disc_sha1 = std::move(game.disc_sha1);
  cfg.required_disc_sha256 = std::move(game.required_disc_sha256);
  cfg.required_disc_fps = std::move(game.required_disc_fps);
  read_netplay(root, cfg);
  read_recompiler_tables(root, ps, proj, game.exe_text, cfg);
  read_widescreen(root, ps, cfg);
  read_widescreen_cull(root, ps, cfg);
  read_widescreen_layers(root, cfg);
  check_widescreen_tables(root, ps);
  cfg.runtime = parse_runtime_block(root, proj);
  cfg.draw_distance_clamps = parse_draw_distance_clamps(root, ps);
  parse_geometry_frames(root, cfg);
  // The mere presence of the table is refused, even an empty one.
  if (toml_opt(root, "quality"))
    throw std::runtime_error(fmt::format(
        "{}: [quality.*] graphics presets are no longer supported; delete the [quality] tables "
        "(the title's [video] keys are its only look, and players adjust it through the built-in "
        "CRT Filter and Image Filtering mods, docs/config_schema.md)",
        ps));
  cfg.mod_immediate_sites = parse_mod_immediate_sites(root, ps);
  return cfg;
}

bool try_load_game_config(const fs::path& path, GameConfig& out, std::string& error) {
  try {
    // The assignment happens only after a successful load, so on failure out keeps what it held
    // before. error is likewise left alone on success.
    out = load_game_config(path);
    return true;
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
}

bool split_command_words(const std::string& text, std::vector<std::string>& words,
                         std::string& error) {
  words.clear();
  std::string cur;
  bool in_word = false, quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // The cast matters where char is signed: bytes of UTF-8 text would be negative there and pass
    // for control characters.
    if (static_cast<unsigned char>(c) < 0x20 && c != '\t') {
      error = "command contains a control character";
      return false;
    }
    // A backslash takes the next character literally, inside quotes as well as outside, so a
    // Windows path needs each backslash doubled. One at the very end has nothing to escape and is
    // kept as a character.
    if (c == '\\' && i + 1 < text.size()) {
      cur += text[++i];
      in_word = true;
    } else if (c == '"') {
      quoted = !quoted;
      in_word = true;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      // Leading blanks and runs of blanks add nothing, because in_word is already false at the
      // second one.
      if (in_word) words.push_back(std::move(cur));
      // A moved-from string has no guaranteed content, so it is emptied before the next word is
      // gathered.
      cur.clear();
      in_word = false;
    } else {
      cur += c;
      in_word = true;
    }
  }
  // words still holds what was split up to this point, so callers must look at the result before
  // using it.
  if (quoted) {
    error = "command has an unterminated quote";
    return false;
  }
  // The last word has no blank after it to push it.
  if (in_word) words.push_back(std::move(cur));
  return true;
}

}  // namespace TavrunV4
