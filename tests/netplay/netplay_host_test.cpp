// Host capability profiles, the common-rule match and the host-profile gate,
// between gates in this process and over UDP on 127.0.0.1.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "netplay/netplay_host_gate.h"
#include "netplay/netplay_host_profile.h"
#include "platform/net.h"

namespace {

// Follows the choice of a common host rule from single rules up to gates that exchange packets.
// Seats offer rules in a capability blob, a match picks one rule that all of them offer, and each
// seat confirms the match digest. A gate carries this over 20-byte packets: np_host_gate_packet
// produces the next one, np_host_gate_note takes in a peer's, and the tests pump the two until
// both gates are ready or one reports an error. This helper builds the valid rule that the tests
// start from or edit.
PsxHostRule rule(const char* name, uint32_t priority, uint32_t flags = 0, uint8_t tag = 1) {
  PsxHostRule r{};
  // strncpy fills the rest of the field with zeros, which validation needs: a byte after the
  // name's end makes the rule invalid.
  std::strncpy(r.name, name, sizeof r.name);
  r.version = 3;
  r.priority = priority;
  r.flags = flags;
  r.requirement_count = 1;
  std::memset(r.digest, tag, sizeof r.digest);
  // Backend 2, family mask 1 << 2 and no CPU features. The CPU that caps_for uses has family 2, so
  // its bit is in the mask and the offer passes.
  r.requirements[0] = {2, 1u << 2, 0};
  return r;
}

// An artifact identity with one value in every byte, so two identities differ exactly when their
// values do.
struct Identity {
  uint8_t bytes[32];
  explicit Identity(uint8_t v) { std::memset(bytes, v, sizeof bytes); }
};

// Builds a seat's capabilities on a CPU whose features are unknown, so a rule that asks for a CPU
// feature could not be offered here. Rules go in for backend 2 in the order given. The checks are
// EXPECT because ASSERT needs a function that returns void.
PsxHostCaps caps_for(const std::vector<PsxHostRule>& offered, uint8_t identity = 0x11) {
  PsxHostCpu cpu;
  psx_host_cpu_unknown(&cpu);
  PsxHostCaps c;
  const Identity id(identity);
  EXPECT_EQ(psx_host_caps_init(&c, &cpu, 3, 3, id.bytes), 1);
  for (const PsxHostRule& r : offered) EXPECT_EQ(psx_host_caps_offer(&c, &r, 2), 1) << r.name;
  return c;
}

TEST(HostRules, RuleValidationTable) {
  struct Case {
    const char* what;
    void (*edit)(PsxHostRule&);
    int want;
  };
  // The numeric rows lie one bit past accepted values: flags 4 is used by the gate tests and 8 is
  // refused, mask 256 = 1 << 8 names a family beyond 7, and feature 2048 = 1 << 11 follows the
  // 0x400 that family 6 accepts below. A name fills at most 31 of its 32 bytes, so a terminator
  // remains.
  const Case cases[] = {
      {"plain", [](PsxHostRule&) {}, 1},
      {"31-character name", [](PsxHostRule& r) { std::memset(r.name, 'a', 31), r.name[31] = 0; }, 1},
      {"32-character name", [](PsxHostRule& r) { std::memset(r.name, 'a', 32); }, 0},
      {"upper case", [](PsxHostRule& r) { r.name[0] = 'A'; }, 0},
      {"bytes after the name", [](PsxHostRule& r) { r.name[20] = 'x'; }, 0},
      {"version 0", [](PsxHostRule& r) { r.version = 0; }, 0},
      {"flags 8", [](PsxHostRule& r) { r.flags = 8; }, 0},
      {"zero digest", [](PsxHostRule& r) { std::memset(r.digest, 0, 32); }, 0},
      {"no requirement", [](PsxHostRule& r) { r.requirement_count = 0; }, 0},
      {"both backends",
       [](PsxHostRule& r) {
         r.requirement_count = 2;
         // One requirement for each of backends 1 and 2 is the largest set accepted here; the next
         // row adds a third entry and is refused.
         r.requirements[1] = {1, 1, 0};
       },
       1},
      {"three requirements",
       [](PsxHostRule& r) {
         r.requirement_count = 3;
         r.requirements[1] = {1, 1, 0};
         r.requirements[2] = {2, 2, 0};
       },
       0},
      {"backend 3", [](PsxHostRule& r) { r.requirements[0].backend = 3; }, 0},
      {"family mask 256", [](PsxHostRule& r) { r.requirements[0].family_mask = 256; }, 0},
      {"features with flag 0", [](PsxHostRule& r) { r.flags = 1, r.requirements[0].cpu_features = 1; }, 0},
      {"feature 2048", [](PsxHostRule& r) { r.requirements[0].cpu_features = 2048; }, 0},
  };
  for (const Case& c : cases) {
    // A fresh valid rule for each row, so the one edit alone decides the result.
    PsxHostRule r = rule("base-rule", 1);
    c.edit(r);
    EXPECT_EQ(psx_host_rule_valid(&r), c.want) << c.what;
  }
}

TEST(HostRules, CpuFamiliesAndFeatures) {
  struct Case {
    uint32_t family, known;
    uint64_t features;
    int want;
  };
  // Feature bits belong to a family: 2 takes 0x7F, 3 takes 0x80, 5 takes 0x100 and 6 takes 0x600,
  // while 3 with bit 0 is refused. Features without the known flag, a known value of 2 and family
  // 8 are refused too.
  const Case cases[] = {{3, 1, 1, 0},          {3, 1, 0x80, 1}, {6, 1, 0x600, 1}, {0, 1, 1, 0}, {7, 1, 0, 1},
                        {2, 1, 0x7F, 1},       {2, 0, 1, 0},    {8, 0, 0, 0},     {2, 2, 0, 0}, {5, 1, 0x100, 1}};
  const Identity id(1);
  for (const Case& c : cases) {
    const PsxHostCpu cpu{c.family, c.known, c.features};
    PsxHostCaps caps;
    EXPECT_EQ(psx_host_caps_init(&caps, &cpu, 1, 1, id.bytes), c.want) << c.family << " " << c.features;
  }
  PsxHostCpu here;
  psx_host_cpu_detect_sdl3(&here);
  EXPECT_EQ(here.family, 2u);
  EXPECT_EQ(here.features_known, 1u);
#if defined(__x86_64__)
  EXPECT_TRUE(here.features & 1u);  // every x86-64 has SSE2
#endif
}

TEST(HostCaps, PcapLayoutAndRoundTrip) {
  std::vector<PsxHostRule> rules;
  // The tag i + 1 keeps every digest non-zero, as validation demands, and different from its
  // neighbours.
  for (int i = 0; i < 8; ++i) rules.push_back(rule(("rule-" + std::to_string(i)).c_str(), 1, 0, static_cast<uint8_t>(i + 1)));
  const PsxHostCaps c = caps_for(rules);
  // A null buffer asks for the size: a 56-byte header and 8 rules of 72 bytes make 632.
  EXPECT_EQ(psx_host_caps_encode(&c, nullptr, 0), 632u);
  uint8_t blob[640];
  // One byte too few gives 0 rather than a shortened blob.
  EXPECT_EQ(psx_host_caps_encode(&c, blob, 631), 0u);
  ASSERT_EQ(psx_host_caps_encode(&c, blob, sizeof blob), 632u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(blob), 4), "PCAP");
  EXPECT_EQ(blob[4], 1);
  EXPECT_EQ(blob[5], 2);  // family
  EXPECT_EQ(blob[7], 8);  // rules
  // Rule 0 starts right after the header: the name takes bytes 56 to 87, the version starts at 88,
  // the backend is at 92 and the digest fills 96 to 127. Rule 1 follows at 128, 72 bytes on.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(blob + 56)), "rule-0");
  EXPECT_EQ(blob[88], 3);   // version, little-endian
  EXPECT_EQ(blob[92], 2);   // backend
  EXPECT_EQ(blob[96 + 72], 2);  // rule 1's digest bytes
  PsxHostCaps back;
  ASSERT_EQ(psx_host_caps_decode(&back, blob, 632), 1);
  EXPECT_EQ(std::memcmp(&back, &c, sizeof c), 0);
  // The length must match the rule count exactly, so one byte too many is refused as well.
  EXPECT_EQ(psx_host_caps_decode(&back, blob, 633), 0);
  EXPECT_EQ(psx_host_caps_decode(&back, blob, 632 - 72), 0);  // count says 8
  // With the count lowered to 7, the same 560 bytes are a complete blob: 56 + 7 * 72.
  blob[7] = 7;
  EXPECT_EQ(psx_host_caps_decode(&back, blob, 632 - 72), 1);
  // Byte 4 is the format version, and 2 is not accepted. back still holds the seven rules just
  // decoded, so the zero check below shows that the refusal cleared them.
  blob[4] = 2;
  EXPECT_EQ(psx_host_caps_decode(&back, blob, 632 - 72), 0);
  const PsxHostCaps zero{};
  EXPECT_EQ(std::memcmp(&back, &zero, sizeof zero), 0);  // a refusal leaves it clear
  PsxHostCaps one = caps_for({});
  EXPECT_EQ(psx_host_caps_encode(&one, nullptr, 0), 56u);
}

