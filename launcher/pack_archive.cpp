// Toolchain packs: the archive is read by the one ZIP reader
// (base/zip_reader.h), every entry judged first by the pack's rules, then
// the entries are written into the folder.
#include "launcher/pack_archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include "base/file_hash.h"
#include "base/zip_reader.h"

namespace {

// A toolchain pack: at most this large, this many entries and this much
// expanded (a portable cmake and clang is some hundred megabytes).
constexpr uint64_t kPackMaxBytes = 2ull << 30;
constexpr uint32_t kPackMaxEntries = 0xFFFF;
// The ull suffix matters: 4 << 30 does not fit a 32-bit int. This limit and the entry count go to
// zip_read_directory, while read_archive applies the size limit.
constexpr uint64_t kPackMaxExpanded = 4ull << 30;

// The elements of a relative name; false when it is not a plain relative
// name inside the folder.
bool split_name(const std::string& name, std::vector<std::string>* parts) {
  // A std::string can carry a NUL, but open and symlink stop at the first one, so the name judged
  // here and the name used on disk would differ.
  if (name.empty() || name[0] == '/' || name.find('\\') != std::string::npos ||
      name.find('\0') != std::string::npos)
    return false;
  size_t start = 0;
  // The bound is <= so that the empty piece after a trailing slash is visited too. Empty and "."
  // pieces are dropped: "a//b/./c/" gives a, b, c, and "./" gives no parts yet succeeds, which
  // pack_unzip accepts for a folder only.
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    const std::string part = name.substr(start, end - start);
    if (part == "..") return false;
    if (!part.empty() && part != ".") parts->push_back(part);
    start = end + 1;
  }
  return true;
}

// A link at `name` pointing at `target` stays inside the folder.
bool link_stays_inside(const std::string& name, const std::string& target) {
  if (target.empty() || target[0] == '/') return false;
  std::vector<std::string> at;
  if (!split_name(name, &at) || at.empty()) return false;
  at.pop_back();  // the link's own folder
  size_t start = 0;
  while (start <= target.size()) {
    size_t end = target.find('/', start);
    if (end == std::string::npos) end = target.size();
    const std::string part = target.substr(start, end - start);
    // The depth is checked at every step, not only at the end. For a link "bin/cc" the walk starts
    // in bin: "../lib/x" climbs to the top and ends in lib/x, while "../../pack/x" is refused at
    // its second "..", wherever it would have led.
    if (part == "..") {
      if (at.empty()) return false;
      at.pop_back();
    } else if (!part.empty() && part != ".") {
      at.push_back(part);
    }
    start = end + 1;
  }
  return true;
}

// The archive, whole: packs are read through the one ZIP reader, which
// works on bytes in memory.
bool read_archive(const std::string& path, std::vector<uint8_t>* out, std::string* error) {
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    *error = "the archive could not be opened";
    return false;
  }
  f.seekg(0, std::ios::end);
  const std::streamoff size = f.tellg();
  // A failed tellg gives -1, so the sign is tested before the cast would turn it into a huge
  // number. The limit comes before the resize, which allocates the full size.
  if (size < 0 || static_cast<uint64_t>(size) > kPackMaxBytes) {
    *error = size < 0 ? "the archive could not be read" : "the archive is larger than a toolchain pack can be";
    return false;
  }
  out->resize(static_cast<size_t>(size));
  f.seekg(0);
  f.read(reinterpret_cast<char*>(out->data()), size);
  if (f.gcount() != size) {
    *error = "the archive could not be read";
    return false;
  }
  return true;
}

bool is_link(const ZipEntry& en) { return (en.unix_mode & kZipUnixTypeMask) == kZipUnixLink; }
bool is_dir(const ZipEntry& en) { return en.directory || (en.unix_mode & kZipUnixTypeMask) == kZipUnixDir; }

// The entry's bytes (inflated, exactly its size, its checksum right).
bool entry_bytes(const std::vector<uint8_t>& archive, const ZipEntry& en, std::string* out, std::string* error) {
  std::vector<uint8_t> bytes;
  if (!zip_entry_content(archive.data(), archive.size(), en, bytes, error)) return false;
  out->assign(bytes.begin(), bytes.end());
  return true;
}

