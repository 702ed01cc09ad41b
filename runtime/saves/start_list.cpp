// The start list of states and replays (saves/start_list.h).
//
// State files: "<saves>/<token>/state_<PC>[_disc<N>]_slot<NN>.pst" for the
// tokens "scph1001" and "openbios"; the state image begins with the 36-byte
// "BXSP" header whose u32 at offset 16 is the build hash; the thumbnail is
// the same path with ".thumb" ("PSTH", u32 width, u32 height, pixels).
// Quick saves and states of a mod plan ("_mods_") have other names and are
// never listed.
//
// Replay files ("<saves>/replays/*.psxrpl", little-endian): magic
// "KWZNVE3\0", version 3, frame record size 12, frame count 1..1,000,000,
// a reserved 0, metadata size 4..16 MiB (a multiple of 4), the metadata
// entries (u32 tag, u32 length, data padded to 4) filling it exactly, then
// the frame records; the file is exactly that long. This build reads the
// header and metadata only.
#include "saves/start_list.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kReplayVersion = 3;
constexpr uint32_t kFrameRecordBytes = 12;
constexpr uint32_t kMaxFrames = 1000000;
constexpr uint32_t kMaxMetadata = 16u << 20;
constexpr uint32_t kReplayHeader = 28;
constexpr uint32_t kStateHeader = 36;
constexpr uint32_t kThumbHeader = 12;
constexpr uint32_t kMaxThumbSide = 512;
constexpr uint32_t kMaxReplayThumbSide = 256;
constexpr size_t kHashFileHead = 2047;
constexpr size_t kTextHead = 1024;

const char* const kTokens[] = {"scph1001", "openbios"};
// Index 0 is the state slot and index 1 the replay path; g_set_by_us and the var array of
// PsxStartFromVars use the same order.
const char* const kVarNames[2] = {"PSX_LOAD_SLOT", "PSX_REPLAY_FILE"};
// Remembers which variables psx_start_from_apply has set, so that a variable merely inherited from
// the environment is not removed.
bool g_set_by_us[2] = {false, false};

// Each byte is widened to uint32_t before the shift, as a byte of 0x80 or more shifted by 24 would
// not fit an int. The result does not depend on the host's byte order.
uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

template <size_t N>
void copy_text(char (&dst)[N], const std::string& src) {
  const size_t n = std::min(src.size(), N - 1);
  std::memcpy(dst, src.data(), n);
  dst[n] = 0;
}

// The names of the regular files of a folder (a link counts when its
// target is a regular file); what was listed before a read error stays.
std::vector<std::string> files_of(const fs::path& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  // A missing folder sets ec, so the loop is not entered and the list is empty. The error_code
  // forms keep these steps from reporting file errors by exception.
  fs::directory_iterator it(folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    // A separate error code, so that one unreadable entry is skipped without ending the listing.
    std::error_code sec;
    if (fs::is_regular_file(it->status(sec))) out.push_back(it->path().filename().string());
  }
  return out;
}

// Size and modification time of a regular file; false when it has none.
bool stat_file(const std::string& path, uint64_t* size, int64_t* mtime) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  *size = static_cast<uint64_t>(st.st_size);
  *mtime = static_cast<int64_t>(st.st_mtime);
  return true;
}

// Reads exactly n bytes at the start of the file.
bool read_head(const std::string& path, uint8_t* buf, size_t n) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  const size_t got = std::fread(buf, 1, n, f);
  std::fclose(f);
  // A file shorter than n fails here, so callers may decode the whole buffer after a true result.
  return got == n;
}

bool codegen_hash_in(const std::string& path, uint32_t* out) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  // One byte more than is read, for the zero that strstr and sscanf need.
  char text[kHashFileHead + 1];
  const size_t n = std::fread(text, 1, kHashFileHead, f);
  std::fclose(f);
  text[n] = 0;
  static const char kWord[] = "PSX_OVERLAY_CODEGEN_HASH";
  for (const char* p = std::strstr(text, kWord); p; p = std::strstr(p + 1, kWord)) {
    const char* q = p + sizeof kWord - 1;
    // The word must be followed by a blank, which passes over longer names that merely begin with
    // it, such as one ending in _HASH_H.
    if (*q != ' ' && *q != '\t') continue;
    unsigned v = 0;
    int used = 0;
    // %x takes an optional 0x, and used also counts the blanks before the number: " 0x1A2B" gives
    // 0x1A2B with used 7, while " 5" has used 2 and is passed over.
    if (std::sscanf(q, "%x%n", &v, &used) == 1 && used > 2) {
      *out = v;
      return true;
    }
  }
  return false;
}

