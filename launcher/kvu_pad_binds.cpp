// The gamepad-mapping store and input.ini's layout.
#include "launcher/kvu_pad_binds.h"

#include <SDL.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "config/read_limits.h"
#include "launcher/launcher_ini.h"
#include "platform/file.h"

// ---- The pad descriptions ----------------------------------------------

namespace {

const char* const kPsxPadKeyName[24] = {
    "up",     "down",  "left",    "right",    "triangle", "circle",  "cross",   "square",
    "l1",     "l2",    "r1",      "r2",       "l3",       "r3",      "start",   "select",
    "ls_up",  "ls_down", "ls_left", "ls_right", "rs_up",  "rs_down", "rs_left", "rs_right"};
const char* const kPsxPadDefaults[24] = {
    "dpup",         "dpdown",       "dpleft",        "dpright",       "y",       "b",       "a",       "x",
    "leftshoulder", "lefttrigger",  "rightshoulder", "righttrigger",  "leftstick", "rightstick", "start", "back",
    "lefty-",       "lefty+",       "leftx-",        "leftx+",        "righty-", "righty+", "rightx-", "rightx+"};
const char* const kPsxLegacyProbe[] = {"ls_", "rs_", nullptr};
const char kPsxSeed[] =
    "; Tavrun input mapping. PSX buttons are active when any listed\n"
    "; source is pressed. Per-device overrides live in [mapping.<guid>].\n"
    "; [gamepads] lists previously used pads (guid = display name).\n"
    "\n"
    "[controller]\n"
    "enabled = true\n"
    "device = 0\n"
    "deadzone = 3277\n"
    "\n";

const char* const kSnesPadKeyName[12] = {"up", "down", "left", "right", "select", "start",
                                         "a",  "b",    "x",    "y",     "l",      "r"};
const char* const kSnesPadDefaults[12] = {"dpup", "dpdown", "dpleft", "dpright", "back",         "start",
                                          "b",    "a",      "y",      "x",       "leftshoulder", "rightshoulder"};
const char kSnesSeed[] =
    "; corvalen input mapping. A SNES button is active when any listed\n"
    "; source is pressed. Per-device overrides live in [mapping.<guid>],\n"
    "; keyed by SDL joystick GUID so each controller keeps its own layout.\n"
    "; [gamepads] lists previously used pads (guid = display name).\n"
    "\n";

const char* const kN64PadKeyName[18] = {"a",       "b",          "z",          "start",       "dpad_up",   "dpad_down",
                                        "dpad_left", "dpad_right", "l",        "r",           "c_up",      "c_down",
                                        "c_left",  "c_right",    "stick_up",   "stick_down",  "stick_left", "stick_right"};
const char* const kN64PadDefaults[18] = {"a",       "b",       "lefttrigger+", "start",  "dpup",   "dpdown",
                                         "dpleft",  "dpright", "leftshoulder", "rightshoulder", "righty-", "righty+",
                                         "rightx-", "rightx+", "lefty-",       "lefty+", "leftx-", "leftx+"};
const char kN64Seed[] =
    "; dravel input mapping. An N64 input is active when its listed source is\n"
    "; pressed. Per-device overrides live in [mapping.<guid>], keyed by SDL\n"
    "; joystick GUID so each controller keeps its own layout.\n"
    "; [gamepads] lists previously used pads (guid = display name).\n"
    "; Keyboard binds are NOT here \xE2\x80\x94 they stay in the runners' own input.cfg.\n"
    "\n";

const char* const kGbaPadKeyName[20] = {"up",     "down",     "left",     "right",     "a",    "b",    "l",
                                        "r",      "start",    "select",   "up_alt",    "down_alt", "left_alt",
                                        "right_alt", "a_alt", "b_alt",    "l_alt",     "r_alt", "start_alt",
                                        "select_alt"};
const char* const kGbaPadDefaults[20] = {"dpup", "dpdown", "dpleft", "dpright", "a", "b", "leftshoulder",
                                         "rightshoulder", "start", "back"};

}  // namespace

