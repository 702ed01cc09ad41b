// The PlayStation keyboard binds and keybinds.ini.
#include "launcher/psx_binds.h"

#include <SDL.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/kb_profiles.h"
#include "launcher/launcher_ini.h"
#include "platform/file.h"

// Keeps a primary and an alternate key for each input of each seat in static tables and mirrors
// them to an ini file. The first access loads the file over the defaults; later changes update the
// tables and then write the file, so callers need no load or save of their own. A profile is the
// same text with one seat's section, read into scratch rows before the tables are touched. The
// adapters at the end pass these calls on to the keyboard-profile code. The order of these names
// is the input index shared by the defaults, the tables and the adapters.
const char* const kPsxKbKeyName[KVU_PSX_INPUTS] = {
    "up",    "down",  "left",  "right",  "triangle", "circle",  "cross",   "square",
    "l1",    "l2",    "r1",    "r2",     "l3",       "r3",      "start",   "select",
    "ls_up", "ls_down", "ls_left", "ls_right", "rs_up", "rs_down", "rs_left", "rs_right",
};

namespace {

constexpr int S = KVU_PSX_SEATS;
constexpr int N = KVU_PSX_INPUTS;
constexpr size_t kLineMax = 255;
// Mouse buttons 1 to 5 are stored as 513 to 517, above SDL's scancodes, so one integer holds
// either a key or a button, and 0 means unbound.
constexpr int kMouseFirst = 513;
constexpr int kMouseLast = 517;

using Seats = int32_t[S][N];

// SDL scancodes: Up 82, Down 81, Left 80, Right 79, A 4, S 22, X 27, Z 29,
// Q 20, E 8, W 26, R 21, T 23, Y 28, Return 40, Right Shift 229. The arrows
// drive both the d-pad and the left stick; the right stick is unbound.
constexpr int32_t kPsxDefaults[N] = {82, 81, 80, 79, 4,  22, 27, 29, 20, 8,  26, 21,
                                     23, 28, 40, 229, 82, 81, 80, 79, 0, 0, 0, 0};

// triangle, circle, cross, square, l1, r1 and the eight stick directions:
// a file that sets none of them is empty or from before the sticks.
constexpr bool kCore[N] = {false, false, false, false, true,  true,  true,  true,  true,  false, true, false,
                           false, false, false, false, true,  true,  true,  true,  true,  true,  true, true};

// Rows are seats and columns are inputs. The contents count only once s_psx_binds_init is true, so
// the calls that read or change them go through ensure first.
Seats s_psx_binds;
Seats s_psx_binds_alt;
Seats s_host_defaults;
int s_host_players = 0;
bool s_psx_binds_init = false;

const char* file_of(const char* path) { return path && *path ? path : "keybinds.ini"; }
bool seat_ok(int seat) { return seat >= 0 && seat < S; }
bool input_ok(int input) { return input >= 0 && input < N; }

// Host rows replace the built-in keys for the first s_host_players seats. A 0 in such a row means
// no key; it does not fall back to kPsxDefaults.
int32_t seat_default(int seat, int input) {
  return seat < s_host_players ? s_host_defaults[seat][input] : kPsxDefaults[input];
}

void fill_defaults(Seats prim, Seats alt) {
  for (int p = 0; p < S; ++p)
    for (int i = 0; i < N; ++i) {
      prim[p][i] = seat_default(p, i);
      alt[p][i] = 0;
    }
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string s) {
  for (char& c : s) c = lower(c);
  return s;
}

std::string trimmed(const std::string& s) {
  const size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return std::string();
  const size_t b = s.find_last_not_of(" \t\r");
  return s.substr(a, b - a + 1);
}

// The seat a "[player1]" .. "[player5]" header names, or -1 for any other
// header (the runtime's [guncon] among them).
int header_seat(const std::string& line) {
  // The caller has checked the opening bracket, so close is at least 1. For "[Player3]" it is 8,
  // the seven characters between become "player3", and '3' - '1' gives seat 2. Without a closing
  // bracket the rest of the line is the name.
  const size_t close = line.find(']');
  const std::string name = lowered(trimmed(line.substr(1, close == std::string::npos ? std::string::npos : close - 1)));
  // The digit range is fixed here while the result indexes arrays of S seats, so the two must
  // change together.
  if (name.size() == 7 && name.compare(0, 6, "player") == 0 && name[6] >= '1' && name[6] <= '5') return name[6] - '1';
  return -1;
}

// fn gets offsets, with end just before the newline. A last line without a newline is still passed
// on, a final newline adds no empty line, and empty text makes no call.
template <typename Fn>
void for_each_line(const std::string& text, Fn&& fn) {
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    fn(at, end);
    at = end + 1;
  }
}

