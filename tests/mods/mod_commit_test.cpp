// The commit at launch over a fixture mods folder and a tiny raw disc: the
// plan is installed with its sector indexes, a failed commit keeps the
// committed plan and replaces only the preview, the stock disc must hold
// what the plan expects, and a derived disc is built once per fingerprint
// by xdelta3 (and by fake decoders that misbehave).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "base/launch_timing.h"
#include "disc_image_builder.h"
#include "mods/mod_package_manager.h"
#include "mods/mod_provider.h"
#include "mods/mod_registry.h"
#include "mods/mod_session.h"
#include "mods_fixture.h"

using namespace TavrunV4;
using discfix::Bytes;
namespace fs = std::filesystem;

namespace {

std::string sha(const Bytes& b) { return modfix::libcrypto_sha256(b); }

// A file that cannot be opened gives empty Bytes and no exception, so a missing output shows up as
// a failed comparison in the test.
Bytes read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The FILE name is relative to the sheet, so the same text serves each folder that write_disc
// fills. MODE2/2352 means whole raw sectors, with user data starting 24 bytes into each one.
const char* kCue = "FILE \"disc.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";

// Fixture for a launch: SetUp writes a stock disc, a test installs packages under mods_, then
// calls start() and commit() in that order. The mod_runtime_* functions keep their state for the
// whole process, so start() is also what gives a test a fresh runtime. Tests may point mods_ at
// another folder, and the helpers that use it follow.
class Commit : public modfix::ModsFolder {
 protected:
  void SetUp() override {
    ModsFolder::SetUp();
    cooked_ = discfix::build_iso9660(discfix::standard_files(), 40);
    // The raw image is made from the cooked one, so a user offset and a raw offset can name the
    // same data: user byte u lies at raw byte (u / 2048) * 2352 + 24 + u % 2048.
    raw_ = discfix::raw_mode2_track(cooked_, 0);
    write_disc(root() / "disc", raw_);
    // The digest covers the whole raw image, exactly the bytes of disc.bin, and is what a
    // package's disc_sha256 target is compared with.
    disc_sha_ = sha(raw_);
    mods_ = root() / "mods";
    // A decoder path inherited from the caller's environment would otherwise replace the xdelta3
    // that the tests expect.
    unsetenv("TAVRUN_XDELTA3");
  }
  void TearDown() override {
    unsetenv("TAVRUN_XDELTA3");
    // The limit outlives a test, so the 300 ms one of the faulty-decoder test must not carry over
    // to a test that runs a real decoder. This puts it at ten minutes, 600000 ms.
    mod_runtime_set_decoder_time_limit_ms(10 * 60 * 1000);
    ModsFolder::TearDown();
  }
  static void write_disc(const fs::path& dir, const Bytes& raw) {
    fs::create_directories(dir);
    discfix::write_file(dir / "disc.bin", raw);
    discfix::write_text(dir / "disc.cue", kCue);
  }
  // Installs a package at version 1.0.0. Without digests its single target names only the game;
  // with them it gets one target per digest, so two digests give two entries joined by a comma.
  fs::path package(const std::string& id, const std::string& body, const std::vector<std::string>& discs = {}) {
    std::string target = discs.empty() ? "{ game_id = \"VLTD\" }" : "";
    for (const std::string& d : discs)
      target += (target.empty() ? "" : ", ") + std::string("{ game_id = \"VLTD\", disc_sha256 = \"") + d + "\" }";
    // The body follows the top-level keys and comes before any table header, so a body may open
    // with a top-level key of its own, as the "prepare" package does.
    return put_package("mods/installed", id, "1.0.0",
                       "format_version = 13\nid = \"" + id + "\"\nversion = \"1.0.0\"\nname = \"" + id +
                           "\"\ntarget = [" + target + "]\n" + body);
  }
  // One feature on by default, a raw write at byte 2352 (the sync of
  // sector 1) and a 4096-byte user overlay at 1024 checked against the stock.
  void sector_package(const std::vector<std::string>& discs) {
    // This must be the folder that package() installs "disc.mod" 1.0.0 into, since the manifest
    // names overlay.bin relative to itself.
    const fs::path dir = root() / "mods" / "installed" / "disc.mod" / "1.0.0";
    Bytes payload(4096);
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 3 + 1);
    modfix::write_bytes(dir / "overlay.bin", payload);
    // The overlay covers user bytes 1024 to 5119. The digest of the stock bytes there goes into
    // the manifest as expected_sha256, next to the digest of the payload that replaces them.
    const Bytes stock(cooked_.begin() + 1024, cooked_.begin() + 1024 + 4096);
    package("disc.mod",
            "[[feature]]\nid = \"f\"\nname = \"F\"\ndefault_enabled = true\n"
            "[[patch]]\nfeature = \"f\"\ntarget = \"disc_raw\"\noffset = 2352\nexpected = \"00 ff\"\nreplace = \"00 fe\"\n"
            "[[overlay]]\nfeature = \"f\"\ntarget = \"disc_user\"\noffset = 1024\nfile = \"overlay.bin\"\nsha256 = \"" +
                sha(payload) + "\"\nexpected_sha256 = \"" + sha(stock) + "\"\n",
            discs);
  }
  // Initializes the runtime over mods_, with both output streams kept for the test. A failure is
  // reported here with its text, and the result is returned as well so that the caller can stop
  // with ASSERT_TRUE.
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
  // Captures stdout only: gtest allows one capture per stream at a time, and this leaves a test
  // free to capture stderr around the call. The final true makes it a local commit; the netplay
  // test passes false to the runtime itself.
  bool commit(const fs::path& disc, std::string* error) {
    testing::internal::CaptureStdout();
    const bool ok = mod_runtime_commit(disc, error, true);
    out_ = testing::internal::GetCapturedStdout();
    return ok;
  }
  // The same disc twice: cooked_ has 2048-byte sectors, raw_ has 2352-byte ones and is what
  // disc.bin holds.
  Bytes cooked_, raw_;
  std::string disc_sha_;
  fs::path mods_;
  // Each start() and commit() overwrites out_, so it must be read before the next call; err_ is
  // set by start() alone.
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
  // The write at raw byte 2352 falls in sector 2352 / 2352 = 1, and its two bytes stay inside that
  // sector.
  EXPECT_EQ(v.raw_write_index, (Index{{1, {0}}}));
  // User sectors hold 2048 bytes: the overlay's first byte gives 1024 / 2048 = 0 and its last
  // gives 5119 / 2048 = 2, so the one overlay is listed under three sectors.
  EXPECT_EQ(v.user_overlay_index, (Index{{0, {0}}, {1, {0}}, {2, {0}}}));
  EXPECT_TRUE(v.user_write_index.empty());
  EXPECT_TRUE(v.raw_overlay_index.empty());
  EXPECT_EQ(mod_runtime_fingerprint(), v.plan_fingerprint);
  // The path is filled only by a plan that derives a disc; this one patches the stock disc.
  EXPECT_TRUE(mod_runtime_effective_disc_path().empty());
  EXPECT_FALSE(fs::exists(mods_ / "state.toml"));  // selections unchanged: the file is left alone
  // A second start leaves no trace of the committed plan.
  ASSERT_TRUE(start());
  const ModRuntimeView again = mod_runtime_view();
  EXPECT_FALSE(again.plan_installed);
  EXPECT_TRUE(again.plan_fingerprint.empty());
  EXPECT_TRUE(again.raw_write_index.empty());
  EXPECT_TRUE(again.user_overlay_index.empty());
  EXPECT_TRUE(again.disc_sha256.empty());
}

