// Keyboard profiles: names, the folder, listing, the file format and the
// "in use" cache.
#include "launcher/kb_profiles.h"
#include "launcher/platform/launcher_env.h"

#include <SDL.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/launcher_ini.h"
#include "platform/file.h"

namespace {

// Bumped by every save, load, rename, delete and kvu_kbp_invalidate.
uint32_t s_generation = 0;

// One remembered answer of kvu_kbp_in_use. It holds as long as the generation, the key hash, the
// adapter id, the folder and the context all equal those of the new question. An empty name is an
// answer as well: no profile matched.
struct UseEntry {
  bool valid;
  uint32_t generation;
  uint32_t hash;
  std::string id, folder, context, name;
};
// Indexed by seat, so seat_ok must have passed before an entry is touched. Static storage starts
// every entry with valid false.
UseEntry s_use[KVU_KBP_SEATS_MAX];

// Folds A to Z alone and ignores the locale, so names compare the same way on every system. Other
// bytes pass unchanged.
char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_folded(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (fold(a[i]) != fold(b[i])) return false;
  return true;
}

// A null name is not the default. It falls through to kbp_check_name, which answers
// KVU_KBP_BAD_NAME.
bool is_default_name(const char* name) { return name && equal_folded(name, "Default"); }

// The minimum an adapter must bring. Callbacks not tested here are optional and are checked where
// they are used. Run this before seat_ok, which reads the adapter without a null test.
bool usable(const KvuKbProfileAdapter* a) {
  return a && a->id && a->id[0] && a->ids && a->get && a->def && a->apply && a->buttons >= 1 &&
         a->buttons <= KVU_KBP_BUTTONS_MAX && (a->slots == 1 || a->slots == 2);
}

// An adapter with 12 players still serves seats 0 to 7, because s_use and the file sections end at
// 8. With players at 0 or below, each seat is refused.
bool seat_ok(const KvuKbProfileAdapter* a, int player) {
  return player >= 0 && player < std::min<int32_t>(a->players, KVU_KBP_SEATS_MAX);
}

int key_count(const KvuKbProfileAdapter* a) { return a->buttons * a->slots; }

// Keys lie input by input: with two slots, the alternate key of input 3 is at 3 * 2 + 1 = 7. The
// adapter's apply and kbp_generic_read use the same layout, which lets kvu_kbp_in_use compare
// whole vectors.
std::vector<int32_t> current_keys(const KvuKbProfileAdapter* a, const char* context, int player) {
  std::vector<int32_t> keys(key_count(a));
  for (int b = 0; b < a->buttons; ++b)
    for (int s = 0; s < a->slots; ++s) keys[b * a->slots + s] = a->get(a, context, player, b, s);
  return keys;
}

// The adapter's own test, when it has one, replaces the key-by-key comparison entirely.
bool keys_are_default(const KvuKbProfileAdapter* a, const char* context, int player) {
  if (a->is_default) return a->is_default(a, context, player) != 0;
  for (int b = 0; b < a->buttons; ++b)
    for (int s = 0; s < a->slots; ++s)
      if (a->get(a, context, player, b, s) != a->def(a, player, b, s)) return false;
  return true;
}

// A device name of the file system, which a file cannot be called on the
// players' other systems whatever its extension.
bool is_device_stem(const std::string& stem) {
  std::string s;
  for (char c : stem) s += fold(c);
  if (s == "con" || s == "prn" || s == "aux" || s == "nul") return true;
  // Matches a digit in the fourth place and nothing after it: "com1" is refused, "com10" and
  // "comb" are not.
  return s.size() == 4 && (s.compare(0, 3, "com") == 0 || s.compare(0, 3, "lpt") == 0) && s[3] >= '0' && s[3] <= '9';
}

// The tests run from general to special, so "Default" in any letter case passes the character
// rules and gets its own code, KVU_KBP_RESERVED. Callers that accept the default must therefore
// ask is_default_name first.
int kbp_check_name(const char* name) {
  if (!name) return KVU_KBP_BAD_NAME;
  const size_t n = strlen(name);
  if (n < 1 || n > KVU_KBP_NAME_MAX) return KVU_KBP_BAD_NAME;
  for (size_t i = 0; i < n; ++i) {
    const char c = name[i];
    // A list of allowed characters rather than forbidden ones; neither slash nor backslash is in
    // it, which keeps a name from becoming a path.
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' ||
                    strchr("-_.()+", c) != nullptr;
    if (!ok) return KVU_KBP_BAD_NAME;
  }
  if (name[0] == ' ' || name[0] == '.' || name[n - 1] == ' ' || name[n - 1] == '.') return KVU_KBP_BAD_NAME;
  // The part before the first dot counts: "con.old" gives "con" and is refused, while "config.old"
  // gives "config" and passes.
  const char* dot = strchr(name, '.');
  if (is_device_stem(std::string(name, dot ? static_cast<size_t>(dot - name) : n))) return KVU_KBP_BAD_NAME;
  if (is_default_name(name)) return KVU_KBP_RESERVED;
  return KVU_KBP_OK;
}

// Case folded first; among equal folded texts the plain bytes decide, so
// the upper-case spelling comes first.
bool kbp_order(const std::string& a, const std::string& b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const unsigned char x = fold(a[i]), y = fold(b[i]);
    if (x != y) return x < y;
  }
  // When one name is the beginning of the other, the shorter comes first: "Pad" before "Pad 2".
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

// The profiles of the folder: regular files (a link or folder could lead
// outside it) named "<valid name>.ini", sorted, at most 128.
std::vector<std::string> kbp_files(const char* folder) {
  std::vector<std::string> names;
  if (!folder || !folder[0]) return names;
  DIR* d = opendir(folder);
  if (!d) return names;
  while (dirent* e = readdir(d)) {
    if (names.size() >= KVU_KBP_LIST_MAX) break;
    const std::string file = e->d_name;
    // Skips "." and "..", and a bare ".ini" with no name before it. It also keeps the subtractions
    // of 4 below from wrapping around.
    if (file.size() <= 4) continue;
    const std::string stem = file.substr(0, file.size() - 4);
    if (stem.size() > KVU_KBP_NAME_MAX || !equal_folded(file.substr(file.size() - 4), ".ini")) continue;
    if (kbp_check_name(stem.c_str()) != KVU_KBP_OK) continue;
    struct stat st;
    // lstat looks at the link itself; stat would follow it and report the target as a regular
    // file.
    if (lstat((std::string(folder) + "/" + file).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    names.push_back(stem);
  }
  closedir(d);
  std::sort(names.begin(), names.end(), kbp_order);
  return names;
}

// The listed profile whose name equals name without regard to case: 1 and
// its path, 0 none, -1 the path would be too long.
int find_profile(const char* folder, const char* name, std::string* path) {
  for (const std::string& entry : kbp_files(folder)) {
    if (!equal_folded(entry, name)) continue;
    *path = std::string(folder) + "/" + entry + ".ini";
    // The path is already written when the answer is -1. Callers that need a usable file test for
    // exactly 1, while those asking whether a name is taken test for anything but 0.
    return path->size() <= KVU_KBP_PATH_MAX ? 1 : -1;
  }
  return 0;
}

// Spellings tried after SDL's own names have failed. Entries must be lower case, because the text
// is folded before it is compared.
const struct {
  const char* name;
  int32_t code;
} kFallbackNames[] = {{"enter", 40},     {"return", 40}, {"tab", 43},    {"space", 44},   {"backslash", 49},
                      {"escape", 41},    {"esc", 41},    {"backspace", 42}, {"lctrl", 224}, {"lshift", 225},
                      {"lalt", 226},     {"rctrl", 228}, {"rshift", 229}, {"ralt", 230}};

// Text that names no key gives 0, the code for unbound. That is how "None" in a file is read, and
// a misspelt key ends up unbound in the same way.
int32_t kbp_scancode_of(const std::string& name) {
  if (name.empty()) return 0;
  const int32_t code = SDL_GetScancodeFromName(name.c_str());
  if (code != 0) return code;
  if (name.size() > 39) return 0;
  std::string low;
  for (char c : name) low += fold(c);
  for (const auto& f : kFallbackNames)
    if (low == f.name) return f.code;
  return 0;
}

// Codes outside 1 to 511 and codes SDL has no name for are written as "None", so a line in the
// file is not left without a value.
const char* key_name(int32_t code) {
  if (code < 1 || code > 511) return "None";
  const char* n = SDL_GetScancodeName(static_cast<SDL_Scancode>(code));
  return (n && n[0]) ? n : "None";
}

// Removing '\r' lets files with CRLF line ends be read, since the reader splits at '\n' alone.
// Text made of blanks only becomes empty.
std::string trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
  return s.substr(b, e - b);
}

// Reads the keys of one player from a profile file: the player's own
// [playerN] section, else [player1]; an input the section does not name
// keeps its default. false: no file, or the section taken gave no key.
bool kbp_generic_read(const KvuKbProfileAdapter* a, int player, const char* path, std::vector<int32_t>* keys) {
  std::string text;
  if (launcher_ini_read_file(path, &text) != 1) return false;
  const int per = key_count(a);
  // Every section gets a block of its own, filled with defaults before the text is read. An input
  // that the file leaves out then simply keeps what is already there.
  std::vector<int32_t> blocks(KVU_KBP_SEATS_MAX * per);
  // present records that a section header was seen, read counts the key lines accepted below it.
  // Both are needed at the end to tell a missing section from an empty one.
  int present[KVU_KBP_SEATS_MAX] = {}, read[KVU_KBP_SEATS_MAX] = {};
  for (int k = 0; k < KVU_KBP_SEATS_MAX; ++k) {
    // Sections beyond the adapter's seats borrow the defaults of seat 0, so def is not asked about
    // a seat the adapter does not serve.
    const int seat = k < a->players ? k : 0;
    for (int b = 0; b < a->buttons; ++b)
      for (int s = 0; s < a->slots; ++s) blocks[k * per + b * a->slots + s] = a->def(a, seat, b, s);
  }
  int section = -1;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    // Lines are taken to 255 characters; the rest of a longer line is dropped.
    const std::string line = trim(text.substr(at, std::min<size_t>(end - at, 255)));
    // Steps over the newline. After a last line without one, this lands past the end of the text
    // and the loop stops.
    at = end + 1;
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line[0] == '[') {
      // Cleared before the header is judged, so lines under an unknown or unclosed header are
      // ignored until the next valid one. "[player3]" yields "player3" and section 2. A repeated
      // header goes on filling the same block, and later lines win.
      section = -1;
      const size_t close = line.find(']');
      const std::string head = close == std::string::npos ? "" : line.substr(1, close - 1);
      if (head.size() == 7 && head.compare(0, 6, "player") == 0 && head[6] >= '1' && head[6] <= '8') {
        section = head[6] - '1';
        present[section] = 1;
      }
      continue;
    }
    if (section < 0) continue;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = trim(line.substr(0, eq));
    int button = -1;
    for (int b = 0; b < a->buttons && button < 0; ++b)
      if (a->ids[b] && equal_folded(key, a->ids[b])) button = b;
    if (button < 0) continue;
    const std::string value = line.substr(eq + 1);
    // Without a comma, find gives npos and the substr below takes the whole value as the primary
    // key.
    const size_t comma = value.find(',');
    const std::string primary = trim(value.substr(0, comma));
    const std::string alternate = comma == std::string::npos ? "" : trim(value.substr(comma + 1));
    int32_t* slot = &blocks[section * per + button * a->slots];
    slot[0] = kbp_scancode_of(primary);
    // A line that names one key unbinds the alternate instead of keeping its default: with two
    // slots, "start = Return" stores 40 and 0.
    if (a->slots == 2) slot[1] = kbp_scancode_of(alternate);
    // Counts the line even if its keys came out as 0, so a section whose inputs are all "None"
    // still reads as a valid profile.
    ++read[section];
  }
  int take = -1;
  // The choice depends on the header alone. If the player's own section exists but holds no key
  // line, the read fails and does not fall back to [player1].
  if (player >= 0 && player < KVU_KBP_SEATS_MAX && present[player]) take = player;
  else if (present[0]) take = 0;
  if (take < 0 || read[take] == 0) return false;
  // Cuts out the chosen block: with 14 inputs of two slots per is 28, and section 2 covers
  // elements 56 to 83.
  keys->assign(blocks.begin() + take * per, blocks.begin() + (take + 1) * per);
  return true;
}

