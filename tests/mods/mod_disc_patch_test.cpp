// Disc content as the drive reads it, through the disc reader's flat
// functions over a committed fixture plan and a tiny raw Mode-2 disc: the
// raw pass then the user pass of a Form-1 sector, overlays sliced across
// sectors, a guard failing mid-game, and the extents and audio tracks a
// plugin appends while it activates (the activation is stood in for by
// setting the runtime's flags).
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "disc/iso.h"
#include "disc_image_builder.h"
#include "mod_runtime_internal.h"
#include "mods/mod_disc.h"
#include "mods/mod_session.h"
#include "mods_fixture.h"

using namespace TavrunV4;
using discfix::Bytes;
namespace fs = std::filesystem;

namespace {

const char* kCue = "FILE \"disc.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";

class DiscPatch : public modfix::ModsFolder {
 protected:
  void SetUp() override {
    ModsFolder::SetUp();
    cooked_ = discfix::build_iso9660(discfix::standard_files(), 40);
    raw_ = discfix::raw_mode2_track(cooked_, 0);
    // Sector 5 is Form 2 (submode bit 5 in both subheader copies).
    raw_[5 * 2352 + 18] |= 0x20;
    raw_[5 * 2352 + 22] |= 0x20;
    write_disc(raw_);
    payload_.resize(4096);
    for (size_t i = 0; i < payload_.size(); ++i) payload_[i] = static_cast<uint8_t>(i * 3 + 1);
  }
  void TearDown() override {
    if (h_) iso_close(h_);
    RuntimeMods& m = state();
    m.activating = false;
    m.current_plugin = nullptr;
    ModsFolder::TearDown();
  }
  void write_disc(const Bytes& raw) {
    fs::create_directories(root() / "disc");
    discfix::write_file(root() / "disc" / "disc.bin", raw);
    discfix::write_text(root() / "disc" / "disc.cue", kCue);
  }
  static std::string hex(const uint8_t* b, size_t n) {
    static const char* d = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) s += std::string{d[b[i] >> 4], d[b[i] & 15], ' '};
    return s;
  }
  // A raw write over sector 1's sync, a user write 100 bytes into sector 3
  // and one into Form-2 sector 5, and a 4096-byte user overlay at 1024
  // (sectors 0 to 2).
  void commit_package() {
    const fs::path dir = root() / "mods" / "installed" / "disc.mod" / "1.0.0";
    modfix::write_bytes(dir / "overlay.bin", payload_);
    auto user = [&](uint32_t at) { return hex(&cooked_[at], 2); };
    put_package("mods/installed", "disc.mod", "1.0.0",
                "format_version = 13\nid = \"disc.mod\"\nversion = \"1.0.0\"\nname = \"Disc\"\n"
                "target = [{ game_id = \"VLTD\", disc_sha256 = \"" +
                    modfix::libcrypto_sha256(raw_) +
                    "\" }]\n"
                    "[[feature]]\nid = \"f\"\nname = \"F\"\ndefault_enabled = true\n"
                    "[[patch]]\nfeature = \"f\"\ntarget = \"disc_raw\"\noffset = 2352\nexpected = \"00 ff\"\n"
                "replace = \"00 fe\"\n"
                "[[patch]]\nfeature = \"f\"\ntarget = \"disc_user\"\noffset = 6244\nexpected = \"" +
                    user(6244) +
                    "\"\nreplace = \"5a a5\"\n"
                    "[[patch]]\nfeature = \"f\"\ntarget = \"disc_user\"\noffset = 10340\nexpected = \"" +
                    user(10340) +
                    "\"\nfields = [{ offset = 1, replace = \"c3\" }]\n"
                    "[[overlay]]\nfeature = \"f\"\ntarget = \"disc_user\"\noffset = 1024\nfile = \"overlay.bin\"\n"
                    "sha256 = \"" +
                    modfix::libcrypto_sha256(payload_) + "\"\n");
    std::string error;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    bool ok = mod_runtime_initialize(root() / "mods", "VLTD", 0x80010000u, {}, &error);
    ok = ok && mod_runtime_commit(root() / "disc" / "disc.cue", &error, true);
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ok) << error << err;
    ASSERT_EQ(mod_runtime_view().plan_writes, 3u) << err;
    h_ = iso_open((root() / "disc" / "disc.cue").string().c_str());
    ASSERT_NE(h_, nullptr);
  }
  Bytes raw(uint32_t lba) {
    Bytes b(2352);
    EXPECT_EQ(iso_read_raw_sector(h_, static_cast<int>(lba), b.data(), 2352), 1);
    return b;
  }
  Bytes user(uint32_t lba) {
    Bytes b(2048);
    EXPECT_EQ(iso_read_sector(h_, static_cast<int>(lba), b.data(), 2048), 1);
    return b;
  }
  Bytes stock_user(uint32_t lba) const {
    return Bytes(cooked_.begin() + lba * 2048, cooked_.begin() + lba * 2048 + 2048);
  }
  // A verified resource of the package's feature, as a plugin of that
  // feature (plugin_) finds it while it activates.
  static void add_resource(const char* id, const Bytes& bytes) {
    ModResolution::Resource r;
    r.package_id = "disc.mod";
    r.feature_id = "f";
    r.resource_id = id;
    r.bytes = std::make_shared<const std::vector<uint8_t>>(bytes);
    state().plan.resources.push_back(r);
  }
  Bytes cooked_, raw_, payload_;
  ModResolution::Plugin plugin_{"test.disc", "disc.mod", "f"};
  IsoHandle* h_ = nullptr;
};

}  // namespace