TEST(HostCaps, OffersNeedABackendAndARequirementTheCpuMeets) {
  PsxHostCaps c = caps_for({});
  PsxHostRule avx = rule("avx-rule", 1);
  // Bit 4 is within the 0x7F that family 2 allows, so the rule itself is valid and the refusal
  // comes from the unknown features.
  avx.requirements[0].cpu_features = 1u << 4;
  EXPECT_EQ(psx_host_caps_offer(&c, &avx, 2), 0);  // features unknown
  PsxHostRule r = rule("plain", 1);
  EXPECT_EQ(psx_host_caps_offer(&c, &r, 1), 0);  // the rule has no backend-1 requirement
  EXPECT_EQ(psx_host_caps_offer(&c, &r, 2), 1);
  EXPECT_EQ(psx_host_caps_offer(&c, &r, 2), 0);  // the same name again
  const PsxHostRuleSet set{&r, 1};
  EXPECT_EQ(psx_host_caps_validate(&c, &set), 1);
  PsxHostRule other = r;
  // Same name, other version: validation compares the offered rule with the set, not just its
  // name.
  other.version = 4;
  const PsxHostRuleSet changed{&other, 1};
  EXPECT_EQ(psx_host_caps_validate(&c, &changed), 0);
}

TEST(HostMatch, PriorityThenNameOnEverySeatInAnyOrder) {
  // alpha and beta tie on priority 5, so the name decides, and alpha sorts first.
  const PsxHostRule alpha = rule("alpha", 5, 0, 1), beta = rule("beta", 5, 0, 2), low = rule("zeta", 1, 0, 3);
  // The seats offer the same rules in different orders; the order of an offer must not matter.
  const PsxHostCaps seats[2] = {caps_for({beta, alpha, low}), caps_for({low, alpha, beta})};
  const uint8_t nonce[32] = {9};
  std::vector<PsxHostRule> order = {low, beta, alpha};
  PsxHostMatch first;
  for (int pass = 0; pass < 2; ++pass) {
    const PsxHostRuleSet set{order.data(), static_cast<uint32_t>(order.size())};
    PsxHostMatch m;
    psx_host_match_init(&m);
    ASSERT_EQ(psx_host_match_select(&m, seats, 2, &set, nonce), 1);
    EXPECT_STREQ(m.name, "alpha");
    if (pass == 0) first = m;
    // The set is reversed for the second pass, so an equal digest shows that it does not depend on
    // the order of the rules. Peers that list them differently can still confirm each other.
    EXPECT_EQ(std::memcmp(m.match_digest, first.match_digest, 32), 0);
    // A match that has selected cannot select again; it answers -3.
    EXPECT_EQ(psx_host_match_select(&m, seats, 2, &set, nonce), -3);
    std::reverse(order.begin(), order.end());
  }
  // A higher priority wins over the name.
  const PsxHostRule high = rule("omega", 9, 0, 4);
  // omega sorts after alpha, but its priority 9 beats 5.
  const PsxHostCaps both[2] = {caps_for({alpha, high}), caps_for({high, alpha})};
  const PsxHostRule set2[] = {alpha, high};
  const PsxHostRuleSet s2{set2, 2};
  PsxHostMatch m;
  psx_host_match_init(&m);
  ASSERT_EQ(psx_host_match_select(&m, both, 2, &s2, nonce), 1);
  EXPECT_STREQ(m.name, "omega");
  // Another rule must give another digest, or seats that chose differently could confirm each
  // other.
  EXPECT_NE(std::memcmp(m.match_digest, first.match_digest, 32), 0);
}

