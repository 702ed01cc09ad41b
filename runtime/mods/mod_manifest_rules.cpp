// The manifest reader's rule sections: [[constraint]] and [[requirement]]
// (features tied together inside one package and across packages) and
// [[patch]] (guarded byte writes to the boot executable or the disc). Read
// after every feature, option and resource is known.
#include <algorithm>
#include <set>

#include "mod_manifest_internal.h"
#include "base/mips_decode.h"
#include "mods/mod_resolution.h"

namespace TavrunV4::manifest {

namespace {

// Bytes in a CD sector: 2352 as stored raw, 2048 of user data. check_place picks one by target, as
// the two disc targets count offsets in different units.
constexpr uint64_t kRawSector = 2352;
constexpr uint64_t kUserSector = 2048;
// One past the highest 32-bit value, kept in 64 bits so that it can be compared and subtracted
// from. It bounds both guest addresses and sector indexes.
constexpr uint64_t kGuestSpace = 0x100000000ull;

// Gives nullptr for a missing option and for one of another type alike, so callers need one test
// and report both with the same message.
const ModOption* integer_option(const ModPackage& p, const std::string& feature, const std::string& id) {
  const ModOption* o = find_option(p, feature, id);
  return o && o->type == ModOptionType::integer ? o : nullptr;
}

// Expects c.feature to be set and known. The option list is collected and typed first, then the
// direction, then the references, and last the rule itself is tried on the default values.
void read_ordered_integer(Reader& r, const toml::value& e, ModConstraint& c) {
  const std::string direction = req_string(e, "direction");
  const toml::value* list = find_key(e, "options");
  if (!list) fail("missing required key \"options\"");
  if (!list->is_array()) fail("key \"options\" must be an array of strings");
  for (const toml::value& v : list->as_array()) {
    if (!v.is_string()) fail("key \"options\" must be an array of strings");
    c.options.push_back(v.as_string().str);
  }
  if (direction == "nondecreasing")
    c.direction = ModConstraintDirection::nondecreasing;
  else if (direction == "nonincreasing")
    c.direction = ModConstraintDirection::nonincreasing;
  else
    fail("ordered_integer direction must be nondecreasing or nonincreasing");
  if (c.options.size() < 2) fail("ordered_integer requires at least two options");
  // The set exists to catch repeats: insert reports false for an id it already holds, so listing
  // the same option twice fails.
  std::set<std::string> seen;
  for (const std::string& id : c.options) {
    if (!integer_option(r.p, c.feature, id)) fail("ordered_integer must reference same-feature integer options");
    if (!seen.insert(id).second) fail("ordered_integer contains a duplicate option");
  }
  std::string reason;
  const ModPackage& p = r.p;
  // The lookup is dereferenced without a null test, which relies on the loop above having resolved
  // every id. Moving this check ahead of that loop would break it.
  const auto defaults = [&](const std::string& id) { return find_option(p, c.feature, id)->default_value; };
  // Defaults that violate their own constraint are refused here, so a package cannot start out in
  // a state its own rule forbids.
  if (!constraint_satisfied(p, c, defaults, &reason)) fail("constraint defaults are invalid: " + reason);
}

void read_requires_feature(Reader& r, const toml::value& e, ModConstraint& c) {
  if (r.format_version < 4) fail("requires_feature constraints require format_version 4");
  c.requires_feature = req_string(e, "requires_feature");
  if (!find_feature(r.p, c.requires_feature)) fail("requires_feature references unknown feature");
  c.requires_option = len_string(e, "requires_option", "");
  c.requires_value = len_string(e, "requires_value", "");
  // Comparing the two empty() results catches one key given without the other. With both absent,
  // the constraint names just the feature and the function returns early.
  if (c.requires_option.empty() != c.requires_value.empty())
    fail("requires_feature option constraint requires both requires_option and requires_value");
  if (c.requires_option.empty()) return;
  const ModOption* o = find_option(r.p, c.requires_feature, c.requires_option);
  if (!o) fail("requires_feature references unknown option");
  if (!valid_option_value(*o, c.requires_value)) fail("requires_feature references invalid option value");
}

bool parse_value_encoding(const std::string& name, ModValueEncoding& out) {
  static const std::pair<const char*, ModValueEncoding> kEncodings[] = {
      {"u8", ModValueEncoding::u8},
      {"u16le", ModValueEncoding::u16le},
      {"u32le", ModValueEncoding::u32le},
      {"mips_lui_ori_u32", ModValueEncoding::mips_lui_ori_u32}};
  return value_of_name(kEncodings, name, out);
}

bool parse_integer_predicate_op(const std::string& name, ModIntegerPredicateOp& out) {
  static const std::pair<const char*, ModIntegerPredicateOp> kOps[] = {
      {"eq", ModIntegerPredicateOp::eq}, {"ne", ModIntegerPredicateOp::ne}, {"lt", ModIntegerPredicateOp::lt},
      {"le", ModIntegerPredicateOp::le}, {"gt", ModIntegerPredicateOp::gt}, {"ge", ModIntegerPredicateOp::ge}};
  return value_of_name(kOps, name, out);
}

// Width in bytes of the encoded value. The default branch stands for the MIPS pair, two
// instructions of 4 bytes; a new encoding with another width needs its own case.
uint64_t encoding_width(ModValueEncoding e) {
  switch (e) {
    case ModValueEncoding::u8:
      return 1;
    case ModValueEncoding::u16le:
      return 2;
    case ModValueEncoding::u32le:
      return 4;
    default:
      return 8;
  }
}

// Each byte is widened to uint32_t before shifting, since a plain uint8_t would promote to int and
// a shift by 24 could reach its sign bit. The caller must ensure that at + 3 is within the vector.
uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 | static_cast<uint32_t>(b[at + 2]) << 16 |
         static_cast<uint32_t>(b[at + 3]) << 24;
}

// LUI r, hi followed by ORI r, r, lo: LUI with rs 0 and rt r != 0, then
// ORI with rs and rt both r.
bool linked_lui_ori(const std::vector<uint8_t>& guard, size_t at) {
  // Both instruction words must be present before le32 indexes them. The bytes 01 80 02 3C 34 12
  // 42 34 decode as LUI 2, 0x8001 and ORI 2, 2, 0x1234, which passes with reg 2 and builds
  // 0x80011234.
  if (guard.size() < at + 8) return false;
  const uint32_t lui = le32(guard, at);
  const uint32_t ori = le32(guard, at + 4);
  const uint32_t reg = mips::rt_of(lui);
  // Register 0 is hardwired to zero on MIPS, so a pair aimed at it could not build a value and is
  // refused.
  return mips::op_of(lui) == mips::opc::LUI && mips::rs_of(lui) == 0 && reg != 0 && mips::op_of(ori) == mips::opc::ORI &&
         mips::rs_of(ori) == reg && mips::rt_of(ori) == reg;
}

// The encoded value lies inside the guard: offset + width <= length.
bool inside_guard(uint64_t offset, uint64_t width, uint64_t length) {
  // Written as a subtraction so that a huge offset cannot wrap the sum around. For a length of 8,
  // offset 6 with width 2 passes, while offset 7 leaves one byte and fails.
  return offset <= length && length - offset >= width;
}

// Reads x.feature, x.target, x.address and x.expected, so read_patches must fill those in first.
// The value replaces part of the guarded bytes, and the checks make sure it fits for the option's
// whole range, not just its default.
void read_replace_from(Reader& r, const toml::value& e, ModPatch& x) {
  if (r.format_version < 2) fail("replace_from requires format_version 2");
  const toml::value& t = *find_key(e, "replace_from");
  if (!t.is_table()) fail("key \"replace_from\" must be a table");
  check_known_keys(t, {"option", "encoding", "offset", "addend", "omit_when_default"},
                   "replace_from has unknown field: ");
  x.replace_from_option = req_string(t, "option");
  const std::string encoding = req_string(t, "encoding");
  const int64_t offset = len_int(t, "offset", 0);
  if (offset < 0) fail("replace_from offset must not be negative");
  x.replace_from_offset = static_cast<uint64_t>(offset);
  x.addend = len_int(t, "addend", 0);
  x.omit_when_default = len_bool(t, "omit_when_default", false);
  if (!parse_value_encoding(encoding, x.encoding)) fail("replace_from encoding is unsupported");
  const bool mips = x.encoding == ModValueEncoding::mips_lui_ori_u32;
  if ((mips || x.omit_when_default) && r.format_version < 3)
    fail("typed MIPS encodings and omit_when_default require format_version 3");
  const ModOption* o = integer_option(r.p, x.feature, x.replace_from_option);
  if (!o) fail("replace_from must reference a same-feature integer option");
  // expected doubles as the limit of the write: a u32le value in a 6-byte guard may start at
  // offset 2 at the latest.
  if (!inside_guard(x.replace_from_offset, encoding_width(x.encoding), x.expected.size()))
    fail("replace_from value exceeds expected byte range");
  if (!option_range_fits_encoding(*o, x.encoding, x.addend))
    fail("replace_from option range/addend does not fit encoding");
  if (mips) {
    // The pair form covers the entire patch: 8 guarded bytes, starting on an instruction boundary,
    // with no offset or addend. A pair inside a longer guard has to be written as a sparse field.
    if (x.target != ModPatchTarget::main_exe || x.expected.size() != 8 || x.address % 4 != 0 ||
        x.replace_from_offset != 0 || x.addend != 0)
      fail(
          "typed MIPS LUI/ORI encoding requires one aligned complete main_exe instruction pair at offset zero "
          "without an addend");
    if (!linked_lui_ori(x.expected, 0)) fail("typed MIPS encoding guard is not a linked LUI/ORI register pair");
  }
}

// A half-open span counted from the start of the patch's guard, used for the overlap test in
// read_fields.
struct RelativeRange {
  uint64_t offset;
  uint64_t size;
};

// Splits one guarded patch into several small writes, each a literal or an option's value. The
// guard still covers the full expected range, so bytes between the fields are checked but left as
// they are.
void read_fields(Reader& r, const toml::value& e, ModPatch& x) {
  if (r.format_version < 4) fail("sparse patch fields require format_version 4");
  const toml::value& list = *find_key(e, "fields");
  if (!list.is_array() || list.as_array().empty()) fail("sparse patch fields must not be empty");
  std::vector<RelativeRange> ranges;
  for (const toml::value& f : list.as_array()) {
    if (!f.is_table()) fail("key \"fields\" must be an array of tables");
    check_known_keys(f, {"offset", "replace", "option", "encoding", "addend"},
                     "sparse patch field has unknown field: ");
    ModPatchField field;
    const int64_t offset = len_int(f, "offset", 0);
    if (offset < 0) fail("sparse patch field offset must not be negative");
    field.offset = static_cast<uint64_t>(offset);
    const bool has_replace = has_key(f, "replace");
    // Either key marks the field as dynamic, so giving one without the other is reported below as
    // an incomplete pair.
    const bool has_option = has_key(f, "option") || has_key(f, "encoding");
    const bool has_addend = has_key(f, "addend");
    static const char kOneSource[] = "sparse patch field requires exactly one of literal replace or option encoding";
    if (has_option && has_replace) fail(kOneSource);
    // Past the line above, this rejects a field with no source at all and a literal with an
    // addend. A lone addend gets through and fails at the option and encoding test instead, with a
    // more precise message.
    if (!has_option && has_replace == has_addend) fail(kOneSource);
    uint64_t width = 0;
    if (has_option || has_addend) {
      if (!has_key(f, "option") || !has_key(f, "encoding")) fail("sparse dynamic field requires option and encoding");
      field.option = req_string(f, "option");
      const std::string encoding = req_string(f, "encoding");
      if (!parse_value_encoding(encoding, field.encoding)) fail("sparse dynamic field encoding is unsupported");
      field.addend = len_int(f, "addend", 0);
      const ModOption* o = integer_option(r.p, x.feature, field.option);
      if (!o) fail("sparse dynamic field must reference a same-feature integer option");
      if (!option_range_fits_encoding(*o, field.encoding, field.addend))
        fail("sparse dynamic field option range/addend does not fit encoding");
      // Alignment is tested on the sum, as a field may sit anywhere in the guard: address
      // 0x80010002 with offset 2 is aligned. The bounds test must come before linked_lui_ori,
      // which decodes 8 bytes at the field's offset.
      if (field.encoding == ModValueEncoding::mips_lui_ori_u32 &&
          (x.target != ModPatchTarget::main_exe || field.addend != 0 || (x.address + field.offset) % 4 != 0 ||
           !inside_guard(field.offset, 8, x.expected.size()) || !linked_lui_ori(x.expected, field.offset)))
        fail("sparse typed MIPS field requires an aligned linked main_exe LUI/ORI guard without an addend");
      width = encoding_width(field.encoding);
    } else {
      if (!parse_hex_bytes(req_string(f, "replace"), field.replace) || field.replace.empty())
        fail("sparse patch literal field must be non-empty hex");
      width = field.replace.size();
    }
    if (!inside_guard(field.offset, width, x.expected.size())) fail("sparse patch field exceeds expected guard");
    // A typed MIPS pair sets only the two immediates, not the opcode halves.
    std::vector<RelativeRange> mine;
    // The option name is tested as well because a literal field leaves encoding at its initial
    // value. In little-endian instructions the immediate is the low half, so a pair at offset 8
    // claims bytes 8-9 and 12-13, and a literal field may still use 10-11.
    if (field.encoding == ModValueEncoding::mips_lui_ori_u32 && !field.option.empty())
      mine = {{field.offset, 2}, {field.offset + 4, 2}};
    else
      mine = {{field.offset, width}};
    // Compared with earlier fields alone; this field's own ranges are added afterwards, so it
    // cannot clash with itself. Ranges that merely touch are allowed: offsets 0 and 2, both 2
    // bytes wide, do not overlap.
    for (const RelativeRange& a : mine)
      for (const RelativeRange& b : ranges)
        if (a.offset < b.offset + b.size && b.offset < a.offset + a.size) fail("sparse patch fields overlap");
    ranges.insert(ranges.end(), mine.begin(), mine.end());
    x.fields.push_back(std::move(field));
  }
}

// Uses the length of expected, which also bounds what is written: replace has equal length, and
// the other two forms stay inside the guard.
void check_place(const ModPatch& x) {
  const uint64_t length = x.expected.size();
  if (x.target == ModPatchTarget::main_exe) {
    // The first test keeps the subtraction from wrapping. Four bytes at 0xFFFFFFFC end exactly at
    // the limit and pass; five do not.
    if (x.address >= kGuestSpace || kGuestSpace - x.address < length)
      fail("main_exe patch exceeds 32-bit guest address space");
    return;
  }
  const uint64_t sector = x.target == ModPatchTarget::disc_raw ? kRawSector : kUserSector;
  // Works on the position within the sector. For disc_user, offset 2040 with 8 bytes reaches 2048
  // and passes, while 9 bytes fail. A guard longer than a sector fails wherever it starts.
  if (x.address % sector + length > sector) fail("disc patch may not cross a sector boundary");
  if (x.address / sector >= kGuestSpace) fail("disc patch LBA exceeds runtime index range");
}

void read_when_integer(Reader& r, const toml::value& e, ModPatch& x) {
  if (r.format_version < 4) fail("when_integer requires format_version 4");
  const toml::value& t = *find_key(e, "when_integer");
  if (!t.is_table()) fail("key \"when_integer\" must be a table");
  check_known_keys(t, {"option", "op", "value"}, "when_integer has unknown field: ");
  x.has_when_integer = true;
  x.when_integer_option = req_string(t, "option");
  const std::string op = req_string(t, "op");
  x.when_integer_value = req_int(t, "value");
  if (!parse_integer_predicate_op(op, x.when_integer_op)) fail("when_integer op must be eq, ne, lt, le, gt, or ge");
  const ModOption* o = integer_option(r.p, x.feature, x.when_integer_option);
  if (!o) fail("when_integer must reference a same-feature integer option");
  // A value outside the option's range would make the predicate constant or meaningless, so it is
  // refused for all six operators.
  if (x.when_integer_value < o->min || x.when_integer_value > o->max)
    fail("when_integer value is outside option bounds");
  // Equality needs a value the option can actually take: with min 10 and step 5, 20 is selectable
  // and 12 is not. The ordering operators accept 12, since it still divides the choices.
  if (x.when_integer_op == ModIntegerPredicateOp::eq || x.when_integer_op == ModIntegerPredicateOp::ne) {
    // The range check above guarantees a value not below min, so the unsigned difference is exact
    // even where a signed subtraction would overflow.
    const uint64_t offset = static_cast<uint64_t>(x.when_integer_value) - static_cast<uint64_t>(o->min);
    // The step test comes first to keep a zero step out of the modulo.
    if (o->step < 1 || offset % static_cast<uint64_t>(o->step) != 0)
      fail("when_integer equality value is not selectable");
  }
}

}  // namespace

