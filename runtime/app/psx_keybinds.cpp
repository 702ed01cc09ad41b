// Keyboard binds and keybinds.ini.
#include "app/psx_keybinds.h"

#include <SDL.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <unordered_set>

#include "base/text.h"
#include "base/files.h"
#include "base/log.h"
#include "config/read_limits.h"

namespace {

constexpr int P = PSX_KEYBINDS_PLAYERS;
constexpr int R = PSX_KEYBINDS_ROWS;
constexpr int G = PSX_KEYBINDS_GUNCON;
// A longer file path is refused by psx_keybinds_init, while a config line beyond kLineMax is cut
// and its start still read.
constexpr size_t kPathMax = 1023;
constexpr size_t kLineMax = 255;

// bit is the pad-word bit that a held control clears; it is 0 for the stick directions, which
// psx_keybinds_sticks handles instead. A default_code of 0 means unbound.
struct Row {
  const char* name;
  const char* label;
  uint16_t bit;
  int default_code;
};

// SDL scancodes: 82 Up, 81 Down, 80 Left, 79 Right, 27 X, 22 S, 29 Z, 4 A,
// 20 Q, 26 W, 8 E, 21 R, 23 T, 28 Y, 40 Return, 229 Right Shift. The arrows
// press both the d-pad and the left stick.
const Row kRows[R] = {
    {"up", "Up", 0x0010, 82},          {"down", "Down", 0x0040, 81},
    {"left", "Left", 0x0080, 80},      {"right", "Right", 0x0020, 79},
    {"cross", "Cross (X)", 0x4000, 27}, {"circle", "Circle (O)", 0x2000, 22},
    {"square", "Square", 0x8000, 29},  {"triangle", "Triangle", 0x1000, 4},
    {"l1", "L1", 0x0400, 20},          {"r1", "R1", 0x0800, 26},
    {"l2", "L2", 0x0100, 8},           {"r2", "R2", 0x0200, 21},
    {"l3", "L3 (stick)", 0x0002, 23},  {"r3", "R3 (stick)", 0x0004, 28},
    {"start", "Start", 0x0008, 40},    {"select", "Select", 0x0001, 229},
    {"ls_up", "L-Stick Up", 0, 82},    {"ls_down", "L-Stick Down", 0, 81},
    {"ls_left", "L-Stick Left", 0, 80}, {"ls_right", "L-Stick Right", 0, 79},
    {"rs_up", "R-Stick Up", 0, 0},     {"rs_down", "R-Stick Down", 0, 0},
    {"rs_left", "R-Stick Left", 0, 0}, {"rs_right", "R-Stick Right", 0, 0},
};
static_assert(sizeof kRows / sizeof kRows[0] == R, "24 pad controls");

// Indexes into kRows, so the order of that table is fixed: rows 0 to 3 are the d-pad, 0 to 15 the
// pad buttons and 16 to 23 the stick directions.
enum { kLsUp = 16, kLsDown, kLsLeft, kLsRight, kRsUp, kRsDown, kRsLeft, kRsRight };

// Codes from 513 up are mouse buttons: 513 is Mouse1 and 515 is Mouse3. Lower codes are SDL
// scancodes, and an alternate of 0 means there is none.
struct GunRow {
  const char* name;
  int primary, alternate;
};
const GunRow kGun[G] = {
    {"trigger", 513, 0}, {"a", 515, 4}, {"b", 514, 7}, {"no_light", 516, 0}, {"offscreen_shot", 26, 0},
};

// The tables are indexed by player number minus one, and 0 marks an unbound entry. While a
// player's s_session_active is set, s_session stands in for both s_primary and s_alt; it is never
// written to the file.
int s_primary[P][R];
int s_alt[P][R];
int s_session[P][R];
bool s_session_active[P];
int s_gun[G][2];
// One mark per player and code, set by psx_keybinds_suppress_control. It is cleared by code_held
// on seeing the code released, or by psx_keybinds_release_control.
uint8_t s_suppressed[P][PSX_KEYBIND_CODE_MAX + 1];
std::string s_path;
PsxKeybindsMouseFn s_mouse_reader = nullptr;

// Alternates are left alone, so callers that want a full reset clear s_alt themselves.
void defaults_primary(int p) {
  for (int r = 0; r < R; ++r) s_primary[p][r] = kRows[r].default_code;
}

void defaults_gun() {
  for (int g = 0; g < G; ++g) {
    s_gun[g][0] = kGun[g].primary;
    s_gun[g][1] = kGun[g].alternate;
  }
}

// Every player's binds and the gun's as a fresh start has them: the file's
// reading starts over from these, so what a file gives does not depend on
// the files read before it in the same run.
void defaults_all() {
  for (int p = 0; p < P; ++p) {
    defaults_primary(p);
    for (int& a : s_alt[p]) a = 0;
  }
  defaults_gun();
}

// The constructor fills the tables during static initialisation, so the binds hold their defaults
// even if psx_keybinds_init is not called.
struct StaticInit {
  StaticInit() { defaults_all(); }
} s_static_init;

bool valid_player(int player) { return player >= 1 && player <= P; }
// 0 is the unbound code, and the mouse base itself is neither a key nor a button, since buttons
// start one above it.
bool valid_code(int code) { return code >= 1 && code <= PSX_KEYBIND_CODE_MAX && code != PSX_KEYBIND_MOUSE_BASE; }

std::string lower(std::string s) {
  // tolower is undefined for negative values, which a plain char can hold for non-ASCII bytes;
  // hence the cast.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// An installed reader replaces SDL's mouse state entirely. Buttons count from 1, so code 514
// arrives here as button 2, the middle one.
int mouse_down(int button) {
  if (s_mouse_reader) return s_mouse_reader(button);
  return (SDL_GetMouseState(nullptr, nullptr) & SDL_BUTTON(button)) != 0;
}

// Held, with suppression: a suppressed code counts as released until it is
// seen released, which ends the suppression.
bool code_held(const uint8_t* keys, int player, int code) {
  // Unbound entries end here and count as released. The player number is not checked, so callers
  // must pass one from 1 to P.
  if (!valid_code(code)) return false;
  bool raw;
  if (code > PSX_KEYBIND_MOUSE_BASE)
    raw = mouse_down(code - PSX_KEYBIND_MOUSE_BASE) != 0;
  else
    raw = keys && keys[code] != 0;
  // The call that first sees the code up clears the mark but still returns false, which is right
  // for a released key. The next press then counts. Without a poll of this code for this player,
  // the mark stays.
  uint8_t& s = s_suppressed[player - 1][code];
  if (s) {
    if (!raw) s = 0;
    return false;
  }
  return raw;
}

// Session binds replace the stored pair instead of adding to it, so a player's alternates do
// nothing while a session is active.
bool row_held(const uint8_t* keys, int player, int row) {
  const int p = player - 1;
  if (s_session_active[p]) return code_held(keys, player, s_session[p][row]);
  return code_held(keys, player, s_primary[p][row]) || code_held(keys, player, s_alt[p][row]);
}

// Builds the whole file from the tables, so comments or unknown lines that a user added are not
// carried over by a save.
std::string write_text() {
  std::string out =
      "# Tavrun Keyboard Keybinds (keyboard -> DualShock).\n"
      "# Edit values and restart, or rebind live in the launcher's Controls page.\n"
      "# Use SDL key names. Common: A B C ... Z, 0-9, F1-F12, Up Down Left Right,\n"
      "# Return, Tab, Space, Left Shift, Right Shift, Left Ctrl, Right Ctrl,\n"
      "# Escape, Backspace. The name None leaves an input unbound.\n"
      "# Mouse buttons also bind: Mouse1 (left), Mouse2 (middle), Mouse3 (right),\n"
      "# Mouse4/Mouse5 (side); aliases LMB, MMB, RMB.\n"
      "# Each input accepts an optional SECOND binding after a comma - both\n"
      "# assert the input:  cross = X, Mouse1\n"
      "#\n"
      "# Buttons: up/down/left/right, cross/circle/square/triangle, l1/r1/l2/r2,\n"
      "# l3/r3 (stick clicks), start/select. ls_* / rs_* are the left/right\n"
      "# analog-stick DIRECTIONS driven from the keyboard (analog pad modes).\n"
      "#\n"
      "# Every player slot defaults to the same keyboard map. Rebind per slot\n"
      "# when a console port is routed to the keyboard for multi-keyboard play.\n"
      "\n";
  char line[128];
  for (int p = 0; p < P; ++p) {
    std::snprintf(line, sizeof line, "[player%d]\n", p + 1);
    out += line;
    for (int r = 0; r < R; ++r) {
      // An unbound primary is written as None, so a row with just an alternate comes out as "None,
      // Mouse1" and reads back the same way.
      if (s_alt[p][r] != 0)
        std::snprintf(line, sizeof line, "%-9s = %s, %s\n", kRows[r].name, psx_keybinds_code_name(s_primary[p][r]),
                      psx_keybinds_code_name(s_alt[p][r]));
      else
        std::snprintf(line, sizeof line, "%-9s = %s\n", kRows[r].name, psx_keybinds_code_name(s_primary[p][r]));
      out += line;
    }
    out += "\n";
  }
  out +=
      "[guncon]\n"
      "# The GunCon is the device of a player whose device is \"guncon\"; the mouse aims.\n"
      "# a and b are the gun's side buttons.\n"
      "# no_light held: the gun sees no light.\n"
      "# offscreen_shot held: no light and the trigger together.\n";
  for (int g = 0; g < G; ++g) {
    if (s_gun[g][1] != 0)
      std::snprintf(line, sizeof line, "%-14s = %s, %s\n", kGun[g].name, psx_keybinds_code_name(s_gun[g][0]),
                    psx_keybinds_code_name(s_gun[g][1]));
    else
      std::snprintf(line, sizeof line, "%-14s = %s\n", kGun[g].name, psx_keybinds_code_name(s_gun[g][0]));
    out += line;
  }
  out += "\n";
  return out;
}

bool save_to(const std::string& path) {
  const std::string text = write_text();
  if (!psx::atomic_write_file(path, text.data(), text.size(), nullptr)) return false;
  psx_log_progress("[Keybinds] Wrote %s\n", path.c_str());
  return true;
}

// (primary, alternate) of a value "Name" or "Name, Other".
void parse_value(const std::string& value, int* primary, int* alternate) {
  // Splits at the first comma: "X, Mouse1" gives 27 and 513, and "X" alone gives 27 and 0.
  // Anything after a second comma stays part of the second name.
  size_t comma = value.find(',');
  std::string a = trim_copy(comma == std::string::npos ? value : value.substr(0, comma));
  std::string b = comma == std::string::npos ? std::string() : trim_copy(value.substr(comma + 1));
  *primary = psx_keybinds_code_from_name(a.c_str());
  *alternate = psx_keybinds_code_from_name(b.c_str());
}

// Each name in a bind's value that is no key is named; by the file's rules
// it binds nothing (0), as an empty name does.
void note_unknown_names(TavrunV4::ProblemLines& problems, const std::string& path, int line_no,
                        const std::string& section, const std::string& key, const std::string& value) {
  // This split must match the one in parse_value, or the names reported would differ from those
  // bound.
  size_t comma = value.find(',');
  const std::string names[2] = {trim_copy(comma == std::string::npos ? value : value.substr(0, comma)),
                                comma == std::string::npos ? std::string() : trim_copy(value.substr(comma + 1))};
  for (const std::string& n : names)
    if (!n.empty() && psx_keybinds_code_from_name(n.c_str()) == 0 && lower(n) != "none")
      problems.add("tavrun: " + path + ":" + std::to_string(line_no) + ": [" + section + "] " + key + " = " +
                   TavrunV4::quoted_excerpt(trim_copy(value)) + ": \"" + TavrunV4::quoted_excerpt(n) +
                   "\" is not a key name; that bind is left unbound (None)");
}

// A control that the file does not mention keeps its default, and a repeated key takes its last
// line. Shared codes are kept as written, unlike in psx_keybinds_set_button, because the default
// arrows serve two rows each.
void load_text(const std::string& text, const std::string& path) {
  defaults_all();
  // The section, player and section_name carry over from one line to the next; player is a
  // zero-based index that matters just inside a player section.
  enum { kNone, kGuncon, kPlayer } section = kNone;
  int player = 0;
  std::string section_name;
  TavrunV4::ProblemLines problems(path);
  TavrunV4::ConfigLineBounds bounds{path, problems};
  // Remembers the unknown names already reported, so a repeated header gives one message.
  std::unordered_set<std::string> unknown_sections;
  TavrunV4::for_each_config_line(text, bounds, [&](int line_no, std::string_view raw) {
    std::string line = trim_copy(raw.substr(0, std::min(raw.size(), kLineMax)));
    if (line.empty() || line[0] == '#' || line[0] == ';') return;
    // Text after the closing bracket is ignored, and a header without one takes the rest of the
    // line. "[Player2]" becomes "player2", which selects index '2' - '1' = 1.
    if (line[0] == '[') {
      size_t close = line.find(']');
      std::string name = lower(line.substr(1, close == std::string::npos ? std::string::npos : close - 1));
      section = kNone;
      section_name = name;
      if (name == "guncon") {
        section = kGuncon;
      } else if (name.rfind("player", 0) == 0 && name.size() == 7 && name[6] >= '1' && name[6] <= '5') {
        section = kPlayer;
        player = name[6] - '1';
      } else if (unknown_sections.insert(name).second) {
        problems.add("tavrun: " + path + ":" + std::to_string(line_no) + ": unknown section [" + TavrunV4::quoted_excerpt(name) + "] ignored");
      }
      return;
    }
    size_t eq = line.find('=');
    if (section == kNone) {
      // An unknown section was named already; a line before any section is not.
      if (section_name.empty())
        problems.add("tavrun: " + path + ":" + std::to_string(line_no) + ": a line before any section ignored");
      return;
    }
    if (eq == std::string::npos) {
      problems.add("tavrun: " + path + ":" + std::to_string(line_no) + ": a line without '=' ignored");
      return;
    }
    const std::string key = lower(trim_copy(line.substr(0, eq)));
    int primary = 0, alternate = 0;
    // The line was split at its first '=', so a later one belongs to the value: "cross = =" binds
    // the equals key.
    parse_value(line.substr(eq + 1), &primary, &alternate);
    bool known = false;
    if (section == kGuncon) {
      for (int g = 0; g < G; ++g)
        if (key == kGun[g].name) {
          s_gun[g][0] = primary;
          s_gun[g][1] = alternate;
          known = true;
        }
    } else {
      for (int r = 0; r < R; ++r)
        if (key == kRows[r].name) {
          s_primary[player][r] = primary;
          s_alt[player][r] = alternate;
          known = true;
        }
    }
    if (!known)
      problems.add("tavrun: " + path + ":" + std::to_string(line_no) + ": unknown key '" + TavrunV4::quoted_excerpt(key) + "' ignored");
    else
      note_unknown_names(problems, path, line_no, section_name, key, line.substr(eq + 1));
  });
  // A player left without a single primary bind gets the default primaries back, while alternates
  // read from the file stay. One bound primary is enough to prevent this.
  for (int p = 0; p < P; ++p) {
    bool all_zero = true;
    for (int r = 0; r < R; ++r) all_zero = all_zero && s_primary[p][r] == 0;
    if (all_zero) defaults_primary(p);
  }
}

}  // namespace

extern "C" {

// The path may name a folder or a file beside which keybinds.ini belongs. An existing folder
// "saves" and the file path "saves/game.ini" both give "saves/keybinds.ini"; a bare file name, an
// empty path or null gives the working folder.
void psx_keybinds_init(const char* path) {
  std::string folder;
  if (path && *path) {
    std::string p = path;
    struct stat st;
    if (p.back() == '/' || p.back() == '\\') {
      folder = p;
    } else if (stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      folder = p + "/";
    } else {
      size_t slash = p.find_last_of("/\\");
      folder = slash == std::string::npos ? std::string() : p.substr(0, slash + 1);
    }
  }
  std::string file = folder + "keybinds.ini";
  // Returning before s_path is assigned keeps the earlier save target as well as the binds.
  if (file.size() > kPathMax) {
    psx_log_problem("tavrun: keybinds path too long (%zu characters); keeping the current binds\n", file.size());
    return;
  }
  // Set before the read, so psx_keybinds_save uses this path whatever the read returns.
  s_path = file;
  std::string text;
  const int err = TavrunV4::read_config_text(file, &text);
  if (err == EFBIG) {
    psx_log_problem("tavrun: %s; using the current binds", TavrunV4::config_too_large_text(file, file).c_str());
    return;
  }
  if (err) {
    // Only a missing file is created; an existing one that cannot be read is
    // the player's and stays as it is.
    struct stat st;
    // Missing has to be confirmed twice, by the read and by stat, before a file is created. errno
    // is examined just after stat has failed, when it holds that call's reason.
    if (err == ENOENT && stat(file.c_str(), &st) != 0 && errno == ENOENT) {
      // Binds from a file read earlier in the run would otherwise be written into the new one.
      defaults_all();
      save_to(file);
    } else
      psx_log_problem("tavrun: cannot read %s; using the current binds\n", file.c_str());
    return;
  }
  // This check must come before load_text, which begins by discarding the current binds.
  if (!text_looks_plain(text)) {
    psx_log_problem("tavrun: %s is not a text file; using the current binds\n", file.c_str());
    return;
  }
  load_text(text, file);
  psx_log_progress("[Keybinds] Loaded %s\n", file.c_str());
}

// Until psx_keybinds_init has accepted a path, the file goes to the working folder.
int psx_keybinds_save(void) { return save_to(s_path.empty() ? std::string("keybinds.ini") : s_path) ? 1 : 0; }

// The pointer belongs to s_path, so a later psx_keybinds_init can make it invalid. It is an empty
// string before the first accepted path.
const char* psx_keybinds_path(void) { return s_path.c_str(); }

// This is the live table of primaries, not a copy: index it by player minus one, then by row.
// Alternates and session binds are not in it.
const int (*psx_keybinds_get(void))[PSX_KEYBINDS_ROWS] { return s_primary; }

// The word is active low: a held control clears its bit. Up alone gives 0xFFEF, and Up with Cross
// gives 0xBFEF. With null keys it stays at 0xFFFF, even if a bound mouse button is down.
uint16_t psx_keybinds_pad_word(const uint8_t* keys, int player) {
  if (!keys || !valid_player(player)) return 0xFFFF;
  uint16_t word = 0xFFFF;
  for (int r = 0; r < 16; ++r)
    if (row_held(keys, player, r)) word = static_cast<uint16_t>(word & ~kRows[r].bit);
  return word;
}

// out holds left X, left Y, right X and right Y, with 0 for left or up and 255 for right or down.
// Axes without a held control keep their value, so the caller fills in the resting position first.
// With opposites held, right and down win because they are written last.
void psx_keybinds_sticks(const uint8_t* keys, int player, uint8_t out[4]) {
  if (!keys || !out || !valid_player(player)) return;
  if (row_held(keys, player, kLsLeft)) out[0] = 0;
  if (row_held(keys, player, kLsRight)) out[0] = 255;
  if (row_held(keys, player, kLsUp)) out[1] = 0;
  if (row_held(keys, player, kLsDown)) out[1] = 255;
  if (row_held(keys, player, kRsLeft)) out[2] = 0;
  if (row_held(keys, player, kRsRight)) out[2] = 255;
  if (row_held(keys, player, kRsUp)) out[3] = 0;
  if (row_held(keys, player, kRsDown)) out[3] = 255;
}

int psx_keybinds_dpad_active(const uint8_t* keys, int player) {
  if (!keys || !valid_player(player)) return 0;
  for (int r = 0; r < 4; ++r)
    if (row_held(keys, player, r)) return 1;
  return 0;
}

// Gun binds use player 1's suppression marks and ignore session binds. Null keys still let mouse
// buttons through.
int psx_keybinds_guncon_held(const uint8_t* keys, int index) {
  if (index < 0 || index >= G) return 0;
  return (code_held(keys, 1, s_gun[index][0]) || code_held(keys, 1, s_gun[index][1])) ? 1 : 0;
}

// dst needs room for PSX_KEYBIND_MOUSE_BASE bytes. Codes suppressed for player 1 are shown as
// released, but the marks are not cleared here, even when the key is up.
void psx_keybinds_host_keys(const uint8_t* src, uint8_t* dst) {
  if (!dst) return;
  if (!src) {
    std::memset(dst, 0, PSX_KEYBIND_MOUSE_BASE);
    return;
  }
  for (int c = 0; c < PSX_KEYBIND_MOUSE_BASE; ++c) dst[c] = (c > 0 && s_suppressed[0][c]) ? 0 : src[c];
}

// A key that is down now has to be let go and pressed again before it counts. If it is already up,
// the next poll simply removes the mark.
void psx_keybinds_suppress_control(int player, int code) {
  if (valid_player(player) && valid_code(code)) s_suppressed[player - 1][code] = 1;
}

// Ends the suppression at once, so a key still down counts as held on the next poll.
void psx_keybinds_release_control(int player, int code) {
  if (valid_player(player) && valid_code(code)) s_suppressed[player - 1][code] = 0;
}

int psx_keybinds_control_suppressed(int player, int code) {
  return (valid_player(player) && valid_code(code)) ? s_suppressed[player - 1][code] : 0;
}

// Copies a full row of PSX_KEYBINDS_ROWS codes without checking them; code_held later treats an
// invalid one as unbound. The stored binds stay untouched underneath.
int psx_keybinds_set_session_player(int player, const int binds[PSX_KEYBINDS_ROWS]) {
  if (!valid_player(player) || !binds) return 0;
  std::memcpy(s_session[player - 1], binds, sizeof s_session[0]);
  s_session_active[player - 1] = true;
  return 1;
}

void psx_keybinds_clear_session_players(void) {
  // The flags alone decide whether session binds apply, so the codes in s_session can stay.
  for (bool& a : s_session_active) a = false;
}

int psx_keybinds_button_count(void) { return R; }
const char* psx_keybinds_button_name(int row) { return row >= 0 && row < R ? kRows[row].name : ""; }
const char* psx_keybinds_button_label(int row) { return row >= 0 && row < R ? kRows[row].label : ""; }

// Returns the stored primary even while session binds are active. 0 means either unbound or a bad
// argument.
int psx_keybinds_get_button(int player, int row) {
  return (valid_player(player) && row >= 0 && row < R) ? s_primary[player - 1][row] : 0;
}

// Binding moves a code: giving 27 to circle leaves cross, its default owner, at 0. The row's own
// alternate is cleared too if it has that code. This also splits shared defaults, so setting up to
// 82 again unbinds ls_up.
void psx_keybinds_set_button(int player, int row, int code) {
  if (!valid_player(player) || row < 0 || row >= R) return;
  const int p = player - 1;
  if (code != 0) {
    // A code is bound at most once per player.
    for (int r = 0; r < R; ++r) {
      if (r != row && s_primary[p][r] == code) s_primary[p][r] = 0;
      if (s_alt[p][r] == code) s_alt[p][r] = 0;
    }
  }
  s_primary[p][row] = code;
}

// A player out of range reads player 1's alternate here, whereas psx_keybinds_get_button returns
// 0.
int psx_keybinds_get_button_alt(int player, int row) {
  if (row < 0 || row >= R) return 0;
  return s_alt[valid_player(player) ? player - 1 : 0][row];
}

void psx_keybinds_set_button_alt(int player, int row, int code) {
  if (row < 0 || row >= R) return;
  const int p = valid_player(player) ? player - 1 : 0;
  if (code != 0 && valid_player(player)) {
    for (int r = 0; r < R; ++r) {
      // The row's own primary is included: making 27 the alternate of cross while it is also the
      // primary leaves the primary at 0.
      if (s_primary[p][r] == code) s_primary[p][r] = 0;
      if (r != row && s_alt[p][r] == code) s_alt[p][r] = 0;
    }
  }
  s_alt[p][row] = code;
}

// Session binds and suppression marks are not reset, and the file changes only when
// psx_keybinds_save is called.
void psx_keybinds_reset_player(int player) {
  if (!valid_player(player)) return;
  defaults_primary(player - 1);
  for (int& a : s_alt[player - 1]) a = 0;
}

int psx_keybinds_guncon_get(int index, int alternate) {
  return (index >= 0 && index < G) ? s_gun[index][alternate ? 1 : 0] : 0;
}

const char* psx_keybinds_guncon_name(int index) { return (index >= 0 && index < G) ? kGun[index].name : ""; }

// SDL's own key names are tried first, then the lower-case aliases, then the numbered mouse names.
// The result 0 covers both "none" and an unknown name, so note_unknown_names has to tell them
// apart itself.
int psx_keybinds_code_from_name(const char* name) {
  if (!name || !*name) return 0;
  SDL_Scancode sc = SDL_GetScancodeFromName(name);
  if (sc != SDL_SCANCODE_UNKNOWN) return static_cast<int>(sc);
  std::string n = lower(name);
  if (n.size() > 31) return 0;
  static const struct {
    const char* alias;
    int code;
  } kAliases[] = {
      {"enter", 40},  {"return", 40},   {"tab", 43},         {"space", 44},        {"lshift", 225},
      {"rshift", 229}, {"lctrl", 224},  {"rctrl", 228},      {"lalt", 226},        {"ralt", 230},
      {"backslash", 49}, {"escape", 41}, {"esc", 41},        {"backspace", 42},    {"none", 0},
      {"lmb", 513},   {"mouse left", 513}, {"mmb", 514},     {"mouse middle", 514}, {"rmb", 515},
      {"mouse right", 515}, {"mouse x1", 516}, {"mouse x2", 517},
  };
  for (const auto& a : kAliases)
    if (n == a.alias) return a.code;
  // "Mouse4" gives 512 + 4 = 516; a digit outside 1 to 5 binds nothing.
  if (n.size() == 6 && n.rfind("mouse", 0) == 0 && n[5] >= '1' && n[5] <= '5') return 512 + (n[5] - '0');
  return 0;
}

// The names are ones that psx_keybinds_code_from_name reads back: 515 gives index 2, "Mouse3". The
// strings are static, so write_text can use two results in one call and no caller frees them.
const char* psx_keybinds_code_name(int code) {
  static const char* kMouse[] = {"Mouse1", "Mouse2", "Mouse3", "Mouse4", "Mouse5"};
  if (code > PSX_KEYBIND_MOUSE_BASE && code <= PSX_KEYBIND_CODE_MAX) return kMouse[code - 513];
  if (code <= 0 || code >= PSX_KEYBIND_MOUSE_BASE) return "None";
  const char* n = SDL_GetScancodeName(static_cast<SDL_Scancode>(code));
  return (n && *n) ? n : "None";
}

// Passing null goes back to SDL's mouse state.
void psx_keybinds_set_mouse_reader(PsxKeybindsMouseFn fn) { s_mouse_reader = fn; }

}  // extern "C"
