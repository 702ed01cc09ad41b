// The commit at launch over a fixture mods folder and a tiny raw disc: the
// plan is installed with its sector indexes, a failed commit keeps the
// committed plan and replaces only the preview, the stock disc must hold
// what the plan expects, and a derived disc is built once per fingerprint
// by xdelta3 (and by fake decoders that misbehave).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>

#include "disc_image_builder.h"
#include "mods/mod_session.h"
#include "mods_fixture.h"
#include "platform/crypto.h"

using namespace TavrunV4;
using discfix::Bytes;
namespace fs = std::filesystem;

namespace {

std::string sha(const Bytes& b) {
  uint8_t d[32];
  EXPECT_EQ(plat_sha256(b.data(), b.size(), d), 1);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (uint8_t x : d) {
    out += hex[x >> 4];
    out += hex[x & 15];
  }
  return out;
}

Bytes read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

const char* kCue = "FILE \"disc.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";

class Commit : public modfix::ModsFolder {
 protected:
  void SetUp() override {
    ModsFolder::SetUp();
    cooked_ = discfix::build_iso9660(discfix::standard_files(), 40);
    raw_ = discfix::raw_mode2_track(cooked_, 0);
    write_disc(root() / "disc", raw_);
    disc_sha_ = sha(raw_);
    mods_ = root() / "mods";
    unsetenv("TAVRUN_XDELTA3");
  }
  void TearDown() override {
    unsetenv("TAVRUN_XDELTA3");
    mod_runtime_set_decoder_time_limit_ms(10 * 60 * 1000);
    ModsFolder::TearDown();
  }
  static void write_disc(const fs::path& dir, const Bytes& raw) {
    fs::create_directories(dir);
    discfix::write_file(dir / "disc.bin", raw);
    discfix::write_text(dir / "disc.cue", kCue);
  }
  fs::path package(const std::string& id, const std::string& body, const std::vector<std::string>& discs = {}) {
    std::string target = discs.empty() ? "{ game_id = \"VLTD\" }" : "";
    for (const std::string& d : discs)
      target += (target.empty() ? "" : ", ") + std::string("{ game_id = \"VLTD\", disc_sha256 = \"") + d + "\" }";
    return put_package("mods/installed", id, "1.0.0",
                       "format_version = 13\nid = \"" + id + "\"\nversion = \"1.0.0\"\nname = \"" + id +
                           "\"\ntarget = [" + target + "]\n" + body);
  }
  // One feature on by default, a raw write at byte 2352 (the sync of
  // sector 1) and a 4096-byte user overlay at 1024 checked against the stock.
  void sector_package(const std::vector<std::string>& discs) {
    const fs::path dir = root() / "mods" / "installed" / "disc.mod" / "1.0.0";
    Bytes payload(4096);
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 3 + 1);
    modfix::write_bytes(dir / "overlay.bin", payload);
    const Bytes stock(cooked_.begin() + 1024, cooked_.begin() + 1024 + 4096);
    package("disc.mod",
            "[[feature]]\nid = \"f\"\nname = \"F\"\ndefault_enabled = true\n"
            "[[patch]]\nfeature = \"f\"\ntarget = \"disc_raw\"\noffset = 2352\nexpected = \"00 ff\"\nreplace = \"00 fe\"\n"
            "[[overlay]]\nfeature = \"f\"\ntarget = \"disc_user\"\noffset = 1024\nfile = \"overlay.bin\"\nsha256 = \"" +
                sha(payload) + "\"\nexpected_sha256 = \"" + sha(stock) + "\"\n",
            discs);
  }
  bool start() {
    std::string error;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const bool ok = mod_runtime_initialize(mods_, "VLTD", 0x80010000u, {}, &error);
    out_ = testing::internal::GetCapturedStdout();
    err_ = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(ok) << error;
    return ok;
  }
  bool commit(const fs::path& disc, std::string* error) {
    testing::internal::CaptureStdout();
    const bool ok = mod_runtime_commit(disc, error, true);
    out_ = testing::internal::GetCapturedStdout();
    return ok;
  }
  Bytes cooked_, raw_;
  std::string disc_sha_;
  fs::path mods_;
  std::string out_, err_;
};

}  // namespace