TEST_F(Commit, AFailedCommitKeepsThePlanAndReplacesOnlyThePreview) {
  sector_package({disc_sha_});
  ASSERT_TRUE(start());
  std::string error;
  ASSERT_TRUE(commit(root() / "disc" / "disc.cue", &error)) << error;
  const std::string committed = mod_runtime_fingerprint();
  // The package's payload changes on disk after installation.
  discfix::write_file(mods_ / "installed" / "disc.mod" / "1.0.0" / "overlay.bin", Bytes(4096, 7));
  // The new payload has the same 4096 bytes of length, so only its content can give the change
  // away.
  EXPECT_FALSE(commit(root() / "disc" / "disc.cue", &error));
  EXPECT_EQ(error, "disc.mod/f: overlay payload changed after installation");
  const ModRuntimeView v = mod_runtime_view();
  EXPECT_TRUE(v.plan_installed);
  EXPECT_EQ(v.plan_fingerprint, committed);
  EXPECT_EQ(v.preview_errors, std::vector<std::string>{error});
  // The commit failed before the preview got a fingerprint, unlike a mismatch of the stock disc,
  // which leaves one.
  EXPECT_TRUE(v.preview_fingerprint.empty());
  EXPECT_EQ(v.raw_write_index.size(), 1u);  // the committed plan's indexes stay
}

