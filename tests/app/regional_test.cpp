// The regional front end with script backends that record their argument
// vector: a disc of another backend starts it with "--disc", the absolute
// disc and the rest of the command line; catalog errors end the start.
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/regional.h"
#include "disc_image_builder.h"
#include "../support/file_contents.h"

namespace fs = std::filesystem;
namespace rg = TavrunV4::regional;

namespace {

std::string sha256_hex(const fs::path& p) {
  const std::string data = file_text(p);
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), d);
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (unsigned char c : d) s += digits[c >> 4], s += digits[c & 15];
  return s;
}

class Regional : public testing::Test {
 protected:
  void SetUp() override {
    rg::reset();
    root_ = dir_.path() / "pkg";
    fs::create_directories(root_ / "us");
    fs::create_directories(root_ / "eu");
    fs::create_directories(root_ / "discs");
    self_ = root_ / "us" / "tavrun";
    std::ofstream(self_) << "#!/bin/sh\nexit 0\n";
    // The backend records its arguments, one a line.
    record_ = root_ / "eu" / "args.txt";
    const fs::path eu = root_ / "eu" / "tavrun-eu";
    std::ofstream(eu) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" << record_.string()
                      << ".tmp\"\nmv \"" << record_.string() << ".tmp\" \"" << record_.string() << "\"\n";
    chmod(eu.c_str(), 0755);
    chmod(self_.c_str(), 0755);
    const discfix::Bytes cooked = discfix::build_iso9660(discfix::standard_files(), 64);
    bin_ = root_ / "discs" / "game.bin";
    discfix::write_file(bin_, discfix::raw_mode2_track(cooked, 0));
    cue_ = root_ / "discs" / "game.cue";
    discfix::write_text(cue_, "FILE \"game.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    rg::set_self_for_tests(self_);
  }
  void TearDown() override {
    rg::set_self_for_tests({});
    rg::reset();
  }
  void catalog(const std::string& sha, const std::string& eu_backend = "eu/tavrun-eu",
               const std::string& us_backend = "us/tavrun") {
    std::ofstream(root_ / "regional-launch.toml")
        << "[[profile]]\nid = \"SCUS-99999\"\nsha256 = \"" << std::string(64, 'a') << "\"\nsize = 1\nbackend = \""
        << us_backend << "\"\n\n[[profile]]\nid = \"SLUS-01234\"\nsha256 = \"" << sha
        << "\"\nsize = " << fs::file_size(bin_) << "\nbackend = \"" << eu_backend << "\"\n";
  }
  int start(std::vector<std::string> args) {
    args.insert(args.begin(), self_.string());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return rg::startup(static_cast<int>(args.size()), argv.data());
  }
  discfix::TempDir dir_;
  fs::path root_, self_, record_, bin_, cue_;
};

TEST_F(Regional, DiscOfAnotherBackendStartsIt) {
  catalog(sha256_hex(bin_));
  EXPECT_EQ(start({"--disc", cue_.string(), "--game", "x.toml", "--window-title", "a \"b\" c\\", "--fullscreen"}), 0);
  // The backend runs on its own; its record appears when it has run.
  for (int i = 0; i < 200000 && !fs::exists(record_); ++i) usleep(100);
  ASSERT_TRUE(fs::exists(record_));
  EXPECT_EQ(file_text(record_), "--disc\n" + cue_.lexically_normal().string() +
                                    "\n--window-title\na \"b\" c\\\n--fullscreen\n");
  const std::string sel = file_text(root_ / "europe-selection.toml");
  EXPECT_NE(sel.find("SLUS-01234"), std::string::npos) << sel;
  EXPECT_NE(sel.find(cue_.string()), std::string::npos) << sel;
}

TEST_F(Regional, ProbeAndTheProgramsOwnDisc) {
  catalog(sha256_hex(bin_), "eu/tavrun-eu", "us/tavrun");
  testing::internal::CaptureStdout();
  EXPECT_EQ(start({"--regional-probe", "--disc", cue_.string()}), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "regional profile=SLUS-01234 backend=tavrun-eu\n");
  EXPECT_FALSE(fs::exists(record_));
  // No catalog disc and no disc given: the normal start.
  rg::reset();
  EXPECT_EQ(start({}), -1);
}

TEST_F(Regional, CatalogErrorsAndUpperCaseDigests) {
  const struct {
    std::string backend;
    const char* message;
  } bad[] = {{"../outside/tavrun", "Profile backend escapes package"},
             {"/abs/tavrun", "Profile backend must be relative"}};
  for (const auto& b : bad) {
    rg::reset();
    catalog(sha256_hex(bin_), b.backend);
    testing::internal::CaptureStderr();
    EXPECT_EQ(start({"--disc", cue_.string()}), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "regional launcher: " + (root_ / "regional-launch.toml").string() + ": " + b.message + "\n");
  }
  // An upper-case digest never matches.
  rg::reset();
  std::string upper = sha256_hex(bin_);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  catalog(upper);
  testing::internal::CaptureStderr();
  EXPECT_EQ(start({"--disc", cue_.string()}), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unsupported European disc or missing backend\n");
  EXPECT_FALSE(fs::exists(record_));
}

// The catalog and the remembered choice are read within their bound; each
// refusal names the file and the reason. A catalog just inside the bound is
// read; one byte more ends the start; a record past it is passed over.
TEST_F(Regional, FilesPastTheirBoundAreRefusedByName) {
  catalog(sha256_hex(bin_));
  const fs::path cat = root_ / "regional-launch.toml";
  const std::string text = file_text(cat);
  std::string pad;
  while (text.size() + pad.size() + 4096 < 65536) pad += "#" + std::string(4094, '-') + "\n";
  pad += "#" + std::string(65536 - text.size() - pad.size() - 2, '-') + "\n";
  std::ofstream(cat, std::ios::app) << pad;
  ASSERT_EQ(fs::file_size(cat), 65536u);
  ASSERT_EQ(start({}), -1);
  EXPECT_EQ(rg::profiles.size(), 2u);
  rg::reset();
  std::ofstream(cat, std::ios::app) << "\n";
  testing::internal::CaptureStderr();
  EXPECT_EQ(start({"--disc", cue_.string()}), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "regional launcher: " + cat.string() + " is 65,537 bytes, more than the 65,536 a regional file may hold\n");
  rg::reset();
  catalog(sha256_hex(bin_));
  const fs::path record = root_ / "europe-selection.toml";
  const std::string head = "disc = \"" + cue_.string() + "\"\n#";
  std::ofstream(record) << head << std::string(65537 - head.size() - 1, '#') << "\n";
  ASSERT_EQ(fs::file_size(record), 65537u);
  testing::internal::CaptureStderr();
  EXPECT_EQ(start({}), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Ignoring unreadable European selection record (" + record.string() +
                " is 65,537 bytes, more than the 65,536 a regional file may hold)\n");
  EXPECT_FALSE(fs::exists(record_));  // no backend started
  // One that does not parse is named with the file and the parser's reason.
  rg::reset();
  std::ofstream(record, std::ios::trunc) << "disc = \n";
  testing::internal::CaptureStderr();
  EXPECT_EQ(start({}), -1);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("Ignoring unreadable European selection record (" + record.string() + ": ", 0), 0u) << err;
}

TEST_F(Regional, CatalogThatDoesNotDeclareTheProgramIsIgnored) {
  catalog(sha256_hex(bin_), "eu/tavrun-eu", "us/other");
  testing::internal::CaptureStderr();
  EXPECT_EQ(start({"--disc", cue_.string()}), -1);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("is not declared in"), std::string::npos) << err;
  EXPECT_TRUE(rg::profiles.empty());
  EXPECT_FALSE(fs::exists(record_));
}

}  // namespace