// Whichever seat the keys come from, they are written as [player1]. kbp_generic_read falls back to
// that section, so the profile can be loaded into any seat.
std::string profile_text(const KvuKbProfileAdapter* a, const char* context, int player) {
  std::string out;
  char line[512];
  snprintf(line, sizeof line, "# %s keyboard profile: one player's keys. The file name is the\n", a->id);
  out += line;
  out += "# profile's name. Values are SDL key names, which name a key by its\n";
  snprintf(line, sizeof line, "# place on the keyboard; \"None\" leaves an input unbound%s.\n",
           a->slots == 2 ? "; a second name after a comma is the alternate key" : "");
  out += line;
  out += "\n[player1]\n";
  for (int b = 0; b < a->buttons; ++b) {
    const int32_t primary = a->get(a, context, player, b, 0);
    // With one slot the alternate stays 0 and get is not asked for slot 1. An alternate without a
    // name is left out of the line and reads back as unbound.
    const int32_t alternate = a->slots == 2 ? a->get(a, context, player, b, 1) : 0;
    const char* id = a->ids[b] ? a->ids[b] : "";
    if (a->slots == 2 && alternate >= 1 && alternate <= 511 && strcmp(key_name(alternate), "None") != 0)
      snprintf(line, sizeof line, "%-9s = %s, %s\n", id, key_name(primary), key_name(alternate));
    else
      snprintf(line, sizeof line, "%-9s = %s\n", id, key_name(primary));
    out += line;
  }
  return out;
}

