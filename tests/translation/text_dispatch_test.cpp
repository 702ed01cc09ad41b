// Capture and replacement at dispatch: the record reader's limits, the
// capture heuristic and map, and the rules a replacement must pass, on
// guest RAM as the hook sees it.
#include "translation/sj_record.h"
#include "xlate_fixture.h"

namespace {

using namespace xlatefix;
using TavrunV4::XlateBytes;

constexpr uint32_t kRec = 0x80100001u;  // a record, with a 0x00 before it

std::vector<uint8_t> with(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The zero-terminated bytes at addr.
std::vector<uint8_t> text_at(uint32_t addr) {
  std::vector<uint8_t> out;
  for (uint8_t c; (c = get_bytes(addr, 1)[0]) != 0 && out.size() < 2048; ++addr) out.push_back(c);
  return out;
}

std::string hex(const std::vector<uint8_t>& b) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (uint8_t c : b) s += {d[c >> 4], d[c & 15]};
  return s;
}

TEST_F(XlateTest, RecordReaderLimits) {
  struct Case {
    const char* name;
    uint32_t addr;
    std::vector<uint8_t> bytes;
    bool found;
    size_t len;
    TavrunV4::XlateTerm term;
  } cases[] = {
      {"address 0: its byte decides", 0, {'A', 'B', 'C', 0}, true, 3, TavrunV4::TermNul},
      {"two ASCII letters are too few", kRec, {'A', 'B', 0}, false, 0, TavrunV4::TermNul},
      {"two kanji alone", kRec, {0x88, 0x9F, 0x88, 0xA0, 0}, true, 4, TavrunV4::TermNul},
      {"FF FF ends it", kRec, {0x82, 0xA0, 0x82, 0xA2, 0xFF, 0xFF}, true, 4, TavrunV4::TermFfff},
      {"a lone FF is a byte", kRec, {0x82, 0xA0, 0xFF, 0x82, 0xA2, 0}, true, 5, TavrunV4::TermNul},
      {"a lead byte without its trail is no character", kRec, {0x82, 0x20, 'A', 0}, false, 0, TavrunV4::TermNul},
      {"no text-start byte", kRec, {0x0A, 'A', 'B', 'C', 0}, false, 0, TavrunV4::TermNul},
      {"outside RAM", 0x1F800000u, {}, false, 0, TavrunV4::TermNul},
  };
  uint8_t out[512];
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    put_bytes(c.addr, c.bytes);
    size_t len = 0;
    TavrunV4::XlateTerm term = TavrunV4::TermNone;
    const bool found = TavrunV4::sj_read_record(memory_get_ram_ptr(), g_psx_ram_mask, c.addr, out, &len, &term);
    EXPECT_EQ(found, c.found);
    if (found && c.found) {
      EXPECT_EQ(len, c.len);
      EXPECT_EQ(term, c.term);
      EXPECT_EQ(std::vector<uint8_t>(out, out + len), std::vector<uint8_t>(c.bytes.begin(), c.bytes.begin() + len));
    }
    put_bytes(c.addr, std::vector<uint8_t>(c.bytes.size(), 0));
  }
  // 511 text bytes and the terminator: a record; 512 text bytes: none.
  put_bytes(kRec, with(std::vector<uint8_t>(511, 'A'), {0}));
  size_t len = 0;
  TavrunV4::XlateTerm term;
  EXPECT_TRUE(TavrunV4::sj_read_record(memory_get_ram_ptr(), g_psx_ram_mask, kRec, out, &len, &term));
  EXPECT_EQ(len, 511u);
  put_bytes(kRec, with(std::vector<uint8_t>(512, 'A'), {0}));
  EXPECT_FALSE(TavrunV4::sj_read_record(memory_get_ram_ptr(), g_psx_ram_mask, kRec, out, &len, &term));
  // Text running to the end of the RAM window ends there (the 2 MB of RAM
  // are mirrored up to 8 MB).
  put_bytes(0x807FFFFDu, {'A', 'B', 'C'});
  EXPECT_TRUE(TavrunV4::sj_read_record(memory_get_ram_ptr(), g_psx_ram_mask, 0x807FFFFDu, out, &len, &term));
  EXPECT_EQ(len, 3u);
}