// Reads the seats of a file's text over prim and alt; present[p] is set for
// each seat the file has a section for. Returns the lines that set a core
// input. Lines are cut at 255 bytes; a line without "=", an unknown input
// or an unknown key name is passed over.
struct ParseNotes {
  int passed_over = 0;  // lines under a seat that set no input
  int repeated = 0;     // seat headers met a second time
};

// The caller must fill prim and alt and zero present, since only what the file names is written.
// The result counts lines, not bound keys: "cross = None" adds to it too.
int parse_ini(const std::string& text, Seats prim, Seats alt, bool present[S], ParseNotes* notes = nullptr) {
  ParseNotes scratch;
  if (!notes) notes = &scratch;
  int core = 0;
  int seat = -1;
  for_each_line(text, [&](size_t at, size_t end) {
    const std::string line = trimmed(text.substr(at, std::min(end - at, kLineMax)));
    if (line.empty() || line[0] == '#' || line[0] == ';') return;
    if (line[0] == '[') {
      seat = header_seat(line);
      if (seat >= 0 && present[seat]) ++notes->repeated;
      if (seat >= 0) present[seat] = true;
      return;
    }
    if (seat < 0) return;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) {
      ++notes->passed_over;
      return;
    }
    const std::string name = lowered(trimmed(line.substr(0, eq)));
    const std::string value = line.substr(eq + 1);
    // "cross = Z, Space" splits into primary and alternate. Without a comma the second name is
    // empty, which reads as 0 and clears an alternate set earlier.
    const size_t comma = value.find(',');
    const std::string a = trimmed(value.substr(0, comma));
    const std::string b = comma == std::string::npos ? std::string() : trimmed(value.substr(comma + 1));
    bool known = false;
    for (int i = 0; i < N; ++i) {
      if (name != kPsxKbKeyName[i]) continue;
      // A key name that is not recognised yields 0, so the input ends up unbound while the line
      // still counts as known.
      prim[seat][i] = kvu_psx_key_from_name(a.c_str());
      alt[seat][i] = kvu_psx_key_from_name(b.c_str());
      if (kCore[i]) ++core;
      known = true;
    }
    if (!known) ++notes->passed_over;
  });
  return core;
}

// file_seat is only the number for the header and need not be the seat the rows came from. An
// unbound primary is written as None, which keeps the alternate in second place.
void append_seat(std::string* out, int file_seat, const int32_t* prim, const int32_t* alt) {
  char line[160];
  std::snprintf(line, sizeof line, "[player%d]\n", file_seat + 1);
  *out += line;
  for (int i = 0; i < N; ++i) {
    if (alt[i] != 0)
      std::snprintf(line, sizeof line, "%-9s = %s, %s\n", kPsxKbKeyName[i], kvu_psx_key_name(prim[i]),
                    kvu_psx_key_name(alt[i]));
    else
      std::snprintf(line, sizeof line, "%-9s = %s\n", kPsxKbKeyName[i], kvu_psx_key_name(prim[i]));
    *out += line;
  }
}

bool write_text(const char* path, const std::string& text) {
  std::string error;
  if (plat_file_replace_atomic(path, text.data(), text.size(), nullptr, &error) == 1) return true;
  std::fprintf(stderr, "[psx_binds] cannot write %s (%s); the change is kept until the launcher closes\n", path,
               error.c_str());
  return false;
}

