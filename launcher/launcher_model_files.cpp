// The model's file helpers and sidecar files. Every write goes through the
// one atomic replacement (a uniquely named temporary file renamed over the
// target), so a crash leaves either the old file or the new one, and a
// temporary file left by an earlier crash never blocks the next write.
#include "launcher/launcher_model_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "platform/file.h"

namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// A separate flag marks the override because an empty text is a valid one: it means that there is
// no program folder.
std::string g_program_dir_override;
bool g_program_dir_overridden = false;

}  // namespace

std::string lm_program_dir() {
  if (g_program_dir_overridden) return g_program_dir_override;
  std::string exe;
  if (!plat_exe_path(&exe)) return {};
  // The folder has no trailing slash. It is empty when the path is unknown or the program sits
  // directly in the root, and callers then skip the program folder.
  const size_t cut = exe.find_last_of('/');
  return cut == std::string::npos ? std::string() : exe.substr(0, cut);
}

namespace {

const char* file_part(const char* path) {
  const char* last = path;
  for (const char* p = path; *p; ++p)
    if (*p == '/' || *p == '\\') last = p + 1;
  return last;
}

bool opens_for_reading(const char* path) {
  FILE* f = path && *path ? std::fopen(path, "rb") : nullptr;
  if (!f) return false;
  std::fclose(f);
  return true;
}

// The disc.cfg text: one line per slot when a set has at least one image,
// else the game file.
std::string discs_text(const LauncherModel* m) {
  const std::string game = m->rom_path;
  if (m->disc_count < 2) return game;
  std::string joined;
  bool any = false;
  for (int i = 0; i < m->disc_count && i < LAUNCHER_MAX_DISCS; ++i) {
    // The player's choice comes before the roster's default. A slot with neither still adds an
    // empty line, so the line number remains the slot number.
    const char* path = m->disc_paths[i][0] ? m->disc_paths[i] : (m->disc_roster ? m->disc_roster[i].path : "");
    if (!path) path = "";
    any = any || opens_for_reading(path);
    if (i) joined += '\n';
    joined += path;
  }
  // The list is used only if at least one image opens and the text is at most 4159 bytes;
  // otherwise the file holds just the game path.
  return any && joined.size() <= 4159 ? joined : game;
}

void write_three(const char* dir, const std::string& game, const std::string& discs, const std::string& bios) {
  // An empty value deletes its file instead of writing a blank one. Results are not checked, so a
  // folder that cannot be written does not stop the others.
  lm_write_sidecar_in_dir(dir, "rom.cfg", game.c_str());
  lm_write_sidecar_in_dir(dir, "disc.cfg", discs.c_str());
  lm_write_sidecar_in_dir(dir, "bios.cfg", bios.c_str());
}

}  // namespace

bool lps_streq_ci(const char* a, const char* b) {
  // Two nulls are equal; a null and a text are not.
  if (!a || !b) return a == b;
  for (; *a && *b; ++a, ++b)
    if (ascii_lower(*a) != ascii_lower(*b)) return false;
  // One text has ended here, so they are equal only if both have: "ab" and "abc" compare 0 with
  // 'c' and differ.
  return *a == *b;
}

