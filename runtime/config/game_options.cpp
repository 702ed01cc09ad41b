// Game options: the game_options.toml reader and the process-wide option
// table with its options file.
#include "config/game_options.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <fmt/format.h>

#include "config_internal.h"
#include "base/log.h"
#include "config/read_limits.h"
#include "toml_access.h"

namespace fs = std::filesystem;

namespace TavrunV4 {

// Reads option definitions from TOML, and keeps a process-wide table that carries option values
// from one run to the next. game_options_configure fills the table and reads the saved values at
// once; psx_game_option_store then swaps a saved value in when the guest stores to an option's
// address. game_options_save_now reads the current values back from guest memory and writes the
// file, which needs the reader set by game_options_set_memory_reader. The table has no lock, so
// configuring must be finished before other threads use it.
std::vector<GameOption> load_game_options(const fs::path& path) {
  std::vector<GameOption> out;
  if (path.empty()) return out;
  std::error_code ec;
  fs::file_status st = fs::status(path, ec);
  // No file means no options, not an error. A file that is there but malformed throws from the
  // calls below.
  if (ec || st.type() == fs::file_type::not_found) return out;
  toml::value root = parse_toml_text(read_text_file(path, kGameConfigLimits), path.string());
  const toml::value* opts = toml_opt(root, "option");
  if (!opts) return out;
  for (const toml::value& e : opts->as_array()) {
    GameOption o;
    o.name = toml::find<std::string>(e, "name");
    o.addr = parse_hex(toml::find<std::string>(e, "addr"),
                       fmt::format("game_options [[option]] '{}' addr", o.name));
    int64_t size = toml::find<int64_t>(e, "size");
    if (size != 1 && size != 2)
      throw std::runtime_error(
          fmt::format("game_options [[option]] '{}' size must be 1 or 2: {}", o.name, size));
    o.size = static_cast<uint32_t>(size);
    if (const toml::value* pc = toml_opt(e, "init_store_pc"))
      o.init_store_pc = parse_hex(toml_str(*pc), fmt::format("game_options '{}' init_store_pc", o.name));
    // "min" is looked at only when "max" is present; an entry with "min" alone gets no range.
    if (const toml::value* mx = toml_opt(e, "max")) {
      o.has_range = true;
      o.max = toml_int(*mx);
      if (const toml::value* mn = toml_opt(e, "min")) o.min = toml_int(*mn);
      if (o.max < o.min)
        throw std::runtime_error(
            fmt::format("game_options '{}' max ({}) < min ({})", o.name, o.max, o.min));
    }
    out.push_back(std::move(o));
  }
  return out;
}

bool game_options_file_path(const fs::path& state_dir, const std::string& game_id, fs::path& out,
                            std::string& error) {
  // An empty id gives the file name "game.options".
  std::string id = game_id.empty() ? "game" : game_id;
  for (char c : id) {
    // Path separators are not in the set, so the file always lies directly in state_dir.
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '_' || c == '-';
    if (!ok) {
      error = fmt::format("game id '{}' may hold only A-Z, a-z, 0-9, '.', '_' and '-'", game_id);
      return false;
    }
  }
  out = state_dir / (id + ".options");
  return true;
}

}  // namespace TavrunV4