const KvuPadSpec kPsxPadSpec = {kPsxPadKeyName, kPsxPadDefaults, 24, 4, 10, 9, kPsxSeed, kPsxLegacyProbe, 0};
const KvuPadSpec kSnesPadSpec = {kSnesPadKeyName, kSnesPadDefaults, 12, 4, 10, 0, kSnesSeed, nullptr, 0};
const KvuPadSpec kN64PadSpec = {kN64PadKeyName, kN64PadDefaults, 18, 4, 15, 0, kN64Seed, nullptr, 4};
const KvuPadSpec kKvuGbaPadSpec = {kGbaPadKeyName, kGbaPadDefaults, 20, 4, 20, 0, nullptr, nullptr, 0};

// ---- The store ------------------------------------------------------------

namespace {

struct KvuPadMap {
  char guid[KVU_PAD_GUID_MAX + 1];
  char name[KVU_PAD_NAME_MAX + 1];
  bool name_custom;
  int32_t deadzone;
  char values[KVU_PAD_MAX_BUTTONS][KVU_PAD_SOURCE_MAX + 1];
  bool used;
};

// A gamepad past the 16 slots, as the file has it. The store shows and
// edits 16 pads, but the runtime binds every pad of the file up to its own
// bound: a rewrite carries the others' lines through unchanged. Each entry
// is one of the pad's [gamepads] lines or one of its [mapping.<guid>]
// sections (the header and its lines), kept in the store's one buffer.
struct KvuPadUnheld {
  char guid[KVU_PAD_GUID_MAX + 1];  // lower case; empty once the pad took a slot
  bool section;
  size_t at, size;  // in carried_text
};

struct KvuPadStore {
  const KvuPadSpec* pad_desc;
  char base[KVU_PAD_MAX_BUTTONS][KVU_PAD_SOURCE_MAX + 1];
  KvuPadMap maps[KVU_PAD_MAX_MAPS];
  bool loaded;
  char path[KVU_PAD_PATH_MAX + 1];
  std::string carried_text;          // the unheld pads' lines, each ended
  std::vector<KvuPadUnheld> unheld;  // in file order
};

KvuPadStore s_stores[KVU_PAD_MAX_STORES];

constexpr size_t kSectionMax = 95;
constexpr size_t kKeyMax = 31;

int buttons(const KvuPadSpec* pad_desc) { return std::min<int>(pad_desc->count, KVU_PAD_MAX_BUTTONS); }

const char* default_of(const KvuPadSpec* pad_desc, int i) {
  return pad_desc->defaults && pad_desc->defaults[i] ? pad_desc->defaults[i] : "";
}

int clamp_percent(long v) { return v < 0 ? 0 : v > 100 ? 100 : static_cast<int>(v); }

template <size_t N>
void copy_text(char (&dst)[N], const char* src, size_t limit = N - 1) {
  size_t n = src ? std::strlen(src) : 0;
  n = std::min(n, std::min(limit, N - 1));
  if (n) std::memcpy(dst, src, n);
  dst[n] = '\0';
}

void copy_out(char* out, int out_size, const char* text) {
  if (!out || out_size <= 0) return;
  const size_t n = std::min(std::strlen(text), static_cast<size_t>(out_size) - 1);
  std::memcpy(out, text, n);
  out[n] = '\0';
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string s) {
  for (char& c : s) c = lower(c);
  return s;
}

// The blanks of the C locale, as the runtime's reader trims them: a line
// both programs read must begin a section for both or for neither.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string trimmed(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && is_blank(s[a])) ++a;
  while (b > a && is_blank(s[b - 1])) --b;
  return s.substr(a, b - a);
}

// A GUID names a pad only in SDL's own alphabet: a "=", blank or "]" in it
// would read back as another key or another section.
bool guid_ok(const char* guid) {
  if (!guid || !*guid) return false;
  size_t n = 0;
  for (const char* p = guid; *p; ++p, ++n) {
    const char c = *p;
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-' ||
          c == '_'))
      return false;
  }
  return n <= KVU_PAD_GUID_MAX;
}

// A display name stays on its line: control bytes become blanks, and the
// blanks the reader would cut are cut now.
std::string clean_name(const char* name) {
  std::string s = name ? name : "";
  for (char& c : s)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  s = trimmed(s);
  if (s.size() > KVU_PAD_NAME_MAX) s = trimmed(s.substr(0, KVU_PAD_NAME_MAX));
  return s;
}

