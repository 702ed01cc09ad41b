// The regional front end: the catalog of backends, the disc's identity, the
// hand-off to another backend and the remembered choice.
#include "app/regional.h"

#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <system_error>

#include "base/file_hash.h"
#include "config/toml_text.h"
#include "disc/disc_identity.h"
#include "platform/file.h"
#include "platform/process.h"

namespace fs = std::filesystem;

namespace TavrunV4::regional {

// Decides which backend program runs a disc and hands over to it. startup loads the catalog into
// profiles, takes the disc from the arguments or else from the saved selection, and matches it by
// serial, size and SHA-256. It returns -1 when this program should go on, and 0 or 1 when its work
// ends here. Later, picked tests another disc and may leave a pending profile, which handoff then
// spawns. These variables are the shared state: load has to fill them first, and pending points
// into profiles, so that vector must not change while pending is set.
fs::path self;
fs::path root;
std::vector<Profile> profiles;
bool disc_selection_locked = false;
std::vector<std::string> launch_flags;
std::string selected_disc;

namespace {

const Profile* pending = nullptr;
// When set, load takes this path before the platform's own answer; reset leaves it in place.
fs::path s_self_override;
std::string pending_disc;

// Links are resolved in the part of the path that exists, so a missing file still gets a usable
// path. If that fails, only the text is normalized.
fs::path weak(const fs::path& p) {
  std::error_code ec;
  fs::path c = fs::weakly_canonical(p, ec);
  return ec ? p.lexically_normal() : c;
}

// Equal text settles it without touching the disk, so equal paths match even when no file is
// there; equivalent then catches two names of one file.
bool same_file(const fs::path& a, const fs::path& b) {
  if (a == b) return true;
  std::error_code ec;
  return fs::equivalent(a, b, ec) && !ec;
}

bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec) && !ec;
}

std::string normal_absolute(const std::string& disc) {
  std::error_code ec;
  fs::path p = fs::absolute(fs::path(disc), ec);
  return (ec ? fs::path(disc) : p).lexically_normal().string();
}

// Two lower-case digits a byte, high half first: 0xA5 gives "a5". identify compares this as text,
// so a catalog hash in capitals does not match.
std::string hex(const uint8_t* d, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) s += digits[d[i] >> 4], s += digits[d[i] & 15];
  return s;
}

std::string backend_line(const Profile& p) {
  return "regional profile=" + p.id + " backend=" + p.backend.filename().string() + "\n";
}

}  // namespace

void set_self_for_tests(const fs::path& path) { s_self_override = path; }

// pending is dropped together with profiles, since it points into that vector.
void reset() {
  self.clear(), root.clear(), profiles.clear(), launch_flags.clear(), selected_disc.clear();
  disc_selection_locked = false;
  pending = nullptr;
  pending_disc.clear();
}

namespace {

// The profiles of the catalog's text, checked: each relative to the package
// and inside it, with an identity, none twice.
void read_catalog(const std::string& text, std::vector<Profile>& list) {
  const toml::value doc = parse_toml_text(text, "regional-launch.toml");
  if (doc.contains("disc_selection_locked") && doc.at("disc_selection_locked").is_boolean())
    disc_selection_locked = doc.at("disc_selection_locked").as_boolean();
  for (const toml::value& t : toml::find(doc, "profile").as_array()) {
    Profile p;
    p.id = toml::find<std::string>(t, "id");
    p.sha256 = toml::find<std::string>(t, "sha256");
    p.size = toml::find<int64_t>(t, "size");
    const fs::path backend = toml::find<std::string>(t, "backend");
    // On Windows a path such as /x has a root directory without being absolute, and joining it
    // would discard the folders of root, hence both tests.
    if (backend.empty() || backend.is_absolute() || backend.has_root_directory())
      throw std::runtime_error("Profile backend must be relative");
    p.backend = weak(root / backend);
    // The check runs on the resolved path, so links count as well as text: with root /pkg, a
    // backend of ../x resolves to /x, gives the relative path ../x and is refused.
    const fs::path rel = p.backend.lexically_relative(root);
    if (rel.empty() || *rel.begin() == "..") throw std::runtime_error("Profile backend escapes package");
    if (p.id.empty() || p.sha256.size() != 64 || p.size == 0) throw std::runtime_error("Invalid regional identity");
    for (const Profile& q : list)
      if (q.id == p.id || same_file(q.backend, p.backend)) throw std::runtime_error("Duplicate regional profile");
    list.push_back(p);
  }
}

}  // namespace

