/*
 * Checks services the program takes from its host: clock and sleeps, floating-point control state,
 * session nonces, file and executable hashing, game-mode detection, white-space trimming and
 * atomic file writes. The tests call the real functions and compare return codes, messages and
 * what is left on disk. Those that need files run on a scratch folder, where dir_ builds the paths
 * and entries() shows whether anything was left beside the target. Process-wide state needs care:
 * the floating-point test ends by restoring the default, and the file-size limit is lowered only
 * in a child process.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xmmintrin.h>

#include <cfenv>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "base/file_hash.h"
#include "app/game_mode.h"
#include "base/atomic_file.h"
#include "base/executable_identity.h"
#include "base/fp_environment.h"
#include "base/host_time.h"
#include "base/nonce.h"
#include "base/text.h"
#include "platform/file.h"
#include "platform/time.h"
#include "../support/hex.h"
#include "../support/file_contents.h"
#include "../support/scratch_folder.h"

namespace {

class TempDir : public ScratchFolder {
 protected:
  TempDir() : ScratchFolder("tav_host") {}
};

}  // namespace

TEST(HostTime, ClockNeverDecreasesAndZeroSleepsReturnAtOnce) {
  int64_t prev = psx_host_mono_ms();
  for (int i = 0; i < 1000; ++i) {
    int64_t now = psx_host_mono_ms();
    ASSERT_GE(now, prev);
    prev = now;
  }
  uint64_t t0 = plat_mono_ns();
  psx_host_sleep_micros(0);
  psx_host_sleep_ms(0);
  EXPECT_LT(plat_mono_ns() - t0, 1000000u);
  // Only a lower bound is checked from here on, because the scheduler may wake a sleeper late but
  // the sleep must not end early: 1500 microseconds are 1,500,000 ns.
  t0 = plat_mono_ns();
  psx_host_sleep_micros(1500);
  EXPECT_GE(plat_mono_ns() - t0, 1500000u);
  t0 = plat_mono_ns();
  psx_host_sleep_ms(3);
  EXPECT_GE(plat_mono_ns() - t0, 3000000u);
}

TEST(HostFpEnvironment, DetectsAndRestoresTheDefault) {
  ASSERT_EQ(psx_host_fp_environment_set_default(), 1);
  EXPECT_EQ(psx_host_fp_environment_is_default(), 1);
  EXPECT_EQ(psx_host_fp_environment_contract(), 2);
  // Sticky exception flags do not matter.
  _mm_setcsr(_mm_getcsr() | 0x3F);
  EXPECT_EQ(psx_host_fp_environment_is_default(), 1);

  const unsigned kBreakers[] = {0x8000 /* FTZ */, 0x0040 /* DAZ */};
  for (unsigned bit : kBreakers) {
    // The set_default call that ends each pass clears the bit again, so the second pass tests DAZ
    // alone and not together with FTZ.
    _mm_setcsr(_mm_getcsr() | bit);
    EXPECT_EQ(psx_host_fp_environment_is_default(), 0) << bit;
    EXPECT_EQ(psx_host_fp_environment_contract(), 0);
    EXPECT_EQ(psx_host_fp_environment_set_default(), 1);
  }
  _mm_setcsr(_mm_getcsr() & ~0x0080u);  // unmask "invalid"
  EXPECT_EQ(psx_host_fp_environment_is_default(), 0);
  // The unmasked exception is still in place here, so the single set_default call below has to
  // repair both the mask and the rounding direction.
  std::fesetround(FE_UPWARD);
  EXPECT_EQ(psx_host_fp_environment_is_default(), 0);
  EXPECT_EQ(psx_host_fp_environment_set_default(), 1);
  EXPECT_EQ(std::fegetround(), FE_TONEAREST);
}