// Creates the folder and each missing parent.
void make_folders(const std::string& folder) {
  // Starts at 1 so the leading slash of an absolute path does not produce an empty folder name:
  // "/a/b" makes "/a", then "/a/b". Results of mkdir are ignored because existing folders fail
  // too; a folder that is really missing shows when the file is written.
  for (size_t i = 1; i < folder.size(); ++i)
    if (folder[i] == '/') mkdir(folder.substr(0, i).c_str(), 0755);
  mkdir(folder.c_str(), 0755);
}

bool replace_file(const std::string& path, const std::string& bytes) {
  return plat_file_replace_atomic(path.c_str(), bytes.data(), bytes.size(), nullptr, nullptr) == 1;
}

// An adapter with load_file reads and applies its own format. In the generic way the keys are
// applied after a complete read, so an unreadable file leaves the player's keys as they were.
bool read_and_apply(const KvuKbProfileAdapter* a, const char* context, int player, const char* path) {
  if (a->load_file) return a->load_file(a, context, player, path) != 0;
  std::vector<int32_t> keys;
  if (!kbp_generic_read(a, player, path, &keys)) return false;
  a->apply(a, context, player, keys.data());
  return true;
}

// Text that does not fit with its ending zero gives an empty result and false, not a shortened
// one, since a cut path or name would point to something else.
bool set_out(char* out, int out_size, const std::string& text) {
  if (!out || out_size <= 0) return false;
  if (text.empty() || text.size() >= static_cast<size_t>(out_size)) {
    out[0] = 0;
    return false;
  }
  memcpy(out, text.c_str(), text.size() + 1);
  return true;
}

