// Beetle-layout tracking rides in a save state: the demo, run headless
// with the debug server and a pack for its sprite, saves a state; a second
// run that loads the state at its first safe point lists the sprite's
// tracked upload exactly as the first run had it (its serial, CRC and
// piece), and a run with a pack of other content does not take it.
#include "../debug/tavrun_client.h"
#include "demo_sprite_pack.h"

namespace {

using TexturePackState = TavrunRunTest;

// The tracked uploads at the sprite's first word, as the server lists them.
nlohmann::json sprite_uploads(Tavrun& t) { return t.cmd("{\"cmd\":\"hd_uploads\",\"x\":656,\"y\":0}"); }

bool has_residency_file(const fs::path& dir) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (it->path().extension() == ".hdres") return true;
  return false;
}

TEST_F(TexturePackState, BeetleTrackingRidesInASaveState) {
  const fs::path pack = demo_sprite::make_pack(root_ / "pack");
  const fs::path run = root_ / "run";
  nlohmann::json saved;
  {
    Tavrun a(run, {{"TAVRUN_HD_TEXTURE_ROOT", pack.string()}});
    ASSERT_TRUE(a.started() && a.ready()) << a.err();
    ASSERT_TRUE(a.reach(60));
    saved = sprite_uploads(a);
    ASSERT_EQ(saved.value("count", 0), 1) << saved.dump();
    EXPECT_EQ(saved["uploads"][0].value("in_pack", 0), 1);
    EXPECT_EQ(saved["uploads"][0].value("w", 0), 4);
    EXPECT_EQ(saved["uploads"][0].value("h", 0), 16);
    // The session as the server reports it, and a reload of the same root,
    // which keeps the tracking without a new upload.
    const nlohmann::json diag = a.cmd("{\"cmd\":\"hd_textures\"}");
    EXPECT_EQ(diag.value("root", ""), pack.string());
    EXPECT_EQ(diag.value("format", 0), 1);
    EXPECT_EQ(diag.value("replacement_count", 0), 1);
    EXPECT_TRUE(a.cmd("{\"cmd\":\"hd_textures\",\"reload\":1}").value("ok", false));
    EXPECT_EQ(sprite_uploads(a)["uploads"], saved["uploads"]);
    ASSERT_TRUE(a.cmd("{\"cmd\":\"savestate\",\"slot\":0,\"op\":\"save\"}").value("ok", false));
    bool written = false;
    for (int i = 0; i < 3000 && !written && a.running(); ++i) {
      written = has_residency_file(run / "cards");
      if (!written) plat_sleep_ns(20000000);
    }
    ASSERT_TRUE(written) << "no residency record beside the state";
    a.ask("{\"cmd\":\"quit\"}");
    EXPECT_EQ(a.finish(), 0);
  }
  {
    Tavrun b(run, {{"TAVRUN_HD_TEXTURE_ROOT", pack.string()}, {"PSX_LOAD_SLOT", "0"}});
    ASSERT_TRUE(b.started() && b.ready()) << b.err();
    ASSERT_TRUE(b.reach(80));
    const nlohmann::json loaded = sprite_uploads(b);
    EXPECT_EQ(loaded.value("count", 0), 1) << loaded.dump();
    EXPECT_EQ(loaded["uploads"], saved["uploads"]) << loaded.dump() << " vs " << saved.dump();
    b.ask("{\"cmd\":\"quit\"}");
    EXPECT_EQ(b.finish(), 0);
  }
  {
    // Another pack (one more image: another identity) refuses the record.
    const fs::path other = demo_sprite::make_pack(root_ / "other");
    texfix::write_png(other / "12345678-00000000.png", 1, 1);
    Tavrun c(run, {{"TAVRUN_HD_TEXTURE_ROOT", other.string()}, {"PSX_LOAD_SLOT", "0"}});
    ASSERT_TRUE(c.started() && c.ready()) << c.err();
    ASSERT_TRUE(c.reach(80));
    const nlohmann::json refused = sprite_uploads(c);
    EXPECT_NE(refused["uploads"], saved["uploads"]) << refused.dump();
    c.ask("{\"cmd\":\"quit\"}");
    EXPECT_EQ(c.finish(), 0);
  }
}

}  // namespace
