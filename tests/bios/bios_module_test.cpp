// The player's-BIOS path with our own image written as the player's 512 KB
// dump: identified, built once by the code generator (a child process),
// cached, loaded after its SHA-256 matched, and booting a disc as the
// active backend; a module changed after it was built is refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bios_machine.h"
#include "overlay/bios_module.h"

namespace fs = std::filesystem;

namespace {

// Keeps the reports in arrival order, so the test can check the first and the last one without
// depending on how many the build makes.
struct Progress {
  std::vector<std::pair<float, std::string>> seen;
};

// ctx is the Progress handed over at registration. The text is copied into a std::string, so the
// caller's buffer need not outlive the call.
void on_progress(void* ctx, float f, const char* text) { static_cast<Progress*>(ctx)->seen.push_back({f, text}); }

// Replaces a file that already exists, which the second test uses to give one path new contents.
// The stream closes on return, so the bytes are on disk before the module code opens the path.
void write(const fs::path& p, const discfix::Bytes& b) {
  std::ofstream f(p, std::ios::binary);
  f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// A base folder with the toolchain: the code generator, the runtime's
// headers, the compiler and the function entries of our image.
void make_toolchain(const fs::path& base) {
  // Everything but compiler.txt is a link to the build's own files. create_symlink throws when the
  // name exists, so call this once for each base folder.
  const fs::path t = base / "overlay_toolchain";
  fs::create_directories(t / "seeds");
  fs::create_symlink(TAVRUN_BIOS_SYMBOLS_PATH, t / "seeds" / "OPENBIOS.syms");
  fs::create_symlink(TAV_CODEGEN, t / "tavrun-bios");
  fs::create_directory_symlink(TAVRUN_SOURCE_DIR "/runtime/include", t / "include");
  std::ofstream(t / "compiler.txt") << TAV_CXX << "\n";
}

TEST(BiosModule, ThePlayersDumpBuildsCachesLoadsAndBoots) {
  discfix::TempDir dir;
  const fs::path base = dir.path() / "base";
  const fs::path dump = dir.path() / "PLAYER.BIN";
  write(dump, biosrig::file_bytes(biosrig::default_rom()));
  char err[256] = {};
  // The base folder does not exist at this point. The checks up to the build follow the states in
  // order: no toolchain, toolchain but no module, then module built.
  EXPECT_EQ(psx_bios_module_supported(base.c_str()), 0) << "no toolchain yet";
  EXPECT_EQ(psx_bios_module_acquire(dump.c_str(), base.c_str(), 1, err, sizeof err), nullptr);
  EXPECT_STREQ(err, "no overlay toolchain beside the executable (or no compiler)");
  make_toolchain(base);
  ASSERT_EQ(psx_bios_module_supported(base.c_str()), 1);
  EXPECT_STREQ(psx_bios_module_known_id(OpenBIOS_psx_bios_image.crc32, 0x80000), "OpenBIOS");
  // The third argument is what permits a build: with 0 the call only reports that nothing is
  // cached, and the check after it shows that it left nothing behind.
  EXPECT_EQ(psx_bios_module_acquire(dump.c_str(), base.c_str(), 0, err, sizeof err), nullptr);
  EXPECT_STREQ(err, "not built yet");
  EXPECT_EQ(psx_bios_module_is_cached(dump.c_str(), base.c_str()), 0);

  Progress prog;
  // prog is a local of this test, so the callback is taken out again right after the build; a
  // later report would otherwise write through a dangling pointer.
  psx_bios_module_set_progress(on_progress, &prog);
  const PsxBiosBackend* b = psx_bios_module_acquire(dump.c_str(), base.c_str(), 1, err, sizeof err);
  psx_bios_module_set_progress(nullptr, nullptr);
  ASSERT_NE(b, nullptr) << err;
  // The module carries the same CRC and SHA-256 as the bundled backend, so only the address and
  // the bundled flag tell the two apart.
  EXPECT_NE(b, &OpenBIOS_psx_bios_backend);
  EXPECT_EQ(b->image->bundled, 0u);
  EXPECT_EQ(b->image->crc32, OpenBIOS_psx_bios_image.crc32);
  EXPECT_STREQ(b->image->sha256, OpenBIOS_psx_bios_image.sha256);
  EXPECT_EQ(psx_bios_has_selectable(), 1);
  ASSERT_FALSE(prog.seen.empty());
  EXPECT_EQ(prog.seen.front().second, "Starting the BIOS build\xE2\x80\xA6");
  EXPECT_EQ(prog.seen.back().first, 1.0f);
  EXPECT_EQ(prog.seen.back().second, "BIOS backend ready.");

  char path[1400];
  // The cache path is derived from the image id and CRC, not from the dump's file name PLAYER.BIN.
  ASSERT_EQ(psx_bios_module_cache_path(base.c_str(), "OPENBIOS", OpenBIOS_psx_bios_image.crc32, path, sizeof path), 1);
  EXPECT_TRUE(fs::is_regular_file(path));
  EXPECT_TRUE(fs::is_regular_file(std::string(path) + ".sha256"));
  EXPECT_EQ(psx_bios_module_is_cached(dump.c_str(), base.c_str()), 1);
  // The mask keeps the nine rwx bits, so the folder must be exactly 0700: any access for group or
  // others fails the check.
  EXPECT_EQ(fs::status(fs::path(path).parent_path()).permissions() & fs::perms::all, fs::perms::owner_all)
      << "a private cache";
  // Building is not permitted here, and the same pointer must come back.
  EXPECT_EQ(psx_bios_module_acquire(dump.c_str(), base.c_str(), 0, err, sizeof err), b) << "loaded once";

  // The module runs the machine: a disc boots through it.
  discfix::TempDir disc;
  CPUState cpu;
  biosrig::Options o;
  o.backend = b;
  o.disc = biosrig::write_disc(disc, {{"", "SYSTEM.CNF", discfix::text_bytes("BOOT = cdrom:\\GAME.EXE;1\r\n")},
                                      {"", "GAME.EXE", discfix::psx_exe(4096)}});
  o.entry_pc = 0x80010000u;
  o.stop_at_entry = true;
  const biosrig::Result r = biosrig::run(cpu, o);
  EXPECT_TRUE(r.reached_entry) << r.tty;
  EXPECT_EQ(psx_bios_active, b);
  // The active backend is global to the process and outlives the test, so the bundled one is put
  // back for whatever runs next.
  psx_bios_activate(&OpenBIOS_psx_bios_backend);

  // A copy of the module changed after it was built is refused before
  // anything of it runs; so is one without its digest.
  const fs::path copy = dir.path() / "changed.so";
  discfix::Bytes bytes = biosrig::file_bytes(path);
  // One flipped bit in the middle keeps the size and the file's start intact, so the digest is
  // what has to catch it.
  bytes[bytes.size() / 2] ^= 0x01;
  write(copy, bytes);
  // The digest is looked up as the module's own path plus ".sha256", so it must be copied under
  // the new name; without it the load would stop at the other refusal, tested below.
  fs::copy_file(std::string(path) + ".sha256", copy.string() + ".sha256");
  EXPECT_EQ(psx_bios_module_load(copy.c_str(), err, sizeof err), nullptr);
  EXPECT_STREQ(err, "the module was changed after it was built: its SHA-256 differs from the recorded one");
  fs::remove(copy.string() + ".sha256");
  EXPECT_EQ(psx_bios_module_load(copy.c_str(), err, sizeof err), nullptr);
  EXPECT_NE(std::string(err).find("no SHA-256 recorded"), std::string::npos) << err;
}

TEST(BiosModule, DumpsThatAreNoKnownImage) {
  discfix::TempDir dir;
  char err[256] = {};
  const fs::path zeros = dir.path() / "zeros.bin", empty = dir.path() / "empty.bin";
  // The size is right for a dump (0x80000), so only the CRC can turn it down. This folder has no
  // toolchain either, yet the error is about the profile: the image is identified before the
  // toolchain is looked for.
  write(zeros, discfix::Bytes(0x80000, 0));
  write(empty, {});
  EXPECT_EQ(psx_bios_module_acquire(zeros.c_str(), dir.path().c_str(), 1, err, sizeof err), nullptr);
  EXPECT_STREQ(err, "no shipped profile matches this image (size/CRC)");
  EXPECT_EQ(psx_bios_module_acquire(empty.c_str(), dir.path().c_str(), 1, err, sizeof err), nullptr);
  EXPECT_STREQ(err, "cannot read the BIOS file");
  discfix::Bytes longer = biosrig::file_bytes(biosrig::default_rom());
  // One byte more than a dump, 0x80001 in all, behind an otherwise genuine image.
  longer.push_back(0);
  write(zeros, longer);
  EXPECT_EQ(psx_bios_module_acquire(zeros.c_str(), dir.path().c_str(), 1, err, sizeof err), nullptr);
  EXPECT_STREQ(err, "no shipped profile matches this image (size/CRC)") << "a known CRC needs the exact size";
  EXPECT_EQ(psx_bios_module_load((dir.path() / "none.so").c_str(), err, sizeof err), nullptr);
  EXPECT_STREQ(err, "module file missing");
}

}  // namespace
