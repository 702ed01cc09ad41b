// The identity digests of a run against digests worked out with a separate
// SHA-256 (the coreutils tool, by hand, for the fixed texts below): a
// file's, the running executable's, the input-route file's (kept after its
// first success) and the PSX_ configuration's, with its acceptance.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "saves/identity_digests.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr const char kAbc[] = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
constexpr const char kEmpty[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

class IdentityDigests : public testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "tav_identity_XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string write(const std::string& name, const std::string& bytes) {
    const fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p.string();
  }
  fs::path dir_;
};

// Every PSX_ variable of the test's own environment out of the way.
void clear_psx_environment() {
  std::vector<std::string> names;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "PSX_", 4) == 0) names.emplace_back(*e, std::strchr(*e, '=') - *e);
  for (const std::string& n : names) unsetenv(n.c_str());
}

std::string config_digest() {
  char out[65] = "x";
  return source_stateio_config_digest_hex(out) ? std::string(out) : std::string("failed:") + out;
}

TEST_F(IdentityDigests, AFilesDigestOrAnEmptyTextOnFailure) {
  char out[65];
  ASSERT_EQ(source_stateio_file_sha256(write("abc", "abc").c_str(), out), 1);
  EXPECT_STREQ(out, kAbc);
  ASSERT_EQ(source_stateio_file_sha256(write("empty", "").c_str(), out), 1);
  EXPECT_STREQ(out, kEmpty);
  for (const std::string& bad : {std::string(), (dir_ / "missing").string(), dir_.string()}) {
    std::strcpy(out, "stale");
    EXPECT_EQ(source_stateio_file_sha256(bad.c_str(), out), 0) << bad;
    EXPECT_STREQ(out, "") << bad;
  }
  EXPECT_EQ(source_stateio_file_sha256(nullptr, out), 0);
  EXPECT_EQ(source_stateio_file_sha256(write("abc", "abc").c_str(), nullptr), 0);
}

TEST_F(IdentityDigests, TheExecutablesDigestIsItsFilesDigest) {
  char exe[65], file[65];
  ASSERT_EQ(source_stateio_exe_sha256(exe), 1);
  ASSERT_EQ(source_stateio_file_sha256(fs::read_symlink("/proc/self/exe").c_str(), file), 1);
  EXPECT_STREQ(exe, file);
  EXPECT_EQ(std::strlen(exe), 64u);
}

// Unset, empty or unreadable: no digest, and nothing kept; the first
// success is kept even when the file changes afterwards.
TEST_F(IdentityDigests, TheRouteFilesDigestIsKeptAfterItsFirstSuccess) {
  char out[65];
  unsetenv("PSX_INPUT_ROUTE_FILE");
  EXPECT_EQ(source_stateio_route_sha256(out), 0);
  setenv("PSX_INPUT_ROUTE_FILE", "", 1);
  EXPECT_EQ(source_stateio_route_sha256(out), 0);
  setenv("PSX_INPUT_ROUTE_FILE", (dir_ / "route.txt").c_str(), 1);
  EXPECT_EQ(source_stateio_route_sha256(out), 0) << "the file does not exist yet";
  write("route.txt", "abc");
  ASSERT_EQ(source_stateio_route_sha256(out), 1);
  EXPECT_STREQ(out, kAbc);
  write("route.txt", "");
  ASSERT_EQ(source_stateio_route_sha256(out), 1);
  EXPECT_STREQ(out, kAbc);
  unsetenv("PSX_INPUT_ROUTE_FILE");
  EXPECT_EQ(source_stateio_route_sha256(nullptr), 0);
}

TEST_F(IdentityDigests, TheConfigurationDigestCoversThePsxVariablesSorted) {
  clear_psx_environment();
  EXPECT_EQ(config_digest(), kEmpty) << "no variable: the empty message";
  setenv("PSX_B", "2", 1);
  setenv("PSX_A", "1", 1);
  setenv("PSXA", "9", 1);      // not the family
  setenv("OTHER_PSX_A", "9", 1);
  const std::string ab = "41852529445280198916e2c6ae5320634dcf12c70bf13d501a7d5ba11af50502";
  EXPECT_EQ(config_digest(), ab);
  // The environment's order does not count.
  unsetenv("PSX_A");
  unsetenv("PSX_B");
  setenv("PSX_A", "1", 1);
  setenv("PSX_B", "2", 1);
  EXPECT_EQ(config_digest(), ab);
  // The per-run names are left out, a longer name that begins with one is not.
  for (const char* n : {"PSX_INPUT_ROUTE_FILE", "PSX_TAS_SAVE_STATE_AT", "PSX_TAS_SAVE_STATE_PATH",
                        "PSX_TAS_RESUME_STATE", "PSX_TAS_RESUME_MANIFEST", "PSX_TAS_RESUME_COMPATIBLE_BUILD",
                        "PSX_TAS_PERTURB_RESTORE", "PSX_LOAD_SLOT"})
    setenv(n, "7", 1);
  EXPECT_EQ(config_digest(), ab);
  setenv("PSX_LOAD_SLOTX", "1", 1);
  EXPECT_EQ(config_digest(), "7b41c76f8825d99aa8a0167050b1709541935034a60e03697ba2e71d1e6c3251");
  unsetenv("PSX_LOAD_SLOTX");
  // Whole entries are compared: "PSX_A=1" sorts before "PSX_AB=0".
  setenv("PSX_AB", "0", 1);
  EXPECT_EQ(config_digest(), "ca51930208a292600df8f0fdd438c5c9c725f6bdb6258197331ff76d268611d7");
  unsetenv("PSX_AB");

  EXPECT_EQ(source_stateio_config_digest_accepts(ab.c_str()), 1);
  std::string upper = ab;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(source_stateio_config_digest_accepts(upper.c_str()), 0) << "exactly the text";
  EXPECT_EQ(source_stateio_config_digest_accepts(kEmpty), 0);
  EXPECT_EQ(source_stateio_config_digest_accepts(nullptr), 0);
  EXPECT_EQ(source_stateio_config_digest_hex(nullptr), 0);
  unsetenv("PSXA");
  unsetenv("OTHER_PSX_A");
  clear_psx_environment();
}

// 512 qualifying variables are digested; a 513th fails the digest, and a
// per-run name does not count towards the limit.
TEST_F(IdentityDigests, MoreThan512VariablesFailTheDigest) {
  clear_psx_environment();
  for (int i = 0; i < 512; ++i) setenv(("PSX_V" + std::to_string(i)).c_str(), "1", 1);
  setenv("PSX_LOAD_SLOT", "3", 1);
  const std::string d = config_digest();
  EXPECT_EQ(d.size(), 64u) << d;
  setenv("PSX_V512", "1", 1);
  char out[65] = "stale";
  EXPECT_EQ(source_stateio_config_digest_hex(out), 0);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(source_stateio_config_digest_accepts(d.c_str()), 0);
  clear_psx_environment();
}

}  // namespace
