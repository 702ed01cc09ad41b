// BIOS profile reader.
#include <gtest/gtest.h>

#include "config_test_util.h"
#include "config/bios_profile.h"

using namespace TavrunV4;
namespace fs = std::filesystem;

namespace {

// Complete except for the optional keys. The text ends inside [program], so a key appended
// directly after it, as ReadsEveryTable does with entry_pc, still belongs to that table.
const char* kProgram =
    "[program]\nname = \"OpenBIOS\"\nid = \"obios\"\nrom = \"bios/scph-1001.bin\"\n"
    "load_address = \"BFC00000\"\ntext_size = \"80000\"\n";
// Left open in the same way: out_dir and strict can follow directly, but must come before the next
// table header.
const char* kRecompiler = "[recompiler]\nseeds = \"bios.seeds\"\n";

}  // namespace

class BiosProfileFile : public config_test::ScratchDir {
 protected:
  void SetUp() override {
    ScratchDir::SetUp();
    // The licence marker makes the scratch folder the project root, which is why the tests expect
    // relative paths to resolve against dir_.
    write("licenses/tavrun-LICENSE", "");
  }
  BiosProfile load(const std::string& text) { return load_bios_config(write("bios.toml", text)); }
  // Returns the message with which the text is refused. The scratch folder's name changes from run
  // to run, so the first mention of the path becomes {path} and the expected messages can be fixed
  // strings. Accepted text records a failure and returns an empty string, so the remaining cases
  // still run.
  std::string refusal(const std::string& text) {
    fs::path p = write("bios.toml", text);
    try {
      load_bios_config(p);
    } catch (const std::exception& e) {
      std::string err = e.what();
      size_t at = err.find(p.string());
      if (at != std::string::npos) err.replace(at, p.string().size(), "{path}");
      return err;
    }
    ADD_FAILURE() << "accepted: " << text;
    return "";
  }
};

TEST_F(BiosProfileFile, ReadsEveryTable) {
  // The named ROM exists, so its path is kept, even though "ab" is not the digest of its contents.
  write("bios/scph-1001.bin", "rom");
  BiosProfile b = load(std::string(kProgram) +
                       "entry_pc = \"BFC00100\"\n[program.image]\nsha256 = \"ab\"\nredistributable = true\n" +
                       kRecompiler +
                       "out_dir = \"gen\"\nstrict = false\n"
                       "[[recompiler.bios_vectors]]\nram_addr = \"A0\"\nindex_reg = 9\ntable_rom_addr = \"BFC10000\"\n"
                       "table_count = 4294967297\n"
                       "[[recompiler.bios_aliases]]\nram_addr = \"B0\"\ntarget_key = \"A0\"\n"
                       "[recompiler.address_model]\nnormalize_mask = \"1fffffff\"\n"
                       "[[recompiler.address_model.copy]]\nname = \"kernel\"\nrom_lo = \"BFC10000\"\nrom_hi = \"BFC20000\"\n"
                       "ram_lo = \"500\"\nruntime_base = \"0\"\ndispatch_key = \"ram\"\nkernel_bless = true\n"
                       "[[recompiler.install_slots]]\nram_addr = \"80000080\"\n"
                       "[[recompiler.install_slots]]\nram_addr = \"80000090\"\nlen = \"20\"\nresume = \"none\"\n"
                       "[recompiler.runtime_exports]\nshell_entry_phys = \"30000\"\n");
  EXPECT_EQ(b.project_root, dir_);
  EXPECT_EQ(b.name, "OpenBIOS");
  EXPECT_EQ(b.rom, dir_ / "bios/scph-1001.bin");
  EXPECT_EQ(b.load_address, 0xBFC00000u);
  EXPECT_EQ(b.entry_pc, 0xBFC00100u);
  EXPECT_EQ(b.text_size, 0x80000u);
  EXPECT_EQ(b.image_sha256, "ab");
  EXPECT_TRUE(b.image_redistributable);
  EXPECT_EQ(b.seeds, dir_ / "bios.seeds");
  EXPECT_EQ(b.out_dir, dir_ / "gen");
  EXPECT_FALSE(b.strict);
  // No stem is given, so it comes from the ROM's file name without its folder and .bin ending.
  EXPECT_EQ(b.out_stem, "scph-1001");
  ASSERT_EQ(b.vectors.size(), 1u);
  // 4294967297 is 2^32 + 1, and the low 32 bits that remain are 1.
  EXPECT_EQ(b.vectors[0].table_count, 1u);
  EXPECT_EQ(b.vectors[0].table_ram_addr, 0u);
  ASSERT_EQ(b.aliases.size(), 1u);
  EXPECT_EQ(b.aliases[0].target_key, 0xA0u);
  ASSERT_EQ(b.copies.size(), 1u);
  EXPECT_TRUE(b.copies[0].dispatch_ram && b.copies[0].kernel_bless);
  ASSERT_EQ(b.install_slots.size(), 2u);
  // The first slot gives neither len nor resume and shows the defaults, 16 bytes and code 0. The
  // second has len "20", read as hexadecimal and so 32 bytes, and "none", which becomes code 2.
  EXPECT_EQ(b.install_slots[0].len, 16u);
  EXPECT_EQ(b.install_slots[0].resume, 0);
  EXPECT_EQ(b.install_slots[1].len, 0x20u);
  EXPECT_EQ(b.install_slots[1].resume, 2);
  EXPECT_EQ(b.shell_entry_phys, 0x30000u);
  // Not named in the text, so it stays 0.
  EXPECT_EQ(b.deliver_event_ret, 0u);
}

