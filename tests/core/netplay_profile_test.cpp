// The game's netplay profile registry: validation, the session state beside
// it, the FNV-1a session id and the content identity.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/netplay_profile.h"
#include "netplay_profile_internal.h"
#include "platform/crypto.h"

namespace {

// Drives the netplay profile registry through its C entry points and checks what it accepts,
// answers and hashes. Each record starts from the minimal one built here, has some fields edited,
// and is registered before the session choices (active, aspect, loading, options identity) are set
// and read back. The registry is one process-wide slot holding the caller's pointer, so the
// fixture empties it around each test and a registered record has to stay alive until the next
// reset. The hash tests compute the expected value on their own side and compare it with the
// registry's result.
RODAreNetplayProfile base_profile() {
  RODAreNetplayProfile p{};
  p.simulation_plugin = "vt.sim";
  p.version = "1.0";
  p.aspect_mask = 1;
  return p;
}

class NetplayProfile : public ::testing::Test {
 protected:
  // A second record is refused while one is registered, so a profile left by an earlier test would
  // make the next registration fail.
  void SetUp() override { netplay_profile_reset(); }
  void TearDown() override { netplay_profile_reset(); }
};

TEST_F(NetplayProfile, ValidationTable) {
  // The longest version accepted has 63 characters, and one more is refused. Both strings live
  // outside the loop because the edits store their c_str() pointers in the record.
  const std::string v63(63, 'v'), v64(64, 'v');
  struct Case {
    const char* what;
    // A plain function pointer takes only lambdas without captures, which is why the two version
    // strings come in as arguments.
    void (*edit)(RODAreNetplayProfile&, const std::string&, const std::string&);
    int want;
  };
  // The rules between fields: a settings package needs its feature, a wide option needs a
  // renderer, a loading feature needs its package, and settings and loading exclude each other.
  // Mask 8 is bit 3, beyond the three aspects numbered 0 to 2.
  const Case cases[] = {
      {"plain", [](RODAreNetplayProfile&, const std::string&, const std::string&) {}, 1},
      {"no plugin", [](RODAreNetplayProfile& p, const std::string&, const std::string&) { p.simulation_plugin = ""; },
       0},
      {"63-character version",
       [](RODAreNetplayProfile& p, const std::string& a, const std::string&) { p.version = a.c_str(); }, 1},
      {"64-character version",
       [](RODAreNetplayProfile& p, const std::string&, const std::string& b) { p.version = b.c_str(); }, 0},
      {"aspect mask 8", [](RODAreNetplayProfile& p, const std::string&, const std::string&) { p.aspect_mask = 8; }, 0},
      {"empty renderer", [](RODAreNetplayProfile& p, const std::string&, const std::string&) { p.renderer_plugin = ""; },
       0},
      {"settings package without feature",
       [](RODAreNetplayProfile& p, const std::string&, const std::string&) { p.settings_package = "pkg"; }, 0},
      {"wide option without renderer",
       [](RODAreNetplayProfile& p, const std::string&, const std::string&) {
         p.settings_package = "pkg";
         p.settings_feature = "feat";
         p.wide_option = "wide";
         p.wide_value = "on";
       },
       0},
      {"wide option with renderer and settings",
       [](RODAreNetplayProfile& p, const std::string&, const std::string&) {
         p.renderer_plugin = "vt.wide";
         p.settings_package = "pkg";
         p.settings_feature = "feat";
         p.wide_option = "wide";
         p.wide_value = "on";
       },
       1},
      {"settings and loading",
       [](RODAreNetplayProfile& p, const std::string&, const std::string&) {
         p.settings_package = "pkg";
         p.settings_feature = "feat";
         p.loading_package = "load";
         p.loading_feature = "resident";
         p.loading_plugin = "vt.load";
       },
       0},
      {"loading feature without package",
       [](RODAreNetplayProfile& p, const std::string&, const std::string&) { p.loading_feature = "resident"; }, 0},
  };
  for (const Case& c : cases) {
    // Without this reset, a case after an accepted one would be refused for the occupied slot and
    // not for its own edit. It also drops the pointer to the previous pass's record, which no
    // longer exists.
    netplay_profile_reset();
    RODAreNetplayProfile p = base_profile();
    c.edit(p, v63, v64);
    EXPECT_EQ(psx_mod_register_netplay_profile(&p), c.want) << c.what;
    // Compares addresses: an accepted record is handed back itself, not as a copy, and a refused
    // one must not become the current profile.
    EXPECT_EQ(psx_mod_netplay_profile() == &p, c.want == 1) << c.what;
  }
  EXPECT_EQ(psx_mod_register_netplay_profile(nullptr), 0);
}

// Registering again is accepted by address, not by content: both records hold equal fields, yet
// the second is refused and the first stays current.
TEST_F(NetplayProfile, RegisteredOnceAndTheSameRecordAgain) {
  // Static, because the registry still holds the address when the test body has returned and
  // TearDown has yet to run.
  static RODAreNetplayProfile first = base_profile();
  static RODAreNetplayProfile second = base_profile();
  EXPECT_EQ(psx_mod_register_netplay_profile(&first), 1);
  EXPECT_EQ(psx_mod_register_netplay_profile(&first), 1);
  EXPECT_EQ(psx_mod_register_netplay_profile(&second), 0);
  EXPECT_EQ(psx_mod_netplay_profile(), &first);
}

TEST_F(NetplayProfile, WithoutAProfileEveryQueryIsPlainLockstep) {
  EXPECT_STREQ(psx_mod_netplay_version("fallback"), "fallback");
  EXPECT_EQ(psx_mod_netplay_rollback_supported(), 1);
  EXPECT_EQ(psx_mod_netplay_savestates_supported(), 1);
  // Activation needs a registered profile; without one the request leaves the session inactive.
  psx_mod_netplay_set_active(1);
  EXPECT_EQ(psx_mod_netplay_is_active(), 0);
  EXPECT_EQ(psx_mod_netplay_session_id(0xABCDu), 0xABCDu);
  EXPECT_EQ(psx_mod_netplay_set_aspect(0), 0);
  EXPECT_EQ(psx_mod_netplay_requires_texture_banks(), 0);
  for (int r = 0; r < 3; ++r) EXPECT_EQ(psx_mod_netplay_renderer_allowed(r), 1);
  EXPECT_EQ(psx_mod_netplay_loading_feature("a", "b"), 0);
  EXPECT_EQ(psx_mod_netplay_set_options_identity(""), 1);
  // Sixty-four 'a' characters are well-formed hex, so the refusal comes from the absent profile
  // and not from the format.
  EXPECT_EQ(psx_mod_netplay_set_options_identity(std::string(64, 'a').c_str()), 0);
}

TEST_F(NetplayProfile, InitialAspectAndItsMask) {
  struct Case {
    uint32_t mask, initial;
    int set0, set1, set2;
  };
  // The starting aspect is the lowest bit set in the mask: 6 has bits 1 and 2, so it starts at 1.
  // An empty mask reads as 0 but refuses every choice, 0 included.
  const Case cases[] = {{4, 2, 0, 0, 1}, {6, 1, 0, 1, 1}, {0, 0, 0, 0, 0}, {7, 0, 1, 1, 1}};
  for (const Case& c : cases) {
    netplay_profile_reset();
    static RODAreNetplayProfile p;
    // The static is initialized once only, so the assignment gives each case a fresh record.
    p = base_profile();
    p.aspect_mask = c.mask;
    ASSERT_EQ(psx_mod_register_netplay_profile(&p), 1);
    // Has to be read before the calls below, because an accepted set_aspect replaces the starting
    // value.
    EXPECT_EQ(psx_mod_netplay_aspect(), c.initial) << c.mask;
    EXPECT_EQ(psx_mod_netplay_set_aspect(0), c.set0) << c.mask;
    EXPECT_EQ(psx_mod_netplay_set_aspect(1), c.set1) << c.mask;
    EXPECT_EQ(psx_mod_netplay_set_aspect(2), c.set2) << c.mask;
    EXPECT_EQ(psx_mod_netplay_set_aspect(3), 0) << c.mask;
  }
}

// 64:27 is not 21:9 by the cross product (576 against 567), yet it is the
// wide panel the choice is for.
TEST_F(NetplayProfile, DisplayAspectToProfileAspect) {
  struct Case {
    int32_t w, h;
    uint32_t want;
  };
  // 2560x1080 divided by 40 is 64:27, hence the wide answer 2. Answer 0 stands for 4:3 and is also
  // the fallback for sizes that are zero or negative and for unlisted shapes such as 32:9. A cross
  // product alone would take -16:-9 for 16:9, since -16 * 9 equals 16 * -9.
  const Case cases[] = {{16, 9, 1}, {1920, 1080, 1}, {21, 9, 2}, {64, 27, 2}, {2560, 1080, 2},
                        {4, 3, 0},  {0, 0, 0},       {-16, -9, 0}, {16, 0, 0}, {32, 9, 0}};
  for (const Case& c : cases) EXPECT_EQ(psx_mod_netplay_aspect_of(c.w, c.h), c.want) << c.w << ":" << c.h;
}

// The record's save-state and digest fields count only while the session is active: the same
// queries are asked before and after activation, and the answers change without a new
// registration.
TEST_F(NetplayProfile, SaveStatesDigestAndRenderer) {
  static RODAreNetplayProfile p = base_profile();
  p.savestates = 0;
  p.texture_banks = 1;
  p.state_digest = [] { return 0xC0FFEEu; };
  ASSERT_EQ(psx_mod_register_netplay_profile(&p), 1);
  EXPECT_EQ(psx_mod_netplay_savestates_supported(), 1);  // registered, not active
  EXPECT_EQ(psx_mod_netplay_has_state_digest(), 0);
  EXPECT_EQ(psx_mod_netplay_state_digest(), 0u);
  psx_mod_netplay_set_active(1);
  EXPECT_EQ(psx_mod_netplay_savestates_supported(), 0);
  EXPECT_EQ(psx_mod_netplay_has_state_digest(), 1);
  EXPECT_EQ(psx_mod_netplay_state_digest(), 0xC0FFEEu);
  EXPECT_EQ(psx_mod_netplay_requires_texture_banks(), 1);
  // Of renderers 0 to 2 this active profile admits just 1, while with no profile registered all
  // three are allowed.
  EXPECT_EQ(psx_mod_netplay_renderer_allowed(0), 0);
  EXPECT_EQ(psx_mod_netplay_renderer_allowed(1), 1);
  EXPECT_EQ(psx_mod_netplay_renderer_allowed(2), 0);
  psx_mod_netplay_set_active(0);
  EXPECT_EQ(psx_mod_netplay_is_active(), 0);
}

// Published FNV-1a 32-bit values: "" 0x811c9dc5, "a" 0xe40c292c, "foobar"
// 0xbf9cf968. The aspect and loading choice are folded in as whole words.
TEST_F(NetplayProfile, SessionIdIsFnv1aOfTheVersionAndChoices) {
  static RODAreNetplayProfile p = base_profile();
  p.version = "foobar";
  // With an empty mask and no loading feature no choice is folded in, so the id is the bare hash
  // of the version.
  p.aspect_mask = 0;
  ASSERT_EQ(psx_mod_register_netplay_profile(&p), 1);
  EXPECT_EQ(psx_mod_netplay_session_id(0), 0xBF9CF968u);
  // The caller's id is XORed with the hash: zero leaves the hash as it is, and all ones give its
  // complement.
  EXPECT_EQ(psx_mod_netplay_session_id(0xFFFFFFFFu), ~0xBF9CF968u);
  netplay_profile_reset();
  static RODAreNetplayProfile q = base_profile();
  q.version = "a";
  q.aspect_mask = 3;
  q.loading_package = "load";
  q.loading_feature = "resident";
  q.loading_plugin = "vt.load";
  ASSERT_EQ(psx_mod_register_netplay_profile(&q), 1);
  ASSERT_EQ(psx_mod_netplay_set_aspect(1), 1);
  // Any nonzero choice is stored as 1, so 5 reads back as 1 below and enters the hash as 1.
  psx_mod_netplay_set_loading(5);
  // Worked by hand: h = 0xe40c292c; h = (h ^ 1) * 16777619; h = (h ^ 1) * 16777619.
  uint32_t h = 0xE40C292Du * 16777619u;
  // The first round took aspect 1, and this one takes the loading choice 1. Each word costs one
  // multiplication, where a fold byte by byte would cost four.
  h = (h ^ 1u) * 16777619u;
  EXPECT_EQ(psx_mod_netplay_session_id(0), h);
  EXPECT_EQ(psx_mod_netplay_loading(), 1);
  EXPECT_EQ(psx_mod_netplay_loading_feature("load", "resident"), 1);
  // Package and feature must match exactly, letter case included, and a null name matches nothing.
  EXPECT_EQ(psx_mod_netplay_loading_feature("load", "Resident"), 0);
  EXPECT_EQ(psx_mod_netplay_loading_feature(nullptr, "resident"), 0);
}

// An options identity is 64 hex digits, accepted only when the profile has settings or loading to
// describe, and kept in lower case.
TEST_F(NetplayProfile, OptionsIdentityRules) {
  static RODAreNetplayProfile plain = base_profile();
  ASSERT_EQ(psx_mod_register_netplay_profile(&plain), 1);
  const std::string upper = "ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789";
  EXPECT_EQ(psx_mod_netplay_set_options_identity(upper.c_str()), 0);  // no settings, no loading
  netplay_profile_reset();
  static RODAreNetplayProfile settings = base_profile();
  settings.settings_package = "pkg";
  settings.settings_feature = "feat";
  ASSERT_EQ(psx_mod_register_netplay_profile(&settings), 1);
  EXPECT_EQ(psx_mod_netplay_set_options_identity(upper.c_str()), 1);
  std::string lower = upper;
  for (char& c : lower) c = static_cast<char>(std::tolower(c));
  EXPECT_EQ(psx_mod_netplay_options_identity(), lower);
  // The refusals in turn: 63 digits, 65 digits, then 64 characters with one that is not hex, so
  // that the last can fail only on the digit check.
  EXPECT_EQ(psx_mod_netplay_set_options_identity(upper.substr(1).c_str()), 0);
  EXPECT_EQ(psx_mod_netplay_set_options_identity((upper + "0").c_str()), 0);
  EXPECT_EQ(psx_mod_netplay_set_options_identity((upper.substr(1) + "g").c_str()), 0);
  EXPECT_EQ(psx_mod_netplay_set_options_identity(nullptr), 0);
  EXPECT_EQ(psx_mod_netplay_options_identity(), lower);  // refusals keep it
  // An empty string is a valid request that clears the identity, whereas null above was refused
  // and left it alone.
  EXPECT_EQ(psx_mod_netplay_set_options_identity(""), 1);
  EXPECT_STREQ(psx_mod_netplay_options_identity(), "");
}

// With no profile the identity is the fingerprint itself in lower case, and null yields an empty
// string with success. A fingerprint of the wrong length or a null output buffer is refused.
TEST_F(NetplayProfile, ContentIdentity) {
  const std::string fp_upper = "00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF";
  std::string fp = fp_upper;
  for (char& c : fp) c = static_cast<char>(std::tolower(c));
  // Room for 64 hex digits and the terminator.
  char out[65];
  ASSERT_EQ(psx_mod_netplay_content_identity(fp_upper.c_str(), out), 1);
  EXPECT_EQ(std::string(out), fp);
  ASSERT_EQ(psx_mod_netplay_content_identity(nullptr, out), 1);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(psx_mod_netplay_content_identity("abc", out), 0);
  EXPECT_EQ(psx_mod_netplay_content_identity(fp.c_str(), nullptr), 0);

  // With a profile: the SHA-256 of the layout, built here byte by byte.
  static RODAreNetplayProfile p = base_profile();
  p.aspect_mask = 2;
  p.rollback = 1;
  p.renderer_plugin = "vt.wide";
  ASSERT_EQ(psx_mod_register_netplay_profile(&p), 1);  // aspect starts at 1 (16:9)
  // The length is given explicitly, and the closing zero is pushed as a separator that is part of
  // the hashed bytes.
  std::string b("tavrun-netplay-content-ident-1", 30);
  b.push_back('\0');
  b += fp;
  b.push_back('\0');
  // Appending '\0' as a char keeps it in the string; inside a literal it would end the text at
  // that point.
  b += std::string("vt.sim") + '\0' + "1.0" + '\0';
  // Without the count of 6 the constructor would stop at the first zero and take three bytes.
  b += std::string("\x02\x01\x01\x00\x00\x00", 6);
  b += std::string("vt.wide") + '\0';
  uint8_t d[32];
  ASSERT_EQ(plat_sha256(b.data(), b.size(), d), 1);
  char want[65];
  // Each pass writes two digits and a terminator that the next pass overwrites; the last
  // terminator lands in want[64].
  for (int i = 0; i < 32; ++i) std::snprintf(want + 2 * i, 3, "%02x", d[i]);
  ASSERT_EQ(psx_mod_netplay_content_identity(fp.c_str(), out), 1);
  EXPECT_STREQ(out, want);
  char again[65];
  // The fingerprint is lowered before hashing, so its letter case cannot change the result.
  ASSERT_EQ(psx_mod_netplay_content_identity(fp_upper.c_str(), again), 1);
  EXPECT_STREQ(again, want);
}

}  // namespace
