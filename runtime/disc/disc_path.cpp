// Disc path resolution: which file to mount for the path the player gave,
// and which file holds the data track.
#include <system_error>

#include "disc/cue_sheet.h"
#include "disc/disc_identity.h"

namespace fs = std::filesystem;

namespace TavrunV4 {
namespace {

// The order matters: find_sibling_image tries the extensions from left to right and takes the
// first file that exists.
const char* const kImageExtensions[] = {".bin", ".img", ".iso", ".car"};

bool is_sep(char c) { return c == '/' || c == '\\'; }

bool has_image_extension(const fs::path& p) {
  for (const char* e : kImageExtensions)
    if (path_has_extension_ci(p, e)) return true;
  return false;
}

// Makes a path absolute without ever failing; on an error the path comes back as given.
fs::path absolute_or_self(const fs::path& p) {
  const std::string s = p.string();
  // A path that begins with exactly two separators, such as "\\server\share", is a network path
  // and is left alone.
  if (s.size() >= 3 && is_sep(s[0]) && is_sep(s[1]) && !is_sep(s[2])) return p;
  if (p.has_root_name() && p.has_root_directory()) return p;
  if (p.empty()) return p;
  std::error_code ec;
  fs::path a = fs::absolute(p, ec);
  return ec ? p : a;
}

// When both paths exist the file system decides, so a link and its target count as the same file.
// Otherwise the normalised spelling is compared, under which "a/./b.bin" equals "a/b.bin".
bool same_file_path(const fs::path& a, const fs::path& b) {
  std::error_code ec1, ec2, ec3;
  if (fs::exists(a, ec1) && fs::exists(b, ec2)) {
    const bool eq = fs::equivalent(a, b, ec3);
    if (!ec3) return eq;
  }
  return a.lexically_normal() == b.lexically_normal();
}

// Uses the file name alone, so messages do not show the folder.
std::string quoted(const fs::path& p) {
  std::string text = "\"";
  text += p.filename().string();
  text += '"';
  return text;
}

// True when a usable sheet names the image as one of its files. An unusable sheet owns nothing,
// which keeps a broken cue from replacing an image that can be mounted.
bool owns(const fs::path& cue, const fs::path& image) {
  const CueSheet sheet = parse_cue_sheet(cue);
  if (!sheet.usable()) return false;
  for (const CueFileRef& f : sheet.files)
    if (same_file_path(f.resolved, image)) return true;
  return false;
}

// Tries the cue of the same name first, then the other cue sheets in the folder in whatever order
// the directory lists them. An empty result means that no sheet owns the image.
fs::path find_owning_cue(const fs::path& image) {
  fs::path candidate = image;
  candidate.replace_extension(".cue");
  std::error_code ec;
  // symlink_status looks at the directory entry itself without following a link; whether the sheet
  // can be used is left to owns.
  if (fs::exists(fs::symlink_status(candidate, ec)) && owns(candidate, image)) return candidate;
  const fs::path parent = image.parent_path();
  if (!fs::is_directory(parent, ec)) return {};
  fs::directory_iterator it(parent, ec), end;
  // The error-code forms end the search on a directory error instead of throwing.
  for (; !ec && it != end; it.increment(ec)) {
    const fs::path p = it->path();
    // The same-named cue was already tried above, so it is not parsed twice.
    if (!path_has_extension_ci(p, ".cue") || same_file_path(p, candidate)) continue;
    if (owns(p, image)) return p;
  }
  return {};
}

// Finds an image with the cue's stem. The first loop tries the listed spellings; the directory
// walk then finds extensions in other letter case, such as "Game.BIN" on a case-sensitive file
// system.
fs::path find_sibling_image(const fs::path& cue) {
  std::error_code ec;
  for (const char* e : kImageExtensions) {
    fs::path c = cue;
    c.replace_extension(e);
    if (fs::exists(c, ec) && !fs::is_directory(c, ec)) return c;
  }
  const fs::path parent = cue.parent_path();
  if (!fs::is_directory(parent, ec)) return {};
  fs::directory_iterator it(parent, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const fs::path p = it->path();
    if (p.stem() == cue.stem() && has_image_extension(p)) return p;
  }
  return {};
}

}  // namespace

// Chooses two paths: mount_path is what ISOReader opens, data_path is the file inspected byte by
// byte. A usable cue is mounted itself, a broken one gives way to a bare image, and a bare image
// gives way to a cue that owns it.
DiscPathResolution resolve_disc_path(const fs::path& p) {
  DiscPathResolution r;
  try {
    r.requested_path = absolute_or_self(p);
    // Both paths start as the requested one, so an early return or an exception still leaves them
    // filled.
    r.mount_path = r.data_path = r.requested_path;
    if (r.requested_path.empty() || path_has_extension_ci(r.requested_path, ".chd")) return r;

    if (path_has_extension_ci(r.requested_path, ".cue")) {
      const CueSheet sheet = parse_cue_sheet(r.requested_path);
      // The index may lie outside the file list, so it is compared with the list size before each
      // use.
      const uint64_t di = sheet.data_file_index();
      if (sheet.usable()) {
        r.via_cue = true;
        if (di < sheet.files.size()) r.data_path = sheet.files[di].resolved;
        return r;
      }
      fs::path fallback;
      // The replacement is sought in order: the sheet's data file, then the first existing BINARY
      // file, then an image with the cue's name.
      if (di < sheet.files.size() && sheet.files[di].binary && sheet.files[di].exists) fallback = sheet.files[di].resolved;
      for (size_t i = 0; fallback.empty() && i < sheet.files.size(); ++i)
        if (sheet.files[i].binary && sheet.files[i].exists) fallback = sheet.files[i].resolved;
      if (fallback.empty()) fallback = find_sibling_image(r.requested_path);
      const std::string cue_name = "The cue sheet " + quoted(r.requested_path);
      if (!fallback.empty()) {
        r.mount_path = r.data_path = absolute_or_self(fallback);
        r.cue_fallback = true;
        r.message = cue_name + " does not resolve to a usable BINARY payload; falling back to " + quoted(r.mount_path) +
                    ". CD audio tracks described by the cue will not be available.";
        return r;
      }
      // No replacement was found, so the message names the first cause that applies, from an
      // unreadable sheet down to individual files.
      if (!sheet.opened) {
        r.message = cue_name + " could not be read.";
      } else if (sheet.has_non_binary_file()) {
        r.message = cue_name +
                    " references a non-BINARY track payload (WAVE/MP3), which has no fixed sector geometry and cannot "
                    "be mounted.";
      } else if (sheet.files.empty()) {
        r.message = cue_name + " names no FILE.";
      } else {
        // Missing files and links leading outside are gathered apart, because each group gets its
        // own sentence.
        std::string missing, links;
        for (const CueFileRef& f : sheet.files) {
          if (f.exists) continue;
          std::string& names = f.link_leads_outside ? links : missing;
          if (!names.empty()) names += ", ";
          names += "\"" + f.name + "\"";
        }
        if (!missing.empty()) r.message = cue_name + " references files that are not next to it: " + missing + ".";
        if (!links.empty())
          r.message += (r.message.empty() ? cue_name + " references" : std::string(" It also references")) +
                       " files that are links leading outside its folder: " + links + ".";
      }
      return r;
    }

    if (has_image_extension(r.requested_path)) {
      const fs::path cue = find_owning_cue(r.requested_path);
      if (!cue.empty()) {
        // find_owning_cue returns just the path, so the sheet is parsed again for its data file
        // and track count.
        const CueSheet sheet = parse_cue_sheet(cue);
        const uint64_t di = sheet.data_file_index();
        r.mount_path = absolute_or_self(cue);
        r.data_path = di < sheet.files.size() ? sheet.files[di].resolved : r.requested_path;
        r.via_cue = r.owning_cue = true;
        // With a single track the switch to the cue goes without a message.
        if (sheet.tracks.size() >= 2)
          r.message = "Mounting " + quoted(r.mount_path) + " instead of " + quoted(r.requested_path) + " so the disc's " +
                      std::to_string(sheet.tracks.size()) + " tracks (including CD audio) are available.";
      }
    }
  } catch (...) {
    // Path conversions may throw on names that are not valid text; the
    // record keeps what was resolved so far.
  }
  return r;
}

}  // namespace TavrunV4