namespace {

// The option table: one for the process, filled at start-up before the guest
// runs and only read afterwards.
char g_path[GAME_OPTIONS_PATH_MAX + 1];
// Rows in use in the parallel arrays below; 0 means nothing is configured.
int g_count;
char g_name[GAME_OPTIONS_MAX][GAME_OPTIONS_NAME_MAX + 1];
uint32_t g_addr[GAME_OPTIONS_MAX];
uint8_t g_size[GAME_OPTIONS_MAX];
int32_t g_vmin[GAME_OPTIONS_MAX], g_vmax[GAME_OPTIONS_MAX];
// Holds the bits of a signed value, so -1 is kept as 0xFFFFFFFF. Meaningful only where
// g_loaded_valid is 1.
uint32_t g_loaded[GAME_OPTIONS_MAX];
uint8_t g_loaded_valid[GAME_OPTIONS_MAX];
// g_have_file means that at least one line was accepted; g_dbg_fopen only that the file was read.
int g_have_file, g_dbg_fopen, g_dbg_matched, g_dbg_rejected, g_dbg_ver_bad;
uint8_t (*g_read_byte)(uint32_t) = nullptr;

constexpr int kFormatVersion = 1;
// Drops the top three address bits, so 0x80010000 and 0xA0010000 both compare as 0x00010000.
constexpr uint32_t kPhysMask = 0x1FFFFFFFu;

// Assembles the bytes little-endian without sign extension: 0x34 then 0x12 gives 0x1234.
// g_read_byte must be set; callers test it first.
uint32_t current_value(int i) {
  uint32_t v = 0;
  for (uint32_t k = 0; k < g_size[i]; ++k) v |= uint32_t(g_read_byte(g_addr[i] + k)) << (8 * k);
  return v;
}

// Automatic base like strtol (0x hexadecimal, leading 0 octal), saturated to
// 32 bits; no digits give 0.
int32_t line_value(const char* text) {
  long long v = std::strtoll(text, nullptr, 0);
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

void load_options_file() {
  // The file is read whole within its bounds: a file past the size bound is
  // named and left unread; a line past the line bound is named and passed
  // over, never split into two lines that each might set an option.
  std::string text;
  const int err = TavrunV4::read_limited_text(g_path, TavrunV4::kGameOptionsFileLimits.file_bytes, &text);
  if (err == EFBIG)
    psx_log_problem("tavrun: %s; the game's options keep their defaults",
                    TavrunV4::too_large_text(g_path, g_path, TavrunV4::kGameOptionsFileLimits).c_str());
  // Other failures, a missing file among them, pass without a message and leave g_have_file 0.
  if (err) return;
  g_dbg_fopen = 1;
  int accepted = 0;
  TavrunV4::ProblemLines problems(g_path);
  const std::string name = g_path;
  TavrunV4::ConfigLineBounds bounds{name, problems, TavrunV4::kGameOptionsFileLimits};
  bool newer = false;
  TavrunV4::for_each_config_line(text, bounds, [&](int, std::string_view l) {
    if (l.empty() || l[0] == '\r' || l[0] == '#') return;
    const size_t eq = l.find('=');
    if (eq == std::string_view::npos) return;
    // The key is not trimmed: "music =1" does not match an option named "music".
    const std::string key(l.substr(0, eq));
    const int32_t value = line_value(std::string(l.substr(eq + 1)).c_str());
    if (std::strcmp(key.c_str(), "format_version") == 0) {
      // A newer format is not read on: nothing more of it is taken.
      if (value > kFormatVersion) newer = bounds.stopped = true;
      return;
    }
    for (int i = 0; i < g_count; ++i) {
      if (std::strcmp(key.c_str(), g_name[i]) != 0) continue;
      if (value >= g_vmin[i] && value <= g_vmax[i]) {
        // A later line for the same option replaces the earlier value, and both are counted as
        // accepted. A later line out of range leaves the earlier value standing.
        g_loaded[i] = static_cast<uint32_t>(value);
        g_loaded_valid[i] = 1;
        ++accepted;
      } else {
        ++g_dbg_rejected;
      }
      break;
    }
  });
  if (newer) {
    g_dbg_ver_bad = 1;
    // Lines ahead of the version line may already have been taken, so they are withdrawn.
    // g_have_file stays 0 and g_dbg_ver_bad keeps game_options_save_now from overwriting the file.
    for (int i = 0; i < g_count; ++i) g_loaded_valid[i] = 0;
    return;
  }
  g_dbg_matched = accepted;
  g_have_file = accepted != 0;
}

// JSON string body: quotes, backslashes and control characters escaped.
std::string json_escape(const char* s) {
  std::string out;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(s); *p; ++p) {
    if (*p == '"' || *p == '\\') {
      out += '\\';
      out += static_cast<char>(*p);
    } else if (*p < 0x20) {
      out += fmt::format("\\u{:04x}", *p);
    } else {
      out += static_cast<char>(*p);
    }
  }
  return out;
}

}  // namespace

extern "C" void game_options_set_memory_reader(uint8_t (*read_byte)(uint32_t)) {
  g_read_byte = read_byte;
}

