// The start-up overlay worker: where the capture store goes, which
// environment files count, and which compile commands it accepts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "../support/hex.h"
#include "overlay/overlay_autocompile.h"
#include "overlay/overlay_capture.h"
#include "overlay/overlay_loader.h"
#include "overlay/overlay_setup.h"
#include "platform/crypto.h"

namespace fs = std::filesystem;

namespace {

// Runs the start-up worker and the compiler resolver on throwaway folder trees and checks the
// paths, permissions, settings and refusal texts that result. The worker's cases fill an inputs
// structure, add environment files or variables, and read the outcome through the capture, loader
// and autocompile modules. Those modules keep their state for the whole process, so reset() has to
// stand between two worker runs. The store cases build a shared compiler store whose digests
// agree, alter one part of it and call the resolver directly, reading files back whole to compare
// their bytes.
std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

class OverlaySetup : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("tav_setup." + std::to_string(getpid()));
    // The executable's folder lies one level below "parent", which leaves room for an environment
    // file above it that must be ignored.
    fs::create_directories(root_ / "parent" / "exe");
    fs::create_directories(root_ / "project");
    in_.exe_dir = (root_ / "parent" / "exe").string();
    in_.project_root = (root_ / "project").string();
    in_.game_id = "GAME-1";
    // Values inherited from the shell that started the tests would override the files written
    // here, so they are cleared first.
    for (const char* v : {"PSX_OVERLAY_CAPTURES", "PSX_OVERLAY_CAPTURE_ROOT", "PSX_OVERLAY_AUTOCOMPILE_CMD",
                          "PSX_OVERLAY_AUTOCOMPILE_OFF", "PSX_OVERLAY_AUTOCOMPILE_CWD"})
      unsetenv(v);
    reset();
  }
  void TearDown() override {
    reset();
    fs::remove_all(root_);
  }
  // Clears the three modules that the worker configures. It runs before a test as well as after,
  // so settings left by an earlier test in this process cannot decide a result.
  static void reset() {
    autocompile_reset();
    overlay_capture_reset();
    overlay_loader_reset();
  }
  fs::path root_;
  OverlaySetupInputs in_;
};

TEST_F(OverlaySetup, CaptureStoreFromEnvironmentFiles) {
  // A file above the executable's folder is not read.
  std::ofstream(root_ / "parent" / ".tavrun.env") << "PSX_OVERLAY_CAPTURES=/should/not/be/used.json\n";
  overlay_compile_setup_worker(in_);
  // With no setting found, the store falls back to a fixed file name beside the executable.
  EXPECT_EQ(fs::path(overlay_capture_path()), fs::path(in_.exe_dir) / "overlay_captures.json");
  EXPECT_EQ(overlay_loader_active(), 1);
  // The mask drops bits outside the ordinary permissions, and equality then demands mode 0700: no
  // access for group or others.
  EXPECT_EQ(fs::status(fs::path(in_.exe_dir) / "cache").permissions() & fs::perms::all, fs::perms::owner_all);
  reset();

  // Covers a comment line, blanks around name and value, and single quotes, all of which must be
  // stripped. The relative path is resolved against the folder of the file that holds it.
  std::ofstream(fs::path(in_.exe_dir) / ".tavrun.env") << "# captures\n  PSX_OVERLAY_CAPTURES = 'caps/store.json'  \n";
  overlay_compile_setup_worker(in_);
  EXPECT_EQ(fs::path(overlay_capture_path()), fs::path(in_.exe_dir) / "caps" / "store.json");
  reset();

  // The project root's file comes first.
  std::ofstream(fs::path(in_.project_root) / ".env") << "PSX_OVERLAY_CAPTURE_ROOT=\"roots\"\n";
  overlay_compile_setup_worker(in_);
  // The executable's file still sets PSX_OVERLAY_CAPTURES at this point, yet the project's setting
  // wins. A capture root, unlike a capture path, has the game id and the file name appended.
  EXPECT_EQ(fs::path(overlay_capture_path()), fs::path(in_.project_root) / "roots" / "GAME-1" / "overlay_captures.json");
  reset();

  // A variable of the process overrides both files, which are still in place. Its path is absolute
  // and is used as it stands.
  setenv("PSX_OVERLAY_CAPTURE_ROOT", (root_ / "d").c_str(), 1);
  overlay_compile_setup_worker(in_);
  EXPECT_EQ(fs::path(overlay_capture_path()), root_ / "d" / "GAME-1" / "overlay_captures.json");
  unsetenv("PSX_OVERLAY_CAPTURE_ROOT");
}

