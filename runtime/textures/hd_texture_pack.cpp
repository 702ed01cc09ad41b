// The Beetle-layout pack: finding the image folder, indexing its numeric
// PNGs by entry key, the Hashes.ini labels, the identity of the key set and
// the two hash functions that make the keys.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <system_error>

#include "base/crc32.h"
#include "base/files.h"
#include "config/env_switches.h"
#include "hd_texture_internal.h"

namespace fs = std::filesystem;

// hd_texture_crc32_words_le walks the 16-bit words as plain bytes, low byte first. With the other
// byte order the same words would give other CRCs, and the keys taken from the file names would no
// longer match.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the CRC reads VRAM words in memory order");

namespace {

constexpr size_t kHashesIniMax = 1u << 20;  // labels only; a bigger file is not read

void put_error(char* error, size_t size, const char* text) {
  if (error && size) std::snprintf(error, size, "%s", text);
}

// Takes 1 to 8 hex digits in either case, so the value fits 32 bits without a range check; "1f"
// gives 1, then (1 << 4) | 15 = 31. *out is written only on success.
bool hex_field(const std::string& s, uint32_t* out) {
  if (s.empty() || s.size() > 8) return false;
  uint32_t v = 0;
  for (char c : s) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return false;
    v = (v << 4) | static_cast<uint32_t>(d);
  }
  *out = v;
  return true;
}

std::string lower(std::string s) {
  // The cast to unsigned char matters: std::tolower is undefined for negative values, which a
  // plain char can hold for bytes above 127.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Splits "texture-palette" at its one dash. "1a2b-index" gives 0x1A2B with kHdPaletteIndex,
// "1a2b-30" gives 0x1A2B with 0x30, while "1-2-3", "-5" and "5-" are refused. Both outputs stay
// untouched on failure.
bool parse_key(const std::string& text, uint32_t* tex, uint32_t* pal) {
  const size_t dash = text.find('-');
  if (dash == std::string::npos || text.find('-', dash + 1) != std::string::npos) return false;
  const std::string before = text.substr(0, dash);
  // Lowered so that "INDEX" matches below; the texture half needs no lowering because hex_field
  // takes both cases.
  const std::string after = lower(text.substr(dash + 1));
  uint32_t t = 0, p = 0;
  if (!hex_field(before, &t)) return false;
  if (after == "index") {
    p = kHdPaletteIndex;
  } else if (!hex_field(after, &p)) {
    return false;
  }
  *tex = t;
  *pal = p;
  return true;
}

bool parse_png_filename(const fs::path& path, uint32_t* tex, uint32_t* pal) {
  const std::string name = path.filename().string();
  // The size test comes first so that the substr offset can't underflow, and it also refuses a
  // bare ".png".
  if (name.size() <= 4 || lower(name.substr(name.size() - 4)) != ".png") return false;
  return parse_key(name.substr(0, name.size() - 4), tex, pal);
}

std::string trim(const std::string& s) {
  const char* ws = " \t\n\v\f\r";
  const size_t a = s.find_first_not_of(ws);
  if (a == std::string::npos) return std::string();
  const size_t b = s.find_last_not_of(ws);
  return s.substr(a, b - a + 1);
}

// Labels are optional, so every failure here yields an empty or shorter map and never fails the
// pack. A line that doesn't parse is skipped by itself.
std::map<uint64_t, std::string> parse_hashes_ini(const fs::path& path) {
  std::map<uint64_t, std::string> labels;
  if (path.empty()) return labels;
  std::vector<uint8_t> bytes;
  bool more = false;
  if (psx::read_file_head(path, kHashesIniMax, &bytes, &more, nullptr) != 0 || more) return labels;
  const std::string text(bytes.begin(), bytes.end());
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    // For a last line without a newline this sets pos to one past the size, which ends the loop.
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    line = trim(line);
    if (line.empty() || line[0] == '#' || line[0] == '[') continue;
    // Splits at the first '=', so a label may itself contain '='.
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    uint32_t t = 0, p = 0;
    if (!parse_key(trim(line.substr(0, eq)), &t, &p)) continue;
    const std::string label = trim(line.substr(eq + 1));
    if (label.empty()) continue;
    // Assignment, not insertion: when a key is listed twice, the later line wins.
    labels[hd_tex::entry_key(t, p)] = label;
  }
  return labels;
}