// A source from the file: its first listed item, lower case, at most 47
// bytes, and "none" or "disabled" for unbound. A ";" or "#" begins a
// comment there, as the runtime reads the file: no source holds either.
void parse_source(const std::string& value, char (&out)[KVU_PAD_SOURCE_MAX + 1]) {
  std::string s = lowered(trimmed(value.substr(0, value.find_first_of(",;#"))));
  if (s.size() > KVU_PAD_SOURCE_MAX) s = trimmed(s.substr(0, KVU_PAD_SOURCE_MAX));
  if (s == "none" || s == "disabled") s.clear();
  copy_text(out, s.c_str());
}

int key_index(const KvuPadSpec* pad_desc, const std::string& key) {
  if (key.size() > kKeyMax) return -1;
  for (int i = 0; i < buttons(pad_desc); ++i)
    if (key == pad_desc->key_names[i]) return i;
  return -1;
}

KvuPadMap* find_map(KvuPadStore* st, const char* guid) {
  for (KvuPadMap& m : st->maps)
    if (m.used && std::strcmp(m.guid, guid) == 0) return &m;
  return nullptr;
}

// A direction bound to another direction's source while that direction
// still holds it goes back to its own default. A repair can make an
// earlier direction's binding repairable in turn (left bound to dpright
// is only a clash once right holds dpright again), so the passes run
// until one changes nothing; otherwise the next start would repair, and
// rewrite, once more. Each change sets a direction to its own default for
// good, so there are at most as many passes as directions.
bool heal_cardinals(const KvuPadSpec* pad_desc, char (*sources)[KVU_PAD_SOURCE_MAX + 1]) {
  const int start = std::max(0, pad_desc->cardinal_start);
  const int end =
      std::min<int32_t>({pad_desc->cardinal_start + pad_desc->cardinal_count, pad_desc->count, int32_t{KVU_PAD_MAX_BUTTONS}});
  bool changed = false;
  for (bool pass_changed = true; pass_changed;) {
    pass_changed = false;
    for (int i = start; i < end; ++i) {
      if (!sources[i][0] || std::strcmp(sources[i], default_of(pad_desc, i)) == 0) continue;
      for (int j = start; j < end; ++j) {
        if (j == i) continue;
        const char* dj = default_of(pad_desc, j);
        if (std::strcmp(dj, sources[i]) == 0 && std::strcmp(sources[j], dj) == 0) {
          copy_text(sources[i], default_of(pad_desc, i));
          pass_changed = changed = true;
          break;
        }
      }
    }
  }
  return changed;
}

void adopt_unheld(KvuPadStore* st, KvuPadMap* m);

KvuPadMap* alloc_map(KvuPadStore* st, const char* guid) {
  if (!guid_ok(guid)) return nullptr;
  const std::string g = lowered(guid);
  if (KvuPadMap* m = find_map(st, g.c_str())) return m;
  for (KvuPadMap& m : st->maps) {
    if (m.used) continue;
    m = KvuPadMap{};
    m.used = true;
    m.deadzone = st->pad_desc->default_deadzone;
    copy_text(m.guid, g.c_str());
    for (int i = 0; i < buttons(st->pad_desc); ++i) {
      copy_text(m.values[i], default_of(st->pad_desc, i));
      if (st->base[i][0]) copy_text(m.values[i], st->base[i]);
    }
    adopt_unheld(st, &m);
    // An unbound base direction leaves its default under a base source
    // that may name it ([mapping] up = dpleft, left = none): the new pad
    // would hold a clash that only the next start repairs.
    heal_cardinals(st->pad_desc, m.values);
    return &m;
  }
  return nullptr;
}

// The file's lines, split at line feeds, each taken whole (the file's
// reader keeps them within the configuration files' line bound).
template <typename Fn>
void for_each_line(std::string_view text, Fn&& fn) {
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    fn(text.substr(at, end - at));
    at = end + 1;
  }
}

// A line as the reader and the writer both judge it: cut at its first NUL
// byte (the fields are C texts), then trimmed. The writer keeps or drops
// each line by this same judgement, so a rewrite never keeps a header the
// reader took for one of the store's sections, nor drops one it did not.
std::string judged(std::string_view raw) { return trimmed(std::string(raw.substr(0, raw.find('\0')))); }

// A line as a rewrite carries it: every carriage return before the line
// feed goes, so a second rewrite finds the line as the first one left it.
std::string_view kept_line(std::string_view raw) {
  size_t stop = raw.size();
  while (stop > 0 && raw[stop - 1] == '\r') --stop;
  return raw.substr(0, stop);
}

