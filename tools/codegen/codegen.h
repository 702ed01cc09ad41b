// The code generator: translates R3000A code of a PS-X EXE, a BIOS ROM or
// a captured overlay region into C++ functions of the native guest-function
// shape, with the dispatch tables the runtime looks them up in.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/mips_decode.h"

namespace codegen {

// Guest words are decoded by the runtime's decoder.
using mips::Insn;
using mips::Op;
using mips::branch_target;
using mips::decode;
using mips::dest_reg;
using mips::has_delay_slot;
using mips::is_access;
using mips::is_cond_branch;
using mips::is_link;
using mips::is_load;
using mips::jump_target;
using mips::op_name;
using mips::reads_reg;
using mips::starts_muldiv;

// Version and hash of this generator; overlay cache folders and BIOS
// modules are keyed on the hash.
constexpr uint32_t kGeneratorVersion = 1;
constexpr uint32_t kGeneratorHash = 0x42E1B82Eu;

// Game: the game's executable. Bios: the built-in BIOS, linked into the
// program. Shard: a captured overlay region, built as a shared object that
// reaches the runtime only through the service table. BiosModule: a
// player's BIOS, built as a shared object with its own dispatcher that
// reaches the runtime through the service and host tables.
enum class Kind { Game, Bios, Shard, BiosModule };

struct Image {
  uint32_t base = 0;           // guest address of data[0]
  std::vector<uint8_t> data;   // code and data bytes
  uint32_t entry = 0;          // pc0 (0 when unknown)
  uint32_t code_end = 0;       // end of the part that may hold code (0 = whole image)
  bool contains(uint32_t a, uint32_t n = 4) const {
    return a - base < data.size() && data.size() - (a - base) >= n;
  }
  uint32_t word(uint32_t a) const;
};

struct Symbol {
  uint32_t address = 0;
  uint32_t size = 0;  // 0 when unknown
  std::string name;
};

struct Options {
  Kind kind = Kind::Game;
  std::string name = "guest";  // file name stem
  int parts = 1;               // number of function files
  bool has_pair_id = false;    // shards: export overlay_pair_id
  uint64_t pair_id = 0;
  std::vector<uint32_t> extra_entries;  // further function entries to translate
  std::vector<uint32_t> replaced;       // BIOS functions the runtime supplies by hand
  // The built-in BIOS's kernel window, shell entry and kernel patch ranges.
  uint32_t kernel_ram_lo = 0x500, kernel_ram_hi = 0x4BA0, kernel_rom_off = 0x1E4D4, shell_entry = 0x30000;
  std::vector<std::pair<uint32_t, uint32_t>> kernel_patch_ranges = {{0x27B4, 0x27E4}, {0x281C, 0x282C}, {0x357C, 0x358C}};
  // The shell's RAM copy (KSEG0 addresses) and the ROM offset it comes from.
  uint32_t shell_ram_lo = 0x80030000, shell_ram_hi = 0x80043D44, shell_rom_off = 0xA500;
  // BIOS: further continuations (entry points inside a function that the
  // runtime enters by address, such as the restart points of a function it
  // replaces).
  std::vector<uint32_t> extra_conts;
  // Compiler options of the parts that hold the cold functions (game and
  // built-in BIOS), written one a line into each part's options file
  // (<name>_part<i>.opt, empty for the other parts) for the build to hand
  // the compiler as a response file.
  std::vector<std::string> cold_options;
  // A function of more instructions than this (game and built-in BIOS) is
  // emitted as a chain of host functions of at most about two thirds of it
  // each, cut at block starts; 0 never cuts.
  uint32_t cut_insns = 600;
  // Parts are filled while each can hold at least this much text (each
  // compiles the preamble, about 0.4 s); the rest of the files stay empty.
  // 0 fills every file.
  uint32_t min_part_bytes = 256u << 10;
};

// An instruction the generator did not translate: native code hands its
// address to the dispatcher, whose fallbacks run the interpreter.
struct Untranslated {
  uint32_t address = 0;
  uint32_t word = 0;
  std::string reason;
};

struct Output {
  std::vector<std::pair<std::string, std::string>> files;  // name, contents
  std::string report;                                      // what was and was not translated
  size_t functions = 0;
  size_t untranslated = 0;  // instructions left to the interpreter
  size_t alias_regions = 0;
  std::vector<Untranslated> untranslated_list;                       // sorted by address
  std::vector<std::pair<uint32_t, uint32_t>> untranslated_ranges;    // code words no function reaches [start, end)
};

// Loaders; false with a message when the input is not what they read.
bool load_psx_exe(const std::vector<uint8_t>& file, Image& out, std::string& error);
bool load_bios_rom(const std::vector<uint8_t>& file, Image& out, std::string& error);
bool load_raw_region(const std::vector<uint8_t>& file, uint32_t base, Image& out, std::string& error);

// Symbol list: lines "ADDRESS [SIZE] [name]" in hex; '#' starts a comment.
bool parse_symbols(const std::string& text, std::vector<Symbol>& out, std::string& error);

Output generate(const Image& image, const std::vector<Symbol>& symbols, const Options& options);

uint32_t crc32(const uint8_t* data, size_t size);
// SHA-256 as 64 lowercase hexadecimal characters.
std::string sha256_hex(const uint8_t* data, size_t size);

}  // namespace codegen
