// The NES keyboard binds, Zapper switches and camera keys.
#include "launcher/kvu_nes_binds.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/kelvaneui_keybinds.h"
#include "launcher/launcher_ini.h"
#include "platform/file.h"

// Keeps the NES key binds, the Zapper switches and the camera keys in one set of globals and
// mirrors them to an INI file. Loading lays down the defaults first, then lets the file's lines
// override them, so a key the file leaves out still has a value. A missing file is created from
// the values in memory, and an unreadable one is left alone while the defaults serve. Changes
// update the global first and then write that single key, because the write helpers take the value
// from the global. The index of a name in these tables is the index of its bind, so names,
// defaults and the header's counts must stay in step.
const char* const kNesKbKeyName[KVU_NES_BUTTONS] = {"up", "down", "left", "right", "a", "b", "start", "select"};
const char* const kNesCameraKeyName[KVU_NES_CAMERA] = {"look_up",   "look_down",  "look_left",      "look_right",
                                                       "roll_left", "roll_right", "zoom_in",        "zoom_out",
                                                       "sprite_smaller", "sprite_larger", "reset", "toggle"};

namespace {

constexpr int P = KVU_NES_PLAYERS;
constexpr int B = KVU_NES_BUTTONS;
constexpr int C = KVU_NES_CAMERA;
constexpr size_t kLineMax = 255;

// Up Down Left Right Z X Return Backslash; W S A D K L Backslash Right
// Shift. Player 1's select and player 2's start share Backslash.
constexpr int32_t kNesDefaultsP1[B] = {82, 81, 80, 79, 29, 27, 40, 49};
constexpr int32_t kNesDefaultsP2[B] = {26, 22, 4, 7, 14, 15, 49, 229};
// The keypad: 8 2 4 6 7 9 + - 1 3 5 0.
constexpr int32_t kNesCameraDefaults[C] = {96, 90, 92, 94, 95, 97, 87, 86, 89, 91, 93, 98};
// a, b, select, start, up, down, left, right: the order a new file lists.
constexpr int kRunnerOrder[B] = {4, 5, 7, 6, 0, 1, 2, 3};

// Indexed by player, then by button in the order of kNesKbKeyName; 0 is unbound.
int32_t s_nes_binds[P][B];
int s_nes_zapper_mouse = 1;
int s_nes_zapper_crosshair = 1;
int32_t s_nes_camera_binds[C];
// Marks the camera actions the last read found in the file, so that init adds just the absent
// ones.
bool s_nes_camera_seen[C];
bool s_nes_binds_init = false;

bool space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// Text made of blanks alone gives an empty string, since both ends meet. Cutting '\r' here is what
// lets files with CRLF line ends compare equal.
std::string trimmed(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && space(s[a])) ++a;
  while (b > a && space(s[b - 1])) --b;
  return s.substr(a, b - a);
}

std::string lowered(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Case is ignored; a word other than these three, "on" included, counts as false.
bool on(const std::string& value) {
  const std::string v = lowered(value.substr(0, 15));
  return v == "true" || v == "yes" || v == "1";
}

// Must run before a read: read_text changes just what the file names, and marks left from an
// earlier load would hide actions that a new file lacks.
void defaults() {
  for (int p = 0; p < P; ++p)
    for (int b = 0; b < B; ++b) s_nes_binds[p][b] = kvu_nes_binds_default(p, b);
  s_nes_zapper_mouse = s_nes_zapper_crosshair = 1;
  std::memcpy(s_nes_camera_binds, kNesCameraDefaults, sizeof s_nes_camera_binds);
  for (bool& seen : s_nes_camera_seen) seen = false;
}

// Later lines win over earlier ones for the same key. Lines before the first known section, and
// lines without "=", are passed over.
void read_text(const std::string& text) {
  enum { kNone, kPlayer, kZapper, kCamera } kind = kNone;
  int player = 0;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    // Bytes past the first 255 of a line are dropped, not taken as a new line, because the next
    // start comes from the line feed and not from the cut.
    const std::string line = trimmed(text.substr(at, std::min(end - at, kLineMax)));
    // For a last line without a line feed this is size + 1, which ends the loop.
    at = end + 1;
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line[0] == '[') {
      const size_t close = line.find(']');
      // Without a "]" the rest of the line is the name. Section names must match exactly, case
      // included, while keys are lowered first.
      const std::string name = line.substr(1, close == std::string::npos ? std::string::npos : close - 1);
      // An unknown section has to switch reading off: [gamepad1] also holds keys such as "a" and
      // "up", which would otherwise overwrite the binds of the player section before it.
      kind = kNone;
      if (name.size() == 7 && name.compare(0, 6, "player") == 0 && name[6] >= '1' && name[6] <= '4') {
        kind = kPlayer;
        // "[player2]" gives '2' - '1' = 1, the zero-based row. The digit test above keeps this
        // within the four rows.
        player = name[6] - '1';
      } else if (name == "zapper") {
        kind = kZapper;
      } else if (name == "camera") {
        kind = kCamera;
      }
      continue;
    }
    const size_t eq = line.find('=');
    if (kind == kNone || eq == std::string::npos) continue;
    const std::string key = lowered(trimmed(line.substr(0, eq)));
    const std::string value = trimmed(line.substr(eq + 1));
    if (kind == kPlayer) {
      for (int b = 0; b < B; ++b)
        if (key == kNesKbKeyName[b]) s_nes_binds[player][b] = kelvaneui_key_from_name(value.c_str());
    } else if (kind == kZapper) {
      if (key == "mouse") s_nes_zapper_mouse = on(value);
      if (key == "crosshair") s_nes_zapper_crosshair = on(value);
    } else {
      for (int c = 0; c < C; ++c)
        if (key == kNesCameraKeyName[c]) {
          s_nes_camera_binds[c] = kelvaneui_key_from_name(value.c_str());
          // Set whatever the value turns out to be, so an action the user left unbound in the file
          // is not given its default back by init.
          s_nes_camera_seen[c] = true;
        }
    }
  }
}