TEST(HostSessionNonce, NeverAllZeroAndDiffersBetweenCalls) {
  std::vector<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    uint8_t n[16];
    // Clearing the buffer first makes a call that reports success without writing fail the
    // all-zero check.
    std::memset(n, 0, sizeof n);
    ASSERT_EQ(psx_host_session_nonce(n), 1);
    EXPECT_NE(hex(n, 16), std::string(32, '0'));
    for (const std::string& s : seen) EXPECT_NE(s, hex(n, 16));
    seen.push_back(hex(n, 16));
  }
  EXPECT_EQ(psx_host_session_nonce(nullptr), 0);
}

TEST(HostExecutableIdentity, IsTheDigestOfThisProgramsFile) {
  std::string path;
  ASSERT_EQ(plat_exe_path(&path), 1);
  uint8_t expected[32];
  // The two hash functions report success differently: psx_sha256_file returns 0,
  // psx_running_executable_sha256 returns 1.
  ASSERT_EQ(psx_sha256_file(path.c_str(), expected), 0);
  uint8_t a[32], b[32];
  ASSERT_EQ(psx_running_executable_sha256(a), 1);
  ASSERT_EQ(psx_running_executable_sha256(b), 1);
  EXPECT_EQ(hex(a, 32), hex(expected, 32));
  EXPECT_EQ(hex(a, 32), hex(b, 32));
  EXPECT_EQ(psx_running_executable_sha256(nullptr), 0);
}

TEST_F(TempDir, FileHashReportsOpenAndReadFailures) {
  std::string p = dir_ + "/abc.bin";
  std::ofstream(p, std::ios::binary) << "abc";
  uint8_t out[32];
  ASSERT_EQ(psx_sha256_file(p.c_str(), out), 0);
  EXPECT_EQ(hex(out, 32), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(psx_sha256_file((dir_ + "/missing").c_str(), out), 1);
  EXPECT_EQ(psx_sha256_file(dir_.c_str(), out), 2);  // a folder opens but does not read
}

TEST(GameMode, FirstRuleThatAppliesDecides) {
  struct Case {
    // The rows show the precedence: the last field, a command-line choice with -1 for none, beats
    // PSX_GAME_MODE, which beats the gamescope signs, which beat the Steam flag. With "0" and both
    // session signs set the result is still 0. "00" and "no" count as on, while the Steam flag "1
    // " with its trailing blank does not match.
    PsxGameModeEnv env;
    int result;
    const char* reason;
  } cases[] = {
      {{nullptr, nullptr, nullptr, nullptr, -1}, 0, "desktop"},
      {{"1", nullptr, nullptr, nullptr, 0}, 0, "--no-game-mode"},
      {{"0", nullptr, nullptr, nullptr, 1}, 1, "--game-mode"},
      {{"0", "KDE:gamescope", "gamescope-0", "1", -1}, 0, "PSX_GAME_MODE"},
      {{"00", nullptr, nullptr, nullptr, -1}, 1, "PSX_GAME_MODE"},
      {{"no", nullptr, nullptr, nullptr, -1}, 1, "PSX_GAME_MODE"},
      {{"", "KDE:gamescope", nullptr, nullptr, -1}, 1, "gamescope session"},
      {{nullptr, "KDE", "gamescope-0", nullptr, -1}, 1, "gamescope session"},
      {{nullptr, "KDE", "", "1", -1}, 1, "Steam gamepad session"},
      {{nullptr, nullptr, nullptr, "1 ", -1}, 0, "desktop"},
  };
  for (const Case& c : cases) {
    // Reset for each row, so that a reason left from the row before cannot pass.
    const char* reason = nullptr;
    EXPECT_EQ(psx_game_mode_detect(&c.env, &reason), c.result) << c.reason;
    EXPECT_STREQ(reason, c.reason);
  }
  const char* reason = nullptr;
  EXPECT_EQ(psx_game_mode_detect(nullptr, &reason), 0);
  EXPECT_STREQ(reason, "no environment");
  PsxGameModeEnv on = {nullptr, nullptr, nullptr, nullptr, 1};
  EXPECT_EQ(psx_game_mode_detect(&on, nullptr), 1);
}

TEST(TrimCopy, RemovesSurroundingWhiteSpaceOnly) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"", ""}, {" \t\r\n ", ""}, {"  a b  ", "a b"}, {"x", "x"}, {"\vkey = 1\f", "key = 1"}};
  for (const Case& c : cases) EXPECT_EQ(trim_copy(c.in), c.out) << "'" << c.in << "'";
}