void load(const char* argv0) {
  std::error_code ec;
  self = weak(fs::absolute(fs::path(argv0 ? argv0 : ""), ec));
  std::string exe;
  if (!s_self_override.empty())
    self = weak(s_self_override);
  else if (plat_exe_path(&exe) && !exe.empty())
    self = weak(exe);
  // The catalog lies beside the program or in the package folder just above
  // it; farther folders are not the package's and decide nothing.
  fs::path folder = self.parent_path(), found;
  for (int i = 0; i < 2 && !folder.empty(); ++i, folder = folder.parent_path()) {
    if (is_file(folder / "regional-launch.toml")) {
      found = folder;
      break;
    }
    // The top directory is its own parent; without this stop it would be searched twice.
    if (folder == folder.parent_path()) break;
  }
  if (found.empty()) return;
  root = weak(found);
  // Every refusal of the catalog names it: the read says so itself, the
  // parse and the checks after it are named here.
  const fs::path catalog = root / "regional-launch.toml";
  const std::string text = read_text_file(catalog, kRegionalFileLimits);
  // Profiles are gathered in a local list, so a bad entry that throws midway leaves the shared
  // vector untouched.
  std::vector<Profile> list;
  try {
    read_catalog(text, list);
  } catch (const std::exception& e) {
    throw std::runtime_error(catalog.string() + ": " + e.what());
  }
  bool declared = false;
  for (const Profile& p : list) declared = declared || same_file(p.backend, self);
  if (!declared) {
    // Another package's catalog must not stop this program from starting.
    std::fprintf(stderr, "regional launcher: %s is not declared in %s; ignoring the catalog\n",
                 self.string().c_str(), (root / "regional-launch.toml").string().c_str());
    root.clear();
    return;
  }
  profiles = std::move(list);
}

const Profile* identify(const std::string& disc, bool need_backend) {
  const DiscPathResolution r = resolve_disc_path(disc);
  const DiscIdentity id = identify_disc(disc, "", 0, false, false, nullptr);
  if (!id.opened || !id.iso_header || r.cue_fallback) return nullptr;
  std::error_code ec;
  const auto size = fs::file_size(r.data_path, ec);
  if (ec) return nullptr;
  for (const Profile& p : profiles) {
    // Catalog ids are unique, so at most one profile passes this line, and the costly hash of the
    // whole data file runs once at most.
    if (p.id != id.boot_serial || static_cast<int64_t>(size) != p.size) continue;
    uint8_t digest[32];
    if (psx_sha256_file(r.data_path.string().c_str(), digest) != 0) return nullptr;
    if (hex(digest, 32) != p.sha256) continue;
    if (need_backend && !is_file(p.backend)) continue;
    return &p;
  }
  return nullptr;
}

// The record is replaced as a whole, and failure throws. startup reads back only the disc and
// identifies it afresh, so the stored profile id decides nothing there.
void remember(const Profile& profile, const std::string& disc) {
  const toml::value table(toml::table{{"profile", profile.id}, {"disc", disc}});
  std::string text = toml::format(table, 0, 17);
  const fs::path target = root / "europe-selection.toml";
  int step = 0;
  if (!plat_file_replace_atomic(target.string().c_str(), text.data(), text.size(), &step, nullptr))
    throw std::runtime_error(step == PLAT_REPLACE_RENAME_FAILED ? "Cannot commit regional selection"
                                                                : "Cannot save regional selection");
}

int spawn(const Profile& profile, const std::string& disc) {
  std::vector<std::string> argv = {profile.backend.string(), "--disc", disc};
  argv.insert(argv.end(), launch_flags.begin(), launch_flags.end());
  PlatSpawnOptions o;
  o.capture_stdout = o.capture_stderr = 0;
  std::string error;
  PlatProcess* p = plat_process_spawn(argv, &o, &error);
  if (!p) {
    std::fprintf(stderr, "regional launcher: cannot start %s: %s\n", argv[0].c_str(), error.c_str());
    return 1;
  }
  plat_process_detach(p);
  // Saved only once the process has started, so a backend that cannot start leaves the earlier
  // selection in place.
  remember(profile, disc);
  return 0;
}