TEST(HostMatch, RefusalsAndConfirmation) {
  const PsxHostRule a = rule("alpha", 1), b = rule("beta", 1, 0, 2);
  const PsxHostRule set_rules[] = {a, b};
  const PsxHostRuleSet set{set_rules, 2};
  const uint8_t nonce[32] = {1};
  const uint8_t zero_nonce[32] = {};
  PsxHostMatch m;
  const PsxHostCaps disjoint[2] = {caps_for({a}), caps_for({b})};
  psx_host_match_init(&m);
  // The refusals have their own codes: -1 for no common rule, -2 for differing artifacts, 0 for
  // bad arguments. None of them uses up the match, since the same m succeeds further down.
  EXPECT_EQ(psx_host_match_select(&m, disjoint, 2, &set, nonce), -1);
  const PsxHostCaps other_artifact[2] = {caps_for({a}), caps_for({a}, 0x22)};
  EXPECT_EQ(psx_host_match_select(&m, other_artifact, 2, &set, nonce), -2);
  const PsxHostCaps three[3] = {caps_for({a}), caps_for({a}), caps_for({a})};
  // A match needs more than one seat.
  EXPECT_EQ(psx_host_match_select(&m, three, 1, &set, nonce), 0);
  EXPECT_EQ(psx_host_match_select(&m, three, 3, &set, zero_nonce), 0);
  EXPECT_EQ(psx_host_match_select(nullptr, three, 3, &set, nonce), 0);
  ASSERT_EQ(psx_host_match_select(&m, three, 3, &set, nonce), 1);
  // Three seats are numbered 0 to 2, so index 3 belongs to none.
  EXPECT_EQ(psx_host_match_confirm(&m, 3, m.match_digest), 0);  // out of range: not failed
  EXPECT_EQ(m.failed, 0u);
  for (uint32_t i = 0; i < 2; ++i) EXPECT_EQ(psx_host_match_confirm(&m, i, m.match_digest), 1);
  // Two of three confirmations are not enough; ready waits for every seat.
  EXPECT_EQ(psx_host_match_ready(&m), 0);
  uint8_t wrong[32];
  std::memcpy(wrong, m.match_digest, 32);
  // One flipped bit in the last byte is enough to fail, so the whole digest has to be compared.
  wrong[31] ^= 1;
  EXPECT_EQ(psx_host_match_confirm(&m, 2, wrong), 0);
  EXPECT_EQ(psx_host_match_confirm(&m, 2, m.match_digest), 0);  // failed for good
  EXPECT_EQ(psx_host_match_ready(&m), 0);
  // A failed match stays failed, so the successful path needs a new one.
  PsxHostMatch ok;
  psx_host_match_init(&ok);
  ASSERT_EQ(psx_host_match_select(&ok, three, 3, &set, nonce), 1);
  for (uint32_t i = 0; i < 3; ++i) psx_host_match_confirm(&ok, i, ok.match_digest);
  EXPECT_EQ(psx_host_match_ready(&ok), 1);
}