std::string section_name(const std::string& header) {
  const size_t close = header.find(']', 1);
  std::string name = header.substr(1, close == std::string::npos ? std::string::npos : close - 1);
  if (name.size() > kSectionMax) name.resize(kSectionMax);
  return lowered(name);
}

// false for a line of a section the store owns that sets nothing: no "=",
// an unknown key, a GUID that names no pad.
bool parse_mapping_line(KvuPadStore* st, const std::string& section, KvuPadMap* map, const std::string& line) {
  const size_t eq = line.find('=');
  if (eq == std::string::npos) return false;
  std::string key = line.substr(0, eq);
  while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.pop_back();
  size_t v = eq + 1;
  while (v < line.size() && (line[v] == ' ' || line[v] == '\t')) ++v;
  const std::string value = line.substr(v);
  const std::string k = lowered(key);
  if (section == "gamepads") {
    if (key.size() > KVU_PAD_GUID_MAX) return false;
    KvuPadMap* m = alloc_map(st, key.c_str());
    if (m) copy_text(m->name, clean_name(value.c_str()).c_str());
    return m != nullptr;
  }
  if (section == "mapping") {
    const int i = key_index(st->pad_desc, k);
    if (i >= 0) parse_source(value, st->base[i]);
    return i >= 0;
  }
  if (!map) return true;  // someone else's section
  if (k == "deadzone") {
    map->deadzone = clamp_percent(std::strtol(value.c_str(), nullptr, 10));
  } else if (k == "name_custom") {
    map->name_custom = std::strtol(value.c_str(), nullptr, 10) != 0;
  } else if (k == "name") {
    if (!map->name[0]) copy_text(map->name, clean_name(value.c_str()).c_str());
  } else {
    const int i = key_index(st->pad_desc, k);
    if (i < 0) return false;
    parse_source(value, map->values[i]);
  }
  return true;
}

std::string_view unheld_text(const KvuPadStore* st, const KvuPadUnheld& u) {
  return std::string_view(st->carried_text).substr(u.at, u.size);
}

// A pad that takes a slot freed since the file was read (a pad forgotten,
// then one past the 16 connected) gets what the file held for it, and its
// lines are no longer carried aside. Its sections go first: a [gamepads]
// name wins over a section's "name" in any order.
void adopt_unheld(KvuPadStore* st, KvuPadMap* m) {
  if (st->unheld.empty()) return;
  const std::string section = std::string("mapping.") + m->guid;
  for (const bool sections : {true, false})
    for (KvuPadUnheld& u : st->unheld) {
      if (u.section != sections || std::strcmp(u.guid, m->guid) != 0) continue;
      u.guid[0] = '\0';
      for_each_line(unheld_text(st, u), [&](std::string_view raw) {
        const std::string line = judged(raw);
        if (line.empty() || line[0] == '#' || line[0] == ';' || line[0] == '[') return;
        parse_mapping_line(st, sections ? section : std::string("gamepads"), sections ? m : nullptr, line);
      });
    }
}

// Keeps a line of an unheld pad: a new entry, or the next line of the
// section entry `into`.
void carry(KvuPadStore* st, const std::string& guid, bool section, std::string_view line, size_t into) {
  if (into == std::string::npos) {
    KvuPadUnheld u{};
    copy_text(u.guid, guid.c_str());
    u.section = section;
    u.at = st->carried_text.size();
    st->unheld.push_back(u);
    into = st->unheld.size() - 1;
  }
  st->carried_text.append(line).append("\n");
  st->unheld[into].size = st->carried_text.size() - st->unheld[into].at;
}

bool owned_section(const std::string& name);

// What a read passed over, logged in one line each so that a broken file
// is seen without flooding the log; the gamepads past the store's 16 are
// named, the first few of them (their lines are carried, not read).
struct LoadNotes {
  int passed_over = 0;  // lines of the store's sections that set nothing
  int repeated = 0;     // the store's section headers met a second time
  TavrunV4::ProblemLines* unheld = nullptr;
};