// Takes the values from the globals, so defaults() must have run. The text has to read back
// through read_text to the same sections and key names.
std::string new_file() {
  std::string s =
      "# NES Controller Keybinds\n"
      "# Edit key names to customize. Use SDL key names.\n"
      "# Common keys: Z, X, Tab, Return, Up, Down, Left, Right\n"
      "# A, B, C, ..., W, S, D, K, L, Space, Left Shift, Right Shift\n"
      "\n";
  // Just the first two players are listed; the other two start unbound, and read_text accepts
  // their sections if they are added.
  for (int p = 0; p < 2; ++p) {
    s += "[player" + std::to_string(p + 1) + "]\n";
    for (int b : kRunnerOrder) s += std::string(kNesKbKeyName[b]) + " = " + kelvaneui_key_name(s_nes_binds[p][b]) + "\n";
    s += "\n";
  }
  s += "[zapper]\n"
       "# Mouse as the Zapper light gun (default on for Zapper games):\n"
       "# left click = trigger, mouse position = aim.  Set false to disable.\n"
       "mouse = " + std::string(s_nes_zapper_mouse ? "true" : "false") + "\n"
       "# Show a crosshair at the aim point (and hide the OS cursor).\n"
       "crosshair = " + std::string(s_nes_zapper_crosshair ? "true" : "false") + "\n"
       "\n"
       "[camera]\n"
       "# Optional Voxel/3D camera keys. Gamepad look defaults to the right stick.\n";
  for (int c = 0; c < C; ++c)
    s += std::string(kNesCameraKeyName[c]) + " = " + kelvaneui_key_name(s_nes_camera_binds[c]) + "\n";
  s += "\n"
       "# Gamepad bindings (SDL game-controller button names).\n"
       "# Values may list multiple buttons separated by commas, e.g. \"a, b\".\n"
       "# Valid names: a b x y back start guide leftshoulder rightshoulder\n"
       "#   leftstick rightstick dpup dpdown dpleft dpright (use \"none\" to unbind).\n"
       "# deadzone: left-stick threshold 0-32767.  analog: stick also moves the d-pad.\n"
       "# Names are positional (a=bottom, b=right, x=left, y=top on an Xbox pad).\n"
       "\n";
  // These sections are written for a new file but not read back here, as read_text skips them.
  for (int p = 1; p <= 2; ++p)
    s += "[gamepad" + std::to_string(p) +
         "]\na = a,b\nb = x,y\nselect = back\nstart = start\nup = dpup\ndown = dpdown\nleft = dpleft\n"
         "right = dpright\ndeadzone = 16000\nanalog = true\n\n";
  return s;
}

const char* file_of(const char* path) { return path && *path ? path : "keybinds.ini"; }

// The path matters just for the first load. The binds are one shared copy, so a later call with a
// different path does not reload them; kvu_nes_binds_init does.
void ensure(const char* path) {
  if (!s_nes_binds_init) kvu_nes_binds_init(path);
}

