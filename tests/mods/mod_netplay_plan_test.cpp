// The features text of a netplay mod plan, its readers and the settings
// fingerprint.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "base/sha256.h"
#include "mods/mod_netplay_plan.h"
#include "mods_fixture.h"

using namespace TavrunV4;

namespace {

TEST(NetplayPlanText, TokensAndWants) {
  struct Split {
    const char* token;
    const char* feature;
    const char* options;
  };
  const Split splits[] = {{"hud=scale~2+mode~wide", "hud", "scale~2+mode~wide"},
                          {"music", "music", ""},
                          {"a=b=c", "a", "b=c"},
                          {"=x~1", "", "x~1"},
                          {"", "", ""}};
  for (const Split& s : splits) {
    std::string f = "junk", o = "junk";
    feat_token_split(s.token, &f, &o);
    EXPECT_EQ(f, s.feature) << s.token;
    EXPECT_EQ(o, s.options) << s.token;
  }
  const char* text = "hud=scale~2+mode~wide,music";
  EXPECT_TRUE(feat_csv_wants(text, "hud"));
  EXPECT_TRUE(feat_csv_wants(text, "music"));
  EXPECT_FALSE(feat_csv_wants(text, "mus"));
  EXPECT_FALSE(feat_csv_wants(text, "scale~2+mode~wide"));
  EXPECT_TRUE(feat_csv_wants("", "anything"));
  EXPECT_TRUE(feat_csv_wants(nullptr, "anything"));
  EXPECT_TRUE(feat_csv_wants("a,,b", ""));  // an empty piece is a token with an empty id
  EXPECT_FALSE(feat_csv_wants("a,b", ""));
}

class NetplayPlanOptions : public ::testing::Test {
 protected:
  void SetUp() override {
    ModPackage p = modfix::mem_package("pkg", "1.0.0", {modfix::mem_feature("hud", true)});
    p.options = {modfix::mem_int_option("hud", "scale", "1", 0, 4), modfix::mem_int_option("hud", "mode", "0", 0, 2)};
    m_.catalog[p.id][p.version] = p;
  }
  std::string value(const char* option) const { return m_.feature_option_value("pkg", "hud", option); }
  ModPackageManager m_;
};

TEST_F(NetplayPlanOptions, TheFirstTokenWithOptionsIsApplied) {
  std::string error;
  ASSERT_TRUE(feat_csv_apply_options(m_, "pkg", "hud", "music,hud,hud=scale~3+mode~2+,hud=scale~4", &error)) << error;
  EXPECT_EQ(value("scale"), "3");
  EXPECT_EQ(value("mode"), "2");
  ASSERT_TRUE(feat_csv_apply_options(m_, "pkg", "hud", "music", &error));  // nothing named: nothing changes
  EXPECT_EQ(value("scale"), "3");
}

TEST_F(NetplayPlanOptions, RefusalsNameThePackageFeatureAndOption) {
  struct Case {
    const char* text;
    const char* error;
    const char* scale_after;
  };
  const Case cases[] = {
      {"hud=scale", "pkg/hud: malformed option in netplay mod plan", "1"},
      {"hud=~2", "pkg/hud: malformed option in netplay mod plan", "1"},
      // Items before the bad one stay applied.
      {"hud=scale~2+mode", "pkg/hud: malformed option in netplay mod plan", "2"},
      // The manager's own text wins when it gives one.
      {"hud=scale~9", "invalid feature option value", "1"},
      {"hud=speed~1", "unknown feature option", "1"},
  };
  for (const Case& c : cases) {
    SetUp();
    m_.selections.clear();
    std::string error;
    EXPECT_FALSE(feat_csv_apply_options(m_, "pkg", "hud", c.text, &error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
    EXPECT_EQ(value("scale"), c.scale_after) << c.text;
  }
}

// The text is written out here by hand and hashed; the options come in
// byte order of their ids whatever order they were given in.
TEST(NetplaySettingsFingerprint, SortedByOptionId) {
  const std::string text = std::string(kNetplaySettingsTag) + "\npkg\n1.0.0\nhud\nZeta=1\nalpha=2\nmode=wide\n";
  uint8_t d[32];
  psx_sha256_compute(text.data(), text.size(), d);
  char want[65];
  psx_sha256_hex(d, want);
  std::map<std::string, std::string> values;
  values["mode"] = "wide";
  values["alpha"] = "2";
  values["Zeta"] = "1";  // 'Z' (0x5A) sorts before 'a'
  EXPECT_EQ(netplay_settings_fingerprint("pkg", "1.0.0", "hud", values), want);
  values["mode"] = "narrow";
  EXPECT_NE(netplay_settings_fingerprint("pkg", "1.0.0", "hud", values), want);
  EXPECT_EQ(std::string(kNetplaySettingsTag).size(), 23u);
}

}  // namespace
