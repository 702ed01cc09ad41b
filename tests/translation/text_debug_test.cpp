// The translator's diagnostics: each sub-command's reply, JSON that stays
// valid within a small buffer, and the debug server's "xlate" command
// answering from the translator through the host's table.
#include <nlohmann/json.hpp>

#include "app/debug_host_services.h"
#include "debug/debug_host.h"
#include "debug/debug_protocol.h"
#include "xlate_fixture.h"

namespace {

using namespace xlatefix;

// Captures happen only when PSX_XLATE_CAPTURE is set before init, so a test that calls capture
// sets the variable first and then calls init.
class Diagnostics : public XlateTest {
 protected:
  // Records captured at 0x80100001 + 16 i ("テスト" with a last kana that
  // differs per record).
  void capture(int n) {
    for (int i = 0; i < n; ++i) {
      const uint32_t at = 0x80100001u + static_cast<uint32_t>(i) * 16;
      // The write starts one byte early so that a 0x00 stands before the record; text in the
      // middle of other text is not captured. For i = 1 the record is at 0x80100011 and reads 83
      // 65 83 58 83 41, then its 0x00. Those eight bytes fit in the 16-byte step, so neighbours do
      // not overlap.
      put_bytes(at - 1, {0x00, 0x83, 0x65, 0x83, 0x58, 0x83, static_cast<uint8_t>(0x40 + i), 0x00});
      dispatch({at});
    }
  }
};

TEST_F(Diagnostics, StatsByDefault) {
  file("t.toml", "[[entry]]\nsrc_hex = \"82a082a2\"\nen = \"A\"\n");
  init("en");
  const std::string want =
      "{\"lang\":\"en\",\"apply\":true,\"capture\":false,\"table_entries\":1,\"distinct_captured\":0,\"calls\":0,"
      "\"hits\":0,\"glyph_labels\":0,\"glyph_patched\":0,\"glyph_pending\":0,\"vram_patches\":0,\"vram_applied\":0,"
      "\"msg_inplace\":0,\"msg_inplace_patched\":0,\"msg_inplace_pending\":0}";
  EXPECT_EQ(xlate_json(nullptr), want);
  EXPECT_EQ(xlate_json("stats"), want);
  char b[8];
  // A null buffer and a zero size are tried apart, each with the other argument usable, so either
  // one alone must give 0.
  EXPECT_EQ(text_xlate_debug_json("stats", nullptr, 100), 0);
  EXPECT_EQ(text_xlate_debug_json("stats", b, 0), 0);
}

TEST_F(Diagnostics, VpatchListsPatchesAndForcesOnlyWhileApplying) {
  file("t.toml", "[[vram_patch]]\nx = 1\ny = 2\nw = 1\nh = 1\nsrc_hex = \"0000\"\nen_hex = \"ffff\"\nde_hex = \"ffff\"\n");
  init("off");
  EXPECT_EQ(xlate_json("vpatch"), "{\"applied_now\":0,\"patches\":[]}") << "off loads no patches";
  // Changing the language reads the tables again, which is how the patch that "off" left out
  // appears here. No upload is made in this test, yet the patch counts as applied.
  text_xlate_set_language("de");
  EXPECT_EQ(xlate_json("vpatch"), "{\"applied_now\":1,\"patches\":[{\"x\":1,\"y\":2,\"w\":1,\"h\":1,\"applied\":1}]}");
}

TEST_F(Diagnostics, TodoForgetsWhatAReloadTranslated) {
  setenv("PSX_XLATE_CAPTURE", "1", 1);
  init("en");
  capture(2);
  nlohmann::json todo = nlohmann::json::parse(xlate_json("todo"));
  ASSERT_EQ(todo.size(), 2u);
  // This source is the record of i = 0, last byte 0x40, so after the reload only the one ending in
  // 0x41 is left to do.
  file("t.toml", "[[entry]]\nsrc_hex = \"836583588340\"\nen = \"A\"\n");
  EXPECT_EQ(xlate_json("reload"), "{\"reloaded\":true,\"entries\":1}");
  todo = nlohmann::json::parse(xlate_json("todo"));
  ASSERT_EQ(todo.size(), 1u);
  EXPECT_EQ(todo[0]["hex"], "836583588341");
  EXPECT_EQ(todo[0]["xl"], false);
  // A name that is no sub-command gets the whole capture list, translated records included.
  EXPECT_EQ(nlohmann::json::parse(xlate_json("anything")).size(), 2u) << "every captured text";
}

TEST_F(Diagnostics, RepliesStayValidJsonInTheirBuffer) {
  // Once C++ and TOML have undone their escapes the text is say "hi"\, so the reply has to escape
  // both quotes and the backslash again to parse.
  file("t.toml", "[[glyph_label]]\naddr = 0x80120000\nsrc_hex = \"8140\"\nen = \"say \\\"hi\\\"\\\\\"\n");
  setenv("PSX_XLATE_CAPTURE", "1", 1);
  init("en");
  const nlohmann::json glyph = nlohmann::json::parse(xlate_json("glyph"));
  EXPECT_EQ(glyph[0]["en"], "say \"hi\"\\");
  capture(8);
  // 200 bytes do not hold even one record, and the reply is an empty list, not a cut object.
  EXPECT_EQ(xlate_json("todo", 200), "[]");
  // Room for a few records: the list is cut, the reply still parses.
  const std::string cut = xlate_json("todo", 1400);
  // With exceptions off, a malformed reply comes back as discarded and the assertion can print it.
  const nlohmann::json j = nlohmann::json::parse(cut, nullptr, false);
  ASSERT_FALSE(j.is_discarded()) << cut;
  EXPECT_GE(j.size(), 1u);
  EXPECT_LT(j.size(), 8u);
  EXPECT_LT(cut.size(), 1400u);
}

TEST_F(Diagnostics, DebugCommandAnswersFromTheTranslator) {
  debug_server_set_host_hooks(psx_debug_host_hooks());
  auto run = [](const char* line) {
    size_t n = 0;
    const char* r = debug_server_execute(line, &n);
    return nlohmann::json::parse(std::string(r, n), nullptr, false);
  };
  // Asked before init, the command still answers, with nothing applied and no entries.
  nlohmann::json r = run("{\"cmd\":\"xlate\",\"id\":4}");
  ASSERT_FALSE(r.is_discarded());
  EXPECT_EQ(r["id"], 4);
  EXPECT_EQ(r["xlate"]["apply"], false);
  EXPECT_EQ(r["xlate"]["table_entries"], 0);
  file("t.toml", "[[entry]]\nsrc_hex = \"82a082a2\"\nen = \"A\"\n");
  init("en");
  r = run("{\"cmd\":\"xlate\",\"id\":5,\"sub\":\"stats\"}");
  EXPECT_EQ(r["xlate"]["apply"], true);
  EXPECT_EQ(r["xlate"]["table_entries"], 1);
  r = run("{\"cmd\":\"xlate\",\"id\":6,\"sub\":\"todo\"}");
  EXPECT_TRUE(r["xlate"].is_array());
  // The hooks are global to the debug server, so they are taken out again for the tests that
  // follow.
  debug_server_set_host_hooks(nullptr);
}

}  // namespace