// The whole file: the header, the five seats, then every section of the
// old file that is not a seat's (the runtime's [guncon] binds), as it stood.
void write_ini(const char* path) {
  std::string old;
  std::string why;
  // After a failed read the sections to carry over are unknown, and a rewrite would lose them, so
  // nothing is written.
  if (launcher_ini_read_file(path, &old, &why) < 0) {
    std::fprintf(stderr, "[psx_binds] %s; it is left as it is\n", why.c_str());
    return;
  }
  if (s_host_players > 0) {
    // Only the host's seats, key by key; the rest of the file stays.
    for (int p = 0; p < s_host_players; ++p) {
      char section[16];
      std::snprintf(section, sizeof section, "player%d", p + 1);
      for (int i = 0; i < N; ++i) {
        std::string value = kvu_psx_key_name(s_psx_binds[p][i]);
        if (s_psx_binds_alt[p][i] != 0) value += std::string(", ") + kvu_psx_key_name(s_psx_binds_alt[p][i]);
        // Stops at the first failed write; entries written before it are not undone here.
        if (!launcher_ini_kv_write(path, section, kPsxKbKeyName[i], value.c_str())) return;
      }
    }
    return;
  }
  std::string out =
      "# Tavrun Keyboard Keybinds (keyboard -> DualShock).\n"
      "# Written by kelvane-ui's launcher (psx_keybinds-compatible format);\n"
      "# also read/regenerated by the game's own runtime. Edit values and\n"
      "# restart, or rebind live in the launcher's Controls page.\n"
      "# Use SDL key names, or \"None\" to leave an input unbound.\n"
      "\n";
  for (int p = 0; p < S; ++p) {
    append_seat(&out, p, s_psx_binds[p], s_psx_binds_alt[p]);
    out += "\n";
  }
  // Starts false, so the old header comment and anything else above the first section is dropped
  // and not doubled under the new one. From then on a seat's header turns copying off, because the
  // seats were just written from the tables, and another header turns it on.
  bool keep = false;
  for_each_line(old, [&](size_t at, size_t end) {
    size_t stop = end;
    while (stop > at && old[stop - 1] == '\r') --stop;
    const std::string line = old.substr(at, stop - at);
    // A header as the reader sees it: in the line's first 255 bytes.
    const std::string t = trimmed(line.substr(0, kLineMax));
    if (!t.empty() && t[0] == '[') keep = header_seat(t) < 0;
    if (!keep) return;
    out += line;
    out += '\n';
  });
  write_text(path, out);
}

// path decides what is loaded only on the first use; a later call with another path works on the
// binds already in memory.
void ensure(const char* path) {
  if (!s_psx_binds_init) kvu_psx_binds_init(path);
}

// One seat's row of a profile: the requested seat's section, else
// [player1], over that seat's defaults. False when the file cannot be
// read, has neither section, or sets no core input.
bool read_profile_row(const char* profile_path, int seat, int32_t prim[N], int32_t alt[N]) {
  std::string text;
  if (launcher_ini_read_file(profile_path, &text) != 1) return false;
  Seats p, a;
  bool present[S] = {};
  fill_defaults(p, a);
  if (parse_ini(text, p, a, present) == 0) return false;
  // For seat 2, a file with [player3] uses that section, one with only [player1] uses the first,
  // and one with only [player4] gives -1 and fails.
  const int from = present[seat] ? seat : present[0] ? 0 : -1;
  if (from < 0) return false;
  std::memcpy(prim, p[from], sizeof p[from]);
  std::memcpy(alt, a[from], sizeof a[from]);
  return true;
}

bool profile_args_ok(int seat, const char* profile_path) { return seat_ok(seat) && profile_path && *profile_path; }

}  // namespace

// Never returns null: 0, values out of range and scancodes without a name come back as "None",
// which kvu_psx_key_from_name reads as 0.
const char* kvu_psx_key_name(int32_t key) {
  static const char* const kMouseNames[] = {"Mouse1", "Mouse2", "Mouse3", "Mouse4", "Mouse5"};
  if (key >= kMouseFirst && key <= kMouseLast) return kMouseNames[key - kMouseFirst];
  if (key <= 0 || key >= SDL_NUM_SCANCODES) return "None";
  const char* n = SDL_GetScancodeName(static_cast<SDL_Scancode>(key));
  return n && *n ? n : "None";
}