// Names a gamepad the store has no slot for, once.
void note_unheld(LoadNotes* notes, std::unordered_set<std::string>& named, const char* path, size_t line,
                 const std::string& guid) {
  if (!notes->unheld || !named.insert(guid).second) return;
  notes->unheld->add("[pad_binds] " + std::string(path) + ":" + std::to_string(line) + ": gamepad " + guid +
                     " is past the " + std::to_string(KVU_PAD_MAX_MAPS) +
                     " the launcher shows; its lines are kept as they stand");
}

// Linear in the file: the headers met are kept in a hash set. The
// sections and [gamepads] lines of pads past the 16 slots are kept as
// they stand (a section's header in the form the store writes, which both
// programs read as this pad's), to be written back after the store's own.
void load_text(KvuPadStore* st, const std::string& text, LoadNotes* notes) {
  std::string section;
  KvuPadMap* map = nullptr;
  size_t carrying = std::string::npos;  // the unheld section the lines belong to
  std::unordered_set<std::string> seen, unheld;
  size_t number = 0;
  for_each_line(text, [&](std::string_view raw) {
    ++number;
    const std::string line = judged(raw);
    if (!line.empty() && line[0] == '[') {
      section = section_name(line);
      map = nullptr;
      carrying = std::string::npos;
      if (section.rfind("mapping.", 0) == 0) {
        const std::string guid = section.substr(8);
        map = alloc_map(st, guid.c_str());
        if (!map && guid_ok(guid.c_str())) {
          note_unheld(notes, unheld, st->path, number, guid);
          carry(st, guid, true, "[" + section + "]", std::string::npos);
          carrying = st->unheld.size() - 1;
        }
      }
      // [gamepads] stands twice in a file the store wrote when it carries
      // the names of pads past the 16.
      if (owned_section(section) && section != "gamepads" && !seen.insert(section).second) ++notes->repeated;
      return;
    }
    if (carrying != std::string::npos) {
      if (!kept_line(raw).empty()) carry(st, "", true, kept_line(raw), carrying);
      return;
    }
    if (line.empty() || line[0] == '#' || line[0] == ';') return;
    if (!owned_section(section)) return;
    if (parse_mapping_line(st, section, map, line)) return;
    if (section == "gamepads") {
      const size_t eq = line.find('=');
      const std::string guid = lowered(trimmed(line.substr(0, eq)));
      if (eq != std::string::npos && guid_ok(guid.c_str())) {
        note_unheld(notes, unheld, st->path, number, guid);
        carry(st, guid, false, kept_line(raw), std::string::npos);
        return;
      }
    }
    ++notes->passed_over;
  });
}

// -1: the file exists but cannot be read (the store then holds defaults).
int load_ini(KvuPadStore* st, const char* path) {
  for (int i = 0; i < KVU_PAD_MAX_BUTTONS; ++i)
    copy_text(st->base[i], i < buttons(st->pad_desc) ? default_of(st->pad_desc, i) : "");
  for (KvuPadMap& m : st->maps) m = KvuPadMap{};
  st->carried_text.clear();
  st->unheld.clear();
  std::string text;
  std::string why;
  const int r = launcher_ini_read_file(path, &text, &why);
  if (r < 0) std::fprintf(stderr, "[pad_binds] %s; using the default binds and leaving the file as it is\n", why.c_str());
  if (r == 1) {
    TavrunV4::ProblemLines unheld(path, TavrunV4::kConfigProblemsShown, "[pad_binds]");
    LoadNotes notes;
    notes.unheld = &unheld;
    load_text(st, text, &notes);
    unheld.finish();
    if (notes.passed_over > 0)
      std::fprintf(stderr, "[pad_binds] %s: %d line(s) of [mapping] or [gamepads] set nothing; passed over\n", path,
                   notes.passed_over);
    if (notes.repeated > 0)
      std::fprintf(stderr, "[pad_binds] %s: %d section(s) appear again; their later lines win\n", path,
                   notes.repeated);
  }
  return r;
}

// The sections the store writes: dropped from the old file, written anew.
// A [mapping.<guid>] whose GUID names no pad is someone else's and stays.
bool owned_section(const std::string& name) {
  if (name == "mapping" || name == "gamepads") return true;
  return name.rfind("mapping.", 0) == 0 && guid_ok(name.c_str() + 8);
}

