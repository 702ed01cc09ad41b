// Host hotkey table and config.ini [KeyMap].
#include "app/host_keymap.h"

#include <SDL.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/host_frame_settings.h"
#include "app/input_seat.h"
#include "base/text.h"
#include "base/log.h"
#include "base/runtime_files.h"
#include "config/read_limits.h"

namespace {

constexpr int kChords = 4;
constexpr size_t kLineMax = 511;
constexpr size_t kValueMax = 255;
constexpr uint16_t kShift = KMOD_LSHIFT | KMOD_RSHIFT;  // 0x0003
constexpr uint16_t kCtrl = KMOD_LCTRL | KMOD_RCTRL;     // 0x00C0
constexpr uint16_t kAlt = KMOD_LALT | KMOD_RALT;        // 0x0300

struct Chord {
  int32_t keycode;
  int scancode;
  uint16_t mods;  // reduced to the three classes
};

struct Action {
  Chord chords[kChords];
  int count;
  bool unbound;
};

const char* const kNames[HK_ACTION_COUNT] = {
    "Fullscreen", "Turbo",      "VolumeUp",     "VolumeDown", "DisplayPerf", "Rewind",
    "SaveStateMenu", "Scanlines", "TurboToggle", "CaptureMark", "OpenLauncher", "QuickSave",
    "QuickLoad",  "AnalogMode", "MouseCapture", "SwapControllerPorts",
};

struct Default {
  int action;
  int32_t keycode;
  int scancode;
  uint16_t mods;
};
const Default kDefaults[] = {
    {HK_FULLSCREEN, SDLK_RETURN, SDL_SCANCODE_RETURN, kAlt},
    {HK_FULLSCREEN, SDLK_f, SDL_SCANCODE_F, kCtrl},
    {HK_TURBO, SDLK_TAB, SDL_SCANCODE_TAB, 0},
    {HK_VOLUME_UP, SDLK_KP_PLUS, SDL_SCANCODE_KP_PLUS, 0},
    {HK_VOLUME_DOWN, SDLK_KP_MINUS, SDL_SCANCODE_KP_MINUS, 0},
    {HK_DISPLAY_PERF, SDLK_f, SDL_SCANCODE_F, 0},
    {HK_REWIND, SDLK_F8, SDL_SCANCODE_F8, 0},
    {HK_SAVE_STATE_MENU, SDLK_F7, SDL_SCANCODE_F7, 0},
    {HK_SCANLINES, SDLK_F6, SDL_SCANCODE_F6, 0},
    {HK_TURBO_TOGGLE, SDLK_F9, SDL_SCANCODE_F9, 0},
    {HK_CAPTURE_MARK, SDLK_m, SDL_SCANCODE_M, kCtrl},
    {HK_OPEN_LAUNCHER, SDLK_l, SDL_SCANCODE_L, kCtrl},
    {HK_OPEN_LAUNCHER, SDLK_F10, SDL_SCANCODE_F10, 0},
    {HK_QUICK_SAVE, SDLK_F5, SDL_SCANCODE_F5, 0},
    {HK_QUICK_LOAD, SDLK_F5, SDL_SCANCODE_F5, kShift},
    {HK_ANALOG_MODE, SDLK_F3, SDL_SCANCODE_F3, 0},
    {HK_MOUSE_CAPTURE, SDLK_F10, SDL_SCANCODE_F10, kCtrl},
    {HK_SWAP_CONTROLLER_PORTS, SDLK_F6, SDL_SCANCODE_F6, kCtrl},
};

Action s_actions[HK_ACTION_COUNT];

uint16_t reduce(uint16_t mods) {
  uint16_t r = 0;
  if (mods & kShift) r |= kShift;
  if (mods & kCtrl) r |= kCtrl;
  if (mods & kAlt) r |= kAlt;
  return r;
}

bool iequal(const std::string& a, const char* b) {
  size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

bool istarts(const std::string& s, const char* prefix) {
  size_t n = std::strlen(prefix);
  return s.size() >= n && iequal(s.substr(0, n), prefix);
}

std::string trim_ws(const std::string& s) {
  const char* ws = " \t\r\n";
  size_t b = s.find_first_not_of(ws);
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

void add_token(Action& a, std::string tok, TavrunV4::ProblemLines& problems) {
  tok = trim_copy(tok);
  if (tok.empty() || iequal(tok, "(unbound)") || iequal(tok, "None")) return;
  uint16_t mods = 0;
  for (;;) {
    if (istarts(tok, "Shift+")) {
      mods |= kShift;
      tok = tok.substr(6);
    } else if (istarts(tok, "Ctrl+")) {
      mods |= kCtrl;
      tok = tok.substr(5);
    } else if (istarts(tok, "Alt+")) {
      mods |= kAlt;
      tok = tok.substr(4);
    } else {
      break;
    }
  }
  tok = trim_copy(tok);
  const SDL_Keycode key = SDL_GetKeyFromName(tok.c_str());
  if (key == SDLK_UNKNOWN) {
    problems.add("host_keymap: unknown key '" + TavrunV4::quoted_excerpt(tok) + "'");
    return;
  }
  if (a.count >= kChords) return;
  a.chords[a.count++] = Chord{key, static_cast<int>(SDL_GetScancodeFromName(tok.c_str())), mods};
}

// Lines are read up to 511 bytes: a longer one is cut, and said so. The
// reading stops after the configuration files' line bound.
void read_text(const std::string& text, const char* path) {
  TavrunV4::ProblemLines problems(path);
  bool in_keymap = false;
  size_t at = 0, number = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    if (++number > TavrunV4::kConfigMaxLines) {
      problems.stop(std::string("tavrun: ") + path + " has more than " +
                    TavrunV4::grouped_count(TavrunV4::kConfigMaxLines) + " lines; the rest are not read");
      break;
    }
    if (end - at > kLineMax)
      problems.add(std::string("tavrun: ") + path + ":" + std::to_string(number) + ": the line is " +
                   TavrunV4::grouped_count(end - at) + " bytes long; only its first " + std::to_string(kLineMax) +
                   " are read");
    std::string line = text.substr(at, std::min(end - at, kLineMax));
    at = end + 1;
    // A line ends before its carriage returns, as the launcher's writer
    // splits the file.
    while (!line.empty() && line.back() == '\r') line.pop_back();
    size_t lead = line.find_first_not_of(" \t");
    if (lead == std::string::npos) continue;
    line = line.substr(lead);
    if (line[0] == '#' || line[0] == ';' || line[0] == '\r') continue;
    if (line[0] == '[') {
      // The name runs to the first "]", or to the end of the line without
      // one, as the launcher's key writer takes a header: a key it sets
      // under "[KeyMap" is read here too.
      size_t close = line.find(']');
      if (close == std::string::npos) close = line.size();
      in_keymap = iequal(line.substr(1, close - 1), "KeyMap");
      continue;
    }
    if (!in_keymap) continue;
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string name = trim_ws(line.substr(0, eq));
    std::string value = trim_ws(line.substr(eq + 1));
    if (value.size() > kValueMax) value.resize(kValueMax);
    int action = -1;
    for (int i = 0; i < HK_ACTION_COUNT; ++i)
      if (iequal(name, kNames[i])) action = i;
    if (action < 0) {
      problems.add(std::string("host_keymap: ") + path + ": unknown action '" + TavrunV4::quoted_excerpt(name) +
                   "' ignored");
      continue;
    }
    Action& a = s_actions[action];
    a = Action{};
    size_t from = 0;
    for (;;) {
      size_t comma = value.find(',', from);
      add_token(a, value.substr(from, comma == std::string::npos ? std::string::npos : comma - from), problems);
      if (comma == std::string::npos) break;
      from = comma + 1;
    }
    a.unbound = a.count == 0;
  }
}

bool regular_file(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

const char* word_for(char c) {
  switch (c) {
    case '"': case '\'': return "APOS";
    case '+': return "PLUS";
    case ',': case '<': return "COMMA";
    case '-': case '_': return "MINUS";
    case '.': case '>': return "DOT";
    case '/': case '?': return "SLASH";
    case ':': case ';': return "SEMI";
    case '=': return "EQUAL";
    case '[': case '{': return "LBRK";
    case '\\': case '|': return "BSLH";
    case ']': case '}': return "RBRK";
    case '`': case '~': return "GRAVE";
    default: return nullptr;
  }
}

}  // namespace

extern "C" {

void host_keymap_load(const char* path) {
  for (Action& a : s_actions) a = Action{};
  if (path && *path) {
    // A missing file gives the defaults; one that cannot be read, is past
    // the size bound or is not text gives them too, and is named.
    std::string text;
    const int err = TavrunV4::read_config_text(path, &text);
    if (err == EFBIG)
      psx_log_problem("host_keymap: %s; using the default hotkeys", TavrunV4::config_too_large_text(path, path).c_str());
    else if (err == ENOENT)
      ;
    else if (err)
      psx_log_problem("host_keymap: cannot read %s (%s); using the default hotkeys", path, std::strerror(err));
    else if (!text_looks_plain(text))
      psx_log_problem("host_keymap: %s is not a text file; using the default hotkeys\n", path);
    else
      read_text(text, path);
  }
  // Defaults for actions the file left without chords and did not unbind.
  bool had_chords[HK_ACTION_COUNT];
  for (int i = 0; i < HK_ACTION_COUNT; ++i) had_chords[i] = s_actions[i].count > 0;
  for (const Default& d : kDefaults) {
    Action& a = s_actions[d.action];
    if (had_chords[d.action] || a.unbound || a.count >= kChords) continue;
    a.chords[a.count++] = Chord{d.keycode, d.scancode, d.mods};
  }
}

void load_host_keymap(const char* argv0) {
  // Only the executable's folder: a config.ini in whatever folder the
  // program was started from is not the player's and is not read.
  const std::string beside = (exe_dir_from_argv(argv0) / "config.ini").string();
  host_keymap_load(regular_file(beside) ? beside.c_str() : nullptr);
}

int host_keymap_match_event(int action, int32_t keycode, int scancode, uint16_t mods) {
  if (action < 0 || action >= HK_ACTION_COUNT) return 0;
  const uint16_t m = reduce(mods);
  const Action& a = s_actions[action];
  for (int i = 0; i < a.count; ++i) {
    const Chord& c = a.chords[i];
    if (c.mods != m) continue;
    if (c.keycode == keycode || (scancode >= 1 && c.scancode == scancode)) return 1;
  }
  return 0;
}

int host_keymap_match(int action, int32_t keycode, uint16_t mods) {
  return host_keymap_match_event(action, keycode, 0, mods);
}

int host_keymap_down(int action, const uint8_t* keys, uint16_t mods) {
  if (!keys || action < 0 || action >= HK_ACTION_COUNT) return 0;
  const uint16_t m = reduce(mods);
  const Action& a = s_actions[action];
  for (int i = 0; i < a.count; ++i) {
    const Chord& c = a.chords[i];
    if (c.mods == m && c.scancode >= 1 && c.scancode < 512 && keys[c.scancode]) return 1;
  }
  return 0;
}

const char* host_keymap_label(int action, char* buf, int size) {
  if (!buf || size <= 0) return "";
  buf[0] = '\0';
  if (action < 0 || action >= HK_ACTION_COUNT) return buf;
  const Action& a = s_actions[action];
  if (a.count == 0) {
    // Before the first load Rewind and SaveStateMenu still name their keys.
    const char* fallback = a.unbound ? "" : action == HK_REWIND ? "F8" : action == HK_SAVE_STATE_MENU ? "F7" : "";
    std::snprintf(buf, static_cast<size_t>(size), "%s", fallback);
    return buf;
  }
  std::string label;
  {
    const Chord& c = a.chords[0];
    if (c.mods & kCtrl) label += "Ctrl+";
    if (c.mods & kAlt) label += "Alt+";
    if (c.mods & kShift) label += "Shift+";
    const char* name = SDL_GetKeyName(c.keycode);
    std::string key = (name && *name) ? name : "?";
    if (key.size() == 1)
      if (const char* w = word_for(key[0])) key = w;
    const std::string text = label + key;
    label.clear();
    for (char ch : text) {
      unsigned char u = static_cast<unsigned char>(ch);
      if (u >= 'a' && u <= 'z')
        label += static_cast<char>(u - 'a' + 'A');
      else if (u >= 0x20 && u <= 'Z')
        label += ch;
      else
        label += '?';
    }
  }
  std::snprintf(buf, static_cast<size_t>(size), "%s", label.c_str());
  return buf;
}

int hotkey_shortcut_down(int slot, int code) {
  constexpr int kBack = 4;
  constexpr int kAxisPush = 16000;
  if (code == 0 || !g_players[0].gamepad) return 0;
  bool direct = slot >= 0 && slot < 32 && ((g_direct_shortcut_allowed >> slot) & 1u);
  if (slot == 0) direct = direct && g_rewind_enabled;
  if (code < 0 || code == 1000) return 0;
  if (code < 1000) {
    if (!p1_host_button_down(nullptr, kBack)) return 0;
    if (code < 100) return p1_host_button_down(nullptr, code - 1);
    const int axis = (code >> 1) - 50;
    const int v = p1_host_axis_value(nullptr, axis);
    return (code & 1) ? v > kAxisPush : v < -kAxisPush;
  }
  const uint32_t mask = static_cast<uint32_t>(code - 1000);
  int buttons = 0;
  for (int b = 0; b < GAMEPAD_BUTTONS; ++b) {
    if (!((mask >> b) & 1u)) continue;
    ++buttons;
    if (!p1_host_button_down(nullptr, b)) return 0;
  }
  if (buttons == 0 || (mask >> GAMEPAD_BUTTONS) != 0) return 0;
  if (buttons == 1 && !direct) return p1_host_button_down(nullptr, kBack);
  return 1;
}

int title_pad_default(void) { return 1000 + (1 << g_title_direct_button); }

const char* host_keymap_action_name(int action) {
  return (action >= 0 && action < HK_ACTION_COUNT) ? kNames[action] : "";
}

}  // extern "C"
