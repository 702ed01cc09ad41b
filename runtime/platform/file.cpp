// Atomic file replacement, confined writes and the executable's path.
#include "platform/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "platform/crypto.h"
#include "platform/time.h"

namespace {

void set_error(std::string* error, const char* what, int err) {
  if (error) *error = std::string(what) + ": " + std::strerror(err);
}

bool write_all(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

namespace {

// As many links as the kernel itself follows in one path.
constexpr int kMaxLinkHops = 40;

// The folder part of path ("." for a bare name, "/" for the root).
std::string folder_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

// The file that a write to path reaches: path itself when it is no
// symbolic link (or does not exist), else the end of its chain of links,
// a relative link read from the link's own folder. A dangling chain ends
// at the name it points to. false with err set for a chain longer than
// kMaxLinkHops or a link that cannot be read.
bool follow_links(const std::string& path, std::string* out, int* err) {
  std::string at = path;
  for (int hops = 0;; ++hops) {
    struct stat st;
    if (lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      *out = at;
      return true;
    }
    if (hops == kMaxLinkHops) {
      *err = ELOOP;
      return false;
    }
    char buf[4096];
    const ssize_t n = readlink(at.c_str(), buf, sizeof buf);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) {
      *err = n < 0 ? errno : (n == 0 ? ENOENT : ENAMETOOLONG);
      return false;
    }
    std::string link(buf, static_cast<size_t>(n));
    if (link[0] != '/') {
      const size_t slash = at.rfind('/');
      if (slash != std::string::npos) link = at.substr(0, slash + 1) + link;
    }
    at = link;
  }
}

// Writes the bytes to a new temporary file beside path, named
// "<path>.<pid>.<8 hex digits>.tmp" (a random part keeps the name
// unguessable; O_EXCL and O_NOFOLLOW refuse anything planted under it),
// with exactly mode when keep_mode, synced and closed. false with err and
// what set, and no file left.
bool write_temp(const std::string& path, const void* data, size_t size, mode_t mode, bool keep_mode,
                std::string* temp, int* err, const char** what) {
  int fd = -1;
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    uint32_t r = 0;
    if (!plat_random_bytes(&r, sizeof r)) r = static_cast<uint32_t>(attempt) * 0x9E3779B9u;
    char suffix[48];
    std::snprintf(suffix, sizeof suffix, ".%ld.%08x.tmp", static_cast<long>(getpid()), r);
    *temp = path + suffix;
    fd = open(temp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    *err = errno;
    *what = "create temporary file";
    return false;
  }
  bool ok = write_all(fd, data, size);
  *err = errno;
  if (ok && keep_mode && fchmod(fd, mode) != 0) {
    ok = false;
    *err = errno;
  }
  if (ok && fsync(fd) != 0) {
    ok = false;
    *err = errno;
  }
  if (close(fd) != 0 && ok) {
    ok = false;
    *err = errno;
  }
  if (!ok) {
    unlink(temp->c_str());
    *what = "write temporary file";
    return false;
  }
  return true;
}

// Makes the renames and removals in the folder durable.
void sync_folder(const std::string& folder) {
  int dfd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    fsync(dfd);
    close(dfd);
  }
}

// mode < 0: an existing target's bits, or the umask's default for a new file.
int replace_atomic(const char* target, const void* data, size_t size, int fixed_mode, int* step, std::string* error) {
  if (step) *step = PLAT_REPLACE_DONE;
  std::string path = target ? target : "";
  if (path.empty() || path.back() == '/') {
    if (step) *step = PLAT_REPLACE_NO_NAME;
    if (error) *error = "destination has no filename";
    return 0;
  }
  if (size > 0 && !data) {
    if (step) *step = PLAT_REPLACE_TEMP_FAILED;
    if (error) *error = "no data";
    return 0;
  }
  // A link is written through: the file at the end of its chain gets the
  // bytes, by a temporary file in that file's folder, so the link stays a
  // link. A file with fixed bits (a script) replaces whatever is at its
  // name, a link included.
  if (fixed_mode < 0) {
    std::string resolved;
    int err = 0;
    if (!follow_links(path, &resolved, &err)) {
      if (step) *step = PLAT_REPLACE_TEMP_FAILED;
      set_error(error, "follow the link", err);
      return 0;
    }
    path = resolved;
    if (path.back() == '/') {
      if (step) *step = PLAT_REPLACE_NO_NAME;
      if (error) *error = "destination has no filename";
      return 0;
    }
  }
  const std::string folder = folder_of(path);

  mode_t mode = 0666;  // narrowed by the umask, as for any new file
  bool keep_mode = false;
  struct stat st;
  if (fixed_mode >= 0) {
    // Created with these bits (the umask can only take some away) and set
    // to exactly them before the rename: the file never appears with others.
    mode = static_cast<mode_t>(fixed_mode) & 07777;
    keep_mode = true;
  } else if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    mode = st.st_mode & 07777;
    keep_mode = true;
  }