// On success the caller owns the buffer and releases it with free; on failure data and size are
// left untouched.
int lm_read_whole_file(const char* path, unsigned char** data, size_t* size) {
  if (!path || !data || !size) return 0;
  FILE* f = std::fopen(path, "rb");
  if (!f) return 0;
  struct stat st;
  if (::fstat(::fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) {  // a folder opens too
    std::fclose(f);
    return 0;
  }
  long length = -1;
  if (std::fseek(f, 0, SEEK_END) == 0) length = std::ftell(f);
  if (length < 0 || std::fseek(f, 0, SEEK_SET) != 0) {
    std::fclose(f);
    return 0;
  }
  // An empty file still gets one byte, so a null result can only mean that memory ran out. Such a
  // file succeeds with size 0.
  auto* buffer = static_cast<unsigned char*>(std::malloc(length ? static_cast<size_t>(length) : 1));
  if (!buffer) {
    std::fclose(f);
    return 0;
  }
  const size_t got = length ? std::fread(buffer, 1, static_cast<size_t>(length), f) : 0;
  std::fclose(f);
  if (got != static_cast<size_t>(length)) {
    std::free(buffer);
    return 0;
  }
  *data = buffer;
  *size = got;
  return 1;
}

// Takes over both files and closes them on every path, even when one is null, so the caller must
// not use or close them afterwards.
int lm_copy_open_files(FILE* src, FILE* dst) {
  if (!src || !dst) {
    if (src) std::fclose(src);
    if (dst) std::fclose(dst);
    return 0;
  }
  unsigned char block[8192];
  bool whole = true;
  for (;;) {
    const size_t n = std::fread(block, 1, sizeof block, src);
    if (n && std::fwrite(block, 1, n, dst) != n) whole = false;
    // A short block means the end or a read error; ferror tells them apart below.
    if (n < sizeof block) break;
  }
  const bool read_error = std::ferror(src) != 0;
  const bool src_closed = std::fclose(src) == 0;
  // Closing flushes the last buffered bytes, so a full disk may show up only here and the result
  // has to count.
  const bool dst_closed = std::fclose(dst) == 0;
  return whole && !read_error && src_closed && dst_closed ? 1 : 0;
}

int lm_import_file_atomic(const char* source, const char* destination) {
  if (!source || !*source || !destination || !*destination) return 0;
  const std::string backup = std::string(destination) + ".bak";
  if (backup.size() >= 600) return 0;
  unsigned char* data = nullptr;
  size_t size = 0;
  // The source is read whole before anything is written, so an unreadable source leaves the
  // destination and its backup as they were.
  if (!lm_read_whole_file(source, &data, &size)) return 0;
  // The previous destination becomes the backup first; with no previous
  // file there is nothing to keep, any other failure to read it stops here.
  unsigned char* old = nullptr;
  size_t old_size = 0;
  int ok = 1;
  FILE* existing = std::fopen(destination, "rb");
  if (existing) {
    std::fclose(existing);
    ok = lm_read_whole_file(destination, &old, &old_size) &&
         plat_file_replace_atomic(backup.c_str(), old, old_size, nullptr, nullptr);
  } else if (errno != ENOENT) {
    ok = 0;
  }
  // Runs only once the backup is in place. If this write fails, the destination keeps its old
  // content.
  if (ok) ok = plat_file_replace_atomic(destination, data, size, nullptr, nullptr);
  std::free(old);
  std::free(data);
  return ok;
}

void swap_seats_0_1(LauncherModel* m) {
  if (!m) return;
  KelvaneLauncherCSettings& s = m->settings;
  // Everything that belongs to a seat moves together, the saved pad identity and the live instance
  // alike; a field left out would stay with the wrong player.
  std::swap(s.player_source[0], s.player_source[1]);
  std::swap(s.player_deadzone[0], s.player_deadzone[1]);
  std::swap(s.player_pad_mode[0], s.player_pad_mode[1]);
  std::swap(s.pad_guid[0], s.pad_guid[1]);
  std::swap(s.pad_slot[0], s.pad_slot[1]);
  std::swap(m->pad_instance[0], m->pad_instance[1]);
  std::swap(m->pad_name[0], m->pad_name[1]);
}

int lm_cache_candidate_path(const char* dir, const char* name, char* out, size_t capacity) {
  if (!name || !*name || !out || !capacity) return 0;
  // A name that already has a folder or a drive prefix such as "C:" is used as it stands, and dir
  // is ignored.
  const bool has_folder = std::strchr(name, '/') || std::strchr(name, '\\') ||
                          (std::strlen(name) > 2 && name[1] == ':');
  std::string path = has_folder || !dir || !*dir ? std::string(name) : std::string(dir) + "/" + name;
  // A path that does not fit is refused, not cut, and out is left untouched.
  if (path.empty() || path.size() >= capacity) return 0;
  std::memcpy(out, path.c_str(), path.size() + 1);
  return 1;
}

int lm_same_cache_name(const char* a, const char* b) {
  if (!a || !*a || !b || !*b) return 0;
  // Folders are ignored: "saves/rom.cfg" and "ROM.CFG" are the same name.
  return lps_streq_ci(file_part(a), file_part(b)) ? 1 : 0;
}

int lm_write_sidecar_in_dir(const char* dir, const char* name, const char* value) {
  if (!name || !*name) return 0;
  std::string path;
  if (dir && *dir) {
    path = dir;
    if (path.back() != '/' && path.back() != '\\') path += '/';
  }
  path += name;
  if (path.size() >= 1100) return 0;
  // An empty value removes the sidecar, and a file that was not there counts as success.
  if (!value || !*value) return ::unlink(path.c_str()) == 0 || errno == ENOENT;
  const std::string text = std::string(value) + "\n";
  return plat_file_replace_atomic(path.c_str(), text.data(), text.size(), nullptr, nullptr);
}

void lm_persist_setup_sidecars(LauncherModel* m) {
  const std::string exe_dir = lm_program_dir();
  if (!m) {
    // A null model clears the three sidecars in the current folder and the program's folder.
    write_three(nullptr, "", "", "");
    if (!exe_dir.empty()) write_three(exe_dir.c_str(), "", "", "");
    return;
  }
  const std::string game = m->rom_path;
  // An empty text when the BIOS is not selectable, which also removes an earlier bios.cfg.
  const std::string bios = m->bios_selectable ? m->settings.bios_path : "";
  const std::string discs = discs_text(m);
  if (!m->skip_sidecar_files) {
    write_three(nullptr, game, discs, bios);
    if (!exe_dir.empty()) write_three(exe_dir.c_str(), game, discs, bios);
    const char* cut = std::strrchr(m->relaunch_path, '/');
    if (m->relaunch_path[0] && cut && cut - m->relaunch_path < 1024) {
      const std::string folder(m->relaunch_path, static_cast<size_t>(cut - m->relaunch_path));
      // A relaunch path such as "/game" has its slash at position 0, so the folder text is empty
      // and stands for the root. An empty dir would mean the current folder instead.
      write_three(folder.empty() ? "/" : folder.c_str(), game, discs, bios);
    }
  }
  // The host callbacks run even when sidecar files are skipped. A set of discs goes to
  // persist_discs if the host has it, else only the game path goes to persist_setup.
  if (m->disc_count >= 2 && m->persist_discs) {
    const char* paths[LAUNCHER_MAX_DISCS];
    const int n = m->disc_count < LAUNCHER_MAX_DISCS ? m->disc_count : LAUNCHER_MAX_DISCS;
    for (int i = 0; i < n; ++i) {
      const char* p = m->disc_paths[i][0] ? m->disc_paths[i] : (m->disc_roster ? m->disc_roster[i].path : "");
      paths[i] = p ? p : "";
    }
    m->persist_discs(m->persist_user, paths, n, bios.c_str());
  } else if (m->persist_setup) {
    m->persist_setup(m->persist_user, game.c_str(), bios.c_str());
  }
}

void lm_set_program_dir_for_tests(const char* dir) {
  g_program_dir_overridden = dir != nullptr;
  g_program_dir_override = dir ? dir : "";
}

void lm_persist_cart_rom(const LauncherModel* m) {
  if (!m || m->skip_sidecar_files || m->setup_tools_present || m->disc_count >= 2) return;
  if (m->profile && m->profile->host_disc_verify) return;
  if (!m->rom_path[0] || !opens_for_reading(m->rom_path)) return;
  const bool fingerprints = m->has_rom_crc || m->rom_sha256_count || m->rom_sha1_count;
  // When the game has fingerprints, the path is remembered only after the loaded file reached
  // state 1; without any, a file that opens is enough.
  if (fingerprints && !(m->rom_loaded && m->rom_state == 1)) return;
  std::string full = m->rom_path;
  // A relative path is made absolute, since the sidecar may be read later from another current
  // folder.
  if (full[0] != '/') {
    char cwd[1024];
    if (!::getcwd(cwd, sizeof cwd)) return;
    full = std::string(cwd) + "/" + full;
  }
  if (full.size() > 1023) return;
  const char* name = m->rom_sidecar && *m->rom_sidecar ? m->rom_sidecar : "rom.cfg";
  char here[1100];
  // The candidate path is already complete, so the write gets a null dir; passing the folder again
  // would join it twice.
  if (lm_cache_candidate_path(nullptr, name, here, sizeof here)) lm_write_sidecar_in_dir(nullptr, here, full.c_str());
  const std::string exe_dir = lm_program_dir();
  char there[1100];
  if (!exe_dir.empty() && lm_cache_candidate_path(exe_dir.c_str(), name, there, sizeof there))
    lm_write_sidecar_in_dir(nullptr, there, full.c_str());
}