// Whether p lies at or below root (both canonical).
bool under(const fs::path& p, const fs::path& root) {
  auto r = root.begin(), q = p.begin();
  for (; r != root.end(); ++r, ++q) {
    // Compares whole path components, so /packs/ab is not taken to lie under /packs/a as a string
    // prefix test would have it. The end test must come before q is dereferenced, for a p shorter
    // than root.
    if (q == p.end() || *q != *r) return false;
  }
  return true;
}

// A regular file (or a directory) by the entry's cached type, or by the
// followed status for a link or an unknown type. A link must resolve under
// the pack root: a pack never reaches files outside itself.
bool is_kind_inside(const fs::directory_entry& e, const fs::path& canon_root, bool (*kind)(fs::file_status)) {
  std::error_code ec;
  const fs::file_status st = e.symlink_status(ec);
  if (ec) return false;
  if (kind(st)) return true;
  // Only links and unknown types go on to the slower followed status and canonical path; anything
  // else is already known to be of the wrong kind.
  if (!fs::is_symlink(st) && st.type() != fs::file_type::unknown) return false;
  if (!kind(e.status(ec)) || ec) return false;
  const fs::path target = fs::canonical(e.path(), ec);
  return !ec && under(target, canon_root);
}
bool is_regular_inside(const fs::directory_entry& e, const fs::path& canon_root) {
  return is_kind_inside(e, canon_root, [](fs::file_status st) { return fs::is_regular_file(st); });
}
bool is_directory_inside(const fs::directory_entry& e, const fs::path& canon_root) {
  return is_kind_inside(e, canon_root, [](fs::file_status st) { return fs::is_directory(st); });
}

// The Hashes.ini of a folder (the name matched without regard to case,
// the exact spelling first); empty when there is none.
fs::path find_hashes_ini(const fs::path& dir, const fs::path& canon_root) {
  std::error_code ec;
  const fs::path exact = dir / "Hashes.ini";
  if (fs::is_regular_file(exact, ec)) return exact;
  fs::directory_iterator it(dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    if (lower(it->path().filename().string()) == "hashes.ini" && is_regular_inside(*it, canon_root))
      return it->path();
  }
  return fs::path();
}

// Hashes the set of keys, not their order: the sort makes the result independent of how they were
// gathered. Each key goes in low byte first, so 0x0000000100000002 feeds 02 00 00 00 01 00 00 00,
// palette half before texture half.
uint32_t fnv1a_keys(std::vector<uint64_t> keys) {
  std::sort(keys.begin(), keys.end());
  uint32_t v = 0x811C9DC5u;
  for (uint64_t k : keys) {
    for (int b = 0; b < 8; ++b) v = (v ^ static_cast<uint32_t>((k >> (8 * b)) & 0xFF)) * 16777619u;
  }
  return v;
}