TEST_F(XlateTest, CaptureHeuristic) {
  EXPECT_TRUE(TavrunV4::sj_capture_worthy(kAiue.data(), kAiue.size()));
  EXPECT_TRUE(TavrunV4::sj_capture_worthy(kTesuto.data(), kTesuto.size()));
  const std::vector<uint8_t> kanji = {0x88, 0x9F, 0x88, 0xA0, 0x88, 0xA1};  // no kana
  EXPECT_FALSE(TavrunV4::sj_capture_worthy(kanji.data(), kanji.size()));
  const std::vector<uint8_t> ascii = {'H', 'e', 'l', 'l', 'o', 0x82, 0xA0, 0x82, 0xA2};  // kana under half
  EXPECT_FALSE(TavrunV4::sj_capture_worthy(ascii.data(), ascii.size()));
  EXPECT_FALSE(TavrunV4::sj_capture_worthy(kAiue.data(), 3));
}

class Dispatch : public XlateTest {
 protected:
  void table(const std::string& body) {
    file("t.toml", body);
    init("en");
  }
  static std::string entry(const std::vector<uint8_t>& src, const std::string& en, const char* term = nullptr) {
    return "[[entry]]\nsrc_hex = \"" + hex(src) + "\"\nen = \"" + en + "\"\n" +
           (term ? std::string("term = \"") + term + "\"\n" : "");
  }
  void put_record(uint32_t addr, const std::vector<uint8_t>& bytes, std::vector<uint8_t> term = {0}) {
    put_bytes(addr - 1, {0});
    put_bytes(addr, with(bytes, term));
  }
};

const XlateBytes kHi = {0x82, 0x67, 0x82, 0x89};

TEST_F(Dispatch, ReplacesBelowTheStackAndCountsBothRegisters) {
  table(entry(kAiue, "Hi"));
  setenv("PSX_XLATE_CAPTURE", "1", 1);
  init("en");
  put_record(kRec, kAiue);
  const std::vector<uint32_t> r = dispatch({kRec, kRec}, 0x801FFF04u);
  const uint32_t dst = (0x801FFF04u - 0x900u) & ~7u;
  EXPECT_EQ(r[0], dst);
  EXPECT_EQ(r[1], dst);
  EXPECT_EQ(text_at(dst), kHi);
  EXPECT_EQ(get_bytes(kRec, kAiue.size()), kAiue) << "the game's own copy is left as it is";
  const std::string stats = xlate_json("stats");
  EXPECT_NE(stats.find("\"hits\":2"), std::string::npos) << stats;
  EXPECT_NE(xlate_json("all").find("\"count\":2"), std::string::npos);
  // The copy itself is neither captured nor replaced again.
  EXPECT_EQ(dispatch({dst})[0], dst);
  EXPECT_NE(xlate_json("stats").find("\"distinct_captured\":1"), std::string::npos);
}

TEST_F(Dispatch, TwoTextsInOneCallGetTwoCopies) {
  table(entry(kAiue, "Hi") + entry(kTesuto, "A"));
  put_record(kRec, kAiue);
  put_record(0x80100101u, kTesuto);
  const std::vector<uint32_t> r = dispatch({kRec, 0x80100101u});
  ASSERT_NE(r[0], kRec);
  ASSERT_NE(r[1], 0x80100101u);
  EXPECT_NE(r[0], r[1]);
  EXPECT_EQ(text_at(r[0]), kHi);
  EXPECT_EQ(text_at(r[1]), (XlateBytes{0x82, 0x60}));
}

