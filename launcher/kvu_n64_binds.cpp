// The N64 controls in input.cfg.
#include "launcher/kvu_n64_binds.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "launcher/launcher_ini.h"
#include "platform/file.h"

// Holds a kind and a code for each slot of each input on two devices, and keeps them in a file of
// one bind per line. Loading fills in the defaults, remembers the path and lays the file's valid
// lines over the table. A set or a reset changes the table, and save then builds the whole file
// anew from it. Since the path is remembered, the path given to later calls has no effect until
// init loads again. These names share their order with the rows of both default tables. Labels are
// made from kind and code alone, without the table.
const char* const kN64InputKey[KVU_N64_INPUTS] = {
    "A",        "B",     "Z", "START", "DPAD_UP", "DPAD_DOWN", "DPAD_LEFT", "DPAD_RIGHT",  "L",
    "R",        "C_UP",  "C_DOWN", "C_LEFT", "C_RIGHT", "STICK_UP", "STICK_DOWN", "STICK_LEFT", "STICK_RIGHT"};

namespace {

constexpr int D = KVU_N64_DEVICES;
constexpr int I = KVU_N64_INPUTS;
constexpr int S = KVU_N64_SLOTS;
constexpr size_t kLineMax = 255;

struct Bind {
  int32_t kind, code;
};
// The code is -1 because 0 is a real button and a real axis number.
constexpr Bind kNone = {KVU_N64_NONE, -1};

constexpr Bind K(int32_t key) { return {KVU_N64_KEY, key}; }
constexpr Bind Btn(int32_t b) { return {KVU_N64_BUTTON, b}; }
constexpr Bind Ap(int32_t a) { return {KVU_N64_AXIS_POS, a}; }
constexpr Bind An(int32_t a) { return {KVU_N64_AXIS_NEG, a}; }

// X Z, Left Shift/Space, Return/keypad Enter, the arrows, Q E, I K J L,
// W S A D.
constexpr Bind kN64DefaultsKb[I][S] = {
    {K(27), kNone}, {K(29), kNone}, {K(225), K(44)}, {K(40), K(88)}, {K(82), kNone}, {K(81), kNone},
    {K(80), kNone}, {K(79), kNone}, {K(20), kNone},  {K(8), kNone},  {K(12), kNone}, {K(14), kNone},
    {K(13), kNone}, {K(15), kNone}, {K(26), kNone},  {K(22), kNone}, {K(4), kNone},  {K(7), kNone}};
// South, east, the triggers, start, the d-pad, the shoulders, the right
// stick for C and the left stick for the stick.
constexpr Bind kN64DefaultsPad[I][S] = {
    {Btn(0), kNone},  {Btn(1), kNone},  {Ap(4), Ap(5)},  {Btn(6), kNone}, {Btn(11), kNone}, {Btn(12), kNone},
    {Btn(13), kNone}, {Btn(14), kNone}, {Btn(9), kNone}, {Btn(10), kNone}, {An(3), kNone},  {Ap(3), kNone},
    {An(2), kNone},   {Ap(2), kNone},   {An(1), kNone},  {Ap(1), kNone},  {An(0), kNone},   {Ap(0), kNone}};

const char* const kDeviceName[D] = {"kb", "pad"};
// The position in this list is the bind's kind: parse_line stores it and save looks the word up by
// it, so reordering would change what saved lines mean.
const char* const kField[8] = {"none", "key", "button", "axis+", "axis-", "joybtn", "joyaxis+", "joyaxis-"};

Bind s_binds[D][I][S];
bool s_init = false;
std::string s_path;

// Does no range check of its own; callers test with in_range or loop within the limits.
const Bind& default_of(int d, int i, int s) { return d == 0 ? kN64DefaultsKb[i][s] : kN64DefaultsPad[i][s]; }

bool in_range(int d, int i, int s) { return d >= 0 && d < D && i >= 0 && i < I && s >= 0 && s < S; }

const char* file_of(const char* path) { return path && *path ? path : "input.cfg"; }

void parse_line(const std::string& line) {
  const size_t eq = line.find('=');
  if (eq == std::string::npos) return;
  const std::string key = line.substr(0, eq);
  const size_t first = key.find('.');
  const size_t last = key.rfind('.');
  // Two separate dots are needed. In "pad.C_UP.0" they stand at 3 and 8, so the input is the four
  // characters from 4. Blanks are not trimmed, so "pad.A.0 = none" is dropped for its slot text "0
  // ".
  if (first == std::string::npos || first == last) return;
  const std::string dev = key.substr(0, first);
  const std::string input = key.substr(first + 1, last - first - 1);
  const std::string slot_text = key.substr(last + 1);
  int d = -1, i = -1;
  for (int k = 0; k < D; ++k)
    if (dev == kDeviceName[k]) d = k;
  for (int k = 0; k < I; ++k)
    if (input == kN64InputKey[k]) i = k;
  if (d < 0 || i < 0 || (slot_text != "0" && slot_text != "1")) return;
  const int s = slot_text[0] - '0';
  const std::string value = line.substr(eq + 1);
  // Stays as it is for "none". A malformed value returns before the table is touched, so the bind
  // already there is kept.
  Bind b = kNone;
  if (value != "none") {
    const size_t colon = value.find(':');
    if (colon == std::string::npos || colon + 1 >= value.size()) return;
    const std::string word = value.substr(0, colon);
    const char* digits = value.c_str() + colon + 1;
    char* end = nullptr;
    const long code = std::strtol(digits, &end, 10);
    if (end == digits) return;
    int kind = -1;
    // Starts at 1 because "none" is valid only as the whole value, without a colon and a number.
    for (int k = 1; k < 8; ++k)
      if (word == kField[k]) kind = k;
    if (kind < 0) return;
    b = Bind{kind, static_cast<int32_t>(code)};
  }
  s_binds[d][i][s] = b;
  // A line for slot 0 also clears the alternate, so a default alternate does not linger beside a
  // chosen primary: "pad.Z.0=button:3" alone removes the default axis 5. A line for slot 1 must
  // therefore come after its slot 0 line, as save writes them.
  if (s == 0) s_binds[d][i][1] = kNone;
}

void load(const char* path) {
  // Defaults go in first because the file may leave binds out.
  for (int d = 0; d < D; ++d)
    for (int i = 0; i < I; ++i)
      for (int s = 0; s < S; ++s) s_binds[d][i][s] = default_of(d, i, s);
  s_path = file_of(path);
  // Set before the read, so a missing or unreadable file is not tried again by ensure.
  s_init = true;
  std::string text;
  std::string why;
  const int r = launcher_ini_read_file(s_path.c_str(), &text, &why);
  if (r < 0) std::fprintf(stderr, "[n64_binds] %s; using the default binds\n", why.c_str());
  // A missing file is not an error and is not created here; the first save does that.
  if (r != 1) return;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, std::min(end - at, kLineMax));
    at = end + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    // Only a '#' in the first column marks a comment.
    if (line.empty() || line[0] == '#') continue;
    parse_line(line);
  }
}

