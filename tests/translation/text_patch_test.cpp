// In-place RAM patches (glyph labels, messages, separators), run every
// 512th dispatch once the game's own bytes are there, and VRAM patches
// applied after uploads that wholly contain them.
#include "gpu/gpu.h"
#include "gpu/gpu_backend.h"
#include "translation/text_codec.h"
#include "xlate_fixture.h"

namespace {

using namespace xlatefix;
using TavrunV4::XlateBytes;

class Patches : public XlateTest {
 protected:
  void SetUp() override {
    XlateTest::SetUp();
    gpu_set_host_hooks(nullptr);
    gpu_init();
    gr_set_backend(0);
  }
  void load(const std::string& toml) {
    file("t.toml", toml);
    init("en");
  }
  // n dispatches with nothing in the argument registers that is text.
  void calls(int n) {
    for (int i = 0; i < n; ++i) dispatch({0x1F800000u, 0x1F800000u, 0x1F800000u, 0x1F800000u});
  }
  std::string stats() { return xlate_json("stats"); }
};

constexpr uint32_t kLabel = 0x80120000u, kMsg = 0x80121000u, kSep = 0x80122000u;

TEST_F(Patches, GlyphLabelWaitsForTheGameAndTheNext512thCall) {
  load("[[glyph_label]]\naddr = 0x80120000\nsrc_hex = \"814081408140\"\nen = \"OK\"\nwidth = 7\n"
       "[[glyph_label]]\naddr = 0x80120100\nsrc_hex = \"41\"\nen = \"X\"\n"  // width 1: never written
       "[[glyph_label]]\naddr = 0x80120200\nsrc_hex = \"81408140\"\nen = \"LONG\"\n");
  put_bytes(kLabel + 0x200, {0x81, 0x40, 0x81, 0x40});
  put_bytes(kLabel + 0x100, {0x41});
  calls(1);  // call 0: the pass runs, the first label's bytes are not there yet
  EXPECT_NE(stats().find("\"glyph_patched\":1,\"glyph_pending\":2"), std::string::npos) << stats();
  EXPECT_EQ(get_bytes(kLabel + 0x200, 4), (XlateBytes{0x6B, 0x82, 0x6E, 0x82})) << "cut to the field";
  put_bytes(kLabel, {0x81, 0x40, 0x81, 0x40, 0x81, 0x40, 0x81, 0x40});
  calls(511);
  EXPECT_EQ(get_bytes(kLabel, 2), (XlateBytes{0x81, 0x40})) << "not before call 512";
  calls(1);
  // Width 7: six bytes of codes, the seventh byte keeps its value.
  EXPECT_EQ(get_bytes(kLabel, 8), (XlateBytes{0x6E, 0x82, 0x6A, 0x82, 0x40, 0x81, 0x81, 0x40}));
  EXPECT_NE(stats().find("\"glyph_patched\":2,\"glyph_pending\":1"), std::string::npos) << stats();
  EXPECT_EQ(get_bytes(kLabel + 0x100, 1), (XlateBytes{0x41}));
}

TEST_F(Patches, MessagesInPlace) {
  // Source: four full-width spaces (8 bytes) at each address.
  const XlateBytes spaces = {0x40, 0x81, 0x40, 0x81, 0x40, 0x81, 0x40, 0x81, 0x41, 0x41};
  for (uint32_t i = 0; i < 3; ++i) put_bytes(kMsg + i * 0x100, spaces);
  load("[[entry]]\nsrc_hex = \"4081408140814081\"\nen = \"ABCDE\"\nram_addr = 0x80121000\n"
       "[[entry]]\nsrc_hex = \"4081408140814081\"\nen = \"A\"\nram_addr = 0x80121100\nterm = \"none\"\n"
       "[[entry]]\nsrc_hex = \"4081408140814081\"\nen = \"A\"\nram_addr = 0x80121200\nterm = \"ffff\"\n");
  calls(1);
  // Too long: codes dropped from the end until it fits, then the 0x00.
  EXPECT_EQ(get_bytes(kMsg, 10), (XlateBytes{0x60, 0x82, 0x61, 0x82, 0x62, 0x82, 0x63, 0x82, 0x00, 0x41}));
  // "none": no padding, no terminator, the old bytes after it stay.
  EXPECT_EQ(get_bytes(kMsg + 0x100, 10), (XlateBytes{0x60, 0x82, 0x40, 0x81, 0x40, 0x81, 0x40, 0x81, 0x41, 0x41}));
  // FF FF: padded with full-width spaces, then FF FF.
  EXPECT_EQ(get_bytes(kMsg + 0x200, 10), (XlateBytes{0x60, 0x82, 0x40, 0x81, 0x40, 0x81, 0x40, 0x81, 0xFF, 0xFF}));
  EXPECT_NE(stats().find("\"msg_inplace\":3,\"msg_inplace_patched\":3,\"msg_inplace_pending\":0"), std::string::npos)
      << stats();
}

TEST_F(Patches, SeparatorsOnlyOverAFullWidthSpace) {
  put_bytes(kSep, {0x40, 0x81});
  put_bytes(kSep + 0x10, {0x81, 0x40});  // big-endian order: not the game's space
  load("[[msg_sep]]\naddr = 0x80122000\n[[msg_sep]]\naddr = 0x80122010\n");
  calls(1);
  EXPECT_EQ(get_bytes(kSep, 2), (XlateBytes{0xFF, 0xFF}));
  EXPECT_EQ(get_bytes(kSep + 0x10, 2), (XlateBytes{0x81, 0x40}));
}

TEST_F(Patches, VramPatchInsideTheUploadWithItsSourcePresent) {
  load("[[vram_patch]]\nx = 100\ny = 50\nw = 2\nh = 2\nsrc_hex = \"0100020003000400\"\n"
       "en_hex = \"1100120013001400\"\n");
  auto put = [](std::vector<uint16_t> px) {
    gr_vram_write(100, 50, px[0]), gr_vram_write(101, 50, px[1]);
    gr_vram_write(100, 51, px[2]), gr_vram_write(101, 51, px[3]);
  };
  auto got = [] {
    return std::vector<uint16_t>{gr_vram_read(100, 50), gr_vram_read(101, 50), gr_vram_read(100, 51),
                                 gr_vram_read(101, 51)};
  };
  put({1, 2, 3, 4});
  text_xlate_vram_upload(100, 50, 2, 1);  // half inside
  EXPECT_EQ(got(), (std::vector<uint16_t>{1, 2, 3, 4}));
  text_xlate_vram_upload(96, 48, 8, 8);
  EXPECT_EQ(got(), (std::vector<uint16_t>{0x11, 0x12, 0x13, 0x14}));
  text_xlate_vram_upload(96, 48, 8, 8);  // its own pixels: no second application
  put({1, 2, 3, 5});                     // not the source
  text_xlate_vram_upload(96, 48, 8, 8);
  EXPECT_EQ(got(), (std::vector<uint16_t>{1, 2, 3, 5}));
  put({1, 2, 3, 4});  // the font page uploaded again
  text_xlate_vram_upload(100, 50, 2, 2);
  EXPECT_EQ(got(), (std::vector<uint16_t>{0x11, 0x12, 0x13, 0x14}));
  EXPECT_NE(stats().find("\"vram_patches\":1,\"vram_applied\":2"), std::string::npos) << stats();
  // The same tables with the language off: nothing is applied.
  put({1, 2, 3, 4});
  text_xlate_set_language("off");
  text_xlate_vram_upload(96, 48, 8, 8);
  EXPECT_EQ(got(), (std::vector<uint16_t>{1, 2, 3, 4}));
}

}  // namespace
