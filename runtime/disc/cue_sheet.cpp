// Cue sheet parser.
//
// Keywords are matched as the first word of a line, in any letter case, so a
// REM, TITLE or CDTEXTFILE line that merely mentions FILE is not a FILE line.
// Numbers saturate instead of overflowing; times beyond any disc are kept as
// large values and refused by the image reader's layout.
#include "disc/cue_sheet.h"

#include <cctype>
#include <climits>
#include <cstring>
#include <system_error>

#include "disc_file.h"

namespace fs = std::filesystem;

namespace TavrunV4 {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == '\n'; }

// Changes a to z only, byte for byte, so the result is as long as the input and an offset found in
// it also holds in the original string.
std::string upper_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// A cursor over one upper-cased line that reads like scanf: "%d" skips
// whitespace and takes an optional sign and digits.
struct Scan {
  const std::string& s;
  size_t p = 0;

  void skip_ws() {
    while (p < s.size() && is_space(s[p])) ++p;
  }
  bool literal(const char* word) {
    const size_t n = std::strlen(word);
    if (s.compare(p, n, word) != 0) return false;
    p += n;
    return true;
  }
  bool keyword(const char* word) {
    skip_ws();
    return literal(word);
  }
  bool integer(int64_t* out) {
    skip_ws();
    bool neg = false;
    // The sign is consumed even when no digit follows, so a failed call can leave p advanced.
    if (p < s.size() && (s[p] == '+' || s[p] == '-')) neg = s[p++] == '-';
    if (p >= s.size() || !std::isdigit(static_cast<unsigned char>(s[p]))) return false;
    int64_t v = 0;
    while (p < s.size() && std::isdigit(static_cast<unsigned char>(s[p]))) {
      // From 2^40 on, further digits are consumed but no longer change v. A ':' after them is
      // still found, and time() can multiply by 4500 without overflowing 64 bits.
      if (v < (int64_t{1} << 40)) v = v * 10 + (s[p] - '0');
      ++p;
    }
    *out = neg ? -v : v;
    return true;
  }
  bool word(std::string* out, size_t max_len) {
    skip_ws();
    const size_t b = p;
    while (p < s.size() && !is_space(s[p]) && p - b < max_len) ++p;
    if (p == b) return false;
    *out = s.substr(b, p - b);
    return true;
  }
  // mm:ss:ff, each field as "%d".
  bool time(int32_t* sectors) {
    int64_t mm, ss, ff;
    if (!integer(&mm) || !literal(":") || !integer(&ss) || !literal(":") || !integer(&ff)) return false;
    // 00:02:00 gives (0 * 60 + 2) * 75 + 0 = 150 sectors. Seconds and frames are not
    // range-checked, so 00:00:150 gives 150 as well.
    const int64_t v = (mm * 60 + ss) * 75 + ff;
    *sectors = static_cast<int32_t>(v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : v));
    return true;
  }
};

int32_t clamp_i32(int64_t v) {
  return static_cast<int32_t>(v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : v));
}

// The first whitespace-separated word at or after pos.
bool next_word(const std::string& s, size_t pos, size_t* begin, size_t* end) {
  while (pos < s.size() && is_space(s[pos])) ++pos;
  if (pos >= s.size()) return false;
  size_t e = pos;
  while (e < s.size() && !is_space(s[e])) ++e;
  *begin = pos;
  *end = e;
  return true;
}

bool is_network_or_absolute(const std::string& n) {
  if (n.empty()) return false;
  if (n[0] == '/' || n[0] == '\\') return true;
  // A drive letter (C:...) names a place outside the folder as well.
  return n.size() >= 2 && std::isalpha(static_cast<unsigned char>(n[0])) && n[1] == ':';
}

// The file a name resolves to must lie inside the cue's folder once every
// link on the way is followed: a link in the folder (or a linked
// sub-folder) may not lead to a file elsewhere. Empty when it leaves.
fs::path inside_cue_folder(const fs::path& folder, const fs::path& candidate) {
  std::error_code ec;
  const fs::path root = fs::weakly_canonical(folder.empty() ? fs::path(".") : folder, ec);
  if (ec) return {};
  // weakly_canonical resolves the part of the path that exists and keeps the rest, so a missing
  // file is not an error in itself.
  const fs::path real = fs::weakly_canonical(candidate, ec);
  if (ec) return {};
  // With root /d/cue, /d/cue/a.bin becomes a.bin, while /d/b.bin becomes ../b.bin and is refused.
  // Comparing by component also keeps /d/cue2 out, which a text prefix test would let in.
  const fs::path rel = real.lexically_relative(root);
  if (rel.empty() || *rel.begin() == ".." || rel.is_absolute()) return {};
  return candidate;
}

}  // namespace

