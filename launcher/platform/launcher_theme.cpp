// Palettes per console family and the per-game overrides.
#include "launcher/platform/launcher_theme.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace {

// Turns a console id into a filled theme: one constant palette and a fixed set of metrics are
// copied in, then the colours read from theme_game.ini are laid over them. The parsed overrides
// live in one static without a lock, so they must be loaded before a theme is built or put onto a
// finished theme by a separate call. These names, the palette entries, the bits of the override
// mask and the first sixteen fields of LauncherTheme share one order; an entry moved in one place
// must move in all.
constexpr const char* kColorNames[16] = {"background", "background2", "panel", "panel_hovered",
                                          "control", "control_hovered", "border", "accent",
                                          "accent_dim", "accent_text", "accent2", "text",
                                          "text_muted", "good", "warn", "focus_ring"};

using Palette = DavColor[16];

// Pastes an f onto each argument, so 0.039 becomes 0.039f; a bare 1 would turn into the invalid
// 1f.
#define C3(r, g, b) DavColor{r##f, g##f, b##f, 1.0f}
#define C4(r, g, b, a) DavColor{r##f, g##f, b##f, a##f}
// Expands to two entries, good and warn at indexes 13 and 14, so a palette lists thirteen colours,
// TAIL, then focus_ring.
#define TAIL C3(0.275, 0.89, 0.608), C3(0.961, 0.698, 0.235)

const Palette kDefault = {C3(0.039, 0.051, 0.086), C3(0.071, 0.09, 0.145),  C3(0.078, 0.102, 0.157),
                          C3(0.125, 0.165, 0.243), C3(0.106, 0.137, 0.208), C3(0.145, 0.188, 0.278),
                          C3(0.169, 0.208, 0.314), C3(0.604, 0.361, 1.0),   C3(0.431, 0.247, 0.812),
                          C3(1.0, 1.0, 1.0),       C3(0.604, 0.361, 1.0),   C3(0.925, 0.933, 0.965),
                          C3(0.529, 0.565, 0.659), TAIL,                    C3(0.22, 0.882, 0.902)};
const Palette kPlayStation = {C3(0.039, 0.047, 0.078), C3(0.063, 0.078, 0.122), C3(0.071, 0.094, 0.149),
                              C3(0.11, 0.153, 0.251),  C3(0.086, 0.114, 0.18),  C3(0.129, 0.176, 0.271),
                              C3(0.157, 0.196, 0.282), C3(0.18, 0.49, 1.0),     C3(0.102, 0.353, 0.839),
                              C3(1.0, 1.0, 1.0),       C3(0.18, 0.49, 1.0),     C3(0.91, 0.925, 0.961),
                              C3(0.494, 0.541, 0.639), TAIL,                    C3(0.22, 0.882, 0.902)};
const Palette kPs2 = {C3(0.012, 0.028, 0.075),     C3(0.025, 0.09, 0.21),  C4(0.025, 0.055, 0.115, 0.94),
                      C4(0.04, 0.09, 0.18, 0.97),  C3(0.055, 0.105, 0.19), C3(0.08, 0.16, 0.29),
                      C4(0.16, 0.3, 0.49, 0.72),   C3(0.26, 0.58, 1.0),    C3(0.12, 0.32, 0.7),
                      C3(1.0, 1.0, 1.0),           C3(0.18, 0.49, 1.0),    C3(0.94, 0.96, 1.0),
                      C3(0.66, 0.76, 0.9),         TAIL,                   C3(0.22, 0.882, 0.902)};
const Palette kCdi = {C3(0.025, 0.043, 0.059),  C3(0.043, 0.086, 0.106), C3(0.055, 0.098, 0.122),
                      C3(0.075, 0.149, 0.176),  C3(0.075, 0.133, 0.157), C3(0.102, 0.192, 0.22),
                      C3(0.153, 0.267, 0.298),  C3(0.29, 0.855, 0.784),  C3(0.161, 0.647, 0.592),
                      C3(0.02, 0.082, 0.086),   C3(0.941, 0.757, 0.388), C3(0.937, 0.957, 0.949),
                      C3(0.58, 0.694, 0.706),   TAIL,                    C3(0.941, 0.757, 0.388)};