#include "app/launcher_bridge.h"

namespace {

// The launcher's disc check before the game runs: a disc of another
// regional build is a hand-off verdict (the launcher then answers 4).
TEST_F(Regional, DiscCheckHandsOverToTheOtherBuild) {
  catalog(sha256_hex(bin_));
  ASSERT_EQ(start({}), -1);  // loads the catalog, no disc: the normal start
  ASSERT_FALSE(rg::profiles.empty());
  KelvaneLauncherCDiscVerify v{};
  ASSERT_EQ(ae_disc_verify(cue_.c_str(), &v), 1);
  EXPECT_EQ(v.regional_handoff, 1);
  EXPECT_EQ(v.verdict, 1);
  testing::internal::CaptureStdout();
  EXPECT_EQ(rg::handoff(), 0);
  testing::internal::GetCapturedStdout();
  for (int i = 0; i < 200000 && !fs::exists(record_); ++i) usleep(100);
  EXPECT_EQ(file_text(record_), "--disc\n" + cue_.lexically_normal().string() + "\n");
  // A disc in no catalog entry is refused.
  const fs::path other = root_ / "discs" / "none.cue";
  discfix::write_text(other, "FILE \"missing.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
  KelvaneLauncherCDiscVerify w{};
  ASSERT_EQ(ae_disc_verify(other.c_str(), &w), 1);
  EXPECT_EQ(w.verdict, 3);
  EXPECT_EQ(w.regional_handoff, 0);
}

// Without a catalog the check judges the disc against the game's serial.
TEST_F(Regional, DiscCheckJudgesTheSerial) {
  launcher_set_disc_expectation("SLUS-01234", 0, false, "");
  KelvaneLauncherCDiscVerify v{};
  ASSERT_EQ(ae_disc_verify(cue_.c_str(), &v), 1);
  EXPECT_EQ(v.verdict, 1);
  EXPECT_STREQ(v.serial, "SLUS-01234");
  EXPECT_EQ(v.iso_header_ok, 1);
  launcher_set_disc_expectation("SCES-00001", 0, false, "");
  ASSERT_EQ(ae_disc_verify(cue_.c_str(), &v), 1);
  EXPECT_EQ(v.verdict, 3);
  EXPECT_EQ(v.roster_match, 2);
  EXPECT_STREQ(v.note, "the disc does not carry the expected serial");
  launcher_set_disc_expectation("", 0, false, "");
  EXPECT_EQ(ae_disc_verify("", &v), 0);
}

}  // namespace