void ensure(const char* path) {
  if (!s_init) load(path);
}

// Unbinding a slot whose default is bound is written as "none": left out,
// the next start would give the default back and lose the change.
void save() {
  // Read only to find out whether the file may be replaced. Its text is not used again, so lines
  // added by hand are gone after a save.
  std::string old;
  std::string why;
  if (launcher_ini_read_file(s_path.c_str(), &old, &why) < 0) {
    std::fprintf(stderr, "[n64_binds] %s; it is left as it is\n", why.c_str());
    return;
  }
  std::string out =
      "# brantel input bindings - managed by the launcher's\n"
      "# per-controller rebinding menu. Format: <dev>.<input>.<idx>=<field>\n"
      "#   dev:   kb (keyboard) | pad (controller, shared by all gamepads)\n"
      "#   field: key:<scancode> | button:<n> | axis+:<n> | axis-:<n> | none\n";
  // The longest line, such as "pad.STICK_RIGHT.1=joyaxis+:" with an eleven-character number and
  // the newline, has 39 characters.
  char line[96];
  for (int d = 0; d < D; ++d)
    for (int i = 0; i < I; ++i)
      for (int s = 0; s < S; ++s) {
        const Bind& b = s_binds[d][i][s];
        // The test keeps the kField lookup in range. An empty alternate for kb.A gets no line
        // because its default is empty too, while an emptied one for kb.Z is written as "none",
        // since its default is key 44.
        if (b.kind >= 1 && b.kind <= 7)
          std::snprintf(line, sizeof line, "%s.%s.%d=%s:%d\n", kDeviceName[d], kN64InputKey[i], s, kField[b.kind],
                        b.code);
        else if (b.kind != KVU_N64_NONE || default_of(d, i, s).kind != KVU_N64_NONE)
          std::snprintf(line, sizeof line, "%s.%s.%d=none\n", kDeviceName[d], kN64InputKey[i], s);
        else
          continue;
        out += line;
      }
  std::string error;
  if (plat_file_replace_atomic(s_path.c_str(), out.data(), out.size(), nullptr, &error) != 1)
    std::fprintf(stderr, "[n64_binds] cannot write %s (%s); the change is kept until the launcher closes\n",
                 s_path.c_str(), error.c_str());
}

}  // namespace