void write_ini(KvuPadStore* st) {
  const KvuPadSpec* pad_desc = st->pad_desc;
  int width = pad_desc->key_width;
  if (width <= 0) {
    width = 11;
    for (int i = 0; i < buttons(pad_desc); ++i) width = std::max<int>(width, static_cast<int>(std::strlen(pad_desc->key_names[i])));
  }
  std::string old;
  // A file that is there but cannot be read is never replaced.
  if (launcher_ini_read_file(st->path, &old) < 0) return;

  std::string out;
  bool dropping = false;
  for_each_line(old, [&](std::string_view raw) {
    const std::string_view line = kept_line(raw);
    if (line.empty()) return;
    const std::string text = judged(line);
    if (!text.empty() && text[0] == '[') dropping = owned_section(section_name(text));
    if (dropping) return;
    out.append(line);
    out += '\n';
  });
  if (out.empty() && pad_desc->seed) out = pad_desc->seed;

  char buf[1024];
  bool named = false;
  for (const KvuPadMap& m : st->maps) named = named || (m.used && m.name[0]);
  if (named) {
    out += "[gamepads]\n";
    for (const KvuPadMap& m : st->maps)
      if (m.used && m.name[0]) out += std::string(m.guid) + " = " + m.name + "\n";
    out += "\n";
  }
  out += "[mapping]\n";
  for (int i = 0; i < buttons(pad_desc); ++i) {
    std::snprintf(buf, sizeof buf, "%-*s = %s\n", width, pad_desc->key_names[i], st->base[i][0] ? st->base[i] : "none");
    out += buf;
  }
  out += "\n";
  for (const KvuPadMap& m : st->maps) {
    if (!m.used) continue;
    out += std::string("[mapping.") + m.guid + "]\n";
    std::snprintf(buf, sizeof buf, "%-*s = %d\n", width, "deadzone", clamp_percent(m.deadzone));
    out += buf;
    std::snprintf(buf, sizeof buf, "%-*s = %d\n", width, "name_custom", m.name_custom ? 1 : 0);
    out += buf;
    for (int i = 0; i < buttons(pad_desc); ++i) {
      std::snprintf(buf, sizeof buf, "%-*s = %s\n", width, pad_desc->key_names[i], m.values[i][0] ? m.values[i] : "none");
      out += buf;
    }
    out += "\n";
  }
  // The pads past the 16 after the store's own, so that a read fills the
  // same 16 slots again (a [gamepads] line before an unnamed pad's
  // section would take its slot).
  bool unheld_named = false;
  for (const KvuPadUnheld& u : st->unheld) unheld_named = unheld_named || (!u.section && u.guid[0]);
  if (unheld_named) {
    out += "[gamepads]\n";
    for (const KvuPadUnheld& u : st->unheld)
      if (!u.section && u.guid[0]) out += unheld_text(st, u);
    out += "\n";
  }
  for (const KvuPadUnheld& u : st->unheld)
    if (u.section && u.guid[0]) out.append(unheld_text(st, u)).append("\n");
  std::string error;
  if (plat_file_replace_atomic(st->path, out.data(), out.size(), nullptr, &error) != 1)
    std::fprintf(stderr, "[pad_binds] cannot write %s (%s); the change is kept until the launcher closes\n",
                 st->path, error.c_str());
}

// A file from before the stick keys existed has no line that begins with
// one of the probe's prefixes.
bool lacks_probe(const KvuPadSpec* pad_desc, const std::string& text) {
  bool found = false;
  for_each_line(text, [&](std::string_view raw) {
    if (found) return;
    const std::string line = judged(raw);
    for (const char* const* p = pad_desc->legacy_probe; *p; ++p)
      if (line.compare(0, std::strlen(*p), *p) == 0) found = true;
  });
  return !found;
}

