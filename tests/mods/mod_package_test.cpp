// The mod package model: the id rule, safe package-relative paths, channels,
// lookups, the option value rules and developer-channel stripping.
#include "mods/mod_package.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mods_fixture.h"

using namespace TavrunV4;

namespace {

// Checks the package model's rules mainly through tables of accepted and refused inputs, placing
// values on both sides of a limit where there is one. Packages and options are built in memory,
// and option() supplies the bare options for the value and encoding tests. Only the last test
// needs the disk, and takes a fixture folder for it. The tests share no variables, so they can run
// in any order.
TEST(ModId, Rule) {
  // The length limit lies between 96 and 97 characters. A dot may not begin or end an id, yet two
  // in a row inside it are accepted.
  const std::pair<std::string, bool> cases[] = {
      {"a", true},
      {std::string(96, 'z'), true},
      {std::string(97, 'z'), false},
      {"", false},
      {"psx.enhancement.crt-filter_2", true},
      {".a", false},
      {"a.", false},
      {"a..b", true},
      {"Abc", false},
      {"a b", false},
      {"a/b", false},
      {"caf\xC3\xA9", false},
  };
  for (const auto& [id, ok] : cases) EXPECT_EQ(valid_id(id), ok) << id;
}

TEST(ModPath, SafeArchiveNames) {
  // The stored name is the normalized one: in a/../b the a is entered and left again, leaving b,
  // and backslashes become slashes.
  const std::pair<std::string, std::string> accepted[] = {
      {"a/../b", "b"}, {"a//b", "a/b"}, {"./a", "a"}, {"pkg\\data.bin", "pkg/data.bin"}, {"a/./b/c", "a/b/c"}};
  for (const auto& [name, norm] : accepted) {
    std::string out;
    EXPECT_TRUE(safe_archive_name(name, &out)) << name;
    EXPECT_EQ(out, norm) << name;
  }
  // A name has to end in a real component, so a/b/.. is refused even though it would resolve to a.
  // In a/../../x the second step up leaves the package root. The name with a NUL needs its
  // explicit length, or the string would end after the first letter.
  const std::string refused[] = {"",
                                 "../a",
                                 "a/..",
                                 "a/b/..",
                                 ".",
                                 "/etc/x",
                                 "\\x",
                                 "C:x",
                                 "c:",
                                 "a/../../x",
                                 "a/",
                                 "a/.",
                                 std::string("a\0b", 3),
                                 "a\x01",
                                 "a\x7F",
                                 std::string(513, 'a'),
                                 "bad\xFF"};
  for (const std::string& name : refused) EXPECT_FALSE(safe_archive_name(name)) << name;
  // Calling without an output string is allowed when only the verdict matters.
  EXPECT_TRUE(safe_archive_name(std::string(512, 'a')));
}

TEST(ModChannel, NamesAndValues) {
  // Starts at a value other than stable, so the check after the two refusals shows that a failed
  // lookup leaves the output alone.
  ModChannel c = ModChannel::experimental;
  EXPECT_FALSE(mod_channel_from_name("Stable", c));
  EXPECT_FALSE(mod_channel_from_name("stable ", c));
  EXPECT_EQ(c, ModChannel::experimental);
  EXPECT_TRUE(mod_channel_from_name("developer", c));
  EXPECT_EQ(c, ModChannel::developer);
  EXPECT_STREQ(mod_channel_name(ModChannel::experimental), "experimental");
  // A value outside the named channels still yields a usable name.
  EXPECT_STREQ(mod_channel_name(static_cast<ModChannel>(7)), "stable");
}

TEST(ModPackageModel, LookupsAndCopies) {
  ModPackage p;
  p.features = {modfix::mem_feature("f"), modfix::mem_feature("g")};
  ModOption o;
  o.feature = "f";
  o.id = "c";
  o.choices = {{"a", "A"}};
  p.options.push_back(o);
  EXPECT_NE(find_option(p, "f", "c"), nullptr);
  // An option is found by feature and id together; c belongs to f, so asking under g finds
  // nothing.
  EXPECT_EQ(find_option(p, "g", "c"), nullptr);
  // The result points into the package's own vector, so it is valid only while that vector is not
  // reallocated.
  EXPECT_EQ(find_feature(p, "g"), &p.features[1]);
  ModPackage copy = p;
  // Choices are copied with the package, so editing the copy leaves the source at one choice.
  copy.options[0].choices.push_back({"b", "B"});
  EXPECT_EQ(p.options[0].choices.size(), 1u);
}

ModOption option(ModOptionType type, int64_t min = 0, int64_t max = 0, int64_t step = 1) {
  ModOption o;
  o.type = type;
  o.min = min;
  o.max = max;
  o.step = step;
  return o;
}

TEST(ModOptionValue, TextsEachTypeAccepts) {
  // Steps count from the minimum, not from zero: 8 is -10 + 6 * 3, while 9 lies in the range but
  // off the grid, and -13 is on the grid but below the minimum.
  ModOption integer = option(ModOptionType::integer, -10, 10, 3);  // -10, -7, ..., 8
  ModOption decimal = option(ModOptionType::decimal, 0, 2);
  ModOption binding = option(ModOptionType::binding);
  ModOption wheel = binding;
  wheel.allow_wheel = true;
  ModOption choice = option(ModOptionType::choice);
  // The repeated value must not stop x from being accepted.
  choice.choices = {{"x", "X"}, {"x", "again"}};
  ModOption boolean = option(ModOptionType::boolean);
  struct Row {
    const ModOption* o;
    const char* text;
    bool ok;
  };
  // Integers must be in canonical form, so a plus sign, a leading zero, a blank or -0 is refused.
  // Decimals may use an exponent but need a digit before the point. A binding is a comma-separated
  // list in which three items pass and four do not, and wheel items need allow_wheel.
  const Row rows[] = {
      {&boolean, "true", true},
      {&boolean, "True", false},
      {&choice, "x", true},
      {&choice, "y", false},
      {&integer, "-7", true},
      {&integer, "8", true},
      {&integer, "9", false},
      {&integer, "-13", false},
      {&integer, "+8", false},
      {&integer, "08", false},
      {&integer, " 8", false},
      {&integer, "-0", false},
      {&decimal, "1.5", true},
      {&decimal, "2", true},
      {&decimal, "1e0", true},
      {&decimal, "2.5", false},
      {&decimal, "-1", false},
      {&decimal, ".5", false},
      {&decimal, "1.5x", false},
      {&decimal, "default", false},
      {&decimal, "nan", false},
      {&binding, "key:1", true},
      {&binding, "mouse:5", true},
      {&binding, "none", true},
      {&binding, "key:511,mouse:1,none", true},
      {&binding, "key:0", false},
      {&binding, "key:512", false},
      {&binding, "key:01", false},
      {&binding, "mouse:6", false},
      {&binding, "key:1,", false},
      {&binding, "none,none,none,none", false},
      {&binding, "KEY:1", false},
      {&binding, "", false},
      {&binding, "wheel:up", false},
      {&wheel, "wheel:up", true},
      {&wheel, "key:2,wheel:down", true},
  };
  for (const Row& r : rows) EXPECT_EQ(valid_option_value(*r.o, r.text), r.ok) << r.text;
  // The same word was refused in the table; once it is the option's own default it is accepted,
  // although it is not a number.
  decimal.default_value = "default";
  EXPECT_TRUE(valid_option_value(decimal, "default"));
}

TEST(ModOptionValue, CanonicalIntegers) {
  int64_t v = 0;
  // The lowest value has no positive counterpart in 64 bits, so reading the digits first and
  // negating afterwards would overflow.
  EXPECT_TRUE(parse_canonical_int64("-9223372036854775808", v));
  EXPECT_EQ(v, INT64_MIN);
  EXPECT_FALSE(parse_canonical_int64("9223372036854775808", v));
  EXPECT_FALSE(parse_canonical_int64("007", v));
  EXPECT_EQ(v, 7);  // stored although the text is not canonical
  EXPECT_FALSE(parse_canonical_int64("", v));
}

TEST(ModOptionValue, RangesThatFitEncodings) {
  ModOption byte = option(ModOptionType::integer, 0, 255);
  EXPECT_TRUE(option_range_fits_encoding(byte, ModValueEncoding::u8, 0));
  // The last argument is added to the range before the test: 255 + 1 is 256, which no longer fits
  // one byte but fits two.
  EXPECT_FALSE(option_range_fits_encoding(byte, ModValueEncoding::u8, 1));
  EXPECT_TRUE(option_range_fits_encoding(byte, ModValueEncoding::u16le, 1));
  ModOption signed_range = option(ModOptionType::integer, -1, 10);
  for (ModValueEncoding e :
       {ModValueEncoding::u8, ModValueEncoding::u16le, ModValueEncoding::u32le, ModValueEncoding::mips_lui_ori_u32})
    EXPECT_FALSE(option_range_fits_encoding(signed_range, e, 0));
  // Adding 1 moves the range from -1..10 to 0..11, so the negative minimum no longer rules it out.
  EXPECT_TRUE(option_range_fits_encoding(signed_range, ModValueEncoding::u8, 1));
  ModOption huge = option(ModOptionType::integer, 0, INT64_MAX);
  EXPECT_FALSE(option_range_fits_encoding(huge, ModValueEncoding::u32le, 1));  // the sum would overflow
  ModOption word = option(ModOptionType::integer, 0, 0xFFFFFFFF);
  EXPECT_TRUE(option_range_fits_encoding(word, ModValueEncoding::mips_lui_ori_u32, 0));
  // 0xFFFFFFFF + 1 needs a 33rd bit.
  EXPECT_FALSE(option_range_fits_encoding(word, ModValueEncoding::u32le, 1));
}

TEST(ModHexBytes, DigitsSeparatorsAndRefusals) {
  std::vector<uint8_t> out;
  EXPECT_TRUE(parse_hex_bytes("DE AD_be\tef", out));
  EXPECT_EQ(out, (std::vector<uint8_t>{0xDE, 0xAD, 0xBE, 0xEF}));
  // Separators alone are a valid, empty byte string, and the bytes of the previous call are
  // replaced.
  EXPECT_TRUE(parse_hex_bytes(" _ ", out));
  EXPECT_TRUE(out.empty());
  EXPECT_FALSE(parse_hex_bytes("0xDE", out));
  // Three digits leave half a byte over.
  EXPECT_FALSE(parse_hex_bytes("ABC", out));
}

TEST(ModStrip, DeveloperFeaturesGoWithEverythingTheyOwn) {
  ModPackage p;
  p.features = {modfix::mem_feature("keep"), modfix::mem_feature("dev")};
  p.features[1].channel = ModChannel::developer;
  p.channel = ModChannel::developer;  // the package's own channel stays
  // The kept entry sits between two that go, so removal has to work at both ends of each list
  // without skipping an element.
  for (const char* f : {"dev", "keep", "dev"}) {
    ModOption o;
    o.feature = f;
    o.id = std::string("o_") + f;
    p.options.push_back(o);
    ModConstraint c;
    c.feature = f;
    c.requires_feature = "dev";
    p.constraints.push_back(c);
    ModFeatureRequirement q;
    q.feature = f;
    p.requirements.push_back(q);
    ModPatch x;
    x.feature = f;
    p.patches.push_back(x);
    ModOverlay ov;
    ov.feature = f;
    p.overlays.push_back(ov);
    ModPlugin x2;
    x2.feature = f;
    x2.id = std::string("p_") + f;
    p.plugins.push_back(x2);
    ModResource r;
    r.feature = f;
    p.resources.push_back(r);
  }
  // Targets and derived discs are not owned by a feature, so they must survive the stripping.
  p.targets.resize(1);
  p.derived_discs.resize(1);
  ASSERT_TRUE(strip_developer_features(p));
  ASSERT_EQ(p.features.size(), 1u);
  EXPECT_EQ(p.features[0].id, "keep");
  for (size_t n : {p.options.size(), p.constraints.size(), p.requirements.size(), p.patches.size(), p.overlays.size(),
                   p.plugins.size(), p.resources.size()})
    EXPECT_EQ(n, 1u);
  EXPECT_EQ(p.options[0].feature, "keep");
  EXPECT_EQ(p.plugins[0].id, "p_keep");
  EXPECT_EQ(p.constraints[0].requires_feature, "dev");  // references by id are not rewritten
  EXPECT_EQ(p.targets.size(), 1u);
  EXPECT_EQ(p.derived_discs.size(), 1u);
  EXPECT_EQ(p.channel, ModChannel::developer);

  ModPackage only_dev;
  only_dev.features = {modfix::mem_feature("legacy")};
  only_dev.features[0].channel = ModChannel::developer;
  // False means that no feature is left; the package has been changed all the same.
  EXPECT_FALSE(strip_developer_features(only_dev));
  EXPECT_TRUE(only_dev.features.empty());
}

class ModReadFile : public modfix::ModsFolder {};

TEST_F(ModReadFile, WholeFilesAndTheirRefusals) {
  // Starts with content so that reading the empty file shows the buffer being replaced, not
  // appended to.
  std::vector<uint8_t> out{1, 2, 3};
  std::string error;
  modfix::write_file(root() / "empty", "");
  EXPECT_TRUE(read_file(root() / "empty", out, &error));
  EXPECT_TRUE(out.empty());
  EXPECT_FALSE(read_file(root() / "none", out, &error));
  EXPECT_EQ(error, "cannot open " + (root() / "none").string());
  std::filesystem::create_directories(root() / "dir");
  // A directory gets a different message from a missing path: cannot read rather than cannot open.
  EXPECT_FALSE(read_file(root() / "dir", out, &error));
  EXPECT_EQ(error, "cannot read " + (root() / "dir").string());
  // A sparse file just over the limit is refused before anything is read.
  {
    // The inner block closes the stream, so the byte is on disk before the size is checked.
    // Seeking to 0x10000000 and writing one byte makes the file 268435457 bytes long, one more
    // than 256 MiB.
    std::ofstream big(root() / "big", std::ios::binary);
    big.seekp(0x10000000);
    big.put('x');
  }
  EXPECT_FALSE(read_file(root() / "big", out, &error));
  EXPECT_EQ(error, "archive is too large");
}

}  // namespace