TEST_F(Dispatch, ReplacementRules) {
  const std::vector<uint8_t> with05 = with(kAiue, {0x05, 0x82, 0xA0});
  const std::vector<uint8_t> with10 = with(kAiue, {0x10, 0x0A, 0x82, 0xA0});
  table(entry(kAiue, std::string(256, 'A')) + entry(kTesuto, std::string(257, 'A')) + entry(with05, "Hi") +
        entry(with10, "Hi"));
  struct Case {
    const char* name;
    std::vector<uint8_t> record, term;
    uint32_t sp;
    bool replaced;
  } cases[] = {
      {"512 bytes fit", kAiue, {0}, 0x801FFF00u, true},
      {"514 bytes do not", kTesuto, {0}, 0x801FFF00u, false},
      {"a stack below 0x80001000", kAiue, {0}, 0x80000FF8u, false},
      {"a stack outside RAM", kAiue, {0}, 0x1F800400u, false},
      {"control byte 05 in a NUL-terminated record", with05, {0}, 0x801FFF00u, false},
      {"control byte 05 before FF FF", with05, {0xFF, 0xFF}, 0x801FFF00u, true},
      {"0x10 and line feed pass", with10, {0}, 0x801FFF00u, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    put_record(kRec, c.record, c.term);
    EXPECT_EQ(dispatch({kRec}, c.sp)[0] != kRec, c.replaced);
    put_bytes(kRec, std::vector<uint8_t>(c.record.size() + 2, 0));
  }
  setenv("PSX_XLATE_ALLOW_NUL", "1", 1);
  text_xlate_reset_for_tests();
  table(entry(with05, "Hi"));
  put_record(kRec, with05);
  EXPECT_NE(dispatch({kRec})[0], kRec) << "PSX_XLATE_ALLOW_NUL=1";
  unsetenv("PSX_XLATE_ALLOW_NUL");
}

TEST_F(Dispatch, TerminatorOfTheCopy) {
  // An FF FF record keeps FF FF and its line feeds become FE FF; "none"
  // writes a single 0x00 after the copy.
  table(entry(kAiue, "A\\nB") + entry(kTesuto, "A\\nB", "none"));
  put_record(kRec, kAiue, {0xFF, 0xFF});
  uint32_t dst = dispatch({kRec})[0];
  EXPECT_EQ(get_bytes(dst, 8), (XlateBytes{0x82, 0x60, 0xFE, 0xFF, 0x82, 0x61, 0xFF, 0xFF}));
  put_record(0x80100101u, kTesuto, {0xFF, 0xFF});
  dst = dispatch({0x80100101u})[0];
  EXPECT_EQ(get_bytes(dst, 5), (XlateBytes{0x82, 0x60, 0x82, 0x61, 0x00}));
}

// A translated line keeps the line end the game gave it: the TTY line
// "demo: start\n" printed as its translation still ends the line, so the
// next one starts on its own. The translation's own line feeds are still
// dropped from a zero-ended record, and an FF FF record ends as before.
TEST_F(Dispatch, ATranslatedLineKeepsTheGamesLineEnd) {
  auto ascii = [](const std::string& t) { return std::vector<uint8_t>(t.begin(), t.end()); };
  // "Go" in full-width Shift-JIS: G 0x8266, o 0x828F.
  const XlateBytes go = {0x82, 0x66, 0x82, 0x8F};
  struct Case {
    const char* name;
    std::string record, en;
    std::vector<uint8_t> term, want;
  } cases[] = {
      {"a TTY line", "demo: start\n", "Go", {0}, with(go, {0x0A, 0x00})},
      {"the translation's own line feed is not doubled", "demo: begin\n", "Go\\n", {0}, with(go, {0x0A, 0x00})},
      {"a blank line after it", "demo: ready\n\n", "Go", {0}, with(go, {0x0A, 0x0A, 0x00})},
      {"no line end, none added", "demo: stop", "Go\\n", {0}, with(go, {0x00})},
      {"an FF FF record", "demo: again\n", "Go", {0xFF, 0xFF}, with(go, {0xFF, 0xFF})},
  };
  std::string tables;
  for (const Case& c : cases) tables += entry(ascii(c.record), c.en);
  table(tables);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    put_record(kRec, ascii(c.record), c.term);
    const uint32_t dst = dispatch({kRec})[0];
    ASSERT_NE(dst, kRec);
    EXPECT_EQ(hex(get_bytes(dst, c.want.size())), hex(c.want));
    EXPECT_EQ(get_bytes(kRec, c.record.size()), ascii(c.record)) << "the game's own copy is left as it is";
    put_bytes(kRec, std::vector<uint8_t>(c.record.size() + 2, 0));
  }
}

TEST_F(Dispatch, ReservedScratchWindow) {
  table(entry(kAiue, "Hi"));
  EXPECT_EQ(text_xlate_set_scratch_window(0x1F800000u, 0x1000), 0) << "outside RAM";
  EXPECT_EQ(text_xlate_set_scratch_window(0x80010000u, 100), 0) << "too small";
  ASSERT_EQ(text_xlate_set_scratch_window(0x80030003u, 0x1000), 1);
  put_record(kRec, kAiue);
  const uint32_t dst = dispatch({kRec}, 0x80000800u)[0];  // any stack: the window is used
  EXPECT_EQ(dst, 0x80030008u);
  EXPECT_EQ(text_at(dst), kHi);
}

