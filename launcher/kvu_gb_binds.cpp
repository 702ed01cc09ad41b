// The Game Boy keyboard binds in runtime_prefs.ini.
#include "launcher/kvu_gb_binds.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/launcher_ini.h"

// Holds two scancodes for each input and edits the matching lines of a shared preferences file,
// keeping the text of its other lines. The first call that needs the table loads it: defaults,
// then the file, then a pass that leaves each key in one place. From then on the path only says
// where to write, until init is called again. A change goes into the table first, and the file's
// bind lines are then formed from the table. The order of these names must match the rows of the
// defaults, since both use the same input number.
const char* const kGbActionName[KVU_GB_INPUTS] = {"up", "down", "left", "right", "a", "b", "start", "select"};

namespace {

constexpr int I = KVU_GB_INPUTS;
constexpr int S = KVU_GB_SLOTS;
constexpr int32_t kKeyLimit = 512;
constexpr size_t kLineMax = 255;

// Up W, Down S, Left A, Right D, Z J, X K, Return, Backspace Right Shift.
constexpr int32_t kGbDefaults[I][S] = {{82, 26}, {81, 22}, {80, 4}, {79, 7}, {29, 13}, {27, 14}, {40, 0}, {42, 229}};

int32_t s_gb_binds[I][S];
bool s_gb_binds_init = false;

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Input 4, slot 1 gives "keyboard.a.1". The slot is added to '0', so this form holds for
// single-digit slots only.
std::string bind_key(int input, int slot) {
  return std::string("keyboard.") + kGbActionName[input] + "." + static_cast<char>('0' + slot);
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    size_t stop = end;
    if (stop > at && text[stop - 1] == '\r') --stop;
    // Blank lines are kept as empty strings so that the file can be put back in order; a newline
    // at the very end adds no extra line.
    lines.push_back(text.substr(at, stop - at));
    at = end + 1;
  }
  return lines;
}

// The bind key a line sets, or -1: input * 2 + slot.
int line_bind(const std::string& line, std::string* value) {
  size_t a = 0;
  while (a < line.size() && (line[a] == ' ' || line[a] == '\t')) ++a;
  if (a == line.size() || line[a] == '#' || line[a] == ';') return -1;
  const size_t eq = line.find('=', a);
  if (eq == std::string::npos) return -1;
  size_t k = eq;
  while (k > a && blank(line[k - 1])) --k;
  const std::string key = line.substr(a, k - a);
  for (int i = 0; i < I; ++i)
    for (int s = 0; s < S; ++s)
      if (key == bind_key(i, s)) {
        // write_file passes null because it needs only the key, not the value.
        if (value) {
          size_t v = eq + 1;
          while (v < line.size() && (line[v] == ' ' || line[v] == '\t')) ++v;
          size_t e = line.size();
          while (e > v && blank(line[e - 1])) --e;
          *value = line.substr(v, e - v);
        }
        // "keyboard.b.1" is input 5, slot 1, so 5 * 2 + 1 = 11; callers undo it with 11 / 2 = 5
        // and 11 % 2 = 1.
        return i * S + s;
      }
  return -1;
}

void read_text(const std::string& text) {
  for (std::string line : split_lines(text)) {
    // The cut applies to reading only; write_file handles whole lines.
    if (line.size() > kLineMax) line.resize(kLineMax);
    std::string value;
    const int b = line_bind(line, &value);
    if (b < 0) continue;
    int32_t& slot = s_gb_binds[b / S][b % S];
    // "key:600" or a value without digits unbinds the slot, while a value in neither form leaves
    // it as it was.
    if (value.compare(0, 4, "key:") == 0) {
      const long k = std::strtol(value.c_str() + 4, nullptr, 10);
      slot = k > 0 && k < kKeyLimit ? static_cast<int32_t>(k) : 0;
    } else if (value == "none") {
      slot = 0;
    }
  }
}