TEST_F(DiscPatch, ReadsArePatchedOnlyOnceTheHostEnablesIt) {
  commit_package();
  state().disc_patches_enabled = false;
  EXPECT_EQ(user(0), stock_user(0));
  EXPECT_EQ(raw(1), Bytes(raw_.begin() + 2352, raw_.begin() + 2 * 2352));
  mod_runtime_enable_disc_patches();
  // Sector 0: the overlay's first 1024 bytes from user byte 1024 on.
  Bytes want0 = stock_user(0);
  std::memcpy(want0.data() + 1024, payload_.data(), 1024);
  EXPECT_EQ(user(0), want0);
  // Sector 2: the overlay's last 1024 bytes at its start.
  Bytes want2 = stock_user(2);
  std::memcpy(want2.data(), payload_.data() + 3072, 1024);
  EXPECT_EQ(user(2), want2);
  // A raw read of Form-1 sector 1: the raw write, then the user pass over
  // bytes 24 to 2071 (wholly the overlay's middle).
  Bytes r1 = raw(1);
  EXPECT_EQ(r1[1], 0xFE);
  EXPECT_EQ(Bytes(r1.begin() + 24, r1.begin() + 2072), Bytes(payload_.begin() + 1024, payload_.begin() + 3072));
  EXPECT_EQ(Bytes(r1.begin() + 2072, r1.end()), Bytes(raw_.begin() + 2352 + 2072, raw_.begin() + 2 * 2352));
  // The user write 100 bytes into sector 3, in both views.
  const Bytes r3 = raw(3);
  for (const Bytes& s : {user(3), Bytes(r3.begin() + 24, r3.begin() + 2072)}) {
    Bytes want3 = stock_user(3);
    want3[100] = 0x5A;
    want3[101] = 0xA5;
    EXPECT_EQ(s, want3);
  }
  // Form-2 sector 5: a raw read gets only the raw pass; the user view gets
  // the sparse field (byte 101 only).
  EXPECT_EQ(raw(5), Bytes(raw_.begin() + 5 * 2352, raw_.begin() + 6 * 2352));
  Bytes u5 = user(5), want5(raw_.begin() + 5 * 2352 + 24, raw_.begin() + 5 * 2352 + 2072);
  want5[101] = 0xC3;
  EXPECT_EQ(u5, want5);
}

TEST_F(DiscPatch, AGuardFailingMidGameDropsTheDiscContentFromThenOn) {
  commit_package();
  mod_runtime_enable_disc_patches();
  // The image changes under the committed plan: sector 3's guarded byte.
  Bytes changed = raw_;
  changed[3 * 2352 + 24 + 100] ^= 0xFF;
  write_disc(changed);
  iso_close(h_);
  h_ = iso_open((root() / "disc" / "disc.cue").string().c_str());
  ASSERT_NE(h_, nullptr);
  EXPECT_EQ(raw(1)[1], 0xFE);  // its own guard holds
  testing::internal::CaptureStderr();
  const Bytes s3 = user(3);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "tavrun: disc mod plan " + mod_runtime_fingerprint() +
                     " rejected at LBA 3+100 (expected-byte guard failed; disc overlay disabled)\n");
  EXPECT_EQ(s3, Bytes(changed.begin() + 3 * 2352 + 24, changed.begin() + 3 * 2352 + 2072));
  EXPECT_EQ(user(0), stock_user(0));  // the overlay is off too
  EXPECT_EQ(raw(1)[1], 0xFF);
}

