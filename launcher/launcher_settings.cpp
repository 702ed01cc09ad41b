// The settings table of the SUPER NINTENDO profile and its INI file.
#include "launcher/launcher_settings.h"

#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "config/read_limits.h"
#include "launcher/launcher_ini.h"

namespace {

// The kind decides how a value crosses between the file and the record: convert reads it, format
// writes it, and kText rows bypass both and move as raw bytes. A new kind needs a case in both
// functions, or it falls back to plain numbers.
enum Kind { kInt = 0, kBool = 1, kText = 2, kOutput = 3, kVsync = 4, kAspect = 5 };

// Ties an INI section and key to a field by byte offset, so that load and save can walk one table.
// For text, size is the whole buffer with its terminator; the other kinds are copied as one int,
// so their offset must name an int field. min and max are inclusive.
struct Row {
  const char* section;
  const char* key;
  size_t offset;
  size_t size;
  size_t gate;  // offset of the game-info flag + 1, 0 none
  Kind kind;
  int min, max;
};

#define S(f) offsetof(KelvaneLauncherCSettings, f)
// The added 1 keeps 0 free to mean "no gate" even for a flag at offset 0; gate_passes takes it off
// again.
#define G(f) (offsetof(KelvaneLauncherCGameInfo, f) + 1)
// The bound must match the number of rows: a spare element would have a null section, which equal
// would dereference.
const Row kSettings[26] = {
    {"Graphics", "WindowScale", S(window_scale), 4, 0, kInt, 1, 8},
    {"Graphics", "Fullscreen", S(fullscreen), 4, 0, kInt, 0, 2},
    {"Graphics", "IgnoreAspectRatio", S(ignore_aspect), 4, 0, kBool, 0, 1},
    {"Graphics", "LinearFiltering", S(linear_filter), 4, 0, kBool, 0, 1},
    {"Graphics", "OutputMethod", S(renderer_kind), 4, 0, kOutput, 0, 2},
    {"Graphics", "Shader", S(shader_path), 512, G(shader_offered), kText, 0, 0},
    {"Graphics", "DisplayAspect", S(aspect_mode), 4, G(display_aspect_offered), kAspect, 0, 2},
    {"Graphics", "FrameBlend", S(frame_blend), 4, G(frame_blend_offered), kBool, 0, 1},
    {"Graphics", "VSync", S(vsync_mode), 4, G(vsync_offered), kVsync, 1, 3},
    {"Graphics", "Renderer", S(renderer_id), 64, G(renderer_offered), kText, 0, 0},
    {"Sound", "EnableAudio", S(audio_enabled), 4, 0, kBool, 0, 1},
    {"Sound", "AudioFreq", S(audio_rate), 4, 0, kInt, 8000, 96000},
    {"Sound", "Volume", S(volume), 4, 0, kInt, 0, 100},
    {"Sound", "Msu1Enabled", S(msu1_enabled), 4, G(msu1_offered), kBool, 0, 1},
    {"Sound", "Msu1Dir", S(msu1_dir), 512, G(msu1_offered), kText, 0, 0},
    {"General", "SkipLauncher", S(skip_launcher), 4, 0, kBool, 0, 1},
    {"General", "RunAhead", S(run_ahead), 4, G(run_ahead_offered), kInt, 0, 4},
    {"Rewind", "Enabled", S(rewind_enabled), 4, G(rewind_offered), kBool, 0, 1},
    {"Rewind", "Depth", S(rewind_depth), 4, G(rewind_offered), kInt, 1, 600},
    {"Rewind", "Interval", S(rewind_interval), 4, G(rewind_offered), kInt, 1, 60},
    {"Controller", "SourceP1", S(player_source[0]), 4, 0, kInt, 0, 2},
    {"Controller", "SourceP2", S(player_source[1]), 4, 0, kInt, 0, 2},
    {"GamepadMap", "Deadzone", S(player_deadzone[0]), 4, 0, kInt, 0, 100},
    {"GamepadMap", "DeadzoneP2", S(player_deadzone[1]), 4, 0, kInt, 0, 100},
    {"Controller", "GuidP1", S(pad_guid[0]), 40, 0, kText, 0, 0},
    {"Controller", "GuidP2", S(pad_guid[1]), 40, 0, kText, 0, 0},
};
#undef S
#undef G

// Compares without case. The loop stops at the shorter text's end, and the last test then holds
// only if both ended: "SDL" against "SDL-Software" compares 0 with '-' and fails. Neither text may
// be null.
bool equal(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b)
    if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) return false;
  return *a == *b;
}