TEST(HostMatch, RequiredContentIdentity) {
  const std::string hex(64, 'a'), upper(64, 'A');
  const Identity art(7), other(8);
  char out[65], again[65];
  ASSERT_EQ(psx_host_required_content_identity(hex.c_str(), art.bytes, out), 1);
  // The case of the hex digits does not change the identity, and the result itself is in lower
  // case.
  ASSERT_EQ(psx_host_required_content_identity(upper.c_str(), art.bytes, again), 1);
  EXPECT_STREQ(out, again);
  EXPECT_EQ(std::strlen(out), 64u);
  EXPECT_EQ(std::string(out).find_first_not_of("0123456789abcdef"), std::string::npos);
  ASSERT_EQ(psx_host_required_content_identity(hex.c_str(), other.bytes, again), 1);
  EXPECT_STRNE(out, again);
  const Identity zero(0);
  for (const char* bad : {"abc", "0xaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"}) {
    // Filled with junk first, so the empty string below shows that a refusal clears the output.
    std::strcpy(again, "junk");
    EXPECT_EQ(psx_host_required_content_identity(bad, art.bytes, again), 0) << bad;
    EXPECT_STREQ(again, "");
  }
  // The hex is valid here, so the all-zero artifact identity alone causes the refusal.
  EXPECT_EQ(psx_host_required_content_identity(hex.c_str(), zero.bytes, again), 0);
  EXPECT_EQ(psx_host_required_content_identity(hex.c_str(), art.bytes, nullptr), 0);
}

