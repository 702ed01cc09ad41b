// The manifest reader: manifest.toml of one package version into a
// ModPackage, every rule checked as it is read and the first broken rule
// ending the read. This file holds the reader's flow, the package keys,
// [[target]], [[dependency]], "conflicts", [[feature]], [[option]],
// [[resource]] and the shared condition keys; the other sections are read
// by mod_manifest_rules.cpp and mod_manifest_disc.cpp in the order below.
//
// Format-version gates (a manifest may use a key only from its version on):
//    2 replace_from                     8 verified media
//    3 [[constraint]], typed MIPS       9 prepare, source bindings
//      encodings, omit_when_default    10 conditional resources, resource
//    4 requires_feature constraints,      overlays
//      sparse fields, when_integer,    11 feature vsync, host_only plugins
//      overlay when_feature            12 binding and slider options
//    5 [[resource]], [[plugin]]        13 display_divisor
//    6 per-feature channel
//    7 [[requirement]]
#include <algorithm>
#include <set>
#include <sstream>

#include "config/toml_text.h"
#include "mod_manifest_internal.h"
#include "mods/mod_package_manager.h"

namespace fs = std::filesystem;

namespace TavrunV4::manifest {

namespace {

// Turns the parsed TOML document into a checked ModPackage. read_manifest is the way in and
// converts any exception into an error text that starts with the path. read_package reads the
// package keys, then hands one Reader to the section readers, whose order matters: options look up
// features, and resource conditions look up options. The key helpers differ in strictness: req_
// functions fail on a missing key or wrong type, opt_string fails only on a wrong type, and len_
// functions fall back to the default in both cases.
const char* type_name(const toml::value& v) {
  switch (v.type()) {
    case toml::value_t::boolean:
      return "a boolean";
    case toml::value_t::integer:
      return "an integer";
    case toml::value_t::floating:
      return "a float";
    case toml::value_t::string:
      return "a string";
    case toml::value_t::array:
      return "an array";
    case toml::value_t::table:
      return "a table";
    default:
      return "a date or time";
  }
}

// Never returns, so callers can use the value as the wanted type right after the check. An integer
// id gives: key "id" must be a string, not an integer.
[[noreturn]] void type_error(const char* key, const char* wanted, const toml::value& got) {
  fail(std::string("key \"") + key + "\" must be " + wanted + ", not " + type_name(got));
}

// Fills p.features by one of two routes, depending on whether the document has a "feature" key at
// all.
void read_features(Reader& r) {
  ModPackage& p = r.p;
  // A manifest without features gets a single one built from the package's own fields. Its id must
  // stay "legacy", because entry_feature assigns that name to the entries of such a manifest.
  if (!r.feature_style) {
    ModFeature f;
    f.id = "legacy";
    f.name = p.name;
    f.author = p.author;
    f.description = p.description;
    f.channel = p.channel;
    f.legacy = true;
    p.features.push_back(f);
    return;
  }
  for (const toml::value* e : table_array(r.doc, "feature")) {
    ModFeature f;
    f.id = req_string(*e, "id");
    f.name = req_string(*e, "name");
    f.author = opt_string(*e, "author", "");
    f.description = opt_string(*e, "description", "");
    f.group = opt_string(*e, "group", "General");
    f.default_enabled = len_bool(*e, "default_enabled", false);
    f.hidden = len_bool(*e, "hidden", false);
    f.quick = len_bool(*e, "quick", false);
    // Presence alone triggers the version gate, and "off" is the only accepted value, so a feature
    // can ask for vsync off but not on.
    if (has_key(*e, "vsync")) {
      if (r.format_version <= 10) fail("feature vsync requires format_version 11");
      if (req_string(*e, "vsync") != "off") fail("feature vsync must be \"off\"");
      f.vsync_off = true;
    }
    // The package channel is the starting value, and a channel key of the feature's own replaces
    // it.
    f.channel = p.channel;
    if (has_key(*e, "channel")) {
      if (r.format_version <= 5) fail("per-feature channel requires format_version 6");
      if (!mod_channel_from_name(req_string(*e, "channel"), f.channel))
        fail("channel must be stable, experimental or developer");
    }
    // Only features already stored are searched, so the second of two equal ids is the one that
    // fails.
    if (!valid_id(f.id) || find_feature(p, f.id)) fail("invalid or duplicate feature id");
    if (f.name.empty()) fail("feature name is empty");
    p.features.push_back(std::move(f));
  }
  // Reached by a "feature" key holding an empty array, which selects feature style but yields no
  // entry.
  if (p.features.empty()) fail("package has no [[feature]] entries");
}

// Leaves the decision on an unknown name to the caller, through a false result.
bool option_type_from_name(const std::string& name, ModOptionType& out) {
  static const std::pair<const char*, ModOptionType> kTypes[] = {{"boolean", ModOptionType::boolean},
                                                                 {"choice", ModOptionType::choice},
                                                                 {"integer", ModOptionType::integer},
                                                                 {"decimal", ModOptionType::decimal},
                                                                 {"binding", ModOptionType::binding}};
  return value_of_name(kTypes, name, out);
}

// The type is checked first, so a slider on a binding option reports the slider rule even if
// allow_wheel is set too.
void slider_checks(const std::string& type, bool allow_wheel) {
  if (type != "integer") fail("slider requires an integer option");
  if (allow_wheel) fail("allow_wheel requires a binding option");
}

// Reads the keys that depend on the type. The default is kept as text for every type, and bounds
// or choices are stored before valid_option_value tests the default against the option.
void read_option_value_keys(const toml::value& e, ModOption& o) {
  switch (o.type) {
    case ModOptionType::boolean:
      o.default_value = len_string(e, "default", "false");
      if (o.default_value != "true" && o.default_value != "false") fail("boolean default must be true or false");
      return;
    case ModOptionType::choice: {
      o.default_value = req_string(e, "default");
      (void)req_value(e, "choice");
      for (const toml::value* c : table_array(e, "choice"))
        o.choices.push_back({req_string(*c, "value"), req_string(*c, "label")});
      // The choices have to be in place by now, because the default must be one of them.
      if (!valid_option_value(o, o.default_value)) fail("choice default is not declared");
      return;
    }
    case ModOptionType::decimal:
      // The bounds of a decimal option are integers, while its default is written as a string.
      o.min = req_int(e, "min");
      o.max = req_int(e, "max");
      o.default_value = req_string(e, "default");
      if (o.min > o.max || !valid_option_value(o, o.default_value)) fail("invalid decimal bounds/default");
      return;
    case ModOptionType::binding:
      o.default_value = req_string(e, "default");
      if (!valid_option_value(o, o.default_value)) fail("invalid input binding default");
      return;
    case ModOptionType::integer: {
      o.min = req_int(e, "min");
      o.max = req_int(e, "max");
      // A missing step means 1, and a step of 0 or less is refused below.
      o.step = len_int(e, "step", 1);
      const int64_t def = req_int(e, "default");
      // The TOML integer becomes decimal text, so a default of 5 is stored as "5" and goes through
      // the same check as a value of any other type.
      o.default_value = std::to_string(def);
      if (o.min > o.max || o.step < 1 || !valid_option_value(o, o.default_value))
        fail("invalid integer bounds/default");
      return;
    }
  }
}

// Reads the options in two passes: each entry by itself first, then the disabled_by links between
// them.
void read_options(Reader& r) {
  ModPackage& p = r.p;
  if (!has_key(r.doc, "option")) return;
  for (const toml::value* e : table_array(r.doc, "option")) {
    ModOption o;
    o.feature = entry_feature(r, *e);
    o.id = req_string(*e, "id");
    o.label = req_string(*e, "label");
    o.description = opt_string(*e, "description", "");
    o.group = opt_string(*e, "group", "General");
    o.disabled_by = opt_string(*e, "disabled_by", "");
    const std::string type = req_string(*e, "type");
    o.slider = len_bool(*e, "slider", false);
    o.allow_wheel = len_bool(*e, "allow_wheel", false);
    o.display_divisor = len_int(*e, "display_divisor", 1);
    // This branch comes first and demands format 13, so a slider with a divisor needs no separate
    // check for format 12.
    if (has_key(*e, "display_divisor")) {
      if (r.format_version < 13 || type != "integer" || !o.slider)
        fail("display_divisor requires a format-13 integer slider");
      static const int64_t kPowers[] = {1, 10, 100, 1000, 10000, 100000, 1000000};
      // Values such as 1 or 100 pass, while 250 or 0 fails.
      if (std::find(std::begin(kPowers), std::end(kPowers), o.display_divisor) == std::end(kPowers))
        fail("display_divisor must be a power of ten from 1 to 1000000");
      // Type and slider are settled by now, so what this call can still refuse is allow_wheel.
      slider_checks(type, o.allow_wheel);
    } else if (o.slider) {
      if (r.format_version < 12) fail("binding/slider options require format_version 12");
      slider_checks(type, o.allow_wheel);
    } else if (type == "binding") {
      if (r.format_version < 12) fail("binding/slider options require format_version 12");
    } else if (o.allow_wheel) {
      // The version gate comes first, so an older manifest is told about the format and a newer
      // one about the missing binding type.
      if (r.format_version < 12) fail("binding/slider options require format_version 12");
      fail("allow_wheel requires a binding option");
    }
    if (!find_feature(p, o.feature)) fail("option references unknown feature");
    if (!valid_id(o.id) || find_option(p, o.feature, o.id)) fail("invalid or duplicate option id");
    // Sets o.type, which read_option_value_keys switches on, so it has to come before that call.
    if (!option_type_from_name(type, o.type)) fail("unknown option type");
    read_option_value_keys(*e, o);
    p.options.push_back(std::move(o));
  }
  // Runs after all options are stored, so an option may name a switch declared further down in the
  // manifest.
  for (const ModOption& o : p.options) {
    if (o.disabled_by.empty()) continue;
    if (o.disabled_by == o.id) fail("option disabled_by references itself");
    // The lookup stays inside the option's own feature; a boolean option with the same id in
    // another feature does not count.
    const ModOption* by = find_option(p, o.feature, o.disabled_by);
    if (!by || by->type != ModOptionType::boolean)
      fail("option disabled_by must name a boolean option in the same feature");
  }
}

// Formats that describe one file and may carry a size and SHA-256. The directory formats are
// missing here, so a hash on a directory resource is refused.
bool verified_format(const std::string& f) {
  return f == "file" || f == "n64-rom" || f == "psx-disc" || f == "psx-mode2";
}

bool known_resource_format(const std::string& f) { return verified_format(f) || f == "directory" || f == "folder"; }

// Each entry passes the version gates, the media identity check and the rules on how source keys
// may be combined before it is stored.
void read_resources(Reader& r) {
  ModPackage& p = r.p;
  if (!has_key(r.doc, "resource")) return;
  if (r.format_version < 5) fail("resources require format_version 5");
  for (const toml::value* e : table_array(r.doc, "resource")) {
    ModResource res;
    res.feature = entry_feature(r, *e);
    res.id = req_string(*e, "id");
    res.label = req_string(*e, "label");
    res.description = len_string(*e, "description", "");
    res.file_patterns = len_string(*e, "file_patterns", "");
    res.file_description = len_string(*e, "file_description", "");
    res.texture_game_id = len_string(*e, "texture_game_id", "");
    res.format = len_string(*e, "format", "file");
    res.required = len_bool(*e, "required", false);
    // The conditions are tested against the package's options, so read_options must have run
    // before this.
    read_conditions(*e, p, res.feature, res.when, "resource");
    if (!res.when.empty() && r.format_version < 10) fail("conditional resources require format_version 10");
    const bool media_format = res.format == "n64-rom" || res.format == "psx-disc" || res.format == "psx-mode2";
    // Either identity key makes both required, and the three media formats require them even when
    // neither is written.
    if (has_key(*e, "size") || has_key(*e, "sha256") || media_format) {
      if (r.format_version < 8) fail("verified media requires format_version 8");
      const int64_t size = req_int(*e, "size");
      res.sha256 = req_string(*e, "sha256");
      // The upper bound in bytes depends on the format: 1051200000 for psx-mode2 and 536870912, or
      // 512 MiB, for the others.
      const int64_t limit = res.format == "psx-mode2" ? 1051200000 : 536870912;
      // The size is a signed TOML integer, so zero and negative values are refused before the cast
      // to unsigned below.
      if (size < 1 || size > limit || !is_lower_sha256(res.sha256) || !verified_format(res.format))
        fail("invalid verified media identity or format");
      res.size = static_cast<uint64_t>(size);
    }
    res.shared_source = len_string(*e, "shared_source", "");
    res.input_only = len_bool(*e, "input_only", false);
    res.hidden = len_bool(*e, "hidden", false);
    res.default_path = len_string(*e, "default", "");
    // The four branches are exclusive: a default path, an input-only source, a hidden resource,
    // then a stray shared_source. A default therefore rules out both input_only and shared_source.
    if (!res.default_path.empty()) {
      // Checked on the real path too: a link inside the package must not
      // lead the default out of it.
      if (!package_path_inside(p.root, res.default_path, nullptr) || res.input_only || !res.shared_source.empty() ||
          (res.format != "file" && res.format != "directory" && res.format != "folder"))
        fail("resource default must be a safe package-relative file or folder");
      if (res.hidden && r.format_version < 9) fail("source bindings require format_version 9");
    } else if (res.input_only) {
      if (r.format_version < 9) fail("source bindings require format_version 9");
      if (!res.shared_source.empty() && !valid_id(res.shared_source))
        fail("shared_source requires an input resource and valid id");
      // An input-only resource needs a preparer to consume it. p.prepare is already filled, since
      // read_package reads it before the sections.
      if (p.prepare.empty()) fail("source inputs require a trusted preparer");
    } else if (res.hidden) {
      if (r.format_version < 9) fail("source bindings require format_version 9");
      if (!res.shared_source.empty()) fail("shared_source requires an input resource and valid id");
    } else if (!res.shared_source.empty()) {
      // Always an error here, because shared_source belongs to input-only resources. The text
      // follows the format: before version 9 the key itself was not available.
      fail(r.format_version >= 9 ? "shared_source requires an input resource and valid id"
                                 : "source bindings require format_version 9");
    }
    if (!find_feature(p, res.feature)) fail("resource references unknown feature");
    // Ids are unique per feature, so two features may each have a resource with the same id.
    if (!valid_id(res.id) || find_resource(p, res.feature, res.id)) fail("invalid or duplicate resource id");
    if (res.label.empty()) fail("resource label is empty");
    if (!known_resource_format(res.format)) fail("unsupported resource format");
    p.resources.push_back(std::move(res));
  }
}

bool http_url(const std::string& url) { return url.rfind("https://", 0) == 0 || url.rfind("http://", 0) == 0; }

// Reads and checks the whole manifest into p. The caller must treat p as unusable after a failure,
// since the fields read up to that point stay set.
void read_package(const fs::path& path, ModPackage& p) {
  const toml::value doc = read_toml_file(path, TavrunV4::kModManifestLimits);
  const int64_t fv = req_int(doc, "format_version");
  p.id = req_string(doc, "id");
  p.version = req_string(doc, "version");
  p.name = req_string(doc, "name");
  p.author = opt_string(doc, "author", "");
  for (const toml::value* e : table_array(doc, "author_link")) {
    ModAuthorLink link{req_string(*e, "name"), req_string(*e, "url")};
    // Links are compared by name only, so two names may share one URL.
    const bool taken = std::any_of(p.author_links.begin(), p.author_links.end(),
                                   [&](const ModAuthorLink& l) { return l.name == link.name; });
    if (link.name.empty() || taken) fail("empty or duplicate author link name");
    if (!http_url(link.url)) fail("author link URL must use http or https");
    p.author_links.push_back(std::move(link));
  }
  p.description = opt_string(doc, "description", "");
  p.license = opt_string(doc, "license", "");
  p.source_name = opt_string(doc, "source_name", "");
  p.source_url = opt_string(doc, "source_url", "");
  // The fallback name is given only when there is a URL to label. Without a URL, source_name stays
  // as written.
  if (!p.source_url.empty()) {
    if (!http_url(p.source_url)) fail("source URL must use http or https");
    if (p.source_name.empty()) p.source_name = "Project page";
  }
  p.resolver = opt_string(doc, "resolver", "declarative");
  p.save_compatibility = opt_string(doc, "save_compatibility", "shared");
  // Without the key, p.channel keeps the value ModPackage was constructed with.
  if (has_key(doc, "channel") && !mod_channel_from_name(req_string(doc, "channel"), p.channel))
    fail("channel must be stable, experimental or developer");
  // Must be set before read_resources, which checks default paths against this folder.
  p.root = path.parent_path();
  // The range check precedes the narrowing cast, so the stored version always lies between 1 and
  // 13.
  if (fv < 1 || fv > 13) fail("unsupported format_version");
  p.format_version = static_cast<uint32_t>(fv);
  if (!valid_id(p.id)) fail("invalid package id");
  if (!valid_package_version(p.version)) fail("invalid semantic version");
  if (p.name.empty()) fail("package name is empty");
  if (p.resolver != "declarative" && p.resolver.rfind("builtin:", 0) != 0)
    fail("resolver must be declarative or builtin:<id>");
  if (p.save_compatibility != "shared" && p.save_compatibility != "isolated")
    fail("save_compatibility must be shared or isolated");
  p.prepare = len_string(doc, "prepare", "");
  // An absent or empty prepare key passes in any format; a non-empty one needs format 9 and a
  // valid id.
  if (!p.prepare.empty() && (fv < 9 || !valid_id(p.prepare)))
    fail("media preparation requires format_version 9 and a valid provider id");
  for (const toml::value* e : table_array(doc, "target")) {
    ModTarget t{req_string(*e, "game_id"), opt_string(*e, "exe_sha256", ""), opt_string(*e, "disc_sha256", "")};
    if (t.game_id.empty()) fail("target game_id is empty");
    p.targets.push_back(std::move(t));
  }
  if (p.targets.empty()) fail("package has no [[target]] entries");
  for (const toml::value* e : table_array(doc, "dependency")) {
    // A dependency without a version gets "*". The version text itself is not checked here.
    ModRequirement d{req_string(*e, "id"), opt_string(*e, "version", "*")};
    if (!valid_id(d.id)) fail("invalid dependency id");
    p.dependencies.push_back(std::move(d));
  }
  if (const toml::value* c = find_key(doc, "conflicts")) {
    if (!c->is_array()) type_error("conflicts", "an array of strings", *c);
    for (const toml::value& id : c->as_array()) {
      if (!id.is_string()) type_error("conflicts", "an array of strings", id);
      if (!valid_id(id.as_string().str)) fail("invalid conflict id");
      p.conflicts.push_back(id.as_string().str);
    }
  }
  // The last argument selects feature style from the mere presence of the key, before any feature
  // has been read.
  Reader r{doc, p, fv, has_key(doc, "feature")};
  // Features come first and options second, because every later lookup by feature or option id
  // needs those lists complete.
  read_features(r);
  read_options(r);
  read_resources(r);
  read_constraints(r);
  read_requirements(r);
  read_patches(r);
  read_overlays(r);
  read_plugins(r);
  read_derived_discs(r);
  check_host_only_features(r);
}

}  // namespace

// The pointer refers into the document, so it is valid only while that document lives. Null means
// the key is absent or the value is not a table.
const toml::value* find_key(const toml::value& table, const char* key) {
  if (!table.is_table()) return nullptr;
  const toml::table& t = table.as_table();
  const auto it = t.find(key);
  return it == t.end() ? nullptr : &it->second;
}

bool has_key(const toml::value& table, const char* key) { return find_key(table, key) != nullptr; }

// The reference is into the caller's document as well, so a temporary must not be passed as the
// table.
const toml::value& req_value(const toml::value& t, const char* key) {
  const toml::value* v = find_key(t, key);
  if (!v) fail(std::string("missing required key \"") + key + "\"");
  return *v;
}

const toml::value& req_table(const toml::value& t, const char* key) {
  const toml::value& v = req_value(t, key);
  if (!v.is_table()) type_error(key, "a table", v);
  return v;
}

std::string req_string(const toml::value& t, const char* key) {
  const toml::value& v = req_value(t, key);
  if (!v.is_string()) type_error(key, "a string", v);
  return v.as_string().str;
}

int64_t req_int(const toml::value& t, const char* key) {
  const toml::value& v = req_value(t, key);
  if (!v.is_integer()) type_error(key, "an integer", v);
  return v.as_integer();
}

bool req_bool(const toml::value& t, const char* key) {
  const toml::value& v = req_value(t, key);
  if (!v.is_boolean()) type_error(key, "a boolean", v);
  return v.as_boolean();
}

// Only absence yields the default. A value of another type is an error, and an empty string is
// returned as it is.
std::string opt_string(const toml::value& t, const char* key, const std::string& def) {
  const toml::value* v = find_key(t, key);
  if (!v) return def;
  if (!v->is_string()) type_error(key, "a string", *v);
  return v->as_string().str;
}

// A value of the wrong type counts as absent, so no error points to it. Use opt_string where the
// author should hear about the mistake.
std::string len_string(const toml::value& t, const char* key, const std::string& def) {
  const toml::value* v = find_key(t, key);
  return v && v->is_string() ? v->as_string().str : def;
}

int64_t len_int(const toml::value& t, const char* key, int64_t def) {
  const toml::value* v = find_key(t, key);
  return v && v->is_integer() ? v->as_integer() : def;
}

// The text "true" in quotes is a string and not a boolean, so it gives the default.
bool len_bool(const toml::value& t, const char* key, bool def) {
  const toml::value* v = find_key(t, key);
  return v && v->is_boolean() ? v->as_boolean() : def;
}

// An absent key gives an empty list, which callers use for optional sections. The pointers refer
// into doc and share its lifetime.
std::vector<const toml::value*> table_array(const toml::value& doc, const char* key) {
  std::vector<const toml::value*> out;
  const toml::value* v = find_key(doc, key);
  if (!v) return out;
  if (!v->is_array()) type_error(key, "an array of tables", *v);
  for (const toml::value& e : v->as_array()) {
    if (!e.is_table()) type_error(key, "an array of tables", e);
    out.push_back(&e);
  }
  return out;
}

// Reports one unknown key, the first in alphabetical order, so the message does not depend on the
// table's iteration order: strays "zeta" and "abc" always name "abc".
void check_known_keys(const toml::value& table, std::initializer_list<const char*> allowed, const std::string& prefix) {
  std::vector<std::string> stray;
  for (const auto& entry : table.as_table()) {
    const std::string& k = entry.first;
    const bool known = std::any_of(allowed.begin(), allowed.end(), [&](const char* a) { return k == a; });
    if (!known) stray.push_back(k);
  }
  if (!stray.empty()) fail(prefix + *std::min_element(stray.begin(), stray.end()));
}

// Merges two spellings of a condition into one map: the when_option/when_value pair and the "when"
// table. Every pair in the map is then checked against the options of the feature.
void read_conditions(const toml::value& entry, const ModPackage& p, const std::string& feature, ModConditions& out,
                     const char* context) {
  const std::string c = context;
  const std::string option = opt_string(entry, "when_option", "");
  const std::string value = opt_string(entry, "when_value", "");
  // An empty string counts as not given, so when_option with an empty when_value fails like a
  // missing one.
  if (option.empty() != value.empty()) fail(c + " condition requires both when_option and when_value");
  if (!option.empty()) out[option] = value;
  if (const toml::value* when = find_key(entry, "when")) {
    if (!when->is_table()) type_error("when", "a table of strings", *when);
    // Copied into an ordered map first, so that with several conflicts the one reported is always
    // the same.
    std::map<std::string, std::string> pairs;
    for (const auto& [k, v] : when->as_table()) {
      if (!v.is_string()) type_error("when", "a table of strings", v);
      pairs[k] = v.as_string().str;
    }
    for (const auto& [k, v] : pairs) {
      const auto it = out.find(k);
      // Stating the same option twice is fine as long as both values agree.
      if (it != out.end() && it->second != v) fail(c + " has conflicting conditions for " + k);
      out[k] = v;
    }
  }
  // Checks the merged result, so conditions the caller had already put into out are tested as
  // well.
  for (const auto& [k, v] : out) {
    const ModOption* o = find_option(p, feature, k);
    if (!o) fail(c + " references unknown option");
    if (!valid_option_value(*o, v)) fail(c + " condition has invalid option value");
  }
}

toml::value read_toml_file(const fs::path& path, const TavrunV4::ReadLimits& limits) {
  // The size is taken first, so that a file past its format's bound is
  // never read; read_file keeps its guard against a planted FIFO.
  // Its messages follow the path the caller puts first: "the file is ...".
  std::error_code ec;
  const uintmax_t size = fs::file_size(path, ec);
  // If the size cannot be taken, the read goes ahead and read_file reports the reason.
  if (!ec && size > limits.file_bytes) fail(TavrunV4::too_large_text("the file", path, limits));
  std::vector<uint8_t> bytes;
  std::string why;
  if (!read_file(path, bytes, &why)) fail(why);
  // The file may have grown since its size was taken, so the bytes actually read are measured
  // again.
  if (bytes.size() > limits.file_bytes) fail(TavrunV4::too_large_text("the file", path, limits));
  std::string text(bytes.begin(), bytes.end());
  // The text limits are tested before parsing, so text that breaks them never reaches the TOML
  // parser.
  const std::string broken = TavrunV4::text_bounds_broken("the file", text, limits);
  if (!broken.empty()) fail(broken);
  toml::value doc;
  try {
    doc = parse_toml_text(text, path.string());
  } catch (const std::exception& e) {
    // Parser messages can span several lines, and this error has to fit on one.
    fail(one_line(e.what()));
  }
  if (!doc.is_table()) fail("the document is not a table");
  return doc;
}

// In a manifest without features the "feature" key of an entry is not read; every entry belongs to
// the "legacy" feature that read_features creates.
std::string entry_feature(const Reader& r, const toml::value& entry) {
  return r.feature_style ? req_string(entry, "feature") : std::string("legacy");
}

// The TOML library's messages span several lines (the source excerpt under
// a caret); a warning is one line, so the lines are joined.
std::string one_line(const std::string& text) {
  std::istringstream in(text);
  std::string line, out;
  while (std::getline(in, line)) {
    const size_t a = line.find_first_not_of(" \t\r");
    // Blank lines vanish here, so they leave no double spaces in the result.
    if (a == std::string::npos) continue;
    const size_t b = line.find_last_not_of(" \t\r");
    const std::string part = line.substr(a, b - a + 1);
    // A line holding only the excerpt's margin bar says nothing. The lines "error", "|" and "3 |
    // x" become "error 3 | x".
    if (part == "|") continue;
    if (!out.empty()) out += ' ';
    out += part;
  }
  return out;
}

}  // namespace TavrunV4::manifest

namespace TavrunV4 {

bool ModPackageManager::read_manifest(const fs::path& manifest, ModPackage& p, std::string* error) {
  // Clears whatever an earlier read left, because the readers append to the lists in p.
  p = ModPackage{};
  try {
    manifest::read_package(manifest, p);
    return true;
  } catch (const std::exception& e) {
    // The caller may pass null for error and rely on the false result alone.
    if (error) *error = manifest.string() + ": " + e.what();
    return false;
  }
}

}  // namespace TavrunV4