TEST_F(Commit, TheStockDiscMustHoldWhatThePlanExpects) {
  struct Case {
    const char* name;
    // Byte 24 + 2000 is user byte 2000 of sector 0, inside the overlay's range from 1024. Byte
    // 2353 is the second sync byte of sector 1, outside user data, so there the overlay check
    // still passes and the raw guard fails. The message starts at the byte that differs, 0x931 =
    // 2353, not at the guard's start, 0x930.
    size_t byte;  // in the raw image
    std::string error;
  } cases[] = {
      {"overlay range changed", 24 + 2000, "disc.mod/f: stock overlay range checksum failed"},
      {"guard changed", 2353, "disc.mod/f: disc write guard failed at disc_raw:0x931-0x932"},
  };
  // Each altered disc is listed as a target too. The package then applies to it, and the commit
  // gets as far as comparing the disc's content.
  std::vector<std::string> discs = {disc_sha_};
  for (const Case& k : cases) {
    Bytes other = raw_;
    // XOR with a nonzero value always changes the byte: the guard's ff becomes a5.
    other[k.byte] ^= 0x5A;
    write_disc(root() / k.name, other);
    discs.push_back(sha(other));
  }
  sector_package(discs);
  ASSERT_TRUE(start());
  std::string error;
  // The stock disc is committed first, so that there is a plan for the refused commits to leave in
  // place.
  ASSERT_TRUE(commit(root() / "disc" / "disc.cue", &error)) << error;
  const std::string committed = mod_runtime_fingerprint();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_FALSE(commit(root() / k.name / "disc.cue", &error));
    EXPECT_EQ(error, k.error);
    const ModRuntimeView v = mod_runtime_view();
    EXPECT_EQ(v.plan_fingerprint, committed);  // refused whole: the committed plan stays
    // The plan was resolved for the altered disc before its content was refused, so the preview
    // carries a full fingerprint of its own.
    EXPECT_NE(v.preview_fingerprint, committed);
    EXPECT_EQ(v.preview_fingerprint.size(), 64u);
  }
}

namespace {

// Adds a wanted image, target_, and a package that derives it from the stock disc through a patch.
// The patch comes either from the real xdelta3 or, with a fake decoder, from arbitrary bytes.
class DerivedDisc : public Commit {
 protected:
  void SetUp() override {
    Commit::SetUp();
    target_ = raw_;
    // Changes the first 300 user bytes of sector 20, from raw byte 20 * 2352 + 24 = 47064. The
    // values wrap after 255, and the image keeps the stock size.
    for (size_t i = 0; i < 300; ++i) target_[20 * 2352 + 24 + i] = static_cast<uint8_t>(i);
    discfix::write_file(root() / "target.bin", target_);
  }
  // A feature-less package deriving the disc, switched on in state.toml.
  void derived_package(const Bytes& patch) {
    const fs::path dir = mods_ / "installed" / "dd" / "1.0.0";
    modfix::write_bytes(dir / "disc.vcdiff", patch);
    put_package("mods/installed", "dd", "1.0.0",
                "format_version = 13\nid = \"dd\"\nversion = \"1.0.0\"\nname = \"DD\"\n"
                "target = [{ game_id = \"VLTD\" }]\n"
                "[[derived_disc]]\npatch = \"disc.vcdiff\"\npatch_sha256 = \"" +
                    sha(patch) + "\"\noutput_size = " + std::to_string(target_.size()) + "\noutput_sha256 = \"" +
                    sha(target_) + "\"\n");
    // Without a feature there is no default_enabled to switch the package on, so its enabled state
    // is saved to disk here, before start() reads the folder. The scan comes first because
    // set_enabled needs to find the package.
    ModPackageManager m(mods_);
    std::string error;
    // A failing ASSERT leaves only this helper, not the test that called it.
    ASSERT_TRUE(m.scan(&error)) << error;
    ASSERT_TRUE(m.set_enabled("dd", true, &error)) << error;
    ASSERT_TRUE(m.save_state(&error)) << error;
  }
  // Encodes the step from the stock disc to target_ with the command-line xdelta3, so callers
  // first make sure that it is installed.
  Bytes encoded_patch() {
    const fs::path patch = root() / "made.vcdiff";
    const std::string cmd = "xdelta3 -e -f -s '" + (root() / "disc" / "disc.bin").string() + "' '" +
                            (root() / "target.bin").string() + "' '" + patch.string() + "'";
    // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    return read_all(patch);
  }
  // Installs a shell script as the decoder through TAVRUN_XDELTA3, which stays set until TearDown.
  // The body finds the output path in its seventh argument, "$7". Each call replaces the previous
  // script.
  fs::path fake_decoder(const std::string& body) {
    const fs::path p = root() / "fake-xdelta3";
    discfix::write_text(p, "#!/bin/sh\n" + body + "\n");
    // A freshly written text file is not executable, and the decoder is started as a program.
    chmod(p.c_str(), 0755);
    setenv("TAVRUN_XDELTA3", p.c_str(), 1);
    return p;
  }
  // The names are sorted because directory order is unspecified. A cache folder that does not
  // exist sets ec and gives an empty list, so "no cache" and "empty cache" look the same to a
  // test.
  std::vector<std::string> cache_files() {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(mods_ / "cache", ec), end; !ec && it != end; it.increment(ec))
      names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  Bytes target_;
};

bool have_xdelta3() { return std::system("xdelta3 -V >/dev/null 2>&1") == 0; }

}  // namespace