// Accepts two layouts: a root that holds numeric PNGs itself, or a root with a Hashes.ini and one
// *-texture-replacements folder. Then it indexes the PNGs by key. *out_pack is set only at the
// very end, so each early return leaves it as the caller set it.
int create_pack(const char* root_arg, HdTexturePack** out_pack, char* error, size_t error_size) {
  std::string root_text = root_arg ? root_arg : "";
  if (root_text.empty()) {
    const char* env = psx_env_value(PSX_ENV_HD_TEXTURE_ROOT);
    if (env) root_text = env;
  }
  if (root_text.empty()) {
    put_error(error, error_size, "HD asset root is unset (TAVRUN_HD_TEXTURE_ROOT)");
    return 0;
  }
  std::error_code ec;
  fs::path root = fs::absolute(fs::path(root_text), ec);
  if (ec || !fs::is_directory(root, ec)) {
    put_error(error, error_size, "HD asset root is not a directory");
    return 0;
  }
  root = root.lexically_normal();
  // A trailing slash survives normalization as an empty file name: "/a/b/" becomes "/a/b" here.
  // Without this, parent_path() would give the folder itself and the search in the parent below
  // would look in the wrong place. A bare "/" is kept.
  if (!root.has_filename() && root.has_parent_path() && root != root.root_path()) root = root.parent_path();
  const fs::path canon_root = fs::canonical(root, ec);
  if (ec) {
    put_error(error, error_size, "HD asset root is not a directory");
    return 0;
  }
  uint32_t t = 0, p = 0;
  fs::path replacement_dir;
  fs::path hashes;
  bool root_has_png = false;
  {
    fs::directory_iterator it(root, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      // One numeric PNG is enough to choose the layout; t and p are scratch here and are parsed
      // again for the index.
      if (is_regular_inside(*it, canon_root) && parse_png_filename(it->path(), &t, &p)) {
        root_has_png = true;
        break;
      }
    }
  }
  if (root_has_png) {
    replacement_dir = root;
    hashes = find_hashes_ini(root, canon_root);
    // In this layout the labels may sit beside the image folder, and having none is no error. In
    // the other layout a Hashes.ini is required.
    if (hashes.empty() && root.has_parent_path()) hashes = find_hashes_ini(root.parent_path(), root.parent_path());
  } else {
    hashes = find_hashes_ini(root, canon_root);
    if (hashes.empty()) {
      put_error(error, error_size, "no numeric PNGs or Hashes.ini + replacement directory found");
      return 0;
    }
    std::vector<fs::path> dirs;
    fs::directory_iterator it(root, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      const std::string name = lower(it->path().filename().string());
      const std::string tail = "-texture-replacements";
      // A suffix match on the lowered name, so "Game-Texture-Replacements" counts. The size test
      // keeps the compare offset from underflowing.
      if (name.size() >= tail.size() && name.compare(name.size() - tail.size(), tail.size(), tail) == 0 &&
          is_directory_inside(*it, canon_root))
        dirs.push_back(it->path());
    }
    if (dirs.size() != 1) {
      put_error(error, error_size, "pack root must contain exactly one *-texture-replacements directory");
      return 0;
    }
    replacement_dir = dirs[0].lexically_normal();
  }
  // Held by a unique_ptr until the release at the end, so the error returns and exceptions below
  // free the half-built pack.
  std::unique_ptr<HdTexturePack> pack(new HdTexturePack());
  pack->root = root.string();
  pack->replacement_dir = replacement_dir.string();
  const std::map<uint64_t, std::string> labels = parse_hashes_ini(hashes);
  pack->hash_labels = labels.size();
  std::vector<fs::path> files;
  {
    fs::directory_iterator it(replacement_dir, ec), end;
    if (ec) {
      put_error(error, error_size, "failed to scan replacement directory");
      return 0;
    }
    for (; it != end; it.increment(ec)) {
      if (ec) break;
      if (is_regular_inside(*it, canon_root) && parse_png_filename(it->path(), &t, &p)) files.push_back(it->path());
    }
    // A failed increment also turns the iterator into the end iterator, which leaves the loop
    // normally. Only this test tells a broken scan from a finished one, so a partly read folder
    // never becomes a pack.
    if (ec) {
      put_error(error, error_size, "failed to scan replacement directory");
      return 0;
    }
  }
  if (files.empty()) {
    put_error(error, error_size, "replacement directory has no numeric PNGs");
    return 0;
  }
  // Directory order is unspecified. Sorting makes the file that is kept for a repeated key the
  // same on each run.
  std::sort(files.begin(), files.end());
  std::vector<uint64_t> keys;
  for (const fs::path& f : files) {
    parse_png_filename(f, &t, &p);
    ++pack->png_files;
    const uint64_t key = hd_tex::entry_key(t, p);
    auto found = pack->entries.find(key);
    if (found != pack->entries.end()) {
      // Different names can give one key, such as "1-2.png" and "01-2.png". The key is counted
      // once however many files share it: five files, three of them with one key, give png_files
      // 5, three entries and ambiguous_keys 1. The record stays in the map so that lookups can
      // report the clash.
      if (!found->second.ambiguous) ++pack->ambiguous_keys;
      found->second.ambiguous = true;
      continue;
    }
    hd_tex::EntryRecord e;
    e.texture_crc = t;
    e.palette_crc = p;
    e.path = f.lexically_normal().string();
    auto label = labels.find(key);
    if (label != labels.end()) e.label = label->second;
    pack->entries.emplace(key, std::move(e));
    // Ambiguous keys stay in this set too, so an upload with such a CRC still becomes a candidate
    // and the match can answer 2 instead of 0.
    pack->texture_crcs.insert(t);
    keys.push_back(key);
  }
  pack->identity = fnv1a_keys(std::move(keys));
  // Zero is what hd_texture_pack_identity returns for a null pack, so a real pack must not have
  // it.
  if (pack->identity == 0) pack->identity = 1;
  *out_pack = pack.release();
  return 1;
}

}  // namespace