// ---- The gate ----

struct Seat {
  NpHostGate gate;
  uint8_t tid[16];
};

class HostGate : public ::testing::Test {
 protected:
  void SetUp() override {
    // alpha has the higher priority and should be chosen. Its flags value 4 is what lets an
    // observer follow it, as the last test shows by clearing it.
    rules_ = {rule("alpha", 2, 4, 1), rule("beta", 1, 0, 2)};
    // set_ points into the vector's storage: editing a rule in place is seen through it, but
    // adding or removing rules could leave it dangling.
    set_ = {rules_.data(), static_cast<uint32_t>(rules_.size())};
    std::memset(nonce_, 0x5C, sizeof nonce_);
  }
  // The mask has one bit per seat, so 0b101 means seats 0 and 2. The seat offers its rules in the
  // reverse of the set's order, and a different identity stands for another artifact.
  bool init(Seat& s, uint32_t seat, uint32_t mask, uint8_t identity = 0x11) {
    std::memset(s.tid, static_cast<int>(0xA0 + seat), sizeof s.tid);
    const PsxHostCaps own = caps_for({rules_[1], rules_[0]}, identity);
    return np_host_gate_init(&s.gate, &own, &set_, mask, seat, nonce_, s.tid) == 1;
  }
  std::vector<PsxHostRule> rules_;
  PsxHostRuleSet set_{};
  uint8_t nonce_[32];
};

// Every packet of one round from each gate, delivered shuffled and some
// twice, until both are ready.
TEST_F(HostGate, TwoGatesAgreeOverShuffledAndDuplicatedPackets) {
  static Seat a, b;
  ASSERT_TRUE(init(a, 0, 0b11));
  ASSERT_TRUE(init(b, 1, 0b11));
  // A constant seed makes the shuffles repeat from run to run with the same library.
  std::mt19937 rng(1234);
  int rounds = 0;
  for (; rounds < 50 && !(np_host_gate_ready(&a.gate) && np_host_gate_ready(&b.gate)); ++rounds) {
    struct Wire {
      NpHostGatePacket p;
      Seat* to;
      uint32_t from;
    };
    std::vector<Wire> wire;
    // Twenty packets per gate cover the 19 chunks of a profile. With 7 extra copies from a and 5
    // from b, a round delivers 52 packets.
    for (int i = 0; i < 20; ++i) {
      NpHostGatePacket p;
      ASSERT_EQ(np_host_gate_packet(&a.gate, &p), 1);
      wire.push_back({p, &b, 0});
      if (i % 3 == 0) wire.push_back({p, &b, 0});
      ASSERT_EQ(np_host_gate_packet(&b.gate, &p), 1);
      wire.push_back({p, &a, 1});
      if (i % 4 == 1) wire.push_back({p, &a, 1});
    }
    std::shuffle(wire.begin(), wire.end(), rng);
    // Duplicates must return 1 like first copies: repeating the same bytes is not an error.
    for (const Wire& w : wire) EXPECT_EQ(np_host_gate_note(&w.to->gate, &w.p, w.from), 1);
  }
  // This text is also reported while a gate is still waiting, so it shows only that nothing
  // failed; readiness has to be checked separately.
  EXPECT_STREQ(np_host_gate_error(&a.gate), "host_profile_agreement");
  EXPECT_STREQ(np_host_gate_error(&b.gate), "host_profile_agreement");
  ASSERT_TRUE(np_host_gate_ready(&a.gate) && np_host_gate_ready(&b.gate)) << rounds;
  EXPECT_STREQ(a.gate.match.name, "alpha");
  EXPECT_EQ(std::memcmp(a.gate.match.match_digest, b.gate.match.match_digest, 32), 0);
  // A profile of two rules is 20 + 56 + 144 = 220 bytes, 19 chunks.
  EXPECT_EQ(a.gate.transfer[0].chunk_count, 19u);
}