// Makes the first count elements below folder, one level at a time: with parts a, b, c and count 2
// it makes a and a/b. Existing folders are accepted because entries share them. lstat looks at a
// link itself, so a link unpacked earlier does not pass for a folder.
bool mkdirs_under(const std::string& folder, const std::vector<std::string>& parts, size_t count) {
  std::string p = folder;
  for (size_t i = 0; i < count; ++i) {
    p += "/" + parts[i];
    struct stat st;
    if (::lstat(p.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return false;  // never through a link or over a file
      continue;
    }
    if (::mkdir(p.c_str(), 0755) != 0) return false;
  }
  return true;
}

}  // namespace

std::string pack_file_sha256(const std::string& path) {
  uint8_t digest[32];
  if (psx_sha256_file(path.c_str(), digest) != 0) return "";
  static const char k[] = "0123456789abcdef";
  std::string hex;
  for (uint8_t b : digest) {
    hex += k[b >> 4];
    hex += k[b & 15];
  }
  return hex;
}

int pack_unzip(const std::string& archive, const std::string& folder, std::string* error) {
  // The helpers write their reason without testing the pointer, so they get this local string; the
  // caller's error may be null.
  std::string why;
  std::vector<uint8_t> bytes;
  std::vector<ZipEntry> entries;
  if (!read_archive(archive, &bytes, &why) ||
      !zip_read_directory(bytes.data(), bytes.size(), ZipLimits{kPackMaxEntries, kPackMaxExpanded}, entries, &why)) {
    if (error) *error = why;
    return 0;
  }
  // Judge every entry before anything is written.
  for (ZipEntry& en : entries) {
    // Both passes work on the name as stored in raw_name, so the text judged here is the text
    // written below.
    en.name = en.raw_name;
    std::vector<std::string> parts;
    // Only a folder may have no parts: for a file or link, parts.size() - 1 in the second pass
    // would wrap around.
    if (!split_name(en.name, &parts) || (parts.empty() && !is_dir(en))) {
      if (error) *error = "the archive holds an entry outside its folder: " + en.name;
      return 0;
    }
    const uint32_t kind = en.unix_mode & kZipUnixTypeMask;
    // A mode of 0 gives no Unix type, and such an entry passes as a plain file or folder.
    if (en.unix_mode && kind != kZipUnixFile && kind != kZipUnixDir && kind != kZipUnixLink) {
      if (error) *error = "the archive holds an entry that is neither a file, a folder nor a link: " + en.name;
      return 0;
    }
    if (is_link(en)) {
      std::string target;
      if (!entry_bytes(bytes, en, &target, &why)) {
        if (error) *error = why;
        return 0;
      }
      if (!link_stays_inside(en.name, target)) {
        if (error) *error = "the archive holds a link out of its folder: " + en.name + " -> " + target;
        return 0;
      }
    }
  }
  for (const ZipEntry& en : entries) {
    std::vector<std::string> parts;
    split_name(en.name, &parts);
    if (is_dir(en)) {
      if (!mkdirs_under(folder, parts, parts.size())) {
        if (error) *error = "the folder " + en.name + " could not be made";
        return 0;
      }
      continue;
    }
    if (!mkdirs_under(folder, parts, parts.size() - 1)) {
      if (error) *error = "the folder of " + en.name + " could not be made";
      return 0;
    }
    std::string content;
    if (!entry_bytes(bytes, en, &content, &why)) {
      if (error) *error = why;
      return 0;
    }
    std::string path = folder;
    for (const std::string& p : parts) path += "/" + p;
    if (is_link(en)) {
      if (::symlink(content.c_str(), path.c_str()) != 0) {
        if (error) *error = "the link " + en.name + " could not be made";
        return 0;
      }
      continue;
    }
    // Keeps at most 0755 and adds owner read and write: 0777 becomes 0755, 0444 becomes 0644, and
    // a set-user-ID bit is dropped. The umask can narrow the mode given to open, so fchmod applies
    // it once more.
    const mode_t mode = en.unix_mode ? (en.unix_mode & 0755) | 0600 : 0644;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
      if (error) *error = "the file " + en.name + " could not be written (" + std::strerror(errno) + ")";
      return 0;
    }
    size_t done = 0;
    // write may take fewer bytes than asked, so the rest is offered again. An empty file skips the
    // loop and counts as complete.
    while (done < content.size()) {
      const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    ::fchmod(fd, mode);
    ::close(fd);
    if (done != content.size()) {
      if (error) *error = "the file " + en.name + " could not be written";
      return 0;
    }
  }
  return 1;
}