extern "C" int game_options_configure(const char* path, const uint32_t* addrs, const uint8_t* sizes,
                                      const char* const* names, const int32_t* mins,
                                      const int32_t* maxs, int count) {
  // Cleared before any check, so a refused call leaves an empty table and guest stores pass
  // through unchanged.
  g_count = 0;
  g_have_file = g_dbg_fopen = g_dbg_matched = g_dbg_rejected = g_dbg_ver_bad = 0;
  if (!path || !*path || count <= 0 || !addrs || !sizes || !names) return 0;
  // Options past GAME_OPTIONS_MAX are left out without a message.
  const int n = count < GAME_OPTIONS_MAX ? count : GAME_OPTIONS_MAX;
  // A cut path would name another file, and a cut name would match another
  // option's line: refuse instead.
  if (std::strlen(path) > GAME_OPTIONS_PATH_MAX) {
    psx_log_problem("tavrun: game options not armed: options file path longer than %d characters",
                    GAME_OPTIONS_PATH_MAX);
    return 0;
  }
  // All names are checked before the first row is written, so no partly filled table results.
  for (int i = 0; i < n; ++i) {
    if (!names[i] || std::strlen(names[i]) > GAME_OPTIONS_NAME_MAX) {
      psx_log_problem("tavrun: game options not armed: option %d has no name or one longer than %d "
                      "characters",
                      i + 1, GAME_OPTIONS_NAME_MAX);
      return 0;
    }
  }
  std::memcpy(g_path, path, std::strlen(path) + 1);
  for (int i = 0; i < n; ++i) {
    g_addr[i] = addrs[i];
    g_size[i] = sizes[i] == 2 ? 2 : 1;
    std::memcpy(g_name[i], names[i], std::strlen(names[i]) + 1);
    g_vmin[i] = mins ? mins[i] : INT32_MIN;
    g_vmax[i] = maxs ? maxs[i] : INT32_MAX;
    g_loaded_valid[i] = 0;
    g_loaded[i] = 0;
  }
  // Must precede the load, which matches lines only against the first g_count rows.
  g_count = n;
  load_options_file();
  // 1 means the table is armed, even when no options file was found.
  return 1;
}

extern "C" uint32_t psx_game_option_store(uint32_t addr, uint32_t value) {
  if (!g_have_file) return value;
  for (int i = 0; i < g_count; ++i) {
    // Only a store to the option's first byte matches; one to the second byte of a two-byte option
    // goes through unchanged.
    if ((g_addr[i] & kPhysMask) != (addr & kPhysMask)) continue;
    return g_loaded_valid[i] ? g_loaded[i] : value;
  }
  return value;
}

extern "C" int game_options_save_now(void) {
  if (g_count <= 0) return 0;
  if (!g_read_byte) {
    psx_log_problem("tavrun: game options not saved: no guest memory reader");
    return 0;
  }
  if (g_dbg_ver_bad) {
    // Written by a newer runtime: not ours to replace.
    psx_log_problem("tavrun: game options not saved: %s has a newer format", g_path);
    return 0;
  }
  uint32_t values[GAME_OPTIONS_MAX];
  bool any = false;
  for (int i = 0; i < g_count; ++i) {
    values[i] = current_value(i);
    any |= values[i] != 0;
  }
  // With no accepted file, all-zero values are not written. Once a file was accepted, zeros are
  // saved too, so an option set back to 0 is remembered.
  if (!any && !g_have_file) return 0;
  std::string text = "# Persistent game options. Written by the runtime on exit.\n";
  text += fmt::format("format_version={}\n", kFormatVersion);
  for (int i = 0; i < g_count; ++i) text += fmt::format("{}={}\n", g_name[i], values[i]);
  std::string error;
  // Parent directories are not created here, so the state directory must already exist.
  if (!TavrunV4::write_file_atomically(g_path, text, false, error)) {
    psx_log_problem("tavrun: game options not saved: %s", error.c_str());
    return 0;
  }
  return 1;
}

extern "C" int game_options_debug_json(char* out, int capacity) {
  if (!out || capacity <= 0) return 0;
  std::string path = g_count > 0 || g_path[0] ? g_path : "";
  for (char& c : path)
    if (c == '\\') c = '/';
  std::string text = fmt::format(
      "{{\"count\":{},\"have_file\":{},\"fopen\":{},\"matched\":{},\"rejected\":{},"
      "\"version_rejected\":{},\"format_version\":{},\"path\":\"{}\",\"fields\":[",
      g_count, g_have_file, g_dbg_fopen, g_dbg_matched, g_dbg_rejected, g_dbg_ver_bad,
      kFormatVersion, json_escape(path.c_str()));
  const size_t room = static_cast<size_t>(capacity) - 1;  // the NUL
  // The 2 keeps room for the closing "]}".
  if (text.size() + 2 > room) {
    out[0] = '\0';
    return 0;
  }
  for (int i = 0; i < g_count; ++i) {
    std::string field = fmt::format(
        "{}{{\"name\":\"{}\",\"addr\":\"0x{:08X}\",\"size\":{},\"min\":{},\"max\":{},"
        "\"loaded\":{},\"valid\":{},\"cur\":{}}}",
        i ? "," : "", json_escape(g_name[i]), g_addr[i], g_size[i], g_vmin[i], g_vmax[i],
        g_loaded[i], g_loaded_valid[i], g_read_byte ? current_value(i) : 0u);
    // A field that does not fit is dropped whole along with those after it, so the JSON stays well
    // formed; "count" can then exceed the number of fields.
    if (text.size() + field.size() + 2 > room) break;
    text += field;
  }
  text += "]}";
  std::memcpy(out, text.data(), text.size());
  out[text.size()] = '\0';
  return static_cast<int>(text.size());
}