  std::string temp;
  int err = 0;
  const char* what = nullptr;
  if (!write_temp(path, data, size, mode, keep_mode, &temp, &err, &what)) {
    if (step) *step = PLAT_REPLACE_TEMP_FAILED;
    set_error(error, what, err);
    return 0;
  }
  if (rename(temp.c_str(), path.c_str()) != 0) {
    err = errno;
    unlink(temp.c_str());
    if (step) *step = PLAT_REPLACE_RENAME_FAILED;
    set_error(error, "rename over the target", err);
    return 0;
  }
  // Make the rename itself durable. The new contents are in place whatever
  // this reports, so a failure here is not a failure of the replacement.
  sync_folder(folder);
  return 1;
}

}  // namespace

int plat_file_replace_atomic(const char* target, const void* data, size_t size, int* step, std::string* error) {
  return replace_atomic(target, data, size, -1, step, error);
}

int plat_file_replace_atomic_mode(const char* target, const void* data, size_t size, unsigned mode, int* step,
                                  std::string* error) {
  return replace_atomic(target, data, size, static_cast<int>(mode & 07777u), step, error);
}

namespace {

// For a temporary file as write_temp names them ("<name>.<pid>.<8 hex
// digits>.tmp"): the length of <name>, with the pid; 0 for any other entry.
size_t temp_name_length(const std::string& entry, long* pid) {
  const size_t n = entry.size();
  if (n < 1 + 1 + 1 + 1 + 8 + 4 || entry.compare(n - 4, 4, ".tmp") != 0 || entry[n - 13] != '.') return 0;
  for (size_t i = n - 12; i < n - 4; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(entry[i]))) return 0;
  size_t at = n - 13;  // the dot before the hex digits
  size_t digits = 0;
  while (at > 0 && entry[at - 1] >= '0' && entry[at - 1] <= '9') --at, ++digits;
  if (digits < 1 || digits > 9 || at < 2 || entry[at - 1] != '.') return 0;
  *pid = std::strtol(entry.substr(at, digits).c_str(), nullptr, 10);
  return at - 1;
}

// Removes the temporary files in folder of the names ours accepts (the
// entry and the length of its name), left by processes that no longer run:
// only regular files.
int remove_stale_temps_in(const std::string& folder, const std::function<bool(const std::string&, size_t)>& ours,
                          std::vector<std::string>* removed) {
  DIR* d = opendir(folder.c_str());
  if (!d) return 0;
  int count = 0;
  while (const dirent* e = readdir(d)) {
    const std::string entry = e->d_name;
    long pid = 0;
    const size_t name = temp_name_length(entry, &pid);
    if (!name || !ours(entry, name)) continue;
    // A process that still runs may be writing it right now.
    if (pid == static_cast<long>(getpid()) || pid <= 0 || kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH)
      continue;
    const std::string full = (folder == "/" ? "" : folder) + "/" + entry;
    struct stat st;
    if (lstat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (unlink(full.c_str()) != 0) continue;
    ++count;
    if (removed) removed->push_back(full);
  }
  closedir(d);
  return count;
}

}  // namespace

