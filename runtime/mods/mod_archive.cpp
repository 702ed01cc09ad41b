// The archive installer: a ZIP archive (".rodare") read whole, every entry
// of its central directory checked before anything touches the disk, the
// entries extracted into a staging folder of its own, the package manifest
// read from there, and the folder renamed into installed/<id>/<version>.
// The format itself is read by the one ZIP reader (base/zip_reader.h).
#include "mods/mod_archive.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "config/toml_text.h"
#include "mods/mod_package_manager.h"
#include "platform/file.h"

namespace fs = std::filesystem;

namespace TavrunV4 {

namespace {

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

bool zip_read_directory(const std::vector<uint8_t>& a, std::vector<ZipEntry>& entries, std::string* error) {
  if (!::zip_read_directory(a.data(), a.size(), ZipLimits{kZipMaxEntries, kZipMaxExpanded}, entries, error))
    return false;
  if (entries.empty()) return fail_with(error, "archive root does not contain manifest.toml");
  bool manifest = false;
  for (ZipEntry& e : entries) {
    std::string name = e.raw_name;
    for (char& c : name)
      if (c == '\\') c = '/';
    if (e.directory) name.pop_back();
    if (!safe_archive_name(name, &e.name)) return fail_with(error, "unsafe ZIP path: " + printable_name(e.raw_name));
    // A Unix link would install as a text file holding its target (or,
    // unpacked elsewhere, point outside the package): refused by name.
    if ((e.unix_mode & kZipUnixTypeMask) == kZipUnixLink)
      return fail_with(error, "ZIP entry is a symbolic link: " + printable_name(e.raw_name));
    manifest = manifest || (!e.directory && e.name == "manifest.toml");
  }
  if (!manifest) return fail_with(error, "archive root does not contain manifest.toml");
  return true;
}

bool zip_entry_content(const std::vector<uint8_t>& a, const ZipEntry& e, std::vector<uint8_t>& out,
                       std::string* error) {
  return ::zip_entry_content(a.data(), a.size(), e, out, error);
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
