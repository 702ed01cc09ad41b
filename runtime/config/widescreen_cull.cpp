// game.toml [widescreen.cull]: the game's own off-screen tests that the
// widescreen engine widens. Every entry is checked against the instruction
// class its site kind works on; duplicates are refused per array.
#include <algorithm>
#include <set>
#include <stdexcept>

#include <fmt/format.h>

#include "base/mips_decode.h"
#include "config_internal.h"
#include "config/game_config.h"
#include "toml_access.h"

namespace TavrunV4 {

namespace {

// Clears the top three address bits, so the cached and uncached views of one instruction compare
// equal: 0x80012340 and 0xA0012340 both become 0x00012340. The duplicate sets store addresses in
// this form, and the RAM range tests further down apply the same mask before comparing.
constexpr uint32_t kPhysMask = 0x1FFFFFFFu;

using namespace mips;

// Binds the cull table and the config path for one read_widescreen_cull call. Both members are
// references, so a Reader must not outlive the toml value or the string it was built from.
struct Reader {
  const toml::value& t;
  const std::string& path;

  // Throws the text as given, while fail_at puts the config path in front of it. Both are
  // noreturn, so code after a failed check can rely on the checked value.
  [[noreturn]] void fail(const std::string& text) const { throw std::runtime_error(text); }
  [[noreturn]] void fail_at(const std::string& text) const { throw std::runtime_error(path + ": " + text); }