int plat_file_remove_stale_temps(const char* target, std::vector<std::string>* removed) {
  if (!target || !*target) return 0;
  std::string path = target;
  int err = 0;
  std::vector<std::string> names{path};
  std::string resolved;
  if (follow_links(path, &resolved, &err) && resolved != path) names.push_back(resolved);
  int count = 0;
  for (const std::string& name : names) {
    const std::string base = name.substr(name.rfind('/') == std::string::npos ? 0 : name.rfind('/') + 1);
    if (base.empty()) continue;
    count += remove_stale_temps_in(
        folder_of(name),
        [&](const std::string& entry, size_t length) {
          return length == base.size() && entry.compare(0, length, base) == 0;
        },
        removed);
  }
  return count;
}

int plat_file_remove_stale_temps_in(const char* folder, const char* prefix, std::vector<std::string>* removed) {
  if (!folder || !*folder) return 0;
  const std::string start = prefix ? prefix : "";
  return remove_stale_temps_in(
      folder, [&](const std::string& entry, size_t) { return entry.compare(0, start.size(), start) == 0; }, removed);
}

namespace {

// The commit record of a group: this line, then "put\t<temporary>\t<target>"
// or "remove\t<target>" for each file, every line ended by a line feed,
// names relative to the record's folder.
constexpr char kGroupMagic[] = "tavrun-file-group-v1";
constexpr size_t kGroupJournalMax = 65536;

void (*s_group_step_hook)(int step) = nullptr;

void group_step(int* step) {
  if (s_group_step_hook) s_group_step_hook(*step);
  ++*step;
}

struct GroupEntry {
  std::string temp;  // empty: the target is removed
  std::string target;
};

std::string base_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "<stem>." and more: a plain name of the group, none that could leave the
// folder or break a line of the record.
bool group_name(const std::string& name, const std::string& stem) {
  if (name.size() <= stem.size() + 1 || name.compare(0, stem.size(), stem) != 0 || name[stem.size()] != '.')
    return false;
  for (char c : name)
    if (c == '/' || c == '\t' || c == '\n' || c == '\0') return false;
  return true;
}

// The journal's name up to its last dot; empty when it has none.
std::string group_stem(const std::string& journal_name) {
  const size_t dot = journal_name.rfind('.');
  return dot == std::string::npos || dot == 0 ? std::string() : journal_name.substr(0, dot);
}

// Puts the committed group in place and removes its record. resuming: a
// temporary file already gone was renamed before the stop.
bool apply_group(const std::string& folder, const std::vector<GroupEntry>& entries, const std::string& journal,
                 bool resuming, int* step, std::string* error, std::vector<std::string>* done) {
  bool ok = true;
  int err = 0;
  for (const GroupEntry& e : entries) {
    group_step(step);
    const std::string target = folder + "/" + e.target;
    if (!e.temp.empty()) {
      if (rename((folder + "/" + e.temp).c_str(), target.c_str()) == 0) {
        if (done) done->push_back(target);
      } else if (!(resuming && errno == ENOENT)) {
        ok = false;
        err = errno;
      }
    } else if (unlink(target.c_str()) != 0 && errno != ENOENT) {
      ok = false;
      err = errno;
    }
  }
  sync_folder(folder);
  if (!ok) {
    set_error(error, "put the group in place", err);
    return false;
  }
  group_step(step);
  unlink(journal.c_str());
  sync_folder(folder);
  return true;
}

}  // namespace

int plat_file_replace_group(const char* journal, const PlatGroupFile* files, size_t count, std::string* error) {
  const std::string journal_path = journal ? journal : "";
  const std::string folder = folder_of(journal_path), journal_name = base_of(journal_path);
  const std::string stem = group_stem(journal_name);
  if (stem.empty() || !files || count == 0) {
    if (error) *error = "no group to write";
    return 0;
  }
  std::vector<GroupEntry> entries;
  for (size_t i = 0; i < count; ++i) {
    const std::string target = files[i].target ? files[i].target : "";
    const std::string name = base_of(target);
    if (folder_of(target) != folder || !group_name(name, stem) || name == journal_name) {
      if (error) *error = "a file outside the group: " + target;
      return 0;
    }
    entries.push_back({std::string(), name});
  }
  int step = 0;
  auto drop_temps = [&] {
    for (const GroupEntry& e : entries)
      if (!e.temp.empty()) unlink((folder + "/" + e.temp).c_str());
  };
  for (size_t i = 0; i < count; ++i) {
    if (!files[i].data) continue;
    group_step(&step);
    const std::string target = folder + "/" + entries[i].target;
    mode_t mode = 0666;
    bool keep_mode = false;
    struct stat st;
    if (stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      mode = st.st_mode & 07777;
      keep_mode = true;
    }
    std::string temp;
    int err = 0;
    const char* what = nullptr;
    if (!write_temp(target, files[i].data, files[i].size, mode, keep_mode, &temp, &err, &what)) {
      drop_temps();
      set_error(error, what, err);
      return 0;
    }
    entries[i].temp = base_of(temp);
  }
  std::string record = std::string(kGroupMagic) + "\n";
  for (const GroupEntry& e : entries)
    record += e.temp.empty() ? "remove\t" + e.target + "\n" : "put\t" + e.temp + "\t" + e.target + "\n";
  group_step(&step);
  std::string why;
  if (!replace_atomic(journal_path.c_str(), record.data(), record.size(), -1, nullptr, &why)) {
    drop_temps();
    if (error) *error = "write the commit record: " + why;
    return 0;
  }
  return apply_group(folder, entries, journal_path, false, &step, error, nullptr) ? 1 : 0;
}