std::string trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return s.substr(a, b - a);
}

// A gated row needs a non-null game record; load and save ensure it through
// launcher_settings_supported.
bool gate_passes(const Row& r, const KelvaneLauncherCGameInfo* g) {
  if (!r.gate) return true;
  int flag = 0;
  std::memcpy(&flag, reinterpret_cast<const char*>(g) + r.gate - 1, sizeof flag);
  return flag != 0;
}

std::string file_of(const KelvaneLauncherCGameInfo* g) {
  return g->config_path && *g->config_path ? g->config_path : "config.ini";
}

// Accepts a value only if the whole text is a decimal number in range, and leaves *out alone
// otherwise. "12x" fails because end stops at the x.
bool parse_int(const std::string& v, int min, int max, int* out) {
  if (v.empty()) return false;
  // strtol sets errno on overflow but never clears it, so a stale error would reject a good
  // number.
  errno = 0;
  char* end = nullptr;
  const long n = std::strtol(v.c_str(), &end, 10);
  if (errno || *end || n < min || n > max) return false;
  *out = static_cast<int>(n);
  return true;
}

// False means the text was not understood, and load then keeps the field's former value.
bool convert(const Row& r, const std::string& v, int* out) {
  const char* s = v.c_str();
  switch (r.kind) {
    case kOutput:
      if (equal(s, "SDL")) return *out = 0, true;
      if (equal(s, "SDL-Software")) return *out = 1, true;
      if (equal(s, "OpenGL")) return *out = 2, true;
      return false;
    case kVsync:
      if (equal(s, "1") || equal(s, "true")) return *out = 1, true;
      // Off is 0 in the file but 2 in the record.
      if (equal(s, "0") || equal(s, "false")) return *out = 2, true;
      if (equal(s, "adaptive")) return *out = 3, true;
      return false;
    case kAspect:
      if (equal(s, "4:3") || equal(s, "CRT") || equal(s, "0")) return *out = 0, true;
      if (equal(s, "8:7") || equal(s, "SquarePixels") || equal(s, "1")) return *out = 1, true;
      if (equal(s, "1:1") || equal(s, "SquareFrame") || equal(s, "2")) return *out = 2, true;
      return false;
    case kBool:
      if (equal(s, "true")) return *out = 1, true;
      if (equal(s, "false")) return *out = 0, true;
      return parse_int(v, r.min, r.max, out);
    default:
      return parse_int(v, r.min, r.max, out);
  }
}

// Each spelling is one that convert reads back to the same value: vsync 2 becomes "0", which loads
// as 2. Save checks the range first, so the fallback names stand only for the remaining valid
// value.
std::string format(const Row& r, int v) {
  switch (r.kind) {
    case kOutput:
      return v == 1 ? "SDL-Software" : v == 2 ? "OpenGL" : "SDL";
    case kVsync:
      return v == 2 ? "0" : v == 3 ? "adaptive" : "1";
    case kAspect:
      return v == 1 ? "8:7" : v == 2 ? "1:1" : "4:3";
    default:
      return std::to_string(v);
  }
}

}  // namespace

int launcher_settings_supported(const KelvaneLauncherCGameInfo* g) {
  return g && g->platform_name && *g->platform_name && equal(g->platform_name, "SUPER NINTENDO") ? 1 : 0;
}