  // The key is required: toml::find throws when it is missing or not a string, before parse_hex
  // sees anything. The label only serves the parse error.
  uint32_t hex(const toml::value& e, const char* key, const std::string& label) const {
    return parse_hex(toml::find<std::string>(e, key), label);
  }
  // Appends to out and never clears it, so values already in the vector stay in front of the ones
  // from the file. A caller that wants the file to replace defaults has to clear first, as the
  // screen_w_imms and screen_h_imms code does.
  void list(const char* key, std::vector<uint32_t>& out) const {
    if (const toml::value* v = toml_opt(t, key))
      for (const toml::value& e : v->as_array())
        out.push_back(parse_hex(toml_str(e), std::string("widescreen.cull.") + key));
  }
};

// Lenient integer look-up: absent or not an integer gives the fallback.
int64_t lenient_int(const toml::value& t, const char* key, int64_t fallback) {
  // A value of the wrong type is treated like a missing one and raises no error, so a quoted "8"
  // yields the fallback. Use this only where the fallback is acceptable or is range-checked
  // afterwards.
  const toml::value* v = toml_opt(t, key);
  return v && v->is_integer() ? v->as_integer() : fallback;
}

// Reads one sxy entry and proves that its words form a chain such as `and r2,r8,r7`, `and
// r2,r2,r9`, `and r2,r2,r10`, then a beq or bne of r2 against $zero. Shapes are checked first,
// then addresses, then instruction words, because each stage indexes or subtracts on the strength
// of the one before. The caller passes the same used set for every entry, so sites are also kept
// apart from each other.
WidescreenSxyCullSite parse_sxy_cull_site(const toml::value& e, const std::string& path,
                                          std::set<uint32_t>& used) {
  // Always throws, though its type is void, so the statements after a failed check are never
  // reached.
  auto fail = [&](const std::string& text) -> void {
    throw std::runtime_error(fmt::format("{}: [[widescreen.cull.sxy]] {}", path, text));
  };
  WidescreenSxyCullSite s;
  const std::string kind = toml::find<std::string>(e, "kind");
  if (kind == "tri") s.vertex_count = 3;
  else if (kind == "quad") s.vertex_count = 4;
  else fail("kind must be \"tri\" or \"quad\"");
  for (const toml::value& r : toml::find(e, "vertex_regs").as_array()) {
    int64_t reg = toml_int(r);
    // Register 0 is refused because $zero always reads as 0 and would force the whole AND to 0.
    // The test runs on the signed 64-bit value, so the cast below cannot turn a negative number
    // into a valid one.
    if (reg < 1 || reg > 31) fail(fmt::format("vertex_regs: {} is not a GPR 1..31", reg));
    s.vertex_regs.push_back(static_cast<uint32_t>(reg));
  }
  for (const toml::value& a : toml::find(e, "fold_addresses").as_array())
    s.fold_addresses.push_back(parse_hex(toml_str(a), "widescreen.cull.sxy.fold_addresses"));
  for (const toml::value& a : toml::find(e, "fold_expected").as_array())
    s.fold_expected.push_back(parse_hex(toml_str(a), "widescreen.cull.sxy.fold_expected"));
  s.consumer_address = parse_hex(toml::find<std::string>(e, "consumer_address"), "widescreen.cull.sxy.consumer_address");
  s.consumer_expected =
      parse_hex(toml::find<std::string>(e, "consumer_expected"), "widescreen.cull.sxy.consumer_expected");
  // All three arrays must match the vertex count before anything uses addrs[0], fold_expected[0]
  // or the paired index loops below. A "tri" with four vertex_regs is refused here, not cut down
  // to three.
  const size_t n = s.vertex_count;
  if (s.vertex_regs.size() != n || s.fold_addresses.size() != n || s.fold_expected.size() != n)
    fail(fmt::format("{} needs exactly {} vertex_regs, fold_addresses and fold_expected", kind, n));
  for (size_t i = 0; i < n; ++i)
    for (size_t k = 0; k < i; ++k)
      if (s.vertex_regs[i] == s.vertex_regs[k]) fail("vertex_regs must be distinct");

  // The consumer goes last, so one loop can check alignment, segment, order and reuse for the ANDs
  // and the branch together.
  std::vector<uint32_t> addrs = s.fold_addresses;
  addrs.push_back(s.consumer_address);
  const uint32_t first = addrs[0];
  for (size_t i = 0; i < addrs.size(); ++i) {
    const uint32_t a = addrs[i];
    // XOR with the first address exceeds kPhysMask exactly when the top three bits differ.
    // 0x80012340 against 0xA0012344 gives 0x20000004, which is above 0x1FFFFFFF, so a site cannot
    // mix segment views.
    if ((a & 3u) || (a ^ first) > kPhysMask)
      fail(fmt::format("0x{:08X} must be word-aligned and in the segment of the first AND", a));
    // Strictly rising order also keeps the two distance subtractions below from wrapping, as these
    // are unsigned values.
    if (i > 0 && a <= addrs[i - 1]) fail(fmt::format("0x{:08X} must follow 0x{:08X}", a, addrs[i - 1]));
    // Within one site the addresses already rise inside a single segment, so a failed insert can
    // only come from an earlier site.
    if (!used.insert(a & kPhysMask).second)
      fail(fmt::format("address 0x{:08X} is already used by another sxy site", a));
  }
  // 16 consecutive instructions put 15 steps of 4 bytes between the first and the last, hence 60:
  // a fold from 0x80010000 may end at 0x8001003C but not at 0x80010040.
  if (s.fold_addresses.back() - s.fold_addresses.front() > 60) fail("the AND fold spans more than 16 instructions");
  if (s.consumer_address - s.fold_addresses.back() > 16)
    fail("consumer_address must be within 4 instructions of the last AND");

  // The destination of the first AND defines the fold register, and every later AND and the branch
  // are held to it. A write to $zero is discarded by the CPU, so it could not carry a result
  // along.
  const uint32_t F = rd_of(s.fold_expected[0]);
  if (F == 0) fail("the AND fold must not write $zero");
  // Word i must read vertex register i, so fold_expected and vertex_regs have to be listed in the
  // same order. With registers 8, 9, 10, mask register 7 and fold register 2, the words
  // 0x01071024, 0x00491024 and 0x004A1024 pass: the first pairs 8 with 7, the next two pair the
  // fold register with 9 and 10.
  for (size_t i = 0; i < n; ++i) {
    const uint32_t w = s.fold_expected[i], v = s.vertex_regs[i];
    if (op_of(w) != opc::SPECIAL || sa_of(w) != 0 || funct_of(w) != fn::AND || rd_of(w) != F)
      fail(fmt::format("fold_expected 0x{:08X} must be `and r, ...` with the same destination as the first AND", w));
    // The first AND writes the fold register, so a vertex value kept there would be overwritten
    // before its own turn.
    if (v == F) fail(fmt::format("vertex register {} is the fold register", v));
    uint32_t other = 0;
    // AND is commutative, so the vertex register may sit in either source field, and `other` takes
    // the remaining one. If both fields name the vertex register, `other` equals it and the checks
    // below refuse the word.
    if (rs_of(w) == v) other = rt_of(w);
    else if (rt_of(w) == v) other = rs_of(w);
    else fail(fmt::format("fold_expected 0x{:08X} does not read vertex register {}", w, v));
    // Only the first AND brings in the mask. The mask may not be $zero, which would clear the
    // fold, nor the fold register or a vertex register, since it must be a separate input. Each
    // later AND must read the fold register instead, or the results gathered so far would drop out
    // of the chain.
    if (i == 0) {
      bool is_vertex = std::find(s.vertex_regs.begin(), s.vertex_regs.end(), other) != s.vertex_regs.end();
      if (other == 0 || other == F || is_vertex)
        fail(fmt::format("first AND 0x{:08X} must combine vertex register {} with a separate mask register", w, v));
    } else if (other != F) {
      fail(fmt::format("fold_expected 0x{:08X} must combine vertex register {} with the fold register {}", w, v, F));
    }
  }
  const uint32_t c = s.consumer_expected;
  const bool beq_bne = op_of(c) == opc::BEQ || op_of(c) == opc::BNE;
  // beq and bne compare the same way whichever field holds $zero, so both encodings are accepted.
  const bool against_zero = (rs_of(c) == F && rt_of(c) == 0) || (rs_of(c) == 0 && rt_of(c) == F);
  if (!beq_bne || !against_zero)
    fail(fmt::format("consumer_expected 0x{:08X} must be beq/bne of the fold register {} against $zero", c, F));
  return s;
}

// Reads the aspect_cone table into cfg and then its sites, which inherit the table's register
// numbers. Scalars are checked as signed 64-bit values before they are narrowed. Fields are stored
// as the checks proceed and are not rolled back, so an exception leaves cfg partly filled.
void read_aspect_cone(const toml::value& ac, const std::string& path, GameConfig& cfg) {
  auto fail = [&](const std::string& text) -> void { throw std::runtime_error(path + ": " + text); };
  const std::string table = "[widescreen.cull.aspect_cone]";
  cfg.ws_aspect_cone_forward_addr =
      parse_hex(toml::find<std::string>(ac, "forward_addr"), "widescreen.cull.aspect_cone.forward_addr");
  const int64_t type_offset = toml::find<int64_t>(ac, "object_type_offset");
  // The order here is object, x, z, y. The site_regs table further down pairs with this array by
  // index, so reordering one without the other would swap registers silently.
  const int64_t regs[4] = {toml::find<int64_t>(ac, "object_reg"), toml::find<int64_t>(ac, "x_reg"),
                           toml::find<int64_t>(ac, "z_reg"), toml::find<int64_t>(ac, "y_reg")};
  // Both settings are optional and count as 0 when absent or not an integer, which passes the
  // range check below.
  const int64_t hysteresis = lenient_int(ac, "hysteresis_pixels", 0);
  const int64_t reserve = lenient_int(ac, "queue_reserve", 0);
  if (type_offset < 0 || type_offset > 65535) fail(table + " object_type_offset must be in [0, 65535]");
  for (int64_t r : regs)
    if (r < 0 || r > 31) fail(table + " register indices must be in [0, 31]");
  if (hysteresis < 0 || hysteresis > 256 || reserve < 0 || reserve > 256)
    fail(table + " hysteresis_pixels and queue_reserve must be in [0, 256]");
  if (cfg.ws_aspect_cone_forward_addr & 1u) fail(table + " forward_addr must be halfword-aligned");
  cfg.ws_aspect_cone_object_type_offset = static_cast<uint32_t>(type_offset);
  cfg.ws_aspect_cone_object_reg = static_cast<uint32_t>(regs[0]);
  cfg.ws_aspect_cone_x_reg = static_cast<uint32_t>(regs[1]);
  cfg.ws_aspect_cone_z_reg = static_cast<uint32_t>(regs[2]);
  cfg.ws_aspect_cone_y_reg = static_cast<uint32_t>(regs[3]);
  cfg.ws_aspect_cone_hysteresis_pixels = static_cast<uint32_t>(hysteresis);
  cfg.ws_aspect_cone_queue_reserve = static_cast<uint32_t>(reserve);

  // Taking the output as a reference to an array of three lets the compiler refuse a destination
  // of any other length. The run-time size check does the same for the list in the file.
  auto int_triple = [&](const char* key, uint32_t (&out)[3]) {
    const auto& arr = toml::find(ac, key).as_array();
    if (arr.size() != 3) fail(fmt::format("{} {} must contain exactly three values", table, key));
    for (size_t i = 0; i < 3; ++i) {
      int64_t v = toml_int(arr[i]);
      if (v < 0) fail(fmt::format("{} {} values must be non-negative", table, key));
      out[i] = static_cast<uint32_t>(v);
    }
  };
  auto hex_triple = [&](const char* key, uint32_t (&out)[3]) {
    const auto& arr = toml::find(ac, key).as_array();
    if (arr.size() != 3) fail(fmt::format("{} {} must contain exactly three values", table, key));
    for (size_t i = 0; i < 3; ++i)
      out[i] = parse_hex(toml_str(arr[i]), std::string("widescreen.cull.aspect_cone.") + key);
  };
  // When the key is absent, the offsets already in cfg stay in force. The values go through a
  // local array, so a refused list never reaches cfg.
  if (toml_opt(ac, "forward_offsets")) {
    uint32_t offs[3];
    int_triple("forward_offsets", offs);
    // Sorting a copy tests for a permutation in one comparison while offs keeps the order from the
    // file. [0, 4, 2] sorts to 0, 2, 4 and is stored as [0, 4, 2], whereas [0, 2, 2] is refused.
    uint32_t sorted[3] = {offs[0], offs[1], offs[2]};
    std::sort(sorted, sorted + 3);
    if (sorted[0] != 0 || sorted[1] != 2 || sorted[2] != 4)
      fail(table + " forward_offsets must be a permutation of [0, 2, 4] for X, Z, Y (Y is world vertical)");
    std::copy(offs, offs + 3, cfg.ws_aspect_cone_forward_offsets);
  }
  hex_triple("queue_count_addrs", cfg.ws_aspect_cone_queue_count_addrs);
  int_triple("queue_capacities", cfg.ws_aspect_cone_queue_capacities);
  hex_triple("queue_type_masks", cfg.ws_aspect_cone_queue_type_masks);
  const uint32_t* masks = cfg.ws_aspect_cone_queue_type_masks;
  // The count addresses, capacities and masks are parallel arrays: index q means the same queue in
  // each. They must all be loaded before this loop, because the overlap test at one index reads
  // the masks of the others.
  for (int q = 0; q < 3; ++q) {
    if (cfg.ws_aspect_cone_queue_count_addrs[q] & 1u) fail(table + " queue_count_addrs values must be halfword-aligned");
    const uint32_t cap = cfg.ws_aspect_cone_queue_capacities[q];
    if (cap < 1 || cap > 32767) fail(table + " queue_capacities values must be in [1, 32767]");
    // At least one slot has to remain after the reserve: with a capacity of 20, a reserve of 19
    // passes and 20 fails. The cast is harmless because reserve was already limited to 0 to 256.
    if (static_cast<uint32_t>(reserve) >= cap) fail(table + " queue_reserve must be smaller than every queue capacity");
    // Index 1 is tested against mask 0, and index 2 against the union of both earlier masks, which
    // covers all three pairs. Masks 0x3, 0x4 and 0x6 fail at index 2, since 0x6 & 0x7 is not zero.
    if ((q == 1 && (masks[0] & masks[1])) || (q == 2 && (masks[2] & (masks[0] | masks[1]))))
      fail(table + " queue_type_masks must not overlap");
  }
  const toml::value* sites = toml_opt(ac, "sites");
  if (!sites || sites->as_array().empty()) fail(table + " requires at least one [[...sites]] entry");
  std::set<uint32_t> seen;
  for (const toml::value& e : sites->as_array()) {
    WidescreenAspectConeSite s;
    s.address = parse_hex(toml::find<std::string>(e, "address"), "widescreen.cull.aspect_cone.sites.address");
    s.expected = parse_hex(toml::find<std::string>(e, "expected"), "widescreen.cull.aspect_cone.sites.expected");
    int64_t implied = 0;  // SLT carries no threshold of its own
    // The mask keeps the opcode, shift and function fields and drops the three register fields, so
    // an SLT matches whatever registers it names. 0x0043102A reduces to 0x2A and counts as SLT.
    if ((s.expected & 0xFC0007FFu) != 0x2Au) {
      if (op_of(s.expected) != opc::SLTI)
        fail("[[widescreen.cull.aspect_cone.sites]] expected must be signed SLTI or SLT");
      implied = uimm_of(s.expected);
    }
    // An SLTI supplies its own immediate as the default: 0x28420200 implies 512, and the key may
    // override it. For SLT the default is 0, which the range check refuses, so the key is in
    // effect mandatory there.
    const int64_t cosine = lenient_int(e, "cosine_threshold", implied);
    if (cosine < 1 || cosine > 1023)
      fail("[[widescreen.cull.aspect_cone.sites]] cosine_threshold must be in [1, 1023] (and is required for SLT)");
    s.cosine_threshold = static_cast<uint32_t>(cosine);
    // The pointers lead into s, which is a fresh object on each pass, so the table has to be built
    // inside the loop.
    const std::pair<const char*, uint32_t*> site_regs[] = {{"object_reg", &s.object_reg},
                                                           {"x_reg", &s.x_reg},
                                                           {"z_reg", &s.z_reg},
                                                           {"y_reg", &s.y_reg}};
    // Each register first takes the table-wide value and is then replaced if the site names its
    // own. A site that sets only x_reg keeps the table's object, z and y registers.
    for (size_t i = 0; i < 4; ++i) {
      *site_regs[i].second = static_cast<uint32_t>(regs[i]);
      if (const toml::value* v = toml_opt(e, site_regs[i].first)) {
        int64_t r = toml_int(*v);
        if (r < 0 || r > 31)
          fail(fmt::format("[[widescreen.cull.aspect_cone.sites]] {} must be in [0, 31]", site_regs[i].first));
        *site_regs[i].second = static_cast<uint32_t>(r);
      }
    }
    const toml::value* guard = toml_opt(e, "queue_guard");
    // The guard is on unless the site gives a real boolean false. An absent key or a value of
    // another type leaves it on.
    s.queue_guard = guard && guard->is_boolean() ? guard->as_boolean() : true;
    if (s.address & 3u) fail(fmt::format("aspect-cone address 0x{:08X} is not instruction-aligned", s.address));
    if (!seen.insert(s.address & kPhysMask).second)
      fail(fmt::format("duplicate aspect-cone address 0x{:08X}", s.address));
    cfg.ws_aspect_cone_sites.push_back(s);
  }
}

}  // namespace

// Fills the cull fields of cfg from the optional [widescreen.cull] table and leaves cfg untouched
// when that table or its parent is missing. Errors are thrown at the first bad entry, with
// everything stored up to then still in cfg.
void read_widescreen_cull(const toml::value& root, const std::string& path, GameConfig& cfg) {
  const toml::value* ws = toml_opt(root, "widescreen");
  if (!ws) return;
  const toml::value* cull = toml_opt(*ws, "cull");
  if (!cull) return;
  const Reader r{*cull, path};
  // Maps each key to the vector it fills. The same key names appear in kLists in
  // check_widescreen_tables, which refuses unknown keys, so a new list has to be added in both
  // places.
  const std::pair<const char*, std::vector<uint32_t>*> lists[] = {
      {"bias_sites", &cfg.ws_cull_bias_sites},         {"bias_lower_sites", &cfg.ws_cull_bias_lower_sites},
      {"range_sites", &cfg.ws_cull_range_sites},       {"a1_sites", &cfg.ws_cull_a1_sites},
      {"screen_x_sites", &cfg.ws_cull_screen_x_sites}, {"slti_sites", &cfg.ws_cull_slti_sites},
      {"slti_lower_sites", &cfg.ws_cull_slti_lower_sites}, {"bltz_sites", &cfg.ws_cull_bltz_sites},
      {"negsub_sites", &cfg.ws_cull_negsub_sites},     {"vxrange_sites", &cfg.ws_cull_vxrange_sites},
      {"depth_sites", &cfg.ws_cull_depth_sites},       {"plane_nx_sites", &cfg.ws_cull_plane_nx_sites},
      {"xclip_load_sites", &cfg.ws_cull_xclip_load_sites}, {"nclip_keep_sites", &cfg.ws_cull_nclip_keep_sites},
      {"nclip_exact_sites", &cfg.ws_cull_nclip_exact_sites}, {"branch_keep_sites", &cfg.ws_cull_branch_keep_sites},
      {"bgez_sites", &cfg.ws_cull_bgez_sites},         {"clip_edge_x_load_sites", &cfg.ws_cull_clip_edge_x_load_sites}};
  for (const auto& l : lists) r.list(l.first, *l.second);

  // An absent key keeps the width cfg already has. Zero is refused, so it cannot be used to switch
  // the setting off.
  if (const toml::value* v = toml_opt(*cull, "clip_edge_width")) {
    int64_t w = toml_int(*v);
    if (w < 1 || w > 1024) r.fail_at("[widescreen.cull] clip_edge_width must be 1..1024");
    cfg.ws_cull_clip_edge_width = static_cast<uint32_t>(w);
  }

  if (const toml::value* arr = toml_opt(*cull, "masked_reject")) {
    std::set<uint32_t> seen;
    for (const toml::value& e : arr->as_array()) {
      WidescreenMaskedRejectSite s;
      s.address = r.hex(e, "address", "widescreen.cull.masked_reject.address");
      s.expected = r.hex(e, "expected", "widescreen.cull.masked_reject.expected");
      s.reject_mask = r.hex(e, "reject_mask", "widescreen.cull.masked_reject.reject_mask");
      // One test covers both accepted forms. With rt equal to 0, a REGIMM word is BLTZ, and a BNE
      // compares its register with $zero. rs must not be $zero, which would make the branch
      // outcome constant, and a zero reject_mask would select no bits.
      bool ok = (op_of(s.expected) == opc::REGIMM || op_of(s.expected) == opc::BNE) && rt_of(s.expected) == 0 &&
                !(s.address & 3u) &&
                rs_of(s.expected) != 0 && s.reject_mask != 0;
      if (!ok) r.fail("masked_reject needs aligned BNE reg,zero or BLTZ reg and nonzero reject_mask");
      if (!seen.insert(s.address & kPhysMask).second) r.fail("duplicate masked_reject address");
      cfg.ws_cull_masked_reject.push_back(s);
      // The size is tested after the push, so 256 sites pass and the 257th throws. It counts the
      // whole vector, including anything cfg held beforehand.
      if (cfg.ws_cull_masked_reject.size() > 256) r.fail("masked_reject supports at most 256 sites");
    }
  }
  if (const toml::value* arr = toml_opt(*cull, "packed_x")) {
    std::set<uint32_t> seen;
    for (const toml::value& e : arr->as_array()) {
      WidescreenPackedXSite s;
      s.address = r.hex(e, "address", "widescreen.cull.packed_x.address");
      s.expected = r.hex(e, "expected", "widescreen.cull.packed_x.expected");
      // Each register field must be nonzero: a result written to $zero is lost, and a $zero source
      // would make one side of the comparison a constant.
      bool ok = op_of(s.expected) == opc::SPECIAL && sa_of(s.expected) == 0 && funct_of(s.expected) == fn::SLTU &&
                rs_of(s.expected) && rt_of(s.expected) &&
                rd_of(s.expected) && !(s.address & 3u);
      if (!ok) r.fail("packed_x needs aligned SLTU rd,rs,rt with nonzero registers");
      if (!seen.insert(s.address & kPhysMask).second) r.fail("duplicate packed_x address");
      cfg.ws_cull_packed_x.push_back(s);
      if (cfg.ws_cull_packed_x.size() > 256) r.fail("packed_x supports at most 256 sites");
    }
  }
  if (const toml::value* arr = toml_opt(*cull, "keep")) {
    std::set<uint32_t> seen;
    for (const toml::value& e : arr->as_array()) {
      WidescreenCullKeepSite s;
      s.address = r.hex(e, "address", "widescreen.cull.keep.address");
      s.expected = r.hex(e, "expected", "widescreen.cull.keep.expected");
      int64_t result = toml::find<int64_t>(e, "result");
      const uint32_t op = op_of(s.expected), f = funct_of(s.expected);
      // The function field only has meaning under the SPECIAL opcode. In an immediate instruction
      // those low six bits belong to the constant, so the opcode has to be tested along with them.
      if (!(op == opc::SLTI || op == opc::SLTIU || (op == opc::SPECIAL && (f == fn::SLT || f == fn::SLTU))))
        r.fail_at("[[widescreen.cull.keep]] expected must be SLT/SLTU/SLTI/SLTIU");
      // Set-on-less-than instructions produce only 0 or 1, so the configured result is limited to
      // those two values.
      if (result != 0 && result != 1) r.fail_at("[[widescreen.cull.keep]] result must be 0 or 1");
      if (!seen.insert(s.address & kPhysMask).second)
        r.fail_at(fmt::format("duplicate [[widescreen.cull.keep]] address 0x{:08X}", s.address));
      s.result = static_cast<uint32_t>(result);
      cfg.ws_cull_keep.push_back(s);
    }
  }
  if (const toml::value* arr = toml_opt(*cull, "sxy")) {
    // One set serves all sxy entries. A set per entry would let two sites claim the same AND or
    // branch.
    std::set<uint32_t> used;
    for (const toml::value& e : arr->as_array()) {
      cfg.ws_cull_sxy.push_back(parse_sxy_cull_site(e, path, used));
      if (cfg.ws_cull_sxy.size() > 64) r.fail_at("[[widescreen.cull.sxy]] supports at most 64 sites");
    }
  }
  if (const toml::value* arr = toml_opt(*cull, "scale")) {
    std::set<uint32_t> seen;
    for (const toml::value& e : arr->as_array()) {
      WidescreenCullScaleSite s;
      s.address = r.hex(e, "address", "widescreen.cull.scale.address");
      s.expected = r.hex(e, "expected", "widescreen.cull.scale.expected");
      const std::string operand = toml::find<std::string>(e, "operand");
      const int64_t half = toml::find<int64_t>(e, "half_extent");
      if (operand != "rs" && operand != "rt") r.fail_at("[[widescreen.cull.scale]] operand must be rs or rt");
      if (half < 1 || half > 1024) r.fail_at("[[widescreen.cull.scale]] half_extent must be 1..1024");
      if (op_of(s.expected) != opc::SPECIAL || (funct_of(s.expected) != fn::SLT && funct_of(s.expected) != fn::SLTU))
        r.fail_at("[[widescreen.cull.scale]] expected must be SLT/SLTU");
      if (!seen.insert(s.address & kPhysMask).second)
        r.fail_at(fmt::format("duplicate [[widescreen.cull.scale]] address 0x{:08X}", s.address));
      // The operand name becomes a number: 0 for rs and 1 for rt. Any other text was refused
      // above, so 0 here surely means rs.
      s.operand = operand == "rt" ? 1 : 0;
      s.half_extent = static_cast<uint32_t>(half);
      cfg.ws_cull_scale.push_back(s);
    }
  }
  if (const toml::value* arr = toml_opt(*cull, "angle")) {
    std::set<uint32_t> seen;
    for (const toml::value& e : arr->as_array()) {
      WidescreenAngleSite s;
      s.address = r.hex(e, "address", "widescreen.cull.angle.address");
      s.expected = r.hex(e, "expected", "widescreen.cull.angle.expected");
      const uint32_t op = op_of(s.expected), imm = uimm_of(s.expected);
      // Adding to $zero makes the instruction a plain constant load, so the immediate is the whole
      // value. 0x24020155 loads 341 into register 2 and passes, while the same word with a nonzero
      // rs would be a real addition and is refused.
      if ((op != opc::ADDI && op != opc::ADDIU) || rs_of(s.expected) != 0 || imm < 1 || imm > 1023)
        r.fail_at("[[widescreen.cull.angle]] expected must be ADDI/ADDIU rt,zero,imm with imm in [1, 1023]");
      if (s.address & 3u) r.fail_at(fmt::format("cull-angle address 0x{:08X} is not instruction-aligned", s.address));
      if (!seen.insert(s.address & kPhysMask).second)
        r.fail_at(fmt::format("duplicate cull-angle address 0x{:08X}", s.address));
      cfg.ws_cull_angle.push_back(s);
    }
  }
  if (const toml::value* ac = toml_opt(*cull, "aspect_cone")) read_aspect_cone(*ac, path, cfg);

  const std::pair<const char*, uint32_t*> guards[] = {{"guard_pixels", &cfg.ws_cull_guard_pixels},
                                                      {"activation_guard_pixels", &cfg.ws_cull_activation_guard_pixels}};
  // Each guard is optional on its own. An absent key keeps the value in cfg, and an explicit 0 is
  // valid.
  for (const auto& g : guards) {
    if (const toml::value* v = toml_opt(*cull, g.first)) {
      int64_t n = toml_int(*v);
      if (n < 0 || n > 256) r.fail_at(fmt::format("[widescreen.cull] {} must be in [0, 256]", g.first));
      *g.second = static_cast<uint32_t>(n);
    }
  }
  // The list is cleared only when the key is present, so the file replaces the default immediates
  // instead of extending them. An empty array therefore leaves no immediates at all, while leaving
  // the key out keeps the defaults.
  if (toml_opt(*cull, "screen_w_imms")) {
    cfg.ws_cull_screen_w_imms.clear();
    r.list("screen_w_imms", cfg.ws_cull_screen_w_imms);
  }
  if (toml_opt(*cull, "screen_h_imms")) {
    cfg.ws_cull_screen_h_imms.clear();
    r.list("screen_h_imms", cfg.ws_cull_screen_h_imms);
  }
  if (const toml::value* v = toml_opt(*cull, "auto_screen_x")) cfg.ws_cull_auto_screen_x = toml_bool(*v);
  if (const toml::value* v = toml_opt(*cull, "auto_backdrop")) cfg.ws_cull_auto_backdrop = toml_bool(*v);
}

}  // namespace TavrunV4