TEST_F(DerivedDisc, BuiltOnceAndReusedOnTheNextStart) {
  if (!have_xdelta3()) GTEST_SKIP() << "xdelta3 is not installed";
  derived_package(encoded_patch());
  // Older images beyond the four most recently used are dropped.
  fs::create_directories(mods_ / "cache");
  // Makes four images named "aaa..." to "ddd...", aged 24, 48, 72 and 96 hours. The new image
  // makes five, so the oldest, "ddd...", has to go.
  for (int i = 0; i < 4; ++i) {
    const fs::path old = mods_ / "cache" / (std::string(64, char('a' + i)) + ".bin");
    discfix::write_file(old, {1});
    fs::last_write_time(old, fs::file_time_type::clock::now() - std::chrono::hours(24 * (i + 1)));
  }
  ASSERT_TRUE(start());
  std::string error;
  ASSERT_TRUE(commit(root() / "disc" / "disc.cue", &error)) << error;
  EXPECT_NE(out_.find("tavrun: building derived disc for dd..."), std::string::npos) << out_;
  const fs::path image = mod_runtime_effective_disc_path();
  // The image is named after the plan's fingerprint, which is how a later start can find it again.
  EXPECT_EQ(image, mods_ / "cache" / (mod_runtime_fingerprint() + ".bin"));
  EXPECT_EQ(read_all(image), target_);
  std::vector<std::string> kept = {std::string(64, 'a') + ".bin", std::string(64, 'b') + ".bin",
                                   std::string(64, 'c') + ".bin", image.filename().string()};
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(cache_files(), kept);
  // A second start finds it by name.
  ASSERT_TRUE(start());
  ASSERT_TRUE(commit(root() / "disc" / "disc.cue", &error)) << error;
  // out_ now holds the second commit's output alone, so the missing line means that the decoder
  // was not needed again.
  EXPECT_EQ(out_.find("building derived disc"), std::string::npos) << out_;
  EXPECT_EQ(mod_runtime_effective_disc_path(), image);
}

