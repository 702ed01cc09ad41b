// The dispatch files: the game's dispatch rows and block table, a shard's
// manifest, the BIOS's backend records and its dispatch file.
#include "codegen_internal.h"

#include <array>

#include "emit_prelude.h"

namespace codegen {

std::string Generator::game_dispatch() {
  // Rows: every function entry and alias entry (label 0, one code range
  // each, the alias thunks repeating their primary function's range) and
  // every continuation (label = its address, the primary function's range,
  // named by the primary function). An address native code does not
  // translate gets no row, so that the dispatcher's fallbacks interpret it.
  struct Row { uint32_t pc, label, range; std::string fn; };
  std::vector<Row> rows;
  std::vector<const Func*> fl;
  for (const auto& [e, f] : funcs_) fl.push_back(&f);
  struct Range { uint32_t entry, start, length; };
  std::vector<Range> ranges;
  for (const Func* f : fl) {
    ranges.push_back({f->entry, f->entry, f->end - f->entry});
    for (uint32_t a : f->aliases) ranges.push_back({a, f->entry, f->end - f->entry});
  }
  std::sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) { return a.entry < b.entry; });
  auto range_of = [&](uint32_t entry) {
    auto it = std::lower_bound(ranges.begin(), ranges.end(), entry,
                               [](const Range& r, uint32_t v) { return r.entry < v; });
    return uint32_t(it - ranges.begin());
  };
  std::set<std::string> decls;
  for (const Func* f : fl) {
    const uint32_t own = range_of(f->entry);
    decls.insert(fname(f->entry));
    if (!is_untranslated(*f, f->entry)) rows.push_back({f->entry, 0, own, fname(f->entry)});
    for (uint32_t a : f->aliases) {
      decls.insert(fname(a));
      if (!is_untranslated(*f, a)) rows.push_back({a, 0, range_of(a), fname(a)});
    }
    // A continuation that is also an alias entry keeps the alias entry's
    // row: the thunk starts the body there just the same.
    for (uint32_t c : f->conts)
      if (!is_untranslated(*f, c) && !f->aliases.count(c)) rows.push_back({c, c, own, fname(f->entry)});
  }
  std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.pc < b.pc; });
  std::string s = dispatch_prelude();
  for (const std::string& d : decls) s += "extern \"C\" void " + d + "(CPUState* cpu);\n";
  s += "\nextern \"C\" {\n\n";
  s += "extern const PsxGameDispatchEntry k_psx_game_dispatch[];\n";
  s += "const PsxGameDispatchEntry k_psx_game_dispatch[] = {\n";
  for (const Row& r : rows)
    s += "    {" + lit(r.pc) + ", " + lit(r.label) + ", " + std::to_string(r.range) + "u, 1u, " + r.fn + "},\n";
  if (rows.empty()) s += "    {0u, 0u, 0u, 0u, nullptr},\n";
  s += "};\nextern const uint32_t k_psx_game_dispatch_count;\nconst uint32_t k_psx_game_dispatch_count = " +
       std::to_string(rows.size()) + "u;\n\n";
  uint32_t ibase = rows.empty() ? 0 : rows.front().pc & 0x1FFFFFFFu;
  uint32_t iwords = rows.empty() ? 1 : ((rows.back().pc & 0x1FFFFFFFu) - ibase) / 4 + 1;
  std::vector<uint32_t> index(iwords, 0);
  for (size_t i = 0; i < rows.size(); ++i) index[((rows[i].pc & 0x1FFFFFFFu) - ibase) / 4] = uint32_t(i + 1);
  if (rows.size() > 0xFFFF) report_ << "warning: more than 65535 dispatch rows\n";
  s += "// Row number + 1 for every word of the indexed part, 0 for none.\n";
  s += "extern const uint16_t k_psx_game_dispatch_index[];\nconst uint16_t k_psx_game_dispatch_index[] = {";
  for (uint32_t i = 0; i < iwords; ++i) {
    if (i % 16 == 0) s += "\n   ";
    s += ' ';
    s += std::to_string(index[i]);
    s += ',';
  }
  s += "\n};\n";
  s += "extern const uint32_t k_psx_game_dispatch_index_base;\nconst uint32_t k_psx_game_dispatch_index_base = " +
       lit(ibase) + ";\n";
  s += "extern const uint32_t k_psx_game_dispatch_index_count;\nconst uint32_t k_psx_game_dispatch_index_count = " +
       std::to_string(iwords) + "u;\n\n";
  s += "extern const PsxCodeRange k_psx_game_code_ranges[];\nconst PsxCodeRange k_psx_game_code_ranges[] = {\n";
  for (const Range& r : ranges) s += "    {" + lit(r.start) + ", " + lit(r.length) + "},\n";
  if (ranges.empty()) s += "    {0u, 0u},\n";
  s += "};\nextern const uint32_t k_psx_game_code_range_count;\nconst uint32_t k_psx_game_code_range_count = " +
       std::to_string(ranges.size()) + "u;\n\n";
  // The native blocks and their charges: the interpreter standing in for
  // compiled code (a state loaded in the middle of a function) charges a
  // block's cycles at its first word as the block does.
  s += "// {first word, words, cycles | cycles with load timing << 16} per native block.\n";
  s += "extern const uint32_t k_psx_game_blocks[];\nconst uint32_t k_psx_game_blocks[] = {";
  size_t nb = 0;
  for (const auto& [pc, c] : game_blocks_) {
    if (c.count == 0 || c.count > 0xFFFFu || c.timed > 0x7FFFu) continue;
    if (nb % 4 == 0) s += "\n   ";
    s += " " + lit(pc) + ", " + std::to_string(c.count) + "u, " + lit(c.count | c.timed << 16) + ",";
    ++nb;
  }
  if (nb == 0) s += " 0u, 0u, 0u,";
  s += "\n};\nextern const uint32_t k_psx_game_block_count;\nconst uint32_t k_psx_game_block_count = " +
       std::to_string(nb) + "u;\n\n";
  // Page CRCs of the compiled text window on the 4 KB grid. The window
  // starts at the load address, not at the first function: an executable
  // may begin with data (an SDK's constructor lists), and start-up compares
  // the executable from its load address with these pages.
  uint32_t tb = img_.base, te = img_.base;
  for (const Func* f : fl) te = std::max(te, f->end);
  std::vector<uint32_t> crcs;
  for (uint32_t a = tb; a < te;) {
    uint32_t n = std::min<uint32_t>(((a & ~0xFFFu) + 0x1000) - a, te - a);
    crcs.push_back(crc32(img_.data.data() + (a - img_.base), n));
    a += n;
  }
  s += "extern const uint32_t k_psx_game_source_page_crc32[];\nconst uint32_t k_psx_game_source_page_crc32[] = {";
  for (size_t i = 0; i < crcs.size(); ++i) {
    if (i % 6 == 0) s += "\n   ";
    s += ' ';
    s += lit(crcs[i]);
    s += ',';
  }
  if (crcs.empty()) s += " 0u,";
  s += "\n};\n";
  s += "extern const uint32_t k_psx_game_source_page_count;\nconst uint32_t k_psx_game_source_page_count = " +
       std::to_string(crcs.size()) + "u;\n";
  s += "extern const uint32_t k_psx_game_text_base;\nconst uint32_t k_psx_game_text_base = " + lit(tb & 0x1FFFFFFFu) +
       ";\n";
  s += "extern const uint32_t k_psx_game_text_size;\nconst uint32_t k_psx_game_text_size = " + lit(te - tb) + ";\n";
  s += "\n}  // extern \"C\"\n\n";
  s += "// The native code hands every transfer of control back to the dispatcher.\n";
  s += "__attribute__((constructor)) static void psx_cps_mark_game_ctor(void) { g_psx_cps_mode = 1; }\n";
  return s;
}