const Palette kGba = {C3(0.047, 0.043, 0.09),   C3(0.082, 0.075, 0.145), C3(0.094, 0.086, 0.165),
                      C3(0.145, 0.133, 0.247),  C3(0.118, 0.11, 0.2),    C3(0.161, 0.149, 0.271),
                      C3(0.204, 0.188, 0.325),  C3(0.463, 0.427, 0.945), C3(0.325, 0.29, 0.741),
                      C3(1.0, 1.0, 1.0),        C3(0.463, 0.427, 0.945), C3(0.922, 0.918, 0.957),
                      C3(0.525, 0.51, 0.647),   TAIL,                    C3(0.22, 0.882, 0.902)};
const Palette kGbc = {C3(0.055, 0.039, 0.063),  C3(0.09, 0.063, 0.102),  C3(0.102, 0.071, 0.114),
                      C3(0.157, 0.106, 0.176),  C3(0.129, 0.09, 0.145),  C3(0.18, 0.125, 0.204),
                      C3(0.235, 0.161, 0.263),  C3(0.859, 0.239, 0.616), C3(0.643, 0.157, 0.451),
                      C3(1.0, 1.0, 1.0),        C3(0.604, 0.361, 1.0),   C3(0.937, 0.918, 0.945),
                      C3(0.596, 0.541, 0.62),   TAIL,                    C3(0.22, 0.882, 0.902)};
const Palette kGb = {C3(0.043, 0.055, 0.031),  C3(0.071, 0.09, 0.051),  C3(0.082, 0.102, 0.059),
                     C3(0.122, 0.153, 0.086),  C3(0.098, 0.125, 0.071), C3(0.141, 0.176, 0.098),
                     C3(0.18, 0.22, 0.125),    C3(0.545, 0.675, 0.059), C3(0.376, 0.51, 0.098),
                     C3(0.043, 0.055, 0.031),  C3(0.604, 0.361, 1.0),   C3(0.914, 0.929, 0.878),
                     C3(0.545, 0.573, 0.475),  TAIL,                    C3(0.22, 0.882, 0.902)};
const Palette kGenesis = {C3(0.035, 0.047, 0.075), C3(0.059, 0.082, 0.129), C3(0.067, 0.094, 0.149),
                          C3(0.106, 0.153, 0.235), C3(0.082, 0.114, 0.176), C3(0.122, 0.173, 0.263),
                          C3(0.149, 0.204, 0.298), C3(0.09, 0.635, 0.902),  C3(0.055, 0.451, 0.702),
                          C3(1.0, 1.0, 1.0),       C3(0.09, 0.635, 0.902),  C3(0.914, 0.929, 0.961),
                          C3(0.498, 0.545, 0.643), TAIL,                    C3(0.22, 0.882, 0.902)};
const Palette kNds = {C3(0.035, 0.043, 0.055),  C3(0.059, 0.071, 0.086), C3(0.075, 0.086, 0.102),
                      C3(0.114, 0.133, 0.157),  C3(0.094, 0.11, 0.129),  C3(0.133, 0.165, 0.192),
                      C3(0.204, 0.235, 0.267),  C3(0.078, 0.788, 0.886), C3(0.047, 0.553, 0.667),
                      C3(0.02, 0.043, 0.055),   C3(0.329, 0.573, 0.929), C3(0.925, 0.941, 0.957),
                      C3(0.557, 0.596, 0.639),  TAIL,                    C3(0.22, 0.882, 0.902)};
const Palette kN64 = {C3(0.075, 0.078, 0.086),  C3(0.106, 0.11, 0.122),  C3(0.098, 0.102, 0.114),
                      C3(0.145, 0.153, 0.169),  C3(0.125, 0.129, 0.145), C3(0.176, 0.184, 0.204),
                      C3(0.204, 0.212, 0.235),  C3(0.878, 0.227, 0.184), C3(0.686, 0.145, 0.114),
                      C3(1.0, 1.0, 1.0),        C3(0.204, 0.451, 0.878), C3(0.929, 0.933, 0.945),
                      C3(0.541, 0.557, 0.596),  TAIL,                    C3(0.22, 0.882, 0.902)};
