// BIOS settlement, LAN join checks, the transport table and the host hub's
// seat mapping.
#include "netplay/netplay_rules.h"

#include <cstdio>
#include <cstring>

#include "core/bios_backend.h"

namespace {

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Valid only for characters that is_hex accepts. It leans on the ASCII order of digits, capitals,
// then small letters: 'B' is above '9' and below 'a', so it gives 11.
uint32_t hex_value(char c) {
  if (c <= '9') return static_cast<uint32_t>(c - '0');
  if (c >= 'a') return static_cast<uint32_t>(c - 'a' + 10);
  return static_cast<uint32_t>(c - 'A' + 10);
}

// The line after `breaks` line feeds, or null when the message has fewer.
const char* nth_line(const char* message, int breaks) {
  if (!message) return nullptr;
  const char* p = message;
  for (int i = 0; i < breaks; ++i) {
    p = std::strchr(p, '\n');
    if (!p) return nullptr;
    // Stepping past the feed may land on the terminator. A message that ends in its last wanted
    // feed therefore gives an empty line, not null.
    ++p;
  }
  return p;
}

// Copies up to the first line end, always terminated, with each unwanted byte turned into '?'. The
// terminator is written without a test, so size must be at least 1; both callers check that. With
// keep_high, bytes from 0x80 up pass unchanged, so UTF-8 text keeps its letters.
void copy_line(const char* line, char* out, size_t size, bool keep_high) {
  size_t n = 0;
  for (const char* p = line; p && *p && *p != '\n' && *p != '\r' && n + 1 < size; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    const bool plain = c >= 0x20 && c <= 0x7E;
    out[n++] = plain || (keep_high && c >= 0x80) ? static_cast<char>(c) : '?';
  }
  out[n] = '\0';
}

// The trimmed span of text: leading spaces and tabs, trailing blanks and
// line ends dropped.
void trimmed(const char* text, const char** begin, size_t* len) {
  // Null reads as empty text. The span points into the caller's string and is not terminated at
  // its end, so it must be used together with its length.
  const char* b = text ? text : "";
  while (*b == ' ' || *b == '\t') ++b;
  size_t n = std::strlen(b);
  while (n > 0 && (b[n - 1] == ' ' || b[n - 1] == '\t' || b[n - 1] == '\r' || b[n - 1] == '\n')) --n;
  *begin = b;
  *len = n;
}

// Falls back to the eight-digit checksum when the table of known images has no entry for it.
void describe(uint32_t crc, char* buf, size_t size) {
  for (uint32_t i = 0; i < psx_known_bios_image_count; ++i)
    if (psx_known_bios_images[i].crc32 == crc) {
      std::snprintf(buf, size, "%s", psx_known_bios_images[i].display_id);
      return;
    }
  std::snprintf(buf, size, "BIOS %08x", crc);
}

}  // namespace

