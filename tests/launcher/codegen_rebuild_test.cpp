// The deferred rebuild script, the relaunch after it and toolchain packs.
#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include <nlohmann/json.hpp>

#include "host_fixture.h"
#include "launcher/codegen_setup.h"
#include "launcher/pack_archive.h"
#include "platform/process.h"

using namespace hostfix;
using codegen_host::host;

namespace {

void write_sources(const std::string& root) {
  ::mkdir((root + "/generated").c_str(), 0755);
  write_file(root + "/generated/GAME_1.00_dispatch.cpp", "// game\n");
  write_file(root + "/generated/OpenBIOS_part0.cpp", "// part\n");
  write_file(root + "/generated/OpenBIOS_dispatch.cpp", "const PsxBiosBackend OpenBIOS_psx_bios_backend = {};\n");
}


// Waits for a file a detached process writes; the limit only ends a broken run.
bool wait_for_file(const std::string& path) {
  for (int i = 0; i < 600; ++i) {
    if (exists(path) && !read_file(path).empty()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

std::string python3() { return system_program("python3"); }

}  // namespace

using DeferredRebuild = ProjectTest;

TEST_F(DeferredRebuild, ScriptCarriesEveryValueQuotedAndStartsTheProduct) {
  // A build folder whose name a shell would otherwise run or split.
  const std::string build = root + "/b'ld $(touch PWNED) %x% `touch PWNED2`";
  ::setenv("VELLUM_TIDE_BUILD_DIR", build.c_str(), 1);
  ::setenv("VARDEK_PYTHON", python3().c_str(), 1);
  write_sources(root);
  apply();
  tavrun_codegen_host_set_parent_pid_for_helper(ended_pid());
  char out[512] = {}, error[640] = {};
  ASSERT_EQ(host_rebuild_game("", out, sizeof out, error, sizeof error, nullptr, nullptr), 1) << error;
  EXPECT_EQ(std::string(out), build + "/tavrun_deferred_rebuild.sh");
  EXPECT_EQ(tavrun_codegen_host_paths().relaunch_is_helper, 1);
  struct stat st;
  ASSERT_EQ(::stat(out, &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  const std::string script = read_file(out);
  EXPECT_NE(script.find("BUILD_DIR='" + root + "/b'\\''ld $(touch PWNED) %x% `touch PWNED2`'\n"), std::string::npos);

  const std::string product_out = root + "/product.txt";
  ::setenv("FAKE_PRODUCT_OUT", product_out.c_str(), 1);
  int code = -1;
  ASSERT_EQ(codegen_host::run_wait({"/bin/sh", out}, &code), 1);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(read_file(product_out), build + "/tavrun\n--launcher\n");
  EXPECT_FALSE(exists(root + "/PWNED"));
  EXPECT_FALSE(exists(root + "/PWNED2"));
  EXPECT_FALSE(exists(build + "/PWNED"));

  // A failed build starts nothing.
  ::unlink(product_out.c_str());
  ::setenv("FAKE_REBUILD_EXIT", "1", 1);
  ASSERT_EQ(codegen_host::run_wait({"/bin/sh", out}, &code), 1);
  ::unsetenv("FAKE_REBUILD_EXIT");
  EXPECT_EQ(code, 1);
  EXPECT_FALSE(exists(product_out));
  // Built, but the generated code is gone: no start either (it would loop).
  ::unlink((root + "/generated/GAME_1.00_dispatch.cpp").c_str());
  ASSERT_EQ(codegen_host::run_wait({"/bin/sh", out}, &code), 1);
  EXPECT_EQ(code, 1);
  EXPECT_FALSE(exists(product_out));
  tavrun_codegen_host_set_parent_pid_for_helper(0);
  ::unsetenv("VARDEK_PYTHON");
}

// The script appears in the build folder with mode 0700 and is not
// changed after (no moment with the bits a new file of the umask has),
// also where an older script of another mode is replaced.
TEST_F(DeferredRebuild, TheScriptAppearsWithMode0700AndIsNeverChmodedAfter) {
  const std::string build = root + "/build";
  ::setenv("VELLUM_TIDE_BUILD_DIR", build.c_str(), 1);
  ::setenv("VARDEK_PYTHON", python3().c_str(), 1);
  write_sources(root);
  apply();
  ::mkdir(build.c_str(), 0755);
  write_file(build + "/tavrun_deferred_rebuild.sh", "#!/bin/sh\n");
  ::chmod((build + "/tavrun_deferred_rebuild.sh").c_str(), 0644);
  const mode_t old = ::umask(0);
  const int ino = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(ino, 0);
  ASSERT_GE(inotify_add_watch(ino, build.c_str(), IN_ATTRIB | IN_MOVED_TO | IN_CREATE), 0);
  char out[512] = {}, error[640] = {};
  const int r = host_rebuild_game("", out, sizeof out, error, sizeof error, nullptr, nullptr);
  ::umask(old);
  ASSERT_EQ(r, 1) << error;
  struct stat st;
  ASSERT_EQ(::stat(out, &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  alignas(inotify_event) char buf[8192];
  const ssize_t n = ::read(ino, buf, sizeof buf);
  ::close(ino);
  ASSERT_GT(n, 0);
  int moved = 0;
  for (ssize_t at = 0; at < n;) {
    const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
    at += ssize_t(sizeof(inotify_event) + e->len);
    if (e->len == 0 || std::string(e->name) != "tavrun_deferred_rebuild.sh") continue;
    moved += (e->mask & IN_MOVED_TO) ? 1 : 0;
    EXPECT_FALSE(e->mask & IN_ATTRIB) << "the script's mode was changed after it was published";
  }
  EXPECT_EQ(moved, 1);
  ::unsetenv("VARDEK_PYTHON");
}

TEST_F(DeferredRebuild, PgoNeedsSourcesAndADisc) {
  apply();
  char out[512] = {}, error[640] = {};
  EXPECT_EQ(host_pgo_optimize("", out, sizeof out, error, sizeof error, nullptr, nullptr), 0);
  EXPECT_STREQ(error, "Generated game C is missing — finish Generate & rebuild in the setup wizard first.");
  write_sources(root);
  EXPECT_EQ(host_pgo_optimize("", out, sizeof out, error, sizeof error, nullptr, nullptr), 0);
  EXPECT_STREQ(error, "Select a playable disc image before optimizing FMV.");
  EXPECT_FALSE(exists(root + "/build/tavrun_deferred_rebuild.sh"));
  EXPECT_EQ(tavrun_codegen_host_paths().relaunch_is_helper, 0);
}

TEST_F(DeferredRebuild, RelaunchWithoutARecordedPathStartsNothing) {
  apply();
  kelvane_launcher_record_relaunch_exe(nullptr);
  EXPECT_EQ(tavrun_codegen_host_relaunch("/d/x.cue"), 1);
}

// The whole road as the launcher's jobs take it: generate, rebuild, the
// relaunch starts the script, which builds and starts the product on the
// disc the relaunch handed it.
TEST_F(DeferredRebuild, GenerateRebuildRelaunch) {
  ::setenv("VARDEK_PYTHON", python3().c_str(), 1);
  write_file(root + "/disc.cue", "disc");
  apply();
  char out[512] = {}, error[640] = {};
  ASSERT_EQ(host_prepare_generate((root + "/disc.cue").c_str(), out, sizeof out, error, sizeof error, nullptr,
                                  nullptr),
            1)
      << error;
  tavrun_codegen_host_set_parent_pid_for_helper(ended_pid());
  ASSERT_EQ(host_rebuild_game(out, out, sizeof out, error, sizeof error, nullptr, nullptr), 1) << error;
  kelvane_launcher_record_relaunch_exe(out);
  const std::string product_out = root + "/product.txt";
  ::setenv("FAKE_PRODUCT_OUT", product_out.c_str(), 1);
  EXPECT_EQ(tavrun_codegen_host_relaunch((root + "/disc.cue").c_str()), 0);
  ASSERT_TRUE(wait_for_file(product_out));
  EXPECT_EQ(read_file(product_out), root + "/build/tavrun\n--launcher\n");
  EXPECT_EQ(read_file(root + "/build/disc.cfg"), root + "/disc.cue\n");
  tavrun_codegen_host_set_parent_pid_for_helper(0);
  kelvane_launcher_record_relaunch_exe(nullptr);
  ::unsetenv("VARDEK_PYTHON");
}

TEST_F(DeferredRebuild, RelaunchStartsTheRecordedProgram) {
  apply();
  const std::string program = root + "/product.sh", product_out = root + "/product.txt";
  write_file(program, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$FAKE_PRODUCT_OUT\"\n", 0755);
  ::setenv("FAKE_PRODUCT_OUT", product_out.c_str(), 1);
  kelvane_launcher_record_relaunch_exe(program.c_str());
  EXPECT_EQ(tavrun_codegen_host_relaunch(""), 0);
  ASSERT_TRUE(wait_for_file(product_out));
  EXPECT_EQ(read_file(product_out), "--launcher\n");
  kelvane_launcher_record_relaunch_exe(nullptr);
}

// ------------------------------------------------------------ packs --

namespace {

struct ZipEntry {
  std::string name, data;
  uint32_t mode = 0100644;  // Unix mode (S_IFLNK for a link, data its target)
};

void put16(std::string& s, uint32_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>(v >> 8 & 0xFF);
}
void put32(std::string& s, uint32_t v) {
  put16(s, v & 0xFFFF);
  put16(s, v >> 16);
}

// A ZIP archive of stored entries, made by Unix.
std::string make_zip(const std::vector<ZipEntry>& entries) {
  std::string out, dir;
  for (const ZipEntry& e : entries) {
    const uint32_t crc = crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size()));
    const uint32_t offset = static_cast<uint32_t>(out.size());
    put32(out, 0x04034b50);
    put16(out, 20), put16(out, 0), put16(out, 0), put16(out, 0), put16(out, 0);
    put32(out, crc), put32(out, static_cast<uint32_t>(e.data.size())), put32(out, static_cast<uint32_t>(e.data.size()));
    put16(out, static_cast<uint32_t>(e.name.size())), put16(out, 0);
    out += e.name + e.data;
    put32(dir, 0x02014b50);
    put16(dir, 0x0314), put16(dir, 20), put16(dir, 0), put16(dir, 0), put16(dir, 0), put16(dir, 0);
    put32(dir, crc), put32(dir, static_cast<uint32_t>(e.data.size())), put32(dir, static_cast<uint32_t>(e.data.size()));
    put16(dir, static_cast<uint32_t>(e.name.size())), put16(dir, 0), put16(dir, 0), put16(dir, 0), put16(dir, 0);
    put32(dir, e.mode << 16), put32(dir, offset);
    dir += e.name;
  }
  const uint32_t dir_offset = static_cast<uint32_t>(out.size());
  out += dir;
  put32(out, 0x06054b50);
  put16(out, 0), put16(out, 0), put16(out, static_cast<uint32_t>(entries.size())),
      put16(out, static_cast<uint32_t>(entries.size()));
  put32(out, static_cast<uint32_t>(dir.size())), put32(out, dir_offset), put16(out, 0);
  return out;
}

// A pack whose cmake and ninja are the system's, behind small scripts.
std::vector<ZipEntry> good_pack(const std::string& top) {
  const std::string cmake = system_program("cmake"), ninja = system_program("ninja");
  return {{top + "bin/cmake", "#!/bin/sh\nexec '" + cmake + "' \"$@\"\n", 0100755},
          {top + "bin/ninja", "#!/bin/sh\nexec '" + ninja + "' \"$@\"\n", 0100755},
          {top + "vardek-toolchain.json", "{\"version\": \"1.0.15 beta/x\"}\n"}};
}

}  // namespace

class ToolchainPack : public ProjectTest {
 protected:
  void SetUp() override {
    ProjectTest::SetUp();
    cache = root + "/vardek-cache";
    ::setenv("VARDEK_TOOLCHAIN_CACHE", cache.c_str(), 1);
    ::unsetenv("TAVRUN_TOOLCHAIN_SHA256");
    apply();
  }
  void TearDown() override {
    ::unsetenv("VARDEK_TOOLCHAIN_CACHE");
    ::unsetenv("VARDEK_TOOLCHAIN_DIR");
    ::unsetenv("TAVRUN_TOOLCHAIN_DIR");
    ProjectTest::TearDown();
  }
  std::string archive(const std::vector<ZipEntry>& entries, bool with_sum = true) {
    const std::string path = root + "/pack.zip";
    write_file(path, make_zip(entries));
    if (with_sum) write_file(path + ".sha256", pack_file_sha256(path) + "  pack.zip\n");
    return path;
  }
  // Nothing of the pack reached the cache but the cache folder itself.
  void expect_nothing_unpacked() {
    if (DIR* d = ::opendir(cache.c_str())) {
      while (dirent* e = ::readdir(d)) {
        const std::string n = e->d_name;
        EXPECT_TRUE(n == "." || n == "..") << n;
      }
      ::closedir(d);
    }
  }
  std::string cache;
};

TEST_F(ToolchainPack, InstallsACheckedPackAndMakesItActive) {
  const std::string zip = archive(good_pack("cmake-clang-v1/"));
  char error[640] = {};
  ASSERT_EQ(host_ensure_toolchain_with_progress(2, zip.c_str(), error, sizeof error, nullptr, nullptr), 1) << error;
  const std::string installed = cache + "/1.0.15_beta_x";
  EXPECT_TRUE(codegen_host::is_executable_file(installed + "/bin/cmake"));
  char target[4096] = {};
  ASSERT_GT(::readlink((cache + "/latest").c_str(), target, sizeof target - 1), 0);
  EXPECT_EQ(std::string(target), installed);
  EXPECT_EQ(read_file(root + "/toolchain/.tavrun-bin"), installed + "/bin\n");
  EXPECT_EQ(host().toolchain_bin, installed + "/bin");
  EXPECT_EQ(codegen_host::env_text(LAUNCHER_ENV_VARDEK_TOOLCHAIN_DIR), installed);
  EXPECT_EQ(codegen_host::env_text(LAUNCHER_ENV_PATH).rfind(installed + "/bin:", 0), 0u);
}

TEST_F(ToolchainPack, RefusedPacksUnpackNothing) {
  struct Case {
    const char* what;
    std::vector<ZipEntry> entries;
    const char* error_start;
  } cases[] = {
      {"zip-slip", {{"../evil.txt", "x"}}, "The toolchain pack was refused: the archive holds an entry outside"},
      {"deep zip-slip", {{"bin/../../evil.txt", "x"}}, "The toolchain pack was refused: the archive holds an entry"},
      {"absolute", {{"/tmp/tavrun-evil.txt", "x"}}, "The toolchain pack was refused: the archive holds an entry"},
      {"link out", {{"bin/cmake", "../../../../outside", 0120777}},
       "The toolchain pack was refused: the archive holds a link out of its folder"},
      {"absolute link", {{"bin/cmake", "/usr/bin/cmake", 0120777}},
       "The toolchain pack was refused: the archive holds a link out of its folder"},
      {"device", {{"bin/dev", "", 0020644}}, "The toolchain pack was refused: the archive holds an entry that is"},
  };
  for (const Case& c : cases) {
    std::vector<ZipEntry> entries = good_pack("");
    entries.insert(entries.begin(), c.entries.begin(), c.entries.end());
    if (std::string(c.what) == "link out" || std::string(c.what) == "absolute link") entries.erase(entries.begin() + 1);
    const std::string zip = archive(entries);
    char error[640] = {};
    EXPECT_EQ(codegen_host::host_install_toolchain_from_archive(zip, nullptr, nullptr, error, sizeof error), 0)
        << c.what;
    EXPECT_EQ(std::string(error).rfind(c.error_start, 0), 0u) << c.what << ": " << error;
    expect_nothing_unpacked();
    EXPECT_FALSE(exists(root + "/evil.txt")) << c.what;
    EXPECT_FALSE(exists("/tmp/tavrun-evil.txt")) << c.what;
  }
}

// The sizes a pack's directory declares are checked against the archive
// before a buffer is made: a 4 GiB entry in a small file (found by the
// pack fuzzer) is refused, not allocated.
TEST_F(ToolchainPack, DeclaredSizesThatTheArchiveCannotHoldAreRefused) {
  struct Case {
    const char* what;
    size_t field;  // offset in the central record
    uint32_t value;
    const char* error_end;
  } cases[] = {
      {"compressed past the end", 20, 0xFFFF0000u, "ZIP entry payload is invalid"},
      {"expanded larger than its data", 24, 0xFFFF0000u, "ZIP entry"},
  };
  for (const Case& c : cases) {
    const std::string zip = archive(good_pack(""), false);
    std::string bytes = read_file(zip);
    const size_t at = bytes.find(std::string("PK\x01\x02", 4));
    ASSERT_NE(at, std::string::npos);
    for (int i = 0; i < 4; ++i) bytes[at + c.field + i] = static_cast<char>(c.value >> (8 * i));
    write_file(zip, bytes);
    write_file(zip + ".sha256", pack_file_sha256(zip) + "  pack.zip\n");
    char error[640] = {};
    EXPECT_EQ(codegen_host::host_install_toolchain_from_archive(zip, nullptr, nullptr, error, sizeof error), 0)
        << c.what;
    const std::string e = error;
    EXPECT_NE(e.find(c.error_end), std::string::npos) << c.what << ": " << e;
    expect_nothing_unpacked();
  }
}

TEST_F(ToolchainPack, ChecksumMustMatch) {
  std::string zip = archive(good_pack(""), false);
  char error[640] = {};
  EXPECT_EQ(codegen_host::host_install_toolchain_from_archive(zip, nullptr, nullptr, error, sizeof error), 0);
  EXPECT_NE(std::string(error).find("has no SHA-256 to check it against"), std::string::npos) << error;
  write_file(zip + ".sha256", std::string(64, '0') + "\n");
  EXPECT_EQ(codegen_host::host_install_toolchain_from_archive(zip, nullptr, nullptr, error, sizeof error), 0);
  EXPECT_NE(std::string(error).find("does not match its SHA-256"), std::string::npos) << error;
  expect_nothing_unpacked();
  // The digest may come from the environment instead.
  ::unlink((zip + ".sha256").c_str());
  ::setenv("TAVRUN_TOOLCHAIN_SHA256", pack_file_sha256(zip).c_str(), 1);
  EXPECT_EQ(codegen_host::host_install_toolchain_from_archive(zip, nullptr, nullptr, error, sizeof error), 1)
      << error;
  ::unsetenv("TAVRUN_TOOLCHAIN_SHA256");
  EXPECT_TRUE(exists(cache + "/1.0.15_beta_x/bin/cmake"));
}

TEST_F(ToolchainPack, PackTooDeepIsNotInstalled) {
  const std::string zip = archive(good_pack("a/b/"));
  char error[640] = {};
  EXPECT_EQ(codegen_host::host_install_toolchain_from_archive(zip, nullptr, nullptr, error, sizeof error), 0);
  EXPECT_STREQ(error, "Toolchain pack missing bin/cmake.");
  expect_nothing_unpacked();
}

TEST_F(ToolchainPack, ReadOnlyInstallsNothingAndDownloadsNeedAFetch) {
  const std::string zip = archive(good_pack(""));
  char error[640] = {};
  ::setenv("TAVRUN_TOOLCHAIN_READONLY", "1", 1);
  EXPECT_EQ(codegen_host::host_install_toolchain_from_archive(zip, nullptr, nullptr, error, sizeof error), 0);
  ::unsetenv("TAVRUN_TOOLCHAIN_READONLY");
  EXPECT_STREQ(error, "The toolchain is read-only for this start (TAVRUN_TOOLCHAIN_READONLY). Nothing was installed.");
  EXPECT_EQ(host_ensure_toolchain_with_progress(2, nullptr, error, sizeof error, nullptr, nullptr), 0);
  EXPECT_EQ(std::string(error).rfind("This build does not download toolchains.", 0), 0u) << error;
  expect_nothing_unpacked();

  // An injected fetch brings the pack; its pinned digest is checked.
  struct Fetch {
    std::string zip, pin;
    static int fetch(void* user, int kind, const char*, const char* dest) {
      if (kind != 2) return 22;
      const std::string bytes = read_file(static_cast<Fetch*>(user)->zip);
      write_file(dest, bytes);
      return 0;
    }
    static const char* pinned(void* user, const char*) { return static_cast<Fetch*>(user)->pin.c_str(); }
  } f{zip, std::string(64, 'a')};
  const TavrunToolchainFetch table = {Fetch::fetch, Fetch::pinned, &f};
  tavrun_codegen_host_set_toolchain_fetch(&table);
  EXPECT_EQ(host_ensure_toolchain_with_progress(2, nullptr, error, sizeof error, nullptr, nullptr), 0);
  EXPECT_NE(std::string(error).find("does not match its SHA-256"), std::string::npos) << error;
  f.pin = pack_file_sha256(zip);
  EXPECT_EQ(host_ensure_toolchain_with_progress(2, nullptr, error, sizeof error, nullptr, nullptr), 1) << error;
  tavrun_codegen_host_set_toolchain_fetch(nullptr);
}

// ---------------------------------------------------- the real tool --

// The host with the project's own tool on the demo disc: the tool's
// progress lines reach the launcher and the sources the setup looks for
// are there afterwards. The build folder's disc reader, code generator and
// built-in BIOS translation are reused.
// A project folder for the project's own tool (a link to this tree's
// script and the demo's game.toml) that the host finds, with its build
// folder, through the environment; the host works from the project folder.
class RealTool : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!exists(disc)) GTEST_SKIP() << "no demo disc in this build";
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  }
  void TearDown() override {
    (void)!::chdir(cwd);
    for (const char* v : {"TAVRUN_PROJECT_ROOT", "TAVRUN_BUILD_DIR", "VARDEK_PYTHON"}) ::unsetenv(v);
    codegen_host::host() = codegen_host::HostState();
  }
  void enter(const std::string& root, const std::string& build) {
    ASSERT_TRUE(codegen_host::mkdir_p(root + "/tools/demo_project"));
    ASSERT_EQ(::symlink(TAVRUN_SOURCE_DIR "/tools/tavrun_cli.py", (root + "/tools/tavrun_cli.py").c_str()), 0);
    write_file(root + "/tools/demo_project/game.toml", read_file(TAVRUN_SOURCE_DIR "/tools/demo_project/game.toml"));
    ::setenv("TAVRUN_PROJECT_ROOT", root.c_str(), 1);
    ::setenv("TAVRUN_BUILD_DIR", build.c_str(), 1);
    ::setenv("VARDEK_PYTHON", system_program("python3").c_str(), 1);
    ASSERT_EQ(::chdir(root.c_str()), 0);
    codegen_host::host() = codegen_host::HostState();
  }
  const std::string disc = std::string(TAVRUN_BINARY_DIR) + "/demo/demo.cue";
  char cwd[4096] = {};
};

TEST_F(RealTool, GenerateFromTheDemoDisc) {
  std::string pattern = std::string(TAVRUN_BINARY_DIR) + "/realtool-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const std::string root = pattern;
  // A build folder of its own that reuses this build's tools and built-in
  // BIOS translation (the setup files and the script go into it).
  const std::string build = root + "/build";
  ::mkdir(build.c_str(), 0755);
  ASSERT_EQ(::symlink(TAVRUN_BINARY_DIR "/bin", (build + "/bin").c_str()), 0);
  ASSERT_EQ(::symlink(TAVRUN_BINARY_DIR "/generated", (build + "/generated").c_str()), 0);
  enter(root, build);
  if (HasFatalFailure()) return;

  KelvaneLauncherCGameInfo g{};
  psx_game_codegen_setup_apply(&g);
  EXPECT_EQ(g.setup_required, 1);
  struct Seen {
    std::vector<std::pair<float, std::string>> lines;
    static void fn(void* user, float f, const char* t) { static_cast<Seen*>(user)->lines.emplace_back(f, t ? t : ""); }
  } seen;
  char out[512] = {}, error[640] = {};
  const int ok = host_prepare_generate(disc.c_str(), out, sizeof out, error, sizeof error, Seen::fn, &seen);
  EXPECT_EQ(ok, 1) << error;
  bool checked = false, translated = false;
  for (const auto& l : seen.lines) {
    checked = checked || (l.first == 0.1f && l.second == "Checking the disc…");
    translated = translated || l.second == "Translating the game…";
  }
  EXPECT_TRUE(checked);
  EXPECT_TRUE(translated);
  EXPECT_EQ(tavrun_codegen_host_sources_missing(&kCodegenConfig), 0);
  // The rebuild that follows finds the toolchain the tool reported usable
  // and writes its script.
  EXPECT_EQ(host_rebuild_game(out, out, sizeof out, error, sizeof error, nullptr, nullptr), 1) << error;
  EXPECT_EQ(std::string(out), build + "/tavrun_deferred_rebuild.sh");
  EXPECT_EQ(read_file(build + "/disc.cfg"), disc + "\n");
  // The next start finds the sources and offers no setup.
  KelvaneLauncherCGameInfo again{};
  psx_game_codegen_setup_apply(&again);
  EXPECT_EQ(again.setup_required, 0);
  codegen_host::rmtree_path(root);
}

// The road a player takes, for real: the project's tool generates from the
// demo disc, the host writes the rebuild script, the relaunch starts it,
// the script builds the program with the generated game and starts it, and
// the rebuilt program boots the disc it was handed and runs the game's
// translated code. The build folder sits beside this build's, so that the
// compiler cache already holds nearly every object; it is one configured
// build, which generate starts (the disc reader, the code generator, the
// built-in BIOS) and the rebuild finishes.
TEST_F(RealTool, GenerateRebuildRelaunchAndBootTheDemo) {
  const std::string build = std::string(TAVRUN_BINARY_DIR) + "-rebuild", root = build + "/project";
  codegen_host::rmtree_path(build);
  enter(root, build);
  if (HasFatalFailure()) return;
  ::setenv("CMAKE_BUILD_PARALLEL_LEVEL", "8", 1);

  KelvaneLauncherCGameInfo g{};
  psx_game_codegen_setup_apply(&g);
  EXPECT_EQ(g.setup_required, 1);
  char out[512] = {}, error[640] = {};
  ASSERT_EQ(host_prepare_generate(disc.c_str(), out, sizeof out, error, sizeof error, nullptr, nullptr), 1) << error;
  tavrun_codegen_host_set_parent_pid_for_helper(ended_pid());
  ASSERT_EQ(host_rebuild_game(out, out, sizeof out, error, sizeof error, nullptr, nullptr), 1) << error;
  kelvane_launcher_record_relaunch_exe(out);
  // What the rebuilt program inherits: no window, no audio device, an end
  // after 120 frames.
  ::setenv("PSX_HEADLESS", "1", 1);
  ::setenv("PSX_EXIT_AFTER_FRAMES", "120", 1);
  ::setenv("SDL_AUDIODRIVER", "dummy", 1);
  ::unsetenv("PSX_FORCE_INTERP");
  // The script's terminal: what the player reads while the game builds.
  const std::string terminal = std::string(TAVRUN_BINARY_DIR) + "-rebuild.log";
  const int log_fd = ::open(terminal.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(log_fd, 0);
  std::fflush(stdout);
  const int saved_stdout = ::dup(1);
  ::dup2(log_fd, 1);
  EXPECT_EQ(tavrun_codegen_host_relaunch(disc.c_str()), 0);
  ::dup2(saved_stdout, 1);
  ::close(saved_stdout);
  ::close(log_fd);
  for (const char* v : {"PSX_HEADLESS", "PSX_EXIT_AFTER_FRAMES", "SDL_AUDIODRIVER", "CMAKE_BUILD_PARALLEL_LEVEL"})
    ::unsetenv(v);
  tavrun_codegen_host_set_parent_pid_for_helper(0);
  kelvane_launcher_record_relaunch_exe(nullptr);

  // The program's run report, written in the project folder when its run
  // ends; the limit only ends a broken build.
  const std::string report = root + "/psx_last_run_report.json";
  for (int i = 0; i < 1800 && !(exists(report) && read_file(report).find("\"frame\"") != std::string::npos); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_TRUE(exists(report)) << "the rebuilt program did not run";
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const nlohmann::json r = nlohmann::json::parse(read_file(report), nullptr, false);
  ASSERT_FALSE(r.is_discarded()) << read_file(report);
  EXPECT_GE(r.value("frame", 0), 120);
  EXPECT_EQ(r.value("exit_origin", ""), "normal");
  // Its own game configuration names the executable taken from the disc;
  // the game's code ran translated: no page of its text differed from the
  // compiled image, and the interpreter ran only the kernel's few blocks.
  EXPECT_NE(read_file(build + "/tavrun.game.toml").find(root + "/generated/TAVR_000.01"), std::string::npos);
  const nlohmann::json& d = r["interp_detail"];
  EXPECT_EQ(d["text_guard"].value("diverged_pages", -1), 0);
  EXPECT_EQ(d["text_guard"].value("native_blocked", -1), 0);
  EXPECT_LT(d["interpreter_after_game_entry"].value("insns_run", 1u << 30), 20000);
  // The build told each part of the game and of the BIOS as it ended:
  // "part 1 of n done" up to "part n of n done", every part once.
  const std::string said = read_file(terminal);
  for (const std::string owner : {"the game", "the BIOS"}) {
    std::vector<int> done;
    int total = 0;
    const std::string head = "Compiling " + owner + ": part ";
    for (size_t at = said.find(head); at != std::string::npos; at = said.find(head, at + 1)) {
      int k = 0, n = 0;
      ASSERT_EQ(std::sscanf(said.c_str() + at + head.size(), "%d of %d done", &k, &n), 2) << said.substr(at, 80);
      done.push_back(k);
      total = n;
    }
    ASSERT_GT(total, 1) << owner << " was built in one part or said nothing:\n" << said.substr(0, 4000);
    std::vector<int> expected(total);
    for (int k = 0; k < total; ++k) expected[k] = k + 1;
    EXPECT_EQ(done, expected) << owner;
  }
  ::unlink(terminal.c_str());
  codegen_host::rmtree_path(build);
}

TEST_F(ToolchainPack, ANewPackReplacesOlderInstalls) {
  char error[640] = {};
  ASSERT_EQ(codegen_host::host_install_toolchain_from_archive(archive(good_pack("")), nullptr, nullptr, error,
                                                             sizeof error),
            1)
      << error;
  std::vector<ZipEntry> next = good_pack("");
  next.back().data = "{\"version\": \"v1.0.16\"}\n";
  ASSERT_EQ(codegen_host::host_install_toolchain_from_archive(archive(next), nullptr, nullptr, error, sizeof error), 1)
      << error;
  EXPECT_TRUE(exists(cache + "/v1.0.16/bin/cmake"));
  EXPECT_FALSE(exists(cache + "/1.0.15_beta_x"));
  char target[4096] = {};
  ASSERT_GT(::readlink((cache + "/latest").c_str(), target, sizeof target - 1), 0);
  EXPECT_EQ(std::string(target), cache + "/v1.0.16");
}

TEST_F(ToolchainPack, AnInterruptedInstallIsPutBackOnceItsProcessEnded) {
  const std::string cmake = system_program("cmake");
  auto set_aside = [&](int pid) {
    const std::string dir = cache + "/.old-" + std::to_string(pid) + "-1.0.14";
    codegen_host::mkdir_p(dir + "/bin");
    write_file(dir + "/bin/cmake", "#!/bin/sh\nexec '" + cmake + "' \"$@\"\n", 0755);
    return dir;
  };
  // Another program that still runs keeps its set-aside pack.
  const std::string running = set_aside(static_cast<int>(::getppid()));
  host_toolchain_is_ready();
  EXPECT_TRUE(exists(running));
  EXPECT_FALSE(exists(cache + "/1.0.14"));
  codegen_host::rmtree_path(running);
  set_aside(ended_pid());
  host_toolchain_is_ready();
  EXPECT_TRUE(exists(cache + "/1.0.14/bin/cmake"));
}