KvuPadStore* ensure_init(const KvuPadSpec* pad_desc, const char* path) {
  if (!pad_desc) return nullptr;
  KvuPadStore* st = nullptr;
  for (KvuPadStore& s : s_stores)
    if (s.pad_desc == pad_desc) st = &s;
  if (st && st->loaded && path && st->path[0] && std::strcmp(st->path, path) == 0) return st;
  if (!st) {
    for (KvuPadStore& s : s_stores)
      if (!s.pad_desc) {
        st = &s;
        break;
      }
    if (!st) {
      std::fprintf(stderr, "[pad_binds] no free store for pad_desc %p \xE2\x80\x94 raise KVU_PAD_MAX_STORES\n",
                   static_cast<const void*>(pad_desc));
      return nullptr;
    }
    *st = KvuPadStore{};
    st->pad_desc = pad_desc;
  }
  copy_text(st->path, path ? path : "input.ini");
  const int r = load_ini(st, st->path);
  bool write = r == 0;
  if (heal_cardinals(pad_desc, st->base)) write = true;
  for (KvuPadMap& m : st->maps)
    if (m.used && heal_cardinals(pad_desc, m.values)) write = true;
  if (!write && r == 1 && pad_desc->legacy_probe) {
    std::string text;
    if (launcher_ini_read_file(st->path, &text) == 1) write = lacks_probe(pad_desc, text);
  }
  if (write) write_ini(st);
  st->loaded = true;
  return st;
}

// Lookups run every launcher frame: the GUID is lowered on the stack.
KvuPadMap* known(KvuPadStore* st, const char* guid) {
  if (!st || !guid_ok(guid)) return nullptr;
  char g[KVU_PAD_GUID_MAX + 1];
  size_t n = 0;
  for (; guid[n]; ++n) g[n] = lower(guid[n]);
  g[n] = '\0';
  return find_map(st, g);
}

}  // namespace

void kvu_pad_binds_init(const KvuPadSpec* pad_desc, const char* path) {
  for (KvuPadStore& s : s_stores)
    if (s.pad_desc == pad_desc) s.loaded = false;
  ensure_init(pad_desc, path);
}

void kvu_pad_binds_remember(const KvuPadSpec* pad_desc, const char* path, const char* guid, const char* name,
                            int deadzone) {
  KvuPadStore* st = ensure_init(pad_desc, path);
  KvuPadMap* m = st ? alloc_map(st, guid) : nullptr;
  if (!m) return;
  const std::string n = clean_name(name);
  if (!n.empty() && n != "Gamepad" && (!m->name_custom || !m->name[0])) copy_text(m->name, n.c_str());
  if (deadzone >= 0) m->deadzone = std::min(deadzone, 100);
  write_ini(st);
}

void kvu_pad_binds_save_profile(const KvuPadSpec* pad_desc, const char* path, const char* guid, const char* name,
                                int name_custom, int deadzone) {
  KvuPadStore* st = ensure_init(pad_desc, path);
  KvuPadMap* m = st ? alloc_map(st, guid) : nullptr;
  if (!m) return;
  const std::string n = clean_name(name);
  if (!n.empty()) copy_text(m->name, n.c_str());
  m->name_custom = name_custom != 0;
  m->deadzone = clamp_percent(deadzone < 0 ? pad_desc->default_deadzone : deadzone);
  write_ini(st);
}

void kvu_pad_binds_rename(const KvuPadSpec* pad_desc, const char* path, const char* guid, const char* name) {
  const std::string n = clean_name(name);
  if (n.empty()) return;
  KvuPadStore* st = ensure_init(pad_desc, path);
  KvuPadMap* m = st ? alloc_map(st, guid) : nullptr;
  if (!m) return;
  copy_text(m->name, n.c_str());
  m->name_custom = true;
  write_ini(st);
}

void kvu_pad_binds_delete(const KvuPadSpec* pad_desc, const char* path, const char* guid) {
  KvuPadStore* st = ensure_init(pad_desc, path);
  KvuPadMap* m = known(st, guid);
  if (!m) return;
  *m = KvuPadMap{};
  write_ini(st);
}

void kvu_pad_binds_set(const KvuPadSpec* pad_desc, const char* path, const char* guid, int index, int kind, int code,
                       int direction) {
  if (!pad_desc || !guid_ok(guid) || index < 0 || index >= buttons(pad_desc)) return;
  KvuPadStore* st = ensure_init(pad_desc, path);
  KvuPadMap* m = st ? alloc_map(st, guid) : nullptr;
  if (!m) return;
  m->values[index][0] = '\0';
  if (kind == KVU_PAD_KIND_BUTTON) {
    const char* name = code >= 0 && code < SDL_CONTROLLER_BUTTON_MAX
                           ? SDL_GameControllerGetStringForButton(static_cast<SDL_GameControllerButton>(code))
                           : nullptr;
    copy_text(m->values[index], name ? name : "");
  } else if (kind == KVU_PAD_KIND_AXIS) {
    const char* name = code >= 0 && code < SDL_CONTROLLER_AXIS_MAX
                           ? SDL_GameControllerGetStringForAxis(static_cast<SDL_GameControllerAxis>(code))
                           : nullptr;
    const std::string s = std::string(name ? name : "axis") + (direction < 0 ? "-" : "+");
    copy_text(m->values[index], s.c_str(), 31);
  }
  write_ini(st);
}

