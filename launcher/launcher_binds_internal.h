// What the binds interface's files share.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>

#include "launcher/kvu_pad_binds.h"
#include "launcher/launcher_binds.h"

// Copies text into out, cut to out_size - 1 bytes and always ended.
void launcher_binds_copy(char* out, size_t out_size, const char* text);
bool launcher_binds_runner_is(const LauncherBindsModel* model, const char* id);
// The consoles with a key store of their own ("nes", "genesis", "n64",
// "gb", "gbc"); the PlayStation runners are apart.
bool launcher_binds_own_store(const LauncherBindsModel* model);
// The N64 gamepad records' file: input.ini beside the runner's input.cfg.
const char* launcher_binds_n64_pad_file(const LauncherBindsModel* model);
// "psx" or "ps2".
bool launcher_binds_is_psx(const LauncherBindsModel* model);
// The assist keys in use: assist_count held to 0 to 4.
int launcher_binds_assist_count(const LauncherBindsModel* model);

// Walks a config file's text as its readers take it: split at line feeds,
// blanks and tabs cut at the start, tabs, carriage returns and blanks at
// the end, empty lines and "#" lines (and ";" lines when asked) skipped.
// header(name, size) for a "[" line, the name running to "]" or to the
// end of the line; line(begin, end) for every other line.
template <typename Header, typename Line>
void launcher_binds_walk_ini(const std::string& text, bool semicolon_comments, Header&& header, Line&& line) {
  size_t at = 0;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    const char* b = text.data() + at;
    const char* e = text.data() + nl;
    at = nl + 1;
    while (b < e && (*b == ' ' || *b == '\t')) ++b;
    while (e > b && (e[-1] == ' ' || e[-1] == '\t' || e[-1] == '\r')) --e;
    if (b == e || *b == '#' || (semicolon_comments && *b == ';')) continue;
    if (*b == '[') {
      const char* close = static_cast<const char*>(std::memchr(b, ']', static_cast<size_t>(e - b)));
      header(b + 1, static_cast<size_t>((close ? close : e) - b - 1));
      continue;
    }
    line(b, e);
  }
}

// The whole config file (g_launcher_config_path, else "config.ini"),
// within the configuration files' bounds: false when it is missing, cannot
// be read or breaks a bound (why, when given, then says which for a file
// that is there).
bool launcher_binds_read_config(std::string* text, std::string* why = nullptr);
// a[0..a_size) equals b ignoring ASCII case, with b's length.
bool launcher_binds_same_text(const char* a, size_t a_size, const char* b);

// A gamepad player's controller record in a pad store's file: saved
// under its display name (or the fallback name), renamed, or forgotten
// (every player holding it goes to the keyboard and all labels are
// rebuilt). Players count from 1; a player without a GUID does nothing.
bool launcher_binds_save_pad_record(LauncherBindsModel* model, int player, const KvuPadSpec* pad_desc, const char* file);
void launcher_binds_rename_pad_record(LauncherBindsModel* model, int player, const char* name, const KvuPadSpec* pad_desc,
                                      const char* file);
void launcher_binds_delete_pad_record(LauncherBindsModel* model, int player, const KvuPadSpec* pad_desc, const char* file);