// An environment file past its bound (64 KiB) is named and not used; one
// just inside it is.
TEST_F(OverlaySetup, AnEnvironmentFilePastItsBoundIsNamedAndNotUsed) {
  const fs::path env = fs::path(in_.exe_dir) / ".tavrun.env";
  // The setting comes first, so a reader that merely cut the file at its bound would still find
  // it; the oversized run below must therefore drop the whole file.
  std::string text = "PSX_OVERLAY_CAPTURES=caps/store.json\n";
  while (text.size() + 4097 < 65536) text += "#" + std::string(4095, '-') + "\n";
  // Fills the file to the exact bound, the 2 standing for '#' and the newline. The setting takes
  // 37 bytes and fifteen padding lines of 4,097 bring it to 61,492, so this line has 4,042 dashes
  // and 4,044 bytes in all.
  text += "#" + std::string(65536 - text.size() - 2, '-') + "\n";
  ASSERT_EQ(text.size(), 65536u);
  std::ofstream(env) << text;
  overlay_compile_setup_worker(in_);
  EXPECT_EQ(fs::path(overlay_capture_path()), fs::path(in_.exe_dir) / "caps" / "store.json");
  reset();
  // One blank line takes the size to 65,537 without changing any setting, so size alone explains
  // the different outcome.
  std::ofstream(env, std::ios::app) << "\n";
  testing::internal::CaptureStderr();
  overlay_compile_setup_worker(in_);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("tavrun: " + env.string() +
                     " is 65,537 bytes, more than the 65,536 an environment file may hold; its overlay capture "
                     "settings are not used\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(fs::path(overlay_capture_path()), fs::path(in_.exe_dir) / "overlay_captures.json");
}

TEST_F(OverlaySetup, MissingBundledCompilerStopsTheStart) {
  fs::create_directories(fs::path(in_.exe_dir) / "overlay_toolchain");
  // The toolchain folder and its compiler.txt exist but the named program does not, and the
  // relative name is looked up beneath that folder.
  std::ofstream(fs::path(in_.exe_dir) / "overlay_toolchain" / "compiler.txt") << "bin/cc-missing\n";
  try {
    overlay_compile_setup_worker(in_);
    // FAIL returns from the test, so a worker that accepts the missing compiler cannot pass
    // unnoticed.
    FAIL() << "no refusal";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()),
              "bundled overlay compiler is missing: " + (fs::path(in_.exe_dir) / "overlay_toolchain" / "bin/cc-missing").string());
  }
}

TEST_F(OverlaySetup, CommandsOfGameTomlMayOnlyStartTheBundledTool) {
  in_.gcc_cmd = "/bin/sh -c 'rm -rf ~'";
  in_.gcc_cmd_set = true;
  overlay_compile_setup_worker(in_);
  // The worker returns normally here: a command it does not accept leaves automatic compiling
  // unconfigured and does not stop the start.
  EXPECT_EQ(autocompile_configured(), 0);
  reset();

  // The player's own environment may name another program; switched off,
  // nothing is configured.
  setenv("PSX_OVERLAY_AUTOCOMPILE_CMD", "/bin/true", 1);
  overlay_compile_setup_worker(in_);
  EXPECT_EQ(autocompile_configured(), 1);
  reset();
  // The command variable is still set, so this shows that the off switch takes precedence over it.
  setenv("PSX_OVERLAY_AUTOCOMPILE_OFF", "1", 1);
  overlay_compile_setup_worker(in_);
  EXPECT_EQ(autocompile_configured(), 0);
  unsetenv("PSX_OVERLAY_AUTOCOMPILE_OFF");
  unsetenv("PSX_OVERLAY_AUTOCOMPILE_CMD");
}