void kvu_pad_binds_reset(const KvuPadSpec* pad_desc, const char* path, const char* guid) {
  KvuPadStore* st = ensure_init(pad_desc, path);
  KvuPadMap* m = st ? alloc_map(st, guid) : nullptr;
  if (!m) return;
  for (int i = 0; i < buttons(pad_desc); ++i) copy_text(m->values[i], default_of(pad_desc, i));
  write_ini(st);
}

void kvu_pad_binds_label(const KvuPadSpec* pad_desc, const char* path, const char* guid, int index, char* out,
                         int out_size) {
  KvuPadStore* st = ensure_init(pad_desc, path);
  const char* text = "(unbound)";
  if (st && index >= 0 && index < buttons(pad_desc)) {
    const KvuPadMap* m = known(st, guid);
    if (m && m->values[index][0])
      text = m->values[index];
    else if (st->base[index][0])
      text = st->base[index];
    else if (default_of(pad_desc, index)[0])
      text = default_of(pad_desc, index);
  }
  copy_out(out, out_size, text);
}

int kvu_pad_binds_known_count(const KvuPadSpec* pad_desc, const char* path) {
  KvuPadStore* st = ensure_init(pad_desc, path);
  if (!st) return 0;
  int n = 0;
  for (const KvuPadMap& m : st->maps) n += m.used;
  return n;
}

int kvu_pad_binds_known_at(const KvuPadSpec* pad_desc, const char* path, int n, char* guid_out, int guid_size,
                           char* name_out, int name_size) {
  KvuPadStore* st = ensure_init(pad_desc, path);
  if (!st || n < 0) return 0;
  for (const KvuPadMap& m : st->maps) {
    if (!m.used || n-- > 0) continue;
    copy_out(guid_out, guid_size, m.guid);
    if (m.name[0] && std::strcmp(m.name, "Gamepad") != 0) {
      copy_out(name_out, name_size, m.name);
    } else {
      const size_t len = std::strlen(m.guid);
      const std::string shown =
          len >= 8 ? std::string("Controller \xE2\x80\xA6") + (m.guid + len - 8) : std::string("Controller");
      copy_out(name_out, name_size, shown.c_str());
    }
    return 1;
  }
  return 0;
}

void kvu_pad_binds_name(const KvuPadSpec* pad_desc, const char* path, const char* guid, char* out, int out_size) {
  const KvuPadMap* m = known(ensure_init(pad_desc, path), guid);
  copy_out(out, out_size, m ? m->name : "");
}

int kvu_pad_binds_name_is_custom(const KvuPadSpec* pad_desc, const char* path, const char* guid) {
  const KvuPadMap* m = known(ensure_init(pad_desc, path), guid);
  return m && m->name_custom ? 1 : 0;
}

int kvu_pad_binds_deadzone(const KvuPadSpec* pad_desc, const char* path, const char* guid) {
  if (!pad_desc) return 0;
  const KvuPadMap* m = known(ensure_init(pad_desc, path), guid);
  return m ? clamp_percent(m->deadzone) : pad_desc->default_deadzone;
}

void kvu_pad_binds_sibling_path(const char* base_path, const char* file_name, char* out, int out_size) {
  // Built in place, without allocating: the launcher asks for it each frame.
  if (!out || out_size <= 0) return;
  out[0] = '\0';
  if (!file_name || !*file_name) return;
  size_t folder = 0;
  if (base_path)
    for (size_t i = 0; base_path[i]; ++i)
      if (base_path[i] == '/' || base_path[i] == '\\') folder = i + 1;
  const size_t room = static_cast<size_t>(out_size) - 1;
  const size_t a = std::min(folder, room);
  if (a) std::memcpy(out, base_path, a);
  const size_t b = std::min(std::strlen(file_name), room - a);
  std::memcpy(out + a, file_name, b);
  out[a + b] = '\0';
}
