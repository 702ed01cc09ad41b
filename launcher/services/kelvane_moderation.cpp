// moderation.ini: the ignored and blocked lists.
#include "launcher/services/kelvane_moderation.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "config/read_limits.h"

#include "launcher/launcher_ng_capi.h"
#include "platform/file.h"

namespace {

// Keeps the list in a fixed array that mirrors moderation.ini: load fills it, the queries search
// it by id, and set changes it and writes the whole file back through save. Load must come first,
// because it also fixes the path, and save refuses to run without it. When the file exists but
// could not be taken in full, g_kept blocks writing for the rest of the run, while changes still
// apply in memory. The state is global and has no lock.
struct Entry {
  char id[40];
  char label[64];
  int level;
};
constexpr int kMax = 512;
bool g_loaded = false;
bool g_kept = false;  // the file could not be read: it is never written over
char g_path[1024];
int g_count = 0;
Entry g_entries[kMax];

const char* const kHeader =
    "# Players you have chosen not to hear from, or not to meet.\n"
    "#\n"
    "# The key on the left is an opaque account id from the lobby server.\n"
    "# The name on the right is only a LABEL, so this file is readable --\n"
    "# it is never matched on, and it is whatever the player was last\n"
    "# called. Renaming does not escape this list, and nobody inherits an\n"
    "# entry by taking a name.\n"
    "#\n"
    "#   [ignored]  their chat is hidden\n"
    "#   [blocked]  hidden everywhere, and the matchmaker is asked not to\n"
    "#              pair you\n"
    "#\n"
    "# Written by the launcher; safe to edit by hand while it is closed.\n";

// Line ends are cut on the right only, which also takes care of files with CR LF.
std::string trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && (s[a] == ' ' || s[a] == '\t')) ++a;
  while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '\r' || s[b - 1] == '\n')) --b;
  return s.substr(a, b - a);
}

// An exact, case-sensitive comparison over the entries in use. A null or empty id matches nothing.
int find(const char* id) {
  if (!id || !*id) return -1;
  for (int i = 0; i < g_count; ++i)
    if (std::strcmp(g_entries[i].id, id) == 0) return i;
  return -1;
}

}  // namespace

int kelvane_moderation_load(const char* dir) {
  // The list is emptied before reading, so a failed load leaves no entries from an earlier folder.
  g_count = 0;
  g_loaded = true;
  g_kept = false;
  std::snprintf(g_path, sizeof g_path, "%s/moderation.ini", dir && *dir ? dir : ".");
  std::string text;
  const int err = TavrunV4::read_limited_text(g_path, TavrunV4::kModerationListLimits.file_bytes, &text);
  // No file yet is the normal first run: the list is empty and, with g_kept false, the first
  // change creates the file.
  if (err == ENOENT) return 0;
  if (err) {
    // The player's list is not replaced by the one this run builds.
    g_kept = true;
    std::fprintf(stderr, "[moderation] %s; the list is not read and the file is left as it is\n",
                 err == EFBIG ? TavrunV4::too_large_text(g_path, g_path, TavrunV4::kModerationListLimits).c_str()
                              : (std::string("cannot read ") + g_path + " (" + std::strerror(err) + ")").c_str());
    return 0;
  }
  // A line is taken whole or not at all: the tail of a long one read as a
  // line of its own could open a section or add an entry.
  const std::string name = g_path;
  TavrunV4::ProblemLines problems(name);
  TavrunV4::ConfigLineBounds bounds{name, problems, TavrunV4::kModerationListLimits};
  int level = 0;
  TavrunV4::for_each_config_line(text, bounds, [&](int, std::string_view raw) {
    const std::string line = trim(std::string(raw));
    if (line.empty() || line[0] == '#' || line[0] == ';') return;
    if (line[0] == '[') {
      // An unknown section sets level 0, so its lines are skipped until a known header follows, as
      // are lines before the first header.
      level = line == "[ignored]" ? 1 : line == "[blocked]" ? 2 : 0;
      return;
    }
    if (!level || g_count >= kMax) return;
    const size_t eq = line.find('=');
    // A line without "=" is an id with no label. "abc = Bob" gives id "abc" and label "Bob"; only
    // the first "=" splits, so a label may contain more.
    const std::string id = trim(eq == std::string::npos ? line : line.substr(0, eq));
    const std::string label = eq == std::string::npos ? "" : trim(line.substr(eq + 1));
    // 39 characters and the NUL fill Entry::id. A longer id is dropped and not cut, since a
    // shortened one could match another account.
    if (id.empty() || id.size() > 39) return;
    Entry& e = g_entries[g_count++];
    kelvane_copy_text(e.id, sizeof e.id, id.c_str());
    kelvane_copy_text(e.label, sizeof e.label, label.c_str());
    e.level = level;
  });
  // A list cut short by the line bound is not one the launcher wrote.
  g_kept = bounds.stopped;
  return 0;
}