// Sections count players from 1: player 0 is written under [player1].
void write_player_key(const char* path, int player, int button) {
  char section[16];
  std::snprintf(section, sizeof section, "player%d", player + 1);
  launcher_ini_kv_write(file_of(path), section, kNesKbKeyName[button], kelvaneui_key_name(s_nes_binds[player][button]));
}

void write_camera_key(const char* path, int action) {
  launcher_ini_kv_write(file_of(path), "camera", kNesCameraKeyName[action], kelvaneui_key_name(s_nes_camera_binds[action]));
}

}  // namespace

// Calling it again drops the values in memory and loads afresh.
void kvu_nes_binds_init(const char* path) {
  defaults();
  // Set before the read, so a failed read is not tried again on each lookup; the defaults then
  // stand until init is called again.
  s_nes_binds_init = true;
  std::string text;
  std::string why;
  const int r = launcher_ini_read_file(file_of(path), &text, &why);
  if (r < 0) {
    std::fprintf(stderr, "[nes_binds] %s; using the default keys and leaving it as it is\n", why.c_str());
    return;
  }
  if (r == 0) {
    const std::string out = new_file();
    std::string error;
    if (plat_file_replace_atomic(file_of(path), out.data(), out.size(), nullptr, &error) != 1)
      std::fprintf(stderr, "[nes_binds] cannot write %s (%s)\n", file_of(path), error.c_str());
    return;
  }
  read_text(text);
  // Runs after the whole text is read, since an action may stand anywhere in it, and adds the
  // absent ones with the defaults still in memory.
  for (int c = 0; c < C; ++c)
    if (!s_nes_camera_seen[c]) write_camera_key(path, c);
}

int32_t kvu_nes_binds_get(const char* path, int player, int button) {
  ensure(path);
  return player >= 0 && player < P && button >= 0 && button < B ? s_nes_binds[player][button] : 0;
}

// The range is checked first, so a bad index neither loads nor creates the file. The same key may
// be bound to several buttons.
void kvu_nes_binds_set(const char* path, int player, int button, int32_t key) {
  if (player < 0 || player >= P || button < 0 || button >= B) return;
  ensure(path);
  s_nes_binds[player][button] = key;
  write_player_key(path, player, button);
}

// Must not call ensure: defaults() calls this while the init flag may still be false, and the two
// would recurse without end. Players 2 and 3 get 0 for each button.
int32_t kvu_nes_binds_default(int player, int button) {
  if (button < 0 || button >= B) return 0;
  return player == 0 ? kNesDefaultsP1[button] : player == 1 ? kNesDefaultsP2[button] : 0;
}

// Writes the file once per button, eight times in all. For players 2 and 3 a reset unbinds
// everything.
void kvu_nes_binds_reset(const char* path, int player) {
  if (player < 0 || player >= P) return;
  ensure(path);
  for (int b = 0; b < B; ++b) {
    s_nes_binds[player][b] = kvu_nes_binds_default(player, b);
    write_player_key(path, player, b);
  }
}

void kvu_nes_zapper_get(const char* path, int* mouse, int* crosshair) {
  ensure(path);
  if (mouse) *mouse = s_nes_zapper_mouse;
  if (crosshair) *crosshair = s_nes_zapper_crosshair;
}

void kvu_nes_zapper_set(const char* path, int mouse, int crosshair) {
  s_nes_zapper_mouse = mouse ? 1 : 0;
  s_nes_zapper_crosshair = crosshair ? 1 : 0;
  launcher_ini_kv_write(file_of(path), "zapper", "mouse", mouse ? "true" : "false");
  launcher_ini_kv_write(file_of(path), "zapper", "crosshair", crosshair ? "true" : "false");
}

int32_t kvu_nes_camera_bind_get(const char* path, int action) {
  ensure(path);
  // Out of range gives 0, which a caller cannot tell from an unbound action.
  return action >= 0 && action < C ? s_nes_camera_binds[action] : 0;
}

void kvu_nes_camera_bind_set(const char* path, int action, int32_t key) {
  if (action < 0 || action >= C) return;
  ensure(path);
  s_nes_camera_binds[action] = key;
  write_camera_key(path, action);
}

// Restores the keys alone and leaves the Zapper switches as they are.
void kvu_nes_camera_bind_reset(const char* path) {
  ensure(path);
  for (int c = 0; c < C; ++c) {
    s_nes_camera_binds[c] = kNesCameraDefaults[c];
    write_camera_key(path, c);
  }
}
