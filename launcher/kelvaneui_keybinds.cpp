// The runner-neutral keyboard map and its keybinds.ini.
#include "launcher/kelvaneui_keybinds.h"

#include <SDL.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/launcher_ini.h"
#include "platform/file.h"

namespace {

// Keeps one table of SDL scancodes, sixteen buttons for each of eight players, and moves it
// between memory and an INI file. Init picks the path, fills in the defaults and lays the file's
// lines over them, or writes a new file when there is none. The getters and setters work on the
// table alone, so a change reaches the disk only through save. The same table turns a keyboard
// state array into a button mask. Run init first: before it the table starts all zero, so nothing
// is bound.
constexpr int B = KELVANEUI_KEYBINDS_BUTTONS;
constexpr int P = KELVANEUI_KEYBINDS_PLAYERS;
constexpr size_t kPathMax = 511;
constexpr size_t kLineMax = 255;

const char* const s_buttons[B] = {"a",  "b",    "x",    "y",     "l",  "r",  "start", "select",
                                  "up", "down", "left", "right", "l2", "r2", "l3",    "r3"};

// X, Z, S, A, C, V, Return, Right Shift, the arrows, Q, E; l3 and r3
// unbound. Players 3 to 8 start unbound.
constexpr int32_t kPlayerDefaults[B] = {27, 29, 22, 4, 6, 25, 40, 229, 82, 81, 80, 79, 20, 8, 0, 0};

int32_t s_binds[P][B];
// Kept so that a section whose buttons are all unbound is still written back when the file had it.
uint8_t s_extra_named = 0;  // bit p - 3 for players 3 to 8 the file named
std::string s_ini_path;

int seat(int player) { return player >= 1 && player <= P ? player - 1 : 0; }

int32_t default_key(int p, int i) { return p < 2 ? kPlayerDefaults[i] : 0; }

void fill_defaults() {
  for (int p = 0; p < P; ++p)
    for (int i = 0; i < B; ++i) s_binds[p][i] = default_key(p, i);
}

const char* path() { return s_ini_path.empty() ? "keybinds.ini" : s_ini_path.c_str(); }

std::string trim(const std::string& s) {
  // An all-blank string has to leave early: both searches would find nothing, and substr from that
  // position throws.
  const size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return std::string();
  return s.substr(a, s.find_last_not_of(" \t\r\n") - a + 1);
}

std::string lowered(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// "[player1]" .. "[player8]", exactly; -1 for any other header.
int header_player(const std::string& line) {
  // The length test comes first so that positions 7 and 8 exist. "[player3]" gives '3' - '1' = 2,
  // the zero-based row; other case or inner blanks do not match.
  if (line.size() == 9 && line.compare(0, 7, "[player") == 0 && line[7] >= '1' && line[7] <= '8' && line[8] == ']')
    return line[7] - '1';
  return -1;
}

// Lays the text over whatever the table holds, so a button without a line keeps its default and
// the last line for a button wins.
void read_text(const std::string& text) {
  int player = -1;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    // A longer line is cut to 255 bytes before trimming; its tail is skipped, because the next
    // line starts after the newline.
    const std::string line = trim(text.substr(at, std::min(end - at, kLineMax)));
    at = end + 1;
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line[0] == '[') {
      // An unknown header gives -1, which drops the lines under it until the next player header.
      player = header_player(line);
      if (player >= 2) s_extra_named = static_cast<uint8_t>(s_extra_named | (1u << (player - 2)));
      continue;
    }
    const size_t eq = line.find('=');
    if (player < 0 || eq == std::string::npos) continue;
    const std::string name = lowered(trim(line.substr(0, eq)));
    // A key name that is not recognised comes back as 0, so a misspelt key unbinds the button
    // instead of leaving its default.
    for (int i = 0; i < B; ++i)
      if (name == s_buttons[i]) s_binds[player][i] = kelvaneui_key_from_name(trim(line.substr(eq + 1)).c_str());
  }
}

void append_player(std::string* out, int p) {
  char line[96];
  std::snprintf(line, sizeof line, "[player%d]\n", p + 1);
  *out += line;
  for (int i = 0; i < B; ++i) {
    // The name is padded to seven columns to line up the equals signs; read_text trims the padding
    // off again.
    std::snprintf(line, sizeof line, "%-7s = %s\n", s_buttons[i], kelvaneui_key_name(s_binds[p][i]));
    *out += line;
  }
  *out += "\n";
}

void write_file() {
  // The old text only tells whether the file can be read. It is then dropped and the file built
  // anew, so comments and unknown sections in it do not outlive a save.
  std::string old;
  std::string why;
  if (launcher_ini_read_file(path(), &old, &why) < 0) {
    std::fprintf(stderr, "[Keybinds] %s; it is left as it is\n", why.c_str());
    return;
  }
  std::string out =
      "# Controller Keybinds\n"
      "# Edit values to customize. Restart the game to apply.\n"
      "# Use SDL key names. Common: A B C ... Z, 0-9, F1-F12, Up Down Left Right,\n"
      "# Return, Tab, Space, Left Shift, Right Shift, Left Ctrl, Right Ctrl,\n"
      "# Backspace, Escape, Backslash. Use \"None\" to leave a button unbound.\n"
      "#\n"
      "# l2/r2/l3/r3 are only used by systems with a deeper button set than\n"
      "# SNES (e.g. PSX L2/R2 shoulders, L3/R3 stick clicks); harmless if unused.\n"
      "#\n"
      "# Both players default to the same keys. Only a player whose Input\n"
      "# source is Keyboard reads them, so this is not a conflict unless you\n"
      "# put BOTH players on the keyboard -- rebind one if you do.\n"
      "\n";
  for (int p = 0; p < P; ++p) {
    bool bound = false;
    for (int i = 0; i < B; ++i) bound = bound || s_binds[p][i] != 0;
    // Player 4 is p = 3: with no key bound, the section is written only if bit 1 of s_extra_named
    // is set.
    if (p < 2 || (s_extra_named & (1u << (p - 2))) || bound) append_player(&out, p);
  }
  std::string error;
  if (plat_file_replace_atomic(path(), out.data(), out.size(), nullptr, &error) != 1) {
    std::fprintf(stderr, "[Keybinds] cannot write %s (%s)\n", path(), error.c_str());
    return;
  }
  std::printf("[Keybinds] Wrote %s\n", path());
}

}  // namespace