// Either output may be null, for a caller that only wants to know whether the text is a valid key.
// On failure neither is written.
int hd_texture_parse_key_text(const char* text, uint32_t* texture_crc, uint32_t* palette_crc) {
  if (!text) return 0;
  uint32_t t = 0, p = 0;
  if (!parse_key(text, &t, &p)) return 0;
  if (texture_crc) *texture_crc = t;
  if (palette_crc) *palette_crc = p;
  return 1;
}

int hd_texture_pack_create(const char* root, HdTexturePack** out_pack, char* error, size_t error_size) {
  if (error && error_size) error[0] = 0;
  if (!out_pack) {
    put_error(error, error_size, "out_pack is null");
    return 0;
  }
  *out_pack = nullptr;
  // Path and string work can throw; the exception ends here as an error text and a 0 result, with
  // *out_pack null.
  try {
    return create_pack(root, out_pack, error, error_size);
  } catch (const std::exception& e) {
    put_error(error, error_size, e.what());
    return 0;
  }
}

void hd_texture_pack_destroy(HdTexturePack* pack) { delete pack; }

void hd_texture_pack_get_info(const HdTexturePack* pack, HdTexturePackInfo* out) {
  if (!out) return;
  *out = HdTexturePackInfo{};
  if (!pack) return;
  out->root = pack->root.c_str();
  out->replacement_dir = pack->replacement_dir.c_str();
  out->png_files = pack->png_files;
  // Counts only usable keys: with three entries of which one is ambiguous, this is 2.
  out->replacements = pack->entries.size() - pack->ambiguous_keys;
  out->ambiguous = pack->ambiguous_keys;
  out->hash_labels = pack->hash_labels;
}

// Returns -1 for a null pack, 0 for an unknown key, 2 for an ambiguous one and 1 for a hit; *out
// is filled only for 1 and cleared otherwise. The key is taken literally, with no fallback to the
// "index" palette as in hd_texture_pack_match.
int hd_texture_pack_lookup(const HdTexturePack* pack, uint32_t texture_crc, uint32_t palette_crc,
                           HdTextureLookup* out) {
  if (out) *out = HdTextureLookup{};
  if (!pack) return -1;
  auto it = pack->entries.find(hd_tex::entry_key(texture_crc, palette_crc));
  if (it == pack->entries.end()) return 0;
  if (it->second.ambiguous) return 2;
  if (out) {
    out->texture_crc = it->second.texture_crc;
    out->palette_crc = it->second.palette_crc;
    out->path = it->second.path.c_str();
    out->label = it->second.label.c_str();
  }
  return 1;
}

int hd_texture_pack_has_texture(const HdTexturePack* pack, uint32_t texture_crc) {
  return pack && pack->texture_crcs.count(texture_crc) ? 1 : 0;
}

uint32_t hd_texture_pack_identity(const HdTexturePack* pack) { return pack ? pack->identity : 0; }

uint32_t hd_texture_crc32_words_le(const uint16_t* words, size_t count) {
  if (!words || count == 0) return 0;
  uint32_t crc = 0xFFFFFFFFu;
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(words);
  size_t left = count * 2;
  while (left) {
    // The length is handed over as 32 bits, so larger input goes in pieces of at most 1 GiB. The
    // running value carries over between pieces, and the final inversion is applied once, after
    // the last.
    const uint32_t n = left > 0x40000000u ? 0x40000000u : static_cast<uint32_t>(left);
    crc = crc32_update(crc, bytes, n);
    bytes += n;
    left -= n;
  }
  return crc ^ 0xFFFFFFFFu;
}

// The CRC of the palette a draw uses: 16 words in mode 0, 256 in mode 1, and 0 for other modes or
// a VRAM smaller than 1024 x 512 words.
uint32_t hd_texture_hash_clut(const uint16_t* vram, size_t vram_words, uint16_t clut_x, uint16_t clut_y, uint8_t mode) {
  if (!vram || vram_words < 524288 || mode > 1) return 0;
  const unsigned n = mode == 0 ? 16 : 256;
  uint16_t words[256];
  const size_t row = static_cast<size_t>(clut_y & 511) * 1024;
  // The column wraps within the same row: from clut_x 1020, 16 entries come from columns
  // 1020..1023 and then 0..11.
  for (unsigned i = 0; i < n; ++i) words[i] = vram[row + ((clut_x + i) & 1023)];
  return hd_texture_crc32_words_le(words, n);
}