namespace TavrunV4 {

namespace {

using KeySet = std::set<std::string>;

// Joins the config path, the dotted key path and the problem, so a bad second keep entry is
// reported under widescreen.cull.keep[1].
[[noreturn]] void table_fail(const std::string& path, const std::string& key_path, const std::string& what) {
  throw std::runtime_error(fmt::format("{}: {}: {}", path, key_path, what));
}

// Refuses a value that is not a table before walking its keys, so later look-ups in it may assume
// a table. A misspelt key such as bias_site stops here instead of being ignored.
void only_keys(const toml::value& t, const std::string& path, const std::string& table, const KeySet& allowed) {
  if (!t.is_table()) table_fail(path, table, "must be a table");
  for (const auto& [key, value] : t.as_table()) {
    (void)value;
    if (!allowed.count(key)) table_fail(path, table + "." + key, "unknown key");
  }
}

// A list of guest instruction addresses: at most 256, each in main RAM (any
// segment view).
void site_list(const toml::value& t, const std::string& path, const std::string& table, const std::string& key) {
  const toml::value* v = toml_opt(t, key);
  if (!v) return;
  const std::string kp = table + "." + key;
  if (!v->is_array()) table_fail(path, kp, "must be an array of addresses");
  const auto& arr = v->as_array();
  if (arr.size() > 256) table_fail(path, kp, fmt::format("{} sites, at most 256", arr.size()));
  for (size_t i = 0; i < arr.size(); ++i) {
    if (!arr[i].is_string()) table_fail(path, fmt::format("{}[{}]", kp, i), "must be a hexadecimal address string");
    const uint32_t a = parse_hex(arr[i].as_string(), kp);
    // The segment bits are masked off before the comparison with the 8 MiB limit. 0x807FFFFC
    // passes, while 0x80800000 reduces to 0x00800000 and fails.
    if ((a & kPhysMask) >= 0x800000u)
      table_fail(path, fmt::format("{}[{}]", kp, i), fmt::format("0x{:08X} is outside main RAM", a));
  }
}

// Checks one optional address by the same range rule as site_list. An absent key passes, and so
// does an address of 0.
void single_site(const toml::value& t, const std::string& path, const std::string& table, const std::string& key) {
  const toml::value* v = toml_opt(t, key);
  if (!v) return;
  const std::string kp = table + "." + key;
  if (!v->is_string()) table_fail(path, kp, "must be a hexadecimal address string");
  const uint32_t a = parse_hex(v->as_string(), kp);
  if (a != 0 && (a & kPhysMask) >= 0x800000u) table_fail(path, kp, fmt::format("0x{:08X} is outside main RAM", a));
}

// Checks an optional array of tables: its length, then the keys and the address of each element.
// Required keys are not enforced here, so an entry without an address passes.
void entries(const toml::value& t, const std::string& path, const std::string& table, const char* key,
             const KeySet& allowed, size_t cap) {
  const toml::value* v = toml_opt(t, key);
  if (!v) return;
  const std::string kp = table + "." + key;
  if (!v->is_array()) table_fail(path, kp, "must be an array of tables");
  const auto& arr = v->as_array();
  if (arr.size() > cap) table_fail(path, kp, fmt::format("{} entries, at most {}", arr.size(), cap));
  for (size_t i = 0; i < arr.size(); ++i) {
    const std::string ep = fmt::format("{}[{}]", kp, i);
    // This must come before single_site, because it also establishes that the element is a table.
    only_keys(arr[i], path, ep, allowed);
    single_site(arr[i], path, ep, "address");
  }
}

}  // namespace

// The shape of every widescreen table: no key the engine does not know, no
// list longer than the engine keeps, no site outside main RAM. Each problem names the key's path.
void check_widescreen_tables(const toml::value& root, const std::string& path) {
  const toml::value* ws = toml_opt(root, "widescreen");
  if (!ws) return;
  only_keys(*ws, path, "widescreen",
            {"sprite_tag_funcs", "sprite_anchor_addr", "hud_sprt_squash", "auto_ui_squash", "auto_ui_anchor",
             "auto_ui_size", "full_2d", "gte_game_mode", "precise_nclip", "gameplay_state_addr",
             "gameplay_state_values", "native_wide", "nw_hud_corners", "nw_left_hud_packet_lo",
             "nw_left_hud_packet_hi", "nw_backdrop", "clear_reveal", "nw_flat_backdrop", "nw_phase_backdrop",
             "nw_textured_edges", "nw_textured_edge_scale", "nw_full_mirror", "signed_x_bound", "offer",
             "offer_ultrawide", "adaptive_view", "cull", "bg2d", "backdrop", "dome"});
  site_list(*ws, path, "widescreen", "sprite_tag_funcs");
  // Only the length is checked, and only for an array: 16 values pass and 17 fail, while a value
  // of another type is not reported at this point.
  if (const toml::value* v = toml_opt(*ws, "gameplay_state_values"); v && v->is_array() && v->as_array().size() > 16)
    table_fail(path, "widescreen.gameplay_state_values", fmt::format("{} values, at most 16", v->as_array().size()));
  entries(*ws, path, "widescreen", "signed_x_bound", {"address", "expected"}, 64);
  if (const toml::value* cull = toml_opt(*ws, "cull")) {
    const std::string t = "widescreen.cull";
    static const char* const kLists[] = {"bias_sites", "bias_lower_sites", "range_sites", "a1_sites",
                                         "screen_x_sites", "slti_sites", "slti_lower_sites", "bltz_sites",
                                         "negsub_sites", "vxrange_sites", "depth_sites", "plane_nx_sites",
                                         "xclip_load_sites", "nclip_keep_sites", "nclip_exact_sites",
                                         "branch_keep_sites", "bgez_sites", "clip_edge_x_load_sites"};
    KeySet allowed{"clip_edge_width", "masked_reject", "packed_x", "keep", "sxy", "scale", "angle", "aspect_cone",
                   "guard_pixels", "activation_guard_pixels", "screen_w_imms", "screen_h_imms", "auto_screen_x",
                   "auto_backdrop"};
    // Feeding kLists into the allowed set and into the site_list loop below keeps the two in step:
    // a list added to kLists is both accepted as a key and range-checked.
    for (const char* k : kLists) allowed.insert(k);
    only_keys(*cull, path, t, allowed);
    for (const char* k : kLists) site_list(*cull, path, t, k);
    // At most 8 immediates are allowed per list. These are constants and not addresses, so they
    // skip the RAM range test of site_list.
    for (const char* k : {"screen_w_imms", "screen_h_imms"})
      if (const toml::value* v = toml_opt(*cull, k); v && v->is_array() && v->as_array().size() > 8)
        table_fail(path, t + "." + k, fmt::format("{} values, at most 8", v->as_array().size()));
    entries(*cull, path, t, "masked_reject", {"address", "expected", "reject_mask"}, 256);
    entries(*cull, path, t, "packed_x", {"address", "expected"}, 256);
    // For keep, scale and angle this is where the limit of 256 is applied, as read_widescreen_cull
    // does not count those three.
    entries(*cull, path, t, "keep", {"address", "expected", "result"}, 256);
    entries(*cull, path, t, "scale", {"address", "expected", "operand", "half_extent"}, 256);
    entries(*cull, path, t, "angle", {"address", "expected"}, 256);
    // The sxy tables have no address key, so the single_site call inside entries finds nothing to
    // test for them.
    entries(*cull, path, t, "sxy",
            {"kind", "vertex_regs", "fold_addresses", "fold_expected", "consumer_address", "consumer_expected"}, 64);
    if (const toml::value* ac = toml_opt(*cull, "aspect_cone")) {
      const std::string at = t + ".aspect_cone";
      only_keys(*ac, path, at,
                {"forward_addr", "forward_offsets", "object_type_offset", "object_reg", "x_reg", "z_reg", "y_reg",
                 "hysteresis_pixels", "queue_reserve", "queue_count_addrs", "queue_capacities", "queue_type_masks",
                 "sites"});
      // The four register keys may appear both in the aspect_cone table and in a site, where they
      // override the table. Both allowed sets must therefore list them.
      entries(*ac, path, at, "sites",
              {"address", "expected", "cosine_threshold", "object_reg", "x_reg", "z_reg", "y_reg", "queue_guard"},
              256);
    }
  }
  if (const toml::value* bg = toml_opt(*ws, "bg2d")) {
    const std::string t = "widescreen.bg2d";
    only_keys(*bg, path, t,
              {"count_site", "startcol_site", "startx_site", "stream_left_site", "stream_right_site", "bufbase_site",
               "cap_site", "layer_base", "ring_base", "map_size_addr", "layer_stride_addr", "ring_cols",
               "layer_count", "layer_struct_stride", "init_func", "packet_cap"});
    // Only these eight keys get the address test. The other bg2d keys, such as layer_base and
    // ring_cols, are merely accepted as known names.
    for (const char* k : {"count_site", "startcol_site", "startx_site", "stream_left_site", "stream_right_site",
                          "bufbase_site", "cap_site", "init_func"})
      single_site(*bg, path, t, k);
  }
  if (const toml::value* bd = toml_opt(*ws, "backdrop")) {
    only_keys(*bd, path, "widescreen.backdrop", {"x_sites", "unsquash_funcs"});
    site_list(*bd, path, "widescreen.backdrop", "x_sites");
    site_list(*bd, path, "widescreen.backdrop", "unsquash_funcs");
  }
  if (const toml::value* dome = toml_opt(*ws, "dome")) {
    only_keys(*dome, path, "widescreen.dome", {"call_sites"});
    site_list(*dome, path, "widescreen.dome", "call_sites");
  }
}

}  // namespace TavrunV4