// One non-binary or missing file spoils the whole sheet. Tracks are not looked at, so a sheet
// without any can still pass.
bool CueSheet::usable() const {
  if (!opened || files.empty()) return false;
  for (const CueFileRef& f : files)
    if (!f.binary || !f.exists) return false;
  return true;
}

bool CueSheet::has_non_binary_file() const {
  for (const CueFileRef& f : files)
    if (!f.binary) return true;
  return false;
}

// Gives 0 when there is no data track too, so the result alone does not tell that case from a data
// track in the first file.
uint64_t CueSheet::data_file_index() const {
  for (const CueTrack& t : tracks)
    if (!t.audio && t.file_index < files.size()) return t.file_index;
  return 0;
}

fs::path resolve_cue_relative_file(const fs::path& folder, const std::string& name, bool* link_leads_outside) {
  if (link_leads_outside) *link_leads_outside = false;
  std::string n = name;
  for (char& c : n)
    if (c == '\\') c = '/';
  if (n.empty() || is_network_or_absolute(name)) return {};
  const fs::path rel(n);
  // A ".." component is refused even where it would lead back inside, as in a/../b.bin. A name
  // such as a..bin passes, because whole components are compared.
  for (const fs::path& part : rel)
    if (part == "..") return {};
  const fs::path candidate = folder / rel;
  // The name itself stays in the folder (checked above), so leaving it
  // from here on is the doing of a link.
  const auto inside = [&](const fs::path& p) {
    fs::path r = inside_cue_folder(folder, p);
    if (r.empty() && link_leads_outside) *link_leads_outside = true;
    return r;
  };
  std::error_code ec;
  // symlink_status looks at the link itself, so a dangling link counts as present and the search
  // by letter case below is not tried for it.
  if (fs::exists(fs::symlink_status(candidate, ec))) return inside(candidate);
  const fs::path parent = candidate.parent_path();
  const std::string want = upper_ascii(candidate.filename().string());
  if (fs::is_directory(parent, ec)) {
    fs::directory_iterator it(parent, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      const std::string have = it->path().filename().string();
      // Only the last component is matched without regard to case; sub-folders must be spelled as
      // on disk. If several entries differ only in case, the first one the directory listing
      // yields wins.
      if (have.size() == want.size() && upper_ascii(have) == want) return inside(it->path());
    }
  }
  return inside(candidate);
}

bool path_has_extension_ci(const fs::path& path, const char* ext) {
  if (!ext) return false;
  const std::string e = path.extension().string();
  // extension() includes the dot, so ext has to be given as ".cue", not "cue".
  return e.size() == std::strlen(ext) && upper_ascii(e) == upper_ascii(ext);
}