std::string Generator::shard_manifest() {
  std::string s = "# tavrun overlay provenance hosted-v1\n";
  uint32_t seg = img_.base & 0xE0000000u;
  s += "S " + hex8(seg) + "\n";
  if (opt_.has_pair_id) {
    char b[32];
    std::snprintf(b, sizeof b, "%016llX", (unsigned long long)opt_.pair_id);
    s += std::string("P ") + b + "\n";
  }
  for (const auto& [e, f] : funcs_) {
    if (is_untranslated(f, e)) continue;
    uint32_t start = f.entry, len = f.end - f.entry;
    uint32_t crc = crc32(img_.data.data() + (start - img_.base), len);
    s += "F " + hex8(e) + " " + hex8(crc) + "\n";
    s += "R " + hex8((start & 0x1FFFFFFFu) | 0x80000000u) + " " + hex8(len) + "\n";
  }
  return s;
}

// The BIOS dispatch file: continuation thunks, the sorted table keyed by
// physical address, the dispatcher and the marker constructor.
// The built-in backend's records: image identity, kernel window and the
// two kernel tables. Layouts are fixed to the byte (56-byte records).
std::string Generator::bios_backend_records(bool module) {
  const uint8_t* d = img_.data.data();
  uint32_t sum = 0;
  for (size_t i = 0; i + 4 <= img_.data.size(); i += 4) sum += rd32(d + i);
  std::string s = R"(extern "C" {

#ifndef PSX_BIOS_BACKEND_TYPES_DEFINED
#define PSX_BIOS_BACKEND_TYPES_DEFINED 1
typedef struct PsxBiosImage {
  uint32_t kbless_ram_lo, kbless_ram_hi, kbless_rom_off, shell_entry_phys, deliver_event_ret, size, crc32,
      image_wordsum;
  const char* sha256;
  const char* image_id;
  uint32_t bundled;
} PsxBiosImage;
typedef struct PsxKernelBody {
  uint32_t key, body_start, body_end;
} PsxKernelBody;
typedef struct PsxKernelPatchRange {
  uint32_t start, end;
} PsxKernelPatchRange;
typedef struct PsxBiosBackend {
  const PsxBiosImage* image;
  void (*dispatch)(CPUState* cpu, uint32_t pc);
  void (*dispatch_call)(CPUState* cpu, uint32_t pc, uint32_t ret);
  const PsxKernelBody* kernel_bodies;
  uint32_t kernel_body_count;
  const PsxKernelPatchRange* kernel_patch_ranges;
  uint32_t kernel_patch_range_count;
} PsxBiosBackend;
#endif
static_assert(sizeof(PsxBiosImage) == 56 && sizeof(PsxBiosBackend) == 56, "fixed record layout");

void OpenBIOS_psx_dispatch(CPUState* cpu, uint32_t pc);
void OpenBIOS_psx_dispatch_call(CPUState* cpu, uint32_t pc, uint32_t ret);

)";
  s += "extern const PsxBiosImage OpenBIOS_psx_bios_image;\nconst PsxBiosImage OpenBIOS_psx_bios_image = {" +
       lit(opt_.kernel_ram_lo) + ", " + lit(opt_.kernel_ram_hi) + ", " + lit(opt_.kernel_rom_off) + ", " +
       lit(opt_.shell_entry) + ", 0u, " + lit(uint32_t(img_.data.size())) + ", " +
       lit(crc32(d, img_.data.size())) + ", " + lit(sum) + ", \"" + sha256_hex(d, img_.data.size()) +
       "\", \"" + (module ? opt_.name : std::string("OPENBIOS")) + "\", " + (module ? "0u" : "1u") + "};\n";
  // One row per kernel entry and continuation: the RAM range that must
  // still equal the ROM for its native code to run.
  std::vector<std::array<uint32_t, 3>> bodies;
  for (const auto& [e, f] : funcs_) {
    if (!is_kernel(e)) continue;
    bodies.push_back({e, f.entry, f.end});
    for (uint32_t c : f.conts) bodies.push_back({c, f.entry, f.end});
  }
  std::sort(bodies.begin(), bodies.end());
  s += "extern const PsxKernelBody OpenBIOS_psx_bios_kernel_bodies[];\n"
       "const PsxKernelBody OpenBIOS_psx_bios_kernel_bodies[] = {\n";
  for (const auto& b : bodies) s += "    {" + lit(b[0]) + ", " + lit(b[1]) + ", " + lit(b[2]) + "},\n";
  if (bodies.empty()) s += "    {0u, 0u, 0u},\n";
  s += "};\n";
  s += "extern const PsxKernelPatchRange OpenBIOS_psx_bios_kernel_patch_ranges[];\n"
       "const PsxKernelPatchRange OpenBIOS_psx_bios_kernel_patch_ranges[] = {";
  for (const auto& r : opt_.kernel_patch_ranges) {
    s += '{';
    s += lit(r.first);
    s += ", ";
    s += lit(r.second);
    s += "}, ";
  }
  if (opt_.kernel_patch_ranges.empty()) s += "{0u, 0u}";
  s += "};\n";
  s += "extern const PsxBiosBackend OpenBIOS_psx_bios_backend;\nconst PsxBiosBackend OpenBIOS_psx_bios_backend = {\n"
       "    &OpenBIOS_psx_bios_image, OpenBIOS_psx_dispatch, OpenBIOS_psx_dispatch_call,\n"
       "    OpenBIOS_psx_bios_kernel_bodies, " + std::to_string(bodies.size()) +
       "u,\n    OpenBIOS_psx_bios_kernel_patch_ranges, " +
       std::to_string(opt_.kernel_patch_ranges.size()) + "u};\n\n}  // extern \"C\"\n\n";
  return s;
}