TEST_F(DiscPatch, AnExtentIsServedAsOneMoreDataTrackPastTheDisc) {
  commit_package();
  mod_runtime_enable_disc_patches();
  RuntimeMods& m = state();
  // Three stored sectors; the third's subheader copies disagree.
  Bytes stored(3 * 2336);
  for (size_t i = 0; i < stored.size(); ++i) stored[i] = static_cast<uint8_t>(i * 7);
  for (int s = 0; s < 3; ++s) std::memcpy(&stored[s * 2336 + 4], &stored[s * 2336], 4);
  stored[2 * 2336 + 7] ^= 1;
  add_resource("ext", stored);
  uint32_t first = 7;
  EXPECT_EQ(psx_mod_append_disc_extent("ext", 0, 1, &first), 0);  // not activating
  EXPECT_EQ(first, 0u);
  m.activating = true;
  EXPECT_EQ(psx_mod_append_disc_extent("ext", 0, 1, &first), 0);  // no current plugin: no resource
  m.current_plugin = &plugin_;
  const uint32_t stock = static_cast<uint32_t>(raw_.size() / 2352);
  EXPECT_EQ(psx_mod_append_disc_extent("ext", 0, 3, &first), 0);        // a bad subheader
  EXPECT_EQ(psx_mod_append_disc_extent("ext", 2336, 3, &first), 0);     // too few bytes
  EXPECT_EQ(psx_mod_append_disc_extent("missing", 0, 1, &first), 0);
  ASSERT_EQ(psx_mod_append_disc_extent("ext", 0, 1, &first), 1);
  EXPECT_EQ(first, stock);
  ASSERT_EQ(psx_mod_append_disc_extent("ext", 2336, 1, &first), 1);
  EXPECT_EQ(first, stock + 1);  // the second starts where the first ends
  EXPECT_EQ(iso_sector_count(h_), stock + 2);
  EXPECT_EQ(iso_track_count(h_), 2);
  EXPECT_EQ(iso_track_start_lba(h_, 2), stock);
  const Bytes sector = raw(stock + 1);
  const uint32_t n = stock + 1 + 150;
  auto bcd = [](uint32_t v) { return static_cast<uint8_t>((v / 10) * 16 + v % 10); };
  const uint8_t header[16] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0,
                              bcd(n / 4500), bcd(n / 75 % 60), bcd(n % 75), 2};
  EXPECT_EQ(Bytes(sector.begin(), sector.begin() + 16), Bytes(header, header + 16));
  EXPECT_EQ(Bytes(sector.begin() + 16, sector.end()), Bytes(stored.begin() + 2336, stored.begin() + 2 * 2336));
  EXPECT_EQ(user(stock), Bytes(stored.begin() + 8, stored.begin() + 8 + 2048));
  // Far out on a long disc: LBA 200,000 is 44:28:50.
  m.disc_extents.push_back({200000, 1, stored.data()});
  uint8_t far[2352];
  ASSERT_EQ(mod_runtime_read_disc_extent(200000, 1, far, sizeof far), 1);
  EXPECT_EQ(hex(far + 12, 4), "44 28 50 02 ");
  // The last sector must be addressable: start + sectors + 150 <= 450,000.
  m.disc_extents.back() = {449840, 0, stored.data()};
  add_resource("good", Bytes(11 * 2336, 0));
  EXPECT_EQ(psx_mod_append_disc_extent("good", 0, 11, &first), 0);  // 449,851
  ASSERT_EQ(psx_mod_append_disc_extent("good", 0, 10, &first), 1);  // 449,850
  EXPECT_EQ(first, 449840u);
}

