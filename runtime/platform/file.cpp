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

  // A random part keeps the name unguessable; O_EXCL and O_NOFOLLOW refuse
  // anything planted under it.
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    uint32_t r = 0;
    if (!plat_random_bytes(&r, sizeof r)) r = static_cast<uint32_t>(attempt) * 0x9E3779B9u;
    char suffix[48];
    std::snprintf(suffix, sizeof suffix, ".%ld.%08x.tmp", static_cast<long>(getpid()), r);
    temp = path + suffix;
    fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    if (step) *step = PLAT_REPLACE_TEMP_FAILED;
    set_error(error, "create temporary file", errno);
    return 0;
  }
  bool ok = write_all(fd, data, size);
  int err = errno;
  if (ok && keep_mode && fchmod(fd, mode) != 0) {
    ok = false;
    err = errno;
  }
  if (ok && fsync(fd) != 0) {
    ok = false;
    err = errno;
  }
  if (close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    unlink(temp.c_str());
    if (step) *step = PLAT_REPLACE_TEMP_FAILED;
    set_error(error, "write temporary file", err);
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
  int dfd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    fsync(dfd);
    close(dfd);
  }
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

int plat_file_remove_stale_temps(const char* target, std::vector<std::string>* removed) {
  if (!target || !*target) return 0;
  std::string path = target;
  int err = 0;
  std::vector<std::string> names{path};
  std::string resolved;
  if (follow_links(path, &resolved, &err) && resolved != path) names.push_back(resolved);
  int count = 0;
  for (const std::string& name : names) {
    const std::string folder = folder_of(name);
    const std::string base = name.substr(name.rfind('/') == std::string::npos ? 0 : name.rfind('/') + 1);
    if (base.empty()) continue;
    DIR* d = opendir(folder.c_str());
    if (!d) continue;
    while (const dirent* e = readdir(d)) {
      // "<base>.<pid>.<8 hex digits>.tmp", as replace_atomic names them.
      const std::string entry = e->d_name;
      if (entry.size() <= base.size() + 1 || entry.compare(0, base.size(), base) != 0 || entry[base.size()] != '.')
        continue;
      const std::string rest = entry.substr(base.size() + 1);
      const size_t dot = rest.find('.');
      if (dot == 0 || dot == std::string::npos || rest.size() != dot + 1 + 8 + 4 ||
          rest.compare(dot + 9, 4, ".tmp") != 0)
        continue;
      bool digits = dot <= 9;
      for (size_t i = 0; i < dot && digits; ++i) digits = rest[i] >= '0' && rest[i] <= '9';
      for (size_t i = dot + 1; i < dot + 9 && digits; ++i) digits = std::isxdigit(static_cast<unsigned char>(rest[i]));
      if (!digits) continue;
      const long pid = std::strtol(rest.substr(0, dot).c_str(), nullptr, 10);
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
  }
  return count;
}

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