TEST_F(HostGate, TwoGatesAgreeOverUdpOnLoopback) {
  // Seats 0 and 2 leave a gap, so seat numbers need not be consecutive.
  static Seat a, b;
  ASSERT_TRUE(init(a, 0, 0b101));
  ASSERT_TRUE(init(b, 2, 0b101));
  // Port 0 lets the system pick a free one, which is then read back from the socket.
  const int sa = plat_udp_bind(0), sb = plat_udp_bind(0);
  ASSERT_GE(sa, 0);
  ASSERT_GE(sb, 0);
  const uint16_t pa = plat_sock_local_port(sa), pb = plat_sock_local_port(sb);
  // The transport knows a peer by its port.
  const auto seat_of = [&](uint16_t port) { return port == pa ? 0u : port == pb ? 2u : 99u; };
  // UDP may lose packets, so both sides keep sending on every turn, up to a limit that ends the
  // test if they never agree.
  for (int turn = 0; turn < 2000 && !(np_host_gate_ready(&a.gate) && np_host_gate_ready(&b.gate)); ++turn) {
    NpHostGatePacket p;
    np_host_gate_packet(&a.gate, &p);
    ASSERT_EQ(plat_udp_send_to(sa, pb, p.bytes, sizeof p.bytes), 1);
    np_host_gate_packet(&b.gate, &p);
    ASSERT_EQ(plat_udp_send_to(sb, pa, p.bytes, sizeof p.bytes), 1);
    for (const auto& [sock, gate] : {std::pair{sa, &a.gate}, std::pair{sb, &b.gate}}) {
      uint16_t from = 0;
      NpHostGatePacket in;
      // Drains the socket until a receive returns something other than a whole 20-byte packet.
      while (plat_udp_recv_from(sock, in.bytes, sizeof in.bytes, &from, 0) == 20)
        np_host_gate_note(gate, &in, seat_of(from));
    }
  }
  plat_sock_close(sa);
  plat_sock_close(sb);
  EXPECT_TRUE(np_host_gate_ready(&a.gate)) << np_host_gate_error(&a.gate);
  EXPECT_TRUE(np_host_gate_ready(&b.gate)) << np_host_gate_error(&b.gate);
  EXPECT_EQ(std::memcmp(a.gate.match.match_digest, b.gate.match.match_digest, 32), 0);
}

// Delivers every packet a gate sends in `turns` turns to another.
void feed(NpHostGate* from, uint32_t seat, NpHostGate* to, int turns) {
  for (int i = 0; i < turns; ++i) {
    NpHostGatePacket p;
    // Traffic goes one way: the receiver's own packets are never fetched here.
    np_host_gate_packet(from, &p);
    np_host_gate_note(to, &p, seat);
  }
}

TEST_F(HostGate, AnotherArtifactIsRefusedAndThePeerHearsOfIt) {
  static Seat a, b;
  ASSERT_TRUE(init(a, 0, 0b11));
  ASSERT_TRUE(init(b, 1, 0b11, 0x99));
  // 19 packets are b's whole profile, the least a needs before it can compare artifacts.
  feed(&b.gate, 1, &a.gate, 19);
  EXPECT_STREQ(np_host_gate_error(&a.gate), "host_profile_artifact_mismatch");
  EXPECT_EQ(np_host_gate_ready(&a.gate), 0);
  NpHostGatePacket p;
  // A failed gate still sends, now a packet with its error code in byte 4, so the peer need not
  // wait for the deadline.
  ASSERT_EQ(np_host_gate_packet(&a.gate, &p), 1);
  EXPECT_EQ(std::memcmp(p.bytes, "1EHP", 4), 0);  // PHE1, little-endian
  EXPECT_EQ(p.bytes[4], NP_HOST_GATE_ARTIFACT_MISMATCH);
  // b reports that the other side rejected it, not a mismatch it found itself.
  np_host_gate_note(&b.gate, &p, 0);
  EXPECT_STREQ(np_host_gate_error(&b.gate), "host_profile_remote_rejected");
}