int kelvane_moderation_save(void) {
  if (!g_loaded || g_kept) return -1;
  std::string text = kHeader;
  for (int level = 1; level <= 2; ++level) {
    bool any = false;
    for (int i = 0; i < g_count; ++i) {
      if (g_entries[i].level != level) continue;
      // A header is written just before the first entry of its level, so an empty level leaves no
      // section behind.
      if (!any) text += level == 1 ? "\n[ignored]\n" : "\n[blocked]\n", any = true;
      text += std::string(g_entries[i].id) + " = " + g_entries[i].label + "\n";
    }
  }
  return plat_file_replace_atomic(g_path, text.data(), text.size(), nullptr, nullptr) == 1 ? 0 : -1;
}

int kelvane_moderation_level(const char* id) {
  const int i = find(id);
  return i < 0 ? 0 : g_entries[i].level;
}
// True for blocked accounts too, as blocking includes hiding the chat.
int kelvane_moderation_is_ignored(const char* id) { return find(id) >= 0 ? 1 : 0; }
int kelvane_moderation_is_blocked(const char* id) { return kelvane_moderation_level(id) == 2 ? 1 : 0; }

void kelvane_moderation_set(const char* id, const char* label, int level) {
  if (!id || !*id) return;
  const int i = find(id);
  if (i >= 0) {
    if (level == 0) {
      // The last entry fills the gap, so the order changes and an index obtained earlier may name
      // another account.
      g_entries[i] = g_entries[--g_count];
    } else {
      // An empty label keeps the known one, so a caller that has only the id does not erase the
      // name.
      if (label && *label) kelvane_copy_text(g_entries[i].label, sizeof g_entries[i].label, label);
      g_entries[i].level = level;
    }
    // The result is not passed on: if the write fails, the change still holds for this run.
    kelvane_moderation_save();
    return;
  }
  // Removing an unknown id changes nothing and writes nothing, and a full list takes no new entry.
  if (level == 0 || g_count >= kMax) return;
  Entry& e = g_entries[g_count++];
  kelvane_copy_text(e.id, sizeof e.id, id);
  kelvane_copy_text(e.label, sizeof e.label, label && *label ? label : "");
  e.level = level;
  kelvane_moderation_save();
}

int kelvane_moderation_count(void) { return g_count; }

// Index runs from 0 to the count minus 1. Each output may be null, and an index out of range
// leaves them all untouched.
int kelvane_moderation_get(int index, char* id, int id_size, char* label, int label_size, int* level) {
  if (index < 0 || index >= g_count) return 0;
  if (id && id_size > 0) kelvane_copy_text(id, id_size, g_entries[index].id);
  if (label && label_size > 0) kelvane_copy_text(label, label_size, g_entries[index].label);
  if (level) *level = g_entries[index].level;
  return 1;
}

int kelvane_moderation_blocked_list(char* buffer, int size) {
  if (buffer && size > 0) buffer[0] = 0;
  int total = 0, written = 0;
  bool full = false;
  for (int i = 0; i < g_count; ++i) {
    if (g_entries[i].level != 2) continue;
    const int n = static_cast<int>(std::strlen(g_entries[i].id));
    const int sep = total > 0 ? 1 : 0;
    // Counts what does not fit as well, without the NUL, so a buffer of the returned length plus 1
    // holds everything.
    total += sep + n;
    if (!buffer || size <= 0 || full) continue;
    // The 1 is for the NUL. With ids "abc" and "defg" and size 8, the first fits and the second
    // needs 3 + 1 + 4 + 1 = 9, so the buffer keeps "abc" and the result is 8. full then keeps out
    // later, shorter ids, so the buffer is a run from the start of the list.
    if (written + sep + n + 1 > size) {
      full = true;
      continue;
    }
    if (sep) buffer[written++] = ';';
    std::memcpy(buffer + written, g_entries[i].id, static_cast<size_t>(n));
    written += n;
    buffer[written] = 0;
  }
  return total;
}