// [game] with exe stands in for [program] with rom. The file x.ROM is never created, and loading
// still succeeds.
TEST_F(BiosProfileFile, GameTableAndDefaults) {
  BiosProfile b = load("[game]\nname = \"x\"\nexe = \"x.ROM\"\nload_address = \"BFC00000\"\ntext_size = \"80000\"\n" +
                       std::string(kRecompiler));
  // Without entry_pc, execution starts at load_address.
  EXPECT_EQ(b.entry_pc, 0xBFC00000u);
  EXPECT_EQ(b.out_dir, dir_ / "generated");
  EXPECT_TRUE(b.strict);
  // Unlike .bin, the .ROM ending is not stripped.
  EXPECT_EQ(b.out_stem, "x.ROM");
}

TEST_F(BiosProfileFile, RomSearchIsSortedAndChecksTheHash) {
  // The named file is missing; two files beside it carry its model token.
  write("bios/b-scph1001.BIN", "second");
  // Written after the b- file, so the order of creation alone would not put it first.
  write("bios/a-scph1001.bin", "first");
  write("bios/other.bin", "x");
  BiosProfile b = load("[program]\nname=\"x\"\nrom=\"bios/SCPH1001.bin\"\nload_address=\"0\"\ntext_size=\"4\"\n" +
                       std::string(kRecompiler));
  // Without a hash, the first match in name order is taken. The token matches whatever its case,
  // and other.bin does not carry it.
  EXPECT_EQ(b.rom, dir_ / "bios/a-scph1001.bin");
  // sha256 of "second"
  const std::string sha = "16367aacb67a4a017c8da8ab95682ccb390863780f7114dda0a0e0c55644c7c4";
  b = load("[program]\nname=\"x\"\nrom=\"bios/SCPH1001.bin\"\nload_address=\"0\"\ntext_size=\"4\"\n"
           "[program.image]\nsha256 = \"" + sha + "\"\n" + kRecompiler);
  // The hash now decides: a-scph1001.bin still sorts first, but its contents do not match.
  EXPECT_EQ(b.rom, dir_ / "bios/b-scph1001.BIN");
  b = load("[program]\nname=\"x\"\nrom=\"SCPH1001.bin\"\nload_address=\"0\"\ntext_size=\"4\"\n"
           "[program.image]\nsha256 = \"" + std::string(64, '0') + "\"\n" + kRecompiler);
  EXPECT_EQ(b.rom, dir_ / "SCPH1001.bin") << "no file with that hash: the name stays";
}

// Each text breaks one rule, and the whole message is compared, so a change of wording in the
// reader must be made here too. The lengths of p and r also enter the size case, which pads with
// newlines to exactly one byte over 4,194,304.
TEST_F(BiosProfileFile, Refusals) {
  const std::string p = kProgram, r = kRecompiler;
  EXPECT_EQ(refusal(p + r + "[runtime]\n"),
            "{path}: a BIOS profile has no [runtime] block \xE2\x80\x94 it describes an image, not a preference. "
            "Runtime options belong in game.toml / settings.toml. (The BIOS-dependent HLE gating is expressed by "
            "[recompiler.runtime_exports]: shell_entry_phys enables the boot-skip, deliver_event_ret enables the "
            "kernel-call HLE tier.)");
  EXPECT_EQ(refusal(r), "{path}: missing [program] (or [game]) block");
  EXPECT_EQ(refusal("[program]\nname = \"x\"\n"), "{path}: [program] missing 'rom' or 'exe' field");
  EXPECT_EQ(refusal(p), "{path}: missing [recompiler] block");
  EXPECT_EQ(refusal(p + "[recompiler]\n"), "{path}: [recompiler] missing 'seeds' field");
  // ReadsEveryTable passes the accepted mask in lower case, so the value counts and not its
  // spelling.
  EXPECT_EQ(refusal(p + r + "[recompiler.address_model]\nnormalize_mask = \"FFFFFFFF\"\n"),
            "{path}: address_model.normalize_mask must be 0x1FFFFFFF");
  // The key is case-sensitive: "ram" is accepted elsewhere, "RAM" is not.
  EXPECT_EQ(refusal(p + r + "[[recompiler.address_model.copy]]\nname = \"k\"\nrom_lo = \"0\"\nrom_hi = \"0\"\n"
                            "ram_lo = \"0\"\nruntime_base = \"0\"\ndispatch_key = \"RAM\"\n"),
            "{path}: address_model.copy 'k': dispatch_key must be \"ram\" or \"rom\", got 'RAM'");
  EXPECT_EQ(refusal(p + r + "[[recompiler.install_slots]]\nram_addr = \"80000080\"\nresume = \"jump\"\n"),
            "{path}: install_slots 0x80000080: resume must be \"jalr\", \"fallthrough\" or \"none\", got 'jump'");
  // A field reader's refusal is named with the file too.
  EXPECT_EQ(refusal(p + r + "[recompiler.runtime_exports]\nshell_entry_phys = \"\"\n"),
            "{path}: config field 'runtime_exports.shell_entry_phys': expected hex string, got '' (stoul)");
  // Past the profile's size bound the file is not parsed.
  EXPECT_EQ(refusal(p + r + std::string((4u << 20) - p.size() - r.size() + 1, '\n')),
            "{path} is 4,194,305 bytes, more than the 4,194,304 a BIOS profile may hold");
  // Only the start is compared, since the rest of the message is the parser's own description.
  EXPECT_EQ(refusal("[program\n").rfind("TOML syntax error in {path}: ", 0), 0u);
  // The refusal helper would create the file, so this case calls the loader directly and expects
  // the real path in the message.
  fs::path missing = dir_ / "none.toml";
  try {
    load_bios_config(missing);
    ADD_FAILURE();
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()), "config file not found: " + missing.string());
  }
}