// A variable set to empty text counts as unset, so the next choice in kvu_kbp_dir is tried.
const char* env(LauncherEnv which) {
  const char* v = launcher_env_value(which);
  return (v && v[0]) ? v : nullptr;
}

}  // namespace

int kvu_kbp_dir(const KvuKbProfileAdapter* a, char* out, int out_size) {
  if (out && out_size > 0) out[0] = 0;
  if (!a || !a->id || !a->id[0]) return 0;
  std::string dir;
  if (const char* whole = env(launcher_env_entry(a->dir_env))) {
    dir = whole;
  } else if (const char* base = env(LAUNCHER_ENV_KELVANE_UI_KEYBOARD_PROFILES_DIR)) {
    dir = std::string(base) + "/" + a->id;
  } else {
    std::string config;
    if (const char* app = env(LAUNCHER_ENV_APPDATA)) config = app;
    else if (const char* xdg = env(LAUNCHER_ENV_XDG_CONFIG_HOME)) config = xdg;
    else if (const char* home = env(LAUNCHER_ENV_HOME)) config = std::string(home) + "/.config";
    if (config.empty()) return 0;
    // With only HOME set to "/h", an adapter "demo" without app_subdir gets
    // "/h/.config/kelvane-ui/keyboard-profiles/demo". Backslashes in app_subdir become slashes so
    // that each part is a folder of its own.
    std::string sub = a->app_subdir ? a->app_subdir : std::string("kelvane-ui/keyboard-profiles/") + a->id;
    std::replace(sub.begin(), sub.end(), '\\', '/');
    dir = config + "/" + sub.substr(0, 299);
  }
  return set_out(out, out_size, dir) ? 1 : 0;
}