TEST_F(TempDir, AtomicWriteReplacesTheWholeFile) {
  std::string target = dir_ + "/settings.toml";
  std::string err = "untouched";
  ASSERT_TRUE(psx::atomic_write_file(target, "one", 3, &err));
  EXPECT_EQ(err, "untouched");
  ASSERT_TRUE(psx::atomic_write_file(target, "two two", 7, nullptr));
  EXPECT_EQ(file_text(target), "two two");
  EXPECT_EQ(entries(), std::vector<std::string>{"settings.toml"});
}

TEST_F(TempDir, AtomicWriteFailuresLeaveNothingBehind) {
  std::string err;
  EXPECT_FALSE(psx::atomic_write_file("", "x", 1, &err));
  EXPECT_EQ(err, "destination has no filename");
  EXPECT_FALSE(psx::atomic_write_file(dir_ + "/", "x", 1, &err));
  EXPECT_EQ(err, "destination has no filename");

  EXPECT_FALSE(psx::atomic_write_file(dir_ + "/no/such/settings.toml", "x", 1, &err));
  EXPECT_EQ(err, "temporary write failed");
  EXPECT_TRUE(entries().empty());

  std::string locked = dir_ + "/bios.cfg";
  std::ofstream(locked) << "old\n";
  // On POSIX a rename needs write permission on the folder, not on the file it replaces, so a bare
  // rename would overwrite this one. The expected refusal means that the target's own mode counts.
  chmod(locked.c_str(), 0444);
  EXPECT_FALSE(psx::atomic_write_file(locked, "new\n", 4, &err));
  EXPECT_EQ(err, "atomic replace failed");
  EXPECT_EQ(file_text(locked), "old\n");
  EXPECT_EQ(entries(), std::vector<std::string>{"bios.cfg"});
  EXPECT_FALSE(psx::atomic_write_file(locked, "new\n", 4, nullptr));
}

namespace {

void write_under_size_limit(const std::string& target, const std::string& data) {
  // The default action of SIGXFSZ ends the process. With it ignored, the write past the limit
  // fails with an error that atomic_write_file can report.
  signal(SIGXFSZ, SIG_IGN);
  struct rlimit lim;
  // 16 KiB lies between the 8 KiB old file and the 128 KiB new one, so the write starts and then
  // stops part-way.
  lim.rlim_cur = lim.rlim_max = 16 * 1024;
  setrlimit(RLIMIT_FSIZE, &lim);
  std::string err;
  bool ok = psx::atomic_write_file(target, data.data(), data.size(), &err);
  // _Exit leaves the child without running destructors or exit handlers. Status 9 stands for the
  // expected failure and 1 for any other outcome.
  std::_Exit(!ok && err == "temporary write failed" ? 9 : 1);
}

}  // namespace

TEST_F(TempDir, AtomicWriteInterruptedBeforeTheRenameKeepsTheOldFile) {
  std::string target = dir_ + "/card1.mcd";
  std::string old(8 * 1024, 'o');
  ASSERT_TRUE(psx::atomic_write_file(target, old.data(), old.size(), nullptr));
  std::string fresh(128 * 1024, 'n');
  EXPECT_EXIT(write_under_size_limit(target, fresh), testing::ExitedWithCode(9), "");
  EXPECT_EQ(file_text(target), old);
  EXPECT_EQ(entries(), std::vector<std::string>{"card1.mcd"});
}