TEST_F(DiscPatch, AudioTracksReplaceTheDiscsAudioViewAllOrNone) {
  commit_package();
  mod_runtime_enable_disc_patches();
  RuntimeMods& m = state();
  Bytes audio(5 * 2352);
  for (size_t i = 0; i < audio.size(); ++i) audio[i] = static_cast<uint8_t>(i / 2352 + 1);
  add_resource("music", audio);
  m.current_plugin = &plugin_;
  m.activating = true;
  uint32_t starts[99], counts[99];
  const RODAreCddaTrack two[] = {{"music", 0, 2, 0}, {"music", 2 * 2352, 3, 0}};
  // The image's track 1 is data, and track 0 does not exist: the whole call
  // is refused and the resource track before it removed.
  for (uint32_t bad : {1u, 0u}) {
    const RODAreCddaTrack with_bad[] = {two[0], {nullptr, 0, 0, bad}};
    EXPECT_EQ(psx_mod_append_cdda_tracks(with_bad, 2, starts, counts), 0);
    EXPECT_EQ(starts[0], 0u);
    EXPECT_EQ(mod_runtime_cdda_track_count(), 0);
    EXPECT_EQ(iso_cdda_track_count(h_), 1);  // the disc's own audio view
  }
  const RODAreCddaTrack too_long[] = {{"music", 0, 6, 0}};
  EXPECT_EQ(psx_mod_append_cdda_tracks(too_long, 1, starts, counts), 0);
  ASSERT_EQ(psx_mod_append_cdda_tracks(two, 2, starts, counts), 1);
  EXPECT_EQ(starts[0], 150u);
  EXPECT_EQ(counts[0], 2u);
  EXPECT_EQ(starts[1], 152u);
  EXPECT_EQ(counts[1], 3u);
  EXPECT_EQ(iso_cdda_track_count(h_), 3);
  EXPECT_EQ(iso_cdda_track_start_lba(h_, 1), 0u);
  EXPECT_EQ(iso_cdda_track_start_lba(h_, 2), 150u);
  EXPECT_EQ(iso_cdda_track_start_lba(h_, 3), 152u);
  EXPECT_EQ(iso_cdda_track_start_lba(h_, 0), 155u);  // the lead-out
  uint8_t sector[2352];
  ASSERT_EQ(iso_read_cdda_sector(h_, 153, sector, sizeof sector), 1);
  EXPECT_EQ(sector[0], 4);  // the track's second sector: the resource's fourth
  EXPECT_EQ(iso_read_cdda_sector(h_, 155, sector, sizeof sector), 0);
  // 99 tracks are refused, and so is one more once 98 exist.
  RODAreCddaTrack many[99];
  for (RODAreCddaTrack& t : many) t = {"music", 0, 1, 0};
  EXPECT_EQ(psx_mod_append_cdda_tracks(many, 99, starts, counts), 0);
  ASSERT_EQ(psx_mod_append_cdda_tracks(many, 96, starts, counts), 1);
  EXPECT_EQ(psx_mod_append_cdda_tracks(many, 1, starts, counts), 0);
  EXPECT_EQ(iso_cdda_track_count(h_), 99);
  // A later plan installation empties them.
  m.activating = false;
  m.current_plugin = nullptr;
  std::string error;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(mod_runtime_commit(root() / "disc" / "disc.cue", &error, true)) << error;
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(mod_runtime_cdda_track_count(), 0);
  EXPECT_EQ(iso_cdda_track_count(h_), 1);
}

TEST_F(DiscPatch, AReplacedFilesDirectoryPatchReachesBothViews) {
  commit_package();
  mod_runtime_enable_disc_patches();
  // 16 bytes straddling sectors 9 and 10 of the user-data image, as a
  // replaced file's directory record (location and length) would be.
  RuntimeMods& m = state();
  m.disc_user_patches.push_back({10 * 2048 - 8, Bytes(16, 0xD1)});
  Bytes want9 = stock_user(9), want10 = stock_user(10);
  std::fill(want9.end() - 8, want9.end(), 0xD1);
  std::fill(want10.begin(), want10.begin() + 8, 0xD1);
  EXPECT_EQ(user(9), want9);
  EXPECT_EQ(user(10), want10);
  const Bytes r10 = raw(10);
  EXPECT_EQ(Bytes(r10.begin() + 24, r10.begin() + 2072), want10);
  // After a disc guard failure nothing of the plan's disc content applies,
  // the directory patches included.
  m.disc_plan_rejected = true;
  EXPECT_EQ(user(10), stock_user(10));
}