int plat_file_finish_group(const char* journal, std::vector<std::string>* done) {
  const std::string journal_path = journal ? journal : "";
  const std::string folder = folder_of(journal_path);
  const std::string stem = group_stem(base_of(journal_path));
  if (stem.empty()) return -1;
  const int fd = open(journal_path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? 0 : -1;
  std::string text;
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) <= kGroupJournalMax;
  if (ok) {
    text.resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    while (got < text.size()) {
      const ssize_t n = read(fd, &text[got], text.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    ok = got == text.size();
  }
  close(fd);
  if (!ok || text.empty() || text.back() != '\n') return -1;
  std::vector<GroupEntry> entries;
  size_t at = 0;
  bool first = true;
  while (at < text.size()) {
    const size_t end = text.find('\n', at);
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    if (first) {
      if (line != kGroupMagic) return -1;
      first = false;
      continue;
    }
    const size_t tab = line.find('\t');
    if (tab == std::string::npos) return -1;
    const std::string word = line.substr(0, tab), rest = line.substr(tab + 1);
    if (word == "remove") {
      if (!group_name(rest, stem)) return -1;
      entries.push_back({std::string(), rest});
    } else if (word == "put") {
      const size_t tab2 = rest.find('\t');
      if (tab2 == std::string::npos) return -1;
      const std::string temp = rest.substr(0, tab2), target = rest.substr(tab2 + 1);
      long pid = 0;
      if (!group_name(target, stem) || temp.find('/') != std::string::npos ||
          temp_name_length(temp, &pid) != target.size() || temp.compare(0, target.size(), target) != 0)
        return -1;
      entries.push_back({temp, target});
    } else {
      return -1;
    }
  }
  if (entries.empty()) return -1;
  int step = 0;
  return apply_group(folder, entries, journal_path, true, &step, nullptr, done) ? 1 : -1;
}

void plat_file_set_group_step_hook(void (*hook)(int step)) { s_group_step_hook = hook; }

int plat_exe_path(std::string* out) {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) return 0;  // a cut path is no path
  if (out) out->assign(buf, static_cast<size_t>(n));
  return 1;
}

namespace {

// The components of a path that stays below its folder; false otherwise.
bool split_below(const char* relative, std::vector<std::string>* parts) {
  if (!relative || !*relative || relative[0] == '/') return false;
  const size_t n = std::strlen(relative);
  if (relative[n - 1] == '/') return false;  // names a folder, not a file
  std::string cur;
  for (size_t i = 0; i <= n; ++i) {
    const char c = i < n ? relative[i] : '/';
    if (c != '/') {
      cur.push_back(c);
      continue;
    }
    if (cur.empty()) continue;
    if (cur == "." || cur == "..") return false;
    if (parts) parts->push_back(cur);
    cur.clear();
  }
  return true;
}

}  // namespace

int plat_path_stays_below(const char* relative) { return split_below(relative, nullptr) ? 1 : 0; }

int plat_file_replace_quick(const char* target, const char* temp, const void* data, size_t size) {
  if (!target || !*target || !temp || !*temp || (size > 0 && !data)) return 0;
  unlink(temp);
  const int fd = open(temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return 0;
  bool ok = write_all(fd, data, size);
  if (close(fd) != 0) ok = false;
  if (ok && rename(temp, target) != 0) ok = false;
  if (!ok) unlink(temp);
  return ok ? 1 : 0;
}

namespace {

// The folder that holds the last component of parts, opened folder by
// folder below folder (made when missing) without following a link; -1
// when a step fails.
int open_parent_below(const char* folder, const std::vector<std::string>& parts) {
  int dir = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0 && errno == ENOENT) {
    if (mkdir(folder, 0755) != 0 && errno != EEXIST) return -1;
    dir = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  if (dir < 0) return -1;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    const int next = openat(dir, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    close(dir);
    if (next < 0) return -1;
    dir = next;
  }
  return dir;
}

}  // namespace

int plat_file_write_below(const char* folder, const char* relative, int (*write)(FILE* stream, void* context),
                          void* context) {
  std::vector<std::string> parts;
  if (!folder || !*folder || !write || !split_below(relative, &parts)) return 0;
  const int dir = open_parent_below(folder, parts);
  if (dir < 0) return 0;
  const char* name = parts.back().c_str();
  // A name that is there already must be a regular file (not a link, a
  // FIFO or a folder planted in its place).
  struct stat st;
  if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode)) {
    close(dir);
    return 0;
  }
  // Written beside it under a fresh name and renamed over it: a reader
  // never sees half a file, and a failed write leaves the old one.
  char temp[64];
  std::snprintf(temp, sizeof temp, ".%d.%llx.tmp", static_cast<int>(getpid()),
                static_cast<unsigned long long>(plat_mono_ns()));
  const std::string temp_name = std::string(name).substr(0, 160) + temp;
  const int fd = openat(dir, temp_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    close(dir);
    return 0;
  }
  FILE* f = fdopen(fd, "wb");
  if (!f) {
    close(fd);
    unlinkat(dir, temp_name.c_str(), 0);
    close(dir);
    return 0;
  }
  int ok = write(f, context) ? 1 : 0;
  if (std::fflush(f) != 0 || fsync(fileno(f)) != 0) ok = 0;
  if (std::fclose(f) != 0) ok = 0;
  if (ok && renameat(dir, temp_name.c_str(), dir, name) != 0) ok = 0;
  if (!ok) unlinkat(dir, temp_name.c_str(), 0);
  close(dir);
  return ok;
}