const Palette kNes = {C3(0.051, 0.055, 0.063),  C3(0.086, 0.094, 0.106), C3(0.098, 0.106, 0.118),
                      C3(0.149, 0.161, 0.18),   C3(0.125, 0.137, 0.153), C3(0.173, 0.188, 0.212),
                      C3(0.2, 0.216, 0.239),    C3(0.898, 0.196, 0.153), C3(0.659, 0.118, 0.09),
                      C3(1.0, 1.0, 1.0),        C3(0.898, 0.196, 0.153), C3(0.925, 0.925, 0.933),
                      C3(0.541, 0.557, 0.588),  TAIL,                    C3(0.22, 0.882, 0.902)};

// Upper-cases only s, so prefix must be given in capitals. A string shorter than the prefix fails
// at its terminator: for "GBC", "gbc" matches and "gb" does not.
bool starts_ci(const char* s, const char* prefix) {
  for (; *prefix; ++s, ++prefix)
    if (!*s || std::toupper(static_cast<unsigned char>(*s)) != *prefix) return false;
  return true;
}

LauncherThemeOverrides s_game{};
bool s_game_loaded = false;

// Narrows the view without copying, so the text behind it must outlive the result. isspace covers
// the carriage return too, so CRLF lines parse like LF ones.
std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Leaves out untouched on failure. Each pair of digits is one channel divided by 255: "#ff8000"
// gives 255, 128 and 0, so 1.0, about 0.502 and 0.0, while alpha keeps its preset 255, or 1.0.
bool parse_hex_color(std::string_view v, DavColor* out) {
  if (v.size() != 7 && v.size() != 9) return false;
  if (v[0] != '#') return false;
  unsigned ch[4] = {0, 0, 0, 255};
  // At length 7, i takes 0, 2 and 4 and reads characters 1-2, 3-4 and 5-6; length 9 adds 6 for
  // alpha.
  for (size_t i = 0; i + 1 < v.size(); i += 2) {
    unsigned byte = 0;
    for (size_t k = 1; k <= 2; ++k) {
      const char c = v[i + k];
      if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
      byte = byte * 16 + static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                                                                                            : std::tolower(c) - 'a' + 10);
    }
    ch[i / 2] = byte;
  }
  *out = DavColor{ch[0] / 255.0f, ch[1] / 255.0f, ch[2] / 255.0f, ch[3] / 255.0f};
  return true;
}

}  // namespace

// Builds the theme in a local and copies it to out last, overrides included. A null or unknown id
// keeps the default palette with scanlines on. The order of the tests matters where one prefix
// contains another.
void launcher_theme_for_game(LauncherTheme* out, const char* id) {
  if (!out) return;
  const DavColor* pal = kDefault;
  int backdrop = 0, scanlines = 1;
  if (id && std::strlen(id) == 3 && starts_ci(id, "CDI")) {
    pal = kCdi, scanlines = 0;
  } else if (id && std::strcmp(id, "ps2") == 0) {
    // Tested before the PS prefix, which would otherwise claim "ps2" and give it the PlayStation
    // palette.
    pal = kPs2, backdrop = 1, scanlines = 0;
  } else if (id && starts_ci(id, "PS")) {
    pal = kPlayStation, scanlines = 0;
  } else if (id && starts_ci(id, "GBA")) {
    pal = kGba, scanlines = 0;
  } else if (id && starts_ci(id, "GBC")) {
    pal = kGbc, scanlines = 0;
  } else if (id && starts_ci(id, "GB")) {
    // Reached only by ids that the GBA and GBC tests refused; placed earlier, this shorter prefix
    // would take those as well.
    pal = kGb, scanlines = 0;
  } else if (id && starts_ci(id, "GE")) {
    pal = kGenesis;
  } else if (id && starts_ci(id, "NDS")) {
    pal = kNds, scanlines = 0;
  } else if (id && starts_ci(id, "N64")) {
    pal = kN64, scanlines = 0;
  } else if (id && starts_ci(id, "NES")) {
    pal = kNes;
  }
  LauncherTheme t{};
  // Copies sixteen colours of four floats over the run of fields from background to focus_ring. A
  // field inserted or reordered there would shift the later colours without a compile error.
  std::memcpy(&t.background, pal, sizeof(DavColor) * 16);
  t.scanline_color = DavColor{0, 0, 0, 0.18f};
  t.space_xs = 4, t.space_sm = 8, t.space_md = 16, t.space_lg = 24;
  t.frame_rounding = 6, t.window_rounding = 14, t.layout_size_1 = 44, t.font_size = 18;
  t.layout_size_2 = 34, t.layout_size_3 = 13, t.layout_size_4 = 2.5f;
  t.backdrop = backdrop;
  t.scanlines = scanlines;
  launcher_theme_overrides_apply(&s_game, &t);
  *out = t;
}