// Overlays the file on settings already filled in: keys that are missing, gated off or invalid
// leave their fields unchanged. When a key is repeated, the last valid line wins.
void launcher_settings_load(KelvaneLauncherCSettings* settings, const KelvaneLauncherCGameInfo* g) {
  if (!settings || !launcher_settings_supported(g)) return;
  // Read whole within its size bound; a file past it keeps every setting
  // as it was. A line past the line bound is named and passed over, as the
  // reader always passed over a line it could not hold.
  const std::string path = file_of(g);
  std::string text;
  const int err = TavrunV4::read_limited_text(path, TavrunV4::kLauncherSettingsLimits.file_bytes, &text);
  if (err == EFBIG)
    std::fprintf(stderr, "[launcher] %s; the settings were not read\n",
                 TavrunV4::too_large_text(path, path, TavrunV4::kLauncherSettingsLimits).c_str());
  if (err) return;
  char* base = reinterpret_cast<char*>(settings);
  std::string section;
  bool have_section = false;
  TavrunV4::ProblemLines problems(path, TavrunV4::kConfigProblemsShown, "[launcher]");
  TavrunV4::ConfigLineBounds bounds{path, problems, TavrunV4::kLauncherSettingsLimits};
  TavrunV4::for_each_config_line(text, bounds, [&](int, std::string_view l) {
    // A NUL ends the line, as it did for the line reader before.
    const std::string line = trim(std::string(l).c_str());
    if (line.empty() || line[0] == '#' || line[0] == ';') return;
    if (line[0] == '[') {
      const size_t close = line.find(']');
      // A header without its closing bracket gives an empty section, which matches no row, so the
      // keys below it are ignored until the next header.
      section = close == std::string::npos ? "" : trim(line.substr(1, close - 1)).substr(0, 63);
      have_section = true;
      return;
    }
    // Splitting at the first '=' lets a text value contain further ones.
    const size_t eq = line.find('=');
    if (eq == std::string::npos || !have_section) return;
    const std::string key = trim(line.substr(0, eq));
    std::string value = trim(line.substr(eq + 1));
    for (const Row& r : kSettings) {
      if (!equal(r.section, section.c_str()) || !equal(r.key, key.c_str()) || !gate_passes(r, g)) continue;
      if (r.kind == kText) {
        // Text that does not fit with its terminator is dropped whole, not cut: a 40-byte GUID
        // field takes at most 39 bytes.
        if (value.size() < r.size) std::memcpy(base + r.offset, value.c_str(), value.size() + 1);
      } else {
        // Trailing comments are cut only here, since a path in a text row may itself contain '#'
        // or ';'. "3 ; note" becomes "3".
        const size_t cut = value.find_first_of("#;");
        if (cut != std::string::npos) value = trim(value.substr(0, cut));
        int v = 0;
        if (convert(r, value, &v)) std::memcpy(base + r.offset, &v, sizeof v);
      }
      break;
    }
  });
}

// Compares against prev, the settings before the edit, and passes on only the fields that changed.
void launcher_settings_save(const KelvaneLauncherCSettings* s, const KelvaneLauncherCSettings* prev,
                            const KelvaneLauncherCGameInfo* g) {
  if (!s || !prev || !launcher_settings_supported(g)) return;
  const std::string path = file_of(g);
  const char* now = reinterpret_cast<const char*>(s);
  const char* old = reinterpret_cast<const char*>(prev);
  for (const Row& r : kSettings) {
    if (!gate_passes(r, g)) continue;
    if (r.kind == kText) {
      const char* a = now + r.offset;
      const char* b = old + r.offset;
      // Both buffers must hold a terminator before strcmp may run, and a line break in the value
      // would split it into extra INI lines.
      if (!memchr(a, 0, r.size) || !memchr(b, 0, r.size) || std::strcmp(a, b) == 0 || std::strpbrk(a, "\r\n"))
        continue;
      launcher_ini_kv_write(path.c_str(), r.section, r.key, a);
    } else {
      int a = 0, b = 0;
      std::memcpy(&a, now + r.offset, sizeof a);
      std::memcpy(&b, old + r.offset, sizeof b);
      // An out-of-range value is skipped, not clamped: a run-ahead of 5 exceeds the row's 4 and is
      // not written.
      if (a == b || a < r.min || a > r.max) continue;
      launcher_ini_kv_write(path.c_str(), r.section, r.key, format(r, a).c_str());
    }
  }
  // These two keys are derived from the player source and have no row in the table, so load does
  // not read them back. Changing player 1 from keyboard (1) to gamepad (2) writes SourceP1 as 2
  // above and EnableGamepad1 as true here.
  for (int p = 0; p < 2; ++p)
    if (s->player_source[p] != prev->player_source[p])
      launcher_ini_kv_write(path.c_str(), "GamepadMap", p ? "EnableGamepad2" : "EnableGamepad1",
                             s->player_source[p] == 2 ? "true" : "false");
}