CueSheet parse_cue_sheet(const fs::path& cue) {
  CueSheet sheet;
  PS1::DiscFile file;
  if (!file.open(cue) || file.size() > kCueMaxBytes) return sheet;
  std::string text(static_cast<size_t>(file.size()), '\0');
  // A short read trims the text to the bytes that arrived, and those are still parsed.
  text.resize(file.read_at(0, text.data(), text.size()));
  sheet.opened = true;
  const fs::path folder = cue.parent_path();

  // pending is the track number still waiting for its INDEX 01, committed the one whose INDEX 01
  // came last; -1 means none. PREGAP and INDEX need a pending track, POSTGAP a committed one.
  int32_t pending = -1, committed = -1;
  bool audio = false, has00 = false;
  int32_t sector_size = 0, index00 = 0, pregap = 0;

  size_t pos = 0;
  while (pos < text.size()) {
    size_t eol = text.find('\n', pos);
    if (eol == std::string::npos) eol = text.size();
    std::string line = text.substr(pos, eol - pos);
    pos = eol + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Keywords are matched in U, but file names are cut from line at the same offsets so that they
    // keep their letter case.
    const std::string U = upper_ascii(line);

    size_t wb, we;
    if (next_word(U, 0, &wb, &we) && U.compare(wb, 4, "FILE") == 0 &&
        (wb + 4 == U.size() || is_space(U[wb + 4]) || U[wb + 4] == '"')) {
      const size_t k = wb + 4;
      CueFileRef ref;
      bool added = false;
      const size_t q = line.find('"', k);
      size_t type_from = std::string::npos;
      // A quoted name may hold spaces; an unquoted one ends at the first whitespace. An empty or
      // unclosed quoted name adds no file.
      if (q != std::string::npos) {
        const size_t q2 = line.find('"', q + 1);
        if (q2 != std::string::npos && q2 > q + 1) {
          ref.name = line.substr(q + 1, q2 - q - 1);
          type_from = q2 + 1;
          added = true;
        }
      } else if (next_word(line, k, &wb, &we)) {
        ref.name = line.substr(wb, we - wb);
        type_from = we;
        added = true;
      }
      if (added && sheet.files.size() < kCueMaxFiles) {
        size_t tb, te;
        if (next_word(line, type_from, &tb, &te) && te - tb == 6 && upper_ascii(line.substr(tb, 6)) == "BINARY")
          ref.binary = true;
        ref.resolved = resolve_cue_relative_file(folder, ref.name, &ref.link_leads_outside);
        ref.exists = !ref.resolved.empty() && PS1::disc_path_kind(ref.resolved) == 1;
        sheet.files.push_back(std::move(ref));
      }
      // Runs even when no file was added. INDEX lines after a FILE line are ignored until a new
      // TRACK line sets pending.
      pending = committed = -1;
      has00 = false;
      index00 = pregap = 0;
      continue;
    }

    Scan sc{U};
    int64_t num;
    std::string mode;
    if (sc.keyword("TRACK") && sc.integer(&num) && sc.word(&mode, 31)) {
      pending = clamp_i32(num);
      audio = mode.find("AUDIO") != std::string::npos;
      sector_size = 0;
      if (audio) {
        sector_size = 2352;
      } else if (const size_t slash = mode.find('/'); slash != std::string::npos) {
        // MODE2/2352 is scanned from just after the slash and gives 2352. A missing size or one
        // outside the three accepted leaves sector_size at 0.
        Scan ms{mode, slash + 1};
        int64_t sz;
        if (ms.integer(&sz) && (sz == 2048 || sz == 2336 || sz == 2352)) sector_size = static_cast<int32_t>(sz);
      }
      has00 = false;
      index00 = pregap = 0;
      committed = -1;
      continue;
    }
    // A failed attempt may have moved the cursor past whitespace, a keyword or a number, so each
    // keyword is tried from the start of the line.
    sc.p = 0;
    int32_t t;
    if (sc.keyword("PREGAP") && sc.time(&t)) {
      if (pending > 0) pregap = t;
      continue;
    }
    sc.p = 0;
    if (sc.keyword("POSTGAP") && sc.time(&t)) {
      // The number check matters once the track list is full: committed then names a track that
      // was not stored, and its postgap must not land on the last stored one.
      if (committed >= 0 && !sheet.tracks.empty() && sheet.tracks.back().number == committed)
        sheet.tracks.back().postgap = t;
      continue;
    }
    sc.p = 0;
    if (sc.keyword("INDEX") && sc.integer(&num) && sc.time(&t)) {
      // A track number of 0 or below never becomes a track. The check for files also keeps
      // files.size() - 1 below from wrapping.
      if (pending <= 0 || sheet.files.empty()) continue;
      if (num == 0) {
        has00 = true;
        index00 = t;
      } else if (num == 1) {
        if (sheet.tracks.size() < kCueMaxTracks) {
          CueTrack tr;
          tr.number = pending;
          tr.audio = audio;
          tr.file_index = sheet.files.size() - 1;
          tr.index01 = t;
          tr.index00 = index00;
          tr.has_index00 = has00;
          tr.pregap = pregap;
          tr.sector_size = sector_size;
          sheet.tracks.push_back(tr);
        }
        committed = pending;
        // Clearing pending makes a second INDEX 01 under the same TRACK line a no-op. Index
        // numbers other than 0 and 1 are skipped.
        pending = -1;
      }
      continue;
    }
  }
  return sheet;
}

}  // namespace TavrunV4
