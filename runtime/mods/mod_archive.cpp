// The archive installer: a ZIP archive (".rodare") read whole, every entry
// of its central directory checked before anything touches the disk, the
// entries extracted into a staging folder of its own, the package manifest
// read from there, and the folder renamed into installed/<id>/<version>.
//
// DEFLATE is zlib's raw inflate (window bits -15). The decoder's own rules
// stand around it: the output must be exactly the size the central
// directory declares, and the stream must reach its final block.
#include "mods/mod_archive.h"

#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "base/crc32.h"
#include "config/toml_text.h"
#include "mods/mod_package_manager.h"
#include "platform/file.h"

namespace fs = std::filesystem;

namespace TavrunV4 {

namespace {

uint16_t le16(const std::vector<uint8_t>& b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }

uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 | static_cast<uint32_t>(b[at + 2]) << 16 |
         static_cast<uint32_t>(b[at + 3]) << 24;
}

bool fail_with(std::string* error, std::string text) {
  if (error) *error = std::move(text);
  return false;
}

// An entry name as a message may show it: control bytes (and every high
// byte of a name that is not UTF-8) as \xNN, so a hostile name cannot write
// into the log line it is reported on.
std::string printable_name(const std::string& name) {
  const bool utf8 = valid_utf8(name);
  std::string out;
  for (char c : name) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F || (!utf8 && u >= 0x80)) {
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\x%02X", u);
      out += buf;
    } else {
      out += c;
    }
  }
  return out;
}

std::atomic<uint32_t> s_staging_serial{0};

}  // namespace

bool inflate_deflate(const uint8_t* data, size_t size, size_t expected, std::vector<uint8_t>& out) {
  if (size > UINT32_MAX || expected >= UINT32_MAX) return false;
  // DEFLATE expands at most 1032 to 1 (a 258-byte match in two bits): a
  // larger declared size cannot be met, so its buffer is never allocated.
  if (expected / 1032 > size) return false;
  z_stream zs{};
  if (inflateInit2(&zs, -15) != Z_OK) return false;
  // One spare byte tells a stream that would give more than expected; with
  // an exact buffer zlib may also stop short of the final block's end code.
  out.resize(expected + 1);
  zs.next_in = const_cast<Bytef*>(data);
  zs.avail_in = static_cast<uInt>(size);
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = Z_OK;
  while (rc == Z_OK) rc = inflate(&zs, Z_FINISH);
  const uLong produced = zs.total_out;
  inflateEnd(&zs);
  if (rc != Z_STREAM_END || produced != expected) return false;
  out.resize(expected);
  return true;
}

bool zip_read_directory(const std::vector<uint8_t>& a, std::vector<ZipEntry>& entries, std::string* error) {
  entries.clear();
  const size_t len = a.size();
  if (len < kZipEndSize) return fail_with(error, "not a ZIP archive");
  size_t end = SIZE_MAX;
  const size_t lowest = len > kZipEndSearch ? len - kZipEndSearch : 0;
  for (size_t at = len - kZipEndSize + 1; at-- > lowest;)
    if (le32(a, at) == kZipEndSignature) {
      end = at;
      break;
    }
  if (end == SIZE_MAX) return fail_with(error, "ZIP end record is missing");
  const uint32_t count = le16(a, end + 10);
  const uint64_t cd_size = le32(a, end + 12);
  const uint64_t cd_offset = le32(a, end + 16);
  if (count > kZipMaxEntries || cd_offset + cd_size > len) return fail_with(error, "ZIP central directory is invalid");
  if (count == 0) return fail_with(error, "archive root does not contain manifest.toml");
  uint64_t expanded = 0;
  size_t pos = static_cast<size_t>(cd_offset);
  bool manifest = false;
  for (uint32_t i = 0; i < count; ++i) {
    if (len - pos < kZipCentralSize || le32(a, pos) != kZipCentralSignature)
      return fail_with(error, "ZIP entry record is invalid");
    if (le16(a, pos + 8) & kZipFlagEncrypted) return fail_with(error, "encrypted ZIP entries are not supported");
    ZipEntry e;
    e.method = le16(a, pos + 10);
    if (e.method != kZipMethodStored && e.method != kZipMethodDeflate)
      return fail_with(error, "ZIP compression method is not supported");
    e.crc32 = le32(a, pos + 16);
    e.compressed_size = le32(a, pos + 20);
    e.uncompressed_size = le32(a, pos + 24);
    const size_t n = le16(a, pos + 28), m = le16(a, pos + 30), k = le16(a, pos + 32);
    e.local_offset = le32(a, pos + 42);
    if (len - pos - kZipCentralSize < n + m + k) return fail_with(error, "ZIP entry name is truncated");
    std::string raw(reinterpret_cast<const char*>(a.data() + pos + kZipCentralSize), n);
    for (char& c : raw)
      if (c == '\\') c = '/';
    std::string name = raw;
    if (!name.empty() && name.back() == '/') {
      e.directory = true;
      name.pop_back();
    }
    if (!safe_archive_name(name, &e.name)) return fail_with(error, "unsafe ZIP path: " + printable_name(raw));
    // A Unix link would install as a text file holding its target (or,
    // unpacked elsewhere, point outside the package): refused by name.
    constexpr uint32_t kUnixTypeMask = 0170000, kUnixLink = 0120000;
    if ((le16(a, pos + 4) >> 8) == 3 && ((le32(a, pos + 38) >> 16) & kUnixTypeMask) == kUnixLink)
      return fail_with(error, "ZIP entry is a symbolic link: " + printable_name(raw));
    expanded += e.uncompressed_size;
    if (expanded > kZipMaxExpanded) return fail_with(error, "expanded archive exceeds the size limit");
    manifest = manifest || (!e.directory && e.name == "manifest.toml");
    entries.push_back(std::move(e));
    pos += kZipCentralSize + n + m + k;
  }
  if (!manifest) return fail_with(error, "archive root does not contain manifest.toml");
  return true;
}