TEST_F(DerivedDisc, AFaultyDecoderPublishesNothing) {
  derived_package(Bytes{0xD6, 0xC3, 0xC4, 0x00});  // any bytes: the fakes never read them
  const std::string size = std::to_string(target_.size());
  // Each script fails one step later or differently. Three bytes fail the size check; zeros of the
  // right size pass it and fail the checksum. The hanging one uses exec so that the shell becomes
  // the sleep, and stopping the decoder's process leaves no child behind.
  struct Case {
    const char* name;
    std::string script;
    std::string error;
  } cases[] = {
      {"short output", "printf abc > \"$7\"", "dd: derived disc has the wrong output size"},
      {"wrong content", "head -c " + size + " /dev/zero > \"$7\"", "dd: derived disc checksum failed"},
      {"exit code", "exit 2", "trusted xdelta3 decoder failed with exit code 2"},
      {"hangs", "exec sleep 30", "trusted xdelta3 decoder did not finish within 300 ms and was stopped"},
  };
  // Far below the script's 30 seconds, so the hanging case ends quickly; the value also appears in
  // the expected message.
  mod_runtime_set_decoder_time_limit_ms(300);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    fake_decoder(k.script);
    ASSERT_TRUE(start());
    std::string error;
    EXPECT_FALSE(commit(root() / "disc" / "disc.cue", &error));
    EXPECT_EQ(error, k.error);
    // gtest evaluates the streamed part only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(cache_files().empty()) << cache_files().front();
    EXPECT_FALSE(mod_runtime_view().plan_installed);
  }
  setenv("TAVRUN_XDELTA3", "/nonexistent/xdelta3", 1);
  ASSERT_TRUE(start());
  std::string error;
  EXPECT_FALSE(commit(root() / "disc" / "disc.cue", &error));
  EXPECT_EQ(error, "this mod needs the trusted xdelta3 decoder, but it is missing: /nonexistent/xdelta3");
  // A patch that changed after installation stops before anything runs.
  discfix::write_file(mods_ / "installed" / "dd" / "1.0.0" / "disc.vcdiff", {1, 2, 3});
  // The decoder path is still the missing one, yet the patch is what gets reported: its checksum
  // is compared before the decoder is looked for.
  EXPECT_FALSE(commit(root() / "disc" / "disc.cue", &error));
  EXPECT_EQ(error, "dd: derived-disc patch checksum failed");
}

TEST_F(Commit, EveryStageIsTimedInsideTheCommit) {
  sector_package({disc_sha_});
  ASSERT_TRUE(start());
  std::string error;
  ASSERT_TRUE(commit(root() / "disc" / "disc.cue", &error)) << error;
  std::vector<HostLaunchTimingRecord> rows(256);
  // The result is the number of rows filled in, and the check for zero below keeps n - 1 from
  // wrapping around.
  const uint32_t n = host_launch_timing_snapshot(rows.data(), 256, nullptr, nullptr);
  ASSERT_GT(n, 0u);
  // The commit's record is written last, after the stages it holds.
  const HostLaunchTimingRecord& outer = rows[n - 1];
  EXPECT_STREQ(host_launch_timing_stage_name(outer.stage), "commit");
  EXPECT_EQ(outer.ok, 1u);
  // Keeps only the records whose parent is the commit's own scope, so nested stages and records
  // from elsewhere are left out. The order is that of recording, and each name is followed by a
  // space, the last one too.
  std::string stages;
  for (uint32_t i = 0; i + 1 < n; ++i)
    if (rows[i].parent_id == outer.scope_id) stages += std::string(host_launch_timing_stage_name(rows[i].stage)) + " ";
  // The derived_disc stage is recorded even though this plan derives no disc.
  EXPECT_EQ(stages, "disc_hash prepare_resources resolve overlay_verify derived_disc build_disc_index ");
}

TEST_F(Commit, ANetplayCommitNeedsVerifiedResourcesAndProgressCanCancel) {
  package("img",
          "[[feature]]\nid = \"f\"\nname = \"F\"\ndefault_enabled = true\n"
          "[[resource]]\nfeature = \"f\"\nid = \"pic\"\nlabel = \"Picture\"\ndefault = \"pic.png\"\n");
  modfix::write_file(mods_ / "installed" / "img" / "1.0.0" / "pic.png", "png");
  ASSERT_TRUE(start());
  std::string error;
  // The false asks for a netplay commit. The manifest gives the resource a default file but
  // neither a size nor a digest, which is enough to refuse it.
  EXPECT_FALSE(mod_runtime_commit(root() / "disc" / "disc.cue", &error, false));
  EXPECT_EQ(error, "img/f: netplay requires a verified size and SHA-256 for resource pic");
  EXPECT_FALSE(mod_runtime_view().plan_installed);
  // A local commit takes the plain file; a progress callback that answers
  // false stops the commit before anything is installed.
  std::vector<std::string> seen;
  EXPECT_FALSE(mod_runtime_prepare_for_launcher(root() / "disc" / "disc.cue", &error,
                                                [&](float, const std::string& text) {
                                                  seen.push_back(text);
                                                  return false;
                                                }));
  EXPECT_EQ(error, "Preparation canceled.");
  // One text only: the first false ends the preparation, and the callback is not asked again.
  EXPECT_EQ(seen, std::vector<std::string>{"Checking selected content"});
  EXPECT_FALSE(mod_runtime_view().plan_installed);
  seen.clear();
  // Runs without another start(): a canceled preparation leaves the runtime able to commit.
  EXPECT_TRUE(mod_runtime_prepare_for_launcher(root() / "disc" / "disc.cue", &error,
                                               [&](float, const std::string& text) {
                                                 seen.push_back(text);
                                                 return true;
                                               }))
      << error;
  EXPECT_EQ(seen, (std::vector<std::string>{"Checking selected content", "Verifying prepared content",
                                            "Content ready"}));
  EXPECT_TRUE(mod_runtime_view().plan_installed);
}