TEST_F(Dispatch, ScratchWindowFromTheEnvironment) {
  file("t.toml", entry(kAiue, "Hi"));
  setenv("PSX_XLATE_SCRATCH", "80040000,400", 1);
  init("en");
  put_record(kRec, kAiue);
  EXPECT_EQ(dispatch({kRec})[0], 0x80040000u);
  // A window that cannot hold a record is refused aloud; the stack is used.
  text_xlate_reset_for_tests();
  setenv("PSX_XLATE_SCRATCH", "80040000,10", 1);
  const std::string log = init("en");
  unsetenv("PSX_XLATE_SCRATCH");
  EXPECT_NE(log.find("PSX_XLATE_SCRATCH \"80040000,10\" is outside RAM or too small"), std::string::npos) << log;
  EXPECT_EQ(dispatch({kRec})[0], (0x801FFF00u - 0x900u) & ~7u);
}

TEST_F(Dispatch, CaptureWithoutTranslations) {
  setenv("PSX_XLATE_CAPTURE", "1", 1);
  init("en");
  put_record(kRec, kAiue);
  // A record in the middle of other text (0x41 before it) is not captured.
  put_bytes(0x80100201u, with(kTesuto, {0}));
  put_bytes(0x80100200u, {0x41});
  EXPECT_EQ(dispatch({kRec, 0x80100201u})[0], kRec);
  const std::string todo = xlate_json("todo");
  EXPECT_EQ(todo, "[{\"hash\":\"" + [&] {
    char b[17];
    std::snprintf(b, sizeof b, "%016llx",
                  static_cast<unsigned long long>(TavrunV4::xlate_record_hash(kAiue.data(), kAiue.size())));
    return std::string(b);
  }() + "\",\"addr\":\"80100001\",\"pc\":\"80012000\",\"ra\":\"80012344\",\"len\":8,\"count\":1,\"term\":\"nul\"," +
                   "\"xl\":false,\"hex\":\"82a082a282a482a6\"}]");
  // The one before 0x41 is still replaced when the table has it.
  file("t.toml", entry(kTesuto, "A"));
  EXPECT_EQ(xlate_json("reload"), "{\"reloaded\":true,\"entries\":1}");
  EXPECT_NE(dispatch({0x80100201u})[0], 0x80100201u);
}

TEST_F(Dispatch, CaptureMapIsBounded) {
  setenv("PSX_XLATE_CAPTURE", "1", 1);
  init("en");
  // 60,000 distinct katakana records, four per call.
  std::vector<std::vector<uint8_t>> records;
  for (int a = 0x40; a <= 0x96 && records.size() < 60000; ++a)
    for (int b = 0x40; b <= 0x96 && records.size() < 60000; ++b)
      for (int c = 0x40; c <= 0x4F && records.size() < 60000; ++c)
        if (a != 0x7F && b != 0x7F)
          records.push_back({0x83, static_cast<uint8_t>(a), 0x83, static_cast<uint8_t>(b), 0x83,
                             static_cast<uint8_t>(c)});
  ASSERT_EQ(records.size(), 60000u);
  for (size_t i = 0; i < records.size(); i += 4) {
    for (size_t k = 0; k < 4; ++k) put_record(0x80100001u + static_cast<uint32_t>(k) * 16, records[i + k]);
    dispatch({0x80100001u, 0x80100011u, 0x80100021u, 0x80100031u});
  }
  ASSERT_NE(xlate_json("stats").find("\"distinct_captured\":60000"), std::string::npos) << xlate_json("stats");
  put_record(kRec, kAiue);  // new: dropped
  dispatch({kRec});
  EXPECT_NE(xlate_json("stats").find("\"distinct_captured\":60000"), std::string::npos);
  put_record(kRec, {0x83, 0x40, 0x83, 0x40, 0x83, 0x40});  // the first one: counted again
  dispatch({kRec});
  const std::string all = xlate_json("all", 32 << 20);
  EXPECT_NE(all.find("\"addr\":\"80100001\",\"pc\":\"80012000\",\"ra\":\"80012344\",\"len\":6,\"count\":2"),
            std::string::npos);
}

}  // namespace