int32_t kvu_psx_key_from_name(const char* name) {
  if (!name || !*name) return 0;
  const SDL_Scancode sc = SDL_GetScancodeFromName(name);
  if (sc != SDL_SCANCODE_UNKNOWN) return static_cast<int32_t>(sc);
  const std::string n = lowered(name);
  if (n.size() > 31) return 0;
  static const struct {
    const char* name;
    int32_t key;
  } kFallback[] = {
      {"enter", 40},  {"return", 40},  {"tab", 43},    {"space", 44},   {"backslash", 49}, {"escape", 41},
      {"esc", 41},    {"backspace", 42}, {"lctrl", 224}, {"lshift", 225}, {"lalt", 226},     {"rctrl", 228},
      {"rshift", 229}, {"ralt", 230},   {"none", 0},    {"lmb", 513},    {"mmb", 514},      {"rmb", 515},
  };
  for (const auto& f : kFallback)
    if (n == f.name) return f.key;
  // "mouse3" gives 512 + 3 = 515, the same code as "rmb". An unknown name gives 0, just as "none"
  // does.
  if (n.size() == 6 && n.compare(0, 5, "mouse") == 0 && n[5] >= '1' && n[5] <= '5') return 512 + (n[5] - '0');
  return 0;
}

// Copies the table, so the caller need not keep it. A null table or a count outside 1 to S goes
// back to the built-in keys. Entries outside 1 to 511 become 0, mouse codes among them.
void kvu_psx_binds_host_defaults(const int32_t (*table)[KVU_PSX_INPUTS], int count) {
  s_host_players = 0;
  if (table && count >= 1 && count <= S) {
    for (int p = 0; p < count; ++p)
      for (int i = 0; i < N; ++i) s_host_defaults[p][i] = table[p][i] >= 1 && table[p][i] <= 511 ? table[p][i] : 0;
    s_host_players = count;
  }
  // Makes the next access load the file again over the new defaults.
  s_psx_binds_init = false;
}

void kvu_psx_binds_init(const char* path) {
  path = file_of(path);
  // Set before the outcome is known, so an unreadable file is reported once and not tried again at
  // each lookup.
  s_psx_binds_init = true;
  fill_defaults(s_psx_binds, s_psx_binds_alt);
  std::string text;
  std::string why;
  const int r = launcher_ini_read_file(path, &text, &why);
  if (r < 0) {
    // The player's file stays; the defaults serve until it can be read.
    std::fprintf(stderr, "[psx_binds] %s; using the default keys\n", why.c_str());
    return;
  }
  if (r == 0) {
    write_ini(path);
    return;
  }
  bool present[S] = {};
  ParseNotes notes;
  const int core = parse_ini(text, s_psx_binds, s_psx_binds_alt, present, &notes);
  if (notes.passed_over > 0)
    std::fprintf(stderr, "[psx_binds] %s: %d line(s) under a player name no input; passed over\n", path,
                 notes.passed_over);
  if (notes.repeated > 0)
    std::fprintf(stderr, "[psx_binds] %s: a player section appears again; its later lines win\n", path);
  // With host defaults the file is taken as it stands: a seat with no keys stays so, and a file
  // without core inputs is not rewritten.
  if (s_host_players > 0) return;
  if (core > 0) {
    for (int p = 0; p < S; ++p) {
      // The defaults were filled in first, so a seat is all zero here only when the file itself
      // unbinds each primary key. It then gets the built-in keys back in memory; the file is not
      // written.
      bool unbound = true;
      for (int i = 0; i < N; ++i) unbound = unbound && s_psx_binds[p][i] == 0;
      if (unbound)
        for (int i = 0; i < N; ++i) s_psx_binds[p][i] = kPsxDefaults[i];
    }
    return;
  }
  std::fprintf(stderr, "[psx_binds] %s binds no face button, shoulder or stick; writing the default keys\n", path);
  // Parsing may already have changed inputs outside the core set, such as start, so the tables are
  // filled afresh before the write.
  fill_defaults(s_psx_binds, s_psx_binds_alt);
  write_ini(path);
}

int32_t kvu_psx_binds_get(const char* path, int seat, int input) {
  return kvu_psx_binds_get_slot(path, seat, input, 0);
}