void kelvaneui_keybinds_init(const char* path_hint) {
  s_ini_path.clear();
  if (path_hint) {
    const char* cut = std::strrchr(path_hint, '/');
    const char* back = std::strrchr(path_hint, '\\');
    // The later of the two separators ends the folder, so paths that mix both kinds work.
    if (back && (!cut || back > cut)) cut = back;
    // 14 is the separator, the 12 characters of "keybinds.ini" and one for a terminator.
    // "roms/a.sfc" gives "roms/keybinds.ini"; a hint that is too long or has no separator leaves
    // the path empty, and path() then names the working folder's file.
    if (cut && static_cast<size_t>(cut - path_hint) + 14 <= kPathMax)
      s_ini_path = std::string(path_hint, static_cast<size_t>(cut - path_hint) + 1) + "keybinds.ini";
  }
  // Cleared so that a second init does not carry over sections named by the previous file.
  s_extra_named = 0;
  fill_defaults();
  std::string text;
  std::string why;
  const int r = launcher_ini_read_file(path(), &text, &why);
  if (r == 0) return write_file();
  if (r < 0) {
    std::fprintf(stderr, "[Keybinds] %s; using the default keys\n", why.c_str());
    return;
  }
  read_text(text);
  std::printf("[Keybinds] Loaded %s\n", path());
}

// Points at the live table, so later changes show through it. Player 2's start is element 1 * 16 +
// 6 = 22.
const int32_t* kelvaneui_keybinds_get(void) { return &s_binds[0][0]; }
int kelvaneui_keybinds_button_count(void) { return B; }
const char* kelvaneui_keybinds_button_name(int index) { return index >= 0 && index < B ? s_buttons[index] : "?"; }

int32_t kelvaneui_keybinds_get_button(int player, int index) {
  return index >= 0 && index < B ? s_binds[seat(player)][index] : 0;
}

// The key is stored unchecked; read_player and kelvaneui_key_name treat one outside the scancode
// range as unbound.
void kelvaneui_keybinds_set_button(int player, int index, int32_t key) {
  if (index >= 0 && index < B) s_binds[seat(player)][index] = key;
}

int32_t kelvaneui_keybinds_default_button(int player, int index) {
  return index >= 0 && index < B ? default_key(seat(player), index) : 0;
}

void kelvaneui_keybinds_reset_player(int player) {
  const int p = seat(player);
  for (int i = 0; i < B; ++i) s_binds[p][i] = default_key(p, i);
}

void kelvaneui_keybinds_save(void) { write_file(); }

uint32_t kelvaneui_keybinds_read_player(const uint8_t* keys, int player) {
  if (!keys) return 0;
  // Button index of each report bit.
  static const int kBitButton[12] = {5, 4, 2, 0, 11, 10, 9, 8, 6, 7, 3, 1};
  // With the defaults, holding the Up arrow (82) matches button 8, which stands at position 7 of
  // kBitButton, so the mask is 0x80. Buttons 12 to 15 are not in that table and never show in the
  // mask.
  const int p = seat(player);
  uint32_t mask = 0;
  for (int bit = 0; bit < 12; ++bit) {
    const int32_t k = s_binds[p][kBitButton[bit]];
    // The range test must come before keys[k], since the table may hold a number beyond the
    // array's end.
    if (k > 0 && k < SDL_NUM_SCANCODES && keys[k]) mask |= 1u << bit;
  }
  return mask;
}

int32_t kelvaneui_key_from_name(const char* name) {
  if (!name || !*name) return 0;
  // SDL's own names are tried first; the short forms only catch what SDL does not know, such as
  // "LShift", which is lowered and gives 225.
  const SDL_Scancode sc = SDL_GetScancodeFromName(name);
  if (sc != SDL_SCANCODE_UNKNOWN) return static_cast<int32_t>(sc);
  // The longest short form has nine letters, so a long string can be refused before it is copied.
  if (std::strlen(name) > 31) return 0;
  static const struct {
    const char* name;
    int32_t key;
  } kFallback[] = {
      {"enter", 40},  {"return", 40}, {"tab", 43},       {"space", 44},  {"lshift", 225}, {"rshift", 229},
      {"lctrl", 224}, {"rctrl", 228}, {"backslash", 49}, {"escape", 41}, {"esc", 41},    {"backspace", 42},
  };
  const std::string n = lowered(name);
  for (const auto& f : kFallback)
    if (n == f.name) return f.key;
  return 0;
}

const char* kelvaneui_key_name(int32_t key) {
  // SDL returns an empty string for a scancode without a name. "None" is in neither name list, so
  // it reads back as 0.
  const char* n = key > 0 && key < SDL_NUM_SCANCODES ? SDL_GetScancodeName(static_cast<SDL_Scancode>(key)) : nullptr;
  return n && *n ? n : "None";
}
