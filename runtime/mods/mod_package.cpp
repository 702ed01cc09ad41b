// The mod package model's shared rules: ids, channels, lookups, the bounded
// whole-file reader, safe package-relative paths and the stripping of
// developer-channel features.
#include "mods/mod_package.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <set>
#include <system_error>

#include "config/toml_text.h"
#include "mods/mod_resolution.h"

namespace fs = std::filesystem;

namespace TavrunV4 {

namespace {

// Files every reader of the model serves (manifests, overlay payloads,
// archives) are read whole; this bounds what one of them may hold in memory.
constexpr uint64_t kMaxWholeFile = 0x10000000;

bool is_separator(char c) { return c == '/' || c == '\\'; }

}  // namespace

bool valid_id(std::string_view id) {
  if (id.empty() || id.size() > 96 || id.front() == '.' || id.back() == '.') return false;
  for (char c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
    if (!ok) return false;
  }
  return true;
}

bool valid_package_version(std::string_view version) {
  if (!parse_semver(version).valid) return false;
  // The version names the package's folder in the store: a pre-release may
  // not carry separators, control bytes or anything else a path could use.
  for (char c : version) {
    const bool ok =
        (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '.' || c == '+' || c == '-';
    if (!ok) return false;
  }
  return true;
}

bool is_lower_sha256(std::string_view text) {
  if (text.size() != 64) return false;
  return std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool mod_channel_from_name(std::string_view name, ModChannel& out) {
  if (name == "stable")
    out = ModChannel::stable;
  else if (name == "experimental")
    out = ModChannel::experimental;
  else if (name == "developer")
    out = ModChannel::developer;
  else
    return false;
  return true;
}

const char* mod_channel_name(ModChannel channel) {
  switch (channel) {
    case ModChannel::experimental:
      return "experimental";
    case ModChannel::developer:
      return "developer";
    default:
      return "stable";
  }
}

const ModFeature* find_feature(const ModPackage& p, std::string_view feature) {
  for (const ModFeature& f : p.features)
    if (f.id == feature) return &f;
  return nullptr;
}

const ModOption* find_option(const ModPackage& p, std::string_view feature, std::string_view option) {
  for (const ModOption& o : p.options)
    if (o.feature == feature && o.id == option) return &o;
  return nullptr;
}

const ModResource* find_resource(const ModPackage& p, std::string_view feature, std::string_view resource) {
  for (const ModResource& r : p.resources)
    if (r.feature == feature && r.id == resource) return &r;
  return nullptr;
}

bool read_file(const fs::path& path, std::vector<uint8_t>& out, std::string* error) {
  auto fail = [error](std::string text) {
    if (error) *error = std::move(text);
    return false;
  };
  // Not blocking on a FIFO planted in place of a file; only regular files
  // have a length to read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return fail("cannot open " + path.string());
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail("cannot read " + path.string());
  }
  if (static_cast<uint64_t>(st.st_size) > kMaxWholeFile) {
    ::close(fd);
    return fail("archive is too large");
  }
  try {
    out.resize(static_cast<size_t>(st.st_size));
  } catch (const std::bad_alloc&) {
    ::close(fd);
    return fail("cannot read " + path.string());
  }
  size_t got = 0;
  while (got < out.size()) {
    const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  if (got != out.size()) return fail("cannot read " + path.string());
  return true;
}

bool safe_archive_name(std::string_view text, std::string* normalised) {
  if (text.empty() || text.size() > 512 || is_separator(text.front())) return false;
  if (text.size() >= 2 && text[1] == ':' && ((text[0] >= 'a' && text[0] <= 'z') || (text[0] >= 'A' && text[0] <= 'Z')))
    return false;
  // Control bytes and broken UTF-8 never name a file of a package: they
  // would reach logs, the selections file and the player's file system.
  for (char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return false;
  }
  if (!valid_utf8(text)) return false;
  // Lexical normalisation: a trailing separator, a last "." or a last ".."
  // leave an empty last element ("a/b/.." is "a/"), so they are refused
  // outright; inside, "." goes and an element followed by ".." cancels.
  std::vector<std::string_view> parts;
  size_t start = 0;
  std::string_view last;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && !is_separator(text[i])) continue;
    const std::string_view e = text.substr(start, i - start);
    start = i + 1;
    last = e;
    if (e.empty() || e == ".") continue;
    if (e == ".." && !parts.empty() && parts.back() != "..") {
      parts.pop_back();
      continue;
    }
    parts.push_back(e);
  }
  if (last.empty() || last == "." || last == "..") return false;
  if (parts.empty()) return false;
  for (std::string_view e : parts)
    if (e == "..") return false;
  if (normalised) {
    normalised->clear();
    for (std::string_view e : parts) {
      if (!normalised->empty()) normalised->push_back('/');
      normalised->append(e);
    }
  }
  return true;
}

bool path_stays_inside(const fs::path& folder, const fs::path& path) {
  std::error_code ec;
  const fs::path base = fs::weakly_canonical(fs::absolute(folder, ec), ec);
  if (ec) return false;
  const fs::path full = fs::weakly_canonical(fs::absolute(path, ec), ec);
  if (ec) return false;
  const fs::path rel = full.lexically_relative(base);
  if (rel.empty()) return false;
  const std::string first = rel.begin()->string();
  return first != "..";
}

bool package_path_inside(const fs::path& root, std::string_view relative, fs::path* out) {
  std::string norm;
  if (!safe_archive_name(relative, &norm)) return false;
  const fs::path full = root / norm;
  if (!path_stays_inside(root, full)) return false;
  if (out) *out = full;
  return true;
}

bool strip_developer_features(ModPackage& p) {
  std::set<std::string> dev;
  for (const ModFeature& f : p.features)
    if (f.channel == ModChannel::developer) dev.insert(f.id);
  if (dev.empty()) return !p.features.empty();
  auto drop = [&dev](auto& list, auto owner) {
    list.erase(std::remove_if(list.begin(), list.end(), [&](const auto& e) { return dev.count(owner(e)) != 0; }),
               list.end());
  };
  drop(p.features, [](const ModFeature& f) { return f.id; });
  drop(p.options, [](const ModOption& o) { return o.feature; });
  drop(p.constraints, [](const ModConstraint& c) { return c.feature; });
  drop(p.requirements, [](const ModFeatureRequirement& r) { return r.feature; });
  drop(p.patches, [](const ModPatch& x) { return x.feature; });
  drop(p.overlays, [](const ModOverlay& o) { return o.feature; });
  drop(p.plugins, [](const ModPlugin& x) { return x.feature; });
  drop(p.resources, [](const ModResource& r) { return r.feature; });
  return !p.features.empty();
}

}  // namespace TavrunV4
