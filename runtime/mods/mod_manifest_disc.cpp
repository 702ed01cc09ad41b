// The manifest reader's last sections: [[overlay]] (disc ranges replaced by
// a payload file or a slice of a verified resource), [[plugin]] (compiled-in
// plugins a feature switches on), [[derived_disc]] (the legacy whole-disc
// VCDIFF form) and the closing host-only check.
#include <system_error>

#include "base/sha256.h"
#include "mod_manifest_internal.h"

namespace fs = std::filesystem;

namespace TavrunV4::manifest {

namespace {

// The buffer holds 64 hex digits and a terminating zero. A failed digest yields an empty string,
// which read_overlays then reports as a checksum mismatch.
std::string sha256_text(const std::vector<uint8_t>& bytes) {
  uint8_t d[32];
  char hex[65];
  if (!psx_sha256_compute(bytes.data(), bytes.size(), d)) return {};
  psx_sha256_hex(d, hex);
  return hex;
}

// Needs o.feature set beforehand, because a resource is looked up under that feature. The file
// branch stores just the path, and read_overlays takes the size from the payload it loads. The
// resource branch leaves o.file empty, which is how read_overlays knows there is no payload to
// hash, so slice and size are settled here.
void read_overlay_source(Reader& r, const toml::value& e, ModOverlay& o) {
  const ModPackage& p = r.p;
  // The two presence tests are equal when both keys are given and when neither is, so one
  // comparison rejects both mistakes.
  if (has_key(e, "file") == has_key(e, "resource")) fail("overlay requires exactly one file or resource");
  if (has_key(e, "file")) {
    // Checked on the real path: a link inside the package must not lead the
    // payload out of it.
    if (!package_path_inside(p.root, req_string(e, "file"), &o.file)) fail("overlay file path is unsafe");
    return;
  }
  if (r.format_version < 10) fail("resource overlays require format_version 10");
  o.resource = req_string(e, "resource");
  const ModResource* res = find_resource(p, o.feature, o.resource);
  if (!res || res->input_only || res->format != "file" || res->size == 0 || !is_lower_sha256(res->sha256))
    fail("overlay requires a verified same-feature file resource");
  const int64_t offset = len_int(e, "resource_offset", 0);
  const int64_t size = req_int(e, "size");
  // The order of the tests matters: once the offset is known to be at most res->size, the
  // subtraction cannot wrap. With a 100-byte resource and offset 90, a size of 10 passes and 11
  // fails.
  if (offset < 0 || size <= 0 || static_cast<uint64_t>(offset) > res->size ||
      static_cast<uint64_t>(size) > res->size - static_cast<uint64_t>(offset))
    fail("overlay resource slice is out of bounds");
  o.resource_offset = static_cast<uint64_t>(offset);
  o.size = static_cast<uint64_t>(size);
}

// The caller must have seen the key, since the find_key result is dereferenced unchecked. The two
// ids are checked for form and not looked up, as they may name another package.
void read_when_feature(Reader& r, const toml::value& e, ModOverlay& o) {
  if (r.format_version < 4) fail("overlay when_feature requires format_version 4");
  const toml::value& t = *find_key(e, "when_feature");
  if (!t.is_table()) fail("key \"when_feature\" must be a table");
  check_known_keys(t, {"package", "feature", "enabled"}, "overlay when_feature has unknown field: ");
  o.when_feature_package = req_string(t, "package");
  o.when_feature_id = req_string(t, "feature");
  o.when_feature_enabled = req_bool(t, "enabled");
  if (!valid_id(o.when_feature_package) || !valid_id(o.when_feature_id))
    fail("overlay when_feature references an invalid id");
  o.has_when_feature = true;
}

}  // namespace

// Each entry is built in a local record and appended once its checks pass. The feature is read
// first because the source lookup and the conditions both depend on it.
void read_overlays(Reader& r) {
  ModPackage& p = r.p;
  if (!has_key(r.doc, "overlay")) return;
  if (!r.feature_style) fail("disc overlays require explicit [[feature]] ownership");
  int64_t position = 0;
  for (const toml::value* e : table_array(r.doc, "overlay")) {
    ModOverlay o;
    o.feature = req_string(*e, "feature");
    if (!find_feature(p, o.feature)) fail("overlay references unknown feature");
    const std::string target = req_string(*e, "target");
    if (target == "disc_raw")
      o.target = ModPatchTarget::disc_raw;
    else if (target == "disc_user")
      o.target = ModPatchTarget::disc_user;
    else
      fail("overlay target must be disc_raw or disc_user");
    const int64_t offset = req_int(*e, "offset");
    if (offset < 0) fail("overlay offset is negative");
    o.offset = static_cast<uint64_t>(offset);
    read_overlay_source(r, *e, o);
    o.sha256 = req_string(*e, "sha256");
    o.expected_sha256 = opt_string(*e, "expected_sha256", "");
    if (!is_lower_sha256(o.sha256) || (!o.expected_sha256.empty() && !is_lower_sha256(o.expected_sha256)))
      fail("overlay hashes must be lowercase SHA-256");
    // A resource overlay must also state the hash expected of the data it replaces; for a file
    // overlay that hash is optional.
    if (o.expected_sha256.empty() && !o.resource.empty()) fail("resource overlay requires expected_sha256");
    // The payload is read whole at manifest time, so a missing, empty or altered file stops the
    // package from loading. The bytes are dropped afterwards; the record keeps the path, hash and
    // size.
    if (!o.file.empty()) {
      std::vector<uint8_t> payload;
      std::string why;
      if (!read_file(o.file, payload, &why)) fail(why);
      if (payload.empty()) fail("overlay payload is empty");
      if (sha256_text(payload) != o.sha256) fail("overlay payload checksum failed");
      o.size = payload.size();
    }
    // Without an explicit order an entry gets its index in the file. If the second of three
    // entries says 10, the orders are 0, 10 and 2, because position advances regardless.
    o.order = len_int(*e, "order", position);
    read_conditions(*e, p, o.feature, o.when, "overlay");
    if (has_key(*e, "when_feature")) read_when_feature(r, *e, o);
    p.overlays.push_back(std::move(o));
    ++position;
  }
  if (p.overlays.empty()) return;
  // Overlay offsets are absolute positions on the disc, so they mean something just for one exact
  // image; hence the hash demanded of each target.
  for (const ModTarget& t : p.targets)
    if (!is_lower_sha256(t.disc_sha256)) fail("feature disc overlays require an exact disc_sha256 on every [[target]]");
}

void read_plugins(Reader& r) {
  ModPackage& p = r.p;
  if (!has_key(r.doc, "plugin")) return;
  if (!r.feature_style) fail("plugins require explicit [[feature]] ownership");
  if (r.format_version < 5) fail("plugins require format_version 5");
  int64_t position = 0;
  for (const toml::value* e : table_array(r.doc, "plugin")) {
    ModPlugin x;
    x.feature = req_string(*e, "feature");
    if (!find_feature(p, x.feature)) fail("plugin references unknown feature");
    x.id = req_string(*e, "id");
    if (!valid_id(x.id)) fail("invalid plugin id");
    x.order = len_int(*e, "order", position);
    // The branches exclude one another, so an entry sets at most one netplay flag. An absent key
    // sets none, while an unknown word is an error.
    const std::string netplay = len_string(*e, "netplay", "");
    if (netplay == "local_view")
      x.local_view = true;
    else if (netplay == "input")
      x.input = true;
    else if (netplay == "host_output")
      x.host_output = true;
    else if (netplay == "host_only") {
      if (r.format_version < 11) fail("plugin netplay = \"host_only\" requires format_version 11");
      x.host_only = true;
    } else if (!netplay.empty()) {
      fail("plugin netplay must be \"local_view\", \"input\", \"host_output\" or \"host_only\"");
    }
    read_conditions(*e, p, x.feature, x.when, "plugin");
    p.plugins.push_back(std::move(x));
    ++position;
  }
}

void read_derived_discs(Reader& r) {
  ModPackage& p = r.p;
  if (!has_key(r.doc, "derived_disc")) return;
  if (r.feature_style)
    fail("derived_disc is a legacy conversion artifact and may not be used by feature-style packages");
  // The required keys are read before any value is judged, so a missing key is reported ahead of a
  // bad kind, path or hash.
  for (const toml::value* e : table_array(r.doc, "derived_disc")) {
    ModDerivedDisc d;
    d.kind = len_string(*e, "kind", "vcdiff");
    const std::string patch = req_string(*e, "patch");
    d.patch_sha256 = req_string(*e, "patch_sha256");
    const int64_t size = req_int(*e, "output_size");
    d.output_sha256 = req_string(*e, "output_sha256");
    if (d.kind != "vcdiff") fail("derived_disc kind must be vcdiff");
    std::string norm;
    if (!safe_archive_name(patch, &norm)) fail("derived_disc patch path is unsafe");
    if (!is_lower_sha256(d.patch_sha256) || !is_lower_sha256(d.output_sha256))
      fail("derived_disc hashes must be lowercase SHA-256");
    if (size <= 0) fail("derived_disc output_size must be positive");
    d.output_size = static_cast<uint64_t>(size);
    read_conditions(*e, p, "legacy", d.when, "derived_disc");
    // These two fields mirror just the first condition; the full set stays in d.when.
    if (!d.when.empty()) {
      d.when_option = d.when.begin()->first;
      d.when_value = d.when.begin()->second;
    }
    // The real path must stay in the package too: a link there must not
    // hand a file from elsewhere to the disc builder.
    d.patch = p.root / norm;
    std::error_code ec;
    if (!path_stays_inside(p.root, d.patch)) fail("derived_disc patch path is unsafe");
    // The error_code overload returns false when the file cannot be examined, so such a failure
    // ends in the same one-line message instead of a filesystem exception.
    if (!fs::is_regular_file(d.patch, ec)) fail("derived_disc patch asset is missing: " + patch);
    p.derived_discs.push_back(std::move(d));
  }
}

// Must run after the plugins, resources, patches, overlays and requirements have been read,
// because it judges a feature by everything those lists hold for it. It is also the step that sets
// f.host_only.
void check_host_only_features(Reader& r) {
  const ModPackage& p = r.p;
  for (ModFeature& f : r.p.features) {
    // Starting all at true is harmless for a feature without plugins, since any stays false and
    // the feature is skipped. One host_only and one local_view plugin give any true and all false,
    // which is rejected below.
    bool any = false, all = true;
    for (const ModPlugin& x : p.plugins) {
      if (x.feature != f.id) continue;
      any = any || x.host_only;
      all = all && x.host_only;
    }
    if (!any) continue;
    bool ok = all;
    // A resource is tolerated if it is a plain file that is not input_only; a patch, overlay or
    // requirement owned by the feature disqualifies it outright.
    for (const ModResource& res : p.resources)
      if (res.feature == f.id && (res.format != "file" || res.input_only)) ok = false;
    for (const ModPatch& x : p.patches) ok = ok && x.feature != f.id;
    for (const ModOverlay& o : p.overlays) ok = ok && o.feature != f.id;
    for (const ModFeatureRequirement& q : p.requirements) ok = ok && q.feature != f.id;
    if (!ok)
      fail("feature " + f.id +
           ": a netplay = \"host_only\" plugin's feature may contribute only host_only plugins and local files");
    f.host_only = true;
  }
}

}  // namespace TavrunV4::manifest