// Returns 0 when this program can run the disc itself or no catalog is loaded, 1 when the choice
// waits for handoff, and -1 when the disc is not matched or an error was reported.
int picked(const std::string& disc) {
  if (profiles.empty()) return 0;
  try {
    const std::string d = normal_absolute(disc);
    const Profile* p = identify(d, true);
    if (!p) return -1;
    if (same_file(p->backend, self)) {
      remember(*p, d);
      return 0;
    }
    pending = p;
    pending_disc = d;
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "regional selection: %s\n", e.what());
    return -1;
  }
}

// Without a pending choice from picked there is nothing to start, which counts as failure.
int handoff() {
  if (!pending) return 1;
  try {
    return spawn(*pending, pending_disc);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "regional handoff: %s\n", e.what());
    return 1;
  }
}

int startup(int argc, char** argv) {
  try {
    load(argc > 0 ? argv[0] : nullptr);
    if (profiles.empty()) return -1;
    std::string disc;
    bool disc_given = false, probe = false, select_only = false, exec_probe = false, route_probe = false;
    for (int i = 1; i < argc; ++i) {
      const std::string a = argv[i] ? argv[i] : "";
      // A --disc at the very end has no value, so it falls through to the last branch and is
      // passed on as an ordinary flag.
      if (a == "--disc" && i + 1 < argc) {
        disc = argv[++i], disc_given = true;
      } else if (a == "--game" && i + 1 < argc) {
        ++i;
      } else if (a == "--regional-probe") {
        probe = true;
      } else if (a == "--regional-select-only") {
        select_only = true;
      } else if (a == "--regional-exec-probe") {
        exec_probe = true;
        launch_flags.push_back(a);
      } else if (a == "--regional-ui-route-probe") {
        exec_probe = route_probe = true;
        // The child gets the plain exec probe instead, so it reports that it was entered and
        // exits.
        launch_flags.push_back("--regional-exec-probe");
      } else {
        launch_flags.push_back(a);
      }
    }
    if (disc.empty()) {
      const fs::path record = root / "europe-selection.toml";
      std::error_code ec;
      if (fs::exists(record, ec)) {
        // The read names the file in its refusal; what the parse and the
        // lookup refuse is named here.
        std::string text, why = read_text_within(record, record.string(), kRegionalFileLimits, &text);
        if (why.empty()) {
          try {
            disc = toml::find<std::string>(parse_toml_text(text, "europe-selection.toml"), "disc");
          } catch (const std::exception& e) {
            why = record.string() + ": " + e.what();
          }
        }
        if (!why.empty()) {
          std::fprintf(stderr, "Ignoring unreadable European selection record (%s)\n", why.c_str());
          disc.clear();
        }
      }
    }
    if (disc.empty()) return probe || select_only ? 1 : -1;
    disc = normal_absolute(disc);
    const Profile* p = identify(disc, true);
    if (!p) {
      std::fputs("Unsupported European disc or missing backend\n", stderr);
      // A disc named on the command line must work, so failure ends the start; a remembered one
      // that no longer matches lets the program go on without it.
      return disc_given || probe || select_only ? 1 : -1;
    }
    // Both modes print the match and start no backend; only select_only also writes the record.
    if (probe || select_only) {
      if (select_only) remember(*p, disc);
      std::fputs(backend_line(*p).c_str(), stdout);
      return 0;
    }
    if (same_file(p->backend, self)) {
      if (exec_probe) {
        std::printf("regional entered=%s\n", p->id.c_str());
        return 0;
      }
      selected_disc = disc;
      remember(*p, disc);
      return -1;
    }
    // The route probe goes through picked and handoff, as a later disc choice does, instead of
    // spawning directly.
    if (route_probe) return picked(disc) == 1 ? handoff() : 1;
    return spawn(*p, disc);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "regional launcher: %s\n", e.what());
    return 1;
  }
}

}  // namespace TavrunV4::regional

int regional_handoff(Startup&) { return TavrunV4::regional::handoff(); }
