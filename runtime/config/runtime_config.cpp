// game.toml [runtime] and its sibling tables, read into RuntimeConfig in the
// order [localization], [runtime], [quendle_timing], [timing], [video],
// [launcher], [audio], [controller]. An absent key leaves its member and flag
// alone; the first refusal ends the read of game.toml.
#include <cmath>
#include <stdexcept>

#include <fmt/format.h>

#include "config_internal.h"
#include "base/log.h"
#include "config/config_values.h"
#include "config/game_config.h"
#include "config/user_settings.h"
#include "toml_access.h"

namespace fs = std::filesystem;

namespace TavrunV4 {

namespace {

// Fills one RuntimeConfig from a parsed game.toml root. parse_runtime_block starts from default
// members and passes the same object through one reader per table, so a later reader can overwrite
// what an earlier one stored, as happens with the language. The with_* helpers look a key up,
// convert it strictly and hand the value to a lambda that checks and stores it, often with a has_
// flag that tells a given value from a default. Range refusals leave through fail and type
// mismatches as toml11 errors, so the caller gets a finished config or an exception, not a
// half-read one.
[[noreturn]] void fail(const std::string& text) { throw std::runtime_error(text); }

// Each read_* helper: when key is present, read it with the TOML type the key
// requires (toml11's type error otherwise) and hand it to the caller.
template <typename F>
void with_bool(const toml::value& t, const char* key, F f) {
  if (const toml::value* v = toml_opt(t, key)) f(toml_bool(*v));
}
void read_bool(const toml::value& t, const char* key, bool& out) {
  with_bool(t, key, [&](bool b) { out = b; });
}
// The flag goes up for an explicit false as well, so that a given false can be told from an absent
// key. It is set after the conversion, so a wrong type throws before either output changes.
void read_bool(const toml::value& t, const char* key, bool& out, bool& flag) {
  with_bool(t, key, [&](bool b) { out = b; flag = true; });
}
template <typename F>
void with_int(const toml::value& t, const char* key, F f) {
  if (const toml::value* v = toml_opt(t, key)) f(toml_int(*v));
}
template <typename F>
void with_str(const toml::value& t, const char* key, F f) {
  if (const toml::value* v = toml_opt(t, key)) f(toml_str(*v));
}

// Both bounds are inclusive and are tested on the 64-bit value before it is narrowed; otherwise
// 2^32 + 1 would be cast to 1 and pass as a supersampling of 1. The message is a runtime format
// pattern whose placeholder receives the refused value, so a malformed pattern shows up only when
// a value is refused.
void read_ranged(const toml::value& t, const char* key, int64_t lo, int64_t hi, int32_t& out,
                 const char* message) {
  with_int(t, key, [&](int64_t v) {
    if (v < lo || v > hi) fail(fmt::format(fmt::runtime(message), v));
    out = static_cast<int32_t>(v);
  });
}

// One accepted spelling and the code stored for it. Several rows may share a code, which is how
// aliases such as "on" and "vsync" are made.
struct Choice {
  const char* text;
  int32_t value;
};

// The compare is exact and case-sensitive, and N comes from the array, so adding a row to a table
// needs no other change here. The messages are written by hand and have to be kept in step with
// the rows.
template <size_t N>
void read_choice(const toml::value& t, const char* key, const Choice (&choices)[N], int32_t& out,
                 const char* message) {
  with_str(t, key, [&](const std::string& s) {
    for (const auto& c : choices)
      if (s == c.text) {
        out = c.value;
        // Leaves only the lambda. The fail after the loop is therefore reached only when no row
        // matched.
        return;
      }
    fail(fmt::format(fmt::runtime(message), s));
  });
}

// Builds a local list, so a bad element throws before the caller has appended anything. Elements
// must be TOML strings; a bare integer is a type error even if it is written in hex.
std::vector<uint32_t> read_hex_list(const toml::value& v, const std::string& field) {
  std::vector<uint32_t> out;
  for (const toml::value& e : v.as_array()) out.push_back(parse_hex(toml_str(e), field));
  return out;
}

// Works on the text alone and does not look at the disk. An empty text passes, as does a relative
// path with either kind of separator.
void check_persist_dir(const std::string& s) {
  const char* key = "runtime.overlay_capture_persist_dir";
  // A TOML string can hold a NUL through an escape, and a C-style file call would cut the path at
  // that point, so the checks below would have judged a different path from the one opened.
  if (s.find('\0') != std::string::npos) fail(fmt::format("{} must not contain a NUL byte", key));
  bool letter = !s.empty() && ((s[0] >= 'a' && s[0] <= 'z') || (s[0] >= 'A' && s[0] <= 'Z'));
  // Both separators and the drive prefix are refused on every platform. "c:saves" is caught too,
  // although it has no slash, because the letter and colon are enough.
  if (!s.empty() && (s[0] == '/' || s[0] == '\\' || (letter && s.size() > 1 && s[1] == ':')))
    fail(fmt::format("{} must be project-relative", key));
  size_t start = 0;
  // The bound is <= so that the piece after the last separator is looked at as well. In "a/.." the
  // pieces are "a" at 0 and ".." at 2, and the second one is refused. An empty text gives one
  // empty piece and ends.
  while (start <= s.size()) {
    size_t end = s.find_first_of("/\\", start);
    if (end == std::string::npos) end = s.size();
    // Only a whole component equal to ".." counts, so "a/../b" is refused while names such as
    // "..a" or "a..b" pass.
    if (s.compare(start, end - start, "..") == 0 && end - start == 2)
      fail(fmt::format("{} must stay inside the project", key));
    start = end + 1;
  }
}

// Shared by the single-table form and the list form; name is the prefix that tells the user which
// entry was refused. The route is built in a local and appended as the last step, after its checks
// have passed.
void read_route(const toml::value& t, const std::string& name, RuntimeConfig& rc) {
  const toml::value* arm = toml_opt(t, "arm_lba");
  const toml::value* lbas = toml_opt(t, "lbas");
  if (!arm || !lbas) fail(name + " arm_lba and lbas are required");
  RuntimeConfig::WarmCdRoute r;
  int64_t a = toml_int(*arm);
  // The upper bound is the largest int32_t, which makes the cast below exact. The LBAs in the loop
  // follow the same rule.
  if (a < 0 || a > 2147483647) fail(fmt::format("{} arm_lba out of range: {}", name, a));
  r.arm_lba = static_cast<int32_t>(a);
  const auto& arr = lbas->as_array();
  // The refusal of an empty list is also what makes lbas.front() valid in the duplicate check,
  // both for this route and for those already stored.
  if (arr.empty() || arr.size() > 64) fail(name + " lbas must contain 1..64 entries");
  for (const toml::value& e : arr) {
    int64_t l = toml_int(e);
    if (l < 0 || l > 2147483647) fail(fmt::format("{} LBA out of range: {}", name, l));
    r.lbas.push_back(static_cast<int32_t>(l));
  }
  with_int(t, "instant_max_per_frame", [&](int64_t v) {
    if (v < 1 || v > 4096)
      fail(fmt::format("{} instant_max_per_frame out of range (1..4096): {}", name, v));
    r.instant_max_per_frame = static_cast<int32_t>(v);
  });
  // Two routes clash when the arm LBA and the first LBA agree; the rest of the list is not
  // compared. Arm 100 with 200, 300 clashes with arm 100 with 200, 400, but not with arm 100 with
  // 300, 200.
  for (const auto& seen : rc.warm_cd_routes)
    if (seen.arm_lba == r.arm_lba && seen.lbas.front() == r.lbas.front())
      fail(fmt::format("{} duplicates route arm {} / first LBA {}", name, r.arm_lba, r.lbas.front()));
  rc.warm_cd_routes.push_back(std::move(r));
}

void read_localization(const toml::value& t, RuntimeConfig& rc) {
  with_str(t, "language", [&](const std::string& s) { rc.language = s; });
  // Read after language and into the same member, so default wins when both are given. A language
  // key in [runtime] is read later still and overrides the two.
  with_str(t, "default", [&](const std::string& s) { rc.language = s; });
  const toml::value* langs = toml_opt(t, "languages");
  // A languages value that is not an array is ignored here, unlike most wrong types in this
  // reader, which throw.
  if (!langs || !langs->is_array()) return;
  for (const toml::value& e : langs->as_array()) {
    const toml::value* code = toml_opt(e, "code");
    // A table without a code is skipped. An entry that is not a table at all has already thrown in
    // the lookup above.
    if (!code) continue;
    RuntimeConfig::LanguageOption opt;
    opt.code = toml_str(*code);
    // The code serves as the label until a label key replaces it: an entry with only code = "de"
    // is shown as "de".
    opt.label = opt.code;
    with_str(e, "label", [&](const std::string& s) { opt.label = s; });
    // The empty code is dropped only after the label was read, so a label of a wrong type is
    // refused even for an entry that would not be kept.
    if (!opt.code.empty()) rc.languages.push_back(std::move(opt));
  }
}

void read_runtime(const toml::value& t, const fs::path& proj, RuntimeConfig& rc) {
  with_str(t, "language", [&](const std::string& s) { rc.language = s; });
  with_int(t, "debug_port", [&](int64_t v) {
    // Port 0 is accepted and still raises the flag, so has_debug_port means that the key was
    // given, not that the port is nonzero.
    if (v < 0 || v > 65535) fail(fmt::format("[runtime] debug_port out of range (0..65535): {}", v));
    rc.debug_port = static_cast<uint16_t>(v);
    rc.has_debug_port = true;
  });
  with_str(t, "window_title", [&](const std::string& s) {
    rc.window_title = s;
    rc.has_window_title = true;
  });
  with_str(t, "controller", [&](const std::string& s) {
    // Lower-casing comes first, so "DualShock" is accepted and stored as "dualshock". The refusal
    // text shows the lower-cased word, not the one in the file.
    rc.controller = ascii_lower(s);
    if (rc.controller != "digital" && rc.controller != "dualshock")
      fail(fmt::format("[runtime] controller must be 'digital' or 'dualshock', got '{}'", rc.controller));
    rc.has_controller = true;
  });
  with_str(t, "memcard_dir", [&](const std::string& s) {
    rc.memcard_dir = resolve_config_path(proj, fs::path(s));
    rc.has_memcard_dir = true;
  });
  with_str(t, "disc_speed", [&](const std::string& s) {
    rc.disc_speed = s;
    rc.has_disc_speed = true;
  });
  with_int(t, "instant_max_per_frame", [&](int64_t v) {
    if (v < 1 || v > 4096)
      fail(fmt::format("[runtime] instant_max_per_frame out of range (1..4096): {}", v));
    rc.instant_max_per_frame = static_cast<int32_t>(v);
    rc.has_instant_max_per_frame = true;
  });
  // The single table is read before the list and goes into the same vector. If both name the same
  // route, the duplicate is therefore reported against the list entry.
  if (const toml::value* route = toml_opt(t, "warm_cd_route")) {
    psx_log_problem(
        "tavrun: warning: [runtime.warm_cd_route] is deprecated; use [[runtime.warm_cd_routes]]");
    read_route(*route, "[runtime.warm_cd_route]", rc);
  }
  if (const toml::value* routes = toml_opt(t, "warm_cd_routes")) {
    // is_array is tested first because as_array throws on other types, and this message is to be
    // shown instead. The limit of 16 counts the list alone; a route from the single table comes on
    // top of it.
    if (!routes->is_array() || routes->as_array().empty() || routes->as_array().size() > 16)
      fail("[[runtime.warm_cd_routes]] must contain 1..16 routes");
    // Entries are numbered from 0 in the messages, so a refusal of the second route names entry 1.
    size_t i = 0;
    for (const toml::value& e : routes->as_array()) {
      if (!e.is_table()) fail("[[runtime.warm_cd_routes]] entries must be tables");
      read_route(e, fmt::format("[[runtime.warm_cd_routes]] entry {}", i++), rc);
    }
  }
  read_bool(t, "fast_boot", rc.fast_boot);
  read_bool(t, "openbios", rc.openbios);
  read_bool(t, "bios_hle", rc.bios_hle);
  read_bool(t, "bios_hle_keep_intro", rc.bios_hle_keep_intro);
  read_bool(t, "hide_hidden_mod_features", rc.hide_hidden_mod_features);
  read_bool(t, "hle_scheduler", rc.hle_scheduler);
  read_bool(t, "overlay_cache", rc.overlay_cache);
  read_bool(t, "overlay_capture_history", rc.overlay_capture_history);
  with_str(t, "overlay_capture_persist_dir", [&](const std::string& s) {
    // Checked before the store; the text is then kept as written and is not joined to the project
    // folder here.
    check_persist_dir(s);
    rc.overlay_capture_persist_dir = s;
  });
  read_bool(t, "turbo_loads", rc.turbo_loads, rc.has_turbo_loads);
  read_bool(t, "fast_loading_optout", rc.fast_loading_optout);
  read_bool(t, "offer_turbo_loads", rc.offer_turbo_loads, rc.has_offer_turbo_loads);
  read_bool(t, "turbo_audio_sink", rc.turbo_audio_sink);
  read_bool(t, "idle_skip_store_counters", rc.idle_skip_store_counters);
  // The values are appended to what the member already holds. The whole list is converted before
  // the first append.
  if (const toml::value* v = toml_opt(t, "idle_skip_store_counter_sites"))
    for (uint32_t a : read_hex_list(*v, "runtime.idle_skip_store_counter_sites"))
      rc.idle_skip_store_counter_sites.push_back(a);
  read_bool(t, "idle_skip", rc.idle_skip);
  with_str(t, "overlay_autocompile_cmd", [&](const std::string& s) {
    rc.overlay_autocompile_cmd = s;
    // An empty command counts as not given: the text is stored but the flag stays down. The tcc
    // variant below does the same.
    rc.has_overlay_autocompile_cmd = !s.empty();
  });
  with_str(t, "overlay_autocompile_cmd_tcc", [&](const std::string& s) {
    rc.overlay_autocompile_cmd_tcc = s;
    rc.has_overlay_autocompile_cmd_tcc = !s.empty();
  });
  with_str(t, "overlay_backend", [&](const std::string& s) { rc.overlay_backend = s; });
  // Accepts a TOML integer or a hex text. Both branches end in the same 32-bit value, so the
  // address check below is written once.
  if (const toml::value* v = toml_opt(t, "overlay_region_floor")) {
    uint32_t floor = 0;
    if (v->is_integer()) {
      int64_t n = v->as_integer();
      // The full 64-bit value is tested before the cast. Without this, 0x100010000 would lose its
      // top bit, become 0x10000 and pass the address check.
      if (n < 0 || n > 0xFFFFFFFFll)
        fail(fmt::format(
            "[runtime] overlay_region_floor out of range (0x10000..0x7FFFFF physical, KSEG0/KSEG1 "
            "prefix allowed): {}",
            n));
      floor = static_cast<uint32_t>(n);
    } else {
      floor = parse_hex(toml_str(*v), "runtime.overlay_region_floor");
    }
    // Drops the top three bits, which select the MIPS segment, so that one range covers the
    // different views of RAM: 0x80010000 and 0xA0010000 both give 0x10000 and pass, while
    // 0x80000000 gives 0 and is refused.
    uint32_t p = floor & 0x1FFFFFFFu;
    if (p < 0x10000u || p > 0x7FFFFFu)
      fail(fmt::format(
          "[runtime] overlay_region_floor out of range (0x10000..0x7FFFFF physical, KSEG0/KSEG1 "
          "prefix allowed): 0x{:08X}",
          floor));
    // The address is stored as written, with its segment bits. Code that compares it with a
    // physical address has to mask it first.
    rc.overlay_region_floor = floor;
    rc.has_overlay_region_floor = true;
  }
  if (const toml::value* v = toml_opt(t, "overlay_native_block"))
    for (uint32_t a : read_hex_list(*v, "runtime.overlay_native_block"))
      rc.overlay_native_block.push_back(a);
}

void read_quendle(const toml::value& t, RuntimeConfig& rc) {
  // The table being present is enough to raise the flag, even if it is empty.
  rc.has_quendle_timing = true;
  with_str(t, "mode", [&](const std::string& s) { rc.quendle_timing_mode = ascii_lower(s); });
  // Pairs a key with the member it fills, so that one range check and one message serve both. The
  // pointers refer into rc and are used only within this call.
  const std::pair<const char*, int32_t*> windows[] = {{"extra_early", &rc.quendle_extra_early},
                                                      {"extra_late", &rc.quendle_extra_late}};
  for (const auto& w : windows) {
    const char* key = w.first;
    int32_t* out = w.second;
    with_int(t, key, [&](int64_t v) {
      if (v < 0 || v > 60) fail(fmt::format("[quendle_timing] {} out of range (0..60): {}", key, v));
      *out = static_cast<int32_t>(v);
    });
  }
}

// Reads one predicate: addr and value are required, size defaults to 4 and mask to all 32 bits.
// The predicate is appended only after the combined check.
void read_gate(const toml::value& e, RuntimeConfig& rc) {
  auto word = [&](const char* key, uint32_t fallback, bool required) -> uint32_t {
    // toml::find throws when the key is missing, which is how a required word is enforced;
    // toml_opt gives nullptr and leads to the fallback.
    const toml::value* v = required ? &toml::find(e, key) : toml_opt(e, key);
    if (!v) return fallback;
    int64_t n = toml_int(*v);
    if (n < 0 || n > 0xFFFFFFFFll)
      fail(fmt::format("[timing] guest_cycle_scale_gate: {} must be 0..0xFFFFFFFF", key));
    return static_cast<uint32_t>(n);
  };
  GuestCycleScaleGate g;
  g.addr = word("addr", 0, true);
  g.value = word("value", 0, true);
  uint32_t size = word("size", 4, false);
  g.mask = word("mask", 0xFFFFFFFFu, false);
  // The size test comes first and short-circuits, so a size of 0 never reaches the modulo. Address
  // 0x80012346 is accepted with size 2 but refused with size 4, since it leaves a remainder of 2.
  // The mask requires bits 23 to 28 to be zero: segment bits may be present, but 0x1F800000 is
  // refused.
  if ((size != 1 && size != 2 && size != 4) || (g.addr % size) != 0 || (g.addr & 0x1F800000u))
    fail("[timing] guest_cycle_scale_gate: addr must be an aligned main-RAM address and size 1, 2 or 4");
  g.size = static_cast<int32_t>(size);
  rc.guest_cycle_scale_gate.push_back(g);
}

void read_timing(const toml::value& t, RuntimeConfig& rc) {
  with_int(t, "guest_cycle_scale", [&](int64_t v) {
    if (v < 1 || v > 64) fail("[timing] guest_cycle_scale must be 1..64");
    rc.guest_cycle_scale = static_cast<int32_t>(v);
  });
  read_bool(t, "guest_cycle_scale_gated", rc.guest_cycle_scale_gated);
  read_bool(t, "guest_cycle_scale_batch", rc.guest_cycle_scale_batch);
  if (const toml::value* v = toml_opt(t, "guest_cycle_scale_gate")) {
    // A single predicate may be written as a plain table; anything else must be an array, or
    // as_array throws. The count is checked before the first entry is read, and an empty array is
    // accepted.
    if (v->is_table()) {
      read_gate(*v, rc);
    } else {
      const auto& arr = v->as_array();
      if (arr.size() > 8) fail("[timing] guest_cycle_scale_gate: at most 8 predicates");
      for (const toml::value& e : arr) read_gate(e, rc);
    }
  }
}

// A resolution given as a preset text or a number of lines.
void read_resolution(const toml::value& t, const char* key, bool allow_auto, int32_t& out,
                     const char* message) {
  const toml::value* v = toml_opt(t, key);
  if (!v) return;
  int32_t code = 0;
  bool ok = false;
  // A number is taken as a count of lines and must lie in 2..8640. The cast may run on a value
  // outside that range, but out is written only once ok holds.
  if (v->is_integer()) {
    int64_t n = v->as_integer();
    ok = n >= 2 && n <= 8640;
    code = static_cast<int32_t>(n);
  } else {
    // psx_ir_parse supplies the code for a text. A result of -2 is refused unless the caller
    // passes allow_auto; dynamic_resolution_min passes false, and its message accordingly leaves
    // out "auto". The temporary string lives until the end of the full expression, so the pointer
    // stays valid for the call.
    ok = psx_ir_parse(toml_str(*v).c_str(), &code) && (allow_auto || code != -2);
  }
  if (!ok) fail(message);
  out = code;
}

void read_video(const toml::value& t, const fs::path& proj, RuntimeConfig& rc) {
  read_ranged(t, "supersampling", 1, 32, rc.supersampling, "[video] supersampling out of range (1..32): {}");
  read_ranged(t, "depth24_trailing_margin", 0, 64, rc.depth24_trailing_margin,
              "[video] depth24_trailing_margin out of range (0..64): {}");
  read_resolution(t, "internal_resolution", true, rc.internal_resolution,
                  "[video] internal_resolution must be 1x..32x, native, 720p, 1080p, 1440p, 4k, "
                  "5k, 8k, display, auto, or a number of lines");
  read_bool(t, "dynamic_resolution", rc.dynamic_resolution);
  read_resolution(t, "dynamic_resolution_min", false, rc.dynamic_resolution_min,
                  "[video] dynamic_resolution_min must be 1x..32x, native, 720p, 1080p, 1440p, "
                  "4k, 5k, 8k, display, or a number of lines");
  read_ranged(t, "resolution_reference_lines", 120, 1024, rc.resolution_reference_lines,
              "[video] resolution_reference_lines out of range (120..1024): {}");
  with_int(t, "match_display_max_lines", [&](int64_t v) {
    // 0 lies outside the band and is let through separately: 0 and 240 pass, 100 does not.
    if (v != 0 && (v < 240 || v > 8640))
      fail(fmt::format("[video] match_display_max_lines must be 0 (no cap) or 240..8640: {}", v));
    rc.match_display_max_lines = static_cast<int32_t>(v);
  });
  with_int(t, "supersample_disable_at_lines", [&](int64_t v) {
    if (v != 0 && (v < 240 || v > 8640))
      fail(fmt::format("[video] supersample_disable_at_lines must be 0 or 240..8640: {}", v));
    rc.supersample_disable_at_lines = static_cast<int32_t>(v);
  });
  read_ranged(t, "window_width", 640, 7680, rc.window_width, "[video] window_width out of range (640..7680): {}");
  read_bool(t, "antialiasing", rc.antialiasing);
  static const Choice kAa[] = {{"off", 0}, {"fxaa", 1}, {"fxaa_hq", 2}};
  read_choice(t, "antialiasing_mode", kAa, rc.antialiasing_mode,
              "[video] antialiasing_mode must be \"off\", \"fxaa\" or \"fxaa_hq\": {}");
  if (toml_opt(t, "bloom")) {
    double b = toml_number(t, "bloom");
    // Written as a negated range on purpose of NaN: TOML allows nan, any ordered compare with it
    // is false, and so the negation refuses it. The form b < 0.0 || b > 2.0 would let it through.
    // The supersample check below relies on the same form.
    if (!(b >= 0.0 && b <= 2.0)) fail(fmt::format("[video] bloom out of range (0.0..2.0): {}", b));
    rc.bloom = static_cast<float>(b);
  }
  with_str(t, "post_shader", [&](const std::string& s) {
    // An empty text counts as absent and leaves the member as it was.
    if (!s.empty()) rc.post_shader = resolve_config_path(proj, fs::path(s));
  });
  if (toml_opt(t, "supersample")) {
    double s = toml_number(t, "supersample");
    if (!(s >= 1.0 && s <= 4.0)) fail(fmt::format("[video] supersample out of range (1.0..4.0): {}", s));
    // Stored in thousandths, so 1.5 becomes 1500. Adding 0.5 rounds to nearest; without it a
    // product just below a whole number would lose one.
    rc.supersample_milli = static_cast<int32_t>(s * 1000.0 + 0.5);
  }
  // Codes belong to their own table: 3 is "xbr" here but "bicubic" in the fmv_filter table, so the
  // two members cannot share a decoder.
  static const Choice kTex[] = {{"nearest", 0}, {"bilinear", 1}, {"xbr", 3}};
  read_choice(t, "texture_filtering", kTex, rc.texture_filtering,
              "[video] texture_filtering must be \"nearest\", \"bilinear\" or \"xbr\": {}");
  static const Choice kFmv[] = {{"nearest", 0}, {"bilinear", 1}, {"sharp", 2}, {"bicubic", 3}};
  read_choice(t, "fmv_filter", kFmv, rc.fmv_filter,
              "[video] fmv_filter must be \"nearest\", \"bilinear\", \"sharp\" or \"bicubic\": {}");
  static const Choice kRenderer[] = {{"software", 0}, {"opengl", 1}, {"vulkan", 2}};
  read_choice(t, "renderer", kRenderer, rc.renderer,
              "[video] renderer must be \"software\", \"opengl\" or \"vulkan\": {}");
  read_bool(t, "offer_vulkan", rc.offer_vulkan);
  read_bool(t, "geometry_correction", rc.geometry_correction);
  read_bool(t, "perspective_texturing", rc.perspective_texturing);
  read_bool(t, "pgxp_cpu_mode", rc.pgxp_cpu_mode);
  if (toml_opt(t, "pgxp_tolerance")) {
    rc.pgxp_tolerance = toml_number(t, "pgxp_tolerance");
    rc.has_pgxp_tolerance = true;
  }
  read_bool(t, "pgxp_position_fallback", rc.pgxp_position_fallback, rc.has_pgxp_position_fallback);
  read_bool(t, "pgxp_preserve_projection", rc.pgxp_preserve_projection);
  read_bool(t, "fmv_chroma_smoothing", rc.fmv_chroma_smoothing);
  with_str(t, "texture_lod", [&](const std::string& s) {
    if (s == "off") rc.texture_lod_mipmap = false;
    else if (s == "mipmap") rc.texture_lod_mipmap = true;
    else fail(fmt::format("[video] texture_lod must be \"off\" or \"mipmap\": {}", s));
  });
  read_ranged(t, "anisotropic_filtering", 1, 16, rc.anisotropic_filtering,
              "[video] anisotropic_filtering must be 1..16: {}");
  read_bool(t, "accurate_blending", rc.accurate_blending);
  // "scaled" is accepted as another word for "on" and gives the same code, though the message does
  // not list it.
  static const Choice kDither[] = {{"off", 0}, {"on", 1}, {"scaled", 1}, {"fine", 2}};
  read_choice(t, "dithering", kDither, rc.dithering,
              "[video] dithering must be \"on\", \"fine\" or \"off\": {}");
  read_bool(t, "pgxp_depth_buffer", rc.pgxp_depth_buffer);
  read_bool(t, "pgxp_color_correction", rc.pgxp_color_correction);
  if (toml_opt(t, "pgxp_depth_threshold")) rc.pgxp_depth_threshold = toml_number(t, "pgxp_depth_threshold");
  with_str(t, "pgxp_seam", [&](const std::string& s) {
    if (s == "off") rc.pgxp_seam = 0;
    else if (s == "fine") rc.pgxp_seam = 1;
    else if (s == "wide") rc.pgxp_seam = 2;
    else fail("[video] pgxp_seam must be \"off\", \"fine\" or \"wide\"");
  });
  read_bool(t, "pgxp_mod_only", rc.pgxp_mod_only);
  static const Choice kCrt[] = {{"raw", 0}, {"crt", 1}, {"composite", 2}, {"trinitron", 3}};
  read_choice(t, "crt_filter", kCrt, rc.crt_filter,
              "[video] crt_filter must be \"raw\"|\"crt\"|\"composite\"|\"trinitron\": {}");
  read_bool(t, "scanlines", rc.scanlines);
  if (toml_opt(t, "scanline_strength")) {
    double s = toml_number(t, "scanline_strength");
    // A strength outside 0..1 is clamped rather than refused, unlike bloom above: 1.7 becomes 1.0
    // and -1 becomes 0.0.
    rc.scanline_strength = s < 0.0 ? 0.0 : (s > 1.0 ? 1.0 : s);
  }
  read_bool(t, "auto_skip_fmv", rc.auto_skip_fmv);
  read_bool(t, "offer_skip_fmv", rc.offer_skip_fmv);
  // Keeps the bit pattern of an address in a signed member. 0x80010000 is 2147549184 in TOML, too
  // large for int32_t; the detour through uint32_t stores it as a negative number, and casting
  // back to uint32_t restores it.
  auto low32 = [](int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); };
  with_int(t, "fmv_skip_total_table", [&](int64_t v) { rc.fmv_skip_total_table = low32(v); });
  with_int(t, "fmv_skip_movie_id", [&](int64_t v) { rc.fmv_skip_movie_id = low32(v); });
  with_int(t, "fmv_skip_end_total", [&](int64_t v) { rc.fmv_skip_end_total = low32(v); });
  read_bool(t, "fmv_skip_no_xa", rc.fmv_skip_no_xa);
  with_int(t, "fmv_skip_no_xa_hold", [&](int64_t v) {
    // Checked on the whole value: 2^32 + 4 is not 4 vblanks.
    if (v < 4 || v > 3600) fail("[video] fmv_skip_no_xa_hold must be between 4 and 3600 vblanks");
    rc.fmv_skip_no_xa_hold = static_cast<int32_t>(v);
  });
  read_bool(t, "low_latency_input", rc.low_latency_input);
  read_bool(t, "texture_window_batching", rc.texture_window_batching);
  read_bool(t, "render_thread", rc.render_thread);
  read_bool(t, "offer_render_pipeline", rc.offer_render_pipeline);
  read_bool(t, "present_thread", rc.present_thread);
  read_bool(t, "frame_generation", rc.frame_generation);
  with_str(t, "frame_generation_method", [&](const std::string& s) {
    if (s == "redraw") rc.frame_generation_reprojection = false;
    else if (s == "reprojection") rc.frame_generation_reprojection = true;
    else fail(fmt::format("[video] frame_generation_method must be \"redraw\"|\"reprojection\": {}", s));
  });
  // The codes are not a plain on/off: "adaptive" is negative and "vrr" is 2, so a truth test on
  // the member would treat both like "on".
  static const Choice kVsync[] = {{"on", 1},        {"vsync", 1},     {"off", 0},
                                     {"immediate", 0}, {"adaptive", -1}, {"vrr", 2}};
  read_choice(t, "vsync", kVsync, rc.vsync,
              "[video] vsync must be \"on\"|\"off\"|\"immediate\"|\"adaptive\"|\"vrr\": {}");
  read_bool(t, "frame_interpolation", rc.frame_interpolation);
  with_int(t, "frame_interpolation_fps", [&](int64_t v) {
    // Values 1 to 89 and negative ones are refused. The INT32_MAX test keeps the cast exact.
    if (v != 0 && (v < 90 || v > INT32_MAX))
      fail("[video] frame_interpolation_fps must be 0 (display) or >= 90");
    rc.frame_interpolation_fps = static_cast<int32_t>(v);
  });
  read_bool(t, "offer_frame_interpolation", rc.offer_frame_interpolation);
  with_str(t, "aspect_ratio", [&](const std::string& s) {
    // The parser is given the members themselves. A refusal throws, so whatever it left in them
    // goes away with rc.
    if (!parse_aspect_ratio(s, rc.aspect_w, rc.aspect_h))
      fail(fmt::format(
          "[video] aspect_ratio must be \"W:H\", no narrower than 4:3 and no wider than 32:9 "
          "(e.g. \"4:3\", \"16:9\"): {}",
          s));
  });
}

void read_audio(const toml::value& t, RuntimeConfig& rc) {
  read_ranged(t, "buffer_ms", 30, 500, rc.audio_buffer_ms, "[audio] buffer_ms out of range (30..500): {}");
  read_bool(t, "spu_hq", rc.spu_hq);
}

void read_controller(const toml::value& t, RuntimeConfig& rc) {
  // Both default keys first, then each player's own: a per-player key wins
  // over default_analog and default_mode, and a player's mode text over the
  // same player's analog switch.
  auto analog = [](bool b) { return b ? kPadModeAnalog : kPadModeDigital; };
  with_bool(t, "default_analog", [&](bool b) {
    rc.p1_mode = rc.p2_mode = analog(b);
    // One flag covers both players. With p1_analog alone it still goes up, while p2_mode keeps the
    // value it had before.
    rc.has_pad_modes = true;
  });
  with_str(t, "default_mode", [&](const std::string& s) {
    rc.p1_mode = rc.p2_mode = pad_mode_from_string(s, kPadModeAnalog);
    rc.has_pad_modes = true;
  });
  // With default_analog = true, p2_analog = true and p2_mode = "digital", player 1 stays analog
  // and player 2 ends on whatever the mode text maps to, because the texts are read last.
  with_bool(t, "p1_analog", [&](bool b) { rc.p1_mode = analog(b); rc.has_pad_modes = true; });
  with_bool(t, "p2_analog", [&](bool b) { rc.p2_mode = analog(b); rc.has_pad_modes = true; });
  with_str(t, "p1_mode", [&](const std::string& s) {
    rc.p1_mode = pad_mode_from_string(s, kPadModeAnalog);
    rc.has_pad_modes = true;
  });
  with_str(t, "p2_mode", [&](const std::string& s) {
    rc.p2_mode = pad_mode_from_string(s, kPadModeAnalog);
    rc.has_pad_modes = true;
  });
  // An empty device text is stored but leaves the flag down, so it counts as no choice.
  with_str(t, "p1_device", [&](const std::string& s) { rc.p1_device = s; rc.has_p1_device = !s.empty(); });
  with_str(t, "p2_device", [&](const std::string& s) { rc.p2_device = s; rc.has_p2_device = !s.empty(); });
  read_bool(t, "lock_mode", rc.lock_mode);
  read_bool(t, "lock_device", rc.lock_device);
  with_int(t, "deadzone", [&](int64_t v) {
    if (v < 0 || v > 32767) fail(fmt::format("[controller] deadzone out of range (0..32767): {}", v));
    rc.deadzone = static_cast<int32_t>(v);
    rc.has_deadzone = true;
  });
  with_int(t, "multitap_port", [&](int64_t v) {
    if (v != 1 && v != 2) fail(fmt::format("[controller] multitap_port must be 1 or 2, got {}", v));
    rc.multitap_port = static_cast<int32_t>(v);
    rc.has_multitap_port = true;
  });
  read_bool(t, "multitap", rc.multitap, rc.has_multitap);
  read_bool(t, "multitap_analog", rc.multitap_analog, rc.has_multitap_analog);
  read_bool(t, "legacy_pad_config", rc.legacy_pad_config);
  with_str(t, "direct_shortcut", [&](const std::string& s) {
    rc.direct_shortcut = s;
    if (s != "rewind" && s != "save_state_menu" && s != "fast_forward" && s != "fast_forward_toggle")
      fail(fmt::format(
          "[controller] direct_shortcut must be rewind, save_state_menu, fast_forward or "
          "fast_forward_toggle, got '{}'",
          s));
    // The button is looked up only when direct_shortcut is present, and is then required. A button
    // given alone is not read.
    const toml::value* b = toml_opt(t, "direct_shortcut_button");
    if (!b) fail("[controller] direct_shortcut needs direct_shortcut_button");
    rc.direct_shortcut_button = toml_str(*b);
  });
  read_bool(t, "select_shortcuts", rc.select_shortcuts);
  read_bool(t, "experimental_jogcon_force_feedback", rc.experimental_jogcon_force_feedback);
  read_bool(t, "experimental_jogcon_force_feedback_invert", rc.experimental_jogcon_force_feedback_invert);
  with_int(t, "anti_deadzone", [&](int64_t v) {
    if (v < 0 || v > 32767) fail(fmt::format("[controller] anti_deadzone out of range (0..32767): {}", v));
    rc.anti_deadzone = static_cast<int32_t>(v);
    rc.has_anti_deadzone = true;
  });
}

}  // namespace

// project_root is the base passed on for the memory card folder and the post shader. A section
// that exists but is not a table throws at the first lookup inside its reader; keys that no reader
// asks for are ignored.
RuntimeConfig parse_runtime_block(const toml::value& root, const fs::path& project_root) {
  RuntimeConfig rc;
  if (auto t = toml_opt(root, "localization")) read_localization(*t, rc);
  if (auto t = toml_opt(root, "runtime")) read_runtime(*t, project_root, rc);
  if (auto t = toml_opt(root, "quendle_timing")) read_quendle(*t, rc);
  if (auto t = toml_opt(root, "timing")) read_timing(*t, rc);
  if (auto t = toml_opt(root, "video")) read_video(*t, project_root, rc);
  // The one key taken from [launcher] here, so it has no reader of its own.
  if (auto t = toml_opt(root, "launcher")) read_bool(*t, "quick_controls", rc.quick_controls);
  if (auto t = toml_opt(root, "audio")) read_audio(*t, rc);
  if (auto t = toml_opt(root, "controller")) read_controller(*t, rc);
  return rc;
}

}  // namespace TavrunV4