bool zip_entry_content(const std::vector<uint8_t>& a, const ZipEntry& e, std::vector<uint8_t>& out,
                       std::string* error) {
  const size_t len = a.size();
  const size_t lo = e.local_offset;
  if (lo > len || len - lo < kZipLocalSize || le32(a, lo) != kZipLocalSignature)
    return fail_with(error, "ZIP local entry is invalid");
  const uint64_t payload = uint64_t(lo) + kZipLocalSize + le16(a, lo + 26) + le16(a, lo + 28);
  if (payload > len || len - payload < e.compressed_size) return fail_with(error, "ZIP entry payload is invalid");
  const uint8_t* data = a.data() + payload;
  if (e.method == kZipMethodStored) {
    if (e.compressed_size != e.uncompressed_size) return fail_with(error, "stored ZIP entry has inconsistent size");
    out.assign(data, data + e.compressed_size);
  } else if (!inflate_deflate(data, e.compressed_size, e.uncompressed_size, out)) {
    return fail_with(error, "cannot inflate ZIP entry: " + e.name);
  }
  if (crc32_compute(out.data(), static_cast<uint32_t>(out.size())) != e.crc32)
    return fail_with(error, "ZIP entry checksum failed: " + e.name);
  return true;
}

bool ModPackageManager::install_archive(const fs::path& archive, std::string* out_id, std::string* out_version,
                                        std::string* error) {
  std::vector<uint8_t> bytes;
  if (!read_file(archive, bytes, error)) return false;
  std::vector<ZipEntry> entries;
  if (!zip_read_directory(bytes, entries, error)) return false;

  // Nothing has been written so far.
  std::error_code ec;
  const fs::path staging_root = root / ".staging";
  fs::create_directories(staging_root, ec);
  if (ec) return fail_with(error, "cannot create install staging root: " + ec.message());
  // A folder of its own for every installation, named by the process and a
  // serial: one left by a crash never blocks an archive (the scan removes
  // it), and two installations never share one.
  fs::path staging;
  for (;;) {
    staging = staging_root /
              ("install-" + std::to_string(::getpid()) + "-" + std::to_string(s_staging_serial.fetch_add(1)));
    if (fs::create_directory(staging, ec)) break;
    if (ec) return fail_with(error, "cannot create staging directory: " + ec.message());
  }
  auto abandon = [&](std::string text) {
    std::error_code rm;
    fs::remove_all(staging, rm);
    return fail_with(error, std::move(text));
  };

  const std::string folder = staging.string();
  std::vector<uint8_t> content;
  for (const ZipEntry& e : entries) {
    // Every folder on the way is opened without following a link, so the
    // entry lands in the staging folder whatever an earlier entry made.
    if (!path_stays_inside(staging, staging / e.name)) return abandon("unsafe ZIP path: " + printable_name(e.name));
    if (e.directory) {
      if (!plat_make_dir_below(folder.c_str(), e.name.c_str()))
        return abandon(std::string("cannot create archive directory: ") + std::strerror(errno));
      continue;
    }
    std::string why;
    if (!zip_entry_content(bytes, e, content, &why)) return abandon(why);
    const size_t slash = e.name.rfind('/');
    if (slash != std::string::npos && !plat_make_dir_below(folder.c_str(), e.name.substr(0, slash).c_str()))
      return abandon(std::string("cannot create archive parent directory: ") + std::strerror(errno));
    if (!plat_file_create_below(folder.c_str(), e.name.c_str(), content.data(), content.size()))
      return abandon("cannot extract archive entry: " + e.name);
  }

  ModPackage p;
  std::string why;
  if (!read_manifest(staging / "manifest.toml", p, &why)) return abandon(why);
  if (!allow_developer_features && !strip_developer_features(p))
    return abandon("this package contains only developer-channel features, which are not available in this build");
  const fs::path dest = installed_root() / p.id / p.version;
  if (fs::exists(fs::symlink_status(dest, ec))) return abandon("package version is already installed");
  fs::create_directories(dest.parent_path(), ec);
  if (ec) return abandon("cannot create package directory: " + ec.message());
  // installed/<id> may be a link the player made; the package still has to
  // land inside the store.
  if (!path_stays_inside(installed_root(), dest))
    return abandon("cannot publish installed package: " + dest.string() + " lies outside the mods store");
  fs::rename(staging, dest, ec);
  if (ec) return abandon("cannot publish installed package: " + ec.message());

  // The files the manifest named were found in the staging folder; they
  // live in the package folder now.
  auto moved = [&](const fs::path& path) { return dest / path.lexically_relative(staging); };
  for (ModOverlay& o : p.overlays)
    if (!o.file.empty()) o.file = moved(o.file);
  for (ModDerivedDisc& d : p.derived_discs) d.patch = moved(d.patch);
  p.root = dest;
  p.origin = ModPackageOrigin::installed;
  if (out_id) *out_id = p.id;
  if (out_version) *out_version = p.version;
  const std::string id = p.id, version = p.version;
  catalog[id][version] = std::move(p);
  return true;
}

}  // namespace TavrunV4