int kvu_kbp_check_name(const char* name) { return kbp_check_name(name); }

int kvu_kbp_list(const char* folder, KvuKbProfileName* out, int capacity) {
  if (!out || capacity <= 0) return 0;
  snprintf(out[0].name, sizeof out[0].name, "%s", "Default");
  // "Default" has taken the first place even if the folder is missing or empty. An array of 129
  // entries therefore holds every possible list.
  int n = 1;
  for (const std::string& name : kbp_files(folder)) {
    if (n >= capacity) break;
    snprintf(out[n++].name, sizeof out[0].name, "%s", name.c_str());
  }
  return n;
}

int kvu_kbp_save_as(const KvuKbProfileAdapter* a, const char* folder, const char* name, const char* context,
                    int player, int overwrite) {
  const int check = kbp_check_name(name);
  if (check != KVU_KBP_OK) return check;
  if (!usable(a) || !seat_ok(a, player) || !folder || !folder[0]) return KVU_KBP_FAILED;
  std::string target;
  const int found = find_profile(folder, name, &target);
  // When overwriting, target is the path of the file found, so saving "pad" over "Pad" keeps the
  // old spelling and does not create a second file.
  if (found != 0 && !overwrite) return KVU_KBP_EXISTS;
  if (found < 0) return KVU_KBP_FAILED;
  if (found == 0) {
    target = std::string(folder) + "/" + name + ".ini";
    if (target.size() > KVU_KBP_PATH_MAX) return KVU_KBP_FAILED;
    // A name the listing skipped (a link, a folder) is not written through.
    struct stat st;
    if (lstat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return KVU_KBP_FAILED;
    make_folders(folder);
  }
  std::string bytes;
  if (a->save_file) {
    // The runner writes its own form to a scratch file, which then goes
    // through the one atomic replacement like every other profile write.
    // A stale scratch file (or a link planted there) goes first, so the
    // runner's writer always creates a fresh file.
    const std::string scratch = target + ".tmp";
    unlink(scratch.c_str());
    const bool wrote = a->save_file(a, context, player, scratch.c_str()) != 0 &&
                       launcher_ini_read_file(scratch.c_str(), &bytes) == 1;
    // Removed whether or not the writer succeeded; the content is in bytes by now.
    unlink(scratch.c_str());
    if (!wrote) return KVU_KBP_FAILED;
  } else {
    bytes = profile_text(a, context, player);
  }
  if (!replace_file(target, bytes)) return KVU_KBP_FAILED;
  ++s_generation;
  return KVU_KBP_OK;
}

int kvu_kbp_load(const KvuKbProfileAdapter* a, const char* folder, const char* name, const char* context,
                 int player) {
  if (!usable(a) || !seat_ok(a, player)) return KVU_KBP_FAILED;
  // Comes before the name check, which would refuse "Default". No file is involved: the keys come
  // from the adapter's reset or, without one, from def.
  if (is_default_name(name)) {
    if (a->reset) {
      a->reset(a, context, player);
    } else {
      std::vector<int32_t> keys(key_count(a));
      for (int b = 0; b < a->buttons; ++b)
        for (int s = 0; s < a->slots; ++s) keys[b * a->slots + s] = a->def(a, player, b, s);
      a->apply(a, context, player, keys.data());
    }
    ++s_generation;
    // Neither reset nor apply returns a result, so success is judged by reading the keys back.
    return keys_are_default(a, context, player) ? KVU_KBP_OK : KVU_KBP_FAILED;
  }
  if (kbp_check_name(name) != KVU_KBP_OK) return KVU_KBP_BAD_NAME;
  std::string path;
  if (!folder || find_profile(folder, name, &path) != 1) return KVU_KBP_NOT_FOUND;
  const bool ok = read_and_apply(a, context, player, path.c_str());
  // Counted after a failed load as well, so the next kvu_kbp_in_use works out its answer afresh.
  ++s_generation;
  return ok ? KVU_KBP_OK : KVU_KBP_UNREADABLE;
}

int kvu_kbp_load_file(const KvuKbProfileAdapter* a, const char* context, int player, const char* path) {
  if (!usable(a) || !seat_ok(a, player) || !path || !path[0]) return 0;
  const bool ok = read_and_apply(a, context, player, path);
  ++s_generation;
  return ok ? 1 : 0;
}

int kvu_kbp_rename(const char* folder, const char* old_name, const char* new_name) {
  if (is_default_name(old_name)) return KVU_KBP_RESERVED;
  const int check = kbp_check_name(new_name);
  if (check != KVU_KBP_OK) return check;
  if (kbp_check_name(old_name) != KVU_KBP_OK) return KVU_KBP_BAD_NAME;
  std::string old_path, other;
  if (!folder || find_profile(folder, old_name, &old_path) != 1) return KVU_KBP_NOT_FOUND;
  // A change of letter case alone, such as "pad" to "Pad", skips this lookup, which would find the
  // profile itself and refuse. An answer of -1 also means the name is taken.
  if (!equal_folded(old_name, new_name) && find_profile(folder, new_name, &other) != 0) return KVU_KBP_EXISTS;
  const std::string new_path = std::string(folder) + "/" + new_name + ".ini";
  if (new_path.size() > KVU_KBP_PATH_MAX) return KVU_KBP_FAILED;
  // Must come before the lstat below, which would find the unchanged file and report
  // KVU_KBP_EXISTS.
  if (new_path == old_path) return KVU_KBP_OK;
  // This file system tells letter cases apart: a file of the new spelling
  // is another profile, never overwritten by a rename.
  struct stat st;
  if (lstat(new_path.c_str(), &st) == 0) return KVU_KBP_EXISTS;
  if (rename(old_path.c_str(), new_path.c_str()) != 0) return KVU_KBP_FAILED;
  ++s_generation;
  return KVU_KBP_OK;
}

int kvu_kbp_delete(const char* folder, const char* name) {
  if (is_default_name(name)) return KVU_KBP_RESERVED;
  if (kbp_check_name(name) != KVU_KBP_OK) return KVU_KBP_BAD_NAME;
  std::string path;
  if (!folder || find_profile(folder, name, &path) != 1) return KVU_KBP_NOT_FOUND;
  if (unlink(path.c_str()) != 0) return KVU_KBP_FAILED;
  ++s_generation;
  return KVU_KBP_OK;
}

// For changes to the folder made outside these functions, which do not move the generation by
// themselves.
void kvu_kbp_invalidate(void) { ++s_generation; }

int kvu_kbp_in_use(const KvuKbProfileAdapter* a, const char* folder, const char* context, int player, char* out,
                   int out_size) {
  if (out && out_size > 0) out[0] = 0;
  if (!usable(a) || !seat_ok(a, player)) return 0;
  const std::vector<int32_t> keys = current_keys(a, context, player);
  // FNV-1a over the four bytes of each key, lowest byte first. The current keys are read on each
  // call, so a changed binding alters the hash and is noticed without anyone calling
  // kvu_kbp_invalidate.
  uint32_t hash = 2166136261u;
  for (int32_t k : keys)
    for (int byte = 0; byte < 4; ++byte) {
      hash ^= (static_cast<uint32_t>(k) >> (8 * byte)) & 0xFF;
      hash *= 16777619u;
    }
  const std::string f = folder ? folder : "", c = context ? context : "";
  UseEntry& e = s_use[player];
  if (!(e.valid && e.generation == s_generation && e.hash == hash && e.id == a->id && e.folder == f &&
        e.context == c)) {
    std::string name;
    // Tested before the files, so a saved profile that equals the defaults is reported as
    // "Default". Otherwise the first match in list order wins.
    if (keys_are_default(a, context, player)) {
      name = "Default";
    } else {
      for (const std::string& entry : kbp_files(f.c_str())) {
        const std::string path = f + "/" + entry + ".ini";
        bool match;
        if (a->matches_file) {
          match = a->matches_file(a, context, player, path.c_str()) != 0;
        } else {
          std::vector<int32_t> held;
          // The file is read as it would be for this seat, so inputs it leaves out count as their
          // defaults and must equal the player's keys too.
          match = kbp_generic_read(a, player, path.c_str(), &held) && held == keys;
        }
        if (match) {
          name = entry;
          break;
        }
      }
    }
    // A failed search is stored as an empty name, which saves reading the whole folder again on
    // the next call. A folder or context above 1023 characters is stored cut, does not equal the
    // full text later, and is worked out anew each time.
    e = UseEntry{true, s_generation, hash, a->id, f.substr(0, KVU_KBP_PATH_MAX),
                 c.substr(0, KVU_KBP_PATH_MAX), name};
  }
  return set_out(out, out_size, e.name) ? 1 : 0;
}
