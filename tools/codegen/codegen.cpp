// The generator's inputs and its driver: the loaders of a PS-X EXE, a BIOS
// ROM and a raw region, the symbol list, the hashes, and Generator::run,
// which finds the functions, settles their entries and cuts, emits them
// into the part files and writes the dispatch files and the report. Code
// the generator does not translate is handed to the dispatcher by address,
// without a dispatch row, so that its fallbacks interpret it; the report
// lists all of it.
#include "codegen.h"

#include <array>
#include <cstring>

#include "codegen_internal.h"
#include "emit_prelude.h"
#include "platform/crypto.h"
#include "base/crc32.h"

namespace codegen {

uint32_t Image::word(uint32_t a) const {
  if (!contains(a)) return 0;
  const uint8_t* p = data.data() + (a - base);
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint32_t crc32(const uint8_t* data, size_t size) {
  // The runtime's CRC-32 takes 32-bit lengths: longer input goes in pieces.
  uint32_t c = 0xFFFFFFFFu;
  while (size > 0) {
    uint32_t n = size > 0x40000000u ? 0x40000000u : uint32_t(size);
    c = crc32_update(c, data, n);
    data += n;
    size -= n;
  }
  return c ^ 0xFFFFFFFFu;
}


bool load_psx_exe(const std::vector<uint8_t>& file, Image& out, std::string& error) {
  if (file.size() < 0x800 || std::memcmp(file.data(), "PS-X EXE", 8) != 0) {
    error = "not a PS-X EXE (magic missing)";
    return false;
  }
  uint32_t pc0 = rd32(&file[0x10]), t_addr = rd32(&file[0x18]), t_size = rd32(&file[0x1C]);
  if (t_size == 0 || t_size > 0x800000 || t_size > file.size() - 0x800) {
    error = "PS-X EXE text size out of range";
    return false;
  }
  if ((t_addr & 3) != 0) {
    error = "PS-X EXE load address not word aligned";
    return false;
  }
  out.base = t_addr;
  out.data.assign(file.begin() + 0x800, file.begin() + 0x800 + t_size);
  out.entry = pc0;
  out.code_end = 0;
  // The .bss the header names is written at run time, never code, even
  // where it lies inside the padded text image.
  uint32_t b_addr = rd32(&file[0x28]), b_size = rd32(&file[0x2C]);
  if (b_size != 0 && b_addr > t_addr && b_addr - t_addr < t_size) out.code_end = b_addr;
  return true;
}

bool load_bios_rom(const std::vector<uint8_t>& file, Image& out, std::string& error) {
  if (file.size() < 0x1000 || file.size() > 0x80000 || (file.size() & 3)) {
    error = "BIOS ROM image must be 4 KB to 512 KB, a whole number of words";
    return false;
  }
  out.base = 0xBFC00000u;
  out.data = file;
  out.entry = 0xBFC00000u;
  out.code_end = 0;
  return true;
}

bool load_raw_region(const std::vector<uint8_t>& file, uint32_t base, Image& out, std::string& error) {
  if (file.empty() || file.size() > 0x800000 || (file.size() & 3) || (base & 3)) {
    error = "region must be 1 word to 8 MB, word aligned";
    return false;
  }
  out.base = base;
  out.data = file;
  out.entry = base;
  out.code_end = 0;
  return true;
}

bool parse_symbols(const std::string& text, std::vector<Symbol>& out, std::string& error) {
  std::istringstream in(text);
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    ++n;
    auto hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    std::istringstream ls(line);
    std::string a, s, name;
    if (!(ls >> a)) continue;
    Symbol sym;
    char* end = nullptr;
    unsigned long long v = std::strtoull(a.c_str(), &end, 16);
    if (*end || a.size() > 16) {
      error = "symbol list line " + std::to_string(n) + ": bad address";
      return false;
    }
    sym.address = uint32_t(v);  // 64-bit sign-extended forms are masked to 32 bits
    if (ls >> s) {
      unsigned long long z = std::strtoull(s.c_str(), &end, 16);
      if (*end) {
        name = s;  // "ADDRESS name"
      } else {
        sym.size = uint32_t(z);
        ls >> name;
      }
    }
    sym.name = name;
    out.push_back(sym);
  }
  return true;
}

std::string sha256_hex(const uint8_t* data, size_t size) {
  uint8_t md[32];
  unsigned n = plat_sha256(data, size, md) ? 32 : 0;
  std::string out;
  char b[4];
  for (unsigned i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02x", md[i]);
    out += b;
  }
  return out;
}

// The text without its whole-line comments but the first (the preamble's
// comments are the generator's documentation, in emit_prelude.cpp; a line
// that continues a macro is kept).
static std::string without_comment_lines(const std::string& text) {
  std::string out;
  bool first = true, continued = false;
  for (size_t at = 0; at < text.size();) {
    const size_t end = std::min(text.find('\n', at), text.size());
    const std::string line = text.substr(at, end - at);
    const size_t lead = line.find_first_not_of(' ');
    const bool comment = lead != std::string::npos && line.compare(lead, 2, "//") == 0;
    if (!comment || continued || first) out += line + "\n";
    first = first && !comment;
    continued = !line.empty() && line.back() == '\\';
    at = end + 1;
  }
  return out;
}

Output Generator::run() {
  Output o;
  discover_entries();
  // A listed entry inside the listed size of another function is a further
  // entry of it. It becomes a function of its own only where the cut is
  // exact; where a branch crosses it, it is an alias entry of the function.
  for (const auto& [e1, size] : sym_size_) {
    if (size < 8 || !entries_.count(e1)) continue;
    Func whole;
    whole.entry = e1;
    whole.end = std::min<uint64_t>(uint64_t(e1) + size, region_end(e1));
    bool nested = false;
    for (auto it = entries_.upper_bound(e1); it != entries_.end() && *it < whole.end; ++it) nested = true;
    if (!nested) continue;
    traverse(whole);
    std::vector<uint32_t> inner;
    for (auto it = entries_.upper_bound(e1); it != entries_.end() && *it < whole.end; ++it) inner.push_back(*it);
    for (uint32_t e2 : inner) {
      bool replaced = false;
      for (uint32_t r : opt_.replaced) replaced = replaced || phys(r) == phys(e2);
      if (!replaced && !cut_is_clean(whole, e2)) {
        entries_.erase(e2);
        aliases_.insert(e2);
        split_notes_.push_back("listed entry " + hex8(e2) + " inside function " + hex8(e1) + ": alias entry");
      }
    }
  }
  // Without symbols a J that leaves its function is a tail call: its target
  // is a function entry too, and the functions are cut again.
  for (int round = 0; round < 16; ++round) {
    funcs_.clear();
    std::vector<uint32_t> ents(entries_.begin(), entries_.end());
    for (size_t i = 0; i < ents.size(); ++i) {
      Func f;
      f.entry = ents[i];
      f.end = std::min(i + 1 < ents.size() ? ents[i + 1] : code_limit(), region_end(ents[i]));
      auto sz = sym_size_.find(f.entry);
      if (sz != sym_size_.end() && sz->second >= 4 && f.entry + sz->second < f.end) f.end = f.entry + sz->second;
      for (auto it = aliases_.upper_bound(f.entry); it != aliases_.end() && *it < f.end; ++it) f.aliases.insert(*it);
      traverse(f);
      f.end = std::max(f.last, f.entry + 4);
      if (opt_.kind != Kind::Game) {
        // Only the game has alias regions; elsewhere a further entry is a
        // continuation of the function, reached through its label switch.
        f.conts.insert(f.aliases.begin(), f.aliases.end());
        f.aliases.clear();
      }
      funcs_[f.entry] = std::move(f);
    }
    auto owner_of = [&](uint32_t a) -> const Func* {
      auto it = funcs_.upper_bound(a);
      if (it == funcs_.begin()) return nullptr;
      --it;
      return a > it->second.entry && a < it->second.end ? &it->second : nullptr;
    };
    // A call into the middle of a function makes that address an entry of
    // its own. Without a symbol list the function is cut there and falls
    // through into it; with one, the cut is made only where no branch
    // crosses it, and otherwise the address becomes an alias entry of the
    // function. Jumps and branches from other functions into the middle
    // of one are further entries too when the list gives the functions.
    size_t before = entries_.size(), abefore = aliases_.size();
    for (const auto& [e, f] : funcs_) {
      std::set<uint32_t> direct = f.calls;
      if (!syms_.empty()) direct.insert(f.exits.begin(), f.exits.end());
      for (uint32_t t : direct) {
        if (!in_code(t) || entries_.count(t) || aliases_.count(t)) continue;
        const bool call = f.calls.count(t) != 0;
        if (syms_.empty()) {
          entries_.insert(t);
          split_notes_.push_back("call target " + hex8(t) + " inside a function: made an entry");
          continue;
        }
        const Func* owner = owner_of(t);
        if (!owner) continue;
        if (cut_is_clean(*owner, t)) {
          entries_.insert(t);
          split_notes_.push_back(std::string(call ? "call" : "jump") + " target " + hex8(t) +
                                 " inside a function: made an entry");
        } else {
          aliases_.insert(t);
          split_notes_.push_back(std::string(call ? "call" : "jump") + " target " + hex8(t) + " inside function " +
                                 hex8(owner->entry) + ": alias entry");
        }
      }
      if (syms_.empty())
        for (uint32_t t : f.jump_exits)
          if (in_code(t)) entries_.insert(t);
    }
    if (entries_.size() == before && aliases_.size() == abefore) break;
  }
  // The range ends where the translated code ends; redo the labels that
  // pointed past it so they are exits.
  for (auto& [e, f] : funcs_) {
    std::set<uint32_t> keep;
    for (uint32_t l : f.labels)
      if (l < f.end) keep.insert(l);
    f.labels = keep;
  }
  if (bios_sem()) {
    for (uint32_t c : opt_.extra_conts) {
      auto it = funcs_.upper_bound(c);
      if (it == funcs_.begin()) continue;
      --it;
      Func& f = it->second;
      if (c > f.entry && c < f.end && f.insns.count(c)) {
        f.conts.insert(c);
        f.labels.insert(c);
      } else {
        split_notes_.push_back("continuation " + hex8(c) + " is no instruction inside a function: ignored");
      }
    }
  }

  for (const auto& [e, f] : funcs_) {
    if (fast() && f.insns.size() > kSmallInsns && !has_loop(f)) cold_.insert(e);
    if (cut_kind() && f.aliases.empty() && f.insns.size() > opt_.cut_insns) cut_.insert(e);
  }

  const char* kind = opt_.kind == Kind::Game   ? "game"
                     : opt_.kind == Kind::Bios ? "bios"
                     : opt_.kind == Kind::Shard ? "shard"
                                                : "bios-module";
  size_t regions = 0;
  for (const auto& [e, f] : funcs_) regions += f.aliases.empty() ? 0 : 1;
  o.alias_regions = regions;
  report_ << "tav_codegen " << kGeneratorVersion << " hash " << hex8(kGeneratorHash) << " kind " << kind << "\n";
  report_ << "image " << hex8(img_.base) << " size " << hex8(uint32_t(img_.data.size())) << " entry "
          << hex8(img_.entry) << "\n";
  report_ << "functions " << funcs_.size() << (syms_.empty() ? " (discovered)" : " (from symbols)")
          << ", alias regions " << regions << "\n";
  for (const std::string& n : split_notes_) report_ << n << "\n";
  size_t covered = 0;
  for (const auto& [e, f] : funcs_) {
    covered += f.insns.size() - f.untranslated.size();
    o.untranslated += f.untranslated.size();
    report_ << "F " << hex8(e) << " " << hex8(f.end - f.entry) << " insns " << f.insns.size() << " conts "
            << f.conts.size() << " tables " << f.tables.size() << (is_cold(f) ? " cold" : "");
    if (!f.aliases.empty()) {
      report_ << " aliases";
      for (uint32_t a : f.aliases) report_ << " " << hex8(a);
    }
    report_ << "\n";
    for (const std::string& n : f.notes) report_ << "  " << n << "\n";
    for (uint32_t a : f.untranslated) {
      auto r = f.untranslated_reason.find(a);
      o.untranslated_list.push_back({a, word(a), r != f.untranslated_reason.end() ? r->second : "untranslatable"});
    }
  }
  std::sort(o.untranslated_list.begin(), o.untranslated_list.end(),
            [](const Untranslated& x, const Untranslated& y) { return x.address < y.address; });
  // Every instruction native code hands to the interpreter, and every
  // stretch of the code part that no function reaches: nothing is left out
  // silently.
  for (const Untranslated& u : o.untranslated_list)
    report_ << "interpreted " << hex8(u.address) << " " << hex8(u.word) << " " << u.reason << "\n";
  uint32_t lo = img_.base, hi = code_limit();
  uint32_t gap_start = 0;
  bool in_gap = false;
  auto covered_at = [&](uint32_t a) {
    auto it = funcs_.upper_bound(a);
    if (it == funcs_.begin()) return false;
    --it;
    const Func& f = it->second;
    if (a >= f.end) return false;
    return f.insns.count(a) != 0 || (f.insns.count(a - 4) != 0 && has_delay_slot(at(a - 4).op));
  };
  // The ROM without the images of the RAM copies, then the copies at their
  // RAM addresses.
  auto scan = [&](uint32_t from, uint32_t to, bool rom) {
    for (uint32_t a = from; a < to; a += 4) {
      bool c = covered_at(a) || (rom && in_copy_image(a));
      if (!c && !in_gap) {
        gap_start = a;
        in_gap = true;
      } else if (c && in_gap) {
        o.untranslated_ranges.push_back({gap_start, a});
        in_gap = false;
      }
    }
    if (in_gap) o.untranslated_ranges.push_back({gap_start, to});
    in_gap = false;
  };
  if (kernel_window()) scan(opt_.kernel_ram_lo, opt_.kernel_ram_hi, false);
  if (shell_window()) scan(opt_.shell_ram_lo, opt_.shell_ram_hi, false);
  scan(lo, hi, true);
  for (const auto& [b, e] : o.untranslated_ranges) report_ << "not translated " << hex8(b) << "-" << hex8(e) << "\n";
  report_ << "instructions translated " << covered << ", left to the interpreter " << o.untranslated
          << ", untranslated ranges " << o.untranslated_ranges.size() << "\n";

  // Function files: the hot functions, then the cold ones, in contiguous
  // slices of about the same compile work each, so that parallel compile
  // jobs end together. A function's work is weighed by the text made of it
  // (large functions are cut into pieces of about one size first, so that
  // nothing grows faster than its text): text with its memory accesses out
  // of line (lean) costs kLeanWork percent of the same text with their fast
  // halves inline under the hot options, a cold function kColdWork percent
  // in a cold part and kColdInHotWork percent under the cold options'
  // pragma in a hot part. The hot parts come first and may also take the
  // first cold functions (at kLeanWork where the build has no cold
  // options), so that a small hot class does not leave a job idle: of
  // every count of hot parts and every such boundary the one whose longest
  // part is shortest is taken.
  std::vector<Unit> units;
  for (const bool cold : {false, true})
    for (const auto& [e, f] : funcs_)
      if (is_cold(f) == cold) emit_function(f, units);
  // The part files filled: enough that none holds more than kMaxPartBytes
  // of text, and as many as the files allow with at least the least text
  // of a part each; the rest stay empty.
  size_t text_bytes = 0;
  for (const Unit& u : units) text_bytes += u.text.size();
  const int files = std::max(1, opt_.parts);
  const size_t by_least = opt_.min_part_bytes ? text_bytes / opt_.min_part_bytes : size_t(files);
  const int parts = int(std::clamp<size_t>(std::max((text_bytes + kMaxPartBytes - 1) / kMaxPartBytes, by_least), 1,
                                           size_t(files)));
  // Work of the units before index i compiled hot, and compiled cold.
  std::vector<uint64_t> upto_hot(units.size() + 1, 0), upto_cold(units.size() + 1, 0);
  size_t hot_n = 0;  // units of the hot class (the first ones)
  const bool cold_pragma = fast() && !opt_.cold_options.empty();
  for (size_t i = 0; i < units.size(); ++i) {
    // (A lean function's setting of the lean forms is preprocessor text,
    // shared with its neighbours in its part.)
    const size_t wrap = units[i].lean && fast() ? std::strlen(kLeanBegin) + std::strlen(kLeanEnd) : 0;
    const uint64_t w = std::max<size_t>(1, units[i].text.size() - std::min(wrap, units[i].text.size()));
    const bool cold = units[i].cold;
    const uint64_t hot = w * (units[i].lean ? kLeanWork : 100);
    upto_hot[i + 1] = upto_hot[i] + (cold && cold_pragma ? w * kColdInHotWork : hot);
    upto_cold[i + 1] = upto_cold[i] + (cold ? w * kColdWork : hot);
    if (!cold) hot_n = i + 1;
  }
  int hot_parts = parts;
  size_t split = units.size();  // the first unit of the cold parts
  {
    // Longest part (times parts, so that the compare stays exact) of k hot
    // parts holding [0, s).
    auto longest = [&](int k, size_t s) {
      const uint64_t h = k ? upto_hot[s] * uint64_t(parts) / uint64_t(k) : 0;
      const uint64_t c = k < parts ? (upto_cold.back() - upto_cold[s]) * uint64_t(parts) / uint64_t(parts - k) : 0;
      return std::max(h, c);
    };
    uint64_t best = longest(parts, units.size());
    for (int k = hot_n ? 1 : 0; k < parts; ++k)
      for (size_t s = k ? hot_n : 0; s <= (k ? units.size() : 0); ++s)
        if (longest(k, s) < best) best = longest(k, s), hot_parts = k, split = s;
  }
  // Part p of a range starts at one of the two unit boundaries around its
  // share of the range's work: of the choices the one whose longest part
  // is shortest, so that the compile jobs end together (the nearest
  // boundaries where that ties; each part then holds its share give or
  // take less than the largest unit).
  std::vector<size_t> bounds(size_t(parts) + 1, units.size());
  auto place = [&](const std::vector<uint64_t>& upto, size_t lo, size_t hi, int first, int n) {
    if (n <= 0) return;
    std::vector<std::array<size_t, 2>> at(size_t(n) + 1, std::array<size_t, 2>{lo, lo});
    at[size_t(n)] = {hi, hi};
    for (int p = 1; p < n; ++p) {
      const uint64_t want = upto[lo] + (upto[hi] - upto[lo]) * uint64_t(p) / uint64_t(n);
      size_t i = size_t(std::lower_bound(upto.begin() + lo, upto.begin() + hi + 1, want) - upto.begin());
      i = std::min(i, hi);
      const size_t below = i > lo ? i - 1 : i;
      const bool below_nearer = i > lo && want - upto[i - 1] < upto[i] - want;
      at[size_t(p)] = below_nearer ? std::array<size_t, 2>{below, i} : std::array<size_t, 2>{i, below};
    }
    // Choice m takes the other boundary where its bit p - 1 is set.
    auto bound = [&](unsigned m, int p) { return at[size_t(p)][p > 0 && p < n ? (m >> (p - 1)) & 1u : 0u]; };
    const unsigned choices = n - 1 <= 12 ? 1u << (n - 1) : 1u;
    uint64_t best = ~uint64_t{0};
    unsigned pick = 0;
    for (unsigned m = 0; m < choices; ++m) {
      uint64_t longest = 0;
      bool ordered = true;
      for (int p = 0; p < n && ordered; ++p) {
        ordered = bound(m, p) <= bound(m, p + 1);
        if (ordered) longest = std::max(longest, upto[bound(m, p + 1)] - upto[bound(m, p)]);
      }
      if (ordered && longest < best) best = longest, pick = m;
    }
    for (int p = 0; p <= n; ++p) bounds[size_t(first + p)] = bound(pick, p);
  };
  place(upto_hot, 0, split, 0, hot_parts);
  place(upto_cold, split, units.size(), hot_parts, parts - hot_parts);
  auto cut = [&](int p) -> size_t { return bounds[size_t(p)]; };
  if (fast())
    report_ << "parts " << hot_parts << " hot (" << split - hot_n << " cold functions in them), " << parts - hot_parts
            << " cold\n";
  std::string cold_opts, cold_pragma_args;
  for (const std::string& c : opt_.cold_options) {
    cold_opts += c + "\n";
    cold_pragma_args += (cold_pragma_args.empty() ? "\"" : ", \"") + c + "\"";
  }
  // The preamble every part needs (the helpers, the sites' stubs and
  // macros) is written once, in a header of the kind's own name, which the
  // parts include: it depends on nothing but the kind.
  const std::string header = std::string("tav_prelude_") +
                             (opt_.kind == Kind::Game ? "game" : opt_.kind == Kind::Bios ? "bios"
                              : opt_.kind == Kind::Shard ? "shard" : "bios_module") + ".h";
  o.files.push_back({header, "#pragma once\n" + without_comment_lines(prelude(opt_.kind))});
  const std::string part_head = "// Generated by tav_codegen. Do not edit.\n#include \"" + header + "\"\n\n";
  for (int p = 0; p < files; ++p) {
    size_t b = p < parts ? cut(p) : units.size(), e = p < parts ? std::max(b, cut(p + 1)) : b;
    if (opt_.kind == Kind::Game || opt_.kind == Kind::Bios)
      o.files.push_back({opt_.name + "_part" + std::to_string(p) + ".opt",
                         p < hot_parts || p >= parts ? std::string() : cold_opts});
    if (b == e) {
      // A part with nothing in it: no preamble to compile either.
      o.files.push_back({opt_.name + "_part" + std::to_string(p) + ".cpp",
                         "// Generated by tav_codegen. Do not edit.\n// This part holds no functions.\n"});
      continue;
    }
    std::string text = part_head;
    std::set<uint32_t> decl;
    for (size_t i = b; i < e; ++i) decl.insert(units[i].calls.begin(), units[i].calls.end());
    if (dll()) text += "namespace tav_shard {\n\n";
    for (uint32_t d : decl) {
      text += fn_decl_prefix() + fname(d) + "(CPUState* cpu);\n";
      if (has_direct_entry(d)) text += direct_entry_decl(d) + ";\n";
    }
    for (size_t i = b; i < e; ++i) text += units[i].decls;
    if (!decl.empty()) text += "\n";
    // Cold functions in a hot part (the last ones of its slice) take the
    // cold options from a pragma.
    bool in_pragma = false;
    for (size_t i = b; i < e; ++i) {
      if (cold_pragma && p < hot_parts && units[i].cold && !in_pragma) {
        text += "#pragma GCC push_options\n#pragma GCC optimize(" + cold_pragma_args + ")\n";
        in_pragma = true;
      }
      // Lean functions side by side share one setting of the lean forms.
      const std::string& u = units[i].text;
      const size_t end = std::strlen(kLeanEnd), begin = std::strlen(kLeanBegin);
      if (text.size() >= end && text.compare(text.size() - end, end, kLeanEnd) == 0 && u.compare(0, begin, kLeanBegin) == 0) {
        text.resize(text.size() - end);
        text.append(u, begin, std::string::npos);
      } else {
        text += u;
      }
    }
    if (in_pragma) text += "#pragma GCC pop_options\n";
    if (dll()) text += "}  // namespace tav_shard\n";
    o.files.push_back({opt_.name + "_part" + std::to_string(p) + ".cpp", text});
  }
  for (const std::string& n : cut_notes_) report_ << n << "\n";
  if (opt_.kind == Kind::Game) o.files.push_back({opt_.name + "_dispatch.cpp", game_dispatch()});
  else if (bios_sem()) o.files.push_back({opt_.name + "_dispatch.cpp", bios_dispatch()});
  else {
    // A function whose entry is not translated is neither exported nor
    // listed: the loader then leaves that entry to the interpreter.
    o.files.push_back({opt_.name + "_dispatch.cpp", shard_exports(opt_, [&] {
                         std::vector<std::pair<uint32_t, std::string>> v;
                         for (const auto& [e, f] : funcs_)
                           if (!is_untranslated(f, e)) v.push_back({e, fname(e)});
                         return v;
                       }())});
    o.files.push_back({opt_.name + ".ranges", shard_manifest()});
  }
  o.functions = funcs_.size();
  o.report = report_.str();
  return o;
}

Output generate(const Image& image, const std::vector<Symbol>& symbols, const Options& options) {
  Generator g(image, symbols, options);
  return g.run();
}

}  // namespace codegen
