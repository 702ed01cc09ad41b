// The checks between the contributions of the active packages: one derived
// disc at most, a plugin from one feature only, writes that agree on their
// guard bytes wherever their guards overlap and on their written bytes
// wherever the bytes they own overlap, and overlays that agree with the
// writes and with each other. Exact duplicates merge silently; a conflict is
// an error and a diagnostic naming both features, and the later
// contribution is dropped. Then the plan is either emptied or sealed.
#include <functional>

#include "mods/mod_package_manager.h"

namespace TavrunV4 {

namespace {

using Write = ModResolution::Write;
using Overlay = ModResolution::Overlay;

// A half-open range, start up to but not including start + size. bytes is borrowed from a write or
// overlay, which must stay in place while the span is used.
struct Span {
  uint64_t start;
  const uint8_t* bytes;
  uint64_t size;
};

// Visits the owned spans of a write in order until the callback says stop.
void for_each_owned_span(const Write& w, const std::function<bool(const Span&)>& visit) {
  // No fields means a dense write, which owns its whole replace run. A sparse write owns only its
  // fields, at offsets from its address: offset 4 of a write at 0x100 starts at 0x104.
  if (w.fields.empty()) {
    visit({w.address, w.replace.data(), w.replace.size()});
    return;
  }
  for (const Write::Field& f : w.fields)
    if (!visit({w.address + f.offset, f.bytes.data(), f.bytes.size()})) return;
}

// Both comparisons are strict, so neighbours do not overlap: four bytes at 0x100 end at 0x104,
// where another span may begin.
bool spans_overlap(const Span& a, const Span& b) {
  return a.start < b.start + b.size && b.start < a.start + a.size;
}

bool writes_overlap(const Write& w, const Span& s) {
  bool hit = false;
  for_each_owned_span(w, [&](const Span& own) {
    hit = spans_overlap(own, s);
    return !hit;
  });
  return hit;
}

// The address must lie inside w's guarded range; nothing is checked here.
uint8_t guard_byte(const Write& w, uint64_t address) { return w.expected[address - w.address]; }

// The first address inside the overlap of w's owned spans with s where w's
// guard byte (when guard is given) or written byte differs from the other
// side's.
bool write_overlap_mismatch(const Write& w, const Span& s, const Write* other_guard, uint64_t& at) {
  bool found = false;
  for_each_owned_span(w, [&](const Span& own) {
    // Clips to the part both spans hold. When they are disjoint, lo is not below hi and the loop
    // does nothing.
    const uint64_t lo = std::max(own.start, s.start);
    const uint64_t hi = std::min(own.start + own.size, s.start + s.size);
    for (uint64_t a = lo; a < hi; ++a) {
      // Both guards can be indexed here because valid_write keeps owned bytes inside the guard,
      // and s is then a span owned by other_guard.
      const bool guard_differs = other_guard && guard_byte(w, a) != guard_byte(*other_guard, a);
      if (guard_differs || own.bytes[a - own.start] != s.bytes[a - s.start]) {
        at = a;
        found = true;
        return false;
      }
    }
    return true;
  });
  return found;
}

// A dense write must replace exactly as many bytes as it guards. A sparse one must leave replace
// empty and list its fields in ascending order without overlap: after a field at 0 of 4 bytes, the
// next may start at 4 but not at 2.
bool valid_write(const Write& w) {
  if (w.expected.empty()) return false;
  if (w.fields.empty()) return w.replace.size() == w.expected.size();
  if (!w.replace.empty()) return false;
  uint64_t next = 0;
  for (const Write::Field& f : w.fields) {
    // The offset is compared first so that the unsigned subtraction after it cannot wrap.
    if (f.bytes.empty() || f.offset > w.expected.size() || w.expected.size() - f.offset < f.bytes.size() ||
        f.offset < next)
      return false;
    next = f.offset + f.bytes.size();
  }
  return true;
}

bool same_fields(const Write& a, const Write& b) {
  if (a.fields.size() != b.fields.size()) return false;
  for (size_t i = 0; i < a.fields.size(); ++i)
    if (a.fields[i].offset != b.fields[i].offset || a.fields[i].bytes != b.fields[i].bytes) return false;
  return true;
}

// Filters the plan's lists in place, keeping the earlier of two contributions that clash. Errors
// are collected instead of ending the run, so one pass can report several conflicts.
class Checks {
 public:
  explicit Checks(ModResolution& plan) : plan_(plan) {}