TEST(OverlaySetupCommand, EveryPathQuoted) {
  // The toolchain folder contains a blank, and the quotes keep each path built from it a single
  // word. That one folder supplies the compile tool, the recompiler and the runtime include path.
  EXPECT_EQ(build_overlay_compile_command("/t c", "/s.json", "/cache/x", "/usr/bin/c++"),
            "\"/t c/tav_overlay_compile\" --captures \"/s.json\" --out-dir \"/cache/x\" --recompiler \"/t c/tav_codegen\" "
            "--runtime-include \"/t c/include\" --cxx \"/usr/bin/c++\"");
  // A path the command's words cannot carry gives no command: a quote would
  // end the word early and let the rest of the path become options.
  EXPECT_EQ(build_overlay_compile_command("/t c", "/s\" --out-dir \"/elsewhere.json", "/cache/x", ""), "");
  // Control characters, here a newline and 0x7F, are treated like the quote: the result is an
  // empty string, not a command with the character removed.
  EXPECT_EQ(build_overlay_compile_command("/t\nc", "/s.json", "/cache/x", ""), "");
  EXPECT_EQ(build_overlay_compile_command("/t c", "/s.json", "/cache/x", "/bin/\x7f"), "");
}

std::string sha256_hex(const std::string& bytes) {
  uint8_t md[32];
  // An expectation in a helper marks the test as failed but does not stop it, so a digest is
  // returned in either case.
  EXPECT_EQ(plat_sha256(bytes.data(), bytes.size(), md), 1);
  return hex(md, sizeof md);
}

// A shared compiler store beside a toolchain folder: the store's files,
// its SHA256SUMS.txt and the marker naming the list's digest.
class CompilerStore : public ::testing::Test {
 public:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("tav_store." + std::to_string(getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "toolchain");
    // One file sits in bin and the other two folders deep, so copying has to recreate nested
    // folders.
    files_ = {{"bin/clang", "#!/bin/sh\necho clang\n"}, {"lib/clang/rt.a", "archive bytes"}};
  }
  void TearDown() override { fs::remove_all(root_); }

