// ZIP reading for toolchain packs: the central directory is read and every
// entry judged first, then the entries are inflated into the folder.
#include "launcher/pack_archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include "base/file_hash.h"

namespace {

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

struct Entry {
  std::string name;
  uint16_t method = 0;
  uint16_t flags = 0;
  uint32_t crc = 0, compressed = 0, size = 0, local_offset = 0;
  uint32_t mode = 0;  // Unix mode bits from the external attributes (0: none recorded)
  bool dir = false, link = false;
};

// The elements of a relative name; false when it is not a plain relative
// name inside the folder.
bool split_name(const std::string& name, std::vector<std::string>* parts) {
  if (name.empty() || name[0] == '/' || name.find('\\') != std::string::npos ||
      name.find('\0') != std::string::npos)
    return false;
  size_t start = 0;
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

bool read_exact(std::ifstream& f, uint64_t offset, void* out, size_t n) {
  f.clear();
  f.seekg(static_cast<std::streamoff>(offset));
  f.read(static_cast<char*>(out), static_cast<std::streamsize>(n));
  return static_cast<size_t>(f.gcount()) == n;
}

bool read_directory(std::ifstream& f, std::vector<Entry>* entries, std::string* error) {
  f.seekg(0, std::ios::end);
  const uint64_t size = static_cast<uint64_t>(f.tellg());
  if (size < 22) {
    *error = "not a ZIP archive";
    return false;
  }
  const uint64_t window = size < 65557 ? size : 65557;
  std::vector<uint8_t> tail(window);
  if (!read_exact(f, size - window, tail.data(), window)) {
    *error = "the archive could not be read";
    return false;
  }
  int64_t eocd = -1;
  for (int64_t i = static_cast<int64_t>(window) - 22; i >= 0; --i)
    if (le32(&tail[i]) == 0x06054b50) {
      eocd = i;
      break;
    }
  if (eocd < 0) {
    *error = "not a ZIP archive (no end of central directory)";
    return false;
  }
  const uint8_t* e = &tail[eocd];
  const uint32_t count = le16(e + 10), dir_size = le32(e + 12), dir_offset = le32(e + 16);
  if (count == 0xFFFF || dir_size == 0xFFFFFFFFu || dir_offset == 0xFFFFFFFFu) {
    *error = "ZIP64 archives are not supported";
    return false;
  }
  if (static_cast<uint64_t>(dir_offset) + dir_size > size) {
    *error = "the archive's directory lies outside the file";
    return false;
  }
  std::vector<uint8_t> dir(dir_size);
  if (!read_exact(f, dir_offset, dir.data(), dir_size)) {
    *error = "the archive's directory could not be read";
    return false;
  }
  size_t at = 0;
  for (uint32_t k = 0; k < count; ++k) {
    if (at + 46 > dir.size() || le32(&dir[at]) != 0x02014b50) {
      *error = "the archive's directory is damaged";
      return false;
    }
    const uint8_t* h = &dir[at];
    Entry en;
    en.flags = le16(h + 8);
    en.method = le16(h + 10);
    en.crc = le32(h + 16);
    en.compressed = le32(h + 20);
    en.size = le32(h + 24);
    const uint16_t name_len = le16(h + 28), extra_len = le16(h + 30), comment_len = le16(h + 32);
    const uint8_t made_by_os = h[5];
    const uint32_t external = le32(h + 38);
    en.local_offset = le32(h + 42);
    if (at + 46 + name_len > dir.size()) {
      *error = "the archive's directory is damaged";
      return false;
    }
    en.name.assign(reinterpret_cast<const char*>(h + 46), name_len);
    if (made_by_os == 3) en.mode = external >> 16;  // Unix
    en.dir = (!en.name.empty() && en.name.back() == '/') || (en.mode && S_ISDIR(en.mode));
    en.link = en.mode && S_ISLNK(en.mode);
    entries->push_back(en);
    at += 46u + name_len + extra_len + comment_len;
  }
  return true;
}

// Where the entry's packed bytes start. The sizes the directory declares
// are checked against the archive before any buffer is made: the packed
// bytes must lie inside the file, a stored entry is as large as its data,
// and a deflated one cannot declare more than DEFLATE can expand to (1032
// to 1, a 258-byte match in two bits).
bool entry_payload(std::ifstream& f, uint64_t archive_size, const Entry& en, uint64_t* data, std::string* error) {
  uint8_t local[30];
  if (!read_exact(f, en.local_offset, local, sizeof local) || le32(local) != 0x04034b50) {
    *error = "the entry " + en.name + " is damaged";
    return false;
  }
  *data = static_cast<uint64_t>(en.local_offset) + 30 + le16(local + 26) + le16(local + 28);
  if (*data > archive_size || archive_size - *data < en.compressed) {
    *error = "the entry " + en.name + " declares more data than the archive holds";
    return false;
  }
  if ((en.method == 0 && en.size != en.compressed) || (en.method != 0 && en.size / 1032 > en.compressed)) {
    *error = "the entry " + en.name + " declares a size its data cannot have";
    return false;
  }
  return true;
}

// The entry's bytes (inflated).
bool entry_bytes(std::ifstream& f, uint64_t archive_size, const Entry& en, std::string* out, std::string* error) {
  uint64_t data = 0;
  if (!entry_payload(f, archive_size, en, &data, error)) return false;
  std::string packed(en.compressed, '\0');
  if (en.compressed && !read_exact(f, data, packed.data(), en.compressed)) {
    *error = "the entry " + en.name + " is cut short";
    return false;
  }
  if (en.method == 0) {
    *out = packed;
  } else {
    out->assign(en.size, '\0');
    z_stream z{};
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) {
      *error = "inflate could not start";
      return false;
    }
    z.next_in = reinterpret_cast<Bytef*>(packed.data());
    z.avail_in = en.compressed;
    z.next_out = reinterpret_cast<Bytef*>(out->data());
    z.avail_out = en.size;
    const int rc = inflate(&z, Z_FINISH);
    const bool ok = rc == Z_STREAM_END && z.total_out == en.size;
    inflateEnd(&z);
    if (!ok) {
      *error = "the entry " + en.name + " does not inflate to its recorded size";
      return false;
    }
  }
  if (crc32(0L, reinterpret_cast<const Bytef*>(out->data()), static_cast<uInt>(out->size())) != en.crc) {
    *error = "the entry " + en.name + " fails its checksum";
    return false;
  }
  return true;
}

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
  std::string why;
  std::ifstream f(archive, std::ios::binary);
  if (!f) {
    if (error) *error = "the archive could not be opened";
    return 0;
  }
  std::vector<Entry> entries;
  if (!read_directory(f, &entries, &why)) {
    if (error) *error = why;
    return 0;
  }
  f.clear();
  f.seekg(0, std::ios::end);
  const uint64_t archive_size = static_cast<uint64_t>(f.tellg());
  // Judge every entry before anything is written.
  for (const Entry& en : entries) {
    std::vector<std::string> parts;
    if (!split_name(en.name, &parts) || (parts.empty() && !en.dir)) {
      if (error) *error = "the archive holds an entry outside its folder: " + en.name;
      return 0;
    }
    if (en.flags & 1) {
      if (error) *error = "the archive holds an encrypted entry: " + en.name;
      return 0;
    }
    if (en.method != 0 && en.method != 8) {
      if (error) *error = "the archive holds an entry of an unsupported compression: " + en.name;
      return 0;
    }
    if (uint64_t data = 0; !en.dir && !entry_payload(f, archive_size, en, &data, &why)) {
      if (error) *error = why;
      return 0;
    }
    if (en.mode && !S_ISREG(en.mode) && !S_ISDIR(en.mode) && !S_ISLNK(en.mode)) {
      if (error) *error = "the archive holds an entry that is neither a file, a folder nor a link: " + en.name;
      return 0;
    }
    if (en.link) {
      std::string target;
      if (!entry_bytes(f, archive_size, en, &target, &why)) {
        if (error) *error = why;
        return 0;
      }
      if (!link_stays_inside(en.name, target)) {
        if (error) *error = "the archive holds a link out of its folder: " + en.name + " -> " + target;
        return 0;
      }
    }
  }
  for (const Entry& en : entries) {
    std::vector<std::string> parts;
    split_name(en.name, &parts);
    if (en.dir) {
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
    std::string bytes;
    if (!entry_bytes(f, archive_size, en, &bytes, &why)) {
      if (error) *error = why;
      return 0;
    }
    std::string path = folder;
    for (const std::string& p : parts) path += "/" + p;
    if (en.link) {
      if (::symlink(bytes.c_str(), path.c_str()) != 0) {
        if (error) *error = "the link " + en.name + " could not be made";
        return 0;
      }
      continue;
    }
    const mode_t mode = en.mode ? (en.mode & 0755) | 0600 : 0644;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
      if (error) *error = "the file " + en.name + " could not be written (" + std::strerror(errno) + ")";
      return 0;
    }
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    ::fchmod(fd, mode);
    ::close(fd);
    if (done != bytes.size()) {
      if (error) *error = "the file " + en.name + " could not be written";
      return 0;
    }
  }
  return 1;
}
