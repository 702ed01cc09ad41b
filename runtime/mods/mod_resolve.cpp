// The resolver: which packages take part, the checks between them, their
// dependency order, and what each contributes (derived discs, guarded
// writes, overlays, plugins, resources). Every problem is one sentence in
// the plan's errors and collection goes on, so one pass lists them all; the
// checks between contributions and the seal are in mod_plan_checks.cpp.
#include <algorithm>
#include <limits>

#include "mods/mod_media.h"
#include "mods/mod_package_manager.h"
#include "mods/mod_registry.h"

namespace TavrunV4 {

// This stays outside the unnamed namespace below. Declared inside it, the name would mean a
// function local to this file, and the call in run would not link to the shared definition.
void finish_resolution(ModResolution& plan, const std::map<std::string, ModSelection>& effective,
                       const std::string& disc_sha256);

namespace {

using Packages = std::map<std::string, const ModPackage*>;
using Selections = std::map<std::string, ModSelection>;

// A feature name the package does not declare counts as off, so entries that name one drop out
// quietly instead of raising an error.
bool feature_on(const ModPackage& p, const ModSelection& sel, const std::string& feature) {
  const ModFeature* f = find_feature(p, feature);
  return f && is_feature_enabled(p, sel, *f);
}

// An entry applies when its feature exists and is on and its conditions hold.
bool applies(const ModPackage& p, const ModSelection& sel, const std::string& feature, const ModConditions& when) {
  return feature_on(p, sel, feature) && conditions_match(p, sel, feature, when);
}

// One matching target is enough. A game id of "*" and an empty hash each match anything, so a
// target with game "*" and only exe_sha256 set accepts that executable under whatever game id and
// disc. A package with no targets matches nothing.
bool target_matches(const ModPackage& p, const std::string& game, const std::string& exe, const std::string& disc) {
  for (const ModTarget& t : p.targets)
    if ((t.game_id == "*" || t.game_id == game) && (t.exe_sha256.empty() || t.exe_sha256 == exe) &&
        (t.disc_sha256.empty() || t.disc_sha256 == disc))
      return true;
  return false;
}

template <typename Entry>
std::vector<const Entry*> by_order(std::vector<const Entry*> list) {
  // Stable, so entries with equal order keep the sequence in which the package lists them. Orders
  // 5, 1, 5 give the second entry, then the first, then the third.
  std::stable_sort(list.begin(), list.end(), [](const Entry* a, const Entry* b) { return a->order < b->order; });
  return list;
}

// An operator outside the enumerators leaves known false, which lets patch_selected drop the patch
// instead of reading the result as an ordinary "does not hold".
bool int_predicate(ModIntegerPredicateOp op, int64_t a, int64_t b, bool& known) {
  known = true;
  switch (op) {
    case ModIntegerPredicateOp::eq: return a == b;
    case ModIntegerPredicateOp::ne: return a != b;
    case ModIntegerPredicateOp::lt: return a < b;
    case ModIntegerPredicateOp::le: return a <= b;
    case ModIntegerPredicateOp::gt: return a > b;
    case ModIntegerPredicateOp::ge: return a >= b;
  }
  known = false;
  return false;
}

// Encodings not named here, mips_lui_ori_u32 among them, get the full 32-bit range.
uint64_t encoding_max(ModValueEncoding e) {
  switch (e) {
    case ModValueEncoding::u8: return 0xFF;
    case ModValueEncoding::u16le: return 0xFFFF;
    default: return 0xFFFFFFFFu;
  }
}

// Callers handle mips_lui_ori_u32 before asking for a width, because its value is split over two
// separate places and has no single run of bytes.
size_t encoding_width(ModValueEncoding e) {
  switch (e) {
    case ModValueEncoding::u8: return 1;
    case ModValueEncoding::u16le: return 2;
    default: return 4;
  }
}

// The option's value plus addend, checked for the encoding's range.
bool encoded_value(const ModPackage& p, const ModSelection& sel, const std::string& feature, const std::string& option,
                   int64_t addend, ModValueEncoding encoding, uint64_t& out) {
  int64_t v = 0;
  if (!parse_canonical_int64(effective_option_value(p, sel, feature, option), v)) return false;
  // The limits are tested before adding because signed overflow is undefined. With addend 1, a
  // value equal to the int64 maximum is greater than the maximum minus 1 and is refused here.
  if ((addend > 0 && v > std::numeric_limits<int64_t>::max() - addend) ||
      (addend < 0 && v < std::numeric_limits<int64_t>::min() - addend))
    return false;
  v += addend;
  // The sign test comes first, since a negative number cast to unsigned would become huge. For u8,
  // option 250 with addend 5 gives 255 and passes, while addend 6 gives 256 and fails.
  if (v < 0 || static_cast<uint64_t>(v) > encoding_max(encoding)) return false;
  out = static_cast<uint64_t>(v);
  return true;
}

// Lowest byte first: 0x1234 with width 2 writes 34 12. There is no bounds check here, so the
// caller must already know that at + width fits in the vector.
void put_le(std::vector<uint8_t>& bytes, size_t at, uint64_t value, size_t width) {
  for (size_t i = 0; i < width; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

std::vector<uint8_t> le_bytes(uint64_t value, size_t width) {
  std::vector<uint8_t> b(width);
  put_le(b, 0, value, width);
  return b;
}

// A candidate sparse field, kept only when it changes the guard bytes.
void add_field(std::vector<ModResolution::Write::Field>& fields, const std::vector<uint8_t>& guard, uint64_t offset,
               std::vector<uint8_t> bytes) {
  // The length test must come first because it keeps the comparison inside the guard. A field that
  // reaches past the guard's end cannot be compared and is kept.
  if (offset + bytes.size() <= guard.size() &&
      std::equal(bytes.begin(), bytes.end(), guard.begin() + static_cast<ptrdiff_t>(offset)))
    return;
  fields.push_back({offset, std::move(bytes)});
}

// Works in two stages. The first settles the effective selections, the active packages and their
// order; the second walks that order and appends contributions to plan_. Contributions are
// gathered only if the first stage found no error, so the later methods can rely on an active set
// that passed its checks. An object serves one run, because run moves plan_ out.
class Resolver {
 public:
  Resolver(const ModPackageManager& m, const std::string& game, const std::string& exe, const std::string& disc,
           bool preview)
      : m_(m), game_(game), exe_(exe), disc_(disc), preview_(preview) {}

  ModResolution run() {
    // Must come first: the later steps read effective_, and errors found while it is built count
    // towards the stop below.
    effective_ = m_.effective_selections(&plan_.implicit_features, &plan_.diagnostics, &plan_.errors);
    choose_candidates();
    check_active();
    order_packages();
    // With a bad package set, contributions would be computed from wrong premises, so the plan
    // goes back with its errors, an empty package list and no call to finish_resolution.
    if (!plan_.errors.empty()) {
      plan_.packages.clear();
      // A member is not moved implicitly on return, so without std::move the whole plan would be
      // copied.
      return std::move(plan_);
    }
    for (const ModPackage* p : plan_.packages) {
      const ModSelection& sel = selection_or_fresh(effective_, p->id);
      // The cache key holds only feature and resource id. Left uncleared, a later package using
      // the same pair would receive the earlier package's bytes.
      media_.clear();
      // Only the source of discs and writes depends on the resolver; overlays, plugins and
      // resources are gathered for both kinds. Because packages come in dependency order, a
      // dependency's entries precede those of its dependents in the plan lists.
      if (p->resolver == "declarative") {
        derived_discs(*p, sel);
        patches(*p, sel);
      } else {
        builtin(*p, sel);
      }
      overlays(*p, sel);
      plugins(*p, sel);
      resources(*p, sel);
    }
    // Reached even when contributions added errors, so the checks between contributions can report
    // in the same pass.
    finish_resolution(plan_, effective_, disc_);
    return std::move(plan_);
  }

 private:
  void error(std::string text) { plan_.errors.push_back(std::move(text)); }
  void feature_error(const ModPackage& p, const std::string& feature, const std::string& text) {
    error(p.id + "/" + feature + ": " + text);
  }

  void choose_candidates() {
    for (const auto& entry : m_.catalog) {
      const std::string& id = entry.first;
      const ModSelection& sel = selection_or_fresh(effective_, id);
      const ModPackage* p = find_selected(m_.catalog, id, sel);
      if (!p) {
        // Only a package with an effective selection is reported. One that merely sits in the
        // catalog without a usable version is passed over.
        if (effective_.count(id)) error("selected package/version is not installed: " + id);
        continue;
      }
      // Tested before the target, so an installed package that is switched off and made for
      // another game causes no error.
      if (!has_enabled_feature(*p, sel)) continue;
      if (target_matches(*p, game_, exe_, disc_)) active_[id] = p;
      else error("package does not target this game/image: " + id);
    }
  }

  // Needs the complete active_ map, hence a separate pass: if "a" requires "b", checking "a" while
  // candidates were still being chosen would miss "b", which comes later in key order.
  void check_active() {
    for (const auto& [id, p] : active_) {
      const ModSelection& sel = selection_or_fresh(effective_, id);
      for (const ModRequirement& d : p->dependencies) {
        // Being installed is not enough. A dependency that is switched off or targets another game
        // is absent from active_ and is reported as missing too.
        const auto dep = active_.find(d.id);
        if (dep == active_.end()) error(id + " requires enabled package " + d.id);
        else if (!version_satisfies(dep->second->version, d.version))
          error(id + " requires " + d.id + " " + d.version);
      }
      // One side naming the conflict is enough. If both packages name each other, two errors are
      // recorded.
      for (const std::string& c : p->conflicts)
        if (active_.count(c)) error(id + " conflicts with " + c);
      std::string failing, reason;
      if (!package_constraints_satisfied(*p, sel, &failing, &reason)) error(id + "/" + failing + ": " + reason);
      for (const ModOption& o : p->options) {
        const ModFeature* f = find_feature(*p, o.feature);
        if (!f || !is_feature_enabled(*p, sel, *f)) continue;
        // A legacy feature keeps its option values on the package selection itself, other features
        // in their own entry. An option with no stored value is skipped, so defaults are not
        // validated here.
        const std::map<std::string, std::string>* values = &sel.values;
        if (!f->legacy) {
          const auto fs = sel.features.find(o.feature);
          values = fs == sel.features.end() ? nullptr : &fs->second.values;
        }
        if (!values) continue;
        const auto v = values->find(o.id);
        if (v != values->end() && !valid_option_value(o, v->second))
          error(id + "/" + o.feature + ": invalid value for " + o.id);
      }
      // rfind with position 0 is a prefix test, and 8 is the length of "builtin:", so
      // "builtin:abc" yields "abc". Finding an unknown name here stops the run before builtin is
      // called.
      if (p->resolver.rfind("builtin:", 0) == 0) {
        const std::string name = p->resolver.substr(8);
        if (!builtin_resolvers().count(name)) error(id + ": built-in resolver is unavailable: " + name);
      }
    }
  }

  void order_packages() {
    std::map<std::string, int> visit;
    for (const auto& entry : active_) visit_package(entry.first, visit);
  }

  // Depth-first walk that appends a package after its dependencies: if "a" needs "b" and "c", the
  // result is b, c, a. In visit, 0 means not seen, 1 on the current path and 2 finished.
  void visit_package(const std::string& id, std::map<std::string, int>& visit) {
    int& state = visit[id];
    if (state == 2) return;
    // Meeting a package still on the path closes a cycle. For a -> b -> a the error names "a", and
    // returning here ends the recursion.
    if (state == 1) {
      error("dependency cycle includes " + id);
      return;
    }
    state = 1;
    const ModPackage* p = active_.at(id);
    std::vector<std::string> deps;
    // An inactive dependency was already reported by check_active; following it would make
    // active_.at throw.
    for (const ModRequirement& d : p->dependencies)
      if (active_.count(d.id)) deps.push_back(d.id);
    // Sorted so that the order depends on package ids and not on how a manifest happens to list
    // its dependencies.
    std::sort(deps.begin(), deps.end());
    for (const std::string& d : deps) visit_package(d, visit);
    visit[id] = 2;
    plan_.packages.push_back(p);
  }

  void derived_discs(const ModPackage& p, const ModSelection& sel) {
    // Only a package whose first feature is legacy contributes derived discs. The package's own
    // enabled flag decides, and the conditions are evaluated under the feature name "legacy".
    if (p.features.empty() || !p.features[0].legacy || !sel.enabled) return;
    for (const ModDerivedDisc& d : p.derived_discs)
      if (conditions_match(p, sel, "legacy", d.when))
        plan_.derived_discs.push_back({d.kind, d.patch, d.patch_sha256, d.output_size, d.output_sha256, p.id});
  }

  // The integer condition is an extra gate on top of feature and conditions. An option value that
  // does not parse as an integer leaves the patch out without an error.
  bool patch_selected(const ModPackage& p, const ModSelection& sel, const ModPatch& patch) {
    if (!applies(p, sel, patch.feature, patch.when)) return false;
    if (!patch.has_when_integer) return true;
    int64_t v = 0;
    if (!parse_canonical_int64(effective_option_value(p, sel, patch.feature, patch.when_integer_option), v))
      return false;
    bool known = false;
    const bool holds = int_predicate(patch.when_integer_op, v, patch.when_integer_value, known);
    return known && holds;
  }

  void patches(const ModPackage& p, const ModSelection& sel) {
    std::vector<const ModPatch*> chosen;
    for (const ModPatch& patch : p.patches)
      if (patch_selected(p, sel, patch)) chosen.push_back(&patch);
    for (const ModPatch* patch : by_order(chosen)) {
      ModResolution::Write w;
      w.target = patch->target;
      w.address = patch->address;
      w.expected = patch->expected;
      w.package_id = p.id;
      w.feature_id = patch->feature;
      // The first form present wins: sparse fields, then a value taken from an option, then fixed
      // bytes. A sparse write leaves replace empty and carries its changes in fields.
      if (!patch->fields.empty()) {
        if (!sparse_fields(p, sel, *patch, w.fields)) continue;
        // With no fields left, each one matched the guard bytes, so there is nothing to write.
        if (w.fields.empty()) continue;
      } else if (!patch->replace_from_option.empty()) {
        if (!replace_from(p, sel, *patch, w)) continue;
      } else {
        w.replace = patch->replace;
      }
      plan_.writes.push_back(std::move(w));
    }
  }

  // False when the patch gives no write (dropped or in error).
  bool replace_from(const ModPackage& p, const ModSelection& sel, const ModPatch& patch, ModResolution::Write& w) {
    const std::string value = effective_option_value(p, sel, patch.feature, patch.replace_from_option);
    const ModOption* o = find_option(p, patch.feature, patch.replace_from_option);
    // Compared as text, before any encoding, so a default that could not be encoded is still
    // dropped without an error.
    if (patch.omit_when_default && o && value == o->default_value) return false;
    uint64_t v = 0;
    if (!encoded_value(p, sel, patch.feature, patch.replace_from_option, patch.addend, patch.encoding, v)) {
      feature_error(p, patch.feature, "could not encode replace_from option " + patch.replace_from_option);
      return false;
    }
    // Starts from the guard bytes so that whatever the encoded value does not cover stays as
    // expected.
    w.replace = patch.expected;
    // The value is split over a lui and ori pair, whose 16-bit immediates are the low halves of
    // two little-endian words, at bytes 0 and 4. For 0x80123456 that writes 12 80 and then 56 34.
    // ori does not sign-extend, so the upper half needs no carry correction. The last byte touched
    // is 5, hence the minimum size of 6.
    if (patch.encoding == ModValueEncoding::mips_lui_ori_u32) {
      if (w.replace.size() < 6) {
        feature_error(p, patch.feature, "could not encode replace_from option " + patch.replace_from_option);
        return false;
      }
      put_le(w.replace, 0, v >> 16, 2);
      put_le(w.replace, 4, v & 0xFFFF, 2);
    } else {
      const size_t width = encoding_width(patch.encoding);
      // A four-byte value at offset 2 needs 6 bytes, so a 4-byte guard is refused here before
      // put_le could write past the end.
      if (patch.replace_from_offset + width > w.replace.size()) {
        feature_error(p, patch.feature, "could not encode replace_from option " + patch.replace_from_option);
        return false;
      }
      put_le(w.replace, static_cast<size_t>(patch.replace_from_offset), v, width);
    }
    // A result equal to the guard is normally no write. With omit_when_default the default was
    // dropped above, so a non-default choice gives a write even when its bytes match the guard.
    return w.replace != w.expected || patch.omit_when_default;
  }

  // On false the caller discards the whole write, so fields collected before the failing one never
  // reach the plan.
  bool sparse_fields(const ModPackage& p, const ModSelection& sel, const ModPatch& patch,
                     std::vector<ModResolution::Write::Field>& out) {
    for (const ModPatchField& f : patch.fields) {
      if (f.option.empty()) {
        add_field(out, patch.expected, f.offset, f.replace);
        continue;
      }
      uint64_t v = 0;
      if (!encoded_value(p, sel, patch.feature, f.option, f.addend, f.encoding, v)) {
        feature_error(p, patch.feature, "could not encode sparse field option " + f.option);
        return false;
      }
      if (f.encoding == ModValueEncoding::mips_lui_ori_u32) {
        // The two halves are separate fields and are compared separately, so a value that differs
        // from the guard only in its low half leaves just the field at offset + 4.
        add_field(out, patch.expected, f.offset, le_bytes(v >> 16, 2));
        add_field(out, patch.expected, f.offset + 4, le_bytes(v & 0xFFFF, 2));
      } else {
        add_field(out, patch.expected, f.offset, le_bytes(v, encoding_width(f.encoding)));
      }
    }
    // Puts the fields in ascending offset, whatever order the patch lists them in; fields at the
    // same offset keep their listed order.
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.offset < b.offset; });
    return true;
  }

  void builtin(const ModPackage& p, const ModSelection& sel) {
    const auto it = builtin_resolvers().find(p.resolver.size() > 8 ? p.resolver.substr(8) : std::string());
    if (it == builtin_resolvers().end()) return;
    const ModBuiltinResolverContext context{&active_, &effective_};
    // The general sentence is added only while the plan has no error at all, so a failure leaves
    // at least one error and a resolver's own message is not followed by a second.
    if (!it->second(p, sel, context, plan_.writes, plan_.errors) && plan_.errors.empty())
      error(p.id + ": built-in resolver failed");
  }

  // The media of one (feature, resource) pair, loaded once per package.
  bool media(const ModPackage& p, const ModSelection& sel, const ModResource& r, ModMediaBytes& out,
             std::string& why) {
    const auto key = std::make_pair(r.feature, r.id);
    // Only successful loads are cached; after a failure the next request tries again and fills why
    // anew.
    if (const auto it = media_.find(key); it != media_.end()) {
      out = it->second;
      return true;
    }
    const std::filesystem::path path = effective_resource_path(p, sel, r.feature, r.id, {});
    if (!load_mod_media(path, r.format, r.size, r.sha256, out, &why)) return false;
    media_[key] = out;
    return true;
  }

  // A package that is not active counts as having the feature off, so an overlay that asks for the
  // feature to be disabled also applies when that package is absent.
  bool feature_state(const std::string& package, const std::string& feature) const {
    const auto a = active_.find(package);
    return a != active_.end() && feature_on(*a->second, selection_or_fresh(effective_, package), feature);
  }

  void overlays(const ModPackage& p, const ModSelection& sel) {
    std::vector<const ModOverlay*> chosen;
    for (const ModOverlay& o : p.overlays) {
      if (!applies(p, sel, o.feature, o.when)) continue;
      // In a preview, a package with prepare entries contributes no resource-backed overlays, so
      // their media is not loaded. Its file-backed overlays are still read and checked.
      if (preview_ && !o.resource.empty() && !p.prepare.empty()) continue;
      if (o.has_when_feature && feature_state(o.when_feature_package, o.when_feature_id) != o.when_feature_enabled)
        continue;
      chosen.push_back(&o);
    }
    for (const ModOverlay* o : by_order(chosen)) {
      std::vector<uint8_t> payload;
      std::string why;
      if (!o->resource.empty()) {
        const ModResource* r = find_resource(p, o->feature, o->resource);
        ModMediaBytes bytes;
        // The offset is compared before the subtraction, which would otherwise wrap. With 100
        // bytes, offset 90 and size 20, only 10 bytes remain and the overlay is refused.
        if (!r || !media(p, sel, *r, bytes, why) || bytes->size() < o->resource_offset ||
            bytes->size() - o->resource_offset < o->size) {
          if (why.empty()) why = "overlay resource is unavailable or out of bounds";
          feature_error(p, o->feature, why);
          continue;
        }
        const auto from = bytes->begin() + static_cast<ptrdiff_t>(o->resource_offset);
        payload.assign(from, from + static_cast<ptrdiff_t>(o->size));
      } else if (!read_file(p.root / o->file, payload, &why)) {
        feature_error(p, o->feature, why);
        continue;
      }
      // Applies to both sources. For a resource the hash covers only the slice cut out above, not
      // the whole media.
      if (payload.size() != o->size || fingerprint_bytes(payload.data(), payload.size()) != o->sha256) {
        feature_error(p, o->feature, "overlay payload changed after installation");
        continue;
      }
      plan_.overlays.push_back({o->target, o->offset, std::move(payload), o->sha256, o->expected_sha256, p.id,
                                o->feature});
    }
  }

  void plugins(const ModPackage& p, const ModSelection& sel) {
    std::vector<const ModPlugin*> chosen;
    for (const ModPlugin& pl : p.plugins)
      if (applies(p, sel, pl.feature, pl.when)) chosen.push_back(&pl);
    for (const ModPlugin* pl : by_order(chosen)) {
      // Checked while resolving, so an unregistered plugin becomes an error in the plan and is not
      // listed in it.
      if (mod_plugin_registered(pl->id))
        plan_.plugins.push_back(
            {pl->id, p.id, pl->feature, pl->local_view, pl->input, pl->host_output, pl->host_only});
      else
        feature_error(p, pl->feature, "trusted plugin is unavailable: " + pl->id);
    }
  }

  void resources(const ModPackage& p, const ModSelection& sel) {
    for (const ModResource& r : p.resources) {
      if (r.input_only || (preview_ && !p.prepare.empty())) continue;
      if (!applies(p, sel, r.feature, r.when)) continue;
      const std::filesystem::path path =
          effective_resource_path(p, sel, r.feature, r.id, m_.generated_resource_default(p.id, r.feature, r.id));
      // An optional resource without a path is left out of the plan; only a required one is an
      // error.
      if (path.empty()) {
        if (r.required) feature_error(p, r.feature, "required resource not selected: " + r.id);
        continue;
      }
      // Without a hash the entry carries just its path: format stays blank and bytes stays null.
      ModResolution::Resource res{p.id, r.feature, r.id, path, r.sha256.empty() ? std::string() : r.format, r.sha256,
                                  nullptr};
      if (!r.sha256.empty()) {
        std::string why;
        ModMediaBytes bytes;
        // overlays ran earlier for this package, so media it already loaded for the same pair
        // comes from the cache and is not read again.
        if (!media(p, sel, r, bytes, why)) {
          feature_error(p, r.feature, r.id + ": " + why);
          continue;
        }
        res.bytes = bytes;
      }
      plan_.resources.push_back(std::move(res));
    }
  }

  const ModPackageManager& m_;
  const std::string& game_;
  const std::string& exe_;
  const std::string& disc_;
  const bool preview_;
  ModResolution plan_;
  Selections effective_;
  // The pointers come from m_.catalog, and the plan's package list takes them over, so the catalog
  // must stay unchanged while either is in use.
  Packages active_;
  std::map<std::pair<std::string, std::string>, ModMediaBytes> media_;
};

}  // namespace

ModResolution ModPackageManager::resolve(const std::string& game_id, const std::string& exe_sha256,
                                         const std::string& disc_sha256, bool preview) const {
  // The resolver only borrows the manager and the three strings by reference, which holds because
  // it lives and runs within this one expression.
  return Resolver(*this, game_id, exe_sha256, disc_sha256, preview).run();
}

}  // namespace TavrunV4