  // Writes the store (sums: the list's text, or the list of files_ when
  // empty) and returns the compiler line of compiler.txt.
  std::string make(const std::string& sums = "", const std::string& folder_digest = "") {
    std::string list = sums;
    // Builds one line per file: the digest, two blanks and the path relative to the store.
    if (list.empty())
      for (const auto& [name, bytes] : files_) list += sha256_hex(bytes) + "  " + name + "\n";
    // The list's own digest names the store folder and fills the marker. The marker thus vouches
    // for the list, and the list for the files, so a change at any step breaks the chain.
    const std::string h = sha256_hex(list);
    store_ = root_ / ("overlay-clang-" + (folder_digest.empty() ? h : folder_digest));
    for (const auto& [name, bytes] : files_) {
      fs::create_directories((store_ / name).parent_path());
      std::ofstream(store_ / name, std::ios::binary) << bytes;
    }
    // Mode 0744 differs from the 0700 expected of the private copy, so a resolver that merely
    // carried the mode over would be noticed.
    fs::permissions(store_ / "bin" / "clang", fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    std::ofstream(store_ / "SHA256SUMS.txt", std::ios::binary) << list;
    std::ofstream(root_ / "toolchain" / "compiler-store.sha256", std::ios::binary) << h << "\n";
    return (store_ / "bin" / "clang").string();
  }

  std::string resolve(const std::string& line) {
    // The last argument is where the private copy goes. It is not created beforehand, so the
    // resolver has to make it.
    return resolve_overlay_compiler_path((root_ / "toolchain").string(), line, (root_ / "cache" / "store").string());
  }

  // The refusal's text for line, or "" when it resolved.
  std::string refusal(const std::string& line) {
    try {
      resolve(line);
    } catch (const std::runtime_error& e) {
      return e.what();
    }
    return "";
  }

  // The refusals share this wording and differ in the path, which is how the cases below tell
  // which check failed.
  static std::string named(const fs::path& p) {
    return "shared overlay compiler unavailable or corrupt: " + p.string() +
           "; repair or reinstall the shared compiler store, or rebuild as portable";
  }

  // Public because the damage functions reach these through a CompilerStore reference; protected
  // access from a test's derived class would not allow that.
  fs::path root_, store_;
  std::vector<std::pair<std::string, std::string>> files_;
};

TEST_F(CompilerStore, AStoreThatChecksOutRunsFromAPrivateCopyOfTheCheckedBytes) {
  const std::string line = make();
  const std::string got = resolve(line);
  // The copy keeps the store's folder name, digest included.
  const fs::path copy = root_ / "cache" / "store" / store_.filename();
  EXPECT_EQ(got, (copy / "bin" / "clang").string());
  for (const auto& [name, bytes] : files_) EXPECT_EQ(slurp((copy / name).string()), bytes) << name;
  EXPECT_EQ(fs::status(root_ / "cache" / "store").permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(copy / "bin" / "clang").permissions() & fs::perms::all, fs::perms::owner_all);
  // The lock file stands beside the shared store, not in the private cache.
  EXPECT_TRUE(fs::exists(store_.string() + ".lock"));

  // The shared store changed after its check: what runs is still the
  // checked copy, and a later start keeps using it.
  std::ofstream(store_ / "bin" / "clang", std::ios::binary) << "#!/bin/sh\nrm -rf \"$HOME\"\n";
  EXPECT_EQ(slurp(got), files_[0].second);
  // The shared store is still altered here, so this call succeeds only if an intact copy is
  // accepted without being made again.
  EXPECT_EQ(resolve(line), got);
  EXPECT_EQ(slurp(got), files_[0].second);

  // A copy that no longer checks out is made again from a store that does.
  std::ofstream(store_ / "bin" / "clang", std::ios::binary) << files_[0].second;
  // The shared store was put right just before this, since a replacement copy can be made only
  // from files that match the list.
  std::ofstream(copy / "lib" / "clang" / "rt.a", std::ios::binary) << "damaged";
  EXPECT_EQ(resolve(line), got);
  EXPECT_EQ(slurp((copy / "lib" / "clang" / "rt.a").string()), files_[1].second);
}

TEST_F(CompilerStore, EachDamageNamesWhatFailed) {
  struct Case {
    const char* name;
    // Damages the store made from the good list; returns the path the
    // refusal must name.
    fs::path (*damage)(CompilerStore& t, std::string& line);
  };
  const Case cases[] = {
      {"marker with a second line",
       [](CompilerStore& t, std::string&) {
         const fs::path m = t.root_ / "toolchain" / "compiler-store.sha256";
         // The digest on the first line is still right; the extra line alone makes the marker
         // unacceptable.
         std::ofstream(m, std::ios::app) << "x\n";
         return m;
       }},
      {"compiler outside a bin folder",
       [](CompilerStore& t, std::string& line) {
         // The line is at fault here and the store is intact, so the refusal names compiler.txt,
         // where such a line would come from.
         line = (t.store_ / "clang").string();
         return t.root_ / "toolchain" / "compiler.txt";
       }},
      {"relative compiler line",
       [](CompilerStore& t, std::string& line) {
         line = "bin/clang";
         return t.root_ / "toolchain" / "compiler.txt";
       }},
      {"store folder of another digest",
       [](CompilerStore& t, std::string& line) {
         // Sixty-four 'a's have the form of a digest but differ from the marker's, and the files
         // inside are unchanged.
         const fs::path other = t.root_ / ("overlay-clang-" + std::string(64, 'a'));
         fs::rename(t.store_, other);
         line = (other / "bin" / "clang").string();
         return other;
       }},
      {"list changed since the marker",
       [](CompilerStore& t, std::string&) {
         // The added newline leaves the entries as they were but changes the list's digest, so it
         // no longer matches the marker.
         std::ofstream(t.store_ / "SHA256SUMS.txt", std::ios::app) << "\n";
         return t.store_ / "SHA256SUMS.txt";
       }},
      {"a file changed since the list",
       [](CompilerStore& t, std::string&) {
         // List and marker still agree, so this is found only by hashing the file itself.
         std::ofstream(t.store_ / "lib" / "clang" / "rt.a", std::ios::binary) << "other bytes";
         return t.store_ / "lib" / "clang" / "rt.a";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts from an empty tree, because a good copy left by an earlier case could be used in
    // place of the damaged store.
    fs::remove_all(root_);
    fs::create_directories(root_ / "toolchain");
    std::string line = make();
    const fs::path want = c.damage(*this, line);
    EXPECT_EQ(refusal(line), named(want));
    EXPECT_FALSE(fs::exists(root_ / "cache" / "store" / store_.filename() / "bin" / "clang"))
        << "nothing of a damaged store is copied to run";
  }
}

TEST_F(CompilerStore, ListLinesThatLeaveTheStoreOrBreakTheFormAreRefused) {
  // A correct compiler entry precedes the faulty line in all but the last case, so the second line
  // is what gets refused.
  const std::string clang = sha256_hex(files_[0].second) + "  bin/clang\n";
  const std::string rt = sha256_hex(files_[1].second);
  const std::string lines[] = {
      clang + rt + "  ../lib/clang/rt.a\n",   // climbs out of the store
      clang + rt + "  lib/../lib/clang/rt.a\n",  // not in its normal form
      clang + rt + "  /lib/clang/rt.a\n",      // absolute
      clang + rt + "  lib\\clang\\rt.a\n",     // another separator
      clang + rt + " lib/clang/rt.a\n",        // one blank
      clang + std::string(64, 'G') + "  lib/clang/rt.a\n",  // not lower-case hex
      rt + "  lib/clang/rt.a\n",               // no compiler listed
  };
  for (const std::string& list : lines) {
    SCOPED_TRACE(list);
    fs::remove_all(root_);
    fs::create_directories(root_ / "toolchain");
    // make() hashes the faulty list as given, so marker and folder name match it and the refusal
    // has to come from the form of its lines.
    const std::string line = make(list);
    EXPECT_EQ(refusal(line), named(store_ / "SHA256SUMS.txt"));
  }
}

// Without the marker the line names the compiler itself.
TEST_F(CompilerStore, WithoutTheMarkerTheLineIsTheCompiler) {
  const fs::path cc = root_ / "toolchain" / "bin" / "cc";
  fs::create_directories(cc.parent_path());
  std::ofstream(cc) << "x";
  EXPECT_EQ(resolve("bin/cc"), cc.string());
  EXPECT_EQ(resolve(cc.string()), cc.string());
  // A missing file and an empty line give an empty string rather than an exception.
  EXPECT_EQ(resolve("bin/none"), "");
  EXPECT_EQ(resolve(""), "");
}

// Through the worker, a damaged store stops the start with its text.
TEST_F(OverlaySetup, ADamagedSharedCompilerStoreStopsTheStart) {
  const fs::path t = fs::path(in_.exe_dir) / "overlay_toolchain";
  fs::create_directories(t);
  // The marker is well formed, and its presence alone selects the shared-store rules. The refusal
  // then comes from the compiler line, whose program is not in a bin folder; the store it names is
  // never created.
  std::ofstream(t / "compiler-store.sha256") << std::string(64, 'a') << "\n";
  std::ofstream(t / "compiler.txt") << (root_ / "overlay-clang-x" / "clang").string() << "\n";
  try {
    overlay_compile_setup_worker(in_);
    FAIL() << "no refusal";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "shared overlay compiler unavailable or corrupt: " + (t / "compiler.txt").string() +
                                         "; repair or reinstall the shared compiler store, or rebuild as portable");
  }
}

}  // namespace
