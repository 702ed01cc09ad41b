// The selections file, state.toml in the mods root: the player's selections,
// quick-menu flags and shared-source bindings. Written whole (format 2)
// through the atomic-write path, read in format 1 or 2. A file that cannot
// be read is set aside as state.toml.bad so that the next start begins from
// the defaults instead of failing again.
#include <string_view>
#include <system_error>

#include "base/files.h"
#include "config/user_settings.h"
#include "mod_manifest_internal.h"
#include "mods/mod_package_manager.h"

namespace fs = std::filesystem;

namespace TavrunV4 {

using namespace manifest;

namespace {

// The message depends on the exact wording atomic_write_file reports; if that text changes, a
// failed replace is reported as a failed write.
bool publish_atomically(const fs::path& target, const std::string& text, std::string* error) {
  std::string why;
  if (psx::atomic_write_file(target, text.data(), text.size(), &why)) return true;
  if (error)
    *error = why == "atomic replace failed" ? "cannot publish state: " + why
                                            : "cannot write " + target.string() + ": " + why;
  return false;
}

// The one way save_state reaches the disk. mod_state_file_set_writer swaps it, and a null writer
// brings this default back.
ModStateWriter s_writer = publish_atomically;

// A TOML basic string. Control bytes are escaped as \uXXXX, since TOML
// refuses them raw and a refused file would cost the player every choice.
std::string quote_toml(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    // Where char is signed, a UTF-8 byte of 0x80 or more is negative and would pass the u < 0x20
    // test. As unsigned it goes through unchanged.
    const unsigned char u = static_cast<unsigned char>(c);
    if (c == '\\')
      out += "\\\\";
    else if (c == '"')
      out += "\\\"";
    else if (c == '\n')
      out += "\\n";
    else if (c == '\r')
      out += "\\r";
    else if (u < 0x20 || u == 0x7F) {
      static const char kHex[] = "0123456789ABCDEF";
      out += "\\u00";
      out += kHex[u >> 4];
      out += kHex[u & 15];
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

// The values are written as strings whatever they were before. The map's key order makes equal
// selections give equal text.
void write_table(std::string& out, const std::map<std::string, std::string>& values) {
  for (const auto& [k, v] : values) out += quote_toml(k) + " = " + quote_toml(v) + "\n";
}

// Brings scalars to text, so the integer 3 becomes "3" and a boolean "true" or "false". Floats,
// dates, arrays and tables are refused with the caller's message.
std::map<std::string, std::string> scalar_values(const toml::value& table, const char* message) {
  std::map<std::string, std::string> out;
  for (const auto& [k, v] : table.as_table()) {
    if (v.is_string())
      out[k] = v.as_string().str;
    else if (v.is_boolean())
      out[k] = v.as_boolean() ? "true" : "false";
    else if (v.is_integer())
      out[k] = std::to_string(v.as_integer());
    else
      fail(message);
  }
  return out;
}

}  // namespace

void mod_state_file_set_writer(ModStateWriter writer) { s_writer = writer ? writer : publish_atomically; }

bool ModPackageManager::save_state(std::string* error) const {
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec) {
    if (error) *error = "cannot create mods directory: " + ec.message();
    return false;
  }
  // Must come before any table header, since in TOML a key after a header belongs to that table.
  std::string out = "format_version = 2\n";
  if (!quick_flags.empty()) {
    out += "\n[quick_mods]\n";
    for (const auto& [k, v] : quick_flags) out += quote_toml(k) + " = " + (v ? "true" : "false") + "\n";
  }
  if (!shared_sources.empty()) {
    out += "\n[sources]\n";
    for (const auto& [k, v] : shared_sources) out += quote_toml(k) + " = " + quote_toml(v.string()) + "\n";
  }
  for (const auto& [id, sel] : selections) {
    out += "\n[[package]]\nid = " + quote_toml(id) + "\n";
    // Left out when empty; load_state reads a missing version back as an empty one.
    if (!sel.version.empty()) out += "version = " + quote_toml(sel.version) + "\n";
    const ModPackage* p = find_selected(catalog, id, sel);
    // Only a package whose single feature is marked legacy gets enabled and values at package
    // level. Feature selections are written in the loop below.
    if (p && p->features.size() == 1 && p->features[0].legacy) {
      out += std::string("enabled = ") + (sel.enabled ? "true" : "false") + "\n";
      if (!sel.values.empty()) {
        out += "[package.values]\n";
        write_table(out, sel.values);
      }
    }
  }
  // A second pass keeps the [[package]] entries together, so each [package.values] table follows
  // the entry it belongs to.
  for (const auto& [id, sel] : selections) {
    const ModPackage* p = find_selected(catalog, id, sel);
    for (const auto& [fid, fs] : sel.features) {
      // A state saved from a manifest default is read back as a choice.
      bool on = fs.enabled;
      // An enabled flag nobody set says nothing, so the manifest's default is written: with
      // default_enabled true and enabled_set false the line reads "enabled = true". Without a
      // catalog entry the stored flag is used.
      if (!fs.enabled_set && p)
        if (const ModFeature* f = find_feature(*p, fid)) on = f->default_enabled;
      // These keys go before the sub-tables, because after [feature.values] they would be read as
      // options. mod_state_feature_line counts on the same order.
      out += "\n[[feature]]\npackage_id = " + quote_toml(id) + "\nid = " + quote_toml(fid) +
             "\nenabled = " + (on ? "true" : "false") + "\n";
      if (!fs.values.empty()) {
        out += "[feature.values]\n";
        write_table(out, fs.values);
      }
      if (!fs.resources.empty()) {
        out += "[feature.resources]\n";
        write_table(out, fs.resources);
      }
    }
  }
  return s_writer(root / "state.toml", out, error);
}

// A missing file is a success with empty selections. False means that the file was there but could
// not be used, and the selections are empty then too.
bool ModPackageManager::load_state(std::string* error) {
  selections.clear();
  quick_flags.clear();
  shared_sources.clear();
  const fs::path path = root / "state.toml";
  std::error_code ec;
  // Looks at the link itself, so a state.toml that is a dangling link counts as present and goes
  // through the failure path below.
  if (!fs::exists(fs::symlink_status(path, ec))) return true;
  try {
    const toml::value doc = read_toml_file(path, TavrunV4::kModStateLimits);
    const int64_t format = req_int(doc, "format_version");
    if (format != 1 && format != 2) fail("unsupported state format_version");
    if (has_key(doc, "quick_mods"))
      for (const auto& [k, v] : req_table(doc, "quick_mods").as_table())
        if (v.is_boolean()) quick_flags[k] = v.as_boolean();
    if (has_key(doc, "sources"))
      for (const auto& [k, v] : req_table(doc, "sources").as_table()) {
        if (!valid_id(k) || !v.is_string()) fail("invalid shared source binding");
        shared_sources[k] = fs::path(v.as_string().str);
      }
    for (const toml::value* e : table_array(doc, "package")) {
      ModSelection sel;
      const std::string id = req_string(*e, "id");
      if (!valid_id(id)) fail("invalid state package id");
      sel.enabled = len_bool(*e, "enabled", false);
      sel.version = len_string(*e, "version", "");
      if (has_key(*e, "values"))
        sel.values = scalar_values(req_table(*e, "values"), "state option values must be scalar");
      // Replaces the whole entry, features included, so all packages must be read before the
      // feature loop adds to them.
      selections[id] = std::move(sel);
    }
    // Format 1 keeps its choices at package level; [[feature]] entries in such a file are not
    // read.
    if (format == 2)
      for (const toml::value* e : table_array(doc, "feature")) {
        const std::string id = req_string(*e, "package_id");
        const std::string fid = req_string(*e, "id");
        if (!valid_id(id) || !valid_id(fid)) fail("invalid state feature identity");
        ModFeatureSelection fs;
        fs.enabled = req_bool(*e, "enabled");
        // Marks the value as a choice, so the next save_state writes it as it is and does not ask
        // the manifest.
        fs.enabled_set = true;
        if (has_key(*e, "values"))
          fs.values = scalar_values(req_table(*e, "values"), "state feature option values must be scalar");
        if (has_key(*e, "resources"))
          for (const auto& [k, v] : req_table(*e, "resources").as_table()) {
            if (!valid_id(k)) fail("invalid state feature resource id");
            if (!v.is_string()) fail("state feature resource paths must be strings");
            fs.resources[k] = v.as_string().str;
          }
        // Creates a default selection when the file has no [[package]] entry for this id.
        selections[id].features[fid] = std::move(fs);
      }
    return true;
  } catch (const std::exception& e) {
    // The choices read so far are dropped with the file, so the run goes on
    // from the defaults instead of from half a file.
    selections.clear();
    quick_flags.clear();
    shared_sources.clear();
    fs::path bad;
    const bool moved = set_aside_broken_settings(path, bad);
    if (error)
      *error =
          path.string() + ": " + e.what() + (moved ? "; set aside as " + bad.string() : "; it could not be set aside");
    return false;
  }
}

int mod_state_feature_line(const std::string& text, const std::string& package, const std::string& feature) {
  // Lines of [[feature]] blocks: "key = value", the value a quoted string
  // or a bare word, as save_state writes them (and people write them).
  auto value_of = [](std::string_view line, std::string_view key, std::string* out) {
    const size_t k = line.find_first_not_of(" \t");
    if (k == std::string_view::npos || line.compare(k, key.size(), key) != 0) return false;
    // After the key only blanks and "=" may follow, so looking for "id" does not match "id2 =
    // ...": the next character found is the "2".
    size_t at = line.find_first_not_of(" \t", k + key.size());
    if (at == std::string_view::npos || line[at] != '=') return false;
    at = line.find_first_not_of(" \t", at + 1);
    if (at == std::string_view::npos) return false;
    std::string_view v = line.substr(at);
    if (v.front() == '"') {
      // Ends at the next quote and does not decode escapes, so the text is compared as it stands
      // in the file.
      const size_t close = v.find('"', 1);
      if (close == std::string_view::npos) return false;
      v = v.substr(1, close - 1);
    } else {
      // A bare word ends at a blank or a comment: "true # on" gives "true".
      v = v.substr(0, v.find_first_of(" \t#"));
    }
    *out = std::string(v);
    return true;
  };
  bool in_feature = false, own_keys = false;  // inside a [[feature]] entry, before its sub-tables
  std::string pkg, id, value;
  int enabled_line = 0, number = 0;
  const auto matched = [&] { return in_feature && pkg == package && id == feature && enabled_line > 0; };
  // The bound lets an empty last line through; at then becomes size + 1, which ends the loop.
  for (size_t at = 0; at <= text.size();) {
    size_t eol = text.find('\n', at);
    if (eol == std::string::npos) eol = text.size();
    const std::string_view line(text.data() + at, eol - at);
    at = eol + 1;
    ++number;
    const size_t first = line.find_first_not_of(" \t");
    if (first != std::string_view::npos && line[first] == '[') {
      if (in_feature && line.compare(first, 9, "[feature.") == 0) {
        // An option may itself be called "id" or "enabled", so lines in sub-tables are passed over
        // while the entry stays open.
        own_keys = false;  // [feature.values], [feature.resources]
        continue;
      }
      // An entry is judged when the next header closes it, so its keys may come in any order.
      if (matched()) return enabled_line;
      in_feature = own_keys = line.compare(first, 11, "[[feature]]") == 0;
      pkg.clear(), id.clear(), enabled_line = 0;
      continue;
    }
    if (!own_keys) continue;
    if (value_of(line, "package_id", &value)) pkg = value;
    else if (value_of(line, "id", &value)) id = value;
    else if (value_of(line, "enabled", &value)) enabled_line = number;
  }
  // The last entry has no header after it and is judged here.
  return matched() ? enabled_line : 0;
}

}  // namespace TavrunV4