  void run() {
    derived_discs();
    plugins();
    // Must come before overlays(), which compares against the writes that were kept.
    writes();
    overlays();
  }

 private:
  // words brings its own spaces, giving for example "a/b collides at main_exe:0x10-0x11 with c/d".
  // The message is copied into the diagnostic before it is moved into the errors.
  void conflict(const std::string& package, const std::string& feature, const std::string& words,
                const std::string& code, const std::string& other_package, const std::string& other_feature) {
    std::string message = package + "/" + feature + words + code + " with " + other_package + "/" + other_feature;
    plan_.diagnostics.push_back({message, code, package, feature, other_package, other_feature});
    plan_.errors.push_back(std::move(message));
  }

  // Adds an error that lists the providers but drops none of them; the error makes
  // finish_resolution empty the whole plan.
  void derived_discs() {
    if (plan_.derived_discs.size() < 2) return;
    std::string ids;
    for (const ModResolution::DerivedDisc& d : plan_.derived_discs) ids += (ids.empty() ? "" : ", ") + d.package_id;
    plan_.errors.push_back("more than one derived-disc provider is active: " + ids);
  }

  void plugins() {
    std::vector<ModResolution::Plugin> kept;
    for (ModResolution::Plugin& p : plan_.plugins) {
      const ModResolution::Plugin* seen = nullptr;
      for (const ModResolution::Plugin& k : kept)
        if (k.id == p.id) seen = &k;
      // A plugin listed twice by the same feature falls through both branches and is dropped
      // without an error.
      if (!seen) {
        kept.push_back(std::move(p));
      } else if (seen->package_id != p.package_id || seen->feature_id != p.feature_id) {
        conflict(p.package_id, p.feature_id, " collides at ", "plugin:" + p.id, seen->package_id, seen->feature_id);
      }
    }
    plan_.plugins = std::move(kept);
  }

  // False when w is dropped (a duplicate or a conflict).
  bool write_fits(const Write& w, const Write& a) {
    if (w.address == a.address && w.expected == a.expected && w.replace == a.replace && same_fields(w, a))
      return false;
    // Compares guards over their whole overlap, even where neither write owns a byte: the same
    // place cannot hold two different original values. Guards of 8 bytes at 0x100 and 4 at 0x104
    // are compared from 0x104 to 0x107.
    const uint64_t lo = std::max(w.address, a.address);
    const uint64_t hi = std::min(w.address + w.expected.size(), a.address + a.expected.size());
    for (uint64_t x = lo; x < hi; ++x)
      if (guard_byte(w, x) != guard_byte(a, x)) {
        conflict(w.package_id, w.feature_id, " has an incompatible guard at ", overlap_resource(w.target, x),
                 a.package_id, a.feature_id);
        return false;
      }
    bool touches = false;
    for_each_owned_span(a, [&](const Span& s) {
      touches = writes_overlap(w, s);
      return !touches;
    });
    // Writes whose guards agree and whose owned bytes stay apart can both be kept, as when two
    // sparse writes change different fields of one structure.
    if (!touches) return true;
    bool clash = false;
    uint64_t at = 0;
    for_each_owned_span(a, [&](const Span& s) {
      clash = write_overlap_mismatch(w, s, &a, at);
      return !clash;
    });
    if (!clash) return true;
    conflict(w.package_id, w.feature_id, " collides at ", overlap_resource(w.target, at), a.package_id, a.feature_id);
    return false;
  }

