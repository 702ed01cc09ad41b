// Loading the translation tables: the log line, which text wins, the
// language's fallback, the languages that apply nothing, the hex rules and
// broken files and tables skipped one by one. What was loaded is seen
// through the diagnostics and through a replacement at dispatch.
#include "xlate_fixture.h"

namespace {

using namespace xlatefix;

// "あいうえ" as the table writes it.
constexpr const char* kAiueHex = "82a082a282a482a6";

// The text a dispatch of a pointer to "あいうえ" receives ("" for none).
class Tables : public XlateTest {
 protected:
  std::vector<uint8_t> replaced_aiue() {
    put_bytes(0x80100000u, {0x00});
    std::vector<uint8_t> rec = kAiue;
    rec.push_back(0x00);
    put_bytes(0x80100001u, rec);
    const uint32_t a0 = dispatch({0x80100001u})[0];
    if (a0 == 0x80100001u) return {};
    std::vector<uint8_t> out;
    for (uint32_t a = a0; get_bytes(a, 1)[0] != 0; ++a) out.push_back(get_bytes(a, 1)[0]);
    return out;
  }
};

const std::vector<uint8_t> kFullA = {0x82, 0x60}, kFullB = {0x82, 0x61};

TEST_F(Tables, EmptyFolderReportsNoFilesAndOff) {
  file("notes.txt", "[[entry]]\nsrc_hex = \"82a082a2\"\nen = \"A\"\n");
  const std::string log = init("en");
  EXPECT_EQ(log, "[xlate] loaded 0 entries + 0 glyph-labels + 0 vram-patches + 0 msg-inplace from 0 file(s) in " +
                     dir().string() + " (lang=en apply=off)\n");
  EXPECT_NE(xlate_json("stats").find("\"apply\":false"), std::string::npos);
}

TEST_F(Tables, MissingFolderDisarmsWithoutALine) {
  fs::remove_all(dir());
  EXPECT_EQ(init("en"), "");
  EXPECT_EQ(text_xlate_wants_dispatch(), 0);
}

TEST_F(Tables, LastReadWinsAndEveryEntryCounts) {
  file("a.toml", std::string("[[entry]]\nsrc_hex = \"") + kAiueHex + "\"\nen = \"A\"\n[[entry]]\nsrc_hex = \"" +
                     kAiueHex + "\"\nen = \"B\"\n");
  file("b.toml", "[[entry]]\nsrc_hex = \"8365835883678367\"\nen = \"C\"\n");
  const std::string log = init("en");
  EXPECT_NE(log.find("loaded 3 entries + 0 glyph-labels + 0 vram-patches + 0 msg-inplace from 2 file(s)"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("(lang=en apply=on)"), std::string::npos) << log;
  EXPECT_NE(xlate_json("stats").find("\"table_entries\":2"), std::string::npos);
  EXPECT_EQ(replaced_aiue(), kFullB);
}

TEST_F(Tables, LanguageKeyThenEnglish) {
  file("a.toml", std::string("[[entry]]\nsrc_hex = \"") + kAiueHex + "\"\nen = \"B\"\n" +
                     "[[entry]]\nsrc_hex = \"8365835883678367\"\nfr = \"\"\nen = \"C\"\n");
  init("fr");
  // The English text stands in for the missing "fr"; an empty "fr" is no
  // translation at all and "en" is not tried.
  EXPECT_NE(xlate_json("stats").find("\"table_entries\":1"), std::string::npos) << xlate_json("stats");
  EXPECT_EQ(replaced_aiue(), kFullB);
}

TEST_F(Tables, LanguagesThatApplyNothing) {
  const std::string toml = std::string("[[entry]]\nsrc_hex = \"") + kAiueHex +
                           "\"\nen = \"A\"\njp = \"A\"\noff = \"A\"\n" +
                           "[[glyph_label]]\naddr = 0x80100100\nsrc_hex = \"8140\"\nen = \"A\"\njp = \"A\"\n"
                           "[[msg_sep]]\naddr = 0x80100200\n";
  for (const char* lang : {"jp", "off"}) {
    SCOPED_TRACE(lang);
    text_xlate_reset_for_tests();
    file("a.toml", toml);
    const std::string log = init(lang);
    EXPECT_NE(log.find("loaded 1 entries + 0 glyph-labels"), std::string::npos) << log;
    EXPECT_NE(log.find("apply=off"), std::string::npos) << log;
    EXPECT_EQ(replaced_aiue(), std::vector<uint8_t>{});
  }
  // PSX_LANG stands over the caller's language.
  text_xlate_reset_for_tests();
  setenv("PSX_LANG", "off", 1);
  const std::string log = init("en");
  unsetenv("PSX_LANG");
  EXPECT_NE(log.find("(lang=off apply=off)"), std::string::npos) << log;
  // An empty language after the launcher: tables kept, nothing applied.
  text_xlate_reset_for_tests();
  init("en");
  testing::internal::CaptureStderr();
  text_xlate_set_language("");
  EXPECT_NE(testing::internal::GetCapturedStderr().find("(lang= apply=off)"), std::string::npos);
}

TEST_F(Tables, SameLanguageDoesNotReload) {
  file("a.toml", std::string("[[entry]]\nsrc_hex = \"") + kAiueHex + "\"\nen = \"A\"\nde = \"B\"\n");
  init("en");
  testing::internal::CaptureStderr();
  text_xlate_set_language("en");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  testing::internal::CaptureStderr();
  text_xlate_set_language("de");
  EXPECT_NE(testing::internal::GetCapturedStderr().find("(lang=de apply=on)"), std::string::npos);
  EXPECT_EQ(replaced_aiue(), kFullB);
}

TEST_F(Tables, HexRules) {
  // A space empties the value (the entry is skipped); an odd trailing digit
  // is dropped, so "...a6f" is the record "あいうえ".
  file("a.toml", "[[entry]]\nsrc_hex = \"82a0 82a2\"\nen = \"B\"\n[[entry]]\nsrc_hex = \"82a082a282a482a6f\"\n"
                 "en = \"A\"\n");
  init("en");
  EXPECT_NE(xlate_json("stats").find("\"table_entries\":1"), std::string::npos);
  EXPECT_EQ(replaced_aiue(), kFullA);
}

TEST_F(Tables, BrokenFilesAndTablesAreSkippedOneByOne) {
  file("broken.toml", "[[entry]\nsrc_hex = ");
  file("binary.toml", std::string("\xFF\xFE\x00\x01", 4));
  file("wrong.toml", "entry = 5\nglyph_label = \"x\"\n");
  file("good.toml",
       std::string("entry = [\"a string\", { src_hex = 5, en = \"X\" }, { src_hex = \"") + kAiueHex +
           "\", en = \"A\" }]\n"
           // x + w over 1024: refused; the next one is whole.
           "[[vram_patch]]\nx = 1000\ny = 0\nw = 32\nh = 1\nsrc_hex = \"" + std::string(128, '0') +
           "\"\nen_hex = \"" + std::string(128, '1') +
           "\"\n"
           "[[vram_patch]]\nx = 10\ny = 20\nw = 2\nh = 1\nsrc_hex = \"00000000\"\nen_hex = \"ffff\"\n"
           "[[vram_patch]]\nx = 10\ny = 20\nw = 2\nh = 1\nsrc_hex = \"00000000\"\nen_hex = \"ffff0000\"\n"
           // Without "width" a label is as wide as its source; a width
           // below it is refused.
           "[[glyph_label]]\naddr = 0x80100100\nsrc_hex = \"81408140\"\nen = \"OK\"\n"
           "[[glyph_label]]\naddr = 0x80100100\nsrc_hex = \"81408140\"\nen = \"OK\"\nwidth = 2\n");
  const std::string log = init("en");
  EXPECT_NE(log.find("loaded 1 entries + 1 glyph-labels + 1 vram-patches + 0 msg-inplace from 2 file(s)"),
            std::string::npos)
      << log;
  EXPECT_EQ(xlate_json("glyph"), "[{\"addr\":\"80100100\",\"width\":4,\"patched\":false,\"en\":\"OK\"}]");
  EXPECT_NE(xlate_json("vpatch").find("{\"x\":10,\"y\":20,\"w\":2,\"h\":1,\"applied\":"), std::string::npos);
  EXPECT_EQ(replaced_aiue(), kFullA);
  // Each file not used is named once, with why.
  const std::string broken = "[xlate] translation table not used: " + (dir() / "broken.toml").string() + ": ";
  EXPECT_NE(log.find(broken), std::string::npos) << log;
  EXPECT_EQ(log.find(broken), log.rfind(broken));
  EXPECT_NE(log.find("[xlate] translation table not used: " + (dir() / "binary.toml").string() +
                     ": the text is not valid UTF-8 (byte offset 0)\n"),
            std::string::npos)
      << log;
}

// A table past its size bound is not read, and says so; the others are.
TEST_F(Tables, ATablePastItsSizeBoundIsNamedAndNotRead) {
  file("big.toml", std::string("[[entry]]\nsrc_hex = \"") + kAiueHex + "\"\nen = \"B\"\n" +
                       std::string((16u << 20) - 40, '#') + "\n");
  file("good.toml", std::string("[[entry]]\nsrc_hex = \"") + kAiueHex + "\"\nen = \"A\"\n");
  const std::string log = init("en");
  EXPECT_NE(log.find("[xlate] translation table not used: " + (dir() / "big.toml").string() + " is 16,777,2"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("bytes, more than the 16,777,216 a translation table may hold\n"), std::string::npos) << log;
  EXPECT_NE(log.find("from 1 file(s)"), std::string::npos) << log;
  EXPECT_EQ(replaced_aiue(), kFullA);
}

TEST_F(Tables, CaptureSwitchFromTheEnvironment) {
  setenv("PSX_XLATE_CAPTURE", "1", 1);
  init("en");
  unsetenv("PSX_XLATE_CAPTURE");
  EXPECT_NE(xlate_json("stats").find("\"capture\":true"), std::string::npos);
  EXPECT_EQ(text_xlate_wants_dispatch(), 1);
  setenv("PSX_XLATE_CAPTURE", "x", 1);  // neither 0 nor 1: unchanged
  init("en");
  setenv("PSX_XLATE_CAPTURE", "0", 1);
  EXPECT_NE(xlate_json("stats").find("\"capture\":true"), std::string::npos);
  init("en");
  unsetenv("PSX_XLATE_CAPTURE");
  EXPECT_NE(xlate_json("stats").find("\"capture\":false"), std::string::npos);
}

}  // namespace