TEST_F(Commit, ThePlanIsInstalledWithItsSectorIndexes) {
  sector_package({disc_sha_});
  ASSERT_TRUE(start());
  std::string error;
  ASSERT_TRUE(commit(root() / "disc" / "disc.cue", &error)) << error;
  const ModRuntimeView v = mod_runtime_view();
  EXPECT_TRUE(v.plan_installed);
  EXPECT_EQ(v.disc_sha256, disc_sha_);
  EXPECT_EQ(v.plan_fingerprint.size(), 64u);
  EXPECT_EQ(v.preview_fingerprint, v.plan_fingerprint);
  using Index = std::map<uint32_t, std::vector<uint64_t>>;
  EXPECT_EQ(v.raw_write_index, (Index{{1, {0}}}));
  EXPECT_EQ(v.user_overlay_index, (Index{{0, {0}}, {1, {0}}, {2, {0}}}));
  EXPECT_TRUE(v.user_write_index.empty());
  EXPECT_TRUE(v.raw_overlay_index.empty());
  EXPECT_EQ(mod_runtime_fingerprint(), v.plan_fingerprint);
  EXPECT_TRUE(mod_runtime_effective_disc_path().empty());
  EXPECT_TRUE(fs::exists(mods_ / "state.toml"));  // a local commit saves the selections
}

TEST_F(Commit, AFailedCommitKeepsThePlanAndReplacesOnlyThePreview) {
  sector_package({disc_sha_});
  ASSERT_TRUE(start());
  std::string error;
  ASSERT_TRUE(commit(root() / "disc" / "disc.cue", &error)) << error;
  const std::string committed = mod_runtime_fingerprint();
  // The package's payload changes on disk after installation.
  discfix::write_file(mods_ / "installed" / "disc.mod" / "1.0.0" / "overlay.bin", Bytes(4096, 7));
  EXPECT_FALSE(commit(root() / "disc" / "disc.cue", &error));
  EXPECT_EQ(error, "disc.mod/f: overlay payload changed after installation");
  const ModRuntimeView v = mod_runtime_view();
  EXPECT_TRUE(v.plan_installed);
  EXPECT_EQ(v.plan_fingerprint, committed);
  EXPECT_EQ(v.preview_errors, std::vector<std::string>{error});
  EXPECT_TRUE(v.preview_fingerprint.empty());
  EXPECT_EQ(v.raw_write_index.size(), 1u);  // the committed plan's indexes stay
}

TEST_F(Commit, TheStockDiscMustHoldWhatThePlanExpects) {
  struct Case {
    const char* name;
    size_t byte;  // in the raw image
    std::string error;
  } cases[] = {
      {"overlay range changed", 24 + 2000, "disc.mod/f: stock overlay range checksum failed"},
      {"guard changed", 2353, "disc.mod/f: disc write guard failed at disc_raw:0x931-0x932"},
  };
  std::vector<std::string> discs = {disc_sha_};
  for (const Case& k : cases) {
    Bytes other = raw_;
    other[k.byte] ^= 0x5A;
    write_disc(root() / k.name, other);
    discs.push_back(sha(other));
  }
  sector_package(discs);
  ASSERT_TRUE(start());
  std::string error;
  ASSERT_TRUE(commit(root() / "disc" / "disc.cue", &error)) << error;
  const std::string committed = mod_runtime_fingerprint();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_FALSE(commit(root() / k.name / "disc.cue", &error));
    EXPECT_EQ(error, k.error);
    const ModRuntimeView v = mod_runtime_view();
    EXPECT_EQ(v.plan_fingerprint, committed);  // refused whole: the committed plan stays
    EXPECT_NE(v.preview_fingerprint, committed);
    EXPECT_EQ(v.preview_fingerprint.size(), 64u);
  }
}