  void writes() {
    std::vector<Write> accepted;
    for (Write& w : plan_.writes) {
      // Refused before any comparison, since guard_byte and the span helpers index by sizes that
      // valid_write has checked.
      if (!valid_write(w)) {
        plan_.errors.push_back(w.package_id + "/" + w.feature_id + ": resolver emitted invalid write");
        continue;
      }
      bool keep = true;
      // keep is assigned only for writes to the same target, and the first misfit ends the loop.
      // Candidates meet only accepted writes, so a dropped one cannot cause further conflicts.
      for (const Write& a : accepted)
        if (a.target == w.target && !(keep = write_fits(w, a))) break;
      if (keep) accepted.push_back(std::move(w));
    }
    plan_.writes = std::move(accepted);
  }

  bool overlay_fits_write(const Overlay& v, const Write& w) {
    const Span range{v.offset, v.payload.data(), v.payload.size()};
    if (!w.fields.empty() && !writes_overlap(w, range)) return true;
    uint64_t at = 0;
    // An overlay brings no guard bytes, so null limits the comparison to written bytes. Equal
    // bytes in the overlap let both stay.
    if (!write_overlap_mismatch(w, range, nullptr, at)) return true;
    conflict(v.package_id, v.feature_id, " collides at ", overlap_resource(v.target, at), w.package_id, w.feature_id);
    return false;
  }

  // False means v is dropped, either silently as an exact duplicate or with a conflict. A partial
  // overlap with equal bytes keeps both overlays.
  bool overlay_fits_overlay(const Overlay& v, const Overlay& u) {
    const Span a{v.offset, v.payload.data(), v.payload.size()};
    const Span b{u.offset, u.payload.data(), u.payload.size()};
    if (!spans_overlap(a, b)) return true;
    if (v.offset == u.offset && v.payload == u.payload && v.stock_sha256 == u.stock_sha256) return false;
    const uint64_t lo = std::max(a.start, b.start);
    const uint64_t hi = std::min(a.start + a.size, b.start + b.size);
    for (uint64_t x = lo; x < hi; ++x)
      if (a.bytes[x - a.start] != b.bytes[x - b.start]) {
        conflict(v.package_id, v.feature_id, " collides at ", overlap_resource(v.target, x), u.package_id,
                 u.feature_id);
        return false;
      }
    return true;
  }

  void overlays() {
    std::vector<Overlay> accepted;
    for (Overlay& v : plan_.overlays) {
      bool keep = true;
      // Writes are checked first; an overlay that already clashed with one is not compared with
      // other overlays, so it reports a single conflict.
      for (const Write& w : plan_.writes)
        if (w.target == v.target && !(keep = overlay_fits_write(v, w))) break;
      if (keep)
        for (const Overlay& u : accepted)
          if (u.target == v.target && !(keep = overlay_fits_overlay(v, u))) break;
      if (keep) accepted.push_back(std::move(v));
    }
    plan_.overlays = std::move(accepted);
  }

  ModResolution& plan_;
};

}  // namespace

// Leaves the plan either complete, with ok set and a fingerprint, or emptied with ok false. Errors
// and diagnostics survive the emptying, so the caller can still say what went wrong.
void finish_resolution(ModResolution& plan, const std::map<std::string, ModSelection>& effective,
                       const std::string& disc_sha256) {
  Checks(plan).run();
  if (plan.errors.empty()) {
    plan.fingerprint = fingerprint_text(canonical_resolution(plan.packages, effective, plan.writes, plan.overlays,
                                                             plan.derived_discs, plan.plugins, plan.resources,
                                                             disc_sha256));
    // A failed hash becomes an error of its own, which is why the errors are tested again below
    // instead of in an else branch.
    if (plan.fingerprint.empty()) plan.errors.push_back("cannot fingerprint the plan: the SHA-256 service failed");
  }
  if (!plan.errors.empty()) {
    plan.packages.clear();
    plan.writes.clear();
    plan.overlays.clear();
    plan.derived_discs.clear();
    plan.plugins.clear();
    plan.resources.clear();
    plan.fingerprint.clear();
    plan.selections.clear();
    plan.ok = false;
    return;
  }
  // Stored only on success, so the selections match those the fingerprint was computed from.
  plan.selections = effective;
  plan.ok = true;
}

}  // namespace TavrunV4