// A state file name: 1 with pc, disc and slot; 0 when it is none.
bool parse_state_name(const std::string& name, uint32_t* pc, int* disc, int* slot) {
  unsigned p = 0;
  int d = 0, s = 0, used = -1;
  // %n is stored only when the scan got past ".pst", so used stays -1 for a name cut short, and
  // comparing it with the length refuses trailing text. "state_80010000_disc1_slot03.pst" gives pc
  // 0x80010000, disc 1, slot 3 and used 31.
  if (std::sscanf(name.c_str(), "state_%8X_disc%d_slot%2d.pst%n", &p, &d, &s, &used) == 3 &&
      used == static_cast<int>(name.size())) {
    // Disc 0 is kept for names without a disc part, so "_disc0" is refused.
    if (d <= 0) return false;
  } else {
    // The first scan may have stored some values before it failed, so they are reset for the form
    // without a disc.
    used = -1;
    d = 0;
    if (std::sscanf(name.c_str(), "state_%8X_slot%2d.pst%n", &p, &s, &used) != 2 ||
        used != static_cast<int>(name.size()))
      return false;
  }
  // Slots count from 0 in the name; %2d would also read "-1", which the lower bound refuses.
  if (s < 0 || s > 11) return false;
  *pc = p;
  *disc = d;
  *slot = s;
  return true;
}

// A state file that passed the name and header checks; token is an index into kTokens.
struct StateFile {
  int token = 0;
  uint32_t pc = 0;
  int disc = 0, slot = 0;
  int64_t mtime = 0;
  std::string path;
  uint32_t build_hash = 0;
};

// Newest first, with equal times ordered by path, so the result does not depend on the order in
// which the folder lists its files.
bool newer(const LauncherStartEntry& a, const LauncherStartEntry& b) {
  if (a.time != b.time) return a.time > b.time;
  return std::strcmp(a.path, b.path) < 0;
}

// Leaves the entry untouched unless all checks pass, so a missing or bad thumbnail does not remove
// the state from the list. The 4 characters cut off are ".pst", which parse_state_name has made
// sure of.
void thumbnail_of(const std::string& state_path, LauncherStartEntry* e) {
  const std::string thumb = state_path.substr(0, state_path.size() - 4) + ".thumb";
  uint8_t head[kThumbHeader];
  uint64_t size = 0;
  int64_t mtime = 0;
  if (!stat_file(thumb, &size, &mtime) || !read_head(thumb, head, sizeof head)) return;
  const uint32_t w = le32(head + 4), h = le32(head + 8);
  if (std::memcmp(head, "PSTH", 4) != 0 || w < 1 || w > kMaxThumbSide || h < 1 || h > kMaxThumbSide) return;
  // The file may be longer than the pixels need but not shorter: 64 x 48 needs 12 + 12,288 =
  // 12,300 bytes. A path that does not fit is left out, since a cut one would name another file.
  if (size < kThumbHeader + 4ull * w * h || thumb.size() >= sizeof e->thumb_path) return;
  copy_text(e->thumb_path, thumb);
  e->thumb_offset = kThumbHeader;
  e->thumb_width = w;
  e->thumb_height = h;
}

constexpr uint32_t kMaxTitle = 96;

bool printable_title(const uint8_t* p, uint32_t n) {
  if (n < 1 || n > kMaxTitle) return false;
  // Only control bytes and 0x7F are refused; bytes from 0x80 up pass, so UTF-8 titles are
  // possible.
  for (uint32_t i = 0; i < n; ++i)
    if (p[i] < 0x20 || p[i] == 0x7F) return false;
  return true;
}