TEST_F(DerivedDisc, ACachedImageOfTheRightSizeIsCheckedOnceAndRebuiltWhenDamaged) {
  if (!have_xdelta3()) GTEST_SKIP() << "xdelta3 is not installed";
  const Bytes patch = encoded_patch();
  derived_package(patch);
  ASSERT_TRUE(start());
  std::string error;
  ASSERT_TRUE(commit(root() / "disc" / "disc.cue", &error)) << error;
  const std::string fp = mod_runtime_fingerprint();
  // The same plan over another mods folder has the same fingerprint; a
  // damaged image of the right size waits in its cache.
  mods_ = root() / "mods2";
  // The move takes the installed package and state.toml along, so the package is still switched on
  // in the new folder.
  fs::rename(root() / "mods", mods_);
  // The good image moved along with the folder; it has to go before the damaged one takes its
  // name.
  fs::remove_all(mods_ / "cache");
  // Zeros of exactly the expected size, so a size check alone would accept the file.
  modfix::write_bytes(mods_ / "cache" / (fp + ".bin"), Bytes(target_.size(), 0));
  ASSERT_TRUE(start());
  // commit() captures only stdout, so the warning about the damaged image is collected here.
  testing::internal::CaptureStderr();
  const bool ok = commit(root() / "disc" / "disc.cue", &error);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(ok) << error;
  EXPECT_EQ(mod_runtime_fingerprint(), fp);
  EXPECT_NE(err.find("is damaged; building it again"), std::string::npos) << err;
  EXPECT_NE(out_.find("tavrun: building derived disc for dd..."), std::string::npos) << out_;
  EXPECT_EQ(read_all(mods_ / "cache" / (fp + ".bin")), target_);
}

// The runtime must not hand out a half-made state: the reader's answer has to be the fingerprint
// of the finished commit, not an empty one.
TEST_F(Commit, OtherThreadsWaitWhileTheCommitHoldsTheManager) {
  // A preparer runs inside the commit; a getter called from another thread
  // meanwhile answers only after the commit, with the plan it installed.
  static std::thread reader;
  // Set just before the getter is called, so the preparer returns only once the other thread is
  // running and about to ask. These variables are static because the lambdas capture nothing.
  static std::atomic<bool> asking{false};
  static std::string seen;
  mod_register_media_preparer("test.slow", [](const ModPrepareContext&, std::map<std::string, fs::path>&,
                                               std::string&) {
    // The preparer must not join this thread: the getter waits for the commit, and the commit
    // waits for the preparer, so neither would finish.
    reader = std::thread([] {
      asking = true;
      seen = mod_runtime_fingerprint();
    });
    while (!asking) std::this_thread::yield();
    return true;
  });
  package("prep", "prepare = \"test.slow\"\n[[feature]]\nid = \"f\"\nname = \"F\"\ndefault_enabled = true\n");
  ASSERT_TRUE(start());
  std::string error;
  const bool ok = commit(root() / "disc" / "disc.cue", &error);
  // Joined before the ASSERT, because destroying a thread that is still joinable ends the process.
  // The join also makes it valid to read seen without a lock.
  reader.join();
  ASSERT_TRUE(ok) << error;
  EXPECT_EQ(seen.size(), 64u);
  EXPECT_EQ(seen, mod_runtime_fingerprint());
}