std::string Generator::bios_dispatch() {
  // A BIOS module keeps its functions, thunks and table private; the
  // built-in BIOS's are the program's own symbols.
  const bool module = opt_.kind == Kind::BiosModule;
  const std::string ns = module ? "tav_shard::" : "";
  const std::string decl = module ? "void " : "extern \"C\" void ";
  // A row: its key, its function and, for a function with a direct entry,
  // the address it is entered at.
  struct Row {
    uint32_t key;
    std::string fn;
    uint32_t direct;
    bool operator<(const Row& o) const { return key < o.key || (key == o.key && fn < o.fn); }
  };
  std::vector<Row> rows;
  std::string s = prelude(opt_.kind);
  if (module) s += "namespace tav_shard {\n\n";
  for (const auto& [e, f] : funcs_) s += decl + fname(e) + "(CPUState* cpu);\n";
  s += "\n";
  for (const auto& [e, f] : funcs_) {
    const bool replaced = fname(e).compare(0, 8, "psx_lle_") == 0 && !module;
    // A replaced function's row and thunks name the hand-written one, which
    // hands what it does not handle to the generated body.
    const std::string owner = replaced ? "OpenBIOS_func_" + hex8(phys(e)) : fname(e);
    if (replaced) s += "extern \"C\" void " + owner + "(CPUState* cpu);  // hand-written\n";
    rows.push_back({key_of(e), (replaced ? "" : ns) + owner, has_direct_entry(e) ? e : 0u});
    for (uint32_t c : f.conts) {
      std::string t = owner + "_cont_" + hex8(label_of(c));
      s += decl + t + "(CPUState* cpu) {\n  cpu->pc = " + lit(label_of(c)) + ";\n  " + owner + "(cpu);\n}\n";
      rows.push_back({key_of(c), ns + t, 0u});
    }
  }
  if (module) s += "\n}  // namespace tav_shard\n";
  std::sort(rows.begin(), rows.end());
  s += "\nextern \"C\" {\n\n";
  s += "#if __has_include(\"psx_dispatch.h\")\n}\n#include \"psx_dispatch.h\"\nextern \"C\" {\n#else\n"
       "typedef struct PsxDispatchEntry {\n  uint32_t key;\n  uint32_t reserved;\n  PsxGuestFn fn;\n} PsxDispatchEntry;\n"
       "#endif\n\n";
  s += "extern const PsxDispatchEntry dispatch_table[];\nconst PsxDispatchEntry dispatch_table[] = {\n";
  for (const auto& r : rows) s += "    {" + lit(r.key) + ", 0u, " + r.fn + "},\n";
  if (rows.empty()) s += "    {0xFFFFFFFFu, 0u, nullptr},\n";
  s += "};\nextern const uint32_t dispatch_table_count;\nconst uint32_t dispatch_table_count = " +
       std::to_string(rows.size()) + "u;\n\n}  // extern \"C\"\n\n";
  s += bios_backend_records(module);
  s += bios_dispatcher_source(module);
  if (!module) {
    // The direct entries, one beside each row of the table (none for a
    // continuation): the row of a call's target, found as the dispatcher
    // finds it, names the function's direct entry when the target is the
    // address the function is entered at.
    for (const auto& [e, f] : funcs_)
      if (has_direct_entry(e)) s += direct_entry_decl(e) + ";\n";
    s += "\nstatic TavDirect tav_direct[] = {\n";
    for (const auto& r : rows)
      s += r.direct ? "    {" + lit(r.direct) + ", " + lit(r.key) + ", 0u, " + direct_entry_name(r.direct) + "},\n"
                    : std::string("    {0u, 0u, 0u, nullptr},\n");
    if (rows.empty()) s += "    {0u, 0u, 0u, nullptr},\n";
    s += "};\n\n"
         "extern \"C\" TavDirect* tav_direct_seen[256];\nTavDirect* tav_direct_seen[256];\n\n"
         "extern \"C\" TavDirect* tav_bios_direct(uint32_t a) {\n"
         "  const uint32_t p = a & 0x1FFFFFFFu;\n"
         "  const PsxDispatchEntry* row = tav_find_row(p - 0x30000u <= 0x13D43u ? p + 0x1FBDA500u : p);\n"
         "  TavDirect* const d = row ? &tav_direct[row - dispatch_table] : nullptr;\n"
         "  if (!d || d->a != a || !d->fn) return nullptr;\n"
         "  tav_direct_seen[(a >> 2) & 255u] = d;\n  return d;\n}\n";
  }
  if (module) {
    s += bios_module_exports("OpenBIOS_psx_bios_backend");
  } else {
    s += "\n// The native code hands every transfer of control back to the dispatcher.\n";
    s += "__attribute__((constructor)) static void psx_cps_mark_bios_ctor(void) { g_psx_cps_mode = 1; }\n";
  }
  return s;
}

}  // namespace codegen