extern "C" {

// Chooses one BIOS for all players in a single pass over the offers. The result starts as
// OpenBIOS, and that answer stands for an empty list and on the paths that return without writing
// out again.
NetplayBiosSettle* netplay_bios_settle(NetplayBiosSettle* out, const NetplayBiosOffer* offers, int count) {
  if (!out) return out;
  *out = NetplayBiosSettle{NETPLAY_BIOS_OPEN, 0, -1, -1};
  if (!offers || count < 1) return out;
  bool all_open = true, failed = false, votes_open = false, retail_votes_retail = false;
  // The first player with a usable retail image sets the checksum that later players are measured
  // against.
  int first_retail = -1;
  int first = -1, second = -1;
  for (int i = 0; i < count; ++i) {
    const NetplayBiosOffer& o = offers[i];
    if (!o.present) {
      // Only the earliest failure is kept, so first and second describe one problem. A second of
      // -1 means that one player alone is the cause.
      if (!failed) failed = true, first = i, second = -1;
      continue;
    }
    if (!o.has_openbios) all_open = false;
    // A retail vote counts only from a player who has a retail image, and only when the same offer
    // does not vote for OpenBIOS.
    if (o.votes_openbios) votes_open = true;
    else if (o.votes_retail && o.has_retail) retail_votes_retail = true;
    // Checksum 0 means no usable image, even when has_retail is set. With checksums A, A, B the
    // third offer fails against the first, which leaves first = 0 and second = 2.
    if (o.has_retail && o.retail_crc != 0) {
      if (first_retail < 0) first_retail = i;
      else if (o.retail_crc != offers[first_retail].retail_crc && !failed)
        failed = true, first = first_retail, second = i;
    } else if (!failed) {
      failed = true, first = i, second = -1;
    }
  }
  // OpenBIOS wins by vote only if nobody holding a retail image voted for retail and no offer
  // lacked OpenBIOS.
  if (!failed && votes_open && !retail_votes_retail && all_open) return out;
  // Without a failure each offer had a nonzero checksum and count is at least 1, so first_retail
  // is a valid index here.
  if (!failed) {
    *out = NetplayBiosSettle{NETPLAY_BIOS_RETAIL, offers[first_retail].retail_crc, -1, -1};
    return out;
  }
  // Retail images clash or are lacking, but OpenBIOS can still serve, so the initial answer stands
  // instead of a refusal.
  if (all_open) return out;
  *out = NetplayBiosSettle{NETPLAY_BIOS_REFUSED, 0, first, second};
  return out;
}

const char* netplay_bios_token(int kind) {
  if (kind == NETPLAY_BIOS_OPEN) return "openbios";
  if (kind == NETPLAY_BIOS_RETAIL) return "scph1001";
  return "";
}

// Checksum 0 becomes empty text, which netplay_bios_parse_crc reads back as 0, so "no image"
// survives the round trip.
void netplay_bios_format_crc(uint32_t crc, char* buf, size_t size) {
  if (!buf || size == 0) return;
  if (crc == 0) buf[0] = '\0';
  else std::snprintf(buf, size, "%08x", crc);
}

// Wants exactly eight digits, with blanks allowed around them; other text gives 0, the same value
// as no image. "1234567" fails at its terminator, so the loop never reads past the end, and a
// ninth digit fails in the tail check.
uint32_t netplay_bios_parse_crc(const char* text) {
  if (!text) return 0;
  const char* p = text;
  while (*p == ' ' || *p == '\t') ++p;
  uint32_t v = 0;
  for (int i = 0; i < 8; ++i, ++p) {
    if (!is_hex(*p)) return 0;
    v = v << 4 | hex_value(*p);
  }
  for (; *p; ++p)
    if (*p != ' ' && *p != '\t' && *p != '\r' && *p != '\n') return 0;
  return v;
}

void netplay_bios_describe_crc(uint32_t crc, char* buf, size_t size) {
  if (!buf || size == 0) return;
  describe(crc, buf, size);
}

// Turns a refused settlement into a sentence; any other kind leaves the buffer empty. The offers
// must be the same list that was settled, because first and second are indexes into it.
void netplay_bios_describe_refusal(const NetplayBiosSettle* res, const NetplayBiosOffer* offers, int count, char* buf,
                                   size_t size) {
  if (!buf || size == 0) return;
  buf[0] = '\0';
  if (!res || res->kind != NETPLAY_BIOS_REFUSED) return;
  // Two indexes in range mean two images that differ. With second at -1 the general sentence below
  // is used.
  if (offers && res->first >= 0 && res->first < count && res->second >= 0 && res->second < count) {
    char a[32], b[32];
    describe(offers[res->first].retail_crc, a, sizeof a);
    describe(offers[res->second].retail_crc, b, sizeof b);
    std::snprintf(buf, size,
                  "Players use different BIOS images (%s and %s), and not everyone has OpenBIOS. Use the same BIOS "
                  "dump.",
                  a, b);
    return;
  }
  std::snprintf(buf, size, "%s",
                "A player has no usable BIOS dump for this game (or an older build), and not everyone has OpenBIOS.");
}

// The version is the seventh line of the join message, after six line feeds. A shorter message
// gives empty text, which netplay_lan_version_ok then reads as "dev".
void netplay_lan_join_version(const char* message, char* out, size_t size) {
  if (!out || size == 0) return;
  out[0] = '\0';
  const char* line = nth_line(message, 6);
  if (line) copy_line(line, out, size, false);
}

// The eighth line. Bytes above ASCII are kept here, unlike in the version, so that a title is not
// turned into question marks.
void netplay_lan_join_game(const char* message, char* out, size_t size) {
  if (!out || size == 0) return;
  out[0] = '\0';
  const char* line = nth_line(message, 7);
  if (line) copy_line(line, out, size, true);
}

int netplay_lan_version_ok(const char* local, const char* remote) {
  const char *a, *b;
  size_t na, nb;
  trimmed(local, &a, &na);
  trimmed(remote, &b, &nb);
  // A blank version counts as "dev", so two blank sides match and a blank side matches a literal
  // "dev". The substitute is set as pointer and length together because the comparison uses both.
  if (na == 0) a = "dev", na = 3;
  if (nb == 0) b = "dev", nb = 3;
  return na == nb && std::memcmp(a, b, na) == 0 ? 1 : 0;
}

int netplay_lan_game_ok(const char* local, const char* remote) {
  const char *a, *b;
  size_t na, nb;
  trimmed(local, &a, &na);
  trimmed(remote, &b, &nb);
  // Blank names never match, not even each other, so an unknown game cannot pass as the same game.
  // The comparison is exact, including letter case.
  return na == nb && na != 0 && std::memcmp(a, b, na) == 0 ? 1 : 0;
}

// The tests are ordered and the first that applies decides. A nonzero a outranks the rest and
// gives 2 or -1; after it, b or t == 2 gives 0 before c, d and e are looked at. With t = 1, f = 1
// and the others 0 the result is 1; setting c = 1 as well turns it into -1.
int psx_transport_decide(int t, int a, int b, int c, int d, int e, int f) {
  if (a != 0) return f != 0 && t != 2 ? 2 : -1;
  if (b != 0 || t == 2) return 0;
  if (c != 0 || d != 0) return e == 0 ? -1 : 0;
  return t == 1 && f != 0 ? 1 : 0;
}

const char* psx_ice_hub_map_error_text(int code) {
  switch (code) {
    case PSX_ICE_HUB_MAP_OK: return "ok";
    case PSX_ICE_HUB_MAP_BAD_ARGS: return "bad arguments";
    case PSX_ICE_HUB_MAP_NO_SLOT: return "a connected seat holds no session slot";
    case PSX_ICE_HUB_MAP_TWICE: return "two connections for one seat";
    case PSX_ICE_HUB_MAP_UNSERVED: return "a session slot has no connection";
    default: return "unknown";
  }
}

// Gives each connection its session slot and returns 0, or -1 with a code in out_error. Slot 0 is
// never assigned, and slots 1 and up must each get exactly one connection, so success needs
// conn_count == slot_count - 1. On failure out_slots may already hold the entries before the bad
// one.
int psx_ice_hub_map_seats(const int32_t* slot_seats, int use_slot_seats, int slot_count, int seats_from_zero,
                          const int32_t* conn_seats, int conn_count, int32_t* out_slots, int32_t* out_error) {
  auto fail = [out_error](int code) {
    if (out_error) *out_error = code;
    return -1;
  };
  if (!conn_seats || !out_slots || conn_count < 1 || conn_count > 8 || slot_count < 2 || slot_count > 32 ||
      (use_slot_seats && !slot_seats))
    return fail(PSX_ICE_HUB_MAP_BAD_ARGS);
  if (out_error) *out_error = PSX_ICE_HUB_MAP_OK;
  // The size matches the upper limit of slot_count checked above; a higher limit needs a larger
  // array.
  bool taken[32] = {};
  for (int i = 0; i < conn_count; ++i) {
    const int32_t seat = conn_seats[i];
    if (seat < 0) return fail(PSX_ICE_HUB_MAP_NO_SLOT);
    for (int j = 0; j < i; ++j)
      if (conn_seats[j] == seat) return fail(PSX_ICE_HUB_MAP_TWICE);
    int slot = -1;
    if (use_slot_seats) {
      // The search starts at 1 and takes the first match. If a seat appears twice in slot_seats,
      // its later slot stays untaken and the final check reports it.
      for (int k = 1; k < slot_count && slot < 0; ++k)
        if (slot_seats[k] == seat) slot = k;
      if (slot < 0) return fail(PSX_ICE_HUB_MAP_NO_SLOT);
    } else {
      // The sum is widened first because a seat of 2147483647 plus one would overflow int32_t.
      // Counting from zero, seat 0 becomes slot 1; otherwise seat 0 would be slot 0 and is
      // refused.
      const long long s = seats_from_zero ? static_cast<long long>(seat) + 1 : seat;
      if (s == 0 || s >= slot_count) return fail(PSX_ICE_HUB_MAP_NO_SLOT);
      slot = static_cast<int>(s);
    }
    if (taken[slot]) return fail(PSX_ICE_HUB_MAP_TWICE);
    out_slots[i] = slot;
    taken[slot] = true;
  }
  // Runs only after every connection is placed, since a slot may be served by the last one.
  for (int k = 1; k < slot_count; ++k)
    if (!taken[k]) return fail(PSX_ICE_HUB_MAP_UNSERVED);
  return 0;
}

}  // extern "C"
