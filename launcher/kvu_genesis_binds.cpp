// The Genesis keys and pad controls in settings.ini.
#include "launcher/kvu_genesis_binds.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/launcher_ini.h"

// Keeps a scancode and a pad control for each player's twelve buttons and mirrors them in
// per-player sections of an INI file. The first use fills in the defaults and lays the file over
// them; later calls work from memory, and the path then matters only for writing. A setter changes
// one entry, after which that player's whole section is written again and the other lines are
// carried through. One button number indexes these names, the defaults and both tables, and the
// names also form the file's keys, so the orders must stay in step.
const char* const kGenKeyName[KVU_GENESIS_BUTTONS] = {"Up", "Down", "Left", "Right", "A", "B",
                                                      "C",  "Start", "X",   "Y",     "Z", "Mode"};

namespace {

constexpr int P = KVU_GENESIS_PLAYERS;
constexpr int B = KVU_GENESIS_BUTTONS;
constexpr size_t kLineMax = 511;
// Sections after [input.p4] are skipped, so players 4 and 5, counted from 0, have their defaults
// after each load.
constexpr int kReadPlayers = 4;

// Up Down Left Right Z X C Return A S D Backspace; I K J L N M Comma
// Right Shift U O P Slash.
constexpr int32_t kGenDefaultKeyP1[B] = {82, 81, 80, 79, 29, 27, 6, 40, 4, 22, 7, 42};
constexpr int32_t kGenDefaultKeyP2[B] = {12, 14, 13, 15, 17, 16, 54, 229, 24, 18, 19, 56};
// SDL gamepad buttons: the d-pad, east, south, west, start, north, the
// shoulders, back.
constexpr int32_t kGenDefaultPad[B] = {11, 12, 13, 14, 1, 0, 2, 6, 3, 9, 10, 4};

// The sign matters for an axis only, where it is -1 or 1. A zeroed Pad is an unbound control and
// is written as "none".
struct Pad {
  int32_t kind, index, sign;
};

int32_t s_key[P][B];
Pad s_pad[P][B];
bool s_init = false;

bool ok(int player, int button) { return player >= 0 && player < P && button >= 0 && button < B; }

// Players from the third on get no keys, since their default key is 0, but the pad defaults are
// the same for every player.
void player_defaults(int p) {
  for (int b = 0; b < B; ++b) {
    s_key[p][b] = kvu_genesis_binds_default_key(p, b);
    s_pad[p][b] = Pad{KVU_GENESIS_PAD_BUTTON, kGenDefaultPad[b], 0};
  }
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    size_t stop = end;
    while (stop > at && (text[stop - 1] == '\r' || text[stop - 1] == '\n')) --stop;
    lines.push_back(text.substr(at, stop - at));
    at = end + 1;
  }
  return lines;
}

// A blank line gives its own size, which compare and substr still accept as a start position.
size_t lead(const std::string& s) {
  size_t a = 0;
  while (a < s.size() && (s[a] == ' ' || s[a] == '\t')) ++a;
  return a;
}

std::string trim(const std::string& s) {
  size_t a = lead(s), b = s.size();
  while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '\r' || s[b - 1] == '\n')) --b;
  return s.substr(a, b - a);
}