// The build hash in a free-text entry: a line starting "codegen=" and a
// hexadecimal number, in the first 1,024 bytes.
bool text_build_hash(const uint8_t* p, uint32_t n, uint32_t* out) {
  // The entry's data has no closing zero, so it is copied into a string that strtoul can stop in.
  const std::string text(reinterpret_cast<const char*>(p), std::min<size_t>(n, kTextHead));
  size_t line = 0;
  while (line < text.size()) {
    if (text.compare(line, 8, "codegen=") == 0) {
      const std::string rest = text.substr(line + 8);
      char* end = nullptr;
      const unsigned long v = std::strtoul(rest.c_str(), &end, 16);
      // strtoul would skip blanks and accept a sign, so the first character must itself be a
      // hexadecimal digit: "codegen=1f" gives 31, "codegen=-1" is passed over and the search goes
      // on with the next line.
      if (end != rest.c_str() && std::isxdigit(static_cast<unsigned char>(rest[0]))) {
        *out = static_cast<uint32_t>(v);
        return true;
      }
    }
    const size_t nl = text.find('\n', line);
    if (nl == std::string::npos) break;
    line = nl + 1;
  }
  return false;
}

// The 28-byte header of a replay file of file_size bytes: magic, version,
// record size, frame count, the reserved word, the metadata size and the
// total length they promise.
bool replay_header_ok(const uint8_t* h, size_t have, uint64_t file_size, uint32_t* meta, uint32_t* frames) {
  if (have < kReplayHeader || file_size < kReplayHeader) return false;
  const uint32_t n = le32(h + 16), m = le32(h + 24);
  if (std::memcmp(h, "KWZNVE3\0", 8) != 0 || le32(h + 8) != kReplayVersion || le32(h + 12) != kFrameRecordBytes ||
      n < 1 || n > kMaxFrames || le32(h + 20) != 0 || m < 4 || m > kMaxMetadata || m % 4 != 0)
    return false;
  // Summed in 64 bits and compared exactly: 100 frames with 8 bytes of metadata need 28 + 8 +
  // 1,200 = 1,236 bytes.
  if (file_size != uint64_t(kReplayHeader) + m + uint64_t(kFrameRecordBytes) * n) return false;
  *meta = m;
  *frames = n;
  return true;
}

// The running build's own hash (0: none); a program's folder seldom holds
// the generator's hash file, but the program always knows its own hash.
uint32_t s_own_hash = 0;