TEST_F(HostGate, MalformedPacketsAndImages) {
  static Seat a, b;
  struct Case {
    const char* what;
    void (*edit)(NpHostGatePacket&, uint32_t& sender);
    const char* want;
  };
  // Bytes 4 to 15 of a packet are chunk data and byte 17 is the chunk index. Index 55 is out of
  // reach even for eight rules: 20 + 632 = 652 bytes make 55 chunks, numbered 0 to 54. In the
  // third row, data byte 8 of chunk 18 is image byte 216 + 8 = 224, past the end at 220.
  const Case cases[] = {
      {"seat byte differs from the transport's", [](NpHostGatePacket&, uint32_t& s) { s = 0; },
       "host_profile_invalid"},
      {"chunk index 55", [](NpHostGatePacket& p, uint32_t&) { p.bytes[17] = 55; }, "host_profile_invalid"},
      // Chunk 18 holds image bytes 216..227; the image ends at 220.
      {"a byte after the image", [](NpHostGatePacket& p, uint32_t&) { p.bytes[4 + 8] = 1; }, "host_profile_invalid"},
      {"a duplicate with other bytes", [](NpHostGatePacket& p, uint32_t&) { p.bytes[4] ^= 0xFF; },
       "host_profile_conflict"},
  };
  for (const Case& c : cases) {
    // A gate does not recover from an error, so each row starts with new ones.
    ASSERT_TRUE(init(a, 0, 0b11));
    ASSERT_TRUE(init(b, 1, 0b11));
    for (int i = 0; i < 19; ++i) {
      NpHostGatePacket p;
      np_host_gate_packet(&b.gate, &p);
      uint32_t sender = 1;
      // Chunks 0 to 17 arrive unchanged, so only the edited last chunk can cause the error.
      if (i == 18) {
        // The good copy goes in first; the edited one then contradicts bytes already stored, which
        // is a conflict rather than a bad packet.
        if (std::string(c.what).find("duplicate") != std::string::npos) np_host_gate_note(&a.gate, &p, 1);
        c.edit(p, sender);
      }
      np_host_gate_note(&a.gate, &p, sender);
    }
    EXPECT_STREQ(np_host_gate_error(&a.gate), c.want) << c.what;
  }
  NpHostGatePacket junk{};
  EXPECT_EQ(np_host_gate_note(&a.gate, &junk, 1), 0);  // not a gate packet
}

TEST_F(HostGate, InitRefusals) {
  static Seat s;
  // Agreement needs at least two seats in the mask.
  EXPECT_FALSE(init(s, 0, 0b1));  // one seat
  EXPECT_STREQ(np_host_gate_error(&s.gate), "host_profile_invalid");
  EXPECT_FALSE(init(s, 2, 0b11));  // the local seat outside the mask
  EXPECT_FALSE(init(s, 0, 512));
  EXPECT_STREQ(np_host_gate_error(nullptr), "host_profile_invalid");
  // A zeroed gate that was never initialised counts as ready and sends nothing, so it holds nobody
  // up.
  NpHostGate never{};
  EXPECT_EQ(np_host_gate_ready(&never), 1);
  NpHostGatePacket p;
  EXPECT_EQ(np_host_gate_packet(&never, &p), 0);
}

TEST_F(HostGate, DeadlinesOnTheCallersClock) {
  static Seat a;
  static NpHostGate observer;
  struct Case {
    bool observer;
    uint32_t start, limit;
  };
  // A seat waits 15000 ticks and an observer 30000. The last row crosses the 32-bit wrap:
  // 4294960000 + 15000 becomes 7704, so elapsed time must be an unsigned difference and not a
  // comparison of clock values.
  const Case cases[] = {{false, 1000, 15000}, {true, 1000, 30000}, {false, 4294960000u, 15000}};
  for (const Case& c : cases) {
    NpHostGate* g = &a.gate;
    if (c.observer) {
      const PsxHostCaps own = caps_for({rules_[0]});
      ASSERT_EQ(np_host_gate_observer_init(&observer, &own, &set_, 0b11, nonce_), 1);
      g = &observer;
      NpHostGatePacket p;
      EXPECT_EQ(np_host_gate_packet(g, &p), 0);  // an observer never sends
    } else {
      ASSERT_TRUE(init(a, 0, 0b11));
    }
    // The first call sets the starting point. The next one, a tick before the limit, must leave
    // the gate waiting; the one at the limit itself fails it.
    np_host_gate_deadline(g, c.start);
    np_host_gate_deadline(g, c.start + c.limit - 1);
    EXPECT_STREQ(np_host_gate_error(g), "host_profile_agreement") << c.limit;
    np_host_gate_deadline(g, c.start + c.limit);
    EXPECT_STREQ(np_host_gate_error(g), "host_profile_missing_peer_timeout") << c.limit;
  }
}