void read_constraints(Reader& r) {
  if (!has_key(r.doc, "constraint")) return;
  if (r.format_version < 3) fail("constraints require format_version 3");
  for (const toml::value* e : table_array(r.doc, "constraint")) {
    ModConstraint c;
    c.feature = req_string(*e, "feature");
    const std::string kind = req_string(*e, "kind");
    // The feature is confirmed before the kind is handled, since both helpers leave c.feature
    // unchecked.
    if (!find_feature(r.p, c.feature)) fail("constraint references unknown feature");
    if (kind == "ordered_integer") {
      c.kind = ModConstraintKind::ordered_integer;
      read_ordered_integer(r, *e, c);
    } else if (kind == "requires_feature") {
      c.kind = ModConstraintKind::requires_feature;
      read_requires_feature(r, *e, c);
    } else {
      fail("unknown constraint kind");
    }
    r.p.constraints.push_back(std::move(c));
  }
}

void read_requirements(Reader& r) {
  if (!has_key(r.doc, "requirement")) return;
  if (!r.feature_style) fail("requirements require explicit [[feature]] ownership");
  if (r.format_version < 7) fail("requirements require format_version 7");
  for (const toml::value* e : table_array(r.doc, "requirement")) {
    check_known_keys(*e, {"feature", "package", "version", "requires_feature", "when", "when_option", "when_value"},
                     "requirement has unknown field: ");
    ModFeatureRequirement q;
    q.feature = req_string(*e, "feature");
    if (!find_feature(r.p, q.feature)) fail("requirement references unknown feature");
    q.package = req_string(*e, "package");
    q.requires_feature = req_string(*e, "requires_feature");
    // A missing version accepts every version through "*", while an explicitly empty one is
    // rejected below.
    q.version = len_string(*e, "version", "*");
    if (!valid_id(q.package) || !valid_id(q.requires_feature)) fail("requirement references an invalid id");
    // Ties within one package belong to read_constraints, which can check the named feature and
    // option right away; here the other package is unknown, so its ids are checked for form alone.
    if (q.package == r.p.id) fail("requirement names its own package; use a requires_feature [[constraint]] instead");
    if (q.version.empty()) fail("requirement version is empty");
    read_conditions(*e, r.p, q.feature, q.when, "requirement");
    r.p.requirements.push_back(std::move(q));
  }
}

