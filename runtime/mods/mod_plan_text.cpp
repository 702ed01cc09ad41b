// The canonical plan text and its fingerprint. Two machines that resolve
// the same mods for the same disc write the same text byte for byte, so a
// netplay peer, an isolated save state and the log can name a plan by the
// SHA-256 of it. Every line ends with a line feed; numbers are lower-case
// hex without leading zeros (sizes decimal).
//
// Option values, resource paths and the disc text are free text: a control
// byte, ':', '=' or '%' in them is written as %XX (upper-case hex), since
// written raw a value could end one line and forge the next, and two
// different plans would share a fingerprint. Texts without such bytes are
// written as stored.
#include <fmt/format.h>

#include "base/sha256.h"
#include "mods/mod_package_manager.h"

namespace TavrunV4 {

namespace {

std::string escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F || c == ':' || c == '=' || c == '%') out += fmt::format("%{:02X}", b);
    else out += c;
  }
  return out;
}

const ModPackage* package_of(const std::vector<const ModPackage*>& packages, const std::string& id) {
  for (const ModPackage* p : packages)
    if (p->id == id) return p;
  return nullptr;
}

bool host_only_feature(const ModPackage* p, const std::string& feature) {
  const ModFeature* f = p ? find_feature(*p, feature) : nullptr;
  return f && f->host_only;
}

void package_block(std::string& t, const ModPackage& p, const std::map<std::string, ModSelection>& selections) {
  bool any = false;
  for (const ModFeature& f : p.features) any = any || !f.host_only;
  if (!any) return;
  const ModSelection& sel = [&]() -> const ModSelection& {
    static const ModSelection fresh;
    const auto it = selections.find(p.id);
    return it == selections.end() ? fresh : it->second;
  }();
  t += p.id + "@" + p.version + "\n";
  for (const ModFeature& f : p.features) {
    if (f.host_only) continue;
    t += "feature:" + f.id + "=" + (is_feature_enabled(p, sel, f) ? "enabled" : "disabled") + "\n";
    for (const ModOption& o : p.options)
      if (o.feature == f.id)
        t += "feature:" + f.id + ":" + o.id + "=" + escaped(effective_option_value(p, sel, f.id, o.id)) + "\n";
  }
}

}  // namespace

const char* mod_target_name(ModPatchTarget target) {
  switch (target) {
    case ModPatchTarget::main_exe: return "main_exe";
    case ModPatchTarget::disc_raw: return "disc_raw";
    case ModPatchTarget::disc_user: return "disc_user";
  }
  return "unknown";
}

std::string hex_bytes(const std::vector<uint8_t>& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out(bytes.size() * 2, '0');
  for (size_t i = 0; i < bytes.size(); ++i) {
    out[2 * i] = digits[bytes[i] >> 4];
    out[2 * i + 1] = digits[bytes[i] & 15];
  }
  return out;
}

std::string overlap_resource(ModPatchTarget target, uint64_t address) {
  return fmt::format("{}:0x{:x}-0x{:x}", mod_target_name(target), address, address + 1);
}

std::string fingerprint_bytes(const void* data, size_t size) {
  uint8_t digest[32];
  if (!psx_sha256_compute(data, size, digest)) return {};
  char hex[65];
  psx_sha256_hex(digest, hex);
  return hex;
}

std::string fingerprint_text(std::string_view text) { return fingerprint_bytes(text.data(), text.size()); }

std::string canonical_resolution(const std::vector<const ModPackage*>& packages,
                                 const std::map<std::string, ModSelection>& selections,
                                 const std::vector<ModResolution::Write>& writes,
                                 const std::vector<ModResolution::Overlay>& overlays,
                                 const std::vector<ModResolution::DerivedDisc>& derived_discs,
                                 const std::vector<ModResolution::Plugin>& plugins,
                                 const std::vector<ModResolution::Resource>& resources,
                                 const std::string& source_disc) {
  std::string t = "source_disc=" + escaped(source_disc) + "\n";
  for (const ModPackage* p : packages) package_block(t, *p, selections);
  for (const ModResolution::Write& w : writes) {
    if (w.fields.empty()) {
      t += fmt::format("{}@{:x}:{}>{}:{}:{}\n", mod_target_name(w.target), w.address, hex_bytes(w.expected),
                       hex_bytes(w.replace), w.package_id, w.feature_id);
      continue;
    }
    t += fmt::format("sparse_{}@{:x}:guard={}:owned=", mod_target_name(w.target), w.address, hex_bytes(w.expected));
    for (const ModResolution::Write::Field& f : w.fields) t += fmt::format("{:x}={},", f.offset, hex_bytes(f.bytes));
    t += ":" + w.package_id + ":" + w.feature_id + "\n";
  }
  for (const ModResolution::Overlay& o : overlays)
    t += fmt::format("{}@{:x}:{}:{}:{}:{}\n", o.target == ModPatchTarget::disc_raw ? "disc_raw_overlay"
                                                                                  : "disc_user_overlay",
                     o.offset, o.payload_sha256, o.stock_sha256, o.package_id, o.feature_id);
  for (const ModResolution::DerivedDisc& d : derived_discs)
    t += fmt::format("derived_disc:{}:{}:{}:{}:{}\n", d.kind, d.patch_sha256, d.output_size, d.output_sha256,
                     d.package_id);
  for (const ModResolution::Plugin& p : plugins)
    if (!p.netplay_host_only) t += "plugin:" + p.id + ":" + p.package_id + ":" + p.feature_id + "\n";
  for (const ModResolution::Resource& r : resources) {
    if (host_only_feature(package_of(packages, r.package_id), r.feature_id)) continue;
    t += "resource:" + r.package_id + ":" + r.feature_id + ":" + r.resource_id + "=";
    if (r.bytes) t += fmt::format("{}:{}:{}", r.format, r.bytes->size(), r.sha256);
    else t += escaped(r.path.string());
    t += "\n";
  }
  return t;
}

}  // namespace TavrunV4