void read_text(const std::string& text) {
  int player = -1;
  for (std::string line : split_lines(text)) {
    if (line.size() > kLineMax) line.resize(kLineMax);
    line = trim(line);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line[0] == '[') {
      const size_t close = line.find(']');
      // A header without its closing bracket is ignored, and the section before it stays in force.
      if (close == std::string::npos) continue;
      const std::string name = line.substr(1, close - 1);
      // Reset first, so that lines under an unrelated section are not taken for the previous
      // player's.
      player = -1;
      for (int p = 0; p < kReadPlayers; ++p)
        if (name == "input.p" + std::to_string(p + 1)) player = p;
      continue;
    }
    const size_t eq = line.find('=');
    if (player < 0 || eq == std::string::npos) continue;
    const std::string key = trim(line.substr(0, eq));
    const std::string value = trim(line.substr(eq + 1));
    for (int b = 0; b < B; ++b) {
      if (key == std::string("key.") + kGenKeyName[b]) {
        // Text without digits gives 0, which is no key.
        s_key[player][b] = static_cast<int32_t>(std::strtol(value.c_str(), nullptr, 10));
      } else if (key == std::string("pad.") + kGenKeyName[b]) {
        Pad& pad = s_pad[player][b];
        // Cleared before parsing, so "none" or an unknown word unbinds the control instead of
        // leaving its default.
        pad = Pad{};
        if (value.compare(0, 7, "button:") == 0) {
          pad = Pad{KVU_GENESIS_PAD_BUTTON, static_cast<int32_t>(std::strtol(value.c_str() + 7, nullptr, 10)), 0};
        } else if (value.compare(0, 5, "axis:") == 0) {
          // In "axis:3:-" the last colon is followed by '-', giving -1, and strtol stops at that
          // colon with 3. In "axis:3" the only colon is followed by '3', so the sign is 1.
          const size_t colon = value.rfind(':');
          const int32_t sign = colon + 1 < value.size() && value[colon + 1] == '-' ? -1 : 1;
          pad = Pad{KVU_GENESIS_PAD_AXIS, static_cast<int32_t>(std::strtol(value.c_str() + 5, nullptr, 10)), sign};
        }
      }
    }
  }
}

void ensure(const char* path) {
  if (!s_init) kvu_genesis_binds_init(path);
}

// A null or empty path still means a real file, in the working folder, for reading and for
// writing.
const char* file_of(const char* path) { return path && *path ? path : "settings.ini"; }

// The key a line sets ("key.Up"), or empty.
std::string line_key(const std::string& line) {
  // "# key.Up = 1" gives "# key.Up", which equals no key, so write_player leaves commented-out
  // lines alone.
  const size_t a = lead(line);
  const size_t eq = line.find('=', a);
  if (eq == std::string::npos) return std::string();
  size_t k = eq;
  while (k > a && (line[k - 1] == ' ' || line[k - 1] == '\t')) --k;
  return line.substr(a, k - a);
}