// No early return is needed, as table_array gives no entries when the key is absent. Feature,
// target, address and expected are settled before the replacement is read, because the helpers for
// replace_from and fields check against them.
void read_patches(Reader& r) {
  int64_t counter = 0;
  for (const toml::value* e : table_array(r.doc, "patch")) {
    ModPatch x;
    x.feature = entry_feature(r, *e);
    if (!find_feature(r.p, x.feature)) fail("patch references unknown feature");
    const std::string target = req_string(*e, "target");
    if (target == "main_exe") {
      x.target = ModPatchTarget::main_exe;
      const int64_t address = req_int(*e, "address");
      if (address < 0) fail("patch address is negative");
      x.address = static_cast<uint64_t>(address);
    } else if (target == "disc_raw" || target == "disc" || target == "disc_user") {
      // The spelling "disc" means disc_raw. For both disc targets x.address holds a byte offset on
      // the disc, not a guest address.
      x.target = target == "disc_user" ? ModPatchTarget::disc_user : ModPatchTarget::disc_raw;
      const int64_t offset = req_int(*e, "offset");
      if (offset < 0) fail("patch offset is negative");
      x.address = static_cast<uint64_t>(offset);
    } else {
      fail("patch target must be main_exe, disc_raw, or disc_user");
    }
    if (!parse_hex_bytes(req_string(*e, "expected"), x.expected) || x.expected.empty())
      fail("patch expected must be non-empty hex");
    // Presence is counted rather than tested pairwise, so none, two or three sources all fail the
    // same comparison.
    const int sources = int(has_key(*e, "replace")) + int(has_key(*e, "replace_from")) + int(has_key(*e, "fields"));
    if (sources != 1) fail("patch requires exactly one of replace, replace_from, or fields");
    if (has_key(*e, "replace")) {
      if (!parse_hex_bytes(req_string(*e, "replace"), x.replace) || x.replace.size() != x.expected.size())
        fail("patch expected/replace must be equal-length non-empty hex");
    } else if (has_key(*e, "replace_from")) {
      read_replace_from(r, *e, x);
    } else {
      read_fields(r, *e, x);
    }
    check_place(x);
    // The entry's index is the default order, so patches without an explicit one keep the order of
    // the file.
    x.order = len_int(*e, "order", counter);
    read_conditions(*e, r.p, x.feature, x.when, "patch");
    // Just the first condition is copied into the single-pair fields; x.when keeps the full set.
    if (!x.when.empty()) {
      x.when_option = x.when.begin()->first;
      x.when_value = x.when.begin()->second;
    }
    if (has_key(*e, "when_integer")) read_when_integer(r, *e, x);
    r.p.patches.push_back(std::move(x));
    ++counter;
  }
}

}  // namespace TavrunV4::manifest