namespace {

// A stand-in for the pack checker: what it was asked, and its verdict.
struct CheckCalls {
  std::vector<std::pair<std::string, std::string>> asked;  // folder, game
  // 1 accepts the folder and 0 refuses it. The value is read at each call, so a test can change it
  // between commits.
  int verdict = 1;
  std::string message = "Installed - 1 validated images";
};
// Global because the check is installed as a plain function pointer and can carry no state of its
// own.
CheckCalls g_check;

// Records the question, echoes the folder when there is a buffer for it, and always writes the
// message, cut to message_size if needed. It never looks into the folder, so the test's pack can
// stay empty.
int fake_check(const char* folder, const char* game, char* out_folder, size_t out_size, char* message,
               size_t message_size) {
  g_check.asked.emplace_back(folder, game);
  if (out_folder && out_size) std::snprintf(out_folder, out_size, "%s", folder);
  std::snprintf(message, message_size, "%s", g_check.message.c_str());
  return g_check.verdict;
}

void no_activation() {}

}  // namespace

// A package built like the shipped HD-textures one (its "pack" folder names
// no game): every commit checks the folder again as a pack for the running
// game, past a verdict the launcher cached, and refuses a folder that no
// longer passes; with replacements off nothing is checked.
TEST_F(Commit, EveryHdTexturesFeatureHasItsPackCheckedAgainAtCommit) {
  // The manifest names this plugin id, so it is registered with a callback that does nothing.
  psx_mod_register_activation_plugin("psx.hd-textures", no_activation);
  package("tex.pkg",
          "[[feature]]\nid = \"hd\"\nname = \"HD\"\ndefault_enabled = true\n"
          "[[option]]\nfeature = \"hd\"\nid = \"replacements\"\nlabel = \"R\"\ntype = \"boolean\"\n"
          "default = \"true\"\n"
          "[[resource]]\nfeature = \"hd\"\nid = \"pack\"\nlabel = \"Pack\"\nformat = \"directory\"\n"
          "[[plugin]]\nfeature = \"hd\"\nid = \"psx.hd-textures\"\n");
  const fs::path pack = root() / "pack";
  fs::create_directories(pack);
  // The manifest has no default for the pack, so the saved state supplies its folder. It must be
  // written before start() reads it.
  discfix::write_text(mods_ / "state.toml",
                      "format_version = 2\n[[package]]\nid = \"tex.pkg\"\nenabled = true\n[[feature]]\n"
                      "package_id = \"tex.pkg\"\nid = \"hd\"\nenabled = true\nresources = { pack = \"" +
                          pack.string() + "\" }\n");
  g_check = CheckCalls{};
  mod_runtime_set_texture_install_check(fake_check);
  ASSERT_TRUE(start());
  std::string error;
  ASSERT_TRUE(commit(root() / "disc" / "disc.cue", &error)) << error;
  using Asked = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(g_check.asked, (Asked{{pack.string(), "VLTD"}}));
  const std::string committed = mod_runtime_fingerprint();
  ASSERT_FALSE(committed.empty());
  // The folder's content changes: the next commit scans it again and fails
  // with the checker's text behind the package, the feature and the option
  // that asks for the pack, keeping the committed plan.
  g_check.verdict = 0;
  g_check.message = "Not installed - Replacement image has an incompatible scale: a.png";
  EXPECT_FALSE(commit(root() / "disc" / "disc.cue", &error));
  // The text is put together from the package and feature ids, the feature's name "HD", the
  // option's label "R" and the checker's own message.
  EXPECT_EQ(error, "tex.pkg/hd: HD needs a texture pack in its folder while \"R\" is on: " + g_check.message);
  EXPECT_EQ(g_check.asked.size(), 2u);
  EXPECT_EQ(mod_runtime_fingerprint(), committed);
  // Replacements off: a dump-only feature needs no pack.
  discfix::write_text(mods_ / "state.toml",
                      "format_version = 2\n[[package]]\nid = \"tex.pkg\"\nenabled = true\n[[feature]]\n"
                      "package_id = \"tex.pkg\"\nid = \"hd\"\nenabled = true\n"
                      "values = { replacements = \"false\" }\nresources = { pack = \"" +
                          pack.string() + "\" }\n");
  // The edited state.toml takes effect through a new start.
  ASSERT_TRUE(start());
  EXPECT_TRUE(commit(root() / "disc" / "disc.cue", &error)) << error;
  // Still the two calls from the earlier commits: with the option off, the checker is not asked,
  // although its verdict is still 0.
  EXPECT_EQ(g_check.asked.size(), 2u);
  // The check stays installed across tests, so it is taken out again here.
  mod_runtime_set_texture_install_check(nullptr);
}
