// The start refusal records of the run report: folders removed from every
// path, and the JSON members written as the report prints them.
#include <gtest/gtest.h>

#include <string>

#include "debug/run_report.h"

namespace {

std::string strip(const std::string& text, size_t size = 512) {
  char out[512];
  psx_start_refusal_without_folders(out, size, text.c_str());
  return out;
}

TEST(StartRefusal, FoldersAreRemovedFromThePathsOfEveryLine) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"could not read C:\\Games\\disc\\game.cue now", "could not read game.cue now"},
      {"bios is /home/user/bios/scph.bin", "bios is scph.bin"},
      {"share \\\\server\\share\\x.iso", "share x.iso"},
      {"path=/srv/a/b.toml", "path=b.toml"},
      {"(\"/opt/x/y\")", "(\"y\")"},
      {"/etc/game.toml\nthen C:/d/e.bin", "game.toml\nthen e.bin"},
      {"first C:\\a\\b.bin and C:\\c\\d.bin", "first d.bin"},  // one path a line, through its last separator
      {"ratio 1/2 and a/b", "ratio 1/2 and a/b"},           // not after a blank: no path
      {"half /2", "half /2"},                               // no second separator
      {"x:\\", ""},                                           // a drive root: nothing after its separator
      {"drive x:", "drive x:"},                             // the colon ends the line
      {"end /", "end /"},                                   // the line's last character starts nothing
      {"AB:\\dir\\f", "AB:\\dir\\f"},                       // the drive letter follows a letter
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(strip(c.in), c.out) << c.in;
  EXPECT_EQ(strip("/a/bcdef", 4), "bcd");  // cut to the destination
}

TEST(StartRefusal, TheFirstRefusalWinsAndItsJsonEscapesAsTheReportDoes) {
  char buf[512];
  psx_start_refusal_reset();
  EXPECT_EQ(psx_start_refusal_json(buf, sizeof buf), 4u);
  EXPECT_STREQ(buf, "null");
  EXPECT_EQ(psx_start_refusal_json(buf, 4), 0u);
  EXPECT_STREQ(buf, "");

  psx_start_refusal_set("no_disc", "No \"disc\"", "line one\r\nmissing /home/p/x.cue\tnow \xC3\xA9 \xE9 \xED\xA0\x80");
  psx_start_refusal_set("later", "ignored", "ignored");
  psx_start_refusal_json(buf, sizeof buf);
  EXPECT_STREQ(buf,
               "{\"kind\": \"no_disc\", \"title\": \"No \\\"disc\\\"\", \"message\": \"line one\\nmissing x.cue now "
               "\xC3\xA9 \\u00e9 \\u00ed\\u00a0\\u0080\"}");
  EXPECT_EQ(psx_start_refusal_json(buf, 20), 4u);  // does not fit: null
  EXPECT_STREQ(buf, "null");

  EXPECT_EQ(psx_start_launcher_status_json(buf, sizeof buf), 4u);
  psx_start_note_launcher("disc", "verdict=ok serial=TAVR-00001 expected=TAVR-00001 tracks=1");
  psx_start_note_launcher("tray", "ignored");
  psx_start_launcher_status_json(buf, sizeof buf);
  EXPECT_STREQ(buf, "{\"bios\": \"\", \"disc\": \"verdict=ok serial=TAVR-00001 expected=TAVR-00001 tracks=1\"}");

  psx_disc_warning_set("read errors on D:\\rips\\game.bin");
  psx_disc_warning_json(buf, sizeof buf);
  EXPECT_STREQ(buf, "\"read errors on game.bin\"");
  psx_disc_warning_set("");
  psx_disc_warning_json(buf, sizeof buf);
  EXPECT_STREQ(buf, "null");

  psx_start_refusal_reset();
  psx_start_refusal_json(buf, sizeof buf);
  EXPECT_STREQ(buf, "null");
  psx_start_launcher_status_json(buf, sizeof buf);
  EXPECT_STREQ(buf, "null");
}

}  // namespace