void kvu_psx_binds_set(const char* path, int seat, int input, int32_t key) {
  kvu_psx_binds_set_slot(path, seat, input, 0, key);
}

// Slot 1 is the alternate and any other number the primary. A bad seat or input gives 0, the same
// as unbound, before the file is touched.
int32_t kvu_psx_binds_get_slot(const char* path, int seat, int input, int slot) {
  if (!seat_ok(seat) || !input_ok(input)) return 0;
  ensure(path);
  return slot == 1 ? s_psx_binds_alt[seat][input] : s_psx_binds[seat][input];
}

void kvu_psx_binds_set_slot(const char* path, int seat, int input, int slot, int32_t key) {
  if (!seat_ok(seat) || !input_ok(input)) return;
  ensure(path);
  int32_t& mine = slot == 1 ? s_psx_binds_alt[seat][input] : s_psx_binds[seat][input];
  int32_t& other = slot == 1 ? s_psx_binds[seat][input] : s_psx_binds_alt[seat][input];
  mine = key;
  // One key may not fill both slots of an input: with 29 as primary, setting slot 1 to 29 leaves
  // the primary at 0. The same key on another input or seat stays.
  if (key != 0 && other == key) other = 0;
  write_ini(file_of(path));
}

void kvu_psx_binds_save(const char* path) {
  ensure(path);
  write_ini(file_of(path));
}

void kvu_psx_binds_reset(const char* path, int seat) {
  if (!seat_ok(seat)) return;
  ensure(path);
  for (int i = 0; i < N; ++i) {
    s_psx_binds[seat][i] = seat_default(seat, i);
    s_psx_binds_alt[seat][i] = 0;
  }
  write_ini(file_of(path));
}

// Needs no loaded file. Alternates have no defaults, hence 0 for slot 1.
int32_t kvu_psx_binds_default_key(int seat, int input, int slot) {
  if (!seat_ok(seat) || !input_ok(input) || slot == 1) return 0;
  return seat_default(seat, input);
}

int kvu_psx_binds_is_default(const char* path, int seat) {
  if (!seat_ok(seat)) return 0;
  ensure(path);
  for (int i = 0; i < N; ++i)
    if (s_psx_binds[seat][i] != seat_default(seat, i) || s_psx_binds_alt[seat][i] != 0) return 0;
  return 1;
}

int kvu_psx_binds_load_profile(const char* path, int seat, const char* profile_path) {
  if (!profile_args_ok(seat, profile_path)) return 0;
  ensure(path);
  int32_t prim[N], alt[N];
  // Reads into local rows first, so a profile that fails leaves both the seat's binds and the ini
  // file as they were.
  if (!read_profile_row(profile_path, seat, prim, alt)) return 0;
  std::memcpy(s_psx_binds[seat], prim, sizeof prim);
  std::memcpy(s_psx_binds_alt[seat], alt, sizeof alt);
  write_ini(file_of(path));
  return 1;
}

int kvu_psx_binds_save_profile(const char* path, int seat, const char* profile_path) {
  if (!profile_args_ok(seat, profile_path)) return 0;
  ensure(path);
  std::string out =
      "# tavrun keyboard profile: one player's keys (keyboard -> DualShock).\n"
      "# The file name is the profile's name. Values are SDL key names, which\n"
      "# name a key by its place on the keyboard; \"None\" leaves an input\n"
      "# unbound; a second name after a comma is the alternate key.\n"
      "\n";
  // Passing 0 writes the section as [player1] whichever seat is saved; read_profile_row falls back
  // to that section, so the profile can be loaded into another seat.
  append_seat(&out, 0, s_psx_binds[seat], s_psx_binds_alt[seat]);
  return write_text(profile_path, out) ? 1 : 0;
}

// Both slots of each input must agree. Inputs the profile leaves out are compared as defaults,
// because that is how it would load.
int kvu_psx_binds_matches_profile(const char* path, int seat, const char* profile_path) {
  if (!profile_args_ok(seat, profile_path)) return 0;
  ensure(path);
  int32_t prim[N], alt[N];
  if (!read_profile_row(profile_path, seat, prim, alt)) return 0;
  return std::memcmp(prim, s_psx_binds[seat], sizeof prim) == 0 && std::memcmp(alt, s_psx_binds_alt[seat], sizeof alt) == 0
             ? 1
             : 0;
}

