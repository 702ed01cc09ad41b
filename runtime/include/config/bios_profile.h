// BIOS profiles: a TOML file describing one BIOS ROM image as a program for
// the code generator. Read with the same rules as game.toml; every error is a
// std::runtime_error whose text starts with the profile's path.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace TavrunV4 {

struct BiosVector {  // a RAM stub dispatching through a table by an index register
  uint32_t ram_addr = 0;
  uint32_t index_reg = 0;
  uint32_t table_rom_addr = 0;
  uint32_t table_count = 0;
  uint32_t table_ram_addr = 0;
};

struct BiosAlias {  // a RAM address dispatched as another key
  uint32_t ram_addr = 0;
  uint32_t target_key = 0;
};

struct BiosCopyRange {  // ROM the BIOS copies to RAM
  std::string name;
  uint32_t rom_lo = 0;
  uint32_t rom_hi = 0;
  uint32_t ram_lo = 0;
  uint32_t runtime_base = 0;
  bool dispatch_ram = false;  // dispatch_key "ram" (true) or "rom"
  bool kernel_bless = false;
};

struct BiosInstallSlot {  // a RAM slot the BIOS installs code into
  uint32_t ram_addr = 0;
  uint32_t len = 16;
  int32_t resume = 0;  // 0 jalr, 1 fallthrough, 2 none
};

struct BiosProfile {
  std::filesystem::path config_path;
  std::filesystem::path project_root;
  std::string name;
  std::string id;
  std::filesystem::path rom;
  uint32_t load_address = 0;
  uint32_t entry_pc = 0;
  uint32_t text_size = 0;
  std::string image_sha256;
  bool image_redistributable = false;
  std::filesystem::path seeds;
  std::filesystem::path out_dir;
  bool strict = true;
  std::string out_stem;
  std::vector<BiosVector> vectors;
  std::vector<BiosAlias> aliases;
  std::vector<BiosCopyRange> copies;
  std::vector<BiosInstallSlot> install_slots;
  uint32_t shell_entry_phys = 0;   // non-zero: boot-skip shortcut
  uint32_t deliver_event_ret = 0;  // non-zero: kernel-call HLE tier
};

// When the named ROM is missing, the folder beside it (then its "bios"
// subfolder) is searched in sorted name order for a .bin/.rom file with the
// same model token; with [program.image] sha256 given, only a file with that
// SHA-256 is taken.
BiosProfile load_bios_config(const std::filesystem::path& path);

}  // namespace TavrunV4