// Each key bound in more than one place stays with its best holder.
void remove_duplicates() {
  for (int i = 0; i < I; ++i)
    for (int s = 0; s < S; ++s) {
      const int32_t key = s_gb_binds[i][s];
      // 0 means unbound and may stand in many slots.
      if (key == 0) continue;
      // rank: the player's own binding first, then primary, then input.
      int best_i = i, best_s = s;
      // The lowest rank wins. Slot and input add up to 17 at most, so the 100 for a default
      // outweighs them. If the file puts 26 on A's primary (rank 4) while Up's alternate still has
      // it by default (100 + 10 + 0 = 110), A keeps the key and Up's alternate becomes 0.
      auto rank = [&](int in, int sl) { return (s_gb_binds[in][sl] == kGbDefaults[in][sl] ? 100 : 0) + sl * 10 + in; };
      for (int j = 0; j < I; ++j)
        for (int t = 0; t < S; ++t)
          if (s_gb_binds[j][t] == key && rank(j, t) < rank(best_i, best_s)) {
            best_i = j;
            best_s = t;
          }
      for (int j = 0; j < I; ++j)
        for (int t = 0; t < S; ++t)
          if (s_gb_binds[j][t] == key && (j != best_i || t != best_s)) s_gb_binds[j][t] = 0;
    }
}

void ensure(const char* path) {
  if (!s_gb_binds_init) kvu_gb_binds_init(path);
}

// Each bind line replaces the first line of its key, and later lines of
// the same key go: otherwise the next read would take the later, stale
// one and the change would be lost.
void write_file(const char* path) {
  // Without a path the change lives in memory only.
  if (!path || !*path) return;
  std::string old;
  std::string why;
  if (launcher_ini_read_file(path, &old, &why) < 0) {
    std::fprintf(stderr, "[gb_binds] %s; it is left as it is\n", why.c_str());
    return;
  }
  std::vector<std::string> lines = split_lines(old);
  std::vector<bool> placed(I * S, false);
  std::vector<std::string> out;
  auto formed = [](int b) {
    const int32_t k = s_gb_binds[b / S][b % S];
    return bind_key(b / S, b % S) + (k ? "=key:" + std::to_string(k) : "=none");
  };
  for (const std::string& line : lines) {
    const int b = line_bind(line, nullptr);
    if (b < 0) {
      out.push_back(line);
    } else if (!placed[static_cast<size_t>(b)]) {
      out.push_back(formed(b));
      placed[static_cast<size_t>(b)] = true;
    }
  }
  // Binds that had no line go at the end, defaults included, so after a write all sixteen are in
  // the file.
  for (int b = 0; b < I * S; ++b)
    if (!placed[static_cast<size_t>(b)]) out.push_back(formed(b));
  launcher_ini_write_lines(path, out, "gb_binds");
}

}  // namespace

void kvu_gb_binds_init(const char* path) {
  std::memcpy(s_gb_binds, kGbDefaults, sizeof s_gb_binds);
  if (path && *path) {
    std::string text;
    std::string why;
    const int r = launcher_ini_read_file(path, &text, &why);
    if (r == 1) read_text(text);
    if (r < 0) std::fprintf(stderr, "[gb_binds] %s; using the default keys\n", why.c_str());
  }
  // Has to follow the read: a key from the file can clash with the default of an input the file
  // does not mention.
  remove_duplicates();
  s_gb_binds_init = true;
}

int32_t kvu_gb_binds_get_slot(const char* path, int input, int slot) {
  ensure(path);
  return input >= 0 && input < I && slot >= 0 && slot < S ? s_gb_binds[input][slot] : 0;
}

int32_t kvu_gb_binds_get(const char* path, int input) { return kvu_gb_binds_get_slot(path, input, 0); }

void kvu_gb_binds_set_slot(const char* path, int input, int slot, int32_t key) {
  if (input < 0 || input >= I || slot < 0 || slot >= S || key < 0 || key >= kKeyLimit) return;
  // Load before changing anything. Otherwise the write would store a table still full of zeros,
  // and the next get would run init over the change.
  ensure(path);
  // The old holders are cleared before the key is stored, or the new bind would be wiped too. 0 is
  // left out because it is not a key.
  if (key != 0)
    for (auto& row : s_gb_binds)
      for (int32_t& k : row)
        if (k == key) k = 0;
  s_gb_binds[input][slot] = key;
  write_file(path);
}

void kvu_gb_binds_set(const char* path, int input, int32_t key) { kvu_gb_binds_set_slot(path, input, 0, key); }

int32_t kvu_gb_binds_default(int input, int slot) {
  return input >= 0 && input < I && slot >= 0 && slot < S ? kGbDefaults[input][slot] : 0;
}

void kvu_gb_binds_reset(const char* path) {
  ensure(path);
  // No key occurs twice in the defaults, so remove_duplicates is not needed here.
  std::memcpy(s_gb_binds, kGbDefaults, sizeof s_gb_binds);
  write_file(path);
}