// The player's 24 lines replace their keys' first lines in the section
// (later lines of the same key go, or the next read would take them and
// lose the change); missing ones follow the section's last non-blank line.
void write_player(const char* path, int p) {
  std::string old;
  std::string why;
  if (launcher_ini_read_file(path, &old, &why) < 0) {
    std::fprintf(stderr, "[genesis_binds] %s; it is left as it is\n", why.c_str());
    return;
  }
  std::vector<std::string> lines = split_lines(old);
  // Each pair holds the key to look for and the full line to put in its place.
  std::vector<std::pair<std::string, std::string>> mine;
  for (int b = 0; b < B; ++b) {
    const std::string k = std::string("key.") + kGenKeyName[b];
    mine.push_back({k, k + " = " + std::to_string(s_key[p][b])});
  }
  for (int b = 0; b < B; ++b) {
    const Pad& pad = s_pad[p][b];
    // An unbound control gets a line as well; without it the next load would bring the default
    // back.
    std::string v = "none";
    if (pad.kind == KVU_GENESIS_PAD_BUTTON) v = "button:" + std::to_string(pad.index);
    if (pad.kind == KVU_GENESIS_PAD_AXIS) v = "axis:" + std::to_string(pad.index) + ":" + (pad.sign < 0 ? "-" : "+");
    const std::string k = std::string("pad.") + kGenKeyName[b];
    mine.push_back({k, k + " = " + v});
  }
  const std::string header = "[input.p" + std::to_string(p + 1) + "]";
  size_t start = lines.size();
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i].compare(lead(lines[i]), header.size(), header) == 0) {
      start = i;
      break;
    }
  if (start == lines.size()) {
    // A blank line parts the new section from the text before it, unless the file is empty or
    // already ends in one.
    if (!lines.empty() && !lines.back().empty()) lines.push_back("");
    lines.push_back(header);
    for (const auto& m : mine) lines.push_back(m.second);
  } else {
    // The section runs up to the next line that starts with '[' or to the end of the file.
    size_t end = start + 1;
    while (end < lines.size() && lines[end].compare(lead(lines[end]), 1, "[") != 0) ++end;
    // Edited as a copy, so that start and end stay valid until the old lines are swapped for the
    // new.
    std::vector<std::string> body(lines.begin() + static_cast<long>(start) + 1, lines.begin() + static_cast<long>(end));
    std::vector<std::string> missing;
    for (const auto& m : mine) {
      bool placed = false;
      for (size_t i = 0; i < body.size();) {
        if (line_key(body[i]) != m.first) {
          ++i;
          continue;
        }
        if (!placed) {
          body[i++] = m.second;
          placed = true;
        } else {
          // The index stays put here, because erasing moves the next line into this place.
          body.erase(body.begin() + static_cast<long>(i));
        }
      }
      if (!placed) missing.push_back(m.second);
    }
    // Trailing blank lines stay behind the added ones, which keeps the gap before the next
    // section: with three lines, the last of them blank, the insert goes at 2.
    size_t last = body.size();
    while (last > 0 && trim(body[last - 1]).empty()) --last;
    body.insert(body.begin() + static_cast<long>(last), missing.begin(), missing.end());
    lines.erase(lines.begin() + static_cast<long>(start) + 1, lines.begin() + static_cast<long>(end));
    lines.insert(lines.begin() + static_cast<long>(start) + 1, body.begin(), body.end());
  }
  launcher_ini_write_lines(path, lines, "genesis_binds");
}

}  // namespace

int kvu_genesis_binds_init(const char* path) {
  for (int p = 0; p < P; ++p) player_defaults(p);
  // Set even if the read below fails, so ensure does not try the file again on every call.
  s_init = true;
  std::string text;
  if (launcher_ini_read_file(file_of(path), &text) != 1) return 0;
  read_text(text);
  return 1;
}

int32_t kvu_genesis_binds_get_key(const char* path, int player, int button) {
  ensure(path);
  return ok(player, button) ? s_key[player][button] : 0;
}

void kvu_genesis_binds_get_pad(const char* path, int player, int button, int32_t* kind, int32_t* index,
                               int32_t* sign) {
  ensure(path);
  const Pad pad = ok(player, button) ? s_pad[player][button] : Pad{};
  if (kind) *kind = pad.kind;
  if (index) *index = pad.index;
  if (sign) *sign = pad.sign;
}

void kvu_genesis_binds_set_key(const char* path, int player, int button, int32_t key) {
  if (!ok(player, button)) return;
  ensure(path);
  s_key[player][button] = key;
  write_player(file_of(path), player);
}

void kvu_genesis_binds_set_pad(const char* path, int player, int button, int32_t kind, int32_t index, int32_t sign) {
  if (!ok(player, button)) return;
  ensure(path);
  // A sign of 0 on an axis becomes 1. Memory then holds the same value a later read of the file
  // would give.
  s_pad[player][button] = Pad{kind, index, kind == KVU_GENESIS_PAD_AXIS ? (sign < 0 ? -1 : 1) : 0};
  write_player(file_of(path), player);
}

int32_t kvu_genesis_binds_default_key(int player, int button) {
  if (button < 0 || button >= B) return 0;
  return player == 0 ? kGenDefaultKeyP1[button] : player == 1 ? kGenDefaultKeyP2[button] : 0;
}

void kvu_genesis_binds_reset(const char* path, int player) {
  if (player < 0 || player >= P) return;
  // Load first: if init ran only afterwards, it would fill the tables again over this reset.
  ensure(path);
  player_defaults(player);
  write_player(file_of(path), player);
}
