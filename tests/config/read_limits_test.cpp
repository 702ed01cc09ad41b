// The bounded read of a whole file and its refusals, the quote a message
// makes of a file's line, and what a TOML refusal quotes.
#include <gtest/gtest.h>

#include "config_test_util.h"
#include "config/read_limits.h"
#include "config/toml_text.h"

using namespace TavrunV4;
namespace fs = std::filesystem;

class ReadLimitsFile : public config_test::ScratchDir {};

// Each bound, a file just inside and just outside it. The limits are small
// so that a case shows the bound by hand: 64 bytes, 4 lines of at most 16
// bytes, 2 sections.
TEST_F(ReadLimitsFile, EachBoundJustInsideAndJustOutside) {
  const ReadLimits limits{64, 4, 16, 2, "a test file"};
  const struct {
    const char* what;
    std::string text;
    const char* refusal;  // with {name} for the file; empty: read
  } cases[] = {
      {"64 bytes in 4 lines of 16", "[a]" + std::string(13, ' ') + "\n" + std::string(16, 'x') + "\n" + std::string(16, 'y') + "\n" + std::string(13, 'z'), ""},
      {"65 bytes", std::string(65, '\n'), "{name} is 65 bytes, more than the 64 a test file may hold"},
      {"4 lines", "1\n2\n3\n4\n", ""},
      {"4 lines and an unended fifth", "1\n2\n3\n4\n5", "{name} has more than 4 lines"},
      {"a line of 16 bytes", "1\n" + std::string(16, 'x') + "\n", ""},
      {"a line of 17 bytes", "1\n" + std::string(17, 'x') + "\n", "{name} line 2 is 17 bytes long, more than the 16 a line may hold"},
      {"2 sections", "[a]\n  [b]\n", ""},
      {"3 sections, one indented by a tab", "[a]\n[b]\n\t[c]\n", "{name} has more than 2 sections"},
  };
  for (const auto& c : cases) {
    const fs::path p = write("f.ini", c.text);
    std::string text = "stale";
    std::string want = c.refusal;
    if (const size_t at = want.find("{name}"); at != std::string::npos) want.replace(at, 6, "f.ini");
    EXPECT_EQ(read_text_within(p, "f.ini", limits, &text), want) << c.what;
    EXPECT_EQ(text, want.empty() ? c.text : "") << c.what;  // a refused file leaves nothing
  }
  std::string text;
  EXPECT_EQ(read_text_within(dir_ / "missing.ini", "missing.ini", limits, &text),
            "cannot open missing.ini (No such file or directory)");
  fs::create_directories(dir_ / "folder.ini");
  EXPECT_EQ(read_text_within(dir_ / "folder.ini", "folder.ini", limits, &text), "folder.ini is a folder");
}

// The shipped formats' own bounds, at the size bound: a game configuration
// of exactly 4 MiB is read, one byte more is refused before the parser sees
// it, naming the file.
TEST_F(ReadLimitsFile, GameConfigurationAtItsSizeBound) {
  const size_t bound = kGameConfigLimits.file_bytes;
  std::string text = "[game]\n";
  while (text.size() + 81 <= bound) text += "# " + std::string(78, 'c') + "\n";
  text += std::string(bound - text.size(), '\n');
  const fs::path p = write("game.toml", text);
  EXPECT_EQ(read_text_file(p, kGameConfigLimits).size(), bound);
  std::ofstream(p, std::ios::app) << "\n";
  try {
    read_text_file(p, kGameConfigLimits);
    ADD_FAILURE() << "a file past the bound was read";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), p.string() + " is 4,194,305 bytes, more than the 4,194,304 a game configuration may hold");
  }
}

TEST(QuotedExcerpt, AtMost200BytesCutOnACharacter) {
  EXPECT_EQ(quoted_excerpt(std::string(200, 'a')), std::string(200, 'a'));
  const std::string cut = quoted_excerpt(std::string(201, 'a'));
  EXPECT_EQ(cut, std::string(197, 'a') + "\xE2\x80\xA6");
  EXPECT_EQ(cut.size(), 200u);
  // "é" (two bytes) across the cut stays whole: 196 letters, then the
  // ellipsis.
  EXPECT_EQ(quoted_excerpt(std::string(196, 'a') + "\xC3\xA9" + std::string(50, 'b')),
            std::string(196, 'a') + "\xE2\x80\xA6");
}

// A line the parser stops at is quoted, at most 200 bytes of it.
TEST(QuotedExcerpt, TomlRefusalQuotesALongLineInPart) {
  try {
    parse_toml_text("[game]\nname = " + std::string(300000, 'y') + "\n", "game.toml");
    ADD_FAILURE() << "a bare word was taken as a value";
  } catch (const TomlSyntaxError& e) {
    const std::string why = e.what();
    EXPECT_LT(why.size(), 2000u);
    EXPECT_NE(why.find("yyyy\xE2\x80\xA6"), std::string::npos) << why;
    for (size_t at = 0, end; at < why.size(); at = end + 1) {
      end = std::min(why.find('\n', at), why.size());
      EXPECT_LE(end - at, kQuoteMaxBytes);
    }
  }
}
