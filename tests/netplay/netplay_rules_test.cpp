// BIOS settlement, LAN join checks, the transport table and the host hub's
// seat mapping.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "netplay/netplay_rules.h"

namespace {

// Checks rule functions that take plain values and keep no state between calls in these tests. The
// BIOS tests build one offer per player, settle them into a kind, a CRC and up to two player
// indices, and then turn a refused settlement into a sentence. The LAN tests pick lines out of a
// join message and compare version and game texts. The last two tests run decision tables for the
// transport and for mapping connections to session slots.
constexpr uint32_t kCrcA = 0x37157331u;  // SCPH-1001
constexpr uint32_t kCrcB = 0xD786F0B9u;  // SCPH-5552
constexpr uint32_t kCrcOther = 0x12345678u;

// Builds the offer of a player who is present. The dump flag follows from the CRC, so offer(1, 0)
// is a player with OpenBIOS and no dump.
NetplayBiosOffer offer(int has_open, uint32_t crc, int votes_open = 0, int votes_retail = 0) {
  return NetplayBiosOffer{1, has_open, crc != 0, votes_open, crc, votes_retail};
}

TEST(NetplayBios, SettlementTable) {
  struct Case {
    const char* what;
    std::vector<NetplayBiosOffer> offers;
    NetplayBiosSettle want;
  };
  // Only the leading 0 marks this player as absent. The OpenBIOS flag and the CRC are filled in on
  // purpose: the row that uses it still expects a refusal naming index 1, so those fields must not
  // count.
  const NetplayBiosOffer absent{0, 1, 1, 0, kCrcA, 0};
  // Kind 0 settles on OpenBIOS, kind 1 on the shared dump whose CRC is returned, and kind 2
  // refuses and gives the indices of the players concerned, with -1 for an unused index. In the
  // last row players 0 and 1 agree and player 2 differs, so the result is first 0 and second 2.
  const Case cases[] = {
      {"one player, OpenBIOS only", {offer(1, 0)}, {0, 0, -1, -1}},
      {"same dump, nobody votes", {offer(0, kCrcA), offer(0, kCrcA)}, {1, kCrcA, -1, -1}},
      {"same dump, a vote for OpenBIOS", {offer(1, kCrcA, 1), offer(1, kCrcA)}, {0, 0, -1, -1}},
      {"same dump, votes both ways", {offer(1, kCrcA, 1), offer(1, kCrcA, 0, 1)}, {1, kCrcA, -1, -1}},
      {"a vote for OpenBIOS, not everyone has it", {offer(1, kCrcA, 1), offer(0, kCrcA)}, {1, kCrcA, -1, -1}},
      {"different dumps, one without OpenBIOS", {offer(1, kCrcA), offer(0, kCrcB)}, {2, 0, 0, 1}},
      {"different dumps, all OpenBIOS", {offer(1, kCrcA), offer(1, kCrcB)}, {0, 0, -1, -1}},
      {"an absent player", {offer(0, kCrcA), absent}, {2, 0, 1, -1}},
      {"only the first failure is kept", {offer(0, 0), offer(0, kCrcA), offer(0, kCrcB)}, {2, 0, 0, -1}},
      {"mismatch after a match", {offer(0, kCrcA), offer(0, kCrcA), offer(0, kCrcB)}, {2, 0, 0, 2}},
  };
  for (const Case& c : cases) {
    // None of the expected results contains a 9, so a field the function fails to write shows up
    // as a mismatch.
    NetplayBiosSettle got{9, 9, 9, 9};
    EXPECT_EQ(netplay_bios_settle(&got, c.offers.data(), static_cast<int>(c.offers.size())), &got);
    EXPECT_EQ(got.kind, c.want.kind) << c.what;
    EXPECT_EQ(got.crc, c.want.crc) << c.what;
    EXPECT_EQ(got.first, c.want.first) << c.what;
    EXPECT_EQ(got.second, c.want.second) << c.what;
  }
  // A null list with a count of 3 must not be read. The sum -2 is what kind 0 with both indices at
  // -1 gives.
  NetplayBiosSettle none{9, 9, 9, 9};
  netplay_bios_settle(&none, nullptr, 3);
  EXPECT_EQ(none.kind + none.first + none.second, -2);
}

TEST(NetplayBios, RefusalTexts) {
  // The second CRC has no model name, so the sentence falls back to its eight hex digits, while
  // the first is printed by name.
  const NetplayBiosOffer two[] = {offer(1, kCrcA), offer(0, kCrcOther)};
  NetplayBiosSettle res;
  netplay_bios_settle(&res, two, 2);
  char buf[256];
  netplay_bios_describe_refusal(&res, two, 2, buf, sizeof buf);
  EXPECT_STREQ(buf,
               "Players use different BIOS images (SCPH-1001 and BIOS 12345678), and not everyone has OpenBIOS. Use the "
               "same BIOS dump.");
  // The value-initialised offer is all zero, which is an absent player. That leads to the sentence
  // about a missing dump instead of the one about two different dumps.
  const NetplayBiosOffer absent[] = {offer(0, kCrcA), NetplayBiosOffer{}};
  netplay_bios_settle(&res, absent, 2);
  netplay_bios_describe_refusal(&res, absent, 2, buf, sizeof buf);
  EXPECT_STREQ(buf,
               "A player has no usable BIOS dump for this game (or an older build), and not everyone has OpenBIOS.");
  // A settlement that is not a refusal must empty the buffer, which still holds the previous
  // sentence at this point.
  const NetplayBiosSettle fine{0, 0, -1, -1};
  netplay_bios_describe_refusal(&fine, absent, 2, buf, sizeof buf);
  EXPECT_STREQ(buf, "");
}

TEST(NetplayBios, TokensAndCrcTexts) {
  EXPECT_STREQ(netplay_bios_token(0), "openbios");
  EXPECT_STREQ(netplay_bios_token(1), "scph1001");
  EXPECT_STREQ(netplay_bios_token(2), "");
  char buf[16] = "x";
  // The CRC is padded to eight lower-case digits. Zero stands for no dump and gives an empty text,
  // as the next call shows.
  netplay_bios_format_crc(0x0000ABCDu, buf, sizeof buf);
  EXPECT_STREQ(buf, "0000abcd");
  netplay_bios_format_crc(0, buf, sizeof buf);
  EXPECT_STREQ(buf, "");
  netplay_bios_describe_crc(kCrcB, buf, sizeof buf);
  EXPECT_STREQ(buf, "SCPH-5552");
  netplay_bios_describe_crc(0xDEADBEEFu, buf, sizeof buf);
  EXPECT_STREQ(buf, "BIOS deadbeef");
  struct Case {
    const char* text;
    uint32_t want;
  };
  // White space around the number is skipped and either letter case is accepted, but there must be
  // exactly eight hex digits with no prefix and nothing after them. "00000000" parses to 0, the
  // same value as a failure, so a caller cannot tell the two apart.
  const Case parse[] = {{"  8d8cb7E4\r\n", 0x8D8CB7E4u}, {"\t00000001", 1u}, {"8d8cb7e", 0}, {"8d8cb7e40", 0},
                        {"0x8d8cb7e4", 0},             {"8d8cb7e4 x", 0},  {"00000000", 0}, {"", 0}};
  for (const Case& c : parse) EXPECT_EQ(netplay_bios_parse_crc(c.text), c.want) << c.text;
  EXPECT_EQ(netplay_bios_parse_crc(nullptr), 0u);
}

TEST(NetplayLan, JoinMessageLines) {
  // The version is the seventh line and the game name the eighth. Control bytes such as 0x01 and
  // 0x7F become '?', the two UTF-8 bytes of the accented letter pass unchanged, and the '\r' ends
  // the version.
  const char msg[] = "JOIN\n1\n2\n3\n4\n5\nv1.2\x01\r\nVellum Tide \xC3\xA9\x7F\n";
  char out[32];
  netplay_lan_join_version(msg, out, sizeof out);
  EXPECT_STREQ(out, "v1.2?");
  netplay_lan_join_game(msg, out, sizeof out);
  EXPECT_STREQ(out, "Vellum Tide \xC3\xA9?");
  // Three bytes hold two characters and the terminator, so the version is cut to "v1".
  netplay_lan_join_version(msg, out, 3);
  EXPECT_STREQ(out, "v1");
  // Seven lines only: no game name; the version is cut at its '\r'.
  netplay_lan_join_game("a\nb\nc\nd\ne\nf\nver\r", out, sizeof out);
  EXPECT_STREQ(out, "");
  netplay_lan_join_version("a\nb\nc\nd\ne\nf\nver\r", out, sizeof out);
  EXPECT_STREQ(out, "ver");
  netplay_lan_join_version("a\nb\n", out, sizeof out);
  EXPECT_STREQ(out, "");
  netplay_lan_join_version(nullptr, out, sizeof out);
  EXPECT_STREQ(out, "");
}

TEST(NetplayLan, VersionAndGameAgreement) {
  struct Case {
    const char* local;
    const char* remote;
    int version_ok, game_ok;
  };
  // White space at the ends is ignored and the rest must match exactly, including case. Where the
  // local text is empty or null, the version check passes but the game check fails, so the two
  // functions are not interchangeable.
  const Case cases[] = {
      {"", "dev", 1, 0},          {nullptr, nullptr, 1, 0},   {"1.4.2", "1.4.2 ", 1, 1},
      {"1.4.2", "1.4.21", 0, 0},  {"\t1.4.2\r\n", "1.4.2", 1, 1}, {"Game", "game", 0, 0},
      {"", "", 1, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(netplay_lan_version_ok(c.local, c.remote), c.version_ok) << (c.local ? c.local : "null");
    EXPECT_EQ(netplay_lan_game_ok(c.local, c.remote), c.game_ok) << (c.local ? c.local : "null");
  }
}

TEST(NetplayTransport, DecisionTable) {
  struct Case {
    int t, a, b, c, d, e, f, want;
  };
  // The first and third rows differ only in f, and the answer goes from 2 to -1. With t at 1 and a
  // to e at 0, clearing f changes the answer from 1 to 0 instead.
  const Case cases[] = {
      {0, 1, 0, 0, 0, 0, 1, 2},  {2, 1, 0, 0, 0, 0, 1, -1}, {0, 1, 0, 0, 0, 0, 0, -1}, {0, 0, 1, 1, 0, 0, 1, 0},
      {2, 0, 0, 1, 0, 0, 1, 0},  {1, 0, 0, 1, 0, 0, 1, -1}, {1, 0, 0, 0, 1, 1, 1, 0},  {1, 0, 0, 0, 0, 0, 1, 1},
      {1, 0, 0, 0, 0, 0, 0, 0},  {0, 0, 0, 0, 0, 0, 1, 0},
  };
  for (const Case& k : cases)
    EXPECT_EQ(psx_transport_decide(k.t, k.a, k.b, k.c, k.d, k.e, k.f), k.want)
        << k.t << k.a << k.b << k.c << k.d << k.e << k.f;
}

TEST(NetplayHubSeats, MappingTable) {
  struct Case {
    const char* what;
    std::vector<int32_t> conns;
    int slot_count, from_zero, use_table;
    std::vector<int32_t> table;
    int want_error;
    std::vector<int32_t> want_slots;
  };
  // On success, entry i of want_slots is the slot of connection i. Counting from zero adds one, so
  // seats {1, 0} become slots {2, 1}. With the table {5, 5, 7}, connection 7 is found at index 2,
  // and connection 5 at index 1 because index 0 is skipped. Nine connections would exactly fill
  // the guest slots of ten, so that row is refused for the count alone.
  const Case cases[] = {
      {"two guests by seat", {1, 2}, 3, 0, 0, {}, 0, {1, 2}},
      {"seats from zero", {1, 0}, 3, 1, 0, {}, 0, {2, 1}},
      {"a slot unserved", {1}, 3, 0, 0, {}, 4, {}},
      {"the host's own slot", {0}, 3, 0, 0, {}, 2, {}},
      {"a seat past the slots", {3}, 3, 0, 0, {}, 2, {}},
      {"a negative seat", {-1, 1}, 3, 0, 0, {}, 2, {}},
      {"two connections for one seat", {1, 1}, 3, 0, 0, {}, 3, {}},
      {"by the slot table", {7, 5}, 3, 0, 1, {5, 5, 7}, 0, {2, 1}},
      {"slot 0 of the table never matches", {4, 5}, 3, 0, 1, {4, 5, 6}, 2, {}},
      {"nine connections", {1, 2, 3, 4, 5, 6, 7, 8, 9}, 10, 0, 0, {}, 1, {}},
      {"one slot only", {1}, 1, 0, 0, {}, 1, {}},
      {"table asked for, none given", {1}, 2, 0, 1, {}, 1, {}},
  };
  for (const Case& c : cases) {
    std::vector<int32_t> out(c.conns.size(), -9);
    int32_t error = -9;
    // The pointer is null unless a table is wanted and has entries. The last row relies on this:
    // it sets use_table with an empty table and expects error 1.
    const int r = psx_ice_hub_map_seats(c.use_table && !c.table.empty() ? c.table.data() : nullptr, c.use_table,
                                        c.slot_count, c.from_zero, c.conns.data(), static_cast<int>(c.conns.size()),
                                        out.data(), &error);
    EXPECT_EQ(error, c.want_error) << c.what;
    EXPECT_EQ(r, c.want_error ? -1 : 0) << c.what;
    // The slots are compared only on success, so the table makes no promise about what a refused
    // mapping leaves in the output.
    if (!c.want_error) {
      EXPECT_EQ(out, c.want_slots) << c.what;
    }
  }
  const int32_t one = 1;
  // With no output array the call fails, and the null error pointer must not be written through.
  EXPECT_EQ(psx_ice_hub_map_seats(nullptr, 0, 3, 0, &one, 1, nullptr, nullptr), -1);
  EXPECT_STREQ(psx_ice_hub_map_error_text(3), "two connections for one seat");
  EXPECT_STREQ(psx_ice_hub_map_error_text(4), "a session slot has no connection");
  EXPECT_STREQ(psx_ice_hub_map_error_text(0), "ok");
  EXPECT_STREQ(psx_ice_hub_map_error_text(5), "unknown");
}

}  // namespace