// Clears out first, so null text leaves an empty set, not the previous one. The result counts
// accepted lines: a colour given twice counts twice, sets one mask bit and keeps the later value.
int launcher_theme_overrides_parse(const char* text, LauncherThemeOverrides* out) {
  if (!out) return 0;
  *out = LauncherThemeOverrides{};
  if (!text) return 0;
  int taken = 0;
  bool enabled = false;
  std::string_view all(text);
  while (!all.empty()) {
    const size_t nl = all.find('\n');
    std::string_view line = trim(all.substr(0, nl));
    all = nl == std::string_view::npos ? std::string_view{} : all.substr(nl + 1);
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      // The name is case-sensitive, and a header with another name switches entries off until the
      // next [colors].
      enabled = line.size() == 8 && line.substr(1, 6) == "colors";
      continue;
    }
    if (!enabled) continue;
    const size_t eq = line.find('=');
    bool ok = false;
    if (eq != std::string_view::npos) {
      const std::string_view key = trim(line.substr(0, eq));
      std::string_view value = trim(line.substr(eq + 1));
      for (size_t i = 0; i < value.size(); ++i) {
        // A # can open a colour or a comment, so it ends the value only past the first character
        // and after white space: "#ff0000 # red" is cut to "#ff0000 " and trimmed below. A
        // semicolon ends it anywhere.
        if (value[i] == ';' ||
            (value[i] == '#' && i > 0 && std::isspace(static_cast<unsigned char>(value[i - 1])))) {
          value = value.substr(0, i);
          break;
        }
      }
      value = trim(value);
      for (int i = 0; i < 16; ++i) {
        if (key != kColorNames[i]) continue;
        DavColor c{};
        if (parse_hex_color(value, &c)) {
          out->colors[i] = c;
          out->mask |= 1u << i;
          ++taken;
          ok = true;
        }
        break;
      }
    }
    // Covers a line without =, an unknown name and a malformed colour. The length goes into the
    // format because a string_view has no terminator of its own.
    if (!ok)
      std::fprintf(stderr, "kelvane-ui: theme_game.ini: skipped \"%.*s\"\n", static_cast<int>(line.size()),
                   line.data());
  }
  return taken;
}

// Indexes the colour fields as one array by bit: mask 0x81 replaces background (bit 0) and accent
// (bit 7) and leaves the rest.
uint32_t launcher_theme_overrides_apply(const LauncherThemeOverrides* o, LauncherTheme* theme) {
  if (!o || !theme) return 0;
  DavColor* colors = &theme->background;
  for (int i = 0; i < 16; ++i)
    if (o->mask & (1u << i)) colors[i] = o->colors[i];
  return o->mask;
}

// A null path or a file that cannot be opened parses as empty text, which drops earlier overrides
// and still sets the loaded flag. Each call reads again and replaces the shared set.
int launcher_theme_load_game_overrides(const char* path) {
  std::string text;
  if (path) {
    if (FILE* f = std::fopen(path, "rb")) {
      text.resize(65536);
      // Shrinks the buffer to the bytes really read. Text beyond 65,536 bytes is dropped, which
      // may cut the last line, and parsing stops at the first zero byte because it takes a C
      // string.
      text.resize(std::fread(text.data(), 1, text.size(), f));
      std::fclose(f);
    }
  }
  const int n = launcher_theme_overrides_parse(text.c_str(), &s_game);
  s_game_loaded = true;
  return n;
}

int launcher_theme_game_overrides_loaded(void) { return s_game_loaded ? 1 : 0; }
// Points at the shared static, so a later load or reset changes what the caller sees through it.
const LauncherThemeOverrides* launcher_theme_game_overrides(void) { return &s_game; }
uint32_t launcher_theme_apply_game_overrides(LauncherTheme* theme) {
  return launcher_theme_overrides_apply(&s_game, theme);
}
// Themes already built hold copies and keep their colours.
void launcher_theme_reset_game_overrides(void) {
  s_game = LauncherThemeOverrides{};
  s_game_loaded = false;
}