bool digits(const std::string& s, size_t at, size_t n) {
  // Checked before any indexing, so callers may pass a position near the end of the string.
  if (at + n > s.size()) return false;
  for (size_t i = at; i < at + n; ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

}  // namespace

extern "C" {

int psx_start_codegen_hash(const char* game_dir, uint32_t* out) {
  if (!game_dir || !out) return 0;
  const fs::path dir(game_dir);
  // The first header that yields a hash wins; the program's own hash is used only when neither
  // does.
  for (const fs::path& p : {dir / "overlay_toolchain" / "include" / "overlay_codegen_hash.h",
                            dir / "overlay_codegen_hash.h"})
    if (codegen_hash_in(p.string(), out)) return 1;
  if (s_own_hash == 0) return 0;
  *out = s_own_hash;
  return 1;
}

// Takes effect for later calls of psx_start_codegen_hash, so it has to come before a scan that
// should use it; 0 takes the hash away again.
void psx_start_set_build_hash(uint32_t hash) { s_own_hash = hash; }

// Accepts a stem of letters, digits and underscores, then "-boot-", 8 digits, "-", 6 digits, "Z"
// and an optional number, as in "abc_1-boot-12345678-123456Z-2".
int psx_start_parse_replay_name(const char* stem_c) {
  if (!stem_c) return 0;
  const std::string s(stem_c);
  // The part before it may not contain "-", so the first match is the only one that can fit.
  const size_t boot = s.find("-boot-");
  if (boot == std::string::npos || boot == 0) return 0;
  for (size_t i = 0; i < boot; ++i) {
    const char c = s[i];
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return 0;
  }
  size_t at = boot + 6;
  if (!digits(s, at, 8) || at + 8 >= s.size() || s[at + 8] != '-' || !digits(s, at + 9, 6) ||
      at + 15 >= s.size() || s[at + 15] != 'Z')
    return 0;
  // Steps over 8 digits, the dash, 6 digits and the Z, which is 16 characters.
  at += 16;
  if (at == s.size()) return 1;
  if (s[at] != '-') return 0;
  const std::string n = s.substr(at + 1);
  // The number runs from 1 to 99 without a leading zero: "-2" passes, "-02" and "-100" do not.
  if (n.empty() || n.size() > 2 || !digits(n, 0, n.size()) || n[0] == '0') return 0;
  return 1;
}

// Walks the metadata entries of a replay. head must hold the header and all metadata, but not the
// frame records; file_size is the length of the whole file. On failure info is left zeroed.
int psx_start_parse_replay(const void* head, size_t head_len, uint64_t file_size, PsxReplayInfo* info) {
  if (!info) return 0;
  *info = PsxReplayInfo{};
  // Filled aside and handed over only when the whole file passed.
  PsxReplayInfo got{};
  uint32_t meta = 0, frames = 0;
  if (!head || !replay_header_ok(static_cast<const uint8_t*>(head), head_len, file_size, &meta, &frames) ||
      head_len < kReplayHeader + uint64_t(meta))
    return 0;
  const uint8_t* p = static_cast<const uint8_t*>(head) + kReplayHeader;
  uint32_t at = 0;
  int start_kinds = 0;
  while (at < meta) {
    // at never passes meta, so the unsigned difference cannot wrap. Fewer than 8 bytes cannot hold
    // a tag and a length.
    if (meta - at < 8) return 0;
    const uint32_t tag = le32(p + at), len = le32(p + at + 4);
    // Rounded up in 64 bits, as a length near 0xFFFFFFFF would wrap to a small number in 32. A
    // length of 5 becomes 8.
    const uint64_t padded = (uint64_t(len) + 3u) & ~uint64_t(3);
    // Keeps the entry's data inside the metadata, which the reads through d below depend on.
    if (padded > meta - at - 8) return 0;
    const uint8_t* d = p + at + 8;
    if (tag == 0x00000301u || tag == 0x00000306u) {
      // Tags 0x301 and 0x306 each count as a start, and the check after the loop wants exactly one
      // in total.
      start_kinds++;
      if (tag == 0x00000306u) got.from_power_on = 1;
    } else if (tag == 0x00000302u || tag == 0x00000303u || tag == 0x00000307u) {
    } else if (tag < 0x80000000u) {
      // An unlisted tag with the top bit clear fails the whole file, while most unlisted ones with
      // that bit set are stepped over by their length.
      return 0;
    } else if (tag >= 0x80000100u && tag <= 0x800001FFu) {
      // In this range unlisted tags fail as well: 0x80000106 is refused, but 0x80000200 is passed
      // over.
      if (!((tag >= 0x80000101u && tag <= 0x80000105u) || tag == 0x80000110u || tag == 0x80000111u)) return 0;
    } else if (tag == 0x80000304u) {
      if (len >= 4) {
        const uint32_t w = le16(d), hh = le16(d + 2);
        // The sides are bounded before the product, so 4 * w * hh stays within 262,144. A 64 x 48
        // picture needs len 4 + 12,288 = 12,292; with any other length the picture is ignored and
        // the replay stays valid.
        if (w >= 1 && w <= kMaxReplayThumbSide && hh >= 1 && hh <= kMaxReplayThumbSide && len == 4u + 4u * w * hh) {
          // Counted from the start of the file, past the entry's tag, length and two sides: an
          // entry at 16 gives 28 + 16 + 8 + 4 = 56.
          got.thumb_offset = kReplayHeader + at + 8 + 4;
          got.thumb_width = w;
          got.thumb_height = hh;
        }
      }
    } else if (tag == 0x80000305u) {
      if (printable_title(d, len)) {
        static_assert(sizeof got.title > kMaxTitle, "a title of the longest kind and its zero must fit");
        std::memcpy(got.title, d, len);
        got.title[len] = 0;
      }
    } else if (tag == 0x80000308u) {
      uint32_t v = 0;
      if (text_build_hash(d, len, &v)) {
        got.has_build_hash = 1;
        got.build_hash = v;
      }
    }
    at += 8u + static_cast<uint32_t>(padded);
  }
  // Refuses a replay with no start entry and one with two.
  if (at != meta || start_kinds != 1) return 0;
  got.frames = frames;
  *info = got;
  return 1;
}

int psx_start_read_replay(const char* path, PsxReplayInfo* info) {
  if (!path || !info) return 0;
  *info = PsxReplayInfo{};
  uint64_t size = 0;
  int64_t mtime = 0;
  if (!stat_file(path, &size, &mtime) || size == 0 || size < kReplayHeader) return 0;
  uint8_t h[kReplayHeader];
  uint32_t meta = 0, frames = 0;
  // The header bounds the metadata before any memory is taken for it.
  if (!read_head(path, h, sizeof h) || !replay_header_ok(h, sizeof h, size, &meta, &frames)) return 0;
  // At most 16 MiB and 28 bytes. The header is read again with the metadata because the parser
  // wants both in one block, and it checks that second copy too.
  std::vector<uint8_t> m(kReplayHeader + meta);
  if (!read_head(path, m.data(), m.size())) return 0;
  return psx_start_parse_replay(m.data(), m.size(), size, info);
}

int psx_start_scan(const char* saves_dir, const char* game_dir, LauncherStartEntry* entries, int capacity,
                   LauncherStartStats* stats) {
  uint32_t game_hash = 0;
  const bool hash_known = psx_start_codegen_hash(game_dir, &game_hash) != 0;
  // Filled before the early return, so a caller learns whether the hash is known even when nothing
  // can be listed.
  if (stats) *stats = LauncherStartStats{hash_known ? 1 : 0, 0, 0, 0};
  if (!saves_dir || !*saves_dir || !entries || capacity < 1) return 0;
  const fs::path saves(saves_dir);

  std::vector<StateFile> found;
  for (int t = 0; t < 2; ++t) {
    const fs::path folder = saves / kTokens[t];
    for (const std::string& name : files_of(folder)) {
      StateFile sf;
      if (!parse_state_name(name, &sf.pc, &sf.disc, &sf.slot)) continue;
      sf.token = t;
      sf.path = (folder / name).string();
      // Skipped rather than cut, as copy_text would shorten the path into the name of another
      // file.
      if (sf.path.size() >= PSX_START_PATH_BYTES) continue;
      uint64_t size = 0;
      uint8_t head[kStateHeader];
      if (!stat_file(sf.path, &size, &sf.mtime) || size == 0 || !read_head(sf.path, head, sizeof head) ||
          std::memcmp(head, "BXSP", 4) != 0)
        continue;
      sf.build_hash = le32(head + 16);
      found.push_back(sf);
    }
  }
  std::vector<LauncherStartEntry> states;
  int other = 0;
  if (!found.empty()) {
    // The most recent state file picks the token and pc to list; files of other pairs are only
    // counted in other. On equal times the first one found stays, so "scph1001" goes before
    // "openbios".
    size_t newest = 0;
    for (size_t i = 1; i < found.size(); ++i)
      if (found[i].mtime > found[newest].mtime) newest = i;
    for (const StateFile& sf : found) {
      if (sf.token != found[newest].token || sf.pc != found[newest].pc) {
        other++;
        continue;
      }
      LauncherStartEntry e{};
      e.kind = PSX_START_STATE;
      e.slot = sf.slot;
      e.disc = sf.disc;
      e.time = sf.mtime;
      // Shown from 1: slot 0 reads "Slot 1" and slot 11 reads "Slot 12".
      std::snprintf(e.label, sizeof e.label, "Slot %d", sf.slot + 1);
      copy_text(e.path, sf.path);
      e.build = !hash_known ? PSX_START_BUILD_UNCHECKED
                : sf.build_hash == game_hash ? PSX_START_BUILD_SAME
                                             : PSX_START_BUILD_OTHER;
      thumbnail_of(sf.path, &e);
      states.push_back(e);
    }
  }
  std::sort(states.begin(), states.end(), newer);
  int states_dropped = 0;
  // Cut after sorting, so the entries dropped are the oldest.
  if (states.size() > PSX_START_MAX_STATES) {
    states_dropped = static_cast<int>(states.size()) - PSX_START_MAX_STATES;
    states.resize(PSX_START_MAX_STATES);
  }

  std::vector<LauncherStartEntry> replays;
  std::error_code ec;
  // An absolute path in the entry does not depend on the working directory; if it cannot be
  // formed, the path as given is used.
  fs::path replay_dir = fs::absolute(saves / "replays", ec);
  if (ec) replay_dir = saves / "replays";
  for (const std::string& name : files_of(replay_dir)) {
    // Refuses a bare ".psxrpl" and keeps size() - 7 from wrapping on shorter names.
    if (name.size() <= 7 || name.compare(name.size() - 7, 7, ".psxrpl") != 0) continue;
    if (!psx_start_parse_replay_name(name.substr(0, name.size() - 7).c_str())) continue;
    const std::string path = (replay_dir / name).string();
    uint64_t size = 0;
    int64_t mtime = 0;
    if (path.size() >= PSX_START_PATH_BYTES || !stat_file(path, &size, &mtime) || size == 0) continue;
    PsxReplayInfo info;
    if (!psx_start_read_replay(path.c_str(), &info)) continue;
    LauncherStartEntry e{};
    e.kind = PSX_START_REPLAY;
    e.slot = -1;
    e.from_power_on = info.from_power_on ? 1u : 0u;
    e.frames = info.frames;
    e.time = mtime;
    copy_text(e.label, info.title[0] ? std::string(info.title)
                                     : std::string(info.from_power_on ? "Replay from power-on" : "Replay"));
    copy_text(e.path, path);
    // Needs both hashes; otherwise e.build keeps the zero from its initialisation.
    if (info.has_build_hash && hash_known)
      e.build = info.build_hash == game_hash ? PSX_START_BUILD_SAME : PSX_START_BUILD_OTHER;
    // The pixels lie inside the replay itself, so the thumbnail path is the replay's own. A real
    // offset is at least 40, which leaves 0 to mean none.
    if (info.thumb_offset) {
      copy_text(e.thumb_path, path);
      e.thumb_offset = info.thumb_offset;
      e.thumb_width = info.thumb_width;
      e.thumb_height = info.thumb_height;
    }
    replays.push_back(e);
  }
  std::sort(replays.begin(), replays.end(), newer);
  int replays_dropped = 0;
  if (replays.size() > PSX_START_MAX_REPLAYS) {
    replays_dropped = static_cast<int>(replays.size()) - PSX_START_MAX_REPLAYS;
    replays.resize(PSX_START_MAX_REPLAYS);
  }

  int n = 0;
  // States come first: with capacity 3, two states leave room for one replay.
  for (const auto* list : {&states, &replays})
    for (const LauncherStartEntry& e : *list)
      if (n < capacity) entries[n++] = e;
  if (stats) *stats = LauncherStartStats{hash_known ? 1 : 0, other, states_dropped, replays_dropped};
  return n;
}

void psx_start_from_vars(const PsxStartChoice* choice, int clear, PsxStartFromVars* out) {
  if (!out) return;
  *out = PsxStartFromVars{};
  // The names are filled in even when clearing, because psx_start_from_apply needs them to remove
  // a variable.
  for (int i = 0; i < 2; ++i) out->var[i].name = kVarNames[i];
  if (clear || !choice) return;
  if (choice->kind == PSX_START_STATE && choice->slot >= 0) {
    // Writes the slot counted from 0, not the label's number: "Slot 4" gives "3".
    std::snprintf(out->var[0].value, sizeof out->var[0].value, "%d", choice->slot);
  } else if (choice->kind == PSX_START_REPLAY && choice->path && choice->path[0] &&
             std::strlen(choice->path) < PSX_START_VALUE_BYTES) {
    // Reached only when the path fits with its zero; a longer one leaves the value empty.
    std::snprintf(out->var[1].value, sizeof out->var[1].value, "%s", choice->path);
  }
}

// At most one value is non-empty, so going from a state to a replay sets PSX_REPLAY_FILE and
// removes a PSX_LOAD_SLOT set here earlier.
void psx_start_from_apply(const PsxStartChoice* choice, int clear) {
  PsxStartFromVars v;
  psx_start_from_vars(choice, clear, &v);
  for (int i = 0; i < 2; ++i) {
    if (v.var[i].value[0]) {
      // Marked only when setenv succeeded, so a failed call does not lead to a later removal.
      if (::setenv(v.var[i].name, v.var[i].value, 1) == 0) g_set_by_us[i] = true;
    } else if (g_set_by_us[i]) {
      ::unsetenv(v.var[i].name);
      g_set_by_us[i] = false;
    }
  }
}

}  // extern "C"