int plat_file_create_below(const char* folder, const char* relative, const void* data, size_t size) {
  std::vector<std::string> parts;
  if (!folder || !*folder || (size > 0 && !data) || !split_below(relative, &parts)) return 0;
  const int dir = open_parent_below(folder, parts);
  if (dir < 0) return 0;
  const int fd =
      openat(dir, parts.back().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  int saved = errno;
  bool ok = fd >= 0;
  if (ok) {
    // Only a regular file is written: a FIFO or device opened in its place
    // is closed again untouched.
    struct stat st;
    ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && write_all(fd, data, size);
    saved = errno;
    if (close(fd) != 0 && ok) {
      ok = false;
      saved = errno;
    }
  }
  close(dir);
  errno = saved;
  return ok ? 1 : 0;
}

int plat_make_dir_below(const char* folder, const char* relative) {
  std::vector<std::string> parts;
  if (!folder || !*folder || !split_below(relative, &parts)) return 0;
  if (mkdir(folder, 0755) != 0 && errno != EEXIST) return 0;
  int dir = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return 0;
  for (const std::string& part : parts) {
    if (mkdirat(dir, part.c_str(), 0755) != 0 && errno != EEXIST) {
      close(dir);
      return 0;
    }
    const int next = openat(dir, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    close(dir);
    if (next < 0) return 0;
    dir = next;
  }
  close(dir);
  return 1;
}

int plat_file_rename_noreplace(const char* from, const char* to) {
  if (!from || !to) {
    errno = EINVAL;
    return -1;
  }
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 1;
  if (errno == EEXIST) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return -1;
  // link() never replaces either; the unlink then leaves only the target.
  if (link(from, to) != 0) return errno == EEXIST ? 0 : -1;
  unlink(from);
  return 1;
}