void kvu_n64_binds_init(const char* path) { load(path); }

void kvu_n64_binds_get(const char* path, int device, int input, int slot, int32_t* kind, int32_t* code) {
  // Set before the range check, so a call out of range still hands back an unbound slot.
  if (kind) *kind = 0;
  if (code) *code = -1;
  if (!in_range(device, input, slot)) return;
  ensure(path);
  if (kind) *kind = s_binds[device][input][slot].kind;
  if (code) *code = s_binds[device][input][slot].code;
}

void kvu_n64_binds_set(const char* path, int device, int input, int slot, int32_t kind, int32_t code) {
  if (!in_range(device, input, slot)) return;
  ensure(path);
  // No other bind is cleared, so one key or button may serve several inputs.
  s_binds[device][input][slot] = Bind{kind, code};
  save();
}

void kvu_n64_binds_default(int device, int input, int slot, int32_t* kind, int32_t* code) {
  // Uses the constant tables only, so asking for a default never loads the file.
  const Bind b = in_range(device, input, slot) ? default_of(device, input, slot) : kNone;
  if (kind) *kind = b.kind;
  if (code) *code = b.code;
}

void kvu_n64_binds_reset_device(const char* path, int device) {
  if (device < 0 || device >= D) return;
  // Save writes both devices, so the other one's binds must be loaded before this one is reset.
  ensure(path);
  for (int i = 0; i < I; ++i)
    for (int s = 0; s < S; ++s) s_binds[device][i][s] = default_of(device, i, s);
  save();
}

void kvu_n64_binds_label(int32_t kind, int32_t code, char* out, size_t size) {
  if (!out || size == 0) return;
  // The order is that of SDL's game controller buttons, so code 6 reads "Start".
  static const char* const kButtons[15] = {"A",  "B",  "X",        "Y",          "Back",       "Guide",     "Start", "L3",
                                           "R3", "LB", "RB",       "D-Pad Up",   "D-Pad Down", "D-Pad Left", "D-Pad Right"};
  // The two axis lists differ for the sticks only; a trigger has the same label in either
  // direction.
  static const char* const kAxisPos[6] = {"L-Stick Right", "L-Stick Down", "R-Stick Right", "R-Stick Down", "LT", "RT"};
  static const char* const kAxisNeg[6] = {"L-Stick Left", "L-Stick Up", "R-Stick Left", "R-Stick Up", "LT", "RT"};
  switch (kind) {
    case KVU_N64_KEY: {
      // A code out of range or without an SDL name is shown by number, as in "Key 600".
      const char* n = code > 0 && code < SDL_NUM_SCANCODES ? SDL_GetScancodeName(static_cast<SDL_Scancode>(code)) : "";
      if (n && *n)
        std::snprintf(out, size, "%s", n);
      else
        std::snprintf(out, size, "Key %d", code);
      return;
    }
    case KVU_N64_BUTTON:
      std::snprintf(out, size, "%s", code >= 0 && code < 15 ? kButtons[code] : "Button");
      return;
    case KVU_N64_AXIS_POS:
      std::snprintf(out, size, "%s", code >= 0 && code < 6 ? kAxisPos[code] : "Axis+");
      return;
    case KVU_N64_AXIS_NEG:
      std::snprintf(out, size, "%s", code >= 0 && code < 6 ? kAxisNeg[code] : "Axis-");
      return;
    case KVU_N64_JOY_BUTTON:
      std::snprintf(out, size, "Btn %d", code);
      return;
    case KVU_N64_JOY_AXIS_POS:
      std::snprintf(out, size, "Axis %d+", code);
      return;
    case KVU_N64_JOY_AXIS_NEG:
      std::snprintf(out, size, "Axis %d-", code);
      return;
    default:
      // An unbound slot ends up here, as does an unknown kind. The text is three bytes long, so
      // the buffer needs four to hold it whole.
      std::snprintf(out, size, "\xE2\x80\x94");
  }
}