// Parses the file again into scratch tables and compares its primary keys with those in memory; 0
// also covers a file that cannot be read or sets no core input. Under host defaults only the
// host's seats are compared, as only those are written.
int kvu_psx_binds_check_saved(const char* path) {
  ensure(path);
  std::string text;
  if (launcher_ini_read_file(file_of(path), &text) != 1) return 0;
  Seats p, a;
  bool present[S] = {};
  fill_defaults(p, a);
  if (parse_ini(text, p, a, present) == 0) return 0;
  const int seats = s_host_players > 0 ? s_host_players : S;
  for (int s = 0; s < seats; ++s)
    if (!present[s] || std::memcmp(p[s], s_psx_binds[s], sizeof p[s]) != 0) return 0;
  return 1;
}

// ---- The keyboard-profile adapter ------------------------------------------

namespace {

// context is the path of the ini file. The adapter argument goes unused, since the binds are in
// statics.
int32_t kbp_get(const KvuKbProfileAdapter*, const char* context, int seat, int input, int slot) {
  return kvu_psx_binds_get_slot(context, seat, input, slot);
}
int32_t kbp_def(const KvuKbProfileAdapter*, int seat, int input, int slot) {
  return kvu_psx_binds_default_key(seat, input, slot);
}
// keys holds pairs: input 4 has its primary at keys[8] and its alternate at keys[9]. Each of the
// three calls writes the file, so one apply costs three writes per input.
void kbp_apply(const KvuKbProfileAdapter*, const char* context, int seat, const int32_t* keys) {
  for (int i = 0; i < N; ++i) {
    kvu_psx_binds_set_slot(context, seat, i, 1, 0);
    kvu_psx_binds_set_slot(context, seat, i, 0, keys[2 * i]);
    kvu_psx_binds_set_slot(context, seat, i, 1, keys[2 * i + 1]);
  }
}
void kbp_reset(const KvuKbProfileAdapter*, const char* context, int seat) { kvu_psx_binds_reset(context, seat); }
int kbp_save_file(const KvuKbProfileAdapter*, const char* context, int seat, const char* path) {
  return kvu_psx_binds_save_profile(context, seat, path);
}
int kbp_load_file(const KvuKbProfileAdapter*, const char* context, int seat, const char* path) {
  return kvu_psx_binds_load_profile(context, seat, path);
}
int kbp_matches_file(const KvuKbProfileAdapter*, const char* context, int seat, const char* path) {
  return kvu_psx_binds_matches_profile(context, seat, path);
}
int kbp_is_default(const KvuKbProfileAdapter*, const char* context, int seat) {
  return kvu_psx_binds_is_default(context, seat);
}

const KvuKbProfileAdapter kPsxAdapter = {
    "psx",   "TAVRUN_KEYBOARD_PROFILES_DIR", "tavrun/keyboard-profiles", nullptr, S, N, 2, kPsxKbKeyName,
    kbp_get, kbp_def, kbp_apply, kbp_reset, kbp_save_file, kbp_load_file, kbp_matches_file, kbp_is_default};
// Has the same callbacks as the psx entry and therefore shares its tables; a change made through
// one shows through the other.
const KvuKbProfileAdapter kPs2Adapter = {
    "ps2",   nullptr, nullptr,   nullptr,   S, N, 2, kPsxKbKeyName,
    kbp_get, kbp_def, kbp_apply, kbp_reset, kbp_save_file, kbp_load_file, kbp_matches_file, kbp_is_default};

}  // namespace

// The match is exact and case-sensitive. The result points at static data, so it stays valid and
// must not be freed.
const KvuKbProfileAdapter* kvu_psx_kb_adapter(const char* runner) {
  if (!runner) return nullptr;
  if (std::strcmp(runner, "psx") == 0) return &kPsxAdapter;
  if (std::strcmp(runner, "ps2") == 0) return &kPs2Adapter;
  return nullptr;
}