NpHostGateDeferred message(uint8_t kind, uint32_t seat, uint8_t tag) {
  NpHostGateDeferred m{};
  std::memset(m.bytes, 0, sizeof m.bytes);
  // The tag marks a message so that its place in the queue can be checked; the kind sits in byte
  // 17 and the seat in bytes 20 to 23.
  m.bytes[0] = tag;
  m.bytes[17] = kind;
  std::memcpy(m.bytes + 20, &seat, 4);
  return m;
}

// Takes a reference so that a temporary from message() can be passed on as a pointer.
int defer(NpHostGate* g, const NpHostGateDeferred& m) { return np_host_gate_defer(g, &m); }

TEST_F(HostGate, DeferredMessagesWaitForTheAgreementAndOverflowAt65) {
  static Seat a, b;
  ASSERT_TRUE(init(a, 0, 0b11));
  ASSERT_TRUE(init(b, 1, 0b11));
  for (uint8_t i = 0; i < 3; ++i) ASSERT_EQ(defer(&a.gate, message(i % 7, 1, i)), 1);
  NpHostGateDeferred out;
  EXPECT_EQ(np_host_gate_take_deferred(&a.gate, &out), 0);  // not ready yet
  for (int i = 0; i < 4 && !(np_host_gate_ready(&a.gate) && np_host_gate_ready(&b.gate)); ++i) {
    // 23 packets cover the 19 profile chunks and leave turns for what a gate sends once it has the
    // peer's profile.
    feed(&a.gate, 0, &b.gate, 23);
    feed(&b.gate, 1, &a.gate, 23);
  }
  ASSERT_TRUE(np_host_gate_ready(&a.gate));
  // Messages come out in the order they went in, each one once.
  for (uint8_t i = 0; i < 3; ++i) {
    ASSERT_EQ(np_host_gate_take_deferred(&a.gate, &out), 1);
    EXPECT_EQ(out.bytes[0], i);
  }
  EXPECT_EQ(np_host_gate_take_deferred(&a.gate, &out), 0);
  // The queue is empty again and has room for 64. The next message is not just dropped: it fails
  // the gate, even though agreement was already reached.
  for (int i = 0; i < 64; ++i) ASSERT_EQ(defer(&a.gate, message(0, 1, 0)), 1) << i;
  EXPECT_EQ(defer(&a.gate, message(0, 1, 0)), 0);
  EXPECT_STREQ(np_host_gate_error(&a.gate), "host_profile_deferred_overflow");
  ASSERT_TRUE(init(b, 1, 0b11));
  // Kind 7 is refused and fails the gate, while kinds 0 to 2 were queued above.
  EXPECT_EQ(defer(&b.gate, message(7, 0, 0)), 0);
  EXPECT_STREQ(np_host_gate_error(&b.gate), "host_profile_invalid");
}

TEST_F(HostGate, AnObserverFollowsARuleThatAllowsIt) {
  static Seat a, b;
  static NpHostGate obs;
  for (const bool allowed : {true, false}) {
    // Changes the rule that set_ points to before the gates are built again, so both seats and the
    // observer see the cleared flag.
    if (!allowed) rules_[0].flags = 0;
    ASSERT_TRUE(init(a, 0, 0b11));
    ASSERT_TRUE(init(b, 1, 0b11));
    // The observer offers alpha alone. The seats choose alpha in both passes, so the flag is the
    // only thing that changes its result.
    const PsxHostCaps own = caps_for({rules_[0]});
    ASSERT_EQ(np_host_gate_observer_init(&obs, &own, &set_, 0b11, nonce_), 1);
    for (int i = 0; i < 4; ++i) {
      for (int k = 0; k < 23; ++k) {
        NpHostGatePacket p;
        np_host_gate_packet(&a.gate, &p);
        np_host_gate_note(&b.gate, &p, 0);
        // The observer hears both seats but sends nothing, so the seats cannot be waiting for it.
        np_host_gate_note(&obs, &p, 0);
        np_host_gate_packet(&b.gate, &p);
        np_host_gate_note(&a.gate, &p, 1);
        np_host_gate_note(&obs, &p, 1);
      }
    }
    // The seats agree in both passes; a rule that shuts out the observer does not hold them back.
    EXPECT_TRUE(np_host_gate_ready(&a.gate));
    EXPECT_EQ(np_host_gate_ready(&obs), allowed ? 1 : 0);
    EXPECT_STREQ(np_host_gate_error(&obs), allowed ? "host_profile_agreement" : "host_profile_no_common");
  }
}

}  // namespace
